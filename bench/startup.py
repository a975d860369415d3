#!/usr/bin/env python3
"""Start-up of qcli as a newcomer meets it (not a test; prints figures and ratios).

Each figure is the median wall time of whole processes, runs interleaved with those of its
baseline in the same run:
- `bin/qcli --help` with nothing set in the environment (the launcher reads the interpreter
  recorded at build time) against `python -c pass`;
- the same with QCLI_PYTHON set;
- loading the module: `python -S -c "import _qcli"` against `python -S -c pass`;
- the shared objects the process has mapped after `--help` (the network stack stays out).

Run after scripts/build: /usr/bin/python3 bench/startup.py [--runs N]
"""
import argparse
import os
import statistics
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from conftest import BIN, MODULE_DIR, PYTHON  # noqa: E402
from timed_run import timed_run  # noqa: E402

# What a newcomer's shell has: no QCLI_* variables, no proxies.
CLEAN_ENV = {k: v for k, v in os.environ.items() if not k.startswith("QCLI_")}


def wall_time(argv, env):
    """Seconds from start to exit of one run of `argv`, which must succeed."""
    wall, rc = timed_run(argv, env, limit=60)
    if rc != 0:
        raise SystemExit(f"{argv} failed with status {rc}")
    return wall


def median_walls(commands, runs):
    """{name: median seconds}, the commands run in turn `runs` times."""
    walls = {name: [] for name in commands}
    for _ in range(runs):
        for name, (argv, env) in commands.items():
            walls[name].append(wall_time(argv, env))
    return {name: statistics.median(values) for name, values in walls.items()}


def row(label, value, base_label, base):
    print(f"  {label:34} {value * 1000:7.1f} ms   {base_label:28} {base * 1000:7.1f} ms   "
          f"ratio {value / base:5.2f}")


def mapped_libraries():
    code = ("import _qcli; _qcli.run(['qcli', '--help']); "
            "print(len({l.split()[-1] for l in open('/proc/self/maps') if '.so' in l}))")
    env = dict(CLEAN_ENV, PYTHONPATH=str(MODULE_DIR))
    out = subprocess.run([PYTHON, "-S", "-c", code], env=env, capture_output=True, check=True,
                         timeout=60).stdout.split()
    return int(out[-1])


def main(runs):
    with_python = dict(CLEAN_ENV, QCLI_PYTHON=PYTHON)
    module_env = dict(CLEAN_ENV, PYTHONPATH=str(MODULE_DIR))
    walls = median_walls({
        "bare": ([PYTHON, "-c", "pass"], CLEAN_ENV),
        "help": ([str(BIN), "--help"], CLEAN_ENV),
        "help_set": ([str(BIN), "--help"], with_python),
        "bare_s": ([PYTHON, "-S", "-c", "pass"], module_env),
        "import": ([PYTHON, "-S", "-c", "import _qcli"], module_env),
    }, runs)
    print(f"start-up, median of {runs} (interpreter {PYTHON}):")
    row("qcli --help, nothing set", walls["help"], "python -c pass", walls["bare"])
    row("qcli --help, QCLI_PYTHON set", walls["help_set"], "python -c pass", walls["bare"])
    row("python -S -c 'import _qcli'", walls["import"], "python -S -c pass",
        walls["bare_s"])
    print(f"  loading the module: {(walls['import'] - walls['bare_s']) * 1000:.1f} ms; "
          f"shared objects mapped after --help: {mapped_libraries()}")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=21)
    main(parser.parse_args().runs)
