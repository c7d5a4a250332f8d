#pragma once

// Basic scalar types and result codes of our component object model stand-in.

#include <cstdint>

using HRESULT = int32_t;
using ULONG = uint32_t;
using LONG = int32_t;
using UINT = uint32_t;
using USHORT = uint16_t;
using WORD = uint16_t;
using SHORT = int16_t;
using DWORD = uint32_t;
using BYTE = uint8_t;
using SCODE = int32_t;
using LCID = uint32_t;
using DISPID = LONG;

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

using VARIANT_BOOL = int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

inline constexpr ULONG SEVERITY_SUCCESS = 0;
inline constexpr ULONG SEVERITY_ERROR = 1;
inline constexpr ULONG FACILITY_NULL = 0;
inline constexpr ULONG FACILITY_DISPATCH = 2;
inline constexpr ULONG FACILITY_ITF = 4;

constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}
constexpr HRESULT MAKE_HRESULT(ULONG severity, ULONG facility, ULONG code) {
    return static_cast<HRESULT>(((severity & 1u) << 31) | ((facility & 0x7FFu) << 16) |
                                (code & 0xFFFFu));
}
constexpr ULONG HRESULT_SEVERITY(HRESULT hr) {
    return (static_cast<ULONG>(hr) >> 31) & 1u;
}
constexpr ULONG HRESULT_FACILITY(HRESULT hr) {
    return (static_cast<ULONG>(hr) >> 16) & 0x7FFu;
}
constexpr ULONG HRESULT_CODE(HRESULT hr) {
    return static_cast<ULONG>(hr) & 0xFFFFu;
}

namespace zav::com::detail {
// Spells a result code the way the tables print it (an unsigned 32-bit pattern).
constexpr HRESULT Code(uint32_t bits) {
    return static_cast<HRESULT>(bits);
}
}  // namespace zav::com::detail

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = zav::com::detail::Code(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = zav::com::detail::Code(0x80004002u);
inline constexpr HRESULT E_POINTER = zav::com::detail::Code(0x80004003u);
inline constexpr HRESULT E_FAIL = zav::com::detail::Code(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = zav::com::detail::Code(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = zav::com::detail::Code(0x8007000Eu);
inline constexpr HRESULT E_ACCESSDENIED = zav::com::detail::Code(0x80070005u);
inline constexpr HRESULT E_INVALIDARG = zav::com::detail::Code(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = zav::com::detail::Code(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = zav::com::detail::Code(0x80040111u);
inline constexpr HRESULT REGDB_E_READREGDB = zav::com::detail::Code(0x80040150u);
inline constexpr HRESULT REGDB_E_WRITEREGDB = zav::com::detail::Code(0x80040151u);
inline constexpr HRESULT REGDB_E_KEYMISSING = zav::com::detail::Code(0x80040152u);
inline constexpr HRESULT REGDB_E_INVALIDVALUE = zav::com::detail::Code(0x80040153u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = zav::com::detail::Code(0x80040154u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = zav::com::detail::Code(0x800401F0u);
inline constexpr HRESULT SELFREG_E_TYPELIB = zav::com::detail::Code(0x80040200u);
inline constexpr HRESULT SELFREG_E_CLASS = zav::com::detail::Code(0x80040201u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = zav::com::detail::Code(0x80020003u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = zav::com::detail::Code(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = zav::com::detail::Code(0x80020006u);
inline constexpr HRESULT DISP_E_BADVARTYPE = zav::com::detail::Code(0x80020008u);
inline constexpr HRESULT DISP_E_EXCEPTION = zav::com::detail::Code(0x80020009u);
inline constexpr HRESULT DISP_E_BADINDEX = zav::com::detail::Code(0x8002000Bu);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = zav::com::detail::Code(0x8002000Du);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = zav::com::detail::Code(0x8002000Eu);

struct IUnknown;

// Reference-count helpers for code that only sees the forward declaration (VariantClear and
// VariantCopy). Both accept null.
ULONG ComAddRef(IUnknown* p);
ULONG ComRelease(IUnknown* p);
