/*
 * Builds the about tab, the modal help dialog and the modal address list from fixed texts, the
 * core's version and website, and a host-address look-up. The about tab's link is not opened by Qt
 * but handed to the core's desktop launcher. The help dialog shows a download QR code, or the
 * address as text when no picture can be made.
 */
#include "ui/qt/aux_dialogs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/model/pages.h"
#include "ui/qt/pictures.h"

namespace zt::qtui {

CAboutDlg::CAboutDlg(core::Core& core, QWidget* parent) : QWidget(parent) {
  auto* picture = new QLabel(this);
  picture->setPixmap(QPixmap::fromImage(AppPicture(120)));
  picture->setFixedSize(120, 120);

  auto* labels = new QVBoxLayout();
  const QString lines[] = {
      QStringLiteral("程序名称：ZtServer"),
      QStringLiteral("当前版本：") + QString::fromUtf8(core::kVersionText),
      QStringLiteral("发布日期：") + QString::fromUtf8(kReleaseDate),
      QStringLiteral("软件开发：") + QString::fromUtf8(kMakerName),
      QStringLiteral("联系我们：") + QString::fromUtf8(kContactAddress),
  };
  for (const QString& line : lines) labels->addWidget(new QLabel(line, this));

  QString site = QString::fromUtf8(core::kWebsite);
  QString shown = site;
  shown.remove(QStringLiteral("http://"));
  link_ = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(site, shown), this);
  link_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // With external opening off, activating the link only emits linkActivated, so the launch happens
  // solely in the handler below.
  link_->setOpenExternalLinks(false);
  // Through the desktop seam like every other launch (recorded in the trace).
  connect(link_, &QLabel::linkActivated, this, [&core](const QString& address) {
    core.desktop.ShellExecute("", address.toStdString(), "", platform::SW_SHOWNORMAL);
  });

  auto* top = new QHBoxLayout();
  top->addSpacing(20);
  top->addWidget(picture, 0, Qt::AlignTop);
  top->addSpacing(16);
  top->addLayout(labels);
  top->addStretch(1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 16, 8, 8);
  layout->addLayout(top);
  layout->addWidget(link_, 0, Qt::AlignHCenter);
  layout->addStretch(1);
  layout->addWidget(new QLabel(QString::fromUtf8(kCopyrightLine), this), 0, Qt::AlignHCenter);
}

QString CHelpDlg::HelpText() {
  return QStringLiteral(
             "      Zentap是一款无线鼠标、键盘软件，可以将您的安卓手机瞬间变成鼠标和键盘，"
             "还有更多的功能可以让您体验哦，如果您还没有下载，赶紧扫描左侧的二维码下载吧，"
             "其他信息请见关于页面！") +
         QStringLiteral("\n\n----") + QString::fromUtf8(kMakerName);
}

CHelpDlg::CHelpDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("帮助信息"));
  setModal(true);
  auto* layout = new QHBoxLayout(this);
  auto* code = new QLabel(this);
  QImage qr = QrCodePicture(QString::fromUtf8(core::kDownloadAddress), 140);
  // A null image means no QR picture could be made; the address is then shown as wrapped text in
  // the same 140-pixel box.
  if (qr.isNull()) {
    code->setText(QString::fromUtf8(core::kDownloadAddress));
    code->setWordWrap(true);
  } else {
    code->setPixmap(QPixmap::fromImage(qr));
  }
  code->setFixedSize(140, 140);
  layout->addWidget(code, 0, Qt::AlignTop);
  auto* text = new QLabel(HelpText(), this);
  text->setWordWrap(true);
  text->setMinimumWidth(220);
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->addWidget(text, 1);
}

CIpaddrDlg::CIpaddrDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("全部IP地址"));
  setModal(true);
  text_ = new QLabel(QStringLiteral("IP地址列表"), this);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  text_->setMinimumSize(320, 160);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  // The placeholder is replaced at once, so the blocking host look-up runs on the UI thread before
  // the dialog is ever shown.
  text_->setText(QString::fromStdString(ui::AllAddressesText()));
}

}  // namespace zt::qtui
