"""`qcli instance list` and `qcli instance list-types` end to end against the fake service."""
import json
import os
import signal
import subprocess
import textwrap
import time

import pytest

import sample_account
from conftest import BIN, MODULE_DIR, PYTHON, api_env, run_qcli

GREEN, YELLOW, RED, MAGENTA, RESET = "\x1b[32m", "\x1b[33m", "\x1b[31m", "\x1b[35m", "\x1b[0m"


@pytest.fixture
def account(fake_service):
    return sample_account.serve(fake_service)


def qcli(fake, *words, **extra):
    proc = run_qcli(*words, env=api_env(fake, **extra))
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


def bids_requests(fake):
    return fake.requests_for("GET", "/v2/spot/bids")


# --- instance list --------------------------------------------------------------------------

ACTIVE_TABLE = (
    "Fetching bids...\n"
    "╭────────────────┬───────────────┬───────────────┬────────────┬───────────┬─────────────┬────────────╮\n"
    "│ Name           │ Instance Type │ Region        │ Status     │ Instances │ Created By  │ Age        │\n"
    "├────────────────┼───────────────┼───────────────┼────────────┼───────────┼─────────────┼────────────┤\n"
    f"│ llama-finetune │ 8xa100        │ us-west1-b    │ {GREEN}Allocated{RESET}  │ 2/2       │ alice       │ 1d 2h ago  │\n"
    f"│ eval-sweep     │ a100          │ us-west1-b    │ {YELLOW}Open{RESET}       │ 0/4       │ bob         │ 47m ago    │\n"
    f"│ h100-pretrain  │ 8xh100        │ us-central1-a │ {YELLOW}Preempting{RESET} │ 1/1       │ alice       │ 3h 10m ago │\n"
    f"│ serving-canary │ 4xl40s        │ -             │ {MAGENTA}Paused{RESET}     │ 0/1       │ usr_carol03 │ 3d 1h ago  │\n"
    "╰────────────────┴───────────────┴───────────────┴────────────┴───────────┴─────────────┴────────────╯\n"
    "\n"
    "Total: 4 bid(s)\n"
)


def test_table_of_active_bids_with_names_fallbacks_and_total(fake_service, account):
    rc, out, err = qcli(fake_service, "instance", "list")
    assert (rc, err) == (0, "")
    assert out == ACTIVE_TABLE
    # The three lists were asked for, each once, bids without any filter.
    assert [r.path for r in sorted(fake_service.requests, key=lambda r: r.path)] == [
        "/v2/instance-types", "/v2/me/teammates", "/v2/spot/bids"]
    assert bids_requests(fake_service)[0].query == ""


def test_all_lists_terminated_bids_last_with_unknown_type_and_raw_creator(fake_service, account):
    rc, out, _ = qcli(fake_service, "instance", "list", "--all")
    assert rc == 0
    lines = out.splitlines()
    assert lines[-4] == (f"│ old-experiment │ Unknown       │ us-west1-b    │ {RED}Terminated{RESET} │ "
                         "1/1       │ usr_gone99  │ 14d 0h ago │")
    assert lines[-1] == "Total: 5 bid(s)"


def test_bids_sort_by_status_then_newest_first(fake_service):
    def bid(name, status, created_at):
        return {**sample_account.load()["bids"][0], "name": name, "status": status,
                "created_at": created_at}
    fake_service.add("GET", "/v2/spot/bids", json={"data": [
        bid("paused-old", "Paused", "2026-01-01T00:00:00Z"),
        bid("open-old", "Open", "2026-01-01T00:00:00Z"),
        bid("alloc-old", "Allocated", "2026-01-01T00:00:00Z"),
        bid("open-new", "Open", "2026-02-01T00:00:00Z"),
        bid("preempt", "Preempting", "2025-01-01T00:00:00Z"),
        bid("alloc-new", "Allocated", "2026-03-01T00:00:00Z"),
    ]})
    fake_service.add("GET", "/v2/instance-types", json=[])
    fake_service.add("GET", "/v2/me/teammates", json=[])
    rc, out, _ = qcli(fake_service, "instance", "list")
    assert rc == 0
    names = [line.split("│")[1].strip() for line in out.splitlines()[4:10]]
    assert names == ["alloc-new", "alloc-old", "open-new", "open-old", "preempt", "paused-old"]


