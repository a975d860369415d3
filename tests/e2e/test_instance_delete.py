"""`qcli instance delete` end to end against the fake service."""
import subprocess

import pytest

from conftest import BIN, api_env, run_qcli
from in_terminal import DOWN, QcliInTerminal, assert_given_back, continue_job, stop_job


def bid(fid, name, status="Open", created_at="2026-12-01T10:00:00Z", instances=(), quantity=1,
        region="us-west1-b"):
    return {"fid": fid, "name": name, "project": "proj_1", "created_by": "usr_1",
            "created_at": created_at, "limit_price": "$2.00", "instance_quantity": quantity,
            "instance_type": "it_a100", "region": region, "instances": list(instances),
            "launch_specification": {"volumes": [], "ssh_keys": []}, "status": status}


BIDS = [
    bid("bid_d1", "dev-1", created_at="2026-12-01T10:00:00Z", instances=["i1"], quantity=2),
    bid("bid_p1", "prod-1", status="Allocated", created_at="2026-12-03T10:00:00Z"),
    bid("bid_old", "dev-old", status="Terminated", created_at="2026-12-04T10:00:00Z"),
    bid("bid_d2", "dev-2", status="Paused", created_at="2026-12-02T10:00:00Z"),
]


def serve(fake, bids=BIDS, failing=()):
    fake.add("GET", "/v2/spot/bids", json={"data": bids})
    for b in bids:
        if b["fid"] in failing:
            fake.add("DELETE", f"/v2/spot/bids/{b['fid']}", status=500, json={"detail": "busy"})
        else:
            fake.add("DELETE", f"/v2/spot/bids/{b['fid']}", body="")


def qcli(fake, *words):
    proc = run_qcli("instance", "delete", *words, env=api_env(fake), timeout=30)
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


def cancelled(fake):
    return [r.path.rsplit("/", 1)[1] for r in fake.requests if r.method == "DELETE"]


ALL_ACTIVE = ("Fetching active bids...\n"
              "\n"
              "Active bids to cancel:\n"
              "  - dev-1 (it_a100, Open, 1/2)\n"
              "  - prod-1 (it_a100, Allocated, 0/1)\n"
              "  - dev-2 (it_a100, Paused, 0/1)\n"
              "\n")


def test_all_active_bids_with_yes(fake_service):
    serve(fake_service)
    rc, out, err = qcli(fake_service, "--all", "-y")
    assert (rc, err) == (0, "")
    assert out == ALL_ACTIVE + ("Cancelling 'dev-1'...\n"
                                "  Cancelled 'dev-1'\n"
                                "Cancelling 'prod-1'...\n"
                                "  Cancelled 'prod-1'\n"
                                "Cancelling 'dev-2'...\n"
                                "  Cancelled 'dev-2'\n"
                                "\n"
                                "Done. Cancelled 3 bid(s).\n")
    assert cancelled(fake_service) == ["bid_d1", "bid_p1", "bid_d2"]
    assert fake_service.requests_for("GET", "/v2/spot/bids")[0].query == ""


@pytest.mark.parametrize("failing, count", [({"bid_p1"}, 2), ({"bid_d1", "bid_p1", "bid_d2"}, 0)])
def test_a_failed_cancel_does_not_stop_the_batch_but_fails_the_command(fake_service, failing,
                                                                       count):
    serve(fake_service, failing=failing)
    rc, out, err = qcli(fake_service, "--all", "--yes")
    assert rc == 1
    # Every bid was still tried, in order.
    assert cancelled(fake_service) == ["bid_d1", "bid_p1", "bid_d2"]
    for name in ("dev-1", "prod-1", "dev-2"):
        assert f"Cancelling '{name}'...\n" in out
        assert (f"  Cancelled '{name}'\n" in out) == (name != "prod-1" and count > 0)
    assert out.endswith(f"\nDone. Cancelled {count} bid(s).\n")
    lines = err.splitlines()
    assert len(lines) == 4 - count
    assert lines[0].startswith("  Failed to cancel '") and "status: 500" in lines[0]
    assert lines[-1] == f"Error: Failed to cancel {3 - count} of 3 bid(s)"


def test_the_failure_line_comes_between_its_neighbours(fake_service):
    serve(fake_service, failing={"bid_p1"})
    # Both streams on one pipe show the order a user sees.
    both = subprocess.run([str(BIN), "instance", "delete", "--all", "-y"],
                          env=api_env(fake_service), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=30).stdout.decode()
    assert ("Cancelling 'prod-1'...\n  Failed to cancel 'prod-1': ResponseError(" in both)
    assert both.index("Failed to cancel 'prod-1'") < both.index("Cancelling 'dev-2'...")


