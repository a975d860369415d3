"""`qcli ssh` and `qcli instance ssh` end to end: the fake service for the bids and instances,
and tests/e2e/stubs/ssh on PATH in place of the OpenSSH client, recording every run."""
import datetime
import os
import signal
import subprocess
import time
from pathlib import Path

import pytest

from conftest import BIN, address_space_limit, api_env, run_qcli, running_after, spawn_in_terminal, terminal_status
from fake_service import json_response

STUBS = Path(__file__).resolve().parent / "stubs"
PROBE = ["-o", "ConnectTimeout=5", "-o", "StrictHostKeyChecking=no", "-o", "BatchMode=yes"]
WAITING = "Waiting for SSH to become available... (press Ctrl+C to cancel)"
READY = "\r\x1b[KSSH is ready!\n"


def ago(days=0, minutes=0):
    when = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(days=days,
                                                                             minutes=minutes)
    return when.strftime("%Y-%m-%dT%H:%M:%SZ")


def bid(name="train", status="Allocated", fid="bid_1", project="proj_1"):
    return {"fid": fid, "name": name, "project": project, "created_by": "u",
            "created_at": "2024-01-01T00:00:00Z", "limit_price": "$8.00", "region": "us-1",
            "instance_quantity": 2, "instance_type": "it_1", "instances": [],
            "launch_specification": {"volumes": [], "ssh_keys": []}, "status": status}


def instance(name, host=None, status="STATUS_RUNNING", project="proj_1", created_at=None,
             region="us-1", instance_type="it_1", created_by="alice"):
    doc = {"fid": "inst_" + name, "name": name, "project": project,
           "created_at": created_at or ago(minutes=5), "created_by": created_by,
           "instance_type": instance_type, "status": status}
    if host is not None:
        doc["ssh_destination"] = host
    if region is not None:
        doc["region"] = region
    return doc


def serve_bid(fake, instances, the_bid=None):
    fake.add("GET", "/v2/spot/bids", json={"data": [the_bid or bid()]})
    fake.add("GET", "/v2/instances", json={"data": instances})


def nodes(count):
    """Running nodes n0.. with hosts h0.., listed out of natural order on purpose."""
    return [instance(f"n{i}", f"h{i}") for i in reversed(range(count))]


class Stub:
    """The recording ssh on PATH: its calls, oldest first."""

    def __init__(self, root):
        self.dir = root
        (root / "calls").mkdir(parents=True)

    def env(self, fake, **extra):
        extra.setdefault("PATH", f"{STUBS}:/usr/bin:/bin")
        return api_env(fake, SSH_STUB_DIR=str(self.dir), **extra)

    def fail_probes(self, count):
        (self.dir / "probe_failures").write_text(str(count))

    def calls(self):
        result = []
        for call in sorted((self.dir / "calls").iterdir(), key=lambda p: int(p.name.split("-")[0])):
            record = {"argv": (call / "argv").read_bytes().decode().split("\0")[:-1]}
            for name in ("signals", "fds", "stdin_link", "stdin"):
                path = call / name
                record[name] = path.read_text() if path.exists() else None
            record["fds"] = self.descriptors(record["fds"])
            result.append(record)
        return result

    @staticmethod
    def descriptors(listing):
        """The descriptors the stand-in inherited: those open without close-on-exec (what the
        shell itself opens, such as its script, is close-on-exec)."""
        fds = []
        for line in listing.splitlines():
            path, flags = line.split(":flags:")
            if int(flags.strip(), 8) & os.O_CLOEXEC == 0:
                fds.append(int(path.rsplit("/", 1)[1]))
        return sorted(fds)

    def commands(self):
        """The argument lists of the calls that are not probes."""
        return [c["argv"] for c in self.calls() if "BatchMode=yes" not in c["argv"]]


@pytest.fixture
def stub(tmp_path):
    return Stub(tmp_path / "ssh")


def qcli(stub, fake, *words, input=None, timeout=30, **extra):
    proc = run_qcli(*words, env=stub.env(fake, **extra), input=input, timeout=timeout)
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


def signal_masks(record):
    masks = dict(line.split(":\t") for line in record["signals"].splitlines())
    return int(masks["SigIgn"], 16), int(masks["SigBlk"], 16)


LOOKUP = ("Looking for bid 'train'...\n"
          "Found bid 'train' (FID: bid_1) in project 'proj_1'\n"
          "Fetching instances for this bid...\n")


# --- the replaced process ---------------------------------------------------------------------

