// Gives Zentap Server, which runs as the same user, the session's window list on the session bus:
// GNOME Shell has no public interface for it. Exports com.example.zentap.Windows at
// /com/example/zentap/Windows and owns that name while enabled.
'use strict';

const { GLib, Gio, Meta } = imports.gi;
const Main = imports.ui.main;

const BUS_NAME = 'com.example.zentap.Windows';
const OBJECT_PATH = '/com/example/zentap/Windows';
const INTERFACE = `
<node>
  <interface name="com.example.zentap.Windows">
    <!-- Top-level windows, the topmost first: id, title, app id (the Wayland app id or the X11
         class; the GTK application id when the window has one), process id (0: unknown),
         focused (has the keyboard: none has while the shell's own interface holds it, as the
         overview does), minimised, has a parent. -->
    <method name="List">
      <arg type="a(tssubbb)" direction="out" name="windows"/>
    </method>
    <!-- Unminimises and focuses a window, leaving the overview first; false when there is no
         such window. -->
    <method name="Activate">
      <arg type="t" direction="in" name="id"/>
      <arg type="b" direction="out" name="found"/>
    </method>
    <method name="Unminimize">
      <arg type="t" direction="in" name="id"/>
      <arg type="b" direction="out" name="found"/>
    </method>
    <method name="Minimize">
      <arg type="t" direction="in" name="id"/>
      <arg type="b" direction="out" name="found"/>
    </method>
  </interface>
</node>`;

// The windows a task list shows: normal windows and dialogs, not those that ask to be left out.
function listed(window) {
  const type = window.get_window_type();
  return (type === Meta.WindowType.NORMAL || type === Meta.WindowType.DIALOG ||
          type === Meta.WindowType.MODAL_DIALOG) && !window.is_skip_taskbar();
}

function topFirst() {
  const windows = global.display.list_all_windows().filter(listed);
  return global.display.sort_windows_by_stacking(windows).reverse();
}

function find(id) {
  return global.display.list_all_windows().find(w => w.get_id() === Number(id)) ?? null;
}

// The shell's own interface (the overview, a modal dialog, a focused entry of the panel) has the
// keyboard rather than the focused window.
function shellHasKeyboard() {
  return Main.modalCount > 0 || Main.overview.visible || global.stage.key_focus !== null;
}

// Also unminimises and switches to the window's workspace; nothing when the window has gone.
function activate(id) {
  const window = find(id);
  if (window) Main.activateWindow(window, global.display.get_current_time_roundtrip());
}

class WindowService {
  List() {
    const focus = shellHasKeyboard() ? null : global.display.get_focus_window();
    return topFirst().map(w => [
      w.get_id(),
      w.get_title() ?? '',
      w.get_gtk_application_id() ?? w.get_wm_class() ?? '',
      Math.max(w.get_pid(), 0),
      w === focus,
      w.minimized,
      w.get_transient_for() !== null,
    ]);
  }

  Activate(id) {
    if (!find(id)) return false;
    if (!Main.overview.visible) {
      activate(id);
      return true;
    }
    // A window focused under the overview's grab does not get the keyboard, neither then nor
    // when the grab ends (mutter hands it over only on a change of focus): the window is
    // activated once the overview has closed and let go, which it does right after 'hidden'.
    const handler = Main.overview.connect('hidden', () => {
      Main.overview.disconnect(handler);
      GLib.idle_add(GLib.PRIORITY_DEFAULT, () => {
        activate(id);
        return GLib.SOURCE_REMOVE;
      });
    });
    Main.overview.hide();
    return true;
  }

  Unminimize(id) {
    const window = find(id);
    if (!window) return false;
    window.unminimize();
    return true;
  }

  Minimize(id) {
    const window = find(id);
    if (!window) return false;
    window.minimize();
    return true;
  }
}

class Extension {
  enable() {
    this._object = Gio.DBusExportedObject.wrapJSObject(INTERFACE, new WindowService());
    this._object.export(Gio.DBus.session, OBJECT_PATH);
    this._owner = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME,
        Gio.BusNameOwnerFlags.NONE, null, null);
  }

  disable() {
    Gio.bus_unown_name(this._owner);
    this._object.unexport();
    this._object = null;
  }
}

function init() {
  return new Extension();
}
