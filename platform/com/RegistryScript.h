#pragma once

// Registrar scripts: the keys and values that a server registers, with per-key flags, and
// their application to a registry tree or, in one transaction, to a store.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/RegistryPaths.h"
#include "platform/com/RegistryTree.h"

namespace zav::reg {

enum class RegKeyFlag {
    None,
    ForceRemove,  //!< Register deletes the key first; Unregister deletes it whole
    NoRemove,     //!< Unregister keeps the key itself and removes only the listed children
};

struct RegScriptKey {
    std::string name;  //!< one key name; may hold %NAME% replacements
    RegKeyFlag flag = RegKeyFlag::None;
    std::optional<std::string> defaultValue;
    std::vector<std::pair<std::string, RegValue>> values;  //!< named values
    std::vector<RegScriptKey> subkeys;
};

struct RegScript {
    std::vector<RegScriptKey> keys;  //!< keys under the root
};

//! Replacements for %NAME% (e.g. MODULE); "%%" stands for one '%'.
using RegReplacements = std::map<std::string, std::string, std::less<>>;

//! Writes every key and value of the script into the tree. E_INVALIDARG with `error` set on
//! an unknown or unterminated replacement or a bad name; the tree may be half changed then
//! (roll the transaction back).
RegResult ApplyRegister(CRegistryTree& tree, const RegScript& script,
                        const RegReplacements& replacements, std::string& error);
//! Removes what the script added: listed values, then keys that end up empty; NoRemove keys
//! stay, ForceRemove keys go whole. Keys already missing are skipped.
RegResult ApplyUnregister(CRegistryTree& tree, const RegScript& script,
                          const RegReplacements& replacements, std::string& error);

//! One transaction on the store of `scope` around ApplyRegister or ApplyUnregister.
RegResult RegisterScript(RegistryScope scope, const RegScript& script,
                         const RegReplacements& replacements, std::string& error);
RegResult UnregisterScript(RegistryScope scope, const RegScript& script,
                           const RegReplacements& replacements, std::string& error);

}  // namespace zav::reg
