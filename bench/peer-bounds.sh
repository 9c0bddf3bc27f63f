#!/bin/sh
# What misbehaving peers make kerbolan_ssl keep: each case starts the
# program afresh in a scratch site on loopback ports it picks itself, lets
# an adversary loose on it, and meanwhile once a second asks as a newcomer
# for a file over HTTP, the same over HTTPS and a CGI script (curl, 5 s
# wait each). It prints one row per case and scheme: peak resident memory
# (VmHWM), resident memory as the adversary ends (VmRSS), the most
# descriptors held (/proc/PID/fd, sampled ten times a second) against the
# descriptor limit, and the newcomers served and their longest time (with
# the second of the case it was asked at).
#   sh bench/peer-bounds.sh [folder holding kerbolan_ssl] [case ...]
#   e.g. sh bench/peer-bounds.sh build/release/app pipeline unread-files
# Cases (all by default):
#   pipeline      one peer pipelines requests for a missing page as fast as
#                 it can and reads every answer (PIPE_HTTP bytes over HTTP,
#                 1 GB by default; PIPE_HTTPS over HTTPS through openssl
#                 s_client, 600 MB; at most PIPE_SECONDS, 120, each)
#   unread-files  40 peers with a 4 KiB receive window pipeline 200 requests
#                 each for a 17 KiB file and never read (limit 1024)
#   unread-script 40 such peers ask for a 60 MiB CGI answer each
#   unread-small-script  300 such peers ask for a 900 KiB CGI answer each
#                 (just under what one answer may keep in memory)
#   uploads       700 peers upload 2,000,000 bytes to a CGI script, 64 KiB a
#                 second (limit 1024)
#   stderr        the program's standard error is a FIFO nobody reads; a PHP
#                 page and a CGI script each write 2 KB to their standard
#                 error, 40 requests each
#   console       php-cgi missing from the PATH (20 PHP requests in 2 s), and
#                 a spool that cannot be made (TMPDIR names no folder): the
#                 lines the console shows
#   flood         peers that reconnect as fast as they are closed, each
#                 sending a fragment and then nothing, for HOLD seconds: 900
#                 one-byte ("G") peers on HTTP, then 900 two-byte
#                 ("\x16\x03", the start of a TLS record) peers on HTTPS (limit
#                 1024), then 3,800 silent peers on HTTPS (limit 4096, a
#                 common default); the notes say how many newcomers were served within
#                 1 s and how many peers were closed (FLOOD_PEERS and
#                 FLOOD_LIMIT change the first two's 900 and 1024)
# Runs by hand; needs python3, curl, openssl, php-cgi (stderr case). Writes
# only below a scratch folder in /tmp (the uploads case spools up to 1.4 GB
# of request bodies in TMPDIR, the script case up to the 1 GiB budget).
set -eu
BIN=${1:-build/release/app}
[ $# -ge 1 ] && shift
KERBOLAN=$(cd "$BIN" && pwd)/kerbolan_ssl
[ -x "$KERBOLAN" ] || { echo "no kerbolan program at $KERBOLAN (build it first)"; exit 1; }
exec python3 - "$KERBOLAN" "$@" <<'PYTHON'
import os, resource, shutil, signal, socket, ssl, subprocess, sys, tempfile, threading, time

KERBOLAN = sys.argv[1]
ALL = ["pipeline", "unread-files", "unread-script", "unread-small-script", "uploads", "stderr", "console", "flood"]
CASES = sys.argv[2:] or ALL
PIPE_HTTP = int(os.environ.get("PIPE_HTTP", 1000 * 1000 * 1000))
PIPE_HTTPS = int(os.environ.get("PIPE_HTTPS", 600 * 1000 * 1000))
PIPE_SECONDS = float(os.environ.get("PIPE_SECONDS", 120))
HOLD = float(os.environ.get("HOLD", 30))
FLOOD_PEERS = int(os.environ.get("FLOOD_PEERS", 900))
FLOOD_LIMIT = int(os.environ.get("FLOOD_LIMIT", 1024))
rows = []


def make_site():
    site = tempfile.mkdtemp(prefix="kl_bounds.")
    os.chmod(site, 0o755)
    def write(name, content, mode=0o644):
        path = os.path.join(site, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content if isinstance(content, bytes) else content.encode())
        os.chmod(path, mode)
    write("index.html", "home\n")
    write("a.txt", "a\n")
    write("f17k.bin", b"x" * 17 * 1024)
    write("cgi-bin/hello.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\necho hello\n", 0o755)
    write("cgi-bin/big.sh", "#!/bin/sh\nprintf 'Content-Type: application/octet-stream\\r\\n\\r\\n'\n"
          "head -c \"$QUERY_STRING\" /dev/zero\n", 0o755)
    write("cgi-bin/upload.sh", "#!/bin/sh\ncat >/dev/null\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\necho ok\n", 0o755)
    write("cgi-bin/warn.sh", "#!/bin/sh\nhead -c 2000 /dev/zero | tr '\\0' w >&2\necho >&2\n"
          "printf 'Content-Type: text/plain\\r\\n\\r\\n'\necho ok\n", 0o755)
    write("warn.php", "<?php error_log(str_repeat('w', 2000)); echo \"ok\\n\";")
    write("kerbolan.xml", "<kerbolan>\n  <kerbolanserver port=\"0\"/>\n  <kerbolanserverssl port='0'/>\n</kerbolan>\n")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "privkey.pem",
                    "-out", "cacert.pem", "-days", "2", "-subj", "/CN=127.0.0.1"], cwd=site,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return site


