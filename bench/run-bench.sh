#!/bin/sh
# Serves one folder with kerbolan_ssl, with lighttpd (mod_cgi for CGI and
# for PHP through php-cgi, mod_openssl for HTTPS) and with nginx (one worker,
# files only) on loopback and prints, side by side: requests per second,
# latency (p50, p99) and the server's CPU time per request (user plus system
# time of the server's processes over the run, from /proc, divided by the
# requests answered) for a 1 KiB and a 100 KiB file at 50 and 500 keep-alive
# connections, the same files over HTTPS at 50 connections, CGI and PHP; the
# ratios kerbolan/lighttpd of throughput and of CPU per request; then
# kerbolan's system calls and context switches per
# 1 KiB request on plain HTTP (over a fixed number of requests), the system
# calls per kept-alive 1 KiB request on one connection of every server
# (strace), kerbolan's peak resident memory under load and while a 1 GiB
# file is downloaded; then connection churn: new connections per second
# without keep-alive (ab, one connection per request, 10 at a time) with
# each server on one processor of its own, and each server's CPU time in
# the 10 s after the load (a server that is done with the load uses none)
# and kerbolan's resident memory before and after. The memory of waiting
# kept-alive connections (WAITING of them, 4,000 by default, each answered
# once and then silent) is the growth of each server's resident memory
# divided by their count, for kerbolan and lighttpd. Then the lock
# acquisitions per kept-alive 1 KiB request on one connection, lock by lock
# (bench/lockcount: a preloaded counter, a run of one request subtracted);
# and the equal-workers rows: lighttpd (server.max-worker) and nginx
# (worker_processes) given as many workers as kerbolan has receive loops,
# 200 connections, 4 wrk threads, 1 KiB and 100 KiB. Then the one-worker
# rows: a second kerbolan_ssl allowed two processors (so that it makes one
# receive loop) against lighttpd and nginx with one worker each, all three
# on the same two processors and wrk on the others, 50 connections, 2 wrk
# threads, 1 KiB and 100 KiB, with CPU time per request. The equal-workers
# and one-worker rows measure the three servers in turn, ROUNDS times (5 by
# default), and print the medians of the ratios of each round.
#   sh bench/run-bench.sh [folder holding the kerbolan programs]
#   ONLY=churn CHURN=2000 sh bench/run-bench.sh   (the churn case alone)
#   ONLY=waiting sh bench/run-bench.sh            (the waiting connections)
#   ONLY=locks sh bench/run-bench.sh              (the lock count alone)
#   ONLY=equal sh bench/run-bench.sh              (the equal-workers rows)
#   ONLY=one sh bench/run-bench.sh                (the one-worker rows)
# Runs by hand. What it needs and misses it installs with apt-get: wrk,
# lighttpd, lighttpd-mod-openssl (lighttpd's TLS module, a package of its
# own on Debian), nginx-light, php-cgi, openssl, apache2-utils (ab); perf
# (linux-perf) or strace for the per-request counts.
set -eu
BIN=${1:-build/release/app}
KERBOLAN=$(cd "$BIN" && pwd)/kerbolan_ssl
DURATION=${DURATION:-10}
THREADS=${THREADS:-4}
# Requests of the per-request count of system calls and context switches.
COUNTED=${COUNTED:-2000}
# Connections of the churn case.
CHURN=${CHURN:-20000}
# Connections of the waiting-connections case.
WAITING=${WAITING:-4000}
# Rounds of the equal-workers and one-worker rows (each round runs every
# server for DURATION seconds). Runs next to each other still differ by up
# to a third on this kind of machine, for any server, so the median takes
# five.
ROUNDS=${ROUNDS:-5}
# "churn" (or files, counts, memory, waiting, locks, equal) runs only that
# case; empty runs everything.
ONLY=${ONLY:-}
want() { [ -z "$ONLY" ] || [ "$ONLY" = "$1" ]; }

