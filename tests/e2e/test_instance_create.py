"""`qcli instance create` end to end against the fake service with the sample account."""
import datetime
import json
import re

import pytest

import sample_account
from conftest import BIN, api_env, run_qcli, spawn_in_terminal, terminal_status

YELLOW, RESET = "\x1b[33m", "\x1b[0m"
PROJECT = "proj_8Kq2mW4x"
ALICE_KEY = next(k["public_key"] for k in sample_account.load()["ssh_keys"]
                 if k["name"] == "alice-laptop")
# The sample account has two projects, so every case names one.
DEFAULTS = {"-i": "8xa100", "-r": "us-west1-b", "-m": "8", "-p": "ml-research"}

KEY_LINES = ("Using project: ml-research (proj_8Kq2mW4x)\n"
             "Including required SSH key(s): ops-bastion\n"
             "Using SSH key: alice-laptop (matched local key)\n")


@pytest.fixture
def account(fake_service):
    data = sample_account.serve(fake_service)
    # The waits below script the new bid's instances poll by poll.
    fake_service.forget("GET", "/v2/instances")
    return data


@pytest.fixture
def home(tmp_path):
    """A home directory whose id_ed25519.pub is alice-laptop's key, without its comment."""
    ssh = tmp_path / "home" / ".ssh"
    ssh.mkdir(parents=True)
    (ssh / "id_ed25519.pub").write_text(ALICE_KEY.rsplit(" ", 1)[0] + "\n")
    return tmp_path / "home"


def create(*words):
    """`instance create` with the words given, after DEFAULTS for the options not given."""
    defaults = [w for option, value in DEFAULTS.items() if option not in words
                for w in (option, value)]
    return ["instance", "create", *defaults, *words]


def qcli(fake, home, *words):
    proc = run_qcli(*create(*words), env=api_env(fake, HOME=str(home)), timeout=60)
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


def posts(fake):
    return fake.requests_for("POST", "/v2/spot/bids")


def created_bid(name="demo-bid", status="Open", region="us-west1-b", quantity=1):
    return {"fid": "bid_N3w", "name": name, "project": PROJECT, "created_by": "usr_alice01",
           "created_at": "2026-12-14T19:00:00Z", "deactivated_at": None,
           "limit_price": "$8.00", "instance_quantity": quantity,
           "instance_type": "it_8xa100_80g", "region": region, "instances": [],
           "launch_specification": {"volumes": [], "ssh_keys": []}, "status": status}


def instance(fid, ssh_destination=None):
    return {"fid": fid, "name": fid, "project": PROJECT, "created_at": "2026-12-14T19:00:00Z",
            "created_by": "usr_alice01", "instance_type": "it_8xa100_80g",
            "ssh_destination": ssh_destination, "status": "STATUS_STARTING"}


# --- dry run --------------------------------------------------------------------------------

def dry_run_text(name, project_line, type_line, region, price, count, market, cluster=None):
    text = ("\nDry run - would create bid:\n"
            f"  Name:           {name}\n"
            f"  Project:        {project_line}\n"
            f"  Instance Type:  {type_line}\n"
            f"  Region:         {region}\n"
            f"  Max Price:      {price}/hr\n"
            f"  Num Instances:  {count}\n")
    if cluster:
        text += f"  K8s Cluster:    {cluster}\n"
    return text + "\nSpot Market:\n" + market + "\nConfiguration valid. No bid created (dry run).\n"


@pytest.mark.parametrize("words, market", [
    ([], "  Capacity:   12 instances\n  Spot Price: $9.60/hr\n  Win Price:  $8.10/hr\n"
         f"\n{YELLOW}Warning: Max price $8.00/hr is below spot price $9.60/hr{RESET}\n"),
    # The same type elsewhere, without a winning price; the short form count last.
    (["-i", "a100.8x", "-r", "eu-central1-a"],
     "  Capacity:   3 instances\n  Spot Price: $10.20/hr\n"
     f"\n{YELLOW}Warning: Max price $8.00/hr is below spot price $10.20/hr{RESET}\n"),
])
def test_dry_run_report_sends_nothing(fake_service, account, home, words, market):
    rc, out, err = qcli(fake_service, home, "-n", "demo-bid", "--dry-run", *words)
    assert (rc, err) == (0, "")
    region = "eu-central1-a" if words else "us-west1-b"
    assert out == (KEY_LINES + "\nValidating...\n" + dry_run_text(
        "demo-bid", "ml-research (proj_8Kq2mW4x)", "8xa100 (it_8xa100_80g)", region, "$8.00", 1,
        market))
    assert posts(fake_service) == []


