#!/usr/bin/env bash
# The checks of the USB test guest, run by the guest's init chrooted into the host's root.
# They drive the build's own programs over the real USB stack: the kernel's xHCI driver,
# libusb and libftdi1 against QEMU's emulated FIFO chips, behind each of which the host runs
# zavfirmware. The guest asks the host to plug a chip in ("@zav attach DEVICE": zavfirmware
# connects to the chip's socket, and QEMU attaches the chip) or out ("@zav detach SERIAL"),
# waits for the chip to show up in or vanish from sysfs, and reports every check as
# "@zav result PASS|FAIL NAME DETAIL". The host learns the list of checks first ("@zav plan"),
# so a check that never reports counts as failed.
#
# Usage: guest-checks.sh CONFIG   (CONFIG, written by the host, names the build's programs)

set -u

config=$1
# shellcheck source=/dev/null
. "$config"
out=$(dirname "$config")

unset ZAV_SIMULATOR
# Read only by the programs of a ThreadSanitizer build, the unprivileged user's included.
install -m 644 "$out/libusb.tsan-supp" /tmp/zav-libusb.tsan-supp
export TSAN_OPTIONS="suppressions=/tmp/zav-libusb.tsan-supp"
work=/tmp/zav-checks
mkdir -p "$work"

# Everything the checks do goes to the guest log in the run's share; the console carries only
# the control lines.
exec 3>> "$out/guest.log"

