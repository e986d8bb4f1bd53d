#!/usr/bin/python3
"""A small tray host for tests: it owns org.kde.StatusNotifierWatcher on the
session bus, and for every item that registers prints one JSON line with the
item's properties and its menu (labels and separators, in order). A line
"click <label>" on stdin activates that menu item as a tray host would.

Debian's python3 with python3-gi (Gio) only.
"""

import json
import sys

from gi.repository import Gio, GLib

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
items = []
menus = {}  # label -> (bus name, menu path, item id)


def emit(line):
    sys.stdout.write(json.dumps(line) + "\n")
    sys.stdout.flush()


def read_item(sender, path):
    props = bus.call_sync(sender, path, "org.freedesktop.DBus.Properties", "GetAll",
                          GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)),
                          GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE, 5000, None)
    props = props.unpack()[0]
    menu_path = props.get("Menu")
    entries = []
    if menu_path:
        layout = bus.call_sync(sender, menu_path, "com.canonical.dbusmenu", "GetLayout",
                               GLib.Variant("(iias)", (0, -1, [])), None,
                               Gio.DBusCallFlags.NONE, 5000, None).unpack()
        for child in layout[1][2]:
            item_id, item_props, _ = child
            if item_props.get("type") == "separator":
                entries.append({"separator": True})
            else:
                label = item_props.get("label", "")
                entries.append({"label": label, "enabled": item_props.get("enabled", True)})
                menus[label] = (sender, menu_path, item_id)
    emit({"item": {k: props.get(k) for k in ("Id", "Title", "Status", "IconName",
                                            "IconThemePath", "ToolTip")
                   if not isinstance(props.get(k), (bytes, bytearray))},
          "menu": entries})


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        item_path = service if service.startswith("/") else "/StatusNotifierItem"
        name = sender if service.startswith("/") else service
        items.append(name + item_path)
        invocation.return_value(None)
        connection.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                               "StatusNotifierItemRegistered",
                               GLib.Variant("(s)", (name + item_path,)))
        GLib.idle_add(lambda: read_item(name, item_path) and False)
    else:
        invocation.return_value(None)


def on_get(connection, sender, path, interface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def on_stdin(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    command, _, label = line.strip().partition(" ")
    if command == "click" and label in menus:
        sender, menu_path, item_id = menus[label]
        emit({"clicked": label})
        # Not waited for: an item such as Quit ends the program before it answers.
        bus.call(sender, menu_path, "com.canonical.dbusmenu", "Event",
                 GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("s", ""), 0)),
                 None, Gio.DBusCallFlags.NONE, 5000, None, None, None)
    elif command == "click":
        emit({"error": "no item " + label})
    return True


node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)


def on_name(connection, name):
    emit({"watcher": True})


Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher",
                               Gio.BusNameOwnerFlags.NONE, on_name, None)
loop = GLib.MainLoop()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP, on_stdin)
loop.run()
