// "网页遥控": switches the browser remote on or off, shows its address and a QR code of the
// link, and makes a new link ("换一个链接"). UI thread only.
#pragma once

#include <QDialog>

#include "web/remote.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace zt::qtui {

class CWebRemoteDlg : public QDialog {
  Q_OBJECT
 public:
  // `remote` must outlive the dialog.
  CWebRemoteDlg(web::WebRemote& remote, QWidget* parent = nullptr);

  QCheckBox* Switch() const { return switch_; }
  QLabel* Address() const { return address_; }
  QLabel* Code() const { return code_; }
  QPushButton* NewLinkButton() const { return newLink_; }

 private:
  void Refresh();

  web::WebRemote& remote_;
  QCheckBox* switch_ = nullptr;
  QLabel* address_ = nullptr;
  QLabel* code_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* newLink_ = nullptr;
};

}  // namespace zt::qtui
