/*
 * Builds the devices tab: two status lines, a four-column table of logged-in phones, a right-click
 * menu of device commands and a strip of transfer progress rows. RefreshDeviceList rewrites all of
 * it from ReadDevicesPage. Each row's first cell keeps the phone's raw ANSI code under a private
 * role, so commands act on the exact bytes rather than the converted text. Sending a file and
 * opening a phone are handed to RunOffUiThread, while disconnecting runs directly; TransferChanged
 * feeds the transfer list and rebuilds the strip.
 */
#include "ui/qt/home_dialog.h"

#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include "base/textconv.h"

namespace zt::qtui {
namespace {

// Item data role for the raw device code, one past Qt::UserRole so it stays clear of Qt's own
// roles.
constexpr int kCodeRole = Qt::UserRole + 1;

}  // namespace

CHomeDlg::CHomeDlg(core::Core& core, const ui::DeviceCommands& commands, QWidget* parent)
    : QWidget(parent), core_(core), commands_(commands) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  auto* lines = new QGridLayout();
  lines->addWidget(new QLabel(QStringLiteral("服务状态："), this), 0, 0);
  status_ = new QLabel(QStringLiteral("--"), this);
  lines->addWidget(status_, 0, 1);
  lines->addWidget(new QLabel(QStringLiteral("监听地址："), this), 1, 0);
  address_ = new QLabel(QStringLiteral("--"), this);
  lines->addWidget(address_, 1, 1);
  lines->addWidget(new QLabel(QStringLiteral("接入终端："), this), 2, 0);
  lines->setColumnStretch(1, 1);
  layout->addLayout(lines);

  list_ = new QTableWidget(0, 4, this);
  list_->setHorizontalHeaderLabels({QStringLiteral("手机ID"), QStringLiteral("手机名称"),
                                    QStringLiteral("手机系统"), QStringLiteral("接入时间")});
  list_->horizontalHeaderItem(0)->setTextAlignment(Qt::AlignCenter);
  for (int c = 1; c < 4; ++c) {
    list_->horizontalHeaderItem(c)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  }
  list_->verticalHeader()->hide();
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setShowGrid(true);
  list_->setColumnWidth(0, 50);
  list_->setColumnWidth(1, 120);
  list_->setColumnWidth(2, 80);
  list_->horizontalHeader()->setStretchLastSection(true);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The menu is built anew for each right click and released with deleteLater once exec returns;
  // with no selection no menu opens.
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QMenu* menu = CreateDeviceMenu();
    if (!menu) return;
    menu->exec(list_->viewport()->mapToGlobal(pos));
    menu->deleteLater();
  });
  layout->addWidget(list_, 1);

  transfers_ = new QWidget(this);
  transfersLayout_ = new QVBoxLayout(transfers_);
  transfersLayout_->setContentsMargins(0, 0, 0, 0);
  transfers_->hide();
  layout->addWidget(transfers_);

  // Replaces the "--" placeholders and fills the table before the page is first shown.
  RefreshDeviceList();
}

QString CHomeDlg::FromAnsi(const std::string& ansi) const {
  return QString::fromStdString(base::AnsiToUtf8(ansi, core_.codePage));
}

void CHomeDlg::RefreshDeviceList() {
  ui::DevicesPageView view = ui::ReadDevicesPage(core_);
  status_->setText(FromAnsi(view.status));
  address_->setText(QString::fromStdString(view.address));
  // clearContents drops the old items and setRowCount resizes to the new view, so rows left over
  // from a longer list disappear.
  list_->clearContents();
  list_->setRowCount(static_cast<int>(view.rows.size()));
  int row = 0;
  for (const ui::DeviceRow& r : view.rows) {
    auto* code = new QTableWidgetItem(FromAnsi(r.code));
    // The shown text is converted from ANSI, but the role keeps the original bytes, so a code that
    // does not convert cleanly still matches its phone.
    code->setData(kCodeRole, QByteArray::fromStdString(r.code));
    code->setTextAlignment(Qt::AlignCenter);
    list_->setItem(row, 0, code);
    list_->setItem(row, 1, new QTableWidgetItem(FromAnsi(r.nameModel)));
    list_->setItem(row, 2, new QTableWidgetItem(QString::fromStdString(r.platform)));
    list_->setItem(row, 3, new QTableWidgetItem(FromAnsi(r.time)));
    ++row;
  }
}

