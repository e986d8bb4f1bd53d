#!/usr/bin/python3
"""The windows keep the program's pages, under a window manager: a link and a
file dragged from another program and dropped on the main window, and a link
dropped on the search window, load nothing, and both pages go on working; the
right-click menu offers no navigation, while the search field keeps its
editing items.

Usage: window_drop.py <build folder>
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pages_e2e  # noqa: E402
import run_e2e  # noqa: E402
import run_opener_picker  # noqa: E402
import session  # noqa: E402
from pages_e2e import xdotool  # noqa: E402

MAGENTA = (0xFF, 0x00, 0xFF)
NAVIGATION = {"Back", "Forward", "Stop", "Reload"}
EDITING = {"Cut", "Copy", "Paste", "Delete", "Select All"}


class Source:
    """drag_source.py offering one address."""

    def __init__(self, address):
        self.proc = session.Process([sys.executable, os.path.join(session.HERE, "drag_source.py"),
                                     address], json_lines=True)
        self.proc.wait_for(lambda l: l.get("ready"), what="the drag source")
        self.window = pages_e2e.find_client("Drag source")

    def drop_on(self, target, x, y):
        """Drags the address onto the target window at (x, y) and lets go
        there; returns the drag's lines (what was asked for, how it ended)."""
        mark = len(self.proc.lines)
        xdotool("mousemove", "--window", self.window, "80", "80", "mousedown", "1")
        # GTK starts the drag once the pointer has moved past its threshold.
        for _ in range(40):
            xdotool("mousemove_relative", "--", "2", "2")
            if any(l.get("begin") for l in self.proc.lines[mark:]):
                break
        self.proc.wait_for(lambda l: l.get("begin"), after=mark, what="the drag to begin")
        # Each motion over the target is a position message; WebKit asks for
        # the address on the way.
        deadline = time.time() + session.PATIENCE
        step = 0
        while not any("asked" in l for l in self.proc.lines[mark:]):
            if time.time() > deadline:
                raise AssertionError(f"the drop target never asked: {self.proc.lines[mark:]}")
            xdotool("mousemove", "--window", target, str(x + step % 5), str(y))
            step += 1
            time.sleep(0.05)
        xdotool("mouseup", "1")
        self.proc.wait_for(lambda l: l.get("end"), after=mark, what="the drop")
        return self.proc.lines[mark:]

    def stop(self):
        self.proc.kill()


def menu_items(page):
    """The names of the items of the open menus, read through AT-SPI. (The
    schedule list's options are menu items too, of a menu that is closed.)"""
    showing = page.atspi.StateType.SHOWING
    found = []
    for node in page._nodes():
        try:
            menu = node.get_parent()
            if (node.get_role_name() == "menu item" and node.get_state_set().contains(showing)
                    and menu.get_role_name() == "menu" and menu.get_state_set().contains(showing)):
                found.append(node.get_name())
        except Exception:
            pass
    return found


