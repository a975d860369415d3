"""The floor of the 20,000-bid listing: the 40 pages fetched over one keep-alive
connection with http.client, read and dropped, nothing parsed. Run by bench/instance_list.py.

Usage: transfer_floor.py BASE_URL API_KEY PAGES
"""
import http.client
import json
import sys
import urllib.parse


def main(base, key, pages):
    url = urllib.parse.urlsplit(base)
    connection = http.client.HTTPConnection(url.hostname, url.port)
    total = 0
    for index in range(pages):
        target = "/v2/spot/bids"
        if index:
            target += "?" + urllib.parse.urlencode({"next_cursor": json.dumps(f"c{index}")})
        connection.request("GET", target, headers={"Authorization": f"Bearer {key}"})
        response = connection.getresponse()
        total += len(response.read())
        if response.status != 200:
            raise SystemExit(f"page {index}: status {response.status}")
    connection.close()
    print(total)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
