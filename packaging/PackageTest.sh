#!/bin/bash
# The Debian package end to end, as a user meets it:
#
#   packaging/PackageTest.sh PACKAGE_TREE ZAVID_SOURCE [CMAKE_ARGUMENT...]
#
# 1. make package's build of the .deb in PACKAGE_TREE (packaging/make-package.sh), and
#    lintian on it: no error.
# 2. In an overlay of this machine's root (a private mount namespace, the changes in a
#    tmpfs, gone when the test ends): dpkg -i; the installed files where Debian puts them and
#    the device library registered for the machine; the programs from /usr/bin on a simulated
#    generator; a client (ZAVID_SOURCE) built with pkg-config; dpkg -r; then no file of the
#    package and no registration of the library is left.
# Where no overlay can be mounted, step 2 installs on this machine itself and removes the
# package again however the test ends; it refuses when the package is installed already.
# Needs root: otherwise it is skipped (exit 77).
set -euo pipefail

readonly kPackage=zav
readonly kSerial=KTR7A0001
readonly kOverlayUnavailable=90

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# ----- Step 2, inside the root that the package goes into

# Runs a command; on failure shows its output and fails.
run() {
    local what=$1 output
    shift
    if ! output=$("$@" 2>&1); then
        printf '%s\n' "$output" >&2
        fail "$what: $*"
    fi
    printf '%s' "$output"
}

check_installed_files() {
    local multiarch=$1 path
    for path in /usr/bin/zavmeter /usr/bin/zavtest /usr/bin/zavcat /usr/bin/zavreport \
        /usr/bin/regsvr /usr/bin/zavfirmware \
        "/usr/lib/$multiarch/libzavcom.so" "/usr/lib/$multiarch/zav/libzavlib.so" \
        "/usr/lib/$multiarch/pkgconfig/zav.pc" /usr/include/zav/Com.h /usr/include/zav/IZAV.h \
        /usr/lib/udev/rules.d/60-zav-generator.rules \
        /usr/share/doc/zav/README.md /usr/share/doc/zav/ZAVmeterDoc.html \
        /usr/share/doc/zav/copyright /usr/share/doc/zav/changelog.Debian.gz; do
        grep -qxF "$path" "$dir/files.txt" || fail "the package does not hold $path"
        [ -e "$path" ] || fail "$path is not installed"
    done
}

check_programs() {
    local out
    out=$(run "zavtest --help" /usr/bin/zavtest --help)
    [[ $out == *zavtest* ]] || fail "zavtest --help says: $out"
    out=$(run regsvr /usr/bin/regsvr --help)
    [[ $out == *"Usage: regsvr"* ]] || fail "regsvr --help says: $out"
    # The generator's class comes from the machine's registry: HOME is an empty folder.
    out=$(ZAV_SIMULATOR=$kSerial /usr/bin/zavcat -n 1K | wc -c) || fail "zavcat -n 1K failed"
    [ "$out" = 1024 ] || fail "zavcat -n 1K on the simulated generator gave $out bytes"
    # zavreport reports at once and then every ten seconds until stopped.
    out=$(ZAV_SIMULATOR=$kSerial timeout -s INT 3 /usr/bin/zavreport 2>&1 || true)
    [[ $out == *"General Status (Expected PASS):"*PASS* ]] || fail "zavreport said: $out"
    if grep -q '/man1/zavtest\.1' "$dir/files.txt"; then
        run "man -w zavtest" man -w zavtest >/dev/null
    fi
    if grep -Eq '/(dist|site)-packages/zav' "$dir/files.txt"; then
        # Debian's interpreter, whose module folder the package fills (another python3 first
        # on PATH, such as a pyenv one, does not look there).
        run "import zav" /usr/bin/python3 -c 'import zav' >/dev/null
    fi
}

check_client_build() {
    local flags out
    flags=$(run "pkg-config --cflags --libs zav" pkg-config --cflags --libs zav)
    # shellcheck disable=SC2086  # the flags are words
    run "building zavid.cpp with pkg-config's flags" \
        g++ -std=c++20 "$dir/zavid.cpp" $flags -o "$dir/zavid" >/dev/null
    out=$(ZAV_SIMULATOR=$kSerial run zavid "$dir/zavid")
    [[ $out == *"DeviceId \"$kSerial\": 0x00000000"* ]] || fail "zavid said: $out"
}

check_nothing_left() {
    local path store=/etc/zav/registry.json
    while read -r path; do
        if [ -d "$path" ] && [ ! -L "$path" ]; then
            # A folder stays while other packages' files are in it.
            [ -n "$(ls -A "$path")" ] || fail "dpkg -r left the empty folder $path"
        elif [ -e "$path" ] || [ -L "$path" ]; then
            fail "dpkg -r left $path"
        fi
    done <"$dir/files.txt"
    if [ -f "$store" ] && grep -q -e ZAVLIB -e libzavlib "$store"; then
        fail "dpkg -r left the device library registered in $store"
    fi
}

