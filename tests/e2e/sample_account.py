"""The sample account: loads data/sample_account.json and scripts a FakeService with it.

Run as a program it starts a fake service on 127.0.0.1 with the sample account and serves
until it is interrupted or terminated: `sample_account.py` prints how to point qcli at it,
`sample_account.py URL_FILE` writes its URL to URL_FILE instead (for scripts)."""
import copy
import datetime
import json
import re
import sys
import urllib.parse
from pathlib import Path

HERE = Path(__file__).resolve().parent
DATA = HERE / "data" / "sample_account.json"
AGO = re.compile(r"^\{ago:(\d+)\}$")


def rfc3339_minutes_ago(minutes, now=None):
    now = now or datetime.datetime.now(datetime.timezone.utc)
    when = now - datetime.timedelta(minutes=minutes, seconds=30)
    return when.strftime("%Y-%m-%dT%H:%M:%SZ")


def _resolve_ages(value, now):
    if isinstance(value, dict):
        return {k: _resolve_ages(v, now) for k, v in value.items()}
    if isinstance(value, list):
        return [_resolve_ages(v, now) for v in value]
    if isinstance(value, str):
        m = AGO.match(value)
        if m:
            return rfc3339_minutes_ago(int(m.group(1)), now)
    return value


def load(now=None):
    """The sample account as wire documents, ages resolved against `now`."""
    data = json.loads(DATA.read_text())
    data.pop("//", None)
    return _resolve_ages(data, now)


def _bids_answer(data, request):
    """Every bid, or with the query key `name` those of that name, as the service does."""
    from fake_service import json_response
    name = dict(request.query_pairs).get("name")
    return json_response({"data": [b for b in data["bids"] if name in (None, b["name"])]})


def serve(fake, data=None):
    """Scripts every listing endpoint of `fake` with the sample account (or `data`)."""
    data = copy.deepcopy(data if data is not None else load())
    fake.add("GET", "/v2/projects", json=data["projects"])
    fake.add("GET", "/v2/me/teammates", json=data["teammates"])
    fake.add("GET", "/v2/instance-types", json=data["instance_types"])
    fake.add("GET", "/v2/spot/availability", json=data["availability"])
    fake.add("GET", "/v2/spot/bids", responder=lambda request: _bids_answer(data, request))
    fake.add("GET", "/v2/instances", responder=lambda req: _instances_answer(data, req))
    fake.add("GET", "/v2/ssh-keys", responder=lambda req: _of_project(data["ssh_keys"], req))
    clusters = data.get("clusters", [])
    fake.add("GET", "/v2/kubernetes/clusters", responder=lambda req: _of_project(clusters, req))
    for cluster in clusters:
        fake.add("GET", "/v2/kubernetes/clusters/" + urllib.parse.quote(cluster["fid"], safe=""),
                 json=cluster)
    return data


def _of_project(records, request):
    from fake_service import json_response
    project = dict(request.query_pairs).get("project")
    return json_response([r for r in records if r["project"] == project])


def _instances_answer(data, request):
    """The project's instances, and with the query key `bid_fid_in` (repeated) only those of
    the bids named, as the service does."""
    from fake_service import json_response
    project = dict(request.query_pairs).get("project")
    bids = [v for k, v in request.query_pairs if k == "bid_fid_in"]
    return json_response({"data": [i for i in data["instances"] if i["project"] == project
                                   and (not bids or i.get("bid") in bids)]})


def serve_changes(fake, data):
    """Scripts what the sample service run as a program answers besides the listings: bids
    placed (their nodes running at once), each bid by fid, and cancellations. The nodes'
    addresses are documentation ones (203.0.113.0/24), which no ssh reaches."""
    import threading
    lock = threading.Lock()
    for bid in data["bids"]:
        _serve_bid(fake, data, bid, lock)
    fake.add("POST", "/v2/spot/bids", responder=lambda req: _place_bid(fake, data, req, lock))


def _serve_bid(fake, data, bid, lock):
    from fake_service import json_response
    path = "/v2/spot/bids/" + urllib.parse.quote(bid["fid"], safe="")

    def cancel(_request):
        with lock:
            bid["status"] = "Terminated"
            bid["deactivated_at"] = rfc3339_minutes_ago(0)
            for node in data["instances"]:
                if node.get("bid") == bid["fid"]:
                    node["status"] = "STATUS_TERMINATED"
        return json_response(b"")

    fake.add("GET", path, responder=lambda _request: json_response(bid))
    fake.add("DELETE", path, responder=cancel)


def _place_bid(fake, data, request, lock):
    from fake_service import json_response
    asked = json.loads(request.body)
    with lock:
        fid = f"bid_New{len(data['bids']):03d}"
        bid = {key: asked.get(key) for key in ("name", "project", "limit_price",
                                                "instance_quantity", "instance_type", "region")}
        bid.update(fid=fid, created_by="usr_alice01", created_at=rfc3339_minutes_ago(0),
                   deactivated_at=None, status="Allocated", instances=[],
                   launch_specification={"volumes": [], "ssh_keys": [],
                                         **asked.get("launch_specification", {})})
        for index in range(asked.get("instance_quantity", 1)):
            host = 100 + len(data["instances"]) % 150
            node = {"fid": f"inst_{fid[4:]}_{index}", "name": f"{bid['name']}-{index}",
                    "project": bid["project"], "created_at": bid["created_at"],
                    "created_by": "usr_alice01", "instance_type": bid["instance_type"],
                    "region": bid["region"], "bid": fid, "reservation": None,
                    "ssh_destination": f"203.0.113.{host}", "private_ip": f"10.50.0.{host}",
                    "status": "STATUS_RUNNING"}
            data["instances"].append(node)
            bid["instances"].append(node["fid"])
        data["bids"].append(bid)
    _serve_bid(fake, data, bid, lock)
    return json_response(bid, status=201)


def main():
    import signal
    import threading
    from fake_service import FakeService
    fake = FakeService()
    serve_changes(fake, serve(fake))
    if len(sys.argv) > 1:
        url_file = Path(sys.argv[1])
        url_file.with_suffix(".tmp").write_text(fake.url + "\n")
        url_file.with_suffix(".tmp").rename(url_file)
    else:
        print(f"The sample service answers on {fake.url} until Ctrl+C. In another shell:\n\n"
              f"    export QUELMAR_API_URL={fake.url} QUELMAR_API_KEY=sample\n", flush=True)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    stop.wait()
    fake.close()


if __name__ == "__main__":
    sys.path.insert(0, str(HERE))
    main()
