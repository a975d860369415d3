"""The REST client and the API layer against the fake service, through tests/tools/api_driver
(the fetch functions inside a Runtime with the signal task, as a command runs them)."""
import json
import re
import signal
import subprocess
import time

import pytest

from conftest import BUILD, api_env, base_env
from fake_service import FakeService, Response, refused_port, self_signed_context

DRIVER = BUILD / "tools" / "api_driver"


def drive(target, *args, key="test-key", timeout=30, **env_extra):
    """Runs the driver against `target` (a FakeService or a URL); returns (status, stdout, stderr)."""
    env = api_env(target, key=key, **env_extra)
    proc = subprocess.run([str(DRIVER), *args], env=env, capture_output=True, timeout=timeout)
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


def fids(text):
    return re.findall(r'\bfid: "([^"]*)"', text)


# Documents of the service ------------------------------------------------------------------

def project(fid):
    return {"fid": fid, "name": f"name-{fid}", "created_at": "2024-01-01T00:00:00Z"}


def ssh_key(fid):
    return {"fid": fid, "name": "k", "project": "P", "public_key": "ssh-ed25519 AAAA",
            "created_at": "t", "required": False}


def teammate(fid):
    return {"id": "1", "fid": fid, "project_ids": ["P"]}


def instance_type(fid, name="a100"):
    return {"fid": fid, "name": name, "num_cpus": 8, "cpu_type": "x", "ram_gb": 64,
            "num_gpus": 1, "gpu_type": "A100", "gpu_memory_gb": 80, "gpu_socket": "sxm",
            "local_storage_gb": 100, "ib_count": 0, "bridge_count": 0}


def auction(fid):
    return {"fid": fid, "instance_type": "it_1", "region": "r", "capacity": 3,
            "last_instance_price": "$1.00", "adjustable_memory": False}


def instance(fid, project="P"):
    return {"fid": fid, "name": f"node-{fid}", "project": project, "created_at": "t",
            "created_by": "u", "instance_type": "it_1", "status": "STATUS_RUNNING"}


def bid(fid):
    return {"fid": fid, "name": "train", "project": "P", "created_by": "u",
            "created_at": "2024-01-01T00:00:00Z", "limit_price": "$8.00",
            "instance_quantity": 2, "instance_type": "it_1", "instances": [],
            "launch_specification": {"volumes": [], "ssh_keys": ["K1"]}, "status": "Open"}


def cluster(fid):
    return {"fid": fid, "project": "P", "name": "c", "region": "r", "created_at": "t",
            "ssh_keys": [], "instances": [], "status": "Available", "k8s_version": "1.30"}


# Requests: line, query, headers, body --------------------------------------------------------

ENDPOINT_CASES = [
    # (driver call, method, path scripted, answer, expected request target)
    (["projects"], "GET", "/v2/projects", [project("p1")], "/v2/projects"),
    (["ssh_keys", "P 1"], "GET", "/v2/ssh-keys", [ssh_key("k1")], "/v2/ssh-keys?project=P+1"),
    (["teammates"], "GET", "/v2/me/teammates", [teammate("t1")], "/v2/me/teammates"),
    (["instance_types"], "GET", "/v2/instance-types", [instance_type("it_1")],
     "/v2/instance-types"),
    (["availability"], "GET", "/v2/spot/availability", [auction("a1")], "/v2/spot/availability"),
    (["instances", "P"], "GET", "/v2/instances", {"data": [instance("i1")]},
     "/v2/instances?project=P"),
    (["bid_instances", "P", "bid/1"], "GET", "/v2/instances", {"data": [instance("i1")]},
     "/v2/instances?project=P&bid_fid_in=bid%2F1"),
    (["bids_by_name", "my bid"], "GET", "/v2/spot/bids", {"data": [bid("b1")]},
     "/v2/spot/bids?name=my+bid"),
    (["all_bids", "-", "-", "-"], "GET", "/v2/spot/bids", {"data": [bid("b1")]}, "/v2/spot/bids"),
    (["all_bids", "-5", "proj", "Open"], "GET", "/v2/spot/bids", {"data": [bid("b1")]},
     "/v2/spot/bids?project=proj&status=%22Open%22&limit=-5"),
    (["bid", "a b/c"], "GET", "/v2/spot/bids/a+b%2Fc", bid("b1"), "/v2/spot/bids/a+b%2Fc"),
    (["cancel_bid", "bid_1"], "DELETE", "/v2/spot/bids/bid_1", None, "/v2/spot/bids/bid_1"),
    (["clusters", "P"], "GET", "/v2/kubernetes/clusters", [cluster("c1")],
     "/v2/kubernetes/clusters?project=P"),
    (["cluster", "clust_é"], "GET", "/v2/kubernetes/clusters/clust_%C3%A9", cluster("c1"),
     "/v2/kubernetes/clusters/clust_%C3%A9"),
]


