#!/bin/sh
# Lock acquisitions per request: runs kerbolan_ssl twice under the lock
# counter (lockcount.c, preloaded), once answering N kept-alive requests on
# one connection and once answering 1, and prints the difference divided by
# N - 1, lock by lock (the function that took it, its thread, the call) and
# in all.
#   sh bench/lockcount/run.sh <build dir> [N] [plain|https|cgi]
#   e.g. sh bench/lockcount/run.sh build/release 2000
# plain asks for a 1 KiB file over HTTP, https the same file over HTTPS, cgi
# a shell script through CGI. Runs by hand; needs cc, curl, openssl,
# addr2line and python3. The build should carry line tables (the release
# preset builds with -g1).
set -eu
[ $# -ge 1 ] || { echo "usage: $0 <build dir> [requests] [plain|https|cgi]"; exit 2; }
BUILD=$(cd "$1" && pwd)
N=${2:-2000}
CASE=${3:-plain}
HERE=$(cd "$(dirname "$0")" && pwd)
PROGRAM=$BUILD/app/kerbolan_ssl
[ -x "$PROGRAM" ] || { echo "no kerbolan_ssl at $PROGRAM (build it first)"; exit 1; }
[ "$N" -ge 2 ] || { echo "requests: at least 2"; exit 2; }
case "$CASE" in
  plain) SCHEME=http; WHAT=/one.txt ;;
  https) SCHEME=https; WHAT=/one.txt ;;
  cgi) SCHEME=http; WHAT=/cgi-bin/hello.sh ;;
  *) echo "case: plain, https or cgi"; exit 2 ;;
esac

WORK=$(mktemp -d /tmp/kl_lockcount.XXXXXX)
SERVER=""
cleanup() {
  [ -z "$SERVER" ] || kill "$SERVER" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

cc -O2 -shared -fPIC -o "$WORK/lockcount.so" "$HERE/lockcount.c" -ldl
SITE=$WORK/site
mkdir -p "$SITE/cgi-bin"
head -c 1024 /dev/urandom > "$SITE/one.txt"
printf '#!/bin/sh\nprintf "Content-Type: text/plain\\r\\n\\r\\n"\necho hello from cgi\n' > "$SITE/cgi-bin/hello.sh"
chmod +x "$SITE/cgi-bin/hello.sh"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
  -keyout "$SITE/privkey.pem" -out "$SITE/cacert.pem" 2>/dev/null
printf '<kerbolan><kerbolanserver address="127.0.0.1" port="0"/><kerbolanserverssl address="127.0.0.1" port="0"/></kerbolan>\n' \
  > "$SITE/kerbolan.xml"

# One run answering $1 requests on one connection; leaves its counts in
# $WORK/counts-$1.
run_once() {
  rm -f "$WORK/ports.txt" "$WORK/in"
  mkfifo "$WORK/in"
  (cd "$SITE" && KERBOLAN_LISTENING_FILE="$WORK/ports.txt" LOCKCOUNT_OUT="$WORK/raw-$1" LD_PRELOAD="$WORK/lockcount.so" \
    exec "$PROGRAM" < "$WORK/in" > "$WORK/out-$1.txt" 2>&1) &
  SERVER=$!
  exec 9> "$WORK/in"
  i=0
  while ! grep -q "^$SCHEME " "$WORK/ports.txt" 2>/dev/null; do
    i=$((i + 1))
    [ $i -lt 400 ] || { echo "the server did not start:"; cat "$WORK/out-$1.txt"; exit 1; }
    sleep 0.05
  done
  port=$(awk -v s="$SCHEME" '$1 == s { print $3; exit }' "$WORK/ports.txt")
  curl -sk -o /dev/null "$SCHEME://127.0.0.1:$port$WHAT?[1-$1]"
  echo quit >&9
  exec 9>&-
  wait "$SERVER" || true
  pid=$SERVER
  SERVER=""
  [ -s "$WORK/raw-$1.$pid" ] || { echo "no counts from the server (process $pid)"; exit 1; }
  mv "$WORK/raw-$1.$pid" "$WORK/counts-$1"
  answered=$(grep -c '" --> 200 ' "$WORK/out-$1.txt" || true)
  [ "$answered" -eq "$1" ] || { echo "the server answered $answered of $1 requests"; exit 1; }
}
run_once "$N"
run_once 1
echo "lock acquisitions per kept-alive request, $CASE ($SCHEME $WHAT, $N requests on one connection less 1 request):"
python3 "$HERE/report.py" "$PROGRAM" "$WORK/counts-$N" "$WORK/counts-1" "$N"
