#!/usr/bin/python3
"""The real program end to end: build/varnok-vede under Xvfb, in a private
D-Bus session with gnome-keyring unlocked and holding an upload key, HOME in a
temporary folder holding a game install, VARNOK_SITE on the loopback test
site, the URL opener replaced by a recorder and a small tray host.

Usage: run_e2e.py <build folder>
Artifacts (a screenshot of the main window) go to tests/e2e/artifacts/.
"""

import json
import os
import re
import secrets
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session  # noqa: E402

TITLE = "varnok Vede"
MARKER = "-- Written by varnok Vede so the addon knows the app is set up on this computer."
PRICES = 'VarnokPrices = { at = 1700000000, house = "Test House", p = {[123]={45,67,8,9},[7]={1},} }'
SAVED = 'VarnokVivureDB = {\n  ["sales"] = { 1, 2, 3 },\n}\n'
TRAY_MENU = ["Open varnok Vede", "Vede now", None, "Search varnok", "My market", "Deals",
             "Price movers", None, "My ledger", "My auctions", "My watchlist", "Price alerts",
             None, "Quit"]


def key_prefix(build):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        return re.search(r"^VEDE_KEY_PREFIX:STRING=(.*)$", f.read(), re.M).group(1)


def store_key(key):
    """The upload key into the unlocked keyring, as the program's schema has it."""
    subprocess.run(["secret-tool", "store", "--label=varnok Vede upload key",
                    "xdg:schema", "com.varnok.razuvada.UploadKey",
                    "service", "varnok-razuvada", "account", "upload-key"],
                   input=key.encode(), check=True)


def make_game(home):
    game = os.path.join(home, "Applications", "World of Warcraft", "_forever_")
    saved = os.path.join(game, "WTF", "Account", "ACCOUNT1", "SavedVariables", "VarnokVivure.lua")
    addon = os.path.join(game, "Interface", "AddOns", "VarnokVivure")
    os.makedirs(os.path.dirname(saved))
    os.makedirs(addon)
    with open(saved, "w") as f:
        f.write(SAVED)
    old = time.time() - 120  # not "written in the last 3 seconds"
    os.utime(saved, (old, old))
    with open(os.path.join(addon, "VarnokVivure.toc"), "w") as f:
        f.write("## Interface: 11507\n## Version: 1.0.0\n## Title: varnok Vivure\n")
    sync_app = os.path.join(addon, "SyncApp.lua")
    with open(sync_app, "w") as f:
        f.write("VarnokSyncApp = nil\n")
    return game, sync_app


def linked_game(build, schedule=None):
    """Unlocks the keyring and stores a fresh upload key, makes the game under
    HOME and, given a schedule, settings that name the game. Returns the key, the
    game folder and its SyncApp.lua."""
    subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input=b"e2e",
                   stdout=subprocess.DEVNULL, check=True)
    key = key_prefix(build) + secrets.token_hex(16)
    store_key(key)
    game, sync_app = make_game(os.environ["HOME"])
    if schedule is not None:
        config = os.path.join(os.environ["XDG_CONFIG_HOME"], "com.varnok.razuvada")
        os.makedirs(config)
        with open(os.path.join(config, "settings.json"), "w") as f:
            json.dump({"folder": game, "schedule": schedule}, f)
    return key, game, sync_app


def url_recorder(root):
    """An xdg-open that writes each address it is given to a file: the folder
    to put first in PATH, and that file."""
    recorder_dir = os.path.join(root, "bin")
    opened = os.path.join(root, "opened.txt")
    os.makedirs(recorder_dir)
    with open(os.path.join(recorder_dir, "xdg-open"), "w") as f:
        f.write(f'#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a"; done >> "{opened}"\n')
    os.chmod(os.path.join(recorder_dir, "xdg-open"), 0o755)
    return recorder_dir, opened


def start_program(binary, env, *args):
    proc = session.Process([binary, *args], env=env)
    return proc


