// One connection to KWin: its fake input (pointer, buttons, wheel, keys), its window management
// (the windows, their states and stacking order, show desktop), the data-control clipboard
// manager and the session's keymap.
//
// Threads: an event thread of its own (DisplayEvents) reads and dispatches KWin's events. Every
// other use holds lock(); requests may be sent from any thread that holds it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wayland/display_events.h"

struct wl_display;
struct wl_registry;
struct wl_seat;
struct org_kde_kwin_fake_input;
struct org_kde_plasma_window_management;
struct org_kde_plasma_window;
struct zwlr_data_control_manager_v1;

namespace zt::platform::wayland {

class SeatKeymapWatch;

// One window as last reported (after its initial state).
struct PlasmaWindow {
  org_kde_plasma_window* handle = nullptr;
  uint64_t id = 0;  // ours, never reused
  std::string uuid;
  std::string title, appId, iconName;  // UTF-8
  uint32_t pid = 0;
  uint32_t state = 0;  // org_kde_plasma_window_management state bits
  org_kde_plasma_window* parent = nullptr;
  bool ready = false;        // its initial state has arrived
  uint64_t activatedAt = 0;  // order of activation, when no stacking order is told
};

class KwinConnection {
 public:
  // Connects to `name` ($WAYLAND_DISPLAY when empty), binds what KWin offers this program and
  // starts the event thread. nullptr with *error set when no compositor answers or it does not
  // offer fake input (KWin offers it only to a program named by an installed desktop entry).
  static std::unique_ptr<KwinConnection> Open(const std::string& name, std::string* error);
  ~KwinConnection();
  KwinConnection(const KwinConnection&) = delete;
  KwinConnection& operator=(const KwinConnection&) = delete;

  std::mutex& lock() { return events_->lock(); }
  // The rest requires lock() held.
  bool alive() const { return events_->alive(); }
  wl_display* display() { return display_; }
  wl_seat* seat() { return seat_; }
  org_kde_kwin_fake_input* fakeInput() { return fakeInput_; }
  // nullptr when KWin does not offer them.
  org_kde_plasma_window_management* windowManagement() { return windowManagement_; }
  zwlr_data_control_manager_v1* dataControl() { return dataControl_; }
  const SeatKeymapWatch& keymap() const { return *keymap_; }
  // As DisplayEvents.
  bool Flush() { return events_->Flush(); }
  bool Sync(std::unique_lock<std::mutex>& held) { return events_->Sync(held); }
  // Windows top first (by the stacking order KWin tells, else the most recently activated
  // first); windows that skip the task bar and those not yet reported are left out.
  std::vector<const PlasmaWindow*> Windows() const;
  const PlasmaWindow* FindWindow(uint64_t id) const;
  bool showingDesktop() const { return showingDesktop_; }

  // Listener bodies (called by the dispatch with lock() held).
  void OnGlobal(wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
  void OnWindow(uint32_t internalId, const char* uuid);
  PlasmaWindow* WindowOf(org_kde_plasma_window* handle);
  void OnState(PlasmaWindow& w, uint32_t state);
  void OnUnmapped(PlasmaWindow& w);
  void OnStackingOrder(const std::string& uuids) { stacking_ = uuids; }
  void OnShowDesktop(bool shown) { showingDesktop_ = shown; }

 private:
  KwinConnection() = default;

  wl_display* display_ = nullptr;
  std::unique_ptr<DisplayEvents> events_;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  org_kde_kwin_fake_input* fakeInput_ = nullptr;
  org_kde_plasma_window_management* windowManagement_ = nullptr;
  uint32_t windowManagementVersion_ = 0;
  zwlr_data_control_manager_v1* dataControl_ = nullptr;
  std::unique_ptr<SeatKeymapWatch> keymap_;
  std::list<PlasmaWindow> windows_;
  std::string stacking_;  // uuids, ';'-separated, bottom first
  bool showingDesktop_ = false;
  uint64_t nextId_ = 1;
  uint64_t activations_ = 0;
};

}  // namespace zt::platform::wayland
