"""`qcli instance info` end to end against the fake service."""
import json

import pytest

import sample_account
from conftest import api_env, run_qcli
from in_terminal import DOWN, QcliInTerminal

GREEN, RED, MAGENTA, RESET = "\x1b[32m", "\x1b[31m", "\x1b[35m", "\x1b[0m"


def instance(fid, name, ssh=None, ip=None, region="us-west1-b", status="STATUS_RUNNING"):
    doc = {"fid": fid, "name": name, "project": "proj_8Kq2mW4x", "created_at": "2026-12-01T08:00:00Z",
           "created_by": "usr_alice01", "instance_type": "it_8xa100_80g", "status": status,
           "region": region}
    if ssh is not None:
        doc["ssh_destination"] = ssh
    if ip is not None:
        doc["private_ip"] = ip
    return doc


# The project's instances in the service's order: the bid's two come second and fourth, in
# the opposite order of the bid's own list.
PROJECT_INSTANCES = [
    instance("inst_h1", "h100-node"),
    instance("inst_a2", "llama-1", ssh="203.0.113.7", ip="10.0.0.12"),
    instance("inst_x9", "someone-else"),
    instance("inst_a1", "llama-0", region=None, status="STATUS_STARTING"),
]


def bid_named(sample_name, **changes):
    found = next(b for b in sample_account.load()["bids"] if b["name"] == sample_name)
    return {**found, **changes}


def serve(fake, bids, instances=PROJECT_INSTANCES):
    fake.add("GET", "/v2/spot/bids", json={"data": bids})
    fake.add("GET", "/v2/instances", json={"data": instances})


def qcli(fake, *words):
    proc = run_qcli("instance", "info", *words, env=api_env(fake))
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


def test_text_block_with_the_instances_table(fake_service):
    created = sample_account.rfc3339_minutes_ago(1565)
    serve(fake_service, [bid_named("llama-finetune", created_at=created)])
    rc, out, err = qcli(fake_service, "llama-finetune")
    assert (rc, err) == (0, "")
    assert out == (
        "Looking for bid 'llama-finetune'...\n"
        "\n"
        "Bid: llama-finetune\n"
        "========================================\n"
        "FID:            bid_Tr41nA\n"
        "Project:        proj_8Kq2mW4x\n"
        f"Status:         {GREEN}Allocated{RESET}\n"
        "Instance Type:  it_8xa100_80g\n"
        "Region:         us-west1-b\n"
        "Max Price:      $12.00/hr\n"
        "Instances:      2/2\n"
        f"Created:        {created} (1d 2h ago)\n"
        "Created By:     usr_alice01\n"
        "\n"
        "Instances:\n"
        "╭───┬─────────┬────────────────┬────────────────────┬────────────╮\n"
        "│ # │ Name    │ Status         │ SSH                │ Private IP │\n"
        "├───┼─────────┼────────────────┼────────────────────┼────────────┤\n"
        "│ 0 │ llama-1 │ StatusRunning  │ ubuntu@203.0.113.7 │ 10.0.0.12  │\n"
        "│ 1 │ llama-0 │ StatusStarting │ -                  │ -          │\n"
        "╰───┴─────────┴────────────────┴────────────────────┴────────────╯\n"
        "\n")
    bids_request, instances_request = fake_service.requests
    assert bids_request.query_pairs == [("name", "llama-finetune")]
    assert instances_request.path == "/v2/instances"
    assert instances_request.query_pairs == [("project", "proj_8Kq2mW4x")]


@pytest.mark.parametrize("changes, instances, expected", [
    # A terminated bid without a region whose instances the service no longer lists.
    ({"region": None, "deactivated_at": "2026-11-20T10:00:00Z"}, PROJECT_INSTANCES,
     f"Status:         {RED}Terminated{RESET}\n"
     "Instance Type:  it_retired_v100\n"
     "Region:         any\n"
     "Max Price:      $0.50/hr\n"
     "Instances:      1/1\n"
     "Created:        {created} (14d 0h ago)\n"
     "Created By:     usr_gone99\n"
     "Deactivated:    2026-11-20T10:00:00Z\n"
     "\n"),
    # A price the service sends without its dollar sign gets one.
    ({"status": "Paused", "limit_price": "0.75", "instances": []}, [],
     f"Status:         {MAGENTA}Paused{RESET}\n"
     "Instance Type:  it_retired_v100\n"
     "Region:         us-west1-b\n"
     "Max Price:      $0.75/hr\n"
     "Instances:      0/1\n"
     "Created:        {created} (14d 0h ago)\n"
     "Created By:     usr_gone99\n"
     "Deactivated:    2026-11-20T10:00:00Z\n"
     "\n"),
])
def test_text_block_without_instances_section(fake_service, changes, instances, expected):
    created = sample_account.rfc3339_minutes_ago(20160)
    serve(fake_service, [bid_named("old-experiment", created_at=created, **changes)], instances)
    rc, out, err = qcli(fake_service, "old-experiment")
    assert (rc, err) == (0, "")
    assert out == ("Looking for bid 'old-experiment'...\n\nBid: old-experiment\n" + "=" * 40 +
                   "\nFID:            bid_Old13x\nProject:        proj_8Kq2mW4x\n" +
                   expected.replace("{created}", created))


