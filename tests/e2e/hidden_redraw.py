#!/usr/bin/python3
"""The real program keeps drawing while its main window is hidden: a saved file
written while the window is closed is uploaded, the "status" event reaches the
hidden page, and the window shows the new picture as soon as it is shown again.

Usage: hidden_redraw.py <build folder>
"""

import hashlib
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_e2e  # noqa: E402
import session  # noqa: E402


def shot(window_id):
    return subprocess.run(["import", "-silent", "-window", window_id, "rgb:-"],
                          capture_output=True, timeout=session.PATIENCE, check=True).stdout


def picture(window_id):
    return hashlib.sha256(shot(window_id)).hexdigest()


def stable_picture(window_id, quiet=3.0, every=0.25):
    """The window's picture once the page has drawn (not one colour) and the
    picture has not changed for `quiet` seconds: on a loaded machine a page
    draws late, and a picture taken before would differ from any later one."""
    last, since = None, time.time()
    deadline = since + session.PATIENCE
    while last is None or time.time() - since < quiet:
        if time.time() > deadline:
            raise AssertionError("the window's picture did not settle")
        pixels = shot(window_id)
        blank = pixels == pixels[:3] * (len(pixels) // 3)
        now = None if blank else hashlib.sha256(pixels).hexdigest()
        if now != last:
            last, since = now, time.time()
        time.sleep(every)
    return last


def main():
    session.enter_private_session()
    build = os.path.abspath(sys.argv[1])
    binary = os.path.join(build, "varnok-vede")
    c = session.Checks()
    key, game, _ = run_e2e.linked_game(build, "saved")
    saved = os.path.join(game, "WTF", "Account", "ACCOUNT1", "SavedVariables", "VarnokVivure.lua")
    xvfb = session.Xvfb()
    site = session.start_site(build, key)
    host = session.start_tray_host()  # without one, closing the window would end the program
    program = None
    try:
        env = dict(os.environ, VARNOK_SITE=session.site_base(site))
        program = session.start_beside_tray_host([binary], env, host)
        window = session.find_window(run_e2e.TITLE)[0]
        upload = lambda l: l.get("path") == "/api/v1/vivure/upload"  # noqa: E731
        site.wait_for(upload, what="the first upload")
        before = stable_picture(window)  # with the status of that pass drawn

        session.request_close(window)
        session.wait_mapped(window, False)
        mark = len(site.lines)
        with open(saved, "a") as f:
            f.write("-- more\n")
        recent = time.time() - 10  # not "written in the last 3 seconds"
        os.utime(saved, (recent, recent))
        site.wait_for(upload, after=mark, what="the upload while hidden")
        time.sleep(1)

        # Shown again by a second launch: the page drew the new status while hidden.
        subprocess.run([binary], env=env, timeout=session.PATIENCE, check=True)
        session.wait_mapped(window, True)
        c.true("the hidden page drew the status of the upload",
               run_e2e.wait_until("the new picture", lambda: picture(window) != before))
        c.true("the program still runs", program.alive())
    finally:
        if program:
            program.kill()
        host.kill()
        site.kill()
        xvfb.stop()
    c.finish("e2e hidden redraw")


if __name__ == "__main__":
    main()