class Server:
    """kerbolan_ssl in the site folder, its ports read from its listening file."""

    def __init__(self, site, nofile=None, environment=None, errors_to=None):
        self.site = site
        listening = os.path.join(site, "listening.txt")
        env = dict(os.environ, KERBOLAN_LISTENING_FILE=listening)
        env.update(environment or {})
        def limit():
            if nofile:
                resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))
        self.out = open(os.path.join(site, "stdout.txt"), "wb")
        self.err = errors_to if errors_to is not None else open(os.path.join(site, "stderr.txt"), "wb")
        self.process = subprocess.Popen([KERBOLAN], cwd=site, env=env, stdin=subprocess.PIPE, stdout=self.out,
                                        stderr=self.err, preexec_fn=limit)
        self.pid = self.process.pid
        self.ports = {}
        for _ in range(500):
            try:
                for line in open(listening).read().splitlines():
                    fields = line.split()
                    if len(fields) == 3:
                        self.ports.setdefault(fields[0], int(fields[2]))
            except OSError:
                pass
            if "http" in self.ports and "https" in self.ports:
                break
            time.sleep(0.02)
        else:
            raise SystemExit("kerbolan_ssl did not listen:\n" + self.errors())

    def status(self, key):
        for line in open("/proc/%d/status" % self.pid):
            if line.startswith(key + ":"):
                return int(line.split()[1])
        return 0

    def descriptors(self):
        try:
            return len(os.listdir("/proc/%d/fd" % self.pid))
        except OSError:
            return 0

    def limit(self):
        for line in open("/proc/%d/limits" % self.pid):
            if line.startswith("Max open files"):
                return int(line.split()[3])
        return 0

    def output(self):
        return open(os.path.join(self.site, "stdout.txt"), errors="replace").read()

    def errors(self):
        try:
            return open(os.path.join(self.site, "stderr.txt"), errors="replace").read()
        except OSError:
            return ""

    def stop(self):
        try:
            self.process.stdin.write(b"quit\n")
            self.process.stdin.flush()
            self.process.wait(15)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()
        self.out.close()


class Watch:
    """Newcomers once a second and the descriptor count ten times a second."""

    def __init__(self, server):
        self.server = server
        self.most = 0
        self.started = time.time()
        self.done = threading.Event()
        self.probes = {"http": [], "https": [], "cgi": []}
        self.threads = [threading.Thread(target=self.count, daemon=True),
                        threading.Thread(target=self.probe, daemon=True)]
        for t in self.threads:
            t.start()

    def count(self):
        while not self.done.wait(0.1):
            self.most = max(self.most, self.server.descriptors())

    def probe(self):
        http = "http://127.0.0.1:%d" % self.server.ports["http"]
        https = "https://127.0.0.1:%d" % self.server.ports["https"]
        while not self.done.is_set():
            started = time.time()
            for kind, url in (("http", http + "/index.html"), ("https", https + "/index.html"),
                              ("cgi", http + "/cgi-bin/hello.sh")):
                got = subprocess.run(["curl", "-sk", "-o", "/dev/null", "-m", "5", "-w", "%{http_code} %{time_total}",
                                      url], stdout=subprocess.PIPE, text=True).stdout.split()
                code, seconds = (got + ["000", "5"])[:2]
                self.probes[kind].append((code, float(seconds), started - self.started))
            self.done.wait(max(0.0, 1.0 - (time.time() - started)))

    def finish(self):
        self.done.set()
        for t in self.threads:
            t.join()

    def summary(self, kind):
        got = self.probes[kind]
        served = [(s, at) for code, s, at in got if code == "200"]
        slowest = max(served) if served else (float("nan"), 0)
        return "%d/%d %.2fs@%ds" % (len(served), len(got), slowest[0], slowest[1])


