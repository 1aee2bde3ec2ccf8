// CHomeDlg: the devices page (first tab): service status, address, the logged-in phones, their
// menu, and the progress of running transfers. UI thread only.
#pragma once

#include <QWidget>
#include <string>

#include "core/core.h"
#include "ui/model/pages.h"

class QLabel;
class QMenu;
class QTableWidget;
class QVBoxLayout;

namespace zt::qtui {

class CHomeDlg : public QWidget {
  Q_OBJECT
 public:
  // `commands` must outlive the page.
  CHomeDlg(core::Core& core, const ui::DeviceCommands& commands, QWidget* parent = nullptr);

  // Rewrites both status lines and the whole list from the service status and the table.
  void RefreshDeviceList();
  // The code of the first selected row, byte for byte; empty when no row is selected.
  std::string GetSelectedDeviceCode() const;
  // The device menu, or nullptr when no row is selected (then no menu opens).
  QMenu* CreateDeviceMenu();
  void TransferChanged(const ui::TransferProgress& progress);

  QTableWidget* List() const { return list_; }
  QLabel* StatusValue() const { return status_; }
  QLabel* AddressValue() const { return address_; }
  QWidget* TransfersArea() const { return transfers_; }

 public slots:
  void SendFileCommand();
  void DisconnectCommand();
  void OpenPhoneCommand();

 private:
  QString FromAnsi(const std::string& ansi) const;
  void RebuildTransfers();

  core::Core& core_;
  const ui::DeviceCommands& commands_;
  QLabel* status_;
  QLabel* address_;
  QTableWidget* list_;
  QWidget* transfers_;
  QVBoxLayout* transfersLayout_;
  ui::TransferList transferList_;
};

}  // namespace zt::qtui