@pytest.mark.parametrize("words, count, argv, line", [
    ([], 1, ["ubuntu@h0"], "Connecting to ubuntu@h0...\n"),
    ([], 3, ["ubuntu@h0"], "Connecting to ubuntu@h0 (node 0/3)...\n"),
    (["--node", "2"], 3, ["ubuntu@h2"], "Connecting to ubuntu@h2 (node 2/3)...\n"),
    (["--node", "1", "echo", "a b", "-x"], 3, ["ubuntu@h1", "echo", "a b", "-x"],
     "[node-1] Running: echo a b -x\n"),
    (["--node", "0", "uptime"], 1, ["ubuntu@h0", "uptime"], "[node-0] Running: uptime\n"),
])
@pytest.mark.parametrize("top", [["ssh"], ["instance", "ssh"]])
def test_login_and_one_node_command_replace_the_process(stub, fake_service, top, words, count,
                                                        argv, line):
    serve_bid(fake_service, nodes(count))
    rc, out, err = qcli(stub, fake_service, *top, "train", *words, SSH_STUB_RUN="exit 7")
    # The process became ssh: its status is ssh's own, and nothing of the host followed.
    assert (rc, err) == (7, "")
    assert out == (LOOKUP + f"Found {count} instance(s) for bid 'train'\n"
                   + WAITING + READY + line)
    calls = stub.calls()
    host = argv[0].split("@")[1]
    assert calls[0]["argv"] == ["-o", "ConnectTimeout=5", "-o", "StrictHostKeyChecking=no",
                                "-o", "BatchMode=yes", f"ubuntu@{host}", "true"]
    assert [c["argv"] for c in calls[1:]] == [argv]


# The interpreter ignores SIGPIPE and SIGXFSZ; ssh, replacing the process or started beside it,
# must see neither ignored.
@pytest.mark.parametrize("words, runs", [([], 1), (["uptime"], 2)], ids=["replaced", "spawned"])
def test_ssh_has_default_signals_no_blocked_signal_no_stray_descriptor(stub, fake_service, words,
                                                                       runs):
    serve_bid(fake_service, nodes(2))
    rc, _, _ = qcli(stub, fake_service, "ssh", "train", "--no-wait", *words)
    assert rc == 0
    calls = stub.calls()
    assert len(calls) == runs
    for call in calls:
        assert signal_masks(call) == (0, 0)
        # Only the three standard streams: no socket, pipe or self-pipe of the module.
        assert call["fds"] == [0, 1, 2]


def test_probe_reads_the_null_device_and_the_login_gets_the_input(stub, fake_service):
    serve_bid(fake_service, nodes(1))
    rc, _, _ = qcli(stub, fake_service, "ssh", "train", "--node", "0", "sh",
                    input=b"echo from script\n", SSH_STUB_READ_STDIN="1")
    assert rc == 0
    probe, command = stub.calls()
    assert probe["stdin_link"].strip() == "/dev/null"
    assert command["stdin"] == "echo from script\n"


def test_waits_while_probes_fail_then_logs_in(stub, fake_service):
    serve_bid(fake_service, nodes(1))
    stub.fail_probes(1)
    started = time.monotonic()
    rc, out, _ = qcli(stub, fake_service, "ssh", "train")
    assert rc == 0
    assert time.monotonic() - started >= 2
    assert out.endswith(WAITING + "\r\x1b[K⠋ [00:00] Waiting for SSH on h0..." + READY
                        + "Connecting to ubuntu@h0...\n")
    assert len([c for c in stub.calls() if "BatchMode=yes" in c["argv"]]) == 2


def test_no_wait_skips_the_probe(stub, fake_service):
    serve_bid(fake_service, nodes(1))
    rc, out, _ = qcli(stub, fake_service, "ssh", "train", "--no-wait")
    assert rc == 0
    assert WAITING not in out
    assert stub.commands() == [["ubuntu@h0"]] and len(stub.calls()) == 1


def test_without_ssh_the_replacement_fails_with_the_os_error(stub, fake_service):
    serve_bid(fake_service, nodes(1))
    rc, out, err = qcli(stub, fake_service, "ssh", "train", "--no-wait",
                        PATH=str(stub.dir))
    assert rc == 1
    assert out.endswith("Connecting to ubuntu@h0...\n")
    assert err == "Error: Failed to execute ssh: No such file or directory (os error 2)\n"


# --- --show -----------------------------------------------------------------------------------

