"""Choosing a project, a cluster or a bid against the fake service, through
tests/tools/selection_driver; the prompts in a pseudo-terminal."""
import subprocess

import pytest

from conftest import BUILD, api_env, spawn_in_terminal, terminal_status

DRIVER = BUILD / "tools" / "selection_driver"

pytestmark = pytest.mark.skipif(not DRIVER.exists(), reason="selection_driver not built")


def drive(fake, *args):
    """Without a terminal: (status, stdout)."""
    proc = subprocess.run([str(DRIVER), *args], env=api_env(fake), capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=30)
    return proc.returncode, proc.stdout.decode()


def drive_in_terminal(fake, tmp_path, *args):
    """In a pseudo-terminal with standard output in a file; returns (child, log, stdout path)."""
    out = tmp_path / "stdout"
    child, log = spawn_in_terminal([DRIVER, *args], out, api_env(fake))
    return child, log, out


def project(fid, name):
    return {"fid": fid, "name": name, "created_at": "2024-01-01T00:00:00Z"}


def cluster(fid, name, region="us-1", project="proj_1"):
    return {"fid": fid, "project": project, "name": name, "region": region,
            "created_at": "2024-01-01T00:00:00Z", "ssh_keys": [], "instances": [],
            "status": "Available", "k8s_version": "1.30"}


def bid(fid, name="train", project="proj_1", region="us-1", status="Allocated"):
    doc = {"fid": fid, "name": name, "project": project, "created_by": "u",
           "created_at": "2024-01-01T00:00:00Z", "limit_price": "$8.00",
           "instance_quantity": 2, "instance_type": "it_1", "instances": [],
           "launch_specification": {"volumes": [], "ssh_keys": []}, "status": status}
    if region is not None:
        doc["region"] = region
    return doc


def instance(fid, name):
    return {"fid": fid, "name": name, "project": "proj_1", "created_at": "t",
            "created_by": "u", "instance_type": "it_1", "status": "STATUS_RUNNING"}


PROJECTS = [project("proj_1", "Prod"), project("proj_2", "dev"), project("proj_3", "proj_1")]


@pytest.mark.parametrize("projects, args, out", [
    ([], [], "error: No projects found for this account"),
    ([], ["Prod"], "error: No projects found for this account"),
    (PROJECTS[:1], [], "project proj_1"),                     # one project: no prompt
    (PROJECTS[:1], ["other"], "error: Project 'other' not found"),
    (PROJECTS, ["dev"], "project proj_2"),
    (PROJECTS, ["proj_2"], "project proj_2"),
    (PROJECTS, ["prod"], "error: Project 'prod' not found"),  # case-sensitive
    (PROJECTS, ["proj_1"], "error: Multiple projects match 'proj_1', use FID to disambiguate"),
    (PROJECTS, [], "error: Failed to get user selection"),    # a prompt without a terminal
])
def test_select_project(fake_service, projects, args, out):
    fake_service.add("GET", "/v2/projects", json=projects)
    status, stdout = drive(fake_service, "project", *args)
    assert stdout == out + "\n"
    assert status == (1 if out.startswith("error") else 0)


def test_select_project_asks_with_name_and_fid(fake_service, tmp_path):
    fake_service.add("GET", "/v2/projects", json=PROJECTS)
    child, log, out = drive_in_terminal(fake_service, tmp_path, "project")
    child.expect_exact("proj_1 (proj_3)")
    assert "Select project:\r\n> Prod (proj_1)\r\n  dev (proj_2)\r\n  proj_1 (proj_3)" in log.getvalue()
    child.send("j\r")
    child.expect_exact("Select project: dev (proj_2)\r\n")
    assert terminal_status(child) == 0
    assert out.read_text() == "project proj_2\n"


def test_a_failed_project_request_is_returned_unchanged(fake_service):
    fake_service.add("GET", "/v2/projects", status=500, json={"detail": "down"})
    status, stdout = drive(fake_service, "project", "x")
    assert status == 1
    assert stdout.startswith("error: ") and "500" in stdout


CLUSTERS = [cluster("clust_a", "alpha"), cluster("clust_b", "beta"),
            cluster("clust_c", "alpha", region="eu-2"), cluster("clust_d", "clust_x"),
            cluster("clust_e", "Clust_a"), cluster("clust_f", "clust")]


