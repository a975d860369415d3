"""Accounts whose answers are far larger than any real one, for the end-to-end tests and the
benchmarks of what a command holds: each a function that sets up a FakeService."""
import json
import threading

import sample_account
from fake_service import Response, json_response
from k8s_account import Account, cluster, instance, project


def bid_of_empty_fids(size):
    """One bid whose instance list is `size` bytes of empty texts: three bytes of JSON each,
    a whole text apiece once read."""
    bid = dict(sample_account.load()["bids"][0], instances=[])
    head = json.dumps(bid, separators=(",", ":")).encode()
    return head.replace(b'"instances":[]',
                        b'"instances":[%s]' % b",".join([b'""'] * (size // 3)))


def list_of(record, size):
    """`record` again and again in a JSON list of about `size` bytes."""
    item = json.dumps(record, separators=(",", ":")).encode()
    return b"[%s]" % b",".join([item] * (size // (len(item) + 1)))


def projects_answering(count, size, listing):
    """`count` projects, each answering `size` bytes of clusters or of instances."""
    def serve(fake):
        account = Account(fake, [project(f"proj_{i}", f"p{i}") for i in range(count)])
        fake.add("GET", "/v2/instance-types", json=[])
        if listing == "clusters":
            table, answer = account.clusters, json_response(list_of(cluster("c_1", "c1"), size))
        else:
            table = account.instances
            answer = json_response(b'{"data":%s}' % list_of(instance("i_1"), size))
        for p in account.projects:
            table[p["fid"]] = answer
    return serve


def projects_sending(count, body):
    """`count` projects, each answering its clusters with `body` as it stands. Every answer
    is sent but for its last byte, and that byte only once every answer has come so far (or
    after 30 s): however loaded the machine, no answer is read whole while the others are
    still to come."""
    def serve(fake):
        account = Account(fake, [project(f"proj_{i}", f"p{i}") for i in range(count)])
        fake.add("GET", "/v2/instance-types", json=[])
        together = threading.Barrier(count)

        def pieces():
            yield (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                   b"Content-Length: %d\r\n\r\n%s" % (len(body), body[:-1]))
            try:
                together.wait(timeout=30)
            except threading.BrokenBarrierError:
                pass
            yield body[-1:]

        for p in account.projects:
            account.clusters[p["fid"]] = lambda: Response(raw=pieces())
    return serve


def a_page_of_empty_fids(size):
    """One page of one bid with `size` bytes of empty texts, the last page."""
    def serve(fake):
        fake.add("GET", "/v2/spot/bids", body=b'{"data":[%s]}' % bid_of_empty_fids(size))
        fake.add("GET", "/v2/instance-types", json=[])
        fake.add("GET", "/v2/me/teammates", json=[])
    return serve
