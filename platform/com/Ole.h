#pragma once

// Embedding interfaces of our component object model: the parts of object linking and
// embedding that a control and its container use here. A container gives the control a
// client site, whose dispatch interface answers ambient properties such as the user mode;
// the control reports its extent and saves its properties into a stream.
//
// Each interface lists the methods this system calls, in the platform's order; the
// methods that serve in-place activation, drawing, linking and monikers are not part of
// this layer (there are no document containers on this platform).

#include <cstdint>

#include "ClassFactory.h"
#include "ComTypes.h"
#include "Dispatch.h"
#include "Guid.h"
#include "Unknown.h"

struct ITypeInfo;

//! A size in HIMETRIC units (hundredths of a millimetre).
struct SIZEL {
    LONG cx;
    LONG cy;
};

//! Which aspect of an object a size or a drawing is about; only the content is supported.
inline constexpr DWORD DVASPECT_CONTENT = 1;

//! Miscellaneous status bits a control registers under CLSID\{id}\MiscStatus\1.
inline constexpr DWORD OLEMISC_RECOMPOSEONRESIZE = 0x1;
inline constexpr DWORD OLEMISC_CANTLINKINSIDE = 0x10;
inline constexpr DWORD OLEMISC_INSIDEOUT = 0x80;
inline constexpr DWORD OLEMISC_ACTIVATEWHENVISIBLE = 0x100;
inline constexpr DWORD OLEMISC_INVISIBLEATRUNTIME = 0x400;
inline constexpr DWORD OLEMISC_SETCLIENTSITEFIRST = 0x20000;

//! Ambient property of a container: VARIANT_TRUE in user mode, VARIANT_FALSE in design mode.
inline constexpr DISPID DISPID_AMBIENT_USERMODE = -709;

//! Converts a length in screen pixels to HIMETRIC at 96 pixels per inch, rounded to the
//! nearest unit (halves away from zero). The product is formed in 64 bits, so every length
//! whose result fits a LONG converts.
constexpr LONG PixelToHiMetric(LONG pixels) {
    constexpr int64_t kHiMetricPerInch = 2540;
    constexpr int64_t kPixelsPerInch = 96;
    const int64_t scaled = kHiMetricPerInch * pixels;
    return static_cast<LONG>(
        (scaled >= 0 ? scaled + kPixelsPerInch / 2 : scaled - kPixelsPerInch / 2) / kPixelsPerInch);
}

inline constexpr IID IID_ISupportErrorInfo{
    0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

//! Tells a caller whether a failing call of an interface leaves an error object.
struct ISupportErrorInfo : IUnknown {
    //! S_OK when the interface reports its failures through error objects, else S_FALSE.
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID iid) = 0;

  protected:
    ~ISupportErrorInfo() = default;
};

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