def empty_account(fake, bids=()):
    fake.add("GET", "/v2/spot/bids", json={"data": list(bids)})
    fake.add("GET", "/v2/instance-types", json=[])
    fake.add("GET", "/v2/me/teammates", json=[])


BIDI_CONTROLS = [chr(c) for c in [*range(0x202A, 0x202F), *range(0x2066, 0x206A)]]


def test_bidirectional_controls_in_service_texts_never_reach_the_table(fake_service):
    bid = {**sample_account.load()["bids"][1], "name": "eval\u202egnp.exe\u202c",
           "region": "\u2067us-west1-b\u2069", "created_by": "\u202busr_bob\u2066"}
    empty_account(fake_service, [bid])
    rc, out, err = qcli(fake_service, "instance", "list")
    assert (rc, err) == (0, "")
    assert not any(c in out for c in BIDI_CONTROLS)
    cells = [cell.strip() for cell in out.splitlines()[4].split("│")[1:-1]]
    assert cells[0] == "eval\ufffdgnp.exe\ufffd"
    assert cells[2] == "\ufffdus-west1-b\ufffd"
    assert cells[5] == "\ufffdusr_bob\ufffd"


TERMINATED = {**sample_account.load()["bids"][4]}


@pytest.mark.parametrize("bids, words, expected", [
    ([], [], "No active bids found. Use --all to show all bids.\n"),
    ([], ["--all"], "No bids found.\n"),
    ([], ["--state", "running"], "No active bids found. Use --all to show all bids.\n"),
    ([TERMINATED], [], "No active bids found. Use --all to show all bids.\n"),
    ([], ["--json"], '{\n  "bids": []\n}\n'),
    ([TERMINATED], ["--json"], '{\n  "bids": []\n}\n'),
])
def test_empty_lists(fake_service, bids, words, expected):
    empty_account(fake_service, bids)
    rc, out, err = qcli(fake_service, "instance", "list", *words)
    assert (rc, err) == (0, "")
    assert out == "Fetching bids...\n" + expected


def test_json_writes_c1_and_bidi_controls_as_escapes(fake_service):
    data = sample_account.load()
    # CSI clears the screen, OSC sets the title, RLO and the marks reorder what is shown.
    data["bids"][0]["name"] = "a\u0085b\u009b2J\u009d0;x\u009c\u202egpj.exe\u200f\u061c-é世界"
    sample_account.serve(fake_service, data)
    rc, out, _ = qcli(fake_service, "instance", "list", "--json")
    assert rc == 0
    assert r'"name": "a\u0085b\u009b2J\u009d0;x\u009c\u202egpj.exe\u200f\u061c-é世界"' in out
    assert not any("\x80" <= c <= "\x9f" or c in "\u202e\u200f\u061c" for c in out)
    parsed = json.loads(out.split("\n", 1)[1])
    assert parsed["bids"][0]["name"] == data["bids"][0]["name"]


def test_json_document(fake_service, account):
    rc, out, _ = qcli(fake_service, "instance", "list", "--json")
    assert rc == 0
    head, document = out.split("\n", 1)
    assert head == "Fetching bids..."
    parsed = json.loads(document)
    # Pretty-printed with two blanks, keys in byte order, a line break at the end.
    assert document == json.dumps(parsed, indent=2, sort_keys=True, ensure_ascii=False) + "\n"
    bids = parsed["bids"]
    assert [b["name"] for b in bids] == ["llama-finetune", "eval-sweep", "h100-pretrain",
                                         "serving-canary"]
    first = account["bids"][0]
    assert bids[0] == {
        "fid": "bid_Tr41nA", "name": "llama-finetune", "project": "proj_8Kq2mW4x",
        "instance_type": "it_8xa100_80g", "region": "us-west1-b", "status": "Allocated",
        "limit_price": "$12.00", "instance_quantity": 2, "instances": ["inst_a1", "inst_a2"],
        "created_at": first["created_at"], "created_by": "usr_alice01",
        "created_by_name": "alice"}
    assert bids[3]["region"] is None and bids[3]["created_by_name"] is None
    assert '"instances": [],' in document  # an empty array on the line of its key


@pytest.mark.parametrize("state, sent", [
    ("running", "%22running%22"), ("allocated", "%22Allocated%22"), ("open", "%22Open%22"),
    ("paused", "%22Paused%22"), ("cancelled", "%22cancelled%22"),
])
def test_state_is_sent_as_the_services_word_and_keeps_terminated_bids(fake_service, state, sent):
    empty_account(fake_service, [TERMINATED])
    rc, out, _ = qcli(fake_service, "instance", "list", "--state", state)
    assert rc == 0
    assert bids_requests(fake_service)[0].query == f"status={sent}"
    assert "old-experiment" in out and "Total: 1 bid(s)" in out


