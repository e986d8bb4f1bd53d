#!/usr/bin/python3
"""The search window's first showing in the real program: a user presses the
search shortcut and types at once, while the window and its page are still
being built. Every key must reach the field. Each round is a fresh start of
the program; the keys go out as soon as the search window holds the X focus.

Usage: search_first_keys.py <build folder> [rounds [ms between keys]]
"""

import ctypes
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pages_e2e  # noqa: E402
import run_e2e  # noqa: E402
import session  # noqa: E402

TEXT = "copper ore"


class Focus:
    """The title of the toplevel that holds the X focus, read cheaply enough
    to poll tightly (a program started for each look would let the page win
    the race)."""

    def __init__(self):
        x11 = self.x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong),
                                       ctypes.POINTER(ctypes.c_int)]
        x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                   ctypes.POINTER(ctypes.c_char_p)]
        x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + \
            [ctypes.POINTER(ctypes.c_ulong)] * 2 + \
            [ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_uint)]
        x11.XFree.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the display")

    def _name(self, window):
        name = ctypes.c_char_p()
        if not self.x11.XFetchName(self.display, window, ctypes.byref(name)) or not name.value:
            return None
        text = name.value.decode(errors="replace")
        self.x11.XFree(name)
        return text

    def _parent(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.c_void_p(), ctypes.c_uint()
        if not self.x11.XQueryTree(self.display, window, ctypes.byref(root), ctypes.byref(parent),
                                   ctypes.byref(children), ctypes.byref(count)):
            return None
        if children.value:
            self.x11.XFree(children)
        return parent.value if parent.value != root.value else None

    def title(self):
        """The focused window's name, or its parent's: GDK focuses a small
        window of its own inside each toplevel."""
        window, revert = ctypes.c_ulong(), ctypes.c_int()
        self.x11.XGetInputFocus(self.display, ctypes.byref(window), ctypes.byref(revert))
        if window.value <= 1:  # None or the pointer root
            return None
        name = self._name(window.value)
        if name is None:
            parent = self._parent(window.value)
            name = self._name(parent) if parent else None
        return name

    def close(self):
        self.x11.XCloseDisplay(self.display)


def first_search(binary, desktop, base, delay):
    """One fresh start: the shortcut, then the text and Enter as soon as the
    search window has the focus. Returns the addresses opened (less the base)
    and how long after the shortcut the typing began."""
    program = run_e2e.start_program(binary, desktop.env)
    try:
        main_win = pages_e2e.find_client(run_e2e.TITLE)
        pages_e2e.wait_focus(main_win, "the main window's focus")
        focus = Focus()
        try:
            pressed = time.time()
            pages_e2e.xdotool("key", "--clearmodifiers", "ctrl+alt+shift+f")
            session.wait_until("the search window's focus",
                               lambda: focus.title() == pages_e2e.SEARCH_TITLE, every=0.002)
            began = time.time() - pressed
        finally:
            focus.close()
        pages_e2e.xdotool("type", "--delay", str(delay), TEXT)
        pages_e2e.xdotool("key", "Return")
        session.wait_until("an address opened",
                           lambda: (run_e2e.read(desktop.opened) or "").endswith("\n"))
        lines = run_e2e.read(desktop.opened).splitlines()
        return [line[len(base):] if line.startswith(base) else line for line in lines], began
    finally:
        program.kill()
        if os.path.exists(desktop.opened):
            os.remove(desktop.opened)


def main():
    session.enter_private_session()
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    delay = int(sys.argv[3]) if len(sys.argv) > 3 else 40  # a fast typist's pace
    binary = os.path.join(build, "varnok-vede")
    c = session.Checks()
    desktop = pages_e2e.Desktop(build)
    try:
        base = session.site_base(desktop.site)
        desktop.env["VARNOK_SITE"] = base
        for n in range(rounds):
            opened, began = first_search(binary, desktop, base, delay)
            print(f"round {n + 1}: typing began {began:.3f} s after the shortcut: {opened}")
            c.equal(f"round {n + 1}: the address opened", opened, ["/search?q=copper%20ore"])
    finally:
        desktop.stop(None)
    c.finish("search first keys")


if __name__ == "__main__":
    main()
