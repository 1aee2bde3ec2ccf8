// The headless runner: the server without windows, driven from the console.
//
// Standard output carries one UTF-8 line per event (flushed at once); standard input takes one
// console command a line. The main thread plays the part of the UI thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "core/core.h"
#include "core/ui_seam.h"

namespace zt::web {
class WebRemote;
}

namespace zt::app {

class HeadlessUi : public ui::UiSeam {
 public:
  void ShowNotification(const std::string& ansiText) override;
  void PostDevicesChanged() override;
  void PostSettingsChanged() override;
  void ShowMessage(const std::string& ansiText, const std::string& ansiCaption) override;
  void TransferChanged(const ui::TransferProgress& progress) override;

  // Set once the Core exists (the code page for converting texts to UTF-8).
  void Attach(core::Core* core) { core_ = core; }
  // The browser remote the console's `web` commands act on (may stay unset).
  void AttachWeb(web::WebRemote* web) { web_ = web; }
  web::WebRemote* Web() const { return web_; }

  // Runs `task` on the main thread. Any thread.
  void Post(std::function<void()> task);
  // The main thread's loop: runs posted tasks until Quit. Returns the exit status.
  int Run();
  void Quit(int status);

  // One line to standard output, serialised and flushed.
  static void PrintLine(const std::string& utf8);

 private:
  std::string ToUtf8(const std::string& ansi);

  core::Core* core_ = nullptr;
  web::WebRemote* web_ = nullptr;
  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  int status_ = 0;
};

// Parses and runs one console command on the main thread.
void RunConsoleCommand(core::Core& core, HeadlessUi& ui, const std::string& line);

// Prints "ready tcp=.. udp=.." (with " web=.." while the browser remote runs) or
// "failed: <status>".
void PrintReadyLine(core::Core& core, const web::WebRemote* web = nullptr);

}  // namespace zt::app
