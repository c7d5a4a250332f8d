#pragma once

// Class registry of our component object model: a tree of keys and values kept in text
// files, where servers record their classes, ProgIDs, AppIDs and type libraries.
//
// The registry is made of:
//   RegistryPaths.h        the user and machine stores, where they are, which one to write
//   RegistryTree.h         the keys and values of one store in memory, and its JSON text
//   RegistryTransaction.h  load, change and save one store under its writers' lock
//   RegistryScript.h       the registrar scripts that servers register and unregister
//   this header            CRegistry: access to one store, or to the merged view of both
//
// Reading through the merged view sees the user store first: a key present in the user store
// shadows the same key of the machine store for value look-ups.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/RegistryPaths.h"
#include "platform/com/RegistryScript.h"
#include "platform/com/RegistryTransaction.h"
#include "platform/com/RegistryTree.h"

namespace zav::reg {

//! Access to a scope. Every call reads the store afresh; every write is a transaction of
//! its own. The outcome of the last call is in LastResult and LastError.
//!
//! The merged view consults its stores in order, the user's first: a look-up that the user
//! store answers never needs the machine store, so a machine store that cannot be read fails
//! only the look-ups that reach it (REGDB_E_READREGDB naming that store).
class CRegistry {
  public:
    //! Resolves the store paths of `scope` and checks that its first store can be read.
    RegResult Open(RegistryScope scope);
    RegistryScope Scope() const { return m_scope; }

    //! The string value, or nullopt (missing key or value, a number value, a failed read).
    std::optional<std::string> GetValue(std::string_view keyPath, std::string_view valueName = {});
    std::optional<uint32_t> GetDword(std::string_view keyPath, std::string_view valueName = {});
    RegResult QueryValue(std::string_view keyPath, std::string_view valueName, RegValue& out);
    bool KeyExists(std::string_view keyPath);
    //! Subkey names; in the merged view the union of both stores, the user's case first.
    std::vector<std::string> EnumSubKeys(std::string_view keyPath);

    // Writes; E_ACCESSDENIED on the merged view.
    RegResult SetValue(std::string_view keyPath, std::string_view valueName, std::string_view text);
    RegResult SetDword(std::string_view keyPath, std::string_view valueName, uint32_t number);
    RegResult CreateKey(std::string_view keyPath);
    RegResult DeleteKey(std::string_view keyPath);
    RegResult DeleteValue(std::string_view keyPath, std::string_view valueName);

    RegResult LastResult() const { return m_result; }
    const std::string& LastError() const { return m_error; }
    //! The path of the store that answered the last successful QueryValue.
    const std::string& LastStore() const { return m_store; }

  private:
    struct Store;  //!< one loaded store; defined in Registry.cpp

    template <typename Change>
    RegResult Write(Change&& change);
    RegResult Load(std::vector<Store>& stores);
    //! S_OK when the store could be read, else records its failure.
    RegResult Check(const Store& store);
    RegResult Fail(RegResult result, std::string message);

    RegistryScope m_scope = RegistryScope::Merged;
    bool m_bOpen = false;
    RegResult m_result = S_OK;
    std::string m_error;
    std::string m_store;
};

}  // namespace zav::reg
