#!/usr/bin/python3
"""The real program under Xvfb, in a private session, on two desktop paths:

- linking in the browser when the URL opener fails (it exits 3, as xdg-open
  does when it finds no browser): the linking ends at once with its text;
- the folder picker: one at a time, modal to the main window, and the other
  slow commands still answer while it is open.

The page is read and driven through the accessibility tree (AT-SPI), as a
screen reader would; the first click on each button is a real pointer click.

Usage: run_opener_picker.py <build folder>
"""

import os
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session  # noqa: E402

TITLE = "varnok Vede"
PICKER = "Choose your World of Warcraft folder"
NO_BROWSER = "Could not open your browser. Use Link with a code instead."
NOT_FOUND = "World of Warcraft: Forever was not found by itself. Choose the folder below."


class Page:
    """The main window's page as the accessibility tree shows it."""

    def __init__(self):
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        self.atspi = Atspi

    def _nodes(self):
        desktop = self.atspi.get_desktop(0)
        todo = [desktop.get_child_at_index(i) for i in range(desktop.get_child_count())]
        while todo:
            node = todo.pop()
            if node is None:
                continue
            yield node
            try:
                todo.extend(node.get_child_at_index(i) for i in range(node.get_child_count()))
            except Exception:
                pass

    def find_button(self, name, timeout=session.PATIENCE):
        """The shown button of that name, or None."""
        deadline = time.time() + timeout
        while True:
            for node in self._nodes():
                try:
                    if (node.get_role_name() == "push button" and
                            node.get_name().lower() == name.lower() and
                            node.get_state_set().contains(self.atspi.StateType.SHOWING)):
                        return node
                except Exception:
                    pass
            if time.time() > deadline:
                return None
            time.sleep(0.1)

    def button(self, name):
        found = self.find_button(name)
        if not found:
            raise AssertionError(f"no button {name!r} on the page")
        return found

    def text(self):
        parts = []
        for node in self._nodes():
            try:
                if "Text" in node.get_interfaces():
                    count = self.atspi.Text.get_character_count(node)
                    parts.append(self.atspi.Text.get_text(node, 0, count))
            except Exception:
                pass
        return "\n".join(parts)

    def wait_text(self, wanted, timeout=session.PATIENCE):
        deadline = time.time() + timeout
        while wanted not in self.text():
            if time.time() > deadline:
                return False
            time.sleep(0.1)
        return True

    def click(self, button):
        """A real pointer click in the middle of the button."""
        box = button.get_extents(self.atspi.CoordType.SCREEN)
        subprocess.run(["xdotool", "mousemove", "--sync", str(box.x + box.width // 2),
                        str(box.y + box.height // 2), "click", "1"], check=True)

    def press(self, button):
        """The button's action, as assistive technology triggers it."""
        button.do_action(0)


def main():
    session.enter_private_session()
    build = os.path.abspath(sys.argv[1])
    binary = os.path.join(build, "varnok-vede")
    root = os.environ[session.INNER]
    c = session.Checks()

    # An unlocked keyring without a key: this computer is not linked.
    subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input=b"e2e",
                   stdout=subprocess.DEVNULL, check=True)
    # The URL opener records the address and then finds no browser.
    bin_dir, opened = os.path.join(root, "bin"), os.path.join(root, "opened.txt")
    os.makedirs(bin_dir)
    opener = pathlib.Path(bin_dir, "xdg-open")
    # It also records whether it inherited the program's compiler switch.
    inherited = os.path.join(root, "opener-env.txt")
    opener.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\n'
                      f'printf "%s" "${{JSC_useDFGJIT-unset}}" > "{inherited}"\nexit 3\n')
    opener.chmod(0o755)
    site = "http://127.0.0.1:9"  # refuses at once

    xvfb = session.Xvfb()
    env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"], VARNOK_SITE=site)
    program = None
    try:
        program = session.Process([binary], env=env)
        main_win = session.find_window(TITLE)
        page = Page()

        # The page's process runs without JavaScriptCore's optimising compiler.
        web = [pid for pid, cmd in session.descendants(program.proc.pid).items()
               if cmd.startswith("/") and "WebKitWebProcess" in cmd.split()[0]]
        c.equal("one web process", len(web), 1)
        with open(f"/proc/{web[0]}/environ", "rb") as f:
            c.true("the web process has the compiler switch",
                   b"JSC_useDFGJIT=0" in f.read().split(b"\0"))

        # Linking in the browser with an opener that fails.
        page.click(page.button("Link this computer"))
        began = time.time()
        c.true("the failed browser ends the linking with its text",
               page.wait_text(NO_BROWSER))
        c.true("at once", time.time() - began < 5, f"{time.time() - began:.1f} s")
        try:
            with open(opened) as f:
                c.true("the opener got the linking page", f.read().startswith(site + "/link?"))
        except OSError:
            c.true("the opener was started", False)
        got = pathlib.Path(inherited).read_text() if os.path.exists(inherited) else None
        c.equal("the opener did not inherit the switch", got, "unset")
        c.true("the link button is back", page.find_button("Link this computer"))

        # The picker: a click opens it, modal to the main window.
        choose = page.button("Choose folder")
        page.click(choose)
        dialog = session.find_window(PICKER)
        c.true("the picker belongs to the main window",
               main_win[0] in session.xprop(dialog[0], "WM_TRANSIENT_FOR"),
               session.xprop(dialog[0], "WM_TRANSIENT_FOR"))
        c.true("the picker is modal",
               "_NET_WM_STATE_MODAL" in session.xprop(dialog[0], "_NET_WM_STATE"))
        # More requests while it is open (the pointer cannot reach the page now).
        for _ in range(8):
            page.press(choose)
        time.sleep(1)
        c.equal("pickers open", len(session.mapped_windows(PICKER)), 1)
        # Another slow command answers meanwhile.
        page.press(page.button("Search again"))
        c.true("find_game answers with the picker open", page.wait_text(NOT_FOUND))

        # Cancelled, it closes; the next click opens a picker again.
        for keys in (["windowfocus", "--sync", dialog[0]], ["key", "Escape"]):
            subprocess.run(["xdotool"] + keys, check=True)
        session.wait_mapped(dialog[0], False)
        c.equal("no picker left", session.mapped_windows(PICKER), [])
        page.click(page.button("Choose folder"))
        c.true("a later click opens a picker again", session.find_window(PICKER))
        c.true("the program still runs", program.alive())
    except Exception:
        if program:
            print("program output:", program.lines[-20:], program.stderr[-20:])
        raise
    finally:
        if program:
            program.kill()
        xvfb.stop()
    c.finish("e2e opener and picker")


if __name__ == "__main__":
    main()
