// The desktop program's windows over a real Core (sim backend, loopback, free ports).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "base/textconv.h"
#include "service/service.h"
#include "tests/support/traced_sim.h"
#include "tools/phone_client.h"
#include "ui/qt/aux_dialogs.h"
#include "ui/qt/home_dialog.h"
#include "ui/qt/main_dialog.h"
#include "ui/qt/option_dialog.h"
#include "ui/qt/qt_ui_seam.h"
#include "ui/qt/system_icon.h"
#include "ui/qt/web_remote_dialog.h"
#include "web/remote.h"

namespace zt::qtui {
namespace {

// Processes events until pred() holds; false after timeoutMs.
bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 5000) {
  // The predicate is checked before the clock, so a condition that turns true during the last pass
  // of events still counts, even if the time is already past timeoutMs.
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > timeoutMs) return false;
    // At most 20 ms of events per pass: queued signals from the Core's threads, timers and
    // deferred window changes get delivered here, which is what lets the predicate change at all.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Answers the modal windows that open while a command runs, in order: each handler gets the
// active modal widget and closes it. The texts of the message boxes are kept.
class ModalAnswers : public QObject {
 public:
  // Each handler is used once, in the order given; modal windows that open after the last handler
  // has run are left open.
  explicit ModalAnswers(std::vector<std::function<void(QWidget*)>> answers)
      : answers_(std::move(answers)) {
    // The timer also fires inside the nested event loop that a modal exec() runs, so a box opened
    // synchronously by a click is answered before that click returns.
    connect(&timer_, &QTimer::timeout, this, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      // A modal already handled is skipped until it goes away, so a handler that closes its window
      // asynchronously is not called twice for the same window.
      if (!modal || modal == last_ || next_ >= answers_.size()) return;
      last_ = modal;
      // Only message boxes add to texts and captions, so their indexes count message boxes, not
      // answers: with a file dialog answered first, the box's text is texts[0], not texts[1].
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        texts.push_back(box->text());
        captions.push_back(box->windowTitle());
      }
      // next_ is advanced before the handler runs, so answered() counts handlers that were
      // started.
      answers_[next_++](modal);
    });
    timer_.start(10);
  }
  size_t answered() const { return next_; }
  std::vector<QString> texts;
  std::vector<QString> captions;

 private:
  std::vector<std::function<void(QWidget*)>> answers_;
  size_t next_ = 0;
  // A QPointer turns null when its widget is destroyed, so a new modal that reuses the old one's
  // address is not mistaken for it.
  QPointer<QWidget> last_;
  QTimer timer_;
};

// ASSERT_NE returns only from this helper; the test goes on and the box stays open.
void PressButton(QWidget* modal, QMessageBox::StandardButton which) {
  auto* box = qobject_cast<QMessageBox*>(modal);
  ASSERT_NE(box, nullptr);
  box->button(which)->click();
}

// Members are built in declaration order and destroyed in reverse, so the simulated desktop and
// its folder outlive the Core and the window, which TearDown resets explicitly.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::CoreOptions o;
    // The Core's settings go into the simulated desktop's temporary folder, so each test starts
    // with its own empty settings.
    o.dataDir = sim_.dir();
    o.bindAddress = 0x7F000001;
    o.servicePortOverride = 0;
    o.discoveryPort = 0;
    core_ = std::make_unique<core::Core>(sim_.desktop(), seam_, o);
    // The tracer is set before the service starts, so desktop actions taken while starting are
    // written to the trace too.
    core_->tracer = sim_.tracer();
    // The seam is attached before StartService so the Core's UI calls during startup already have
    // a target.
    seam_.Attach(core_.get());
    service::StartService(*core_);
    ASSERT_TRUE(core_->serviceStarted);
    // The window takes the started Core and the shared commands_, which tests replace before
    // triggering a command.
    window_ = std::make_unique<CZTServerDlg>(*core_, commands_);
    seam_.SetMainWindow(window_.get());
    window_->show();
  }
  void TearDown() override {
    // The seam lets go of the window before the window is destroyed, and the window goes before
    // the Core it was built on; core_ may be null when SetUp stopped early.
    seam_.SetMainWindow(nullptr);
    window_.reset();
    if (core_) service::StopService(*core_);
    core_.reset();
  }
  std::string Trace() { return sim_.TraceText(); }
  // Config strings are ANSI in the Core's code page; they are converted to compare with the Qt
  // texts.
  QString Utf8(const std::string& ansi) {
    return QString::fromStdString(base::AnsiToUtf8(ansi, core_->codePage));
  }
  // Focus into `edit`, replace its text, and move the focus on to `next`.
  void TypeInto(QLineEdit* edit, const QString& text, QWidget* next) {
    // Focus changes reach widgets only in the active window, which the offscreen platform does not
    // set by itself.
    QApplication::setActiveWindow(window_.get());
    edit->setFocus(Qt::TabFocusReason);
    edit->selectAll();
    edit->del();
    // One key event per character, so the edit's length limits apply as if typed; the text rides
    // on Key_unknown.
    for (QChar ch : text) QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(ch), {});
    // Moving focus away is what stores the value: the option page writes to the config on
    // focus-out.
    next->setFocus(Qt::TabFocusReason);
  }

  test::TracedSim sim_;
  QtUiSeam seam_;
  ui::DeviceCommands commands_;
  std::unique_ptr<core::Core> core_;
  std::unique_ptr<CZTServerDlg> window_;
};

