"""A fake of the Quelmar REST service for the end-to-end tests.

An HTTP/1.1 server on 127.0.0.1 (an ephemeral port) that answers scripted responses per
method and path and records every request it gets, byte for byte where it matters: the
request line, the header lines in order, the body, and which connection carried it.

    fake = FakeService()
    fake.add("GET", "/v2/projects", json=[...])           # the answer (repeats)
    fake.add("GET", "/v2/projects", status=500, json={})  # queued after the first one
    fake.add_pages("GET", "/v2/spot/bids", [[bid1], [bid2]])
    fake.add("GET", "/v2/x", hold=True)                   # never answers until release()
    fake.requests                                          # [Recorded, ...]

Responses for one method and path are served in the order they were added; the last one
repeats. A request that nothing was scripted for is answered 404 with a JSON detail.
"""
import json as jsonlib
import socket
import socketserver
import ssl
import threading
import time
import urllib.parse
from dataclasses import dataclass, field


@dataclass
class Response:
    status: int = 200
    body: bytes = b""
    headers: list = field(default_factory=list)  # [(name, value)], sent in order
    reason: str = None
    delay: float = 0.0   # seconds before answering
    hold: bool = False   # answer only after release() (or never, if the client goes away)
    raw: object = None   # the whole answer, bytes or an iterable of pieces, written as it
    #                      stands (then the connection closes)
    linger: bool = False  # after `raw`, keep the connection open until release()
    responder: object = None  # fn(Recorded) -> Response, for answers that depend on the request


@dataclass
class Recorded:
    method: str
    target: str            # as on the request line (origin form or absolute form)
    path: str              # target without scheme, authority and query
    query: str             # the raw query text, without '?'
    version: str
    headers: list          # [(name, value)] decoded as latin-1, value without the blanks around it
    raw_headers: list      # the header lines as sent, without their line ends
    body: bytes
    connection: int        # a number per accepted connection
    client_port: int
    started: float         # monotonic times
    answered: float = None

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    @property
    def query_pairs(self):
        return urllib.parse.parse_qsl(self.query, keep_blank_values=True)


def json_response(value, status=200, content_type="application/json", **kwargs):
    body = value if isinstance(value, (bytes, str)) else jsonlib.dumps(value, separators=(",", ":"))
    if isinstance(body, str):
        body = body.encode()
    headers = [("Content-Type", content_type)] if content_type is not None else []
    return Response(status=status, body=body, headers=headers + kwargs.pop("headers", []), **kwargs)


REASONS = {200: "OK", 201: "Created", 204: "No Content", 301: "Moved Permanently",
           302: "Found", 303: "See Other", 307: "Temporary Redirect", 308: "Permanent Redirect",
           400: "Bad Request", 401: "Unauthorized", 404: "Not Found",
           422: "Unprocessable Entity", 500: "Internal Server Error", 502: "Bad Gateway"}


class _Handler(socketserver.StreamRequestHandler):
    def handle(self):
        fake = self.server.fake
        connection = fake._next_connection()
        while True:
            try:
                recorded = self._read_request(connection)
            except (OSError, ssl.SSLError, ValueError):
                return
            if recorded is None:
                return
            fake._record(recorded)
            response = fake._response_for(recorded)
            if response.responder is not None:
                response = response.responder(recorded)
            if response.delay:
                time.sleep(response.delay)
            if response.hold:
                fake._wait_released()
                if fake._closed:
                    return
            try:
                keep = self._answer(response, recorded)
            except OSError:
                return
            recorded.answered = time.monotonic()
            if not keep:
                return

    def _read_request(self, connection):
        line = self.rfile.readline(65537)
        if not line:
            return None
        started = time.monotonic()
        parts = line.rstrip(b"\r\n").decode("latin-1").split(" ")
        if len(parts) != 3:
            raise ValueError("bad request line")
        method, target, version = parts
        headers = []
        raw_headers = []
        while True:
            h = self.rfile.readline(65537)
            if h in (b"\r\n", b"\n", b""):
                break
            raw_headers.append(h.rstrip(b"\r\n"))
            name, _, value = h.rstrip(b"\r\n").decode("latin-1").partition(":")
            headers.append((name, value.strip(" \t")))
        length = 0
        for k, v in headers:
            if k.lower() == "content-length":
                length = int(v)
        body = self.rfile.read(length) if length else b""
        rest = target
        if "://" in rest:
            rest = rest.split("://", 1)[1]
            rest = "/" + rest.split("/", 1)[1] if "/" in rest else "/"
        path, _, query = rest.partition("?")
        return Recorded(method=method, target=target, path=path, query=query, version=version,
                        headers=headers, raw_headers=raw_headers, body=body, connection=connection,
                        client_port=self.client_address[1], started=started)

    def _answer(self, response, recorded):
        if response.raw is not None:
            # Bytes, or pieces of them given one at a time (a generator may wait in between).
            for piece in [response.raw] if isinstance(response.raw, bytes) else response.raw:
                self.wfile.write(piece)
                self.wfile.flush()
            recorded.answered = time.monotonic()
            if response.linger:
                self.server.fake._wait_released()
            return False
        reason = response.reason or REASONS.get(response.status, "Status")
        out = [f"HTTP/1.1 {response.status} {reason}\r\n".encode("latin-1")]
        names = {k.lower() for k, _ in response.headers}
        for k, v in response.headers:
            out.append(f"{k}: {v}\r\n".encode("latin-1") if isinstance(v, str)
                       else k.encode("latin-1") + b": " + v + b"\r\n")
        if "content-length" not in names and response.status not in (204, 304):
            out.append(f"Content-Length: {len(response.body)}\r\n".encode())
        out.append(b"\r\n")
        out.append(response.body)
        self.wfile.write(b"".join(out))
        self.wfile.flush()
        return True


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, fake, tls_context):
        self.fake = fake
        self.tls_context = tls_context
        super().__init__(("127.0.0.1", 0), _Handler)

    def get_request(self):
        sock, addr = super().get_request()
        if self.tls_context is not None:
            sock.settimeout(10)
            try:
                sock = self.tls_context.wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError) as e:
                self.fake.tls_failures.append(str(e))
                sock.close()
                raise OSError("TLS handshake failed") from e
            sock.settimeout(None)
        return sock, addr

    def handle_error(self, request, client_address):
        pass  # a client that went away is part of the tests