def test_limit_reads_one_page_only(fake_service):
    bids = sample_account.load()["bids"]
    fake_service.add_pages("GET", "/v2/spot/bids", [bids[:3], bids[3:]])
    fake_service.add("GET", "/v2/instance-types", json=[])
    fake_service.add("GET", "/v2/me/teammates", json=[])
    rc, out, _ = qcli(fake_service, "instance", "list", "--limit", "5")
    assert rc == 0
    assert [r.query for r in bids_requests(fake_service)] == ["limit=5"]
    assert "Total: 3 bid(s)" in out


def test_without_limit_every_page_is_read(fake_service):
    bids = sample_account.load()["bids"]
    fake_service.add_pages("GET", "/v2/spot/bids", [bids[:2], bids[2:4], bids[4:]])
    fake_service.add("GET", "/v2/instance-types", json=[])
    fake_service.add("GET", "/v2/me/teammates", json=[])
    rc, out, _ = qcli(fake_service, "instance", "list", "--all")
    assert rc == 0
    assert [r.query for r in bids_requests(fake_service)] == [
        "", "next_cursor=%22c1%22", "next_cursor=%22c2%22"]
    assert "Total: 5 bid(s)" in out


def test_a_failed_request_is_the_commands_error(fake_service, account):
    fake_service._scripts.pop(("GET", "/v2/me/teammates"))
    fake_service.add("GET", "/v2/me/teammates", status=500, body="oops",
                     content_type="text/plain")
    rc, out, err = qcli(fake_service, "instance", "list")
    assert rc == 1
    assert out == "Fetching bids...\n"
    assert err.startswith("Error: ResponseError(ResponseContent { status: 500")


def test_missing_api_key_prints_nothing(fake_service, account):
    proc = run_qcli("instance", "list", env=api_env(fake_service, key=None))
    rc, out, err = proc.returncode, proc.stdout.decode(), proc.stderr.decode()
    assert (rc, out) == (1, "")
    assert err == "Error: QUELMAR_API_KEY environment variable not set\n"
    assert fake_service.requests == []


def run_into_closed_pipe(fake, *words):
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        return subprocess.run([str(BIN), *words], env=api_env(fake), stdout=write_end,
                              stderr=subprocess.PIPE, timeout=60)
    finally:
        os.close(write_end)


def test_a_closed_pipe_ends_a_table_quietly_but_fails_a_json_document(fake_service, account):
    table = run_into_closed_pipe(fake_service, "instance", "list")
    assert (table.returncode, table.stderr) == (0, b"")
    document = run_into_closed_pipe(fake_service, "instance", "list", "--json")
    assert document.returncode == 1
    assert document.stderr == b"Error: Broken pipe (os error 32)\n"


def test_a_signal_ends_a_waiting_command_while_other_threads_run(fake_service, account):
    fake_service._scripts.pop(("GET", "/v2/spot/bids"))
    fake_service.add("GET", "/v2/spot/bids", json={"data": []}, hold=True)
    code = textwrap.dedent("""
        import os, threading, time, _qcli
        def ticker():
            while True:
                os.write(2, b"tick\\n")
                time.sleep(0.05)
        threading.Thread(target=ticker, daemon=True).start()
        _qcli.run(["qcli", "instance", "list"])
        os.write(2, b"returned\\n")
    """)
    env = api_env(fake_service)
    env["PYTHONPATH"] = str(MODULE_DIR)
    proc = subprocess.Popen([PYTHON, "-c", code], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    assert fake_service.wait_for_requests(3)
    time.sleep(0.3)  # the ticker keeps going while run() waits without the interpreter lock
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=10)
    assert proc.returncode == 130
    assert out == b"Fetching bids...\n\x1b[?25h\x1b[0m"
    assert err.count(b"tick") >= 3 and b"returned" not in err


# --- instance list-types ---------------------------------------------------------------------

