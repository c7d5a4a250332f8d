// regsvr: registers or unregisters an in-process server module by calling its
// DllRegisterServer or DllUnregisterServer.

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "ComTypes.h"
#include "ErrorInfo.h"
#include "Registry.h"
#include "ResultText.h"

namespace {

using RegistrationFn = HRESULT (*)();

void Usage(std::FILE* out) {
    std::fputs(
        "usage: regsvr [-u] [--user | --machine] MODULE.so\n"
        "  Registers the in-process server MODULE.so by calling its DllRegisterServer.\n"
        "  -u         unregister instead (calls DllUnregisterServer)\n"
        "  --user     use the per-user class registry (sets ZAV_REGISTRATION_SCOPE=user)\n"
        "  --machine  use the machine-wide class registry, even when it cannot be written\n"
        "             (sets ZAV_REGISTRATION_SCOPE=machine)\n"
        "  --help     show this text\n"
        "Without --user or --machine, ZAV_REGISTRATION_SCOPE from the environment decides;\n"
        "when it is not set either, the machine-wide registry is used if this process can\n"
        "write it, else the per-user one.\n"
        "Exit status: 0 on success, 1 on failure, 2 on a usage error.\n",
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
    const std::string store = zav::reg::StorePath(zav::reg::ChooseWritableScope());
    std::printf("regsvr: %s %s %s %s\n", unregister ? "unregistered" : "registered", path.c_str(),
                unregister ? "from" : "in", store.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool unregister = false;
    const char* scope = nullptr;  // the value for ZAV_REGISTRATION_SCOPE, when chosen
    const char* module = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        }
        if (arg == "-u") {
            unregister = true;
        } else if (arg == "--user" || arg == "--machine") {
            const char* chosen = arg == "--user" ? "user" : "machine";
            if (scope != nullptr && std::strcmp(scope, chosen) != 0) {
                Usage(stderr);  // both stores asked for
                return 2;
            }
            scope = chosen;
        } else if (arg == "--") {
            if (i + 2 != argc || module != nullptr) {
                Usage(stderr);
                return 2;
            }
            module = argv[i + 1];
            break;
        } else if (!arg.empty() && arg.front() != '-' && module == nullptr) {
            module = argv[i];
        } else {
            Usage(stderr);
            return 2;
        }
    }
    if (module == nullptr) {
        Usage(stderr);
        return 2;
    }
    // Set before the module is loaded, so that it sees the choice from its first line on.
    if (scope != nullptr && ::setenv("ZAV_REGISTRATION_SCOPE", scope, 1) != 0) {
        std::fprintf(stderr, "regsvr: cannot set ZAV_REGISTRATION_SCOPE: %s\n",
                     std::strerror(errno));
        return 1;
    }
    return Run(module, unregister);
}
