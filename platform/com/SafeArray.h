#pragma once

// Safe arrays: self-describing, lockable arrays of automation values. This system only needs
// one-dimensional vectors with lower bound 0 of unsigned bytes (VT_UI1) and floats (VT_R4).

#include "platform/com/ComTypes.h"
#include "platform/com/Variant.h"

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;

// Created only by the SafeArray functions below, which also own the element storage.
struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
    VARTYPE vt;  // the element type (FADF_HAVEVARTYPE)
};

// A zeroed vector of cElements elements. Returns null for an element type other than VT_UI1 and
// VT_R4, a lower bound other than 0, or when memory runs out.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// Fails with DISP_E_ARRAYISLOCKED while the array is locked; null gives E_INVALIDARG.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
// A new array of the same type and bounds with a copy of the elements.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);

// Locking counts: every Lock or AccessData needs its Unlock or UnaccessData.
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
// Locks the array and hands out its element storage (null for an array of no elements).
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);

UINT SafeArrayGetDim(SAFEARRAY* psa);
// Bytes per element; 0 for null.
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
// nDim counts from 1; any other dimension gives DISP_E_BADINDEX. An empty vector has upper
// bound -1.
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