def test_dry_run_with_a_cluster_the_warning_and_json_ignored(fake_service, home):
    data = sample_account.load()
    # A spot price written as a plain number, without the dollar sign, is compared too.
    data["availability"][1]["last_instance_price"] = "9.6"
    data["clusters"] = [
        {"fid": "clust_K1", "project": PROJECT, "name": "train-k8s", "region": "us-west1-b",
         "created_at": "2026-01-01T00:00:00Z", "ssh_keys": [], "instances": [],
         "status": "Available", "k8s_version": "1.30"}]
    sample_account.serve(fake_service, data)
    rc, out, _ = qcli(fake_service, home, "-n", "x", "-m", "$2.675", "-N", "0",
                      "--k8s", "train-k8s", "--dry-run", "--json")
    assert rc == 0
    assert out == (KEY_LINES + "Using K8s cluster: train-k8s (clust_K1)\n\nValidating...\n"
                   + dry_run_text(
                       "x", "ml-research (proj_8Kq2mW4x)", "8xa100 (it_8xa100_80g)",
                       "us-west1-b", "$2.67", 0,
                       "  Capacity:   12 instances\n  Spot Price: 9.6/hr\n  Win Price:  $8.10/hr\n"
                       f"\n{YELLOW}Warning: Max price $2.67/hr is below spot price 9.6/hr{RESET}\n",
                       cluster="clust_K1"))
    assert posts(fake_service) == []


@pytest.mark.parametrize("spot, max_price, warns", [
    # The service writes its prices with a dollar sign, as the maximum may be typed.
    ("$9.60", "8", True),
    ("$9.60", "10", False),
    ("$9.60", "$9.60", False),
    ("9.60", "8", True),
    ("9.60", "10", False),
    # Anything else is no price: no warning, and the dry run still succeeds.
    ("$$9.60", "8", False),
    (" $9.60", "8", False),
    ("USD 9.60", "8", False),
])
def test_the_price_warning_reads_the_spot_price_as_a_price(fake_service, home, spot, max_price,
                                                          warns):
    data = sample_account.load()
    data["availability"][1]["last_instance_price"] = spot
    sample_account.serve(fake_service, data)
    rc, out, err = qcli(fake_service, home, "-m", max_price, "--dry-run")
    assert (rc, err) == (0, "")
    assert f"  Spot Price: {spot}/hr\n" in out
    warning = (f"\n{YELLOW}Warning: Max price ${float(max_price.lstrip('$')):.2f}/hr is below "
               f"spot price {spot}/hr{RESET}\n")
    assert (warning in out) == warns
    assert ("Warning" in out) == warns
    assert out.endswith("\nConfiguration valid. No bid created (dry run).\n")


def test_generated_name_is_the_utc_time(fake_service, account, home):
    before = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    rc, out, _ = qcli(fake_service, home, "--dry-run")
    after = datetime.datetime.now(datetime.timezone.utc)
    assert rc == 0
    name = re.search(r"^  Name:           (.*)$", out, re.M).group(1)
    when = datetime.datetime.strptime(name, "qcli-%Y%m%d-%H%M%S").replace(
        tzinfo=datetime.timezone.utc)
    assert before <= when <= after


# --- resolution ---------------------------------------------------------------------------------

def served(fake, types=(), offers=()):
    """The sample account with further instance types and offers."""
    data = sample_account.load()
    data["instance_types"] += list(types)
    data["availability"] += list(offers)
    return sample_account.serve(fake, data)


def instance_type(fid, name, gpus):
    return {"fid": fid, "name": name, "num_cpus": 8, "cpu_type": "x", "ram_gb": 64,
            "num_gpus": gpus, "gpu_type": "H100", "gpu_memory_gb": 80, "gpu_socket": "SXM5",
            "local_storage_gb": 100, "network_type": None, "ib_count": 0, "bridge_count": 0}


def offer(fid, type_fid, region):
    return {"fid": fid, "instance_type": type_fid, "region": region, "capacity": 1,
            "last_instance_price": "$1.00", "lowest_allocated_price": None,
            "adjustable_memory": False, "default_image_version": None}


