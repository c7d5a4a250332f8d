#pragma once

// Class registry of our component object model: a tree of keys and values kept in text
// files, where servers record their classes, ProgIDs, AppIDs and type libraries.
//
// Two stores exist: a per-user store at $XDG_DATA_HOME/zav/registry.json (by default
// $HOME/.local/share/zav/registry.json) and a machine-wide store at /etc/zav/registry.json
// (overridden by the environment variable ZAV_MACHINE_REGISTRY). Reading through the merged
// view sees the user store first: a key present in the user store shadows the same key of
// the machine store for value look-ups. A server registers into the store that
// ChooseWritableScope picks; ZAV_REGISTRATION_SCOPE ("user" or "machine") overrides the pick.
//
// Key paths are backslash-separated ("CLSID\{...}\InprocServer32"). Key and value names
// match without regard to ASCII case; the case of the name that created an entry is kept.
// The empty value name is the key's default value.
//
// Every write goes through a transaction: load the store, change it in memory, save it in
// one atomic replacement of the file. Writers of one store are serialised: the threads of a
// process by a mutex, processes by a lock on the file "<store>.lock" beside the store. A store
// that is a symbolic link is written through to the file it names, whose mode is kept.
//
// A store is read only when it is a regular file of at most kMaxStoreBytes bytes that holds
// valid UTF-8 JSON, no member twice and no key deeper than kMaxKeyDepth.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ComTypes.h"

namespace zav::reg {

using RegResult = HRESULT;

//! The largest store file that is read or written.
inline constexpr size_t kMaxStoreBytes = size_t{4} << 20;
//! The deepest key path (in key names) that a store may hold.
inline constexpr size_t kMaxKeyDepth = 32;

enum class RegistryScope {
    User,     //!< the per-user store
    Machine,  //!< the machine-wide store
    Merged,   //!< user store over machine store; reading only
};

enum class RegValueType { String, Dword };

//! One named value: a string (REG_SZ) or an unsigned 32-bit number (REG_DWORD).
struct RegValue {
    RegValueType type = RegValueType::String;
    std::string text;
    uint32_t number = 0;

    static RegValue String(std::string_view s) { return {RegValueType::String, std::string(s), 0}; }
    static RegValue Dword(uint32_t n) { return {RegValueType::Dword, {}, n}; }
    bool operator==(const RegValue&) const = default;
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

//! An in-memory tree of keys and values, the content of one store.
class CRegistryTree {
  public:
    CRegistryTree();
    ~CRegistryTree();
    CRegistryTree(CRegistryTree&&) noexcept;
    CRegistryTree& operator=(CRegistryTree&&) noexcept;
    CRegistryTree(const CRegistryTree&) = delete;
    CRegistryTree& operator=(const CRegistryTree&) = delete;

    //! Creates the key and every missing key above it; S_OK when it already exists.
    //! E_INVALIDARG for a bad path, a path deeper than kMaxKeyDepth or one that is not UTF-8.
    RegResult CreateKey(std::string_view keyPath);
    //! Sets a value, creating the key path when missing. Empty name: the default value.
    //! E_INVALIDARG as CreateKey, and for a name or text that is not UTF-8.
    RegResult SetValue(std::string_view keyPath, std::string_view valueName, const RegValue& value);
    //! Deletes a key with everything below it.
    RegResult DeleteKey(std::string_view keyPath);
    RegResult DeleteValue(std::string_view keyPath, std::string_view valueName);

    //! The empty path names the root, which always exists.
    bool KeyExists(std::string_view keyPath) const;
    //! S_OK, REGDB_E_KEYMISSING, REGDB_E_INVALIDVALUE or E_INVALIDARG (bad path).
    RegResult QueryValue(std::string_view keyPath, std::string_view valueName, RegValue& out) const;
    //! Names of the subkeys, in their kept case, ordered without regard to case.
    RegResult EnumSubKeys(std::string_view keyPath, std::vector<std::string>& out) const;
    //! Names of the values ("" for the default value), ordered without regard to case.
    RegResult EnumValues(std::string_view keyPath, std::vector<std::string>& out) const;

    //! Pretty-printed JSON with sorted keys.
    std::string ToText() const;
    //! Parses ToText's format; on failure returns REGDB_E_READREGDB with `error` set and
    //! leaves `out` as it was.
    static RegResult FromText(std::string_view text, CRegistryTree& out, std::string& error);

    struct Node;  //!< defined in Registry.cpp

  private:
    std::unique_ptr<Node> m_root;
};

class CStoreLock;

//! Load, change, save: a set of changes to one store written in one atomic save. The store
//! stays locked against its other writers, in this process and in others, from Begin to
//! Commit or Rollback (the lock is recursive within a thread, so a thread must not write the
//! same store outside its own open transaction: Commit would replace that write).
class CRegistryTransaction {
  public:
    CRegistryTransaction();
    ~CRegistryTransaction();
    CRegistryTransaction(const CRegistryTransaction&) = delete;
    CRegistryTransaction& operator=(const CRegistryTransaction&) = delete;

    //! Locks and loads the store of `scope` (User or Machine; Merged is E_INVALIDARG). A
    //! missing store file is an empty tree; an unreadable or corrupt one is REGDB_E_READREGDB
    //! and no transaction is open. A lock that cannot be taken (the folder or the lock file
    //! cannot be created) is E_ACCESSDENIED or REGDB_E_WRITEREGDB.
    RegResult Begin(RegistryScope scope);
    //! Writes the tree to a new file next to the store and renames it over the store (over
    //! the file a linked store names, with that file's mode).
    //! E_ACCESSDENIED when the folder is not writable, REGDB_E_WRITEREGDB on other failures;
    //! the store file is unchanged then. The transaction ends either way.
    RegResult Commit();
    //! Ends the transaction without saving.
    void Rollback();

    bool IsOpen() const { return m_lock != nullptr; }
    CRegistryTree& Tree() { return m_tree; }
    const std::string& Path() const { return m_path; }
    const std::string& LastError() const { return m_error; }

  private:
    std::unique_ptr<CStoreLock> m_lock;
    CRegistryTree m_tree;
    std::string m_path;
    std::string m_target;  //!< the file that is replaced: the store, or what its link names
    std::string m_error;
};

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

// Registrar scripts: the keys and values that a server registers, with per-key flags.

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
