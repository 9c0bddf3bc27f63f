#!/bin/sh
# Serves one folder with kerbolan_ssl and with lighttpd (mod_cgi for CGI and
# for PHP through php-cgi, mod_openssl for HTTPS) on loopback and prints, side
# by side: requests per second and latency (p50, p99) for a 1 KiB and a
# 100 KiB file at 50 and 500 keep-alive connections, the same files over
# HTTPS at 50 connections, CGI and PHP requests per second, the ratio
# kerbolan/lighttpd; then kerbolan's system calls and context switches per
# 1 KiB request on plain HTTP (over a fixed number of requests), its peak
# resident memory under load and while a 1 GiB file is downloaded.
#   sh bench/run-bench.sh [folder holding the kerbolan programs]
# Runs by hand. What it needs and misses it installs with apt-get: wrk,
# lighttpd, lighttpd-mod-openssl (lighttpd's TLS module, a package of its
# own on Debian), php-cgi, openssl; perf (linux-perf) or strace for the
# per-request counts.
set -eu
BIN=${1:-build/release/app}
KERBOLAN=$(cd "$BIN" && pwd)/kerbolan_ssl
DURATION=${DURATION:-10}
THREADS=${THREADS:-4}
# Requests of the per-request count of system calls and context switches.
COUNTED=${COUNTED:-2000}

need=""
command -v wrk >/dev/null 2>&1 || need="$need wrk"
command -v lighttpd >/dev/null 2>&1 || need="$need lighttpd"
[ -e /usr/lib/lighttpd/mod_openssl.so ] || need="$need lighttpd-mod-openssl"
command -v php-cgi >/dev/null 2>&1 || need="$need php-cgi"
command -v openssl >/dev/null 2>&1 || need="$need openssl"
command -v perf >/dev/null 2>&1 || command -v strace >/dev/null 2>&1 || need="$need strace"
if [ -n "$need" ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing:$need"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $need >/dev/null
fi
[ -x "$KERBOLAN" ] || { echo "no kerbolan program at $KERBOLAN (build it first)"; exit 1; }

WORK=$(mktemp -d /tmp/kl_bench.XXXXXX)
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
KP=$(free_port); KPS=$(free_port); LP=$(free_port); LPS=$(free_port)
printf '<kerbolan><kerbolanserver address="127.0.0.1" port="%s"/><kerbolanserverssl port="%s"/></kerbolan>\n' "$KP" "$KPS" > "$SITE/kerbolan.xml"

cat > "$WORK/lighttpd.conf" <<CONF
server.document-root = "$SITE"
server.port = $LP
server.bind = "127.0.0.1"
server.modules = ("mod_cgi", "mod_openssl")
server.max-keep-alive-requests = 100000
server.max-fds = 4096
server.max-connections = 2048
server.errorlog = "$WORK/lighttpd.err"
cgi.assign = (".php" => "/usr/bin/php-cgi", ".sh" => "")
mimetype.assign = (".bin" => "application/octet-stream")
\$SERVER["socket"] == "127.0.0.1:$LPS" {
  ssl.engine = "enable"
  ssl.pemfile = "$WORK/lighttpd.pem"
}
CONF

ulimit -n 8192 2>/dev/null || true
mkfifo "$WORK/in"
(cd "$SITE" && exec "$KERBOLAN" < "$WORK/in" > "$WORK/kerbolan.out" 2> "$WORK/kerbolan.err") &
KPID=$!
exec 9> "$WORK/in"
lighttpd -D -f "$WORK/lighttpd.conf" &
LPID=$!
cleanup() {
  echo quit >&9 2>/dev/null || true
  exec 9>&- || true
  kill "$LPID" 2>/dev/null || true
  wait "$KPID" 2>/dev/null || true
  wait "$LPID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

wait_port() { i=0; while ! curl -s -o /dev/null "http://127.0.0.1:$1/1k.bin"; do i=$((i+1)); [ $i -lt 200 ] || { echo "port $1 not up"; exit 1; }; sleep 0.05; done; }
wait_port "$KP"; wait_port "$LP"
i=0; while ! curl -sk -o /dev/null "https://127.0.0.1:$KPS/1k.bin"; do i=$((i+1)); [ $i -lt 200 ] || { echo "port $KPS not up"; exit 1; }; sleep 0.05; done

# One wrk run: prints "rps p50 p99 errors"
measure() {
  out=$(wrk -t"$THREADS" -c"$2" -d"${DURATION}s" --timeout 10s --latency "$1" 2>&1)
  rps=$(printf '%s\n' "$out" | awk '/Requests\/sec/ {print $2}')
  p50=$(printf '%s\n' "$out" | awk '$1=="50%" {print $2}')
  p99=$(printf '%s\n' "$out" | awk '$1=="99%" {print $2}')
  errs=$(printf '%s\n' "$out" | awk '/Socket errors/ {gsub(",","",$0); print $4+$6+$8+$10} /Non-2xx/ {print "non2xx:"$5}' | tr '\n' ' ')
  echo "${rps:-0} ${p50:--} ${p99:--} ${errs:-0}"
}
rss_peak() { awk '/VmHWM/ {print $2" kB"}' /proc/"$KPID"/status; }
rss_now() { awk '/VmRSS/ {print $2}' /proc/"$KPID"/status; }

printf '%-22s | %-34s | %-34s | %s\n' "case" "kerbolan rps p50 p99 errors" "lighttpd rps p50 p99 errors" "ratio"
# row name path connections [scheme]
row() {
  if [ "${4:-http}" = https ]; then kbase="https://127.0.0.1:$KPS"; lbase="https://127.0.0.1:$LPS"
  else kbase="http://127.0.0.1:$KP"; lbase="http://127.0.0.1:$LP"; fi
  k=$(measure "$kbase$2" "$3")
  l=$(measure "$lbase$2" "$3")
  ratio=$(echo "$k $l" | awk '{ if ($5 > 0) printf "%.2f", $1/$5; else print "-" }')
  printf '%-22s | %-34s | %-34s | %s\n' "$1" "$k" "$l" "$ratio"
}
row "1 KiB, 50 conn" /1k.bin 50
row "1 KiB, 500 conn" /1k.bin 500
row "100 KiB, 50 conn" /100k.bin 50
row "100 KiB, 500 conn" /100k.bin 500
row "HTTPS 1 KiB, 50 conn" /1k.bin 50 https
row "HTTPS 100 KiB, 50 conn" /100k.bin 50 https
row "CGI, 10 conn" /cgi-bin/hello.sh 10
row "PHP, 10 conn" /hello.php 10
echo "kerbolan peak resident memory under load: $(rss_peak)"

# System calls and context switches per 1 KiB request on plain HTTP, counted
# over every thread of the server: a fixed number of keep-alive requests on
# one connection (curl's URL range: no two requests overlap, so nothing is
# batched), and a wrk run at 50 connections divided by the requests it made.
# perf counts the server for exactly as long as its command (the client)
# runs; strace is stopped with TERM, since a command started in the
# background of a script ignores INT.
COUNTED_URL="http://127.0.0.1:$KP/1k.bin?[1-$COUNTED]"
if command -v perf >/dev/null 2>&1 && perf stat -e raw_syscalls:sys_enter -p "$KPID" -- true >/dev/null 2>&1; then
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
