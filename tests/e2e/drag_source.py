#!/usr/bin/python3
"""A small GTK 3 window that another program's link or file is dragged from:
it offers one address as text/uri-list and as text. One JSON line per event on
stdout: {"ready": true} once shown, {"begin": true} when a drag starts,
{"asked": target} when the drop target asks for the address, {"end": true}
when the drag is over ({"failed": reason} before it when nothing took it).

Usage: drag_source.py <address>
"""

import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

TITLE = "Drag source"


def say(**line):
    print(json.dumps(line), flush=True)


def main():
    address = sys.argv[1]
    window = Gtk.Window(title=TITLE)
    window.set_default_size(160, 160)
    window.move(0, 0)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="drag me"))
    window.add(box)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [],
                        Gdk.DragAction.COPY | Gdk.DragAction.LINK | Gdk.DragAction.MOVE)
    box.drag_source_add_uri_targets()
    box.drag_source_add_text_targets()

    def get(_widget, _context, data, _info, _time):
        target = data.get_target().name()
        say(asked=target)
        if target == "text/uri-list":
            data.set_uris([address])
        else:
            data.set_text(address, -1)

    box.connect("drag-data-get", get)
    box.connect("drag-begin", lambda *_: say(begin=True))
    box.connect("drag-failed", lambda _w, _c, result: say(failed=result.value_nick) and False)
    box.connect("drag-end", lambda *_: say(end=True))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    GLib.idle_add(lambda: say(ready=True) and False)
    Gtk.main()


if __name__ == "__main__":
    main()