@pytest.mark.parametrize("call,method,path,answer,target", ENDPOINT_CASES,
                         ids=[" ".join(c[0]) for c in ENDPOINT_CASES])
def test_each_endpoint_sends_its_exact_request(fake_service, call, method, path, answer, target):
    if answer is None:
        fake_service.add(method, path, status=204, content_type=None)
    else:
        fake_service.add(method, path, json=answer)
    status, out, err = drive(fake_service, *call, key=" secret key ")
    assert status == 0, out + err
    [req] = fake_service.requests
    assert (req.method, req.target, req.version) == (method, target, "HTTP/1.1")
    host = f"127.0.0.1:{fake_service.port}"
    # Exactly these headers: no compression, no cookies, the key with its blanks.
    assert req.raw_headers == [f"Host: {host}".encode(), b"Accept: */*",
                               b"User-Agent: qcli/0.1.0", b"Authorization: Bearer  secret key "]
    assert req.body == b""


def test_create_bid_posts_the_compact_body(fake_service):
    fake_service.add("POST", "/v2/spot/bids", json=bid("b9"), status=201)
    status, out, err = drive(fake_service, "create_bid", "P", "R", "T", "8", "2", "N", "K1,K2", "C")
    assert status == 0, out + err
    assert fids(out)[0] == "b9"
    [req] = fake_service.requests
    assert (req.method, req.target) == ("POST", "/v2/spot/bids")
    assert req.body == (b'{"project":"P","region":"R","instance_type":"T","limit_price":"$8.00",'
                        b'"instance_quantity":2,"name":"N","launch_specification":'
                        b'{"volumes":[],"ssh_keys":["K1","K2"],"kubernetes_cluster":"C"}}')
    assert req.header("Content-Type") == "application/json"
    assert req.header("Content-Length") == str(len(req.body))
    assert req.header("Expect") is None
    assert req.header("Authorization") == "Bearer test-key"


def test_base_url_with_a_trailing_slash_and_an_empty_key(fake_service):
    fake_service.add("GET", "//v2/projects", json=[])
    status, out, _ = drive(fake_service.url + "/", "projects", key="")
    assert (status, out) == (0, "[]\n")
    [req] = fake_service.requests
    assert req.target == "//v2/projects"
    assert b"Authorization: Bearer " in req.raw_headers


def test_default_endpoint_is_the_public_api_over_https(tmp_path):
    # Not contacted: the https proxy (a fake on loopback) sees the CONNECT and refuses it.
    proxy = FakeService()
    try:
        env = base_env(QUELMAR_API_KEY="k", HTTPS_PROXY=proxy.url)
        proc = subprocess.run([str(DRIVER), "projects"], env=env, capture_output=True, timeout=30)
        assert proc.returncode == 1
        assert proc.stdout.decode().startswith("error: Transport(")
        assert [(r.method, r.target) for r in proxy.requests] == [
            ("CONNECT", "api.quelmar.com:443")]
    finally:
        proxy.close()


@pytest.mark.parametrize("call,message", [
    (["bid", ""], "bid_fid"), (["bid", "."], "bid_fid"), (["cancel_bid", ".."], "bid_fid"),
    (["cluster", ".."], "cluster_fid"),
])
def test_path_parameters_that_would_address_another_endpoint_are_refused(fake_service, call,
                                                                          message):
    status, out, _ = drive(fake_service, *call)
    assert status == 1
    assert out.startswith("error: Transport(HttpError { kind: Builder, url: ")
    assert f"path parameter {message} may not be empty" in out
    assert fake_service.requests == []


# Paging --------------------------------------------------------------------------------------

