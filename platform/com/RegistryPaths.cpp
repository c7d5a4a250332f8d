#include "platform/com/RegistryPaths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/com/RegistryNames.h"

namespace zav::reg {

namespace {

namespace fs = std::filesystem;

bool Writable(const fs::path& folder) {
    // The nearest existing folder decides: the store's folder itself, or the one in which
    // it would be created.
    fs::path probe = folder;
    while (true) {
        std::error_code ec;
        const fs::file_status st = fs::status(probe, ec);
        if (fs::exists(st)) {
            return fs::is_directory(st) &&
                   ::faccessat(AT_FDCWD, probe.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
        }
        if (st.type() != fs::file_type::not_found || !probe.has_relative_path()) {
            return false;  // e.g. a path through a regular file
        }
        probe = probe.parent_path();
    }
}

}  // namespace

std::string UserStorePath() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {  // relative values are ignored
        return (fs::path(xdg) / "zav" / "registry.json").string();
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return (fs::path(home) / ".local" / "share" / "zav" / "registry.json").string();
    }
    return {};
}

std::string MachineStorePath() {
    const char* path = std::getenv("ZAV_MACHINE_REGISTRY");
    if (path != nullptr && path[0] != '\0') {
        return path;
    }
    return "/etc/zav/registry.json";
}

std::string StorePath(RegistryScope scope) {
    switch (scope) {
        case RegistryScope::User:
            return UserStorePath();
        case RegistryScope::Machine:
            return MachineStorePath();
        case RegistryScope::Merged:
            break;
    }
    return {};
}

RegResult ChooseWritableScope(RegistryScope& scope, std::string& error) {
    // An explicit choice of the user wins, writable or not. A value that is no choice is
    // refused: guessing would register where the user did not mean to.
    const char* chosen = std::getenv("ZAV_REGISTRATION_SCOPE");
    const std::string_view value = chosen != nullptr ? chosen : "";
    if (value == "user") {
        scope = RegistryScope::User;
        return S_OK;
    }
    if (value == "machine") {
        scope = RegistryScope::Machine;
        return S_OK;
    }
    if (!value.empty()) {
        error = "ZAV_REGISTRATION_SCOPE is \"" + Escaped(value) +
                "\"; it must be \"user\" or \"machine\", or unset";
        return E_INVALIDARG;
    }
    fs::path folder = fs::path(MachineStorePath()).parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    scope = Writable(folder) ? RegistryScope::Machine : RegistryScope::User;
    return S_OK;
}

}  // namespace zav::reg
