/*
 * The variant functions declared in Variant.h: clearing, deep copying, array length and conversion
 * to VT_I4. VariantClear and VariantCopy branch on the tag into three kinds of ownership: arrays
 * go through SafeArrayDestroy/SafeArrayCopy, strings through SysFreeString/SysAllocStringLen, and
 * interfaces through ComRelease/ComAddRef. Tags listed in IsPlainValue need no such work, and any
 * other tag fails with DISP_E_BADVARTYPE. VariantChangeType goes through ToLong, which reads
 * strings with a process-wide "C" locale and rounds reals half to even through RoundToLong.
 */
#include "platform/com/Variant.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "platform/com/Bstr.h"
#include "platform/com/Dispatch.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Unknown.h"

namespace {

// Tags whose value owns nothing: a bitwise copy duplicates them, and clearing has nothing to free.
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

// VT_ARRAY is a flag combined with the element type, e.g. VT_ARRAY | VT_I4 is 0x2003, so a test on
// the bit catches arrays of every element type.
bool IsArray(VARTYPE vt) {
    return (vt & VT_ARRAY) != 0;
}

// The two interface tags use different union members, but both are read as IUnknown for counting.
IUnknown* InterfaceOf(const VARIANT& var) {
    return var.vt == VT_DISPATCH ? static_cast<IUnknown*>(var.pdispVal) : var.punkVal;
}

//! The "C" locale, owned: numbers are read with it whatever locale the process has set.
class CCLocale {
  public:
    // newlocale returns null on failure; the destructor and Get both allow for that.
    CCLocale() : m_locale(::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {}
    ~CCLocale() {
        if (m_locale != static_cast<locale_t>(nullptr)) {
            ::freelocale(m_locale);
        }
    }
    CCLocale(const CCLocale&) = delete;
    CCLocale& operator=(const CCLocale&) = delete;

    //! Null when the locale could not be made (out of memory).
    locale_t Get() const { return m_locale; }

  private:
    locale_t m_locale;
};

locale_t CLocale() {
    // Made once on first use; a failed creation stays null for the whole process, so every later
    // ParseLong returns E_OUTOFMEMORY.
    static const CCLocale s_locale;
    return s_locale.Get();
}

// Example: 2.5 gives 2 and 3.5 gives 4; 2147483647.5 rounds to 2147483648, above the LONG maximum,
// so it returns DISP_E_OVERFLOW and *out is left untouched.
HRESULT RoundToLong(double value, LONG* out) {
    // nearbyint rounds half to even in the default rounding mode, which nothing here changes.
    const double rounded = std::nearbyint(value);
    // Written so that NaN fails as well.
    if (!(rounded >= static_cast<double>(std::numeric_limits<LONG>::min()) &&
          rounded <= static_cast<double>(std::numeric_limits<LONG>::max()))) {
        return DISP_E_OVERFLOW;
    }
    *out = static_cast<LONG>(rounded);
    return S_OK;
}

HRESULT ParseLong(BSTR text, LONG* out) {
    const std::string utf8 = Utf16ToUtf8(BstrView(text));
    std::string_view number(utf8);
    // Only spaces and tabs are trimmed; an empty string or one of blanks alone is a type mismatch.
    const auto first = number.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return DISP_E_TYPEMISMATCH;
    }
    // find_last_not_of cannot be npos here because a non-blank character exists, e.g. " 12\t"
    // becomes "12".
    number = number.substr(first, number.find_last_not_of(" \t") - first + 1);
    // Only the characters of a decimal number: strtod alone would also take hexadecimal
    // numbers, "inf" and "nan", and skip other leading white space.
    if (number.find_first_not_of("0123456789.eE+-") != std::string_view::npos) {
        // Letters other than e/E, commas and any other characters fail here, before the locale is
        // needed.
        return DISP_E_TYPEMISMATCH;
    }
    const locale_t c = CLocale();
    if (c == static_cast<locale_t>(nullptr)) {
        return E_OUTOFMEMORY;
    }
    // strtod_l needs a NUL-terminated string, which a string_view slice does not give.
    const std::string digits(number);
    char* end = nullptr;
    // Out of range, strtod gives the largest value with the sign, which RoundToLong refuses
    // as an overflow, or a value that rounds to 0.
    const double value = ::strtod_l(digits.c_str(), &end, c);
    // The whole text must be consumed: "1-2" passes the character filter, but strtod stops at '-',
    // so it is a mismatch.
    if (end != digits.c_str() + digits.size()) {
        return DISP_E_TYPEMISMATCH;
    }
    // Exponents are read, e.g. "1e3" gives 1000.
    return RoundToLong(value, out);
}

HRESULT ToLong(const VARIANT& src, LONG* out) {
    switch (src.vt) {
        case VT_I2:
            *out = src.iVal;
            return S_OK;
        case VT_I4:
            *out = src.lVal;
            return S_OK;
        case VT_UI1:
            *out = src.bVal;
            return S_OK;
        case VT_R4:
            return RoundToLong(src.fltVal, out);
        case VT_R8:
            return RoundToLong(src.dblVal, out);
        case VT_BOOL:
            *out = src.boolVal != VARIANT_FALSE ? -1 : 0;
            return S_OK;
        case VT_BSTR:
            return ParseLong(src.bstrVal, out);
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

}  // namespace

// Assigning the zeroed variant also clears the union, so a stale pointer cannot be read back after
// init.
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
    // Tested before VT_BSTR because an array of strings carries VT_ARRAY | VT_BSTR; a null parray
    // is accepted and simply reset.
    if (IsArray(var->vt)) {
        if (var->parray != nullptr) {
            const HRESULT hr = SafeArrayDestroy(var->parray);
            if (FAILED(hr)) {
                // Returns before VariantInit, so the variant keeps its array and tag when
                // destruction fails.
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
    // Copying a variant onto itself returns S_OK without touching it.
    if (dest == src) {
        return S_OK;
    }
    // A bitwise copy covers the plain tags; the branches below then replace owned members with
    // duplicates or add a reference.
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
        // The copy shares the same object, so it needs a reference of its own.
        ComAddRef(InterfaceOf(*src));
    } else if (!IsPlainValue(src->vt)) {
        return DISP_E_BADVARTYPE;
    }
    // dest is cleared only after the copy has succeeded, so an earlier failure leaves dest intact;
    // if clearing fails, the duplicates just made are freed.
    const HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

// Reads only dimension 1. The bound calls' results are not checked; if they leave the defaults
// unchanged, 0 and -1 give length 0. Example: bounds 1..3 give 3.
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

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT /*flags*/, VARTYPE vt) {
    if (dest == nullptr || src == nullptr) {
        return E_INVALIDARG;
    }
    // VT_I4 is the only target type served.
    if (vt != VT_I4) {
        return DISP_E_TYPEMISMATCH;
    }
    LONG value = 0;
    HRESULT hr = ToLong(*src, &value);
    if (FAILED(hr)) {
        return hr;
    }
    // Only now, as dest may be src.
    hr = VariantClear(dest);
    if (FAILED(hr)) {
        return hr;
    }
    dest->vt = VT_I4;
    dest->lVal = value;
    return S_OK;
}
