"""zudor-serve over loopback: every record the one sievecheck writes for the same bytes and
options; a hostile document costing its own request only; refusals (tokens, sizes, malformed
HTTP, a full queue) with the right status and nothing of the client's secrets in the log; a
token file read again on SIGHUP; SIGTERM letting a request under way finish.

Nothing here waits on the clock: each server reports its address, every wait is for something
the server says (a line, an answer, a gauge), and each such wait gives up after a bound far
beyond a loaded machine's, failing the test rather than hanging it."""
import http.client
import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "isolation"))
from documents import one_page  # noqa: E402

SERVE = os.environ["ZUDOR_SERVE"]
SIEVECHECK = os.environ["ZUDOR_SIEVECHECK"]
MISBEHAVING = os.environ["ZUDOR_MISBEHAVING_MODULE"]
SAMPLE = os.environ["ZUDOR_SAMPLE_TIFF"]
SHARED_CORPUS = os.environ.get("ZUDOR_SHARED_CORPUS", "")
SANITIZED = os.environ.get("ZUDOR_SANITIZED") == "1"
BOUND = 120  # seconds: only a server that is broken takes this long


class Server:
    """A zudor-serve on 127.0.0.1 with a port of its choosing, its log in a file."""

    def __init__(self, tmp_path, *options, env=None):
        self.log_path = tmp_path / ("serve-%d.log" % id(self))
        self.log_file = open(self.log_path, "wb")
        self.process = subprocess.Popen([SERVE, "--listen", "127.0.0.1:0", *options], stdout=subprocess.PIPE,
                                        stderr=self.log_file, env=env)
        line = self._line()
        found = re.match(r"zudor-serve: listening on http://127\.0\.0\.1:(\d+)$", line)
        if not found:
            self.process.kill()
            self.process.wait()
            pytest.fail("zudor-serve did not start: %r\n%s" % (line, self.log()))
        self.port = int(found.group(1))

    def _line(self):
        ready, _, _ = select.select([self.process.stdout], [], [], BOUND)
        return self.process.stdout.readline().decode().rstrip("\n") if ready else ""

    def connection(self):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=BOUND)

    def request(self, method, path, body=None, headers=None, connection=None):
        """(status, headers, body) of one request."""
        own = connection is None
        connection = connection or self.connection()
        try:
            connection.request(method, path, body=body, headers=headers or {})
            answer = connection.getresponse()
            return answer.status, dict(answer.getheaders()), answer.read()
        finally:
            if own:
                connection.close()

    def raw(self, data):
        """The answer to bytes sent as they are, up to the server's close."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=BOUND) as s:
            s.sendall(data)
            return receive_all(s)

    def metric(self, name, headers=None):
        status, _, body = self.request("GET", "/metrics", headers=headers)
        assert status == 200
        found = re.search(r"^%s (\d+)$" % re.escape(name), body.decode(), re.M)
        return int(found.group(1)) if found else None

    def wait_for_metric(self, name, value):
        for _ in range(BOUND * 50):
            if self.metric(name) == value:
                return
            time.sleep(0.02)
        pytest.fail("%s never became %d" % (name, value))

    def wait_for_log(self, pattern, count=1):
        for _ in range(BOUND * 50):
            if len(re.findall(pattern, self.log())) >= count:
                return
            time.sleep(0.02)
        pytest.fail("the log never said %r:\n%s" % (pattern, self.log()))

    def log(self):
        return self.log_path.read_text(errors="replace")

    def stop(self):
        """Ends the server with SIGTERM; its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=BOUND)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            self.process.stdout.close()
            self.log_file.close()


def receive_all(s):
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            return data
        data += chunk


def receive_answer(s):
    """One answer, its body as long as its Content-Length says, on a connection kept open."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        assert chunk, data
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    length = int(re.search(rb"\r\nContent-Length: (\d+)", head).group(1))
    while len(body) < length:
        chunk = s.recv(65536)
        assert chunk, data
        body += chunk
    return head + b"\r\n\r\n" + body


def status_of(answer):
    return int(answer.split(b" ", 2)[1]) if answer.startswith(b"HTTP/1.1 ") else None


def strict_json(text):
    def refuse(constant):
        raise ValueError("not JSON: " + constant)
    return json.loads(text, parse_constant=refuse)


def sievecheck_lines(paths, *options):
    """sievecheck's JSON line for each path, in order, as bytes."""
    command = [SIEVECHECK, "--format", "json", "--quiet", "-"] + list(options)
    for path in paths:
        command += ["-i", path]
    out = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=BOUND).stdout
    lines = out.splitlines(keepends=True)
    assert len(lines) == len(paths), out
    return lines


