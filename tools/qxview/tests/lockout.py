#!/usr/bin/env python3
"""How long one local process can keep a person out of the live view.

Against a served view (`qxmachine view --port N`), it holds for each phase what one process can
hold on its own, and meanwhile asks for the page as a browser would, once every 0.1 s:

  1. IDLE idle sockets and SLOW sockets that send a request one byte a second (the first at
     once), each opened again as soon as the server closes it;
  2. STREAMS event streams that never read what they are sent.

For each phase: the time to the first page answered 200, and how many of the page's requests
were answered 200 (a 503, a refused or a timed-out one counts against it). In phase 2 the page
asks for its own event stream, as the page does once loaded.

usage: lockout.py URL [SECONDS [IDLE SLOW STREAMS]]   (defaults 10, 40 40 8)
"""
import select
import socket
import sys
import threading
import time
import urllib.parse

POLLRDHUP = 0x2000  # the peer closed its end (Linux)


class Conn:
    def __init__(self, sock, kind, pending):
        self.sock, self.kind, self.pending, self.sent = sock, kind, pending, 0

    def fileno(self):
        return self.sock.fileno()


def open_conn(host, port, kind, first=b""):
    s = socket.socket()
    s.setblocking(False)
    try:
        s.connect((host, port))
    except BlockingIOError:
        pass
    except OSError:
        s.close()
        return None
    return Conn(s, kind, first)


class Holder(threading.Thread):
    """Keeps `idle` silent sockets, `slow` one-byte-a-second ones and `streams` unread event
    streams open, opening each again when the server closes it."""

    def __init__(self, host, port, idle, slow, streams):
        super().__init__(daemon=True)
        self.host, self.port = host, port
        self.want = {"idle": idle, "slow": slow, "stream": streams}
        self.stop = False
        self.reopened = 0
        request = "GET / HTTP/1.1\r\nHost: %s:%d\r\nX-Pad: %s\r\n\r\n" % (host, port, "x" * 200)
        self.slow_request = request.encode()
        self.stream_request = ("GET /events HTTP/1.1\r\nHost: %s:%d\r\n\r\n" %
                               (host, port)).encode()
        self.sockets = {}

    def open(self, poller, kind):
        # A slow one sends its first byte at once, then one a second.
        first = {"stream": self.stream_request, "slow": self.slow_request[:1]}.get(kind, b"")
        s = open_conn(self.host, self.port, kind, first)
        if s is None:
            return
        s.sent = len(first) if kind == "slow" else 0
        self.sockets[s.fileno()] = s
        # A stream is never read: only the server's end of it is looked for.
        poller.register(s, (0 if kind == "stream" else select.POLLIN) | POLLRDHUP |
                        (select.POLLOUT if s.pending else 0))

    def run(self):
        poller = select.poll()
        for kind, n in self.want.items():
            for _ in range(n):
                self.open(poller, kind)
        next_byte = time.monotonic() + 1
        while not self.stop:
            for fd, events in poller.poll(50):
                s = self.sockets[fd]
                gone = bool(events & (POLLRDHUP | select.POLLHUP | select.POLLERR))
                if not gone and events & select.POLLOUT:
                    try:
                        s.sock.send(s.pending)
                    except OSError:
                        gone = True
                    s.pending = b""
                    poller.modify(s, (0 if s.kind == "stream" else select.POLLIN) | POLLRDHUP)
                if not gone and events & select.POLLIN:
                    try:
                        gone = not s.sock.recv(65536)
                    except BlockingIOError:
                        pass
                    except OSError:
                        gone = True
                if gone:
                    poller.unregister(s)
                    del self.sockets[fd]
                    s.sock.close()
                    self.reopened += 1
                    self.open(poller, s.kind)
            if time.monotonic() >= next_byte:
                next_byte += 1
                for s in self.sockets.values():
                    if s.kind == "slow" and s.sent < len(self.slow_request):
                        try:
                            s.sock.send(self.slow_request[s.sent:s.sent + 1])
                            s.sent += 1
                        except OSError:
                            pass
        for s in self.sockets.values():
            s.sock.close()


def page_request(host, port, path, timeout=2.0):
    """The status of one request, as a browser would make it (None: no answer)."""
    try:
        with socket.create_connection((host, port), timeout=timeout) as s:
            s.settimeout(timeout)
            s.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n\r\n" %
                       (path, host, port)).encode())
            answer = b""
            while b"\r\n" not in answer:
                got = s.recv(4096)
                if not got:
                    break
                answer += got
            line = answer.split(b"\r\n", 1)[0].split()
            return int(line[1]) if len(line) > 1 else None
    except OSError:
        return None


def phase(name, host, port, seconds, idle, slow, streams, path):
    holder = Holder(host, port, idle, slow, streams)
    holder.start()
    time.sleep(1.5)  # everything held, the slow ones a byte or two in
    start = time.monotonic()
    first, answered, asked = None, 0, 0
    failures = {}
    while time.monotonic() - start < seconds:
        at = time.monotonic()
        status = page_request(host, port, path)
        asked += 1
        if status != 200:
            failures[status or "none"] = failures.get(status or "none", 0) + 1
        if status == 200:
            answered += 1
            if first is None:
                first = time.monotonic() - start
        time.sleep(max(0, 0.1 - (time.monotonic() - at)))
    holder.stop = True
    holder.join()
    print("%s: first 200 after %s; %d of %d requests answered 200%s (%d sockets opened again)" % (
        name, "%.2f s" % first if first is not None else "never (%.0f s)" % seconds, answered,
        asked, "".join(", %d %s" % (n, "without an answer" if k == "none" else "answered %s" % k)
                       for k, n in sorted(failures.items(), key=str)), holder.reopened))


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    url = urllib.parse.urlparse(sys.argv[1])
    host, port = url.hostname, url.port
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10
    idle, slow, streams = (int(x) for x in sys.argv[3:6]) if len(sys.argv) > 5 else (40, 40, 8)
    phase("%d idle + %d slow sockets" % (idle, slow), host, port, seconds, idle, slow, 0, "/")
    time.sleep(1)
    phase("%d unread event streams" % streams, host, port, seconds, 0, 0, streams, "/events")
    return 0


if __name__ == "__main__":
    sys.exit(main())
