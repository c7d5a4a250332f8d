// The library as its clients meet it: registered with regsvr into an isolated registry,
// created through the class registry by class identifier and by ProgID, called through
// IZAV and IDispatch.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Ole.h"
#include "platform/com/Registry.h"
#include "platform/com/SafeArray.h"
#include "platform/com/TypeInfo.h"
#include "testing/IsolatedRegistry.h"
#include "testing/ProcessRunner.h"
#include "zavlib/client/IZAV.h"

namespace {

using zav::reg::CRegistry;
using zav::reg::RegistryScope;

// The library under test; the InprocServer32 and ToolboxBitmap32 values registered for it must
// equal this exact path.
const std::string kLibrary = ZAVLIB_PATH;
const std::string kClsid = StringFromGUID(CLSID_ZAV);
const std::string kAppId = StringFromGUID(APPID_ZAVLIB);
const std::string kLibId = StringFromGUID(LIBID_ZAVLIB);
constexpr DWORD kClientContext = 23;  // in-process server and handler, local and remote server

//! regsvr OPTIONS on the device library, its output and errors as one text.
SProcessResult Regsvr(std::vector<std::string> options) {
    // The program goes first and the library last, so the caller's options land between them.
    // Stderr is merged so tests can search one text for messages.
    options.insert(options.begin(), REGSVR_PATH);
    options.push_back(kLibrary);
    return RunProcess(std::move(options), {.mergeStderr = true});
}

std::string ErrorDescription() {
    IErrorInfo* info = nullptr;
    // GetErrorInfo hands over the object and clears it from the thread, so a second call finds
    // none until a new error is set.
    if (GetErrorInfo(0, &info) != S_OK) {
        return "<none>";
    }
    BSTR text = nullptr;
    info->GetDescription(&text);
    std::string result = text != nullptr ? Utf16ToUtf8(text) : "";
    SysFreeString(text);
    info->GetSource(&text);
    result += " | ";
    result += text != nullptr ? Utf16ToUtf8(text) : "";
    SysFreeString(text);
    info->Release();
    return result;
}

// Sets ZAV_SIMULATOR for the life of the object: the library's USB device then finds the
// simulated bus it describes.
class CSimulatorVariable {
  public:
    // Overwrites any value already set. The destructor removes the variable rather than restoring
    // an earlier value, so when a test's own object ends the variable is unset, not back to empty.
    explicit CSimulatorVariable(const char* description) {
        ::setenv("ZAV_SIMULATOR", description, 1);
    }
    ~CSimulatorVariable() { ::unsetenv("ZAV_SIMULATOR"); }
    // Not copyable, so exactly one destructor unsets the variable for each constructor that set
    // it.
    CSimulatorVariable(const CSimulatorVariable&) = delete;
    CSimulatorVariable& operator=(const CSimulatorVariable&) = delete;
};

class ServerTest : public ::testing::Test {
  protected:
    // Every test starts with the library registered in the isolated user store, so tests that
    // unregister or re-register work on a complete registration.
    void SetUp() override {
        ASSERT_FALSE(m_registry.Folder().empty());
        const SProcessResult registered = Regsvr({"--user"});
        ASSERT_EQ(registered.exitCode, 0) << registered.out;
    }

    // Resolves the ProgID, checks that it maps to the generator's class, creates the object
    // through the class registry, runs it and asks for IZAV. EXPECT is used rather than ASSERT
    // because ASSERT works only in functions returning void; an empty pointer comes back when
    // creation failed.
    static CComPtr<IZAV> CreateByProgId(const char16_t* progid) {
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(progid, &clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_ZAV);
        CComPtr<IUnknown> unknown;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, kClientContext, IID_IUnknown, unknown.Out()),
                  S_OK)
            << CoLastActivationError();
        if (!unknown) {
            return {};
        }
        EXPECT_EQ(OleRun(unknown.Get()), S_OK);
        CComPtr<IZAV> zav;
        EXPECT_EQ(unknown.QueryInterface(IID_IZAV, zav), S_OK);
        return zav;
    }

    CIsolatedRegistry m_registry;
    // Declared after the registry, so it is set while the registry exists and unset first on
    // teardown.
    CSimulatorVariable m_noDevice{""};  // an empty bus unless a test describes one
};

