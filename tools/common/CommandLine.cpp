/*
 * Command-line helpers for the tools: naming the option getopt_long refused, and printing the
 * version.
 */
#include "tools/common/CommandLine.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

namespace zav::tools {

std::string RefusedOption(char** argv) {
    const char* last = argv[optind - 1];
    // An unrecognised long option leaves optopt at zero, so the argv word is reported whole.
    if (optopt == 0 || std::strncmp(last, "--", 2) == 0) {
        return last;
    }
    return std::string("-") + static_cast<char>(optopt);
}

void PrintVersion(const char* program) {
    std::printf("%s %s\n", program, ZAV_VERSION);
}

}  // namespace zav::tools
