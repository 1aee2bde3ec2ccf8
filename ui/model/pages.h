// Toolkit-free logic of the main window's pages, the tray menu and the auxiliary dialogs.
//
// All operations run on the UI thread unless stated otherwise. Texts marked ANSI are in the
// system's ANSI code page (core.codePage), as theConfig keeps them; texts marked UTF-8 are the
// program's own and are shown as they are.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/core.h"
#include "ui/model/devices.h"

namespace zt::ui {

// ---- texts of the program (UTF-8) ----
inline constexpr const char* kAppTitle = "ZtServer";
inline constexpr const char* kMainWindowTitle = "Zentap服务器";
inline constexpr const char* kBalloonTitle = "Zentap提示";
inline constexpr int kBalloonTimeoutMs = 2000;
inline constexpr const char* kPortRangeMessage = "请输入1025到65535之间的端口号！";
inline constexpr const char* kInvalidFolderMessage = "无效的目录，请重新选择";
inline constexpr const char* kChooseFolderTitle = "选择保存路径";
inline constexpr const char* kRestartQuestion = "你确认要重新启动服务器吗？";
inline constexpr const char* kRestartCaption = "重启确认";

// ---- devices page ----
struct DevicesPageView {
  std::string status;   // ANSI: "运行中", the failure text, or the runtime library's message
  std::string address;  // HostAddressText
  std::vector<DeviceRow> rows;
};
DevicesPageView ReadDevicesPage(core::Core& core);

// "断开连接": closes the logged-in channel of the phone with this code. 0, or -1 when the code is
// empty or no phone has it.
int DisconnectDevice(core::Core& core, const std::string& code);

// The device menu's commands that reach phones over connections of their own. They may block for
// seconds (connecting, waiting for a reply), so the page runs them on worker threads; an unset
// hook makes its command do nothing. Set before the window is created; never changed afterwards.
struct DeviceCommands {
  // "发送文件": send the file the user chose to the phone `code`. `ansiPath` is in the ANSI code
  // page (on Linux the locale's codeset: the file system's own bytes).
  std::function<void(core::Core&, const std::string& code, const std::string& ansiPath)> sendFile;
  // "打开手机": ask the phone `code` for its FTP service and open it in the file browser.
  std::function<void(core::Core&, const std::string& code)> openPhone;
  // The program registered for a file extension (".html"), empty when none.
  std::function<std::string(core::Core&, const std::string& extension)> findAssociatedProgram;
};

// Runs `command` on a worker thread the Core waits for at its end. false when no thread could be
// started (the command did not run).
bool RunOffUiThread(core::Core& core, std::function<void()> command);

// ---- options page ----
inline constexpr size_t kUserLimit = 16;       // bytes of ANSI text
inline constexpr size_t kPasswordLimit = 8;    // bytes of ANSI text
inline constexpr size_t kWebsiteLimit = 256;   // bytes of ANSI text
inline constexpr size_t kSavePathLimit = 260;  // bytes including the terminating zero
inline constexpr long kMinPort = 1025;
inline constexpr long kMaxPort = 65535;

// What UpdateControls puts into the controls (texts ANSI).
struct OptionControls {
  bool bootRun = false;
  bool auth = false;
  bool userEnabled = false;  // user name and password edits
  std::string user;
  std::string password;
  bool usePort = false;
  bool portEnabled = false;
  std::string portText;  // unsigned decimal
  std::string website;
  std::string savePath;
};
OptionControls ReadOptionControls(core::Core& core);

// Leading and trailing white space (blank, tab, line breaks, vertical tab, form feed) removed.
std::string TrimBlanks(const std::string& text);
// The standard decimal conversion: optional leading white space and sign, then the leading
// digits; no digits gives 0. Saturates instead of overflowing.
long ParseDecimal(const std::string& text);
// Whether a text of the program's edits fits its byte limit once in the ANSI code page.
bool FitsAnsiLimit(const std::string& utf8, int codePage, size_t limitBytes);

enum class OptionCheck { kBootRun, kAuth, kUsePort };
void StoreOptionCheck(core::Core& core, OptionCheck box, bool checked);

enum class OptionEdit { kUser, kPassword, kWebsite, kPort };
// The edit lost the focus: the trimmed text goes into theConfig. For the port only a number from
// 1025 to 65535 is stored; -1 means refused (the page shows kPortRangeMessage and the old port
// stays). Otherwise 0.
int StoreOptionEdit(core::Core& core, OptionEdit edit, const std::string& ansiText);

// "浏览": the folder the user chose, nullopt when the dialog was cancelled. -1 (folder kept; the
// page shows kInvalidFolderMessage) for a cancel, an empty path or one longer than the record
// holds; else 0 with savepath stored.
int StoreChosenFolder(core::Core& core, const std::optional<std::string>& ansiPath);

// ---- tray menu ----
enum class TrayCommand : int {
  kSeparator = 0,
  kOpenPanel = 32778,
  kWebsite = 32777,
  kRestart = 32779,
  kToggleAutoRun = 32780,
  kHelpPage = 32792,
  kWebRemote = 32800,  // "网页遥控…" (programs that have the browser remote)
  kAbout = 57664,
  kExit = 57665,
};

struct TrayMenuItem {
  TrayCommand command = TrayCommand::kSeparator;
  std::string text;  // UTF-8
  bool isDefault = false;
  bool checkable = false;
  bool checked = false;
};
// The tray menu as a right click shows it now (the check mark follows isBootRun). With
// `webRemote`, "网页遥控…" follows "打开面板".
std::vector<TrayMenuItem> BuildTrayMenu(core::Core& core, bool webRemote = false);

// "开机自动运行" of the tray menu: inverts isBootRun in memory and asks the options page to reload.
void ToggleAutoRun(core::Core& core);

// "访问官网" / "帮助文档": opens the product address in the program registered for ".html" files.
// Nothing happens when none is registered (or no look-up is given).
void OpenProductAddress(core::Core& core, TrayCommand command, const DeviceCommands& commands);

// ---- all-addresses dialog ----
// "%d, %s\n" for each address in look-up order, at most 10; empty when there are none.
std::string FormatAddressList(const std::vector<uint32_t>& addresses);
// The list of the addresses of this computer's host name.
std::string AllAddressesText();

// ---- transfers shown on the devices page ----
// The transfers of the run as the page lists them: running ones and the latest finished ones.
class TransferList {
 public:
  static constexpr size_t kKeepFinished = 3;
  void Apply(const TransferProgress& progress);
  const std::vector<TransferProgress>& Items() const { return items_; }

 private:
  std::vector<TransferProgress> items_;  // in order of their start
};
// Succeeded or failed.
bool TransferFinished(const TransferProgress& progress);
// 0..100 (100 for a finished transfer of unknown size).
int TransferPercent(const TransferProgress& progress);
// One line describing the transfer (UTF-8).
std::string TransferLabel(const TransferProgress& progress);

}  // namespace zt::ui
