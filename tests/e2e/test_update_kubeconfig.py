"""`qcli k8s update-kubeconfig` against the fake service, an `ssh` stand-in that serves a
cluster's kubeconfig, and the real kubectl (which reads the merged file back and validates
against the fake service's /version)."""
import json
import os
import re
import shlex
import signal
import socket
import stat
import subprocess
import termios
import textwrap
import time
from datetime import datetime, timedelta, timezone

import pexpect
import pytest

from conftest import BIN, ROOT, address_space_limit, api_env, running_after, spawn_in_terminal, terminal_status
from fake_service import refused_port
from in_terminal import QcliInTerminal, assert_given_back

KUBECTL = "/usr/bin/kubectl"

pytestmark = pytest.mark.skipif(not os.path.exists(KUBECTL),
                                reason="kubectl missing (scripts/install-deps says so)")

SSH_STAND_IN = """\
#!/usr/bin/python3
import json, os, sys, time
with open(os.environ["STANDIN_LOG"], "a") as log:
    log.write(json.dumps(sys.argv[1:]) + "\\n")
barrier = os.environ.get("STANDIN_BARRIER")
if barrier:  # wait until every run has come this far, so that they go on together
    open(os.path.join(barrier, str(os.getpid())), "w").close()
    deadline = time.monotonic() + 20
    while len(os.listdir(barrier)) < 2 and time.monotonic() < deadline:
        time.sleep(0.01)
sys.stderr.write(os.environ.get("STANDIN_STDERR", "") *
                 int(os.environ.get("STANDIN_STDERR_TIMES", "1")))
flood = int(os.environ.get("STANDIN_FLOOD", "0"))
if flood:
    chunk = b"#" * (1 << 20)
    for _ in range(flood >> 20):
        sys.stdout.buffer.write(chunk)
served = os.environ.get("STANDIN_KUBECONFIG")
if served:
    with open(served) as f:
        sys.stdout.write(f.read())
sys.exit(int(os.environ.get("STANDIN_STATUS", "0")))
"""

# The real kubectl, started late, so that a test can catch the command while it waits; one
# process from start to end, so that its process id ends it. Only the merge waits: the
# reading of the fetched document (`-o json`) goes at once. Each run's arguments are logged.
LATE_KUBECTL = f"""\
#!/usr/bin/python3
import json, os, sys, time
with open(os.environ["STANDIN_LOG"] + ".kubectl", "a") as f:
    f.write(f"{{os.getpid()}}\\n")
with open(os.environ["STANDIN_LOG"] + ".kubectl-args", "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\\n")
if "json" not in sys.argv:
    time.sleep(float(os.environ.get("KUBECTL_DELAY", "0")))
os.execv("{KUBECTL}", ["kubectl", *sys.argv[1:]])
"""

# Stands in for ssh or kubectl where a test must catch the command while it runs: records its
# process id and the files it is to read (its --kubeconfig, else KUBECONFIG) in
# STANDIN_LOG.<program>, then the signal that ends it in STANDIN_LOG.<program>.signal. It
# ignores the signals named in STANDIN_IGNORE, as a Go program such as kubectl takes no action
# on most of those that end other programs.
HOLDING = """\
#!/usr/bin/python3
import os, signal, sys, time
record = os.environ["STANDIN_LOG"] + "." + os.path.basename(sys.argv[0])
def ended(signo, frame):
    with open(record + ".signal", "w") as f:
        f.write(signal.Signals(signo).name)
    sys.exit(128 + signo)
for signo in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    signal.signal(signo, ended)
for name in os.environ.get("STANDIN_IGNORE", "").split():
    signal.signal(getattr(signal, name), signal.SIG_IGN)
files = [a.split("=", 1)[1] for a in sys.argv if a.startswith("--kubeconfig=")]
with open(record + ".part", "w") as f:
    f.write(f"{os.getpid()} {files[0] if files else os.environ.get('KUBECONFIG', '')}")
os.rename(record + ".part", record)
time.sleep(30)
"""

LOCAL = """\
apiVersion: v1
kind: Config
clusters:
- name: other
  cluster:
    server: https://other.example:443
contexts:
- name: other
  context: {cluster: other, user: other, namespace: "on"}
users:
- name: other
  user: {token: "1e3"}
current-context: other
preferences: {}
"""


def remote(port, users=True):
    """The control node's kubeconfig; its texts would be no texts to a YAML 1.1 reader."""
    text = textwrap.dedent(f"""\
        apiVersion: v1
        kind: Config
        clusters:
        - name: kubernetes
          cluster:
            server: http://10.9.8.7:{port}
            tls-server-name: "0x1F"
        contexts:
        - name: admin@kubernetes
          context: {{cluster: kubernetes, user: admin, namespace: "yes"}}
        current-context: admin@kubernetes
        """)
    if users:
        text += 'users:\n- name: admin\n  user: {token: "0x1F"}\n'
    return text


