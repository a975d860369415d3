"""`qcli k8s list` and `qcli k8s info` end to end against the fake service."""
import json

import pytest

from conftest import BIN, api_env, base_env, run_qcli, spawn_in_terminal, terminal_status
from k8s_account import (Account, cluster, failure, failure_error, instance, project,
                         ssh_key)
from sample_account import rfc3339_minutes_ago

GREEN, YELLOW, RED, RESET = "\x1b[32m", "\x1b[33m", "\x1b[31m", "\x1b[0m"


def qcli(fake, *words, **extra):
    proc = run_qcli(*words, env=api_env(fake, **extra), timeout=30)
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


@pytest.mark.parametrize("words", [["list", "--json"], ["info"], ["ssh", "main", "--show"]])
def test_without_an_api_key_nothing_is_asked_or_printed(words):
    proc = run_qcli("k8s", *words, env=base_env(QUELMAR_API_URL="http://127.0.0.1:9"))
    assert (proc.returncode, proc.stdout) == (1, b"")
    assert proc.stderr == b"Error: QUELMAR_API_KEY environment variable not set\n"


# --- k8s list --------------------------------------------------------------------------------

@pytest.fixture
def clusters(fake_service):
    """Two projects with clusters of every status, one cluster of a project that is not among
    the account's, and a third project without clusters whose instances must not count."""
    account = Account(fake_service, [project("proj_a", "ml-research"),
                                     project("proj_b", "inference"),
                                     project("proj_c", "idle")])
    account.clusters["proj_a"] = [
        cluster("clust_dead", "dead", created_at=rfc3339_minutes_ago(14400),
                status="Terminated", instances=["i_run"]),
        cluster("clust_main", "main", created_at=rfc3339_minutes_ago(90), ssh_keys=["k1", "k2"],
                instances=["i_run", "i_new", "i_stop", "i_idle", "i_nowhere"]),
    ]
    account.clusters["proj_b"] = [
        cluster("clust_stage", "staging", project="proj_b", status="Pending",
                created_at=rfc3339_minutes_ago(5), kube_host=None, instances=["i_b1", "i_b1"]),
        cluster("clust_orphan", "orphan", project="proj_gone", region="eu-central1-a",
                created_at=rfc3339_minutes_ago(2880)),
    ]
    account.instances["proj_a"] = [instance("i_run"), instance("i_new", status="STATUS_NEW"),
                                   instance("i_stop", status="STATUS_STOPPING")]
    account.instances["proj_b"] = [instance("i_b1", status="STATUS_STARTING", project="proj_b")]
    account.instances["proj_c"] = [instance("i_idle", project="proj_c")]
    return account


ACTIVE_TABLE = (
    "Fetching clusters...\n"
    "╭─────────┬─────────────┬───────────────┬───────────┬────────┬────────────╮\n"
    "│ Name    │ Project     │ Region        │ Status    │ Active │ Age        │\n"
    "├─────────┼─────────────┼───────────────┼───────────┼────────┼────────────┤\n"
    f"│ main    │ ml-research │ us-west1-b    │ {GREEN}Available{RESET} │ 2      │ 1h 30m ago │\n"
    f"│ orphan  │ unknown     │ eu-central1-a │ {GREEN}Available{RESET} │ 0      │ 2d 0h ago  │\n"
    f"│ staging │ inference   │ us-west1-b    │ {YELLOW}Pending{RESET}   │ 2      │ 5m ago     │\n"
    "╰─────────┴─────────────┴───────────────┴───────────┴────────┴────────────╯\n"
    "\n"
    "Total: 3 cluster(s)\n"
)