@pytest.mark.parametrize("words, error", [
    (["-i", "b200"],
     "Unknown instance type 'b200'. Valid types: 4xl40s, 8xa100, 8xh100, a100, h100"),
    (["-i", "8XH100", "-r", "us-central1-a"],
     "Ambiguous instance type '8XH100'. Did you mean: 8xh100?"),
    (["-i", "8xA100", "-r", "US-WEST1-B"],
     "Instance type '8xA100' is not available in region 'US-WEST1-B'. "
     "Available: us-west1-b, eu-central1-a"),
    (["-i", "h100"], "Instance type 'h100' is not available in any region"),
])
def test_resolution_errors_end_before_anything_is_sent(fake_service, home, words, error):
    served(fake_service,
           types=[instance_type("it_8xh100_b", "8xh100", 8), instance_type("it_h100", "h100", 1)],
           offers=[offer("auc_b", "it_8xh100_b", "us-central1-a")])
    for dry_run in ([], ["--dry-run"]):
        rc, out, err = qcli(fake_service, home, *words, *dry_run)
        assert (rc, err) == (1, f"Error: {error}\n")
        assert out == KEY_LINES + "\nValidating...\n"
    assert posts(fake_service) == []


# --- creating -----------------------------------------------------------------------------------

def creating_lines(name):
    return KEY_LINES + f"\nValidating...\n\nCreating bid '{name}'...\n"


@pytest.mark.parametrize("words, body", [
    (["-n", "demo-bid"],
     '{"project":"proj_8Kq2mW4x","region":"us-west1-b","instance_type":"it_8xa100_80g",'
     '"limit_price":"$8.00","instance_quantity":1,"name":"demo-bid","launch_specification":'
     '{"volumes":[],"ssh_keys":["sshkey_ops","sshkey_alice"]}}'),
    # The price rounded from its stored value, the count unchecked, the cluster by its fid.
    (["-n", "", "-m", "2.675", "--num-instances=-3", "--k8s", "clust_K1"],
     '{"project":"proj_8Kq2mW4x","region":"us-west1-b","instance_type":"it_8xa100_80g",'
     '"limit_price":"$2.67","instance_quantity":-3,"name":"","launch_specification":'
     '{"volumes":[],"ssh_keys":["sshkey_ops","sshkey_alice"],"kubernetes_cluster":"clust_K1"}}'),
])
def test_the_bid_is_posted_and_reported_with_hints(fake_service, account, home, words, body):
    fake_service.add("GET", "/v2/kubernetes/clusters/clust_K1", json={
        "fid": "clust_K1", "project": PROJECT, "name": "train-k8s", "region": "us-west1-b",
        "created_at": "2026-01-01T00:00:00Z", "ssh_keys": [], "instances": [],
        "status": "Available", "k8s_version": "1.30"})
    fake_service.add("POST", "/v2/spot/bids", json=created_bid("demo-bid"), status=201)
    rc, out, err = qcli(fake_service, home, *words)
    assert (rc, err) == (0, "")
    [post] = posts(fake_service)
    assert post.body.decode() == body
    assert post.header("Content-Type") == "application/json"
    name = words[1]
    cluster = "Using K8s cluster: train-k8s (clust_K1)\n" if "--k8s" in words else ""
    assert out == (KEY_LINES + cluster + f"\nValidating...\n\nCreating bid '{name}'...\n"
                   "\nBid created successfully!\n"
                   "  Name:   demo-bid\n"
                   "  FID:    bid_N3w\n"
                   "  Status: Open\n"
                   "\n"
                   "Use 'qcli instance info demo-bid' to check status.\n"
                   "Use 'qcli ssh demo-bid' to connect once running.\n")


@pytest.mark.parametrize("wait", [[], ["--wait"], ["--watch"]])
def test_json_reports_the_created_bid_without_waiting(fake_service, account, home, wait):
    fake_service.add("POST", "/v2/spot/bids", json=created_bid(region=None, status="Allocated"))
    rc, out, _ = qcli(fake_service, home, "-n", "demo-bid", "--json", *wait)
    assert rc == 0
    assert out == creating_lines("demo-bid") + json.dumps({"bid": {
        "created_at": "2026-12-14T19:00:00Z", "fid": "bid_N3w", "instance_quantity": 1,
        "instance_type": "it_8xa100_80g", "limit_price": "$8.00", "name": "demo-bid",
        "project": PROJECT, "region": None, "status": "Allocated"}}, indent=2) + "\n"
    assert fake_service.requests_for("GET", "/v2/spot/bids/bid_N3w") == []