@pytest.mark.parametrize("words, head", [
    (["eval-sweep", "--all", "-y"], "'[BID_NAME]' cannot be used with '--all'"),
    (["prod", "-n", "dev-*"], "'[BID_NAME]' cannot be used with '--name-pattern <NAME_PATTERN>'"),
    (["--all", "--name-pattern=dev-*", "-y"],
     "'--all' cannot be used with '--name-pattern <NAME_PATTERN>'"),
    # All three: the first two given are named.
    (["-yn", "dev-*", "dev-1", "--all"],
     "'--name-pattern <NAME_PATTERN>' cannot be used with '[BID_NAME]'"),
])
def test_naming_the_bids_two_ways_is_a_usage_error_before_any_request(fake_service, words, head):
    serve(fake_service)
    assert qcli(fake_service, *words) == (
        2, "", f"error: the argument {head}\n\nUsage: qcli instance delete [OPTIONS] [BID_NAME]"
               "\n\nFor more information, try '--help'.\n")
    assert fake_service.requests == []


def test_pattern_batch_lists_and_cancels_the_active_matches(fake_service):
    serve(fake_service)
    rc, out, err = qcli(fake_service, "--name-pattern", "dev-*", "-y")
    assert (rc, err) == (0, "")
    assert out == ("Fetching bids matching pattern 'dev-*'...\n"
                   "\n"
                   "Matching bids:\n"
                   "  - dev-1 (it_a100, Open, 1/2)\n"
                   "  - dev-2 (it_a100, Paused, 0/1)\n"
                   "\n"
                   "Cancelling 'dev-1'...\n"
                   "  Cancelled 'dev-1'\n"
                   "Cancelling 'dev-2'...\n"
                   "  Cancelled 'dev-2'\n"
                   "\n"
                   "Done. Cancelled 2 bid(s).\n")


STARS = "a*" * 30


@pytest.mark.parametrize("names, pattern, matched", [
    (["dev-1", "dev-", "Dev-1", "my-dev-1"], "dev-*", ["dev-1", "dev-"]),
    (["gpu-1", "gpu-10", "gpu-"], "gpu-?", ["gpu-1"]),
    (["a", "b c", ""], "*", ["a", "b c", ""]),
    (["[x]", "x", "a\\b"], "[x]", ["[x]"]),
    (["a\\b", "ab"], "a\\*", ["a\\b"]),
    (["nodo-\u00e9", "nodo-ee"], "nodo-?", ["nodo-\u00e9"]),
    # Trying every split of every star would not come back within the test's time.
    (["a" * 60, "a" * 61], STARS + "b", []),
    (["a" * 60, "a" * 20], STARS + "a", ["a" * 60]),
])
def test_wildcard_patterns(fake_service, names, pattern, matched):
    bids = [bid(f"bid_{i}", name) for i, name in enumerate(names)]
    serve(fake_service, bids)
    rc, out, err = qcli(fake_service, "-n", pattern, "-y")
    assert (rc, err) == (0, "")
    listed = [line[4:].split(" (it_a100")[0] for line in out.splitlines()
              if line.startswith("  - ")]
    assert listed == matched
    if not matched:
        assert out.endswith(f"No active bids matching pattern '{pattern}'.\n")


@pytest.mark.parametrize("words, bids, expected", [
    (["--all"], [BIDS[2]], "Fetching active bids...\nNo active bids to cancel.\n"),
    (["-n", "dev-old"], BIDS, "Fetching bids matching pattern 'dev-old'...\n"
                              "No active bids matching pattern 'dev-old'.\n"),
])
def test_nothing_to_cancel_succeeds(fake_service, words, bids, expected):
    serve(fake_service, bids)
    rc, out, err = qcli(fake_service, *words)
    assert (rc, out, err) == (0, expected, "")
    assert cancelled(fake_service) == []


def test_a_terminated_bid_named_on_the_command_line_is_offered(fake_service):
    serve(fake_service, [BIDS[2]])
    rc, out, err = qcli(fake_service, "dev-old", "-y")
    assert (rc, err) == (0, "")
    assert out == ("Looking for bid 'dev-old'...\n"
                   "\n"
                   "Bid to delete:\n"
                   "  Name:   dev-old\n"
                   "  FID:    bid_old\n"
                   "  Type:   it_a100\n"
                   "  Status: Terminated\n"
                   "  Instances: 0/1\n"
                   "\n"
                   "Cancelling bid 'dev-old'...\n"
                   "Bid 'dev-old' cancelled successfully.\n")
    assert cancelled(fake_service) == ["bid_old"]
    assert fake_service.requests_for("GET", "/v2/spot/bids")[0].query_pairs == [
        ("name", "dev-old")]


