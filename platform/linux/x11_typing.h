// Typing text into the focused window with faked key events.
//
// Characters the current keymap has are typed with their own key (and Shift where needed); the
// others by binding their keysyms to keycodes the text does not need (empty ones first, then
// borrowed ones; never modifiers or keys held down), a batch at a time, each batch one keymap
// change. A client looks the keymap up when it processes a key event, not when the event was
// sent, so a keycode is never rebound, and the keymap never restored, before the target has
// processed the keys typed so far: the target's answer to _NET_WM_PING says so where the window
// takes that message; else the target's own requests, seen through the RECORD extension, until
// it has been quiet for a while; else a fixed pause per batch. Afterwards the keymap is put back
// exactly, XKB description included.
#pragma once

#include <X11/Xlib.h>

#include <vector>

#include "platform/linux/x11_connection.h"

namespace zt::platform::linux_desktop {

// Types `text` (code points; CR LF counts as one Return) while `target` keeps the input focus;
// stops early when the focus moves elsewhere. Returns when the target has caught up (or the
// bounded wait for it has passed) and the keymap is as it was.
// Requires: the caller holds conn.lock(); XTest is present.
void TypeText(X11Connection& conn, Window target, const std::vector<char32_t>& text);

}  // namespace zt::platform::linux_desktop
