#!/usr/bin/env python3
"""Masks the credentials of a kubeconfig of 2,000 users in 16 MiB of kubectl error output
(build/bench/mask_bench), as update-kubeconfig quotes it (its first 4 KiB), beside the masking
of the whole output, which is what quoting used to cost (at 1 MiB, it grows with the size).

Not a test: it measures and prints. Build first (scripts/build).
Usage: bench/kubeconfig_mask.py [--users N] [--megabytes N] [--whole-megabytes N] [--tool PATH]
"""
import argparse
import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(tool, users, megabytes, bound):
    out = subprocess.run([tool, str(users), str(megabytes), bound], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--users", type=int, default=2000)
    parser.add_argument("--megabytes", type=int, default=16)
    parser.add_argument("--whole-megabytes", type=int, default=1)
    parser.add_argument("--tool", default=os.path.join(ROOT, "build", "bench", "mask_bench"))
    args = parser.parse_args()
    if not os.access(args.tool, os.X_OK):
        sys.exit(f"{args.tool} is missing: run scripts/build first")

    quoted = run(args.tool, args.users, args.megabytes, "4096")
    whole = run(args.tool, args.users, args.whole_megabytes, "whole")
    print(f"{args.users} users")
    print(f"{'masked':<36}{'seconds':>10}")
    print(f"{f'the quoted 4 KiB of {args.megabytes} MiB':<36}{quoted['seconds']:>10.3f}")
    print(f"{f'all of {args.whole_megabytes} MiB':<36}{whole['seconds']:>10.3f}")


if __name__ == "__main__":
    main()
