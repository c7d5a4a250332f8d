// zavreport: every ten seconds, the generator's identity and on-board statistics on the
// console and in the day's report file on the desktop.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string_view>
#include <thread>

#include "Activation.h"
#include "Report.h"
#include "ZavClient.h"

namespace {

constexpr const char* kUsage =
    "Usage: zavreport\n"
    "Every ten seconds reads the ZAV generator's identity and on-board statistics through\n"
    "the device library's generator object, prints the report and writes it into the\n"
    "file IDENTITY_YYYY.MM.DD_Report.txt in the desktop folder (the XDG user directory\n"
    "DESKTOP, or ~/Desktop); the file holds the day's latest report. Runs until stopped.\n"
    "\n"
    "ZAV_SIMULATOR: when set, the library finds simulated generators instead of the USB\n"
    "bus: a comma-separated list of SERIAL[:OPTION]..., for example KTR7A0001 or\n"
    "KTR7A0001:healthfail (see zavcat --help for the options).\n"
    "\n"
    "Exit status: 1 when the generator object is missing or a call fails (no device,\n"
    "a device without statistics): the error's description goes to stderr.\n";

constexpr auto kPause = std::chrono::seconds(10);

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const std::string_view arg = argv[1];
        const bool help = arg == "--help" || arg == "-h";
        std::fputs(kUsage, help ? stdout : stderr);
        return help ? 0 : 2;
    }
    CoInitialize(nullptr);
    // The console is cleared between reports only where it is a terminal.
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    try {
        CZavClient zav;
        const std::string desktop = DesktopFolder();
        for (;;) {
            RunReportCycle(zav, desktop, std::time(nullptr), stdout, stderr);
            std::this_thread::sleep_for(kPause);
            // A terminal shows only the latest report; a file or pipe keeps them all, one
            // blank line apart.
            std::fputs(terminal ? "\033[H\033[2J" : "\n", stdout);
        }
    } catch (const CZavError& error) {
        std::fprintf(stderr, "zavreport: %s\n", error.what());
        return 1;
    }
}