@pytest.fixture(scope="module")
def documents(tmp_path_factory):
    """The suite's own documents: the seed corpus, the sample, one document that is not a
    TIFF, a BigTIFF, and a name that is not UTF-8."""
    root = tmp_path_factory.mktemp("documents")
    subprocess.run([os.environ["ZUDOR_SEED_CORPUS"], str(root)], check=True, stdout=subprocess.DEVNULL)
    (root / "notes.txt").write_text("not a TIFF")
    (root / "big.tif").write_bytes(b"II+\0\x08\0\0\0" + bytes(16))
    (root / "empty.tif").write_bytes(b"")
    with open(os.path.join(os.fsencode(root), b"caf\xe9.tif"), "wb") as f:
        f.write(open(SAMPLE, "rb").read())
    return sorted(os.path.join(os.fsencode(root), name) for name in os.listdir(os.fsencode(root)))


def shared_documents():
    paths = []
    for folder, _, names in os.walk(os.fsencode(SHARED_CORPUS)):
        paths += [os.path.join(folder, name) for name in names if not name.endswith(b".md")]
    return sorted(paths)


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    s = Server(tmp_path_factory.mktemp("server"), "--time-zone", "UTC", "--time-zone", "Europe/Berlin",
               "--max-documents", "2")
    yield s
    assert s.stop() == 0, s.log()


@pytest.mark.parametrize("corpus", ["own", "shared"])
@pytest.mark.parametrize("xmp, zone", [("parsed", None), ("raw", None), ("toolkit", None),
                                       ("parsed", "Europe/Berlin")])
def test_records_are_sievechecks(server, documents, corpus, xmp, zone):
    if corpus == "shared":
        if not os.path.isdir(SHARED_CORPUS):
            pytest.skip("no shared corpus at " + SHARED_CORPUS)
        documents = shared_documents()
    options = ["--xmp", xmp] + (["--time-zone", zone] if zone else [])
    expected = sievecheck_lines([os.fsdecode(p) for p in documents], *options)
    query = "&time_zone=" + zone if zone else ""
    connection = server.connection()
    for path, line in zip(documents, expected):
        quoted = "".join("%%%02X" % b for b in path)  # any bytes, percent-encoded
        status, headers, body = server.request("POST", "/v1/record?xmp=%s&name=%s%s" % (xmp, quoted, query),
                                               open(path, "rb").read(), connection=connection)
        assert status == 200, body
        assert body == line, path
        assert headers["X-Zudor-Summary"] == strict_json(line)["summary"]
    connection.close()


def plain_document(tmp_path, n):
    path = tmp_path / ("plain-%d.tif" % n)
    path.write_bytes(one_page("plain %d" % n))
    return path


@pytest.fixture(scope="module")
def misbehaving(tmp_path_factory):
    """A server whose module misbehaves on a marker, reading one document at a time, none queued."""
    s = Server(tmp_path_factory.mktemp("misbehaving"), "--module", MISBEHAVING, "--document-timeout", "5",
               "--document-memory", "64", "--max-documents", "1", "--queue", "0")
    yield s
    assert s.stop() == 0, s.log()


HOSTILE = [
    # marker, the start of the record's error, the cause /metrics counts
    ("CRASH", "the reader crashed (SIGSEGV)", "crashed"),
    ("ALLOCATE", "the reader exceeded 64 MiB", "memory"),
    ("OPEN", "the sandbox stopped the reader: it called openat", "sandbox"),
    ("GARBAGE", "the reader answered out of turn", "channel"),
]


@pytest.mark.parametrize("marker, error, cause", HOSTILE, ids=[row[0] for row in HOSTILE])
def test_a_hostile_document_costs_its_own_request(misbehaving, tmp_path, marker, error, cause):
    if SANITIZED and marker == "ALLOCATE":
        pytest.skip("the sanitizers' allocators meet no memory cap")
    metric = 'zudor_serve_readers_replaced_total{cause="%s"}' % cause
    before = misbehaving.metric(metric)
    status, headers, body = misbehaving.request("POST", "/v1/record?name=bad.tif",
                                                one_page("ZUDOR-TEST:" + marker + "#" * 200))
    assert status == 200
    record = strict_json(body)
    assert record["file"] == "bad.tif" and record["title"] is None
    assert record["error"].startswith(error), record["error"]
    assert headers["X-Zudor-Summary"] == "none"
    assert misbehaving.metric(metric) == before + 1
    # The next document is read as ever.
    plain = plain_document(tmp_path, 1)
    status, _, body = misbehaving.request("POST", "/v1/record?name=" + str(plain), plain.read_bytes())
    assert (status, body) == (200, sievecheck_lines([str(plain)])[0])


