"""Shared helpers of the end-to-end tests: every case runs the module in a fresh CPython
(3.12 or later) process, through bin/qcli or a small script."""
import io
import os
import shlex
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BIN = ROOT / "bin" / "qcli"
BUILD = Path(os.environ.get("QCLI_BUILD_DIR", ROOT / "build"))
# The test tools come from BUILD; the module may have been built for another interpreter
# (QCLI_PYTHON) elsewhere.
MODULE_DIR = Path(os.environ.get("QCLI_MODULE_DIR") or BUILD / "module")

PROXY_VARS = [
    "ALL_PROXY", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY",
    "all_proxy", "http_proxy", "https_proxy", "no_proxy", "REQUEST_METHOD",
]


def find_python():
    out = subprocess.run([str(ROOT / "scripts" / "find-python")], check=True,
                         capture_output=True, text=True)
    return out.stdout.strip()


PYTHON = os.environ.get("QCLI_PYTHON") or find_python()

# A shell without job control starts its background commands with SIGINT and SIGQUIT ignored,
# and what is ignored stays so across exec: `scripts/test &` would hand that to every qcli the
# tests start, which rightly leaves a signal its host ignores alone. The cases start their
# processes as a terminal would.
signal.signal(signal.SIGINT, signal.default_int_handler)
signal.signal(signal.SIGQUIT, signal.SIG_DFL)


def base_env(**extra):
    """An environment with no proxies, no colour forcing and the module on the path."""
    env = {k: v for k, v in os.environ.items()
           if k not in PROXY_VARS and k not in ("NO_COLOR", "CLICOLOR", "CLICOLOR_FORCE")}
    env["QCLI_PYTHON"] = PYTHON
    env["QCLI_MODULE_DIR"] = str(MODULE_DIR)
    env.pop("QUELMAR_API_KEY", None)
    env.pop("QUELMAR_API_URL", None)
    for k, v in extra.items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = v
    return env


def run_qcli(*words, env=None, input=None, timeout=60):
    """Runs bin/qcli with the given words; returns the CompletedProcess (bytes)."""
    return subprocess.run([str(BIN), *words], env=env or base_env(), input=input,
                          capture_output=True, timeout=timeout)


def run_python(code, env=None, timeout=60, **kwargs):
    """Runs `code` in a fresh PYTHON with the module importable."""
    env = env or base_env()
    env["PYTHONPATH"] = str(MODULE_DIR)
    return subprocess.run([PYTHON, "-c", code], env=env, capture_output=True,
                          timeout=timeout, **kwargs)


@pytest.fixture
def qcli():
    return run_qcli


@pytest.fixture
def fake_service():
    """A fake of the service on 127.0.0.1 (tests/e2e/fake_service.py), closed afterwards."""
    from fake_service import FakeService
    fake = FakeService()
    yield fake
    fake.close()


@pytest.fixture(scope="module")
def without_headers(tmp_path_factory):
    """A function that gives, for an interpreter, a copy of it without its headers, as a
    distribution's python3.N is without python3.N-dev: its executable copied as bin/python3.N
    into a prefix of its own, whose lib/ links to its standard library and which has no
    include/. The interpreter takes its prefix from where its executable lies, so the copy's
    own sysconfig puts the headers in the copy's include/. Removed after the module."""
    root = tmp_path_factory.mktemp("without-headers")
    copies = {}

    def copy(python):
        if python not in copies:
            executable, version, stdlib = subprocess.run(
                [python, "-c", "import sys, sysconfig; print(sys.executable, "
                 "'%d.%d' % sys.version_info[:2], sysconfig.get_paths()['stdlib'], sep='\\n')"],
                capture_output=True, text=True, check=True).stdout.splitlines()
            prefix = root / str(len(copies))
            (prefix / "bin").mkdir(parents=True)
            (prefix / "lib").mkdir()
            (prefix / "lib" / Path(stdlib).name).symlink_to(stdlib)
            copied = prefix / "bin" / f"python{version}"
            shutil.copy2(os.path.realpath(executable), copied)
            # It runs, from its own prefix, and looks for headers where there are none.
            include = subprocess.run(
                [str(copied), "-c", "import sysconfig; print(sysconfig.get_paths()['include'])"],
                capture_output=True, text=True, check=True).stdout.strip()
            assert Path(include).parent == prefix / "include" and not Path(include).exists()
            copies[python] = copied
        return copies[python]

    yield copy
    shutil.rmtree(root)


def api_env(fake, key="test-key", **extra):
    """base_env pointed at `fake` (a FakeService or a URL) with an API key."""
    url = fake if isinstance(fake, str) else fake.url
    return base_env(QUELMAR_API_URL=url, QUELMAR_API_KEY=key, **extra)


def address_space_limit(limit):
    """A preexec_fn that holds the child, and what it starts, to `limit` bytes of address
    space (`ulimit -v`)."""
    def apply():
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return apply


def spawn_in_terminal(argv, stdout_path, env, timeout=20, dimensions=(24, 80)):
    """Runs argv in a pseudo-terminal with its standard output in a file, then prints its exit
    status; returns (pexpect child, the log of what the terminal showed)."""
    import pexpect
    words = " ".join(shlex.quote(str(a)) for a in argv)
    target = shlex.quote(str(stdout_path))
    child = pexpect.spawn("/bin/sh", ["-c", f"{words} > {target}; echo status=$?"],
                          env=env, encoding="utf-8", timeout=timeout, dimensions=dimensions)
    log = io.StringIO()
    child.logfile_read = log
    return child, log


def terminal_status(child):
    """The exit status that spawn_in_terminal's command printed, once the terminal closed."""
    import pexpect
    child.expect(r"status=(\d+)")
    status = int(child.match.group(1))
    child.expect(pexpect.EOF)
    return status


def still_running(pid):
    """Whether process `pid` runs (a zombie waiting to be reaped has ended)."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except FileNotFoundError:
        return False
    return stat.rsplit(")", 1)[1].split()[0] != "Z"


def running_after(pids, moment=5.0):
    """The processes of `pids` that still run `moment` seconds from now, or none as soon as all
    have ended; those that do are killed, so that no test leaves one behind."""
    deadline = time.monotonic() + moment
    left = [pid for pid in pids if still_running(pid)]
    while left and time.monotonic() < deadline:
        time.sleep(0.05)
        left = [pid for pid in left if still_running(pid)]
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return left