SUCCESS = ("\nBid created successfully!\n  Name:   demo-bid\n  FID:    bid_N3w\n  Status: Open\n\n"
           "Waiting for instance(s) to start... (press Ctrl+C to cancel)\n")


def progress(frame, text):
    """A progress line with any elapsed time, as a pattern."""
    return re.escape(f"\r\x1b[K{frame} [") + r"\d\d:\d\d" + re.escape(f"] {text}")


@pytest.mark.parametrize("wait", [["--wait"], ["--watch"], ["--wait", "--watch"]])
def test_wait_ready_on_the_first_poll(fake_service, account, home, wait):
    fake_service.add("POST", "/v2/spot/bids", json=created_bid(quantity=2))
    fake_service.add("GET", "/v2/spot/bids/bid_N3w", json=created_bid(status="Allocated",
                                                                      quantity=2))
    fake_service.add("GET", "/v2/instances", json={"data": [instance("i1", "10.0.0.1"),
                                                            instance("i2", "10.0.0.2")]})
    rc, out, err = qcli(fake_service, home, "-n", "demo-bid", "-N", "2", *wait)
    assert (rc, err) == (0, "")
    assert re.fullmatch(
        re.escape(creating_lines("demo-bid") + SUCCESS)
        + progress("⠋", "Allocated | Instances: 2/2")
        + re.escape("\n\nAll 2 instance(s) are now running!\nUse 'qcli ssh demo-bid' to connect.\n"),
        out), out
    [poll] = fake_service.requests_for("GET", "/v2/instances")
    assert poll.query_pairs == [("project", PROJECT), ("bid_fid_in", "bid_N3w")]


def test_wait_ready_on_a_later_poll_expects_the_count_asked_for(fake_service, account, home):
    fake_service.add("POST", "/v2/spot/bids", json=created_bid(quantity=5))
    # The bid's own quantity (5) plays no part: the command asked for 1.
    fake_service.add("GET", "/v2/spot/bids/bid_N3w", json=created_bid(quantity=5))
    fake_service.add("GET", "/v2/spot/bids/bid_N3w", json=created_bid(status="Allocated",
                                                                      quantity=5))
    fake_service.add("GET", "/v2/instances", json={"data": [instance("i1")]})
    fake_service.add("GET", "/v2/instances", json={"data": [instance("i1", "10.0.0.1")]})
    rc, out, _ = qcli(fake_service, home, "-n", "demo-bid", "--wait")
    assert rc == 0
    assert re.fullmatch(
        re.escape(creating_lines("demo-bid") + SUCCESS)
        + progress("⠋", "Open | Instances: 0/1 (1 provisioning)")
        + progress("⠙", "Allocated | Instances: 1/1")
        + re.escape("\n\nAll 1 instance(s) are now running!\nUse 'qcli ssh demo-bid' to connect.\n"),
        out), out
    polls = fake_service.requests_for("GET", "/v2/spot/bids/bid_N3w")
    assert len(polls) == 2
    assert polls[1].started - polls[0].answered >= 1.9


def test_a_bid_terminated_while_waiting_fails_the_command(fake_service, account, home):
    fake_service.add("POST", "/v2/spot/bids", json=created_bid())
    fake_service.add("GET", "/v2/spot/bids/bid_N3w", json=created_bid(status="Terminated"))
    fake_service.add("GET", "/v2/instances", json={"data": []})
    rc, out, err = qcli(fake_service, home, "-n", "demo-bid", "--wait")
    assert (rc, err) == (1, "Error: Bid terminated - unable to start instances\n")
    assert re.fullmatch(re.escape(creating_lines("demo-bid") + SUCCESS)
                        + progress("⠋", "Terminated | Instances: 0/1") + "\n", out), out
    assert fake_service.requests_for("DELETE", "/v2/spot/bids/bid_N3w") == []


# --- failures -----------------------------------------------------------------------------------

def test_a_refused_bid_ends_with_the_service_error(fake_service, account, home):
    fake_service.add("POST", "/v2/spot/bids", status=422, json={"detail": "limit"})
    rc, out, err = qcli(fake_service, home, "-n", "demo-bid")
    assert rc == 1
    assert err.startswith("Error: ResponseError(ResponseContent { status: 422, ")
    assert out == creating_lines("demo-bid")


PROJECT_LINE = "Using project: ml-research (proj_8Kq2mW4x)\n"