need=""
command -v wrk >/dev/null 2>&1 || need="$need wrk"
command -v lighttpd >/dev/null 2>&1 || need="$need lighttpd"
[ -e /usr/lib/lighttpd/mod_openssl.so ] || need="$need lighttpd-mod-openssl"
command -v nginx >/dev/null 2>&1 || need="$need nginx-light"
command -v php-cgi >/dev/null 2>&1 || need="$need php-cgi"
command -v openssl >/dev/null 2>&1 || need="$need openssl"
command -v ab >/dev/null 2>&1 || need="$need apache2-utils"
command -v taskset >/dev/null 2>&1 || need="$need util-linux"
command -v strace >/dev/null 2>&1 || need="$need strace"
if [ -n "$need" ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing:$need"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $need >/dev/null
fi
[ -x "$KERBOLAN" ] || { echo "no kerbolan program at $KERBOLAN (build it first)"; exit 1; }

WORK=$(mktemp -d /tmp/kl_bench.XXXXXX)
chmod 755 "$WORK" # nginx's worker runs as another user
SITE=$WORK/site
mkdir -p "$SITE/cgi-bin"
head -c 1024 /dev/urandom > "$SITE/1k.bin"
head -c 102400 /dev/urandom > "$SITE/100k.bin"
truncate -s 1G "$SITE/1g.bin"
printf '#!/bin/sh\nprintf "Content-Type: text/plain\\r\\n\\r\\n"\necho hello from cgi\n' > "$SITE/cgi-bin/hello.sh"
# One self-signed certificate for both servers (kerbolan reads cacert.pem and
# privkey.pem from its folder; lighttpd one file holding both).
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
  -keyout "$SITE/privkey.pem" -out "$SITE/cacert.pem" 2>/dev/null
cat "$SITE/cacert.pem" "$SITE/privkey.pem" > "$WORK/lighttpd.pem"
chmod +x "$SITE/cgi-bin/hello.sh"
printf '<?php echo "hello from php\\n";\n' > "$SITE/hello.php"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
KP=$(free_port); KPS=$(free_port); LP=$(free_port); LPS=$(free_port); NP=$(free_port); NPS=$(free_port)
printf '<kerbolan><kerbolanserver address="127.0.0.1" port="%s"/><kerbolanserverssl port="%s"/></kerbolan>\n' "$KP" "$KPS" > "$SITE/kerbolan.xml"

cat > "$WORK/lighttpd.conf" <<CONF
server.document-root = "$SITE"
server.port = $LP
server.bind = "127.0.0.1"
server.modules = ("mod_cgi", "mod_openssl", "mod_accesslog")
# kerbolan prints a line for every answer: the peers write theirs too.
accesslog.filename = "$WORK/lighttpd.access"
server.max-keep-alive-requests = 100000
server.max-fds = 8192
server.max-connections = 6000
# The waiting connections stay open while they are counted.
server.max-keep-alive-idle = 120
server.errorlog = "$WORK/lighttpd.err"
cgi.assign = (".php" => "/usr/bin/php-cgi", ".sh" => "")
mimetype.assign = (".bin" => "application/octet-stream")
\$SERVER["socket"] == "127.0.0.1:$LPS" {
  ssl.engine = "enable"
  ssl.pemfile = "$WORK/lighttpd.pem"
}
CONF

# nginx with one worker, as a second peer for the file rows (it runs no CGI
# of its own). Every server writes a line for every answer: kerbolan prints
# its access log, lighttpd and nginx write theirs to a file.
cat > "$WORK/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $WORK/nginx.pid;
error_log $WORK/nginx.err;
events { worker_connections 4096; }
http {
  access_log $WORK/nginx.access;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path $WORK/nginx-body;
  types { application/octet-stream bin; }
  server { listen 127.0.0.1:$NP; root $SITE; }
  server {
    listen 127.0.0.1:$NPS ssl;
    ssl_certificate $SITE/cacert.pem;
    ssl_certificate_key $SITE/privkey.pem;
    root $SITE;
  }
}
CONF

ulimit -n 8192 2>/dev/null || true
mkfifo "$WORK/in"
(cd "$SITE" && exec "$KERBOLAN" < "$WORK/in" > "$WORK/kerbolan.out" 2> "$WORK/kerbolan.err") &
KPID=$!
exec 9> "$WORK/in"
lighttpd -D -f "$WORK/lighttpd.conf" &
LPID=$!
nginx -e "$WORK/nginx.err" -c "$WORK/nginx.conf" 2>/dev/null &
NPID=$!
cleanup() {
  [ -z "${EQUAL_PIDS:-}" ] || kill $EQUAL_PIDS 2>/dev/null || true
  [ -z "${OPID:-}" ] || kill "$OPID" 2>/dev/null || true
  echo quit >&9 2>/dev/null || true
  exec 9>&- || true
  kill "$LPID" "$NPID" 2>/dev/null || true
  wait "$KPID" 2>/dev/null || true
  wait "$LPID" 2>/dev/null || true
  wait "$NPID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

wait_port() { i=0; while ! curl -s -o /dev/null "http://127.0.0.1:$1/1k.bin"; do i=$((i+1)); [ $i -lt 200 ] || { echo "port $1 not up"; exit 1; }; sleep 0.05; done; }
wait_port "$KP"; wait_port "$LP"; wait_port "$NP"
i=0; while ! curl -sk -o /dev/null "https://127.0.0.1:$KPS/1k.bin"; do i=$((i+1)); [ $i -lt 200 ] || { echo "port $KPS not up"; exit 1; }; sleep 0.05; done

# CPU time (user plus system, in clock ticks) of a server: its process, its
# live children (nginx's worker) and the children it has waited for (CGI
# programs and php-cgi, for kerbolan and lighttpd alike).
TICK=$(getconf CLK_TCK)
cpu_ticks() {
  for p in $1 $(pgrep -P "$1"); do
    sed 's/^.*) //' /proc/"$p"/stat 2>/dev/null
  done | awk '{ t += $12 + $13 + $14 + $15 } END { print t + 0 }'
}
# One wrk run against the server with process id $3: prints
# "rps p50 p99 errors cpu-us-per-request"
measure() {
  before=$(cpu_ticks "$3")
  out=$(${WRK_PIN:-} wrk -t"$THREADS" -c"$2" -d"${DURATION}s" --timeout 10s --latency "$1" 2>&1)
  after=$(cpu_ticks "$3")
  rps=$(printf '%s\n' "$out" | awk '/Requests\/sec/ {print $2}')
  p50=$(printf '%s\n' "$out" | awk '$1=="50%" {print $2}')
  p99=$(printf '%s\n' "$out" | awk '$1=="99%" {print $2}')
  n=$(printf '%s\n' "$out" | awk '/requests in/ {print $1}')
  cpu=$(awk -v t="$((after - before))" -v hz="$TICK" -v n="${n:-0}" 'BEGIN { if (n > 0) printf "%.1fus", t * 1e6 / hz / n; else print "-" }')
  errs=$(printf '%s\n' "$out" | awk '/Socket errors/ {gsub(",","",$0); print $4+$6+$8+$10} /Non-2xx/ {print "non2xx:"$5}' | tr '\n' ' ')
  echo "${rps:-0} ${p50:--} ${p99:--} ${errs:-0} $cpu"
}
rss_peak() { awk '/VmHWM/ {print $2" kB"}' /proc/"$KPID"/status; }
rss_now() { awk '/VmRSS/ {print $2}' /proc/"$KPID"/status; }

if want files; then
printf '%-22s | %-42s | %-42s | %-42s | %s\n' "case" "kerbolan rps p50 p99 errors cpu/req" "lighttpd rps p50 p99 errors cpu/req" \
  "nginx (1 worker) rps p50 p99 errors cpu/req" "ratio rps, cpu/req (kerbolan/lighttpd)"
# row name path connections [scheme [nginx: "no" for rows it cannot serve]]
row() {
  if [ "${4:-http}" = https ]; then kbase="https://127.0.0.1:$KPS"; lbase="https://127.0.0.1:$LPS"; nbase="https://127.0.0.1:$NPS"
  else kbase="http://127.0.0.1:$KP"; lbase="http://127.0.0.1:$LP"; nbase="http://127.0.0.1:$NP"; fi
  k=$(measure "$kbase$2" "$3" "$KPID")
  l=$(measure "$lbase$2" "$3" "$LPID")
  if [ "${5:-yes}" = no ]; then n="-"; else n=$(measure "$nbase$2" "$3" "$NPID"); fi
  # Throughput ratio from the first fields, CPU ratio from the last ("12.3us").
  ratio=$(echo "$k|$l" | awk -F'|' '{ split($1, a, " "); split($2, b, " ")
      r = (b[1] > 0) ? sprintf("%.2f", a[1] / b[1]) : "-"
      ka = a[length(a)] + 0; lb = b[length(b)] + 0
      print r ", " ((lb > 0) ? sprintf("%.2f", ka / lb) : "-") }')
  printf '%-22s | %-42s | %-42s | %-42s | %s\n' "$1" "$k" "$l" "$n" "$ratio"
}
row "1 KiB, 50 conn" /1k.bin 50
row "1 KiB, 500 conn" /1k.bin 500
row "100 KiB, 50 conn" /100k.bin 50
row "100 KiB, 500 conn" /100k.bin 500
row "HTTPS 1 KiB, 50 conn" /1k.bin 50 https
row "HTTPS 100 KiB, 50 conn" /100k.bin 50 https
row "CGI, 10 conn" /cgi-bin/hello.sh 10 http no
row "PHP, 10 conn" /hello.php 10 http no
echo "kerbolan peak resident memory under load: $(rss_peak)"
fi

# System calls and context switches per 1 KiB request on plain HTTP, counted
# over every thread of the server: a fixed number of keep-alive requests on
# one connection (curl's URL range: no two requests overlap, so nothing is
# batched), and a wrk run at 50 connections divided by the requests it made.
# perf counts the server for exactly as long as its command (the client)
# runs; strace is stopped with TERM, since a command started in the
# background of a script ignores INT.
COUNTED_URL="http://127.0.0.1:$KP/1k.bin?[1-$COUNTED]"
if ! want counts; then
  :
elif command -v perf >/dev/null 2>&1 && perf stat -e raw_syscalls:sys_enter -p "$KPID" -- true >/dev/null 2>&1; then
  per_request() { # label requests
    awk -F, -v n="$2" -v label="$1" '$3 ~ /sys_enter$/ {c=$1} $3=="context-switches" {x=$1} $3 ~ /sched_yield/ {y=$1}
      END { printf "kerbolan per 1 KiB request, %s (%d requests, perf): %.1f system calls, %.2f context switches, %.1f sched_yield\n", label, n, c/n, x/n, y/n }' "$WORK/perf.txt"
  }
  events=raw_syscalls:sys_enter,context-switches,syscalls:sys_enter_sched_yield
  perf stat -x, -e "$events" -p "$KPID" -o "$WORK/perf.txt" -- curl -s -o /dev/null "$COUNTED_URL"
  per_request "one connection" "$COUNTED"
  perf stat -x, -e "$events" -p "$KPID" -o "$WORK/perf.txt" -- \
    wrk -t"$THREADS" -c50 -d"${DURATION}s" "http://127.0.0.1:$KP/1k.bin" > "$WORK/wrk.txt" 2>&1
  per_request "50 connections" "$(awk '/requests in/ {print $1}' "$WORK/wrk.txt")"
else
  strace -c -f -o "$WORK/strace.txt" -p "$KPID" &
  SPID=$!
  sleep 1; curl -s -o /dev/null "$COUNTED_URL"; kill -TERM "$SPID"; wait "$SPID" 2>/dev/null || true
  awk -v n="$COUNTED" '$NF=="total" {c=$4} $NF=="sched_yield" {y=$4}
    END { printf "kerbolan per 1 KiB request (%d requests, strace -c -f): %.1f system calls, %.1f sched_yield (context switches need perf)\n", n, c/n, y/n }' "$WORK/strace.txt"
fi

# System calls per kept-alive 1 KiB request on one connection, for every
# server alike: strace -f -c over every thread and child of the server while
# curl asks the file COUNTED times on one connection, divided by COUNTED.
syscalls_per_request() { # label pid port
  traced="-p $2"
  for c in $(pgrep -P "$2"); do traced="$traced -p $c"; done
  strace -qq -f -c -o "$WORK/strace-$1.txt" $traced &
  SPID=$!
  sleep 1; curl -s -o /dev/null "http://127.0.0.1:$3/1k.bin?[1-$COUNTED]"; kill -TERM "$SPID"; wait "$SPID" 2>/dev/null || true
  awk -v n="$COUNTED" -v label="$1" '$NF=="total" {c=$4}
    END { printf "%-9s system calls per kept-alive 1 KiB request on one connection (%d requests, strace -f -c): %.1f\n", label, n, c/n }' "$WORK/strace-$1.txt"
}
if want counts && command -v strace >/dev/null 2>&1; then
  syscalls_per_request kerbolan "$KPID" "$KP"
  syscalls_per_request lighttpd "$LPID" "$LP"
  syscalls_per_request nginx "$NPID" "$NP"
fi

if want memory; then
before=$(rss_now)
peak=$before
curl -s -o /dev/null "http://127.0.0.1:$KP/1g.bin" &
CPID=$!
while kill -0 "$CPID" 2>/dev/null; do
  now=$(rss_now); [ "$now" -gt "$peak" ] && peak=$now
  sleep 0.1
done
wait "$CPID" || true
echo "kerbolan resident memory during a 1 GiB download: before ${before} kB, peak ${peak} kB, growth $((peak - before)) kB"
fi

# Memory of waiting kept-alive connections: WAITING connections, each asks
# for the 1 KiB file once and reads the whole answer, then all of them wait
# (a second's pause first, so that every answer is out); the growth of the
# server's resident memory divided by WAITING. A few connections are made
# and closed before the first reading, so that what every connection's
# first use makes once is not counted.
waiting_kb() { # label pid port
  python3 - "$2" "$3" "$WAITING" <<'PY'
import socket, sys, time
pid, port, count = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
request = b"GET /1k.bin HTTP/1.1\r\nHost: a\r\n\r\n"
def resident():
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS"):
                return int(line.split()[1])
def answered(peer):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = peer.recv(65536)
        if not chunk:
            return False
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    while len(body) < length:
        chunk = peer.recv(65536)
        if not chunk:
            return False
        body += chunk
    return True
for _ in range(50):
    peer = socket.create_connection(("127.0.0.1", port))
    peer.sendall(request)
    answered(peer)
    peer.close()
time.sleep(1)
before = resident()
peers = []
for _ in range(count):
    peer = socket.create_connection(("127.0.0.1", port))
    peer.sendall(request)
    peers.append(peer)
ok = sum(1 for peer in peers if answered(peer))
time.sleep(1)
after = resident()
print("%d connections (%d answered): before %d kB, after %d kB, %.2f kB per connection"
      % (count, ok, before, after, (after - before) / count))
for peer in peers:
    peer.close()
PY
}
if want waiting; then
  echo "kerbolan waiting kept-alive connections: $(waiting_kb kerbolan "$KPID" "$KP")"
  echo "lighttpd waiting kept-alive connections: $(waiting_kb lighttpd "$LPID" "$LP")"
fi

# Connection churn. Each server gets a processor of its own (all its
# threads, for the length of the case); ab runs on the others.
if want churn; then
CPUS=$(python3 -c 'import os; print(" ".join(map(str, sorted(os.sched_getaffinity(0)))))')
ALL=$(echo "$CPUS" | tr ' ' ',')
set -- $CPUS
KCPU=$1; LCPU=${2:-$1}
# ab against the server with process id $2 on processor $3: prints
# "connections/s p50 p99 failed cpu-ticks-in-the-10s-after"
churn() {
  taskset -apc "$3" "$2" >/dev/null
  out=$(ab -q -n "$CHURN" -c 10 "$1/1k.bin" 2>&1) || true
  loaded=$(cpu_ticks "$2")
  sleep 10
  after=$(cpu_ticks "$2")
  taskset -apc "$ALL" "$2" >/dev/null
  cps=$(printf '%s\n' "$out" | awk '/Requests per second/ {print $4}')
  p50=$(printf '%s\n' "$out" | awk '$1=="50%" {print $2"ms"}')
  p99=$(printf '%s\n' "$out" | awk '$1=="99%" {print $2"ms"}')
  failed=$(printf '%s\n' "$out" | awk '/Failed requests/ {print $3}')
  echo "${cps:-0} ${p50:--} ${p99:--} ${failed:--} $(awk -v t="$((after - loaded))" -v hz="$TICK" 'BEGIN { printf "%.2fs", t / hz }')"
}
rss_start=$(rss_now)
k=$(churn "http://127.0.0.1:$KP" "$KPID" "$KCPU")
rss_end=$(rss_now)
l=$(churn "http://127.0.0.1:$LP" "$LPID" "$LCPU")
printf '\n%-28s | %-48s | %-48s | %s\n' "churn, $CHURN conn, 10 at once" \
  "kerbolan conn/s p50 p99 failed cpu-10s-after" "lighttpd conn/s p50 p99 failed cpu-10s-after" "ratio conn/s"
ratio=$(echo "$k|$l" | awk -F'|' '{ split($1, a, " "); split($2, b, " "); print (b[1] > 0) ? sprintf("%.2f", a[1] / b[1]) : "-" }')
printf '%-28s | %-48s | %-48s | %s\n' "one processor each" "$k" "$l" "$ratio"
echo "kerbolan resident memory over the churn: before ${rss_start} kB, after ${rss_end} kB"
fi

# Lock acquisitions per kept-alive request (its own pair of kerbolan runs
# under the lock counter; the servers above are not involved).
lock_count() {
  echo
  sh "$(dirname "$0")/lockcount/run.sh" "$BIN/.." "$COUNTED" plain
}
if want locks; then
  lock_count
fi

# Every server given as many workers as kerbolan has receive loops: a
# second lighttpd and nginx, each with that many worker processes, on ports
# of their own. The loops are counted in the running kerbolan (the threads
# that run KLTransceiver::receiveLoop, read with gdb); WORKERS=n sets the
# count instead.
receive_loops() {
  if command -v gdb >/dev/null 2>&1; then
    gdb -q -batch -p "$KPID" -ex "thread apply all bt" 2>/dev/null |
      awk '/^Thread / { if (seen) n++; seen = 0 } /KLTransceiver::receiveLoop/ { seen = 1 } END { if (seen) n++; print n + 0 }'
  else
    echo 0
  fi
}
# A rounds file of three_servers has lines "round server rps p50 p99
# errors... cpu": rps is field 3, CPU per request the last field; server 4
# is kerbolan, 5 lighttpd, 6 nginx.
# SORT_AWK: an awk function that sorts the first m entries of the array key
# in place, ascending, and moves those of the array other along with them.
SORT_AWK='function sortBy(key, other, m,   i, j, t) {
  for (i = 1; i < m; i++) for (j = i; j > 0 && key[j - 1] > key[j]; j--) {
    t = key[j]; key[j] = key[j - 1]; key[j - 1] = t; t = other[j]; other[j] = other[j - 1]; other[j - 1] = t } }
'
# The run of the median CPU per request of server $1 (4, 5 or 6), without
# its first two fields.
median_run() {
  awk "$SORT_AWK"'$2 == s { c[n + 0] = $NF + 0; line[n + 0] = $0; n++ }
    END { sortBy(c, line, n); if (n) { $0 = line[int((n - 1) / 2)]; $1 = ""; $2 = ""; sub(/^  /, ""); print } }' s="$1" "$WORK/rounds"
}
# The 1 KiB and 100 KiB rows of three servers side by side: a title, the
# connections, the wrk threads, then "port pid" of kerbolan, lighttpd and
# nginx. The three are measured in turn, ROUNDS times, each round starting
# with the next server. This machine's speed can change for minutes at a
# time, for every process alike, so a ratio is only fair between runs made
# one right after the other: each round's ratios (kerbolan's over the
# other's) are taken, and the row prints their medians, each server's run of
# median CPU per request, and the CPU-per-request ratios of every round.
three_servers() {
  echo
  printf '%-30s | %-42s | %-42s | %-42s | %s\n' "$1" "kerbolan rps p50 p99 errors cpu/req" \
    "lighttpd rps p50 p99 errors cpu/req" "nginx rps p50 p99 errors cpu/req" \
    "median ratio rps, cpu/req: /lighttpd; /nginx [cpu/req /lighttpd by round]"
  threads=$THREADS
  THREADS=$3
  conns=$2
  for file in 1k 100k; do
    : > "$WORK/rounds"
    r=0
    while [ "$r" -lt "$ROUNDS" ]; do
      case $((r % 3)) in 0) order="4 5 6" ;; 1) order="5 6 4" ;; *) order="6 4 5" ;; esac
      for i in $order; do
        eval "server=\$$i"
        result=$(set -- $server; measure "http://127.0.0.1:$1/$file.bin" "$conns" "$2")
        echo "$r $i $result" >> "$WORK/rounds"
      done
      r=$((r + 1))
    done
    k=$(median_run 4); l=$(median_run 5); x=$(median_run 6)
    ratio=$(awk "$SORT_AWK"'{ rps[$1, $2] = $3 + 0; cpu[$1, $2] = $NF + 0; if ($1 + 1 > n) n = $1 + 1 }
      function median(a, m,   none) {
        sortBy(a, none, m)
        return m ? sprintf("%.2f", (m % 2) ? a[(m - 1) / 2] : (a[m / 2 - 1] + a[m / 2]) / 2) : "-" }
      function ratios(other, kind,   r, m, a) {
        m = 0; delete a
        for (r = 0; r < n; r++) {
          if (kind == "rps" && rps[r, other] > 0) a[m++] = rps[r, 4] / rps[r, other]
          if (kind == "cpu" && cpu[r, other] > 0) a[m++] = cpu[r, 4] / cpu[r, other]
        }
        return median(a, m) }
      END {
        by = ""; for (r = 0; r < n; r++) by = by (r ? " " : "") ((cpu[r, 5] > 0) ? sprintf("%.2f", cpu[r, 4] / cpu[r, 5]) : "-")
        printf "%s, %s; %s, %s [%s]\n", ratios(5, "rps"), ratios(5, "cpu"), ratios(6, "rps"), ratios(6, "cpu"), by }' "$WORK/rounds")
    label=$( [ "$file" = 1k ] && echo "1 KiB" || echo "100 KiB" )
    printf '%-30s | %-42s | %-42s | %-42s | %s\n' "$label, $2 conn, wrk -t$3" "$k" "$l" "$x" "$ratio"
  done
  THREADS=$threads
}
equal_workers() {
  n=${WORKERS:-$(receive_loops)}
  [ "$n" -gt 0 ] || { echo "equal workers: no receive loop found in kerbolan (gdb missing?); set WORKERS"; return; }
  ELP=$(free_port); ENP=$(free_port)
  cat > "$WORK/lighttpd-equal.conf" <<CONF
server.document-root = "$SITE"
server.port = $ELP
server.bind = "127.0.0.1"
server.max-worker = $n
server.modules = ("mod_accesslog")
accesslog.filename = "$WORK/lighttpd-equal.access"
server.max-keep-alive-requests = 100000
server.max-fds = 4096
server.max-connections = 2048
server.errorlog = "$WORK/lighttpd-equal.err"
mimetype.assign = (".bin" => "application/octet-stream")
CONF
  cat > "$WORK/nginx-equal.conf" <<CONF
worker_processes $n;
daemon off;
pid $WORK/nginx-equal.pid;
error_log $WORK/nginx-equal.err;
events { worker_connections 4096; }
http {
  access_log $WORK/nginx-equal.access;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path $WORK/nginx-equal-body;
  types { application/octet-stream bin; }
  server { listen 127.0.0.1:$ENP; root $SITE; }
}
CONF
  # With several workers lighttpd ends them by signalling its whole process
  # group, which would end this script too: it gets a session of its own.
  setsid lighttpd -D -f "$WORK/lighttpd-equal.conf" &
  ELPID=$!
  nginx -e "$WORK/nginx-equal.err" -c "$WORK/nginx-equal.conf" 2>/dev/null &
  ENPID=$!
  EQUAL_PIDS="$ELPID $ENPID"
  wait_port "$ELP"; wait_port "$ENP"
  three_servers "equal workers ($n each)" 200 4 "$KP $KPID" "$ELP $ELPID" "$ENP $ENPID"
  kill "$ELPID" "$ENPID" 2>/dev/null || true
  wait "$ELPID" 2>/dev/null || true
  wait "$ENPID" 2>/dev/null || true
  EQUAL_PIDS=""
}
if want equal; then
  equal_workers
