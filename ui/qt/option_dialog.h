// COptionDlg: the options page (second tab). Every change goes into theConfig at once (in memory;
// the exit command writes the file). UI thread only.
#pragma once

#include <QWidget>
#include <functional>

#include "core/core.h"
#include "ui/model/pages.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace zt::qtui {

class COptionDlg : public QWidget {
  Q_OBJECT
 public:
  // `restart` runs the service restart with its confirmation, owned by the given window.
  COptionDlg(core::Core& core, std::function<void(QWidget*)> restart, QWidget* parent = nullptr);
  ~COptionDlg() override;

  // Puts theConfig into all controls and enables the edits that go with the check boxes.
  void UpdateControls();

  QCheckBox* BootRunBox() const { return bootRun_; }
  QCheckBox* AuthBox() const { return auth_; }
  QCheckBox* UsePortBox() const { return usePort_; }
  QLineEdit* UserEdit() const { return user_; }
  QLineEdit* PasswordEdit() const { return password_; }
  QLineEdit* PortEdit() const { return port_; }
  QLineEdit* WebsiteEdit() const { return website_; }
  QLineEdit* SavePathEdit() const { return savePath_; }
  QPushButton* BrowseButton() const { return browse_; }
  QPushButton* DefaultsButton() const { return defaults_; }
  QPushButton* RestartButton() const { return restart_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void EditLostFocus(QLineEdit* edit);
  void Browse();
  std::string ToAnsi(const QString& text) const;
  QString FromAnsi(const std::string& ansi) const;

  core::Core& core_;
  std::function<void(QWidget*)> restartService_;
  QCheckBox* bootRun_;
  QCheckBox* auth_;
  QLineEdit* user_;
  QLineEdit* password_;
  QCheckBox* usePort_;
  QLineEdit* port_;
  QLineEdit* website_;
  QPushButton* browse_;
  QPushButton* defaults_;
  QPushButton* restart_;
  QLineEdit* savePath_;
  bool inFocusCheck_ = false;
};

}  // namespace zt::qtui