inline constexpr IID IID_IOleClientSite{
    0x00000118, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

//! The container's side of an embedded object. Its ambient properties are read through the
//! site's IDispatch (property get of DISPID_AMBIENT_...).
struct IOleClientSite : IUnknown {
    //! Asks the container to save the object.
    virtual HRESULT SaveObject() = 0;
    //! Asks the container to show the object.
    virtual HRESULT ShowObject() = 0;
    //! Tells the container that the object's window opens (nonzero) or closes.
    virtual HRESULT OnShowWindow(BOOL show) = 0;
    //! Asks the container for a new layout after the object changed its size.
    virtual HRESULT RequestNewObjectLayout() = 0;

  protected:
    ~IOleClientSite() = default;
};

inline constexpr IID IID_IOleObject{
    0x00000112, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

//! How IOleObject::Close treats unsaved changes.
inline constexpr DWORD OLECLOSE_SAVEIFDIRTY = 0;
inline constexpr DWORD OLECLOSE_NOSAVE = 1;
inline constexpr DWORD OLECLOSE_PROMPTSAVE = 2;

//! The embedded object as its container sees it.
struct IOleObject : IUnknown {
    //! Gives the object its site (null takes it away); the object keeps a reference.
    virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
    //! The current site with a reference, or null.
    virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
    //! Takes the object from the running state back to the loaded state.
    virtual HRESULT Close(DWORD saveOption) = 0;
    //! The class identifier of the object.
    virtual HRESULT GetUserClassID(CLSID* clsid) = 0;
    //! Proposes a new extent for an aspect.
    virtual HRESULT SetExtent(DWORD drawAspect, SIZEL* size) = 0;
    //! The current extent of an aspect.
    virtual HRESULT GetExtent(DWORD drawAspect, SIZEL* size) = 0;
    //! The OLEMISC bits of an aspect.
    virtual HRESULT GetMiscStatus(DWORD aspect, DWORD* status) = 0;

  protected:
    ~IOleObject() = default;
};

//! Seek origins of IStream::Seek.
inline constexpr DWORD STREAM_SEEK_SET = 0;
inline constexpr DWORD STREAM_SEEK_CUR = 1;
inline constexpr DWORD STREAM_SEEK_END = 2;

inline constexpr IID IID_ISequentialStream{
    0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
inline constexpr IID IID_IStream{
    0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct ISequentialStream : IUnknown {
    //! Reads up to `count` bytes; *read (when not null) tells how many came. Reading at
    //! the end gives S_FALSE with fewer bytes, as the platform does.
    virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
    //! Writes `count` bytes at the current position; *written (when not null) tells how
    //! many went.
    virtual HRESULT Write(const void* buffer, ULONG count, ULONG* written) = 0;

  protected:
    ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
    //! Moves the position; *newPosition (when not null) receives it.
    virtual HRESULT Seek(int64_t move, DWORD origin, uint64_t* newPosition) = 0;
    //! Makes the stream `size` bytes long.
    virtual HRESULT SetSize(uint64_t size) = 0;

  protected:
    ~IStream() = default;
};

//! A new stream in memory, empty, at position 0, with one reference. The stream owns its
//! bytes and frees them with its last reference. Writing past the end grows the stream (a
//! gap left by a seek past the end reads as zeros); a seek may go past the end but not
//! before the start. (The platform's form with an existing memory block is not needed:
//! `memory` must be null, else E_INVALIDARG; `deleteOnRelease` is ignored.) E_INVALIDARG
//! for a null `stream`.
HRESULT CreateStreamOnHGlobal(void* memory, BOOL deleteOnRelease, IStream** stream);

inline constexpr IID IID_IPersist{
    0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IPersistStreamInit{
    0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};

struct IPersist : IUnknown {
    //! The class identifier that a loader creates to read the saved state back.
    virtual HRESULT GetClassID(CLSID* clsid) = 0;

  protected:
    ~IPersist() = default;
};

//! Saving an object's properties into a stream and loading them back.
struct IPersistStreamInit : IPersist {
    //! S_OK when the object changed since it was last saved, else S_FALSE.
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* stream) = 0;
    //! Nonzero `clearDirty` makes the object clean once saved.
    virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
    //! The largest number of bytes Save writes.
    virtual HRESULT GetSizeMax(uint64_t* size) = 0;
    //! Puts the object into its initial state instead of loading one.
    virtual HRESULT InitNew() = 0;

  protected:
    ~IPersistStreamInit() = default;
};

//! A client site whose ambient dispatch answers DISPID_AMBIENT_USERMODE with `userMode`
//! (and DISP_E_MEMBERNOTFOUND for every other ambient property): what a container offers
//! a control it sites. The site answers IUnknown, IOleClientSite and IDispatch; its
//! SaveObject, ShowObject and OnShowWindow succeed without doing anything and
//! RequestNewObjectLayout is E_NOTIMPL. It has no type information and knows no names.
//! One reference goes to the caller; E_INVALIDARG for a null `site`.
HRESULT CreateAmbientClientSite(bool userMode, IOleClientSite** site);
