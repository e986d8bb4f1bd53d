#!/usr/bin/python3
"""The installed program end to end: cmake --install into a temporary DESTDIR
whose path needs quoting, then that copy under Xvfb (private D-Bus session,
tray host, loopback test site): its window has the class the launcher names,
its tray item registers, and start at login, switched on by the page's
checkbox, writes an entry whose Exec starts the installed copy, also after an
upgrade replaced the running binary; the entry, launched as a desktop would
launch it, starts the program hidden.

Usage: installed_e2e.py <build folder>
"""

import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_entry  # noqa: E402
import run_e2e  # noqa: E402
import session  # noqa: E402

from gi.repository import GLib  # noqa: E402

IDENT = "com.varnok.razuvada"
# Where the footer's "Start with the computer" checkbox sits in the main window.
AUTOSTART_BOX = (30, 541)


def drawn(window_id):
    """True once the window shows more than its background."""
    shot = subprocess.run(["import", "-silent", "-window", window_id, "gray:-"],
                          capture_output=True).stdout
    return len(set(shot)) > 8


def running(binary):
    """The argument lists of the processes running this binary."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = [a.decode(errors="surrogateescape") for a in f.read().split(b"\0")[:-1]]
        except OSError:
            continue
        if argv and argv[0] == binary:
            found.append(argv)
    return found


def click(window_id, x, y):
    subprocess.run(["xdotool", "mousemove", "--window", window_id, str(x), str(y), "click", "1"],
                   check=True)


def main():
    session.enter_private_session()
    build = os.path.abspath(sys.argv[1])
    root = os.environ[session.INNER]
    artifacts = os.path.join(session.HERE, "artifacts")
    os.makedirs(artifacts, exist_ok=True)
    c = session.Checks()

    # Installed, then moved below a name a desktop entry must quote (CMake
    # itself cannot install below a backslash). No "%": GLib checks that the
    # program exists before it expands "%%", so it never launches such a path.
    stage = os.path.join(root, "stage")
    subprocess.run(["cmake", "--install", build, "--prefix", "/usr"], check=True,
                   stdout=subprocess.DEVNULL, env=dict(os.environ, DESTDIR=stage))
    tree = os.path.join(root, 'inst a$b"c\\d`e')
    os.rename(stage, tree)
    binary = os.path.join(tree, "usr", "bin", "varnok-vede")
    launcher, _ = desktop_entry.read(os.path.join(tree, "usr", "share", "applications",
                                             IDENT + ".desktop"))
    autostart = os.path.join(os.environ["XDG_CONFIG_HOME"], "autostart", IDENT + ".desktop")

    xvfb = session.Xvfb()
    # Linked, with a game: the state in which a start at login stays hidden.
    key, _, _ = run_e2e.linked_game(build, schedule="manual")
    site = session.start_site(build, key)
    host = session.start_tray_host()
    program = None
    try:
        env = dict(os.environ, VARNOK_SITE=session.site_base(site))
        program = session.start_beside_tray_host([binary], env, host)
        win = session.find_window(run_e2e.TITLE)[0]
        wm_class = session.xprop(win, "WM_CLASS")
        c.true("the window's class is the launcher's StartupWMClass",
               f'"{launcher["StartupWMClass"]}"' in wm_class.split("=", 1)[-1].split(", ")[-1],
               f"{wm_class.strip()} vs {launcher['StartupWMClass']}")
        site.wait_for(lambda l: l.get("path") == "/static/downloads/version.txt",
                      what="the page's first command")
        run_e2e.wait_until("the page drawn", lambda: drawn(win))
        subprocess.run(["import", "-window", win, os.path.join(artifacts, "installed.png")])

        def entry_argv():
            try:
                return desktop_entry.read(autostart)[1]
            except GLib.Error:
                return None

        click(win, *AUTOSTART_BOX)
        argv = run_e2e.wait_until("the start-at-login entry", entry_argv)
        c.equal("start at login runs the installed copy", argv, [binary, "--hidden"])

        # An upgrade replaces the binary while the program runs.
        shutil.copy2(binary, binary + ".new")
        os.rename(binary + ".new", binary)
        click(win, *AUTOSTART_BOX)
        run_e2e.wait_until("the entry removed", lambda: not os.path.exists(autostart))
        click(win, *AUTOSTART_BOX)
        argv = run_e2e.wait_until("the entry again after the upgrade", entry_argv)
        c.equal("after an upgrade it names the new binary", argv, [binary, "--hidden"])

        host.send("click Quit")
        c.equal("exit status after Quit", program.wait(session.PATIENCE), 0)

        # The entry as the desktop launches it at login: the program, hidden.
        mark = len(host.lines)
        subprocess.run(["gio", "launch", autostart], check=True, env=env, timeout=session.PATIENCE)
        host.wait_for(lambda l: "item" in l, after=mark, what="the tray item at login")
        c.equal("started at login", running(binary), [[binary, "--hidden"]])
        time.sleep(0.5)
        c.equal("started at login, the window stays hidden", session.mapped_windows(run_e2e.TITLE),
                [])
        host.send("click Quit")
        run_e2e.wait_until("the end of the program started at login", lambda: not running(binary))
    finally:
        for proc in filter(None, (program, host, site)):
            proc.kill()
        xvfb.stop()
    c.finish("installed e2e")


if __name__ == "__main__":
    main()
