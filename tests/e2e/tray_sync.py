#!/usr/bin/python3
"""The tray's "Vede now" in the real program: each click starts a forced pass
on a thread of its own, which sends the saved file again although the worker
has already sent it; the program keeps running and quits from the tray.

Usage: tray_sync.py <build folder>
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_e2e  # noqa: E402
import session  # noqa: E402


def main():
    session.enter_private_session()
    build = os.path.abspath(sys.argv[1])
    binary = os.path.join(build, "varnok-vede")
    c = session.Checks()
    key, _, _ = run_e2e.linked_game(build, "saved")
    xvfb = session.Xvfb()
    site = session.start_site(build, key)
    host = session.start_tray_host()
    program = None
    try:
        env = dict(os.environ, VARNOK_SITE=session.site_base(site))
        program = session.start_beside_tray_host([binary], env, host)
        upload = lambda l: l.get("path") == "/api/v1/vivure/upload"  # noqa: E731
        site.wait_for(upload, what="the worker's upload")
        time.sleep(0.5)

        # The file is unchanged: only the clicks' forced passes send it again.
        # (The tray host reads one command at a time: one click, then the next.)
        for click in ("first", "second"):
            mark = len(site.lines)
            host.send("click Vede now")
            sent = site.wait_for(upload, after=mark, what=f"the {click} click's upload")
            c.equal(f"the {click} click's pass sends the saved file",
                    (sent["method"], sent["bearer_ok"]), ("POST", True))
        c.true("the program still runs", program.alive())

        host.send("click Quit")
        c.equal("exit status after Quit", program.wait(session.PATIENCE), 0)
    finally:
        if program:
            program.kill()
        host.kill()
        site.kill()
        xvfb.stop()
    c.finish("e2e tray sync")


if __name__ == "__main__":
    main()