def test_a_full_queue_refuses_at_once_and_a_hanging_document_costs_its_own_request(misbehaving, tmp_path):
    """With one reader and no queue, a hanging document holds the only place until its time
    runs out: meanwhile another document is refused with 503 and Retry-After, unread."""
    hung = {}

    def post_hanging():
        hung["answer"] = misbehaving.request("POST", "/v1/record?name=hang.tif", one_page("ZUDOR-TEST:HANG"))

    poster = threading.Thread(target=post_hanging)
    poster.start()
    try:
        misbehaving.wait_for_metric("zudor_serve_documents_in_progress", 1)
        plain = plain_document(tmp_path, 2)
        status, headers, body = misbehaving.request("POST", "/v1/record", plain.read_bytes())
        assert status == 503 and headers["Retry-After"] == "1"
        assert "queue is full" in strict_json(body)["error"]
    finally:
        poster.join(BOUND)
    status, _, body = hung["answer"]
    assert status == 200
    assert strict_json(body)["error"].startswith("the reader took longer than 5 s")
    status, _, body = misbehaving.request("POST", "/v1/record?name=" + str(plain), plain.read_bytes())
    assert (status, body) == (200, sievecheck_lines([str(plain)])[0])


SECRET = "zudor-test-token-7f3a"
WRONG = "zudor-test-wrong-token-91c2"
QUERY_SECRET = "zudor-test-query-secret-55d0"
AUTH = {"Authorization": "Bearer " + SECRET}


@pytest.fixture(scope="module")
def guarded(tmp_path_factory):
    folder = tmp_path_factory.mktemp("guarded")
    tokens = folder / "tokens"
    tokens.write_text("# the indexers' tokens\n\n  %s  \n" % SECRET)
    s = Server(folder, "--tokens", str(tokens), "--max-body", "4KiB", "--max-header", "4KiB")
    s.tokens = tokens
    yield s
    assert s.stop() == 0, s.log()


def request_bytes(method, path, headers=(), body=b""):
    head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\n" % (method, path)
    return (head + "".join("%s: %s\r\n" % h for h in headers) + "\r\n").encode() + body


REFUSALS = [
    # name, the request's bytes, the status
    ("no token", request_bytes("POST", "/v1/record", [("Content-Length", "3")], b"abc"), 401),
    ("a wrong token", request_bytes("POST", "/v1/record", [("Authorization", "Bearer " + WRONG),
                                                           ("Content-Length", "3")], b"abc"), 401),
    ("a token of another scheme", request_bytes("GET", "/metrics", [("Authorization", "Basic " + SECRET)]), 401),
    ("metrics without a token", request_bytes("GET", "/metrics"), 401),
    # Only the headers are sent: the answer comes without the body, which is never read.
    ("a body over --max-body", request_bytes("POST", "/v1/record", [("Authorization", "Bearer " + SECRET),
                                                                    ("Content-Length", "1048576")]), 413),
    ("headers over --max-header", request_bytes("GET", "/v1/health", [("X-Padding", "p" * 8192)]), 431),
    ("a request line that is not HTTP", b"GET /v1/health\x00 HTTP/1.1 whatever\r\nHost: x\r\n\r\n", 400),
    ("no Host", b"GET /v1/health HTTP/1.1\r\n\r\n", 400),
    ("a Content-Length that is no number", request_bytes("POST", "/v1/record", [("Content-Length", "12x")]), 400),
    ("an unknown parameter", request_bytes("POST", "/v1/record?mode=raw&name=" + QUERY_SECRET,
                                           [("Authorization", "Bearer " + SECRET), ("Content-Length", "0")]), 400),
    ("an unknown XMP mode", request_bytes("POST", "/v1/record?xmp=all",
                                          [("Authorization", "Bearer " + SECRET), ("Content-Length", "0")]), 400),
    ("a zone not offered", request_bytes("POST", "/v1/record?time_zone=Asia/Tokyo",
                                         [("Authorization", "Bearer " + SECRET), ("Content-Length", "0")]), 400),
    ("GET for a record", request_bytes("GET", "/v1/record", [("Authorization", "Bearer " + SECRET)]), 405),
    ("no such endpoint", request_bytes("GET", "/v2/record", [("Authorization", "Bearer " + SECRET)]), 404),
]


