"""Reads a desktop entry as launchers do (GLib, Debian's python3-gi)."""

from gi.repository import GLib


def read(path):
    """The [Desktop Entry] keys, and Exec as the argument list a launcher runs."""
    kf = GLib.KeyFile()
    kf.load_from_file(path, GLib.KeyFileFlags.NONE)
    entry = {k: kf.get_string("Desktop Entry", k) for k in kf.get_keys("Desktop Entry")[0]}
    # Our Exec lines hold no field codes: "%%" is the only one to expand.
    _, argv = GLib.shell_parse_argv(entry["Exec"].replace("%%", "%"))
    return entry, argv
