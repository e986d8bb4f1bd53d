#!/usr/bin/python3
"""The real program with files far larger than memory where it reads whole
files: settings.json, the addon's VarnokVivure.toc and SyncApp.lua, each a
64 GiB sparse file (no room taken on the disk). The program starts as with no
settings: the first-run search finds the game and saves its folder over the
huge settings file; the worker's ticks read the huge SyncApp.lua as an
unreadable one (never written) and go on with their prices and upload; the
program stays small and quits from the tray.

Usage: huge_files_e2e.py <build folder>
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_e2e  # noqa: E402
import session  # noqa: E402

HUGE = 64 << 30


def sparse(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(HUGE)


def peak_kib(pid):
    """The process's peak resident size (VmHWM), in KiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def main():
    session.enter_private_session()
    build = os.path.abspath(sys.argv[1])
    binary = os.path.join(build, "varnok-vede")
    c = session.Checks()
    key, game, sync_app = run_e2e.linked_game(build)
    settings = os.path.join(os.environ["XDG_CONFIG_HOME"], "com.varnok.razuvada", "settings.json")
    toc = os.path.join(os.path.dirname(sync_app), "VarnokVivure.toc")
    for path in (settings, toc, sync_app):
        sparse(path)

    xvfb = session.Xvfb()
    site = session.start_site(build, key)
    host = session.start_tray_host()
    program = None
    try:
        env = dict(os.environ, VARNOK_SITE=session.site_base(site))
        program = session.start_beside_tray_host([binary], env, host)

        def saved():
            if os.path.getsize(settings) == HUGE:
                return None
            return run_e2e.read(settings)
        text = run_e2e.wait_until("the first-run search's settings", saved)
        c.true("the huge settings file read as none: the game found and saved",
               f'"folder": "{game}"' in text, text)

        # A tick reads SyncApp.lua in its marker step, fetches prices and reads
        # it again, then uploads; the upload makes the next tick fetch prices.
        prices = lambda l: l.get("path") == "/api/v1/sync/prices"  # noqa: E731
        upload = lambda l: l.get("path") == "/api/v1/vivure/upload"  # noqa: E731
        site.wait_for(prices, what="the first tick's prices")
        site.wait_for(upload, what="the first tick's upload")
        site.wait_for(prices, after=len(site.lines), what="the next tick's prices")
        c.equal("the huge SyncApp.lua is left as it was", os.path.getsize(sync_app), HUGE)
        c.equal("the huge version file is left as it was", os.path.getsize(toc), HUGE)
        c.true("the program still runs", program.alive())
        peak = peak_kib(program.proc.pid)
        print(f"e2e: the program's peak resident size {peak} KiB")
        c.true("the program's peak size stays far below a whole file", peak < 1 << 20,
               f"{peak} KiB")

        host.send("click Quit")
        c.equal("exit status after Quit", program.wait(session.PATIENCE), 0)
    finally:
        if program:
            program.kill()
        host.kill()
        site.kill()
        xvfb.stop()
    c.finish("e2e huge files")


if __name__ == "__main__":
    main()