TEST_F(DesktopTest, TabsButtonsAndShowPageCommands) {
  QTabWidget* tabs = window_->Tabs();
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("Zentap服务器"));
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(0), QStringLiteral("主  页"));
  EXPECT_EQ(tabs->tabText(1), QStringLiteral("选  项"));
  EXPECT_EQ(tabs->tabText(2), QStringLiteral("关  于"));
  EXPECT_EQ(tabs->currentIndex(), 0);
  EXPECT_EQ(window_->AddressesButton()->text(), QStringLiteral("所有IP地址|"));
  EXPECT_EQ(window_->HelpButton()->text(), QStringLiteral("帮助"));

  tabs->setCurrentIndex(1);
  EXPECT_TRUE(window_->Options()->isVisible());
  EXPECT_FALSE(window_->Home()->isVisible());

  window_->hide();
  // The tray command shows a hidden window and selects the About tab; kOpenPanel returns to the
  // first tab.
  window_->RunTrayCommand(ui::TrayCommand::kAbout);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(tabs->currentIndex(), 2);
  EXPECT_TRUE(window_->About()->isVisible());
  window_->RunTrayCommand(ui::TrayCommand::kOpenPanel);
  EXPECT_EQ(tabs->currentIndex(), 0);
}

TEST_F(DesktopTest, CloseMinimiseAndEscapeHideWhileATrayIconCanBringItBack) {
  // A tray is reported as shown, so close, minimise and Escape only hide the window and never ask
  // to exit.
  window_->SetTrayShownQuery([] { return true; });
  QSignalSpy exits(window_.get(), &CZTServerDlg::ExitRequested);
  struct Way {
    const char* name;
    std::function<void()> act;
  } ways[] = {
      {"close", [&] { window_->close(); }},
      {"minimise", [&] { window_->showMinimized(); }},
      {"escape", [&] { QTest::keyClick(window_.get(), Qt::Key_Escape); }},
  };
  for (const Way& way : ways) {
    // Each round starts from a shown window on page 1, which is also the page the tray's double
    // click must bring back.
    window_->ShowPage(1);
    QApplication::setActiveWindow(window_.get());
    ASSERT_TRUE(window_->isVisible());
    way.act();
    EXPECT_TRUE(WaitFor([&] { return !window_->isVisible(); })) << way.name;
    // Hiding the window keeps the service running.
    EXPECT_TRUE(core_->serviceStarted) << way.name;
  }
  EXPECT_EQ(exits.count(), 0);
  // The tray's double click shows the last page again, not minimised.
  emit window_->Tray()->DoubleClicked();
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(window_->isMinimized());
  EXPECT_EQ(window_->Tabs()->currentIndex(), 1);
}

