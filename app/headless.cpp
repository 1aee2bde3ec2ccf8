/*
 * Implements the console side of the UI seam: each event becomes one UTF-8 line on standard
 * output, and work from other threads is queued with Post and run by Run on the main thread until
 * Quit. Console commands are split into blank-separated words and dispatched to the service,
 * transfer, network and browser-remote calls. Texts from the Core are converted from its code page
 * first. PrintReadyLine reports whether the service came up.
 */
#include "app/headless.h"

#include <cstdio>
#include <sstream>

#include "base/textconv.h"
#include "service/service.h"
#include "transfer/ftp.h"
#include "transfer/send.h"
#include "ui/model/devices.h"
#include "web/remote.h"

namespace zt::app {

namespace {
// A function-local static, so the lock exists on first use from any thread and every PrintLine
// call shares it.
std::mutex& OutLock() {
  static std::mutex m;
  return m;
}
}  // namespace

void HeadlessUi::PrintLine(const std::string& utf8) {
  std::lock_guard<std::mutex> g(OutLock());
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fputc('\n', stdout);
  // Flushed per line so that a process reading the pipe sees each event at once.
  std::fflush(stdout);
}

std::string HeadlessUi::ToUtf8(const std::string& ansi) {
  // Before Attach there is no Core, so the text is taken as code page 65001, already UTF-8.
  return base::AnsiToUtf8(ansi, core_ ? core_->codePage : 65001);
}

void HeadlessUi::ShowNotification(const std::string& ansiText) {
  PrintLine("notify: " + ToUtf8(ansiText));
}

void HeadlessUi::PostDevicesChanged() {
  // The count is computed when the task runs on the main thread, not on the posting thread.
  Post([this] {
    if (core_) PrintLine("devices: " + std::to_string(ui::CollectDeviceRows(*core_).size()));
  });
}

void HeadlessUi::PostSettingsChanged() {}

void HeadlessUi::ShowMessage(const std::string& ansiText, const std::string&) {
  PrintLine("message: " + ToUtf8(ansiText));
}

void HeadlessUi::TransferChanged(const ui::TransferProgress& p) {
  // Kept for a phase value outside the four cases.
  const char* phase = "running";
  switch (p.phase) {
    case ui::TransferProgress::Phase::kStarted:
      phase = "started";
      break;
    case ui::TransferProgress::Phase::kRunning:
      phase = "running";
      break;
    case ui::TransferProgress::Phase::kSucceeded:
      phase = "done";
      break;
    case ui::TransferProgress::Phase::kFailed:
      phase = "failed";
      break;
  }
  std::ostringstream line;
  // For example "transfer: 7 to-pc running 4096/10000", then the phone and the file name.
  line << "transfer: " << p.id << ' '
       << (p.direction == ui::TransferDirection::kToPc ? "to-pc" : "to-phone") << ' ' << phase
       << ' ' << p.done << '/' << p.size << ' ' << p.phone << ' ' << p.name;
  PrintLine(line.str());
}

void HeadlessUi::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> g(lock_);
    tasks_.push_back(std::move(task));
  }
  // Notified after the lock is released, so the woken Run can take it at once.
  cv_.notify_one();
}

int HeadlessUi::Run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> g(lock_);
      // Quit takes precedence: once quit_ is set, tasks still queued are never run.
      cv_.wait(g, [this] { return quit_ || !tasks_.empty(); });
      if (quit_) return status_;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Run outside the lock, so a task may itself Post or Quit without deadlocking.
    task();
  }
}

void HeadlessUi::Quit(int status) {
  {
    std::lock_guard<std::mutex> g(lock_);
    quit_ = true;
    status_ = status;
  }
  cv_.notify_one();
}

void PrintReadyLine(core::Core& core, const web::WebRemote* web) {
  // Ready only when the service was started and reports running; anything else prints the status
  // line as the failure.
  if (core.serviceStarted && core.Status().code == core::ServiceStatusCode::kRunning) {
    std::string webPart;
    // The web part appears only when a remote exists and its port is nonzero.
    if (web && web->port()) webPart = " web=" + std::to_string(web->port());
    HeadlessUi::PrintLine("ready tcp=" + std::to_string(core.boundServicePort) +
                          " udp=" + std::to_string(core.boundDiscoveryPort) + webPart);
  } else {
    HeadlessUi::PrintLine("failed: " +
                          base::AnsiToUtf8(service::StatusLineText(core), core.codePage));
  }
}