def row(case, scheme, server, watch, note):
    watch.finish()
    rows.append((case, scheme, "%.1f" % (server.status("VmHWM") / 1024.0), "%.1f" % (server.status("VmRSS") / 1024.0),
                 "%d/%d" % (watch.most, server.limit()),
                 watch.summary("http"), watch.summary("https"), watch.summary("cgi"), note))
    print("  ".join(rows[-1]), flush=True)


def connect(server, scheme, receive_buffer=0):
    s = socket.socket()
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.connect(("127.0.0.1", server.ports[scheme]))
    if scheme == "https":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        s = context.wrap_socket(s)
    return s


def send_quietly(s, data, seconds):
    """Sends what the server takes within the time; a server that stops reading is no error."""
    s.settimeout(seconds)
    try:
        s.sendall(data)
    except OSError:
        pass


def pipeline(scheme):
    total = PIPE_HTTP if scheme == "http" else PIPE_HTTPS
    site = make_site()
    server = Server(site)
    watch = Watch(server)
    batch = b"GET /x HTTP/1.1\r\nHost: a\r\n\r\n" * 100000
    sent = 0
    answered = [0]
    deadline = time.time() + PIPE_SECONDS
    if scheme == "http":
        s = socket.create_connection(("127.0.0.1", server.ports["http"]))
        def read():
            while True:
                data = s.recv(1 << 20)
                if not data:
                    break
                answered[0] += len(data)
        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        while sent < total and time.time() < deadline:
            s.sendall(batch)
            sent += len(batch)
        s.shutdown(socket.SHUT_WR)
        reader.join(30)
        s.close()
    else:
        client = subprocess.Popen(["openssl", "s_client", "-quiet", "-connect", "127.0.0.1:%d" % server.ports["https"]],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        def read():
            while True:
                data = client.stdout.read1(1 << 20)
                if not data:
                    break
                answered[0] += len(data)
        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        try:
            while sent < total and time.time() < deadline:
                client.stdin.write(batch)
                sent += len(batch)
            client.stdin.close()
        except OSError:
            pass
        reader.join(30)
        client.kill()
        client.wait()
    row("pipeline", scheme, server, watch, "%d MB sent, %d MB of answers read" % (sent // 10**6, answered[0] // 10**6))
    server.stop()
    shutil.rmtree(site, ignore_errors=True)


def unread(case, scheme, request, count, nofile):
    site = make_site()
    server = Server(site, nofile=nofile)
    watch = Watch(server)
    peers = []
    def one():
        try:
            s = connect(server, scheme, 4096)
            peers.append(s)
            send_quietly(s, request, HOLD)
        except OSError:
            pass
    senders = [threading.Thread(target=one, daemon=True) for _ in range(count)]
    for t in senders:
        t.start()
    time.sleep(HOLD)
    row(case, scheme, server, watch, "%d peers connected; stderr: %s" % (len(peers), brief(server.errors())))
    for s in peers:
        s.close()
    server.stop()
    shutil.rmtree(site, ignore_errors=True)


def flood_peers(port, count, fragment, seconds, closed):
    """count peers on the port, each sending the fragment and nothing more, reconnected as soon as the server
    closes one, for the time; the closings seen are added to closed (a shared counter)."""
    import selectors
    selector = selectors.DefaultSelector()
    end = time.time() + seconds
    def open_one():
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        except OSError:
            s.close()
            return
        selector.register(s, selectors.EVENT_WRITE)
    for _ in range(count):
        open_one()
    ended = 0
    while time.time() < end:
        for key, events in selector.select(0.2):
            s = key.fileobj
            if events & selectors.EVENT_WRITE and key.events & selectors.EVENT_WRITE:
                try:
                    if fragment:
                        s.send(fragment)
                    selector.modify(s, selectors.EVENT_READ)
                    continue
                except OSError:
                    pass
            else:
                try:
                    if s.recv(4096):
                        continue
                except BlockingIOError:
                    continue
                except OSError:
                    pass
            selector.unregister(s)
            s.close()
            ended += 1
            open_one()
        # Peers refused at connect are opened again too.
        while len(selector.get_map()) < count and time.time() < end:
            before = len(selector.get_map())
            open_one()
            if len(selector.get_map()) == before:
                break
    for key in list(selector.get_map().values()):
        key.fileobj.close()
    with closed.get_lock():
        closed.value += ended


def flood(scheme, count, fragment, nofile, label):
    import multiprocessing
    site = make_site()
    server = Server(site, nofile=nofile)
    closed = multiprocessing.Value("q", 0)
    workers = 4
    floods = [multiprocessing.Process(target=flood_peers, args=(server.ports[scheme], count // workers, fragment,
                                                                  HOLD, closed)) for _ in range(workers)]
    # Forked before the newcomers' thread starts: a fork while it waits for
    # curl would keep curl's output pipe open in the flood until it ends.
    for f in floods:
        f.start()
    watch = Watch(server)
    for f in floods:
        f.join(HOLD + 30)
    within = []
    for kind in ("http", "https", "cgi"):
        got = watch.probes[kind]
        within.append("%s %d/%d within 1 s" % (kind, sum(1 for code, s, _ in got if code == "200" and s <= 1.0),
                                               len(got)))
    row("flood", "%s %d %s" % (scheme, count, label), server, watch,
        "%s; %d peers closed (%.0f a second); stderr: %s" % (", ".join(within), closed.value, closed.value / HOLD,
                                                             brief(server.errors())))
    server.stop()
    shutil.rmtree(site, ignore_errors=True)


def brief(text):
    lines = [l for l in text.splitlines() if l.strip()]
    return "%d lines%s" % (len(lines), (", first: " + lines[0][:100]) if lines else "")


def uploads(scheme):
    site = make_site()
    server = Server(site, nofile=1024)
    watch = Watch(server)
    codes = {}
    lock = threading.Lock()
    length = 2000000
    def one():
        code = "none"
        s = None
        try:
            s = connect(server, scheme)
            s.settimeout(HOLD + 30)
            s.sendall(b"POST /cgi-bin/upload.sh HTTP/1.1\r\nHost: a\r\nContent-Type: application/octet-stream\r\n"
                      b"Content-Length: %d\r\nConnection: close\r\n\r\n" % length)
            left = length
            piece = b"u" * 65536
            end = time.time() + HOLD
            while left > 0:
                n = min(left, len(piece))
                s.sendall(piece[:n])
                left -= n
                time.sleep(max(0.0, min(1.0, (end - time.time()) * n / max(left, 1))))
        except OSError as e:
            # A refused body is answered at once; what the peer still sent
            # may have ended the connection.
            code = type(e).__name__
        try:
            answer = b""
            while s is not None and b"\r\n" not in answer:
                data = s.recv(4096)
                if not data:
                    break
                answer += data
            if answer.count(b" "):
                code = answer.split(b" ")[1].decode()
        except OSError:
            pass
        if s is not None:
            s.close()
        with lock:
            codes[code] = codes.get(code, 0) + 1
    senders = [threading.Thread(target=one, daemon=True) for _ in range(700)]
    for t in senders:
        t.start()
    for t in senders:
        t.join(HOLD + 60)
    row("uploads", scheme, server, watch, "answers %s; stderr: %s" % (sorted(codes.items()), brief(server.errors())))
    server.stop()
    shutil.rmtree(site, ignore_errors=True)


def stderr_case():
    site = make_site()
    fifo = os.path.join(site, "errors.fifo")
    os.mkfifo(fifo)
    # Opened for reading (so the program can open it) and never read.
    holder = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    errors = open(fifo, "wb")
    server = Server(site, errors_to=errors)
    watch = Watch(server)
    notes = []
    for path in ("/warn.php", "/cgi-bin/warn.sh"):
        served, slowest = 0, 0.0
        for _ in range(40):
            got = subprocess.run(["curl", "-s", "-o", "/dev/null", "-m", "5", "-w", "%{http_code} %{time_total}",
                                  "http://127.0.0.1:%d%s" % (server.ports["http"], path)],
                                 stdout=subprocess.PIPE, text=True).stdout.split()
            code, seconds = (got + ["000", "5"])[:2]
            served += code == "200"
            slowest = max(slowest, float(seconds))
        notes.append("%s %d/40 slowest %.2fs" % (path, served, slowest))
    row("stderr", "http", server, watch, "; ".join(notes))
    server.stop()
    errors.close()
    os.close(holder)
    shutil.rmtree(site, ignore_errors=True)


def console_case():
    site = make_site()
    # A PATH without php-cgi (the scripts name their shell in full).
    server = Server(site, environment={"PATH": "/nonexistent"})
    watch = Watch(server)
    codes = []
    started = time.time()
    for _ in range(20):
        codes.append(subprocess.run(["curl", "-s", "-o", "/dev/null", "-m", "5", "-w", "%{http_code}",
                                     "http://127.0.0.1:%d/warn.php" % server.ports["http"]],
                                    stdout=subprocess.PIPE, text=True).stdout)
        time.sleep(0.1)
    elapsed = time.time() - started
    time.sleep(1.2)
    lines = [l for l in server.errors().splitlines() if l.strip()]
    row("console", "php-cgi missing", server, watch,
        "answers %s in %.1fs; %d lines on stderr: %s" % (sorted(set(codes)), elapsed, len(lines), " | ".join(lines)))
    server.stop()
    shutil.rmtree(site, ignore_errors=True)

    site = make_site()
    server = Server(site, environment={"TMPDIR": os.path.join(site, "no-such-folder")})
    watch = Watch(server)
    got = subprocess.run(["curl", "-s", "-o", "/dev/null", "-m", "10", "-w", "%{http_code}", "--data-binary", "@-",
                          "-H", "Content-Type: application/octet-stream",
                          "http://127.0.0.1:%d/cgi-bin/upload.sh" % server.ports["http"]],
                         input=b"u" * 2000000, stdout=subprocess.PIPE).stdout.decode()
    time.sleep(0.5)
    lines = [l for l in server.errors().splitlines() if l.strip()]
    row("console", "spool fails", server, watch, "answer %s; %d lines on stderr: %s" % (got, len(lines),
                                                                                      " | ".join(lines)))
    server.stop()
    shutil.rmtree(site, ignore_errors=True)


print("load: " + open("/proc/loadavg").read().strip(), flush=True)
for case in CASES:
    if case == "pipeline":
        pipeline("http")
        pipeline("https")
    elif case == "unread-files":
        request = b"GET /f17k.bin HTTP/1.1\r\nHost: a\r\n\r\n" * 200
        for scheme in ("http", "https"):
            unread("unread-files", scheme, request, 40, 1024)
    elif case == "unread-script":
        request = b"GET /cgi-bin/big.sh?62914560 HTTP/1.1\r\nHost: a\r\n\r\n"
        for scheme in ("http", "https"):
            unread("unread-script", scheme, request, 40, None)
    elif case == "unread-small-script":
        request = b"GET /cgi-bin/big.sh?921600 HTTP/1.1\r\nHost: a\r\n\r\n"
        for scheme in ("http", "https"):
            unread("unread-small-script", scheme, request, 300, None)
    elif case == "uploads":
        uploads("http")
        uploads("https")
    elif case == "stderr":
        stderr_case()
    elif case == "console":
        console_case()
    elif case == "flood":
        flood("http", FLOOD_PEERS, b"G", FLOOD_LIMIT, "'G'")
        flood("https", FLOOD_PEERS, b"\x16\x03", FLOOD_LIMIT, "'\\x16\\x03'")
        flood("https", 3800, b"", 4096, "silent")
    else:
        raise SystemExit("unknown case " + case + " (cases: " + " ".join(ALL) + ")")

header = ("case", "scheme", "peak RSS MiB", "RSS at end", "peak fds/limit", "newcomer HTTP", "HTTPS", "CGI", "notes")
widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header) - 1)]
print("\nload: " + open("/proc/loadavg").read().strip())
print("newcomers: served/asked, the longest time of those served @ when it was asked (s from the start)")
for r in [header] + rows:
    print("  ".join(str(v).ljust(w) for v, w in zip(r, widths)) + "  " + r[-1])
PYTHON
