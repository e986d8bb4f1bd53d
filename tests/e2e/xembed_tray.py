#!/usr/bin/python3
"""The real program with an X11 system tray and no StatusNotifier host, as on
lxpanel, tint2, stalonetray or i3bar: its XEmbed icon docks there, and that
tray counts as a tray.

- Started at login ("--hidden", a key and a folder) with the tray up: the
  window stays hidden, the icon docks and shows its tooltip on a hover, its
  menu opens with every item and opens the window; the foot note says closing
  keeps the program in the tray, closing hides the window, and nothing is
  said about a missing tray.
- The tray goes away while the window is shown: the foot note turns into the
  one that says closing quits at once (no status is asked for), and closing
  ends the program with status 0.
- A plain start without a tray: the foot note says closing quits; a tray that
  comes later gets the icon, the note turns back at once, closing hides the
  window, and the tray's Quit ends it.
- A StatusNotifier watcher without a host beside the system tray (a tiling
  desktop's bar beside a desktop's watcher service): the icon docks in the
  system tray all the same, its menu works and closing hides the window.
  While the watcher says a host is registered the X11 icon is gone (one icon
  at a time), and it comes back when the host goes.

The tray menu is read and driven through the accessibility tree (AT-SPI),
which does not show the foot note (WebKitGTK leaves plain text in the page's
footer out of it): the note is compared as drawn. The same text draws the
same pixels, and the note that says closing quits is the longer one.

Usage: xembed_tray.py <build folder>
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import no_tray_host  # noqa: E402
import run_e2e  # noqa: E402
import run_opener_picker  # noqa: E402
import session  # noqa: E402

MENU_LABELS = [label for label in run_e2e.TRAY_MENU if label]


TOOLTIP_TYPE = "_NET_WM_WINDOW_TYPE_TOOLTIP"


def start_tray(hand_back=True):
    """The tests' system tray; hand_back=False: one that lets docked icons die with it."""
    args = [] if hand_back else ["--no-save-set"]
    tray = session.Process([sys.executable, os.path.join(session.HERE, "system_tray.py")] + args,
                           json_lines=True, stdin=True)
    tray.wait_for(lambda l: "tray" in l, what="the system tray")
    return tray


def close_hides(c, program, window, what):
    session.request_close(window)
    session.wait_mapped(window, False)
    c.true(what, program.alive())


def foot_note(window_id):
    """The foot note as drawn: the last line of ink at the bottom of the
    window (its rows of pixels) and how far to the right its ink goes."""
    info = session.window_info(window_id)
    w, h = info["width"], info["height"]
    raw = subprocess.run(["import", "-silent", "-window", window_id, "-depth", "8", "rgb:-"],
                         capture_output=True, check=True).stdout
    rows = [raw[y * w * 3:(y + 1) * w * 3] for y in range(h)]
    background = rows[-1][-3:]
    ink = [y for y, row in enumerate(rows) if row != background * w]
    if not ink:
        return None
    last = ink[-1]
    first = last
    while first - 1 in ink:
        first -= 1
    right = max(x for y in range(first, last + 1) for x in range(w)
                if rows[y][x * 3:x * 3 + 3] != background)
    return b"".join(rows[first:last + 1]), right


def wait_note(window_id, what, test):
    """The foot note once it is drawn the same twice in a row and test(note)
    holds."""
    last = [None]

    def probe():
        note = foot_note(window_id)
        settled = note is not None and note == last[0] and test(note)
        last[0] = note
        return note if settled else None
    return session.wait_until(what, probe, every=0.3)


def shown_menu_items(page):
    """The items of the open menus, top to bottom: {name: node}."""
    showing = page.atspi.StateType.SHOWING
    found = {}
    for node in page._nodes():
        try:
            menu = node.get_parent()
            if (node.get_role_name() == "menu item" and node.get_state_set().contains(showing)
                    and menu.get_role_name() == "menu" and menu.get_state_set().contains(showing)):
                found[node.get_name()] = node
        except Exception:
            pass
    top = lambda item: item[1].get_extents(page.atspi.CoordType.SCREEN).y  # noqa: E731
    return dict(sorted(found.items(), key=top))