def test_three_pages_follow_the_cursor_on_one_connection_with_a_record_each(fake_service):
    fake_service.add_pages("GET", "/v2/spot/bids", [[bid("b1"), bid("b2")], [], [bid("b3")]],
                           cursors=["c 1\"", "c2"])
    status, out, err = drive(fake_service, "--log", "all_bids", "-", "-", "Open")
    assert status == 0, out + err
    assert fids(out) == ["b1", "b2", "b3"]
    reqs = fake_service.requests
    assert [r.target for r in reqs] == [
        "/v2/spot/bids?status=%22Open%22",
        "/v2/spot/bids?next_cursor=%22c+1%5C%22%22&status=%22Open%22",
        "/v2/spot/bids?next_cursor=%22c2%22&status=%22Open%22",
    ]
    assert len({r.connection for r in reqs}) == 1
    records = [line for line in err.splitlines() if line.startswith("DEBUG")]
    assert len(records) == 3
    for line in records:
        assert re.fullmatch(r"DEBUG _qcli::api: GET /v2/spot/bids\?status=Open took "
                            r"\d+\.\d\d(s|ms|µs|ns)", line), line


def test_instances_are_paired_with_the_requested_project(fake_service):
    fake_service.add_pages("GET", "/v2/instances",
                           [[instance("i1", project="other")], [instance("i2")]])
    status, out, err = drive(fake_service, "instances", "P")
    assert status == 0, out + err
    assert fids(out) == ["i1", "i2"]
    assert out.count('}, "P")') == 2
    assert [r.target for r in fake_service.requests] == [
        "/v2/instances?project=P", "/v2/instances?next_cursor=%22c1%22&project=P"]


def test_bid_instances_keep_the_query_order_on_later_pages(fake_service):
    fake_service.add_pages("GET", "/v2/instances", [[instance("i1")], [instance("i2")]])
    status, out, _ = drive(fake_service, "bid_instances", "P", "F")
    assert status == 0
    assert fake_service.requests[1].target == \
        "/v2/instances?next_cursor=%22c1%22&project=P&bid_fid_in=F"


def test_a_limit_asks_for_one_page_and_returns_it_whole(fake_service):
    fake_service.add_pages("GET", "/v2/spot/bids", [[bid(f"b{i}") for i in range(7)], [bid("x")]])
    status, out, _ = drive(fake_service, "all_bids", "5", "-", "-")
    assert status == 0
    assert len(fids(out)) == 7
    assert [r.target for r in fake_service.requests] == ["/v2/spot/bids?limit=5"]


def test_a_cursor_sent_twice_ends_paging_with_an_error(fake_service):
    def responder(req):
        return Response(status=200, headers=[("Content-Type", "application/json")],
                        body=json.dumps({"data": [bid("b")], "next_cursor": "again"}).encode())
    fake_service.add("GET", "/v2/spot/bids", responder=responder)
    status, out, _ = drive(fake_service, "bids_by_name", "x")
    assert status == 1
    assert out == ('error: Paging through GET /v2/spot/bids?name=x stopped: the service sent '
                   'the cursor "again" a second time\n')
    assert len(fake_service.requests) == 2


def test_a_failed_later_page_fails_the_whole_call(fake_service):
    fake_service.add("GET", "/v2/instances", json={"data": [instance("i1")], "next_cursor": "c"})
    fake_service.add("GET", "/v2/instances", status=500, body="boom", content_type="text/plain")
    status, out, _ = drive(fake_service, "instances", "P")
    assert status == 1
    assert out == ('error: ResponseError(ResponseContent { status: 500, content: "boom", '
                   'entity: None })\n')


def test_the_instance_type_map_keeps_the_later_of_two_equal_fids(fake_service):
    fake_service.add("GET", "/v2/instance-types",
                     json=[instance_type("it_1", "first"), instance_type("it_2"),
                           instance_type("it_1", "second")])
    status, out, _ = drive(fake_service, "instance_types")
    assert status == 0
    assert fids(out) == ["it_1", "it_2"]
    assert 'name: "second"' in out and 'name: "first"' not in out


# Error texts ------------------------------------------------------------------------------

