#include "platform/com/AmbientClientSite.h"

#include <algorithm>
#include <new>

#include "platform/com/Dispatch.h"
#include "platform/com/UnknownImpl.h"
#include "platform/com/Variant.h"

namespace {

// The site is its identity: IUnknown answers with the IOleClientSite pointer.
class CAmbientClientSite final
    : public CUnknownImpl<ComInterface<IOleClientSite, IID_IOleClientSite>,
                          ComInterface<IDispatch, IID_IDispatch>> {
  public:
    static CAmbientClientSite* Create(bool userMode) {
        return new (std::nothrow) CAmbientClientSite(userMode);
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
