"""The job of `qcli instance list --json` done by a plain Python script, for comparison:
pages through the bids with urllib, fetches the instance types and teammates, drops the
terminated bids, sorts and prints the same document. Run by bench/instance_list.py.

Usage: plain_instance_list.py BASE_URL API_KEY
"""
import json
import sys
import urllib.parse
import urllib.request

RANK = {"Allocated": 0, "Open": 1, "Preempting": 2, "Paused": 3, "Terminated": 4}


def get(base, key, path, **query):
    url = base + path + ("?" + urllib.parse.urlencode(query) if query else "")
    request = urllib.request.Request(url, headers={"Authorization": f"Bearer {key}"})
    with urllib.request.urlopen(request) as response:
        return json.loads(response.read())


def main(base, key):
    sys.stdout.write("Fetching bids...\n")
    sys.stdout.flush()
    bids, cursor = [], None
    while True:
        page = get(base, key, "/v2/spot/bids",
                   **({} if cursor is None else {"next_cursor": json.dumps(cursor)}))
        bids.extend(page["data"])
        cursor = page.get("next_cursor")
        if cursor is None:
            break
    get(base, key, "/v2/instance-types")
    names = {m["fid"]: m["user_name"] for m in get(base, key, "/v2/me/teammates")
             if m.get("user_name") is not None}
    bids = [b for b in bids if b["status"] != "Terminated"]
    bids.sort(key=lambda b: b["created_at"], reverse=True)
    bids.sort(key=lambda b: RANK[b["status"]])
    document = {"bids": [{
        "fid": b["fid"], "name": b["name"], "project": b["project"],
        "instance_type": b["instance_type"], "region": b.get("region"), "status": b["status"],
        "limit_price": b["limit_price"], "instance_quantity": b["instance_quantity"],
        "instances": b["instances"], "created_at": b["created_at"],
        "created_by": b["created_by"], "created_by_name": names.get(b["created_by"]),
    } for b in bids]}
    sys.stdout.write(json.dumps(document, indent=2, sort_keys=True, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