// Each row names a key, a value name (empty means the default value) and the text it must hold.
// The percent-marked names must already be replaced by the module path and application identifier.
TEST_F(ServerTest, RegistrationWritesEveryKeyAndUnregistrationRemovesThem) {
    CRegistry user;
    ASSERT_EQ(user.Open(RegistryScope::User), S_OK);
    const std::string clsidKey = "CLSID\\" + kClsid;
    const std::string typeLibKey = "TypeLib\\" + kLibId + "\\1.0";
    struct Entry {
        std::string key;
        std::string value;  // value name
        std::string text;
    };
    const std::vector<Entry> table = {
        {"AppID\\" + kAppId, "", "ZAVLIB"},
        {"AppID\\ZAVLIB.DLL", "AppID", kAppId},
        {"ZAVLIB.ZAV.1", "", "Corvane ZAV Control 3.6"},
        {"ZAVLIB.ZAV.1\\CLSID", "", kClsid},
        {"ZAVLIB.ZAV", "", "Corvane ZAV Control 3.6"},
        {"ZAVLIB.ZAV\\CLSID", "", kClsid},
        {"ZAVLIB.ZAV\\CurVer", "", "ZAVLIB.ZAV.1"},
        {clsidKey, "", "Corvane ZAV Control 3.6"},
        {clsidKey + "\\ProgID", "", "ZAVLIB.ZAV.1"},
        {clsidKey + "\\VersionIndependentProgID", "", "ZAVLIB.ZAV"},
        {clsidKey + "\\InprocServer32", "", kLibrary},
        {clsidKey + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {clsidKey, "AppID", kAppId},
        {clsidKey + "\\ToolboxBitmap32", "", kLibrary + ", 102"},
        {clsidKey + "\\MiscStatus", "", "0"},
        {clsidKey + "\\MiscStatus\\1", "", "132497"},
        {clsidKey + "\\TypeLib", "", kLibId},
        {clsidKey + "\\Version", "", "1.0"},
        {typeLibKey, "", "Corvane ZAV Control Library 3.6"},
        {typeLibKey + "\\409\\linux", "", kLibrary},
        {"Interface\\" + StringFromGUID(IID_IZAV) + "\\TypeLib", "", kLibId},
    };
    for (const Entry& e : table) {
        EXPECT_EQ(user.GetValue(e.key, e.value), e.text) << e.key << " " << e.value;
    }
    // Programmable and Control carry no value, so only their existence is checked.
    EXPECT_TRUE(user.KeyExists(clsidKey + "\\Programmable"));
    EXPECT_TRUE(user.KeyExists(clsidKey + "\\Control"));
    // A --user registration must not create the machine store at all.
    EXPECT_FALSE(std::filesystem::exists(m_registry.MachineStore()));

    // Keys of other servers beside ours survive the unregistration.
    ASSERT_EQ(user.SetValue("CLSID\\{00000000-0000-0000-0000-000000000001}", "", "other"), S_OK);
    const SProcessResult removed = Regsvr({"--user", "-u"});
    ASSERT_EQ(removed.exitCode, 0) << removed.out;
    for (const Entry& e : table) {
        EXPECT_FALSE(user.KeyExists(e.key)) << e.key;
    }
    // These parents are marked to stay, so they outlive the removal even after this library's keys
    // are gone from them.
    for (const char* kept : {"CLSID", "AppID", "TypeLib", "Interface"}) {
        EXPECT_TRUE(user.KeyExists(kept)) << kept;
    }
    EXPECT_EQ(user.GetValue("CLSID\\{00000000-0000-0000-0000-000000000001}"), "other");
    EXPECT_EQ(user.EnumSubKeys("CLSID").size(), 1u);
}

// A subkey the script does not list, left under the class key, must vanish on re-registration
// because the class key is rewritten whole.
TEST_F(ServerTest, RegistrationReplacesAStaleClassKeyWhole) {
    CRegistry user;
    ASSERT_EQ(user.Open(RegistryScope::User), S_OK);
    ASSERT_EQ(user.SetValue("CLSID\\" + kClsid + "\\Stale", "", "left over"), S_OK);
    ASSERT_EQ(Regsvr({"--user"}).exitCode, 0);
    EXPECT_FALSE(user.KeyExists("CLSID\\" + kClsid + "\\Stale"));
}

TEST_F(ServerTest, AFailedRegistrationSaysWhy) {
    // The machine store's folder is a file: nothing can be written there.
    std::filesystem::create_directories(m_registry.Folder());
    { std::ofstream(m_registry.Folder() / "etc") << "not a folder"; }
    // The machine registration must fail with exit code 1, and its message must name the etc path.
    const SProcessResult result = Regsvr({"--machine"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.out.find("etc"), std::string::npos) << result.out;
}

TEST_F(ServerTest, TwoRegistrationsAtOnceBothLand) {
    namespace fs = std::filesystem;
    // The quoted regsvr prefix; the single quotes keep paths with spaces whole in the shell.
    const std::string regsvr = std::string("'") + REGSVR_PATH + "' --user '";
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // The store is deleted each round, so both registrations start from an absent file and
        // race to create it.
        fs::remove(m_registry.UserStore());
        // One registration runs in the background and the other in the foreground. $! is the
        // background process and $? the foreground exit, and wait yields the background exit, so
        // the output reads "exit 0 0" when both succeed.
        const SProcessResult r = RunProcess(
            ShellCommand(regsvr + kLibrary + "' & first=$!; " + regsvr + TEST_SERVER_PATH +
                         "'; second=$?; wait $first; " + "echo \"exit $? $second\""),
            {.mergeStderr = true});
        EXPECT_NE(r.out.find("exit 0 0"), std::string::npos) << r.out;
        std::set<std::string> servers;
        CRegistry user;
        ASSERT_EQ(user.Open(RegistryScope::User), S_OK) << user.LastError();
        for (const std::string& clsid : user.EnumSubKeys("CLSID")) {
            servers.insert(user.GetValue("CLSID\\" + clsid + "\\InprocServer32").value_or(""));
        }
        // Both servers' InprocServer32 paths must be present, so neither concurrent write lost the
        // other's keys.
        EXPECT_EQ(servers, (std::set<std::string>{kLibrary, TEST_SERVER_PATH}));
    }
}

// Moves the registration to a 0600 file behind a relative symbolic link, then unregisters. The
// link must keep the same relative text, the target must keep mode 0600, the store must still open
// through the link, and no .tmp files may be left in either folder.
TEST_F(ServerTest, UnregisteringKeepsALinkedPrivateStoreLinkedAndPrivate) {
    namespace fs = std::filesystem;
    // The registration of SetUp moves to a private file that the user store links to.
    const fs::path target = m_registry.Folder() / "private" / "registry.json";
    fs::create_directories(target.parent_path());
    fs::rename(m_registry.UserStore(), target);
    fs::permissions(target, fs::perms(0600));
    // A relative link, resolved from the folder holding the user store; its text must survive
    // unchanged.
    const fs::path link = "../../private/registry.json";
    fs::create_symlink(link, m_registry.UserStore());

    const SProcessResult removed = Regsvr({"--user", "-u"});
    ASSERT_EQ(removed.exitCode, 0) << removed.out;
    EXPECT_TRUE(fs::is_symlink(m_registry.UserStore()));
    EXPECT_EQ(fs::read_symlink(m_registry.UserStore()), link);
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0600));
    CRegistry user;
    ASSERT_EQ(user.Open(RegistryScope::User), S_OK) << user.LastError();
    EXPECT_FALSE(user.KeyExists("CLSID\\" + kClsid));
    EXPECT_TRUE(user.KeyExists("CLSID"));  // kept for the keys of other servers
    for (const fs::path& folder : {target.parent_path(), m_registry.UserStore().parent_path()}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
                << entry.path();
        }
    }
}