class World:
    """A home with ~/.kube, a private TMPDIR, the stand-ins on PATH and the fake service
    serving one project with the cluster "alpha" at 127.0.0.1."""

    def __init__(self, tmp_path, fake):
        self.tmp = tmp_path
        self.fake = fake
        self.home = tmp_path / "home"
        self.kube = self.home / ".kube"
        self.config = self.kube / "config"
        self.tmpdir = tmp_path / "tmp"
        self.bin = tmp_path / "bin"
        for d in (self.home, self.tmpdir, self.bin):
            d.mkdir()
        self.log = tmp_path / "ssh.log"
        self.served = tmp_path / "served.yaml"
        self.served.write_text(remote(fake.url.rsplit(":", 1)[1]))
        ssh = self.bin / "ssh"
        ssh.write_text(SSH_STAND_IN)
        ssh.chmod(0o755)
        self.path = f"{self.bin}:/usr/bin:/bin"
        fake.add("GET", "/v2/projects",
                 json=[{"fid": "proj_1", "name": "Prod", "created_at": "2024-01-01T00:00:00Z"}])
        fake.add("GET", "/v2/kubernetes/clusters", json=[self.cluster("alpha")])
        fake.add("GET", "/version", json={"major": "1", "minor": "30", "gitVersion": "v1.30.0"})

    @staticmethod
    def cluster(name, kube_host="127.0.0.1", status="Available", created="2024-01-01T00:00:00Z"):
        doc = {"fid": f"clust_{name}", "project": "proj_1", "name": name, "region": "us-1",
               "created_at": created, "ssh_keys": [], "instances": [], "status": status,
               "k8s_version": "1.30"}
        if kube_host is not None:
            doc["kube_host"] = kube_host
        return doc

    def env(self, **extra):
        values = dict(HOME=str(self.home), TMPDIR=str(self.tmpdir), PATH=self.path, TZ="UTC",
                      KUBECONFIG=None, STANDIN_LOG=str(self.log),
                      STANDIN_KUBECONFIG=str(self.served))
        values.update(extra)
        return api_env(self.fake, **values)

    def run(self, *words, preexec_fn=None, **env):
        return subprocess.run([str(BIN), "k8s", "update-kubeconfig", *words], env=self.env(**env),
                              capture_output=True, stdin=subprocess.DEVNULL, timeout=60,
                              preexec_fn=preexec_fn)

    def start(self, *words, **env):
        return subprocess.Popen([str(BIN), "k8s", "update-kubeconfig", *words],
                                env=self.env(**env), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)

    def late_kubectl(self):
        """Puts LATE_KUBECTL first on PATH; the process ids of its runs, as a function."""
        late = self.bin / "kubectl"
        late.write_text(LATE_KUBECTL)
        late.chmod(0o755)
        runs = self.tmp / "ssh.log.kubectl"
        return lambda: [int(p) for p in runs.read_text().split()] if runs.exists() else []

    def kubectl_calls(self):
        """The arguments of each run of LATE_KUBECTL."""
        calls = self.tmp / "ssh.log.kubectl-args"
        if not calls.exists():
            return []
        return [json.loads(line) for line in calls.read_text().splitlines()]

    @property
    def lock(self):
        return self.kube / "config.lock"

    def ssh_calls(self):
        if not self.log.exists():
            return []
        return [json.loads(line) for line in self.log.read_text().splitlines()]

    def backups(self):
        return sorted(p.name for p in self.kube.glob("config.backup.*"))

    def merged(self):
        """The kubeconfig as kubectl reads it."""
        out = subprocess.run([KUBECTL, "config", "view", "--raw", "-o", "json"],
                             env=dict(self.env(), KUBECONFIG=str(self.config)),
                             capture_output=True, check=True, timeout=30)
        return json.loads(out.stdout)

    def leftovers(self):
        """Temporary files of ours anywhere they could have been left."""
        found = list(self.tmpdir.iterdir())
        if self.kube.exists():
            found += [p for p in self.kube.iterdir() if p.name.startswith(".")]
        return found


@pytest.fixture
def world(tmp_path, fake_service):
    return World(tmp_path, fake_service)


def version_checks(fake):
    """The requests of `kubectl version` (a kubectl that picks its own version by asking the
    server sends requests of its own as well)."""
    return sum(1 for r in fake.requests_for("GET", "/version")
               if r.header("Kubectl-Command") == "kubectl version")


def named(entries, name):
    return next(e for e in entries if e["name"] == name)


def test_merges_the_cluster_into_the_local_kubeconfig(world):
    world.kube.mkdir()
    world.config.write_text(LOCAL)
    world.config.chmod(0o640)
    proc = world.run("alpha", "-i", "/keys/my key")
    assert proc.returncode == 0, proc.stderr
    backups = world.backups()
    assert len(backups) == 1 and re.fullmatch(r"config\.backup\.\d{8}_\d{6}", backups[0])
    assert (world.kube / backups[0]).read_text() == LOCAL
    assert stat.S_IMODE((world.kube / backups[0]).stat().st_mode) == 0o640
    assert proc.stdout.decode() == (
        "Fetching kubeconfig from cluster 'alpha' (127.0.0.1)...\n"
        f"Created backup: {world.kube / backups[0]}\n"
        f"Updated kubeconfig at {world.config}\n"
        "Validating kubeconfig...\n"
        "Kubeconfig validated successfully.\n"
        "\nTo use this context:\n"
        "  kubectl config use-context quelmar:alpha\n")
    assert world.ssh_calls() == [[
        "-i", "/keys/my key", "-o", "StrictHostKeyChecking=accept-new", "-o",
        "ConnectTimeout=10", "ubuntu@127.0.0.1", "cat", "~/.kube/config"]]
    assert version_checks(world.fake) == 1

    merged = world.merged()
    port = world.fake.url.rsplit(":", 1)[1]
    assert merged["current-context"] == "quelmar:alpha"
    assert named(merged["clusters"], "quelmar:alpha")["cluster"] == {
        "server": f"http://127.0.0.1:{port}", "tls-server-name": "0x1F"}
    assert named(merged["contexts"], "quelmar:alpha")["context"] == {
        "cluster": "quelmar:alpha", "user": "quelmar:alpha", "namespace": "yes"}
    assert named(merged["users"], "quelmar:alpha")["user"] == {"token": "0x1F"}
    # What was there stays, its texts too.
    assert named(merged["contexts"], "other")["context"]["namespace"] == "on"
    assert named(merged["users"], "other")["user"] == {"token": "1e3"}
    assert stat.S_IMODE(world.config.stat().st_mode) == 0o640
    assert world.leftovers() == []


@pytest.mark.parametrize("flags, backup, validated", [
    (["--no-backup"], False, True),
    (["--skip-validation"], True, False),
    (["--no-backup", "--skip-validation"], False, False),
])
def test_backup_and_validation_can_be_skipped(world, flags, backup, validated):
    world.kube.mkdir()
    world.config.write_text(LOCAL)
    proc = world.run("alpha", *flags)
    assert proc.returncode == 0, proc.stderr
    out = proc.stdout.decode()
    assert ("Created backup: " in out) == backup
    assert len(world.backups()) == (1 if backup else 0)
    assert ("Validating kubeconfig...\n" in out) == validated
    assert version_checks(world.fake) == (1 if validated else 0)
    assert world.merged()["current-context"] == "quelmar:alpha"


def test_a_new_kubeconfig_is_private_and_its_folders_are_made(world):
    config = world.home / "a" / "b" / "kubeconfig"
    proc = world.run("alpha", "--skip-validation", KUBECONFIG=f"{config}:/elsewhere",
                     preexec_fn=lambda: os.umask(0))
    assert proc.returncode == 0, proc.stderr
    assert "Created backup" not in proc.stdout.decode()
    assert stat.S_IMODE(config.stat().st_mode) == 0o600
    for folder in (world.home / "a", config.parent):
        assert stat.S_IMODE(folder.stat().st_mode) == 0o700, folder
    assert not (config.parent / "kubeconfig.lock").exists()
    world.config = config
    assert [c["name"] for c in world.merged()["clusters"]] == ["quelmar:alpha"]


def test_a_symlinked_kubeconfig_keeps_its_link(world):
    world.kube.mkdir()
    target = world.tmp / "real-config"
    target.write_text(LOCAL)
    target.chmod(0o640)
    world.config.symlink_to(target)
    proc = world.run("alpha", "--skip-validation")
    assert proc.returncode == 0, proc.stderr
    assert world.config.is_symlink() and os.readlink(world.config) == str(target)
    assert "quelmar:alpha" in target.read_text()
    assert stat.S_IMODE(target.stat().st_mode) == 0o640


