// regsvr: registers or unregisters an in-process server module by calling its
// DllRegisterServer or DllUnregisterServer.

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "ComTypes.h"

namespace {

using RegistrationFn = HRESULT (*)();

void Usage(std::FILE* out) {
    std::fputs(
        "usage: regsvr [-u] MODULE.so\n"
        "  Registers the in-process server MODULE.so by calling its DllRegisterServer.\n"
        "  -u      unregister instead (calls DllUnregisterServer)\n"
        "  --help  show this text\n"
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
    const HRESULT hr = reinterpret_cast<RegistrationFn>(symbol)();
    if (FAILED(hr)) {
        std::fprintf(stderr, "regsvr: %s failed: 0x%08X\n", name, static_cast<unsigned>(hr));
        return 1;
    }
    std::printf("regsvr: %s %s\n", unregister ? "unregistered" : "registered", path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool unregister = false;
    const char* module = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        }
        if (arg == "-u") {
            unregister = true;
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
    return Run(module, unregister);
}
