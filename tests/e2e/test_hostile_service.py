"""The client against a peer that misbehaves and an output that nobody reads: neither may hang
the process or let its memory grow without bound."""
import glob
import os
import signal
import subprocess
import tempfile
import time

import pytest

import sample_account
from conftest import BIN, api_env
from hostile_service import HostileService, endless_chunked

MIB = 1024 * 1024


def run_measured(words, env, timeout=60):
    """Runs bin/qcli; returns (status, stdout, stderr, peak resident size in bytes)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen([str(BIN), *words], env=env, stdout=out, stderr=err)
        deadline = time.monotonic() + timeout
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                proc.kill()
                os.wait4(proc.pid, 0)
                pytest.fail(f"{words} still ran after {timeout} s")
            time.sleep(0.02)
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return proc.returncode, out.read().decode(), err.read().decode(), usage.ru_maxrss * 1024


@pytest.fixture
def hostile():
    made = []

    def make(behaviours):
        made.append(HostileService(behaviours))
        return made[-1]
    yield make
    for service in made:
        service.close()


@pytest.mark.parametrize("words,path", [
    (["instance", "list"], "/v2/spot/bids"),
    (["instance", "list-types"], "/v2/instance-types"),
])
def test_an_endless_body_ends_with_the_size_error_in_bounded_memory(hostile, words, path):
    service = hostile({path: endless_chunked(200)})
    status, _, err, peak = run_measured(words, api_env(service.url))
    assert status == 1
    assert err == (f'Error: Transport(HttpError {{ kind: Body, url: "{service.url}{path}", '
                   'cause: "response body larger than the limit of 67108864 bytes" })\n')
    assert 64 * MIB <= service.sent[path] < 80 * MIB
    assert peak < 256 * MIB


def test_an_endless_error_body_is_cut_for_its_message(hostile):
    service = hostile({"/v2/spot/bids": endless_chunked(500)})
    status, _, err, peak = run_measured(["instance", "list"], api_env(service.url))
    assert status == 1
    prefix = 'Error: ResponseError(ResponseContent { status: 500, content: "'
    suffix = '... [response body cut at 65536 bytes]", entity: None })\n'
    assert err.startswith(prefix) and err.endswith(suffix)
    assert err[len(prefix):-len(suffix)] == "x" * 65536
    # The client hangs up once the message is cut, long before the 64 MiB body limit; how
    # much was in flight by then depends on the machine's load.
    assert service.sent["/v2/spot/bids"] < 16 * MIB
    assert peak < 256 * MIB


def many_bids(count):
    bid = sample_account.load()["bids"][0]
    return [{**bid, "fid": f"bid_{i:05}", "name": f"sweep-{i:05}"} for i in range(count)]


def blocked_in_pipe_write(pid):
    for wchan in glob.glob(f"/proc/{pid}/task/*/wchan"):
        try:
            with open(wchan) as f:
                if f.read().strip().endswith("pipe_write"):  # anon_pipe_write on newer kernels
                    return True
        except OSError:
            pass
    return False


@pytest.mark.parametrize("signo,expected", [(signal.SIGINT, 130), (signal.SIGTERM, 143),
                                            (signal.SIGHUP, 129)])
def test_a_signal_ends_a_listing_whose_output_nobody_reads(fake_service, signo, expected):
    data = sample_account.load()
    data["bids"] = many_bids(3000)  # a table far larger than a pipe holds
    sample_account.serve(fake_service, data)
    proc = subprocess.Popen([str(BIN), "instance", "list"], env=api_env(fake_service),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 30
        while not blocked_in_pipe_write(proc.pid) and time.monotonic() < deadline:
            time.sleep(0.02)
        assert blocked_in_pipe_write(proc.pid)
        proc.send_signal(signo)
        assert proc.wait(timeout=5) == expected
    finally:
        proc.kill()
        proc.stdout.close()
        proc.stderr.close()
