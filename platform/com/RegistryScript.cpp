/*
 * Applies registrar scripts to a registry tree. RegisterKey and UnregisterKey walk each script key
 * depth-first. They resolve its name, with %NAME% replacements made, into a backslash path under
 * its parent, then write or remove its default value, named values and subkeys as its flag
 * directs. RegisterScript and UnregisterScript wrap the same walk in one transaction on a store:
 * Begin loads it, the walk changes the tree, and Commit runs only when the walk returned S_OK.
 */
#include "platform/com/RegistryScript.h"

#include "platform/com/RegistryNames.h"
#include "platform/com/RegistryTransaction.h"

namespace zav::reg {

namespace {

// E.g. with MODULE mapped to "/usr/lib/a.so", "%MODULE%,1" becomes "/usr/lib/a.so,1" and "100%%"
// becomes "100%". A '%' without a closing one, or a name missing from the map, fails.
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
            // The map's transparent comparator lets the string_view be looked up without building
            // a string.
            const auto it = replacements.find(name);
            if (it == replacements.end()) {
                error = "unknown replacement %" + std::string(name) + "%";
                return false;
            }
            out.append(it->second);
        }
        // Scanning resumes after the closing '%', so inserted text is never scanned again for
        // replacements.
        pos = close + 1;
    }
    return true;
}

RegValue SubstituteValue(const RegValue& value, const std::string& text) {
    // Only string values take the replaced text; a number value passes through unchanged.
    return value.type == RegValueType::String ? RegValue::String(text) : value;
}

//! Why a tree refuses a key path, a value name or a value's text; empty when it does not.
std::string Unstorable(const std::string& path, std::string_view valueName,
                       const std::string& text) {
    // The tree reports only a code, so the reason is rebuilt from the inputs: depth first, then
    // UTF-8 of the path, the name and the text. Anything else, such as an empty name inside the
    // path, ends as a bad key path.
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

//! The path of a script's key under `parent`: its name with the replacements made, which
//! must be one key's name (not empty, no backslash). False, with the error, when it is not.
bool ResolveKeyPath(const std::string& parent, const RegScriptKey& key,
                    const RegReplacements& replacements, std::string& path, std::string& error) {
    std::string name;
    if (!Substitute(key.name, replacements, name, error)) {
        return false;
    }
    // Replacement text could yield an empty name or a backslash that would split into several
    // keys, so the check comes after substitution.
    if (name.empty() || name.find('\\') != std::string::npos) {
        error = "bad key name '" + name + "' under '" + parent + "'";
        return false;
    }
    path = parent.empty() ? name : parent + "\\" + name;
    return true;
}

RegResult RegisterKey(CRegistryTree& tree, const std::string& parent, const RegScriptKey& key,
                      const RegReplacements& replacements, std::string& error) {
    std::string path;
    if (!ResolveKeyPath(parent, key, replacements, path, error)) {
        return E_INVALIDARG;
    }
    // The existing key goes with all its values and subkeys before it is created again, so nothing
    // from an earlier registration remains under it.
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
        // Both the value name and its text take replacements; `text` is reused as the buffer.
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
    // Subkeys come after the key's own values; a failure below leaves the tree partly changed, for
    // the caller to discard.
    for (const RegScriptKey& child : key.subkeys) {
        if (const RegResult hr = RegisterKey(tree, path, child, replacements, error); hr != S_OK) {
            return hr;
        }
    }
    return S_OK;
}

RegResult UnregisterKey(CRegistryTree& tree, const std::string& parent, const RegScriptKey& key,
                        const RegReplacements& replacements, std::string& error) {
    std::string path;
    if (!ResolveKeyPath(parent, key, replacements, path, error)) {
        return E_INVALIDARG;
    }
    // A missing key has nothing to remove, not even subkeys, so its script children are skipped
    // too.
    if (!tree.KeyExists(path)) {
        return S_OK;
    }
    if (key.flag == RegKeyFlag::ForceRemove) {
        tree.DeleteKey(path);
        return S_OK;
    }
    // Children go first, so that a key emptied by their removal can itself be deleted below.
    for (const RegScriptKey& child : key.subkeys) {
        if (const RegResult hr = UnregisterKey(tree, path, child, replacements, error);
            hr != S_OK) {
            return hr;
        }
    }
    if (key.flag == RegKeyFlag::NoRemove) {
        return S_OK;
    }
    // The default value is deleted whenever the script lists one, whatever text it holds now.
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
    // E.g. a key that still holds a subkey written by another script is kept; only a key left with
    // no subkeys and no values is deleted.
    tree.EnumSubKeys(path, subkeys);
    tree.EnumValues(path, values);
    if (subkeys.empty() && values.empty()) {
        tree.DeleteKey(path);
    }
    return S_OK;
}

template <typename Apply>
RegResult RunScript(RegistryScope scope, std::string& error, Apply&& apply) {
    // Leaving without Commit discards the changes. On the commit path `error` takes the
    // transaction's message, replacing anything the walk wrote.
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
    // Keys run in script order; the first failure stops the walk.
    for (const RegScriptKey& key : script.keys) {
        if (const RegResult hr = RegisterKey(tree, "", key, replacements, error); hr != S_OK) {
            return hr;
        }
    }
    return S_OK;
}

RegResult ApplyUnregister(CRegistryTree& tree, const RegScript& script,
                          const RegReplacements& replacements, std::string& error) {
    // Keys run in script order; the first failure stops the walk, and a missing key counts as
    // done.
    for (const RegScriptKey& key : script.keys) {
        if (const RegResult hr = UnregisterKey(tree, "", key, replacements, error); hr != S_OK) {
            return hr;
        }
    }
    return S_OK;
}

RegResult RegisterScript(RegistryScope scope, const RegScript& script,
                         const RegReplacements& replacements, std::string& error) {
    // The lambda captures `error` by reference, so a message from the walk reaches the caller when
    // the transaction is not committed.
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