@pytest.mark.parametrize("instances, words, lines", [
    (nodes(1), [], "ssh ubuntu@h0\n"),
    (nodes(3), ["--node", "2"], "[node-2] ssh ubuntu@h2\n"),
    (nodes(1), ["ls", "-la"], "[node-0] ssh ubuntu@h0 ls -la\n"),
    (nodes(3), ["--node", "1", "ls"], "[node-1] ssh ubuntu@h1 ls\n"),
    ([instance("n0", "h0"), instance("n1"), instance("n2", "h2", status="STATUS_STOPPED")],
     ["echo", "a b"],
     "[node-0] ssh ubuntu@h0 echo a b\n[node-1] (no SSH destination available)\n"
     "[node-2] ssh ubuntu@h2 echo a b\n"),
])
def test_show_prints_the_command_and_starts_nothing(stub, fake_service, instances, words, lines):
    serve_bid(fake_service, instances)
    rc, out, err = qcli(stub, fake_service, "ssh", "train", "--show", *words)
    assert (rc, err) == (0, "")
    assert out == LOOKUP + f"Found {len(instances)} instance(s) for bid 'train'\n" + lines
    assert stub.calls() == []


# --- refusals ---------------------------------------------------------------------------------

@pytest.mark.parametrize("instances, the_bid, words, message", [
    (nodes(3), bid(), ["--node", "3"],
     "Node index 3 out of range. Bid 'train' has 3 instance(s) (valid: 0-2)."),
    (nodes(3), bid(), ["--node", "-1", "uptime"],
     "Node index -1 out of range. Bid 'train' has 3 instance(s) (valid: 0-2)."),
    (nodes(1), bid(), ["--node", "2147483647"],
     "Node index 2147483647 out of range. Bid 'train' has 1 instance(s) (valid: 0-0)."),
    (nodes(1), bid(), ["--node", "-2147483648"],
     "Node index -2147483648 out of range. Bid 'train' has 1 instance(s) (valid: 0-0)."),
    # No instance ready: --no-wait answers before the node index is looked at.
    ([instance("n0", "h0", status="STATUS_STARTING")], bid(), ["--no-wait", "--node", "5", "--show"],
     "No running instances for bid 'train'. Use without --no-wait to wait for instances."),
    ([instance("n0")], bid(status="Preempting"), [],
     "Bid 'train' is being preempted - instances are shutting down"),
    ([instance("n0", "")], bid(status="Terminated"), ["ls"],
     "Bid 'train' is terminated - no instances available"),
    ([instance("n0")], bid(), ["--node", "0"],
     "Instance does not have an SSH destination yet. It may still be provisioning."),
    ([], bid(), [], "No instances found for bid 'train'. The bid may not have any instances yet."),
])
def test_refusals_start_nothing(stub, fake_service, instances, the_bid, words, message):
    if words == ["--node", "0"]:
        instances = instances + nodes(1)  # one ready node, so no wait; node 0 has no host
        instances[1]["name"] = "n1"
    serve_bid(fake_service, instances, the_bid)
    rc, _, err = qcli(stub, fake_service, "ssh", "train", *words)
    assert (rc, err) == (1, f"Error: {message}\n")
    assert stub.calls() == []


def test_an_unknown_bid_is_an_error(stub, fake_service):
    fake_service.add("GET", "/v2/spot/bids", json={"data": []})
    rc, out, err = qcli(stub, fake_service, "ssh", "nope")
    assert (rc, out, err) == (1, "Looking for bid 'nope'...\n", "Error: Bid 'nope' not found\n")


# --- a command on all nodes -------------------------------------------------------------------

# Node-specific output: n0 ends in CRLF lines, n1 has no final line break, n2 writes nothing.
ALL_NODES_RUN = r"""
case "$1" in
  ubuntu@h0) printf 'a\r\nb\r\n'; printf 'e0\n' >&2 ;;
  ubuntu@h1) sleep 0.3; printf 'c\n\nd'; printf 'e1' >&2 ;;
esac
"""


def test_command_on_all_nodes_prints_each_node_in_order_with_its_prefix(stub, fake_service):
    serve_bid(fake_service, nodes(3))
    rc, out, err = qcli(stub, fake_service, "ssh", "train", "echo", "a b",
                        SSH_STUB_RUN=ALL_NODES_RUN)
    assert (rc, err) == (0, "[node-0] e0\n[node-1] e1\n")
    assert out.endswith("Running command on 3 node(s) in parallel: echo a b\n"
                        "[node-0] a\n[node-0] b\n[node-1] c\n[node-1] \n[node-1] d\n")
    assert out.count(READY) == 3
    assert sorted(stub.commands()) == [[f"ubuntu@h{i}", "echo", "a b"] for i in range(3)]


