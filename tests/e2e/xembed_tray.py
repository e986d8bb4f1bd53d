#!/usr/bin/python3
"""The real program with an X11 system tray and no StatusNotifier watcher, as
on lxpanel, tint2, stalonetray or i3bar: the indicator docks an XEmbed icon
there, and that tray counts as a tray.

- Started at login ("--hidden", a key and a folder) with the tray up: the
  window stays hidden, the icon docks, its menu opens with every item and
  opens the window; the foot note says closing keeps the program in the tray,
  closing hides the window, and nothing is said about a missing tray.
- The tray goes away: the next status turns the foot note into the one that
  says closing quits, and closing ends the program with status 0.
- A plain start without a tray: the foot note says closing quits; a tray that
  comes later gets the icon, the next status says closing keeps the program
  in the tray, closing hides the window, and the tray's Quit ends it.
- A StatusNotifier watcher without a host beside the system tray: the
  indicator registers with the watcher and docks nothing, so there is no
  tray (the program says so, the note says closing quits) until the watcher
  goes; then the icon docks and everything is as with a tray.

The tray menu is read and driven through the accessibility tree (AT-SPI),
which does not show the foot note (WebKitGTK leaves plain text in the page's
footer out of it): the note is compared as drawn. The same text draws the
same pixels, and the note that says closing quits is the longer one.

Usage: xembed_tray.py <build folder>
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import no_tray_host  # noqa: E402
import run_e2e  # noqa: E402
import run_opener_picker  # noqa: E402
import session  # noqa: E402

MENU_LABELS = [label for label in run_e2e.TRAY_MENU if label]


def start_tray():
    tray = session.Process([sys.executable, os.path.join(session.HERE, "system_tray.py")],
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


def choose(c, page, tray, label):
    """Opens the docked icon's menu with a left click, checks its items and
    clicks the one with that label."""
    icon = run_e2e.wait_until("an icon in the tray", lambda: docked_icon(tray))
    subprocess.run(["xdotool", "mousemove", "--sync", str(icon["x"]), str(icon["y"]), "click",
                    "1"], check=True)
    items = run_e2e.wait_until("the tray menu", lambda: shown_menu_items(page))
    c.equal("the docked icon's menu", list(items), MENU_LABELS)
    page.click(items[label])


def press_for_status(page):
    """A command whose answer is a status: the page draws it."""
    page.press(page.button("Vede now"))


def tray_came(c, page, tray, program, window, when, in_tray):
    """Once the icon docks, the next status says the program stays in the
    tray, closing hides the window, and the tray's Quit ends the program."""
    tray.wait_for(lambda l: "docked" in l, what=f"the icon docked {when}")
    press_for_status(page)
    wait_note(window, f"the foot note saying the program stays in the tray {when}",
              lambda n: n == in_tray)
    close_hides(c, program, window, f"{when}, closing hides the window")
    # The menu is the program's own: it opens without a window shown.
    choose(c, page, tray, "Quit")
    c.equal(f"exit status after the tray's Quit {when}", program.wait(session.PATIENCE), 0)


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
        choose(c, page, tray, "Open varnok Vede")
        window = session.find_window(run_e2e.TITLE)[0]
        in_tray = wait_note(window, "the foot note", lambda n: True)
        subprocess.run(["import", "-window", window,
                        os.path.join(artifacts, "main-window-system-tray.png")], check=True)
        close_hides(c, program, window, "with a system tray, closing hides the window")
        c.equal("nothing is said about a missing tray", no_tray_host.told(program), [])

        # The tray goes away.
        tray.send("quit")
        tray.wait(session.PATIENCE)
        subprocess.run([binary], env=env, timeout=session.PATIENCE, check=True)
        session.wait_mapped(window, True)
        press_for_status(page)
        quits = wait_note(window, "the foot note after the tray went",
                          lambda n: n[0] != in_tray[0])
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

        # A StatusNotifier watcher without a host: the indicator registers
        # there and docks nothing, so the system tray does not count until
        # the watcher goes.
        watcher = session.Process([sys.executable, os.path.join(session.HERE, "bare_watcher.py")],
                                  json_lines=True, stdin=True)
        watcher.wait_for(lambda l: l.get("watcher"), what="the bare watcher")
        tray = start_tray()
        program = session.Process([binary], env=env)
        window = session.find_window(run_e2e.TITLE)[0]
        run_e2e.wait_until("the line about the missing tray host",
                           lambda: no_tray_host.told(program))
        wait_note(window, "the foot note saying closing quits, beside a bare watcher",
                  lambda n: n == quits)
        watcher.kill()
        tray_came(c, page, tray, program, window, "with the watcher gone", in_tray)
    except Exception:
        if program:
            print("program output:", program.lines[-20:], program.stderr[-20:])
        if tray:
            print("tray output:", tray.lines[-20:], tray.stderr[-20:])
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