ALL_TABLE = (
    "Fetching clusters...\n"
    "╭─────────┬─────────────┬───────────────┬────────────┬────────┬────────────╮\n"
    "│ Name    │ Project     │ Region        │ Status     │ Active │ Age        │\n"
    "├─────────┼─────────────┼───────────────┼────────────┼────────┼────────────┤\n"
    f"│ main    │ ml-research │ us-west1-b    │ {GREEN}Available{RESET}  │ 2      │ 1h 30m ago │\n"
    f"│ orphan  │ unknown     │ eu-central1-a │ {GREEN}Available{RESET}  │ 0      │ 2d 0h ago  │\n"
    f"│ staging │ inference   │ us-west1-b    │ {YELLOW}Pending{RESET}    │ 2      │ 5m ago     │\n"
    f"│ dead    │ ml-research │ us-west1-b    │ {RED}Terminated{RESET} │ 1      │ 10d 0h ago │\n"
    "╰─────────┴─────────────┴───────────────┴────────────┴────────┴────────────╯\n"
    "\n"
    "Total: 4 cluster(s)\n"
)


@pytest.mark.parametrize("words, expected", [([], ACTIVE_TABLE), (["--all"], ALL_TABLE)],
                         ids=["active", "all"])
def test_table(fake_service, clusters, words, expected):
    rc, out, err = qcli(fake_service, "k8s", "list", *words)
    assert (rc, err) == (0, "")
    assert out == expected
    # Clusters asked for every project; instances only for projects with clusters.
    assert sorted(clusters.requests("/v2/kubernetes/clusters")) == ["proj_a", "proj_b", "proj_c"]
    assert sorted(clusters.requests("/v2/instances")) == ["proj_a", "proj_b"]


def test_json_document(fake_service, clusters):
    rc, out, err = qcli(fake_service, "k8s", "list", "--json")
    assert (rc, err) == (0, "")
    head, document = out.split("\n", 1)
    assert head == "Fetching clusters..."
    parsed = json.loads(document)
    assert document == json.dumps(parsed, indent=2, sort_keys=True, ensure_ascii=False) + "\n"
    assert [c["name"] for c in parsed["clusters"]] == ["main", "orphan", "staging"]
    assert parsed["clusters"][0] == {
        "active_instances": 2, "created_at": clusters.clusters["proj_a"][1]["created_at"],
        "fid": "clust_main", "kube_host": "10.0.0.1", "name": "main", "project_fid": "proj_a",
        "project_name": "ml-research", "region": "us-west1-b", "ssh_keys": ["k1", "k2"],
        "status": "Available", "total_instances": 5}
    orphan, staging = parsed["clusters"][1:]
    assert (orphan["project_fid"], orphan["project_name"], orphan["ssh_keys"]) == (
        "proj_gone", "unknown", [])
    assert (staging["kube_host"], staging["active_instances"], staging["total_instances"]) == (
        None, 2, 2)
    assert '"ssh_keys": [],' in document


def test_json_with_all_keeps_terminated_clusters_last(fake_service, clusters):
    rc, out, _ = qcli(fake_service, "k8s", "list", "--json", "--all")
    assert rc == 0
    listed = json.loads(out.split("\n", 1)[1])["clusters"]
    assert [(c["name"], c["status"]) for c in listed][-1] == ("dead", "Terminated")


TERMINATED = cluster("clust_x", "x", status="Terminated")


@pytest.mark.parametrize("projects, listed, words, expected", [
    ([], [], [], "No active clusters found. Use --all to show all clusters.\n"),
    ([], [], ["--all"], "No clusters found.\n"),
    ([], [], ["--json"], '{\n  "clusters": []\n}\n'),
    ([project("proj_a", "a")], [], [],
     "No active clusters found. Use --all to show all clusters.\n"),
    ([project("proj_a", "a")], [TERMINATED], [],
     "No active clusters found. Use --all to show all clusters.\n"),
    ([project("proj_a", "a")], [TERMINATED], ["--json"], '{\n  "clusters": []\n}\n'),
])
def test_nothing_to_list(fake_service, projects, listed, words, expected):
    account = Account(fake_service, projects)
    account.clusters["proj_a"] = listed
    rc, out, err = qcli(fake_service, "k8s", "list", *words)
    assert (rc, err) == (0, "")
    assert out == "Fetching clusters...\n" + expected
    # A project whose only clusters are Terminated is still asked for its instances.
    assert account.requests("/v2/instances") == (["proj_a"] if listed else [])


