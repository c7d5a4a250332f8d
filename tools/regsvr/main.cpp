// regsvr: registers or unregisters an in-process server module by calling its
// DllRegisterServer or DllUnregisterServer.

#include <dlfcn.h>
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/com/ComTypes.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Registry.h"
#include "platform/com/ResultText.h"
#include "tools/common/CommandLine.h"

namespace {

using RegistrationFn = HRESULT (*)();

void Usage(std::FILE* out) {
    std::fputs(
        "Usage: regsvr [-u] [--user | --machine] MODULE.so\n"
        "Registers the in-process server MODULE.so by calling its DllRegisterServer.\n"
        "Without --user or --machine, ZAV_REGISTRATION_SCOPE from the environment decides\n"
        "(\"user\" or \"machine\"; any other value is refused); when it is not set either,\n"
        "the machine-wide registry is used if this process can write it, else the per-user\n"
        "one.\n"
        "\n"
        "Exit status:\n"
        "  0  success\n"
        "  1  failure\n"
        "  2  a usage error\n"
        "\n"
        "Options:\n"
        "  -u         unregister instead (calls DllUnregisterServer)\n"
        "  --user     use the per-user class registry (sets ZAV_REGISTRATION_SCOPE=user)\n"
        "  --machine  use the machine-wide class registry, even when it cannot be written\n"
        "             (sets ZAV_REGISTRATION_SCOPE=machine)\n"
        "  --help     show this text\n"
        "  --version  show the program's name and version\n",
        out);
}

int Run(const std::string& module, bool unregister) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(module, ec);
    const std::string path = ec ? module : absolute.lexically_normal().string();
    // The module stays loaded until the process ends: it may have left state behind (exit
    // handlers, thread-local data) that must not outlive its code.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        std::fprintf(stderr, "regsvr: cannot load %s: %s\n", path.c_str(),
                     why != nullptr ? why : "unknown error");
        return 1;
    }
    const char* name = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    ::dlerror();
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "regsvr: %s has no %s\n", path.c_str(), name);
        return 1;
    }
    // Only an error object that this call leaves behind may explain its failure.
    SetErrorInfo(0, nullptr);
    const HRESULT hr = reinterpret_cast<RegistrationFn>(symbol)();
    if (FAILED(hr)) {
        std::fprintf(stderr, "regsvr: %s failed: 0x%08X (%s)\n", name, static_cast<unsigned>(hr),
                     DescribeResult(hr).c_str());
        if (const std::string why = TakeErrorDescription(); !why.empty()) {
            std::fprintf(stderr, "regsvr: %s\n", why.c_str());
        }
        return 1;
    }
    // The module picks its store the same way, from the same environment.
    zav::reg::RegistryScope scope = zav::reg::RegistryScope::User;
    std::string error;
    zav::reg::ChooseWritableScope(scope, error);  // checked before the module was loaded
    const std::string store = zav::reg::StorePath(scope);
    std::printf("regsvr: %s %s %s %s\n", unregister ? "unregistered" : "registered", path.c_str(),
                unregister ? "from" : "in", store.c_str());
    return 0;
}

// What the command line asks for.
struct Arguments {
    bool unregister = false;
    const char* scope = nullptr;  // the value for ZAV_REGISTRATION_SCOPE, when chosen
    const char* module = nullptr;
};

// A usage error: what is wrong, then the usage. Returns the exit status.
int UsageError(const std::string& what) {
    std::fprintf(stderr, "regsvr: %s\n", what.c_str());
    Usage(stderr);
    return 2;
}

// Reads the command line into `arguments`. -1 to go on, else the exit status.
int ParseArguments(int argc, char** argv, Arguments* arguments) {
    enum { kUser = 256, kMachine, kVersion };
    static const option kOptions[] = {{"help", no_argument, nullptr, 'h'},
                                      {"user", no_argument, nullptr, kUser},
                                      {"machine", no_argument, nullptr, kMachine},
                                      {"version", no_argument, nullptr, kVersion},
                                      {nullptr, 0, nullptr, 0}};
    opterr = 0;  // the messages are ours
    for (int option = 0; (option = getopt_long(argc, argv, "uh", kOptions, nullptr)) != -1;) {
        if (option == 'h') {
            Usage(stdout);
            return 0;
        }
        if (option == kVersion) {
            zav::tools::PrintVersion("regsvr");
            return 0;
        }
        if (option == 'u') {
            arguments->unregister = true;
        } else if (option == kUser || option == kMachine) {
            const char* chosen = option == kUser ? "user" : "machine";
            if (arguments->scope != nullptr && std::strcmp(arguments->scope, chosen) != 0) {
                return UsageError("--user and --machine exclude each other");
            }
            arguments->scope = chosen;
        } else {
            return UsageError("unknown argument '" + zav::tools::RefusedOption(argv) + "'");
        }
    }
    // Exactly one module; a name that begins with '-' comes after "--".
    if (optind + 1 != argc || argv[optind][0] == '\0') {
        return UsageError(optind >= argc ? "no MODULE.so given" : "one MODULE.so is needed");
    }
    arguments->module = argv[optind];
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    if (const int status = ParseArguments(argc, argv, &arguments); status >= 0) {
        return status;
    }
    // Set before the module is loaded, so that it sees the choice from its first line on.
    if (arguments.scope != nullptr && ::setenv("ZAV_REGISTRATION_SCOPE", arguments.scope, 1) != 0) {
        std::fprintf(stderr, "regsvr: cannot set ZAV_REGISTRATION_SCOPE: %s\n",
                     std::strerror(errno));
        return 1;
    }
    // A scope the module would refuse is a usage error, found before the module runs.
    zav::reg::RegistryScope chosen = zav::reg::RegistryScope::User;
    if (std::string error; FAILED(zav::reg::ChooseWritableScope(chosen, error))) {
        std::fprintf(stderr, "regsvr: %s\n", error.c_str());
        return 2;
    }
    return Run(arguments.module, arguments.unregister);
}
