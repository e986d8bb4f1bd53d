#!/usr/bin/python3
"""Measures the real program (not a test): the time from launch to the first
drawn status, and the memory (PSS) of all its processes after 60 s idle, each
three times, in the same private desktop as the end-to-end test.

Usage: measure.py <build folder> [idle seconds]
"""

import hashlib
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_e2e  # noqa: E402
import session  # noqa: E402


def window_pixels(window_id):
    try:
        shot = subprocess.run(["import", "-silent", "-window", window_id, "rgb:-"],
                              capture_output=True, timeout=3)
    except subprocess.TimeoutExpired:
        return None
    return hashlib.sha256(shot.stdout).hexdigest() if shot.returncode == 0 else None


def one_run(binary, env, idle):
    """Seconds to the first drawn status, and KiB of PSS after `idle` seconds."""
    started = time.time()
    program = session.Process([binary], env=env)
    window = session.find_window(run_e2e.TITLE)
    frames = []  # (seconds since launch, picture hash) whenever the picture changed
    while time.time() - started < 8:
        h = window_pixels(window[0])
        if h and (not frames or frames[-1][1] != h):
            frames.append((time.time() - started, h))
    # The status is drawn once the picture reaches its settled state (the
    # fixture's schedule is "manual", so nothing changes after it).
    settled = frames[-1][1]
    drawn = next(t for t, h in frames if h == settled)
    first_paint = frames[0][0]
    time.sleep(max(0, idle - (time.time() - started)))
    pids = session.descendants(program.proc.pid)
    memory = session.memory_kib(pids)
    names = sorted(os.path.basename(cmd.split()[0]) for cmd in pids.values() if cmd)
    if os.environ.get("VEDE_MEASURE_DETAIL"):
        for pid, cmd in sorted(pids.items()):
            pss, private, anonymous = session.memory_kib([pid])
            print(f"  {os.path.basename(cmd.split()[0]) if cmd else pid}: PSS {pss / 1024:.1f} "
                  f"MiB, private {private / 1024:.1f} MiB, anonymous {anonymous / 1024:.1f} MiB",
                  flush=True)
    program.proc.terminate()
    program.wait(10)
    return first_paint, drawn, memory, names


def main():
    session.enter_private_session()
    build = os.path.abspath(sys.argv[1])
    idle = float(sys.argv[2]) if len(sys.argv) > 2 else 60
    key, _, _ = run_e2e.linked_game(build, "manual")
    xvfb = session.Xvfb()
    site = session.start_site(build, key)
    env = dict(os.environ, VARNOK_SITE=session.site_base(site))
    try:
        for run in range(3):
            first, drawn, (pss, private, anonymous), names = one_run(
                os.path.join(build, "varnok-vede"), env, idle)
            print(f"run {run + 1}: first paint {first:.2f} s, status drawn {drawn:.2f} s; "
                  f"after {idle:.0f} s idle PSS {pss / 1024:.1f} MiB, private "
                  f"{private / 1024:.1f} MiB, anonymous {anonymous / 1024:.1f} MiB over {len(names)} processes ({', '.join(names)})",
                  flush=True)
    finally:
        site.kill()
        xvfb.stop()


if __name__ == "__main__":
    main()