NARROW = (
    "Fetching instance types...\n"
    "╭────────┬───────────────┬─────────┬───────────────┬──────────┬────────────┬───────────╮\n"
    "│ Name   │ FID           │ GPUs    │ Region        │ Capacity │ Spot Price │ Win Price │\n"
    "├────────┼───────────────┼─────────┼───────────────┼──────────┼────────────┼───────────┤\n"
    "│ 4xl40s │ it_4xl40s_48g │ 4x L40S │ us-central1-a │ 0        │ $3.10/hr   │ -         │\n"
    "│ 8xa100 │ it_8xa100_80g │ 8x A100 │ eu-central1-a │ 3        │ $10.20/hr  │ -         │\n"
    "│ 8xa100 │ it_8xa100_80g │ 8x A100 │ us-west1-b    │ 12       │ $9.60/hr   │ $8.10/hr  │\n"
    "│ 8xh100 │ it_8xh100_80g │ 8x H100 │ us-central1-a │ 6        │ $18.40/hr  │ $16.00/hr │\n"
    "│ a100   │ it_1xa100_40g │ 1x A100 │ us-west1-b    │ 40       │ $1.20/hr   │ $0.95/hr  │\n"
    "╰────────┴───────────────┴─────────┴───────────────┴──────────┴────────────┴───────────╯\n"
    "\n"
    "Total: 5 entries\n"
)

WIDE_US_WEST = (
    "Fetching instance types...\n"
    "╭────────┬───────────────┬──────────┬───────────┬─────────┬────────┬────────────┬──────────┬────────────┬───────────╮\n"
    "│ Name   │ FID           │ GPU Type │ GPU Count │ GPU Mem │ RAM    │ Region     │ Capacity │ Spot Price │ Win Price │\n"
    "├────────┼───────────────┼──────────┼───────────┼─────────┼────────┼────────────┼──────────┼────────────┼───────────┤\n"
    "│ 8xa100 │ it_8xa100_80g │ A100     │ 8         │ 80GB    │ 1800GB │ us-west1-b │ 12       │ $9.60/hr   │ $8.10/hr  │\n"
    "│ a100   │ it_1xa100_40g │ A100     │ 1         │ 40GB    │ 220GB  │ us-west1-b │ 40       │ $1.20/hr   │ $0.95/hr  │\n"
    "╰────────┴───────────────┴──────────┴───────────┴─────────┴────────┴────────────┴──────────┴────────────┴───────────╯\n"
    "\n"
    "Total: 2 entries\n"
)


@pytest.mark.parametrize("words, expected", [
    ([], NARROW),
    (["-v", "--region", "us-west1-b"], WIDE_US_WEST),
    (["--region", "US-WEST1-B"], "Fetching instance types...\n"
                                 "No instance types available in region 'US-WEST1-B'\n"),
    (["--region", "mars-1", "--json"], "Fetching instance types...\n"
                                       "No instance types available in region 'mars-1'\n"),
    # The user's own text comes back as typed.
    (["--region", "mars\t1"], "Fetching instance types...\n"
                              "No instance types available in region 'mars\t1'\n"),
])
def test_list_types_tables_and_region_filter(fake_service, account, words, expected):
    rc, out, err = qcli(fake_service, "instance", "list-types", *words)
    assert (rc, err) == (0, "")
    assert out == expected


def test_list_types_json_keeps_the_services_order_and_skips_unknown_types(fake_service, account):
    rc, out, _ = qcli(fake_service, "instance", "list-types", "--json", "-v")
    assert rc == 0
    head, document = out.split("\n", 1)
    assert head == "Fetching instance types..."
    parsed = json.loads(document)
    assert document == json.dumps(parsed, indent=2, sort_keys=True) + "\n"
    assert [(o["name"], o["region"]) for o in parsed] == [
        ("8xh100", "us-central1-a"), ("8xa100", "us-west1-b"), ("8xa100", "eu-central1-a"),
        ("a100", "us-west1-b"), ("4xl40s", "us-central1-a")]
    assert parsed[2] == {"name": "8xa100", "fid": "it_8xa100_80g", "gpu_type": "A100",
                         "gpu_count": 8, "gpu_memory_gb": 80, "ram_gb": 1800,
                         "region": "eu-central1-a", "capacity": 3, "spot_price": "$10.20",
                         "win_price": None}


