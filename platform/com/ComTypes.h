/*
 * Gives the component model's scalar types fixed widths, packs and unpacks the three fields of an
 * HRESULT, and turns one list of result codes into named constants. Each code is written once in
 * the ZAV_COM_RESULT_CODES list as an unsigned bit pattern. The list is expanded further down with
 * a helper macro that keeps only the name and value. A failure code is negative as an int32, so
 * SUCCEEDED and FAILED need only test the sign. ComAddRef and ComRelease let headers that see only
 * the forward-declared IUnknown still manage references.
 */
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
using BOOL = int32_t;

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

using VARIANT_BOOL = int16_t;
// True is -1, all sixteen bits set rather than 1, so a C++ bool has to be mapped explicitly and
// not just cast.
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// These are the severity and facility arguments to MAKE_HRESULT; only the low bit of a severity
// and the low 11 bits of a facility survive packing.
inline constexpr ULONG SEVERITY_SUCCESS = 0;
inline constexpr ULONG SEVERITY_ERROR = 1;
inline constexpr ULONG FACILITY_NULL = 0;
inline constexpr ULONG FACILITY_DISPATCH = 2;
inline constexpr ULONG FACILITY_ITF = 4;

// Success means the sign bit is clear, so S_FALSE (1) and any other non-negative value count as
// success.
constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}
// Bit 31 holds the severity, bits 16 to 26 the facility and bits 0 to 15 the code; each field is
// masked first, so an oversized argument is truncated instead of spilling into its neighbour.
// Example: MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x200) is 0x80000000 | 0x00040000 | 0x200 =
// 0x80040200, which converts to a negative int32.
constexpr HRESULT MAKE_HRESULT(ULONG severity, ULONG facility, ULONG code) {
    return static_cast<HRESULT>(((severity & 1u) << 31) | ((facility & 0x7FFu) << 16) |
                                (code & 0xFFFFu));
}
// The value is cast to unsigned before the shift, so the sign bit is moved down as a plain 1 and
// not spread by an arithmetic shift.
constexpr ULONG HRESULT_SEVERITY(HRESULT hr) {
    return (static_cast<ULONG>(hr) >> 31) & 1u;
}
// Example: E_INVALIDARG, 0x80070057, shifted right by 16 gives 0x8007, and masking with 0x7FF
// leaves facility 7.
constexpr ULONG HRESULT_FACILITY(HRESULT hr) {
    return (static_cast<ULONG>(hr) >> 16) & 0x7FFu;
}
// Example: E_INVALIDARG, 0x80070057, keeps its low 16 bits, 0x0057.
constexpr ULONG HRESULT_CODE(HRESULT hr) {
    return static_cast<ULONG>(hr) & 0xFFFFu;
}

namespace zav::com::detail {
// Spells a result code the way the tables print it (an unsigned 32-bit pattern).
constexpr HRESULT Code(uint32_t bits) {
    // An unsigned pattern above 0x7FFFFFFF, such as 0x80004005u, converts modulo 2^32 to the
    // matching negative int32, so the list can use the hex form people read.
    return static_cast<HRESULT>(bits);
}
}  // namespace zav::com::detail