std::string CHomeDlg::GetSelectedDeviceCode() const {
  int first = -1;
  // selectedRows need not come in visual order, so the smallest row index wins; selecting row 3
  // and then row 1 gives row 1.
  for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
    if (first < 0 || index.row() < first) first = index.row();
  }
  // No selection, or a row without its code item, gives an empty code, which each command treats
  // as nothing to do.
  if (first < 0 || !list_->item(first, 0)) return "";
  return list_->item(first, 0)->data(kCodeRole).toByteArray().toStdString();
}

QMenu* CHomeDlg::CreateDeviceMenu() {
  // Checked here so that a right click with no selected row opens no menu.
  if (GetSelectedDeviceCode().empty()) return nullptr;
  auto* menu = new QMenu(this);
  connect(menu->addAction(QStringLiteral("发送文件")), &QAction::triggered, this,
          &CHomeDlg::SendFileCommand);
  connect(menu->addAction(QStringLiteral("断开连接")), &QAction::triggered, this,
          &CHomeDlg::DisconnectCommand);
  connect(menu->addAction(QStringLiteral("打开手机")), &QAction::triggered, this,
          &CHomeDlg::OpenPhoneCommand);
  return menu;
}

void CHomeDlg::DisconnectCommand() {
  ui::DisconnectDevice(core_, GetSelectedDeviceCode());
}

void CHomeDlg::SendFileCommand() {
  std::string code = GetSelectedDeviceCode();
  if (code.empty() || !commands_.sendFile) return;
  // No file dialog opens once the phone is no longer logged in.
  if (!net::FindChannelByDeviceCode(core_, code)) return;
  QString file = QFileDialog::getOpenFileName(this);
  if (file.isEmpty()) return;
  // encodeName gives the path in the local 8-bit file-name encoding, which is the ANSI form that
  // sendFile expects.
  std::string path = QFile::encodeName(file).toStdString();
  // The hook and the code are copied into the worker's closure, so the worker never reads this
  // page's members; only the core is shared, by reference.
  auto send = commands_.sendFile;
  core::Core& core = core_;
  ui::RunOffUiThread(core, [send, &core, code, path] { send(core, code, path); });
}

void CHomeDlg::OpenPhoneCommand() {
  std::string code = GetSelectedDeviceCode();
  if (code.empty() || !commands_.openPhone) return;
  auto open = commands_.openPhone;
  core::Core& core = core_;
  ui::RunOffUiThread(core, [open, &core, code] { open(core, code); });
}

void CHomeDlg::TransferChanged(const ui::TransferProgress& progress) {
  transferList_.Apply(progress);
  RebuildTransfers();
}

void CHomeDlg::RebuildTransfers() {
  // Removes each previous row widget and its layout item; takeAt returns null once the layout is
  // empty, which ends the loop.
  while (QLayoutItem* item = transfersLayout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const ui::TransferProgress& p : transferList_.Items()) {
    auto* row = new QWidget(transfers_);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QString::fromStdString(ui::TransferLabel(p)), row);
    auto* bar = new QProgressBar(row);
    bar->setRange(0, 100);
    bar->setValue(ui::TransferPercent(p));
    bar->setMaximumWidth(120);
    h->addWidget(label, 1);
    h->addWidget(bar);
    transfersLayout_->addWidget(row);
  }
  // The strip is hidden whenever the list has no transfers, so an idle page shows no empty area.
  transfers_->setVisible(!transferList_.Items().empty());
}

}  // namespace zt::qtui