def test_list_types_with_no_known_type_and_with_no_offers(fake_service):
    offers = [o for o in sample_account.load()["availability"]
              if o["instance_type"] == "it_retired_v100"]
    fake_service.add("GET", "/v2/instance-types", json=[])
    fake_service.add("GET", "/v2/spot/availability", json=offers)
    fake_service.add("GET", "/v2/spot/availability", json=offers)
    fake_service.add("GET", "/v2/spot/availability", json=[])
    rc, out, _ = qcli(fake_service, "instance", "list-types")
    assert rc == 0
    assert out == (
        "Fetching instance types...\n"
        "╭──────┬─────┬──────┬────────┬──────────┬────────────┬───────────╮\n"
        "│ Name │ FID │ GPUs │ Region │ Capacity │ Spot Price │ Win Price │\n"
        "├──────┼─────┼──────┼────────┼──────────┼────────────┼───────────┤\n"
        "\n"
        "Total: 0 entries\n")
    rc, out, _ = qcli(fake_service, "instance", "list-types", "--json")
    assert (rc, out) == (0, "Fetching instance types...\n[]\n")
    rc, out, _ = qcli(fake_service, "instance", "list-types", "--json")
    assert out == "Fetching instance types...\nNo instance types available\n"


def test_list_types_orders_names_naturally(fake_service):
    types = sample_account.load()["instance_types"]
    t8 = {**types[0], "fid": "it_8", "name": "8x-a100"}
    t10 = {**types[0], "fid": "it_10", "name": "10x-a100"}
    offer = sample_account.load()["availability"][1]
    fake_service.add("GET", "/v2/instance-types", json=[t10, t8])
    fake_service.add("GET", "/v2/spot/availability", json=[
        {**offer, "instance_type": "it_10"}, {**offer, "instance_type": "it_8", "region": "b-2"},
        {**offer, "instance_type": "it_8", "region": "b-10"}])
    rc, out, _ = qcli(fake_service, "instance", "list-types")
    rows = [(line.split("│")[1].strip(), line.split("│")[4].strip())
            for line in out.splitlines()[4:7]]
    assert rows == [("8x-a100", "b-2"), ("8x-a100", "b-10"), ("10x-a100", "us-west1-b")]


def test_json_of_a_paged_listing_is_the_document_written_independently(fake_service):
    """Pages, filtering, sorting, names and escapes, compared with the document as Python's
    own writer gives it."""
    template = sample_account.load()["bids"][0]
    statuses = ["Paused", "Allocated", "Terminated", "Open", "Preempting"]
    mate = sample_account.load()["teammates"][0]
    mates = [{**mate, "fid": "usr_a", "user_name": "Ann \"the\" admin"},
             {**mate, "fid": "usr_b", "user_name": None},
             {**mate, "fid": "usr_c", "user_name": "Çelik 世界"}]
    bids = [{**template, "fid": f"bid_{n}", "name": f"run-{n}\t\\{chr(1)}é",
             "status": statuses[n % 5], "created_by": f"usr_{'abcd'[n % 4]}",
             "created_at": f"2026-0{1 + n % 3}-01T00:00:00Z",  # many ties: order must be stable
             "region": None if n % 6 == 0 else f"r-{n % 2}",
             "instances": [f"i{n}_{k}" for k in range(n % 3)], "instance_quantity": n}
            for n in range(23)]
    pages = [bids[0:10], bids[10:20], bids[20:]]
    fake_service.add_pages("GET", "/v2/spot/bids", pages)
    fake_service.add("GET", "/v2/instance-types", json=[])
    fake_service.add("GET", "/v2/me/teammates", json=mates)
    rc, out, err = qcli(fake_service, "instance", "list", "--json")
    assert (rc, err) == (0, "")

    rank = {"Allocated": 0, "Open": 1, "Preempting": 2, "Paused": 3}
    names = {m["fid"]: m["user_name"] for m in mates if m["user_name"] is not None}
    active = [b for b in bids if b["status"] != "Terminated"]
    ordered = sorted(active, key=lambda b: b["created_at"], reverse=True)
    ordered.sort(key=lambda b: rank[b["status"]])
    expected = {"bids": [{
        "fid": b["fid"], "name": b["name"], "project": b["project"],
        "instance_type": b["instance_type"], "region": b["region"], "status": b["status"],
        "limit_price": b["limit_price"], "instance_quantity": b["instance_quantity"],
        "instances": b["instances"], "created_at": b["created_at"],
        "created_by": b["created_by"], "created_by_name": names.get(b["created_by"]),
    } for b in ordered]}
    assert out == "Fetching bids...\n" + json.dumps(expected, indent=2, sort_keys=True,
                                                    ensure_ascii=False) + "\n"