def test_json_document_to_the_byte(fake_service):
    serve(fake_service, [bid_named("llama-finetune", created_at="2026-12-13T17:00:00Z")])
    rc, out, err = qcli(fake_service, "llama-finetune", "--json")
    assert (rc, err) == (0, "")
    assert out == """Looking for bid 'llama-finetune'...
{
  "bid": {
    "created_at": "2026-12-13T17:00:00Z",
    "created_by": "usr_alice01",
    "deactivated_at": null,
    "fid": "bid_Tr41nA",
    "instance_quantity": 2,
    "instance_type": "it_8xa100_80g",
    "limit_price": "$12.00",
    "name": "llama-finetune",
    "project": "proj_8Kq2mW4x",
    "region": "us-west1-b",
    "status": "Allocated"
  },
  "instances": [
    {
      "created_at": "2026-12-01T08:00:00Z",
      "fid": "inst_a2",
      "name": "llama-1",
      "private_ip": "10.0.0.12",
      "region": "us-west1-b",
      "ssh_destination": "203.0.113.7",
      "status": "StatusRunning"
    },
    {
      "created_at": "2026-12-01T08:00:00Z",
      "fid": "inst_a1",
      "name": "llama-0",
      "private_ip": null,
      "region": null,
      "ssh_destination": null,
      "status": "StatusStarting"
    }
  ]
}
"""


def test_json_without_instances_and_region(fake_service):
    serve(fake_service, [bid_named("serving-canary")], [])
    rc, out, _ = qcli(fake_service, "serving-canary", "--json")
    assert rc == 0
    head, document = out.split("\n", 1)
    assert head == "Looking for bid 'serving-canary'..."
    assert '"instances": []\n' in document
    parsed = json.loads(document)
    assert parsed["bid"]["region"] is None and parsed["bid"]["status"] == "Paused"


def test_service_texts_are_made_harmless_on_the_terminal_but_not_in_json(fake_service):
    hostile = "x\x1b]0;owned\x07\x1b[2J"
    serve(fake_service, [bid_named("llama-finetune", name=hostile, region=hostile)],
          [instance("inst_a1", hostile, ssh=hostile)])
    rc, out, _ = qcli(fake_service, "x")
    assert rc == 0
    assert "\x1b]" not in out and "\x07" not in out and "\x1b[2J" not in out
    shown = "x\ufffd]0;owned\ufffd\ufffd[2J"
    assert f"Bid: {shown}\n" in out and f"Region:         {shown}\n" in out
    assert f"│ 0 │ {shown} │ StatusRunning │ ubuntu@{shown} │" in out
    rc, out, _ = qcli(fake_service, "x", "--json")
    document = json.loads(out.split("\n", 1)[1])
    assert document["bid"]["name"] == hostile
    assert document["instances"][0]["ssh_destination"] == hostile


def test_json_writes_c1_and_bidi_controls_as_escapes(fake_service):
    # CSI clears the screen, OSC sets the title, RLO shows the name backwards.
    name = "llama\u009b2J\u009d0;owned\u009c-\u202egnp.exe\u2066x\u2069-é世界"
    serve(fake_service, [bid_named("llama-finetune", name=name)],
          [instance("inst_a1", name, ssh=name)])
    rc, out, _ = qcli(fake_service, "x", "--json")
    assert rc == 0
    escaped = r"llama\u009b2J\u009d0;owned\u009c-\u202egnp.exe\u2066x\u2069-é世界"
    assert f'"name": "{escaped}"' in out
    assert not any("\x80" <= c <= "\x9f" or c in "\u202e\u2066\u2069" for c in out)
    document = json.loads(out.split("\n", 1)[1])
    assert document["bid"]["name"] == name
    assert document["instances"][0]["ssh_destination"] == name


