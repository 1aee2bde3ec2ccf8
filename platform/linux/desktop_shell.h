// Starting programs, opening addresses and the session actions, through GIO and logind: the
// shell's side of the desktop. Programs are started with argument vectors, never through a
// shell; their standard input and output are /dev/null (the headless server's own streams carry
// its console protocol), standard error is shared.
//
// Threads: any; no state is changed after construction.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zt::platform::linux_desktop {

// What the parameters of the system's shutdown program ask for ("-s -t 10"; "/" works as "-"):
// power off (-s) or restart (-r) after -t seconds (30 when not given), or cancel (-a); -f is
// accepted and changes nothing. Anything else asks for nothing.
//
// A power-off is scheduled with logind (ScheduleShutdown, to the second), so it is announced to
// the logged-in users and can be cancelled with `shutdown -c` or the cancel request above. Without
// logind on the system bus, the shutdown program is run instead (`shutdown -P +M`, M the delay
// in whole minutes rounded up; cancelled the same way).
struct PowerRequest {
  enum class Action { kNone, kPowerOff, kReboot, kCancel };
  Action action = Action::kNone;
  int delaySeconds = 30;  // the shutdown program's default
};
PowerRequest ParseShutdownOptions(const std::string& params);

class DesktopShell {
 public:
  // `displayName`: the X display the programs started are to appear on.
  explicit DesktopShell(std::string displayName);

  // `file` and `params` in UTF-8. `file` is one of the program names of the phrase table (the
  // desktop's calculator, text editor, file manager, paint program, screenshot tool, delayed
  // power-off), an absolute program path (started with `params` as one argument when not
  // empty), an existing document or folder or an address (opened by its default program).
  // Anything else starts nothing.
  void Execute(const std::string& file, const std::string& params) const;
  // Locks the session: logind first, the screensaver's lock command when that fails.
  void Lock() const;
  // The default value of a key under an emulated classes root, in UTF-8. Keys are compared
  // ignoring case. ".html" and ".htm" give the type "ztserver.html", ".mp3" "ztserver.mp3", while
  // a program opens that MIME type (text/html, audio/mpeg); "<type>\shell\open\command" gives
  // the full path of that program (GIO's default for the type; its executable only, without
  // arguments). Every other key is missing.
  std::optional<std::string> ClassesRootDefault(const std::string& key) const;

 private:
  bool Spawn(const std::string& program, const std::vector<std::string>& args) const;
  bool OpenWithDefault(const std::string& uri) const;
  void OpenLocation(const std::string& location) const;
  bool StartTool(const std::string& kind, const std::string& param) const;
  void Power(const PowerRequest& request) const;

  std::string displayName_;
};

}  // namespace zt::platform::linux_desktop
