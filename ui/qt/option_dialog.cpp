/*
 * Builds the options page and keeps it in step with the core's settings: each check box click and
 * each edit that loses focus stores its value through the ui model at once, and UpdateControls
 * reads all of it back into the controls. Text crosses between Qt's UTF-8 and the core's ANSI code
 * page in ToAnsi and FromAnsi, and validators cap the edits by ANSI byte length. An event filter
 * on four edits turns focus loss into a store; when a store returns nonzero, a posted box shows
 * the port range message and puts the focus back on the port edit, while inFocusCheck_ keeps that
 * box's own focus changes from storing again.
 */
#include "ui/qt/option_dialog.h"

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFocusEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QValidator>
#include <iterator>

#include "base/textconv.h"
#include "settings/config.h"

namespace zt::qtui {
namespace {

// The edits' limits count bytes of ANSI text (a Chinese character takes two in code page 936).
class AnsiByteLimit : public QValidator {
 public:
  AnsiByteLimit(int codePage, size_t limit, QObject* parent)
      : QValidator(parent), codePage_(codePage), limit_(limit) {}
  // Invalid, not Intermediate, makes the edit refuse the keystroke or paste that would pass the
  // byte limit, so the text never grows past it; the UTF-8 text is measured as it would be in the
  // core's code page.
  State validate(QString& input, int&) const override {
    return ui::FitsAnsiLimit(input.toStdString(), codePage_, limit_) ? Acceptable : Invalid;
  }

 private:
  int codePage_;
  size_t limit_;
};

}  // namespace

COptionDlg::COptionDlg(core::Core& core, std::function<void(QWidget*)> restart, QWidget* parent)
    : QWidget(parent), core_(core), restartService_(std::move(restart)) {
  bootRun_ = new QCheckBox(QStringLiteral("开机自动运行"), this);
  auth_ = new QCheckBox(QStringLiteral("密码认证："), this);
  user_ = new QLineEdit(this);
  password_ = new QLineEdit(this);
  password_->setEchoMode(QLineEdit::Password);
  usePort_ = new QCheckBox(QStringLiteral("修改端口："), this);
  port_ = new QLineEdit(this);
  website_ = new QLineEdit(this);
  browse_ = new QPushButton(QStringLiteral("浏览"), this);
  defaults_ = new QPushButton(QStringLiteral("恢复默认"), this);
  restart_ = new QPushButton(QStringLiteral("重启服务"), this);
  savePath_ = new QLineEdit(this);
  savePath_->setReadOnly(true);
  // The path changes only through Browse; ClickFocus keeps it out of the Tab chain while its text
  // can still be clicked and selected.
  savePath_->setFocusPolicy(Qt::ClickFocus);

  // Each validator is parented to its own edit, so it is destroyed with that edit.
  user_->setValidator(new AnsiByteLimit(core_.codePage, ui::kUserLimit, user_));
  password_->setValidator(new AnsiByteLimit(core_.codePage, ui::kPasswordLimit, password_));
  website_->setValidator(new AnsiByteLimit(core_.codePage, ui::kWebsiteLimit, website_));

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(8, 8, 8, 8);
  grid->addWidget(bootRun_, 0, 0, 1, 2);
  grid->addWidget(auth_, 1, 0);
  grid->addWidget(user_, 1, 1);
  grid->addWidget(password_, 1, 2);
  grid->addWidget(usePort_, 2, 0);
  grid->addWidget(port_, 2, 1);
  grid->addWidget(new QLabel(QStringLiteral("浏览器启动主页："), this), 3, 0, 1, 2);
  grid->addWidget(website_, 4, 0, 1, 4);
  grid->addWidget(new QLabel(QStringLiteral("文件存储路径:"), this), 5, 0, 1, 2);
  grid->addWidget(savePath_, 6, 0, 1, 3);
  grid->addWidget(browse_, 6, 3);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(defaults_);
  buttons->addWidget(restart_);
  grid->addLayout(buttons, 7, 0, 1, 4);
  grid->setColumnStretch(3, 1);
  grid->setRowStretch(8, 1);

  // Tab order of the page: check boxes and edits, then the buttons.
  QWidget* order[] = {bootRun_, auth_,    user_,   password_, usePort_,
                      port_,    website_, browse_, defaults_, restart_};
  // Chains neighbours pairwise: ten widgets give nine calls, from bootRun_ to restart_; savePath_
  // is not in the chain.
  for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

  connect(defaults_, &QPushButton::clicked, this, [this] {
    // The store changes only the settings, so the controls are read back afterwards.
    settings::RestoreDefaults(core_);
    UpdateControls();
  });
  connect(restart_, &QPushButton::clicked, this, [this] {
    // With no restart function given, the button does nothing.
    if (restartService_) restartService_(this);
  });
  // clicked, not toggled: only a user's click stores, so setChecked in UpdateControls never writes
  // the value back.
  connect(bootRun_, &QCheckBox::clicked, this,
          [this](bool on) { ui::StoreOptionCheck(core_, ui::OptionCheck::kBootRun, on); });
  connect(auth_, &QCheckBox::clicked, this, [this](bool on) {
    // The user and password edits are enabled together with the check box, before the setting is
    // stored.
    user_->setEnabled(on);
    password_->setEnabled(on);
    ui::StoreOptionCheck(core_, ui::OptionCheck::kAuth, on);
  });
  connect(usePort_, &QCheckBox::clicked, this, [this](bool on) {
    port_->setEnabled(on);
    ui::StoreOptionCheck(core_, ui::OptionCheck::kUsePort, on);
  });
  // Only these four edits are watched; savePath_ is read-only and has no filter.
  for (QLineEdit* edit : {port_, password_, website_, user_}) edit->installEventFilter(this);
  connect(browse_, &QPushButton::clicked, this, &COptionDlg::Browse);

  // Fills the controls once from the current settings.
  UpdateControls();
}

COptionDlg::~COptionDlg() {
  // The edits are destroyed after this object; their last focus change must not reach it.
  for (QLineEdit* edit : {port_, password_, website_, user_}) edit->removeEventFilter(this);
}

std::string COptionDlg::ToAnsi(const QString& text) const {
  return base::Utf8ToAnsi(text.toStdString(), core_.codePage);
}

QString COptionDlg::FromAnsi(const std::string& ansi) const {
  return QString::fromStdString(base::AnsiToUtf8(ansi, core_.codePage));
}

void COptionDlg::UpdateControls() {
  ui::OptionControls o = ui::ReadOptionControls(core_);
  bootRun_->setChecked(o.bootRun);
  user_->setText(FromAnsi(o.user));
  password_->setText(FromAnsi(o.password));
  auth_->setChecked(o.auth);
  user_->setEnabled(o.userEnabled);
  password_->setEnabled(o.userEnabled);
  usePort_->setChecked(o.usePort);
  port_->setEnabled(o.portEnabled);
  // The port text comes without code-page conversion, unlike the other texts.
  port_->setText(QString::fromStdString(o.portText));
  website_->setText(FromAnsi(o.website));
  savePath_->setText(FromAnsi(o.savePath));
}

bool COptionDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut) {
    auto* focus = static_cast<QFocusEvent*>(event);
    // A context menu of the edit itself does not end the editing.
    if (focus->reason() != Qt::PopupFocusReason) {
      // The filter is installed only on the four edits, so watched is always one of them.
      EditLostFocus(static_cast<QLineEdit*>(watched));
    }
  }
  // The event still goes on to the edit, which handles its own focus-out as usual.
  return QWidget::eventFilter(watched, event);
}

