#!/usr/bin/env python3
"""Measures `qcli instance list` against the project's fake service (not a test; prints).

1. With 200 ms added to every response, the wall time of `instance list` next to the sum
   and the maximum of its three request latencies: the fetches run concurrently, so the
   wall time should be close to the maximum.
2. `instance list --json` over 20,000 bids in 40 pages, pages serialised beforehand: wall
   time and peak RSS of qcli next to the raw transfer of the same pages over one keep-alive
   connection (bench/transfer_floor.py, the floor) and next to a plain Python script doing
   the same job (bench/plain_instance_list.py), all measured in this run, interleaved. The
   documents of qcli and the script must be the same bytes.

Run after scripts/build: /usr/bin/python3 bench/instance_list.py [--rounds N]
"""
import argparse
import json
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BENCH = ROOT / "bench"
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import sample_account  # noqa: E402
from conftest import BIN, PYTHON, api_env  # noqa: E402
from fake_service import FakeService, json_response  # noqa: E402
from timed_run import timed_run  # noqa: E402

DELAY = 0.2
PAGES = 40
PER_PAGE = 500
TIME = "/usr/bin/time"  # GNU time (scripts/install-deps)
STATUSES = ["Allocated", "Open", "Preempting", "Paused", "Terminated"]


def run(argv, env):
    """Wall time (s), peak RSS (KiB) and page faults of one run of `argv`, output dropped.

    The peak comes from GNU time: a child started straight from this process would be
    charged this process's own peak as well (it shares our memory until its exec)."""
    with tempfile.NamedTemporaryFile("r") as report, tempfile.TemporaryFile() as errors:
        wall, returncode = timed_run([TIME, "-q", "-f", "%M %R", "-o", report.name, *argv], env,
                                     stderr=errors)
        if returncode != 0:
            errors.seek(0)
            raise SystemExit(f"{argv[:3]} failed ({returncode}): "
                             f"{errors.read().decode(errors='replace')}")
        peak, faults = report.read().split()[-2:]
        return wall, int(peak), int(faults)


def concurrent_fetches():
    fake = FakeService()
    data = sample_account.load()
    fake.add("GET", "/v2/spot/bids", json={"data": data["bids"]}, delay=DELAY)
    fake.add("GET", "/v2/instance-types", json=data["instance_types"], delay=DELAY)
    fake.add("GET", "/v2/me/teammates", json=data["teammates"], delay=DELAY)
    walls = [run([str(BIN), "instance", "list"], api_env(fake))[0] for _ in range(5)]
    fake.close()
    wall = statistics.median(walls)
    print(f"instance list, 3 requests of {DELAY * 1000:.0f} ms each (median of 5):")
    print(f"  wall {wall * 1000:.0f} ms; maximum latency {DELAY * 1000:.0f} ms, "
          f"sum {3 * DELAY * 1000:.0f} ms")
    print(f"  wall / maximum = {wall / DELAY:.2f}   wall / sum = {wall / (3 * DELAY):.2f}")


def big_account():
    """40 pages of 500 bids, each page's body serialised once, and the teammates."""
    data = sample_account.load()
    template = data["bids"][0]
    mates = data["teammates"]
    bodies = []
    for p in range(PAGES):
        page = []
        for i in range(PER_PAGE):
            n = p * PER_PAGE + i
            page.append({**template, "fid": f"bid_{p}_{i}", "name": f"bid-{p}-{i}",
                         "status": STATUSES[n % len(STATUSES)],
                         "created_by": mates[n % len(mates)]["fid"] if n % 7 else "usr_gone",
                         "created_at": f"2026-{1 + n % 12:02d}-{1 + n % 28:02d}T"
                                       f"{n % 24:02d}:{n % 60:02d}:00Z",
                         "instances": [f"inst_{n}_{k}" for k in range(n % 3)]})
        doc = {"data": page}
        if p + 1 < PAGES:
            doc["next_cursor"] = f"c{p + 1}"
        bodies.append(json.dumps(doc, separators=(",", ":")).encode())
    return bodies, mates


def serve_big_account(fake, bodies, mates):
    responses = [json_response(body) for body in bodies]
    cursors = {json.dumps(f"c{p}"): p for p in range(1, PAGES)}

    def responder(request):
        sent = dict(request.query_pairs).get("next_cursor")
        return responses[0 if sent is None else cursors[sent]]

    fake.add("GET", "/v2/spot/bids", responder=responder)
    fake.add("GET", "/v2/instance-types", json=[])
    fake.add("GET", "/v2/me/teammates", json=mates)


def big_json(rounds):
    bodies, mates = big_account()
    fake = FakeService()
    serve_big_account(fake, bodies, mates)
    env = api_env(fake)
    commands = {
        "floor": [PYTHON, str(BENCH / "transfer_floor.py"), fake.url, "key", str(PAGES)],
        "plain": [PYTHON, str(BENCH / "plain_instance_list.py"), fake.url, "key"],
        "qcli": [str(BIN), "instance", "list", "--json"],
    }
    # The two documents first, compared byte for byte.
    documents = {}
    for name in ("plain", "qcli"):
        documents[name] = subprocess.run(commands[name], env=env, capture_output=True,
                                         check=True, timeout=120).stdout
    walls = {name: [] for name in commands}
    peaks = {name: [] for name in commands}
    faults = {name: [] for name in commands}
    for _ in range(rounds):
        for name, argv in commands.items():
            wall, peak, fault_count = run(argv, env)
            walls[name].append(wall)
            peaks[name].append(peak)
            faults[name].append(fault_count)
    fake.close()

    wall = {name: statistics.median(values) for name, values in walls.items()}
    peak = {name: max(values) / 1024 for name, values in peaks.items()}
    fault = {name: statistics.median(values) for name, values in faults.items()}
    megabytes = sum(len(b) for b in bodies) / 1e6
    print(f"instance list --json, {PAGES * PER_PAGE:,} bids in {PAGES} pages ({megabytes:.1f} MB), "
          f"median of {rounds}:")
    for name, label in (("floor", "transfer floor"), ("plain", "plain Python"), ("qcli", "qcli")):
        print(f"  {label:16} {wall[name] * 1000:7.0f} ms   peak RSS {peak[name]:6.1f} MiB   "
              f"page faults {fault[name]:7.0f}")
    print(f"  qcli / floor = {wall['qcli'] / wall['floor']:.2f} (goal <= 1.5)   "
          f"qcli / plain Python = {wall['qcli'] / wall['plain']:.2f}   "
          f"qcli peak RSS {peak['qcli']:.1f} MiB (goal <= 60)")
    # On a virtual machine a page fault can cost tens of microseconds: the fault counts
    # explain much of the wall times and vary far less with the machine's load.
    print(f"  page faults qcli / floor = {fault['qcli'] / fault['floor']:.2f}")
    same = documents["plain"] == documents["qcli"]
    print(f"  documents of qcli and the plain script: "
          f"{'the same bytes' if same else 'DIFFERENT'} ({len(documents['qcli']):,} bytes)")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    concurrent_fetches()
    big_json(args.rounds)
