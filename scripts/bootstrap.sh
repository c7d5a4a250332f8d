#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, listed in
# scripts/debian-packages.txt; with --bench also the two stream testers that bench/compare.sh
# times against zavtest (ent, and rngtest from rng-tools5).
# Idempotent: prints nothing and touches nothing when every package is there.
set -euo pipefail

# The package names are the words of the list, less its comments.
# shellcheck disable=SC2207
packages=($(sed 's/#.*//' "$(dirname "$0")/debian-packages.txt"))
if [ "${1:-}" = "--bench" ]; then
    packages+=(ent rng-tools5)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
# The documentation page fetches jQuery with npm. A machine that has Node.js from elsewhere
# has its npm too; Debian's npm would conflict with that Node.js.
if ! command -v npm >/dev/null; then
    missing+=(npm)
fi
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "bootstrap: missing packages: ${missing[*]}" >&2
    echo "bootstrap: run as root, or: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
echo "bootstrap: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
