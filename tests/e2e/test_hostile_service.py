"""The client against a peer that misbehaves and an output that nobody reads: neither may hang
the process or let its memory grow without bound."""
import glob
import itertools
import json
import os
import re
import signal
import subprocess
import tempfile
import time

import pytest

import sample_account
from conftest import BIN, address_space_limit, api_env
from fake_service import json_response
from hostile_service import HostileService, endless_chunked
from large_answers import (a_page_of_empty_fids, bid_of_empty_fids, projects_answering,
                           projects_sending)

TWO_GB_LIMIT = address_space_limit(2_000_000 * 1024)  # ulimit -v 2000000

MIB = 1024 * 1024


TIME = "/usr/bin/time"  # GNU time (scripts/install-deps)


def run_measured(words, env, timeout=60, **popen):
    """Runs bin/qcli; returns (status, stdout, stderr, peak resident size in bytes). The peak
    is GNU time's: a child forked from this process straight away would count in its own peak
    what this process held when it forked (the large answers of the cases run before)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile("r") as report:
        # A session of its own, so that a run past the time limit ends with GNU time.
        proc = subprocess.Popen([TIME, "-q", "-f", "%M", "-o", report.name, str(BIN), *words],
                                env=env, stdout=out, stderr=err, start_new_session=True, **popen)
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            pytest.fail(f"{words} still ran after {timeout} s")
        out.seek(0)
        err.seek(0)
        peak = int(report.read().split()[-1]) * 1024
        return proc.returncode, out.read().decode(), err.read().decode(), peak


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


# --- texts that would drive the terminal -----------------------------------------------------

# OSC 52 (writes the clipboard), OSC 8 (a link that shows other text), CSI in 7-bit and 8-bit
# form (clears the screen, colours) and the bidirectional controls that reorder a line.
HOSTILE = ("x\x1b]52;c;aGVsbG8=\x07\x1b]8;;http://evil.example/\x1b\\link\x1b]8;;\x1b\\"
           "\x1b[2J\x1b[H\x9b31m\u202eevil\u2066y\u2069")
ORDINARY = "train-ü 東京"


def shown(text):
    """`text` as the terminal may see it: every control character but line breaks and tabs,
    and every bidirectional embedding, override and isolate, replaced."""
    return "".join("\ufffd" if (ord(c) < 0x20 and c not in "\n\t") or 0x7f <= ord(c) <= 0x9f
                   or 0x202a <= ord(c) <= 0x202e or 0x2066 <= ord(c) <= 0x2069 else c
                   for c in text)


def assert_harmless(data):
    """Nothing in `data` but printable text, line breaks, tabs and a CR ending a line."""
    text = data.decode("utf-8").replace("\r\n", "\n")
    assert shown(text) == text


def ssh_account(fake, name, host):
    fake.add("GET", "/v2/spot/bids", json={"data": [{
        "fid": "bid_1", "name": name, "project": "proj_1", "created_by": "u",
        "created_at": "2024-01-01T00:00:00Z", "limit_price": "$8.00", "region": "us-1",
        "instance_quantity": 1, "instance_type": "it_1", "instances": [],
        "launch_specification": {"volumes": [], "ssh_keys": []}, "status": "Allocated"}]})
    node = {"fid": "inst_n0", "name": "n0", "project": "proj_1", "created_by": "alice",
            "created_at": "2024-01-01T00:00:00Z", "instance_type": "it_1", "region": "us-1",
            "status": "STATUS_RUNNING" if host else "STATUS_STARTING"}
    if host:
        node["ssh_destination"] = host
    fake.add("GET", "/v2/instances", json={"data": [node]})


def k8s_account(fake, name, kube_host):
    from k8s_account import Account, cluster, project
    account = Account(fake, [project("proj_a", "ml-research")])
    account.clusters["proj_a"] = [cluster("clust_1", name, kube_host=kube_host)]


LOOKUP = ("Looking for bid '{0}'...\n"
          "Found bid '{0}' (FID: bid_1) in project 'proj_1'\n"
          "Fetching instances for this bid...\n"
          "Found 1 instance(s) for bid '{0}'\n")


# (what the service holds, the words, standard output, the error); "{0}" is the name as shown.
SITES = [
    pytest.param(lambda fake, name: ssh_account(fake, name, None),
                 ["ssh", "{name}", "--no-wait"], LOOKUP,
                 "No running instances for bid '{0}'. Use without --no-wait to wait for "
                 "instances.", id="ssh no running instance"),
    pytest.param(lambda fake, name: ssh_account(fake, name, "h0"),
                 ["ssh", "{name}", "--node", "5"], LOOKUP,
                 "Node index 5 out of range. Bid '{0}' has 1 instance(s) (valid: 0-0).",
                 id="ssh node index"),
    pytest.param(lambda fake, name: k8s_account(fake, "other", "10.0.0.1"),
                 ["k8s", "ssh", "{name}"], "", "Cluster '{0}' not found",
                 id="k8s ssh cluster not found"),
    pytest.param(lambda fake, name: k8s_account(fake, "other", "10.0.0.1"),
                 ["k8s", "info", "{name}"], "", "Cluster '{0}' not found",
                 id="k8s info cluster not found"),
    pytest.param(lambda fake, name: k8s_account(fake, name, ""),
                 ["k8s", "ssh", "{name}"], "",
                 "Cluster '{0}' does not have a kube_host yet. It may still be provisioning.",
                 id="k8s ssh no kube_host"),
]


@pytest.mark.parametrize("name", [ORDINARY, HOSTILE], ids=["ordinary", "hostile"])
@pytest.mark.parametrize("serve, words, out, error", SITES)
def test_names_from_the_service_reach_the_terminal_harmless(fake_service, tmp_path, name, serve,
                                                           words, out, error):
    serve(fake_service, name)
    words = [w.format(name=name) for w in words]
    env = api_env(fake_service, HOME=str(tmp_path), PATH="/nonexistent")
    proc = subprocess.run([str(BIN), *words], env=env, capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=30)
    assert proc.returncode == 1
    assert proc.stdout.decode() == out.format(shown(name))
    assert proc.stderr.decode() == f"Error: {error.format(shown(name))}\n"
    assert_harmless(proc.stdout)
    assert_harmless(proc.stderr)


HOSTILE_OUTPUT = b"remote: " + HOSTILE.encode() + b" \x9b2J\tend\r\n"

# The run whose program, first and last argument (a --kubeconfig aside) match FAILING fails
# with the output: ssh, or kubectl reading the fetched document, merging or validating.
# Otherwise ssh serves the remote kubeconfig and kubectl hands back the first file it is given.
FAILING_CHILDREN = """#!/bin/sh
file=${KUBECONFIG%%:*}
for arg; do
  case $arg in
    --kubeconfig=*) file=${arg#--kubeconfig=} ;;
    *) last=$arg ;;
  esac
