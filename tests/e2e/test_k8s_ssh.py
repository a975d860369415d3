"""`qcli k8s ssh` end to end: the fake service, a temporary HOME and a recording `ssh`
stand-in on PATH."""
import subprocess

import pytest

from conftest import BIN, api_env, spawn_in_terminal, terminal_status
from k8s_account import Account, cluster, failure, failure_error, project, ssh_key
from ssh_stand_in import SshStandIn


@pytest.fixture
def home(tmp_path):
    directory = tmp_path / "home"
    (directory / ".ssh").mkdir(parents=True)
    return directory


@pytest.fixture
def ssh(tmp_path):
    return SshStandIn(tmp_path)


@pytest.fixture
def account(fake_service):
    """Two projects; the cluster "main" lists the keys a and b of its project."""
    account = Account(fake_service, [project("proj_a", "ml-research"),
                                     project("proj_b", "inference")])
    account.clusters["proj_a"] = [
        cluster("clust_main", "main", ssh_keys=["key_b", "key_a"], kube_host="10.0.0.1"),
    ]
    account.keys["proj_a"] = [ssh_key("key_a", "a"), ssh_key("key_other", "other"),
                              ssh_key("key_b", "b")]
    return account


def run(fake, ssh, home, *words, **extra):
    """(status, stdout, stderr, pid) of bin/qcli k8s ssh WORDS."""
    settings = {"PATH": ssh.path, "HOME": str(home) if home else None, **extra}
    env = api_env(fake, **settings)
    proc = subprocess.Popen([str(BIN), "k8s", "ssh", *words], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate(timeout=30)
    return proc.returncode, out.decode(), err.decode(), proc.pid


def touch(home, *names):
    for name in names:
        (home / ".ssh" / name).write_text("key")


# --- the login ------------------------------------------------------------------------------

def test_the_process_becomes_ssh_with_the_found_identity(fake_service, account, ssh, home):
    touch(home, "a.pem", "id_rsa")
    status, out, err, pid = run(fake_service, ssh, home, "main", SSH_STAND_IN_EXIT="7")
    # ssh's exit status is the command's: the process was replaced, not forked.
    assert (status, err) == (7, "")
    assert out == "Connecting to cluster 'main' at 10.0.0.1...\nssh stand-in ran\n"
    assert ssh.runs == [{"argv": ["-i", f"{home}/.ssh/a.pem", "ubuntu@10.0.0.1"], "pid": pid}]


def test_a_remote_command_reaches_ssh_word_for_word(fake_service, account, ssh, home):
    status, out, _, _ = run(fake_service, ssh, home, "main", "ls", "-la", "a b", "--", "-i")
    assert status == 0
    assert out == "Running command on cluster 'main': ls -la a b -- -i\nssh stand-in ran\n"
    assert ssh.runs[0]["argv"] == ["ubuntu@10.0.0.1", "ls", "-la", "a b", "--", "-i"]


def test_without_ssh_on_the_path_the_replacement_fails(fake_service, account, ssh, home,
                                                        tmp_path):
    status, out, err, _ = run(fake_service, ssh, home, "main", PATH=str(tmp_path))
    assert (status, out) == (1, "Connecting to cluster 'main' at 10.0.0.1...\n")
    assert err == "Error: Failed to execute ssh: No such file or directory (os error 2)\n"


@pytest.mark.parametrize("words, printed", [
    (["main", "--show"], "ssh -i {home}/.ssh/b ubuntu@10.0.0.1\n"),
    (["main", "--show", "uname", "-a b"], "ssh -i {home}/.ssh/b ubuntu@10.0.0.1 uname -a b\n"),
    (["-i", "/no/such key", "--show", "main", "w"], "ssh -i /no/such key ubuntu@10.0.0.1 w\n"),
])
def test_show_prints_the_command_and_runs_nothing(fake_service, account, ssh, home, words,
                                                  printed):
    touch(home, "b")
    status, out, err, _ = run(fake_service, ssh, home, *words)
    assert (status, out, err) == (0, printed.format(home=home), "")
    assert ssh.runs == []


def test_a_given_identity_needs_no_key_request_and_no_home(fake_service, account, ssh):
    status, out, _, _ = run(fake_service, ssh, None, "main", "-i", "~/k", "--show")
    assert (status, out) == (0, "ssh -i ~/k ubuntu@10.0.0.1\n")
    assert account.requests("/v2/ssh-keys") == []


# --- the identity search --------------------------------------------------------------------

@pytest.mark.parametrize("keys, files, found", [
    # The cluster's key names in the project's key order (a before b), plain before .pem,
    # then the four default names.
    (["key_b", "key_a"], ["b", "b.pem", "a.pem", "id_ed25519"], "a.pem"),
    (["key_b", "key_a"], ["b.pem", "a.pem.pub", "id_rsa"], "b.pem"),
    (["key_b", "key_a"], ["id_dsa", "id_ecdsa", "id_rsa"], "id_rsa"),
    (["key_b", "key_a"], ["id_dsa", "id_ecdsa"], "id_ecdsa"),
    (["key_b", "key_a"], ["a.pub"], None),
    (["key_unknown"], ["id_dsa", "other"], "id_dsa"),  # no name matches: defaults only
    ([], ["a", "id_ed25519"], None),                  # no keys: no search at all
])
def test_identity_search_order(fake_service, account, ssh, home, keys, files, found):
    account.clusters["proj_a"][0]["ssh_keys"] = keys
    touch(home, *files)
    status, out, _, _ = run(fake_service, ssh, home, "main", "--show")
    identity = f"-i {home}/.ssh/{found} " if found else ""
    assert (status, out) == (0, f"ssh {identity}ubuntu@10.0.0.1\n")
    assert account.requests("/v2/ssh-keys") == (["proj_a"] if keys else [])


def test_a_directory_counts_and_a_dangling_link_does_not(fake_service, account, ssh, home):
    (home / ".ssh" / "a").symlink_to(home / "missing")
    (home / ".ssh" / "a.pem").mkdir()
    status, out, _, _ = run(fake_service, ssh, home, "main", "--show")
    assert (status, out) == (0, f"ssh -i {home}/.ssh/a.pem ubuntu@10.0.0.1\n")


@pytest.mark.parametrize("name", ["../escape", "..", "/abs/escape", "sub/escape"])
def test_a_key_name_leading_out_of_ssh_directory_is_not_tried(fake_service, account, ssh, home,
                                                               name):
    account.keys["proj_a"] = [ssh_key("key_a", name)]
    (home / "escape").write_text("not a key")
    (home / ".ssh" / "sub").mkdir()
    (home / ".ssh" / "sub" / "escape").write_text("not a key")
    touch(home, "id_ecdsa")
    status, out, _, _ = run(fake_service, ssh, home, "main", "--show")
    assert (status, out) == (0, f"ssh -i {home}/.ssh/id_ecdsa ubuntu@10.0.0.1\n")


@pytest.mark.parametrize("home, words", [
    (None, ["main"]), (None, ["main", "--show"]),
    ("/tmp/not-unicode-\udcff", ["main", "--show"]),  # the byte 0xff
])
def test_home_unset_or_not_unicode_ends_the_search(fake_service, account, ssh, home, words):
    status, out, err, _ = run(fake_service, ssh, home, *words)
    assert (status, out, err) == (1, "", "Error: HOME environment variable not set\n")
    assert ssh.runs == []


def test_a_failed_key_request_ends_the_command(fake_service, account, ssh, home):
    account.keys["proj_a"] = failure()
    assert run(fake_service, ssh, home, "main")[:3] == (1, "", failure_error())


# --- choosing the cluster -------------------------------------------------------------------

@pytest.mark.parametrize("text, fetched_by_fid", [
    ("clust_", True), ("clust_main", True), ("Clust_main", False), ("clust-main", False),
])
def test_a_clust_prefix_is_a_fid_anything_else_a_name(fake_service, account, ssh, home, text,
                                                      fetched_by_fid):
    account.add_cluster_by_fid(cluster(text, "by-fid", project="proj_z", status="Terminated",
                                       kube_host="10.9.9.9"))
    account.clusters["proj_b"] = [cluster("clust_n", text, project="proj_b", kube_host="10.8.8.8")]
    status, out, _, _ = run(fake_service, ssh, home, text, "--show")
    assert (status, out) == (0, "ssh ubuntu@10.9.9.9\n" if fetched_by_fid
                             else "ssh ubuntu@10.8.8.8\n")
    assert bool(account.requests("/v2/kubernetes/clusters")) != fetched_by_fid


@pytest.mark.parametrize("changes", [dict(kube_host=None), dict(kube_host="")])
def test_a_cluster_without_kube_host_cannot_be_reached(fake_service, account, ssh, home,
                                                       changes):
    account.clusters["proj_a"][0].update(changes)
    status, out, err, _ = run(fake_service, ssh, home, "main")
    assert (status, out) == (1, "")
    assert err == ("Error: Cluster 'main' does not have a kube_host yet. "
                   "It may still be provisioning.\n")


@pytest.mark.parametrize("setup, words, out, error", [
    (None, ["nope"], "", "Cluster 'nope' not found"),
    (lambda a: a.projects.clear(), ["main"], "", "Cluster 'main' not found"),
    (lambda a: a.projects.clear(), [], "Fetching clusters...\n", "No projects found"),
    (lambda a: a.clusters["proj_a"][0].update(status="Terminated"), [],
     "Fetching clusters...\n", "No active clusters found"),
    (None, [], "Fetching clusters...\n", "Failed to get user selection"),  # no terminal
    (lambda a: a.clusters["proj_b"].append(cluster("clust_2", "main", project="proj_b")),
     ["main"], "Found 2 clusters with name 'main':\n", "Failed to get user selection"),
])
def test_choice_errors(fake_service, account, ssh, home, setup, words, out, error):
    account.clusters["proj_b"] = []
    if setup:
        setup(account)
    status, stdout, stderr, _ = run(fake_service, ssh, home, *words)
    assert (status, stdout, stderr) == (1, out, f"Error: {error}\n")


@pytest.mark.parametrize("broken, words, out", [
    ("/v2/projects", ["main"], ""),
    ("/v2/projects", [], "Fetching clusters...\n"),
    ("/v2/kubernetes/clusters/clust_x", ["clust_x"], ""),
])
def test_a_failed_request_ends_the_command(fake_service, account, ssh, home, broken, words,
                                           out):
    if broken == "/v2/projects":
        account.projects = failure()
    else:
        fake_service.add("GET", broken, status=500, body="boom", content_type="text/plain")
    assert run(fake_service, ssh, home, *words)[:3] == (1, out, failure_error())


@pytest.mark.parametrize("words, out, error", [
    # Not found among the answers that came: the failed project's error tells why.
    (["other"], "", failure_error("b down")),
    ([], "Fetching clusters...\n", failure_error("b down")),
    # Found among the answers that came: the failure does not matter.
    (["main", "--show"], "ssh ubuntu@10.0.0.1\n", ""),
])
def test_a_failed_project_request(fake_service, account, ssh, home, words, out, error):
    account.clusters["proj_a"][0]["ssh_keys"] = []
    account.clusters["proj_a"][0]["status"] = "Terminated"
    account.clusters["proj_b"] = failure("b down")
    status, stdout, stderr, _ = run(fake_service, ssh, home, *words)
    assert (stdout, stderr) == (out, error)
    assert status == (1 if error else 0)


def test_the_first_failed_project_is_reported_when_every_request_fails(fake_service, account,
                                                                       ssh, home):
    account.clusters["proj_a"] = failure("a down", delay=0.3)
    account.clusters["proj_b"] = failure("b down")
    assert run(fake_service, ssh, home, "main")[:3] == (1, "", failure_error("a down"))


def in_terminal(fake, ssh, home, tmp_path, *words):
    out = tmp_path / "stdout"
    env = api_env(fake, PATH=ssh.path, HOME=str(home))
    child, log = spawn_in_terminal([BIN, "k8s", "ssh", *words], out, env)
    return child, log, out


def test_the_picker_lists_active_clusters_of_all_projects(fake_service, account, ssh, home,
                                                          tmp_path):
    account.clusters["proj_a"][0]["ssh_keys"] = []
    account.clusters["proj_a"].append(cluster("clust_t", "gone", status="Terminated"))
    account.clusters["proj_b"] = [
        cluster("clust_p", "pending", project="proj_b", status="Pending", kube_host=None),
        cluster("clust_o", "orphan", project="proj_gone", created_at="2027-01-01T00:00:00Z",
                kube_host="10.5.5.5"),
    ]
    child, log, out = in_terminal(fake_service, ssh, home, tmp_path, "--show")
    child.expect_exact("pending | inference | us-west1-b | Pending | -")
    assert ("Select cluster to SSH into:\r\n"
            "> orphan | ? | us-west1-b | Available | 10.5.5.5\r\n"
            "  main | ml-research | us-west1-b | Available | 10.0.0.1\r\n"
            "  pending | inference | us-west1-b | Pending | -") in log.getvalue()
    child.send("j\r")
    assert terminal_status(child) == 0
    assert out.read_text() == "Fetching clusters...\nssh ubuntu@10.0.0.1\n"


def test_the_picker_is_shown_for_a_single_cluster(fake_service, account, ssh, home, tmp_path):
    child, log, out = in_terminal(fake_service, ssh, home, tmp_path)
    child.expect_exact("main | ml-research | us-west1-b | Available | 10.0.0.1")
    child.send("\r")
    assert terminal_status(child) == 0
    assert out.read_text() == ("Fetching clusters...\n"
                               "Connecting to cluster 'main' at 10.0.0.1...\nssh stand-in ran\n")


def test_clusters_of_one_name_are_offered_in_project_order(fake_service, account, ssh, home,
                                                           tmp_path):
    account.clusters["proj_b"] = [cluster("clust_2", "main", project="proj_b", region="eu-1",
                                          kube_host="10.2.2.2")]
    child, log, out = in_terminal(fake_service, ssh, home, tmp_path, "main", "--show", "-i", "k")
    child.expect_exact("main (eu-1, clust_2)")
    assert ("Select cluster:\r\n> main (us-west1-b, clust_main)\r\n  main (eu-1, clust_2)"
            in log.getvalue())
    child.send("\x1b[B\r")
    assert terminal_status(child) == 0
    assert out.read_text() == "Found 2 clusters with name 'main':\nssh -i k ubuntu@10.2.2.2\n"


def test_service_texts_in_lines_cannot_drive_the_terminal(fake_service, account, ssh, home):
    account.clusters["proj_a"][0].update(name="ma\x1b[2Jin", kube_host="10.0.0.1\x07",
                                         ssh_keys=[])
    status, out, _, _ = run(fake_service, ssh, home, "ma\x1b[2Jin")
    assert status == 0
    assert out.startswith("Connecting to cluster 'ma\ufffd[2Jin' at 10.0.0.1\ufffd...\n")
    # ssh itself gets the host as the service sent it.
    assert ssh.runs[0]["argv"] == ["ubuntu@10.0.0.1\x07"]
