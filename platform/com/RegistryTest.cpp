/*
 * Exercises the registry against throwaway stores that CIsolatedRegistry points into a temporary
 * folder. The tests cover where the stores live, how values round-trip through the JSON file,
 * case-insensitive names, error codes, and how the merged view shadows the machine store. They
 * also cover atomic saves, refusal of corrupt or unsafe stores, concurrent writers, choice of the
 * writable scope, and registrar scripts with replacements and NoRemove/ForceRemove keys. DumpKey
 * and DumpStore flatten one scope's store into a sorted map, so a whole store can be compared in
 * one expectation.
 */
#include "platform/com/Registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "testing/IsolatedRegistry.h"

namespace zav::reg {
namespace {

namespace fs = std::filesystem;

// Reads the file as raw bytes, so tests can compare a store byte for byte before and after a
// failed operation.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates the parent folders first, so a test can plant a store before any registry call has made
// its folder.
void WriteAll(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Sorting makes the result independent of directory order, so it can be compared with kStoreFiles;
// a leftover temporary file would show up as an extra name.
std::vector<std::string> FilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The parameters come in a different order from the RegScriptKey fields (subkeys before flag and
// values), so most script keys can be written with only a name, a default and children.
RegScriptKey Key(std::string name, std::optional<std::string> def = std::nullopt,
                 std::vector<RegScriptKey> subkeys = {}, RegKeyFlag flag = RegKeyFlag::None,
                 std::vector<std::pair<std::string, RegValue>> values = {}) {
    return RegScriptKey{std::move(name), flag, std::move(def), std::move(values),
                        std::move(subkeys)};
}

//! What a store's folder holds after writes: the store and the writers' lock file.
const std::vector<std::string> kStoreFiles{"registry.json", "registry.json.lock"};

//! Every key of a store with its values as "name=text" ("@" for the default value).
using Dump = std::map<std::string, std::vector<std::string>>;

// Walks the tree depth first and joins names with backslashes. The root (empty path) gets no entry
// of its own, while every other key gets one even when it has no values, which is how tests see
// empty keys.
void DumpKey(const CRegistryTree& tree, const std::string& path, Dump& out) {
    std::vector<std::string> names;
    if (!path.empty()) {
        // operator[] creates the entry even if the loop below adds nothing.
        auto& values = out[path];
        tree.EnumValues(path, names);
        for (const std::string& name : names) {
            RegValue value;
            tree.QueryValue(path, name, value);
            values.push_back(
                (name.empty() ? "@" : name) + "=" +
                (value.type == RegValueType::String ? value.text : std::to_string(value.number)));
        }
    }
    // The same vector now receives the subkey names; the value loop above has finished with it.
    tree.EnumSubKeys(path, names);
    for (const std::string& name : names) {
        DumpKey(tree, path.empty() ? name : path + "\\" + name, out);
    }
}

//! The scope ChooseWritableScope picks, or nullopt when it refuses the environment's choice.
std::optional<RegistryScope> ChosenScope() {
    // scope is read only when ChooseWritableScope returns S_OK, so its starting value never
    // reaches the caller.
    RegistryScope scope = RegistryScope::Merged;
    std::string error;
    return ChooseWritableScope(scope, error) == S_OK ? std::optional(scope) : std::nullopt;
}

// Reads through a transaction on one scope, so the dump shows that store alone rather than the
// merged view; the transaction is never committed.
Dump DumpStore(RegistryScope scope) {
    CRegistryTransaction tx;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_EQ(tx.Begin(scope), S_OK) << tx.LastError();
    Dump out;
    DumpKey(tx.Tree(), "", out);
    return out;
}

//! Points both stores into a fresh temporary folder and restores the environment after.
class RegistryTest : public ::testing::Test {
  protected:
    // Every path member below is derived from this folder, so a test cannot run without it.
    void SetUp() override { ASSERT_FALSE(m_dir.empty()); }

    CIsolatedRegistry m_registry;
    // These initialisers run after m_registry is built only because they are declared after it;
    // moving them above it would read an unconstructed object.
    const fs::path m_dir = m_registry.Folder();
    const fs::path m_userFile = m_registry.UserStore();
    const fs::path m_machineFile = m_registry.MachineStore();
};

// First checks the isolated paths, then resets HOME and drops the machine override to see the
// fallbacks each store takes.
TEST_F(RegistryTest, StorePathsFollowTheEnvironment) {
    EXPECT_EQ(UserStorePath(), m_userFile.string());
    EXPECT_EQ(MachineStorePath(), m_machineFile.string());
    ::setenv("HOME", (m_dir / "home").c_str(), 1);
    for (const char* xdg : {"", "relative/dir"}) {  // both are ignored
        ::setenv("XDG_DATA_HOME", xdg, 1);
        // With XDG_DATA_HOME empty or relative, the user store falls back to HOME's .local/share
        // folder.
        EXPECT_EQ(UserStorePath(), (m_dir / "home/.local/share/zav/registry.json").string());
    }
    ::unsetenv("ZAV_MACHINE_REGISTRY");
    EXPECT_EQ(MachineStorePath(), "/etc/zav/registry.json");
}

TEST_F(RegistryTest, ValuesRoundTripThroughAReadableFile) {
    // The folder must not exist yet, so the first write has to create it.
    ASSERT_FALSE(fs::exists(m_userFile.parent_path()));
    {
        CRegistry reg;
        ASSERT_EQ(reg.Open(RegistryScope::User), S_OK);
        EXPECT_EQ(reg.SetValue("CLSID\\{AB12}\\InprocServer32", "", "/opt/zav/libzav.so"), S_OK)
            << reg.LastError();
        EXPECT_EQ(reg.SetValue("CLSID\\{AB12}\\InprocServer32", "ThreadingModel", "Apartment"),
                  S_OK);
        // 4000000000 lies above the signed 32-bit range, so this checks that dwords are kept
        // unsigned through the file.
        EXPECT_EQ(reg.SetDword("CLSID\\{AB12}", "Flags", 4000000000u), S_OK);
        // A key with no values must still be saved; the empty JSON object checked at the end
        // proves it.
        EXPECT_EQ(reg.CreateKey("CLSID\\{AB12}\\Programmable"), S_OK);
        // A quote, a backslash, non-ASCII letters and a newline all have to survive JSON escaping
        // in both the name and the value.
        EXPECT_EQ(reg.SetValue("Zeta", "quote\"and\\slash", "ünï\ncode"), S_OK);
    }
    // A fresh object reads the file, not a cache.
    CRegistry reg;
    ASSERT_EQ(reg.Open(RegistryScope::User), S_OK);
    EXPECT_EQ(reg.GetValue("CLSID\\{AB12}\\InprocServer32"), "/opt/zav/libzav.so");
    EXPECT_EQ(reg.GetValue("CLSID\\{AB12}\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(reg.GetDword("CLSID\\{AB12}", "Flags"), 4000000000u);
    EXPECT_EQ(reg.GetValue("Zeta", "quote\"and\\slash"), "ünï\ncode");
    EXPECT_TRUE(reg.KeyExists("CLSID\\{AB12}\\Programmable"));
    EXPECT_EQ(reg.EnumSubKeys("CLSID\\{AB12}"),
              (std::vector<std::string>{"InprocServer32", "Programmable"}));

    // The file is pretty-printed JSON with sorted keys, in the documented shape.
    const std::string text = ReadAll(m_userFile);
    const nlohmann::json j = nlohmann::json::parse(text);
    // Comparing with a fresh dump(2) plus a newline checks both the two-space indentation and the
    // sorted member order, since nlohmann::json keeps object members sorted.
    EXPECT_EQ(text, j.dump(2) + "\n");
    EXPECT_EQ(j["version"], 1);
    // Subkeys nest under "keys", values under "values" and the default value under "default"; each
    // dword is an object with a "dword" member.
    const auto& clsid = j["keys"]["CLSID"]["keys"]["{AB12}"];
    EXPECT_EQ(clsid["values"]["Flags"], (nlohmann::json{{"dword", 4000000000u}}));
    EXPECT_EQ(clsid["keys"]["InprocServer32"]["default"], "/opt/zav/libzav.so");
    // A key without values or subkeys is written as an empty object, with no empty members.
    EXPECT_EQ(clsid["keys"]["Programmable"], nlohmann::json::object());
}

// Key and value names match whatever their case, but keep the case they had when first created;
// later writes in other cases update the same entries.
TEST_F(RegistryTest, NamesMatchWithoutCaseAndKeepTheirFirstCase) {
    CRegistry reg;
    ASSERT_EQ(reg.Open(RegistryScope::User), S_OK);
    ASSERT_EQ(reg.SetValue("CLSID\\{Ab-Cd}\\InprocServer32", "ThreadingModel", "Apartment"), S_OK);
    EXPECT_EQ(reg.GetValue("clsid\\{AB-cd}\\INPROCSERVER32", "threadingmodel"), "Apartment");
    // Writing through other cases changes the same entries.
    ASSERT_EQ(reg.SetValue("Clsid\\{ab-cd}\\inprocserver32", "THREADINGMODEL", "Both"), S_OK);
    // CreateKey on an existing key spelled in another case succeeds and does not rename it.
    ASSERT_EQ(reg.CreateKey("clsid\\{AB-CD}"), S_OK);
    EXPECT_EQ(reg.EnumSubKeys(""), std::vector<std::string>{"CLSID"});
    EXPECT_EQ(reg.EnumSubKeys("CLSID"), std::vector<std::string>{"{Ab-Cd}"});
    EXPECT_EQ(reg.GetValue("CLSID\\{Ab-Cd}\\InprocServer32", "ThreadingModel"), "Both");
    const nlohmann::json j = nlohmann::json::parse(ReadAll(m_userFile));
    // There is only one ThreadingModel member, in its first case, holding the second write.
    EXPECT_EQ(j["keys"]["CLSID"]["keys"]["{Ab-Cd}"]["keys"]["InprocServer32"]["values"],
              (nlohmann::json{{"ThreadingModel", "Both"}}));
    // Enumeration orders without regard to case.
    ASSERT_EQ(reg.CreateKey("b"), S_OK);
    ASSERT_EQ(reg.CreateKey("A"), S_OK);
    // In plain byte order, upper-case CLSID would sort before b; ignoring case gives A, b, CLSID.
    EXPECT_EQ(reg.EnumSubKeys(""), (std::vector<std::string>{"A", "b", "CLSID"}));
}

// A missing key reports REGDB_E_KEYMISSING, while a missing or wrongly typed value reports
// REGDB_E_INVALIDVALUE. Queries return nullopt or an empty list and leave the code in LastResult.
TEST_F(RegistryTest, MissingEntriesAndBadPathsAreReported) {
    CRegistry reg;
    ASSERT_EQ(reg.Open(RegistryScope::User), S_OK);
    ASSERT_EQ(reg.SetDword("Key", "Number", 7), S_OK);

    EXPECT_EQ(reg.GetValue("Nope"), std::nullopt);
    EXPECT_EQ(reg.LastResult(), REGDB_E_KEYMISSING);
    EXPECT_EQ(reg.GetValue("Key", "Other"), std::nullopt);
    EXPECT_EQ(reg.LastResult(), REGDB_E_INVALIDVALUE);
    EXPECT_EQ(reg.GetValue("Key", "Number"), std::nullopt);  // a number is not a string
    EXPECT_EQ(reg.LastResult(), REGDB_E_INVALIDVALUE);
    EXPECT_EQ(reg.GetValue("Key"), std::nullopt);  // no default value set
    EXPECT_EQ(reg.DeleteKey("Key\\Nope"), REGDB_E_KEYMISSING);
    EXPECT_EQ(reg.DeleteValue("Nope", "x"), REGDB_E_KEYMISSING);
    EXPECT_EQ(reg.DeleteValue("Key", "x"), REGDB_E_INVALIDVALUE);
    // An empty list alone cannot tell a missing key from a key without subkeys; only LastResult
    // does.
    EXPECT_TRUE(reg.EnumSubKeys("Nope").empty());
    EXPECT_EQ(reg.LastResult(), REGDB_E_KEYMISSING);

    // An empty path, a leading or trailing separator and an empty segment are each malformed.
    for (const char* bad : {"", "\\Key", "Key\\", "Key\\\\Sub"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(reg.SetValue(bad, "v", "x"), E_INVALIDARG);
        EXPECT_EQ(reg.CreateKey(bad), E_INVALIDARG);
        EXPECT_EQ(reg.DeleteKey(bad), E_INVALIDARG);
    }
    // The rejected calls left the store exactly as it was.
    EXPECT_EQ(reg.GetDword("Key", "Number"), 7u);  // nothing else changed
}

// Deleting a key removes its descendants, but not a sibling sharing its name as a prefix (B2) nor
// the values on its parent.
TEST_F(RegistryTest, DeleteKeyRemovesTheWholeSubtreeOnly) {
    CRegistry reg;
    ASSERT_EQ(reg.Open(RegistryScope::User), S_OK);
    ASSERT_EQ(reg.SetValue("A\\B\\C", "v", "1"), S_OK);
    ASSERT_EQ(reg.SetValue("A\\B2", "", "2"), S_OK);
    ASSERT_EQ(reg.SetValue("A", "kept", "3"), S_OK);
    // The lower-case path still reaches the mixed-case keys.
    EXPECT_EQ(reg.DeleteKey("a\\b"), S_OK);
    EXPECT_FALSE(reg.KeyExists("A\\B\\C"));
    EXPECT_FALSE(reg.KeyExists("A\\B"));
    EXPECT_EQ(reg.GetValue("A\\B2"), "2");
    EXPECT_EQ(reg.GetValue("A", "kept"), "3");
    EXPECT_EQ(reg.DeleteValue("A", "KEPT"), S_OK);
    EXPECT_TRUE(reg.KeyExists("A"));  // a key without values stays
}

// Subkey lists of CLSID are merged from both stores, yet {1} takes its values only from the user
// store, so the machine's AppID is hidden.
TEST_F(RegistryTest, UserKeysShadowMachineKeysInTheMergedView) {
    CRegistry machine;
    ASSERT_EQ(machine.Open(RegistryScope::Machine), S_OK);
    ASSERT_EQ(machine.SetValue("CLSID\\{1}", "", "machine one"), S_OK) << machine.LastError();
    ASSERT_EQ(machine.SetValue("CLSID\\{1}", "AppID", "{machine}"), S_OK);
    ASSERT_EQ(machine.SetValue("CLSID\\{2}", "", "machine two"), S_OK);
    CRegistry user;
    ASSERT_EQ(user.Open(RegistryScope::User), S_OK);
    ASSERT_EQ(user.SetValue("clsid\\{1}", "", "user one"), S_OK);
    ASSERT_EQ(user.SetValue("CLSID\\{3}", "", "user three"), S_OK);

    CRegistry merged;
    ASSERT_EQ(merged.Open(RegistryScope::Merged), S_OK);
    EXPECT_EQ(merged.GetValue("CLSID\\{1}"), "user one");
    EXPECT_EQ(merged.GetValue("CLSID\\{1}", "AppID"), std::nullopt);  // the whole key is shadowed
    EXPECT_EQ(merged.GetValue("CLSID\\{2}"), "machine two");
    EXPECT_EQ(merged.GetValue("CLSID\\{3}"), "user three");
    EXPECT_EQ(merged.EnumSubKeys("CLSID"), (std::vector<std::string>{"{1}", "{2}", "{3}"}));
    EXPECT_EQ(merged.EnumSubKeys(""), std::vector<std::string>{"clsid"});  // user's case first
    EXPECT_TRUE(merged.KeyExists("CLSID\\{2}"));
    // The merged view refuses writes with E_ACCESSDENIED, and the refusal leaves the machine store
    // as it was.
    EXPECT_EQ(merged.SetValue("CLSID\\{1}", "", "x"), E_ACCESSDENIED);
    EXPECT_EQ(machine.GetValue("CLSID\\{1}", "AppID"), "{machine}");
}

// Each of these saves replaces the store file; afterwards only the store and its lock file may
// remain in the folder.
TEST_F(RegistryTest, SavesLeaveNoTemporaryFiles) {
    CRegistry reg;
    ASSERT_EQ(reg.Open(RegistryScope::User), S_OK);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(reg.SetDword("Counter", "n", static_cast<uint32_t>(i)), S_OK);
    }
    // Deleting the last key still leaves a store file, as kStoreFiles expects.
    ASSERT_EQ(reg.DeleteKey("Counter"), S_OK);
    EXPECT_EQ(FilesIn(m_userFile.parent_path()), kStoreFiles);
}

TEST_F(RegistryTest, FailedSaveKeepsNoTemporaryFile) {
    CRegistryTransaction tx;
    ASSERT_EQ(tx.Begin(RegistryScope::User), S_OK);
    ASSERT_EQ(tx.Tree().SetValue("A", "", RegValue::String("1")), S_OK);
    // Something else takes the store's name meanwhile, so the final rename fails.
    fs::create_directories(m_userFile / "sub");
    // The commit must fail as a write error that names the store, close the transaction, and
    // remove its temporary file.
    EXPECT_EQ(tx.Commit(), REGDB_E_WRITEREGDB);
    EXPECT_NE(tx.LastError().find(m_userFile.string()), std::string::npos) << tx.LastError();
    EXPECT_FALSE(tx.IsOpen());
    EXPECT_EQ(FilesIn(m_userFile.parent_path()), kStoreFiles);
    // The failed save does not remove the directory that blocked it.
    EXPECT_TRUE(fs::is_directory(m_userFile / "sub"));
}

TEST_F(RegistryTest, CorruptStoreIsReportedAndLeftUntouched) {
    // Each text is bad in a different way: empty, truncated, wrong top-level type, missing or
    // wrong version, non-string default, dwords below 0 or above 4294967295, names equal but for
    // case, a backslash inside a name, an unknown member, a default at the root, and repeated
    // members.
    const char* corrupt[] = {
        "",
        "{\"version\": 1, \"keys\": {\"A\": ",
        "[1, 2]",
        "{\"keys\": {}}",
        "{\"version\": 2, \"keys\": {}}",
        "{\"version\": 1, \"keys\": {\"A\": {\"default\": 5}}}",
        "{\"version\": 1, \"keys\": {\"A\": {\"values\": {\"n\": {\"dword\": -1}}}}}",
        "{\"version\": 1, \"keys\": {\"A\": {\"values\": {\"n\": {\"dword\": 4294967296}}}}}",
        "{\"version\": 1, \"keys\": {\"A\": {}, \"a\": {}}}",
        "{\"version\": 1, \"keys\": {\"A\": {\"values\": {\"V\": \"1\", \"v\": \"2\"}}}}",
        "{\"version\": 1, \"keys\": {\"A\\\\B\": {}}}",
        "{\"version\": 1, \"keys\": {\"A\": {\"subkeys\": {}}}}",
        "{\"version\": 1, \"default\": \"x\", \"keys\": {}}",
        // A rewrite would keep only one of two members of the same name.
        "{\"version\": 1, \"keys\": {\"A\": {}, \"A\": {\"default\": \"x\"}}}",
        "{\"version\": 1, \"keys\": {\"A\": {\"values\": {\"V\": \"1\", \"V\": \"2\"}}}}",
        "{\"version\": 1, \"version\": 1, \"keys\": {}}",
    };
    // For each text, every way into the store (plain open, merged open, transaction, registration)
    // must refuse it, the error must name the file, and the file must stay byte for byte with no
    // temporary file left behind.
    for (const char* text : corrupt) {
        SCOPED_TRACE(text);
        WriteAll(m_userFile, text);
        CRegistry reg;
        EXPECT_EQ(reg.Open(RegistryScope::User), REGDB_E_READREGDB);
        EXPECT_NE(reg.LastError().find(m_userFile.string()), std::string::npos);
        CRegistry merged;
        EXPECT_EQ(merged.Open(RegistryScope::Merged), REGDB_E_READREGDB);
        CRegistryTransaction tx;
        EXPECT_EQ(tx.Begin(RegistryScope::User), REGDB_E_READREGDB);
        EXPECT_FALSE(tx.IsOpen());
        std::string error;
        EXPECT_EQ(RegisterScript(RegistryScope::User, RegScript{{Key("K")}}, {}, error),
                  REGDB_E_READREGDB);
        EXPECT_EQ(ReadAll(m_userFile), text);
        EXPECT_EQ(FilesIn(m_userFile.parent_path()), kStoreFiles);
    }
}

//! A registry-shaped store whose keys nest `depth` levels deep.
std::string NestedStore(size_t depth) {
    // For depth 2 this gives {"version": 1, "keys": {"K": {"keys": {"K": {"keys": {}}}}}} followed
    // by a newline.
    std::string text = "{\"version\": 1, \"keys\": ";
    for (size_t i = 0; i < depth; ++i) {
        text += "{\"K\": {\"keys\": ";
    }
    text += "{}";
    for (size_t i = 0; i < depth; ++i) {
        text += "}}";
    }
    // The last brace closes the top-level object.
    return text + "}\n";
}

TEST_F(RegistryTest, StoresThatCannotBeReadSafelyAreRefusedByName) {
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* fragment;
    };
    // Each case makes a store that cannot be read with bounded work or memory. Every case must be
    // refused through the same three entry points, with an error naming the file and the reason.
    const Case cases[] = {
        {"10000 keys deep", [&] { WriteAll(m_userFile, NestedStore(10000)); }, "deeper than"},
        {"a FIFO",
         [&] {
             fs::create_directories(m_userFile.parent_path());
             // Reading a FIFO would block until some writer opened it.
             ASSERT_EQ(::mkfifo(m_userFile.c_str(), 0644), 0);
         },
         "not a regular file"},
        {"a link to /dev/zero",
         [&] {
             fs::create_directories(m_userFile.parent_path());
             // Reading /dev/zero never ends, so the check has to look at the file the link points
             // to, not at the link.
             fs::create_symlink("/dev/zero", m_userFile);
         },
         "not a regular file"},
        {"larger than the bound",
         [&] {
             const std::string valid = "{\"version\": 1, \"keys\": {}}";
             // Padding a valid store with spaces to (4u << 20) + 1 bytes makes it fail on size
             // alone, not on parsing; the test takes the bound to be 4u << 20 bytes.
             WriteAll(m_userFile, valid + std::string((4u << 20) + 1 - valid.size(), ' '));
         },
         "larger than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // Clears the previous case's file; the error code is ignored because the first case has
        // nothing to remove.
        fs::remove(m_userFile, ec);
        c.make();
        CRegistry reg;
        EXPECT_EQ(reg.Open(RegistryScope::User), REGDB_E_READREGDB);
        EXPECT_NE(reg.LastError().find(m_userFile.string()), std::string::npos) << reg.LastError();
        EXPECT_NE(reg.LastError().find(c.fragment), std::string::npos) << reg.LastError();
        CRegistry merged;
        EXPECT_EQ(merged.Open(RegistryScope::Merged), REGDB_E_READREGDB);
        CRegistryTransaction tx;
        EXPECT_EQ(tx.Begin(RegistryScope::User), REGDB_E_READREGDB);
        EXPECT_FALSE(tx.IsOpen());
    }
}

// Writes whose result could not be loaded again are refused up front with E_INVALIDARG: a key one
// level deeper than kMaxKeyDepth, or text that is not valid UTF-8.
TEST_F(RegistryTest, WritesNeverMakeAStoreThatCannotBeRead) {
    std::string deepest = "K";
    // Builds a path of exactly kMaxKeyDepth segments, the deepest a write may reach.
    for (size_t i = 1; i < kMaxKeyDepth; ++i) {
        deepest += "\\K";
    }
    CRegistry reg;
    ASSERT_EQ(reg.Open(RegistryScope::User), S_OK);
    ASSERT_EQ(reg.SetDword(deepest, "n", 1), S_OK) << reg.LastError();
    EXPECT_EQ(reg.SetValue(deepest + "\\K", "", "x"), E_INVALIDARG);
    EXPECT_EQ(reg.CreateKey(deepest + "\\K"), E_INVALIDARG);
    // A lone \xE9 byte is not valid UTF-8, and it is refused in a value, a value name and a key
    // name alike.
    EXPECT_EQ(reg.SetValue("Key", "", "caf\xE9"), E_INVALIDARG);
    EXPECT_EQ(reg.SetValue("Key", "caf\xE9", "x"), E_INVALIDARG);
    EXPECT_EQ(reg.CreateKey("caf\xE9"), E_INVALIDARG);
    EXPECT_EQ(reg.SetValue("Key", "", "caf\xC3\xA9"), S_OK);  // UTF-8 is fine
    CRegistry again;
    // Reopening shows that the store holding the deepest allowed key still loads.
    ASSERT_EQ(again.Open(RegistryScope::User), S_OK) << again.LastError();
    EXPECT_EQ(again.GetDword(deepest, "n"), 1u);
    EXPECT_EQ(again.GetValue("Key"), "caf\xC3\xA9");
}

// Merged lookups answered by the user store succeed even though the machine store is corrupt. Only
// lookups that must consult the machine store fail, and their errors name that file.
TEST_F(RegistryTest, ACorruptMachineStoreBlocksOnlyLookUpsThatNeedIt) {
    CRegistry user;
    ASSERT_EQ(user.Open(RegistryScope::User), S_OK);
    ASSERT_EQ(user.SetValue("CLSID\\{1}", "", "user one"), S_OK) << user.LastError();
    WriteAll(m_machineFile, "{\"version\": 1, \"keys\": ");

    CRegistry merged;
    // Opening the merged view does not fail on the corrupt machine store here.
    ASSERT_EQ(merged.Open(RegistryScope::Merged), S_OK) << merged.LastError();
    EXPECT_EQ(merged.GetValue("CLSID\\{1}"), "user one");
    EXPECT_TRUE(merged.KeyExists("CLSID\\{1}"));
    // The answer for a key the user store lacks lies in the machine store: name it.
    for (const auto& lookUp :
         {std::function<bool()>([&] { return !merged.GetValue("CLSID\\{2}"); }),
          std::function<bool()>([&] { return !merged.KeyExists("CLSID\\{2}"); }),
          std::function<bool()>([&] { return merged.EnumSubKeys("CLSID").empty(); })}) {
        // Each failure shows as an empty result, with REGDB_E_READREGDB in LastResult.
        EXPECT_TRUE(lookUp());
        EXPECT_EQ(merged.LastResult(), REGDB_E_READREGDB);
        EXPECT_NE(merged.LastError().find("corrupt registry store " + m_machineFile.string()),
                  std::string::npos)
            << merged.LastError();
    }
    // The other way round the user's own store is the one to mend.
    fs::rename(m_machineFile, m_dir / "corrupt.json");
    fs::rename(m_userFile, m_machineFile);
    fs::rename(m_dir / "corrupt.json", m_userFile);
    EXPECT_EQ(merged.Open(RegistryScope::Merged), REGDB_E_READREGDB);
    EXPECT_NE(merged.LastError().find(m_userFile.string()), std::string::npos)
        << merged.LastError();
}

// One reader opens the store in a loop while 6 writers each run 25 read-modify-write transactions.
// A final count of 150 shows no update was lost, and zero read errors show readers never met a
// partly written file.
TEST_F(RegistryTest, ConcurrentWritersLoseNoUpdateAndReadersSeeWholeFiles) {
    constexpr int kWriters = 6;
    constexpr int kRounds = 25;
    std::atomic<bool> done{false};
    std::atomic<int> readErrors{0};
    std::thread reader([&] {
        // done is atomic so the reader thread sees the main thread set it once all writers have
        // joined.
        while (!done) {
            CRegistry reg;
            if (reg.Open(RegistryScope::User) != S_OK) {
                ++readErrors;
            }
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kRounds; ++i) {
                CRegistryTransaction tx;
                // Inside the lambda, ASSERT returns only from that thread's body and does not end
                // the test.
                ASSERT_EQ(tx.Begin(RegistryScope::User), S_OK) << tx.LastError();
                RegValue count = RegValue::Dword(0);
                // The read and the write of Counter share one transaction, so an increment could
                // be lost only if two transactions interleaved.
                tx.Tree().QueryValue("Counter", "n", count);
                tx.Tree().SetValue("Counter", "n", RegValue::Dword(count.number + 1));
                // Each writer owns one key, so Writer ends with one subkey per writer.
                tx.Tree().SetValue("Writer\\" + std::to_string(w), "", RegValue::String("x"));
                ASSERT_EQ(tx.Commit(), S_OK) << tx.LastError();
            }
        });
    }
    for (auto& t : writers) {
        t.join();
    }
    // Set only after every writer has joined, so the reader's loop overlaps every commit.
    done = true;
    reader.join();
    EXPECT_EQ(readErrors.load(), 0);
    CRegistry reg;
    ASSERT_EQ(reg.Open(RegistryScope::User), S_OK);
    EXPECT_EQ(reg.GetDword("Counter", "n"), static_cast<uint32_t>(kWriters * kRounds));
    EXPECT_EQ(reg.EnumSubKeys("Writer").size(), static_cast<size_t>(kWriters));
    EXPECT_EQ(FilesIn(m_userFile.parent_path()), kStoreFiles);
}

// The machine scope is chosen when its store's folder exists or can be created, and the user scope
// when a regular file blocks the path. An actual write through the machine store succeeds or fails
// to match that choice.
TEST_F(RegistryTest, WritableScopeFollowsTheMachineFolder) {
    struct Case {
        const char* what;
        fs::path machineFile;
        RegistryScope expected;
    };
    WriteAll(m_dir / "plain-file", "x");
    fs::create_directories(m_dir / "existing");
    const Case cases[] = {
        {"existing folder", m_dir / "existing" / "registry.json", RegistryScope::Machine},
        {"folder to be created", m_dir / "new" / "deeper" / "registry.json",
         RegistryScope::Machine},
        {"folder under a regular file", m_dir / "plain-file" / "zav" / "registry.json",
         RegistryScope::User},
        {"store name is the regular file's folder", m_dir / "plain-file" / "registry.json",
         RegistryScope::User},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::setenv("ZAV_MACHINE_REGISTRY", c.machineFile.c_str(), 1);
        EXPECT_EQ(ChosenScope(), c.expected);
        CRegistry reg;
        ASSERT_EQ(reg.Open(RegistryScope::Machine), S_OK);  // a missing store reads as empty
        const RegResult hr = reg.SetValue("Key", "", "v");
        if (c.expected == RegistryScope::Machine) {
            EXPECT_EQ(hr, S_OK) << reg.LastError();
            EXPECT_EQ(reg.GetValue("Key"), "v");
        } else {
            // A path blocked by a regular file shows as a write error, not as access denied.
            EXPECT_EQ(hr, REGDB_E_WRITEREGDB);
            EXPECT_FALSE(reg.LastError().empty());
        }
    }
    // None of the attempts altered the blocking file.
    EXPECT_EQ(ReadAll(m_dir / "plain-file"), "x");
}

// Without write permission on the folder, the choice falls back to the user scope and machine
// writes return E_ACCESSDENIED. The file and the open registry's view both keep the old value.
TEST_F(RegistryTest, ReadOnlyMachineFolderIsAccessDenied) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permission bits do not bind root";
    }
    CRegistry machine;
    ASSERT_EQ(machine.Open(RegistryScope::Machine), S_OK);
    ASSERT_EQ(machine.SetValue("Key", "", "before"), S_OK);
    const std::string before = ReadAll(m_machineFile);
    // 0555 removes write permission from the folder, so nothing can be created or renamed in it,
    // even though the store file's own bits are unchanged.
    fs::permissions(m_machineFile.parent_path(), fs::perms(0555));
    EXPECT_EQ(ChosenScope(), RegistryScope::User);
    EXPECT_EQ(machine.SetValue("Key", "", "after"), E_ACCESSDENIED);
    EXPECT_EQ(ReadAll(m_machineFile), before);
    EXPECT_EQ(machine.GetValue("Key"), "before");
}

// ZAV_REGISTRATION_SCOPE set to exactly "user" or "machine" overrides the folder check. Leaving it
// unset or empty lets the folder decide. Any other value, even one differing only in case or by a
// trailing space, makes ChooseWritableScope fail.
TEST_F(RegistryTest, RegistrationScopeVariableOverridesTheChoice) {
    WriteAll(m_dir / "plain-file", "x");
    const fs::path writable = m_machineFile;
    const fs::path unwritable = m_dir / "plain-file" / "zav" / "registry.json";
    struct Case {
        std::optional<const char*> variable;  //!< nullopt: unset
        // A reference to writable or unwritable, both of which outlive cases.
        const fs::path& machineFile;
        std::optional<RegistryScope> expected;  //!< nullopt: the value is refused
    };
    const Case cases[] = {
        {"user", writable, RegistryScope::User},
        {"machine", writable, RegistryScope::Machine},
        {"machine", unwritable, RegistryScope::Machine},  // chosen, though it cannot be written
        {"user", unwritable, RegistryScope::User},
        // No choice: the machine folder decides.
        {std::nullopt, writable, RegistryScope::Machine},
        {"", writable, RegistryScope::Machine},
        {"", unwritable, RegistryScope::User},
        // Anything else is refused rather than taken for no choice.
        {"User", writable, std::nullopt},
        {"machine ", unwritable, std::nullopt},
        {"system", writable, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.variable ? *c.variable : "(unset)") << " with " << c.machineFile);
        if (c.variable) {
            ::setenv("ZAV_REGISTRATION_SCOPE", *c.variable, 1);
        } else {
            ::unsetenv("ZAV_REGISTRATION_SCOPE");
        }
        ::setenv("ZAV_MACHINE_REGISTRY", c.machineFile.c_str(), 1);
        EXPECT_EQ(ChosenScope(), c.expected);
    }

    // A registration into the chosen store lands there and only there, or fails as that
    // store's write fails.
    const RegScript script{{Key("Chosen", "yes")}};
    std::string error;
    ::setenv("ZAV_MACHINE_REGISTRY", writable.c_str(), 1);
    ::setenv("ZAV_REGISTRATION_SCOPE", "user", 1);
    // Dereferencing is valid here because "user" is an accepted value.
    ASSERT_EQ(RegisterScript(*ChosenScope(), script, {}, error), S_OK) << error;
    EXPECT_EQ(DumpStore(RegistryScope::User), (Dump{{"Chosen", {"@=yes"}}}));
    // The machine store file was never created.
    EXPECT_FALSE(fs::exists(writable));

    ::setenv("ZAV_MACHINE_REGISTRY", unwritable.c_str(), 1);
    ::setenv("ZAV_REGISTRATION_SCOPE", "machine", 1);
    // With the machine scope forced onto a blocked path, registering fails exactly as a write of
    // that store does, and the error names the path.
    EXPECT_EQ(RegisterScript(*ChosenScope(), script, {}, error), REGDB_E_WRITEREGDB);
    EXPECT_NE(error.find(unwritable.string()), std::string::npos) << error;
    EXPECT_EQ(ReadAll(m_dir / "plain-file"), "x");

    if (::geteuid() != 0) {  // permission bits do not bind root
        fs::create_directories(writable.parent_path());
        // A read-only folder that exists still lets a forced "machine" choice stand, and
        // registering then reports E_ACCESSDENIED without creating the store.
        fs::permissions(writable.parent_path(), fs::perms(0555));
        ::setenv("ZAV_MACHINE_REGISTRY", writable.c_str(), 1);
        ASSERT_EQ(ChosenScope(), RegistryScope::Machine);
        EXPECT_EQ(RegisterScript(*ChosenScope(), script, {}, error), E_ACCESSDENIED);
        EXPECT_FALSE(fs::exists(writable));
    }
}

// ---------------------------------------------------------------------------------------
// Registrar scripts

//! A server's registration: AppID, ProgIDs, class and type library keys.
RegScript ServerScript() {
    using enum RegKeyFlag;
    const std::string title = "Corvane ZAV Control 3.6";
    // %NAME% tokens are filled from the replacements. NoRemove keys are shared roots that
    // unregistering keeps. ForceRemove keys are deleted whole before they are written, so stale
    // subkeys beneath them disappear.
    return RegScript{{
        Key("AppID", {},
            {Key("%APPID%", "ZAVLIB"),
             Key("ZAVLIB.DLL", {}, {}, None, {{"AppID", RegValue::String("%APPID%")}})},
            NoRemove),
        Key("ZAVLIB.ZAV.1", title, {Key("CLSID", "%CLSID%")}),
        Key("ZAVLIB.ZAV", title, {Key("CLSID", "%CLSID%"), Key("CurVer", "ZAVLIB.ZAV.1")}),
        Key("CLSID", {},
            {Key("%CLSID%", title,
                 {Key("ProgID", "ZAVLIB.ZAV.1"), Key("VersionIndependentProgID", "ZAVLIB.ZAV"),
                  Key("Programmable", {}, {}, ForceRemove),
                  Key("InprocServer32", "%MODULE%", {}, None,
                      {{"ThreadingModel", RegValue::String("Apartment")}}),
                  Key("Control", {}, {}, ForceRemove),
                  Key("ToolboxBitmap32", "%MODULE%, 102", {}, ForceRemove),
                  Key("MiscStatus", "0", {Key("1", "%OLEMISC%")}), Key("TypeLib", "%LIBID%"),
                  Key("Version", "1.0")},
                 ForceRemove, {{"AppID", RegValue::String("%APPID%")}})},
            NoRemove),
        Key("TypeLib", {},
            {Key("%LIBID%", {},
                 {Key("1.0", "Corvane ZAV Control Library 3.6",
                      {Key("0", {}, {Key("linux", "%MODULE%")}), Key("FLAGS", "0"),
                       Key("HELPDIR", "%MODULEDIR%")})})},
            NoRemove),
    }};
}

// Supplies every token ServerScript uses; AFailingScriptWritesNothing drops one of them to see the
// whole script refused.
const RegReplacements kReplacements = {
    {"APPID", "{A1}"},
    {"CLSID", "{C1}"},
    {"LIBID", "{L1}"},
    {"MODULE", "/opt/zav/lib/libzavlib.so"},
    {"MODULEDIR", "/opt/zav/lib"},
    {"OLEMISC", "132497"},
};

// The dumped form of the title default shared by both ProgID keys and the class key.
const std::string kTitle = "@=Corvane ZAV Control 3.6";

class RegistrarTest : public RegistryTest {
  protected:
    //! Keys of other servers, and stale or foreign entries in ours.
    void SeedStore() {
        // Seeds other servers' keys that registration must leave alone, plus a stale LocalServer32
        // under our class spelled in lower case and a foreign value on our version-independent
        // ProgID spelled in lower case.
        CRegistry reg;
        ASSERT_EQ(reg.Open(RegistryScope::User), S_OK);
        ASSERT_EQ(reg.SetValue("CLSID\\{OTHER}\\InprocServer32", "", "/usr/lib/other.so"), S_OK);
        ASSERT_EQ(reg.SetValue("AppID\\{OTHERAPP}", "", "Other"), S_OK);
        ASSERT_EQ(reg.SetValue("TypeLib\\{OTHERLIB}\\2.0", "", "Other library"), S_OK);
        ASSERT_EQ(reg.SetValue("clsid\\{c1}\\LocalServer32", "", "/stale/server"), S_OK);
        ASSERT_EQ(reg.SetValue("zavlib.zav", "Owner", "someone else"), S_OK);
    }
    // Lists only the seed keys expected to survive both registering and unregistering; each test
    // adds the foreign Owner value itself where it applies.
    Dump Seeded() const {
        return {
            {"AppID", {}},
            {"AppID\\{OTHERAPP}", {"@=Other"}},
            {"CLSID", {}},
            {"CLSID\\{OTHER}", {}},
            {"CLSID\\{OTHER}\\InprocServer32", {"@=/usr/lib/other.so"}},
            {"TypeLib", {}},
            {"TypeLib\\{OTHERLIB}", {}},
            {"TypeLib\\{OTHERLIB}\\2.0", {"@=Other library"}},
        };
    }
};

TEST_F(RegistrarTest, RegisterWritesTheScriptAndForceRemoveClearsStaleKeys) {
    SeedStore();
    std::string error;
    ASSERT_EQ(RegisterScript(RegistryScope::User, ServerScript(), kReplacements, error), S_OK)
        << error;
    // Starts from the survivors and adds what the script writes; the stale {c1}\LocalServer32 is
    // gone because ForceRemove on the class key deleted it first.
    Dump expected = Seeded();
    const Dump ours = {
        {"AppID\\{A1}", {"@=ZAVLIB"}},
        {"AppID\\ZAVLIB.DLL", {"AppID={A1}"}},
        {"zavlib.zav", {kTitle, "Owner=someone else"}},  // the key's first case stays
        {"zavlib.zav\\CLSID", {"@={C1}"}},
        {"zavlib.zav\\CurVer", {"@=ZAVLIB.ZAV.1"}},
        {"ZAVLIB.ZAV.1", {kTitle}},
        {"ZAVLIB.ZAV.1\\CLSID", {"@={C1}"}},
        {"CLSID\\{C1}", {kTitle, "AppID={A1}"}},  // ForceRemove recreated it in script case
        {"CLSID\\{C1}\\Control", {}},
        {"CLSID\\{C1}\\InprocServer32",
         {"@=/opt/zav/lib/libzavlib.so", "ThreadingModel=Apartment"}},
        {"CLSID\\{C1}\\MiscStatus", {"@=0"}},
        {"CLSID\\{C1}\\MiscStatus\\1", {"@=132497"}},
        {"CLSID\\{C1}\\ProgID", {"@=ZAVLIB.ZAV.1"}},
        {"CLSID\\{C1}\\Programmable", {}},
        {"CLSID\\{C1}\\ToolboxBitmap32", {"@=/opt/zav/lib/libzavlib.so, 102"}},
        {"CLSID\\{C1}\\TypeLib", {"@={L1}"}},
        {"CLSID\\{C1}\\Version", {"@=1.0"}},
        {"CLSID\\{C1}\\VersionIndependentProgID", {"@=ZAVLIB.ZAV"}},
        {"TypeLib\\{L1}", {}},
        {"TypeLib\\{L1}\\1.0", {"@=Corvane ZAV Control Library 3.6"}},
        {"TypeLib\\{L1}\\1.0\\0", {}},
        {"TypeLib\\{L1}\\1.0\\0\\linux", {"@=/opt/zav/lib/libzavlib.so"}},
        {"TypeLib\\{L1}\\1.0\\FLAGS", {"@=0"}},
        {"TypeLib\\{L1}\\1.0\\HELPDIR", {"@=/opt/zav/lib"}},
    };
    // std::map::insert never overwrites, and here the two sets of keys do not overlap.
    expected.insert(ours.begin(), ours.end());
    EXPECT_EQ(DumpStore(RegistryScope::User), expected);

    // Registering again changes nothing.
    ASSERT_EQ(RegisterScript(RegistryScope::User, ServerScript(), kReplacements, error), S_OK);
    EXPECT_EQ(DumpStore(RegistryScope::User), expected);
}

TEST_F(RegistrarTest, UnregisterLeavesExactlyWhatOthersOwn) {
    SeedStore();
    std::string error;
    ASSERT_EQ(RegisterScript(RegistryScope::User, ServerScript(), kReplacements, error), S_OK);
    // Something added below a ForceRemove key goes with it; below a plain key it keeps the key.
    CRegistry reg;
    ASSERT_EQ(reg.Open(RegistryScope::User), S_OK);
    // The new Implemented Categories key goes with the ForceRemove class key, while Insertable
    // keeps ZAVLIB.ZAV.1 alive after its default is removed.
    ASSERT_EQ(reg.SetValue("CLSID\\{C1}\\Implemented Categories\\{X}", "", ""), S_OK);
    ASSERT_EQ(reg.SetValue("ZAVLIB.ZAV.1\\Insertable", "", ""), S_OK);

    for (int pass = 0; pass < 2; ++pass) {  // a second pass finds nothing to do
        SCOPED_TRACE(pass);
        ASSERT_EQ(UnregisterScript(RegistryScope::User, ServerScript(), kReplacements, error), S_OK)
            << error;
        Dump expected = Seeded();
        // Only the script's default is removed; the foreign Owner value keeps the key and its
        // first case.
        expected["zavlib.zav"] = {"Owner=someone else"};
        expected["ZAVLIB.ZAV.1"] = {};
        // An empty default string dumps as "@=".
        expected["ZAVLIB.ZAV.1\\Insertable"] = {"@="};
        EXPECT_EQ(DumpStore(RegistryScope::User), expected);
    }
}

// Registers into the machine store and unregisters again; only the three NoRemove roots remain,
// and the user store is never created.
TEST_F(RegistrarTest, UnregisterIntoAnEmptyStoreRemovesAllButNoRemoveKeys) {
    std::string error;
    ASSERT_EQ(RegisterScript(RegistryScope::Machine, ServerScript(), kReplacements, error), S_OK);
    ASSERT_EQ(UnregisterScript(RegistryScope::Machine, ServerScript(), kReplacements, error), S_OK);
    EXPECT_EQ(DumpStore(RegistryScope::Machine),
              (Dump{{"AppID", {}}, {"CLSID", {}}, {"TypeLib", {}}}));
    EXPECT_FALSE(fs::exists(m_userFile));
}

TEST_F(RegistrarTest, AFailingScriptWritesNothing) {
    SeedStore();
    const std::string before = ReadAll(m_userFile);
    RegReplacements partial = kReplacements;
    partial.erase("OLEMISC");  // needed deep inside the class key
    std::string error;
    // A missing replacement deep inside the script fails the whole registration before anything is
    // saved, and the error quotes the token.
    EXPECT_EQ(RegisterScript(RegistryScope::User, ServerScript(), partial, error), E_INVALIDARG);
    EXPECT_NE(error.find("%OLEMISC%"), std::string::npos) << error;
    // The seeded file is byte for byte unchanged.
    EXPECT_EQ(ReadAll(m_userFile), before);
}

TEST(RegistrarReplacements, AreSubstitutedInNamesAndValues) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;  // nullopt: the script is refused
    };
    // "%%" is a literal percent sign and adjacent tokens are each replaced. An unknown token, an
    // unterminated percent sign or a name in the wrong case refuses the script.
    const Case cases[] = {
        {"plain", "plain"},
        {"%MODULE%", "/m.so"},
        {"%MODULE%, 102", "/m.so, 102"},
        {"100%% of %NAME%%NAME%", "100% of nn"},
        {"%UNKNOWN%", std::nullopt},
        {"50% done", std::nullopt},
        {"%module%", std::nullopt},  // replacement names match exactly
    };
    const RegReplacements replacements = {{"MODULE", "/m.so"}, {"NAME", "n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CRegistryTree tree;
        std::string error;
        const RegScript script{
            {Key("K", c.text, {}, RegKeyFlag::None, {{c.text, RegValue::String(c.text)}})}};
        const RegResult hr = ApplyRegister(tree, script, replacements, error);
        if (!c.expected) {
            EXPECT_EQ(hr, E_INVALIDARG);
            EXPECT_FALSE(error.empty());
            continue;
        }
        ASSERT_EQ(hr, S_OK) << error;
        RegValue value;
        ASSERT_EQ(tree.QueryValue("K", "", value), S_OK);
        EXPECT_EQ(value.text, *c.expected);
        // The value is found under the replaced name, which proves names are substituted too.
        ASSERT_EQ(tree.QueryValue("K", *c.expected, value), S_OK);
        EXPECT_EQ(value.text, *c.expected);
    }
    // A replacement that would split a key name is refused.
    CRegistryTree tree;
    std::string error;
    // A backslash in the replaced key name would split it into two keys, so the key is refused and
    // nothing is created.
    EXPECT_EQ(ApplyRegister(tree, RegScript{{Key("%P%")}}, {{"P", "a\\b"}}, error), E_INVALIDARG);
    EXPECT_FALSE(tree.KeyExists("a"));
}

// A name that is empty, or that its replacements split, is refused alike by registering and
// unregistering, with the same words.
TEST(RegistrarKeyNames, AreRefusedAlikeByBothDirections) {
    const struct {
        RegScriptKey key;
        const char* error;
    } cases[] = {
        {Key(""), "bad key name '' under ''"},
        {Key("%P%"), "bad key name 'a\\b' under ''"},
        {Key("K", std::nullopt, {Key("%P%")}), "bad key name 'a\\b' under 'K'"},
        {Key("K", std::nullopt, {Key("%E%")}), "bad key name '' under 'K'"},
    };
    // P turns a name into a\b, which splits it, and E turns a name into the empty string.
    const RegReplacements replacements = {{"P", "a\\b"}, {"E", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        CRegistryTree tree;
        ASSERT_EQ(tree.CreateKey("K"), S_OK);  // so that unregistering visits K's subkeys
        std::string error;
        EXPECT_EQ(ApplyRegister(tree, RegScript{{c.key}}, replacements, error), E_INVALIDARG);
        EXPECT_EQ(error, c.error);
        // Cleared so the next check sees only the unregister direction's message.
        error.clear();
        // The same tree and the same script must fail with the same code and the same words when
        // unregistering.
        EXPECT_EQ(ApplyUnregister(tree, RegScript{{c.key}}, replacements, error), E_INVALIDARG);
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace zav::reg
