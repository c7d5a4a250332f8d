// The library's exported entry points: class objects, unloading and self-registration.

#include <string>

#include "platform/com/ClassFactory.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/GuardedCall.h"
#include "platform/com/UnknownImpl.h"
#include "zavlib/client/IZAV.h"
#include "zavlib/generator/Registration.h"
#include "zavlib/generator/ZAV.h"
#include "zavlib/generator/ZAVLIBModule.h"

namespace {

// The class object of the generator object. It lives as long as the library; its
// references and server locks keep the library in use.
class CZAVClassFactory final
    : public CQueryInterfaceImpl<ComInterface<IClassFactory, IID_IClassFactory>> {
  public:
    ULONG AddRef() override {
        CZAVLIBModule::Instance().Lock();
        return 2;
    }
    ULONG Release() override {
        CZAVLIBModule::Instance().Unlock();
        return 1;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        return CZAV::CreateInstance(outer, iid, object);
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock != 0) {
            CZAVLIBModule::Instance().Lock();
        } else {
            CZAVLIBModule::Instance().Unlock();
        }
        return S_OK;
    }
};

CZAVClassFactory g_classFactory;

HRESULT Registration(bool add) {
    return GuardedCall(
        [add] {
            const std::string path = CZAVLIBModule::ModulePath();
            if (path.empty()) {
                return ReportComError(nullptr, "cannot find the library's own file", GUID_NULL,
                                      E_UNEXPECTED);
            }
            std::string error;
            zav::reg::RegistryScope scope = zav::reg::RegistryScope::User;
            HRESULT hr = zav::reg::ChooseWritableScope(scope, error);
            if (SUCCEEDED(hr)) {
                hr = RegisterServer(scope, path, add, error);
            }
            if (FAILED(hr)) {
                return ReportComError(nullptr, error.empty() ? nullptr : error.c_str(), GUID_NULL,
                                      hr);
            }
            return hr;
        },
        // A failure that explains itself leaves its message in an error object.
        [](const CaughtException& caught) {
            return caught.what != nullptr
                       ? ReportComError(nullptr, caught.what, GUID_NULL, caught.hr)
                       : caught.hr;
        });
}

}  // namespace

// The entry points are the library's only visible symbols.
#define ZAV_EXPORT __attribute__((visibility("default")))

extern "C" {

ZAV_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (clsid != CLSID_ZAV) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return g_classFactory.QueryInterface(iid, object);
}

ZAV_EXPORT HRESULT DllCanUnloadNow() {
    return CZAVLIBModule::Instance().GetLockCount() == 0 ? S_OK : S_FALSE;
}

ZAV_EXPORT HRESULT DllRegisterServer() {
    return Registration(true);
}

ZAV_EXPORT HRESULT DllUnregisterServer() {
    return Registration(false);
}

}  // extern "C"
