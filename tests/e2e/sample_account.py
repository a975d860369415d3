"""The sample account: loads data/sample_account.json and scripts a FakeService with it.

Run as a program (`sample_account.py URL_FILE`) it starts a fake service on 127.0.0.1 with
the sample account, writes its URL to URL_FILE and serves until it is terminated."""
import copy
import datetime
import json
import re
import sys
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
    fake.add("GET", "/v2/instances", json={"data": data["instances"]})
    fake.add("GET", "/v2/ssh-keys", responder=lambda req: _project_keys(data, req))
    return data


def _project_keys(data, request):
    from fake_service import json_response
    project = dict(request.query_pairs).get("project")
    return json_response([k for k in data["ssh_keys"] if k["project"] == project])


def main():
    import signal
    import threading
    from fake_service import FakeService
    fake = FakeService()
    serve(fake)
    url_file = Path(sys.argv[1])
    url_file.with_suffix(".tmp").write_text(fake.url + "\n")
    url_file.with_suffix(".tmp").rename(url_file)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    stop.wait()
    fake.close()


if __name__ == "__main__":
    sys.path.insert(0, str(HERE))
    main()