def test_the_single_cancellation_failing_is_the_commands_error(fake_service):
    serve(fake_service, [BIDS[0]], failing={"bid_d1"})
    rc, out, err = qcli(fake_service, "dev-1", "-y")
    assert rc == 1
    assert out.endswith("Cancelling bid 'dev-1'...\n")
    assert err.startswith("Error: ResponseError(ResponseContent { status: 500")


@pytest.mark.parametrize("words, bids, expected_out, error", [
    (["--all"], BIDS, ALL_ACTIVE, "Failed to get confirmation"),
    (["-n", "dev-*"], BIDS, None, "Failed to get confirmation"),
    (["dev-1"], [BIDS[0]], None, "Failed to get confirmation"),
    ([], BIDS, "Fetching active bids...\n", "Failed to get user selection"),
    (["-y"], BIDS, "Fetching active bids...\n", "Failed to get user selection"),
    (["dev"], BIDS[:2], "Looking for bid 'dev'...\nFound 2 bids with name 'dev':\n",
     "Failed to get user selection"),
    ([], [BIDS[2]], "Fetching active bids...\n", "No active bids found"),
    (["gone"], [], "Looking for bid 'gone'...\n", "Bid 'gone' not found"),
])
def test_without_a_terminal_nothing_is_cancelled(fake_service, words, bids, expected_out, error):
    serve(fake_service, bids)
    rc, out, err = qcli(fake_service, *words)
    assert (rc, err) == (1, f"Error: {error}\n")
    if expected_out is not None:
        assert out == expected_out
    assert cancelled(fake_service) == []


def test_a_failed_bid_listing_ends_the_command(fake_service):
    fake_service.add("GET", "/v2/spot/bids", status=500, body="down", content_type="text/plain")
    rc, out, err = qcli(fake_service, "--all", "-y")
    assert (rc, out) == (1, "Fetching active bids...\n")
    assert err.startswith("Error: ResponseError(ResponseContent { status: 500")


@pytest.mark.parametrize("keys, answer", [
    ("yes\r", "yes"),
    ("Y\r", "yes"),
    ("no\r", "no"),
    ("N\r", "no"),
    ("\r", "no"),       # Enter alone takes the default
])
def test_confirming_one_bid(fake_service, tmp_path, keys, answer):
    serve(fake_service, [BIDS[0]])
    run = QcliInTerminal(fake_service, tmp_path, "instance", "delete", "dev-1",
                         read_what_is_left=True)
    run.expect("Cancel bid 'dev-1'? [y/N] ")
    run.send(keys)
    run.expect(f"Cancel bid 'dev-1'? {answer}\r\n")
    # The whole line was the answer: none of it is left for the shell.
    assert run.left_in_input() == ""
    status, out, _ = run.finish()
    assert status == 0
    tail = ("Cancelling bid 'dev-1'...\nBid 'dev-1' cancelled successfully.\n" if answer == "yes"
            else "Cancelled.\n")
    assert out == ("Looking for bid 'dev-1'...\n\nBid to delete:\n  Name:   dev-1\n"
                   "  FID:    bid_d1\n  Type:   it_a100\n  Status: Open\n  Instances: 1/2\n\n"
                   + tail)
    assert cancelled(fake_service) == (["bid_d1"] if answer == "yes" else [])


def test_a_confirmation_waits_for_enter_and_asks_again_after_another_answer(fake_service,
                                                                            tmp_path):
    serve(fake_service, [BIDS[0]])
    run = QcliInTerminal(fake_service, tmp_path, "instance", "delete", "dev-1")
    question = "Cancel bid 'dev-1'? [y/N] "
    run.expect(question)
    run.send("y")
    run.expect(question + "y")         # echoed, and not yet an answer
    assert cancelled(fake_service) == []
    run.send("\x7fmaybe\r")
    # The refused line stays, the question comes again under it.
    run.expect(question + "maybe\r\n" + question)
    assert cancelled(fake_service) == []
    run.send("yes\r")
    run.expect("Cancel bid 'dev-1'? yes\r\n")
    status, out, _ = run.finish()
    assert status == 0
    assert out.endswith("\nBid 'dev-1' cancelled successfully.\n")
    assert cancelled(fake_service) == ["bid_d1"]