ERROR_CASES = [
    ("404 with detail", ["bid", "b1"], "GET", "/v2/spot/bids/b1",
     dict(status=404, json={"detail": "Not found"}),
     'ResponseError(ResponseContent { status: 404, content: "{\\"detail\\":\\"Not found\\"}", '
     'entity: Some(UnknownValue(Object {"detail": String("Not found")})) })'),
    ("422 validation", ["create_bid", "P", "R", "T", "1", "1", "N", "", "-"], "POST",
     "/v2/spot/bids",
     dict(status=422, json={"detail": [{"loc": ["body", 0], "msg": "m", "type": "t"}]}),
     'ResponseError(ResponseContent { status: 422, content: '
     '"{\\"detail\\":[{\\"loc\\":[\\"body\\",0],\\"msg\\":\\"m\\",\\"type\\":\\"t\\"}]}", '
     'entity: Some(Status422(HttpValidationError { detail: Some([ValidationError { '
     'loc: [String("body"), Integer(0)], msg: "m", type: "t" }]) })) })'),
    ("500 on bids", ["all_bids", "-", "-", "-"], "GET", "/v2/spot/bids",
     dict(status=500, json={"message": "x"}),
     'ResponseError(ResponseContent { status: 500, content: "{\\"message\\":\\"x\\"}", '
     'entity: Some(Status422(HttpValidationError { detail: None })) })'),
    ("500 on projects", ["projects"], "GET", "/v2/projects",
     dict(status=500, json={"message": "x"}),
     'ResponseError(ResponseContent { status: 500, content: "{\\"message\\":\\"x\\"}", '
     'entity: Some(UnknownValue(Object {"message": String("x")})) })'),
    ("502 html", ["projects"], "GET", "/v2/projects",
     dict(status=502, body="<html>\n<h1>Bad Gateway</h1>\n</html>\n", content_type="text/html"),
     'ResponseError(ResponseContent { status: 502, content: '
     '"<html>\\n<h1>Bad Gateway</h1>\\n</html>\\n", entity: None })'),
    ("error body read whatever its type", ["projects"], "GET", "/v2/projects",
     dict(status=400, body="[]", content_type="text/html"),
     'ResponseError(ResponseContent { status: 400, content: "[]", '
     'entity: Some(UnknownValue(Array [])) })'),
    ("599 is an error", ["projects"], "GET", "/v2/projects",
     dict(status=599, body=b"\xff!", content_type=None),
     'ResponseError(ResponseContent { status: 599, content: "\ufffd!", entity: None })'),
    ("delete 404", ["cancel_bid", "b1"], "DELETE", "/v2/spot/bids/b1",
     dict(status=404, body=""),
     'ResponseError(ResponseContent { status: 404, content: "", entity: None })'),
]


@pytest.mark.parametrize("name,call,method,path,answer,text", ERROR_CASES,
                         ids=[c[0] for c in ERROR_CASES])
def test_error_answers_reach_the_user_as_their_debug_text(fake_service, name, call, method, path,
                                                          answer, text):
    fake_service.add(method, path, **answer)
    status, out, _ = drive(fake_service, *call)
    assert (status, out) == (1, f"error: {text}\n")


def ct_message(content_type, label):
    return (f'error: Json(Error("Received `{content_type}` content type response that cannot '
            f'be converted to `{label}`", line: 0, column: 0))\n')


CONTENT_TYPE_CASES = [
    ("json with charset", ["bid", "b"], "application/json; charset=utf-8", json.dumps(bid("b")),
     None),
    ("problem+json", ["projects"], "application/problem+json", "[]", None),
    ("capitals", ["bid", "b"], "APPLICATION/JSON", json.dumps(bid("b")),
     ct_message("APPLICATION/JSON", "models::BidModel")),
    ("missing", ["bid", "b"], None, json.dumps(bid("b")),
     ct_message("application/octet-stream", "models::BidModel")),
    ("text/plain with JSON", ["all_bids", "-", "-", "-"], "text/plain", '{"data":[]}',
     ct_message("text/plain", "models::GetBidsResponse")),
    ("text/plain; charset", ["projects"], "text/plain; charset=utf-8", "[]",
     ct_message("text/plain", "List&lt;models::ProjectModel&gt;")),
    ("other", ["projects"], "text/html", "[]",
     ct_message("text/html", "List&lt;models::ProjectModel&gt;")),
    ("empty JSON body", ["projects"], "application/json", "",
     'error: Json(Error("EOF while parsing a value", line: 1, column: 0))\n'),
]


@pytest.mark.parametrize("name,call,content_type,body,expected", CONTENT_TYPE_CASES,
                         ids=[c[0] for c in CONTENT_TYPE_CASES])
def test_success_bodies_are_read_by_content_type(fake_service, name, call, content_type, body,
                                                 expected):
    path = {"bid": "/v2/spot/bids/b", "projects": "/v2/projects",
            "all_bids": "/v2/spot/bids"}[call[0]]
    fake_service.add("GET", path, body=body, content_type=content_type)
    status, out, _ = drive(fake_service, *call)
    if expected is None:
        assert status == 0, out
    else:
        assert (status, out) == (1, expected)


def test_content_type_with_a_byte_outside_visible_ascii_counts_as_missing(fake_service):
    raw = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\xe9\r\nContent-Length: 2\r\n\r\n[]")
    fake_service.add("GET", "/v2/projects", raw=raw)
    status, out, _ = drive(fake_service, "projects")
    assert (status, out) == (1, ct_message("application/octet-stream",
                                           "List&lt;models::ProjectModel&gt;"))