now() { printf '%s' "${EPOCHREALTIME/,/.}"; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
# Without forks where they are cheap to avoid: every process start costs a lot in the emulated
# guest.
log() {
    local now=${EPOCHREALTIME/,/.}
    local fraction=${now#*.}
    printf '%(%T)T.%s %s\n' "${now%.*}" "${fraction:0:3}" "$*" >&3
}
ctl() {
    printf '@zav %s\n' "$*"
    log "> $*"
}
# The first line of a file, for a result's detail.
first_line() { head -n 1 "$1" 2> /dev/null | tr -d '\r'; }
# A file into the guest log.
log_file() {
    log "--- $1"
    sed 's/^/    /' "$1" >&3 2> /dev/null
}

# The user's private state lives in the tmpfs: the registry store, the desktop folder. The
# machine's registry store is moved to a file that does not exist, so a registration on the
# host cannot stand in for the one made here.
setup_home() {
    local home=$1
    mkdir -p "$home/.config" "$home/.local/share" "$home/Desktop" "$home/runtime"
    chmod 700 "$home/runtime"
    # $HOME is written as is: the file's readers expand it.
    # shellcheck disable=SC2016
    printf 'XDG_DESKTOP_DIR="$HOME/Desktop"\n' > "$home/.config/user-dirs.dirs"
}
export HOME=/tmp/zav-home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
export XDG_RUNTIME_DIR=$HOME/runtime
export ZAV_MACHINE_REGISTRY=/tmp/zav-no-machine-registry/registry.json
setup_home "$HOME"

# --- chips -----------------------------------------------------------------------------

# Sets usb_dir to the sysfs folder of the USB device with serial number $1.
usb_dir=""
find_usb() {
    local file serial
    for file in /sys/bus/usb/devices/*/serial; do
        if read -r serial 2> /dev/null < "$file" && [ "$serial" = "$1" ]; then
            usb_dir=${file%/serial}
            return 0
        fi
    done
    return 1
}

# Sets usb_node to the device node that devtmpfs made for the USB device in sysfs folder $1.
usb_node=""
find_node() {
    local bus dev
    read -r bus < "$1/busnum" && read -r dev < "$1/devnum" &&
        printf -v usb_node '/dev/bus/usb/%03d/%03d' "$bus" "$dev"
}

attached=()
attach_error=""

# Plugs in the chip of DEVICE (SERIAL[:OPTION]...) with that firmware and waits until the
# kernel has it and its device node exists. The host writes the state of the chip's
# zavfirmware into the share, so a firmware that ends early fails at once, not at the time-out.
attach() {
    local device=$1 serial=${1%%:*} state="$out/firmware/${1%%:*}" start
    rm -f "$state"
    ctl attach "$device"
    attached+=("$serial")
    start=$SECONDS
    while ((SECONDS - start < 20)); do
        if find_usb "$serial" && find_node "$usb_dir" && [ -e "$usb_node" ]; then
            log "attached $device: $usb_dir $usb_node"
            return 0
        fi
        if grep -qs '^exited' "$state"; then
            attach_error="zavfirmware for $device $(cat "$state") before the chip attached"
            log "$attach_error"
            return 1
        fi
        sleep 0.1
    done
    attach_error="$serial did not appear in sysfs within 20 s of attaching $device"
    log "$attach_error"
    return 1
}

# Unplugs the chip (the host stops its zavfirmware) and waits until the kernel has let it go.
detach() {
    local serial=$1 start kept=()
    ctl detach "$serial"
    for s in "${attached[@]}"; do [ "$s" = "$serial" ] || kept+=("$s"); done
    attached=("${kept[@]+"${kept[@]}"}")
    start=$SECONDS
    while find_usb "$serial"; do
        if ((SECONDS - start >= 20)); then
            log "$serial still in sysfs 20 s after its detach"
            return 1
        fi
        sleep 0.1
    done
    log "detached $serial"
}

# Waits up to $2 seconds for the chip to vanish by itself (its firmware unplugged it).
wait_gone() {
    local start=$SECONDS
    while find_usb "$1"; do
        ((SECONDS - start < $2)) || return 1
        sleep 0.1
    done
}

# --- checks ----------------------------------------------------------------------------

verdict=""
detail=""
pass() {
    verdict=PASS
    detail="$*"
}
fail() {
    verdict=FAIL
    detail="$*"
}

# Runs check $1: calls function $2 with the arguments after it (the function finds the check's
# name in $check), reports the verdict with its time, and unplugs what the check left plugged
# in, whatever happened.
check=""
run_check() {
    local name=$1 start serial
    shift
    check=$name
    verdict=FAIL
    detail="the check gave no verdict"
    log "=== $name"
    start=$(now)
    "$@"
    for serial in "${attached[@]+"${attached[@]}"}"; do detach "$serial"; done
    ctl result "$verdict" "$name" "($(elapsed "$start") s) $(printf '%s' "$detail" | tr '\n' ' ')"
}

# The chips plug in and out on demand and show their identity in sysfs, as lsusb would.
check_hotplug() {
    local serial vendor product facts=() gone=()
    for serial in KTR1A0001 KTR3A0001 KTR7A0001; do
        attach "$serial" || {
            fail "$attach_error"
            return
        }
    done
    for serial in KTR1A0001 KTR3A0001 KTR7A0001; do
        find_usb "$serial" && find_node "$usb_dir"
        read -r vendor < "$usb_dir/idVendor"
        read -r product < "$usb_dir/idProduct"
        facts+=("$serial=$vendor:$product@${usb_dir##*/}:$usb_node")
        if [ "$vendor" != 0403 ]; then
            fail "$serial has vendor $vendor, not 0403"
            return
        fi
    done
    # What libusb and libftdi1 list without udevd, from sysfs alone: the driver can do no
    # better than this.
    if ! /usr/bin/python3 "$out/usb-probe.py" KTR1A0001 KTR3A0001 KTR7A0001 > "$work/probe.out" 2>&1; then
        log_file "$work/probe.out"
        fail "${facts[*]}; but $(tail -n 1 "$work/probe.out")"
        return
    fi
    log_file "$work/probe.out"
    for serial in KTR1A0001 KTR3A0001 KTR7A0001; do
        detach "$serial" || gone+=("$serial")
    done
    if [ ${#gone[@]} -ne 0 ]; then
        fail "still attached after detach: ${gone[*]}"
        return
    fi
    pass "attached and detached: ${facts[*]}; $(tail -n 1 "$work/probe.out")"
}

check_register() {
    if "$ZAV_REGSVR" --user "$ZAV_ZAVLIB" > "$work/regsvr.out" 2>&1 &&
        [ -s "$XDG_DATA_HOME/zav/registry.json" ]; then
        pass "$(first_line "$work/regsvr.out")"
    else
        log_file "$work/regsvr.out"
        fail "regsvr --user: $(first_line "$work/regsvr.out")"
    fi
}

# zavcat -n 1M from the counting stream of DEVICE $1 delivers every byte, in order.
check_counting() {
    local name=$check device=$1 start rc seconds size checked crc
    attach "$device" || {
        fail "$attach_error"
        return
    }
    start=$(now)
    timeout 90 "$ZAV_ZAVCAT" -n 1M > "$work/$name.bin" 2> "$work/$name.err"
    rc=$?
    seconds=$(elapsed "$start")
    size=$(stat -c %s "$work/$name.bin")
    checked=$("$ZAV_FIRMWARE" --check-counting "$work/$name.bin" 2>&1)
    crc=$?
    log_file "$work/$name.err"
    log "check-counting: $checked"
    rm -f "$work/$name.bin"
    if [ "$rc" -ne 0 ]; then
        fail "zavcat exited $rc after $seconds s with $size bytes: $(first_line "$work/$name.err")"
    elif [ "$size" -ne 1048576 ] || [ "$crc" -ne 0 ]; then
        fail "zavcat wrote $size bytes; $checked"
    else
        pass "$size bytes in $seconds s ($(awk -v n="$size" -v s="$seconds" 'BEGIN { printf "%.0f", n / 1024 / s }') KiB/s); $checked"
    fi
}

# zavreport on the generation-2 chip: the first report says the device is healthy, and the
# report file lands on the desktop.
check_report() {
    local pid start line file files
    attach KTR3A0001 || {
        fail "$attach_error"
        return
    }
    rm -f "$HOME/Desktop/"*_Report.txt
    "$ZAV_ZAVREPORT" > "$work/report.out" 2> "$work/report.err" &
    pid=$!
    start=$SECONDS
    while ! grep -q '^General Status' "$work/report.out" && kill -0 "$pid" 2> /dev/null &&
        ((SECONDS - start < 60)); do
        sleep 0.2
    done
    # The file is written right after the console report.
    sleep 0.5
    kill "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
    log_file "$work/report.out"
    log_file "$work/report.err"
    line=$(grep -m 1 '^General Status' "$work/report.out")
    files=("$HOME/Desktop/"*_Report.txt)
    file=${files[0]}
    [ -e "$file" ] || file=""
    if [ -z "$line" ] && [ -s "$work/report.err" ]; then
        fail "no report: $(first_line "$work/report.err")"
    elif [ -z "$line" ]; then
        fail "no report within 60 s"
    elif [[ "$line" != *PASS ]]; then
        fail "$line"
    elif ! grep -q KTR3A0001 "$work/report.out"; then
        fail "the report names another device: $(first_line "$work/report.out")"
    elif [ -z "$file" ]; then
        fail "no report file on the desktop: $(first_line "$work/report.err")"
    else
        pass "$(printf '%s' "$line" | tr -s ' '), file $(basename "$file")"
    fi
}

# The on-board health test fails: zavcat stops with the statistics error.
check_healthfail() {
    local start rc seconds size
    attach KTR3A0001:healthfail=100000 || {
        fail "$attach_error"
        return
    }
    start=$(now)
    timeout 60 "$ZAV_ZAVCAT" > "$work/healthfail.bin" 2> "$work/healthfail.err"
    rc=$?
    seconds=$(elapsed "$start")
    size=$(stat -c %s "$work/healthfail.bin")
    rm -f "$work/healthfail.bin"
    log_file "$work/healthfail.err"
    if [ "$rc" -eq 1 ] && grep -qx 'zavcat: ZAV test statistics exception.' "$work/healthfail.err"; then
        pass "exit 1 after $size bytes in $seconds s: $(first_line "$work/healthfail.err")"
    else
        fail "exit $rc after $size bytes in $seconds s: $(first_line "$work/healthfail.err")"
    fi
}

# The device goes away in the middle of the stream: zavcat ends soon with the I/O error,
# and what it wrote before is intact. The chip must really have gone: an I/O error with the
# chip still there is a fault of its own.
check_unplug() {
    local pid rc=none gone_at="" ended_at="" start checked crc size when
    attach KTR7A0001:pattern=counting:unplug=300000 || {
        fail "$attach_error"
        return
    }
    timeout 90 "$ZAV_ZAVCAT" > "$work/unplug.bin" 2> "$work/unplug.err" &
    pid=$!
    start=$SECONDS
    while kill -0 "$pid" 2> /dev/null; do
        if [ -z "$gone_at" ] && ! find_usb KTR7A0001; then
            gone_at=$(now)
            log "KTR7A0001 vanished"
        fi
        if [ -n "$gone_at" ] && [ "$(elapsed "$gone_at" | cut -d. -f1)" -ge 10 ]; then
            break
        fi
        ((SECONDS - start < 80)) || break
        sleep 0.1
    done
    if kill -0 "$pid" 2> /dev/null; then
        kill "$pid"
        wait "$pid" 2> /dev/null
    else
        wait "$pid"
        rc=$?
        ended_at=$(now)
    fi
    if [ -z "$gone_at" ] && wait_gone KTR7A0001 10; then
        gone_at=$(now)
    fi
    size=$(stat -c %s "$work/unplug.bin")
    checked=$("$ZAV_FIRMWARE" --check-counting "$work/unplug.bin" 2>&1)
    crc=$?
    rm -f "$work/unplug.bin"
    log_file "$work/unplug.err"
    log "check-counting: $checked"
    if [ -z "$gone_at" ]; then
        when="with the chip still attached"
    elif [ -z "$ended_at" ]; then
        when="still running $(elapsed "$gone_at") s after the chip vanished"
    else
        when="$(awk -v a="$gone_at" -v b="$ended_at" 'BEGIN { d = b - a; printf (d >= 0 ? "%.1f s after" : "%.1f s before"), (d >= 0 ? d : -d) }') the chip vanished from sysfs"
    fi
    if [ "$rc" = none ]; then
        fail "zavcat $when ($size bytes): $(first_line "$work/unplug.err")"
    elif [ -z "$gone_at" ]; then
        fail "exit $rc $when: $(first_line "$work/unplug.err")"
    elif [ "$rc" -ne 1 ] || ! grep -qx 'zavcat: ZAV I/O error.' "$work/unplug.err"; then
        fail "exit $rc $when: $(first_line "$work/unplug.err")"
    elif [ "$size" -eq 0 ] || [ "$crc" -ne 0 ]; then
        fail "exit 1 $when, but of the $size bytes before: $checked"
    else
        pass "exit 1 $when: $(first_line "$work/unplug.err"); $size bytes before, in order"
    fi
}

# The verdict line of the GoogleTest run's one test, or its last line when it has none (it
# crashed).
gtest_summary() {
    local line
    line=$(grep -m 1 -E '^\[ +(OK|FAILED|SKIPPED) +\] [A-Za-z]+\.' "$1" | tr -s ' ')
    [ -n "$line" ] || line=$(tail -n 1 "$1")
    printf '%s' "$line"
}

# Where the GoogleTest run first failed, and the message given there.
gtest_failure() {
    awk '/: Failure$/ && !where { where = $0; next }
         where && !/^( |\[|Expected|Value of|Actual|$)/ { print where ": " $0; exit }' "$1"
}

# The GoogleTest program of the real bus: EXPECT is pass (ran, not skipped) or skip.
check_hwtest() {
    local name=$check expect=$1 device=${2:-} rc
    if [ -n "$device" ]; then
        attach "$device" || {
            fail "$attach_error"
            return
        }
    fi
    timeout 120 "$ZAV_HWTEST" > "$work/$name.out" 2>&1
    rc=$?
    log_file "$work/$name.out"
    local last
    last=$(gtest_summary "$work/$name.out")
    if [ "$expect" = skip ]; then
        if [ "$rc" -eq 0 ] && grep -q '^\[  SKIPPED \]' "$work/$name.out"; then
            pass "skipped: $last"
        else
            fail "exit $rc, expected a skip: $last $(gtest_failure "$work/$name.out")"
        fi
    elif [ "$rc" -eq 0 ] && ! grep -q '^\[  SKIPPED \]' "$work/$name.out"; then
        pass "$last"
    else
        fail "exit $rc: $last $(gtest_failure "$work/$name.out")"
    fi
}

# A user who may not open the chip's device node (0600 root, as devtmpfs makes it without
# the udev rule) learns why from zavcat, and the hardware test fails rather than skips.
nobody_home=/tmp/zav-nobody
as_nobody() {
    setpriv --reuid=65534 --regid=65534 --clear-groups \
        env -i PATH="$PATH" TSAN_OPTIONS="$TSAN_OPTIONS" HOME="$nobody_home" \
        XDG_CONFIG_HOME="$nobody_home/.config" \
        XDG_DATA_HOME="$nobody_home/.local/share" XDG_RUNTIME_DIR="$nobody_home/runtime" \
        ZAV_MACHINE_REGISTRY="$ZAV_MACHINE_REGISTRY" "$@"
}
# Its own home and registration in the tmpfs, made once.
nobody_setup() {
    [ -s "$nobody_home/.local/share/zav/registry.json" ] && return 0
    setup_home "$nobody_home"
    chown -R 65534:65534 "$nobody_home"
    as_nobody "$ZAV_REGSVR" --user "$ZAV_ZAVLIB" > "$work/nobody-regsvr.out" 2>&1 && return 0
    log_file "$work/nobody-regsvr.out"
    fail "regsvr --user as uid 65534: $(first_line "$work/nobody-regsvr.out")"
    return 1
}

check_nobody_zavcat() {
    local rc msg
    nobody_setup || return
    attach KTR7A0001 || {
        fail "$attach_error"
        return
    }
    find_usb KTR7A0001 && find_node "$usb_dir"
    log "device node: $(ls -l "$usb_node")"
    as_nobody timeout 60 "$ZAV_ZAVCAT" -n 1K > /dev/null 2> "$work/nobody-zavcat.err"
    rc=$?
    log_file "$work/nobody-zavcat.err"
    msg=$(tr '\n' ' ' < "$work/nobody-zavcat.err")
    if [ "$rc" -eq 1 ] && [[ "$msg" == *KTR7A0001* ]] && [[ "$msg" == *[Pp]ermission* ]] &&
        [[ "$msg" == *udev* ]]; then
        pass "exit 1: $msg"
    else
        fail "exit $rc, expected 1 naming KTR7A0001, permission and udev: $msg"
    fi
}

check_nobody_hwtest() {
    local rc
    nobody_setup || return
    attach KTR7A0001 || {
        fail "$attach_error"
        return
    }
    as_nobody timeout 120 "$ZAV_HWTEST" > "$work/nobody-hwtest.out" 2>&1
    rc=$?
    log_file "$work/nobody-hwtest.out"
    if [ "$rc" -ne 0 ] && ! grep -q '^\[  SKIPPED \]' "$work/nobody-hwtest.out"; then
        pass "exit $rc: $(gtest_failure "$work/nobody-hwtest.out")"
    else
        fail "exit $rc, expected a failure: $(gtest_summary "$work/nobody-hwtest.out")"
    fi
}

# Chips that QEMU cannot emulate, faked at libusb's interface (StringFaults.cpp): one without
# a product name works like any other; one whose strings cannot be read at all is not
# found, and nothing crashes.
check_string_faults() {
    local rc crc msg
    attach KTR7A0001:pattern=counting || {
        fail "$attach_error"
        return
    }
    # The preloaded library comes before a sanitizer's runtime, which is fine for this one.
    ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=$ZAV_STRING_FAULTS ZAV_FAULT_NO_PRODUCT=1 \
        timeout 60 "$ZAV_ZAVCAT" -n 64K > "$work/noproduct.bin" 2> "$work/noproduct.err"
    rc=$?
    log_file "$work/noproduct.err"
    msg=$("$ZAV_FIRMWARE" --check-counting "$work/noproduct.bin" 2>&1)
    crc=$?
    if [ "$rc" -ne 0 ] || [ "$crc" -ne 0 ]; then
        fail "without a product name: zavcat exited $rc: $(first_line "$work/noproduct.err") $msg"
        return
    fi
    ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=$ZAV_STRING_FAULTS ZAV_FAULT_NO_STRINGS=1 \
        timeout 60 "$ZAV_ZAVCAT" -n 64K > /dev/null 2> "$work/nostrings.err"
    rc=$?
    log_file "$work/nostrings.err"
    if [ "$rc" -ne 1 ] || ! grep -qx 'zavcat: ZAV device not found or already in use.' "$work/nostrings.err"; then
        fail "without strings: zavcat exited $rc: $(tail -n 1 "$work/nostrings.err")"
    else
        pass "without a product name: $msg; without strings: exit 1, $(first_line "$work/nostrings.err")"
    fi
}

# The udev rule, run through udev's own rules engine against the attached chip: without it
# nothing gives the seat's user the chip; with it the chip is tagged for them (uaccess).
check_udev_rule() {
    local rules=/run/udev/rules.d
    attach KTR7A0001 || {
        fail "$attach_error"
        return
    }
    udevadm test --action=add "$usb_dir" > "$work/udev-without.out" 2>&1
    mkdir -p "$rules"
    cp "$out/60-zav-generator.rules" "$rules/"
    udevadm test --action=add "$usb_dir" > "$work/udev-with.out" 2>&1
    rm -f "$rules/60-zav-generator.rules"
    log_file "$work/udev-with.out"
    if grep -q '^TAGS=.*:uaccess:' "$work/udev-without.out"; then
        fail "the chip is tagged uaccess even without the rule"
    elif ! grep -q '60-zav-generator.rules' "$work/udev-with.out"; then
        fail "udevadm did not read the rule: $(tail -n 1 "$work/udev-with.out")"
    elif ! grep -q '^TAGS=.*:uaccess:' "$work/udev-with.out"; then
        fail "the rule did not tag the chip: $(grep -m 1 '^TAGS=' "$work/udev-with.out")"
    elif ! grep -q '^TAGS=.*:systemd:' "$work/udev-with.out" ||
        ! grep -qx 'SYSTEMD_ALIAS=/sys/subsystem/zav/generator' "$work/udev-with.out"; then
        fail "the rule gave the chip no systemd device unit: $(grep -m 1 '^TAGS=' "$work/udev-with.out")"
    else
        pass "$(grep -m 1 '^TAGS=' "$work/udev-with.out"), $(grep -m 1 '^SYSTEMD_ALIAS=' \
            "$work/udev-with.out") with the rule, not without"
    fi
}

# Every check: its name, then its function with the arguments. The registration comes first
# and always runs: the others need it.
checks=(
    "register check_register"
    "hotplug check_hotplug"
    "zavcat-gen1 check_counting KTR1A0001:pattern=counting"
    "zavcat-gen2 check_counting KTR3A0001:pattern=counting"
    "zavcat-gen4 check_counting KTR7A0001:pattern=counting"
    "zavreport-gen2 check_report"
    "zavcat-pause check_counting KTR7A0001:pattern=counting:pause=300/40000"
    "zavcat-healthfail check_healthfail"
    "zavcat-unplug check_unplug"
    "hwtest-gen4 check_hwtest pass KTR7A0001"
    "hwtest-gen2 check_hwtest pass KTR3A0001"
    "hwtest-none check_hwtest skip"
    "unprivileged-zavcat check_nobody_zavcat"
    "unprivileged-hwtest check_nobody_hwtest"
    "string-faults check_string_faults"
    "udev-rule check_udev_rule"
)
# ZAV_ONLY (the host's --only) picks some of them by name.
selected=()
for entry in "${checks[@]}"; do
    name=${entry%% *}
    if [ -z "${ZAV_ONLY:-}" ] || [ "$name" = register ] || [[ " $ZAV_ONLY " == *" $name "* ]]; then
        selected+=("$entry")
    fi
done

ctl plan "${selected[@]%% *}"
log "programs: zavcat=$ZAV_ZAVCAT zavreport=$ZAV_ZAVREPORT regsvr=$ZAV_REGSVR"
log "          zavlib=$ZAV_ZAVLIB hwtest=$ZAV_HWTEST firmware=$ZAV_FIRMWARE"
for entry in "${selected[@]}"; do
    read -ra words <<< "$entry"
    run_check "${words[@]}"
done
ctl "done"
