#include "ui/qt/web_remote_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/qt/pictures.h"

namespace zt::qtui {

CWebRemoteDlg::CWebRemoteDlg(web::WebRemote& remote, QWidget* parent)
    : QDialog(parent), remote_(remote) {
  setWindowTitle(QStringLiteral("网页遥控"));
  auto* layout = new QVBoxLayout(this);
  switch_ = new QCheckBox(QStringLiteral("开启网页遥控"), this);
  auto* note = new QLabel(
      QStringLiteral("用手机扫描二维码，在手机浏览器里遥控这台电脑，不用安装应用。\n"
                     "链接通过局域网明文传送：能看到网络流量的人也能看到它。不用时请关闭。"),
      this);
  note->setWordWrap(true);
  address_ = new QLabel(this);
  address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  address_->setWordWrap(true);
  code_ = new QLabel(this);
  code_->setAlignment(Qt::AlignCenter);
  code_->setMinimumSize(232, 232);
  error_ = new QLabel(this);
  error_->setStyleSheet(QStringLiteral("color: #c01c28;"));
  error_->setWordWrap(true);
  newLink_ = new QPushButton(QStringLiteral("换一个链接"), this);
  newLink_->setToolTip(QStringLiteral("旧链接立即失效，用旧链接打开的网页会断开"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
  layout->addWidget(switch_);
  layout->addWidget(note);
  layout->addWidget(code_);
  layout->addWidget(address_);
  layout->addWidget(error_);
  layout->addWidget(newLink_);
  layout->addWidget(buttons);

  connect(switch_, &QCheckBox::toggled, this, [this](bool on) {
    if (on != (remote_.port() != 0)) remote_.SetEnabled(on);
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
  bool on = remote_.port() != 0;
  {
    QSignalBlocker block(switch_);
    switch_->setChecked(on);
  }
  QString link = QString::fromStdString(remote_.Link());
  address_->setText(on ? QStringLiteral("地址：") + link : QStringLiteral("网页遥控已关闭。"));
  QImage code = on ? QrCodePicture(link, 220) : QImage();
  code_->setPixmap(code.isNull() ? QPixmap() : QPixmap::fromImage(code));
  code_->setVisible(on);
  newLink_->setEnabled(on);
  error_->setText(remote_.error().empty()
                      ? QString()
                      : QStringLiteral("无法开启：") + QString::fromStdString(remote_.error()));
  error_->setVisible(!remote_.error().empty());
  adjustSize();
}

}  // namespace zt::qtui