@pytest.mark.parametrize("answer", [
    dict(status=204, content_type=None),
    dict(status=200, body="<not json>", content_type="text/html"),
    dict(status=399, body="", content_type=None),
])
def test_delete_succeeds_on_any_status_outside_400_to_599_whatever_the_body(fake_service, answer):
    fake_service.add("DELETE", "/v2/spot/bids/b1", **answer)
    assert drive(fake_service, "cancel_bid", "b1")[:2] == (0, "()\n")


def test_delete_does_not_wait_for_the_body_of_a_success(fake_service):
    # The headers, then a body that never ends: success as soon as the headers are in.
    raw = b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial"
    fake_service.add("DELETE", "/v2/spot/bids/b1", raw=raw, linger=True)
    assert drive(fake_service, "cancel_bid", "b1", timeout=20)[:2] == (0, "()\n")


def test_a_status_above_599_takes_the_success_road(fake_service):
    raw = (b"HTTP/1.1 600 Odd\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n[]")
    fake_service.add("GET", "/v2/projects", raw=raw)
    assert drive(fake_service, "projects")[:2] == (0, "[]\n")


def test_a_decode_failure_names_line_and_column(fake_service):
    body = '[\n  {"fid": "p1",\n   "name": 7, "created_at": "t"}\n]'
    fake_service.add("GET", "/v2/projects", body=body)
    status, out, _ = drive(fake_service, "projects")
    assert status == 1
    assert out == ('error: Json(Error("invalid type: integer `7`, expected a string", '
                   'line: 3, column: 12))\n')


# Transport failures ---------------------------------------------------------------------------

def test_a_refused_port_is_a_transport_error():
    url = f"http://127.0.0.1:{refused_port()}"
    status, out, _ = drive(url, "projects")
    assert status == 1
    assert out.startswith(f'error: Transport(HttpError {{ kind: Request, url: "{url}/v2/projects"'
                          ', cause: "')
    assert "Connection refused" in out or "Couldn't connect" in out
    assert "test-key" not in out


def test_a_body_cut_short_is_a_transport_error(fake_service):
    raw = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n[]"
    fake_service.add("GET", "/v2/projects", raw=raw)
    status, out, _ = drive(fake_service, "projects")
    assert status == 1
    assert out.startswith(f'error: Transport(HttpError {{ kind: Body, url: '
                          f'"{fake_service.url}/v2/projects", cause: "'), out


@pytest.mark.parametrize("key", ["bad\rkey", "bad\nkey", "bad\x7fkey", "bad\x01key"])
def test_a_key_that_cannot_stand_in_a_header_sends_nothing(fake_service, key):
    fake_service.add("GET", "/v2/projects", json=[])
    status, out, _ = drive(fake_service, "projects", key=key)
    assert status == 1
    assert out == (f'error: Transport(HttpError {{ kind: Builder, url: "{fake_service.url}'
                   '/v2/projects", cause: "invalid HTTP header value for Authorization" })\n')
    time.sleep(0.2)
    assert fake_service.requests == []


@pytest.mark.parametrize("url,cause", [("", "invalid URL"), ("ftp://127.0.0.1:1", "scheme"),
                                       ("http://exa mple", "invalid URL")])
def test_a_url_that_does_not_parse_fails_before_sending(url, cause):
    status, out, _ = drive(url, "projects")
    assert status == 1
    assert out.startswith("error: Transport(HttpError { kind: Builder, url: ")
    assert cause in out


def test_configuration_errors():
    env = base_env(QUELMAR_API_URL="http://127.0.0.1:1")
    proc = subprocess.run([str(DRIVER), "projects"], env=env, capture_output=True, timeout=30)
    assert proc.stdout == b"error: QUELMAR_API_KEY environment variable not set\n"

    env = base_env(QUELMAR_API_KEY="k")
    env = {k.encode(): v.encode() for k, v in env.items()}
    env[b"QUELMAR_API_URL"] = b"http://a\xff\"b\t'c\xe2\x82"
    proc = subprocess.run([str(DRIVER), "projects"], env=env, capture_output=True, timeout=30)
    assert proc.stdout == \
        b'error: environment variable was not valid unicode: "http://a\\xFF\\"b\\t\\\'c\\xE2\\x82"\n'

    env = base_env()
    env = {k.encode(): v.encode() for k, v in env.items()}
    env[b"QUELMAR_API_KEY"] = b"\xff"
    env[b"QUELMAR_API_URL"] = b"\xff"
    proc = subprocess.run([str(DRIVER), "projects"], env=env, capture_output=True, timeout=30)
    assert proc.stdout == b"error: QUELMAR_API_KEY environment variable not set\n"


