#!/usr/bin/python3
"""A stand-in notification service for tests: it owns
org.freedesktop.Notifications on the session bus, prints {"service": true}
once it does, and one JSON line for every notification it is asked to show
(application name, icon, summary, body and the hints that are texts or
numbers). It shows nothing.

Debian's python3 with python3-gi (Gio) only.
"""

import json
import sys

from gi.repository import Gio, GLib

SERVICE_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
shown = 0


def emit(line):
    sys.stdout.write(json.dumps(line) + "\n")
    sys.stdout.flush()


def on_call(connection, sender, path, interface, method, params, invocation):
    global shown
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "tests", "1", "1.2")))
    elif method == "Notify":
        app_name, _, icon, summary, body, _, hints, _ = params.unpack()
        shown += 1
        emit({"notify": {"app_name": app_name, "icon": icon, "summary": summary, "body": body,
                         "hints": {k: v for k, v in hints.items()
                                   if isinstance(v, (str, int, float))}}})
        invocation.return_value(GLib.Variant("(u)", (shown,)))
    else:
        invocation.return_value(None)


node = Gio.DBusNodeInfo.new_for_xml(SERVICE_XML)
bus.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)
Gio.bus_own_name_on_connection(bus, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                               lambda *_: emit({"service": True}), None)
GLib.MainLoop().run()
