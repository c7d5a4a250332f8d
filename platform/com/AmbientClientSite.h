#pragma once

// The client site a container offers a control it sites, with the container's ambient
// properties.

#include "platform/com/ComTypes.h"
#include "platform/com/OleClientSite.h"

//! A client site whose ambient dispatch answers DISPID_AMBIENT_USERMODE with `userMode`
//! (and DISP_E_MEMBERNOTFOUND for every other ambient property): what a container offers
//! a control it sites. The site answers IUnknown, IOleClientSite and IDispatch; its
//! SaveObject, ShowObject and OnShowWindow succeed without doing anything and
//! RequestNewObjectLayout is E_NOTIMPL. It has no type information and knows no names.
//! One reference goes to the caller; E_INVALIDARG for a null `site`.
HRESULT CreateAmbientClientSite(bool userMode, IOleClientSite** site);
