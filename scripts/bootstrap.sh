#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need; with --bench also the two
# stream testers that bench/compare.sh times against zavtest (ent, and rngtest from
# rng-tools5).
# Idempotent: prints nothing and touches nothing when every package is there.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config make
    libtbb-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    nlohmann-json3-dev
    libpng-dev
    libxml2-utils w3c-sgml-lib
    libftdi1-dev libglib2.0-dev
    libgtk-3-dev libwebkit2gtk-4.1-dev fonts-liberation2
    xvfb xauth xdotool imagemagick
    dbus-daemon python3-dbusmock
    # The test of the real USB stack in a QEMU guest (platform/d2xx/vm): the emulator, a kernel
    # to boot with its modules, a static busybox for the guest's init, python3 for the host side,
    # udev's rules engine for the udev rule.
    qemu-system-x86 linux-image-amd64 busybox-static python3 udev
)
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
