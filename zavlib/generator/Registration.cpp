/*
 * Builds the registration script as a tree of keys whose values may hold percent-marked names. It
 * fills those names from the library file's path and hands both to the registry, which adds or
 * removes them. The application, class and type-library parts are built separately and joined in
 * that order. Removal walks the same script as registration, less the keys marked to stay.
 */
#include "zavlib/generator/Registration.h"

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "zavlib/client/IZAV.h"
#include "zavlib/generator/ZAV.h"

namespace {

using zav::reg::RegKeyFlag;
using zav::reg::RegScriptKey;
using zav::reg::RegValue;

constexpr const char* kDescription = "Corvane ZAV Control 3.6";
constexpr const char* kLibraryHelp = "Corvane ZAV Control Library 3.6";
constexpr const char* kProgId = "ZAVLIB.ZAV.1";
constexpr const char* kIndependentProgId = "ZAVLIB.ZAV";

// Builds a key with a default value (nullopt for none), no named values, and the given subkeys and
// flag. The empty fourth field is where WithValue appends.
RegScriptKey Key(std::string name, std::optional<std::string> value,
                 std::vector<RegScriptKey> subkeys = {}, RegKeyFlag flag = RegKeyFlag::None) {
    return {std::move(name), flag, std::move(value), {}, std::move(subkeys)};
}

RegScriptKey WithValue(RegScriptKey key, std::string name, std::string text) {
    key.values.emplace_back(std::move(name), RegValue::String(text));
    return key;
}

// The application and the library file that belongs to it.
std::vector<RegScriptKey> AppIdKeys() {
    // NoRemove keeps the shared AppID parent on unregistration; only the entries of this library
    // under it go.
    return {Key(
        "AppID", std::nullopt,
        {Key("%APPID%", "ZAVLIB"), WithValue(Key("ZAVLIB.DLL", std::nullopt), "AppID", "%APPID%")},
        RegKeyFlag::NoRemove)};
}

RegScriptKey ClassKey() {
    const std::string libid = StringFromGUID(LIBID_ZAVLIB);
    std::vector<RegScriptKey> subkeys = {
        Key("ProgID", kProgId),
        Key("VersionIndependentProgID", kIndependentProgId),
        Key("Programmable", std::nullopt, {}, RegKeyFlag::ForceRemove),
        WithValue(Key("InprocServer32", "%MODULE%"), "ThreadingModel", "Apartment"),
        Key("Control", std::nullopt, {}, RegKeyFlag::ForceRemove),
        Key("ToolboxBitmap32", "%MODULE%, 102", {}, RegKeyFlag::ForceRemove),
        Key("MiscStatus", "0", {Key("1", "%OLEMISC%")}),
        Key("TypeLib", libid),
        Key("Version", "1.0"),
    };
    // ForceRemove on the class key makes registration drop any leftover subkeys under it first, so
    // the key ends up exactly as listed here.
    return WithValue(
        Key(StringFromGUID(CLSID_ZAV), kDescription, std::move(subkeys), RegKeyFlag::ForceRemove),
        "AppID", "%APPID%");
}

// The class under its ProgIDs and its identifier.
std::vector<RegScriptKey> ClassKeys() {
    const std::string clsid = StringFromGUID(CLSID_ZAV);
    return {
        Key(kProgId, kDescription, {Key("CLSID", clsid)}),
        Key(kIndependentProgId, kDescription, {Key("CLSID", clsid), Key("CurVer", kProgId)}),
        Key("CLSID", std::nullopt, {ClassKey()}, RegKeyFlag::NoRemove),
    };
}

// The type library, which lives in the library file itself, and its interface.
std::vector<RegScriptKey> TypeLibKeys() {
    const std::string libid = StringFromGUID(LIBID_ZAVLIB);
    // The library file is registered under locale 409 for the linux platform, pointing at the
    // module itself. HELPDIR points at its folder.
    RegScriptKey version =
        Key("1.0", kLibraryHelp,
            {Key("FLAGS", "0"), Key("409", std::nullopt, {Key("linux", "%MODULE%")}),
             Key("HELPDIR", "%MODULEDIR%")});
    RegScriptKey interfaceKey =
        Key(StringFromGUID(IID_IZAV), "IZAV", {WithValue(Key("TypeLib", libid), "Version", "1.0")},
            RegKeyFlag::ForceRemove);
    return {
        Key("TypeLib", std::nullopt, {Key(libid, std::nullopt, {std::move(version)})},
            RegKeyFlag::NoRemove),
        Key("Interface", std::nullopt, {std::move(interfaceKey)}, RegKeyFlag::NoRemove),
    };
}

}  // namespace

zav::reg::RegScript ServerScript() {
    zav::reg::RegScript script;
    // Each part returns its keys by value, so they are moved into the script rather than copied.
    for (auto* part : {&AppIdKeys, &ClassKeys, &TypeLibKeys}) {
        for (RegScriptKey& key : (*part)()) {
            script.keys.push_back(std::move(key));
        }
    }
    return script;
}

zav::reg::RegReplacements ServerReplacements(const std::string& modulePath) {
    return {
        {"MODULE", modulePath},
        {"MODULEDIR", std::filesystem::path(modulePath).parent_path().string()},
        {"APPID", StringFromGUID(APPID_ZAVLIB)},
        {"OLEMISC", std::to_string(CZAV::kMiscStatus)},
    };
}

HRESULT RegisterServer(zav::reg::RegistryScope scope, const std::string& modulePath, bool add,
                       std::string& error) {
    const zav::reg::RegScript script = ServerScript();
    const zav::reg::RegReplacements replacements = ServerReplacements(modulePath);
    // Removal is driven by the same script and replacements as registration.
    return add ? zav::reg::RegisterScript(scope, script, replacements, error)
               : zav::reg::UnregisterScript(scope, script, replacements, error);
}