// A copy of the library sits in a folder whose name ends in the single byte 0xE9, which is not
// valid UTF-8. Registration must be refused with exit code 1 and a message quoting the byte
// escaped as \xE9, not with a memory error, and the user store must stay byte for byte as before.
TEST_F(ServerTest, AModuleInAFolderWhoseNameIsNotUtf8IsRefusedSayingSo) {
    namespace fs = std::filesystem;
    const fs::path folder = m_registry.Folder() / "caf\xE9";
    fs::create_directories(folder);
    fs::copy_file(kLibrary, folder / "libzavlib.so");
    std::stringstream before;
    // The store as text before the attempt, to compare with afterwards.
    before << std::ifstream(m_registry.UserStore()).rdbuf();

    const SProcessResult r = RunProcess({REGSVR_PATH, "--user", (folder / "libzavlib.so").string()},
                                        {.mergeStderr = true});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(r.out.find("out of memory"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("not valid UTF-8"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("caf\\xE9"), std::string::npos) << r.out;
    std::stringstream after;
    after << std::ifstream(m_registry.UserStore()).rdbuf();
    EXPECT_EQ(after.str(), before.str());
}

// With the fixture's empty bus, every device call fails with not-found, while checks that need no
// device still answer. 65537 bytes exceeds the largest read of 65536 and gives the size error
// first, and runtime info and diagnostics report unsupported.
TEST_F(ServerTest, WithoutHardwareTheObjectExistsAndReportsNotFound) {
    CComPtr<IZAV> zav = CreateByProgId(u"ZAVLIB.ZAV");
    ASSERT_TRUE(zav);
    CComBSTR id;
    EXPECT_EQ(zav->get_DeviceId(id.Receive()), ZAV_E_NOT_FOUND);
    EXPECT_EQ(id.ToUtf8(), "");
    // The error source is the versioned ProgID ZAVLIB.ZAV.1, although the object was created
    // through ZAVLIB.ZAV.
    EXPECT_EQ(ErrorDescription(), "ZAV device not found or already in use. | ZAVLIB.ZAV.1");

    LONG value = 0;
    double real = 0;
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(zav->get_RandInt32(&value), ZAV_E_NOT_FOUND);
    EXPECT_EQ(zav->get_RandUniform(&real), ZAV_E_NOT_FOUND);
    EXPECT_EQ(zav->get_RandNormal(&real), ZAV_E_NOT_FOUND);
    // 8192 is within the largest read, so the size check passes and the missing device decides the
    // result.
    EXPECT_EQ(zav->get_RandBytes(8192, &v), ZAV_E_NOT_FOUND);
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(zav->get_RandBytes(65537, &v), ZAV_E_ARRAY_SIZE);
    EXPECT_EQ(ErrorDescription(), "ZAV read array size exceeds max size. | ZAVLIB.ZAV.1");
    EXPECT_EQ(zav->Clear(), ZAV_E_NOT_FOUND);
    EXPECT_EQ(zav->Reset(), ZAV_E_NOT_FOUND);
    EXPECT_EQ(zav->get_RuntimeInfo(&v), ZAV_E_STATS_UNSUPPORTED);
    EXPECT_EQ(zav->Diagnostics(0x61, &v), ZAV_E_DIAG_UNSUPPORTED);
    EXPECT_EQ(v.vt, VT_EMPTY);
}

// A client site whose ambient properties report design mode makes the object answer with fixed
// values instead of the device: the id DummyDev, fixed numbers, and the bytes 0 to 9 counting up.
TEST_F(ServerTest, ADesignModeContainerGetsThePlaceholder) {
    CComPtr<IZAV> zav = CreateByProgId(u"ZAVLIB.ZAV.1");
    ASSERT_TRUE(zav);
    CComPtr<IOleObject> ole;
    ASSERT_EQ(zav.QueryInterface(IID_IOleObject, ole), S_OK);
    CComPtr<IOleClientSite> site;
    ASSERT_EQ(CreateAmbientClientSite(false, &site), S_OK);
    ASSERT_EQ(ole->SetClientSite(site.Get()), S_OK);

    CComBSTR id;
    EXPECT_EQ(zav->get_DeviceId(id.Receive()), S_OK);
    EXPECT_EQ(id.ToUtf8(), "DummyDev");
    LONG value = 0;
    EXPECT_EQ(zav->get_RandInt32(&value), S_OK);
    EXPECT_EQ(value, 123456789);
    double real = 0;
    EXPECT_EQ(zav->get_RandUniform(&real), S_OK);
    EXPECT_EQ(real, 0.123456789);
    EXPECT_EQ(zav->get_RandNormal(&real), S_OK);
    EXPECT_EQ(real, 1.23456789);
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(zav->get_RandBytes(10, &v), S_OK);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(v.parray, &data), S_OK);
    const auto* bytes = static_cast<const uint8_t*>(data);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 10),
              (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // The array must be unaccessed before VariantClear destroys it, since a locked array cannot be
    // destroyed.
    SafeArrayUnaccessData(v.parray);
    VariantClear(&v);
    EXPECT_EQ(zav->Clear(), S_OK);
    EXPECT_EQ(zav->Reset(), S_OK);
    EXPECT_EQ(zav->get_RuntimeInfo(&v), ZAV_E_STATS_UNSUPPORTED);
    EXPECT_EQ(zav->Diagnostics(0, &v), ZAV_E_DIAG_UNSUPPORTED);
    // Detaching the site drops the object's reference to it before both go out of scope.
    ole->SetClientSite(nullptr);
}

TEST_F(ServerTest, TheLibraryStaysInUseWhileObjectsOrLocksRemain) {
    using CanUnloadFn = HRESULT (*)();
    CComPtr<IZAV> zav = CreateByProgId(u"ZAVLIB.ZAV");
    // RTLD_NOLOAD returns a handle only when the library is already loaded, here by
    // CoCreateInstance. It adds a reference that dlclose gives back.
    void* module = ::dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    const auto canUnload = reinterpret_cast<CanUnloadFn>(::dlsym(module, "DllCanUnloadNow"));
    ASSERT_NE(canUnload, nullptr);
    // The live object keeps the library's lock count above zero. After its release the count is
    // zero and unloading is allowed.
    EXPECT_EQ(canUnload(), S_FALSE);
    zav.Release();
    EXPECT_EQ(canUnload(), S_OK);
    ::dlclose(module);
}

TEST_F(ServerTest, OnlyTheFourEntryPointsAreExported) {
    const SProcessResult symbols = RunProcess(
        {"nm", "-D", "--defined-only", "--format=posix", kLibrary}, {.mergeStderr = true});
    ASSERT_EQ(symbols.exitCode, 0) << symbols.out;
    std::set<std::string> exported;
    std::istringstream lines(symbols.out);
    // Each posix-format line is a name, a type and then the rest. The name may carry an @version
    // suffix, which is cut off.
    for (std::string name, type, rest; lines >> name >> type && std::getline(lines, rest);) {
        exported.insert(name.substr(0, name.find('@')));
    }
    exported.erase("ZAVLIB");  // the version node of the export list, if the linker adds one
    EXPECT_EQ(exported, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject",
                                               "DllRegisterServer", "DllUnregisterServer"}));
}

