#pragma once

// The container's side of an embedded object: its client site and the ambient properties
// read through the site's dispatch interface.

#include "platform/com/ComTypes.h"
#include "platform/com/Guid.h"
#include "platform/com/Unknown.h"

//! Ambient property of a container: VARIANT_TRUE in user mode, VARIANT_FALSE in design mode.
inline constexpr DISPID DISPID_AMBIENT_USERMODE = -709;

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
