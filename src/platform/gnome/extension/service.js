// The helper's window service inside GNOME Shell: the compositor's own
// list of windows (ids, owners, titles, frame and buffer rectangles,
// stacking and focus), bringing one forward, and a picture of one. It
// answers one caller only: a process running one of the helper
// executables named when the extension was installed. Any other program
// of the session is refused before anything is read or done, so the
// extension gives nobody a way to read every window's title or to move the
// focus.
//
// This file is the body shared by both module forms; the installer puts
// the imports of the shell's version in front of it and its entry points
// after it.

const BUS_NAME = 'org.vanu.Helper1';
const OBJECT_PATH = '/org/vanu/Helper1';
const INTERFACE = `<node>
  <interface name="org.vanu.Helper1">
    <method name="Windows"><arg type="s" direction="out" name="windows"/></method>
    <method name="Activate"><arg type="t" direction="in" name="id"/><arg type="b" direction="out" name="done"/></method>
    <method name="Picture"><arg type="t" direction="in" name="id"/><arg type="ay" direction="out" name="png"/></method>
  </interface>
</node>`;

function rect(r) {
    return [r.x, r.y, r.width, r.height];
}

class VanuService {
    constructor(helpers) {
        this._helpers = helpers;
        this._exported = null;
        this._nameId = 0;
        this._startup = 0;
    }

    enable() {
        this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        this._exported.export(Gio.DBus.session, OBJECT_PATH);
        this._nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME, Gio.BusNameOwnerFlags.NONE,
            null, null);
        // The shell starts in its overview, which covers every window.
        if (Main.layoutManager._startingUp)
            this._startup = Main.layoutManager.connect('startup-complete', () => Main.overview.hide());
        else
            Main.overview.hide();
    }

    disable() {
        if (this._startup)
            Main.layoutManager.disconnect(this._startup);
        this._startup = 0;
        if (this._nameId)
            Gio.bus_unown_name(this._nameId);
        this._nameId = 0;
        if (this._exported)
            this._exported.unexport();
        this._exported = null;
    }

    // Runs `answer` only for the helper: the caller's process is asked of
    // the bus, and its executable must be one of the helper's.
    _forHelper(invocation, answer) {
        Gio.DBus.session.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
            'GetConnectionUnixProcessID', new GLib.Variant('(s)', [invocation.get_sender()]),
            new GLib.VariantType('(u)'), Gio.DBusCallFlags.NONE, 1000, null, (bus, result) => {
                let allowed = false;
                try {
                    const [pid] = bus.call_finish(result).deepUnpack();
                    allowed = this._helpers.includes(GLib.file_read_link(`/proc/${pid}/exe`));
                } catch (e) {
                    allowed = false;
                }
                if (!allowed) {
                    invocation.return_dbus_error('org.freedesktop.DBus.Error.AccessDenied',
                        'Only the Vanu helper may ask this.');
                    return;
                }
                try {
                    invocation.return_value(answer());
                } catch (e) {
                    invocation.return_dbus_error('org.freedesktop.DBus.Error.Failed', String(e));
                }
            });
    }

    _window(id) {
        const window = global.display.list_all_windows().find(w => String(w.get_id()) === String(id));
        if (!window)
            throw new Error(`no window ${id}`);
        return window;
    }

    // Front to back.
    WindowsAsync(params, invocation) {
        this._forHelper(invocation, () => {
            const display = global.display;
            const workspace = global.workspace_manager.get_active_workspace();
            const focus = display.focus_window;
            const windows = display.sort_windows_by_stacking(display.list_all_windows()).reverse()
                .filter(w => !w.is_override_redirect())
                .map(w => ({
                    id: Number(w.get_id()),
                    pid: w.get_pid(),
                    title: w.get_title() ?? '',
                    wmClass: w.get_wm_class() ?? '',
                    appId: w.get_gtk_application_id() ?? w.get_sandboxed_app_id() ?? '',
                    type: w.get_window_type(),
                    x11: w.get_client_type() === Meta.WindowClientType.X11,
                    frame: rect(w.get_frame_rect()),
                    buffer: rect(w.get_buffer_rect()),
                    minimized: w.minimized,
                    onScreen: !w.minimized && w.located_on_workspace(workspace) && w.showing_on_its_workspace(),
                    focus: w === focus,
                }));
            return new GLib.Variant('(s)', [JSON.stringify(windows)]);
        });
    }

    ActivateAsync([id], invocation) {
        this._forHelper(invocation, () => {
            Main.activateWindow(this._window(id));
            return new GLib.Variant('(b)', [true]);
        });
    }

    // The window's buffer as a PNG, by way of a file only this user can
    // read, removed at once.
    PictureAsync([id], invocation) {
        this._forHelper(invocation, () => {
            const actor = this._window(id).get_compositor_private();
            if (!actor)
                throw new Error(`window ${id} is not drawn`);
            const surface = actor.get_image(null);
            if (!surface)
                throw new Error(`window ${id} has no picture`);
            const path = GLib.build_filenamev([GLib.get_user_runtime_dir(), `vanu-picture-${GLib.uuid_string_random()}.png`]);
            try {
                surface.writeToPNG(path);
                const [, bytes] = GLib.file_get_contents(path);
                return new GLib.Variant('(ay)', [bytes]);
            } finally {
                GLib.unlink(path);
            }
        });
    }
}
