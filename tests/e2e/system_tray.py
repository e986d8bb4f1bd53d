#!/usr/bin/python3
"""A small X11 system tray for tests, of the kind that lxpanel, tint2,
stalonetray and i3bar are: it owns the selection _NET_SYSTEM_TRAY_S<screen>
with a panel window along the top of the screen, announces itself on the
root window (MANAGER), and docks every icon that asks (XEmbed).

It prints one JSON line for each of: {"tray": "<panel id>"} once it owns the
selection, {"docked": "<icon id>", "x": .., "y": ..} when an icon is docked
(its middle, on the screen), {"gone": "<icon id>"} when an icon's window
goes away (also one that went before it could be docked), and
{"error": "..."} for an X error. A line "quit" on stdin (or the end of stdin)
gives the selection up and ends it.

With --no-save-set it is a tray that does not hand its icons back: docked
icons are not put in its save-set, so they die with it (also when it is
killed), and "quit" destroys them first.

Debian's python3 and libX11 through ctypes only.
"""

import ctypes
import json
import select
import sys

ICON = 24  # pixels, square
CLIENT_MESSAGE, DESTROY_NOTIFY = 33, 17
STRUCTURE_NOTIFY = 1 << 17
SUBSTRUCTURE_NOTIFY = 1 << 19
REQUEST_DOCK = 0
XEMBED_EMBEDDED_NOTIFY = 0

Window = Atom = ctypes.c_ulong


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class DestroyWindow(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", Window), ("window", Window)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", ClientMessage),
                ("xdestroywindow", DestroyWindow), ("pad", ctypes.c_long * 24)]


class ErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p),
                ("resourceid", ctypes.c_ulong), ("serial", ctypes.c_ulong),
                ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
for name, res, args in (
        ("XOpenDisplay", ctypes.c_void_p, [ctypes.c_char_p]),
        ("XDefaultScreen", ctypes.c_int, [ctypes.c_void_p]),
        ("XRootWindow", Window, [ctypes.c_void_p, ctypes.c_int]),
        ("XDisplayWidth", ctypes.c_int, [ctypes.c_void_p, ctypes.c_int]),
        ("XConnectionNumber", ctypes.c_int, [ctypes.c_void_p]),
        ("XInternAtom", Atom, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]),
        ("XCreateSimpleWindow", Window, [ctypes.c_void_p, Window] + [ctypes.c_int] * 2 +
         [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2),
        ("XSelectInput", ctypes.c_int, [ctypes.c_void_p, Window, ctypes.c_long]),
        ("XMapWindow", ctypes.c_int, [ctypes.c_void_p, Window]),
        ("XResizeWindow", ctypes.c_int, [ctypes.c_void_p, Window, ctypes.c_uint, ctypes.c_uint]),
        ("XAddToSaveSet", ctypes.c_int, [ctypes.c_void_p, Window]),
        ("XDestroyWindow", ctypes.c_int, [ctypes.c_void_p, Window]),
        ("XReparentWindow", ctypes.c_int, [ctypes.c_void_p, Window, Window, ctypes.c_int,
                                           ctypes.c_int]),
        ("XSetSelectionOwner", ctypes.c_int, [ctypes.c_void_p, Atom, Window, ctypes.c_ulong]),
        ("XGetSelectionOwner", Window, [ctypes.c_void_p, Atom]),
        ("XSendEvent", ctypes.c_int, [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long,
                                      ctypes.c_void_p]),
        ("XPending", ctypes.c_int, [ctypes.c_void_p]),
        ("XNextEvent", ctypes.c_int, [ctypes.c_void_p, ctypes.c_void_p]),
        ("XSync", ctypes.c_int, [ctypes.c_void_p, ctypes.c_int]),
        ("XFlush", ctypes.c_int, [ctypes.c_void_p]),
        ("XCloseDisplay", ctypes.c_int, [ctypes.c_void_p])):
    getattr(x11, name).restype = res
    getattr(x11, name).argtypes = args

ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(ErrorEvent))
x11.XSetErrorHandler.argtypes = [ERROR_HANDLER]
x11.XSetErrorHandler.restype = ctypes.c_void_p