TEST_F(DesktopTest, QuietStartStaysInTheTrayOnlyWhileATrayIsThereToBringItBack) {
  int asked = 0;
  int trayFrom = 0;  // the tray is there from this question on (0: never)
  // Returns true from the trayFrom-th question on; with trayFrom 3, questions 1 and 2 answer false
  // and question 3 true, and trayFrom 0 never answers true.
  window_->SetTrayShownQuery([&] { return ++asked >= trayFrom && trayFrom > 0; });
  struct Case {
    const char* what;
    bool inTray;
    int trayFrom;
    bool visible;
  } cases[] = {
      {"a plain start opens the window", false, 1, true},
      {"a quiet start with a tray", true, 1, false},
      {"a quiet start with a tray that comes during the wait", true, 3, false},
      {"a quiet start without a tray opens the window after the wait", true, 0, true},
  };
  for (const Case& c : cases) {
    window_->hide();
    asked = 0;
    trayFrom = c.trayFrom;
    // 750 ms is the wait during which a quiet start may still find a tray before it opens the
    // window.
    window_->ShowAtStart(c.inTray, 750);
    if (c.visible) {
      EXPECT_TRUE(WaitFor([&] { return window_->isVisible(); })) << c.what;
    } else {
      // One second is past the 750 ms wait, so a window that was going to open would already be
      // visible.
      QTest::qWait(1000);  // past the wait, when a window would have opened
      EXPECT_FALSE(window_->isVisible()) << c.what;
    }
  }
}

TEST_F(DesktopTest, WithoutATrayCloseRunsTheExitPathAndBalloonsReachTheWindow) {
  window_->SetTrayShownQuery([] { return false; });
  QSignalSpy exits(window_.get(), &CZTServerDlg::ExitRequested);
  // With no tray, Escape neither hides the window nor asks to exit; only close() emits
  // ExitRequested.
  QTest::keyClick(window_.get(), Qt::Key_Escape);
  EXPECT_EQ(exits.count(), 0);
  EXPECT_TRUE(window_->isVisible());
  window_->close();
  EXPECT_EQ(exits.count(), 1);

  // The notice line is checked only when no tray and no session D-Bus can show the notification.
  if (!window_->Tray()->enabled() && !QDBusConnection::sessionBus().isConnected()) {
    core::ShowNotificationUtf8(*core_, "接收文件成功！");
    EXPECT_TRUE(WaitFor([&] { return window_->NoticeLine()->isVisible(); }));
    EXPECT_EQ(window_->NoticeLine()->text(), QStringLiteral("Zentap提示：接收文件成功！"));
  }
}

TEST_F(DesktopTest, TrayMenuAutorunMarkFollowsTheSettingAndTheOptionsPage) {
  QMenu* menu = window_->Tray()->Menu();
  // The menu's items and marks are set up on aboutToShow, so it is emitted by hand before reading
  // them.
  emit menu->aboutToShow();
  QStringList texts;
  for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
  EXPECT_EQ(texts.join(u','), QStringLiteral("开机自动运行,重启服务,打开面板,帮助文档,访问官网,-,"
                                             "关于ZtServer,退出"));
  QAction* autorun = menu->actions().first();
  EXPECT_TRUE(autorun->font().bold());
  EXPECT_TRUE(autorun->isChecked());
  ASSERT_TRUE(window_->Options()->BootRunBox()->isChecked());

  // Triggering the item writes the setting at once; the options page's box follows later, hence
  // the wait.
  autorun->trigger();
  EXPECT_FALSE(core_->theConfig.Snapshot().isbootrun());
  EXPECT_TRUE(WaitFor([&] { return !window_->Options()->BootRunBox()->isChecked(); }));
  emit menu->aboutToShow();
  EXPECT_FALSE(menu->actions().first()->isChecked());

  QSignalSpy exits(window_.get(), &CZTServerDlg::ExitRequested);
  // The last item is the exit item; it emits ExitRequested once.
  menu->actions().last()->trigger();
  EXPECT_EQ(exits.count(), 1);
}

