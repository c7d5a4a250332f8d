#pragma once

// Whether an object's interfaces report their failures through error objects.

#include "platform/com/ComTypes.h"
#include "platform/com/Guid.h"
#include "platform/com/Unknown.h"

inline constexpr IID IID_ISupportErrorInfo{
    0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

//! Tells a caller whether a failing call of an interface leaves an error object.
struct ISupportErrorInfo : IUnknown {
    //! S_OK when the interface reports its failures through error objects, else S_FALSE.
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID iid) = 0;

  protected:
    ~ISupportErrorInfo() = default;
};
