"""A hostile peer for the end-to-end tests: a raw TCP server on 127.0.0.1 that answers a
request for a scripted path with something no sound service would send (an endless body),
and every other request with an empty JSON list. Whatever the client does, everything the
peer does ends by itself once its lifetime has passed.

    hostile = HostileService({"/v2/spot/bids": endless_chunked(200)})
    hostile.url                 # base URL for QUELMAR_API_URL
    hostile.sent["/v2/spot/bids"]  # bytes of body sent so far on that path
"""
import socket
import threading
import time

CHUNK = 64 * 1024


def endless_chunked(status):
    """A chunked body that never ends, of 64 KiB chunks."""
    def behave(peer, conn):
        head = (f"HTTP/1.1 {status} Whatever\r\nContent-Type: application/json\r\n"
                "Transfer-Encoding: chunked\r\n\r\n").encode()
        chunk = f"{CHUNK:x}\r\n".encode() + b"x" * CHUNK + b"\r\n"
        if not peer._send(conn, head):
            return
        while peer._send(conn, chunk):
            peer._count(behave.path, CHUNK)
    return behave


class HostileService:
    def __init__(self, behaviours, lifetime=30.0):
        self._behaviours = behaviours
        for path, behave in behaviours.items():
            behave.path = path
        self._deadline = time.monotonic() + lifetime
        self._lock = threading.Lock()
        self.sent = {path: 0 for path in behaviours}
        self._listener = socket.socket()
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(16)
        self._listener.settimeout(0.1)
        self.url = f"http://127.0.0.1:{self._listener.getsockname()[1]}"
        self._closed = False
        self._threads = [threading.Thread(target=self._accept, daemon=True)]
        self._threads[0].start()

    def close(self):
        self._closed = True
        for thread in list(self._threads):
            thread.join(timeout=5)
        self._listener.close()

    def _over(self):
        return self._closed or time.monotonic() >= self._deadline

    def _count(self, path, n):
        with self._lock:
            self.sent[path] += n

    def _accept(self):
        while not self._over():
            try:
                conn, _ = self._listener.accept()
            except socket.timeout:
                continue
            thread = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            self._threads.append(thread)
            thread.start()

    def _send(self, conn, data):
        """Sends all of `data`; False once the client has gone or the lifetime is over."""
        view = memoryview(data)
        while view:
            if self._over():
                return False
            try:
                view = view[conn.send(view):]
            except socket.timeout:
                continue
            except OSError:
                return False
        return True

    def _read_head(self, conn):
        data = b""
        while b"\r\n\r\n" not in data:
            if self._over():
                return None
            try:
                more = conn.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                return None
            if not more:
                return None
            data += more
        return data.split(b"\r\n", 1)[0].decode("latin-1")

    def _serve(self, conn):
        conn.settimeout(0.1)
        with conn:
            while True:
                line = self._read_head(conn)
                if line is None:
                    return
                path = line.split(" ")[1].split("?")[0]
                behave = self._behaviours.get(path)
                if behave is not None:
                    behave(self, conn)
                    return
                body = b"[]" if path != "/v2/spot/bids" else b'{"data":[]}'
                if not self._send(conn, b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                  b"Content-Length: %d\r\n\r\n%s" % (len(body), body)):
                    return