TEST_F(DesktopTest, WebRemoteDialogSwitchesShowsTheLinkAndMakesANewOne) {
  // The stored web remote settings are written before WebRemote is made, so it starts switched
  // off.
  std::ofstream(sim_.dir() + "/web.json") << R"({"enabled": false, "port": 0})";
  web::WebRemote remote(*core_, -1);
  remote.SetServicePort(core_->boundServicePort);
  remote.Start();
  window_->SetWebRemote(&remote);
  QMenu* menu = window_->Tray()->Menu();
  emit menu->aboutToShow();
  QAction* item = nullptr;
  for (QAction* a : menu->actions()) {
    if (a->text() == QStringLiteral("网页遥控…")) item = a;
  }
  ASSERT_TRUE(item);
  item->trigger();
  // ShowWebRemote returns the dialog that the menu item opened.
  CWebRemoteDlg* dialog = window_->ShowWebRemote();
  ASSERT_TRUE(dialog && dialog->isVisible());
  EXPECT_FALSE(dialog->Switch()->isChecked());
  EXPECT_FALSE(dialog->NewLinkButton()->isEnabled());

  // Switching on gives the remote a port and a link, which the dialog shows as text and as a
  // picture.
  dialog->Switch()->click();
  ASSERT_NE(remote.port(), 0);
  std::string link = remote.Link();
  EXPECT_TRUE(dialog->Address()->text().contains(QString::fromStdString(link)));
  EXPECT_FALSE(dialog->Code()->pixmap().isNull());
  dialog->NewLinkButton()->click();
  EXPECT_NE(remote.Link(), link);
  EXPECT_TRUE(dialog->Address()->text().contains(QString::fromStdString(remote.Link())));

  // Switching off frees the port, greys out the new-link button and stores enabled as false.
  dialog->Switch()->click();
  EXPECT_EQ(remote.port(), 0);
  EXPECT_FALSE(dialog->NewLinkButton()->isEnabled());
  std::ifstream in(sim_.dir() + "/web.json");
  std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(stored.find("\"enabled\": false"), std::string::npos) << stored;
  // The window lets go of the remote before the remote leaves the scope, and the dialog is deleted
  // here.
  window_->SetWebRemote(nullptr);
  delete dialog;
}

TEST_F(DesktopTest, OptionEditsStoreOnFocusOutAndThePortIsChecked) {
  window_->ShowPage(1);
  COptionDlg* page = window_->Options();
  EXPECT_FALSE(page->UserEdit()->isEnabled());
  EXPECT_EQ(page->PasswordEdit()->echoMode(), QLineEdit::Password);
  page->AuthBox()->click();
  page->UsePortBox()->click();
  ASSERT_TRUE(page->UserEdit()->isEnabled());
  ASSERT_TRUE(page->PortEdit()->isEnabled());

  // Surrounding spaces are typed in and expected to be trimmed when stored, as the following
  // checks show.
  TypeInto(page->UserEdit(), QStringLiteral("  张三 "), page->PasswordEdit());
  TypeInto(page->PasswordEdit(), QStringLiteral("secret"), page->WebsiteEdit());
  TypeInto(page->WebsiteEdit(), QStringLiteral(" http://a.example "), page->UserEdit());
  ZtConfig c = core_->theConfig.Snapshot();
  EXPECT_EQ(Utf8(c.user()), QStringLiteral("张三"));
  EXPECT_EQ(c.password(), "secret");
  EXPECT_EQ(c.website(), "http://a.example");
  EXPECT_TRUE(c.isauth());
  // The edit keeps the text as typed.
  EXPECT_EQ(page->UserEdit()->text(), QStringLiteral("  张三 "));
  // Byte limits of the ANSI text: 8 Chinese characters fill the user name's 16 bytes.
  TypeInto(page->UserEdit(), QStringLiteral("一二三四五六七八九"), page->PasswordEdit());
  // The ninth character would pass the 16-byte limit, so the edit refuses it.
  EXPECT_EQ(page->UserEdit()->text(), QStringLiteral("一二三四五六七八"));

  // Clearing the password box disables the edits and keeps their texts and values.
  page->AuthBox()->click();
  EXPECT_FALSE(page->UserEdit()->isEnabled());
  EXPECT_EQ(page->PasswordEdit()->text(), QStringLiteral("secret"));
  EXPECT_EQ(core_->theConfig.Snapshot().password(), "secret");

  TypeInto(page->PortEdit(), QStringLiteral(" 8080 "), page->WebsiteEdit());
  EXPECT_EQ(core_->theConfig.Snapshot().port(), 8080u);
  // 80 is below 1025, 65536 above 65535 and abc is no number; each must show one box and keep
  // 8080.
  for (const char* bad : {"80", "65536", "abc"}) {
    // A fresh ModalAnswers per value, so answered() and texts[0] refer to this value's box alone.
    ModalAnswers answers({[](QWidget* m) { PressButton(m, QMessageBox::Ok); }});
    TypeInto(page->PortEdit(), QString::fromUtf8(bad), page->WebsiteEdit());
    // The window's focus goes back to the port edit (the offscreen platform leaves the window
    // itself inactive once the box has gone).
    ASSERT_TRUE(WaitFor([&] {
      return answers.answered() == 1 && window_->focusWidget() == page->PortEdit();
    })) << bad;
    EXPECT_EQ(answers.texts[0], QStringLiteral("请输入1025到65535之间的端口号！"));
    EXPECT_EQ(answers.captions[0], QStringLiteral("ZtServer"));
    EXPECT_EQ(core_->theConfig.Snapshot().port(), 8080u) << bad;
  }
  // A number followed by other text is stored as the number.
  TypeInto(page->PortEdit(), QStringLiteral("8081x"), page->WebsiteEdit());
  EXPECT_EQ(core_->theConfig.Snapshot().port(), 8081u);

  // Defaults switch the custom port off again and reset the user name, the port and the website.
  page->DefaultsButton()->click();
  c = core_->theConfig.Snapshot();
  EXPECT_TRUE(c.isbootrun());
  EXPECT_EQ(c.port(), 62601u);
  EXPECT_EQ(page->PortEdit()->text(), QStringLiteral("62601"));
  EXPECT_FALSE(page->PortEdit()->isEnabled());
  EXPECT_EQ(page->UserEdit()->text(), QString());
  EXPECT_EQ(page->WebsiteEdit()->text(), QStringLiteral("http://www.zentap.example.com"));
}

