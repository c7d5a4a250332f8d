/*
 * Tests object activation end to end against a registry isolated in a temporary folder:
 * registering the test server, creating its class, resolving ProgIDs, running objects, counting
 * per-thread initialisations and driving the regsvr tool in child processes. Each fixture test
 * starts with empty user and machine stores, and Register writes the same keys the server writes
 * for itself. Helpers below turn raw interface pointers into owning pointers, so every reference a
 * test receives is released when it goes out of scope. Several tests run their cases in order on
 * one registry, so a case can depend on what an earlier case wrote.
 */
#include "platform/com/Activation.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/Registry.h"
#include "testing/IsolatedRegistry.h"
#include "testing/ProcessRunner.h"
#include "testing/testserver/TestServer.h"

namespace {

namespace fs = std::filesystem;
using zav::reg::CRegistry;
using zav::reg::RegistryScope;

// The test server's path and its class key under CLSID, built from the class identifier's string
// form.
const std::string kServerPath = TEST_SERVER_PATH;
const std::string kClassKey = "CLSID\\" + StringFromGUID(CLSID_ZavTestObject);
// A class identifier that no test ever registers, used to reach look-ups that find nothing.
inline constexpr CLSID kUnregisteredClass{
    0x5A4D7E2F, 0x3C0B, 0x4F6A, {0x9D, 0x12, 0x7B, 0x44, 0xE0, 0x1C, 0x5A, 0x93}};

// Deleter that gives back one reference instead of deleting, so a ComPtr owns exactly the
// reference it adopted.
struct Releaser {
    void operator()(IUnknown* p) const { p->Release(); }
};
template <typename T>
using ComPtr = std::unique_ptr<T, Releaser>;

// Takes over the reference that an out-parameter call left in `p`; a null `p` gives an empty
// ComPtr.
template <typename T>
ComPtr<T> Adopt(void* p) {
    return ComPtr<T>(static_cast<T*>(p));
}

//! A shared library that is certainly loadable and exports none of a server's entry points.
std::string PlainLibraryPath() {
    // dladdr reports the loaded object file that holds the address of stdout; that file is already
    // loaded and is no server. An empty string tells the caller the look-up failed.
    Dl_info info{};
    if (::dladdr(static_cast<void*>(stdout), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    return info.dli_fname;
}

std::u16string U16(std::string_view s) {
    return Utf8ToUtf16(s);
}

//! regsvr ARGS (words of the shell), its output and errors as one text.
SProcessResult RunRegsvr(const std::string& args) {
    // The tool path is quoted with single quotes so that the shell keeps it as one word; `args`
    // must do its own quoting.
    return RunProcess(ShellCommand(std::string("'") + REGSVR_PATH + "' " + args),
                      {.mergeStderr = true});
}

//! Points both registry stores into a fresh temporary folder and restores the environment.
class ActivationTest : public ::testing::Test {
  protected:
    // An empty folder would mean the isolated registry has no place of its own, so nothing below
    // could be trusted to stay inside it.
    void SetUp() override { ASSERT_FALSE(m_dir.empty()); }

    // Writes `value` as the default (empty-named) value of `key` in one store, failing the test on
    // any error.
    static void Set(RegistryScope scope, const std::string& key, const std::string& value) {
        CRegistry registry;
        ASSERT_EQ(registry.Open(scope), S_OK) << registry.LastError();
        ASSERT_EQ(registry.SetValue(key, "", value), S_OK) << registry.LastError();
    }

    //! Registers the test class the way its server does, with `module` as the server.
    static void Register(const std::string& module, RegistryScope scope = RegistryScope::User) {
        // The ProgID keys let CLSIDFromProgID and ProgIDFromCLSID find the class; the
        // version-independent ProgID reaches it only through CurVer.
        Set(scope, kClassKey + "\\InprocServer32", module);
        Set(scope, kClassKey + "\\ProgID", kZavTestProgId);
        Set(scope, std::string(kZavTestProgId) + "\\CLSID", StringFromGUID(CLSID_ZavTestObject));
        Set(scope, std::string(kZavTestIndependentProgId) + "\\CurVer", kZavTestProgId);
    }

    // Uses EXPECT rather than ASSERT so that it can return; on failure it returns an empty pointer
    // that callers check.
    static ComPtr<IZavTestObject> Create() {
        void* p = nullptr;
        const HRESULT hr = CoCreateInstance(CLSID_ZavTestObject, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IZavTestObject, &p);
        EXPECT_EQ(hr, S_OK) << CoLastActivationError();
        return Adopt<IZavTestObject>(p);
    }

    // Declared before m_dir, so the registry is constructed first and its folder exists when m_dir
    // is initialised.
    CIsolatedRegistry m_registry;
    const fs::path m_dir = m_registry.Folder();
};

TEST_F(ActivationTest, AcceptsEveryContextThatIncludesTheInprocServer) {
    Register(kServerPath);
    struct Case {
        DWORD clsctx;
        HRESULT expected;
    };
    constexpr DWORD kAll =
        CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
    // The fixed value of the four flags combined; later tests pass 23 directly as this full
    // context.
    static_assert(kAll == 23);
    // Any context holding CLSCTX_INPROC_SERVER succeeds; a context without it reports the class as
    // not registered, even though it is.
    for (const Case& c : {Case{CLSCTX_INPROC_SERVER, S_OK}, Case{kAll, S_OK},
                          Case{CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
                          Case{kAll & ~CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG}}) {
        SCOPED_TRACE(c.clsctx);
        // Starting `p` at a non-null address proves that a failure writes null into *object rather
        // than leaving it untouched.
        int sentinel = 0;
        void* p = &sentinel;
        EXPECT_EQ(CoCreateInstance(CLSID_ZavTestObject, nullptr, c.clsctx, IID_IUnknown, &p),
                  c.expected);
        if (SUCCEEDED(c.expected)) {
            ASSERT_NE(p, nullptr);
            static_cast<IUnknown*>(p)->Release();
        } else {
            EXPECT_EQ(p, nullptr);
        }
    }
}

TEST_F(ActivationTest, ReportsWhyAClassCannotBeLoaded) {
    // A path inside the temporary folder, so it cannot exist.
    const std::string missing = (m_dir / "missing.so").string();
    const std::string plain = PlainLibraryPath();
    ASSERT_FALSE(plain.empty());
    struct Case {
        const char* what;
        std::optional<std::string> module;  //!< nullopt: the class is not registered
        HRESULT expected;
        std::string errorFragment;
    };
    // Cases run in this order on one registry: the first needs no registration at all, and each
    // later one overwrites the same InprocServer32 value.
    const std::vector<Case> cases = {
        {"not registered", std::nullopt, REGDB_E_CLASSNOTREG, StringFromGUID(CLSID_ZavTestObject)},
        {"empty module path", "", REGDB_E_CLASSNOTREG, StringFromGUID(CLSID_ZavTestObject)},
        {"missing module file", missing, CO_E_DLLNOTFOUND, "cannot load " + missing + ": "},
        {"no entry point", plain, CO_E_ERRORINDLL, plain + " has no DllGetClassObject"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.module) {
            Set(RegistryScope::User, kClassKey + "\\InprocServer32", *c.module);
        }
        int sentinel = 0;
        void* p = &sentinel;
        EXPECT_EQ(
            CoCreateInstance(CLSID_ZavTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
            c.expected);
        EXPECT_EQ(p, nullptr);
        // The failure reason must name what went wrong, such as the class identifier or the module
        // path with the loader's text.
        EXPECT_NE(std::string(CoLastActivationError()).find(c.errorFragment), std::string::npos)
            << CoLastActivationError();
    }
    // A module path that is a number is no missing registration: say what is wrong where.
    {
        CRegistry user;
        ASSERT_EQ(user.Open(RegistryScope::User), S_OK);
        // A number where the module path belongs must give REGDB_E_INVALIDVALUE, and the reason
        // must name the key, the user store's folder and the problem.
        ASSERT_EQ(user.SetDword(kClassKey + "\\InprocServer32", "", 5), S_OK);
        void* p = nullptr;
        EXPECT_EQ(
            CoCreateInstance(CLSID_ZavTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
            REGDB_E_INVALIDVALUE);
        const std::string why = CoLastActivationError();
        for (const std::string& fragment :
             {kClassKey + "\\InprocServer32", (m_dir / "xdg").string(),
              std::string("not a string")}) {
            EXPECT_NE(why.find(fragment), std::string::npos) << why;
        }
    }
    // A success clears the reason of the last failure.
    Register(kServerPath);
    // Re-registers the real server over the number value, so the creation succeeds and the stored
    // reason is emptied.
    EXPECT_NE(Create(), nullptr);
    EXPECT_STREQ(CoLastActivationError(), "");
}

TEST_F(ActivationTest, PassesOnTheFailuresOfTheServer) {
    Register(kServerPath);
    void* p = nullptr;
    // The server cannot hand out IClassFactory through CreateInstance, and its E_NOINTERFACE comes
    // back unchanged.
    EXPECT_EQ(
        CoCreateInstance(CLSID_ZavTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &p),
        E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    auto outer = Create();
    ASSERT_NE(outer, nullptr);
    // Passing a live object as the outer unknown asks for aggregation, which the server refuses
    // with CLASS_E_NOAGGREGATION.
    EXPECT_EQ(
        CoCreateInstance(CLSID_ZavTestObject, outer.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
        CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    // A null out-pointer is refused with E_POINTER before any look-up.
    EXPECT_EQ(
        CoCreateInstance(CLSID_ZavTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
        E_POINTER);
}

TEST_F(ActivationTest, ReadsTheMergedRegistryUserStoreFirst) {
    Register(kServerPath, RegistryScope::Machine);
    EXPECT_NE(Create(), nullptr);  // a machine-wide registration serves every user

    // The user store now names a module that does not exist. CO_E_DLLNOTFOUND for that path proves
    // the user value shadows the working machine value.
    const std::string shadow = (m_dir / "user-copy.so").string();
    Set(RegistryScope::User, kClassKey + "\\InprocServer32", shadow);
    void* p = nullptr;
    EXPECT_EQ(
        CoCreateInstance(CLSID_ZavTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
        CO_E_DLLNOTFOUND);
    EXPECT_NE(std::string(CoLastActivationError()).find(shadow), std::string::npos);
}

TEST_F(ActivationTest, ACorruptMachineStoreDoesNotBlockAUserRegistration) {
    Register(kServerPath);
    const fs::path machineStore = m_dir / "etc" / "registry.json";
    fs::create_directories(machineStore.parent_path());
    // Writes truncated JSON, so the machine store cannot be parsed.
    std::ofstream(machineStore) << "{\"version\": 1, \"keys\": ";
    // The class and ProgID are still found because the user store, read first, holds them.
    EXPECT_NE(Create(), nullptr);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(U16(kZavTestProgId).c_str(), &clsid), S_OK);
    // What the user store does not hold may be in the machine store: the error names it.
    void* p = nullptr;
    // A class missing from the user store forces a machine store look-up, which fails with
    // REGDB_E_READREGDB and names the unreadable file.
    EXPECT_EQ(CoCreateInstance(kUnregisteredClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              REGDB_E_READREGDB);
    EXPECT_NE(std::string(CoLastActivationError()).find(machineStore.string()), std::string::npos)
        << CoLastActivationError();
}

TEST_F(ActivationTest, KeepsTheModuleLoadedAcrossCreations) {
    Register(kServerPath);
    ULONG first = 0;
    {
        auto object = Create();
        ASSERT_NE(object, nullptr);
        // Ends the scope, releasing the only object of the module.
        first = object->ObjectsCreated();
    }
    // Every object of the module is gone now; its state must survive to the next creation.
    auto object = Create();
    ASSERT_NE(object, nullptr);
    // The module's count continued from `first`, so its state, and with it the module, stayed in
    // memory while no object existed.
    EXPECT_EQ(object->ObjectsCreated(), first + 1);
    // With RTLD_NOLOAD, dlopen returns a handle only if the library is already loaded.
    void* handle = ::dlopen(kServerPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(handle, nullptr);
    if (handle != nullptr) {
        ::dlclose(handle);  // drops only the reference RTLD_NOLOAD added
    }

    // Concurrent first and later creations share the one loaded module.
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Four threads each create 25 objects at once, covering the race between a first load and
        // later creations.
        threads.emplace_back([] {
            for (int i = 0; i < kEach; ++i) {
                EXPECT_NE(Create(), nullptr);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Counts the objects: `first`, then first + 1, then 4 × 25 = 100 more from the threads, so
    // this last creation reports first + 2 + 100.
    EXPECT_EQ(Create()->ObjectsCreated(), first + 2 + kThreads * kEach);
}

//! An object of this test whose running behaviour is chosen per case.
class CLocalObject final : public IRunnableObject {
  public:
    // `runnable` decides whether QueryInterface offers IRunnableObject; `runResult` is what Run
    // returns.
    CLocalObject(bool runnable, HRESULT runResult) : m_runnable(runnable), m_runResult(runResult) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || (m_runnable && iid == IID_IRunnableObject)) {
            *object = static_cast<IRunnableObject*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    // The object lives on the stack, so Release only counts and never deletes; the tests read
    // m_refs to check for balanced references.
    ULONG Release() override { return --m_refs; }
    HRESULT GetRunningClass(CLSID*) override { return E_NOTIMPL; }
    HRESULT Run(void*) override {
        ++m_runs;
        return m_runResult;
    }
    BOOL IsRunning() override { return m_runs > 0; }
    HRESULT LockRunning(BOOL, BOOL) override { return S_OK; }
    HRESULT SetContainedObject(BOOL) override { return S_OK; }

    // Public so that tests can check the reference count and the number of Run calls.
    ULONG m_refs = 1;
    int m_runs = 0;

  private:
    bool m_runnable;
    HRESULT m_runResult;
};

TEST_F(ActivationTest, OleRunRunsObjectsThatCanRun) {
    struct Case {
        bool runnable;
        HRESULT runResult;
        HRESULT expected;
        int runs;
    };
    // An object without IRunnableObject succeeds without a run; a runnable one is run once and its
    // Run result, success or E_FAIL, is passed on.
    for (const Case& c :
         {Case{false, S_OK, S_OK, 0}, Case{true, S_OK, S_OK, 1}, Case{true, E_FAIL, E_FAIL, 1}}) {
        SCOPED_TRACE(testing::Message() << c.runnable << " " << c.runResult);
        CLocalObject object(c.runnable, c.runResult);
        EXPECT_EQ(OleRun(&object), c.expected);
        EXPECT_EQ(object.m_runs, c.runs);
        // The count returns to 1 only if OleRun released the IRunnableObject it queried.
        EXPECT_EQ(object.m_refs, 1u);  // the interface OleRun asked for is given back
    }
    EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);

    // Through a created object, as a client does it.
    Register(kServerPath);
    void* p = nullptr;
    // 23 is the full context checked by the static_assert above.
    ASSERT_EQ(CoCreateInstance(CLSID_ZavTestObject, nullptr, 23, IID_IUnknown, &p), S_OK);
    auto unknown = Adopt<IUnknown>(p);
    EXPECT_EQ(OleRun(unknown.get()), S_OK);
    ASSERT_EQ(unknown->QueryInterface(IID_IZavTestObject, &p), S_OK);
    // RunCount reads the server's own record that OleRun reached its Run.
    EXPECT_EQ(Adopt<IZavTestObject>(p)->RunCount(), 1u);
}

TEST_F(ActivationTest, ResolvesProgIds) {
    Register(kServerPath);
    const CLSID other{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
    // ZavTest.Both has both a CLSID and a CurVer, each leading to a different class.
    Set(RegistryScope::User, "ZavTest.Both\\CLSID", StringFromGUID(other));
    Set(RegistryScope::User, "ZavTest.Both\\CurVer", kZavTestProgId);
    Set(RegistryScope::User, "ZavTest.Chain\\CurVer", kZavTestIndependentProgId);
    // Points CurVer at itself; because CurVer is followed only once, the look-up ends without a
    // CLSID instead of looping.
    Set(RegistryScope::User, "ZavTest.Loop\\CurVer", "ZavTest.Loop");
    Set(RegistryScope::User, "ZavTest.Bad\\CLSID", "not a class id");
    Set(RegistryScope::User, "ZavTest.Dangling\\CurVer", "ZavTest.Gone.1");

    struct Case {
        const char* progid;
        HRESULT expected;
        CLSID clsid;
    };
    // ProgIDs match without regard to case. Chain needs two CurVer steps and Dangling points to a
    // ProgID with no key, so both fail, as do a malformed identifier, a missing ProgID and an
    // empty one.
    const std::vector<Case> cases = {
        {"ZavTest.Object.1", S_OK, CLSID_ZavTestObject},
        {"zavtest.OBJECT.1", S_OK, CLSID_ZavTestObject},
        {"ZavTest.Object", S_OK, CLSID_ZavTestObject},  // through CurVer
        {"ZavTest.Both", S_OK, other},                  // its own CLSID wins over CurVer
        {"ZavTest.Chain", CO_E_CLASSSTRING, {}},        // CurVer is followed once only
        {"ZavTest.Loop", CO_E_CLASSSTRING, {}},
        {"ZavTest.Bad", CO_E_CLASSSTRING, {}},
        {"ZavTest.Dangling", CO_E_CLASSSTRING, {}},
        {"ZavTest.Missing", CO_E_CLASSSTRING, {}},
        {"", CO_E_CLASSSTRING, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progid);
        // Set to GUID_NULL first so that a case cannot pass on a value left from an earlier one.
        CLSID clsid = GUID_NULL;
        EXPECT_EQ(CLSIDFromProgID(U16(c.progid).c_str(), &clsid), c.expected);
        if (SUCCEEDED(c.expected)) {
            EXPECT_EQ(clsid, c.clsid);
        }
    }
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);
    EXPECT_EQ(CLSIDFromProgID(u"ZavTest.Object", nullptr), E_INVALIDARG);

    // Creating by the version-independent ProgID, as a client does it.
    ASSERT_EQ(CLSIDFromProgID(u"ZavTest.Object", &clsid), S_OK);
    void* p = nullptr;
    // The class identifier found through CurVer creates the object, and a fresh object reports no
    // runs.
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, 23, IID_IZavTestObject, &p), S_OK);
    EXPECT_EQ(Adopt<IZavTestObject>(p)->RunCount(), 0u);
}

TEST_F(ActivationTest, FindsTheProgIdOfAClass) {
    Register(kServerPath);
    OLECHAR* progid = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_ZavTestObject, &progid), S_OK);
    CComBSTR owned;
    owned.Attach(progid);  // a BSTR, freed with SysFreeString
    EXPECT_EQ(owned.ToUtf8(), kZavTestProgId);
    EXPECT_EQ(owned.Length(), std::string_view(kZavTestProgId).size());

    // Pointing progid at a live string proves that a failed call writes null; `owned` still frees
    // that string.
    progid = owned;
    EXPECT_EQ(ProgIDFromCLSID(kUnregisteredClass, &progid), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(progid, nullptr);
    EXPECT_EQ(ProgIDFromCLSID(CLSID_ZavTestObject, nullptr), E_POINTER);
}

TEST(ActivationInit, CountsInitialisationsPerThread) {
    // Traces the count: 0, then init gives 1 (S_OK) and 2 (S_FALSE); the other thread has its own
    // count and gets S_OK; one uninit leaves 1, so init gives S_FALSE at 2; two uninits reach 0
    // and init is S_OK again.
    CoUninitialize();  // on an uninitialised thread: no effect, the count stays at zero
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    HRESULT other = E_FAIL;
    std::thread([&] {
        other = CoInitialize(nullptr);
        CoUninitialize();
    }).join();
    EXPECT_EQ(other, S_OK);
    CoUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);  // one initialisation was still open
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
}

TEST_F(ActivationTest, RegsvrRegistersAndUnregistersAServer) {
    // Runs regsvr from the server's own folder with only the file name, to check that the relative
    // name is stored as an absolute path.
    const fs::path server(kServerPath);
    // A relative module name is registered by its absolute path.
    SProcessResult r =
        RunProcess(ShellCommand("cd '" + server.parent_path().string() + "' && '" REGSVR_PATH "' " +
                                server.filename().string()),
                   {.mergeStderr = true});
    // The machine store's folder can be created here, so the machine store is written.
    const std::string machineStore = (m_dir / "etc" / "registry.json").string();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // With no option and no scope in the environment, regsvr writes the machine store here and
    // names the store in its output.
    EXPECT_EQ(r.out, "regsvr: registered " + kServerPath + " in " + machineStore + "\n");

    CRegistry merged;
    ASSERT_EQ(merged.Open(RegistryScope::Merged), S_OK);
    EXPECT_EQ(merged.GetValue(kClassKey + "\\InprocServer32"), kServerPath);
    CLSID clsid = GUID_NULL;
    ASSERT_EQ(CLSIDFromProgID(u"ZavTest.Object", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_ZavTestObject);
    EXPECT_NE(Create(), nullptr);

    // Unregistration must remove the class key and both ProgIDs, so creation and every ProgID
    // look-up fail afterwards.
    r = RunRegsvr("-u '" + kServerPath + "'");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "regsvr: unregistered " + kServerPath + " from " + machineStore + "\n");
    void* p = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ZavTestObject, nullptr, 23, IID_IUnknown, &p),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CLSIDFromProgID(u"ZavTest.Object", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(u"ZavTest.Object.1", &clsid), CO_E_CLASSSTRING);
    EXPECT_FALSE(merged.KeyExists(kClassKey));
}

TEST_F(ActivationTest, RegsvrFailsClearly) {
    const std::string missing = (m_dir / "missing.so").string();
    const std::string plain = PlainLibraryPath();
    ASSERT_FALSE(plain.empty());
    struct Case {
        std::string args;
        int exitCode;
        std::string fragment;
    };
    // Bad usage exits with 2, --help with 0 and its usage line, and load or entry-point failures
    // exit with 1 and name the module.
    const std::vector<Case> cases = {
        {"", 2, "Usage: regsvr"},
        {"-x '" + kServerPath + "'", 2, "Usage: regsvr"},
        {"a.so b.so", 2, "Usage: regsvr"},
        {"--user --machine '" + kServerPath + "'", 2, "Usage: regsvr"},
        {"--help", 0, "Usage: regsvr [-u] [--user | --machine] MODULE.so"},
        {"'" + missing + "'", 1, "regsvr: cannot load " + missing + ": "},
        {"'" + plain + "'", 1, "regsvr: " + plain + " has no DllRegisterServer"},
        {"-u '" + plain + "'", 1, "regsvr: " + plain + " has no DllUnregisterServer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const SProcessResult r = RunRegsvr(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        EXPECT_NE(r.out.find(c.fragment), std::string::npos) << r.out;
    }

    // A scope that is neither "user" nor "machine" is refused before anything is written.
    for (const char* scope : {"system", "User", "machine "}) {
        SCOPED_TRACE(scope);
        const SProcessResult r =
            RunProcess({REGSVR_PATH, kServerPath},
                       {.env = {{"ZAV_REGISTRATION_SCOPE", scope}}, .mergeStderr = true});
        EXPECT_EQ(r.exitCode, 2) << r.out;
        EXPECT_NE(r.out.find("ZAV_REGISTRATION_SCOPE"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(m_dir / "etc"));
        EXPECT_FALSE(fs::exists(m_dir / "xdg"));
    }

    // Both stores below a plain file: the server's own registration fails and says how.
    const fs::path blocker = m_dir / "blocker";
    // A plain file where a folder is needed means neither store's folders can be created.
    std::ofstream(blocker) << "x";
    ::setenv("XDG_DATA_HOME", blocker.c_str(), 1);
    ::setenv("ZAV_MACHINE_REGISTRY", (blocker / "registry.json").c_str(), 1);
    // The registration writes nothing, and regsvr reports DllRegisterServer's failure code with
    // its text.
    const SProcessResult r = RunRegsvr("'" + kServerPath + "'");
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(r.out,
              "regsvr: DllRegisterServer failed: 0x80040151 (the class registry cannot be "
              "written)\n")
        << r.out;
}

TEST_F(ActivationTest, RegsvrWritesTheStoreItIsToldTo) {
    // The user store path inside the isolated folder, under the XDG data folder.
    const std::string userStore = (m_dir / "xdg" / "zav" / "registry.json").string();
    const fs::path machineStore = m_dir / "etc" / "registry.json";
    // The machine store could be written, yet --user keeps the registration per user.
    SProcessResult r = RunRegsvr("--user '" + kServerPath + "'");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "regsvr: registered " + kServerPath + " in " + userStore + "\n");
    EXPECT_FALSE(fs::exists(machineStore));
    CRegistry user;
    ASSERT_EQ(user.Open(RegistryScope::User), S_OK);
    EXPECT_EQ(user.GetValue(kClassKey + "\\InprocServer32"), kServerPath);
    EXPECT_NE(Create(), nullptr);

    // Unregistering with --user removes the class key from the user store it was written to.
    r = RunRegsvr("-u --user '" + kServerPath + "'");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "regsvr: unregistered " + kServerPath + " from " + userStore + "\n");
    EXPECT_FALSE(user.KeyExists(kClassKey));

    // --machine insists on the machine store even where it cannot be written, and
    // overrides the choice made in the environment.
    const fs::path blocker = m_dir / "blocker";
    std::ofstream(blocker) << "x";
    ::setenv("ZAV_MACHINE_REGISTRY", (blocker / "zav" / "registry.json").c_str(), 1);
    ::setenv("ZAV_REGISTRATION_SCOPE", "user", 1);
    // --machine must fail on the blocked machine store instead of falling back to the user store,
    // even though the environment asks for user scope.
    r = RunRegsvr("--machine '" + kServerPath + "'");
    EXPECT_EQ(r.exitCode, 1) << r.out;
    // rfind from position 0 checks that the output begins with the failure line.
    EXPECT_EQ(r.out.rfind("regsvr: DllRegisterServer failed: 0x80040151 (the class registry "
                          "cannot be written)\n",
                          0),
              0u)
        << r.out;
    EXPECT_FALSE(user.KeyExists(kClassKey));

    // Without an option the choice in the environment holds.
    r = RunRegsvr("'" + kServerPath + "'");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "regsvr: registered " + kServerPath + " in " + userStore + "\n");
}

}  // namespace
