#!/bin/bash
# zav-rngd over the simulated generator: zavcat through the FIFO into rngd, which must add
# the bytes to the kernel's pool (a successful RNDADDENTROPY ioctl, seen through strace:
# rng-tools5 prints no statistics), and the two ways it ends: the generator unplugged
# (exit 1 and zavcat's reason) and a stop request (exit 0). Neither leaves a process or
# the FIFO behind.
#
# Usage: ZavRngdTest.sh ZAV-RNGD ZAVCAT REGSVR ZAVLIB
# Exit 77 (skipped) when not root: only root may add entropy to the pool.
set -u

readonly wrapper=$1 zavcat=$2 regsvr=$3 zavlib=$4

if [[ $(id -u) != 0 ]]; then
    echo "SKIP: feeding the kernel's entropy pool needs root (the RNDADDENTROPY ioctl)"
    exit 77
fi
export PATH=$PATH:/usr/sbin
for program in rngd strace; do
    command -v "$program" > /dev/null ||
        { echo "FAIL: $program is missing (scripts/debian-packages.txt lists it)"; exit 1; }
done

work=$(mktemp -d) || exit 1
pid=
failures=0
# Whatever happens, nothing started here outlives the test: the wrapper runs in a session of
# its own, and all of that session is killed.
cleanup() {
    if [[ -n $pid ]]; then
        pkill -KILL -s "$pid" 2> /dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# The library registered in a registry of the test's own.
export XDG_DATA_HOME=$work/xdg ZAV_MACHINE_REGISTRY=$work/etc/registry.json TMPDIR=$work
"$regsvr" --user "$zavlib" > /dev/null || { echo "FAIL: registering $zavlib"; exit 1; }

export PATH=$(dirname "$zavcat"):$PATH

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Starts zav-rngd on the simulated generator $1, under strace, which logs the ioctls of
# zav-rngd and all it starts; -I 1: signals reach zav-rngd as they would without strace.
start() {
    rm -f "$work/ioctl.log"
    ZAV_SIMULATOR=$1 setsid strace -f --seccomp-bpf -I 1 -qq -e trace=ioctl \
        -o "$work/ioctl.log" "$wrapper" 2> "$work/err" &
    pid=$!
}

# The count of ioctls that added bytes to the pool with success.
fed() {
    [[ -f $work/ioctl.log ]] || { echo 0; return; }
    grep -c 'RNDADDENTROPY, {entropy_count=[1-9][0-9]*, buf_size=[1-9][0-9]*,.*= 0$' \
        "$work/ioctl.log"
}

# Waits up to $1 seconds for zav-rngd to end; sets status, or fails and kills it.
finish() {
    local tenths
    for ((tenths = 0; tenths < $1 * 10; tenths++)); do
        kill -0 "$pid" 2> /dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2> /dev/null; then
        fail "zav-rngd still runs after $1 s"
        pkill -KILL -s "$pid"
    fi
    wait "$pid"
    status=$?
    if pgrep -s "$pid" > /dev/null; then
        fail "left running: $(pgrep -a -s "$pid")"
        pkill -KILL -s "$pid"
    fi
    pid=
    if compgen -G "$work/zav-rngd.*" > /dev/null; then
        fail "the FIFO's folder is left: $(echo "$work"/zav-rngd.*)"
    fi
    echo "--- zav-rngd said:"
    cat "$work/err"
    echo "--- rngd's pool feeds: $(fed)"
}

expect() {  # $1: what, $2: expected status, then lines that the messages must hold
    local what=$1 expected=$2 line
    shift 2
    [[ $status == "$expected" ]] || fail "$what: exit status $status, not $expected"
    for line in "$@"; do
        grep -qxF -- "$line" "$work/err" || fail "$what: no line '$line'"
    done
    [[ $(fed) -gt 0 ]] || fail "$what: rngd added nothing to the pool"
}

# The generator unplugged after 40000 bytes, at 10000 bytes a second: four seconds of feeding.
start KTR3B0007:rate=10000:unplug=40000
finish 30
expect "unplugged" 1 "zavcat: ZAV I/O error." \
    "zav-rngd: zavcat ended (exit status 1): the pool is no longer fed; rngd stopped"

# Stopped as systemd stops it, once rngd has fed the pool.
start KTR7A0001
for ((tenths = 0; tenths < 100 && $(fed) == 0; tenths++)); do
    sleep 0.1
done
sleep 1
kill -TERM "$(pgrep -P "$pid")"
finish 30
expect "stopped" 0 "zav-rngd: stopped on request; zavcat and rngd stopped"

((failures == 0)) && echo "PASS"
exit $((failures != 0))
