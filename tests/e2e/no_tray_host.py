#!/usr/bin/python3
"""The real program on a desktop where nothing shows its tray icon (no
StatusNotifier watcher): "--hidden" shows the main window once the short wait
for a tray host has run out, the program says once on stderr that no host was
found, and closing the main window ends it with status 0. A tray host that
comes up later is used: the icon registers with it, its menu works and closing
the main window hides it again. A watcher that says no host is registered
counts as no host, until it says one is; a host lost after that is said
again. The tray's picture file is gone after the end.

Usage: no_tray_host.py <build folder>
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_e2e  # noqa: E402
import session  # noqa: E402

TOLD = "varnok Vede: no tray was found; closing the main window quits the program"
SEARCH_TITLE = "Search varnok"
HOST_WAIT = 5  # seconds the program waits at start for a tray host


def told(program):
    return [line for line in program.stderr if TOLD in line]


def close_ends(c, program, window, what, said=1):
    """A close request of the main window ends the program with status 0,
    which has said why once for each time the tray went missing."""
    session.request_close(window)
    try:
        c.equal(what, program.wait(session.PATIENCE), 0)
    except subprocess.TimeoutExpired:
        c.true(what, False)
    c.equal(f"{what}: said once for each loss", len(told(program)), said)


def main():
    session.enter_private_session()
    build = os.path.abspath(sys.argv[1])
    binary = os.path.join(build, "varnok-vede")
    icon_file = os.path.join(os.environ["XDG_RUNTIME_DIR"], "com.varnok.razuvada", "tray-icon.png")
    c = session.Checks()
    key, _, _ = run_e2e.linked_game(build, "saved")
    xvfb = session.Xvfb()
    site = session.start_site(build, key)
    program = host = watcher = None
    try:
        env = dict(os.environ, VARNOK_SITE=session.site_base(site))

        # Started at login with no tray host: the window comes once the wait runs out.
        launched = time.time()
        program = session.Process([binary, "--hidden"], env=env)
        run_e2e.wait_until("the line about the missing tray host", lambda: told(program))
        waited = time.time() - launched
        c.true("the window waits for a tray host first", waited >= HOST_WAIT - 0.1,
               f"{waited:.1f} s")
        window = session.find_window(run_e2e.TITLE, timeout=session.PATIENCE)[0]
        c.true("the tray's picture file is written", os.path.exists(icon_file))

        close_ends(c, program, window, "closing the main window ends the program")
        c.true("the tray's picture file is removed at the end", not os.path.exists(icon_file))

        # A plain start; the tray host comes up only after the wait.
        program = session.Process([binary], env=env)
        window = session.find_window(run_e2e.TITLE, timeout=session.PATIENCE)[0]
        run_e2e.wait_until("the line about the missing tray host", lambda: told(program))
        host = session.start_tray_host()
        host.wait_for(lambda l: l.get("watcher"), what="the tray host")
        tray = host.wait_for(lambda l: "item" in l, timeout=session.PATIENCE, what="the icon at the late host")
        c.equal("the late host gets the whole menu", [e.get("label") for e in tray["menu"]],
                run_e2e.TRAY_MENU)

        # Two rounds through the menu: by the second the program has the
        # host's answer about itself (the host answers in order).
        for _ in range(2):
            host.send("click Search varnok")
            search = session.find_window(SEARCH_TITLE, timeout=session.PATIENCE)[0]
            session.request_close(search)
            session.wait_mapped(search, False, timeout=session.PATIENCE)
        c.true("the search window's close leaves the program running", program.alive())

        session.request_close(window)
        session.wait_mapped(window, False, timeout=session.PATIENCE)
        second = subprocess.run([binary], env=env, timeout=session.PATIENCE, capture_output=True)
        c.equal("second launch exit status", second.returncode, 0)
        session.wait_mapped(window, True, timeout=session.PATIENCE)
        c.true("with the late host, closing hid the window", program.alive())

        host.send("click Quit")
        c.equal("exit status after Quit", program.wait(session.PATIENCE), 0)
        c.equal("said once, before the host came", len(told(program)), 1)
        c.true("the tray's picture file is removed at Quit", not os.path.exists(icon_file))
        host.kill()

        # A watcher whose host is not up (yet) is no tray host either.
        watcher = session.Process([sys.executable, os.path.join(session.HERE, "bare_watcher.py")],
                                  json_lines=True, stdin=True)
        watcher.wait_for(lambda l: l.get("watcher"), what="the bare watcher")
        program = session.Process([binary, "--hidden"], env=env)
        run_e2e.wait_until("the line about the missing tray host", lambda: told(program))
        window = session.find_window(run_e2e.TITLE, timeout=session.PATIENCE)[0]

        def tell(line):
            # Twice: the watcher answers in order, so the second question
            # shows that the answer to the first has arrived.
            for _ in range(2):
                mark = len(watcher.lines)
                watcher.send(line)
                watcher.wait_for(lambda l: l.get("asked") == (line == "host"), after=mark,
                                 timeout=session.PATIENCE, what=f"the program's question after {line!r}")

        tell("host")
        session.request_close(window)
        session.wait_mapped(window, False, timeout=session.PATIENCE)
        subprocess.run([binary], env=env, timeout=session.PATIENCE, check=True)
        session.wait_mapped(window, True, timeout=session.PATIENCE)
        c.true("once the watcher has a host, closing hides the window", program.alive())
        tell("nohost")
        close_ends(c, program, window, "with the host gone, closing ends the program", said=2)
    finally:
        if program:
            program.kill()
        if host:
            host.kill()
        if watcher:
            watcher.kill()
        site.kill()
        xvfb.stop()
    c.finish("e2e no tray host")


if __name__ == "__main__":
    main()
