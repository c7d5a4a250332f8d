#pragma once

// Test helper: registers the test generator object (TestGenerator.cpp) in place of the
// device library's class, and sets its environment variables for one test.

#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/Registry.h"
#include "zavlib/client/IZAV.h"

//! Registers the module `path` as the generator object's server in the user's store (an
//! isolated one, in tests). False with the registry's message on failure.
inline bool RegisterTestGenerator(const std::string& path, std::string& error) {
    zav::reg::CRegistry registry;
    const std::string key = "CLSID\\" + StringFromGUID(CLSID_ZAV) + "\\InprocServer32";
    if (registry.Open(zav::reg::RegistryScope::User) != S_OK ||
        registry.SetValue(key, "", path) != S_OK) {
        error = registry.LastError();
        return false;
    }
    return true;
}

//! Environment variables set for one test and put back after it.
class CScopedEnv {
  public:
    CScopedEnv() = default;
    CScopedEnv(const CScopedEnv&) = delete;
    CScopedEnv& operator=(const CScopedEnv&) = delete;
    ~CScopedEnv() {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    void Set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};