done
case "$(basename "$0") $1 $last" in
  $FAILING) cat "$HOSTILE_OUTPUT" >&2; exit 1 ;;
  ssh*) cat "$STANDIN_KUBECONFIG" ;;
  "kubectl config"*) cat "$file" ;;
esac
"""


@pytest.mark.parametrize("failing, status, err", [
    ("ssh -o*", 1, "Error: Failed to fetch kubeconfig via SSH: {}\n"),
    ("kubectl config json", 1, "Error: kubectl could not read the remote kubeconfig: {}\n"),
    ("kubectl config qcli-no-context-*", 1, "Error: kubectl config view failed: {}\n"),
    ("kubectl version*", 0, "Warning: Kubeconfig validation failed: kubectl validation failed: {}\n"
                   "The kubeconfig was saved, but you may need to check your cluster "
                   "connectivity.\n"),
])
def test_a_childs_error_output_reaches_the_terminal_harmless(fake_service, tmp_path, failing,
                                                            status, err):
    from test_update_kubeconfig import World
    world = World(tmp_path, fake_service)
    for program in ("ssh", "kubectl"):
        (world.bin / program).unlink(missing_ok=True)
        (world.bin / program).write_text(FAILING_CHILDREN)
        (world.bin / program).chmod(0o755)
    output = tmp_path / "hostile-output"
    output.write_bytes(HOSTILE_OUTPUT)
    proc = world.run("alpha", "-y", FAILING=failing, HOSTILE_OUTPUT=str(output))
    assert proc.returncode == status
    expected = "remote: " + shown(HOSTILE) + " \ufffd2J\tend\r\n"
    assert proc.stderr.decode() == err.format(expected)
    assert_harmless(proc.stdout)
    assert_harmless(proc.stderr)


# --- fan-outs and paging are bounded ---------------------------------------------------------

def test_k8s_list_over_more_projects_than_open_files_lists_them_all_in_order(fake_service):
    import resource
    from k8s_account import Account, cluster, instance, project
    count = 300
    account = Account(fake_service, [project(f"proj_{i:03}", f"p{i}") for i in range(count)])
    for i in range(count):
        fid = f"proj_{i:03}"
        account.clusters[fid] = [cluster(f"clust_{i:03}", f"c{i:03}", project=fid,
                                         instances=[f"i_{i:03}_{n}" for n in range(i % 3)])]
        account.instances[fid] = [instance(f"i_{i:03}_{n}", project=fid) for n in range(i % 3)]
    # The first answers come last, so that the order of the answers is not that of the list.
    account.clusters["proj_000"] = json_response(account.clusters["proj_000"], delay=0.5)

    def few_files():
        _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (256, hard))

    proc = subprocess.run([str(BIN), "k8s", "list", "--json"], env=api_env(fake_service),
                          capture_output=True, timeout=60, preexec_fn=few_files)
    assert (proc.returncode, proc.stderr) == (0, b"")
    listed = json.loads(proc.stdout.decode().split("\n", 1)[1])["clusters"]
    assert [(c["name"], c["project_name"], c["active_instances"]) for c in listed] == [
        (f"c{i:03}", f"p{i}", i % 3) for i in range(count)]


def test_an_endless_run_of_new_cursors_ends_at_the_page_limit(fake_service):
    pages = itertools.count(1)

    def responder(req):
        return json_response({"data": [], "next_cursor": f"c{next(pages)}"})
    fake_service.add("GET", "/v2/spot/bids", responder=responder)
    fake_service.add("GET", "/v2/instance-types", json=[])
    fake_service.add("GET", "/v2/me/teammates", json=[])
    proc = subprocess.run([str(BIN), "instance", "list"], env=api_env(fake_service),
                          capture_output=True, timeout=120)
    assert proc.returncode == 1
    assert proc.stderr.decode() == (
        "Error: Paging through GET /v2/spot/bids stopped: the service still sent a next cursor "
        "after 10000 pages, the most that is fetched\n")
    assert len(fake_service.requests_for("GET", "/v2/spot/bids")) == 10000


def sample_bids_of(size):
    """Sample bids, their JSON `size` bytes together with the commas between them."""
    bid = json.dumps(sample_account.load()["bids"][0], separators=(",", ":")).encode()
    return b",".join([bid] * (size // (len(bid) + 1)))


@pytest.mark.parametrize("records, pages, peak_mib", [
    # 48 MB of bids a page, each page's bids taking some 70 MB once read: four pages.
    (lambda: sample_bids_of(48_000_000), 4, 1024),
    # Far more once read than received: the first page alone passes the limit, part way
    # through its reading.
    (lambda: bid_of_empty_fids(60_000_000), 1, 1536),
], ids=["bids", "empty-fids"])
def test_an_endless_run_of_large_pages_ends_at_the_listing_size_limit(fake_service, records,
                                                                      pages, peak_mib):
    """Pages with a new cursor each: the listing stops once what its pages take passes the
    limit, in bounded memory, and says so in one line."""
    # Made here, not when the cases are collected: a child's peak counts what the test
    # process held when it was forked.
    records = records()
    count = itertools.count(1)

    def responder(req):
        return json_response(b'{"data":[%s],"next_cursor":"c%d"}' % (records, next(count)))
    fake_service.add("GET", "/v2/spot/bids", responder=responder)
    fake_service.add("GET", "/v2/instance-types", json=[])
    fake_service.add("GET", "/v2/me/teammates", json=[])
    status, out, err, peak = run_measured(["instance", "list"], api_env(fake_service),
                                          timeout=120, preexec_fn=TWO_GB_LIMIT)
    assert (status, out) == (1, "Fetching bids...\n")
    assert err == ("Error: Paging through GET /v2/spot/bids stopped: its pages take more than "
                   "256 MiB, the most that is fetched\n")
    assert len(fake_service.requests_for("GET", "/v2/spot/bids")) == pages
    assert peak < peak_mib * MIB



TOGETHER = ("stopped: the command's answers take more than 256 MiB together, the most that is "
            "held at once")


@pytest.mark.parametrize("words, serve, limit, error", [
    # Up to 30 projects, the first failure ends the fan-out; beyond, each request is taken
    # to its end, but a spent budget ends them all. No one answer passes the bound alone:
    # the error says so, naming the one whose answer did it together with the others.
    (["k8s", "list"], projects_answering(8, 60_000_000, "clusters"), 3 << 30,
     rf"Fetching GET /v2/kubernetes/clusters\?project=proj_\d {TOGETHER}"),
    (["k8s", "list"], projects_answering(40, 8_000_000, "clusters"), 3 << 30,
     rf"Fetching GET /v2/kubernetes/clusters\?project=proj_\d+ {TOGETHER}"),
    (["ssh"], projects_answering(8, 60_000_000, "instances"), 3 << 30,
     rf"Paging through GET /v2/instances\?project=proj_\d {TOGETHER}"),
    # 60 MB of JSON that would take over a gigabyte once read: the listing's own page.
    (["instance", "list"], a_page_of_empty_fids(60_000_000), 1 << 30,
     "Paging through GET /v2/spot/bids stopped: its pages take more than 256 MiB, the most "
     "that is fetched"),
], ids=["k8s list, 8 projects", "k8s list, 40 projects", "ssh picker, 8 projects",
        "instance list, one page of empty texts"])
def test_a_command_ends_with_the_size_error_once_its_answers_spend_its_budget(
        fake_service, words, serve, limit, error):
    """What a command's answers take, as they arrive and as their records are read, counts
    towards one budget for all its requests: past it the command ends with the size error
    naming the request whose answer passed it, not with memory exhausted."""
    serve(fake_service)
    proc = subprocess.run([str(BIN), *words], env=api_env(fake_service), capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=120,
                          preexec_fn=address_space_limit(limit))
    assert proc.returncode == 1, proc.stderr
    assert re.fullmatch(f"Error: {error}\n", proc.stderr.decode())


def test_a_long_wait_over_a_large_bid_holds_one_polls_records_at_a_time(fake_service):
    """A wait reads the bid's instances again at every poll: each poll's records are given
    back to the budget when the next replaces them, so that polls which together read far
    more than a command may hold at once end in the connection, in bounded memory."""
    def record(i, **fields):
        return {"fid": f"inst_{i}", "name": f"n{i}", "project": "proj_1",
                "created_at": "2024-01-01T00:00:00Z", "created_by": "u", "instance_type": "it_1",
                "status": "STATUS_RUNNING", **fields}
    the_bid = {"fid": "bid_1", "name": "train", "project": "proj_1", "created_by": "u",
               "created_at": "2024-01-01T00:00:00Z", "limit_price": "$8.00", "region": "us-1",
               "instance_quantity": 2, "instance_type": "it_1", "instances": [],
               "launch_specification": {"volumes": [], "ssh_keys": []}, "status": "Allocated"}
    # 800 nodes still starting, 60 kB of text each: some 48 MB a poll, once received and
    # once more read; eight polls read half again what the budget holds.
    padding = "x" * 60_000
    starting = json.dumps({"data": [record(i, status="STATUS_STARTING", created_by=padding)
                                    for i in range(800)]}, separators=(",", ":")).encode()
    ready = {"data": [record(i, ssh_destination=f"h{i}") for i in range(2)]}
    polls = itertools.count()

    def instances(req):
        return json_response(starting if next(polls) < 9 else json.dumps(ready).encode())
    fake_service.add("GET", "/v2/spot/bids", json={"data": [the_bid]})
    fake_service.add("GET", "/v2/spot/bids/bid_1", json=the_bid)
    fake_service.add("GET", "/v2/instances", responder=instances)
    status, out, err, peak = run_measured(["ssh", "train", "--show"], api_env(fake_service),
                                          timeout=120)
    assert (status, err) == (0, "")
    assert out.endswith("[node-0] ssh ubuntu@h0\n")
    assert next(polls) == 11
    assert peak < 600 * MIB


def declared_then_stalled(length):
    """A success that declares `length` bytes of body, sends one and then nothing more."""
    def behave(peer, conn):
        head = (f"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                f"Content-Length: {length}\r\n\r\n[").encode()
        if peer._send(conn, head):
            peer._count(behave.path, 1)
        while not peer._over():
            time.sleep(0.05)
    return behave


def projects_list(count):
    body = json.dumps([{"fid": f"proj_{i}", "name": f"p{i}", "created_at": "2024-01-01T00:00:00Z"}
                       for i in range(count)]).encode()

    def behave(peer, conn):
        peer._send(conn, b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                   b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
    return behave


def vm_peak(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmPeak:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmPeak")


@pytest.mark.parametrize("length, peak_mib", [(64 << 20, 600), (1000, 200)],
                         ids=["64 MiB each", "small"])
def test_room_for_declared_lengths_is_taken_only_as_the_budget_has_it(hostile, length, peak_mib):
    """16 answers that each declare a large body, send one byte and stall: room for a declared
    length is taken only while the command's budget has it to spare, so that what the
    process maps stays bounded whatever the lengths the service claims."""
    service = hostile({"/v2/projects": projects_list(16),
                       "/v2/kubernetes/clusters": declared_then_stalled(length)})
    proc = subprocess.Popen([str(BIN), "k8s", "list"], env=api_env(service.url),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 20
        while service.sent["/v2/kubernetes/clusters"] < 16:
            assert time.monotonic() < deadline, service.sent
            time.sleep(0.05)
        time.sleep(0.5)
        assert proc.poll() is None
        assert vm_peak(proc.pid) < peak_mib * MIB
    finally:
        proc.kill()
        proc.wait()


def test_copies_made_valid_utf8_are_charged_before_they_are_made(fake_service):
    """Answers of bytes that are not UTF-8 are made valid in a copy up to three times their
    size: the copy is charged before it is made, so that the command ends with the size
    error in bounded memory."""
    projects_sending(4, b"\xff" * (63 << 20))(fake_service)
    status, _, err, peak = run_measured(["k8s", "list"], api_env(fake_service), timeout=120)
    assert status == 1
    assert re.fullmatch(rf"Error: Fetching GET /v2/kubernetes/clusters\?project=proj_\d "
                        rf"{TOGETHER}\n", err), err
    assert peak < 600 * MIB


def test_a_fatal_error_is_one_line_with_status_70(fake_service):
    """A page that the process has not the memory to read: the fatal error on the calling
    thread reaches the terminal as the module's one-line report, without a traceback."""
    bid = json.dumps(sample_account.load()["bids"][0], separators=(",", ":")).encode()
    fake_service.add("GET", "/v2/spot/bids", body=b'{"data":[%s]}' % b",".join(
        [bid] * (60_000_000 // (len(bid) + 1))))
    fake_service.add("GET", "/v2/instance-types", json=[])
    fake_service.add("GET", "/v2/me/teammates", json=[])

    status, _, err, _ = run_measured(["instance", "list"], api_env(fake_service),
                                     preexec_fn=address_space_limit(150 * MIB))
    assert status == 70
    assert err.startswith("qcli: fatal internal error in run: ") and err.count("\n") == 1, err
