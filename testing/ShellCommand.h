#pragma once

// Test helper: runs a command line through the shell and collects what it prints.

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

struct ProcessResult {
    int exitCode = -1;   //!< -1 when the command could not be run or did not exit
    std::string output;  //!< stdout and stderr together
};

inline ProcessResult RunShell(const std::string& command) {
    ProcessResult result;
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) {
        result.output += buffer.data();
    }
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
