/*
 * Backs the devices page, the option controls, the tray menu and the transfer list without a
 * toolkit. Reads work on a ZtConfig snapshot. Each change goes through theConfig.Update with a
 * lambda that sets one field, and ToggleAutoRun also posts a settings-changed notice. Text from
 * edits is trimmed, and the port text goes through a saturating decimal parser before its range
 * check. TransferList updates entries in place by id, keeps every running transfer and keeps only
 * kKeepFinished finished ones.
 */
#include "ui/model/pages.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>

#include "base/textconv.h"
#include "net/socket.h"
#include "service/service.h"

namespace zt::ui {
namespace {

bool IsBlank(char c) {
  // These are the six characters the C locale counts as white space. High bytes of ANSI text never
  // match.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

DevicesPageView ReadDevicesPage(core::Core& core) {
  DevicesPageView v;
  v.status = service::StatusLineText(core);
  v.address = core.host.hostAddressText;
  v.rows = CollectDeviceRows(core);
  return v;
}

int DisconnectDevice(core::Core& core, const std::string& code) {
  if (code.empty()) return -1;
  // Returns -1 for an empty code or when no channel has that code. Otherwise the channel is closed
  // by its socket and 0 is returned.
  auto channel = net::FindChannelByDeviceCode(core, code);
  if (!channel) return -1;
  core::CloseChannel(core, channel->socket);
  return 0;
}

bool RunOffUiThread(core::Core& core, std::function<void()> command) {
  return core.StartWorker(std::move(command));
}

OptionControls ReadOptionControls(core::Core& core) {
  ZtConfig c = core.theConfig.Snapshot();
  OptionControls o;
  o.bootRun = c.isbootrun();
  o.user = c.user();
  o.password = c.password();
  o.auth = c.isauth();
  // The user and port edits are enabled exactly when their check boxes are ticked.
  o.userEnabled = o.auth;
  o.usePort = c.isuseport();
  o.portEnabled = o.usePort;
  o.portText = std::to_string(c.port());
  o.website = c.website();
  o.savePath = c.savepath();
  return o;
}

// Example: "  8080\r\n" becomes "8080". An all-blank text becomes empty because b reaches e.
std::string TrimBlanks(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

long ParseDecimal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long value = 0;
  // Parsing stops at the first non-digit, so "80x" gives 80, and "" or "x" gives 0.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    // The check runs before multiplying: value*10+digit exceeds LONG_MAX exactly when value >
    // (LONG_MAX-digit)/10. In that case the result saturates at LONG_MAX, or at LONG_MIN for a
    // minus sign.
    if (value > (LONG_MAX - digit) / 10) return negative ? LONG_MIN : LONG_MAX;
    value = value * 10 + digit;
  }
  // Negating cannot overflow, because value never exceeds LONG_MAX.
  return negative ? -value : value;
}

// The converted length is what counts, because one character can take a different number of bytes
// in UTF-8 and in ANSI.
bool FitsAnsiLimit(const std::string& utf8, int codePage, size_t limitBytes) {
  return base::Utf8ToAnsi(utf8, codePage).size() <= limitBytes;
}

void StoreOptionCheck(core::Core& core, OptionCheck box, bool checked) {
  core.theConfig.Update([&](ZtConfig& c) {
    switch (box) {
      case OptionCheck::kBootRun:
        c.set_isbootrun(checked);
        break;
      case OptionCheck::kAuth:
        c.set_isauth(checked);
        break;
      case OptionCheck::kUsePort:
        c.set_isuseport(checked);
        break;
    }
  });
}

int StoreOptionEdit(core::Core& core, OptionEdit edit, const std::string& ansiText) {
  std::string text = TrimBlanks(ansiText);
  if (edit == OptionEdit::kPort) {
    long port = ParseDecimal(text);
    // Saturated results (LONG_MAX, LONG_MIN) fail this range check like any other out-of-range
    // value, and nothing is stored.
    if (port < kMinPort || port > kMaxPort) return -1;
    core.theConfig.Update([&](ZtConfig& c) { c.set_port(static_cast<uint32_t>(port)); });
    return 0;
  }
  core.theConfig.Update([&](ZtConfig& c) {
    switch (edit) {
      case OptionEdit::kUser:
        c.set_user(text);
        break;
      case OptionEdit::kPassword:
        c.set_password(text);
        break;
      case OptionEdit::kWebsite:
        c.set_website(text);
        break;
      // kPort returns earlier, so this case is never reached; it is listed so that every
      // OptionEdit value has a case.
      case OptionEdit::kPort:
        break;
    }
  });
  return 0;
}

int StoreChosenFolder(core::Core& core, const std::optional<std::string>& ansiPath) {
  // Refuses a cancelled choice, an empty path and any path of kSavePathLimit bytes or more.
  if (!ansiPath || ansiPath->empty() || ansiPath->size() >= kSavePathLimit) return -1;
  core.theConfig.Update([&](ZtConfig& c) { c.set_savepath(*ansiPath); });
  return 0;
}

std::vector<TrayMenuItem> BuildTrayMenu(core::Core& core, bool webRemote) {
  const bool bootRun = core.theConfig.Snapshot().isbootrun();
  // Only the first item gives the extra fields, ticked when boot-run is set. The others give just
  // a command and a text.
  std::vector<TrayMenuItem> items = {
      {TrayCommand::kToggleAutoRun, "开机自动运行", true, true, bootRun},
      {TrayCommand::kRestart, "重启服务"},
      {TrayCommand::kOpenPanel, "打开面板"},
      {TrayCommand::kHelpPage, "帮助文档"},
      {TrayCommand::kWebsite, "访问官网"},
      {TrayCommand::kSeparator, ""},
      {TrayCommand::kAbout, "关于ZtServer"},
      {TrayCommand::kExit, "退出"},
  };
  // Index 3 places the web-remote entry after 打开面板 and before 帮助文档.
  if (webRemote) items.insert(items.begin() + 3, {TrayCommand::kWebRemote, "网页遥控…"});
  return items;
}

void ToggleAutoRun(core::Core& core) {
  // The new value is read and written inside one Update call.
  core.theConfig.Update([](ZtConfig& c) { c.set_isbootrun(!c.isbootrun()); });
  core::PostSettingsChanged(core);
}

void OpenProductAddress(core::Core& core, TrayCommand command, const DeviceCommands& commands) {
  // Every command other than kHelpPage opens the website address.
  const char* address = command == TrayCommand::kHelpPage ? core::kHelpPage : core::kWebsite;
  if (!commands.findAssociatedProgram) return;
  std::string program = commands.findAssociatedProgram(core, ".html");
  // With no program associated with .html, nothing is opened.
  if (program.empty()) return;
  core.desktop.ShellExecute("open", program, address, platform::SW_RESTORE);
}

std::string FormatAddressList(const std::vector<uint32_t>& addresses) {
  std::string text;
  size_t n = std::min<size_t>(addresses.size(), 10);
  for (size_t i = 0; i < n; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%d, %s\n", static_cast<int>(i + 1),
                  net::Ipv4ToText(addresses[i]).c_str());
    text += line;
  }
  // Ten dotted addresses always fit the dialog's 256-byte text.
  return text.substr(0, 255);
}

std::string AllAddressesText() {
  std::string name = net::HostName();
  // An empty host name gives an empty text without any address lookup.
  if (name.empty()) return "";
  return FormatAddressList(net::HostNameAddresses(name));
}

void TransferList::Apply(const TransferProgress& progress) {
  auto it = std::find_if(items_.begin(), items_.end(),
                         [&](const TransferProgress& p) { return p.id == progress.id; });
  // A report whose id is already listed replaces that entry, so a transfer keeps one row from
  // start to finish.
  if (it != items_.end()) {
    *it = progress;
  } else {
    items_.push_back(progress);
  }
  size_t finished =
      static_cast<size_t>(std::count_if(items_.begin(), items_.end(), TransferFinished));
  // Finished entries beyond kKeepFinished are removed from the front of the list, so the earliest
  // listed go first. Running entries are never removed here.
  while (finished > kKeepFinished) {
    items_.erase(std::find_if(items_.begin(), items_.end(), TransferFinished));
    --finished;
  }
}

bool TransferFinished(const TransferProgress& p) {
  return p.phase == TransferProgress::Phase::kSucceeded ||
         p.phase == TransferProgress::Phase::kFailed;
}

int TransferPercent(const TransferProgress& p) {
  if (p.phase == TransferProgress::Phase::kSucceeded) return 100;
  // A size of 0 would divide by zero. A finished transfer then counts as 100 and a running one as
  // 0.
  if (p.size <= 0) return TransferFinished(p) ? 100 : 0;
  // Clamping keeps the result within 0..100 even when done is below 0 or past size. Example: done
  // 350 of 1000 gives 35.
  int64_t done = std::clamp<int64_t>(p.done, 0, p.size);
  return static_cast<int>(done * 100 / p.size);
}

std::string TransferLabel(const TransferProgress& p) {
  // The prefix tells the direction; p.phone holds the phone's code for sends and the peer address
  // for receptions.
  std::string text = p.direction == TransferDirection::kToPhone ? "发送到 " + p.phone + "："
                                                                : "接收自 " + p.phone + "：";
  text += p.name;
  if (p.phase == TransferProgress::Phase::kSucceeded) text += "（完成）";
  if (p.phase == TransferProgress::Phase::kFailed) text += "（失败）";
  return text;
}

}  // namespace zt::ui