def test_a_project_listed_twice_is_asked_for_instances_once(fake_service):
    account = Account(fake_service, [project("proj_a", "first"), project("proj_a", "second")])
    account.clusters["proj_a"] = [cluster("clust_1", "one", instances=["i1"])]
    account.instances["proj_a"] = [instance("i1")]
    rc, out, _ = qcli(fake_service, "k8s", "list", "--json")
    assert rc == 0
    listed = json.loads(out.split("\n", 1)[1])["clusters"]
    # Both answers are listed; the later project's name wins.
    assert [(c["project_name"], c["active_instances"]) for c in listed] == [
        ("second", 1), ("second", 1)]
    assert account.requests("/v2/instances") == ["proj_a"]


@pytest.mark.parametrize("broken", ["projects", "clusters", "instances"])
def test_a_failed_request_ends_the_command_with_its_error(fake_service, broken):
    projects = [project("proj_a", "a"), project("proj_b", "b")]
    account = Account(fake_service, failure() if broken == "projects" else projects)
    account.clusters["proj_a"] = [cluster("clust_1", "one")]
    account.clusters["proj_b"] = [cluster("clust_2", "two", project="proj_b")]
    if broken != "projects":
        getattr(account, broken)["proj_b"] = failure()
    rc, out, err = qcli(fake_service, "k8s", "list")
    assert (rc, out, err) == (1, "Fetching clusters...\n", failure_error())


@pytest.mark.parametrize("count, reported", [(30, "fast"), (31, "slow")])
def test_which_failure_is_reported_depends_on_the_number_of_projects(fake_service, count,
                                                                      reported):
    projects = [project(f"proj_{i:02}", f"p{i}") for i in range(count)]
    account = Account(fake_service, projects)
    # The earlier project in the list fails late, a later one at once.
    account.clusters["proj_01"] = failure("slow", delay=2)
    account.clusters[f"proj_{count - 1:02}"] = failure("fast")
    rc, out, err = qcli(fake_service, "k8s", "list")
    assert (rc, out, err) == (1, "Fetching clusters...\n", failure_error(reported))


# --- k8s info --------------------------------------------------------------------------------

@pytest.fixture
def info_account(fake_service):
    """One project (so no project prompt) with two clusters, its keys and instances."""
    account = Account(fake_service, [project("proj_a", "ml-research")])
    account.clusters["proj_a"] = [
        cluster("clust_main", "main", created_at=rfc3339_minutes_ago(90), ssh_keys=["k1", "k9"],
                instances=["i_run", "i_stop", "i_run", "i_missing"],
                join_command="kubeadm join 10.0.0.1:6443 --token abc"),
        cluster("clust_old", "old", status="Terminated", created_at=rfc3339_minutes_ago(600)),
    ]
    account.keys["proj_a"] = [ssh_key("k1", "first-name"), ssh_key("k2", "bob"),
                              ssh_key("k1", "alice-key")]
    # The service's order, not the cluster's, is the table's order.
    account.instances["proj_a"] = [instance("i_stop", status="STATUS_STOPPING"),
                                   instance("i_other"), instance("i_run")]
    return account


MAIN_TEXT = (
    "\n"
    "Cluster: main\n"
    "==================================================\n"
    "FID:              clust_main\n"
    "Project:          proj_a\n"
    f"Status:           {GREEN}Available{RESET}\n"
    "Region:           us-west1-b\n"
    "Kube Host:        10.0.0.1\n"
    "Active Instances: 1/4\n"
    "Created:          {created} (1h 30m ago)\n"
    "SSH Keys:         alice-key, unknown\n"
    "\n"
    "Instances:\n"
    "╭───┬─────────────┬────────────────┬───────────────────────┬────────────╮\n"
    "│ # │ Name        │ Status         │ SSH                   │ Private IP │\n"
    "├───┼─────────────┼────────────────┼───────────────────────┼────────────┤\n"
    "│ 0 │ node-i_stop │ StatusStopping │ ubuntu@i_stop.example │ 10.1.0.1   │\n"
    "│ 1 │ node-i_run  │ StatusRunning  │ ubuntu@i_run.example  │ 10.1.0.1   │\n"
    "╰───┴─────────────┴────────────────┴───────────────────────┴────────────╯\n"
    "\n"
    "Join Command:\n"
    "  kubeadm join 10.0.0.1:6443 --token abc\n"
    "\n"
)