@pytest.mark.parametrize("words, question", [
    (["--all"], "Cancel ALL 3 active bid(s)? [y/N] "),
    (["-n", "dev-*"], "Cancel 2 bid(s) matching 'dev-*'? [y/N] "),
])
@pytest.mark.parametrize("keys", ["n\r", "\r"])
def test_declining_a_batch_cancels_nothing(fake_service, tmp_path, words, question, keys):
    serve(fake_service)
    run = QcliInTerminal(fake_service, tmp_path, "instance", "delete", *words)
    run.expect(question)
    run.send(keys)
    status, out, _ = run.finish()
    assert status == 0
    assert out.endswith("\n\nCancelled.\n")
    assert cancelled(fake_service) == []


def test_confirming_a_batch(fake_service, tmp_path):
    serve(fake_service)
    run = QcliInTerminal(fake_service, tmp_path, "instance", "delete", "--all",
                         read_what_is_left=True)
    run.expect("Cancel ALL 3 active bid(s)? [y/N] ")
    run.send("yes\r")
    run.expect("Cancel ALL 3 active bid(s)? yes\r\n")
    assert run.left_in_input() == ""
    status, out, _ = run.finish()
    assert status == 0
    assert out.endswith("Done. Cancelled 3 bid(s).\n")
    assert cancelled(fake_service) == ["bid_d1", "bid_p1", "bid_d2"]


def test_choosing_among_active_bids_newest_first(fake_service, tmp_path):
    serve(fake_service)
    run = QcliInTerminal(fake_service, tmp_path, "instance", "delete")
    run.expect("Select bid to delete")
    run.expect("dev-1 |")
    run.send(DOWN + "\r")
    run.expect("Select bid to delete: dev-2 | it_a100 | us-west1-b | Paused | 0/1")
    run.expect("Cancel bid 'dev-2'? [y/N] ")
    run.send("y\r")
    status, out, shown = run.finish()
    assert status == 0
    # Newest first whatever the status; the Terminated bid is not offered.
    assert ("Select bid to delete:\r\n"
            "> prod-1 | it_a100 | us-west1-b | Allocated | 0/1\r\n"
            "  dev-2 | it_a100 | us-west1-b | Paused | 0/1\r\n"
            "  dev-1 | it_a100 | us-west1-b | Open | 1/2") in shown
    assert out.startswith("Fetching active bids...\n\nBid to delete:\n  Name:   dev-2\n")
    assert cancelled(fake_service) == ["bid_d2"]


def test_a_stopped_picker_and_confirmation_give_the_terminal_back(fake_service, tmp_path):
    serve(fake_service)
    run = QcliInTerminal(fake_service, tmp_path, "instance", "delete", job_control=True)
    run.expect("Select bid to delete")
    run.send(DOWN)
    run.expect("> dev-2 |")
    shown, settings = stop_job(run.child)
    assert_given_back(shown, settings)
    continue_job(run.child)
    run.expect("> dev-2 |")                # drawn again, the highlight where it was
    run.send("\r")
    run.expect("Cancel bid 'dev-2'? [y/N] ")
    shown, settings = stop_job(run.child)
    assert_given_back(shown, settings)
    continue_job(run.child)
    run.expect("Cancel bid 'dev-2'? [y/N] ")
    assert cancelled(fake_service) == []
    run.send("y\r")
    status, out, _ = run.finish()
    assert status == 0
    assert out.endswith("Bid 'dev-2' cancelled successfully.\n")
    assert cancelled(fake_service) == ["bid_d2"]


def test_choice_with_yes_skips_only_the_confirmation(fake_service, tmp_path):
    serve(fake_service, [BIDS[0]])
    run = QcliInTerminal(fake_service, tmp_path, "instance", "delete", "-y")
    run.expect("> dev-1 | it_a100 | us-west1-b | Open | 1/2")
    run.send("\r")
    status, out, shown = run.finish()
    assert status == 0
    assert "Cancel bid" not in shown
    assert out.endswith("Bid 'dev-1' cancelled successfully.\n")
    assert cancelled(fake_service) == ["bid_d1"]


def test_several_bids_of_one_name_ask_which_to_delete(fake_service, tmp_path):
    twins = [bid("bid_t1", "train"), bid("bid_t2", "train", status="Terminated", region=None)]
    serve(fake_service, twins)
    run = QcliInTerminal(fake_service, tmp_path, "instance", "delete", "train", "--yes")
    run.expect("Select which bid to delete:\r\n"
               "> train (project: proj_1, region: us-west1-b, status: Open)\r\n"
               "  train (project: proj_1, region: unknown, status: Terminated)")
    run.send(DOWN + "\r")
    status, out, _ = run.finish()
    assert status == 0
    assert "  FID:    bid_t2\n" in out
    assert cancelled(fake_service) == ["bid_t2"]