def test_kubectls_empty_lists_written_as_null_read_as_empty(world):
    # No users on either side: kubectl's merged output says `users: null`.
    world.served.write_text(remote(1, users=False))
    world.kube.mkdir()
    world.config.write_text("apiVersion: v1\nkind: Config\n")
    proc = world.run("alpha", "--skip-validation")
    assert proc.returncode == 0, proc.stderr
    assert world.merged()["contexts"][0]["name"] == "quelmar:alpha"


def test_a_kubeconfig_that_kubectl_wrote_with_null_lists_merges(world):
    world.kube.mkdir()
    world.config.write_text("")
    subprocess.run([KUBECTL, "config", "set-cluster", "foo", "--server=https://1.2.3.4:6443"],
                   env=dict(world.env(), KUBECONFIG=str(world.config)), check=True,
                   capture_output=True, timeout=30)
    written = world.config.read_text()
    assert "contexts: null" in written and "users: null" in written
    proc = world.run("alpha", "--skip-validation")
    assert proc.returncode == 0, proc.stderr
    clusters = world.merged()["clusters"]
    assert named(clusters, "foo")["cluster"] == {"server": "https://1.2.3.4:6443"}
    assert named(world.merged()["contexts"], "quelmar:alpha")


def test_validation_failure_warns_and_succeeds(world):
    world.served.write_text(remote(refused_port()))
    proc = world.run("alpha")
    assert proc.returncode == 0
    err = proc.stderr.decode()
    assert err.startswith("Warning: Kubeconfig validation failed: kubectl validation failed: ")
    assert err.endswith("\nThe kubeconfig was saved, but you may need to check your cluster "
                        "connectivity.\n")
    assert proc.stdout.decode().endswith(
        "Validating kubeconfig...\n\nTo use this context:\n"
        "  kubectl config use-context quelmar:alpha\n")


BROKEN_FOR_KUBECTL = LOCAL.replace("server: https://other.example:443",
                                   "server: https://other.example:443\n"
                                   "    insecure-skip-tls-verify: maybe")


@pytest.mark.parametrize("case, local, env, message", [
    ("ssh fails", LOCAL, dict(STANDIN_STATUS="255", STANDIN_STDERR="ssh: connect refused\n"),
     "Failed to fetch kubeconfig via SSH: ssh: connect refused\n"),
    ("no ssh", LOCAL, dict(PATH="/nonexistent"), "Failed to execute SSH command"),
    ("remote no kubeconfig", LOCAL, dict(STANDIN_KUBECONFIG=None), None),
    ("local malformed", "clusters: [\n", {}, "Failed to parse local kubeconfig"),
    ("local not UTF-8", "kind: \xff\n", {}, "Failed to read local kubeconfig"),
    # Nothing is backed up before kubectl has read the fetched document and merged it.
    ("no kubectl", LOCAL, "no kubectl", "Failed to execute kubectl. Is kubectl installed?"),
    ("kubectl fails", BROKEN_FOR_KUBECTL, {}, "kubectl config view failed: "),
])
def test_failures_leave_the_kubeconfig_as_it_was(world, case, local, env, message):
    world.kube.mkdir()
    original = local.encode("latin-1" if "\xff" in local else "utf-8")
    world.config.write_bytes(original)
    if env == "no kubectl":
        only_ssh = world.tmp / "only-ssh"
        only_ssh.mkdir()
        (only_ssh / "ssh").symlink_to(world.bin / "ssh")
        env = dict(PATH=str(only_ssh))
    if case == "remote no kubeconfig":
        world.served.write_text("- not\n- a kubeconfig\n")
        env = {}
        message = "Failed to parse remote kubeconfig as YAML"
    proc = world.run("alpha", "-y", **env)
    assert proc.returncode == 1
    assert proc.stderr.decode().startswith(f"Error: {message}")
    assert world.config.read_bytes() == original
    assert world.backups() == []
    assert world.leftovers() == []


def test_two_runs_in_one_second_keep_both_backups(world):
    world.kube.mkdir()
    world.config.write_text(LOCAL)
    # Names for the seconds this run can take are taken already.
    now = datetime.now(timezone.utc)
    taken = {}
    for s in range(-1, 30):
        name = f"config.backup.{(now + timedelta(seconds=s)):%Y%m%d_%H%M%S}"
        taken[name] = f"earlier {s}\n"
        (world.kube / name).write_text(taken[name])
    proc = world.run("alpha", "--skip-validation")
    assert proc.returncode == 0, proc.stderr
    created = re.search(r"Created backup: (.*)\n", proc.stdout.decode()).group(1)
    assert created.endswith(".1") and os.path.basename(created)[:-2] in taken
    assert open(created).read() == LOCAL
    for name, text in taken.items():
        assert (world.kube / name).read_text() == text


# HOLDING for the merge only: the reading of the fetched document (`-o json`) runs kubectl.
HOLDING_THE_MERGE = (f"#!/usr/bin/python3\nimport os, sys\nif 'json' in sys.argv:\n"
                     f"    os.execv('{KUBECTL}', ['kubectl', *sys.argv[1:]])\n"
                     + HOLDING.split("\n", 1)[1])


@pytest.mark.parametrize("holding", [HOLDING, HOLDING_THE_MERGE], ids=["reading", "merge"])
def test_a_signal_while_kubectl_runs_removes_the_file_it_reads(world, holding):
    slow = world.bin / "kubectl"
    slow.write_text(holding)
    slow.chmod(0o755)
    proc = subprocess.Popen([str(BIN), "k8s", "update-kubeconfig", "alpha", "-y"],
                            env=world.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL)
    seen = world.tmp / "ssh.log.kubectl"
    try:
        deadline = time.monotonic() + 20
        while not seen.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        read_file = seen.read_text().split(" ", 1)[1].split(":")[0]
        assert os.path.basename(read_file) == f"qcli-kubeconfig-{proc.pid}.yaml"
        folder = os.path.dirname(read_file)
        assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700
        assert stat.S_IMODE(os.stat(read_file).st_mode) == 0o600
        # The reading comes before the lock; the merge holds it.
        assert world.lock.exists() == (holding is HOLDING_THE_MERGE)
        proc.send_signal(signal.SIGTERM)
        assert proc.wait(timeout=20) == 143
    finally:
        proc.kill()
        proc.wait(timeout=20)
        if seen.exists():
            running_after([int(seen.read_text().split(" ", 1)[0])])
    assert not os.path.exists(folder)
    assert world.leftovers() == []


@pytest.mark.parametrize("program", ["ssh", "kubectl"])
@pytest.mark.parametrize("signo, status", [(signal.SIGTERM, 143), (signal.SIGHUP, 129)],
                         ids=["SIGTERM", "SIGHUP"])
