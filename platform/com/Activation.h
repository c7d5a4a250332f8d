#pragma once

// Object activation: per-thread initialisation, creation of registered in-process classes,
// ProgID look-up and putting objects into their running state.
//
// A class is registered when the merged registry view (user store over machine store) holds
// the module path as the default value of CLSID\{class id}\InprocServer32. The module is a
// shared library exporting
//     extern "C" HRESULT DllGetClassObject(REFCLSID, REFIID, void**);
// It is loaded on first use and stays loaded for the rest of the process.

#include "platform/com/ClassFactory.h"
#include "platform/com/ComTypes.h"
#include "platform/com/Guid.h"
#include "platform/com/Unknown.h"

//! Signature of the class-object entry point of a server module.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);

//! Counts an initialisation of the calling thread: S_OK for the first, S_FALSE when the
//! thread is already initialised. `reserved` must be null (it is ignored).
HRESULT CoInitialize(void* reserved);
//! Undoes one CoInitialize of the calling thread; does nothing on an uninitialised thread.
void CoUninitialize();

//! Creates an object of a registered class and returns its `iid` interface in *object (null
//! on failure). `clsctx` must include CLSCTX_INPROC_SERVER. Results: E_POINTER (object is
//! null), REGDB_E_CLASSNOTREG (no in-process server registered, or a context without
//! CLSCTX_INPROC_SERVER), REGDB_E_READREGDB (a store that the look-up needs cannot be
//! read), REGDB_E_INVALIDVALUE (the module path is not a string), CO_E_DLLNOTFOUND,
//! CO_E_ERRORINDLL, or what the module's DllGetClassObject and CreateInstance return.
//! Activation does not require CoInitialize on the calling thread.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID iid, void** object);

//! Why the calling thread's last failed activation or look-up failed (for example the text
//! of the loader's error); empty after a success. Valid until the thread's next call.
const char* CoLastActivationError();

//! Reads the default value of "<progid>\CLSID". When the ProgID has no CLSID key, follows
//! its "<progid>\CurVer" once to the versioned ProgID. E_INVALIDARG for null arguments;
//! CO_E_CLASSSTRING when no class identifier is found.
HRESULT CLSIDFromProgID(const OLECHAR* progid, CLSID* clsid);

//! The ProgID registered under CLSID\{class id}\ProgID. *progid is allocated with
//! SysAllocString's allocator: free it with SysFreeString. REGDB_E_CLASSNOTREG when none is
//! registered, E_POINTER for a null `progid`.
HRESULT ProgIDFromCLSID(REFCLSID clsid, OLECHAR** progid);

//! Puts an object into its running state: calls IRunnableObject::Run(nullptr) when the
//! object offers that interface, else succeeds without doing anything. E_INVALIDARG for null.
HRESULT OleRun(IUnknown* object);
