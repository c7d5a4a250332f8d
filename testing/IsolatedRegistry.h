#pragma once

// Test helper: points both class-registry stores into a fresh temporary folder for the
// life of the object and puts the environment back afterwards (HOME too, which a test may
// change to see the user store follow it). The registration scope is left unset: a test
// chooses it itself.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "testing/ProcessRunner.h"

class CIsolatedRegistry {
  public:
    CIsolatedRegistry() {
        for (const char* name :
             {"XDG_DATA_HOME", "HOME", "ZAV_MACHINE_REGISTRY", "ZAV_REGISTRATION_SCOPE"}) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "zavreg.XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_dir = pattern;
        }
        ::unsetenv("ZAV_REGISTRATION_SCOPE");
        ::setenv("XDG_DATA_HOME", (m_dir / "xdg").c_str(), 1);
        ::setenv("ZAV_MACHINE_REGISTRY", MachineStore().c_str(), 1);
    }
    ~CIsolatedRegistry() {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        // A test may have taken rights away inside the folder.
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir, ec)) {
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
        std::filesystem::remove_all(m_dir, ec);
    }
    CIsolatedRegistry(const CIsolatedRegistry&) = delete;
    CIsolatedRegistry& operator=(const CIsolatedRegistry&) = delete;

    //! The temporary folder; empty when it could not be made.
    const std::filesystem::path& Folder() const { return m_dir; }
    std::filesystem::path UserStore() const { return m_dir / "xdg" / "zav" / "registry.json"; }
    std::filesystem::path MachineStore() const { return m_dir / "etc" / "registry.json"; }

    //! Registers `module` for the user with the regsvr tool at `regsvr`; true on success.
    //! What regsvr says on its standard error goes to the test's.
    static bool RegisterForUser(const std::string& regsvr, const std::string& module) {
        const SProcessResult result = RunProcess({regsvr, "--user", module});
        std::fputs(result.err.c_str(), stderr);
        return result.exitCode == 0;
    }

  private:
    std::filesystem::path m_dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};
