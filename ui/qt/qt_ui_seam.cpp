/*
 * Turns each UiSeam call into a lambda queued on this object, so it runs on this object's thread
 * whatever thread made the call. Texts and progress are captured by value, so the caller's copies
 * may go away at once, and window_ is checked when the lambda runs, not when it is posted.
 */
#include "ui/qt/qt_ui_seam.h"

#include <QMessageBox>

#include "base/textconv.h"
#include "ui/model/pages.h"
#include "ui/qt/home_dialog.h"
#include "ui/qt/main_dialog.h"
#include "ui/qt/option_dialog.h"

namespace zt::qtui {

QString QtUiSeam::FromAnsi(const std::string& ansi) const {
  // Before Attach the text is read as code page 65001, the Windows number for UTF-8.
  int codePage = core_ ? core_->codePage : 65001;
  return QString::fromStdString(base::AnsiToUtf8(ansi, codePage));
}

void QtUiSeam::ShowNotification(const std::string& ansiText) {
  QMetaObject::invokeMethod(
      this,
      [this, ansiText] {
        if (window_) window_->ShowNotification(FromAnsi(ansiText));
      },
      Qt::QueuedConnection);
}

void QtUiSeam::PostDevicesChanged() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (window_) window_->Home()->RefreshDeviceList();
      },
      Qt::QueuedConnection);
}

void QtUiSeam::PostSettingsChanged() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (window_) window_->Options()->UpdateControls();
      },
      Qt::QueuedConnection);
}

void QtUiSeam::ShowMessage(const std::string& ansiText, const std::string& ansiCaption) {
  QMetaObject::invokeMethod(
      this,
      [this, ansiText, ansiCaption] {
        // An empty caption gives the program's title.
        QString caption =
            ansiCaption.empty() ? QString::fromUtf8(ui::kAppTitle) : FromAnsi(ansiCaption);
        // Not exec(): the box must not run a nested loop inside a posted call.
        auto* box = new QMessageBox(QMessageBox::Warning, caption, FromAnsi(ansiText),
                                    QMessageBox::Ok, window_);
        // Nothing else holds the box, so it frees itself once dismissed; with window_ null it has
        // no parent.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
      },
      Qt::QueuedConnection);
}

void QtUiSeam::TransferChanged(const ui::TransferProgress& progress) {
  QMetaObject::invokeMethod(
      this,
      [this, progress] {
        if (window_) window_->Home()->TransferChanged(progress);
      },
      Qt::QueuedConnection);
}

}  // namespace zt::qtui
