// A small in-process server for the activation tests: one class that is runnable and counts
// its runs, with self-registration through the class registry.

#include "testing/testserver/TestServer.h"

#include <dlfcn.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/GuardedCall.h"
#include "platform/com/Registry.h"
#include "platform/com/UnknownImpl.h"

namespace {

// Objects not yet destroyed. DllCanUnloadNow requires this and the lock count to be zero.
std::atomic<ULONG> g_objectsAlive{0};
// Never decremented, so ObjectsCreated reports every object made since the module loaded.
std::atomic<ULONG> g_objectsCreated{0};
// Raised by the factory's AddRef and by LockServer(TRUE); lowered by its Release and by
// LockServer(FALSE).
std::atomic<LONG> g_serverLocks{0};

class CTestObject final : public CUnknownImpl<ComInterface<IRunnableObject, IID_IRunnableObject>,
                                              ComInterface<IZavTestObject, IID_IZavTestObject>> {
  public:
    CTestObject() {
        ++g_objectsAlive;
        ++g_objectsCreated;
    }

    HRESULT GetRunningClass(CLSID* clsid) override {
        if (clsid == nullptr) {
            return E_INVALIDARG;
        }
        *clsid = CLSID_ZavTestObject;
        return S_OK;
    }
    HRESULT Run(void* /*bindCtx*/) override {
        ++m_runs;
        return S_OK;
    }
    // True once Run has been called at least once; nothing resets it, and LockRunning does not
    // affect it.
    BOOL IsRunning() override { return m_runs > 0 ? 1 : 0; }
    HRESULT LockRunning(BOOL /*lock*/, BOOL /*lastUnlockCloses*/) override { return S_OK; }
    HRESULT SetContainedObject(BOOL /*contained*/) override { return S_OK; }

    ULONG RunCount() override { return m_runs; }
    ULONG ObjectsCreated() override { return g_objectsCreated; }

  private:
    // Private, so no caller outside the class can delete the object directly. Destruction lowers
    // the alive count that DllCanUnloadNow checks.
    ~CTestObject() { --g_objectsAlive; }

    std::atomic<ULONG> m_runs{0};
};

// The class object lives as long as the module, so its reference count only pins the server.
class CTestFactory final
    : public CQueryInterfaceImpl<ComInterface<IClassFactory, IID_IClassFactory>> {
  public:
    // These return the server lock count, not a per-object count. The factory is a static global
    // and is never deleted.
    ULONG AddRef() override { return static_cast<ULONG>(++g_serverLocks); }
    ULONG Release() override { return static_cast<ULONG>(--g_serverLocks); }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        auto* created = new CTestObject;  // reference counted: starts at one
        const HRESULT hr = static_cast<IRunnableObject*>(created)->QueryInterface(iid, object);
        // QueryInterface adds its own reference on success, and this drops the creation reference.
        // The caller then holds the only reference, and on failure the object is destroyed at
        // once.
        static_cast<IRunnableObject*>(created)->Release();
        return hr;
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock != 0) {
            ++g_serverLocks;
        } else {
            --g_serverLocks;
        }
        return S_OK;
    }
};

// Besides serving class requests, its address lets dladdr find the file of this module.
CTestFactory g_factory;

zav::reg::RegScriptKey Key(std::string name, std::optional<std::string> value,
                           std::vector<zav::reg::RegScriptKey> subkeys = {},
                           zav::reg::RegKeyFlag flag = zav::reg::RegKeyFlag::None) {
    // The fourth member is left empty for every key built here.
    return {std::move(name), flag, std::move(value), {}, std::move(subkeys)};
}

// Three top-level keys: the versioned ProgID naming the CLSID, the version-independent ProgID
// whose CurVer names the versioned one, and CLSID\{class} with InprocServer32 set to %MODULE%. The
// shared CLSID key is flagged NoRemove and the class key ForceRemove.
zav::reg::RegScript Script() {
    using zav::reg::RegKeyFlag;
    const std::string clsid = StringFromGUID(CLSID_ZavTestObject);
    zav::reg::RegScript script;
    script.keys.push_back(Key(kZavTestProgId, "ZAV test object", {Key("CLSID", clsid)}));
    script.keys.push_back(
        Key(kZavTestIndependentProgId, "ZAV test object", {Key("CurVer", kZavTestProgId)}));
    script.keys.push_back(
        Key("CLSID", std::nullopt,
            {Key(clsid, "ZAV test object",
                 {Key("InprocServer32", "%MODULE%"), Key("ProgID", kZavTestProgId),
                  Key("VersionIndependentProgID", kZavTestIndependentProgId)},
                 RegKeyFlag::ForceRemove)},
            RegKeyFlag::NoRemove));
    return script;
}

HRESULT Registration(bool add) {
    Dl_info info{};
    // dladdr on g_factory gives the path of the loaded module, which replaces %MODULE%. Without it
    // there is nothing to register.
    if (::dladdr(&g_factory, &info) == 0 || info.dli_fname == nullptr) {
        return E_UNEXPECTED;
    }
    return GuardedCall(
        [&] {
            const zav::reg::RegReplacements replacements{{"MODULE", info.dli_fname}};
            zav::reg::RegistryScope scope = zav::reg::RegistryScope::User;
            std::string error;
            // The User default may be changed by ChooseWritableScope; any failure it reports is
            // returned as is.
            if (const HRESULT hr = zav::reg::ChooseWritableScope(scope, error); FAILED(hr)) {
                return hr;
            }
            return add ? zav::reg::RegisterScript(scope, Script(), replacements, error)
                       : zav::reg::UnregisterScript(scope, Script(), replacements, error);
        },
        // Whatever the registry code throws is reported as a want of memory.
        [](const CaughtException&) { return E_OUTOFMEMORY; });
}

}  // namespace

extern "C" {

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    // Only the one test class is served; any other CLSID is refused before the factory is touched.
    if (clsid != CLSID_ZavTestObject) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return g_factory.QueryInterface(iid, object);
}

HRESULT DllCanUnloadNow() {
    // A reference to the factory handed out by DllGetClassObject counts as a server lock, so it
    // also keeps the module loaded.
    return g_objectsAlive == 0 && g_serverLocks == 0 ? S_OK : S_FALSE;
}

HRESULT DllRegisterServer() {
    return Registration(true);
}

HRESULT DllUnregisterServer() {
    return Registration(false);
}
}