class FakeService:
    def __init__(self, tls_context=None):
        self._lock = threading.Lock()
        self._scripts = {}
        self._released = threading.Event()
        self._closed = False
        self._connections = 0
        self.requests = []
        self.tls_failures = []
        self._server = _Server(self, tls_context)
        self.port = self._server.server_address[1]
        scheme = "https" if tls_context is not None else "http"
        self.url = f"{scheme}://127.0.0.1:{self.port}"
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.05,),
                                        daemon=True)
        self._thread.start()

    # Scripting ---------------------------------------------------------------------------

    def add(self, method, path, json=None, body=None, status=200, headers=None,
            content_type="application/json", **kwargs):
        """Queues an answer to METHOD PATH. `json` is sent compact; `body` as it stands
        (bytes or str); `content_type=None` sends no Content-Type header."""
        if "responder" in kwargs or "raw" in kwargs:
            response = Response(status=status, **kwargs)
        else:
            payload = body if body is not None else (jsonlib.dumps(json, separators=(",", ":"))
                                                     if json is not None else b"")
            response = json_response(payload, status=status, content_type=content_type,
                                     headers=list((headers or {}).items()), **kwargs)
        with self._lock:
            self._scripts.setdefault((method, path), []).append(response)
        return response

    def add_pages(self, method, path, pages, cursors=None, **kwargs):
        """Serves `pages` (lists of records) by cursor: the request without next_cursor
        gets page 0; page i carries next_cursor cursors[i] (default "c<i+1>") except the
        last; a request with next_cursor "\"c1\"" gets page 1, and so on."""
        cursors = cursors or [f"c{i + 1}" for i in range(len(pages) - 1)]

        def responder(req):
            sent = dict(req.query_pairs).get("next_cursor")
            index = 0 if sent is None else [jsonlib.dumps(c) for c in cursors].index(sent) + 1
            doc = {"data": pages[index]}
            if index < len(cursors):
                doc["next_cursor"] = cursors[index]
            return json_response(doc, **kwargs)

        with self._lock:
            self._scripts.setdefault((method, path), []).append(Response(responder=responder))

    def forget(self, method, path):
        """Drops every answer queued for METHOD PATH, so that a test can script its own."""
        with self._lock:
            self._scripts.pop((method, path), None)

    def release(self):
        """Lets every held answer (now and later) go out."""
        self._released.set()

    def close(self):
        self._closed = True
        self._released.set()
        self._server.shutdown()
        self._server.server_close()

    # Looking at what came in ----------------------------------------------------------------

    def requests_for(self, method, path):
        return [r for r in self.requests if r.method == method and r.path == path]

    def wait_for_requests(self, count, timeout=10):
        deadline = time.monotonic() + timeout
        while len(self.requests) < count and time.monotonic() < deadline:
            time.sleep(0.01)
        return len(self.requests) >= count

    # Internals --------------------------------------------------------------------------------

    def _next_connection(self):
        with self._lock:
            self._connections += 1
            return self._connections

    def _record(self, recorded):
        with self._lock:
            self.requests.append(recorded)

    def _response_for(self, recorded):
        with self._lock:
            queue = self._scripts.get((recorded.method, recorded.path))
            if not queue:
                return json_response({"detail": "unscripted"}, status=404)
            return queue.pop(0) if len(queue) > 1 else queue[0]

    def _wait_released(self):
        self._released.wait()


def self_signed_context(tmp_path, name="127.0.0.1"):
    """A server TLS context with a fresh self-signed certificate for `name` (made by the
    openssl program); returns (context, certificate path)."""
    import subprocess
    cert = tmp_path / "cert.pem"
    key = tmp_path / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", f"/CN={name}", "-addext", f"subjectAltName=IP:{name}",
                    "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(str(cert), str(key))
    return context, cert


def refused_port():
    """A loopback port with nothing listening on it."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port