def test_nodes_run_at_once_and_a_failing_node_fails_the_command_after_all_output(stub,
                                                                                  fake_service):
    instances = nodes(3) + [instance("n3")]  # no destination: no task, no output
    serve_bid(fake_service, instances)
    run = 'sleep 1; echo "out $1"; [ "$1" != ubuntu@h1 ] || exit 3'
    started = time.monotonic()
    rc, out, err = qcli(stub, fake_service, "ssh", "train", "--no-wait", "true",
                        SSH_STUB_RUN=run)
    elapsed = time.monotonic() - started
    assert elapsed < 2.5  # three nodes of one second each, side by side
    assert rc == 1
    assert out.endswith("Running command on 4 node(s) in parallel: true\n"
                        "[node-0] out ubuntu@h0\n[node-1] out ubuntu@h1\n"
                        "[node-2] out ubuntu@h2\n")
    assert err == "Error: Command failed on 1 of 3 node(s)\n"


NOT_FOUND = "Failed to execute ssh: No such file or directory (os error 2)"


@pytest.mark.parametrize("run, no_ssh, out_tail, err", [
    # Killed by a signal on one node.
    ('echo "before $1"; [ "$1" != ubuntu@h0 ] || kill -KILL $$', False,
     "[node-0] before ubuntu@h0\n[node-1] before ubuntu@h1\n",
     "Error: Command failed on 1 of 2 node(s)\n"),
    # Not started at all: each node says why, in its place.
    ("", True, "Running command on 2 node(s) in parallel: x\n",
     f"[node-0] {NOT_FOUND}\n[node-1] {NOT_FOUND}\nError: Command failed on 2 of 2 node(s)\n"),
])
def test_nodes_killed_or_not_started_count_as_failed(stub, fake_service, run, no_ssh, out_tail,
                                                     err):
    serve_bid(fake_service, nodes(2))
    path = {"PATH": str(stub.dir)} if no_ssh else {}
    rc, out, error = qcli(stub, fake_service, "ssh", "train", "--no-wait", "x", SSH_STUB_RUN=run,
                          **path)
    assert (rc, error) == (1, err)
    assert out.endswith(out_tail)


def test_megabytes_on_standard_error_do_not_stall_a_node(stub, fake_service):
    serve_bid(fake_service, nodes(2))
    run = "head -c 3000000 /dev/zero | tr '\\0' 'x' | fold -w 1000 >&2; echo done"
    rc, out, err = qcli(stub, fake_service, "ssh", "train", "--no-wait", "big", SSH_STUB_RUN=run)
    assert rc == 0
    assert out.endswith("[node-0] done\n[node-1] done\n")
    assert err.count("\n") == 6000
    assert err.startswith("[node-0] " + "x" * 1000 + "\n")


# Node 0 writes 3,000,000 lines of 100 digits (about 300 MB, several times what is held in
# memory) and a line on standard error; node 1 a line on each.
BIG_LINES = 3_000_000
BIG_RUN = f"""
case "$1" in
  ubuntu@h0) seq -f '%0100.0f' 1 {BIG_LINES}; echo err0 >&2 ;;
  *) echo one; echo err1 >&2 ;;
esac
"""


def same_bytes(path, offset, produce):
    """Whether the file at `path` from `offset` on is exactly what `produce` writes to a pipe."""
    with open(path, "rb") as got, subprocess.Popen(["sh", "-c", produce],
                                                  stdout=subprocess.PIPE) as proc:
        got.seek(offset)
        while True:
            want = proc.stdout.read(1 << 20)
            if got.read(len(want)) != want:
                proc.kill()
                return False
            if not want:
                return got.read(1) == b""


