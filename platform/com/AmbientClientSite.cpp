#include "AmbientClientSite.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "Dispatch.h"
#include "Variant.h"

namespace {

//! Reference counting shared by the objects of this file: atomic, deleting with the last
//! reference.
class CRefCount {
  public:
    ULONG Add() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    //! The references left; the caller deletes the object at zero.
    ULONG Drop() { return m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1; }

  private:
    std::atomic<ULONG> m_refs{1};
};

class CAmbientClientSite final : public IOleClientSite, public IDispatch {
  public:
    static CAmbientClientSite* Create(bool userMode) {
        return new (std::nothrow) CAmbientClientSite(userMode);
    }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == IID_IOleClientSite) {
            // One IUnknown pointer for every query: the object's identity.
            *object = static_cast<IOleClientSite*>(this);
        } else if (iid == IID_IDispatch) {
            *object = static_cast<IDispatch*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return m_refs.Add(); }
    ULONG Release() override {
        const ULONG left = m_refs.Drop();
        if (left == 0) {
            delete this;
        }
        return left;
    }

    // The container behind this site has no document to save, show or lay out.
    HRESULT SaveObject() override { return S_OK; }
    HRESULT ShowObject() override { return S_OK; }
    HRESULT OnShowWindow(BOOL /*show*/) override { return S_OK; }
    HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }

    HRESULT GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) {
            return E_POINTER;
        }
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT /*index*/, LCID /*lcid*/, ITypeInfo** info) override {
        if (info != nullptr) {
            *info = nullptr;
        }
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID /*iid*/, OLECHAR** /*names*/, UINT count, LCID /*lcid*/,
                          DISPID* dispids) override {
        if (dispids != nullptr) {
            std::fill_n(dispids, count, DISPID_UNKNOWN);
        }
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID dispid, REFIID /*iid*/, LCID /*lcid*/, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* /*excepinfo*/, UINT* /*argError*/) override {
        // Ambient properties are read-only: a put of the user mode is no member either.
        if (dispid != DISPID_AMBIENT_USERMODE || (flags & DISPATCH_PROPERTYGET) == 0) {
            return DISP_E_MEMBERNOTFOUND;
        }
        if (params != nullptr && params->cArgs != 0) {
            return DISP_E_BADPARAMCOUNT;
        }
        if (result == nullptr) {
            return E_POINTER;
        }
        VariantInit(result);
        result->vt = VT_BOOL;
        result->boolVal = m_bUserMode ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

  private:
    explicit CAmbientClientSite(bool userMode) : m_bUserMode(userMode) {}
    ~CAmbientClientSite() = default;

    CRefCount m_refs;
    const bool m_bUserMode;
};

}  // namespace

HRESULT CreateAmbientClientSite(bool userMode, IOleClientSite** site) {
    if (site == nullptr) {
        return E_INVALIDARG;
    }
    *site = CAmbientClientSite::Create(userMode);
    return *site != nullptr ? S_OK : E_OUTOFMEMORY;
}