@pytest.mark.parametrize("words, bids, expected_out, error", [
    (["nope"], [], "Looking for bid 'nope'...\n", "Bid 'nope' not found"),
    ([], [], "Fetching bids...\n", "No bids found"),
    ([], [bid_named("eval-sweep")], "Fetching bids...\n", "Failed to get user selection"),
    (["--json"], [bid_named("eval-sweep")], "Fetching bids...\n",
     "Failed to get user selection"),
    (["train"], [bid_named("eval-sweep", name="train"), bid_named("llama-finetune", name="train")],
     "Looking for bid 'train'...\nFound 2 bids with name 'train':\n",
     "Failed to get user selection"),
])
def test_failures_without_a_terminal(fake_service, words, bids, expected_out, error):
    serve(fake_service, bids)
    rc, out, err = qcli(fake_service, *words)
    assert (rc, out, err) == (1, expected_out, f"Error: {error}\n")
    assert fake_service.requests_for("GET", "/v2/instances") == []


def test_a_failed_request_ends_the_command_after_the_lines_written(fake_service):
    fake_service.add("GET", "/v2/spot/bids", json={"data": [bid_named("eval-sweep")]})
    fake_service.add("GET", "/v2/instances", status=500, body="down", content_type="text/plain")
    rc, out, err = qcli(fake_service, "eval-sweep")
    assert (rc, out) == (1, "Looking for bid 'eval-sweep'...\n")
    assert err.startswith("Error: ResponseError(ResponseContent { status: 500")


def test_missing_api_key_prints_nothing(fake_service):
    proc = run_qcli("instance", "info", "x", env=api_env(fake_service, key=None))
    assert (proc.returncode, proc.stdout) == (1, b"")
    assert proc.stderr == b"Error: QUELMAR_API_KEY environment variable not set\n"
    assert fake_service.requests == []


def test_without_a_name_every_bid_is_offered_by_status_then_newest(fake_service, tmp_path):
    account = sample_account.load()
    serve(fake_service, account["bids"])
    run = QcliInTerminal(fake_service, tmp_path, "instance", "info", "--json")
    run.expect("Select bid to view")
    run.expect("old-experiment")
    run.send(DOWN * 4 + "\r")
    run.expect("Select bid to view: old-experiment |")
    status, out, shown = run.finish()
    assert status == 0
    assert ("Select bid to view:\r\n"
            "> llama-finetune | it_8xa100_80g | us-west1-b | Allocated | 2/2\r\n"
            "  eval-sweep | it_1xa100_40g | us-west1-b | Open | 0/4\r\n"
            "  h100-pretrain | it_8xh100_80g | us-central1-a | Preempting | 1/1\r\n"
            "  serving-canary | it_4xl40s_48g | - | Paused | 0/1\r\n"
            "  old-experiment | it_retired_v100 | us-west1-b | Terminated | 1/1") in shown
    head, document = out.split("\n", 1)
    assert head == "Fetching bids..."
    assert json.loads(document)["bid"]["fid"] == "bid_Old13x"
    assert fake_service.requests_for("GET", "/v2/spot/bids")[0].query == ""


def test_one_bid_is_still_offered_in_the_prompt(fake_service, tmp_path):
    serve(fake_service, [bid_named("eval-sweep")], [])
    run = QcliInTerminal(fake_service, tmp_path, "instance", "info")
    run.expect("> eval-sweep | it_1xa100_40g | us-west1-b | Open | 0/4")
    run.send("\r")
    status, out, _ = run.finish()
    assert status == 0
    assert out.startswith("Fetching bids...\n\nBid: eval-sweep\n")


def test_several_bids_of_one_name_are_settled_by_a_prompt(fake_service, tmp_path):
    bids = [bid_named("eval-sweep", name="train"),
            bid_named("serving-canary", name="train")]
    serve(fake_service, bids, [])
    run = QcliInTerminal(fake_service, tmp_path, "instance", "info", "train")
    run.expect("status: Paused)")
    run.send(DOWN + "\r")
    run.expect("Select which bid: train (project: proj_3Hd9sL1c, region: unknown, status: Paused)")
    status, out, shown = run.finish()
    assert status == 0
    assert ("Select which bid:\r\n"
            "> train (project: proj_8Kq2mW4x, region: us-west1-b, status: Open)\r\n"
            "  train (project: proj_3Hd9sL1c, region: unknown, status: Paused)") in shown
    assert out.startswith("Looking for bid 'train'...\nFound 2 bids with name 'train':\n"
                          "\nBid: train\n")
    assert "FID:            bid_Sv90rT\n" in out
    assert fake_service.requests_for("GET", "/v2/instances")[0].query_pairs == [
        ("project", "proj_3Hd9sL1c")]


def test_the_sample_account_shows_its_first_bid(fake_service):
    sample_account.serve(fake_service)
    rc, out, err = qcli(fake_service, "llama-finetune")
    assert (rc, err) == (0, "")
    assert "│ 0 │ llama-finetune-0 │ StatusRunning      │ ubuntu@203.0.113.10 │ 10.12.0.4  │\n" in out
    assert "│ 1 │ llama-finetune-1 │ StatusInitializing │ -                   │ -          │\n" in out