@pytest.mark.parametrize("path, answer, words, error, out", [
    ("/v2/ssh-keys", {"json": []}, [],
     "No SSH keys found for project 'ml-research'. Please add SSH keys before creating "
     "instances.", PROJECT_LINE),
    ("/v2/ssh-keys", {"status": 500, "json": {"detail": "down"}}, [],
     "ResponseError(ResponseContent { status: 500, ", PROJECT_LINE),
    ("/v2/kubernetes/clusters", {"json": []}, ["--k8s", "nope"], "Cluster 'nope' not found",
     KEY_LINES),
    ("/v2/spot/availability", {"status": 502, "body": "down", "content_type": "text/plain"}, [],
     "ResponseError(ResponseContent { status: 502, ", KEY_LINES + "\nValidating...\n"),
])
def test_a_failure_before_the_post_sends_nothing(fake_service, home, path, answer, words, error,
                                                 out):
    # Queued before the sample account's answers, once for each run, so it is the one served.
    for _ in range(2):
        fake_service.add("GET", path, **answer)
    sample_account.serve(fake_service)
    for dry_run in ([], ["--dry-run"]):
        rc, stdout, err = qcli(fake_service, home, *words, *dry_run)
        assert (rc, stdout) == (1, out)
        assert err.startswith("Error: " + error)
    assert posts(fake_service) == []


def test_the_type_requests_are_in_flight_together(fake_service, home):
    data = sample_account.load()
    fake_service.add("GET", "/v2/instance-types", json=data["instance_types"], delay=0.5)
    fake_service.add("GET", "/v2/spot/availability", json=data["availability"], delay=0.5)
    sample_account.serve(fake_service, data)
    rc, _, _ = qcli(fake_service, home, "--dry-run")
    assert rc == 0
    types = fake_service.requests_for("GET", "/v2/instance-types")
    offers = fake_service.requests_for("GET", "/v2/spot/availability")
    assert len(types) == len(offers) == 1
    assert types[0].started < offers[0].answered and offers[0].started < types[0].answered



# --- the key prompt -------------------------------------------------------------------------------

def run_in_terminal(fake, tmp_path, *words):
    """bin/qcli in a pseudo-terminal with a home of no keys: (child, log, stdout path)."""
    out = tmp_path / "stdout"
    empty_home = tmp_path / "empty-home"
    empty_home.mkdir()
    child, log = spawn_in_terminal([BIN, *create(*words)], out, api_env(fake, HOME=str(empty_home)),
                                   timeout=30)
    return child, log, out


NO_MATCH = "Using project: ml-research (proj_8Kq2mW4x)\nIncluding required SSH key(s): ops-bastion\n"


def test_the_key_prompt_insists_on_a_key(fake_service, account, tmp_path):
    child, log, out = run_in_terminal(fake_service, tmp_path, "--dry-run")
    child.expect_exact("ci-runner (ssh-rsa)")
    assert ("Select SSH key(s) to authorize:\r\n> [ ] alice-laptop (ssh-ed25519)\r\n"
            "  [ ] ci-runner (ssh-rsa)") in log.getvalue()
    child.send("\r")
    child.expect_exact("Error: At least one SSH key must be selected")
    assert terminal_status(child) == 1
    assert out.read_text() == NO_MATCH
    assert fake_service.requests_for("GET", "/v2/instance-types") == []


def test_the_keys_marked_in_the_prompt_are_used(fake_service, account, tmp_path):
    fake_service.add("POST", "/v2/spot/bids", json=created_bid())
    child, _, out = run_in_terminal(fake_service, tmp_path, "-n", "demo-bid")
    child.expect_exact("ci-runner (ssh-rsa)")
    child.send("j \r")
    child.expect_exact("Select SSH key(s) to authorize: ci-runner (ssh-rsa)\r\n")
    assert terminal_status(child) == 0
    assert out.read_text().startswith(
        NO_MATCH + "No local SSH key matched platform keys.\nUsing SSH key(s): ci-runner\n"
        "\nValidating...\n")
    [post] = posts(fake_service)
    assert json.loads(post.body)["launch_specification"]["ssh_keys"] == ["sshkey_ops",
                                                                          "sshkey_ci"]


def test_a_prompt_without_a_terminal_fails_at_once(fake_service, account, tmp_path):
    (tmp_path / ".ssh").mkdir()
    rc, out, err = qcli(fake_service, tmp_path, )
    assert (rc, out, err) == (1, NO_MATCH, "Error: Failed to get user selection\n")
    assert posts(fake_service) == []