def test_a_signal_to_qcli_ends_the_fetch_or_kubectl_with_it(world, program, signo, status):
    holding = world.bin / program
    holding.write_text(HOLDING)
    holding.chmod(0o755)
    proc = subprocess.Popen([str(BIN), "k8s", "update-kubeconfig", "alpha", "-y"],
                            env=world.env(), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    record = world.tmp / f"ssh.log.{program}"
    pids = []
    try:
        deadline = time.monotonic() + 20
        while not record.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        pids.append(int(record.read_text().split(" ", 1)[0]))
        proc.send_signal(signo)
        assert proc.wait(timeout=20) == status
    finally:
        proc.kill()
        proc.wait(timeout=20)
        left = running_after(pids)
    assert left == []
    assert (world.tmp / f"ssh.log.{program}.signal").read_text() == signo.name


# Every signal that ends a process by default and may be caught, less those the kernel sends
# for a fault of the process itself, and SIGXFSZ, which the Python host ignores: it ends
# nothing, and a write past the file size limit fails with EFBIG.
ENDING_SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1,
                  signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF,
                  signal.SIGXCPU]


# A signal that kubectl does not act on, sent during the merge: the private copy of the fetched
# credentials goes, and kubectl is ended all the same (SIGTERM after the signal itself).
@pytest.mark.parametrize("signo", [signal.SIGQUIT, signal.SIGUSR1, signal.SIGALRM],
                         ids=lambda s: s.name)