def wait_until(what, test, timeout=session.PATIENCE):
    return session.wait_until(what, test, timeout)


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def main():
    session.enter_private_session()
    build = os.path.abspath(sys.argv[1])
    binary = os.path.join(build, "varnok-vede")
    root = os.environ[session.INNER]
    home = os.environ["HOME"]
    artifacts = os.path.join(session.HERE, "artifacts")
    os.makedirs(artifacts, exist_ok=True)
    c = session.Checks()

    key, game, sync_app = linked_game(build)
    settings = os.path.join(os.environ["XDG_CONFIG_HOME"], "com.varnok.razuvada", "settings.json")

    recorder_dir, opened = url_recorder(root)

    xvfb = session.Xvfb()
    site = session.start_site(build, key)
    host = session.start_tray_host()
    env = dict(os.environ, PATH=recorder_dir + ":" + os.environ["PATH"])
    env.pop("VEDE_E2E_KEY", None)
    program = None
    try:
        base = session.site_base(site)
        env["VARNOK_SITE"] = base
        host.wait_for(lambda l: l.get("watcher"), what="the tray host")

        # First run: no settings, a key in the keyring, the game under HOME.
        started = time.time()
        program = start_program(binary, env)
        main_win = session.find_window(TITLE)
        info = session.window_info(main_win[0])
        c.equal("main window inner size", (info["width"], info["height"]), (980, 590))
        c.equal("main window centred", (info["x"], info["y"]), ((1280 - 980) // 2, (1024 - 590) // 2))

        text = wait_until("settings.json", lambda: read(settings))
        c.true("first-run search saved the folder", f'"folder": "{game}"' in text, text)

        site.wait_for(lambda l: l.get("path") == "/static/downloads/version.txt",
                      what="the page's latest_addon call at the site")

        # The worker's first passes (a tick every 10 s): upload, marker, prices.
        upload = site.wait_for(lambda l: l.get("path") == "/api/v1/vivure/upload",
                               what="the upload")
        c.equal("upload request", (upload["method"], upload["bearer_ok"], upload["content_type"],
                                   upload["body"]), ("POST", True, "text/plain", SAVED))
        prices = site.wait_for(lambda l: l.get("path") == "/api/v1/sync/prices",
                               what="the prices request")
        c.equal("prices request", (prices["method"], prices["bearer_ok"]), ("GET", True))

        def sync_app_done():
            lines = (read(sync_app) or "").split("\n")
            return lines if len(lines) >= 3 and lines[2] == PRICES else None
        lines = wait_until("SyncApp.lua with marker and prices", sync_app_done)
        c.equal("SyncApp.lua line 1", lines[0], MARKER)
        c.true("SyncApp.lua line 2", re.fullmatch(
            r'VarnokSyncApp = \{ version = "0\.3\.0", seen = \d+(, uploaded = \d+)? \}',
            lines[1]), lines[1])
        c.equal("SyncApp.lua ends after line 3", lines[3:], [""])
        # Recorded in the settings once the pass has ended, just after the file.
        c.true("the uploaded file is recorded", wait_until(
            "the upload recorded in the settings", lambda: "ACCOUNT1" in (read(settings) or "")))
        print(f"e2e: upload, marker and prices {time.time() - started:.1f} s after launch")

        time.sleep(0.3)  # let the last status draw settle
        subprocess.run(["import", "-window", main_win[0],
                        os.path.join(artifacts, "main-window.png")], check=True)

        # The tray menu, as a host sees it.
        tray = host.wait_for(lambda l: "item" in l, what="the tray item")
        c.equal("tray menu", [e.get("label") for e in tray["menu"]], TRAY_MENU)
        c.equal("tray tooltip", tray["item"]["Title"], TITLE)

        # Closing hides; a second launch hands over, exits 0 and shows the window.
        session.request_close(main_win[0])
        session.wait_mapped(main_win[0], False)
        time.sleep(0.2)
        c.true("closing leaves the program running", program.alive())
        # It hands over before it starts the desktop part: it needs no display.
        no_display = {k: v for k, v in env.items() if k != "DISPLAY"}
        second = subprocess.run([binary], env=no_display, timeout=session.PATIENCE,
                                capture_output=True)
        c.equal("second launch exit status (without a display)", second.returncode, 0)
        session.wait_mapped(main_win[0], True)

        # Quit from the tray ends the program with status 0.
        host.send("click Quit")
        c.equal("exit status after Quit", program.wait(session.PATIENCE), 0)
        outputs = [program]

        # "--hidden" with a key and a saved folder: the window stays unmapped.
        mark = len(host.lines)
        program = start_program(binary, env, "--hidden")
        host.wait_for(lambda l: "item" in l, after=mark, what="the tray item again")
        site_mark = len(site.lines)
        site.wait_for(lambda l: l.get("path") == "/static/downloads/version.txt", after=site_mark,
                      what="the hidden page's first command")
        time.sleep(0.3)
        c.equal("--hidden keeps the main window unmapped", session.mapped_windows(TITLE), [])
        host.send("click Quit")
        c.equal("exit status after Quit (hidden)", program.wait(session.PATIENCE), 0)
        c.equal("no browser opened", read(opened), None)

        # The key is in the keyring and nowhere else.
        outputs += [program, site, host]
        c.equal("with a tray host nothing is said about one",
                [line for p in outputs[:2] for line in p.stderr if "tray host" in line], [])
        printed = "\n".join(str(l) for p in outputs for l in p.lines + p.stderr)
        c.true("the key was never printed", key not in printed)
        keyrings = os.path.join(os.environ["XDG_DATA_HOME"], "keyrings")
        for folder, _, files in os.walk(root):
            for name in files:
                path = os.path.join(folder, name)
                if (path.startswith(keyrings + os.sep) or os.path.islink(path) or
                        not os.path.isfile(path)):
                    continue
                with open(path, "rb") as f:
                    c.true("the key is in no file", key.encode() not in f.read(), path)
    finally:
        if program:
            program.kill()
        host.kill()
        site.kill()
        xvfb.stop()
    c.finish("e2e")


if __name__ == "__main__":
    main()
