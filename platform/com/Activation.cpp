#include "platform/com/Activation.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/com/Bstr.h"
#include "platform/com/GuardedCall.h"
#include "platform/com/Registry.h"

namespace {

thread_local int t_initCount = 0;
thread_local std::string t_lastError;

HRESULT Fail(HRESULT hr, std::string message) {
    t_lastError = std::move(message);
    return hr;
}

//! The default value of a key in the merged view, or nullopt when the key or the value is
//! missing, with `result` S_OK. A store that cannot be read (REGDB_E_READREGDB) or a value
//! that is not a string (REGDB_E_INVALIDVALUE) sets `result` and the thread's last error.
std::optional<std::string> MergedValue(const std::string& keyPath, HRESULT& result) {
    zav::reg::CRegistry registry;
    result = registry.Open(zav::reg::RegistryScope::Merged);
    if (FAILED(result)) {
        t_lastError = registry.LastError();
        return std::nullopt;
    }
    zav::reg::RegValue value;
    const HRESULT hr = registry.QueryValue(keyPath, {}, value);
    if (hr == REGDB_E_KEYMISSING || hr == REGDB_E_INVALIDVALUE || hr == E_INVALIDARG) {
        return std::nullopt;  // nothing registered there (or a name that cannot be a key)
    }
    if (FAILED(hr)) {
        result = Fail(hr, registry.LastError());
        return std::nullopt;
    }
    if (value.type != zav::reg::RegValueType::String) {
        result = Fail(REGDB_E_INVALIDVALUE, "the default value of " + keyPath + " in " +
                                                registry.LastStore() + " is not a string");
        return std::nullopt;
    }
    return value.text;
}

std::string ClassKey(REFCLSID clsid) {
    return "CLSID\\" + StringFromGUID(clsid);
}

struct DlCloser {
    void operator()(void* handle) const { ::dlclose(handle); }
};

// Modules loaded by activation, by the path registered for them. Objects of a module may
// outlive every reference activation knows of, so the handles are never closed: a loaded
// module stays for the life of the process, by design.
std::mutex g_modulesMutex;
std::map<std::string, DllGetClassObjectFn, std::less<>> g_modules;

HRESULT EntryPointOf(const std::string& path, DllGetClassObjectFn& entry) {
    std::lock_guard lock(g_modulesMutex);
    if (auto it = g_modules.find(path); it != g_modules.end()) {
        entry = it->second;
        return S_OK;
    }
    std::unique_ptr<void, DlCloser> handle(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!handle) {
        const char* why = ::dlerror();
        return Fail(CO_E_DLLNOTFOUND, "cannot load " + path + ": " + (why ? why : "unknown error"));
    }
    ::dlerror();
    void* symbol = ::dlsym(handle.get(), "DllGetClassObject");
    if (symbol == nullptr) {
        return Fail(CO_E_ERRORINDLL, path + " has no DllGetClassObject");
    }
    entry = reinterpret_cast<DllGetClassObjectFn>(symbol);
    g_modules.emplace(path, entry);
    handle.release();  // kept for the process, see above
    return S_OK;
}

HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID iid, void** object) {
    if ((clsctx & CLSCTX_INPROC_SERVER) == 0) {
        return Fail(REGDB_E_CLASSNOTREG, "only in-process servers can be activated");
    }
    HRESULT hr = S_OK;
    const std::string key = ClassKey(clsid) + "\\InprocServer32";
    const std::optional<std::string> path = MergedValue(key, hr);
    if (FAILED(hr)) {
        return hr;
    }
    if (!path || path->empty()) {
        return Fail(REGDB_E_CLASSNOTREG, "class " + StringFromGUID(clsid) + " is not registered");
    }
    DllGetClassObjectFn entry = nullptr;
    if (hr = EntryPointOf(*path, entry); FAILED(hr)) {
        return hr;
    }
    IClassFactory* factory = nullptr;
    hr = entry(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr) || factory == nullptr) {
        return Fail(FAILED(hr) ? hr : E_UNEXPECTED,
                    "DllGetClassObject of " + *path + " gave no class factory");
    }
    hr = factory->CreateInstance(outer, iid, object);
    factory->Release();
    if (FAILED(hr)) {
        *object = nullptr;
        return Fail(hr, "the class factory of " + StringFromGUID(clsid) + " failed");
    }
    return hr;
}

// The runtime's entry points are called across module boundaries and never throw; what
// they catch is also the thread's last error.
template <typename Body>
HRESULT Guarded(Body&& body) {
    t_lastError.clear();
    return GuardedCall(std::forward<Body>(body), [](const CaughtException& caught) {
        return caught.hr == E_OUTOFMEMORY ? Fail(E_OUTOFMEMORY, "out of memory")
                                          : Fail(E_UNEXPECTED, "unexpected exception");
    });
}

}  // namespace

HRESULT CoInitialize(void* /*reserved*/) {
    return ++t_initCount == 1 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (t_initCount > 0) {
        --t_initCount;
    }
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    return Guarded([&] { return CreateInstance(clsid, outer, clsctx, iid, object); });
}

const char* CoLastActivationError() {
    return t_lastError.c_str();
}

HRESULT CLSIDFromProgID(const OLECHAR* progid, CLSID* clsid) {
    if (progid == nullptr || clsid == nullptr) {
        return E_INVALIDARG;
    }
    return Guarded([&] {
        const std::string name = Utf16ToUtf8(progid);
        // A ProgID is one key name at the root; a separator would walk into other keys.
        if (name.empty() || name.find('\\') != std::string::npos) {
            return Fail(CO_E_CLASSSTRING, "malformed ProgID \"" + name + "\"");
        }
        HRESULT hr = S_OK;
        std::optional<std::string> text = MergedValue(name + "\\CLSID", hr);
        if (FAILED(hr)) {
            return hr;
        }
        if (!text) {
            const std::optional<std::string> current = MergedValue(name + "\\CurVer", hr);
            if (FAILED(hr)) {
                return hr;
            }
            if (current && !current->empty() && current->find('\\') == std::string::npos) {
                text = MergedValue(*current + "\\CLSID", hr);
                if (FAILED(hr)) {
                    return hr;
                }
            }
        }
        if (!text || !GuidFromString(*text, clsid)) {
            return Fail(CO_E_CLASSSTRING, "ProgID \"" + name + "\" names no class");
        }
        return S_OK;
    });
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, OLECHAR** progid) {
    if (progid == nullptr) {
        return E_POINTER;
    }
    *progid = nullptr;
    return Guarded([&] {
        HRESULT hr = S_OK;
        const std::optional<std::string> text = MergedValue(ClassKey(clsid) + "\\ProgID", hr);
        if (FAILED(hr)) {
            return hr;
        }
        if (!text || text->empty()) {
            return Fail(REGDB_E_CLASSNOTREG, "class " + StringFromGUID(clsid) + " has no ProgID");
        }
        *progid = SysAllocStringUtf8(*text);
        return *progid != nullptr ? S_OK : Fail(E_OUTOFMEMORY, "out of memory");
    });
}

HRESULT OleRun(IUnknown* object) {
    if (object == nullptr) {
        return E_INVALIDARG;
    }
    IRunnableObject* runnable = nullptr;
    if (FAILED(object->QueryInterface(IID_IRunnableObject, reinterpret_cast<void**>(&runnable))) ||
        runnable == nullptr) {
        return S_OK;
    }
    const HRESULT hr = runnable->Run(nullptr);
    runnable->Release();
    return hr;
}
