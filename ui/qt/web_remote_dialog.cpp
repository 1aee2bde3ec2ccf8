/*
 * Dialog over web::WebRemote: each user action calls into the remote and then Refresh, which sets
 * every control from ui::DescribeWebRemote, so the dialog keeps no state of its own about the
 * remote.
 */
#include "ui/qt/web_remote_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/model/web_remote.h"
#include "ui/qt/pictures.h"

namespace zt::qtui {

CWebRemoteDlg::CWebRemoteDlg(web::WebRemote& remote, QWidget* parent)
    : QDialog(parent), remote_(remote) {
  setWindowTitle(QString::fromUtf8(ui::kWebRemoteTitle));
  auto* layout = new QVBoxLayout(this);
  switch_ = new QCheckBox(QString::fromUtf8(ui::kWebRemoteSwitch), this);
  auto* note = new QLabel(QString::fromUtf8(ui::kWebRemoteNote), this);
  note->setWordWrap(true);
  address_ = new QLabel(this);
  address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  address_->setWordWrap(true);
  code_ = new QLabel(this);
  code_->setAlignment(Qt::AlignCenter);
  // Leaves room around the 220 px code drawn in Refresh.
  code_->setMinimumSize(232, 232);
  error_ = new QLabel(this);
  error_->setStyleSheet(QStringLiteral("color: #c01c28;"));
  error_->setWordWrap(true);
  newLink_ = new QPushButton(QString::fromUtf8(ui::kWebRemoteNewLink), this);
  newLink_->setToolTip(QString::fromUtf8(ui::kWebRemoteNewLinkTip));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  buttons->button(QDialogButtonBox::Close)->setText(QString::fromUtf8(ui::kWebRemoteClose));
  layout->addWidget(switch_);
  layout->addWidget(note);
  layout->addWidget(code_);
  layout->addWidget(address_);
  layout->addWidget(error_);
  layout->addWidget(newLink_);
  layout->addWidget(buttons);

  connect(switch_, &QCheckBox::toggled, this, [this](bool on) {
    // The switch is set back to what the remote reports in Refresh, so a failed switch-on leaves
    // the box unchecked.
    ui::SwitchWebRemote(remote_, on);
    Refresh();
  });
  connect(newLink_, &QPushButton::clicked, this, [this] {
    remote_.NewLink();
    Refresh();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  Refresh();
}

void CWebRemoteDlg::Refresh() {
  ui::WebRemoteView view = ui::DescribeWebRemote(remote_);
  {
    // Without the blocker, setChecked would fire toggled and switch the remote again from inside
    // Refresh.
    QSignalBlocker block(switch_);
    switch_->setChecked(view.on);
  }
  address_->setText(QString::fromStdString(view.address));
  // QrCodePicture gives a null image when the link does not fit, which shows as an empty pixmap.
  QImage code = view.on ? QrCodePicture(QString::fromStdString(view.link), 220) : QImage();
  code_->setPixmap(code.isNull() ? QPixmap() : QPixmap::fromImage(code));
  code_->setVisible(view.on);
  newLink_->setEnabled(view.on);
  error_->setText(QString::fromStdString(view.error));
  error_->setVisible(!view.error.empty());
  // The code and error lines appear and vanish, so the dialog is resized to fit them.
  adjustSize();
}

}  // namespace zt::qtui
