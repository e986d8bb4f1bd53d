#!/usr/bin/python3
"""A small tray host for tests: it owns org.kde.StatusNotifierWatcher on the
session bus, and for every item that registers prints one JSON line with the
item's properties and its menu (labels and separators, in order). A line
"click <label>" on stdin activates that menu item as a tray host would.

Other lines it prints: {"watcher": true} once it owns the watcher name,
{"registered": "<bus name><path>"} when an item registers (before its
properties are read), and {"error": "...", "trace": "..."} for anything that
went wrong here (a failed or late D-Bus call, an exception in a callback):
a test that waits for an item sees why it did not come.

The item is read without blocking, with long D-Bus limits: on a loaded
machine the program answers late, and an item that registered before it
exported its object or menu is read again until they are there.

Debian's python3 with python3-gi (Gio) only.
"""

import functools
import json
import sys
import time
import traceback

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

# A call that gets no answer in this long is reported; the item is then read
# again until READ_LIMIT has passed since it registered.
CALL_TIMEOUT_MS = 60000
READ_LIMIT = 120.0
RETRY_MS = 250
# Errors after which the item is read again: not exported yet, or no answer
# in time (besides Gio's own timeout).
NOT_YET = ("org.freedesktop.DBus.Error.UnknownObject", "org.freedesktop.DBus.Error.UnknownMethod",
           "org.freedesktop.DBus.Error.UnknownInterface", "org.freedesktop.DBus.Error.NoReply",
           "org.freedesktop.DBus.Error.Timeout", "org.freedesktop.DBus.Error.TimedOut")

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
items = []
menus = {}  # label -> (bus name, menu path, item id)


def emit(line):
    sys.stdout.write(json.dumps(line) + "\n")
    sys.stdout.flush()


def report(what, error=None):
    line = {"error": f"{what}: {error}" if error is not None else what}
    trace = traceback.format_exc()
    if not trace.startswith("NoneType: None"):
        line["trace"] = trace
    emit(line)


def reported(fn):
    """A GLib or D-Bus callback whose exceptions become "error" lines (PyGObject
    would print them to stderr and carry on, and the test would only time out)."""
    @functools.wraps(fn)
    def wrapped(*args):
        try:
            return fn(*args)
        except Exception as e:  # noqa: BLE001 - reported, and the host carries on
            report(fn.__name__, repr(e))
            return False
    return wrapped


def dbus_error_name(error):
    return Gio.DBusError.get_remote_error(error) or ""


class ItemReader:
    """Reads one registered item: its properties, then its menu. A step that
    fails because the item is not there yet is tried again."""

    def __init__(self, name, path):
        self.name, self.path = name, path
        self.started = time.monotonic()
        self.tries = 0
        self.props = None
        self.menu_path = None

    def start(self):
        self.tries += 1
        bus.call(self.name, self.path, "org.freedesktop.DBus.Properties", "GetAll",
                 GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)),
                 GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None,
                 self.got_props)

    def again(self, what, error):
        """Reports the failure; tries again if the item may still come."""
        late = time.monotonic() - self.started > READ_LIMIT
        timed_out = error.matches(Gio.io_error_quark(), Gio.IOErrorEnum.TIMED_OUT)
        retry = (timed_out or dbus_error_name(error) in NOT_YET) and not late
        emit({"error": f"reading the item {self.name}{self.path}: {what}: {error}",
              "retry": retry, "tries": self.tries})
        if retry:
            GLib.timeout_add(RETRY_MS, reported(lambda: self.start() and False))

    @reported
    def got_props(self, connection, result):
        try:
            props = connection.call_finish(result).unpack()[0]
        except GLib.Error as e:
            self.again("GetAll", e)
            return
        self.props = props
        self.menu_path = props.get("Menu")
        if not self.menu_path or self.menu_path == "/":
            self.done([])
            return
        bus.call(self.name, self.menu_path, "com.canonical.dbusmenu", "GetLayout",
                 GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE,
                 CALL_TIMEOUT_MS, None, self.got_layout)

    @reported
    def got_layout(self, connection, result):
        try:
            layout = connection.call_finish(result).unpack()
        except GLib.Error as e:
            self.again("GetLayout", e)
            return
        entries = []
        for child in layout[1][2]:
            item_id, item_props, _ = child
            if item_props.get("type") == "separator":
                entries.append({"separator": True})
            else:
                label = item_props.get("label", "")
                entries.append({"label": label, "enabled": item_props.get("enabled", True)})
                menus[label] = (self.name, self.menu_path, item_id)
        self.done(entries)

    def done(self, entries):
        props = self.props
        emit({"item": {k: props.get(k) for k in ("Id", "Title", "Status", "IconName",
                                                "IconThemePath", "ToolTip")
                       if not isinstance(props.get(k), (bytes, bytearray))},
              "menu": entries})


@reported
def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        item_path = service if service.startswith("/") else "/StatusNotifierItem"
        name = sender if service.startswith("/") else service
        items.append(name + item_path)
        invocation.return_value(None)
        emit({"registered": name + item_path})
        connection.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                               "StatusNotifierItemRegistered",
                               GLib.Variant("(s)", (name + item_path,)))
        ItemReader(name, item_path).start()
    else:
        invocation.return_value(None)


@reported
def on_get(connection, sender, path, interface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def on_clicked(connection, result):
    try:
        connection.call_finish(result)
    except GLib.Error as e:
        # An item such as Quit ends the program before it answers.
        if dbus_error_name(e) != "org.freedesktop.DBus.Error.NoReply":
            report("clicking", e.message)


@reported
def on_stdin(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    command, _, label = line.strip().partition(" ")
    if command == "click" and label in menus:
        sender, menu_path, item_id = menus[label]
        emit({"clicked": label})
        bus.call(sender, menu_path, "com.canonical.dbusmenu", "Event",
                 GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("s", ""), 0)),
                 None, Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None, on_clicked)
    elif command == "click":
        emit({"error": "no item " + label})
    return True


node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)


@reported
def on_name(connection, name):
    emit({"watcher": True})


@reported
def on_name_lost(connection, name):
    emit({"error": "the watcher name is not ours: " + name})


Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher",
                               Gio.BusNameOwnerFlags.NONE, on_name, on_name_lost)
loop = GLib.MainLoop()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP, on_stdin)
loop.run()
