#!/usr/bin/env bash
# Times zavtest, ent and rngtest on the same file of random data, one after the other, and
# prints a table of seconds and MB/s with the machine it ran on.
#
#   bench/compare.sh [--check] [FILE]
#
# FILE defaults to a 1 GiB file of /dev/urandom bytes, made once as /tmp/zav-bench-1GiB.bin.
# The file is read once before the timings, so that all three read it from the page cache.
# --check also runs zavtest with the reference kernels (ZAV_KERNELS=reference, about 30 times
# slower) and confirms that its --json output is the same, byte for byte.
# Needs a built tree (make) and the packages ent and rng-tools5 (scripts/bootstrap.sh --bench).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
zavtest=$root/build/tools/zavtest/zavtest
check=0
if [ "${1:-}" = "--check" ]; then
    check=1
    shift
fi
file=${1:-/tmp/zav-bench-1GiB.bin}

if [ ! -x "$zavtest" ]; then
    echo "compare: $zavtest is missing: run make first" >&2
    exit 2
fi
for tool in ent rngtest; do
    if ! command -v "$tool" >/dev/null; then
        echo "compare: $tool is missing: run scripts/bootstrap.sh --bench as root" >&2
        exit 2
    fi
done
if [ ! -e "$file" ]; then
    echo "compare: writing 1 GiB of /dev/urandom to $file" >&2
    head -c 1073741824 /dev/urandom >"$file"
fi
bytes=$(stat -L -c %s "$file")
cat "$file" >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# seconds NAME COMMAND...: runs the command with its output in $out/NAME, prints the seconds.
seconds() {
    local name=$1
    shift
    local start end
    start=$(date +%s.%N)
    "$@" >"$out/$name" 2>&1 || true
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

cpu=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')
echo "Machine: $cpu, $(nproc) cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Input:   $file, $bytes bytes"
echo
printf '| %-34s | %8s | %8s |\n' program seconds MB/s
printf '|%s|%s|%s|\n' "------------------------------------" "----------" "----------"
row() {
    printf '| %-34s | %8.2f | %8.1f |\n' "$1" "$2" "$(awk -v n="$bytes" -v s="$2" 'BEGIN { print n / s / 1e6 }')"
}
row "zavtest --json ($("$zavtest" --help | sed -n 's/^  \([a-z0-9]*\) .*(in use)$/\1/p'))" \
    "$(seconds zavtest "$zavtest" --json "$file")"
row "ent" "$(seconds ent ent "$file")"
row "rngtest" "$(seconds rngtest sh -c 'rngtest <"$0"' "$file")"
if [ "$check" = 1 ]; then
    row "zavtest --json (reference)" \
        "$(seconds reference env ZAV_KERNELS=reference "$zavtest" --json "$file")"
    if cmp -s "$out/zavtest" "$out/reference"; then
        echo
        echo "zavtest --json: the same output with the reference kernels"
    else
        echo
        echo "zavtest --json: the output differs from the reference kernels' output" >&2
        diff "$out/zavtest" "$out/reference" >&2 || true
        exit 1
    fi
fi
