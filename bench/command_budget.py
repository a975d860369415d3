#!/usr/bin/env python3
"""Measures what a command holds when the service's answers are far larger than any real
account's, against the project's fake service (not a test; prints).

`k8s list` and the `ssh` picker over 8 projects that each answer 60 MB, and `instance list`
on one 60 MB page of empty texts (over a gigabyte once read): each must end with the size
error, its peak RSS under 600 MB. Each peak is printed next to the same command's peak
against an account of one small answer, measured in the same run.

Run after scripts/build: /usr/bin/python3 bench/command_budget.py
"""
import os
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from conftest import BIN, address_space_limit, api_env  # noqa: E402
from fake_service import FakeService  # noqa: E402
from large_answers import a_page_of_empty_fids, projects_answering, projects_sending  # noqa: E402

TIME = "/usr/bin/time"  # GNU time (scripts/install-deps)
LIMIT = 3 << 30  # ulimit -v, as a machine with little memory would have it
GOAL_MIB = 600
TIMEOUT = 300

CASES = [
    ("k8s list, 8 projects of 60 MB", ["k8s", "list"],
     projects_answering(8, 60_000_000, "clusters"), projects_answering(1, 1000, "clusters")),
    ("ssh picker, 8 projects of 60 MB", ["ssh"],
     projects_answering(8, 60_000_000, "instances"), projects_answering(1, 1000, "instances")),
    ("instance list, 60 MB of empty texts", ["instance", "list"],
     a_page_of_empty_fids(60_000_000), a_page_of_empty_fids(1000)),
    ("k8s list, 4 projects of 63 MiB not UTF-8", ["k8s", "list"],
     projects_sending(4, b"\xff" * (63 << 20)), projects_sending(1, b"\xff" * 1000)),
]


def peak(words, serve):
    """(exit status, last line of the error output, peak RSS in MiB) of one run."""
    fake = FakeService()
    serve(fake)
    try:
        with tempfile.NamedTemporaryFile("r") as report, tempfile.TemporaryFile() as err:
            # A session of its own, so that a run past the time limit ends with GNU time.
            proc = subprocess.Popen([TIME, "-q", "-f", "%M", "-o", report.name, str(BIN), *words],
                                    env=api_env(fake), stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=err, start_new_session=True,
                                    preexec_fn=address_space_limit(LIMIT))
            try:
                proc.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
                return None, f"still ran after {TIMEOUT} s", float("nan")
            err.seek(0)
            lines = err.read().decode(errors="replace").strip().splitlines()
            return proc.returncode, lines[-1] if lines else "", int(report.read().split()[-1]) / 1024
    finally:
        fake.close()


def main():
    print(f"peak RSS under a {LIMIT >> 30} GiB address-space limit (goal < {GOAL_MIB} MB):")
    for name, words, large, small in CASES:
        _, _, floor = peak(words, small)
        status, error, high = peak(words, large)
        print(f"  {name:41} status {status}  peak {high:6.1f} MiB  small account {floor:5.1f} MiB"
              f"  ratio {high / floor:5.2f}  {'under' if high * 1.048576 < GOAL_MIB else 'NOT under'}"
              " the goal")
        print(f"    {error}")


if __name__ == "__main__":
    main()