steps() {
    dir=$1
    local mode=$2 multiarch deb
    export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8
    export HOME=$dir/home
    unset ZAV_MACHINE_REGISTRY ZAV_REGISTRATION_SCOPE XDG_DATA_HOME ZAV_SIMULATOR
    mkdir -p "$HOME"
    if [ "$mode" = overlay ]; then
        rm -rf /etc/zav  # the overlay's copy: the package meets a machine without a registry
    fi
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    deb=$(echo "$dir"/*.deb)

    run "dpkg -i" dpkg -i "$deb" >/dev/null
    dpkg -L "$kPackage" | grep -v '^/\.$' >"$dir/files.txt"
    check_installed_files "$multiarch"
    grep -q "/usr/lib/$multiarch/zav/libzavlib.so" /etc/zav/registry.json ||
        fail "the device library is not registered in /etc/zav/registry.json"
    check_programs
    check_client_build
    run "dpkg -r" dpkg -r "$kPackage" >/dev/null
    check_nothing_left
    if [ "$mode" = overlay ] && [ -e /etc/zav ]; then
        fail "dpkg -r left /etc/zav: $(ls -A /etc/zav)"
    fi
    echo "dpkg -i, $(wc -l <"$dir/files.txt") paths, the programs, a client, dpkg -r: passed"
}

# ----- In a private mount namespace: the overlay of / and the steps in it

in_overlay() {
    local work=$1 root=$1/layers/root
    mount -t tmpfs zav-package-test "$work/layers" || exit $kOverlayUnavailable
    mkdir -p "$work/layers/upper" "$work/layers/work" "$root"
    mount -t overlay zav-package-test \
        -o "lowerdir=/,upperdir=$work/layers/upper,workdir=$work/layers/work" "$root" ||
        exit $kOverlayUnavailable
    local fs
    for fs in proc sys dev; do
        mount --rbind "/$fs" "$root/$fs"
    done
    # The files go in through the overlay's upper layer: /tmp may be a mount of its own.
    mkdir -p "$root/tmp/zav-package-test"
    cp "$work/files/"* "$root/tmp/zav-package-test/"
    chroot "$root" /bin/bash /tmp/zav-package-test/PackageTest.sh --steps \
        /tmp/zav-package-test overlay
}

# ----- On this machine itself, when no overlay can be had

on_this_machine() {
    local files=$1
    if dpkg-query -W -f='${Status}' "$kPackage" 2>/dev/null | grep -q 'ok installed'; then
        fail "the package $kPackage is installed on this machine already; the test would" \
            "remove it: remove it first (dpkg -r $kPackage), or run where an overlay works"
    fi
    if [ -f /etc/zav/registry.json ] && grep -q libzavlib /etc/zav/registry.json; then
        fail "a device library is registered for this machine (make install?); the" \
            "package's removal would unregister it: make uninstall first"
    fi
    echo "No overlay of / here: installing on this machine, and removing again"
    trap 'dpkg -r '"$kPackage"' >/dev/null 2>&1 || true; rm -rf "'"$work"'"' EXIT
    steps "$files" host
}

main() {
    if [ "$(id -u)" != 0 ]; then
        echo "SKIP: the package test installs the package with dpkg, which needs root"
        exit 77
    fi
    [ $# -ge 2 ] || fail "usage: $0 PACKAGE_TREE ZAVID_SOURCE [CMAKE_ARGUMENT...]"
    local tree=$1 zavid=$2 here deb
    shift 2
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

    deb=$("$here/make-package.sh" "$tree" "$@" | tail -n 1)
    echo "package: $deb"
    local lint
    if ! lint=$(lintian --fail-on error "$deb" 2>&1); then
        printf '%s\n' "$lint" >&2
        fail "lintian reports errors on $deb"
    fi
    [ -z "$lint" ] || printf 'lintian:\n%s\n' "$lint"

    work=$(mktemp -d /tmp/zav-package-test.XXXXXX)
    trap 'rm -rf "$work"' EXIT
    mkdir "$work/files" "$work/layers"
    cp "$deb" "$zavid" "$here/PackageTest.sh" "$work/files/"

    local status=0
    if unshare --mount true 2>/dev/null; then
        unshare --mount --propagation private bash "$here/PackageTest.sh" --overlay "$work" ||
            status=$?
        if [ $status -ne $kOverlayUnavailable ]; then
            exit $status
        fi
    fi
    on_this_machine "$work/files"
}

case "${1-}" in
    --steps) steps "$2" "$3" ;;
    --overlay) in_overlay "$2" ;;
    *) main "$@" ;;
esac
