#include "Variant.h"

#include <algorithm>

#include "Bstr.h"
#include "Dispatch.h"
#include "SafeArray.h"
#include "Unknown.h"

namespace {

bool IsPlainValue(VARTYPE vt) {
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_ERROR:
        case VT_BOOL:
        case VT_UI1:
            return true;
        default:
            return false;
    }
}

bool IsArray(VARTYPE vt) {
    return (vt & VT_ARRAY) != 0;
}

IUnknown* InterfaceOf(const VARIANT& var) {
    return var.vt == VT_DISPATCH ? static_cast<IUnknown*>(var.pdispVal) : var.punkVal;
}

}  // namespace

void VariantInit(VARIANT* var) {
    if (var == nullptr) {
        return;
    }
    *var = VARIANT{};
    var->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* var) {
    if (var == nullptr) {
        return E_INVALIDARG;
    }
    if (IsArray(var->vt)) {
        if (var->parray != nullptr) {
            const HRESULT hr = SafeArrayDestroy(var->parray);
            if (FAILED(hr)) {
                return hr;
            }
        }
    } else if (var->vt == VT_BSTR) {
        SysFreeString(var->bstrVal);
    } else if (var->vt == VT_UNKNOWN || var->vt == VT_DISPATCH) {
        ComRelease(InterfaceOf(*var));
    } else if (!IsPlainValue(var->vt)) {
        return DISP_E_BADVARTYPE;
    }
    VariantInit(var);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (dest == nullptr || src == nullptr) {
        return E_INVALIDARG;
    }
    if (dest == src) {
        return S_OK;
    }
    VARIANT copy = *src;
    if (IsArray(src->vt)) {
        if (src->parray != nullptr) {
            const HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
            if (FAILED(hr)) {
                return hr;
            }
        }
    } else if (src->vt == VT_BSTR) {
        if (src->bstrVal != nullptr) {
            copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
            if (copy.bstrVal == nullptr) {
                return E_OUTOFMEMORY;
            }
        }
    } else if (src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) {
        ComAddRef(InterfaceOf(*src));
    } else if (!IsPlainValue(src->vt)) {
        return DISP_E_BADVARTYPE;
    }
    const HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

int64_t VectorLength(const VARIANT& v, VARTYPE type) {
    if (v.vt != (VT_ARRAY | type) || v.parray == nullptr) {
        return -1;
    }
    LONG lower = 0;
    LONG upper = -1;
    SafeArrayGetLBound(v.parray, 1, &lower);
    SafeArrayGetUBound(v.parray, 1, &upper);
    return std::max<int64_t>(0, int64_t{upper} - lower + 1);
}
