#pragma once

// The class information an object gives about itself: its coclass's type information and
// its default event interface.

#include "platform/com/ComTypes.h"
#include "platform/com/Guid.h"
#include "platform/com/Unknown.h"

struct ITypeInfo;

inline constexpr IID IID_IProvideClassInfo{
    0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IProvideClassInfo2{
    0xA6BC3AC0, 0xDBAA, 0x11CE, {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};

//! The kind of identifier IProvideClassInfo2::GetGUID is asked for.
inline constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

struct IProvideClassInfo : IUnknown {
    //! The type information of the object's class (its coclass), with one reference.
    virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;

  protected:
    ~IProvideClassInfo() = default;
};

struct IProvideClassInfo2 : IProvideClassInfo {
    //! The identifier of the object's default event interface (GUID_NULL when it has none)
    //! for GUIDKIND_DEFAULT_SOURCE_DISP_IID; E_INVALIDARG for other kinds.
    virtual HRESULT GetGUID(DWORD guidKind, GUID* guid) = 0;

  protected:
    ~IProvideClassInfo2() = default;
};
