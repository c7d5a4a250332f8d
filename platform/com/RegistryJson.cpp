/*
 * Converts a registry tree to and from the JSON text of a store. ToText walks the nodes
 * recursively through NodeToJson, writing a key's default value under "default", its named values
 * under "values" and its subkeys under "keys", then adds the format version. FromText first
 * streams the text through CStoreTextChecker, which bounds the nesting and refuses a member named
 * twice in one object. It then parses the text into a document, checks the version and rebuilds
 * the tree with NodeFromJson. Every failure is REGDB_E_READREGDB with `error` saying why.
 */
#include "platform/com/RegistryTree.h"

#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <vector>

#include "platform/com/RegistryNode.h"

namespace zav::reg {

namespace {

using nlohmann::json;
using Node = CRegistryTree::Node;

// FromText refuses a store whose "version" member has any other value.
constexpr int kFormatVersion = 1;

// A string value is written as a bare JSON string and a number value as an object, e.g. 5 becomes
// {"dword": 5}; ValueFromJson accepts exactly these two shapes.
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
    // The 64-bit read is range-checked before narrowing, so 4294967296 is refused instead of
    // wrapping to 0; negative numbers already fail is_number_unsigned.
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
        // The value with the empty name is the key's default. "values" and "keys" are created only
        // when something goes in them, so a key with neither is written as {}.
        if (entry.first.empty()) {
            j["default"] = ValueToJson(entry.second);
        } else {
            j["values"][entry.first] = ValueToJson(entry.second);
        }
    }
    for (const auto& [folded, child] : node.keys) {
        // The member takes the child's original name, not the folded map key, so the case of key
        // names survives a save and load.
        j["keys"][child->name] = NodeToJson(*child);
    }
    return j;
}

// `where` is the node's backslash path, empty for the root, and is used only in error messages.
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
            // Stored under an empty folded name with an empty original name, which is how
            // NodeToJson recognizes the default value again.
            node.values[""] = {"", value};
        } else if (member == "values" && content.is_object()) {
            for (const auto& [name, raw] : content.items()) {
                RegValue value;
                // An empty name would collide with the default value. This message replaces
                // whatever ValueFromJson wrote.
                if (name.empty() || !ValueFromJson(raw, value, error)) {
                    error = "bad value '" + name + "' of key '" + where + "'";
                    return false;
                }
                // Names that differ only in ASCII case, such as "Foo" and "FOO", fold to one map
                // key, so the second is refused; the text checker catches only byte-identical
                // names.
                if (!node.values.emplace(Fold(name), std::pair{name, value}).second) {
                    error = "value '" + name + "' of key '" + where + "' appears twice";
                    return false;
                }
            }
        } else if (member == "keys" && content.is_object()) {
            for (const auto& [name, raw] : content.items()) {
                const std::string path = where.empty() ? name : where + "\\" + name;
                // A backslash inside a name would make its path split into different keys on the
                // next look-up.
                if (name.empty() || name.find('\\') != std::string::npos) {
                    error = "bad key name '" + path + "'";
                    return false;
                }
                auto child = std::make_unique<Node>();
                child->name = name;
                // The recursion depth is bounded because the checker has already refused text
                // nested deeper than kMaxNesting.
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

    // Scalars are accepted as they come; the checker judges only structure, and ValueFromJson
    // judges the values later.
    bool null() override { return true; }
    bool boolean(bool /*value*/) override { return true; }
    bool number_integer(number_integer_t /*value*/) override { return true; }
    bool number_unsigned(number_unsigned_t /*value*/) override { return true; }
    bool number_float(number_float_t /*value*/, const string_t& /*text*/) override { return true; }
    bool string(string_t& /*value*/) override { return true; }
    bool binary(binary_t& /*value*/) override { return true; }

    // Arrays count toward the depth too, since the recursive document steps descend into them as
    // well.
    bool start_object(std::size_t /*elements*/) override { return Enter(); }
    bool start_array(std::size_t /*elements*/) override { return Enter(); }
    bool end_object() override { return Leave(); }
    bool end_array() override { return Leave(); }

    // Called for each member name of the innermost open object; that level's set of names seen so
    // far catches a repeat, and `current` feeds Where.
    bool key(string_t& name) override {
        Level& level = m_levels.back();
        if (!level.members.insert(name).second) {
            m_error = "member \"" + name + "\" appears twice in " + Where();
            return false;
        }
        level.current = name;
        return true;
    }

    // Returning false stops sax_parse, which then returns false to FromText with this message.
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
        // The root object is level 1, so with kMaxNesting levels open the next container is
        // refused before it is pushed.
        if (m_levels.size() >= kMaxNesting) {
            m_error = "nested deeper than " + std::to_string(kMaxNesting) +
                      " levels (keys may be at most " + std::to_string(kMaxKeyDepth) + " deep)";
            return false;
        }
        m_levels.emplace_back();
        return true;
    }
    bool Leave() {
        // Each end event matches an Enter that pushed a level, because a refused Enter stops the
        // parse.
        m_levels.pop_back();
        return true;
    }
    //! The object being read, as a JSON pointer ("/keys/CLSID").
    std::string Where() const {
        std::string where;
        // The last level is the object being read; the enclosing levels' current members name the
        // path to it. E.g. levels root("keys"), keys-object("CLSID"), CLSID object give
        // "/keys/CLSID".
        for (size_t i = 0; i + 1 < m_levels.size(); ++i) {
            where += "/" + m_levels[i].current;
        }
        return where.empty() ? "the top object" : where;
    }

    std::vector<Level> m_levels;
    std::string m_error;
};

}  // namespace

std::string CRegistryTree::ToText() const {
    json j = NodeToJson(*m_root);
    j["version"] = kFormatVersion;
    // An empty tree still writes an empty "keys" object, so every saved store has that member.
    if (!j.contains("keys")) {
        j["keys"] = json::object();
    }
    // Two-space indentation and a final newline.
    return j.dump(2) + "\n";
}

RegResult CRegistryTree::FromText(std::string_view text, CRegistryTree& out, std::string& error) {
    CStoreTextChecker checker;
    // The streaming check must come first: the document parse would keep only one of two
    // same-named members and would nest without limit.
    if (!json::sax_parse(text, &checker)) {
        error = checker.Error();
        return REGDB_E_READREGDB;
    }
    // With exceptions off, a parse failure yields a discarded value instead of throwing.
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        error = "not valid JSON";
        return REGDB_E_READREGDB;
    }
    if (!j.is_object() || !j.contains("version") || j["version"] != kFormatVersion) {
        error = "not a registry store of format version " + std::to_string(kFormatVersion);
        return REGDB_E_READREGDB;
    }
    // Removed so that NodeFromJson does not report the version as an unexpected member of the root
    // key.
    j.erase("version");
    if (j.contains("default") || j.contains("values")) {
        error = "the root key holds values";
        return REGDB_E_READREGDB;
    }
    // The tree is built fresh and moved into `out` only on success, so a failed load leaves `out`
    // as it was.
    CRegistryTree tree;
    if (!NodeFromJson(j, *tree.m_root, "", error)) {
        return REGDB_E_READREGDB;
    }
    out = std::move(tree);
    return S_OK;
}

}  // namespace zav::reg
