#!/usr/bin/python3
"""The real program when its X11 system tray dies or restarts while it runs,
with a tray that does not hand docked icons back (they die with it, as with
tint2): the program keeps running and reports no X error.

- Started at login ("--hidden", a key and a folder) with the icon docked, the
  tray is killed (SIGKILL): the program keeps running, and since nothing can
  bring the hidden window back, it shows the window after the start's grace
  for a tray and says once why.
- A tray that comes back gets a new icon; its menu works, and closing the
  main window hides it again.
- The tray is killed and restarted within the grace (a panel restarting): the
  icon docks in the new tray and the window stays hidden; nothing more is
  said. The tray's Quit ends the program with status 0.

Usage: tray_loss.py <build folder>
"""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import no_tray_host  # noqa: E402
import run_e2e  # noqa: E402
import run_opener_picker  # noqa: E402
import session  # noqa: E402
import xembed_tray  # noqa: E402

X_ERRORS = ("X Window System error", "BadWindow", "BadDrawable", "BadPicture",
            "unexpectedly destroyed")


def x_errors(program):
    return [line for line in program.stderr if any(e in line for e in X_ERRORS)]


def kill(tray):
    tray.proc.send_signal(signal.SIGKILL)
    tray.wait(session.PATIENCE)


def main():
    session.enter_private_session()
    build = os.path.abspath(sys.argv[1])
    binary = os.path.join(build, "varnok-vede")
    c = session.Checks()
    key, _, _ = run_e2e.linked_game(build, "saved")
    xvfb = session.Xvfb()
    site = session.start_site(build, key)
    program = tray = None
    try:
        env = dict(os.environ, VARNOK_SITE=session.site_base(site))
        page = run_opener_picker.Page()

        tray = xembed_tray.start_tray(hand_back=False)
        program = session.Process([binary, "--hidden"], env=env)
        tray.wait_for(lambda l: "docked" in l, what="the icon docked in the tray")

        # Killed with the icon docked: the icon's window dies with the tray.
        kill(tray)
        killed = time.time()
        run_e2e.wait_until("the window shown, or the program's end",
                           lambda: session.mapped_windows(run_e2e.TITLE) or not program.alive())
        waited = time.time() - killed
        c.true("the program survives its tray's death", program.alive(), str(program.stderr[-5:]))
        window = session.find_window(run_e2e.TITLE)[0]
        c.true("the hidden window waits the grace for a tray first",
               waited >= no_tray_host.HOST_WAIT - 0.5, f"{waited:.1f} s")
        run_e2e.wait_until("the line about the missing tray", lambda: no_tray_host.told(program))

        # A tray that comes back gets a new icon, with its menu (on a right
        # click here).
        tray = xembed_tray.start_tray(hand_back=False)
        xembed_tray.choose(c, page, tray, "Search varnok", button=3)
        search = session.find_window(no_tray_host.SEARCH_TITLE)[0]
        session.request_close(search)
        session.wait_mapped(search, False)
        xembed_tray.close_hides(c, program, window, "with the tray back, closing hides the window")

        # Killed and restarted within the grace: the window stays hidden.
        icon = xembed_tray.docked_icon(tray)["docked"]
        kill(tray)
        killed = time.time()
        tray = xembed_tray.start_tray(hand_back=False)
        tray.wait_for(lambda l: "docked" in l and l["docked"] != icon,
                      what="the icon docked in the restarted tray")
        # Past the grace, with room to spare: the window would have shown by now.
        time.sleep(max(0.0, killed + 2 * no_tray_host.HOST_WAIT - time.time()))
        c.equal("a tray restarted within the grace keeps the window hidden",
                session.mapped_windows(run_e2e.TITLE), [])
        c.equal("said once, for the tray that stayed away", len(no_tray_host.told(program)), 1)

        xembed_tray.choose(c, page, tray, "Quit")
        c.equal("exit status after the tray's Quit", program.wait(session.PATIENCE), 0)
        c.equal("no X error was reported", x_errors(program), [])
    except Exception:
        xembed_tray.show_output(program, tray)
        raise
    finally:
        if program:
            program.kill()
        if tray:
            tray.kill()
        site.kill()
        xvfb.stop()
    c.finish("e2e tray loss")


if __name__ == "__main__":
    main()