TEST_F(DesktopTest, CancelledFolderBrowserKeepsTheFolder) {
  window_->ShowPage(1);
  COptionDlg* page = window_->Options();
  std::string before = core_->theConfig.Snapshot().savepath();
  QString title;
  ModalAnswers answers({[&](QWidget* m) {
                          title = m->windowTitle();
                          static_cast<QDialog*>(m)->reject();
                        },
                        [](QWidget* m) { PressButton(m, QMessageBox::Ok); }});
  // The click returns only after both modals have been answered, through their nested event loops:
  // first the folder dialog is rejected, then the invalid-folder box is confirmed.
  page->BrowseButton()->click();
  ASSERT_EQ(answers.answered(), 2u);
  EXPECT_EQ(title, QStringLiteral("选择保存路径"));
  EXPECT_EQ(answers.texts.back(), QStringLiteral("无效的目录，请重新选择"));
  // The cancelled choice leaves the save path unchanged.
  EXPECT_EQ(core_->theConfig.Snapshot().savepath(), before);
}

TEST_F(DesktopTest, RestartAsksFirst) {
  uint16_t port = core_->boundServicePort;
  {
    // Cancel leaves the service alone, so no restart notice appears in the trace.
    ModalAnswers answers({[](QWidget* m) { PressButton(m, QMessageBox::Cancel); }});
    window_->RunTrayCommand(ui::TrayCommand::kRestart);
    ASSERT_EQ(answers.answered(), 1u);
    EXPECT_EQ(answers.texts[0], QStringLiteral("你确认要重新启动服务器吗？"));
    EXPECT_EQ(answers.captions[0], QStringLiteral("重启确认"));
  }
  EXPECT_EQ(Trace().find("正在重启服务"), std::string::npos);
  {
    ModalAnswers answers({[](QWidget* m) { PressButton(m, QMessageBox::Ok); }});
    // The options page's restart button asks the same question; after OK the service restarts on
    // the same port.
    window_->Options()->RestartButton()->click();
    ASSERT_EQ(answers.answered(), 1u);
  }
  EXPECT_NE(Trace().find("正在重启服务，请稍后..."), std::string::npos);
  EXPECT_TRUE(core_->serviceStarted);
  EXPECT_EQ(core_->boundServicePort, port);
}

