// GNOME Shell 43 and 44 load extensions as scripts with `imports`.
const { Gio, GLib, Meta } = imports.gi;
const Main = imports.ui.main;
