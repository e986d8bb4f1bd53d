#!/usr/bin/python3
"""The pages in the real program, under a window manager: what a user types
into the search window after Escape and after a click beside its field, a
double click on a button, a key combination recorded with Super, and the
schedule list as drawn by WebKitGTK.

Usage: pages_e2e.py <build folder>
Artifacts (the main window, the search window) go to tests/e2e/artifacts/.
"""

import contextlib
import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_e2e  # noqa: E402
import session  # noqa: E402

SEARCH_TITLE = "Search varnok"
BG, PANEL, RULE, BRASS = (0x0D, 0x13, 0x10), (0x13, 0x1B, 0x17), (0x26, 0x33, 0x2C), (0xD4, 0xA4, 0x4C)
# The schedule list's height as Chromium draws it from the same rules
# (tests/ui/select.test.js): border, padding and one line of text.
SELECT_HEIGHT = 32


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, check=True).stdout


def start_window_manager():
    """Openbox, click to focus; returns once it manages the screen."""
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    run_e2e.wait_until("the window manager", lambda: "window id" in subprocess.run(
        ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True).stdout)
    return wm


def find_client(title, timeout=session.PATIENCE):
    """The mapped client window of that title (the window manager reparents
    it into a frame, so it is no child of the root)."""
    def search():
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                             capture_output=True, text=True).stdout.split()
        return [hex(int(w)) for w in out if session.window_info(hex(int(w)))["mapped"]]
    return run_e2e.wait_until(f"a mapped window titled {title!r}", search, timeout)[0]


def focused_window():
    try:
        return int(xdotool("getwindowfocus").strip())
    except subprocess.CalledProcessError:
        return None


def wait_focus(window_id, what):
    """Until the X focus is in that toplevel (GTK focuses the toplevel itself)."""
    run_e2e.wait_until(what, lambda: focused_window() == int(window_id, 16))
    time.sleep(0.3)  # the page's own focus handling follows the window's


def pixels(window_id):
    """The window's picture as rows of (r, g, b), as it is on the screen."""
    info = session.window_info(window_id)
    w, h = info["width"], info["height"]
    raw = subprocess.run(["import", "-silent", "-window", window_id, "-depth", "8", "rgb:-"],
                         capture_output=True, check=True).stdout
    if len(raw) != w * h * 3:
        raise AssertionError(f"screenshot of {w}x{h} has {len(raw)} bytes")
    return [[tuple(raw[(y * w + x) * 3:(y * w + x) * 3 + 3]) for x in range(w)] for y in range(h)]


def ruled_boxes(img, outside):
    """Boxes with a 1 px rule-coloured border, the page colour inside and the
    given colour around them, as (x, y, width, height). On a panel that is
    the schedule list as specified; on the page, the key button."""
    boxes = []
    h, w = len(img), len(img[0])
    for y in range(1, h - 1):
        row = img[y]
        for x in range(1, w - 1):
            # A top left corner: the rule runs right and down, panel outside.
            if (row[x] != RULE or row[x + 1] != RULE or img[y + 1][x] != RULE or
                    row[x - 1] != outside or img[y - 1][x] != outside or
                    img[y + 1][x + 1] != BG):
                continue
            right = x
            while right + 1 < w and row[right + 1] == RULE:
                right += 1
            bottom = y
            while bottom + 1 < h and img[bottom + 1][x] == RULE:
                bottom += 1
            boxes.append((x, y, right - x + 1, bottom - y + 1))
    return boxes


