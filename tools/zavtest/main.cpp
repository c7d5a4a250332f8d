// zavtest: tests a file or a stream with the meter's five randomness tests.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "ChunkReader.h"
#include "StreamTester.h"
#include "TestKernels.h"
#include "TextFormat.h"

namespace {

constexpr int kExitPassed = 0;
constexpr int kExitFrozen = 1;
constexpr int kExitError = 2;

constexpr const char* kUsage =
    "Usage: zavtest [--json] [FILE]\n"
    "Tests FILE (or standard input, when FILE is missing or '-'; a FIFO works) with the\n"
    "meter's five randomness tests: 1/0 balance, autocorrelation of orders 1 to 32, serial,\n"
    "OQSO (Monkey Test) and entropy, each with its chi-square meta test, and the two\n"
    "Kolmogorov-Smirnov meta tests. Every whole 65536-byte chunk is tested; nothing is\n"
    "dropped. A trailing partial chunk is not tested and is reported on stderr.\n"
    "\n"
    "The failure rules and the meter are applied after every chunk. While it runs and\n"
    "stderr is a terminal, a progress line shows the bytes tested, MB/s and the meter.\n"
    "\n"
    "Output (stdout): the 53-line test log, its first line naming the source.\n"
    "  --json   one JSON object with every figure instead of the log\n"
    "  --help   this text\n"
    "\n"
    "Exit status: 0 the meter is not frozen at the end (the stream passed),\n"
    "             1 the meter is frozen (the stream failed a failure rule),\n"
    "             2 usage or read error.\n"
    "\n"
    "Environment: ZAV_KERNELS=NAME runs the tests' word loops with the named kernels instead\n"
    "of the fastest ones this processor can run; every set gives the same figures:\n";

struct Options {
    bool json = false;
    std::string path = "-";
};

// Returns false (after a message) on a usage error; sets `help` for --help.
bool ParseOptions(int argc, char** argv, Options& options, bool& help) {
    bool havePath = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "zavtest: unknown option '%s' (see zavtest --help)\n", argv[i]);
            return false;
        } else if (havePath) {
            std::fprintf(stderr, "zavtest: only one FILE may be given (see zavtest --help)\n");
            return false;
        } else {
            options.path = arg;
            havePath = true;
        }
    }
    return true;
}

class CProgress {
  public:
    CProgress() : m_bEnabled(isatty(STDERR_FILENO) == 1), m_start(Clock::now()), m_last(m_start) {}

    void Update(const CStreamTester& tester) {
        if (!m_bEnabled) {
            return;
        }
        const auto now = Clock::now();
        if (now - m_last < std::chrono::seconds(1)) {
            return;
        }
        m_last = now;
        const double seconds = std::chrono::duration<double>(now - m_start).count();
        const double mb = static_cast<double>(tester.BytesTested()) / 1e6;
        std::fprintf(stderr, "\r%.0f MB tested, %.1f MB/s, meter %.1f%s   ", mb, mb / seconds,
                     tester.Meter(), tester.IsFrozen() ? " (frozen)" : "+");
        m_bShown = true;
    }
    void Clear() const {
        if (m_bShown) {
            std::fprintf(stderr, "\r%60s\r", "");
        }
    }

  private:
    using Clock = std::chrono::steady_clock;
    bool m_bEnabled;
    bool m_bShown = false;
    Clock::time_point m_start;
    Clock::time_point m_last;
};

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd > STDERR_FILENO) {
            close(fd);
        }
    }
};

// The kernel sets, one a line, marked as this processor can run them and as chosen.
void PrintKernels() {
    const CTestKernels& active = ActiveTestKernels();
    for (const CTestKernels* kernels : AllTestKernels()) {
        const char* mark = kernels == &active ? "  (in use)" : "";
        std::printf("  %-10s %s%s%s\n", std::string(kernels->Name()).c_str(),
                    std::string(kernels->Description()).c_str(),
                    kernels->Supported() ? "" : "  (not on this processor)", mark);
    }
}

int Run(const Options& options) {
    const bool fromStdin = options.path == "-";
    const int fd = fromStdin ? STDIN_FILENO : open(options.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "zavtest: cannot open '%s': %s\n", options.path.c_str(),
                     std::strerror(errno));
        return kExitError;
    }
    const FdCloser closer{fd};
    const std::string source = fromStdin ? "stdin" : options.path;

    auto tester = std::make_unique<CStreamTester>(source);
    CChunkReader reader(fd, CStreamTester::kChunkBytes);
    CProgress progress;
    while (const uint32_t* chunk = reader.Next()) {
        tester->TestChunk(chunk);
        progress.Update(*tester);
    }
    progress.Clear();
    if (!reader.Error().empty()) {
        std::fprintf(stderr, "zavtest: read error on '%s': %s\n", source.c_str(),
                     reader.Error().c_str());
        return kExitError;
    }
    if (reader.LeftOver() > 0) {
        std::fprintf(stderr,
                     "zavtest: the last %zu bytes are less than one 65536-byte chunk and were "
                     "not tested\n",
                     reader.LeftOver());
    }

    const int64_t now = std::time(nullptr);
    const std::string report = options.json ? tester->JsonText(now) : tester->LogText(now);
    std::fwrite(report.data(), 1, report.size(), stdout);
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "zavtest: cannot write the report: %s\n", std::strerror(errno));
        return kExitError;
    }
    return tester->IsFrozen() ? kExitFrozen : kExitPassed;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool help = false;
    if (!ParseOptions(argc, argv, options, help)) {
        return kExitError;
    }
    if (help) {
        std::fputs(kUsage, stdout);
        PrintKernels();
        return kExitPassed;
    }
    if (!ActiveTestKernelsError().empty()) {
        std::fprintf(stderr, "zavtest: %s\n", ActiveTestKernelsError().c_str());
        return kExitError;
    }
    return Run(options);
}