@pytest.mark.parametrize("request_, status", [row[1:] for row in REFUSALS], ids=[row[0] for row in REFUSALS])
def test_refusals(guarded, request_, status):
    answer = guarded.raw(request_)
    assert status_of(answer) == status, answer[:200]
    if status == 503:
        assert b"\r\nRetry-After: " in answer
    if b"\r\nContent-Type: application/json\r\n" in answer.split(b"\r\n\r\n", 1)[0]:
        assert strict_json(answer.split(b"\r\n\r\n", 1)[1])["error"]  # says why, as JSON
    else:  # refused by the HTTP library before the service saw it
        assert status in (400, 431)


@pytest.mark.parametrize("options, said", [
    (["--document-timeout", "nan"], "--document-timeout: takes 0.1 to 86400, not nan"),
    (["--receive-timeout", "nan"], "--receive-timeout: takes 0.1 to 86400, not nan"),
    (["--time-zone", "Europe"], 'unknown time zone "Europe"'),
    (["--tokens", "/nonexistent"], "cannot read the token file /nonexistent"),
    (["--allow-host", "http://images.example"], "--allow-host takes HOST or HOST:PORT"),
    (["--allow-host", ""], "--allow-host takes HOST or HOST:PORT"),
    (["--allow-bucket", "s3://scans"], "--allow-bucket takes a bucket's name alone"),
])
def test_settings_that_cannot_serve_stop_the_start(options, said):
    started = subprocess.run([SERVE, "--listen", "127.0.0.1:0"] + options, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=60)
    assert (started.returncode, started.stdout) == (2, b"")
    assert said in started.stderr.decode()


def test_open_endpoints_and_tokens_read_again_on_sighup(guarded):
    assert guarded.request("GET", "/v1/health")[0] == 200
    assert guarded.request("GET", "/v1/ready")[0] == 200
    status, _, body = guarded.request("POST", "/v1/record?name=s.tif&xmp=raw", open(SAMPLE, "rb").read(), AUTH)
    assert status == 200 and strict_json(body)["file"] == "s.tif"
    # A file that cannot serve keeps the tokens read before.
    guarded.tokens.write_text("# none yet\n")
    guarded.process.send_signal(signal.SIGHUP)
    guarded.wait_for_log(r'"event":"reload".*holds no token')
    assert guarded.request("GET", "/metrics", headers=AUTH)[0] == 200
    guarded.tokens.write_text(WRONG + "\n")
    guarded.process.send_signal(signal.SIGHUP)
    guarded.wait_for_log(r'"event":"reload","message":"read 1 tokens again"')
    assert guarded.request("GET", "/metrics", headers=AUTH)[0] == 401
    assert guarded.request("GET", "/metrics", headers={"Authorization": "bearer " + WRONG})[0] == 200
    guarded.tokens.write_text(SECRET + "\n")
    guarded.process.send_signal(signal.SIGHUP)
    guarded.wait_for_log(r'"event":"reload","message":"read 1 tokens again"', count=2)
    assert guarded.request("GET", "/metrics", headers=AUTH)[0] == 200


def test_the_log_is_json_without_secrets(guarded):
    """One JSON object a line, and neither a token, presented or held, nor a query in it."""
    for row in REFUSALS:
        guarded.raw(row[1])
    guarded.request("POST", "/v1/record?name=" + QUERY_SECRET, b"II*\0", AUTH)
    guarded.request("GET", "/v1/health?" + QUERY_SECRET)
    log = guarded.log()
    for secret in (SECRET, WRONG, QUERY_SECRET, "p" * 64):
        assert secret not in log
    assert not re.search(r"[\x00-\x09\x0b-\x1f\x7f]", log)
    entries = [strict_json(line) for line in log.splitlines()]
    statuses = {entry.get("status") for entry in entries if entry.get("path") == "/v1/record"}
    assert {200, 400, 401, 405, 413} <= statuses