void COptionDlg::EditLostFocus(QLineEdit* edit) {
  // The port's message box takes the focus itself; that focus change is not a new edit.
  if (inFocusCheck_) return;
  // Of the four watched edits only port_ is left for the last case.
  ui::OptionEdit which = edit == user_       ? ui::OptionEdit::kUser
                         : edit == password_ ? ui::OptionEdit::kPassword
                         : edit == website_  ? ui::OptionEdit::kWebsite
                                             : ui::OptionEdit::kPort;
  // Zero means the value was stored without complaint; any other result shows the port range box.
  if (ui::StoreOptionEdit(core_, which, ToAnsi(edit->text())) == 0) return;
  // After the focus change has finished, so that the focus can really be put back.
  inFocusCheck_ = true;
  QTimer::singleShot(0, this, [this] {
    QMessageBox::information(this, QString::fromUtf8(ui::kAppTitle),
                             QString::fromUtf8(ui::kPortRangeMessage), QMessageBox::Ok);
    // The flag is cleared only after the focus is back on the port edit, so the box's closing and
    // this move are not taken as new edits.
    port_->setFocus(Qt::OtherFocusReason);
    inFocusCheck_ = false;
  });
}

// Starts at the file system root; Cancel gives an empty string, which is passed on as no folder
// (nullopt) to StoreChosenFolder.
void COptionDlg::Browse() {
  QString folder = QFileDialog::getExistingDirectory(
      this, QString::fromUtf8(ui::kChooseFolderTitle), QDir::rootPath());
  std::optional<std::string> chosen;
  if (!folder.isEmpty()) chosen = base::Utf8ToAnsi(folder.toStdString(), core_.codePage);
  if (ui::StoreChosenFolder(core_, chosen) != 0) {
    QMessageBox::information(this, QString::fromUtf8(ui::kAppTitle),
                             QString::fromUtf8(ui::kInvalidFolderMessage), QMessageBox::Ok);
  }
  // Runs whether or not the folder was accepted, so the read-only edit shows whatever path is
  // stored.
  UpdateControls();
}

}  // namespace zt::qtui