def emit(line):
    sys.stdout.write(json.dumps(line) + "\n")
    sys.stdout.flush()


failed = set()  # windows a request failed on


@ERROR_HANDLER
def on_error(_display, error):
    e = error.contents
    failed.add(e.resourceid)
    emit({"error": f"X error {e.error_code} (request {e.request_code}) on {e.resourceid:#x}"})
    return 0


def send_client_message(display, to, window, message_type, data, mask):
    event = Event()
    event.xclient.type = CLIENT_MESSAGE
    event.xclient.window = window
    event.xclient.message_type = message_type
    event.xclient.format = 32
    for i, value in enumerate(data):
        event.xclient.data[i] = value
    x11.XSendEvent(display, to, 0, mask, ctypes.byref(event))


def main():
    hand_back = "--no-save-set" not in sys.argv[1:]
    display = x11.XOpenDisplay(None)
    if not display:
        emit({"error": "cannot open the display"})
        return 1
    x11.XSetErrorHandler(on_error)
    screen = x11.XDefaultScreen(display)
    root = x11.XRootWindow(display, screen)
    atom = lambda name: x11.XInternAtom(display, name.encode(), 0)  # noqa: E731
    selection = atom(f"_NET_SYSTEM_TRAY_S{screen}")
    opcode, xembed = atom("_NET_SYSTEM_TRAY_OPCODE"), atom("_XEMBED")

    panel = x11.XCreateSimpleWindow(display, root, 0, 0, x11.XDisplayWidth(display, screen),
                                    ICON, 0, 0, 0x202020)
    x11.XSelectInput(display, panel, STRUCTURE_NOTIFY | SUBSTRUCTURE_NOTIFY)
    x11.XMapWindow(display, panel)
    x11.XSetSelectionOwner(display, selection, panel, 0)
    if x11.XGetSelectionOwner(display, selection) != panel:
        emit({"error": "another tray owns the selection"})
        return 1
    send_client_message(display, root, root, atom("MANAGER"), [0, selection, panel, 0, 0],
                        STRUCTURE_NOTIFY)
    x11.XSync(display, 0)
    emit({"tray": hex(panel)})

    icons = {}  # docked icon -> its slot on the panel
    event = Event()
    fd = x11.XConnectionNumber(display)
    while True:
        while x11.XPending(display):
            x11.XNextEvent(display, ctypes.byref(event))
            if event.type == CLIENT_MESSAGE and event.xclient.message_type == opcode:
                if event.xclient.data[1] != REQUEST_DOCK:
                    continue
                icon = event.xclient.data[2] & 0xFFFFFFFF
                if icon in icons:
                    continue
                slot = min(set(range(len(icons) + 1)) - set(icons.values()))
                x = ICON * slot
                failed.discard(icon)
                # As most embedders do: a tray that ends hands its icons
                # back to the root window rather than destroying them.
                if hand_back:
                    x11.XAddToSaveSet(display, icon)
                x11.XResizeWindow(display, icon, ICON, ICON)
                x11.XReparentWindow(display, icon, panel, x, 0)
                send_client_message(display, icon, icon, xembed,
                                    [0, XEMBED_EMBEDDED_NOTIFY, 0, panel, 0], 0)
                x11.XMapWindow(display, icon)
                x11.XSync(display, 0)
                if icon in failed:  # gone before it could be docked
                    emit({"gone": hex(icon)})
                    continue
                icons[icon] = slot
                emit({"docked": hex(icon), "x": x + ICON // 2, "y": ICON // 2})
            elif event.type == DESTROY_NOTIFY and event.xdestroywindow.window in icons:
                del icons[event.xdestroywindow.window]
                emit({"gone": hex(event.xdestroywindow.window)})
        ready, _, _ = select.select([fd, sys.stdin], [], [])
        if sys.stdin in ready:
            line = sys.stdin.readline()
            if not line or line.strip() == "quit":
                break
    if not hand_back:
        for icon in icons:
            x11.XDestroyWindow(display, icon)
    # Closing the connection destroys the panel, which gives up the selection.
    x11.XCloseDisplay(display)
    return 0


if __name__ == "__main__":
    sys.exit(main())