def test_without_a_logger_nothing_is_written_about_timing(fake_service):
    fake_service.add("GET", "/v2/projects", json=[])
    assert drive(fake_service, "projects") == (0, "[]\n", "")


def test_every_call_has_its_label(fake_service):
    fake_service.add("GET", "/v2/projects", json=[])
    fake_service.add("GET", "/v2/ssh-keys", json=[])
    fake_service.add("GET", "/v2/me/teammates", json=[])
    fake_service.add("GET", "/v2/instance-types", json=[])
    fake_service.add("GET", "/v2/spot/availability", json=[])
    fake_service.add("GET", "/v2/instances", json={"data": []})
    fake_service.add("GET", "/v2/spot/bids", json={"data": []})
    fake_service.add("GET", "/v2/spot/bids/a b", json=bid("b"))
    fake_service.add("POST", "/v2/spot/bids", json=bid("b"))
    fake_service.add("DELETE", "/v2/spot/bids/a b", status=204, content_type=None)
    fake_service.add("GET", "/v2/kubernetes/clusters", json=[])
    fake_service.add("GET", "/v2/kubernetes/clusters/c/1", json=cluster("c"))
    fake_service._scripts[("GET", "/v2/spot/bids/a+b")] = fake_service._scripts.pop(
        ("GET", "/v2/spot/bids/a b"))
    fake_service._scripts[("DELETE", "/v2/spot/bids/a+b")] = fake_service._scripts.pop(
        ("DELETE", "/v2/spot/bids/a b"))
    fake_service._scripts[("GET", "/v2/kubernetes/clusters/c%2F1")] = fake_service._scripts.pop(
        ("GET", "/v2/kubernetes/clusters/c/1"))
    calls = [
        (["projects"], "GET /v2/projects"),
        (["ssh_keys", "P"], "GET /v2/ssh-keys?project=P"),
        (["teammates"], "GET /v2/me/teammates"),
        (["instance_types"], "GET /v2/instance-types"),
        (["availability"], "GET /v2/spot/availability"),
        (["instances", "P"], "GET /v2/instances?project=P"),
        (["bid_instances", "P", "B"], "GET /v2/instances?project=P&bid_fid_in=B"),
        (["bids_by_name", "n m"], "GET /v2/spot/bids?name=n m"),
        (["all_bids", "3", "-", "-"], "GET /v2/spot/bids"),
        (["all_bids", "-", "P", "-"], "GET /v2/spot/bids?project=P"),
        (["all_bids", "-", "-", "Open"], "GET /v2/spot/bids?status=Open"),
        (["all_bids", "-", "P", "Open"], "GET /v2/spot/bids?project=P&status=Open"),
        (["bid", "a b"], "GET /v2/spot/bids/a b"),
        (["create_bid", "P", "R", "T", "1", "1", "N", "", "-"], "POST /v2/spot/bids"),
        (["cancel_bid", "a b"], "DELETE /v2/spot/bids/a b"),
        (["clusters", "P"], "GET /v2/kubernetes/clusters?project=P"),
        (["cluster", "c/1"], "GET /v2/kubernetes/clusters/c/1"),
    ]
    for call, label in calls:
        status, out, err = drive(fake_service, "--log", *call)
        assert status == 0, (call, out)
        records = [line for line in err.splitlines() if line.startswith("DEBUG")]
        assert len(records) == 1, (call, err)
        assert records[0].startswith(f"DEBUG _qcli::api: {label} took "), records


# Redirects ------------------------------------------------------------------------------------

def redirect_chain(fake, hops, final_path="/v2/projects"):
    """GET /v2/projects answered with `hops` redirects in a row, then the projects."""
    paths = ["/v2/projects"] + [f"/hop/{i}" for i in range(1, hops + 1)]
    for here, there in zip(paths, paths[1:]):
        fake.add("GET", here, status=302, headers={"Location": there}, body="")
    fake.add("GET", paths[-1], json=[project("p1")])


