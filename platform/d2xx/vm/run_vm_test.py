#!/usr/bin/env python3
"""The real USB stack in a QEMU guest.

Boots Debian's own kernel (the newest in /boot with its modules) under software emulation
with an initramfs of busybox and the USB and 9p modules. The guest chroots into the host's
root, shared read-only, so the build's programs run there with the host's libusb and
libftdi1 against QEMU's emulated FIFO chips. Behind each chip, on the host, runs zavfirmware:
QEMU attaches a chip to the guest while a client is connected to its chardev socket, so
starting and stopping zavfirmware plugs the chip in and out.

The guest drives the run with lines on its serial console:
    @zav booted UPTIME / @zav ready UPTIME      init has started / the chroot is set up
    @zav plan NAME...                          the checks that will report
    @zav attach SERIAL[:OPTION]...             start zavfirmware --connect on that chip
    @zav detach SERIAL                         stop it (SIGTERM)
    @zav result PASS|FAIL NAME DETAIL          one check's verdict
    @zav done                                  the checks are over
    @zav fatal REASON                          the guest cannot go on
The host writes the state of each chip's zavfirmware ("running PID", "exited STATUS") to
firmware/SERIAL in the run's writable share, so the guest stops waiting for a chip whose
firmware has died.

Exit status 0 only when every planned check passed and every zavfirmware ended with status
0; otherwise the console log, the guest's logs and the firmware logs are printed.
Only the standard library is used.
"""

import argparse
import bz2
import ctypes
import hashlib
import lzma
import os
import re
import selectors
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

CHIPS = ("KTR1A0001", "KTR3A0001", "KTR7A0001")

# The modules the guest loads, with whatever they depend on (from modules.dep).
MODULES = ("usb-common", "usbcore", "xhci-hcd", "xhci-pci", "virtio_ring", "virtio",
           "virtio_pci_legacy_dev", "virtio_pci_modern_dev", "virtio_pci", "9pnet",
           "9pnet_virtio", "netfs", "fscache", "9p")

BOOT_TIMEOUT = 60  # seconds from starting QEMU to the guest's init, before the next route
HERE = os.path.dirname(os.path.abspath(__file__))


class Failure(Exception):
    """A condition that ends the run as failed, with a message for the reader."""


def say(text):
    print(f"usb-vm: {text}", flush=True)


# --- the kernel ------------------------------------------------------------------------

def version_key(version):
    return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", version)]


def find_kernel():
    """The newest kernel version that has both its image in /boot and its modules."""
    versions = []
    for name in os.listdir("/boot") if os.path.isdir("/boot") else []:
        if name.startswith("vmlinuz-"):
            version = name[len("vmlinuz-"):]
            if os.path.isfile(f"/lib/modules/{version}/modules.dep"):
                versions.append(version)
    if not versions:
        raise Failure("no kernel: /boot has no vmlinuz-VERSION with /lib/modules/VERSION "
                      "(install linux-image-amd64: scripts/bootstrap.sh does)")
    return max(versions, key=version_key)


def stamp_of(*paths):
    """What identifies the files' contents well enough for a cache: names, sizes, times."""
    parts = []
    for path in paths:
        st = os.stat(path)
        parts.append(f"{path}:{st.st_size}:{st.st_mtime_ns}")
    return "\n".join(parts)


def read_stamp(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return None


def write_atomically(path, data):
    """Replaces the file in one rename, so that a second run of the same tree never reads
    half of it."""
    fd, temp = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".tmp-")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(temp, path)
    except BaseException:
        os.unlink(temp)
        raise


def decompress(data):
    """The payload decompressed by its magic number, or None for a format we cannot read."""
    if data.startswith(b"\xfd7zXZ\x00"):
        return lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(data)
    if data.startswith(b"\x1f\x8b"):
        return zlib.decompressobj(wbits=31).decompress(data)
    if data.startswith(b"BZh"):
        return bz2.BZ2Decompressor().decompress(data)
    if data.startswith(b"\x28\xb5\x2f\xfd") and shutil.which("zstd"):
        return subprocess.run(["zstd", "-dc"], input=data, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, check=True).stdout
    if data.startswith(b"\x5d\x00\x00"):
        return lzma.LZMADecompressor(format=lzma.FORMAT_ALONE).decompress(data)
    return None


