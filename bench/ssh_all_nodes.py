#!/usr/bin/env python3
"""Measures a command run on all nodes of a bid (not a test; prints numbers).

A bid of 64 nodes against the fake service, with a stand-in for ssh on PATH: every node's ssh
sleeps 1 s and then writes 1 MB (in lines of 100 bytes). The nodes run
side by side, so the wall time of `qcli ssh BID --no-wait CMD` should stay close to the 1 s
of one node; it is printed next to that as a ratio, and next to the 64 stand-ins run alone,
started together from here and drained (what starting the processes costs on this machine).

Run after scripts/build: /usr/bin/python3 bench/ssh_all_nodes.py
"""
import os
import selectors
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from conftest import BIN, api_env  # noqa: E402
from fake_service import FakeService  # noqa: E402

NODES = 64
SLEEP = 1.0
BYTES = 1_000_000
# The 1 MB is written once beforehand, so that the stand-in costs no more than a cat; it
# records nothing, unlike the one of the end-to-end tests.
STAND_IN = f'#!/bin/sh\nsleep {SLEEP}\nexec cat "$(dirname "$0")/output"\n'


def serve(fake):
    fake.add("GET", "/v2/spot/bids", json={"data": [{
        "fid": "bid_1", "name": "bench", "project": "proj_1", "created_by": "u",
        "created_at": "2024-01-01T00:00:00Z", "limit_price": "$8.00", "region": "us-1",
        "instance_quantity": NODES, "instance_type": "it_1", "instances": [],
        "launch_specification": {"volumes": [], "ssh_keys": []}, "status": "Allocated"}]})
    fake.add("GET", "/v2/instances", json={"data": [{
        "fid": f"inst_{i}", "name": f"node-{i}", "project": "proj_1",
        "created_at": "2024-01-01T00:00:00Z", "created_by": "u", "instance_type": "it_1",
        "status": "STATUS_RUNNING", "ssh_destination": f"10.0.0.{i}"} for i in range(NODES)]})


def stand_ins_alone(env):
    """Wall time of the 64 stand-ins started together, both outputs drained."""
    start = time.perf_counter()
    procs = [subprocess.Popen(["ssh", f"ubuntu@10.0.0.{i}", "produce"], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
             for i in range(NODES)]
    selector = selectors.DefaultSelector()
    for proc in procs:
        selector.register(proc.stdout, selectors.EVENT_READ)
    left = len(procs)
    while left:
        for key, _ in selector.select():
            if not os.read(key.fileobj.fileno(), 65536):
                selector.unregister(key.fileobj)
                left -= 1
    for proc in procs:
        proc.wait(timeout=60)
        proc.stdout.close()
    return time.perf_counter() - start


def main():
    fake = FakeService()
    serve(fake)
    walls, alone = [], []
    with tempfile.TemporaryDirectory() as stand_in:
        ssh = Path(stand_in) / "ssh"
        ssh.write_text(STAND_IN)
        ssh.chmod(0o755)
        # 10,000 lines of 99 characters and a line break.
        (Path(stand_in) / "output").write_bytes((b"x" * 99 + b"\n") * (BYTES // 100))
        env = api_env(fake, PATH=f"{stand_in}:/usr/bin:/bin")
        for _ in range(3):
            start = time.perf_counter()
            proc = subprocess.run([str(BIN), "ssh", "bench", "--no-wait", "produce"], env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
            walls.append(time.perf_counter() - start)
            if proc.returncode != 0:
                raise SystemExit(f"qcli ssh failed with {proc.returncode}")
            lines = proc.stdout.count(b"\n")
            alone.append(stand_ins_alone(env))
    fake.close()
    wall = statistics.median(walls)
    baseline = statistics.median(alone)
    print(f"command on {NODES} nodes, each sleeping {SLEEP:.0f} s and writing "
          f"{BYTES / 1e6:.0f} MB ({lines} output lines in all):")
    print(f"  wall {wall:.2f} s (median of {len(walls)}); one node {SLEEP:.2f} s; "
          f"ratio {wall / SLEEP:.2f}")
    print(f"  the stand-ins alone {baseline:.2f} s; ratio {wall / baseline:.2f}")


if __name__ == "__main__":
    main()