def test_ten_redirects_are_followed_and_eleven_fail(fake_service):
    redirect_chain(fake_service, 10)
    status, out, _ = drive(fake_service, "projects")
    assert status == 0, out
    assert fids(out) == ["p1"]
    assert all(r.header("Authorization") == "Bearer test-key" for r in fake_service.requests)

    other = FakeService()
    try:
        redirect_chain(other, 11)
        status, out, _ = drive(other, "projects")
        assert status == 1
        assert out.startswith("error: Transport(HttpError { kind: Redirect, url: ")
        assert len(other.requests) == 11
    finally:
        other.close()


def test_authorization_never_follows_a_redirect_to_another_host(fake_service):
    other = FakeService()
    try:
        other.add("GET", "/elsewhere", json=[])
        fake_service.add("GET", "/v2/projects", status=307,
                         headers={"Location": f"http://localhost:{other.port}/elsewhere"})
        status, out, _ = drive(fake_service, "projects")
        assert (status, out) == (0, "[]\n")
        [req] = other.requests
        assert req.header("Authorization") is None
        assert req.header("User-Agent") == "qcli/0.1.0"
    finally:
        other.close()


def test_a_redirect_to_another_scheme_is_not_followed(fake_service):
    fake_service.add("GET", "/v2/projects", status=302, headers={"Location": "file:///etc/passwd"})
    status, out, _ = drive(fake_service, "projects")
    assert status == 1
    assert out.startswith("error: Transport(HttpError { kind: Redirect, ")


# Concurrency ----------------------------------------------------------------------------------

def test_concurrent_fetches_overlap_and_keep_their_order(fake_service):
    fake_service.add("GET", "/v2/projects", json=[project("p1")], delay=0.5)
    fake_service.add("GET", "/v2/me/teammates", json=[teammate("t1")], delay=0.2)
    fake_service.add_pages("GET", "/v2/spot/bids", [[bid("b1")], [bid("b2")]])
    status, out, _ = drive(fake_service, "projects", "--", "teammates", "--", "all_bids", "-", "-",
                           "-")
    assert status == 0, out
    lines = out.splitlines()
    assert [fids(line) for line in lines] == [["p1"], ["t1"], ["b1", "b2"]]
    p = fake_service.requests_for("GET", "/v2/projects")[0]
    t = fake_service.requests_for("GET", "/v2/me/teammates")[0]
    assert p.started < t.answered and t.started < p.answered
    assert p.connection != t.connection


def test_the_first_failure_returns_while_another_request_is_held(fake_service):
    fake_service.add("GET", "/v2/instance-types", json=[], hold=True)
    # The failure comes a little later, so that the other request is surely held by then.
    fake_service.add("GET", "/v2/spot/availability", status=500, json={"message": "down"},
                     delay=0.3)
    start = time.monotonic()
    status, out, _ = drive(fake_service, "types_and_availability", timeout=20)
    assert (status, out) == (1, 'error: ResponseError(ResponseContent { status: 500, content: '
                                '"{\\"message\\":\\"down\\"}", entity: Some(UnknownValue(Object '
                                '{"message": String("down")})) })\n')
    # The held request was sent and never answered; the run did not wait for it.
    assert fake_service.wait_for_requests(2)
    assert fake_service.requests_for("GET", "/v2/instance-types")[0].answered is None
    assert time.monotonic() - start < 15


def test_settled_fetches_let_every_request_end(fake_service):
    fake_service.add("GET", "/v2/kubernetes/clusters", responder=lambda req: (
        Response(status=500, body=b"no", headers=[("Content-Type", "text/plain")])
        if dict(req.query_pairs)["project"] == "bad" else
        Response(status=200, headers=[("Content-Type", "application/json")],
                 body=json.dumps([cluster("c-" + dict(req.query_pairs)["project"])]).encode(),
                 delay=0.3)))
    status, out, _ = drive(fake_service, "--settled", "clusters", "a", "--", "clusters", "bad", "--",
                           "clusters", "b")
    assert status == 1
    lines = out.splitlines()
    assert fids(lines[0]) == ["c-a"]
    assert lines[1].startswith("error: ResponseError(ResponseContent { status: 500")
    assert fids(lines[2]) == ["c-b"]


@pytest.mark.parametrize("signo,status", [(signal.SIGINT, 130), (signal.SIGTERM, 143),
                                          (signal.SIGHUP, 129)])