TEST_F(DesktopTest, DeviceListFollowsLoginsAndDisconnect) {
  CHomeDlg* home = window_->Home();
  EXPECT_EQ(home->StatusValue()->text(), QStringLiteral("运行中"));
  EXPECT_EQ(home->AddressValue()->text().toStdString(), core_->host.hostAddressText);
  EXPECT_EQ(home->List()->rowCount(), 0);
  // No menu is made while no device is listed.
  EXPECT_EQ(home->CreateDeviceMenu(), nullptr);

  struct Phone {
    const char* code;
    const char* name;
    const char* model;
    int platform;
  } phones[] = {{"p1", "A", "M1", 0}, {"p2", "B", "", 1}, {"p3", "C", "M3", 0}};
  std::vector<std::unique_ptr<tools::PhoneClient>> clients;
  for (const Phone& p : phones) {
    auto client = std::make_unique<tools::PhoneClient>();
    ASSERT_EQ(client->Connect("127.0.0.1", core_->boundServicePort), 0) << client->error();
    tools::LoginParams params;
    params.code = p.code;
    params.name = p.name;
    params.model = p.model;
    params.platform = p.platform;
    ASSERT_TRUE(client->Login(params)) << client->error();
    clients.push_back(std::move(client));
  }
  QTableWidget* list = home->List();
  ASSERT_TRUE(WaitFor([&] { return list->rowCount() == 3; }));
  auto cell = [&](int r, int c) { return list->item(r, c)->text(); };
  // Rows are newest first; column 1 joins name and model with a dash (B- for an empty model),
  // platform 0 shows Android and 1 iOS, and column 3 holds a date.
  EXPECT_EQ(cell(0, 0), QStringLiteral("p3"));  // the last to log in is the top row
  EXPECT_EQ(cell(0, 2), QStringLiteral("Android"));
  EXPECT_EQ(cell(1, 1), QStringLiteral("B-"));
  EXPECT_EQ(cell(1, 2), QStringLiteral("iOS"));
  EXPECT_EQ(cell(2, 1), QStringLiteral("A-M1"));
  EXPECT_EQ(cell(2, 2), QStringLiteral("Android"));
  EXPECT_TRUE(cell(2, 3).contains(QStringLiteral("年")));

  list->selectRow(2);
  EXPECT_EQ(home->GetSelectedDeviceCode(), "p1");
  // The caller owns the menu CreateDeviceMenu returns.
  std::unique_ptr<QMenu> menu(home->CreateDeviceMenu());
  ASSERT_TRUE(menu);
  QStringList items;
  for (QAction* a : menu->actions()) items << a->text();
  EXPECT_EQ(items.join(u','), QStringLiteral("发送文件,断开连接,打开手机"));
  // The second item disconnects the selected phone, removes its row and writes a notice to the
  // trace.
  menu->actions()[1]->trigger();
  ASSERT_TRUE(WaitFor([&] { return list->rowCount() == 2; }));
  EXPECT_EQ(cell(0, 0), QStringLiteral("p3"));
  EXPECT_EQ(cell(1, 0), QStringLiteral("p2"));
  EXPECT_NE(Trace().find("与手机 A-M1 断开连接！"), std::string::npos);

  // A phone that goes away by itself leaves the list too.
  clients[2]->Close();
  ASSERT_TRUE(WaitFor([&] { return list->rowCount() == 1; }));
  EXPECT_EQ(cell(0, 0), QStringLiteral("p2"));
}

TEST_F(DesktopTest, PhoneCommandsRunOffTheUiThread) {
  std::mutex lock;
  std::vector<std::string> calls;
  std::thread::id uiThread = std::this_thread::get_id();
  bool offUi = true;
  // The command runs on another thread, so the shared state is guarded; offUi stays true only
  // while every call was off the UI thread.
  commands_.openPhone = [&](core::Core&, const std::string& code) {
    std::lock_guard<std::mutex> g(lock);
    offUi = offUi && std::this_thread::get_id() != uiThread;
    calls.push_back("open " + code);
  };
  tools::PhoneClient client;
  ASSERT_EQ(client.Connect("127.0.0.1", core_->boundServicePort), 0);
  tools::LoginParams params;
  params.code = "p9";
  ASSERT_TRUE(client.Login(params));
  QTableWidget* list = window_->Home()->List();
  ASSERT_TRUE(WaitFor([&] { return list->rowCount() == 1; }));
  list->selectRow(0);
  // Returns at once; the command's call is awaited below.
  window_->Home()->OpenPhoneCommand();
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(lock);
    return !calls.empty();
  }));
  // The lock is kept while reading, in case another call is still in progress.
  std::lock_guard<std::mutex> g(lock);
  EXPECT_EQ(calls[0], "open p9");
  EXPECT_TRUE(offUi);
}

TEST_F(DesktopTest, TransfersShowProgress) {
  ui::TransferProgress p;
  p.id = 1;
  p.direction = ui::TransferDirection::kToPhone;
  p.phone = "p1";
  p.name = "照片.jpg";
  p.size = 1000;
  p.done = 400;
  p.phase = ui::TransferProgress::Phase::kRunning;
  // The progress is reported from a thread other than the UI thread; join keeps p alive until the
  // call is done.
  std::thread([&] { seam_.TransferChanged(p); }).join();
  QWidget* area = window_->Home()->TransfersArea();
  ASSERT_TRUE(WaitFor([&] { return area->isVisible(); }));
  auto bars = area->findChildren<QProgressBar*>();
  ASSERT_EQ(bars.size(), 1);
  // 400 of 1000 bytes done shows as 40.
  EXPECT_EQ(bars[0]->value(), 40);
  auto labels = area->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels[0]->text(), QStringLiteral("发送到 p1：照片.jpg"));
}