def wait_menu(page, timeout):
    """The items of the menu that opens within the time, or []."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        items = menu_items(page)
        if items:
            return items
        time.sleep(0.1)
    return []


def mapped_toplevels():
    """The mapped children of the root window: frames, and menus while open."""
    out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True,
                         text=True).stdout
    ids = [line.split()[0] for line in out.splitlines() if line.strip().startswith("0x")]
    return {w for w in ids if session.window_info(w)["mapped"]}


def main():
    session.enter_private_session()
    build = os.path.abspath(sys.argv[1])
    binary = os.path.join(build, "varnok-vede")
    root = os.environ[session.INNER]
    artifacts = os.path.join(session.HERE, "artifacts")
    os.makedirs(artifacts, exist_ok=True)
    c = session.Checks()

    desktop = pages_e2e.Desktop(build)
    site, env, opened = desktop.site, desktop.env, desktop.opened
    settings = os.path.join(os.environ["XDG_CONFIG_HOME"], "com.varnok.razuvada", "settings.json")
    program = None
    sources = []

    def dropped_requests():
        return [l["path"] for l in site.lines if l.get("path", "").startswith("/dropped")]

    try:
        base = session.site_base(site)
        env["VARNOK_SITE"] = base
        # A page of its own on disk, which would draw magenta and ask the site.
        page = os.path.join(root, "dropped.html")
        with open(page, "w") as f:
            f.write(f'<!doctype html><body style="background:#f0f"><img src="{base}/dropped-file">')

        program = run_e2e.start_program(binary, env)
        main_win = pages_e2e.find_client(run_e2e.TITLE)
        site.wait_for(lambda l: l.get("path") == "/static/downloads/version.txt",
                      what="the page's first commands")
        pages_e2e.wait_focus(main_win, "the main window's focus")
        xdotool("mousemove", "0", "0")
        time.sleep(0.5)
        buttons = [b for b in pages_e2e.ruled_boxes(pages_e2e.pixels(main_win), pages_e2e.BG)
                   if b[1] > 590 - 80 and b[2] >= 20]
        if len(buttons) != 1:
            raise AssertionError(f"no single key button in the footer: {buttons}")

        # A link and a file dropped on the main window's first panel.
        for what, address in (("link", base + "/dropped-link"), ("file", "file://" + page)):
            source = Source(address)
            sources.append(source)
            lines = source.drop_on(main_win, 100, 300)
            c.true(f"the main window took the dropped {what}",
                   {"asked": "text/uri-list"} in lines, str(lines))
            source.stop()
        try:
            keys = pages_e2e.record_keys(main_win, buttons[0], settings)
        except AssertionError as e:
            raise AssertionError(f"the main page no longer answers after the drops ({e}); "
                                 f"loaded: {dropped_requests()}") from None
        c.equal("combination recorded after the drops", keys, "Control+Super+KeyK")
        subprocess.run(["import", "-window", main_win,
                        os.path.join(artifacts, "drop-main-window.png")], check=True)
        c.true("the main window shows no dropped page",
               not any(MAGENTA in row for row in pages_e2e.pixels(main_win)))

        # The search window: a link dropped beside its field.
        win = pages_e2e.show_search(main_win, "ctrl+super+k")
        source = Source(base + "/dropped-search")
        sources.append(source)
        lines = source.drop_on(win, 120, 100)
        c.true("the search window took the dropped link", {"asked": "text/uri-list"} in lines,
               str(lines))
        source.stop()
        xdotool("windowactivate", "--sync", win)
        pages_e2e.wait_focus(win, "the search window's focus")
        before = len((run_e2e.read(opened) or "").splitlines())
        pages_e2e.type_text("abc")
        xdotool("key", "Return")
        run_e2e.wait_until("the search opened", lambda: len(
            (run_e2e.read(opened) or "").splitlines()) > before)
        c.equal("search after the drop", (run_e2e.read(opened) or "").splitlines()[before:],
                [base + "/search?q=abc"])

        # The right-click menu: the search field's offers editing and no
        # navigation; the main page's plain area has none to offer.
        atspi = run_opener_picker.Page()
        win = pages_e2e.show_search(main_win, "ctrl+super+k")
        xdotool("mousemove", "--window", win, "200", "60", "click", "3")
        began = time.time()
        items = wait_menu(atspi, session.PATIENCE)
        took = time.time() - began
        c.true("the search field's menu offers editing", EDITING <= set(items), str(items))
        c.equal("the search field's menu offers no navigation", NAVIGATION & set(items), set())
        xdotool("key", "Escape")
        run_e2e.wait_until("the menu closed", lambda: not menu_items(atspi))
        xdotool("key", "Escape")
        session.wait_mapped(win, False)
        xdotool("windowactivate", "--sync", main_win)
        pages_e2e.wait_focus(main_win, "the main window's focus")
        shown = mapped_toplevels()
        xdotool("mousemove", "--window", main_win, "100", "300", "click", "3")
        # No menu is no event: wait well past the time the field's menu took.
        items = wait_menu(atspi, max(3.0, 5 * took))
        c.equal("the main page's menu", items, [])
        c.equal("windows a right-click on the main page opened", mapped_toplevels() - shown, set())
        if items:
            xdotool("key", "Escape")

        c.equal("addresses dropped that were loaded", dropped_requests(), [])
        c.true("the program still runs", program.alive())
    finally:
        for source in sources:
            source.stop()
        desktop.stop(program)
    c.finish("window drop e2e")


if __name__ == "__main__":
    main()
