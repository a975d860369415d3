#!/usr/bin/env python3
"""Measures `qcli instance list` against the fake service (not a test; prints numbers).

1. With 200 ms added to every response, the wall time of `instance list` next to the sum
   and the maximum of its three request latencies: the fetches run concurrently, so the
   wall time should be close to the maximum.
2. The start-up cost: `qcli --help` next to `python3.12 -c pass`.
3. `instance list --json` over 20,000 bids in 40 pages: time and peak memory.

Run after scripts/build: /usr/bin/python3 bench/instance_list.py
"""
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import sample_account  # noqa: E402
from conftest import BIN, PYTHON, api_env, base_env  # noqa: E402
from fake_service import FakeService  # noqa: E402

DELAY = 0.2


def timed(argv, env, runs=5):
    """Median wall time and the largest peak RSS (KiB) over `runs` runs."""
    times, peaks = [], []
    for _ in range(runs):
        start = time.perf_counter()
        proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        times.append(time.perf_counter() - start)
        peaks.append(usage.ru_maxrss)
        if os.waitstatus_to_exitcode(status) != 0:
            raise SystemExit(f"{argv} failed with {status}")
    return statistics.median(times), max(peaks)


def concurrent_fetches():
    fake = FakeService()
    data = sample_account.load()
    fake.add("GET", "/v2/spot/bids", json={"data": data["bids"]}, delay=DELAY)
    fake.add("GET", "/v2/instance-types", json=data["instance_types"], delay=DELAY)
    fake.add("GET", "/v2/me/teammates", json=data["teammates"], delay=DELAY)
    wall, _ = timed([str(BIN), "instance", "list"], api_env(fake))
    fake.close()
    print(f"instance list, 3 requests of {DELAY * 1000:.0f} ms each:")
    print(f"  wall {wall * 1000:.0f} ms; sum of latencies {3 * DELAY * 1000:.0f} ms, "
          f"maximum {DELAY * 1000:.0f} ms")
    print(f"  wall / maximum = {wall / DELAY:.2f}   wall / sum = {wall / (3 * DELAY):.2f}")


def startup():
    env = base_env()
    help_time, _ = timed([str(BIN), "--help"], env, runs=10)
    bare, _ = timed([PYTHON, "-c", "pass"], env, runs=10)
    print("start-up:")
    print(f"  qcli --help {help_time * 1000:.1f} ms; python3.12 -c pass {bare * 1000:.1f} ms; "
          f"ratio {help_time / bare:.2f}")


def big_json():
    template = sample_account.load()["bids"][0]
    pages = []
    for p in range(40):
        pages.append([{**template, "fid": f"bid_{p}_{i}", "name": f"bid-{p}-{i}"}
                      for i in range(500)])
    fake = FakeService()
    fake.add_pages("GET", "/v2/spot/bids", pages)
    fake.add("GET", "/v2/instance-types", json=[])
    fake.add("GET", "/v2/me/teammates", json=[])
    wall, peak = timed([str(BIN), "instance", "list", "--json"], api_env(fake), runs=3)
    _, bare_peak = timed([PYTHON, "-c", "pass"], base_env(), runs=3)
    fake.close()
    print("instance list --json, 20,000 bids in 40 pages:")
    print(f"  wall {wall * 1000:.0f} ms ({20000 / wall:,.0f} bids/s); "
          f"peak RSS {peak / 1024:.1f} MiB (bare interpreter {bare_peak / 1024:.1f} MiB)")


if __name__ == "__main__":
    concurrent_fetches()
    startup()
    big_json()