TEST_F(DesktopTest, AuxiliaryDialogs) {
  CHelpDlg help(window_.get());
  EXPECT_EQ(help.windowTitle(), QStringLiteral("帮助信息"));
  EXPECT_TRUE(help.isModal());
  EXPECT_TRUE(CHelpDlg::HelpText().startsWith(QStringLiteral("      Zentap是一款无线鼠标")));
  EXPECT_TRUE(CHelpDlg::HelpText().endsWith(QStringLiteral("\n\n----Zentap 开发组")));
  bool picture = false;
  for (QLabel* l : help.findChildren<QLabel*>()) {
    // The last label with a picture decides; the help picture must be 140 pixels wide.
    if (!l->pixmap().isNull()) picture = l->pixmap().width() == 140;
  }
  EXPECT_TRUE(picture);

  CIpaddrDlg addresses(window_.get());
  EXPECT_EQ(addresses.windowTitle(), QStringLiteral("全部IP地址"));
  QString text = addresses.AddressText()->text();
  EXPECT_NE(text, QStringLiteral("IP地址列表"));
  // A machine may have no address to list; when it has one, the list is numbered from 1.
  if (!text.isEmpty()) {
    EXPECT_TRUE(text.startsWith(QStringLiteral("1, ")));
  }

  QStringList about;
  for (QLabel* l : window_->About()->findChildren<QLabel*>()) about << l->text();
  for (const char* expected : {"程序名称：ZtServer", "当前版本：1.0.0", "软件开发：Zentap 开发组",
                               "联系我们：support@zentap.example.com"}) {
    EXPECT_TRUE(about.contains(QString::fromUtf8(expected))) << expected;
  }
  // Activating the link opens it through the desktop, which the trace records as a launch event.
  emit window_->About()->Link()->linkActivated(QStringLiteral("http://www.zentap.example.com"));
  EXPECT_NE(Trace().find(R"("file":"http://www.zentap.example.com")"), std::string::npos);
}

// Under an X server with a tray host (tray_end_to_end.sh): the real tray icon, and ztphone
// logging in as a process of its own.
TEST_F(DesktopTest, TrayHostEndToEnd) {
  const char* phone = std::getenv("ZT_PHONE_BIN");
  // Runs only on an X display with the phone program given; the offscreen tests skip it.
  if (!phone || QGuiApplication::platformName() != QStringLiteral("xcb")) {
    GTEST_SKIP() << "needs an X display with a tray host and ZT_PHONE_BIN";
  }
  // A tray host may appear late after the display starts, hence up to 10 s.
  ASSERT_TRUE(WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
  ASSERT_TRUE(window_->CreateTrayIcon());
  QProcess client;
  // The test writes the script to the process's standard input.
  client.start(
      QString::fromUtf8(phone),
      {QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
       QString::number(core_->boundServicePort), QStringLiteral("script"), QStringLiteral("-")});
  ASSERT_TRUE(client.waitForStarted(5000));
  client.write("login --name E2E --model X1 --code e2e-1\n");
  QTableWidget* list = window_->Home()->List();
  ASSERT_TRUE(WaitFor([&] { return list->rowCount() == 1; }, 10000));
  EXPECT_EQ(list->item(0, 0)->text(), QStringLiteral("e2e-1"));
  EXPECT_EQ(list->item(0, 1)->text(), QStringLiteral("E2E-X1"));

  // With the tray icon there, closing only hides the window; the phone stays listed.
  window_->close();
  EXPECT_TRUE(WaitFor([&] { return !window_->isVisible(); }));
  EXPECT_EQ(list->rowCount(), 1);

  // Closing standard input ends the script, the process exits and its connection drops, which
  // takes the row out of the list.
  client.closeWriteChannel();
  ASSERT_TRUE(client.waitForFinished(10000));
  EXPECT_TRUE(WaitFor([&] { return list->rowCount() == 0; }, 10000));
}

}  // namespace
}  // namespace zt::qtui
