#!/usr/bin/env bash
# Sign-ins after a restart: every client comes back at once and the first sign-in of each
# user after a start pays one password hash. Makes a throw-away server folder with the
# largest user count, turns the plain-text passwords into "$o2$" hashes with one sign-in
# of every user, then for each count starts a fresh OskelServer and signs that many users
# in with oskel-load: full sign-ins per second, the time until all are in, and the
# server's peak memory (VmHWM) against its memory before the sign-ins. Prints the single-
# hash cost (oskel-hash-cost) first and the load average with every figure.
# Builds nothing: build OskelServer, oskel-load and oskel-hash-cost first.
#
#   bench/run_restart_bench.sh [BUILD_DIR]      BUILD_DIR defaults to "build"
#
# Environment:
#   RESTART_COUNTS  user counts, in order ("10000 19000"; 20,000 clients do not fit a hard
#                   open-files limit of 20,000 per process, as on the machine of the figures)
#   LOAD_WINDOW     sign-ins outstanding at a time (1024)
#   HASH_ROUNDS     hashes per thread and set for oskel-hash-cost (40; 0 skips it)
set -euo pipefail

build=${1:-build}
server=$build/src/app/OskelServer
load=$build/bench/oskel-load
cost=$build/bench/oskel-hash-cost
for exe in "$server" "$load" "$cost"; do
    if [[ ! -x $exe ]]; then
        echo "run_restart_bench.sh: $exe is missing; build it in $build first" >&2
        exit 1
    fi
done
counts=${RESTART_COUNTS:-10000 19000}
window=${LOAD_WINDOW:-1024}
rounds=${HASH_ROUNDS:-40}
most=0
for n in $counts; do ((n > most)) && most=$n; done
password=loadpw

ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
if (($(ulimit -n) < most + 200)); then
    echo "run_restart_bench.sh: open-files limit $(ulimit -n) is too low for $most clients" >&2
    exit 1
fi

echo "== $(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC'), uptime: $(uptime)"
if ((rounds > 0)); then
    "$cost" "$rounds"
fi

work=$(mktemp -d)
server_pid=
stop_server() {
    if [[ -n $server_pid ]]; then
        kill -TERM "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
        server_pid=
    fi
}
cleanup() {
    stop_server
    rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    local p
    for _ in $(seq 200); do
        p=$((20000 + RANDOM % 12000))
        if [[ -z $(ss -Htan "sport = :$p") && -z $(ss -Huan "sport = :$p") ]]; then
            echo "$p"
            return
        fi
    done
    exit 1
}
tcp_port=$(free_port)
config=$work/config.ini
cat >"$config" <<CONF
[Server Info]
tcpServer=$tcp_port
ftpServer=$(free_port)
udpServer=$(free_port)
BindAddress=127.0.0.1
EncryptMsg=0
SignInTimeout=600
LogLevel=warning
CONF
"$server" --config "$config" dept add Load
sqlite3 "$work/oskel.db" <<SQL
.timeout 10000
BEGIN;
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < $most)
INSERT INTO T_USER (UserLog, FirstName, LastName, PassWd, DeptID, Rights, Disable)
SELECT printf('u%05d', i), printf('Load%05d', i), 'User', '$password',
       (SELECT CAST(ID AS TEXT) FROM T_GROUP WHERE GroupName = 'Load'), '11111111', 0
FROM seq;
COMMIT;
SQL

start_server() {
    "$server" --headless --config "$config" >"$work/server.out" 2>"$work/server.err" &
    server_pid=$!
    for _ in $(seq 100); do
        grep -q "^OskelServer: TCP" "$work/server.err" 2>/dev/null && return
        sleep 0.1
    done
    echo "run_restart_bench.sh: the server did not start" >&2
    cat "$work/server.err" >&2
    exit 1
}
kib() { awk -v k="$1" '/^'"$1"':/ { print $2 }' "/proc/$server_pid/status"; }
hashed() { sqlite3 "$work/oskel.db" ".timeout 10000" "SELECT COUNT(*) FROM T_USER WHERE PassWd LIKE '\$o2\$%';"; }

echo "== $most plain-text passwords turned into \$o2\$ hashes by a first sign-in of every user"
start_server
"$load" --port "$tcp_port" --server-pid "$server_pid" --password "$password" --window "$window" --sources 64 \
    --timeout 1800 signin "$most" | grep -v '^{' || true
for _ in $(seq 1200); do
    [[ $(hashed) == "$most" ]] && break
    sleep 0.5
done
echo "hashed: $(hashed) of $most"
stop_server

for n in $counts; do
    echo "== $n users sign in at once after a restart (load average $(cut -d' ' -f1-3 /proc/loadavg))"
    start_server
    sleep 1
    before=$(kib VmRSS)
    # A loaded machine may take long: the phase gives up only after half an hour.
    out=$("$load" --port "$tcp_port" --server-pid "$server_pid" --password "$password" --window "$window" \
        --sources 64 --timeout 1800 signin "$n") || echo "run_restart_bench.sh: not all $n signed in" >&2
    peak=$(kib VmHWM)
    grep -v '^{' <<<"$out"
    echo "server memory: ${before} KiB before the sign-ins, peak ${peak} KiB while hashing"
    grep '^{' <<<"$out" | sed "s/}\$/,\"rss_before_kib\":$before,\"peak_kib\":$peak}/"
    echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
    stop_server
done
