#pragma once

// The embedded object as its container sees it: siting, closing, extent and status bits.

#include "platform/com/ComTypes.h"
#include "platform/com/Guid.h"
#include "platform/com/HiMetric.h"
#include "platform/com/OleClientSite.h"
#include "platform/com/Unknown.h"

//! Which aspect of an object a size or a drawing is about; only the content is supported.
inline constexpr DWORD DVASPECT_CONTENT = 1;

//! Miscellaneous status bits a control registers under CLSID\{id}\MiscStatus\1.
inline constexpr DWORD OLEMISC_RECOMPOSEONRESIZE = 0x1;
inline constexpr DWORD OLEMISC_CANTLINKINSIDE = 0x10;
inline constexpr DWORD OLEMISC_INSIDEOUT = 0x80;
inline constexpr DWORD OLEMISC_ACTIVATEWHENVISIBLE = 0x100;
inline constexpr DWORD OLEMISC_INVISIBLEATRUNTIME = 0x400;
inline constexpr DWORD OLEMISC_SETCLIENTSITEFIRST = 0x20000;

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
