#include "control/phrases.h"

#include <map>
#include <mutex>

#include "base/textconv.h"
#include "control/input.h"

namespace zt::control {
namespace {

using namespace platform;

constexpr size_t kPhraseBufferBytes = 128;
constexpr size_t kRegistryValueBytes = 512;
constexpr size_t kMessengerValueBytes = 256;

const char* const kPrefixesUtf8[] = {"启动", "打开", "显示"};

// The phrases and prefixes in one code page. Converted once per code page: the desktop thread
// matches every phrase request against them.
struct CodePageTexts {
  std::vector<std::string> prefixes;
  std::vector<std::string> phrases;
};

const CodePageTexts& TextsFor(int codePage) {
  static std::mutex lock;
  static std::map<int, CodePageTexts> cache;
  std::lock_guard<std::mutex> g(lock);
  auto it = cache.find(codePage);
  if (it != cache.end()) return it->second;
  CodePageTexts t;
  for (const char* p : kPrefixesUtf8) t.prefixes.push_back(base::Utf8ToAnsi(p, codePage));
  for (const auto& row : PhraseTable()) t.phrases.push_back(base::Utf8ToAnsi(row.phrase, codePage));
  // std::map never moves its nodes: the reference stays valid for the life of the process.
  return cache.emplace(codePage, std::move(t)).first->second;
}

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

void Launch(core::Core& core, const std::string& file, const std::string& params, int show) {
  core.desktop.ShellExecute("open", file, params, show);
}

void StartMessenger(core::Core& core) {
  auto value =
      core.desktop.ReadClassesRootDefault("\\Tencent\\shell\\open\\command", kMessengerValueBytes);
  if (!value) return;
  std::string cmd = value->substr(0, value->find('\0'));
  size_t slash = cmd.rfind('\\');
  if (slash != std::string::npos) {
    // The registered command is the launcher; the messenger itself sits beside it.
    cmd = cmd.substr(0, slash + 1) + "QQ.exe";
    if (!cmd.empty() && cmd[0] == '"') cmd.erase(0, 1);
  }
  Launch(core, cmd, "", SW_RESTORE);
}

void RunRow(core::Core& core, const PhraseRow& row) {
  switch (row.action) {
    case PhraseAction::kMessenger:
      StartMessenger(core);
      break;
    case PhraseAction::kBrowser: {
      std::string program = FindAssociatedProgram(core, ".html");
      if (program.empty()) break;
      const std::string website = core.theConfig.Snapshot().website();
      if (!IsSafeShellArgument(website)) break;
      Launch(core, program, website, SW_RESTORE);
      break;
    }
    case PhraseAction::kLaunch:
      Launch(core, row.file, row.params, row.show);
      break;
    case PhraseAction::kMusic: {
      std::string program = FindAssociatedProgram(core, ".mp3");
      if (!program.empty()) Launch(core, program, "", SW_RESTORE);
      break;
    }
    case PhraseAction::kDesktop:
      ShowDesktop(core);
      break;
    case PhraseAction::kLock:
      core.desktop.LockWorkStation();
      break;
    case PhraseAction::kNotify:
      core::ShowNotificationUtf8(core, row.file);
      break;
    case PhraseAction::kPressKey: {
      int times = row.argument != 0 ? 2 : 1;
      for (int i = 0; i < times; ++i) PressKey(core, row.key);
      break;
    }
  }
}

}  // namespace

const std::vector<PhraseRow>& PhraseTable() {
  using A = PhraseAction;
  static const std::vector<PhraseRow> table = {
      {"QQ", A::kMessenger, nullptr, nullptr, 0, 0, 0},
      {"浏览器", A::kBrowser, nullptr, nullptr, 0, 0, 0},
      {"我的电脑", A::kLaunch, "explorer", "", SW_RESTORE, 0, 0},
      {"记事本", A::kLaunch, "notepad", "", SW_RESTORE, 0, 0},
      {"音乐", A::kMusic, nullptr, nullptr, 0, 0, 0},
      {"桌面", A::kDesktop, nullptr, nullptr, 0, 0, 0},
      {"截图", A::kLaunch, ".\\SnapShot.exe", "", SW_RESTORE, 0, 0},
      {"计算器", A::kLaunch, "calc.exe", "", SW_RESTORE, 0, 0},
      {"锁屏", A::kLock, nullptr, nullptr, 0, 0, 0},
      {"关机", A::kLaunch, "shutdown.exe", "-s -t 10", SW_RESTORE, 0, 0},
      {"画板", A::kLaunch, "mspaint.exe", "", SW_SHOWNORMAL, 0, 0},
      {"你好", A::kNotify, "你好，我是Zentap服务器！", nullptr, 0, 0, 0},
      {"大声点", A::kPressKey, nullptr, nullptr, 0, VK_UP, 2},
      {"小声点", A::kPressKey, nullptr, nullptr, 0, VK_DOWN, 2},
      {"快退", A::kPressKey, nullptr, nullptr, 0, VK_LEFT, 0},
      {"快进", A::kPressKey, nullptr, nullptr, 0, VK_RIGHT, 0},
      {"暂停", A::kPressKey, nullptr, nullptr, 0, VK_SPACE, 0},
      {"播放", A::kPressKey, nullptr, nullptr, 0, VK_SPACE, 0},
      {"空格", A::kPressKey, nullptr, nullptr, 0, VK_SPACE, 0},
      {"我爱你", A::kNotify, "我也爱你！", nullptr, 0, 0, 0},
  };
  return table;
}

std::string StripPhrasePrefix(const std::string& text, int codePage) {
  for (const auto& prefix : TextsFor(codePage).prefixes) {
    if (!prefix.empty() && text.compare(0, prefix.size(), prefix) == 0) {
      return text.substr(prefix.size());
    }
  }
  return text;
}

void RunPhraseCommand(core::Core& core, net::FrameBuffer& fb) {
  if (!fb.body || fb.bodyLength == 0) return;
  OperBody op;
  op.ParseFromArray(fb.body, static_cast<int>(fb.bodyLength));
  std::string text = base::Utf8ToAnsi(op.input(), core.codePage);

  std::string phrase;
  size_t look = std::min(text.size(), kPhraseBufferBytes);
  for (size_t i = 0; i < look && phrase.size() < kPhraseBufferBytes - 1; ++i) {
    if (text[i] != '\r' && text[i] != '\n') phrase.push_back(text[i]);
  }

  std::string rest = StripPhrasePrefix(phrase, core.codePage);
  const CodePageTexts& texts = TextsFor(core.codePage);
  const auto& table = PhraseTable();
  for (size_t i = 0; i < table.size(); ++i) {
    if (EqualsIgnoringAsciiCase(rest, texts.phrases[i])) {
      RunRow(core, table[i]);
      return;
    }
  }
  core::ShowNotification(core,
                         base::CutTo(base::Utf8ToAnsi("不支持的命令： ", core.codePage) + phrase,
                                     kPhraseBufferBytes - 1));
}

std::string FindAssociatedProgram(core::Core& core, const std::string& ext) {
  auto type = core.desktop.ReadClassesRootDefault(ext, kRegistryValueBytes);
  if (!type) return {};
  std::string key = type->substr(0, type->find('\0')) + "\\shell\\open\\command";
  if (key.size() + 1 > kRegistryValueBytes) return {};
  auto command = core.desktop.ReadClassesRootDefault(key, kRegistryValueBytes);
  if (!command) return {};
  std::string cmd = command->substr(0, command->find('\0'));
  size_t exe = cmd.find(".exe");
  if (exe == std::string::npos) return cmd;
  cmd.resize(exe + 4);
  if (cmd[0] == '"') cmd.erase(0, 1);
  return cmd;
}

void ShowDesktop(core::Core& core) {
  core.desktop.ToggleDesktop();
}

bool IsSafeShellArgument(const std::string& text) {
  if (!text.empty() && (text[0] == '-' || text[0] == '/')) return false;
  for (unsigned char c : text) {
    if (c == '"' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace zt::control
