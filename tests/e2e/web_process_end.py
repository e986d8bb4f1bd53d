#!/usr/bin/python3
"""The real program after its pages' web process ended (killed here, as the
system does when memory runs out): both windows load their pages again, which
draw a fresh status and take clicks and keys, also after a call of the old
page was answered; a process that keeps ending does not get its pages loaded
more than three times in 30 seconds, and keys typed while a page waits to be
loaded again reach the new page.

Usage: web_process_end.py <build folder>
"""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pages_e2e  # noqa: E402
import run_e2e  # noqa: E402
import run_opener_picker  # noqa: E402
import session  # noqa: E402

RELOADS, SPAN = 3, 30.0  # what the program allows a window


def web_processes(program):
    return {pid for pid, cmd in session.descendants(program.proc.pid).items()
            if "WebKitWebProcess" in cmd and "bwrap" not in cmd}


def main():
    session.enter_private_session()
    build = os.path.abspath(sys.argv[1])
    binary = os.path.join(build, "varnok-vede")
    c = session.Checks()

    desktop = pages_e2e.Desktop(build)
    site, env, opened = desktop.site, desktop.env, desktop.opened
    program = None
    game = os.path.join(os.environ["HOME"], "Applications", "World of Warcraft", "_forever_")
    saved = os.path.join(game, "WTF", "Account", "ACCOUNT1", "SavedVariables", "VarnokVivure.lua")

    def opened_lines():
        return (run_e2e.read(opened) or "").splitlines()

    def page_starts():
        """How often the main page has started: each start asks for the latest addon."""
        return sum(1 for line in site.lines if line.get("path") == "/static/downloads/version.txt")

    def kill_pages():
        """Ends every web process at once; the time it did."""
        pids = web_processes(program)
        if not pids:
            raise AssertionError("no web process")
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        return time.monotonic()

    def click_ledger(main_win):
        """Clicks "Open my ledger": the addresses opened then."""
        mark = len(opened_lines())
        pages_e2e.xdotool("windowactivate", "--sync", main_win)
        pages_e2e.wait_focus(main_win, "the main window's focus")
        x, y = pages_e2e.ledger_button(pages_e2e.pixels(main_win))
        pages_e2e.xdotool("mousemove", "--window", main_win, str(x), str(y), "click", "1")
        run_e2e.wait_until("the ledger opened", lambda: len(opened_lines()) > mark)
        return [line[len(base):] for line in opened_lines()[mark:]]

    try:
        base = session.site_base(site)
        env["VARNOK_SITE"] = base
        program = run_e2e.start_program(binary, env)
        main_win = pages_e2e.find_client(run_e2e.TITLE)
        run_e2e.wait_until("the main page's start", lambda: page_starts() == 1)
        pages_e2e.wait_focus(main_win, "the main window's focus")
        # The search window too, built and hidden again.
        search_win = pages_e2e.show_search(main_win)
        pages_e2e.xdotool("key", "Escape")
        session.wait_mapped(search_win, False)

        # The page stopped, then a change it has not drawn: the saved file
        # written three days ago. Only a page loaded again can draw it.
        stopped = web_processes(program)
        for pid in stopped:
            os.kill(pid, signal.SIGSTOP)
        old = time.time() - 3 * 86400
        os.utime(saved, (old, old))
        before = pages_e2e.pixels(main_win)
        started = kill_pages()

        def drawn_again():
            now = pages_e2e.pixels(main_win)
            return now != before and any(pages_e2e.BRASS in row for row in now)

        run_e2e.wait_until("the main page drawn again", drawn_again)
        print(f"page drawn again {time.monotonic() - started:.1f} s after its process ended")
        c.equal("main page started again", page_starts(), 2)

        # It takes a click, and the search page takes keys.
        c.equal("a click after the main page was loaded again", click_ledger(main_win),
                ["/vivure"])
        mark = len(opened_lines())
        pages_e2e.show_search(main_win)
        pages_e2e.type_text("abc")
        pages_e2e.xdotool("key", "Return")
        run_e2e.wait_until("the search opened", lambda: len(opened_lines()) > mark)
        c.equal("a search after the search page was loaded again",
                [line[len(base):] for line in opened_lines()[mark:]], ["/search?q=abc"])
        print(f"web processes for both pages: {len(web_processes(program))}")

        # Ended while a page call waits (the folder picker is open): once the
        # new page is there, the old call's answer goes nowhere.
        picker_page = run_opener_picker.Page()
        picker_page.click(picker_page.button("Choose folder"))
        picker = pages_e2e.find_client(run_opener_picker.PICKER)
        kill_pages()
        run_e2e.wait_until("main page load 2", lambda: page_starts() == 3)
        pages_e2e.xdotool("windowfocus", "--sync", picker)
        pages_e2e.xdotool("key", "Escape")
        session.wait_mapped(picker, False)
        c.equal("a click after the old page's call was answered", click_ledger(main_win),
                ["/vivure"])

        # Ended again and again: at most three loads in any 30 seconds. The
        # two loads above are the first of them.
        for n in range(3, RELOADS + 2):
            ended = kill_pages()
            if n > RELOADS:
                # While both pages wait to be loaded again, a search is typed:
                # the keys wait for the new search page.
                mark = len(opened_lines())
                pages_e2e.xdotool("key", "--clearmodifiers", "ctrl+alt+shift+f")
                pages_e2e.wait_focus(pages_e2e.find_client(pages_e2e.SEARCH_TITLE),
                                     "the search window's focus")
                pages_e2e.type_text("def")
                pages_e2e.xdotool("key", "Return")
                c.true("the search typed before the pages were loaded again",
                       page_starts() == n and len(opened_lines()) == mark)
            run_e2e.wait_until(f"main page load {n}", lambda: page_starts() == n + 1)
            if n > RELOADS:
                run_e2e.wait_until("the search typed meanwhile",
                                   lambda: len(opened_lines()) > mark)
                c.equal("the search typed while the page loaded again",
                        [line[len(base):] for line in opened_lines()[mark:]], ["/search?q=def"])
            waited = time.monotonic() - started
            if n <= RELOADS:
                continue
            print(f"load {n} came {waited:.1f} s after the first process end")
            c.true(f"load {n} not within {SPAN:.0f} s of the first", waited >= SPAN - 0.1,
                   f"({waited:.1f} s; its process ended {time.monotonic() - ended:.1f} s ago)")
        c.equal("a click after the last load", click_ledger(main_win), ["/vivure"])
        c.true("the program still runs", program.alive())
    finally:
        desktop.stop(program)
    c.finish("e2e web process end")


if __name__ == "__main__":
    main()