def test_sigterm_lets_a_request_under_way_finish(tmp_path):
    s = Server(tmp_path)
    try:
        document = open(SAMPLE, "rb").read()
        with socket.create_connection(("127.0.0.1", s.port), timeout=BOUND) as client:
            # The server has the request once it asks for the body.
            client.sendall(request_bytes("POST", "/v1/record?name=under-way.tif",
                                         [("Content-Length", str(len(document))), ("Expect", "100-continue")]))
            assert client.recv(100).startswith(b"HTTP/1.1 100 Continue\r\n\r\n")
            s.process.send_signal(signal.SIGTERM)
            s.wait_for_log(r'"event":"stopping"')
            # New connections are refused meanwhile.
            with pytest.raises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", s.port), timeout=BOUND).close()
            client.sendall(document)
            answer = receive_all(client)
        assert status_of(answer) == 200, answer
        expected = sievecheck_lines([SAMPLE])[0].replace(json.dumps(SAMPLE).encode(), b'"under-way.tif"')
        assert answer.split(b"\r\n\r\n", 1)[1] == expected
    finally:
        assert s.stop() == 0, s.log()


def test_bodies_held_at_once_are_bounded(tmp_path):
    """With room for one document, a body being uploaded takes the bytes another would need:
    the second is refused when its headers arrive, not after its body has filled the memory."""
    s = Server(tmp_path, "--max-body", "4KiB", "--max-documents", "1", "--queue", "0")
    try:
        with socket.create_connection(("127.0.0.1", s.port), timeout=BOUND) as first:
            first.sendall(request_bytes("POST", "/v1/record", [("Content-Length", "4096"),
                                                               ("Expect", "100-continue")]))
            assert first.recv(100).startswith(b"HTTP/1.1 100 Continue\r\n\r\n")
            status, headers, body = s.request("POST", "/v1/record", b"II*\0" * 4)
            assert status == 503 and headers["Retry-After"] == "1"
            assert "bytes" in strict_json(body)["error"]
            first.sendall(b"\0" * 4096)
            assert status_of(receive_answer(first)) == 200
        assert s.request("POST", "/v1/record", b"II*\0" * 4)[0] == 200
    finally:
        assert s.stop() == 0, s.log()


def test_a_client_that_goes_away_costs_nothing_else(tmp_path):
    """Gone mid-upload, or before its answer: the request ends (the HTTP library may see the
    first only once the connection has been silent for --connection-timeout), and the next
    document is read as ever. The /metrics request that looks is itself one in flight."""
    s = Server(tmp_path, "--connection-timeout", "1")
    try:
        document = open(SAMPLE, "rb").read()
        with socket.create_connection(("127.0.0.1", s.port), timeout=BOUND) as client:
            client.sendall(request_bytes("POST", "/v1/record", [("Content-Length", str(len(document)))],
                                         document[:100]))
        with socket.create_connection(("127.0.0.1", s.port), timeout=BOUND) as client:
            client.sendall(request_bytes("POST", "/v1/record", [("Content-Length", str(len(document)))], document))
        s.wait_for_metric("zudor_serve_requests_in_flight", 1)
        # The request of a client that left ends at once; a document it had sent whole may
        # still be in a reader for a moment, and gives its place back when that read ends.
        s.wait_for_metric("zudor_serve_documents_in_progress", 0)
        status, _, body = s.request("POST", "/v1/record?name=" + SAMPLE, document)
        assert (status, body) == (200, sievecheck_lines([SAMPLE])[0]), s.log()
        assert re.search(r'"path":"/v1/record","status":0,.*"ended":"', s.log()), s.log()
    finally:
        assert s.stop() == 0, s.log()


def test_a_slow_client_holds_neither_a_thread_nor_its_connection(tmp_path):
    """One HTTP thread: a client that sends half its headers and then nothing leaves it free
    for others, and is closed once silent for --connection-timeout."""
    s = Server(tmp_path, "--http-threads", "1", "--connection-timeout", "1")
    try:
        with socket.create_connection(("127.0.0.1", s.port), timeout=BOUND) as slow:
            slow.sendall(b"POST /v1/record HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Le")
            assert s.request("GET", "/v1/health")[0] == 200
            assert receive_all(slow) == b""  # closed without an answer
    finally:
        assert s.stop() == 0, s.log()


@pytest.fixture(scope="module")
def endpoints(tmp_path_factory):
    """Two S3 endpoints on loopback over the same buckets: the one a service may fetch from
    (its bucket 'open' public, so that it serves plain http URLs too), and one it may not,
    whose log must stay empty; and a service allowed the first's address and 'open'."""
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "remote"))
    import servers
    root = tmp_path_factory.mktemp("buckets")
    for bucket in ("open", "closed"):
        (root / bucket).mkdir()
        subprocess.run([os.environ["ZUDOR_SEED_CORPUS"], str(root / bucket)], check=True, stdout=subprocess.DEVNULL)
    allowed = servers.S3Server(str(root), str(root / "allowed"), public=("open", "closed"))
    other = servers.S3Server(str(root), str(root / "other"), public=("open", "closed"))
    s = Server(tmp_path_factory.mktemp("server"), "--allow-host", "127.0.0.1:%d" % allowed.port,
               "--allow-bucket", "open", env=allowed.env())
    try:
        yield s, allowed, other, sorted(os.listdir(root / "open"))
    finally:
        status = s.stop()
        allowed.stop()
        other.stop()
        assert status == 0, s.log()


