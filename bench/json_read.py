#!/usr/bin/env python3
"""Reads one 50 MB GetBidsResponse body with our record reader (build/bench/json_bench)
and with Python's json.loads, and prints throughput and peak memory of each.

Not a test: it measures and prints. Build first (scripts/build).
Usage: bench/json_read.py [--megabytes N] [--rounds N] [--tool PATH]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

PY_READER = r"""
import json, resource, sys, time
body = open(sys.argv[1], "rb").read()
rounds = int(sys.argv[2])
best = None
for _ in range(rounds):
    start = time.perf_counter()
    page = json.loads(body)
    seconds = time.perf_counter() - start
    best = seconds if best is None else min(best, seconds)
    count = len(page["data"])
    del page
print(json.dumps({"seconds": best, "bids": count,
                  "peak_rss_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}))
"""


def bid(i):
    return {
        "fid": f"bid_{i:08d}",
        "name": f"training-run-{i}-\u00e9",
        "project": "proj_0123456789",
        "created_by": "user_0123456789",
        "created_at": "2024-05-01T12:34:56.789012+00:00",
        "deactivated_at": None if i % 3 else "2024-05-02T00:00:00+00:00",
        "limit_price": "$12.50",
        "instance_quantity": i % 64 + 1,
        "instance_type": "it_0123456789",
        "region": "us-central1-a",
        "instances": [f"inst_{i:08d}_{n}" for n in range(i % 4 + 1)],
        "launch_specification": {
            "volumes": [],
            "ssh_keys": ["sshkey_0123456789", "sshkey_9876543210"],
            "startup_script": "#!/bin/bash\necho \"ready\"\n",
            "kubernetes_cluster": None,
            "image_version": "ubuntu-22.04-cuda-12.4",
            "memory_gb": 1024,
        },
        "status": ("Open", "Allocated", "Preempting", "Terminated", "Paused")[i % 5],
        "unknown_extra": {"nested": [1, 2.5, {"deep": [True, False, None]}]},
    }


def make_body(megabytes):
    target = megabytes * 1024 * 1024
    parts = []
    size = 0
    i = 0
    while size < target:
        text = json.dumps(bid(i), ensure_ascii=False, separators=(",", ":"))
        parts.append(text)
        size += len(text.encode()) + 1
        i += 1
    return ('{"data":[' + ",".join(parts) + '],"next_cursor":"abc"}').encode()


def run(command):
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--megabytes", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--tool", default=os.path.join(ROOT, "build", "bench", "json_bench"))
    args = parser.parse_args()
    if not os.access(args.tool, os.X_OK):
        sys.exit(f"{args.tool} is missing: run scripts/build first")

    body = make_body(args.megabytes)
    mb = len(body) / (1024 * 1024)
    with tempfile.NamedTemporaryFile(suffix=".json") as f:
        f.write(body)
        f.flush()
        ours = run([args.tool, f.name, str(args.rounds)])
        theirs = run([sys.executable, "-c", PY_READER, f.name, str(args.rounds)])

    if ours["bids"] != theirs["bids"]:
        sys.exit(f"bid counts differ: {ours['bids']} vs {theirs['bids']}")
    print(f"body: {mb:.1f} MB, {ours['bids']} bids, best of {args.rounds} rounds")
    print(f"{'reader':<22}{'seconds':>10}{'MB/s':>10}{'peak RSS MB':>14}")
    for name, r in (("qcli from_json_text", ours), ("python json.loads", theirs)):
        print(f"{name:<22}{r['seconds']:>10.3f}{mb / r['seconds']:>10.1f}"
              f"{r['peak_rss_kb'] / 1024:>14.1f}")
    print(f"speed-up: {theirs['seconds'] / ours['seconds']:.1f}x")


if __name__ == "__main__":
    main()