def test_output_beyond_the_memory_bound_arrives_whole_and_leaves_no_file(stub, fake_service,
                                                                          tmp_path):
    serve_bid(fake_service, nodes(2))
    spool = tmp_path / "tmp"
    spool.mkdir()
    out_path = tmp_path / "out"
    with open(out_path, "wb") as out:
        proc = subprocess.run([str(BIN), "ssh", "train", "--no-wait", "big"],
                              env=stub.env(fake_service, SSH_STUB_RUN=BIG_RUN, TMPDIR=str(spool)),
                              stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE,
                              timeout=120,
                              # far below what holding the output whole takes
                              preexec_fn=address_space_limit(600 << 20))
    assert (proc.returncode, proc.stderr) == (0, b"[node-0] err0\n[node-1] err1\n")
    head = out_path.read_bytes()[:4096]
    running = b"Running command on 2 node(s) in parallel: big\n"
    assert running in head
    expected = (f"seq -f '[node-0] %0100.0f' 1 {BIG_LINES}; echo '[node-1] one'")
    assert same_bytes(out_path, head.index(running) + len(running), expected)
    assert list(spool.iterdir()) == []


def test_a_spill_file_that_cannot_be_made_prints_what_was_held_then_fails_that_node(
        stub, fake_service, tmp_path):
    serve_bid(fake_service, nodes(2))
    gone = tmp_path / "gone"
    # Node 0 writes 1,000,000 lines of 100 digits (about 100 MB, past the 64 MiB held).
    run = 'case "$1" in ubuntu@h0) seq -f %0100.0f 1 1000000;; *) echo one;; esac'
    out_path = tmp_path / "out"
    with open(out_path, "wb") as out:
        proc = subprocess.run([str(BIN), "ssh", "train", "--no-wait", "big"],
                              env=stub.env(fake_service, SSH_STUB_RUN=run, TMPDIR=str(gone)),
                              stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE,
                              timeout=120)
    assert proc.returncode == 1
    assert proc.stderr.decode() == (
        f"[node-0] Output lost, ssh stopped: Failed to make a temporary file in {gone}: "
        "No such file or directory (os error 2)\n"
        "Error: Command failed on 1 of 2 node(s)\n")
    running = b"Running command on 2 node(s) in parallel: big\n"
    node_0 = out_path.read_bytes().partition(running)[2]
    # Node 0's lines in its place, before node 1's; the last one is cut where the output stopped
    # being kept and ended there.
    assert node_0.endswith(b"\n[node-1] one\n")
    lines = node_0[:-len(b"[node-1] one\n")].split(b"\n")[:-1]
    assert all(line.startswith(b"[node-0] ") for line in lines)
    held = b"\n".join(line[len(b"[node-0] "):] for line in lines)
    del node_0, lines
    # Everything that was held: the 64 MiB less the blocks that four streams fill, less one
    # more when node 1's line was kept first.
    assert len(held) in ((1 << 26) - 4 * (1 << 16), (1 << 26) - 5 * (1 << 16))
    count = len(held) // 101 + 1
    assert held == b"".join(b"%0100d\n" % i for i in range(1, count + 1))[:len(held)]
    assert not gone.exists()


def spool_files(pid, folder):
    """The files under `folder` that process `pid` holds open, as (link, mode, links)."""
    found = []
    for fd in Path(f"/proc/{pid}/fd").iterdir():
        try:
            target = os.readlink(fd)
            info = os.stat(fd)
        except OSError:
            continue
        if target.startswith(f"{folder}/"):
            found.append((target, info.st_mode & 0o7777, info.st_nlink))
    return found


