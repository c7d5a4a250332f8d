/*
 * Reads registry values and keys from one or more stores and writes to one store through a
 * transaction. Each read calls Load, which reads every store for the open scope again. In the
 * merged scope the user store comes before the machine store, so it answers first key by key and
 * only unions subkey names. Failures go through Fail, which keeps the last result and message;
 * Load and successful queries clear them with S_OK. Writes need a successful Open and a
 * single-store scope, and each change is applied to the transaction's tree, then committed.
 */
#include "platform/com/Registry.h"

#include <map>
#include <utility>

#include "platform/com/RegistryNames.h"
#include "platform/com/RegistryStore.h"

namespace zav::reg {

// A store that failed to read is kept with its result and message, so only a look-up that reaches
// it fails.
struct CRegistry::Store {
    std::string path;
    CRegistryTree tree;
    RegResult result = S_OK;  //!< of reading the store
    std::string error;
};

// Also called with S_OK to clear the last error; it returns its argument so callers can return it
// directly.
RegResult CRegistry::Fail(RegResult result, std::string message) {
    m_result = result;
    m_error = std::move(message);
    return result;
}

// Copies a store's read failure into the registry's last result and message.
RegResult CRegistry::Check(const Store& store) {
    return store.result == S_OK ? S_OK : Fail(store.result, store.error);
}

// stores is cleared first, so it is empty when the registry is not open. Reading a store does not
// make Load fail, and the paths keep their order: user before machine.
RegResult CRegistry::Load(std::vector<Store>& stores) {
    stores.clear();
    if (!m_bOpen) {
        return Fail(E_FAIL, "the registry is not open");
    }
    std::vector<std::string> paths;
    if (m_scope == RegistryScope::Merged) {
        paths = {UserStorePath(), MachineStorePath()};
        if (paths[0].empty()) {
            paths.erase(paths.begin());  // without a home only the machine store is seen
        }
    } else {
        paths = {StorePath(m_scope)};
    }
    // Every store is read, but a failure counts only where a look-up needs that store.
    for (std::string& path : paths) {
        Store& store = stores.emplace_back();
        store.result = LoadStore(path, store.tree, store.error);
        store.path = std::move(path);
    }
    // Clears the last error even when some stores failed to read; Check reports those later.
    return Fail(S_OK, {});
}

// m_bOpen is set before Load because Load refuses a closed registry. Only the first store's read
// result decides, so in the merged scope an unreadable machine store does not stop Open; on
// failure the flag is cleared again.
RegResult CRegistry::Open(RegistryScope scope) {
    m_scope = scope;
    m_bOpen = true;
    std::vector<Store> stores;
    RegResult hr = Load(stores);
    if (hr == S_OK) {
        hr = Check(stores.front());
    }
    if (hr != S_OK) {
        m_bOpen = false;
    }
    return hr;
}

RegResult CRegistry::QueryValue(std::string_view keyPath, std::string_view valueName,
                                RegValue& out) {
    // Cleared first, so a failed query leaves no stale store name for the messages of GetValue and
    // GetDword.
    m_store.clear();
    std::vector<Store> stores;
    if (const RegResult hr = Load(stores); hr != S_OK) {
        return hr;
    }
    // The first store that has the key answers, whether or not it has the value.
    for (const Store& store : stores) {
        // An unreadable store fails the query only when the search reaches it; a key found in the
        // user store answers even if the machine store cannot be read.
        if (const RegResult hr = Check(store); hr != S_OK) {
            return hr;
        }
        // Example: the key is in the user store but lacks the value, so the result is "no such
        // value" and the machine store is not consulted.
        if (store.tree.KeyExists(keyPath)) {
            const RegResult hr = store.tree.QueryValue(keyPath, valueName, out);
            m_store = store.path;
            return Fail(hr, hr == S_OK ? std::string() : "no such value");
        }
    }
    RegValue unused;
    // No store has the key; the front tree is queried again only to tell a malformed path
    // (E_INVALIDARG) from a missing key.
    const RegResult hr = stores.front().tree.QueryValue(keyPath, valueName, unused);
    return Fail(hr, hr == E_INVALIDARG ? "bad key path" : "no such key");
}

namespace {

std::string ValueWhere(std::string_view keyPath, std::string_view valueName,
                       const std::string& store) {
    // An empty value name stands for the key's default value, e.g. "the default value of A\B in
    // <store>".
    const std::string value =
        valueName.empty() ? "the default value" : "value '" + std::string(valueName) + "'";
    return value + " of " + std::string(keyPath) + " in " + store;
}

}  // namespace

std::optional<std::string> CRegistry::GetValue(std::string_view keyPath,
                                               std::string_view valueName) {
    RegValue value;
    if (QueryValue(keyPath, valueName, value) != S_OK) {
        return std::nullopt;
    }
    // m_store, set by QueryValue, names the store that answered.
    if (value.type != RegValueType::String) {
        Fail(REGDB_E_INVALIDVALUE, ValueWhere(keyPath, valueName, m_store) + " is not a string");
        return std::nullopt;
    }
    return value.text;
}

std::optional<uint32_t> CRegistry::GetDword(std::string_view keyPath, std::string_view valueName) {
    RegValue value;
    if (QueryValue(keyPath, valueName, value) != S_OK) {
        return std::nullopt;
    }
    if (value.type != RegValueType::Dword) {
        Fail(REGDB_E_INVALIDVALUE, ValueWhere(keyPath, valueName, m_store) + " is not a number");
        return std::nullopt;
    }
    return value.number;
}

bool CRegistry::KeyExists(std::string_view keyPath) {
    std::vector<Store> stores;
    // False covers both a missing key and a read failure; after a missing key the last result is
    // S_OK, after a failure it holds the store's error.
    if (Load(stores) != S_OK) {
        return false;
    }
    for (const Store& store : stores) {
        if (Check(store) != S_OK) {
            return false;
        }
        if (store.tree.KeyExists(keyPath)) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> CRegistry::EnumSubKeys(std::string_view keyPath) {
    std::vector<Store> stores;
    if (Load(stores) != S_OK) {
        return {};
    }
    // Names are compared after Fold, and try_emplace keeps the spelling of the first store that
    // had the name, so the user store's spelling wins.
    std::map<std::string, std::string> merged;  // folded -> first seen
    bool found = false;
    RegResult last = S_OK;
    for (const Store& store : stores) {
        if (Check(store) != S_OK) {
            return {};  // the union needs every store
        }
        std::vector<std::string> names;
        last = store.tree.EnumSubKeys(keyPath, names);
        // last keeps the result of the final store and supplies the message only when no store had
        // the key.
        found = found || last == S_OK;
        for (std::string& name : names) {
            merged.try_emplace(Fold(name), std::move(name));
        }
    }
    if (!found) {
        Fail(last, last == E_INVALIDARG ? "bad key path" : "no such key");
        return {};
    }
    std::vector<std::string> out;
    for (auto& [folded, name] : merged) {
        out.push_back(std::move(name));
    }
    return SortedNames(std::move(out));
}

// Shared by all setters: change edits the transaction's tree and returns its result, and nothing
// takes effect unless Commit succeeds. A change or Begin failure returns before Commit.
template <typename Change>
RegResult CRegistry::Write(Change&& change) {
    if (!m_bOpen) {
        return Fail(E_FAIL, "the registry is not open");
    }
    if (m_scope == RegistryScope::Merged) {
        return Fail(E_ACCESSDENIED, "the merged view cannot be written");
    }
    CRegistryTransaction tx;
    if (const RegResult hr = tx.Begin(m_scope); hr != S_OK) {
        return Fail(hr, tx.LastError());
    }
    if (const RegResult hr = change(tx.Tree()); hr != S_OK) {
        return Fail(hr, hr == E_INVALIDARG ? "bad key path" : "no such key or value");
    }
    const RegResult hr = tx.Commit();
    // Records the commit result either way, so a successful write clears the last error too.
    return Fail(hr, tx.LastError());
}

RegResult CRegistry::SetValue(std::string_view keyPath, std::string_view valueName,
                              std::string_view text) {
    return Write([&](CRegistryTree& tree) {
        return tree.SetValue(keyPath, valueName, RegValue::String(text));
    });
}

RegResult CRegistry::SetDword(std::string_view keyPath, std::string_view valueName,
                              uint32_t number) {
    return Write([&](CRegistryTree& tree) {
        return tree.SetValue(keyPath, valueName, RegValue::Dword(number));
    });
}

RegResult CRegistry::CreateKey(std::string_view keyPath) {
    return Write([&](CRegistryTree& tree) { return tree.CreateKey(keyPath); });
}

RegResult CRegistry::DeleteKey(std::string_view keyPath) {
    return Write([&](CRegistryTree& tree) { return tree.DeleteKey(keyPath); });
}

RegResult CRegistry::DeleteValue(std::string_view keyPath, std::string_view valueName) {
    return Write([&](CRegistryTree& tree) { return tree.DeleteValue(keyPath, valueName); });
}

}  // namespace zav::reg
