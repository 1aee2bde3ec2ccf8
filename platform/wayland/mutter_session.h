// One remote desktop session of mutter (GNOME's compositor) on the session bus: relative pointer
// motion, buttons, wheel steps, keys by keysym or evdev code, and the session's clipboard.
//
// mutter ends a session when the bus connection that made it closes, so the session owns a
// private connection of its own. Input requests are sent without waiting for their replies (they
// keep their order on the connection); Sync() waits until mutter has handled all of them.
//
// Threads: a thread of its own dispatches mutter's signals (the session's end, clipboard
// requests) and serves what the session offers on the clipboard. Every other call may come from
// any thread, one at a time (the owner serialises).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

namespace zt::platform::wayland {

// A private connection to the session bus (a closed bus does not end the program), or nullptr
// with *error set. The caller unrefs it (g_object_unref).
GDBusConnection* OpenSessionBus(std::string* error);

// Clipboard contents by MIME type.
using ClipboardContent = std::map<std::string, std::string>;

class MutterSession {
 public:
  // Connects to the session bus, creates and starts a session and enables its clipboard. nullptr
  // with *error set when mutter does not answer or refuses.
  static std::unique_ptr<MutterSession> Open(std::string* error);
  ~MutterSession();  // stops the session
  MutterSession(const MutterSession&) = delete;
  MutterSession& operator=(const MutterSession&) = delete;

  // false once mutter closed the session or the connection broke; a new session is needed then.
  bool alive() const;

  // Input (queued in order; false when the session is gone).
  bool Keysym(uint32_t keysym, bool down);
  bool Keycode(uint32_t evdevKey, bool down);
  bool Motion(double dx, double dy);
  bool Button(uint32_t evdevButton, bool down);
  // Discrete wheel steps on the vertical axis (positive: down).
  bool WheelSteps(int32_t steps);
  // Waits until mutter has handled every request sent before (at most a few seconds).
  bool Sync();

  // The clipboard as another program holds it: every type it offers that can be taken back
  // (no X11 selection targets), at most `maxBytes` in all. nullopt when it holds more or a
  // read failed: it cannot be put back whole. An empty map when the clipboard is empty; what
  // this session offers when it owns the clipboard.
  std::optional<ClipboardContent> ReadClipboard(size_t maxBytes);
  // Makes this session own the clipboard with `content` (served to every reader until another
  // owner takes over); an empty content clears the clipboard. Resets TransfersServed().
  bool OfferClipboard(const ClipboardContent& content);
  // How many reads of what OfferClipboard offered have been served in full since.
  int TransfersServed() const;
  // Waits until TransfersServed() >= n or the time is over; whether it got there.
  bool WaitForTransfers(int n, std::chrono::milliseconds timeout) const;

  struct State;

 private:
  MutterSession() = default;
  bool Notify(const char* method, void* args);  // args: a floating GVariant*

  std::shared_ptr<State> state_;
};

}  // namespace zt::platform::wayland
