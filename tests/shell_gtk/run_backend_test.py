#!/usr/bin/python3
"""The GTK backend under Xvfb in a private D-Bus session, through the harness
program: windows, the stored pages and their policy, the page API and its
access rule, close requests, single instance, tasks, shortcuts, autostart,
the URL opener, the folder picker and the exit code.

Usage: run_backend_test.py <harness> <page folder> [<harness on ui/> <ui folder>]
"""

import base64
import hashlib
import re
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import session  # noqa: E402

POLICY = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:"
REFUSED = {"rejected": "This page may not call the program."}
NAVIGATION = {"go-back", "go-forward", "stop", "reload"}
PICKER = "Choose your World of Warcraft folder"
NOT_FOUND = "World of Warcraft: Forever was not found by itself. Choose the folder below."
NOT_GAME = "That folder is not a World of Warcraft folder. Pick the one that holds _forever_."


def script_hash(path):
    with open(path, "rb") as f:
        return "'sha256-" + base64.b64encode(hashlib.sha256(f.read()).digest()).decode() + "'"


def expected_policy(pages):
    return (POLICY + "; script-src 'self' " + script_hash(os.path.join(pages, "app.js")) + " " +
            script_hash(os.path.join(pages, "search.js")))


def step(harness, *args, cwd=None):
    """Runs a step in the running harness through a second launch."""
    done = subprocess.run([harness, "step", *args], cwd=cwd, timeout=session.PATIENCE,
                          capture_output=True)
    return done.returncode


def answer_picker(title, folder):
    """Types a folder into the picker of that title and accepts it. (Typed
    slowly: the entry's completion races fast typing.)"""
    dialog = session.find_window(title)
    session.wait_mapped(dialog[0], True)
    # No window manager here to give the new dialog the focus.
    for keys in (["windowfocus", "--sync", dialog[0]], ["key", "alt+Home"], ["key", "ctrl+l"],
                 ["type", "--delay", "40", folder], ["key", "Return"]):
        time.sleep(0.15)
        subprocess.run(["xdotool"] + keys, check=True)


def read_whole_lines(path):
    """The file's text once it ends a line (a writer may be midway)."""
    try:
        with open(path) as f:
            text = f.read()
    except FileNotFoundError:
        return None
    return text if text.endswith("\n") else None


def is_step(name):
    return lambda line: line.get("step") == name


def start(harness, env):
    proc = session.Process([harness], env=env, json_lines=True)
    proc.wait_for(lambda l: l.get("ready") is True, what="the harness to start")
    proc.wait_for(lambda l: l.get("loaded") == "main", what="the main page")
    return proc


def check_pages_and_access(c, harness, pages, env, tag):
    """Policy header, page API, refusal of other windows and origins."""
    proc = start(harness, env)
    try:
        step(harness, "csp")
        got = proc.wait_for(is_step("csp"), what="the policy check")["result"]
        c.equal(f"{tag}: policy the page runs under", (got["violation"] or {}).get("policy"),
                expected_policy(pages))
        c.equal(f"{tag}: inline script added later", got["inlineLate"], False)

        step(harness, "access")
        results = {}
        for _ in range(2):
            line = proc.wait_for(lambda l: l.get("step") == "access" and l["window"] not in results,
                                 what="the access checks")
            results[line["window"]] = line["result"]
        c.equal(f"{tag}: our page in another window", results["other"]["answer"], REFUSED)
        with open(os.path.join(pages, "index.html")) as f:
            title = re.search(r"<title>(.*?)</title>", f.read()).group(1)
        c.equal(f"{tag}: a path without a page serves index.html", results["other"]["title"],
                title)
        c.equal(f"{tag}: a foreign page in the search window", results["search"]["answer"],
                REFUSED)
        c.equal(f"{tag}: the bridge is in every page", results["search"]["bridge"], "object")
        calls = [l for l in proc.lines if "call" in l and l["window"] != "main"]
        c.equal(f"{tag}: calls that reached the program from elsewhere", calls, [])
        return proc
    except Exception:
        proc.kill()
        raise