def docked_icon(tray):
    """The icon docked last that is still there. (At its start the indicator
    may replace its first icon by another.)"""
    docked = {}
    for line in list(tray.lines):
        if "docked" in line:
            docked[line["docked"]] = line
        elif "gone" in line:
            docked.pop(line["gone"], None)
    return list(docked.values())[-1] if docked else None


def choose(c, page, tray, label, button=1):
    """Opens the docked icon's menu with a click (left, or 3: right), checks
    its items and clicks the one with that label."""
    icon = run_e2e.wait_until("an icon in the tray", lambda: docked_icon(tray))
    subprocess.run(["xdotool", "mousemove", "--sync", str(icon["x"]), str(icon["y"]), "click",
                    str(button)], check=True)
    items = run_e2e.wait_until("the tray menu", lambda: shown_menu_items(page))
    c.equal("the docked icon's menu", list(items), MENU_LABELS)
    page.click(items[label])


def tooltips():
    """The program's tooltip windows that are shown."""
    return [w for w in session.mapped_windows(run_e2e.TITLE)
            if TOOLTIP_TYPE in session.xprop(w[0], "_NET_WM_WINDOW_TYPE")]


def hover_shows_tooltip(c, tray, what):
    """The pointer rests on the docked icon: a tooltip of the program shows
    beside it, and goes when the pointer leaves."""
    icon = run_e2e.wait_until("an icon in the tray", lambda: docked_icon(tray))
    # Moved onto it: a motion over the icon starts the tooltip's timer.
    for dx in (-4, 0):
        subprocess.run(["xdotool", "mousemove", "--sync", str(icon["x"] + dx), str(icon["y"])],
                       check=True)
    tip = run_e2e.wait_until(f"a tooltip {what}", tooltips)[0]
    c.true(f"the tooltip shows beside the icon {what}", abs(tip[4] - icon["y"]) < 200, str(tip))
    subprocess.run(["xdotool", "mousemove", "--sync", "600", "600"], check=True)
    run_e2e.wait_until(f"the tooltip gone {what}", lambda: not tooltips())


def tray_came(c, page, tray, program, window, when, in_tray, before_quit=None):
    """Once the icon docks, the foot note says the program stays in the tray
    without a status asked for, closing hides the window, and the tray's Quit
    ends the program."""
    tray.wait_for(lambda l: "docked" in l, what=f"the icon docked {when}")
    wait_note(window, f"the foot note saying the program stays in the tray {when}",
              lambda n: n == in_tray)
    close_hides(c, program, window, f"{when}, closing hides the window")
    if before_quit:
        before_quit()
    # The menu is the program's own: it opens without a window shown.
    choose(c, page, tray, "Quit")
    c.equal(f"exit status after the tray's Quit {when}", program.wait(session.PATIENCE), 0)


def show_output(program, tray):
    """What the program and the tray said last, for a failed run."""
    if program:
        print("program output:", program.lines[-20:], program.stderr[-20:])
    if tray:
        print("tray output:", tray.lines[-20:], tray.stderr[-20:])


