// zavfirmware: the simulated generator's firmware on the serial line of an emulated USB
// FIFO chip, and a check of the counting stream.
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/d2xx/SimulatedFirmware.h"
#include "tools/zavfirmware/CountingCheck.h"
#include "tools/zavfirmware/Fd.h"
#include "tools/zavfirmware/FirmwareLink.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage: zavfirmware --connect SOCKET DEVICE\n"
    "       zavfirmware --check-counting [FILE]\n"
    "       zavfirmware --help\n"
    "\n"
    "--connect SOCKET DEVICE\n"
    "  Runs the firmware of one simulated ZAV generator on the serial line of an\n"
    "  emulated USB FIFO chip: connects to the unix stream socket SOCKET, takes every\n"
    "  byte that arrives as a command and sends back the replies and the stream; the\n"
    "  same firmware as the simulated generators of ZAV_SIMULATOR. For the chip of a\n"
    "  QEMU guest:\n"
    "    qemu-system-x86_64 ... \\\n"
    "      -chardev socket,id=c0,path=/tmp/zav.sock,server=on,wait=off \\\n"
    "      -device usb-serial,chardev=c0,serial=KTR7A0001\n"
    "    zavfirmware --connect /tmp/zav.sock KTR7A0001:pattern=counting\n"
    "  The chip is on the guest's USB bus while the connection is open.\n"
    "\n"
    "  DEVICE is SERIAL[:OPTION]... as in ZAV_SIMULATOR; the fourth character of the\n"
    "  serial number gives the generation, so give the chip's serial number. Options:\n"
    "    bias=P                 stream bits are ones with probability P (0 to 1; 0.5);\n"
    "                           outside 0.4 to 0.6 the on-board test fails\n"
    "    seed=N                 a reproducible stream (by default every run differs)\n"
    "    pattern=counting       the stream is the 32-bit little-endian counters\n"
    "                           0, 1, 2, ... of its position, tail included, so\n"
    "                           that a lost, doubled or reordered byte shows (see\n"
    "                           --check-counting)\n"
    "    rate=BYTES_PER_SECOND  streams at most that fast (by default as fast as the\n"
    "                           socket takes the bytes: the chip paces the stream)\n"
    "    pause=MS/BYTES         after every BYTES stream bytes the stream pauses MS\n"
    "                           milliseconds; replies are not held back\n"
    "    healthfail[=BYTES]     the on-board test has failed: health bit 2 set,\n"
    "                           and the stream stops after BYTES more bytes (by\n"
    "                           default 1048576)\n"
    "    unplug=BYTES           the device goes away after that many stream bytes:\n"
    "                           zavfirmware closes the connection and ends\n"
    "  (busy is for ZAV_SIMULATOR only: here the guest decides who holds the chip.)\n"
    "  It runs until the connection closes, the device goes away, or SIGTERM or\n"
    "  SIGINT (which close the connection first).\n"
    "\n"
    "--check-counting [FILE]\n"
    "  Checks that FILE (standard input without FILE) is one contiguous stretch of\n"
    "  the counting stream, from any stream position: prints\n"
    "    zavfirmware: N bytes in order, stream bytes X to Y\n"
    "  or the offset in the file of the first byte out of order (where the longest\n"
    "  in-order beginning ends), with the byte expected and the byte found.\n"
    "\n"
    "Exit status: 0 when the connection ended (closed by the other side, the device\n"
    "               unplugged, SIGTERM or SIGINT) or the bytes are in order,\n"
    "             1 when the connection fails or breaks, or the bytes are not in\n"
    "               order (or there are none, or FILE cannot be read),\n"
    "             2 on a usage error.\n";

int UsageError(const std::string& what) {
    std::fprintf(stderr, "zavfirmware: %s (see zavfirmware --help)\n", what.c_str());
    return kExitUsage;
}

// SIGTERM and SIGINT as a readable descriptor, so the loop can close the connection
// before the program ends.
CFd StopSignals() {
    // SIGTERM and SIGINT must be blocked for signalfd to receive them; otherwise their default
    // action would end the process before the connection could be closed.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    // If signalfd fails the returned descriptor is not valid; Connect checks this and reports
    // errno.
    return CFd(signalfd(-1, &signals, SFD_CLOEXEC));
}