def test_a_signal_while_output_waits_in_the_file_leaves_nothing_behind(stub, fake_service,
                                                                       tmp_path):
    serve_bid(fake_service, nodes(2))
    spool = tmp_path / "tmp"
    spool.mkdir()
    run = ('[ "$1" = ubuntu@h0 ] && head -c 100000000 /dev/zero; touch "$call/running"; '
           'exec sleep 60')
    proc = subprocess.Popen([str(BIN), "ssh", "train", "--no-wait", "big"],
                            env=stub.env(fake_service, SSH_STUB_RUN=run, TMPDIR=str(spool)),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    calls = stub.dir / "calls"
    try:
        deadline = time.monotonic() + 30
        files = []
        while time.monotonic() < deadline:
            files = spool_files(proc.pid, spool)
            if files and len(list(calls.glob("*/running"))) == 2:
                break
            time.sleep(0.05)
        # The output that did not fit is in a file of the user's alone that has no name.
        assert len(files) == 1
        assert files[0][1:] == (0o600, 0)
        assert list(spool.iterdir()) == []
        proc.send_signal(signal.SIGTERM)
        assert proc.wait(timeout=20) == 143
    finally:
        proc.kill()
        proc.wait(timeout=20)
        running_after([int(call.name.split("-")[1]) for call in calls.iterdir()])
    assert list(spool.iterdir()) == []


# Each run counts the runs under way, itself included, as it starts and before it ends. Every
# run holds its place until all 64 places have been taken once, and node 0 until every other
# run has ended (each wait gives up after 30 s): nothing hangs on timing, however loaded the
# machine. A run that starts after node 0 has ended notes that.
AT_ONCE_RUN = """
[ -e "$SSH_STUB_DIR/first-ended" ] && touch "$call/late"
mkdir "$SSH_STUB_DIR/at-once/$$"
under_way=$(ls "$SSH_STUB_DIR/at-once" | wc -l)
echo "$under_way" >> "$call/seen"
[ "$under_way" -ge 64 ] && touch "$SSH_STUB_DIR/full"
i=0
while [ ! -e "$SSH_STUB_DIR/full" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
if [ "$1" = ubuntu@h0 ]; then
  i=0
  while [ "$(ls "$SSH_STUB_DIR/ended" | wc -l)" -lt 99 ] && [ $i -lt 300 ]; do
    sleep 0.1; i=$((i + 1))
  done
fi
ls "$SSH_STUB_DIR/at-once" | wc -l >> "$call/seen"
rmdir "$SSH_STUB_DIR/at-once/$$"
if [ "$1" = ubuntu@h0 ]; then touch "$SSH_STUB_DIR/first-ended"; else touch "$SSH_STUB_DIR/ended/$$"; fi
echo "$1"
"""


def test_at_most_64_nodes_run_at_once_the_next_as_one_ends(stub, fake_service):
    count = 100
    serve_bid(fake_service, nodes(count))
    (stub.dir / "at-once").mkdir()
    (stub.dir / "ended").mkdir()
    rc, out, err = qcli(stub, fake_service, "ssh", "train", "--no-wait", "count",
                        SSH_STUB_RUN=AT_ONCE_RUN, timeout=90)
    assert (rc, err) == (0, "")
    assert out.endswith(f"Running command on {count} node(s) in parallel: count\n" +
                        "".join(f"[node-{i}] ubuntu@h{i}\n" for i in range(count)))
    calls = list((stub.dir / "calls").iterdir())
    seen = [int(n) for call in calls for n in (call / "seen").read_text().split()]
    assert len(seen) == 2 * count
    assert max(seen) == 64
    # The other 99 went through the remaining places while node 0 still ran: none waited for it.
    assert [call for call in calls if (call / "late").exists()] == []


def test_64_nodes_at_once_under_an_address_space_limit_print_every_line(stub, fake_service,
                                                                       tmp_path):
    count = 64
    serve_bid(fake_service, nodes(count))
    run = 'seq -f "$1 %.0f" 1 100000; echo "$1" >&2'
    out_path = tmp_path / "out"
    # The output goes to a file and is compared from there: held by this process, it would
    # count in the peak of every child it forks afterwards.
    with open(out_path, "wb") as out:
        proc = subprocess.run([str(BIN), "ssh", "train", "--no-wait", "count"],
                              env=stub.env(fake_service, SSH_STUB_RUN=run),
                              stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE,
                              timeout=120,
                              # far more than the output held and the threads' stacks take
                              preexec_fn=address_space_limit(1 << 30))
    assert (proc.returncode, proc.stderr.decode()) == (
        0, "".join(f"[node-{i}] ubuntu@h{i}\n" for i in range(count)))
    head = out_path.read_bytes()[:4096]
    running = f"Running command on {count} node(s) in parallel: count\n".encode()
    expected = f"for i in $(seq 0 {count - 1}); do seq -f \"[node-$i] ubuntu@h$i %.0f\" 1 100000; done"
    assert same_bytes(out_path, head.index(running) + len(running), expected)


def test_invalid_utf8_shows_as_replacement_characters(stub, fake_service):
    serve_bid(fake_service, nodes(1))
    rc, out, _ = qcli(stub, fake_service, "ssh", "train", "--no-wait", "cat",
                      SSH_STUB_RUN=r"printf 'ok \377\n'")
    assert rc == 0
    assert out.endswith("[node-0] ok \ufffd\n")


# Runs until a signal ends it, and records which one ("running" once the handlers are set).
UNTIL_SIGNALLED = """
trap 'echo TERM > "$call/ended_by"; exit 143' TERM
trap 'echo HUP > "$call/ended_by"; exit 129' HUP
touch "$call/running"
while :; do sleep 0.05; done
"""


@pytest.mark.parametrize("signo, status", [(signal.SIGTERM, 143), (signal.SIGHUP, 129)],
                         ids=["SIGTERM", "SIGHUP"])
def test_a_signal_to_qcli_ends_every_node_run_with_it(stub, fake_service, signo, status):
    serve_bid(fake_service, nodes(3))
    proc = subprocess.Popen([str(BIN), "ssh", "train", "--no-wait", "work"],
                            env=stub.env(fake_service, SSH_STUB_RUN=UNTIL_SIGNALLED),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    calls = stub.dir / "calls"
    try:
        deadline = time.monotonic() + 20
        while len(list(calls.glob("*/running"))) < 3 and time.monotonic() < deadline:
            time.sleep(0.05)
        assert len(list(calls.glob("*/running"))) == 3
        proc.send_signal(signo)
        assert proc.wait(timeout=20) == status
    finally:
        proc.kill()
        proc.wait(timeout=20)
        # The directory of each run is named <time>-<its pid>.
        left = running_after([int(call.name.split("-")[1]) for call in calls.iterdir()])
    assert left == []
    ended_by = [(call / "ended_by").read_text() for call in calls.iterdir()]
    assert ended_by == [signo.name[3:] + "\n"] * 3


# --- waiting for the bid's instances ----------------------------------------------------------

def test_waits_for_instances_then_looks_the_bid_up_again(stub, fake_service):
    fake_service.add("GET", "/v2/spot/bids", json={"data": [bid(status="Open")]})
    fake_service.add("GET", "/v2/spot/bids/bid_1", json=bid(status="Open"))
    fake_service.add("GET", "/v2/spot/bids/bid_1", json=bid())
    starting = [instance("n0", status="STATUS_STARTING")]
    fake_service.add("GET", "/v2/instances", json={"data": starting})
    fake_service.add("GET", "/v2/instances", json={"data": starting})
    fake_service.add("GET", "/v2/instances", json={"data": nodes(2)})
    rc, out, err = qcli(stub, fake_service, "ssh", "train", "--show", timeout=60)
    assert (rc, err) == (0, "")
    assert out.count("Looking for bid 'train'...\n") == 2
    assert out.endswith("Found 2 instance(s) for bid 'train'\n"
                        "[node-0] ssh ubuntu@h0\n")


def test_a_bid_terminated_while_waiting_is_an_error(stub, fake_service):
    fake_service.add("GET", "/v2/spot/bids", json={"data": [bid(status="Open")]})
    fake_service.add("GET", "/v2/spot/bids/bid_1", json=bid(status="Terminated"))
    fake_service.add("GET", "/v2/instances", json={"data": [instance("n0")]})
    rc, _, err = qcli(stub, fake_service, "ssh", "train", timeout=60)
    assert (rc, err) == (1, "Error: Bid 'train' was terminated while waiting\n")
    assert stub.calls() == []


# --- the instance picker ----------------------------------------------------------------------

RED, GREY, RESET = "\x1b[31m", "\x1b[90m", "\x1b[0m"
PROMPT = "Select instance to SSH into (unavailable instances cannot be selected)"


def serve_account(fake, per_project):
    fake.add("GET", "/v2/projects", json=[
        {"fid": fid, "name": fid.upper(), "created_at": "2024-01-01T00:00:00Z"}
        for fid in per_project])
    fake.add("GET", "/v2/instance-types", json=[
        {"fid": "it_1", "name": "8xh100", "num_cpus": 1, "cpu_type": "c", "ram_gb": 1,
         "num_gpus": 8, "gpu_type": "H100", "gpu_memory_gb": 80, "gpu_socket": "s",
         "local_storage_gb": 1, "ib_count": 0, "bridge_count": 0},
        {"fid": "it_cpu", "name": "cpu", "num_cpus": 1, "cpu_type": "c", "ram_gb": 1,
         "num_gpus": 0, "gpu_type": "", "gpu_memory_gb": 0, "gpu_socket": "s",
         "local_storage_gb": 1, "ib_count": 0, "bridge_count": 0}])

    def responder(req):
        project = dict(req.query_pairs)["project"]
        return json_response({"data": per_project[project]})

    fake.add("GET", "/v2/instances", responder=responder)


def test_picker_without_projects_finds_nothing(stub, fake_service):
    serve_account(fake_service, {})
    rc, out, err = qcli(stub, fake_service, "ssh")
    assert (rc, err) == (1, "Error: No instances found\n")
    assert out == ("Fetching all running instances...\nFound projects: []\n"
                   "Created 0 fetch tasks\nSuccessfully fetched instances from 0 projects\n")


def test_picker_logs_in_to_the_only_running_instance_without_a_prompt(stub, fake_service):
    serve_account(fake_service, {
        "proj_a": [instance("gone", "hx", status="STATUS_TERMINATED")],
        "proj_b": [instance("web", "h9", project="proj_b"),
                   instance("bad", "hy", status="STATUS_ERROR")]})
    rc, out, err = qcli(stub, fake_service, "instance", "ssh", "--node", "3", "--no-wait",
                        SSH_STUB_RUN="exit 5")
    assert (rc, err) == (5, "")
    assert out == (
        "Fetching all running instances...\n"
        'Found projects: [ProjectModel { fid: "proj_a", name: "PROJ_A", created_at: '
        '"2024-01-01T00:00:00Z" }, ProjectModel { fid: "proj_b", name: "PROJ_B", created_at: '
        '"2024-01-01T00:00:00Z" }]\n'
        "Fetching instances for project: proj_a\nFetching instances for project: proj_b\n"
        "Created 2 fetch tasks\nSuccessfully fetched instances from 2 projects\n"
        "Found 1 running instance: web\nConnecting to ubuntu@h9...\n")
    assert stub.commands() == [["ubuntu@h9"]]


def test_picker_without_a_terminal_fails_the_selection(stub, fake_service):
    serve_account(fake_service, {"proj_a": [instance("a", "ha"), instance("b", "hb")]})
    rc, out, err = qcli(stub, fake_service, "ssh")
    assert (rc, err) == (1, "Error: Failed to get user selection\n")
    assert out.endswith("Found 2 instances (2 running)\n")


def picker_in_terminal(stub, fake, tmp_path, *words):
    out = tmp_path / "stdout"
    child, log = spawn_in_terminal([BIN, "ssh", *words], out, stub.env(fake),
                                   dimensions=(40, 200))
    return child, log, out


def test_picker_rows_toggle_and_refusal_in_a_terminal(stub, fake_service, tmp_path):
    serve_account(fake_service, {
        "proj_a": [instance("old-1", "ho1", status="STATUS_STOPPED", created_at=ago(days=10)),
                   instance("fresh", "hf", created_at=ago(minutes=90), region=None)],
        "proj_b": [instance("old-2", "ho2", status="STATUS_PAUSED", created_at=ago(days=11),
                            project="proj_b", instance_type="it_cpu"),
                   instance("recent-stop", "hr", status="STATUS_STOPPED",
                            created_at=ago(days=6), project="proj_b", created_by="bob\x1b[2J"),
                   instance("bad-time", "hb", status="STATUS_STOPPED", created_at="yesterday",
                            project="proj_b")]})
    child, log, out = picker_in_terminal(stub, fake_service, tmp_path, "--show")
    child.expect_exact(PROMPT)
    child.expect_exact("Show 2 more old unavailable instances")
    screen = log.getvalue()
    # Newest first; old stopped ones hidden; service text cannot reach the terminal raw.
    assert "fresh | it_1 | 8x H100 | unknown | StatusRunning | alice | 1h 30m ago" in screen
    assert (f"{RED}recent-stop | it_1 | 8x H100 | us-1 | StatusStopped | bob\ufffd[2J | 6d 0h ago"
            f" [unavailable]{RESET}") in screen
    assert "bad-time | it_1 | 8x H100 | us-1 | StatusStopped | alice | unknown age" in screen
    assert "old-1" not in screen
    # Down three times to the toggle row, which shows the old ones with a hide row.
    child.send("jjj\r")
    child.expect_exact("Hide 2 old unavailable instances")
    screen = log.getvalue()
    assert f"{RED}old-1 | it_1 | 8x H100 | us-1 | StatusStopped" in screen
    assert f"{RED}old-2 | it_cpu | us-1 | StatusPaused" in screen
    # bad-time ("yesterday" sorts after every date) cannot be chosen: a warning, and the same
    # rows again; then fresh, the second row.
    child.send("\r")
    child.expect_exact("Hide 2 old unavailable instances")
    child.send("j\r")
    assert terminal_status(child) == 0
    text = out.read_text()
    assert text.startswith("Fetching all running instances...\n")
    assert ("Found 5 instances (1 running)\n"
            "⚠ Cannot SSH into instance 'bad-time' with status 'StatusStopped'. "
            "Please select a running instance.\n"
            "ssh ubuntu@hf\n") in text
    assert stub.calls() == []