// The result codes of this layer, each written once with its name and its text for
// people (DescribeResult): X(name, value, text), the text nullptr for a code that reads as
// its number. The constants below and the table of ResultText.cpp are made from it.
// clang-format off
#define ZAV_COM_RESULT_CODES(X)                                                                  \
    X(S_OK, 0x00000000u, "success")                                                              \
    X(S_FALSE, 0x00000001u, "success (false)")                                                   \
    X(E_NOTIMPL, 0x80004001u, "not implemented")                                                 \
    X(E_NOINTERFACE, 0x80004002u, "no such interface")                                           \
    X(E_POINTER, 0x80004003u, "invalid pointer")                                                 \
    X(E_FAIL, 0x80004005u, "unspecified failure")                                                \
    X(E_UNEXPECTED, 0x8000FFFFu, "unexpected failure")                                           \
    X(E_OUTOFMEMORY, 0x8007000Eu, "out of memory")                                               \
    X(E_ACCESSDENIED, 0x80070005u, "access denied")                                              \
    X(E_INVALIDARG, 0x80070057u, "invalid argument")                                             \
    X(CLASS_E_NOAGGREGATION, 0x80040110u, "the class cannot be aggregated")                      \
    X(CLASS_E_CLASSNOTAVAILABLE, 0x80040111u, "the module does not serve the class")             \
    X(REGDB_E_READREGDB, 0x80040150u, "the class registry cannot be read")                       \
    X(REGDB_E_WRITEREGDB, 0x80040151u, "the class registry cannot be written")                   \
    X(REGDB_E_KEYMISSING, 0x80040152u, "no such registry key")                                   \
    X(REGDB_E_INVALIDVALUE, 0x80040153u, "no such registry value, or a value of the wrong type") \
    X(REGDB_E_CLASSNOTREG, 0x80040154u, "the class is not registered")                           \
    X(CO_E_NOTINITIALIZED, 0x800401F0u, "the thread is not initialised")                         \
    X(SELFREG_E_TYPELIB, 0x80040200u, "the type library cannot be registered")                   \
    X(SELFREG_E_CLASS, 0x80040201u, "the classes cannot be registered")                          \
    X(DISP_E_MEMBERNOTFOUND, 0x80020003u, "no such member")                                      \
    X(DISP_E_TYPEMISMATCH, 0x80020005u, "type mismatch")                                         \
    X(DISP_E_UNKNOWNNAME, 0x80020006u, "unknown name")                                           \
    X(DISP_E_BADVARTYPE, 0x80020008u, "invalid variant type")                                    \
    X(DISP_E_EXCEPTION, 0x80020009u, "the member raised an exception")                           \
    X(DISP_E_BADINDEX, 0x8002000Bu, "index out of range")                                        \
    X(DISP_E_ARRAYISLOCKED, 0x8002000Du, "the array is locked")                                  \
    X(DISP_E_BADPARAMCOUNT, 0x8002000Eu, "wrong number of arguments")                            \
    X(DISP_E_NONAMEDARGS, 0x80020007u, nullptr)                                                  \
    X(DISP_E_OVERFLOW, 0x8002000Au, nullptr)                                                     \
    X(DISP_E_PARAMNOTOPTIONAL, 0x8002000Fu, nullptr)                                             \
    X(TYPE_E_ELEMENTNOTFOUND, 0x8002802Bu, nullptr)                                              \
    X(CO_E_DLLNOTFOUND, 0x8004011Cu, "the server module cannot be loaded")                       \
    X(CO_E_ERRORINDLL, 0x800401F9u, "the server module has no class-object entry point")         \
    X(CO_E_CLASSSTRING, 0x800401F3u, "the ProgID is not registered or names no class")           \
    X(STG_E_READFAULT, 0x8003001Eu, "the stream ends too early")                                 \
    X(STG_E_MEDIUMFULL, 0x80030070u, "the stream cannot grow")                                   \
    X(STG_E_INVALIDFUNCTION, 0x80030001u, "invalid stream operation")
// clang-format on

#define ZAV_COM_DEFINE_RESULT_CODE(name, value, text) \
    inline constexpr HRESULT name = zav::com::detail::Code(value);
// Each list entry becomes an inline constexpr HRESULT with the entry's name. The text column is
// dropped here, and the helper macro is undefined right after so it cannot leak into files that
// include this header.
ZAV_COM_RESULT_CODES(ZAV_COM_DEFINE_RESULT_CODE)
#undef ZAV_COM_DEFINE_RESULT_CODE

struct IUnknown;

// Reference-count helpers for code that only sees the forward declaration (VariantClear and
// VariantCopy). Both accept null.
ULONG ComAddRef(IUnknown* p);
ULONG ComRelease(IUnknown* p);
