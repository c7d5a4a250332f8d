#pragma once

// A registry tree to and from its store file. Internal to the registry.

#include <string>

#include "platform/com/RegistryTree.h"

namespace zav::reg {

//! Reads the store at `path` into `tree`: a missing file is an empty tree. E_FAIL for an
//! empty path (no home), REGDB_E_READREGDB for a store that cannot be read or is corrupt,
//! with `error` naming the store.
RegResult LoadStore(const std::string& path, CRegistryTree& tree, std::string& error);

//! Writes `tree` over the store file `target` in one atomic replacement; `shownPath` names
//! the store in `error`. REGDB_E_WRITEREGDB for a tree larger than kMaxStoreBytes, else as
//! ReplaceStoreFile.
RegResult SaveStore(const std::string& target, const std::string& shownPath,
                    const CRegistryTree& tree, std::string& error);

}  // namespace zav::reg
