#pragma once

// The automation variant: a tagged value that may own a string, an array or an interface.

#include <cstdint>

#include "platform/com/ComTypes.h"

struct IUnknown;
struct IDispatch;
struct SAFEARRAY;

using VARTYPE = uint16_t;

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R4 = 4;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_ERROR = 10;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_ARRAY = 0x2000;

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        BYTE bVal;
        int16_t iVal;
        LONG lVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
    };
};
using VARIANTARG = VARIANT;

// Makes the variant VT_EMPTY without looking at what it held.
void VariantInit(VARIANT* var);
// Frees what the variant owns (string, array, interface reference) and makes it VT_EMPTY.
// Fails, leaving the variant as it was, on a type it does not know (DISP_E_BADVARTYPE) or on a
// locked array (DISP_E_ARRAYISLOCKED).
HRESULT VariantClear(VARIANT* var);
// Replaces dest by a deep copy of src: strings and arrays are duplicated, interfaces get another
// reference. On failure (unknown type, out of memory, dest holding a locked array) dest is left
// as it was. Copying a variant onto itself does nothing.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);

// The number of elements of a one-dimensional array variant of element type `type`; -1 when
// the variant holds no such array.
int64_t VectorLength(const VARIANT& v, VARTYPE type);

//! Converts `src` into `dest` as type `vt`. Served: VT_I4 from VT_I2, VT_I4, VT_UI1, VT_R4,
//! VT_R8 (rounded half to even), VT_BOOL and VT_BSTR (a decimal number, read alike in every
//! locale); DISP_E_OVERFLOW out of range, DISP_E_TYPEMISMATCH otherwise. `dest` may be
//! `src`. `flags` is unused.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);

//! Owns a variant for its lifetime: empty at first, cleared at the end.
class CVariant {
  public:
    CVariant() { VariantInit(&m_v); }
    ~CVariant() { VariantClear(&m_v); }
    CVariant(const CVariant&) = delete;
    CVariant& operator=(const CVariant&) = delete;
    //! For the out-parameter of a call.
    VARIANT* operator&() { return &m_v; }
    const VARIANT& Get() const { return m_v; }

  private:
    VARIANT m_v;
};
