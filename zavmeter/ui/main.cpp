/*
 * Starts the meter's window, but first answers an information option on standard output, so that
 * it needs no display. main maps the result to the exit status listed in the usage text.
 */
#include <cstdio>
#include <cstring>

#include "zavmeter/ui/ZAVmeterApp.h"

namespace {

constexpr const char* kUsage =
    "Usage: zavmeter\n"
    "Opens the ZAVmeter window. Its Start image tests the random bytes of the ZAV generator,\n"
    "read through the device library's generator object, with five randomness tests (1/0\n"
    "balance, autocorrelation, serial, OQSO (Monkey Test) and entropy, with their meta\n"
    "tests) and shows the figures and the meter on the page until Stop is clicked.\n"
    "\n"
    "While no run is active, any program of the same user can start one by writing raw\n"
    "bytes into the meter's pipe, the FIFO ZAVmeter in $XDG_RUNTIME_DIR (or in the private\n"
    "folder /tmp/zavmeter-UID); the run ends when the writer closes it.\n"
    "\n"
    "Every run leaves its test log in the folder ZAVmeter.Data of the documents folder (the\n"
    "XDG user directory DOCUMENTS, or ~/Documents), one file per source and day.\n"
    "\n"
    "Exit status:\n"
    "  0  the window was shown and closed\n"
    "  1  no display could be opened\n"
    "\n"
    "Options:\n"
    "  --help     this text\n"
    "  --version  the program's name and version\n"
    "\n"
    "Environment:\n"
    "  ZAV_SIMULATOR  when set, the library finds simulated generators instead of the\n"
    "                 USB bus, for example KTR7A0001 (see zavcat --help for the options).\n";

// --help and --version are answered before the toolkit starts, so that they need no display
// and open no window. True when one of them was given.
bool AnswerInformationOption(int argc, char** argv) {
    // Scanning stops at "--", so arguments after it are never taken as options. The first
    // information option found wins; for example, "--version --help" prints only the version.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("zavmeter %s\n", ZAV_VERSION);
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // An information option ends the program with status 0 before theApp is initialised.
    if (AnswerInformationOption(argc, argv)) {
        return 0;
    }
    // InitInstance gets this flag by reference. true gives exit status 0 and false gives 1, which
    // the usage text documents as "no display could be opened".
    bool displayed = false;
    theApp.InitInstance(argc, argv, displayed);
    return displayed ? 0 : 1;
}