namespace {

// Runs of blanks yield no empty words.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// web on | web off | web link | web link new
void RunWebCommand(web::WebRemote& web, const std::vector<std::string>& words) {
  // The caller passes at least two words, so words[1] exists.
  const std::string& what = words[1];
  bool ok = true;
  if (what == "on" || what == "off") {
    ok = web.SetEnabled(what == "on");
  } else if (what == "link" && words.size() == 3 && words[2] == "new") {
    ok = web.NewLink();
  } else if (what != "link") {
    HeadlessUi::PrintLine("error: web on|off|link [new]");
    return;
  }
  if (!ok) {
    HeadlessUi::PrintLine("web: failed: " + web.error());
  } else if (web.port() == 0) {
    HeadlessUi::PrintLine("web: off");
  } else {
    // The link is what the user asked for: it is shown here and nowhere else.
    HeadlessUi::PrintLine("web: on port=" + std::to_string(web.port()) + " " + web.Link());
  }
}

}  // namespace

void RunConsoleCommand(core::Core& core, HeadlessUi& ui, const std::string& line) {
  auto words = Words(line);
  // Empty and blank-only lines are ignored.
  if (words.empty()) return;
  const std::string& cmd = words[0];
  auto toUtf8 = [&](const std::string& ansi) { return base::AnsiToUtf8(ansi, core.codePage); };
  if (cmd == "devices") {
    auto rows = ui::CollectDeviceRows(core);
    for (const auto& r : rows) {
      HeadlessUi::PrintLine("device: " + r.code + " " + toUtf8(r.nameModel) + " " + r.platform +
                            " " + toUtf8(r.time));
    }
    HeadlessUi::PrintLine("devices: " + std::to_string(rows.size()));
  } else if (cmd == "restart") {
    service::RestartService(core);
    if (ui.Web()) ui.Web()->SetServicePort(core.boundServicePort);
    PrintReadyLine(core, ui.Web());
  } else if (cmd == "web" && ui.Web() && words.size() >= 2) {
    RunWebCommand(*ui.Web(), words);
  } else if (cmd == "autorun" && words.size() == 2 && (words[1] == "on" || words[1] == "off")) {
    core.theConfig.Update([&](ZtConfig& c) { c.set_isbootrun(words[1] == "on"); });
    core::PostSettingsChanged(core);
    HeadlessUi::PrintLine(std::string("autorun: ") + words[1]);
  } else if (cmd == "send" && words.size() >= 3) {
    // The path is the rest of the line, blanks included; it plays the file dialog's answer.
    size_t codeAt = line.find(words[1], line.find(cmd) + cmd.size());
    std::string path = line.substr(codeAt + words[1].size());
    path.erase(0, path.find_first_not_of(" \t"));
    path.erase(path.find_last_not_of(" \t\r") + 1);
    transfer::PhoneTarget phone = transfer::FindPhone(core, words[1]);
    if (!phone.device) {
      HeadlessUi::PrintLine("error: no phone with code " + words[1]);
      return;
    }
    // The UTF-8 path is converted to the Core's code page, as the file dialog would give it.
    transfer::SendFileToPhone(core, phone.peerText, phone.device,
                              base::Utf8ToAnsi(path, core.codePage));
  } else if (cmd == "open-phone" && words.size() == 2) {
    // Only the no-phone outcome prints an error here.
    if (transfer::OpenPhoneFtp(core, words[1]) == transfer::FtpOutcome::kNoPhone) {
      HeadlessUi::PrintLine("error: no phone with code " + words[1]);
    }
  } else if (cmd == "disconnect" && words.size() == 2) {
    auto ch = net::FindChannelByDeviceCode(core, words[1]);
    if (!ch) {
      HeadlessUi::PrintLine("error: no phone with code " + words[1]);
      return;
    }
    core::CloseChannel(core, ch->socket);
  } else if (cmd == "quit") {
    // The remote stops before the exit command; Quit(0) then ends Run's loop once this task
    // returns.
    if (ui.Web()) ui.Web()->Stop();
    service::RunExitCommand(core);
    ui.Quit(0);
  } else {
    HeadlessUi::PrintLine(
        "error: unknown command: " + line +
        " (devices, restart, send, open-phone, disconnect, autorun on|off, web on|off|link [new], "
        "quit)");
  }
}

}  // namespace zt::app
