#include "Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "StoreFile.h"

namespace zav::reg {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kFormatVersion = 1;

std::string Fold(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool LessFolded(const std::string& a, const std::string& b) {
    const std::string fa = Fold(a);
    const std::string fb = Fold(b);
    return fa != fb ? fa < fb : a < b;
}

//! Splits a key path into names; false on an empty name ("a\\\\b", "\\a", "a\\").
bool SplitPath(std::string_view path, std::vector<std::string_view>& names) {
    names.clear();
    if (path.empty()) {
        return true;
    }
    size_t start = 0;
    while (true) {
        const size_t end = path.find('\\', start);
        const std::string_view name = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (name.empty()) {
            return false;
        }
        names.push_back(name);
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

//! True when `text` is well-formed UTF-8, the only text a JSON store can hold.
bool IsUtf8(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
        return true;
    }
    // The JSON writer checks the encoding as it escapes a string.
    try {
        static_cast<void>(json(std::string(text)).dump());
        return true;
    } catch (const json::type_error&) {
        return false;
    }
}

//! `text` with control bytes and bytes outside ASCII written as \xNN, for messages.
std::string Escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

//! Splits a key path that a tree can hold: well-formed, UTF-8 and at most kMaxKeyDepth deep.
bool SplitStorablePath(std::string_view path, std::vector<std::string_view>& names) {
    return SplitPath(path, names) && !names.empty() && names.size() <= kMaxKeyDepth && IsUtf8(path);
}

RegResult LoadStore(const std::string& path, CRegistryTree& tree, std::string& error) {
    if (path.empty()) {
        error = "no registry store path (neither XDG_DATA_HOME nor HOME is set)";
        return E_FAIL;
    }
    std::string content;
    bool exists = false;
    if (const RegResult hr = ReadStoreFile(path, kMaxStoreBytes, content, exists, error);
        hr != S_OK) {
        return hr;
    }
    if (!exists) {
        tree = CRegistryTree();
        return S_OK;
    }
    std::string why;
    if (CRegistryTree::FromText(content, tree, why) != S_OK) {
        error = "corrupt registry store " + path + ": " + why;
        return REGDB_E_READREGDB;
    }
    return S_OK;
}

RegResult SaveStore(const std::string& target, const std::string& shownPath,
                    const CRegistryTree& tree, std::string& error) {
    const std::string text = tree.ToText();
    if (text.size() > kMaxStoreBytes) {
        error = "cannot save registry store " + shownPath + ": it would be larger than " +
                std::to_string(kMaxStoreBytes) + " bytes, the most a store may hold";
        return REGDB_E_WRITEREGDB;
    }
    return ReplaceStoreFile(target, shownPath, text, error);
}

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

// ---------------------------------------------------------------------------------------
// Store paths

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

// ---------------------------------------------------------------------------------------
// CRegistryTree

struct CRegistryTree::Node {
    std::string name;
    // Both maps are keyed by the folded name; the entries keep the original name.
    std::map<std::string, std::pair<std::string, RegValue>> values;
    std::map<std::string, std::unique_ptr<Node>> keys;

    Node* Find(std::string_view child) const {
        const auto it = keys.find(Fold(child));
        return it == keys.end() ? nullptr : it->second.get();
    }
    Node& Child(std::string_view child) {
        auto& slot = keys[Fold(child)];
        if (!slot) {
            slot = std::make_unique<Node>();
            slot->name = std::string(child);
        }
        return *slot;
    }
};

CRegistryTree::CRegistryTree() : m_root(std::make_unique<Node>()) {}
CRegistryTree::~CRegistryTree() = default;
CRegistryTree::CRegistryTree(CRegistryTree&&) noexcept = default;
CRegistryTree& CRegistryTree::operator=(CRegistryTree&&) noexcept = default;

namespace {

using Node = CRegistryTree::Node;

//! The key at `path` (const or not, after the root), or nullptr with the reason in `result`.
template <typename N>
N* FindKey(N& root, std::string_view path, RegResult& result) {
    std::vector<std::string_view> names;
    if (!SplitPath(path, names)) {
        result = E_INVALIDARG;
        return nullptr;
    }
    N* node = &root;
    for (const std::string_view name : names) {
        node = node->Find(name);
        if (node == nullptr) {
            result = REGDB_E_KEYMISSING;
            return nullptr;
        }
    }
    result = S_OK;
    return node;
}

std::vector<std::string> SortedNames(std::vector<std::string> names) {
    std::sort(names.begin(), names.end(), LessFolded);
    return names;
}

json ValueToJson(const RegValue& value) {
    if (value.type == RegValueType::Dword) {
        return json{{"dword", value.number}};
    }
    return value.text;
}

bool ValueFromJson(const json& j, RegValue& out, std::string& error) {
    if (j.is_string()) {
        out = RegValue::String(j.get<std::string>());
        return true;
    }
    if (j.is_object() && j.size() == 1 && j.contains("dword") && j["dword"].is_number_unsigned() &&
        j["dword"].get<uint64_t>() <= UINT32_MAX) {
        out = RegValue::Dword(j["dword"].get<uint32_t>());
        return true;
    }
    error = "a value is neither a string nor {\"dword\": 0..4294967295}";
    return false;
}

json NodeToJson(const Node& node) {
    json j = json::object();
    for (const auto& [folded, entry] : node.values) {
        if (entry.first.empty()) {
            j["default"] = ValueToJson(entry.second);
        } else {
            j["values"][entry.first] = ValueToJson(entry.second);
        }
    }
    for (const auto& [folded, child] : node.keys) {
        j["keys"][child->name] = NodeToJson(*child);
    }
    return j;
}

bool NodeFromJson(const json& j, Node& node, const std::string& where, std::string& error) {
    if (!j.is_object()) {
        error = "key '" + where + "' is not an object";
        return false;
    }
    for (const auto& [member, content] : j.items()) {
        if (member == "default") {
            RegValue value;
            if (!ValueFromJson(content, value, error)) {
                error += " (default value of '" + where + "')";
                return false;
            }
            node.values[""] = {"", value};
        } else if (member == "values" && content.is_object()) {
            for (const auto& [name, raw] : content.items()) {
                RegValue value;
                if (name.empty() || !ValueFromJson(raw, value, error)) {
                    error = "bad value '" + name + "' of key '" + where + "'";
                    return false;
                }
                if (!node.values.emplace(Fold(name), std::pair{name, value}).second) {
                    error = "value '" + name + "' of key '" + where + "' appears twice";
                    return false;
                }
            }
        } else if (member == "keys" && content.is_object()) {
            for (const auto& [name, raw] : content.items()) {
                const std::string path = where.empty() ? name : where + "\\" + name;
                if (name.empty() || name.find('\\') != std::string::npos) {
                    error = "bad key name '" + path + "'";
                    return false;
                }
                auto child = std::make_unique<Node>();
                child->name = name;
                if (!NodeFromJson(raw, *child, path, error)) {
                    return false;
                }
                if (!node.keys.emplace(Fold(name), std::move(child)).second) {
                    error = "key '" + path + "' appears twice";
                    return false;
                }
            }
        } else {
            error = "unexpected member '" + member + "' in key '" + where + "'";
            return false;
        }
    }
    return true;
}

//! The deepest nesting of JSON containers in a store: the root object, then per key level
//! the "keys" object and the key's object, and below the deepest key its "values" object
//! and a number value's object.
constexpr size_t kMaxNesting = 2 * kMaxKeyDepth + 3;

//! Checks a store's text before it is parsed into a document: valid JSON, no deeper than
//! kMaxNesting (deeper documents would exhaust the stack of the recursive steps after the
//! parse) and no member twice in one object (the document would keep only one of them, and
//! the next save would drop the other).
class CStoreTextChecker final : public nlohmann::json_sax<json> {
  public:
    const std::string& Error() const { return m_error; }

    bool null() override { return true; }
    bool boolean(bool /*value*/) override { return true; }
    bool number_integer(number_integer_t /*value*/) override { return true; }
    bool number_unsigned(number_unsigned_t /*value*/) override { return true; }
    bool number_float(number_float_t /*value*/, const string_t& /*text*/) override { return true; }
    bool string(string_t& /*value*/) override { return true; }
    bool binary(binary_t& /*value*/) override { return true; }

    bool start_object(std::size_t /*elements*/) override { return Enter(); }
    bool start_array(std::size_t /*elements*/) override { return Enter(); }
    bool end_object() override { return Leave(); }
    bool end_array() override { return Leave(); }

    bool key(string_t& name) override {
        Level& level = m_levels.back();
        if (!level.members.insert(name).second) {
            m_error = "member \"" + name + "\" appears twice in " + Where();
            return false;
        }
        level.current = name;
        return true;
    }

    bool parse_error(std::size_t position, const std::string& /*lastToken*/,
                     const json::exception& /*why*/) override {
        m_error = "not valid JSON (at byte " + std::to_string(position) + ")";
        return false;
    }

  private:
    struct Level {
        std::set<std::string> members;
        std::string current;  //!< the member being read
    };

    bool Enter() {
        if (m_levels.size() >= kMaxNesting) {
            m_error = "nested deeper than " + std::to_string(kMaxNesting) +
                      " levels (keys may be at most " + std::to_string(kMaxKeyDepth) + " deep)";
            return false;
        }
        m_levels.emplace_back();
        return true;
    }
    bool Leave() {
        m_levels.pop_back();
        return true;
    }
    //! The object being read, as a JSON pointer ("/keys/CLSID").
    std::string Where() const {
        std::string where;
        for (size_t i = 0; i + 1 < m_levels.size(); ++i) {
            where += "/" + m_levels[i].current;
        }
        return where.empty() ? "the top object" : where;
    }

    std::vector<Level> m_levels;
    std::string m_error;
};

}  // namespace

RegResult CRegistryTree::CreateKey(std::string_view keyPath) {
    std::vector<std::string_view> names;
    if (!SplitStorablePath(keyPath, names)) {
        return E_INVALIDARG;
    }
    Node* node = m_root.get();
    for (const std::string_view name : names) {
        node = &node->Child(name);
    }
    return S_OK;
}

RegResult CRegistryTree::SetValue(std::string_view keyPath, std::string_view valueName,
                                  const RegValue& value) {
    std::vector<std::string_view> names;
    if (!SplitStorablePath(keyPath, names) || !IsUtf8(valueName) || !IsUtf8(value.text)) {
        return E_INVALIDARG;
    }
    Node* node = m_root.get();
    for (const std::string_view name : names) {
        node = &node->Child(name);
    }
    auto [it, inserted] = node->values.try_emplace(Fold(valueName), std::string(valueName), value);
    if (!inserted) {
        it->second.second = value;  // the name keeps its first case
    }
    return S_OK;
}

RegResult CRegistryTree::DeleteKey(std::string_view keyPath) {
    std::vector<std::string_view> names;
    if (!SplitPath(keyPath, names) || names.empty()) {
        return E_INVALIDARG;
    }
    Node* parent = m_root.get();
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        parent = parent->Find(names[i]);
        if (parent == nullptr) {
            return REGDB_E_KEYMISSING;
        }
    }
    return parent->keys.erase(Fold(names.back())) == 1 ? S_OK : REGDB_E_KEYMISSING;
}

RegResult CRegistryTree::DeleteValue(std::string_view keyPath, std::string_view valueName) {
    RegResult result = S_OK;
    Node* node = FindKey(*m_root, keyPath, result);
    if (node == nullptr) {
        return result;
    }
    return node->values.erase(Fold(valueName)) == 1 ? S_OK : REGDB_E_INVALIDVALUE;
}

bool CRegistryTree::KeyExists(std::string_view keyPath) const {
    RegResult result = S_OK;
    return FindKey(*m_root, keyPath, result) != nullptr;
}

RegResult CRegistryTree::QueryValue(std::string_view keyPath, std::string_view valueName,
                                    RegValue& out) const {
    RegResult result = S_OK;
    const Node* node = FindKey(*m_root, keyPath, result);
    if (node == nullptr) {
        return result;
    }
    const auto it = node->values.find(Fold(valueName));
    if (it == node->values.end()) {
        return REGDB_E_INVALIDVALUE;
    }
    out = it->second.second;
    return S_OK;
}

RegResult CRegistryTree::EnumSubKeys(std::string_view keyPath,
                                     std::vector<std::string>& out) const {
    out.clear();
    RegResult result = S_OK;
    const Node* node = FindKey(*m_root, keyPath, result);
    if (node == nullptr) {
        return result;
    }
    for (const auto& [folded, child] : node->keys) {
        out.push_back(child->name);
    }
    out = SortedNames(std::move(out));
    return S_OK;
}

RegResult CRegistryTree::EnumValues(std::string_view keyPath, std::vector<std::string>& out) const {
    out.clear();
    RegResult result = S_OK;
    const Node* node = FindKey(*m_root, keyPath, result);
    if (node == nullptr) {
        return result;
    }
    for (const auto& [folded, entry] : node->values) {
        out.push_back(entry.first);
    }
    out = SortedNames(std::move(out));
    return S_OK;
}

std::string CRegistryTree::ToText() const {
    json j = NodeToJson(*m_root);
    j["version"] = kFormatVersion;
    if (!j.contains("keys")) {
        j["keys"] = json::object();
    }
    return j.dump(2) + "\n";
}

RegResult CRegistryTree::FromText(std::string_view text, CRegistryTree& out, std::string& error) {
    CStoreTextChecker checker;
    if (!json::sax_parse(text, &checker)) {
        error = checker.Error();
        return REGDB_E_READREGDB;
    }
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        error = "not valid JSON";
        return REGDB_E_READREGDB;
    }
    if (!j.is_object() || !j.contains("version") || j["version"] != kFormatVersion) {
        error = "not a registry store of format version " + std::to_string(kFormatVersion);
        return REGDB_E_READREGDB;
    }
    j.erase("version");
    if (j.contains("default") || j.contains("values")) {
        error = "the root key holds values";
        return REGDB_E_READREGDB;
    }
    CRegistryTree tree;
    if (!NodeFromJson(j, *tree.m_root, "", error)) {
        return REGDB_E_READREGDB;
    }
    out = std::move(tree);
    return S_OK;
}

// ---------------------------------------------------------------------------------------
// CRegistryTransaction

CRegistryTransaction::CRegistryTransaction() = default;

CRegistryTransaction::~CRegistryTransaction() {
    Rollback();
}

RegResult CRegistryTransaction::Begin(RegistryScope scope) {
    Rollback();
    m_error.clear();
    if (scope == RegistryScope::Merged) {
        m_error = "the merged view cannot be written";
        return E_INVALIDARG;
    }
    m_path = StorePath(scope);
    if (m_path.empty()) {
        m_error = "no registry store path (neither XDG_DATA_HOME nor HOME is set)";
        return E_FAIL;
    }
    // A linked store is written where its link points, so that the link stays a link.
    m_target = ResolveStoreLinks(m_path);
    auto lock = std::make_unique<CStoreLock>();
    if (const RegResult hr = lock->Acquire(m_target, m_path, m_error); hr != S_OK) {
        return hr;
    }
    if (const RegResult hr = LoadStore(m_path, m_tree, m_error); hr != S_OK) {
        return hr;
    }
    m_lock = std::move(lock);
    return S_OK;
}

RegResult CRegistryTransaction::Commit() {
    if (!IsOpen()) {
        m_error = "no transaction is open";
        return E_FAIL;
    }
    const RegResult hr = SaveStore(m_target, m_path, m_tree, m_error);
    Rollback();
    return hr;
}

void CRegistryTransaction::Rollback() {
    m_lock.reset();
    m_tree = CRegistryTree();
}

// ---------------------------------------------------------------------------------------
// CRegistry

struct CRegistry::Store {
    std::string path;
    CRegistryTree tree;
    RegResult result = S_OK;  //!< of reading the store
    std::string error;
};

RegResult CRegistry::Fail(RegResult result, std::string message) {
    m_result = result;
    m_error = std::move(message);
    return result;
}

RegResult CRegistry::Check(const Store& store) {
    return store.result == S_OK ? S_OK : Fail(store.result, store.error);
}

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
    return Fail(S_OK, {});
}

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
    m_store.clear();
    std::vector<Store> stores;
    if (const RegResult hr = Load(stores); hr != S_OK) {
        return hr;
    }
    // The first store that has the key answers, whether or not it has the value.
    for (const Store& store : stores) {
        if (const RegResult hr = Check(store); hr != S_OK) {
            return hr;
        }
        if (store.tree.KeyExists(keyPath)) {
            const RegResult hr = store.tree.QueryValue(keyPath, valueName, out);
            m_store = store.path;
            return Fail(hr, hr == S_OK ? std::string() : "no such value");
        }
    }
    RegValue unused;
    const RegResult hr = stores.front().tree.QueryValue(keyPath, valueName, unused);
    return Fail(hr, hr == E_INVALIDARG ? "bad key path" : "no such key");
}

