#include "ui/win32/ztserver_app.h"

#include "ui/win32/framework.h"

// After <windows.h>, which the line above brings in.
#include <commctrl.h>

// The service operation below, not the system's macro of the same name.
#undef StartService

#include "base/textconv.h"
#include "service/service.h"
#include "ui/win32/dialogs.h"
#include "ui/win32/resource.h"
#include "ui/win32/system_icon.h"
#include "web/remote.h"

namespace zt::win32ui {
namespace {

std::wstring Wide(const std::string& ansi, int codePage) {
  std::u16string w = base::AnsiToWide(ansi, codePage);
  return std::wstring(w.begin(), w.end());
}

bool PostTo(const std::atomic<HWND>& target, UINT message, LPARAM lParam = 0) {
  HWND window = target.load();
  return window && PostMessageW(window, message, 0, lParam);
}

class CZTServerApp : public CWinApp {
 public:
  // `started` runs once the service is up, before the main window (the ready line).
  CZTServerApp(core::Core& core, const ui::DeviceCommands& commands, int webPort,
               std::function<void(core::Core&, web::WebRemote&)> started);
  BOOL InitInstance() override;
  bool OnCmdMsg(UINT id) override;

  // Stops the service, writes the autorun entry and the settings file, closes the main window.
  // Runs once; later calls do nothing.
  void ExitCommand();

 private:
  core::Core& core_;
  const ui::DeviceCommands& commands_;
  web::WebRemote web_;
  std::function<void(core::Core&, web::WebRemote&)> started_;
  bool exited_ = false;
};

}  // namespace

void Win32UiSeam::ShowNotification(const std::string& ansiText) {
  TheSystemIcon().ShowNotification(ansiText);
}

void Win32UiSeam::PostDevicesChanged() {
  PostTo(gDevicesPage, WM_DEVICES_CHANGED);
}

void Win32UiSeam::PostSettingsChanged() {
  PostTo(gOptionsPage, WM_SETTINGS_CHANGED);
}

void Win32UiSeam::ShowMessage(const std::string& ansiText, const std::string& ansiCaption) {
  HWND main = gMainWindow.load();
  if (!main) return;
  int cp = core_ ? core_->codePage : static_cast<int>(GetACP());
  std::wstring caption =
      ansiCaption.empty() ? Wide(base::Utf8ToAnsi(ui::kAppTitle, cp), cp) : Wide(ansiCaption, cp);
  auto* texts = new std::pair<std::wstring, std::wstring>(Wide(ansiText, cp), caption);
  if (!PostMessageW(main, kShowMessage, 0, reinterpret_cast<LPARAM>(texts))) delete texts;
}

void Win32UiSeam::TransferChanged(const ui::TransferProgress& progress) {
  // A copy travels with the message; a post that finds no page leaves it to us.
  auto* copy = new ui::TransferProgress(progress);
  if (!PostTo(gDevicesPage, kTransferChanged, reinterpret_cast<LPARAM>(copy))) delete copy;
}

CZTServerApp::CZTServerApp(core::Core& core, const ui::DeviceCommands& commands, int webPort,
                           std::function<void(core::Core&, web::WebRemote&)> started)
    : core_(core), commands_(commands), web_(core, webPort), started_(std::move(started)) {}

BOOL CZTServerApp::InitInstance() {
  INITCOMMONCONTROLSEX controls{sizeof(controls),
                                ICC_WIN95_CLASSES | ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&controls);
  SetRegistryKey(L"应用程序向导生成的本地应用程序");

  service::StartService(core_);
  web_.SetServicePort(core_.boundServicePort);
  web_.Start();
  if (started_) started_(core_, web_);

  CZTServerDlg dialog(core_, commands_, &web_);
  m_pMainWnd = &dialog;
  dialog.DoModal();
  m_pMainWnd = nullptr;
  // The process ends without running static destructors: the icon goes now.
  TheSystemIcon().Remove();
  return FALSE;
}

bool CZTServerApp::OnCmdMsg(UINT id) {
  if (id != ID_APP_EXIT) return false;
  ExitCommand();
  return true;
}

void CZTServerApp::ExitCommand() {
  if (exited_) return;
  exited_ = true;
  // The pages first: their sessions are phones of the service.
  web_.Stop();
  service::RunExitCommand(core_);
  if (auto* main = static_cast<CZTServerDlg*>(m_pMainWnd)) {
    main->SetExiting();
    PostMessageW(main->m_hWnd, WM_CLOSE, 0, 0);
  }
}

int RunDesktopProgram(const DesktopRunOptions& options) {
  Win32UiSeam ui;
  core::Core core(*options.desktop, ui, options.core);
  core.tracer = options.tracer;
  ui.Attach(&core);
  CZTServerApp app(core, options.commands, options.webPort, options.started);
  return app.Run();
}

bool RequestExit() {
  HWND main = gMainWindow.load();
  if (!main) return false;
  return PostMessageW(main, WM_COMMAND, ID_APP_EXIT, 0) != FALSE;
}

}  // namespace zt::win32ui
