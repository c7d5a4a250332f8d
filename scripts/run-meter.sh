#!/usr/bin/env bash
# `make run`: the meter on the simulated generator (ZAV_SIMULATOR=KTR7A0001 unless set).
# With a display it opens the meter's window. Without one ($DISPLAY and $WAYLAND_DISPLAY
# unset) it runs the meter on a virtual display (Xvfb), feeds its pipe from zavcat for a
# minute, closes the pipe, and says where the test log and a screenshot of the page went.
set -euo pipefail

build=${1:-build}
meter=$build/zavmeter/ui/zavmeter
zavcat=$build/tools/zavcat/zavcat
export ZAV_SIMULATOR=${ZAV_SIMULATOR:-KTR7A0001}

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$meter"
fi

work=$(mktemp -d /tmp/zavmeter-run.XXXXXX)
mkdir -m 0700 "$work/run"
export XDG_RUNTIME_DIR=$work/run  # a pipe of this run's own
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work/run"
}
trap cleanup EXIT

# The virtual display writes the number it took to the descriptor it is given.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
display=$(head -n 1 "$work/display")
[ -n "$display" ] || { echo "run: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$display NO_AT_BRIDGE=1

"$meter" 2>"$work/meter.err" &
meter_pid=$!
pids+=("$meter_pid")
pipe=$XDG_RUNTIME_DIR/ZAVmeter
for _ in $(seq 300); do [ -p "$pipe" ] && break; sleep 0.1; done
[ -p "$pipe" ] || { echo "run: the meter did not open its pipe" >&2; cat "$work/meter.err" >&2; exit 1; }

echo "run: zavmeter on display :$display, fed from zavcat ($ZAV_SIMULATOR) for a minute"
timeout 60 "$zavcat" >"$pipe" 2>"$work/zavcat.err" &
feeder=$!
sleep 55
screenshot=$PWD/$build/zavmeter-run.png
import -window root -crop 650x390+0+0 "$screenshot"
wait "$feeder" || true  # timeout ends zavcat; its closed pipe ends the run and writes the log
sleep 2
kill "$meter_pid"
wait "$meter_pid" || true

documents=$(sed -n 's/^XDG_DOCUMENTS_DIR="\(.*\)"$/\1/p' "${XDG_CONFIG_HOME:-$HOME/.config}/user-dirs.dirs" 2>/dev/null || true)
documents=${documents//\$HOME/$HOME}
documents=${documents:-$HOME/Documents}
log=$(ls -t "$documents/ZAVmeter.Data/External RNG_"*.txt 2>/dev/null | head -n 1)
echo "run: test log: $log"
echo "run: screenshot of the page after 55 seconds: $screenshot"
sed -n '1,6p' "$log" | tr -d '\r'