def main():
    session.enter_private_session()
    harness, pages = os.path.abspath(sys.argv[1]), sys.argv[2]
    real = [os.path.abspath(sys.argv[3]), sys.argv[4]] if len(sys.argv) > 4 else []
    root = os.environ[session.INNER]
    xvfb = session.Xvfb()
    c = session.Checks()

    # The URL opener is replaced by a recorder on PATH.
    recorder_dir = os.path.join(root, "bin")
    record = os.path.join(root, "opened.txt")
    os.makedirs(recorder_dir, exist_ok=True)
    with open(os.path.join(recorder_dir, "xdg-open"), "w") as f:
        f.write(f'#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a"; done >> "{record}"\n')
    os.chmod(os.path.join(recorder_dir, "xdg-open"), 0o755)
    env = dict(os.environ, PATH=recorder_dir + ":" + os.environ["PATH"])
    # The program's slow commands run here too; their site refuses at once.
    env["VARNOK_SITE"] = "http://127.0.0.1:9"

    host = session.start_tray_host()
    try:
        host.wait_for(lambda l: l.get("watcher"), what="the tray host")
        proc = check_pages_and_access(c, harness, pages, env, "stand-in")

        # The tray as a StatusNotifier host sees it.
        got = host.wait_for(lambda l: "item" in l, what="the tray item")
        for line in host.lines:
            if "error" in line:
                print("tray host (retried):", line)
        c.equal("tray menu", got["menu"], [{"label": "Open harness", "enabled": True},
                                           {"separator": True},
                                           {"label": "Quit", "enabled": True}])
        c.equal("tray tooltip (title)", got["item"]["Title"], "harness")
        icon = os.path.join(got["item"]["IconThemePath"], got["item"]["IconName"] + ".png")
        with open(icon, "rb") as f:
            head = f.read(24)
        c.equal("tray icon is the 32x32 window icon", (head[:8], head[16:24]),
                (b"\x89PNG\r\n\x1a\n", bytes([0, 0, 0, 32, 0, 0, 0, 32])))
        host.send("click Open harness")
        c.equal("tray item chosen", proc.wait_for(lambda l: "menu" in l, what="the menu id"),
                {"menu": "open"})

        # The web process runs in WebKit's sandbox.
        pid = proc.wait_for(lambda l: l.get("ready") is True)["pid"]
        sandboxed = [cmd for cmd in session.descendants(pid).values()
                     if cmd.startswith("/usr/bin/bwrap") and "WebKitWebProcess" in cmd]
        c.true("web process sandboxed", sandboxed, str(session.descendants(pid)))

        # The main window as configured.
        main_win = session.find_window("varnok Vede")
        info = session.window_info(main_win[0])
        c.equal("main window inner size", (info["width"], info["height"]), (980, 590))
        c.equal("main window centred", (info["x"], info["y"]), ((1280 - 980) // 2, (1024 - 590) // 2))
        c.true("main window mapped", info["mapped"])
        hints = session.xprop(main_win[0], "WM_NORMAL_HINTS")
        c.true("main window not resizable", "minimum size: 980 by 590" in hints and
               "maximum size: 980 by 590" in hints, hints)
        search = session.find_window("Search varnok")
        sinfo = session.window_info(search[0])
        c.equal("search window inner size", (sinfo["width"], sinfo["height"]), (560, 132))
        c.true("search window on top", "_NET_WM_STATE_ABOVE" in
               session.xprop(search[0], "_NET_WM_STATE"))
        # Window manager functions offered (Motif hints): move 4, minimise 8,
        # close 32; no resize (2) or maximise (16) on either window.
        for title, win, functions in (("main", main_win, "0x2c"), ("search", search, "0x24")):
            hints = session.xprop(win[0], "_MOTIF_WM_HINTS")
            c.true(f"{title} window functions", f"= 0x1, {functions}," in hints, hints)

        # The page API from the main window.
        step(harness, "bridge")
        got = proc.wait_for(is_step("bridge"), what="the bridge checks")["result"]
        want = {
            "bridgeAtStart": True, "appJs": True, "inline": False,
            "echo": {"value": {"a": 1, "s": 'caf\u00e9 \u2028 "q"'}},
            "noArgs": {"value": {}},
            "missing": {"rejected": "command Echo not found"},
            "fail": {"rejected": "failed on purpose"},
            "slow": {"value": "slow done"},
            "throws": {"rejected": "the background job failed: job broke"},
            "ghost": {"rejected": "The command gave no answer."},
            "badJson": {"rejected": "The command gave an answer that is not JSON."},
            "emit": {"value": None},
            "event": {"event": "ping", "payload": {"n": 5, "t": "</script>"}},
        }
        # The core's text reaches the page as written, keys in its order.
        order = [["linked", None], ["link_code", None], ["account_name", None],
                 ["files", [[["account", None], ["path", None], ["modified", None],
                             ["size", None]]]], ["error", None]]
        want["answerOrder"] = order
        want["eventOrder"] = order
        for key, value in want.items():
            c.equal(f"bridge {key}", got.get(key), value)
        c.true("an unlistened callback stays silent", "unlistenedFired" not in got)
        c.equal("events sent at once arrive in order", got.get("burst"), [1, 2, 3, 4, 5])

        # 40 MB of events, twice: the second time leaves the page's process
        # about as large as the first did (the first fills its allocator's
        # and collector's reserves). Each size is read once the collector has
        # caught up: on a loaded machine it runs late.
        def web_memory():
            return session.memory_kib(
                [pid for pid, cmd in session.descendants(proc.proc.pid).items()
                 if "WebKitWebProcess" in cmd and "bwrap" not in cmd])[2]
        sizes = []
        for _ in range(2):
            mark = len(proc.lines)
            step(harness, "flood")
            # Each event's call prints a line: wait as long as they come.
            got = proc.wait_for(is_step("flood"), after=mark, timeout=900, quiet=60,
                                what="2,000 events")
            c.equal("2,000 events of 20 kB arrive", got["result"], {"seen": 2000})
            sizes.append(session.settled_low(web_memory, margin=1024))
        print(f"page process (anonymous memory, settled) after each flood: {sizes} kB")
        c.true("the page's process does not keep the events it was handed",
               sizes[1] - sizes[0] < 16 * 1024, f"{sizes[1] - sizes[0]} kB more")

        step(harness, "reload")
        got = proc.wait_for(is_step("reload"), what="events after a reload")["result"]
        c.equal("events reach a reloaded page", got, {"after": "reload"})

        # The right-click menu: a text field keeps its editing items; the
        # page itself has nothing left to offer (no back, forward, stop or
        # reload), so no menu shows.
        for what, x, y in (("the page", 700, 500), ("a text field", 120, 465)):
            mark = len(proc.lines)
            subprocess.run(["xdotool", "mousemove", "--window", main_win[0], str(x), str(y),
                            "click", "3"], check=True)
            got = proc.wait_for(lambda l: "context_menu" in l, after=mark,
                                what=f"the menu of {what}")["context_menu"]
            if what == "the page":
                c.equal("menu of the page", got, [])
            else:
                c.true("a text field's menu keeps its editing items",
                       {"cut", "copy", "paste", "delete", "select-all"} <= set(got), str(got))
                c.true("a text field's menu neither starts nor ends with a separator",
                       got and got[0] != "no-action" and got[-1] != "no-action", str(got))
            c.equal(f"navigation in the menu of {what}",
                    NAVIGATION & set(got), set())

        # A close request hides the window; the process stays.
        session.request_close(main_win[0])
        proc.wait_for(lambda l: l.get("close") == "main", what="the close request")
        session.wait_mapped(main_win[0], False)
        time.sleep(0.2)
        c.true("closing leaves the process running", proc.alive())

        # A second launch hands over its arguments and folder, and exits 0,
        # before it starts the desktop part: it needs no display.
        no_display = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        second = subprocess.run([harness, "--hidden", "two words"], cwd=root, env=no_display,
                                timeout=session.PATIENCE)
        c.equal("second launch exit status (without a display)", second.returncode, 0)
        got = proc.wait_for(lambda l: "second" in l, what="the hand-over")
        c.equal("handed-over arguments", got["second"], [harness, "--hidden", "two words"])
        c.equal("handed-over folder", got["cwd"], root)
        session.wait_mapped(main_win[0], True)

        # Tasks and blocking jobs that wait for the main thread or each other.
        step(harness, "tasks")
        got = proc.wait_for(is_step("tasks"), what="the task checks")
        c.equal("tasks", {k: v for k, v in got.items() if k != "step"}, {
            "exists_main": True, "exists_none": False, "show_none": False, "focus_main": True,
            "register_from_task": True, "registered_from_task": True,
            "unregister_from_task": True, "blocking_done": 40,
            "thrown": "the background job failed: boom",
            "thrown_other": "the background job failed"})

        # Upload requests queued behind a running pass hold back none of the
        # other slow commands.
        step(harness, "hold_sync")
        proc.wait_for(is_step("hold_sync"), what="the pass in progress")
        step(harness, "held_pass")
        got = proc.wait_for(is_step("held_pass"), what="commands during a pass")
        c.equal("latest_addon during a pass", got["result"]["latest"], {"value": None})
        c.equal("find_game during a pass", got["result"]["found"], NOT_FOUND)
        step(harness, "release_sync")
        step(harness, "synced")
        got = proc.wait_for(is_step("synced"), what="the queued passes")
        c.equal("each queued sync_now answers after its pass", got["result"], ["0.3.0"] * 20)

        # Global shortcuts.
        step(harness, "shortcut")
        got = proc.wait_for(is_step("shortcut"), what="the shortcut registration")
        c.equal("shortcut registered", (got["registered"], got["again"], got["held"]),
                (True, True, True))
        subprocess.run(["xdotool", "key", "ctrl+alt+shift+f"], check=True)
        got = proc.wait_for(lambda l: "shortcut" in l, what="the shortcut press")
        c.equal("shortcut press", got, {"shortcut": "KeyF", "pressed": True})
        step(harness, "taken")
        got = proc.wait_for(is_step("taken"), what="the taken shortcut")
        c.equal("a shortcut held by another client", (got["registered"], got["held"]),
                (False, False))
        step(harness, "unregister")
        got = proc.wait_for(is_step("unregister"), what="the unregistration")
        c.equal("unregister", (got["unregistered"], got["again"], got["held"]), (True, False, False))
        # Desktop services.
        step(harness, "autostart")
        got = proc.wait_for(is_step("autostart"), what="autostart")
        c.equal("autostart", [got[k] for k in ("before", "enable", "after_enable", "disable",
                                               "after_disable", "enable_again")],
                [False, True, True, True, False, True])
        entry_path = os.path.join(os.environ["XDG_CONFIG_HOME"], "autostart",
                                  "com.varnok.razuvada.desktop")
        with open(entry_path) as f:
            entry = f.read().splitlines()
        c.true("autostart Exec", f"Exec={harness} --hidden" in entry, str(entry))
        c.true("autostart entry", "[Desktop Entry]" in entry and "Type=Application" in entry)
        with open(entry_path, "w") as f:
            f.write("[Desktop Entry]\nType=Application\nExec=/usr/bin/other --hidden\n")
        step(harness, "autostart")
        got = proc.wait_for(lambda l: l.get("step") == "autostart" and l is not got,
                            what="autostart on a foreign entry")
        c.equal("a foreign entry at our name is not ours", got["before"], False)

        step(harness, "config_dir")
        got = proc.wait_for(is_step("config_dir"), what="the configuration folder")
        c.equal("configuration folder", got["dir"],
                os.path.join(os.environ["XDG_CONFIG_HOME"], "com.varnok.razuvada"))

        url = "https://example.invalid/search?q=a%20b&x=$(touch nope);'"
        step(harness, "open_url", url)
        got = proc.wait_for(is_step("open_url"), what="the URL opener")
        c.equal("open_url result", got["ok"], True)
        c.equal("the opener got the address as one argument",
                session.wait_until("the opener's record", lambda: read_whole_lines(record)),
                url + "\n")
        c.true("nothing ran the address", not os.path.exists(os.path.join(root, "nope")))
        # An opener that finds no browser (xdg-open exits 3), held until the
        # checks below have their answers: the main thread does not wait for
        # it, nor does a worker that ignores the verdict; one that asks for
        # the verdict hears of the failure.
        release = os.path.join(root, "opener-may-end")
        with open(os.path.join(recorder_dir, "xdg-open"), "w") as f:
            f.write(f'#!/bin/sh\nwhile [ ! -e "{release}" ]; do sleep 0.05; done\nexit 3\n')
        mark = len(proc.lines)
        step(harness, "open_url", url)
        got = proc.wait_for(is_step("open_url"), after=mark,
                            what="the opener on main (it waits for nothing)")
        c.equal("the main thread does not wait for the opener", got["ok"], True)
        step(harness, "open_url_task_ignore", url)
        got = proc.wait_for(is_step("open_url_task_ignore"), what="the opener, verdict ignored")
        # A worker that waited would give up only after its 5 s limit.
        c.true("a task that ignores the verdict does not wait for it",
               got["ok"] and got["ms"] < 4000, str(got))
        open(release, "w").close()
        step(harness, "open_url_task", url)
        got = proc.wait_for(is_step("open_url_task"), what="the opener from a task")
        c.equal("a failing opener from a task", got["ok"], False)

        step(harness, "notify")
        got = proc.wait_for(is_step("notify"), what="the notification")
        c.equal("notification without a service", got["shown"], False)
        # Not the 25 s a call waits for an answer that never comes.
        c.true("a missing service fails at once", got["ms"] < 5000, f"{got['ms']} ms")
        # With a service: the program's icon, and the hint naming its launcher.
        service = session.Process([sys.executable, os.path.join(session.HERE, "notify_daemon.py")],
                                  json_lines=True)
        try:
            service.wait_for(lambda l: l.get("service"), what="the notification service")
            mark = len(proc.lines)
            step(harness, "notify")
            got = proc.wait_for(is_step("notify"), after=mark, what="the notification shown")
            c.equal("notification with a service", got["shown"], True)
            shown = service.wait_for(lambda l: "notify" in l, what="the notification")["notify"]
            c.equal("notification", [shown[k] for k in ("app_name", "icon", "summary", "body")],
                    ["varnok Vede", "com.varnok.razuvada", "Title", "Body"])
            c.equal("notification's desktop entry", shown["hints"].get("desktop-entry"),
                    "com.varnok.razuvada")
        finally:
            service.kill()

        # The folder picker, answered by typing a path.
        chosen = os.path.join(root, "p q")
        os.makedirs(chosen)
        step(harness, "pick")
        answer_picker("Choose a test folder", chosen)
        got = proc.wait_for(is_step("pick"), what="the folder picker")
        c.equal("picked folder", got["folder"], chosen)

        # The program's choose_folder asked nine times: one picker, modal to
        # the main window, and the other slow commands still answer.
        step(harness, "pickers")
        got = proc.wait_for(is_step("pickers"), what="the slow commands")["result"]
        c.equal("latest_addon with a picker open", got["latest"], {"value": None})
        c.equal("find_game with a picker open", got["found"], NOT_FOUND)
        dialog = session.find_window(PICKER)
        c.equal("pickers open", len(session.mapped_windows(PICKER)), 1)
        c.true("the picker belongs to the main window",
               main_win[0] in session.xprop(dialog[0], "WM_TRANSIENT_FOR"),
               session.xprop(dialog[0], "WM_TRANSIENT_FOR"))
        c.true("the picker is modal",
               "_NET_WM_STATE_MODAL" in session.xprop(dialog[0], "_NET_WM_STATE"))
        answer_picker(PICKER, chosen)
        deadline = time.time() + session.PATIENCE
        while True:
            mark = len(proc.lines)
            step(harness, "chosen")
            got = proc.wait_for(is_step("chosen"), after=mark,
                                what="the choose_folder answers")["result"]
            if len(got) == 9 or time.time() > deadline:
                break
            time.sleep(0.2)
        c.equal("every choose_folder got the picker's answer", got, [NOT_GAME] * 9)

        # Quit ends the process with the code although threads still run.
        step(harness, "quit", "7")
        c.equal("exit status", proc.wait(session.PATIENCE), 7)

        # A later start finds the old socket and becomes the first copy.
        proc = start(harness, env)
        step(harness, "quit", "0")
        c.equal("restart after exit", proc.wait(session.PATIENCE), 0)

        # The tray indicator that hears of the host before it has its bus
        # connection (a loaded machine) still reaches the host.
        mark = len(host.lines)
        race = os.path.join(os.path.dirname(harness), "libvede_tray_race.so")
        started = time.time()
        proc = start(harness, dict(env, LD_PRELOAD=race))
        got = host.wait_for(lambda l: "item" in l, after=mark,
                            what="the tray item after a lost start-up race")
        print(f"tray item after a lost start-up race: {time.time() - started:.1f} s")
        c.equal("tray after a lost start-up race", got["item"]["Title"], "harness")
        c.true("the race was lost (the indicator's warning)",
               any("g_dbus_proxy_new" in line for line in proc.stderr), str(proc.stderr[-5:]))
        step(harness, "quit", "0")
        proc.wait(session.PATIENCE)

        if real:
            proc = check_pages_and_access(c, real[0], real[1], env, "ui")
            first = [l["call"] for l in proc.lines if "call" in l]
            c.true("the pages' first commands reach the native side", len(first) > 0, str(first))
            step(real[0], "quit", "0")
            proc.wait(session.PATIENCE)
    finally:
        host.kill()
        xvfb.stop()
    c.finish("shell_gtk")


if __name__ == "__main__":
    main()