def has_pvh_note(elf):
    """Whether the ELF kernel carries the PVH entry point note that QEMU boots it through."""
    if elf[:4] != b"\x7fELF" or elf[4] != 2:
        return False
    phoff, = struct.unpack_from("<Q", elf, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", elf, 0x36)
    for i in range(phnum):
        p_type, _, p_offset, _, _, p_filesz = struct.unpack_from("<IIQQQQ", elf, phoff + i * phentsize)
        if p_type != 4:  # PT_NOTE
            continue
        pos, end = p_offset, p_offset + p_filesz
        while pos + 12 <= end:
            namesz, descsz, note_type = struct.unpack_from("<III", elf, pos)
            name = elf[pos + 12:pos + 12 + namesz]
            pos += 12 + (namesz + 3) // 4 * 4 + (descsz + 3) // 4 * 4
            if name == b"Xen\x00" and note_type == 18:  # XEN_ELFNOTE_PHYS32_ENTRY
                return True
    return False


def vmlinux_of(bzimage, cache_dir, version):
    """The uncompressed ELF kernel inside the bzImage, cached; None when it cannot be had or
    cannot be booted through PVH (then the bzImage boots, only slower)."""
    path = os.path.join(cache_dir, f"vmlinux-{version}")
    stamp = stamp_of(bzimage)
    cached = read_stamp(path + ".stamp")
    if cached is not None and cached.startswith(stamp + "\n"):
        return path if cached.endswith("pvh\n") and os.path.isfile(path) else None
    with open(bzimage, "rb") as f:
        image = f.read()
    elf = None
    # The boot protocol's header says where the compressed kernel lies: after the setup
    # sectors, at payload_offset, payload_length bytes.
    if image[0x202:0x206] == b"HdrS" and struct.unpack_from("<H", image, 0x206)[0] >= 0x208:
        setup_sects = image[0x1F1] or 4
        offset, length = struct.unpack_from("<II", image, 0x248)
        start = (setup_sects + 1) * 512 + offset
        try:
            elf = decompress(image[start:start + length])
        except (lzma.LZMAError, zlib.error, OSError, EOFError, subprocess.CalledProcessError) as error:
            say(f"cannot unpack the kernel in {bzimage}: {error}")
    pvh = elf is not None and has_pvh_note(elf)
    if pvh:
        write_atomically(path, elf)
    write_atomically(path + ".stamp", f"{stamp}\n{'pvh' if pvh else 'none'}\n".encode())
    return path if pvh else None


# --- the initramfs ---------------------------------------------------------------------

def module_order(version):
    """The module files to load, each after what it depends on."""
    base = f"/lib/modules/{version}"
    deps = {}
    by_name = {}
    with open(os.path.join(base, "modules.dep"), encoding="utf-8") as f:
        for line in f:
            target, _, rest = line.partition(":")
            deps[target] = rest.split()
            name = re.sub(r"\.ko(\.\w+)?$", "", os.path.basename(target)).replace("-", "_")
            by_name[name] = target
    order = []

    def visit(target):
        if target in order:
            return
        for dep in deps.get(target, []):
            visit(dep)
        order.append(target)

    for name in MODULES:
        target = by_name.get(name.replace("-", "_"))
        if target is None:
            # Built into the kernel, or missing: the guest says which when it needs it.
            continue
        visit(target)
    return [os.path.join(base, target) for target in order]


def read_module(path):
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith(".ko"):
        return data
    plain = decompress(data)
    if plain is None:
        raise Failure(f"cannot decompress the module {path}")
    return plain


class Cpio:
    """An archive in the kernel's initramfs format (newc), made without root: device nodes
    and owners are only written into the headers."""

    def __init__(self):
        self.parts = []
        self.inode = 1

    def add(self, name, mode, data=b"", rdev=(0, 0)):
        self.inode += 1
        fields = (self.inode, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1],
                  len(name) + 1, 0)
        header = b"070701" + b"".join(b"%08X" % value for value in fields)
        entry = header + name.encode() + b"\x00"
        entry += b"\x00" * (-len(entry) % 4)
        entry += data + b"\x00" * (-len(data) % 4)
        self.parts.append(entry)

    def directory(self, name):
        self.add(name, 0o40755)

    def file(self, name, data, mode=0o644):
        self.add(name, 0o100000 | mode, data)

    def symlink(self, name, target):
        self.add(name, 0o120777, target.encode())

    def finish(self):
        self.add("TRAILER!!!", 0)
        data = b"".join(self.parts)
        return data + b"\x00" * (-len(data) % 512)


