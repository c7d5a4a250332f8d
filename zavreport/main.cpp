// zavreport: every ten seconds, the generator's identity and on-board statistics on the
// console and in the day's report file on the desktop.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "platform/com/Activation.h"
#include "tools/common/CommandLine.h"
#include "zavlib/client/ZavClient.h"
#include "zavreport/Report.h"

namespace {

constexpr const char* kUsage =
    "Usage: zavreport\n"
    "Every ten seconds reads the ZAV generator's identity and on-board statistics through\n"
    "the device library's generator object, prints the report and writes it into the\n"
    "file IDENTITY_YYYY.MM.DD_Report.txt in the desktop folder (the XDG user directory\n"
    "DESKTOP, or ~/Desktop); the file holds the day's latest report. Runs until stopped.\n"
    "\n"
    "Exit status:\n"
    "  1  the generator object is missing or a call fails (no device, a device without\n"
    "     statistics), or standard output does not take the report (closed, a full\n"
    "     disk): the reason goes to stderr\n"
    "  2  a usage error\n"
    "\n"
    "Options:\n"
    "  --help     this text\n"
    "  --version  the program's name and version\n"
    "\n"
    "Environment:\n"
    "  ZAV_SIMULATOR  when set, the library finds simulated generators instead of the\n"
    "                 USB bus: a comma-separated list of SERIAL[:OPTION]..., for example\n"
    "                 KTR7A0001 or KTR7A0001:healthfail (see zavcat --help for the\n"
    "                 options).\n";

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr auto kPause = std::chrono::seconds(10);

// The tool takes no arguments but --help and --version. -1 to go on, else the exit status.
int ParseArguments(int argc, char** argv) {
    enum { kVersion = 256 };
    static const option kOptions[] = {{"help", no_argument, nullptr, 'h'},
                                      {"version", no_argument, nullptr, kVersion},
                                      {nullptr, 0, nullptr, 0}};
    opterr = 0;  // the messages are ours
    for (;;) {
        const int option = getopt_long(argc, argv, "h", kOptions, nullptr);
        if (option == -1) {
            break;
        }
        if (option == 'h') {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
        if (option == kVersion) {
            zav::tools::PrintVersion("zavreport");
            return kExitOk;
        }
        std::fprintf(stderr, "zavreport: unknown argument '%s' (see zavreport --help)\n",
                     zav::tools::RefusedOption(argv).c_str());
        return kExitUsage;
    }
    if (optind < argc) {
        std::fprintf(stderr, "zavreport: unknown argument '%s' (see zavreport --help)\n",
                     argv[optind]);
        return kExitUsage;
    }
    return -1;
}

// Reports every ten seconds until a call or the console fails.
int Run() {
    CoInitialize(nullptr);
    // The console is cleared between reports only where it is a terminal.
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    try {
        CZavClient zav;
        const std::string desktop = zav::report::DesktopFolder();
        for (;;) {
            if (!zav::report::RunReportCycle(zav, desktop, std::time(nullptr), stdout, stderr)) {
                return kExitFailed;
            }
            std::this_thread::sleep_for(kPause);
            // A terminal shows only the latest report; a file or pipe keeps them all, one
            // blank line apart.
            if (!zav::report::WriteConsole(stdout, terminal ? "\033[H\033[2J" : "\n", stderr)) {
                return kExitFailed;
            }
        }
    } catch (const CZavError& error) {
        std::fprintf(stderr, "zavreport: %s\n", error.what());
        return kExitFailed;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (const int status = ParseArguments(argc, argv); status >= 0) {
        return status;
    }
    // A closed standard output is refused before anything is opened: the next file opened
    // (the report file, the device) would take its number and the console text with it.
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1) {
        std::fprintf(stderr, "zavreport: cannot write the report to standard output: %s\n",
                     std::strerror(errno));
        return kExitFailed;
    }
    return Run();
}