@pytest.mark.parametrize("text, out, path", [
    ("clust_x", "cluster clust_x", "/v2/kubernetes/clusters/clust_x"),  # a fid, though a name
    ("clust_", "cluster clust_", "/v2/kubernetes/clusters/clust_"),
    ("Clust_a", "cluster clust_e", "/v2/kubernetes/clusters"),
    ("clust", "cluster clust_f", "/v2/kubernetes/clusters"),
    ("beta", "cluster clust_b", "/v2/kubernetes/clusters"),
    ("gamma", "error: Cluster 'gamma' not found", "/v2/kubernetes/clusters"),
    ("alpha", "Found 2 clusters with name 'alpha':\nerror: Failed to get user selection",
     "/v2/kubernetes/clusters"),
])
def test_select_cluster(fake_service, text, out, path):
    fake_service.add("GET", "/v2/kubernetes/clusters", json=CLUSTERS)
    for fid in ("clust_x", "clust_"):
        fake_service.add("GET", f"/v2/kubernetes/clusters/{fid}",
                         json=cluster(fid, "other", project="proj_9"))
    status, stdout = drive(fake_service, "cluster", "proj_1", text)
    assert stdout == out + "\n"
    assert [r.path for r in fake_service.requests] == [path]
    if path == "/v2/kubernetes/clusters":
        assert fake_service.requests[0].query == "project=proj_1"


def test_select_cluster_asks_among_clusters_of_one_name(fake_service, tmp_path):
    fake_service.add("GET", "/v2/kubernetes/clusters", json=CLUSTERS)
    child, log, out = drive_in_terminal(fake_service, tmp_path, "cluster", "proj_1", "alpha")
    child.expect_exact("alpha (eu-2, clust_c)")
    assert "Select cluster:\r\n> alpha (us-1, clust_a)\r\n  alpha (eu-2, clust_c)" in log.getvalue()
    child.send("\x1b[B\r")
    child.expect_exact("Select cluster: alpha (eu-2, clust_c)\r\n")
    assert terminal_status(child) == 0
    assert out.read_text() == "Found 2 clusters with name 'alpha':\ncluster clust_c\n"


def test_resolve_bid_pages_and_sorts_its_instances_in_node_order(fake_service):
    fake_service.add("GET", "/v2/spot/bids", json={"data": [bid("bid_1")]})
    fake_service.add_pages("GET", "/v2/instances", [
        [instance("i1", "node-10"), instance("i2", "node-2")],
        [instance("i3", "node-1"), instance("i4", "node-2")],
    ])
    status, stdout = drive(fake_service, "bid", "train")
    assert status == 0
    assert stdout == ("Looking for bid 'train'...\n"
                      "Found bid 'train' (FID: bid_1) in project 'proj_1'\n"
                      "Fetching instances for this bid...\n"
                      "Found 4 instance(s) for bid 'train'\n"
                      "bid bid_1 project proj_1 nodes i3,i2,i4,i1\n")
    bids_request, first_page, second_page = fake_service.requests
    assert bids_request.query_pairs == [("name", "train")]
    assert first_page.query_pairs == [("project", "proj_1"), ("bid_fid_in", "bid_1")]
    assert ("next_cursor", '"c1"') in second_page.query_pairs


@pytest.mark.parametrize("bids, instances, out", [
    ([], [], "Looking for bid 'train'...\nerror: Bid 'train' not found"),
    ([bid("bid_1", name="Train-Real")], [],
     "Looking for bid 'train'...\n"
     "Found bid 'Train-Real' (FID: bid_1) in project 'proj_1'\n"
     "Fetching instances for this bid...\n"
     "error: No instances found for bid 'Train-Real'. The bid may not have any instances yet."),
    ([bid("bid_1"), bid("bid_2")], [],
     "Looking for bid 'train'...\nFound 2 bids with name 'train':\n"
     "error: Failed to get user selection"),
])
def test_resolve_bid_failures(fake_service, bids, instances, out):
    fake_service.add("GET", "/v2/spot/bids", json={"data": bids})
    fake_service.add("GET", "/v2/instances", json={"data": instances})
    status, stdout = drive(fake_service, "bid", "train")
    assert status == 1
    assert stdout == out + "\n"


def test_resolve_bid_asks_which_of_several_bids(fake_service, tmp_path):
    fake_service.add("GET", "/v2/spot/bids", json={"data": [
        bid("bid_1", status="Terminated"), bid("bid_2", project="proj_2", region=None,
                                               status="Open")]})
    fake_service.add("GET", "/v2/instances", json={"data": [instance("i1", "n")]})
    child, log, out = drive_in_terminal(fake_service, tmp_path, "bid", "train")
    child.expect_exact("status: Open)")
    assert ("Select which bid to connect to:\r\n"
            "> train (project: proj_1, region: us-1, status: Terminated)\r\n"
            "  train (project: proj_2, region: unknown, status: Open)") in log.getvalue()
    child.send("j\r")
    child.expect_exact(
        "Select which bid to connect to: train (project: proj_2, region: unknown, status: Open)")
    assert terminal_status(child) == 0
    assert out.read_text() == ("Looking for bid 'train'...\n"
                               "Found 2 bids with name 'train':\n"
                               "Found bid 'train' (FID: bid_2) in project 'proj_2'\n"
                               "Fetching instances for this bid...\n"
                               "Found 1 instance(s) for bid 'train'\n"
                               "bid bid_2 project proj_2 nodes i1\n")
    assert fake_service.requests[-1].query_pairs == [("project", "proj_2"), ("bid_fid_in", "bid_2")]