def find_busybox():
    for path in ("/bin/busybox", "/usr/bin/busybox"):
        if os.path.isfile(path):
            with open(path, "rb") as f:
                head = f.read(4096)
            # A dynamically linked busybox would need its libraries in the initramfs.
            if b"/lib64/ld-linux" not in head and b"/lib/ld-linux" not in head:
                return path
    raise Failure("no static busybox (install busybox-static: scripts/bootstrap.sh does)")


def initramfs_of(version, cache_dir):
    """The guest's initramfs, cached; made again when the kernel, its modules, busybox or
    the init script change."""
    path = os.path.join(cache_dir, f"initramfs-{version}.cpio")
    init = os.path.join(HERE, "init.sh")
    busybox = find_busybox()
    modules = module_order(version)
    with open(init, "rb") as f:
        init_text = f.read()
    stamp = "\n".join([stamp_of(busybox, *modules), hashlib.sha256(init_text).hexdigest()])
    if read_stamp(path + ".stamp") == stamp and os.path.isfile(path):
        return path
    archive = Cpio()
    for name in ("bin", "dev", "proc", "sys", "lib", "lib/modules", "host", "out", "keep"):
        archive.directory(name)
    # The kernel opens the console for init before init runs.
    archive.add("dev/console", 0o20600, rdev=(5, 1))
    with open(busybox, "rb") as f:
        archive.file("bin/busybox", f.read(), 0o755)
    archive.symlink("bin/sh", "busybox")
    archive.file("init", init_text, 0o755)
    names = []
    for module in modules:
        name = re.sub(r"\.ko(\.\w+)?$", "", os.path.basename(module))
        archive.file(f"lib/modules/{name}.ko", read_module(module))
        names.append(name)
    archive.file("modules.list", ("\n".join(names) + "\n").encode())
    write_atomically(path, archive.finish())
    write_atomically(path + ".stamp", stamp.encode())
    return path


# --- the run ---------------------------------------------------------------------------

def die_with_parent(sig):
    """For a child: the kernel sends it SIG when this process dies, even by SIGKILL (as
    from ctest's time-out), so no QEMU or firmware outlives the test."""
    libc = ctypes.CDLL(None, use_errno=True)

    def apply():
        libc.prctl(1, int(sig))  # PR_SET_PDEATHSIG

    return apply


def remove_stale_runs():
    """Removes the temporary folders of runs that were killed outright (ctest's time-out
    sends SIGKILL), which had no chance to clean up. A run still going is left alone."""
    base = tempfile.gettempdir()
    for name in os.listdir(base):
        folder = os.path.join(base, name)
        if not name.startswith("zav-vm-") or os.stat(folder).st_uid != os.getuid():
            continue
        try:
            with open(os.path.join(folder, "owner"), encoding="utf-8") as f:
                os.kill(int(f.read()), 0)
        except ProcessLookupError:
            shutil.rmtree(folder, ignore_errors=True)
        except (OSError, ValueError):
            pass


class Firmware:
    def __init__(self, device, process, log):
        self.device = device
        self.process = process
        self.log = log
        self.status = None


