#!/usr/bin/python3
"""A StatusNotifier watcher without a host, as a desktop whose panel has not
come up yet: items may register, and IsStatusNotifierHostRegistered says false
until a line "host" on stdin (then true, with StatusNotifierHostRegistered);
"nohost" says false again (with StatusNotifierHostUnregistered). Prints
{"watcher": true} once it owns the name and {"asked": <answer>} each time the
property is read.

Debian's python3 with python3-gi (Gio) only.
"""

import json
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
XML = f"""
<node>
  <interface name="{WATCHER}">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
host = False


def emit(line):
    sys.stdout.write(json.dumps(line) + "\n")
    sys.stdout.flush()


def on_call(connection, sender, path, interface, method, params, invocation):
    invocation.return_value(None)


def on_get(connection, sender, path, interface, prop):
    emit({"asked": host})
    return GLib.Variant("b", host)


def on_stdin(channel, condition):
    global host
    line = sys.stdin.readline().strip()
    if not line:
        loop.quit()
        return False
    host = line == "host"
    signal = "StatusNotifierHostRegistered" if host else "StatusNotifierHostUnregistered"
    bus.emit_signal(None, PATH, WATCHER, signal, None)
    return True


node = Gio.DBusNodeInfo.new_for_xml(XML)
bus.register_object(PATH, node.interfaces[0], on_call, on_get, None)
Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.NONE,
                               lambda connection, name: emit({"watcher": True}), None)
loop = GLib.MainLoop()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP, on_stdin)
loop.run()