def ledger_button(img):
    """The centre of "Open my ledger": the button at panel 3's foot right of
    or under the brass "Vede now" (the only brass box in that panel)."""
    w = len(img[0])
    rows = [y for y, row in enumerate(img) if row[w * 2 // 3:].count(BRASS) >= 60]
    if not rows:
        raise AssertionError("no Vede now button in panel 3")
    top, bottom = rows[0], rows[-1]
    xs = [x for x in range(w * 2 // 3, w) if img[bottom][x] == BRASS]
    left, right = xs[0], xs[-1]
    mid = (top + bottom) // 2
    # Beside it on the same line, else on the next line under it.
    x = right + 1
    while x < w and img[mid][x] != RULE:
        x += 1
    if x < w - 40:
        return x + 30, mid
    y = bottom + 1
    while img[y][left + 2] != RULE:
        y += 1
    return left + 30, y + (bottom - top) // 2 + 1


class Desktop:
    """What the page scenarios run on: a linked game whose settings name it
    (schedule 5), a recorder as the URL opener (its file `opened`), Xvfb with
    the window manager, the test site, and the program's environment."""

    def __init__(self, build):
        key, _, _ = run_e2e.linked_game(build, schedule="5")
        recorder_dir, self.opened = run_e2e.url_recorder(os.environ[session.INNER])
        self.xvfb = session.Xvfb()
        self.wm = start_window_manager()
        self.site = session.start_site(build, key)
        self.env = dict(os.environ, PATH=recorder_dir + ":" + os.environ["PATH"])
        self.env.pop("VEDE_E2E_KEY", None)

    def stop(self, program):
        """Ends the program (when it was started) and the desktop."""
        if program:
            program.kill()
        self.site.kill()
        self.wm.terminate()
        self.wm.wait(5)
        self.xvfb.stop()


@contextlib.contextmanager
def lagging(program):
    """The program's web process stopped for the time: pages that lag."""
    pids = [pid for pid, cmd in session.descendants(program.proc.pid).items()
            if "WebKitWebProcess" in cmd and "bwrap" not in cmd]
    if not pids:
        raise AssertionError("no web process")
    for pid in pids:
        os.kill(pid, signal.SIGSTOP)
    try:
        yield
    finally:
        for pid in pids:
            os.kill(pid, signal.SIGCONT)


def record_keys(main_win, button, settings):
    """Records Ctrl+Super+K with the key button, as a user does once the
    button shows that it records: what the settings then hold."""
    x, y, w, h = button
    xdotool("windowactivate", "--sync", main_win)
    wait_focus(main_win, "the main window's focus")
    xdotool("mousemove", "--window", main_win, str(x + w // 2), str(y + h // 2), "click", "1")
    xdotool("mousemove", "--window", main_win, "490", "40")
    # Recording, the button is brass without the pointer over it.
    run_e2e.wait_until("the key button recording", lambda: any(
        BRASS in row[x:x + w] for row in pixels(main_win)[y:y + h]))
    xdotool("key", "ctrl+super+k")
    run_e2e.wait_until("the recorded keys saved",
                       lambda: '"hotkey_keys": "' in (run_e2e.read(settings) or ""))
    return json.loads(run_e2e.read(settings)).get("hotkey_keys")


def show_search(main_win, keys="ctrl+alt+shift+f"):
    """The search shortcut, from the main window, as a user presses it."""
    xdotool("key", "--clearmodifiers", keys)
    win = find_client(SEARCH_TITLE)
    wait_focus(win, "the search window's focus")
    # Built on first use: its page has loaded once the field's border is drawn.
    run_e2e.wait_until("the search page drawn",
                       lambda: any(BRASS in row for row in pixels(win)))
    return win


def type_text(text):
    xdotool("type", "--delay", "60", text)


def main():
    session.enter_private_session()
    build = os.path.abspath(sys.argv[1])
    binary = os.path.join(build, "varnok-vede")
    artifacts = os.path.join(session.HERE, "artifacts")
    os.makedirs(artifacts, exist_ok=True)
    c = session.Checks()

    desktop = Desktop(build)
    site, env, opened = desktop.site, desktop.env, desktop.opened
    settings = os.path.join(os.environ["XDG_CONFIG_HOME"], "com.varnok.razuvada", "settings.json")
    program = None

    def opened_lines():
        return (run_e2e.read(opened) or "").splitlines()

    def search_for(text, base):
        """Types the text and Enter; the addresses the program opened then."""
        before = len(opened_lines())
        type_text(text)
        xdotool("key", "Return")
        run_e2e.wait_until(f"an address opened for {text!r}",
                           lambda: len(opened_lines()) > before)
        lines = opened_lines()[before:]
        return [line[len(base):] if line.startswith(base) else line for line in lines]

    try:
        base = session.site_base(site)
        env["VARNOK_SITE"] = base
        program = run_e2e.start_program(binary, env)
        main_win = find_client(run_e2e.TITLE)
        site.wait_for(lambda l: l.get("path") == "/static/downloads/version.txt",
                      what="the page's first commands")
        wait_focus(main_win, "the main window's focus")

        # The schedule list: the specified box, drawn alike in both engines.
        xdotool("mousemove", "0", "0")  # nothing hovered
        time.sleep(0.5)
        subprocess.run(["import", "-window", main_win,
                        os.path.join(artifacts, "pages-main-window.png")], check=True)
        picture = pixels(main_win)
        boxes = ruled_boxes(picture, PANEL)
        c.equal("schedule list boxes drawn with a rule border on the page colour", len(boxes), 1)
        if boxes:
            x, y, w, h = boxes[0]
            c.equal("schedule list height", h, SELECT_HEIGHT)
            # Panel 3 is the last third of the grid; the list fills its width.
            c.true("schedule list in panel 3", x > 980 * 2 // 3 - 20 and x + w < 980 - 20, boxes[0])
            # Beside tests/ui/artifacts/schedule-panel.png, Chromium's picture.
            subprocess.run(["convert", os.path.join(artifacts, "pages-main-window.png"), "-crop",
                            f"{w + 40}x{h + 70}+{x - 20}+{y - 30}", "+repage",
                            os.path.join(artifacts, "pages-schedule-list.png")], check=True)

        # The check boxes, drawn by the style sheet as in Chromium: the clear
        # one (start at login) a ruled box on the page colour, not the
        # theme's white box; the ticked one (the search box) brass.
        footer = [b for b in ruled_boxes(picture, BG) if b[1] > 590 - 80]
        c.equal("clear check boxes drawn ruled on the page colour",
                [(w, h) for _, _, w, h in footer if w < 20], [(16, 16)])
        ticked = [(x, y) for x in range(0, 490) for y in range(590 - 80, 590)
                  if picture[y][x] == BRASS]
        c.true("the ticked check box is brass", len(ticked) >= 100, f"{len(ticked)} brass pixels")

        # Escape, with and without text, must not cost the next first key.
        show_search(main_win)
        c.equal("first search", search_for("abc", base), ["/search?q=abc"])
        for before in ("xyz", ""):
            win = show_search(main_win)
            if before:
                type_text(before)
            xdotool("key", "Escape")
            session.wait_mapped(win, False)
            win = show_search(main_win)
            c.equal(f"search after Escape on {before!r}", search_for("abc", base),
                    ["/search?q=abc"])

        # The shortcut again over typed text: the event it sends empties the field.
        win = show_search(main_win)
        type_text("xyz")
        win = show_search(main_win)
        time.sleep(1)
        c.equal("search after the shortcut again", search_for("abc", base), ["/search?q=abc"])

        # Tab has nowhere to go on this page: the focus stays in the field.
        for keys in (["Tab"], ["shift+Tab"], ["Tab", "Tab"]):
            show_search(main_win)
            type_text("ab")
            for key in keys:
                xdotool("key", key)
            c.equal(f"search after {' '.join(keys)}", search_for("c", base), ["/search?q=abc"])

        # A click beside the field (its note, the padding) leaves the focus in it.
        win = show_search(main_win)
        subprocess.run(["import", "-window", win, os.path.join(artifacts, "pages-search.png")],
                       check=True)
        for what, x, y in (("the note", 120, 100), ("the padding", 6, 6), ("the label", 60, 24)):
            xdotool("windowactivate", "--sync", main_win)
            wait_focus(main_win, "the main window's focus")
            xdotool("mousemove", "--window", win, str(x), str(y), "click", "1")
            wait_focus(win, f"the search window's focus after a click on {what}")
            c.equal(f"search after a click on {what}", search_for("abc", base), ["/search?q=abc"])
            win = show_search(main_win)
        xdotool("key", "Escape")
        session.wait_mapped(win, False)

        # A double click on "Open my ledger" opens it once, and Enter on the
        # button the click focused opens it again. A search follows, so what
        # the double click sent has been opened before its address.
        xdotool("windowactivate", "--sync", main_win)
        wait_focus(main_win, "the main window's focus")
        x, y = ledger_button(pixels(main_win))
        before = len(opened_lines())
        xdotool("mousemove", "--window", main_win, str(x), str(y),
                "click", "--repeat", "2", "--delay", "80", "1")
        xdotool("key", "Return")
        run_e2e.wait_until("the ledger opened by the click and by Enter",
                           lambda: len(opened_lines()) >= before + 2)
        show_search(main_win)
        search_for("abc", base)
        c.equal("ledgers opened by a double click and Enter",
                [line[len(base):] for line in opened_lines()[before:] if line.endswith("/vivure")],
                ["/vivure", "/vivure"])

        # Recording a combination with Super, from the key button: the one
        # wide ruled box of the footer.
        buttons = [b for b in ruled_boxes(picture, BG) if b[1] > 590 - 80 and b[2] >= 20]
        if len(buttons) != 1:
            raise AssertionError(f"no single key button in the footer: {buttons}")
        # First the search shortcut, pressed while the page lags: the focus
        # is in the search window before the page sees the modifiers go down,
        # and they are released there. The recording holds only its own keys.
        xdotool("windowactivate", "--sync", main_win)
        wait_focus(main_win, "the main window's focus")
        with lagging(program):
            xdotool("key", "ctrl+alt+shift+f")
            win = find_client(SEARCH_TITLE)
            wait_focus(win, "the search window's focus")
        run_e2e.wait_until("the search page drawn",
                           lambda: any(BRASS in row for row in pixels(win)))
        xdotool("key", "Escape")
        session.wait_mapped(win, False)
        c.equal("combination recorded with Super", record_keys(main_win, buttons[0], settings),
                "Control+Super+KeyK")
        c.true("the program still runs", program.alive())
    finally:
        desktop.stop(program)
    c.finish("pages e2e")


if __name__ == "__main__":
    main()