def test_a_signal_ends_a_run_waiting_on_a_held_request(fake_service, signo, status):
    fake_service.add("GET", "/v2/projects", json=[], hold=True)
    proc = subprocess.Popen([str(DRIVER), "projects"], env=api_env(fake_service),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert fake_service.wait_for_requests(1)
        proc.send_signal(signo)
        out, _ = proc.communicate(timeout=10)
    finally:
        proc.kill()
    assert proc.returncode == status
    assert out == b"\x1b[?25h\x1b[0m"


# TLS and proxies -------------------------------------------------------------------------------

def test_a_self_signed_certificate_is_refused_whatever_the_environment_says(tmp_path):
    context, cert = self_signed_context(tmp_path)
    fake = FakeService(tls_context=context)
    try:
        fake.add("GET", "/v2/projects", json=[])
        for extra in ({}, {"SSL_CERT_FILE": str(cert), "CURL_CA_BUNDLE": str(cert),
                           "SSL_CERT_DIR": str(tmp_path)}):
            status, out, _ = drive(fake, "projects", **extra)
            assert status == 1, extra
            assert out.startswith(f'error: Transport(HttpError {{ kind: Request, url: '
                                  f'"{fake.url}/v2/projects", cause: "'), out
            assert "certificate" in out.lower()
        deadline = time.monotonic() + 10
        while len(fake.tls_failures) < 2 and time.monotonic() < deadline:
            time.sleep(0.01)
        assert len(fake.tls_failures) == 2
        assert fake.requests == []
    finally:
        fake.close()


@pytest.fixture
def proxy():
    """A recording proxy on loopback: a fake that answers requests in absolute form itself."""
    fake = FakeService()
    fake.add("GET", "/v2/projects", json=[project("via-proxy")])
    yield fake
    fake.close()


PROXY_CASES = [
    # (environment, whether the proxy is used)
    ({"HTTP_PROXY": "{proxy}"}, True),
    ({"http_proxy": "{proxy}"}, True),
    ({"ALL_PROXY": "{proxy}"}, True),
    ({"all_proxy": "{proxy}"}, True),
    ({"HTTPS_PROXY": "{proxy}"}, False),
    ({"HTTP_PROXY": "{proxy}", "NO_PROXY": "127.0.0.1"}, False),
    ({"HTTP_PROXY": "{proxy}", "no_proxy": "localhost,127.0.0.1"}, False),
    ({"ALL_PROXY": "{proxy}", "NO_PROXY": "*"}, False),
    ({"HTTP_PROXY": "{proxy}", "REQUEST_METHOD": "GET"}, False),
]


@pytest.mark.parametrize("env,used", PROXY_CASES, ids=[str(c[0]) for c in PROXY_CASES])
def test_proxy_choice_from_the_environment(fake_service, proxy, env, used):
    fake_service.add("GET", "/v2/projects", json=[project("direct")])
    env = {k: v.format(proxy=proxy.url) for k, v in env.items()}
    status, out, _ = drive(fake_service, "projects", **env)
    assert status == 0, out
    if used:
        assert fids(out) == ["via-proxy"]
        [req] = proxy.requests
        assert req.target == f"{fake_service.url}/v2/projects"
        assert req.header("Authorization") == "Bearer test-key"
        assert fake_service.requests == []
    else:
        assert fids(out) == ["direct"]
        assert proxy.requests == []


def test_credentials_in_urls_and_proxies_reach_no_error_text_nor_log(fake_service, proxy):
    # Through a proxy that names a user: the proxy is told, the log is not.
    with_user = proxy.url.replace("http://", "http://puser:psecret@")
    status, out, err = drive(fake_service, "--log", "projects", HTTP_PROXY=with_user)
    assert status == 0, out + err
    [req] = proxy.requests
    assert req.header("Proxy-Authorization") == "Basic cHVzZXI6cHNlY3JldA=="
    assert "Proxy auth using Basic with user '***'" in err
    assert "psecret" not in err and "puser" not in err

    refused = f"127.0.0.1:{refused_port()}"
    fake_service.add("GET", "/v2/projects", status=302,
                     headers={"Location": f"http://ruser:rsecret@{refused}/x"})
    failures = [
        (f"http://user:secret@{refused}", {}, f'url: "http://***@{refused}/v2/projects"'),
        (fake_service, {}, f'url: "http://***@{refused}/x"'),
        (fake_service, {"HTTP_PROXY": "socks9://puser:psecret@127.0.0.1:1"},
         "for 'socks9://***@127.0.0.1:1'"),
        (fake_service, {"HTTP_PROXY": "puser:p secret@127.0.0.1:1"}, "in '***@127.0.0.1:1'"),
    ]
    for target, env, shown in failures:
        status, out, err = drive(target, "--log", "projects", **env)
        assert status == 1
        assert out.startswith("error: Transport(") and shown in out, out
        assert "secret" not in out + err and "user:" not in out + err, out + err