namespace {

std::string ValueWhere(std::string_view keyPath, std::string_view valueName,
                       const std::string& store) {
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
    std::map<std::string, std::string> merged;  // folded -> first seen
    bool found = false;
    RegResult last = S_OK;
    for (const Store& store : stores) {
        if (Check(store) != S_OK) {
            return {};  // the union needs every store
        }
        std::vector<std::string> names;
        last = store.tree.EnumSubKeys(keyPath, names);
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

// ---------------------------------------------------------------------------------------
// Registrar scripts

namespace {

bool Substitute(std::string_view in, const RegReplacements& replacements, std::string& out,
                std::string& error) {
    out.clear();
    size_t pos = 0;
    while (pos < in.size()) {
        const size_t open = in.find('%', pos);
        if (open == std::string_view::npos) {
            out.append(in.substr(pos));
            break;
        }
        out.append(in.substr(pos, open - pos));
        const size_t close = in.find('%', open + 1);
        if (close == std::string_view::npos) {
            error = "unterminated replacement in '" + std::string(in) + "'";
            return false;
        }
        const std::string_view name = in.substr(open + 1, close - open - 1);
        if (name.empty()) {
            out.push_back('%');
        } else {
            const auto it = replacements.find(name);
            if (it == replacements.end()) {
                error = "unknown replacement %" + std::string(name) + "%";
                return false;
            }
            out.append(it->second);
        }
        pos = close + 1;
    }
    return true;
}

RegValue SubstituteValue(const RegValue& value, const std::string& text) {
    return value.type == RegValueType::String ? RegValue::String(text) : value;
}

//! Why a tree refuses a key path, a value name or a value's text; empty when it does not.
std::string Unstorable(const std::string& path, std::string_view valueName,
                       const std::string& text) {
    std::vector<std::string_view> names;
    if (SplitPath(path, names) && names.size() > kMaxKeyDepth) {
        return "key " + path + " is deeper than " + std::to_string(kMaxKeyDepth) + " keys";
    }
    for (const std::string_view part :
         {std::string_view(path), valueName, std::string_view(text)}) {
        if (!IsUtf8(part)) {
            return "key " + Escaped(path) + ": '" + Escaped(part) + "' is not valid UTF-8 text";
        }
    }
    return "bad key path " + Escaped(path);
}

//! Sets one value of a script, or says why the tree refuses it.
RegResult SetScriptValue(CRegistryTree& tree, const std::string& path, const std::string& name,
                         const RegValue& value, std::string& error) {
    const RegResult hr = tree.SetValue(path, name, value);
    if (hr != S_OK) {
        error = Unstorable(path, name, value.text);
    }
    return hr;
}

RegResult RegisterKey(CRegistryTree& tree, const std::string& parent, const RegScriptKey& key,
                      const RegReplacements& replacements, std::string& error) {
    std::string name;
    if (!Substitute(key.name, replacements, name, error)) {
        return E_INVALIDARG;
    }
    if (name.empty() || name.find('\\') != std::string::npos) {
        error = "bad key name '" + name + "' under '" + parent + "'";
        return E_INVALIDARG;
    }
    const std::string path = parent.empty() ? name : parent + "\\" + name;
    if (key.flag == RegKeyFlag::ForceRemove && tree.KeyExists(path)) {
        tree.DeleteKey(path);
    }
    if (const RegResult hr = tree.CreateKey(path); hr != S_OK) {
        error = Unstorable(path, {}, {});
        return hr;
    }
    std::string text;
    if (key.defaultValue) {
        if (!Substitute(*key.defaultValue, replacements, text, error)) {
            return E_INVALIDARG;
        }
        if (const RegResult hr = SetScriptValue(tree, path, "", RegValue::String(text), error);
            hr != S_OK) {
            return hr;
        }
    }
    for (const auto& [valueName, value] : key.values) {
        std::string substitutedName;
        if (!Substitute(valueName, replacements, substitutedName, error) ||
            !Substitute(value.text, replacements, text, error)) {
            return E_INVALIDARG;
        }
        if (const RegResult hr =
                SetScriptValue(tree, path, substitutedName, SubstituteValue(value, text), error);
            hr != S_OK) {
            return hr;
        }
    }
    for (const RegScriptKey& child : key.subkeys) {
        if (const RegResult hr = RegisterKey(tree, path, child, replacements, error); hr != S_OK) {
            return hr;
        }
    }
    return S_OK;
}

RegResult UnregisterKey(CRegistryTree& tree, const std::string& parent, const RegScriptKey& key,
                        const RegReplacements& replacements, std::string& error) {
    std::string name;
    if (!Substitute(key.name, replacements, name, error)) {
        return E_INVALIDARG;
    }
    if (name.empty() || name.find('\\') != std::string::npos) {
        error = "bad key name '" + name + "' under '" + parent + "'";
        return E_INVALIDARG;
    }
    const std::string path = parent.empty() ? name : parent + "\\" + name;
    if (!tree.KeyExists(path)) {
        return S_OK;
    }
    if (key.flag == RegKeyFlag::ForceRemove) {
        tree.DeleteKey(path);
        return S_OK;
    }
    for (const RegScriptKey& child : key.subkeys) {
        if (const RegResult hr = UnregisterKey(tree, path, child, replacements, error);
            hr != S_OK) {
            return hr;
        }
    }
    if (key.flag == RegKeyFlag::NoRemove) {
        return S_OK;
    }
    if (key.defaultValue) {
        tree.DeleteValue(path, "");
    }
    for (const auto& [valueName, value] : key.values) {
        std::string substitutedName;
        if (!Substitute(valueName, replacements, substitutedName, error)) {
            return E_INVALIDARG;
        }
        tree.DeleteValue(path, substitutedName);
    }
    // What others added keeps the key alive.
    std::vector<std::string> subkeys;
    std::vector<std::string> values;
    tree.EnumSubKeys(path, subkeys);
    tree.EnumValues(path, values);
    if (subkeys.empty() && values.empty()) {
        tree.DeleteKey(path);
    }
    return S_OK;
}

template <typename Apply>
RegResult RunScript(RegistryScope scope, std::string& error, Apply&& apply) {
    CRegistryTransaction tx;
    if (const RegResult hr = tx.Begin(scope); hr != S_OK) {
        error = tx.LastError();
        return hr;
    }
    if (const RegResult hr = apply(tx.Tree()); hr != S_OK) {
        return hr;  // rolled back: the store is unchanged
    }
    const RegResult hr = tx.Commit();
    error = tx.LastError();
    return hr;
}

}  // namespace

RegResult ApplyRegister(CRegistryTree& tree, const RegScript& script,
                        const RegReplacements& replacements, std::string& error) {
    for (const RegScriptKey& key : script.keys) {
        if (const RegResult hr = RegisterKey(tree, "", key, replacements, error); hr != S_OK) {
            return hr;
        }
    }
    return S_OK;
}

RegResult ApplyUnregister(CRegistryTree& tree, const RegScript& script,
                          const RegReplacements& replacements, std::string& error) {
    for (const RegScriptKey& key : script.keys) {
        if (const RegResult hr = UnregisterKey(tree, "", key, replacements, error); hr != S_OK) {
            return hr;
        }
    }
    return S_OK;
}

RegResult RegisterScript(RegistryScope scope, const RegScript& script,
                         const RegReplacements& replacements, std::string& error) {
    return RunScript(scope, error, [&](CRegistryTree& tree) {
        return ApplyRegister(tree, script, replacements, error);
    });
}

RegResult UnregisterScript(RegistryScope scope, const RegScript& script,
                           const RegReplacements& replacements, std::string& error) {
    return RunScript(scope, error, [&](CRegistryTree& tree) {
        return ApplyUnregister(tree, script, replacements, error);
    });
}

}  // namespace zav::reg
