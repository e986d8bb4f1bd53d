#!/usr/bin/python3
"""The real program started without HOME (and without XDG_CONFIG_HOME): it
takes its configuration folder from the password database's home, reads the
settings there, uploads and saves them there, and quits from the tray.

The password database's home (/root when the tests run as root) is the
session's home folder bound over it in a mount namespace of the program's
own, so nothing is written into the real one. Without that namespace the
scenario does not run the program at all.

Usage: no_home.py <build folder>
"""

import contextlib
import json
import os
import pwd
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_e2e  # noqa: E402
import session  # noqa: E402

# Binds $1 over $2 in this namespace alone, or ends before the program runs.
IN_OWN_HOME = 'mount --bind "$1" "$2" || exit 97; shift 2; exec "$@"'


def uploaded(settings):
    try:
        with open(settings) as f:
            return json.load(f).get("uploaded") or None
    except (OSError, ValueError):
        return None


def main():
    session.enter_private_session()
    home = os.environ["HOME"]
    build = os.path.abspath(sys.argv[1])
    key, _, _ = run_e2e.linked_game(build, "saved")
    settings = os.path.join(os.environ["XDG_CONFIG_HOME"], "com.varnok.razuvada", "settings.json")
    c = session.Checks()
    c.equal("the session's configuration folder is the one its home gives",
            os.path.dirname(os.path.dirname(settings)), os.path.join(home, ".config"))
    # Said at once, rather than as a tray item that never comes.
    if subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode != 0:
        c.true("a mount namespace can be made here (the scenario needs one)", False)
        c.finish("e2e without HOME")
    # Each part is ended when the scenario ends, the last started first.
    with contextlib.ExitStack() as running:
        running.callback(session.Xvfb().stop)
        site = session.start_site(build, key)
        running.callback(site.kill)
        host = session.start_tray_host()
        running.callback(host.kill)
        env = {k: v for k, v in os.environ.items() if k not in ("HOME", "XDG_CONFIG_HOME")}
        env["VARNOK_SITE"] = session.site_base(site)
        command = ["unshare", "--mount", "--propagation", "private", "sh", "-c", IN_OWN_HOME,
                   "sh", home, pwd.getpwuid(os.getuid()).pw_dir,
                   os.path.join(build, "varnok-vede")]
        program = session.start_beside_tray_host(command, env, host)
        running.callback(program.kill)
        c.true("the program runs without HOME", program.alive())

        site.wait_for(lambda l: l.get("path") == "/api/v1/vivure/upload",
                      what="the worker's upload, of the game the settings name")
        sent = run_e2e.wait_until("the pass's save of the settings", lambda: uploaded(settings))
        c.true("the settings were saved in the password database's home", bool(sent), str(sent))

        host.send("click Quit")
        c.equal("exit status after Quit", program.wait(session.PATIENCE), 0)
    c.finish("e2e without HOME")


if __name__ == "__main__":
    main()
