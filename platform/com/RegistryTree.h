#pragma once

// The content of one class-registry store: a tree of keys and values.
//
// Key paths are backslash-separated ("CLSID\{...}\InprocServer32"). Key and value names
// match without regard to ASCII case; the case of the name that created an entry is kept.
// The empty value name is the key's default value.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/RegistryPaths.h"

namespace zav::reg {

//! The largest store file that is read or written.
inline constexpr size_t kMaxStoreBytes = size_t{4} << 20;
//! The deepest key path (in key names) that a store may hold.
inline constexpr size_t kMaxKeyDepth = 32;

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

    //! Pretty-printed JSON with sorted keys (in RegistryJson.cpp).
    std::string ToText() const;
    //! Parses ToText's format; on failure returns REGDB_E_READREGDB with `error` set and
    //! leaves `out` as it was. A store's text holds valid UTF-8 JSON, no member twice and no
    //! key deeper than kMaxKeyDepth.
    static RegResult FromText(std::string_view text, CRegistryTree& out, std::string& error);

    struct Node;  //!< defined in RegistryNode.h

  private:
    std::unique_ptr<Node> m_root;
};

}  // namespace zav::reg