TEST_F(ServerTest, DispatchServesTheTypeLibrary) {
    CComPtr<IZAV> zav = CreateByProgId(u"ZAVLIB.ZAV");
    ASSERT_TRUE(zav);
    CComPtr<ITypeInfo> info;
    ASSERT_EQ(zav->GetTypeInfo(0, 0, &info), S_OK);
    TYPEATTR attr{};
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr.guid, IID_IZAV);
    // Nine functions with member ids 1 to 9 in order. Function i sits at vtable slot 7 + i, after
    // the three IUnknown and four IDispatch methods.
    EXPECT_EQ(attr.cFuncs, 9);
    EXPECT_EQ(attr.wTypeFlags, TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION);
    const char* names[] = {"RandInt32", "RandUniform", "RandNormal",  "RandBytes",  "Clear",
                           "Reset",     "DeviceId",    "RuntimeInfo", "Diagnostics"};
    for (UINT i = 0; i < 9; ++i) {
        FUNCDESC desc{};
        ASSERT_EQ(info->GetFuncDesc(i, &desc), S_OK);
        EXPECT_EQ(desc.memid, static_cast<MEMBERID>(i + 1));
        EXPECT_EQ(desc.oVft, static_cast<SHORT>((7 + i) * sizeof(void*)));
        BSTR name = nullptr;
        BSTR doc = nullptr;
        ASSERT_EQ(info->GetDocumentation(desc.memid, &name, &doc, nullptr, nullptr), S_OK);
        EXPECT_EQ(Utf16ToUtf8(name), names[i]);
        // Clear, Reset and Diagnostics are methods and the other six are property getters. Each is
        // documented as its kind followed by its name.
        const bool method = i == 4 || i == 5 || i == 8;
        EXPECT_EQ(Utf16ToUtf8(doc), std::string(method ? "method " : "property ") + names[i]);
        EXPECT_EQ(desc.invkind, method ? INVOKE_FUNC : INVOKE_PROPERTYGET);
        SysFreeString(name);
        SysFreeString(doc);
    }
    CComPtr<ITypeLib> lib;
    UINT index = 0;
    ASSERT_EQ(info->GetContainingTypeLib(&lib, &index), S_OK);
    BSTR libName = nullptr;
    BSTR libDoc = nullptr;
    ASSERT_EQ(lib->GetDocumentation(-1, &libName, &libDoc, nullptr, nullptr), S_OK);
    EXPECT_EQ(Utf16ToUtf8(libName), "ZAVLIB");
    EXPECT_EQ(Utf16ToUtf8(libDoc), "Corvane ZAV Control Library 3.6");
    SysFreeString(libName);
    SysFreeString(libDoc);
    TLIBATTR libAttr{};
    ASSERT_EQ(lib->GetLibAttr(&libAttr), S_OK);
    EXPECT_EQ(libAttr.guid, LIBID_ZAVLIB);
    // 0x409 matches the locale key 409 that the registration writes for the type library.
    EXPECT_EQ(libAttr.lcid, 0x409u);
    EXPECT_EQ(libAttr.wMajorVerNum, 1);
    EXPECT_EQ(libAttr.wMinorVerNum, 0);

    // A late-bound call by name, as a script host makes it.
    std::u16string member = u"DeviceID";
    OLECHAR* memberName = member.data();
    DISPID dispid = 0;
    // The name is spelled DeviceID while the type library says DeviceId, so the lookup must ignore
    // case.
    ASSERT_EQ(zav->GetIDsOfNames(GUID_NULL, &memberName, 1, 0, &dispid), S_OK);
    EXPECT_EQ(dispid, DISPID_ZAV_DEVICEID);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO excep{};
    // A failing property get through Invoke returns DISP_E_EXCEPTION and carries the real code,
    // source and description in EXCEPINFO, whose strings the caller frees.
    EXPECT_EQ(
        zav->Invoke(dispid, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, &excep, nullptr),
        DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, ZAV_E_NOT_FOUND);
    EXPECT_EQ(Utf16ToUtf8(excep.bstrSource), "ZAVLIB.ZAV.1");
    EXPECT_EQ(Utf16ToUtf8(excep.bstrDescription), "ZAV device not found or already in use.");
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
}