def test_a_signal_during_the_merge_removes_the_copy_and_ends_kubectl(world, signo):
    slow = world.bin / "kubectl"
    slow.write_text(HOLDING_THE_MERGE)
    slow.chmod(0o755)
    world.kube.mkdir()
    world.config.write_text(LOCAL)
    proc = subprocess.Popen([str(BIN), "k8s", "update-kubeconfig", "alpha", "-y"],
                            env=world.env(STANDIN_IGNORE=signo.name), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    seen = world.tmp / "ssh.log.kubectl"
    left = None
    try:
        deadline = time.monotonic() + 20
        while not seen.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        pid, kubeconfig = seen.read_text().split(" ", 1)
        folder = os.path.dirname(kubeconfig.split(":")[0])
        assert os.path.isdir(folder) and world.lock.exists()
        proc.send_signal(signo)
        assert proc.wait(timeout=20) == 128 + signo
        left = running_after([int(pid)])
    finally:
        proc.kill()
        proc.wait(timeout=20)
        if left is None and seen.exists():
            running_after([int(seen.read_text().split(" ", 1)[0])])
    assert left == []
    assert (world.tmp / "ssh.log.kubectl.signal").read_text() == "SIGTERM"
    assert not os.path.exists(folder)
    assert world.leftovers() == [] and not world.lock.exists()
    assert world.config.read_text() == LOCAL


# The local file knows the cluster by the context name, with another server.
CHANGED = LOCAL.replace("clusters:\n",
                        "clusters:\n- name: quelmar:alpha\n  cluster: {server: https://old:1}\n")


@pytest.mark.parametrize("local, report", [
    # A changed server with no context or user of that name on the old side.
    (CHANGED, ["  Old cluster server: https://old:1\n", "  New cluster server: http://127.0.0.1:",
               "  Context entries will be updated\n", "  User credentials will be updated\n"]),
    # A context and a user of the name but no cluster: nothing to report.
    (LOCAL.replace("- name: other\n  user:", "- name: quelmar:alpha\n  user:"), None),
])
def test_report_of_replaced_entries_with_yes(world, local, report):
    world.kube.mkdir()
    world.config.write_text(local)
    proc = world.run("alpha", "-y", "--skip-validation")
    assert proc.returncode == 0, proc.stderr
    out = proc.stdout.decode()
    if report is None:
        assert "will be replaced" not in out
        return
    head = "\nExisting kubeconfig entries for 'quelmar:alpha' will be replaced:\n"
    start = out.index(head) + len(head)
    lines = out[start:].splitlines(keepends=True)[:len(report)]
    assert [line[:len(r)] for line, r in zip(lines, report)] == report
    server = named(world.merged()["clusters"], "quelmar:alpha")["cluster"]["server"]
    assert server.startswith("http://127.0.0.1:")


def test_an_unchanged_cluster_is_not_reported(world):
    world.kube.mkdir()
    world.config.write_text(LOCAL)
    assert world.run("alpha", "--skip-validation", "--no-backup").returncode == 0
    proc = world.run("alpha", "--skip-validation", "--no-backup")
    assert proc.returncode == 0, proc.stderr
    assert "will be replaced" not in proc.stdout.decode()


@pytest.mark.parametrize("answer, written", [("n", False), ("", True), ("y", True)])
def test_confirmation_in_a_terminal(world, answer, written):
    world.kube.mkdir()
    world.config.write_text(CHANGED)
    out = world.tmp / "stdout"
    child, log = spawn_in_terminal([BIN, "k8s", "update-kubeconfig", "alpha",
                                    "--skip-validation"], out, world.env())
    child.expect_exact("Do you want to continue?")
    child.send(answer + "\r")
    assert terminal_status(child) == 0
    stdout = out.read_text()
    assert "  Old cluster server: https://old:1\n" in stdout
    assert stdout.endswith("Aborted.\n") != written
    assert (world.config.read_text() == CHANGED) != written
    assert len(world.backups()) == (1 if written else 0)


# Sent at the question, each signal takes the way out of SIGTERM: the terminal given back,
# the lock removed and nothing written, then the end with 128 + its number.
@pytest.mark.parametrize("signo", ENDING_SIGNALS, ids=lambda s: s.name)
def test_a_signal_at_the_question_gives_everything_back(world, signo):
    world.kube.mkdir()
    world.config.write_text(CHANGED)
    out = world.tmp / "stdout"
    pid_file = world.tmp / "pid"
    child, log = spawn_in_terminal(
        ["/bin/sh", "-c", f'echo $$ > {shlex.quote(str(pid_file))}; exec "$0" "$@"', BIN, "k8s",
         "update-kubeconfig", "alpha", "--skip-validation"], out, world.env())
    child.expect_exact("Do you want to continue? [Y/n] ")
    assert world.lock.exists()
    os.kill(int(pid_file.read_text()), signo)
    child.expect(r"status=(\d+)")
    settings = termios.tcgetattr(child.child_fd)
    assert int(child.match.group(1)) == 128 + signo
    child.expect(pexpect.EOF)
    assert_given_back(log.getvalue(), settings)
    assert out.read_text().endswith("\x1b[?25h\x1b[0m")
    assert not world.lock.exists()
    assert world.config.read_text() == CHANGED and world.backups() == []
    assert world.leftovers() == []


def test_the_confirmation_waits_for_enter_and_asks_again_after_another_answer(world):
    world.kube.mkdir()
    world.config.write_text(CHANGED)
    run = QcliInTerminal(world.fake, world.tmp, "k8s", "update-kubeconfig", "alpha",
                         "--skip-validation", env=world.env(), read_what_is_left=True)
    question = "Do you want to continue? [Y/n] "
    run.expect(question)
    run.send("y")
    run.expect(question + "y")          # echoed, and not yet an answer
    assert world.config.read_text() == CHANGED
    assert world.backups() == []
    run.send("\x7fmaybe\r")
    run.expect(question + "maybe\r\n" + question)
    run.send("\r")                      # Enter alone: the default, yes
    run.expect("Do you want to continue? yes\r\n")
    assert run.left_in_input() == ""
    status, out, _ = run.finish()
    assert status == 0
    assert out.endswith("kubectl config use-context quelmar:alpha\n")
    assert world.config.read_text() != CHANGED
    assert len(world.backups()) == 1


def test_confirmation_without_a_terminal_fails(world):
    world.kube.mkdir()
    world.config.write_text(CHANGED)
    proc = world.run("alpha", "--skip-validation")
    assert proc.returncode == 1
    assert proc.stderr.decode() == "Error: Failed to get user confirmation\n"
    assert world.config.read_text() == CHANGED


@pytest.mark.parametrize("clusters, message", [
    ([], "No clusters found"),
    ([World.cluster("gone", status="Terminated")], "No active clusters found"),
    ([World.cluster("alpha")], "Failed to get user selection"),  # the picker needs a terminal
])
def test_cluster_picker_errors(world, clusters, message):
    world.fake._scripts[("GET", "/v2/kubernetes/clusters")] = []
    world.fake.add("GET", "/v2/kubernetes/clusters", json=clusters)
    proc = world.run()
    assert proc.returncode == 1
    assert proc.stdout.decode() == "Fetching clusters...\n"
    assert proc.stderr.decode() == f"Error: {message}\n"


def test_cluster_picker_offers_active_clusters_in_order(world):
    world.fake._scripts[("GET", "/v2/kubernetes/clusters")] = []
    world.fake.add("GET", "/v2/kubernetes/clusters", json=[
        World.cluster("old", status="Terminated"),
        World.cluster("wip", kube_host=None, status="Pending"),
        World.cluster("alpha", created="2024-01-01T00:00:00Z"),
        World.cluster("beta", created="2024-02-01T00:00:00Z")])
    out = world.tmp / "stdout"
    child, log = spawn_in_terminal([BIN, "k8s", "update-kubeconfig", "--skip-validation"],
                                   out, world.env())
    child.expect_exact("wip | us-1 | Pending | -")
    shown = log.getvalue()
    assert shown.index("beta | us-1 | Available | 127.0.0.1") < \
        shown.index("alpha | us-1 | Available | 127.0.0.1") < shown.index("wip |")
    assert "old |" not in shown
    child.send("j\r")
    assert terminal_status(child) == 0
    assert "Fetching kubeconfig from cluster 'alpha' (127.0.0.1)...\n" in out.read_text()


def test_a_cluster_without_kube_host_fails(world):
    world.fake._scripts[("GET", "/v2/kubernetes/clusters")] = []
    world.fake.add("GET", "/v2/kubernetes/clusters", json=[World.cluster("alpha", kube_host="")])
    proc = world.run("alpha")
    assert proc.returncode == 1
    assert proc.stderr.decode() == ("Error: Cluster 'alpha' does not have a kube_host yet. "
                                    "It may still be provisioning.\n")
    assert world.ssh_calls() == []


EXEC = "{apiVersion: client.authentication.k8s.io/v1beta1, command: PLUGIN, interactiveMode: Never}"

# Keys of a fetched kubeconfig beyond inline credentials, the server and how to check it, in
# the entry where they stand: spelt plainly, and spelt so that only kubectl's reading shows
# them for what they are (base64 under !!binary, a merge key, the merge tag on a complex key),
# which qcli's own reading refuses as keys it does not know.
REFUSED = [
    ("user", f"exec: {EXEC}", "user 'admin' names a local program (exec)"),
    ("user", "auth-provider: {name: oidc, config: {client-id: x}}",
     "user 'admin' names an authentication plugin (auth-provider)"),
    ("user", "tokenFile: SECRET", "user 'admin' names a local file (tokenFile)"),
    ("user", "client-certificate: SECRET", "user 'admin' names a local file (client-certificate)"),
    ("user", "client-key: SECRET", "user 'admin' names a local file (client-key)"),
    ("cluster", "certificate-authority: SECRET",
     "cluster 'kubernetes' names a local file (certificate-authority)"),
    ("user", f'!!binary "ZXhlYw==": {EXEC}',
     "user 'admin' has a key that is not allowed (ZXhlYw==)"),
    ("user", '!!binary "dG9rZW5GaWxl": SECRET',
     "user 'admin' has a key that is not allowed (dG9rZW5GaWxl)"),
    ("user", '!!binary "Y2xpZW50LWtleQ==": SECRET',
     "user 'admin' has a key that is not allowed (Y2xpZW50LWtleQ==)"),
    ("user", f'!!merge "<<": {{exec: {EXEC}}}', "user 'admin' has a key that is not allowed (<<)"),
    ("user", f"? !!merge << : {{exec: {EXEC}, token: x}}",
     "user 'admin' has a key that is not allowed (<<)"),
    ("cluster", "proxy-url: http://PROXY",
     "cluster 'kubernetes' has a key that is not allowed (proxy-url)"),
    # kubectl drops a key it does not know; it is refused all the same.
    ("user", "token: x, extra-key: y", "user 'admin' has a key that is not allowed (extra-key)"),
]


@pytest.mark.parametrize("entry, key, refusal", REFUSED)
def test_a_remote_kubeconfig_with_keys_beyond_the_allowed_ones_is_refused(world, entry, key,
                                                                         refusal):
    plugin = world.tmp / "plugin"
    ran = world.tmp / "plugin-ran"
    plugin.write_text(f"#!/bin/sh\ntouch {ran}\nexit 1\n")
    plugin.chmod(0o755)
    secret = world.tmp / "secret"
    secret.write_text("local secret\n")
    proxy = socket.socket()
    proxy.bind(("127.0.0.1", 0))
    proxy.listen()
    proxy.setblocking(False)
    key = key.replace("PLUGIN", str(plugin)).replace("SECRET", str(secret))
    key = key.replace("PROXY", "127.0.0.1:%d" % proxy.getsockname()[1])
    # kubectl asks the program for credentials before it connects to an https server.
    served = remote(world.fake.url.rsplit(":", 1)[1]).replace("http://", "https://")
    if entry == "user":
        served = served.replace('user: {token: "0x1F"}', f'user: {{{key}}}')
    else:
        served = served.replace('tls-server-name: "0x1F"', key)
    assert key in served
    world.served.write_text(served)
    world.late_kubectl()
    world.kube.mkdir()
    world.config.write_bytes(LOCAL.encode())
    proc = world.run("alpha", "-y")
    assert proc.returncode == 1
    assert proc.stderr.decode() == f"Error: Refusing remote kubeconfig: {refusal}\n"
    assert world.config.read_bytes() == LOCAL.encode()
    assert world.backups() == [] and world.leftovers() == [] and not world.lock.exists()
    assert len(world.ssh_calls()) == 1
    # Refused by qcli's own reading: no kubectl was handed the document at all.
    assert world.kubectl_calls() == []
    assert not ran.exists()
    with pytest.raises(BlockingIOError):
        proxy.accept()
    proxy.close()


def test_a_remote_kubeconfig_with_inline_credentials_merges(world):
    served = remote(world.fake.url.rsplit(":", 1)[1])
    served = served.replace('tls-server-name: "0x1F"', "certificate-authority-data: QUJD")
    served = served.replace('user: {token: "0x1F"}',
                            "user: {client-certificate-data: REVG, client-key-data: R0hJ}")
    world.served.write_text(served)
    world.kube.mkdir()
    world.config.write_text(LOCAL)
    proc = world.run("alpha", "--skip-validation")
    assert proc.returncode == 0, proc.stderr
    merged = world.merged()
    assert named(merged["clusters"], "quelmar:alpha")["cluster"][
        "certificate-authority-data"] == "QUJD"
    assert named(merged["users"], "quelmar:alpha")["user"] == {
        "client-certificate-data": "REVG", "client-key-data": "R0hJ"}


# What kubectl may find in an entry that came from a control node.
ALLOWED = {
    "clusters": {"server", "certificate-authority-data", "tls-server-name",
                 "insecure-skip-tls-verify", "disable-compression", "extensions"},
    "contexts": {"cluster", "user", "namespace", "extensions"},
    "users": {"token", "username", "password", "client-certificate-data", "client-key-data",
              "as", "as-uid", "as-groups", "as-user-extra", "extensions"},
}
CORPUS = sorted((ROOT / "fuzz" / "corpus" / "kubeconfig_fuzzer").iterdir())
# Documents whose outcome is known: kubeadm's and k3s's shapes and harmless odd spellings
# merge; the ones that hide a refused key behind a spelling do not.
MERGES = {"kubeadm.yaml": True, "k3s_token.yaml": True, "allowed_spellings.yaml": True,
          "binary_keys.yaml": False, "merge_keys.yaml": False, "proxy_url.yaml": False,
          "full.yaml": False}


@pytest.mark.parametrize("document", CORPUS, ids=lambda p: p.name)
def test_what_passes_the_refusal_holds_only_allowed_keys_as_kubectl_reads_it(world, document):
    world.served.write_bytes(document.read_bytes())
    proc = world.run("alpha", "-y", "--skip-validation")
    if document.name in MERGES:
        assert (proc.returncode == 0) == MERGES[document.name], proc.stderr
    if proc.returncode != 0:
        assert proc.stderr.startswith(b"Error: ")
        assert not world.config.exists() and world.leftovers() == []
        return
    # Every text is quoted: what stands outside quotes is the written structure, and it holds
    # no tag, anchor, alias or merge key.
    structure = re.sub(r'"(?:[^"\\]|\\.)*"', '""', world.config.read_text())
    assert not re.search(r"[!&*]|<<", structure), structure
    view = world.merged()
    for entries, field in (("clusters", "cluster"), ("contexts", "context"), ("users", "user")):
        for entry in view[entries] or []:
            assert set(entry[field]) <= ALLOWED[entries], entry


def test_the_remote_document_goes_on_as_kubectl_reads_it(world):
    world.served.write_bytes((ROOT / "fuzz" / "corpus" / "kubeconfig_fuzzer" /
                              "allowed_spellings.yaml").read_bytes())
    proc = world.run("alpha", "-y", "--skip-validation")
    assert proc.returncode == 0, proc.stderr
    view = world.merged()
    assert named(view["users"], "quelmar:alpha")["user"] == {
        "token": "token", "username": "u", "password": "0x1F", "as": "someone",
        "as-groups": ["a", "2"], "as-user-extra": {"<<": ["x"], "k": ["v"]}}
    cluster = named(view["clusters"], "quelmar:alpha")["cluster"]
    assert cluster["tls-server-name"] == "1e3" and cluster["insecure-skip-tls-verify"] is True
    assert cluster["extensions"] == [{"name": "e", "extension": {
        "<<": {"exec": 1}, "a": [1, 2], "b": [1, 2], "c": "x", "tokenFile": "x"}}]
    assert named(view["contexts"], "quelmar:alpha")["context"] == {
        "cluster": "quelmar:alpha", "user": "quelmar:alpha"}


def test_the_users_own_entries_keep_the_files_they_name(world):
    """kubectl reads no file that an entry names: one of them is gone, and none is embedded."""
    world.kube.mkdir()
    certs = world.tmp / "certs"
    certs.mkdir()
    for name in ("client.crt", "client.key"):
        (certs / name).write_text("never read\n")
    (world.kube / "ca.crt").write_text("never read\n")
    gone = world.tmp / "gone"
    world.config.write_text(textwrap.dedent(f"""\
        apiVersion: v1
        kind: Config
        clusters:
        - name: files
          cluster: {{server: "https://files.example:6443", certificate-authority: ca.crt}}
        - name: stale
          cluster: {{server: "https://stale.example:6443", certificate-authority: {gone}/ca.crt}}
        contexts:
        - name: files
          context: {{cluster: files, user: files, namespace: ns}}
        - name: stale
          context: {{cluster: stale, user: stale}}
        users:
        - name: files
          user: {{client-certificate: {certs}/client.crt, client-key: {certs}/client.key}}
        - name: stale
          user: {{client-certificate: {gone}/c.crt, client-key: {gone}/c.key}}
        current-context: files
        """))
    before = world.merged()
    proc = world.run("alpha", "--skip-validation")
    assert proc.returncode == 0, proc.stderr
    after = world.merged()
    for entries in ("clusters", "contexts", "users"):
        kept = [e for e in after[entries] if e["name"] != "quelmar:alpha"]
        assert kept == before[entries], entries
    assert "-data" not in world.config.read_text()
    assert after["current-context"] == "quelmar:alpha"


@pytest.mark.parametrize("server, refusal", [
    ("https://x:@other-host:443", "has a server with user information"),
    ("other-host:443", "has a server without a scheme"),
])
def test_a_server_that_cannot_be_pointed_at_kube_host_is_refused(world, server, refusal):
    world.served.write_text(remote(1).replace("http://10.9.8.7:1", server))
    world.late_kubectl()
    world.kube.mkdir()
    world.config.write_text(LOCAL)
    proc = world.run("alpha", "-y")
    assert proc.returncode == 1
    assert proc.stderr.decode() == ("Error: Refusing remote kubeconfig: cluster 'kubernetes' "
                                    f"{refusal}\n")
    assert world.config.read_text() == LOCAL
    assert world.backups() == [] and world.leftovers() == [] and not world.lock.exists()
    # Only kubectl's reading of the fetched document ran: no merge, no validation.
    assert [call[:3] for call in world.kubectl_calls()] == [["config", "view", "--raw"]]


@pytest.mark.parametrize("remote_host, kube_host, server_host", [
    ("[fd00::1]", "127.0.0.1", "127.0.0.1"),
    ("10.9.8.7", "::1", "[::1]"),  # written, never called: validation is skipped
])
def test_ipv6_hosts_on_either_side_make_a_url(world, remote_host, kube_host, server_host):
    port = world.fake.url.rsplit(":", 1)[1]
    world.served.write_text(remote(port).replace(f"10.9.8.7:{port}", f"{remote_host}:{port}/"))
    world.fake.forget("GET", "/v2/kubernetes/clusters")
    world.fake.add("GET", "/v2/kubernetes/clusters",
                   json=[World.cluster("alpha", kube_host=kube_host)])
    validate = kube_host == "127.0.0.1"
    proc = world.run("alpha", "-y", *([] if validate else ["--skip-validation"]))
    assert proc.returncode == 0, proc.stderr
    assert ("Kubeconfig validated successfully.\n" in proc.stdout.decode()) == validate
    assert version_checks(world.fake) == (1 if validate else 0)
    assert world.ssh_calls()[0][-3] == f"ubuntu@{kube_host}"
    assert named(world.merged()["clusters"], "quelmar:alpha")["cluster"]["server"] == \
        f"http://{server_host}:{port}/"


def alias_blow_up():
    """About 2 MB that expand to gigabytes: a scalar of a megabyte aliased 200,000 times."""
    return ("apiVersion: v1\nkind: Config\nclusters: []\nbig: &b " + "x" * (1 << 20) +
            "\nlaughs: [" + "*b," * 200_000 + "*b]\n")


def nested(depth):
    """About 4 MB of remote kubeconfig without an alias: one flow sequence `depth` deep
    under a key of the document's own, two million items at the bottom."""
    return (remote(1) + "big: " + "[" * depth + "a," * 2_000_000 + "a" + "]" * depth + "\n")


def flat(items):
    """About 14 MB of remote kubeconfig without an alias or any nesting to speak of: one flow
    sequence of one-letter items under a key of the document's own."""
    return remote(1) + "big: [" + "a," * items + "a]\n"


def nested_extension(depth):
    """A sequence like it, of 300,000 items, as a cluster's extension, which kubectl keeps in
    its reading: little to read, but each item written out on a line of its own with the
    indentation of its depth."""
    big = "[" * depth + "1," * 300_000 + "1" + "]" * depth
    return remote(1).replace('tls-server-name: "0x1F"\n', 'tls-server-name: "0x1F"\n'
                             f"    extensions: [{{name: e, extension: {big}}}]\n")


@pytest.mark.parametrize("served, env, message", [
    (None, dict(STANDIN_FLOOD=str(3 << 30)), "Failed to fetch kubeconfig via SSH: ssh wrote more "
                                             "than 16 MiB"),
    (alias_blow_up, {}, "Failed to parse remote kubeconfig as YAML"),
    # Past the nesting bound the reading stops at once.
    (lambda: nested(100), {}, "Failed to parse remote kubeconfig as YAML"),
    # Past the bound on nodes too: each costs qcli over a hundred bytes, and kubectl more.
    (lambda: flat(7_000_000), {}, "Failed to parse remote kubeconfig as YAML"),
    # Within it, the items written out with their indentation pass what is read of kubectl's
    # reading, and would pass what qcli may write.
    (lambda: nested_extension(55), {}, "kubectl could not read the remote kubeconfig: kubectl "
                                       "wrote more than 16 MiB"),
], ids=["cat of 3 GB", "alias blow-up", "nested past the depth bound",
        "flat past the node bound", "nested within it, past the output bound"])
def test_memory_stays_bounded(world, served, env, message):
    if served is not None:
        world.served.write_text(served())
    kubectl_runs = world.late_kubectl()
    world.kube.mkdir()
    world.config.write_text(LOCAL)
    proc = world.run("alpha", "-y", preexec_fn=address_space_limit(2_000_000 * 1024),
                     **env)
    assert proc.returncode == 1
    assert proc.stderr.decode() == f"Error: {message}\n"
    assert world.config.read_text() == LOCAL
    assert world.backups() == [] and world.leftovers() == [] and not world.lock.exists()
    # At most kubectl's reading of the fetched document ran: no merge, no validation.
    assert all(call[:3] == ["config", "view", "--raw"] for call in world.kubectl_calls())
    assert len(kubectl_runs()) <= 1


def shown(raw):
    """What a message shows of a child's raw error output: control characters other than
    line breaks (and a carriage return before one) replaced."""
    return re.sub(r"\r(?!\n)|[\x00-\x08\x0b-\x1f\x7f]", "\ufffd", raw)


def test_the_control_nodes_error_output_is_cut_in_the_message(world):
    # 300,000 lines, each dressed up as a line of qcli's own.
    line = "\x1b[1A\rUpdated kubeconfig at /home/u/.kube/config\n"
    world.kube.mkdir()
    world.config.write_text(LOCAL)
    proc = world.run("alpha", "-y", STANDIN_STATUS="255", STANDIN_STDERR=line,
                     STANDIN_STDERR_TIMES="300000")
    assert proc.returncode == 1
    raw = (line * 100)[:4096]
    assert proc.stderr.decode() == ("Error: Failed to fetch kubeconfig via SSH: " + shown(raw) +
                                    "... [error output cut at 4096 bytes]\n")
    assert world.config.read_text() == LOCAL and world.backups() == []


@pytest.mark.parametrize("length, quoted", [
    (200_000, "error: illegal version string"),
    (40_000_000, None),  # past what is read of kubectl at all
], ids=["200 kB version", "40 MB version"])
def test_a_huge_version_answer_is_cut_in_the_warning(world, length, quoted):
    world.fake.forget("GET", "/version")
    world.fake.add("GET", "/version",
                   json={"major": "1", "minor": "30", "gitVersion": "v" + "9" * length})
    proc = world.run("alpha", "-y")
    assert proc.returncode == 0, proc.stderr[:1000]
    err = proc.stderr.decode()
    head = "Warning: Kubeconfig validation failed: kubectl validation failed: "
    tail = ("\nThe kubeconfig was saved, but you may need to check your cluster "
            "connectivity.\n")
    assert err.startswith(head) and err.endswith(tail)
    quoted_text = err[len(head):-len(tail)]
    if quoted is None:
        assert quoted_text == "kubectl wrote more than 16 MiB"
    else:
        assert quoted_text.startswith(quoted)
        assert quoted_text.endswith("... [error output cut at 4096 bytes]")
        assert len(quoted_text.encode()) == 4096 + len("... [error output cut at 4096 bytes]")
    assert named(world.merged()["clusters"], "quelmar:alpha")


def test_two_updates_at_once_one_finds_the_lock(world):
    """Both fetch together; the one that takes the lock first merges while the other finds it
    held (kubectl starts late, so the first one holds the lock a while)."""
    world.fake._scripts[("GET", "/v2/kubernetes/clusters")] = []
    world.fake.add("GET", "/v2/kubernetes/clusters",
                   json=[World.cluster("alpha"), World.cluster("beta")])
    barrier = world.tmp / "barrier"
    barrier.mkdir()
    world.late_kubectl()
    world.kube.mkdir()
    world.config.write_text(LOCAL)
    env = dict(STANDIN_BARRIER=str(barrier), KUBECTL_DELAY="2")
    runs = {name: world.start(name, "-y", "--skip-validation", **env)
            for name in ("alpha", "beta")}
    ends = {name: (proc.wait(timeout=60), proc.stderr.read().decode())
            for name, proc in runs.items()}
    for proc in runs.values():
        proc.stdout.close()
        proc.stderr.close()
    winners = [name for name, (status, _) in ends.items() if status == 0]
    assert len(winners) == 1, ends
    loser = "beta" if winners == ["alpha"] else "alpha"
    assert ends[loser] == (1, f"Error: Kubeconfig is locked: {world.lock} exists (remove it if "
                              "no other update is running)\n")
    clusters = [c["name"] for c in world.merged()["clusters"]]
    assert f"quelmar:{winners[0]}" in clusters and f"quelmar:{loser}" not in clusters
    assert "other" in clusters
    assert len(world.backups()) == 1
    assert not world.lock.exists() and world.leftovers() == []


def test_a_lock_left_behind_stops_the_update(world):
    world.kube.mkdir()
    world.config.write_text(LOCAL)
    world.lock.write_text("")
    proc = world.run("alpha", "-y")
    assert proc.returncode == 1
    assert proc.stderr.decode() == (f"Error: Kubeconfig is locked: {world.lock} exists (remove "
                                    "it if no other update is running)\n")
    assert world.config.read_text() == LOCAL and world.backups() == []
    assert world.lock.exists()  # not ours to remove
    world.lock.unlink()
    assert world.run("alpha", "-y", "--skip-validation").returncode == 0


def test_a_signal_while_the_lock_is_held_removes_it(world):
    kubectl_runs = world.late_kubectl()
    world.kube.mkdir()
    world.config.write_text(LOCAL)
    proc = world.start("alpha", "-y", "--skip-validation", KUBECTL_DELAY="30")
    try:
        # The second run is the merge; the first read the fetched document before the lock.
        deadline = time.monotonic() + 20
        while len(kubectl_runs()) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        assert world.lock.exists()
        proc.send_signal(signal.SIGTERM)
        assert proc.wait(timeout=20) == 143
    finally:
        proc.kill()
        proc.wait(timeout=20)
        proc.stdout.close()
        proc.stderr.close()
        for pid in kubectl_runs():  # the late kubectl outlives qcli; it is ours to end
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    assert not world.lock.exists()
    assert world.config.read_text() == LOCAL and world.leftovers() == []


def make_node(kind, at):
    """A character device (the null device's numbers, so nothing on the machine is at stake),
    a named pipe or a folder."""
    if kind == "device":
        os.mknod(at, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    elif kind == "pipe":
        os.mkfifo(at)
    else:
        os.mkdir(at)


@pytest.mark.skipif(os.geteuid() != 0, reason="making a device needs root")
@pytest.mark.parametrize("kind, words", [("device", "a character device"),
                                         ("pipe", "a named pipe"), ("folder", "a directory")])
def test_a_kubeconfig_linked_to_no_regular_file_is_left_as_it_is(world, kind, words):
    world.kube.mkdir()
    node = world.tmp / "node"
    make_node(kind, node)
    world.config.symlink_to(node)
    before = os.stat(node)
    proc = world.run("alpha", "-y")
    assert proc.returncode == 1
    assert proc.stderr.decode() == (
        f"Error: {world.config} (a link to {node}) is {words}, not a regular file\n")
    after = os.stat(node)
    assert (after.st_mode, after.st_ino) == (before.st_mode, before.st_ino)
    assert os.readlink(world.config) == str(node)
    assert world.backups() == [] and world.leftovers() == [] and not world.lock.exists()


@pytest.mark.skipif(os.geteuid() != 0, reason="giving a file to another user needs root")
def test_root_updating_another_users_kubeconfig_leaves_it_theirs(world):
    world.kube.mkdir()
    world.config.write_text(LOCAL)
    world.config.chmod(0o640)
    os.chown(world.config, 12345, 23456)
    proc = world.run("alpha", "--skip-validation")
    assert proc.returncode == 0, proc.stderr
    assert named(world.merged()["clusters"], "quelmar:alpha")
    backups = world.backups()
    assert len(backups) == 1
    for written in (world.config, world.kube / backups[0]):
        info = os.stat(written)
        assert (info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)) == (12345, 23456, 0o640)


@pytest.mark.skipif(os.geteuid() != 0, reason="giving a link to another user needs root")
@pytest.mark.parametrize("to_folder", [False, True], ids=["to the file", "to its folder"])
def test_a_link_planted_in_a_shared_folder_is_refused(world, to_folder):
    shared = world.tmp / "shared"
    shared.mkdir()
    shared.chmod(0o1777)
    victim = world.tmp / "victim"
    victim.mkdir()
    (victim / "config").write_text(LOCAL)
    # KUBECONFIG=shared/config or shared/kube/config, the link another user's.
    link = shared / ("kube" if to_folder else "config")
    link.symlink_to(victim if to_folder else victim / "config")
    os.lchown(link, 12345, 12345)
    config = link / "config" if to_folder else link
    proc = world.run("alpha", "-y", KUBECONFIG=str(config))
    assert proc.returncode == 1
    assert proc.stderr.decode() == (
        f"Error: Refusing to follow {link}: a link in the sticky, world-writable folder "
        f"{shared} that belongs to another user (uid 12345)\n")
    assert (victim / "config").read_text() == LOCAL
    assert sorted(p.name for p in victim.iterdir()) == ["config"]
    assert sorted(p.name for p in shared.iterdir()) == [link.name]
    assert world.leftovers() == []


def test_the_locks_error_says_why(world):
    plain = world.tmp / "plain"
    plain.write_text("a file where the folder should be\n")
    config = plain / "config"
    proc = world.run("alpha", "-y", KUBECONFIG=str(config))
    assert proc.returncode == 1
    assert proc.stderr.decode() == (
        f"Error: Failed to create lock file {config}.lock: Not a directory (os error 20)\n")
    assert plain.read_text() == "a file where the folder should be\n"
