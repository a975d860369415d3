"""The sample service run by itself, as the README tells a newcomer to (tests/e2e/
sample_account.py without arguments), answering the README's first session; tests/e2e/stubs/ssh
stands in for the OpenSSH client."""
import json
import re
import signal
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import api_env, run_qcli

HERE = Path(__file__).resolve().parent
STUBS = HERE / "stubs"
ALICE_KEY = next(k["public_key"] for k in
                 json.loads((HERE / "data" / "sample_account.json").read_text())["ssh_keys"]
                 if k["name"] == "alice-laptop")


@pytest.fixture
def sample_url():
    service = subprocess.Popen([sys.executable, str(HERE / "sample_account.py")],
                               stdout=subprocess.PIPE, text=True)
    try:
        first = service.stdout.readline()
        url = re.search(r"http://127\.0\.0\.1:\d+", first)
        assert url, first
        yield url.group(0)
    finally:
        service.send_signal(signal.SIGINT)   # the README's Ctrl+C: a quiet end
        assert service.wait(timeout=10) == 0


def session_env(url, tmp_path):
    """The sample's URL, any key, a home whose public key is alice-laptop's (no key prompt),
    and the ssh stand-in printing where it was sent."""
    (tmp_path / "home" / ".ssh").mkdir(parents=True)
    (tmp_path / "home" / ".ssh" / "id_ed25519.pub").write_text(ALICE_KEY + "\n")
    return api_env(url, key="sample", HOME=str(tmp_path / "home"),
                   PATH=f"{STUBS}:/usr/bin:/bin", SSH_STUB_DIR=str(tmp_path / "stub"),
                   SSH_STUB_RUN='echo "ssh to $1"')


def qcli(env, *words):
    result = run_qcli(*words, env=env)
    return result.returncode, result.stdout.decode(), result.stderr.decode()


def test_the_first_session_runs_against_the_sample_service(sample_url, tmp_path):
    env = session_env(sample_url, tmp_path)
    create = ["instance", "create", "-i", "8xa100", "-r", "us-west1-b", "-m", "8.50",
              "-p", "ml-research"]

    rc, out, err = qcli(env, "instance", "list-types")
    assert (rc, err) == (0, "") and "8xa100" in out
    rc, out, err = qcli(env, *create, "--dry-run")
    assert (rc, err) == (0, "") and "No bid created (dry run)." in out

    rc, out, err = qcli(env, *create, "-n", "my-run", "--wait")
    assert (rc, err) == (0, ""), out
    assert "All 1 instance(s) are now running!" in out
    rc, out, _ = qcli(env, "instance", "list")
    assert rc == 0 and re.search(r"│ my-run +│ 8xa100 ", out)

    # The new bid's own node, whichever nodes other bids have.
    rc, out, err = qcli(env, "ssh", "my-run")
    assert (rc, err) == (0, "")
    assert "Found 1 instance(s) for bid 'my-run'" in out
    node = re.search(r"Connecting to ubuntu@(203\.0\.113\.\d+)\.\.\.", out).group(1)
    assert out.endswith(f"ssh to ubuntu@{node}\n")

    rc, out, _ = qcli(env, "instance", "delete", "my-run", "-y")
    assert rc == 0 and "Bid 'my-run' cancelled successfully." in out
    rc, out, _ = qcli(env, "instance", "list")
    assert rc == 0 and "my-run" not in out

    rc, out, err = qcli(env, "k8s", "list")
    assert (rc, err) == (0, "")
    assert re.search(r"│ k8s-main +│ ml-research +│ us-central1-a ", out)


def test_a_bid_reaches_only_its_own_nodes(sample_url, tmp_path):
    # The account's first node by name is h100-pretrain-0, of another bid.
    rc, out, err = qcli(session_env(sample_url, tmp_path), "ssh", "llama-finetune", "--show")
    assert (rc, err) == (0, "")
    assert "Found 2 instance(s) for bid 'llama-finetune'\n" in out
    assert out.endswith("[node-0] ssh ubuntu@203.0.113.10\n")


def test_a_bid_without_instances_fails_at_once(sample_url, tmp_path):
    rc, out, err = qcli(session_env(sample_url, tmp_path), "ssh", "eval-sweep")
    assert rc == 1
    assert err == ("Error: No instances found for bid 'eval-sweep'. "
                   "The bid may not have any instances yet.\n")