fi

# One worker each: kerbolan's receive loops follow the processors it may
# use, so a kerbolan allowed two makes one loop (its other threads, the
# access-log writer and the listener, may use the second); lighttpd and
# nginx (worker_processes 1) are as started above.
one_worker() {
  OSITE=$WORK/one
  mkdir -p "$OSITE"
  cp "$SITE/1k.bin" "$SITE/100k.bin" "$OSITE/"
  OP=$(free_port)
  printf '<kerbolan><kerbolanserver address="127.0.0.1" port="%s"/></kerbolan>\n' "$OP" > "$OSITE/kerbolan.xml"
  set -- $(python3 -c 'import os; print(" ".join(map(str, sorted(os.sched_getaffinity(0)))))')
  mkfifo "$WORK/in-one"
  (cd "$OSITE" && exec taskset -c "$1,${2:-$1}" "$KERBOLAN" < "$WORK/in-one" > "$WORK/one.out" 2>&1) &
  OPID=$!
  exec 8> "$WORK/in-one"
  wait_port "$OP"
  # lighttpd and nginx (its worker too) run on the same two processors as
  # this kerbolan for these rows, and wrk on the others where there are
  # any: a load generator sharing a server's processor shows as noise in
  # that server's CPU per request.
  all=$(echo "$@" | tr ' ' ',')
  pin="$1,${2:-$1}"
  if [ $# -ge 2 ]; then shift 2; else shift; fi
  rest=$(echo "$@" | tr ' ' ',')
  for p in "$LPID" "$NPID" $(pgrep -P "$NPID"); do taskset -apc "$pin" "$p" >/dev/null; done
  [ -z "$rest" ] || WRK_PIN="taskset -c $rest"
  three_servers "one worker each" 50 2 "$OP $OPID" "$LP $LPID" "$NP $NPID"
  WRK_PIN=""
  for p in "$LPID" "$NPID" $(pgrep -P "$NPID"); do taskset -apc "$all" "$p" >/dev/null; done
  echo quit >&8
  exec 8>&-
  wait "$OPID" 2>/dev/null || true
  OPID=""
}
if want one; then
  one_worker
fi
