#!/usr/bin/env python3
"""Measures the name-pattern matching of `qcli instance delete -n` (not a test; prints numbers).

2,000 active bids whose names are 200 characters of "a", against the fake service. Neither
pattern matches, so nothing is confirmed or cancelled:

- baseline: a pattern without wildcards ("none"), which fails at the first character;
- many stars: 30 times "a*" and then "b", which a matcher that tries every split of every
  star could not finish; the two-position matcher should cost about as much as the request.

Run after scripts/build: /usr/bin/python3 bench/instance_delete.py
"""
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from conftest import BIN, api_env  # noqa: E402
from fake_service import FakeService  # noqa: E402

BIDS = 2000
NAME = "a" * 200


def bid(i):
    return {"fid": f"bid_{i}", "name": NAME, "project": "proj_1", "created_by": "usr_1",
            "created_at": "2026-12-01T10:00:00Z", "limit_price": "$1.00",
            "instance_quantity": 1, "instance_type": "it_1", "region": "r",
            "instances": [], "launch_specification": {"volumes": [], "ssh_keys": []},
            "status": "Open"}


def median_time(fake, pattern, runs=5):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        proc = subprocess.run([str(BIN), "instance", "delete", "-n", pattern],
                              env=api_env(fake), capture_output=True, timeout=300)
        times.append(time.perf_counter() - start)
        if proc.returncode != 0 or b"No active bids matching" not in proc.stdout:
            raise SystemExit(f"pattern {pattern[:20]}...: {proc.stdout!r} {proc.stderr!r}")
    return statistics.median(times)


def main():
    fake = FakeService()
    fake.add("GET", "/v2/spot/bids", json={"data": [bid(i) for i in range(BIDS)]})
    try:
        median_time(fake, "none", runs=1)  # warms the file cache and the fake's connections
        baseline = median_time(fake, "none")
        stars = median_time(fake, "a*" * 30 + "b")
    finally:
        fake.close()
    print(f"instance delete -n over {BIDS} bids named with {len(NAME)} characters:")
    print(f"  plain pattern (baseline)  {baseline * 1000:.0f} ms")
    print(f"  30 stars, no match        {stars * 1000:.0f} ms   ratio {stars / baseline:.2f}")


if __name__ == "__main__":
    main()
