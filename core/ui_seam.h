// What the core asks of whichever user interface runs it (headless console, Qt, Win32).
//
// Every call may come from any thread (network thread, transfer workers, UI thread) and must
// return without waiting for the UI thread: implementations post to their UI thread.
#pragma once

#include <cstdint>
#include <string>

namespace zt::ui {

enum class TransferDirection { kToPc, kToPhone };

struct TransferProgress {
  uint64_t id = 0;  // distinct for every transfer of the run
  TransferDirection direction = TransferDirection::kToPc;
  std::string phone;  // the phone's code for sends; the peer address for receptions
  std::string name;   // file name, UTF-8
  int64_t done = 0;
  int64_t size = 0;
  enum class Phase { kStarted, kRunning, kSucceeded, kFailed } phase = Phase::kStarted;
};

class UiSeam {
 public:
  virtual ~UiSeam() = default;
  // A tray balloon. `ansiText` is in the system's ANSI code page, at most 255 bytes. The core
  // serialises calls.
  virtual void ShowNotification(const std::string& ansiText) = 0;
  // The device list or the service status changed: the devices page refreshes.
  virtual void PostDevicesChanged() = 0;
  // The settings record changed outside the options page: the page reloads.
  virtual void PostSettingsChanged() = 0;
  // A message box the user only acknowledges (never blocks the caller's thread on the UI).
  virtual void ShowMessage(const std::string& ansiText, const std::string& ansiCaption) = 0;
  // Progress of a transfer: at start, about every 10 %, and at the end.
  virtual void TransferChanged(const TransferProgress& progress) = 0;
};

}  // namespace zt::ui