def main_text(account):
    """MAIN_TEXT with the creation time the fixture gave the cluster."""
    return MAIN_TEXT.replace("{created}", account.clusters["proj_a"][0]["created_at"])


def test_info_text_of_a_cluster_named_on_the_command_line(fake_service, info_account):
    rc, out, err = qcli(fake_service, "k8s", "info", "main")
    assert (rc, err) == (0, "")
    assert out == main_text(info_account)
    assert info_account.requests("/v2/kubernetes/clusters") == ["proj_a"]
    assert info_account.requests("/v2/ssh-keys") == ["proj_a"]
    assert info_account.requests("/v2/instances") == ["proj_a"]


@pytest.mark.parametrize("changes, replaced", [
    (dict(kube_host=None), {"Kube Host:        10.0.0.1\n": "Kube Host:        -\n"}),
    (dict(ssh_keys=[]), {"SSH Keys:         alice-key, unknown\n": "SSH Keys:         \n"}),
    (dict(deleted_at="2026-12-01T00:00:00Z", status="Terminated"),
     {f"{GREEN}Available": f"{RED}Terminated",
      "unknown\n": "unknown\nDeleted At:       2026-12-01T00:00:00Z\n"}),
    (dict(status="Pending", join_command=""),
     {f"{GREEN}Available": f"{YELLOW}Pending",
      "\nJoin Command:\n  kubeadm join 10.0.0.1:6443 --token abc\n": ""}),
    (dict(instances=["i_gone"], join_command=None),
     {"1/4": "0/1", MAIN_TEXT[MAIN_TEXT.index("\nInstances:"):]: "\n"}),
    (dict(name="ma\x1bin", region="us\x07west"),
     {"Cluster: main": "Cluster: ma\ufffdin", "us-west1-b": "us\ufffdwest"}),
])
def test_info_text_variants(fake_service, info_account, changes, replaced):
    info_account.clusters["proj_a"][0].update(changes)
    info_account.add_cluster_by_fid(info_account.clusters["proj_a"][0])
    expected = main_text(info_account)
    for old, new in replaced.items():
        assert old in expected
        expected = expected.replace(old, new)
    rc, out, _ = qcli(fake_service, "k8s", "info", "clust_main")
    assert (rc, out) == (0, expected)


def test_info_json_document(fake_service, info_account):
    main = info_account.clusters["proj_a"][0]
    main["join_command"] = ""
    rc, out, err = qcli(fake_service, "k8s", "info", "main", "--json")
    assert (rc, err) == (0, "")
    parsed = json.loads(out)
    assert out == json.dumps(parsed, indent=2, sort_keys=True, ensure_ascii=False) + "\n"
    assert parsed["cluster"] == {
        "active_instances": 1, "created_at": main["created_at"], "deleted_at": None,
        "fid": "clust_main", "join_command": "", "kube_host": "10.0.0.1", "name": "main",
        "project": "proj_a", "region": "us-west1-b",
        "ssh_keys": [{"fid": "k1", "name": "alice-key"}, {"fid": "k9", "name": "unknown"}],
        "status": "Available", "total_instances": 4}
    assert parsed["instances"] == [
        {"created_at": "2026-01-01T00:00:00Z", "fid": fid, "name": f"node-{fid}",
         "private_ip": "10.1.0.1", "region": "us-west1-b", "ssh_destination": f"{fid}.example",
         "status": status}
        for fid, status in (("i_stop", "StatusStopping"), ("i_run", "StatusRunning"))]


