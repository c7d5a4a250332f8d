#pragma once

// The stores of the class registry and where they are.
//
// Two stores exist: a per-user store at $XDG_DATA_HOME/zav/registry.json (by default
// $HOME/.local/share/zav/registry.json) and a machine-wide store at /etc/zav/registry.json
// (overridden by the environment variable ZAV_MACHINE_REGISTRY). A server registers into the
// store that ChooseWritableScope picks; ZAV_REGISTRATION_SCOPE ("user" or "machine")
// overrides the pick.

#include <string>

#include "platform/com/ComTypes.h"

namespace zav::reg {

using RegResult = HRESULT;

enum class RegistryScope {
    User,     //!< the per-user store
    Machine,  //!< the machine-wide store
    Merged,   //!< user store over machine store; reading only
};

//! Path of the per-user store from XDG_DATA_HOME or HOME; empty when neither is set.
std::string UserStorePath();
//! Path of the machine store: ZAV_MACHINE_REGISTRY when set, else /etc/zav/registry.json.
std::string MachineStorePath();
//! Path of the store of a scope (User or Machine).
std::string StorePath(RegistryScope scope);

//! The store a server registers into. The environment variable ZAV_REGISTRATION_SCOPE
//! decides when it is "user" (User) or "machine" (Machine, even when that store cannot be
//! written: the write then fails, with E_ACCESSDENIED for a folder without write
//! permission). Unset or empty: Machine when the machine store's folder is writable, or can
//! be created, by this process; otherwise User (per-user registration). Any other value is
//! E_INVALIDARG with `error` saying so, and `scope` is left as it was.
RegResult ChooseWritableScope(RegistryScope& scope, std::string& error);

}  // namespace zav::reg
