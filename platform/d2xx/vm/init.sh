#!/bin/sh
# PID 1 of the USB test guest, run by busybox from the initramfs. It loads the modules of the
# USB host controller and of the 9p shares, mounts the host's root read-only and the run's
# writable share, and runs the checks chrooted into the host's root, so that the programs
# under test use the host's own libusb, libftdi1 and build tree. Then it powers the guest off.
# Every line that starts with "@zav " is read by the orchestrator on the host.

/bin/busybox --install -s /bin
export PATH=/bin

say() { echo "@zav $*"; }

# A guest that cannot set itself up says why and stops; the host prints the console log.
fatal() {
    say "fatal $*"
    dmesg | tail -n 30
    sync
    poweroff -f
    exit 1
}

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
say "booted $(cut -d ' ' -f 1 /proc/uptime)"

while read -r module; do
    insmod "/lib/modules/$module.ko" || fatal "cannot load module $module"
done < /modules.list

# msize: the default of 8 KiB makes every read of a library a crawl. The host's root does not
# change during a run, so its pages may be cached; the writable share is not cached, so the
# host sees what the guest writes at once and the other way round.
mkdir -p /host /out /keep
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144,cache=loose,ro hostroot /host ||
    fatal "cannot mount the host's root (9p share hostroot)"
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 zavout /out ||
    fatal "cannot mount the run's share (9p share zavout)"
[ -r /out/config ] || fatal "the run's share has no config"
# ZAV_BUILD_DIR, and what the checks need.
# shellcheck source=/dev/null
. /out/config

# The tmpfs mounts over /tmp and /run would hide a build tree that lies below them: hold it
# aside and bind it back afterwards.
case "$ZAV_BUILD_DIR" in
    /tmp/* | /run/*)
        mount --bind "/host$ZAV_BUILD_DIR" /keep || fatal "cannot hold the build tree $ZAV_BUILD_DIR"
        keep=1
        ;;
    *) keep=0 ;;
esac

mount -t devtmpfs devtmpfs /host/dev || fatal "cannot mount /dev in the chroot"
mkdir -p /host/dev/shm /host/dev/pts
mount -t tmpfs -o mode=1777 shm /host/dev/shm
mount -t devpts devpts /host/dev/pts
mount -t proc proc /host/proc || fatal "cannot mount /proc in the chroot"
mount -t sysfs sysfs /host/sys || fatal "cannot mount /sys in the chroot"
mount -t tmpfs -o mode=1777 tmp /host/tmp || fatal "cannot mount /tmp in the chroot"
mount -t tmpfs -o mode=755 run /host/run || fatal "cannot mount /run in the chroot"
mkdir -p /host/run/zav-vm/out
mount --bind /out /host/run/zav-vm/out || fatal "cannot bind the run's share into the chroot"
if [ "$keep" = 1 ]; then
    mkdir -p "/host$ZAV_BUILD_DIR"
    mount --bind /keep "/host$ZAV_BUILD_DIR" || fatal "cannot bind the build tree back"
fi
say "ready $(cut -d ' ' -f 1 /proc/uptime)"

chroot /host /usr/bin/env -i \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb LANG=C.UTF-8 \
    /bin/bash /run/zav-vm/out/guest-checks.sh /run/zav-vm/out/config
status=$?
[ "$status" = 0 ] || say "fatal the checks script ended with status $status"

dmesg > /out/dmesg.log
sync
umount /host/run/zav-vm/out 2> /dev/null
umount /out 2> /dev/null
poweroff -f
