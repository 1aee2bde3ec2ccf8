// One connection to a Wayland compositor: the globals this program uses, the virtual pointer and
// keyboard made once for the life of the connection, and the compositor's toplevel windows as
// the foreign-toplevel protocol reports them.
//
// Threads: an event thread of its own reads and dispatches the compositor's events (a client that
// stops reading is disconnected by the compositor). Every other use holds lock(); requests may be
// sent from any thread that holds it. Sync() waits, with the lock, until the compositor has
// handled every request sent before.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;
struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;

namespace zt::platform::wayland {

// What a compositor offers of what the backend uses, read from its registry.
struct Offer {
  std::string display;  // the socket name connected to
  bool seat = false;
  uint32_t pointerVersion = 0;   // zwlr_virtual_pointer_manager_v1, 0: absent
  uint32_t keyboardVersion = 0;  // zwp_virtual_keyboard_manager_v1
  uint32_t toplevelVersion = 0;  // zwlr_foreign_toplevel_manager_v1
  // Offered by KDE Plasma's compositor (recorded only; that desktop's backend binds them).
  uint32_t kdeFakeInputVersion = 0;   // org_kde_kwin_fake_input
  uint32_t plasmaWindowsVersion = 0;  // org_kde_plasma_window_management
  uint32_t dataControlVersion = 0;    // zwlr_data_control_manager_v1 (clipboard)
  // The wlroots virtual pointer and keyboard: without them this backend cannot do its work.
  bool usable() const { return seat && pointerVersion > 0 && keyboardVersion > 0; }
  // One line for the start-up message: what is there and what is missing.
  std::string Describe() const;
};

// One toplevel window as last reported (after its "done" event).
struct Toplevel {
  zwlr_foreign_toplevel_handle_v1* handle = nullptr;
  uint64_t id = 0;           // ours, never reused
  std::string title, appId;  // UTF-8
  bool minimised = false, activated = false;
  zwlr_foreign_toplevel_handle_v1* parent = nullptr;
  bool reported = false;  // its first "done" has arrived
  bool closed = false;
  // Being collected until the next "done".
  std::string pendingTitle, pendingAppId;
  bool pendingMinimised = false, pendingActivated = false;
  zwlr_foreign_toplevel_handle_v1* pendingParent = nullptr;
  uint64_t activatedAt = 0;  // order of activation, for the stacking order
};

class WaylandConnection {
 public:
  // Connects to `name` ($WAYLAND_DISPLAY when empty) and reads the registry. nullptr with *error
  // set when no compositor answers there. *offer is filled in whenever a compositor answered.
  static std::unique_ptr<WaylandConnection> Open(const std::string& name, Offer* offer,
                                                 std::string* error);
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  // Creates the virtual devices and starts the event thread. Requires offer().usable().
  bool Start(std::string* error);

  std::mutex& lock() { return lock_; }
  // The rest requires lock() held.
  bool alive() const { return alive_; }
  const Offer& offer() const { return offer_; }
  wl_display* display() { return display_; }
  zwlr_virtual_pointer_v1* pointer() { return pointer_; }
  zwp_virtual_keyboard_v1* keyboard() { return keyboard_; }
  wl_seat* seat() { return seat_; }
  // Sends what is queued; false when the connection failed.
  bool Flush();
  // Waits (releasing `held` meanwhile) until the compositor has handled every earlier request,
  // at most a few seconds. false when it did not answer in time or the connection is gone.
  bool Sync(std::unique_lock<std::mutex>& held);
  // Toplevels, the most recently activated first; closed ones left out.
  std::vector<const Toplevel*> Toplevels() const;
  const Toplevel* FindToplevel(uint64_t id) const;

  // Listener bodies (called by the dispatch with lock() held).
  void OnGlobal(wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
  void OnToplevel(zwlr_foreign_toplevel_handle_v1* handle);
  Toplevel* ToplevelOf(zwlr_foreign_toplevel_handle_v1* handle);
  void OnToplevelDone(Toplevel& t);
  void OnToplevelClosed(Toplevel& t);
  void OnSyncDone() { cond_.notify_all(); }

 private:
  WaylandConnection() = default;
  void EventLoop();

  std::mutex lock_;
  std::condition_variable cond_;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  Offer offer_;
  wl_seat* seat_ = nullptr;
  zwlr_virtual_pointer_manager_v1* pointerManager_ = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboardManager_ = nullptr;
  zwlr_foreign_toplevel_manager_v1* toplevelManager_ = nullptr;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  std::list<Toplevel> toplevels_;
  uint64_t nextId_ = 1;
  uint64_t activations_ = 0;
  bool alive_ = true;
  bool stopping_ = false;
  int wakeFd_ = -1;
  std::thread events_;
};

}  // namespace zt::platform::wayland