class Run:
    def __init__(self, args):
        self.args = args
        self.start = time.monotonic()
        self.deadline = self.start + args.timeout
        remove_stale_runs()
        self.temp = tempfile.mkdtemp(prefix="zav-vm-")
        with open(os.path.join(self.temp, "owner"), "w", encoding="utf-8") as f:
            f.write(f"{os.getpid()}\n")
        self.out = os.path.join(self.temp, "out")
        os.makedirs(os.path.join(self.out, "firmware"))
        self.qemu = None
        self.qemu_log = os.path.join(self.temp, "qemu.log")
        self.console = []
        self.partial = b""
        self.firmware = {}  # serial -> running Firmware
        self.finished = []  # Firmware that have ended
        self.plan = None
        self.results = {}
        self.done = False
        self.fatal = None
        self.booted_at = None

    def stamp(self):
        return f"[{time.monotonic() - self.start:6.1f}s]"

    def remaining(self):
        return self.deadline - time.monotonic()

    # -- set-up --

    def prepare(self):
        args = self.args
        qemu = shutil.which(args.qemu)
        if not qemu:
            raise Failure(f"{args.qemu} not found (install qemu-system-x86: scripts/bootstrap.sh does)")
        self.qemu_path = qemu
        for name in ("zavcat", "zavreport", "regsvr", "zavlib", "hwtest", "firmware"):
            path = getattr(args, name)
            if not os.path.isfile(path):
                raise Failure(f"{path} is not built")
        version = find_kernel()
        cache = os.path.join(args.work_dir, "cache")
        os.makedirs(cache, exist_ok=True)
        t = time.monotonic()
        bzimage = f"/boot/vmlinuz-{version}"
        if not os.access(bzimage, os.R_OK):
            raise Failure(f"cannot read {bzimage} (run as root, or make it readable)")
        self.routes = []
        vmlinux = vmlinux_of(bzimage, cache, version)
        if vmlinux:
            self.routes.append(("PVH vmlinux", vmlinux))
        self.routes.append(("bzImage", bzimage))
        self.initramfs = initramfs_of(version, cache)
        say(f"kernel {version}, images ready in {time.monotonic() - t:.1f} s "
            f"({', '.join(route for route, _ in self.routes)})")
        config = {
            "ZAV_BUILD_DIR": os.path.realpath(args.build_dir),
            "ZAV_ZAVCAT": args.zavcat, "ZAV_ZAVREPORT": args.zavreport,
            "ZAV_REGSVR": args.regsvr, "ZAV_ZAVLIB": args.zavlib,
            "ZAV_HWTEST": args.hwtest, "ZAV_FIRMWARE": args.firmware,
            "ZAV_STRING_FAULTS": args.string_faults,
            "ZAV_ONLY": " ".join(args.only),
        }
        with open(os.path.join(self.out, "config"), "w", encoding="utf-8") as f:
            for key, value in config.items():
                f.write(f"{key}={shlex.quote(value)}\n")
        # The guest's scripts travel in the share: the source tree may lie where the guest
        # mounts its tmpfs.
        for script in ("guest-checks.sh", "usb-probe.py", "libusb.tsan-supp",
                       "../60-zav-generator.rules"):
            shutil.copy(os.path.join(HERE, script), self.out)

    def qemu_command(self, kernel):
        command = [
            self.qemu_path, "-accel", "tcg", "-smp", "1", "-cpu", "qemu64", "-m", "1024",
            "-machine", "pc", "-nodefaults", "-no-user-config", "-display", "none",
            "-no-reboot", "-serial", "stdio",
            "-kernel", kernel, "-initrd", self.initramfs,
            "-append", "console=ttyS0 quiet loglevel=3 panic=-1",
            "-virtfs", "local,path=/,mount_tag=hostroot,readonly=on,security_model=none,"
                       "multidevs=remap",
            "-virtfs", f"local,path={self.out},mount_tag=zavout,security_model=none",
            "-device", "qemu-xhci,id=xhci",
        ]
        for i, serial in enumerate(CHIPS):
            command += ["-chardev", f"socket,id=chip{i},path={self.socket(serial)},server=on,wait=off",
                        "-device", f"usb-serial,bus=xhci.0,chardev=chip{i},serial={serial}"]
        return command

    def socket(self, serial):
        return os.path.join(self.temp, f"{serial}.sock")

    # -- QEMU and its console --

    def boot(self):
        """Starts the guest through the first route that reaches init."""
        for route, kernel in self.routes:
            self.qemu_started = time.monotonic()
            self.spawn_qemu(kernel)
            boot_deadline = min(self.deadline, self.qemu_started + BOOT_TIMEOUT)
            while self.booted_at is None and self.qemu.poll() is None and time.monotonic() < boot_deadline:
                self.pump(min(0.2, max(0.0, boot_deadline - time.monotonic())))
            if self.booted_at is not None:
                say(f"{self.stamp()} guest booted through the {route} in "
                    f"{self.booted_at - self.qemu_started:.1f} s")
                return
            why = (f"QEMU exited with status {self.qemu.returncode}" if self.qemu.poll() is not None
                   else f"no init within {BOOT_TIMEOUT} s")
            say(f"{self.stamp()} the {route} did not boot: {why}; {self.tail(self.qemu_log, 5)}")
            self.stop_qemu()
            if time.monotonic() >= self.deadline:
                break
        raise Failure("the guest did not boot")

    def spawn_qemu(self, kernel):
        with open(self.qemu_log, "ab") as log:
            self.qemu = subprocess.Popen(self.qemu_command(kernel), stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=log,
                                         preexec_fn=die_with_parent(signal.SIGKILL))
        os.set_blocking(self.qemu.stdout.fileno(), False)
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.qemu.stdout, selectors.EVENT_READ)

    def stop_qemu(self):
        if self.qemu is None:
            return
        if self.qemu.poll() is None:
            self.qemu.kill()
        self.qemu.wait()
        self.drain()
        self.selector.close()
        self.qemu.stdout.close()
        self.qemu = None

    def drain(self):
        try:
            while True:
                data = self.qemu.stdout.read()
                if not data:
                    break
                self.feed(data)
        except (OSError, ValueError):
            pass

    def pump(self, timeout):
        """Reads what the console has, acts on its lines, and watches the firmware."""
        for _ in self.selector.select(timeout):
            try:
                data = self.qemu.stdout.read()
            except BlockingIOError:
                data = None
            if data:
                self.feed(data)
            elif data == b"":
                self.selector.unregister(self.qemu.stdout)
                break
        self.reap_firmware()

    def feed(self, data):
        self.partial += data
        *lines, self.partial = self.partial.split(b"\n")
        for raw in lines:
            line = raw.decode("utf-8", "replace").rstrip("\r")
            self.console.append(line)
            match = re.search(r"@zav (\w+) ?(.*)$", line)
            if match:
                self.control(match.group(1), match.group(2).strip())

    # -- the guest's requests --

    def control(self, verb, rest):
        if verb == "booted":
            self.booted_at = time.monotonic()
        elif verb == "ready":
            say(f"{self.stamp()} chroot ready (guest uptime {rest} s)")
        elif verb == "plan":
            self.plan = rest.split()
        elif verb == "attach":
            self.attach(rest)
        elif verb == "detach":
            self.detach(rest)
        elif verb == "result":
            verdict, _, rest = rest.partition(" ")
            name, _, detail = rest.partition(" ")
            self.results[name] = (verdict, detail)
            say(f"{self.stamp()} {verdict} {name} {detail}")
        elif verb == "done":
            self.done = True
        elif verb == "fatal":
            self.fatal = rest
            say(f"{self.stamp()} guest: {rest}")

    def write_state(self, serial, text):
        write_atomically(os.path.join(self.out, "firmware", serial), (text + "\n").encode())

    def attach(self, device):
        serial = device.split(":", 1)[0]
        if serial not in CHIPS:
            say(f"{self.stamp()} the guest asked for an unknown chip: {device}")
            self.write_state(serial, "exited -1 (no such chip)")
            return
        if serial in self.firmware:
            self.detach(serial)
        log = os.path.join(self.temp, f"firmware-{len(self.finished) + len(self.firmware) + 1:02d}-{serial}.log")
        with open(log, "wb") as f:
            f.write(f"$ zavfirmware --connect {self.socket(serial)} {device}\n".encode())
            f.flush()
            process = subprocess.Popen([self.args.firmware, "--connect", self.socket(serial), device],
                                       stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.STDOUT,
                                       preexec_fn=die_with_parent(signal.SIGTERM))
        self.firmware[serial] = Firmware(device, process, log)
        self.write_state(serial, f"running {process.pid}")

    def detach(self, serial):
        firmware = self.firmware.get(serial)
        if firmware is None:
            return  # it ended by itself (unplug=)
        firmware.process.terminate()
        try:
            firmware.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            firmware.process.kill()
            firmware.process.wait()
        self.reap_firmware()

    def reap_firmware(self):
        for serial, firmware in list(self.firmware.items()):
            status = firmware.process.poll()
            if status is None:
                continue
            firmware.status = status
            del self.firmware[serial]
            self.finished.append(firmware)
            self.write_state(serial, f"exited with status {status}")
            if status != 0:
                say(f"{self.stamp()} zavfirmware {firmware.device} exited with status {status}")

    # -- the whole run --

    def execute(self):
        self.prepare()
        self.boot()
        while not self.done and self.fatal is None and self.remaining() > 0:
            if self.qemu.poll() is not None:
                self.drain()
                break
            self.pump(min(0.2, self.remaining()))
        if self.done:
            # The guest powers itself off after the checks; it has a few seconds for that.
            end = time.monotonic() + 10
            while self.qemu.poll() is None and time.monotonic() < end:
                self.pump(0.2)
        guest_time = time.monotonic() - (self.booted_at or self.start)
        problems = []
        if self.remaining() <= 0:
            problems.append(f"time-out: the run was stopped after {self.args.timeout} s")
        if self.fatal:
            problems.append(f"the guest failed: {self.fatal}")
        if not self.done and not problems:
            problems.append(f"QEMU ended (status {self.qemu.returncode}) before the checks were done")
        for serial in list(self.firmware):
            self.detach(serial)
        silent = [name for name in self.plan or [] if name not in self.results]
        if silent:
            problems.append(f"no result from {' '.join(silent)}")
        if self.plan is None:
            problems.append("the guest never said which checks it runs")
        else:
            problems += [f"there is no check {name}" for name in self.args.only if name not in self.plan]
        failed = [name for name, (verdict, _) in self.results.items() if verdict != "PASS"]
        broken = [f for f in self.finished if f.status != 0]
        for firmware in broken:
            problems.append(f"zavfirmware {firmware.device} ended with status {firmware.status}")
        passed = len(self.results) - len(failed)
        say(f"{self.stamp()} {passed} of {len(self.plan or self.results)} checks passed"
            f"{': failed ' + ' '.join(failed) if failed else ''}; checks took {guest_time:.0f} s")
        if failed or problems:
            for problem in problems:
                say(problem)
            self.report_logs(broken)
            return 1
        return 0

    @staticmethod
    def tail(path, lines):
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                return " | ".join(f.read().splitlines()[-lines:])
        except OSError:
            return ""

    def report_logs(self, firmware):
        def show(title, path=None, text=None, last=None):
            if text is None:
                try:
                    with open(path, encoding="utf-8", errors="replace") as f:
                        text = f.read()
                except OSError:
                    return
            lines = text.splitlines()
            if not lines:
                return
            if last is not None and len(lines) > last:
                lines = [f"... ({len(lines) - last} lines before)"] + lines[-last:]
            print(f"----- {title} -----")
            print("\n".join(lines), flush=True)

        show("console", text="\n".join(self.console))
        show("QEMU", self.qemu_log)
        show("guest log", os.path.join(self.out, "guest.log"))
        show("guest kernel log (end)", os.path.join(self.out, "dmesg.log"), last=60)
        for f in firmware or self.finished:
            show(os.path.basename(f.log), f.log, last=40)

    def cleanup(self):
        for serial in list(self.firmware):
            try:
                self.detach(serial)
            except OSError:
                pass
        self.stop_qemu()
        if self.args.keep:
            say(f"kept {self.temp}")
        else:
            shutil.rmtree(self.temp, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", 1)[0])
    parser.add_argument("--work-dir", required=True, help="where the kernel image and initramfs are cached")
    parser.add_argument("--build-dir", required=True, help="the build tree, visible to the guest")
    parser.add_argument("--zavcat", required=True)
    parser.add_argument("--zavreport", required=True)
    parser.add_argument("--regsvr", required=True)
    parser.add_argument("--zavlib", required=True)
    parser.add_argument("--hwtest", required=True, help="the usb_hardware_test program")
    parser.add_argument("--firmware", required=True, help="zavfirmware")
    parser.add_argument("--string-faults", required=True,
                        help="the library preloaded to fake chips without strings")
    parser.add_argument("--qemu", default="qemu-system-x86_64")
    parser.add_argument("--timeout", type=float, default=240, help="seconds for the whole run")
    # The environment can say the same through ctest: ZAV_VM_ONLY="zavcat-gen4 hwtest-gen4",
    # ZAV_VM_KEEP=1.
    parser.add_argument("--keep", action="store_true", default=bool(os.environ.get("ZAV_VM_KEEP")),
                        help="keep the run's temporary folder (ZAV_VM_KEEP=1)")
    parser.add_argument("--only", nargs="+", default=os.environ.get("ZAV_VM_ONLY", "").split(),
                        metavar="CHECK",
                        help="run only these checks, and the registration they need (ZAV_VM_ONLY)")
    args = parser.parse_args()
    # The guest sees the same paths, but starts in another folder.
    for name in ("work_dir", "build_dir", "zavcat", "zavreport", "regsvr", "zavlib", "hwtest", "firmware"):
        setattr(args, name, os.path.abspath(getattr(args, name)))

    # ctest's or a user's signal ends the run through the clean-up below.
    def stop(signum, _frame):
        raise Failure(f"stopped by signal {signum}")

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, stop)

    run = None
    try:
        run = Run(args)
        return run.execute()
    except Failure as failure:
        say(f"FAIL: {failure}")
        if run is not None and run.console:
            run.report_logs(None)
        return 1
    finally:
        if run is not None:
            run.cleanup()


if __name__ == "__main__":
    sys.exit(main())
