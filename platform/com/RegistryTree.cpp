/*
 * Implements CRegistryTree's key and value operations on a tree of Nodes under m_root. Writes
 * check their path with SplitStorablePath and walk it with Node::Child, which yields the child,
 * adding it when missing. Reads and deletes check with SplitPath and walk only existing keys
 * through Find, here or in FindKey. Entries are found by the Fold form of their name, while each
 * entry keeps the name it was created with, which is what the Enum methods return, ordered by
 * SortedNames.
 */
#include "platform/com/RegistryTree.h"

#include <utility>

#include "platform/com/RegistryNames.h"
#include "platform/com/RegistryNode.h"

namespace zav::reg {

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
    // When SplitPath yields no names, as for the root's empty path, the loop is skipped and the
    // root itself is returned.
    N* node = &root;
    for (const std::string_view name : names) {
        node = node->Find(name);
        if (node == nullptr) {
            // The walk stops at the first missing name: for "A\B\C" with no B, C is never looked
            // up.
            result = REGDB_E_KEYMISSING;
            return nullptr;
        }
    }
    result = S_OK;
    return node;
}

}  // namespace

RegResult CRegistryTree::CreateKey(std::string_view keyPath) {
    std::vector<std::string_view> names;
    // Unlike the read paths, a path that is written must be storable, within the depth and UTF-8
    // limits.
    if (!SplitStorablePath(keyPath, names)) {
        return E_INVALIDARG;
    }
    Node* node = m_root.get();
    for (const std::string_view name : names) {
        // A key that already exists is reused, so its name keeps the case it was created with.
        node = &node->Child(name);
    }
    return S_OK;
}

RegResult CRegistryTree::SetValue(std::string_view keyPath, std::string_view valueName,
                                  const RegValue& value) {
    std::vector<std::string_view> names;
    // Only the name and text are checked; a Dword's number needs no check.
    if (!SplitStorablePath(keyPath, names) || !IsUtf8(valueName) || !IsUtf8(value.text)) {
        return E_INVALIDARG;
    }
    Node* node = m_root.get();
    for (const std::string_view name : names) {
        node = &node->Child(name);
    }
    // Keyed by the folded name, the entry holds the name and the value; setting "Foo" after "FOO"
    // replaces the value, but the entry still reads "FOO".
    auto [it, inserted] = node->values.try_emplace(Fold(valueName), std::string(valueName), value);
    if (!inserted) {
        it->second.second = value;  // the name keeps its first case
    }
    return S_OK;
}

RegResult CRegistryTree::DeleteKey(std::string_view keyPath) {
    std::vector<std::string_view> names;
    // The empty path is rejected, so the root itself can never be deleted.
    if (!SplitPath(keyPath, names) || names.empty()) {
        return E_INVALIDARG;
    }
    Node* parent = m_root.get();
    // Walks every name but the last to reach the parent, whose map holds the key to remove.
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        parent = parent->Find(names[i]);
        if (parent == nullptr) {
            return REGDB_E_KEYMISSING;
        }
    }
    // Erasing the entry from the parent's map drops the key with everything below it.
    return parent->keys.erase(Fold(names.back())) == 1 ? S_OK : REGDB_E_KEYMISSING;
}

RegResult CRegistryTree::DeleteValue(std::string_view keyPath, std::string_view valueName) {
    RegResult result = S_OK;
    Node* node = FindKey(*m_root, keyPath, result);
    if (node == nullptr) {
        return result;
    }
    // A missing value is REGDB_E_INVALIDVALUE, kept apart from the REGDB_E_KEYMISSING that FindKey
    // gives for a missing key.
    return node->values.erase(Fold(valueName)) == 1 ? S_OK : REGDB_E_INVALIDVALUE;
}

bool CRegistryTree::KeyExists(std::string_view keyPath) const {
    RegResult result = S_OK;
    // Any failure of FindKey, a bad path included, reads as false.
    return FindKey(*m_root, keyPath, result) != nullptr;
}

RegResult CRegistryTree::QueryValue(std::string_view keyPath, std::string_view valueName,
                                    RegValue& out) const {
    RegResult result = S_OK;
    const Node* node = FindKey(*m_root, keyPath, result);
    if (node == nullptr) {
        return result;
    }
    // Looked up by folded name, so "foo" finds a value stored as "Foo".
    const auto it = node->values.find(Fold(valueName));
    if (it == node->values.end()) {
        return REGDB_E_INVALIDVALUE;
    }
    out = it->second.second;
    return S_OK;
}

RegResult CRegistryTree::EnumSubKeys(std::string_view keyPath,
                                     std::vector<std::string>& out) const {
    // Cleared first, so every failure returns an empty list.
    out.clear();
    RegResult result = S_OK;
    const Node* node = FindKey(*m_root, keyPath, result);
    if (node == nullptr) {
        return result;
    }
    for (const auto& [folded, child] : node->keys) {
        // The map's order follows the folded names; the kept-case names collected here are sorted
        // again before they are returned.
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

}  // namespace zav::reg