// The simulated serial KTR7A0001 has 7 as its fourth character, so it is generation 4 with a
// largest read of 65536, and its id is not cut. Four full reads in a row succeed, and each array
// ends at index 65535.
TEST_F(ServerTest, ClientsGetTheSimulatedDeviceThroughTheRegistry) {
    const CSimulatorVariable bus("KTR7A0001:seed=3");
    CComPtr<IZAV> zav = CreateByProgId(u"ZAVLIB.ZAV");
    ASSERT_TRUE(zav);
    CComBSTR id;
    EXPECT_EQ(zav->get_DeviceId(id.Receive()), S_OK);
    EXPECT_EQ(id.ToUtf8(), "KTR7A0001");
    for (int i = 0; i < 4; ++i) {
        VARIANT v;
        VariantInit(&v);
        ASSERT_EQ(zav->get_RandBytes(65536, &v), S_OK) << ErrorDescription();
        LONG upper = 0;
        SafeArrayGetUBound(v.parray, 1, &upper);
        EXPECT_EQ(upper, 65535);
        VariantClear(&v);
    }
    VARIANT info;
    VariantInit(&info);
    ASSERT_EQ(zav->get_RuntimeInfo(&info), S_OK);
    EXPECT_EQ(info.vt, VT_ARRAY | VT_R4);
    VariantClear(&info);
    EXPECT_EQ(zav->Diagnostics(0x60, &info), S_OK);
    VariantClear(&info);

    // A second object finds the device in use.
    CComPtr<IZAV> second = CreateByProgId(u"ZAVLIB.ZAV");
    LONG value = 0;
    EXPECT_EQ(second->get_RandInt32(&value), ZAV_E_NOT_FOUND);
}

}  // namespace