def main():
    session.enter_private_session()
    build = os.path.abspath(sys.argv[1])
    binary = os.path.join(build, "varnok-vede")
    artifacts = os.path.join(session.HERE, "artifacts")
    os.makedirs(artifacts, exist_ok=True)
    c = session.Checks()
    key, _, _ = run_e2e.linked_game(build, "saved")
    xvfb = session.Xvfb()
    site = session.start_site(build, key)
    program = tray = watcher = None
    try:
        env = dict(os.environ, VARNOK_SITE=session.site_base(site))
        page = run_opener_picker.Page()

        # Started at login with the tray up.
        tray = start_tray()
        program = session.Process([binary, "--hidden"], env=env)
        tray.wait_for(lambda l: "docked" in l, what="the icon docked in the tray")
        # The worker's first upload comes 10 s after the start, well after the
        # wait for a tray would have shown the window.
        site.wait_for(lambda l: l.get("path") == "/api/v1/vivure/upload", what="the upload")
        c.equal("--hidden with a system tray keeps the window hidden",
                session.mapped_windows(run_e2e.TITLE), [])
        hover_shows_tooltip(c, tray, "in the system tray")
        choose(c, page, tray, "Open varnok Vede")
        window = session.find_window(run_e2e.TITLE)[0]
        in_tray = wait_note(window, "the foot note", lambda n: True)
        subprocess.run(["import", "-window", window,
                        os.path.join(artifacts, "main-window-system-tray.png")], check=True)
        close_hides(c, program, window, "with a system tray, closing hides the window")
        c.equal("nothing is said about a missing tray", no_tray_host.told(program), [])

        # The tray goes away while the window is shown: the page hears it at
        # once, well before its own 30 s refresh.
        choose(c, page, tray, "Open varnok Vede")
        session.wait_mapped(window, True)
        tray.send("quit")
        tray.wait(session.PATIENCE)
        gone = time.time()
        quits = wait_note(window, "the foot note after the tray went",
                          lambda n: n[0] != in_tray[0])
        waited = time.time() - gone
        print(f"foot note changed {waited:.2f} s after the tray went")
        c.true("the foot note changes at once, not at the page's next status", waited < 15,
               f"{waited:.1f} s")
        c.true("the foot note that says closing quits is the longer one",
               quits[1] > in_tray[1], f"{quits[1]} > {in_tray[1]}")
        subprocess.run(["import", "-window", window,
                        os.path.join(artifacts, "main-window-no-tray.png")], check=True)
        no_tray_host.close_ends(c, program, window, "with the tray gone, closing ends the program")

        # A plain start without a tray; the tray comes later.
        program = session.Process([binary], env=env)
        window = session.find_window(run_e2e.TITLE)[0]
        wait_note(window, "the foot note saying closing quits", lambda n: n == quits)
        tray = start_tray()
        tray_came(c, page, tray, program, window, "with the late tray", in_tray)
        tray.send("quit")
        tray.wait(session.PATIENCE)

        # A StatusNotifier watcher without a host beside the system tray:
        # the icon docks in the system tray all the same.
        watcher = session.Process([sys.executable, os.path.join(session.HERE, "bare_watcher.py")],
                                  json_lines=True, stdin=True)
        watcher.wait_for(lambda l: l.get("watcher"), what="the bare watcher")
        tray = start_tray()
        program = session.Process([binary], env=env)
        window = session.find_window(run_e2e.TITLE)[0]

        def one_icon_at_a_time():
            # A host registers: the indicator shows there and the X11 icon
            # goes; the host goes: the X11 icon comes back.
            icon = docked_icon(tray)["docked"]
            mark = len(tray.lines)
            watcher.send("host")
            tray.wait_for(lambda l: l.get("gone") == icon, after=mark,
                          what="the X11 icon gone once a host registered")
            mark = len(tray.lines)
            watcher.send("nohost")
            tray.wait_for(lambda l: "docked" in l, after=mark,
                          what="the X11 icon back once the host went")

        tray_came(c, page, tray, program, window, "beside a watcher without a host", in_tray,
                  before_quit=one_icon_at_a_time)
        c.equal("nothing is said about a missing tray beside a bare watcher",
                no_tray_host.told(program), [])
    except Exception:
        show_output(program, tray)
        raise
    finally:
        if program:
            program.kill()
        if tray:
            tray.kill()
        if watcher:
            watcher.kill()
        site.kill()
        xvfb.stop()
    c.finish("e2e XEmbed system tray")


if __name__ == "__main__":
    main()