@pytest.mark.parametrize("xmp", ["parsed", "raw"])
def test_lists_are_sievechecks(endpoints, xmp):
    """URLs and an S3 prefix, the records in order, each the line sievecheck writes; a
    redirect to an address nobody named is not followed, and credentials in a URL reach
    neither the record nor the log."""
    s, allowed, other, names = endpoints
    base = "http://127.0.0.1:%d/open/" % allowed.port
    allowed.faults([{"key": "open/" + names[1], "kind": "status", "status": 302,
                     "location": "http://127.0.0.1:%d/open/%s" % (other.port, names[1])}])
    inputs = [base + names[0], base + names[1], "s3://open/", base.replace("http://", "http://who:sekrit@") + names[2]]
    run = subprocess.run([SIEVECHECK, "--format", "json", "--quiet", "--isolate", "--xmp", xmp, "-",
                          *[a for i in inputs for a in ("-i", i)]],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=BOUND, env=allowed.env())
    # sievecheck follows the redirect (the fault was spent on it): its record for that URL differs.
    assert other.log(), run.stderr
    allowed.faults([{"key": "open/" + names[1], "kind": "status", "status": 302,
                     "location": "http://127.0.0.1:%d/open/%s" % (other.port, names[1])}])
    status, headers, body = s.request("POST", "/v1/records?xmp=" + xmp, "\r\n".join(inputs).encode() + b"\n\n")
    assert status == 200 and headers["Content-Type"] == "application/x-ndjson", body
    lines, expected = body.splitlines(keepends=True), run.stdout.splitlines(keepends=True)
    assert len(lines) == len(expected) == 3 + len(names)
    assert lines[:1] + lines[2:] == expected[:1] + expected[2:]
    assert "redirected (HTTP 302), not followed" in strict_json(lines[1])["error"]
    assert other.log() == [], "the service fetched from an address it was not given"
    assert b"sekrit" not in body and "sekrit" not in s.log()


@pytest.mark.parametrize("line, status, said", [
    ("http://127.0.0.1:{other}/open/a.tif", 403, "127.0.0.1:{other} is not among the hosts"),
    ("http://localhost:{allowed}/open/a.tif", 403, "localhost:{allowed} is not among the hosts"),
    ("http://127.0.0.1:{allowed}@127.0.0.1:{other}/open/a.tif", 403, "127.0.0.1:{other} is not among"),
    ("http://127.0.0.1:{allowed}\\@evil/open/a.tif", 403, "not a plain name or address"),
    ("s3://closed/", 403, "the bucket closed is not among"),
    ("/etc/passwd", 400, "this service reads no local path"),
    ("", 400, "the list names nothing"),
])
def test_lists_fetch_only_what_the_service_was_given(endpoints, line, status, said):
    s, allowed, other, _ = endpoints
    ports = {"allowed": allowed.port, "other": other.port}
    allowed.log(), other.log()  # what earlier tests fetched
    body = "s3://open/\n" + line.format(**ports) if line else "\n"
    answer_status, _, answer = s.request("POST", "/v1/records", body.encode())
    assert answer_status == status and said.format(**ports) in strict_json(answer)["error"], answer
    assert allowed.log() == [] and other.log() == []


def test_a_list_whose_client_goes_away_costs_nothing_else(endpoints):
    """Gone after the first bytes of a long answer: the run stops or ends, its request ends,
    and the next list is answered as ever."""
    s, allowed, _, names = endpoints
    body = ("s3://open/\n" * 40).encode()
    with socket.create_connection(("127.0.0.1", s.port), timeout=BOUND) as client:
        client.sendall(request_bytes("POST", "/v1/records", [("Content-Length", str(len(body)))], body))
        assert client.recv(100).startswith(b"HTTP/1.1 200")
    s.wait_for_metric("zudor_serve_requests_in_flight", 1)
    status, _, answer = s.request("POST", "/v1/records", b"s3://open/")
    assert status == 200 and len(answer.splitlines()) == len(names)
    allowed.log()