def test_info_json_of_a_bare_cluster_has_nulls_and_empty_arrays(fake_service, info_account):
    info_account.clusters["proj_a"][0].update(kube_host=None, ssh_keys=[], instances=[])
    info_account.instances["proj_a"] = [instance("i_run", ssh_destination=None, region=None,
                                                 private_ip=None)]
    rc, out, _ = qcli(fake_service, "k8s", "info", "main", "--json")
    assert rc == 0
    assert ('"instances": []\n' in out and '"ssh_keys": [],' in out
            and '"kube_host": null,' in out and '"join_command": "kubeadm' in out)


def test_info_of_a_cluster_of_another_project_looks_in_the_selected_one(fake_service,
                                                                         info_account):
    info_account.add_cluster_by_fid(cluster("clust_far", "far", project="proj_z",
                                            ssh_keys=["k2", "kz"], instances=["z1"]))
    rc, out, _ = qcli(fake_service, "k8s", "info", "clust_far")
    assert rc == 0
    assert "Project:          proj_z\n" in out
    assert "Active Instances: 0/1\n" in out and "SSH Keys:         bob, unknown\n" in out
    assert "\nInstances:\n" not in out
    assert info_account.requests("/v2/instances") == ["proj_a"]
    assert info_account.requests("/v2/kubernetes/clusters") == []


@pytest.mark.parametrize("setup, words, out, error", [
    (lambda a: a.projects.clear(), ["main"], "", "No projects found for this account"),
    (lambda a: a.clusters.clear(), [], "Fetching clusters...\n", "No clusters found"),
    (None, ["nope"], "", "Cluster 'nope' not found"),
    (None, [], "Fetching clusters...\n", "Failed to get user selection"),  # no terminal
    (lambda a: a.projects.append(project("proj_b", "b")), ["main"], "",
     "Failed to get user selection"),
])
def test_info_errors(fake_service, info_account, setup, words, out, error):
    if setup:
        setup(info_account)
    rc, stdout, stderr = qcli(fake_service, "k8s", "info", *words)
    assert (rc, stdout, stderr) == (1, out, f"Error: {error}\n")


@pytest.mark.parametrize("broken, text", [
    ("keys", "main"), ("instances", "main"), ("clusters", "main"), ("by fid", "clust_main"),
])
def test_info_ends_with_a_failed_requests_error(fake_service, info_account, broken, text):
    if broken == "by fid":
        fake_service.add("GET", "/v2/kubernetes/clusters/clust_main", status=500, body="boom",
                         content_type="text/plain")
    else:
        getattr(info_account, broken)["proj_a"] = failure()
    rc, out, err = qcli(fake_service, "k8s", "info", text)
    assert (rc, out, err) == (1, "", failure_error())


def in_terminal(fake, tmp_path, *words):
    """qcli in a pseudo-terminal; returns (child, log, stdout path)."""
    out = tmp_path / "stdout"
    child, log = spawn_in_terminal([BIN, *words], out, api_env(fake))
    return child, log, out


def test_info_picker_offers_every_cluster_sorted(fake_service, info_account, tmp_path):
    info_account.clusters["proj_a"].insert(0, cluster("clust_new", "new", status="Pending",
                                                      created_at=rfc3339_minutes_ago(1)))
    child, log, out = in_terminal(fake_service, tmp_path, "k8s", "info")
    child.expect_exact("old | us-west1-b | Terminated | 0 instances")
    assert ("Select cluster to view:\r\n"
            "> main | us-west1-b | Available | 4 instances\r\n"
            "  new | us-west1-b | Pending | 0 instances\r\n"
            "  old | us-west1-b | Terminated | 0 instances") in log.getvalue()
    child.send("\x1b[B\r")
    assert terminal_status(child) == 0
    assert out.read_text().startswith("Fetching clusters...\n\nCluster: new\n")


def test_info_picker_is_shown_for_a_single_cluster(fake_service, info_account, tmp_path):
    info_account.clusters["proj_a"].pop()
    child, log, out = in_terminal(fake_service, tmp_path, "k8s", "info", "--json")
    child.expect_exact("main | us-west1-b | Available | 4 instances")
    child.send("\r")
    assert terminal_status(child) == 0
    head, document = out.read_text().split("\n", 1)
    assert head == "Fetching clusters..."
    assert json.loads(document)["cluster"]["fid"] == "clust_main"
