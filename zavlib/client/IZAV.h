#pragma once

// The generator object's dual interface, as its clients see it: the identifiers of the
// class, the interface, the type library and the application, and the nine operations in
// vtable order after IDispatch's. Every failure is an HRESULT of ZavCodes.h with an error
// object whose description is the code's message.

#include "platform/com/ComTypes.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Guid.h"
#include "platform/com/Variant.h"
#include "zavlib/client/ZavCodes.h"

//! The generator object's class ("ZAVLIB.ZAV.1", version independent "ZAVLIB.ZAV").
inline constexpr CLSID CLSID_ZAV{
    0x88BBA359, 0x7AA1, 0x45B0, {0xBD, 0x1D, 0x2A, 0x4E, 0x4C, 0x1D, 0x9F, 0x60}};
inline constexpr IID IID_IZAV{
    0xD35727A4, 0xDAC6, 0x4492, {0x94, 0x8B, 0xE1, 0x17, 0xC0, 0x34, 0x26, 0x3F}};
inline constexpr GUID LIBID_ZAVLIB{
    0x53FC6C4E, 0xF7A8, 0x4A92, {0xAB, 0x05, 0x18, 0x6C, 0x99, 0xCD, 0xE2, 0x15}};
inline constexpr GUID APPID_ZAVLIB{
    0x22D58D7D, 0x861E, 0x4F36, {0xB8, 0x66, 0x70, 0x67, 0xCE, 0x03, 0x21, 0xEB}};

//! Dispatch identifiers of the nine operations.
enum ZavDispId : DISPID {
    DISPID_ZAV_RANDINT32 = 1,
    DISPID_ZAV_RANDUNIFORM = 2,
    DISPID_ZAV_RANDNORMAL = 3,
    DISPID_ZAV_RANDBYTES = 4,
    DISPID_ZAV_CLEAR = 5,
    DISPID_ZAV_RESET = 6,
    DISPID_ZAV_DEVICEID = 7,
    DISPID_ZAV_RUNTIMEINFO = 8,
    DISPID_ZAV_DIAGNOSTICS = 9,
};

struct IZAV : IDispatch {
    //! A random 32-bit integer.
    virtual HRESULT get_RandInt32(LONG* RandInt32) = 0;
    //! A uniform double in [0, 1).
    virtual HRESULT get_RandUniform(double* RandUniform) = 0;
    //! A standard normal double.
    virtual HRESULT get_RandNormal(double* pVal) = 0;
    //! `length` random bytes (1 to 65536) as VT_ARRAY | VT_UI1; the caller clears it.
    virtual HRESULT get_RandBytes(LONG length, VARIANT* RandBytes) = 0;
    //! Drops data the device has already sent.
    virtual HRESULT Clear() = 0;
    //! Brings the device back to a working state.
    virtual HRESULT Reset() = 0;
    //! The device's identity; the caller frees the string.
    virtual HRESULT get_DeviceId(BSTR* devId) = 0;
    //! The device's 17 running statistics as VT_ARRAY | VT_R4 (generation 2 and above).
    virtual HRESULT get_RuntimeInfo(VARIANT* RuntimeInfo) = 0;
    //! The reply of diagnostic `dxCode` as VT_ARRAY | VT_UI1 (generation 3 and above).
    virtual HRESULT Diagnostics(LONG dxCode, VARIANT* dxInfo) = 0;

  protected:
    ~IZAV() = default;
};
