#!/usr/bin/python3
"""A held key in the real program, with the X server repeating it: Enter held
on "Open my ledger" opens the ledger once; Enter held in the search field
opens one search, and its repeats and its release, which go to the main
window once the search window has hidden, press nothing there, while the
next press of Enter does; Enter released in the folder picker that its press
opened still presses "Choose folder" next time.

Usage: held_keys.py <build folder>
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pages_e2e  # noqa: E402
import run_e2e  # noqa: E402
import run_opener_picker  # noqa: E402
import session  # noqa: E402

# Longer than the X server's repeat delay (660 ms), so repeats come.
REPEATING = 1.5


def hold(key, until=None, repeating=REPEATING):
    """Holds the key down for `repeating` seconds, counted from when `until`
    (if given) holds: the repeats that come in that time are the test's."""
    pages_e2e.xdotool("keydown", key)
    try:
        if until:
            until()
        time.sleep(repeating)
    finally:
        pages_e2e.xdotool("keyup", key)


def main():
    session.enter_private_session()
    build = os.path.abspath(sys.argv[1])
    binary = os.path.join(build, "varnok-vede")
    c = session.Checks()
    desktop = pages_e2e.Desktop(build)
    program = None

    def opened_lines():
        return (run_e2e.read(desktop.opened) or "").splitlines()

    try:
        base = session.site_base(desktop.site)
        desktop.env["VARNOK_SITE"] = base

        def search(main_win, text):
            """A search typed and sent with a short Enter: what was opened
            before it has been opened by the time its address is."""
            pages_e2e.show_search(main_win)
            pages_e2e.type_text(text)
            pages_e2e.xdotool("key", "Return")
            run_e2e.wait_until(f"the search for {text!r}",
                               lambda: any(line.endswith("q=" + text) for line in opened_lines()))

        def since(mark):
            return [line[len(base):] for line in opened_lines()[mark:]]

        program = run_e2e.start_program(binary, desktop.env)
        main_win = pages_e2e.find_client(run_e2e.TITLE)
        desktop.site.wait_for(lambda l: l.get("path") == "/static/downloads/version.txt",
                              what="the page's first commands")
        pages_e2e.wait_focus(main_win, "the main window's focus")

        # A click focuses "Open my ledger" (and opens it); Enter held there
        # opens it once more.
        x, y = pages_e2e.ledger_button(pages_e2e.pixels(main_win))
        pages_e2e.xdotool("mousemove", "--window", main_win, str(x), str(y), "click", "1")
        run_e2e.wait_until("the ledger opened by the click", lambda: len(opened_lines()) == 1)
        hold("Return")
        search(main_win, "one")
        c.equal("ledgers opened by a click and a held Enter", since(0),
                ["/vivure", "/vivure", "/search?q=one"])

        # Enter held in the search field: the search window hides on the
        # press and the main window, its ledger button still focused, gets
        # the repeats and the release. A press of Enter right after is a
        # press there.
        pages_e2e.show_search(main_win)
        pages_e2e.type_text("abc")
        mark = len(opened_lines())
        hold("Return", until=lambda: pages_e2e.wait_focus(main_win, "the main window's focus"))
        pages_e2e.xdotool("key", "Return")
        search(main_win, "two")
        c.equal("opened after Enter held in the search field, then pressed", since(mark),
                ["/search?q=abc", "/vivure", "/search?q=two"])
        # Enter pressed on "Choose folder" and released in the folder
        # picker it opened: the next Enter there opens the picker again.
        pages_e2e.xdotool("windowactivate", "--sync", main_win)
        pages_e2e.wait_focus(main_win, "the main window's focus")
        page = run_opener_picker.Page()
        page.atspi.Component.grab_focus(page.button("Choose folder"))
        for n in (1, 2):
            hold("Return", until=lambda: pages_e2e.wait_focus(
                pages_e2e.find_client(run_opener_picker.PICKER), f"picker {n}'s focus"),
                 repeating=0)
            pages_e2e.xdotool("key", "Escape")
            session.wait_until(f"picker {n} closed",
                               lambda: not session.mapped_windows(run_opener_picker.PICKER))
            pages_e2e.wait_focus(main_win, "the main window's focus")
        c.true("the program still runs", program.alive())
    finally:
        desktop.stop(program)
    c.finish("held keys")


if __name__ == "__main__":
    main()
