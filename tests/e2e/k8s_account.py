"""An account with Kubernetes clusters for the end-to-end tests: projects, and per project
its clusters, instances and SSH keys, served by a FakeService by the `project` query value."""
import urllib.parse

from fake_service import Response, json_response


def project(fid, name):
    return {"fid": fid, "name": name, "created_at": "2025-01-01T00:00:00Z"}


def cluster(fid, name, project="proj_a", region="us-west1-b", status="Available",
            created_at="2026-01-01T00:00:00Z", kube_host="10.0.0.1", ssh_keys=(), instances=(),
            **extra):
    doc = {"fid": fid, "project": project, "name": name, "region": region,
           "created_at": created_at, "kube_host": kube_host, "ssh_keys": list(ssh_keys),
           "instances": list(instances), "join_command": None, "status": status,
           "deleted_at": None, "k8s_version": "1.30"}
    doc.update(extra)
    return doc


def instance(fid, name=None, status="STATUS_RUNNING", project="proj_a", **extra):
    doc = {"fid": fid, "name": name or f"node-{fid}", "project": project,
           "created_at": "2026-01-01T00:00:00Z", "created_by": "usr_1", "instance_type": "it_1",
           "region": "us-west1-b", "ssh_destination": f"{fid}.example", "private_ip": "10.1.0.1",
           "status": status}
    doc.update(extra)
    return doc


def ssh_key(fid, name, project="proj_a"):
    return {"fid": fid, "name": name, "project": project, "public_key": "ssh-ed25519 AAAA",
            "created_at": "2025-01-01T00:00:00Z", "required": False}


def failure(text="boom", status=500, delay=0.0):
    """A failed answer with a plain-text body, and the error a command ends with for it."""
    return json_response(text, status=status, content_type="text/plain", delay=delay)


def failure_error(text="boom", status=500):
    return (f'Error: ResponseError(ResponseContent {{ status: {status}, content: "{text}", '
            'entity: None })\n')


class Account:
    """What the fake answers. The projects and the per-project values are lists (answered
    as JSON), a Response (answered as it stands) or a function that gives one when the request
    has come."""

    def __init__(self, fake, projects):
        self.fake = fake
        self.projects = projects
        self.clusters = {}
        self.instances = {}
        self.keys = {}
        fake.add("GET", "/v2/projects", responder=lambda req: self._answer(self.projects))
        fake.add("GET", "/v2/kubernetes/clusters", responder=self._by_project(self.clusters))
        fake.add("GET", "/v2/instances", responder=self._by_project(self.instances, paged=True))
        fake.add("GET", "/v2/ssh-keys", responder=self._by_project(self.keys))

    def add_cluster_by_fid(self, doc, status=200):
        path = "/v2/kubernetes/clusters/" + urllib.parse.quote(doc["fid"], safe="")
        self.fake.add("GET", path, json=doc, status=status)

    def requests(self, path):
        """The project values of the requests for `path`, in the order they came."""
        return [dict(r.query_pairs).get("project") for r in self.fake.requests_for("GET", path)]

    @staticmethod
    def _answer(value, paged=False):
        if callable(value):
            value = value()
        if isinstance(value, Response):
            return value
        return json_response({"data": value} if paged else value)

    def _by_project(self, table, paged=False):
        def responder(req):
            return self._answer(table.get(dict(req.query_pairs).get("project"), []), paged)
        return responder