int Connect(const std::string& path, std::string_view device) {
    zav::d2xx::SimulatedDeviceOptions options;
    // This is set before the device string is parsed. Per the usage text, 0 means the stream is
    // not paced here, so it goes as fast as the socket accepts.
    options.rate = 0;  // on a socket the chip paces the stream
    std::string error;
    if (!zav::d2xx::ParseSimulatorDevice(device, &options, &error)) {
        return UsageError(error);
    }
    // busy is rejected with the usage exit status 2, not 1, because it is a wrong argument and not
    // a failed connection.
    if (options.busy) {
        return UsageError("busy is for ZAV_SIMULATOR only: the guest decides who holds the chip");
    }
    // The signals are blocked before connecting, so a SIGTERM that arrives while the socket
    // connects is queued on the descriptor instead of ending the process.
    const CFd stop = StopSignals();
    if (!stop.Valid()) {
        std::fprintf(stderr, "zavfirmware: cannot watch for signals: %s\n", std::strerror(errno));
        return kExitFailed;
    }
    CFd socket = ConnectUnixSocket(path, &error);
    if (!socket.Valid()) {
        std::fprintf(stderr, "zavfirmware: cannot connect to %s: %s\n", path.c_str(),
                     error.c_str());
        return kExitFailed;
    }
    // The link takes the socket over by move, and `socket` is not used afterwards.
    CFirmwareLink link(std::move(socket), options);
    // Only End::Failed gives exit 1. Every other end (closed by the peer, unplugged, stopped by a
    // signal) falls through to kExitOk, as the usage text promises.
    if (link.Run(stop.Get(), &error) == CFirmwareLink::End::Failed) {
        std::fprintf(stderr, "zavfirmware: %s: %s\n", path.c_str(), error.c_str());
        return kExitFailed;
    }
    return kExitOk;
}

// Everything `fd` gives, into the check; false on a read error.
bool Feed(int fd, CCountingCheck* check) {
    // 64 KiB on the stack. It is fed to the check piece by piece, so the whole input never has to
    // fit in memory.
    uint8_t buffer[65536];
    for (;;) {
        // A read interrupted by a signal (EINTR) is retried. 0 means end of input and gives true.
        // Any other error gives false with errno left for the caller to print.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            check->Add(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return true;
        } else if (errno != EINTR) {
            return false;
        }
    }
}

int CheckCounting(const char* path) {
    // Standard input is dup'ed so that the CFd closes only the copy. Either branch yields an
    // invalid descriptor on failure, and errno then comes from open or dup.
    const CFd file(path != nullptr ? ::open(path, O_RDONLY | O_CLOEXEC) : ::dup(STDIN_FILENO));
    const char* name = path != nullptr ? path : "standard input";
    CCountingCheck check;
    if (!file.Valid() || !Feed(file.Get(), &check)) {
        // errno here is the failing open, dup or read, because nothing between them changes it.
        std::fprintf(stderr, "zavfirmware: cannot read %s: %s\n", name, std::strerror(errno));
        return kExitFailed;
    }
    const CCountingCheck::Verdict v = check.Finish();
    // An empty input counts as a failure (exit 1), because there is no stretch to confirm.
    if (v.bytes == 0) {
        std::fprintf(stderr, "zavfirmware: %s is empty: no bytes to check\n", name);
        return kExitFailed;
    }
    if (v.inOrder) {
        // The last stream byte is first + bytes - 1. For example, first 5 and 10 bytes print
        // "stream bytes 5 to 14".
        std::printf("zavfirmware: %" PRIu64 " bytes in order, stream bytes %" PRIu64 " to %" PRIu64
                    "\n",
                    v.bytes, v.first, v.first + v.bytes - 1);
        return kExitOk;
    }
    std::fprintf(stderr,
                 "zavfirmware: byte at offset %" PRIu64
                 " out of order: expected 0x%02x, found 0x%02x",
                 v.badOffset, v.expected, v.found);
    // The in-order beginning covers offsets 0 to badOffset - 1. For example, first 100 and
    // badOffset 3 add "stream bytes 100 to 102". At offset 0 there is no such beginning, so
    // nothing is added.
    if (v.badOffset > 0) {
        std::fprintf(stderr, " (after stream bytes %" PRIu64 " to %" PRIu64 ")", v.first,
                     v.first + v.badOffset - 1);
    }
    std::fputs("\n", stderr);
    return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    // With no arguments mode is empty and matches no option, so control reaches the argc < 2
    // check.
    const std::string_view mode = argc > 1 ? argv[1] : "";
    // --help followed by extra arguments is not accepted here; it falls through to the error at
    // the later --help check.
    if (mode == "--help" && argc == 2) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (mode == "--connect") {
        if (argc != 4) {
            // With too few arguments the operands are missing. With too many, argv[4] is the first
            // one beyond DEVICE.
            return argc < 4 ? UsageError("--connect needs SOCKET and DEVICE")
                            : UsageError(std::string("unexpected argument '") + argv[4] + "'");
        }
        return Connect(argv[2], argv[3]);
    }
    if (mode == "--check-counting") {
        if (argc > 3) {
            return UsageError(std::string("unexpected argument '") + argv[3] + "'");
        }
        // nullptr tells CheckCounting to read standard input.
        return CheckCounting(argc == 3 ? argv[2] : nullptr);
    }
    if (argc < 2) {
        return UsageError("missing --connect, --check-counting or --help");
    }
    // Reached only when argc > 2, since --help alone returned earlier, so argv[2] exists.
    if (mode == "--help") {
        return UsageError(std::string("unexpected argument '") + argv[2] + "'");
    }
    return UsageError(std::string("unknown argument '") + argv[1] + "'");
}
