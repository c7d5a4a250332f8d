// zavcat: writes the generator's random bytes to standard output.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/Activation.h"
#include "tools/common/ByteCount.h"
#include "tools/common/CommandLine.h"
#include "tools/common/Output.h"
#include "zavlib/client/ZavClient.h"
#include "zavlib/client/ZavGeneration.h"

namespace {

// The statuses that the usage text documents: done or the reader gone, a device or output failure,
// and a usage error.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage: zavcat [-n BYTES]\n"
    "Writes the random bytes of the ZAV generator to standard output, read through the\n"
    "device library's generator object, one RandBytes call of the generation's largest\n"
    "read at a time (8192 bytes for generations 1 to 3, 65536 for 4 and 5).\n"
    "\n"
    "Example: zavcat -n 256M | zavtest\n"
    "\n"
    "Exit status:\n"
    "  0  the bytes were written or the reader closed the pipe\n"
    "  1  the generator object is missing, a read fails (the error's description goes\n"
    "     to stderr) or the output cannot be written (full, closed; a non-blocking\n"
    "     output is waited for)\n"
    "  2  a usage error\n"
    "\n"
    "Options:\n"
    "  -n BYTES   stop after BYTES bytes; the suffixes K, M, G and T multiply by 1024,\n"
    "             1024^2, 1024^3 and 1024^4 (-n 256M). Without -n zavcat runs until\n"
    "             it is stopped or the reader goes away.\n"
    "  --help     this text\n"
    "  --version  the program's name and version\n"
    "\n"
    "Environment:\n"
    "  ZAV_SIMULATOR  when set, the library finds simulated generators instead of the\n"
    "                 USB bus: a comma-separated list of SERIAL[:OPTION]..., for example\n"
    "                 KTR7A0001 or KTR3B0007:busy,KTR3B0008, with the options busy (held\n"
    "                 by another program), bias=P (stream bits are ones with probability\n"
    "                 P; outside 0.4 to 0.6 the on-board test fails, the stream goes on),\n"
    "                 unplug=BYTES (gone after that many stream bytes), healthfail[=BYTES]\n"
    "                 (the on-board test has failed: the stream stops after BYTES, 1M by\n"
    "                 default), rate=BYTES_PER_SECOND (25000000 by default; 0:\n"
    "                 unlimited), seed=N (a reproducible stream), pattern=counting (the\n"
    "                 stream is the 32-bit little-endian counters 0, 1, 2, ... of its\n"
    "                 position; zavfirmware --check-counting checks them) and\n"
    "                 pause=MS/BYTES (the stream pauses MS milliseconds after every BYTES\n"
    "                 bytes). An empty value is a bus without devices.\n";

// Streams the generator's bytes to standard output until `limit` bytes are written, or without end
// when `limit` is empty, and returns the exit status.
int Run(std::optional<uint64_t> limit) {
    // Runs before the client is built; its result is not checked.
    CoInitialize(nullptr);
    try {
        CZavClient zav;
        // Every request asks for at most this many bytes: 8192 or 65536, by the device's
        // generation.
        const int32_t chunk = LargestReadOfDevice(zav.DeviceId());
        std::vector<uint8_t> bytes;
        uint64_t written = 0;
        while (!limit || written < *limit) {
            // Without a limit, `left` is pinned to a whole chunk. With -n 100001 and 65536-byte
            // chunks, the lengths are 65536 and then 34465, and the loop ends with written at
            // exactly 100001.
            const uint64_t left = limit ? *limit - written : static_cast<uint64_t>(chunk);
            // The minimum never exceeds chunk, an int32_t, so it fits in LONG.
            const auto length = static_cast<LONG>(std::min<uint64_t>(left, chunk));
            // Device failures come out as the CZavError caught below, whose text becomes the
            // single stderr line, as in "zavcat: ZAV I/O error.".
            zav.RandBytes(length, bytes);
            if (!zav::tools::WriteAll(STDOUT_FILENO, bytes.data(), bytes.size())) {
                // SIGPIPE is ignored in main, so a reader that has gone, such as head after its
                // last byte, shows up here as EPIPE.
                if (errno == EPIPE) {
                    return kExitOk;  // the reader has all it wanted
                }
                std::fprintf(stderr, "zavcat: cannot write: %s\n", std::strerror(errno));
                return kExitFailed;
            }
            // Counts the size RandBytes left in the buffer, which is what was written.
            written += bytes.size();
        }
    } catch (const CZavError& error) {
        std::fprintf(stderr, "zavcat: %s\n", error.what());
        return kExitFailed;
    }
    return kExitOk;
}

// The command line: -n BYTES, --help and --version. -1 to go on, else the exit status.
int ParseArguments(int argc, char** argv, std::optional<uint64_t>* limit) {
    // 256 is beyond every char value, so --version cannot collide with a short option.
    enum { kVersion = 256 };
    static const option kOptions[] = {{"help", no_argument, nullptr, 'h'},
                                      {"version", no_argument, nullptr, kVersion},
                                      {nullptr, 0, nullptr, 0}};
    opterr = 0;  // the messages are ours
    // The leading ':' tells a missing value (':') from an unknown option ('?').
    for (int option = 0; (option = getopt_long(argc, argv, ":n:h", kOptions, nullptr)) != -1;) {
        switch (option) {
            case 'h':
                std::fputs(kUsage, stdout);
                return kExitOk;
            case kVersion:
                zav::tools::PrintVersion("zavcat");
                return kExitOk;
            // -n may repeat: each valid count replaces the last, and an invalid one ends parsing
            // at once.
            case 'n':
                *limit = zav::tools::ParseByteCount(optarg);
                // ParseByteCount gives nullopt for every refused text, zero included, so "-n 0" is
                // a usage error rather than an empty run.
                if (!*limit) {
                    std::fprintf(stderr, "zavcat: bad byte count '%s' (see zavcat --help)\n",
                                 optarg);
                    return kExitUsage;
                }
                break;
            // Reached when -n is the last argument, with no count after it.
            case ':':
                std::fprintf(stderr, "zavcat: -n needs a byte count (see zavcat --help)\n");
                return kExitUsage;
            // Every other result, '?' for an unknown option such as --bytes among them, ends as a
            // usage error.
            default:
                std::fprintf(stderr, "zavcat: unknown argument '%s' (see zavcat --help)\n",
                             zav::tools::RefusedOption(argv).c_str());
                return kExitUsage;
        }
    }
    // GNU getopt_long moves operands behind the options, so optind points at the first stray word,
    // such as "more" in "-n 5 more".
    if (optind < argc) {
        std::fprintf(stderr, "zavcat: unknown argument '%s' (see zavcat --help)\n", argv[optind]);
        return kExitUsage;
    }
    // -1 tells main to go on, with the count (if any) left in *limit.
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<uint64_t> limit;
    // Help, version and usage errors end here, before standard output is checked or the device is
    // opened.
    if (const int status = ParseArguments(argc, argv, &limit); status >= 0) {
        return status;
    }
    // A closed standard output is refused before the device is opened, which would
    // otherwise take its number and receive the bytes.
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1) {
        std::fprintf(stderr, "zavcat: cannot write: %s\n", std::strerror(errno));
        return kExitFailed;
    }
    // A reader that goes away shows as EPIPE on the next write, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    // Run's status is the program's.
    return Run(limit);
}
