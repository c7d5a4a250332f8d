#pragma once

// Type information: a server's type library, compiled into the server as constant data,
// and the type-information objects that describe it to clients and serve late-bound calls
// (IDispatch) from it.
//
// A library lists dispatchable interfaces and creatable classes. An interface lists its
// members: name, dispatch identifier, kind (method or property get), the slot of the
// member in the interface's vtable, its parameters and its help string. Invoke calls the
// member through that vtable slot, so the object's IDispatch needs no code per member.
//
// Members are called with the platform's calling convention of interface methods: the
// interface pointer first, then the [in] parameters in order, then the [out, retval]
// pointer; the member returns an HRESULT. The parameter types served are VT_I4 for [in]
// and VT_I4, VT_R4, VT_R8, VT_BOOL, VT_BSTR and VT_VARIANT for [out, retval], at most two
// [in] parameters and at most one [out, retval], which comes last.

#include <cstdint>

#include "platform/com/ComTypes.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Guid.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

using MEMBERID = DISPID;
using HREFTYPE = DWORD;

inline constexpr MEMBERID MEMBERID_NIL = -1;

inline constexpr VARTYPE VT_VARIANT = 12;
inline constexpr VARTYPE VT_HRESULT = 25;

enum TYPEKIND { TKIND_ENUM = 0, TKIND_INTERFACE = 3, TKIND_DISPATCH = 4, TKIND_COCLASS = 5 };

enum INVOKEKIND { INVOKE_FUNC = 1, INVOKE_PROPERTYGET = 2 };

inline constexpr USHORT PARAMFLAG_NONE = 0;
inline constexpr USHORT PARAMFLAG_FIN = 0x1;
inline constexpr USHORT PARAMFLAG_FOUT = 0x2;
inline constexpr USHORT PARAMFLAG_FRETVAL = 0x8;

inline constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
inline constexpr WORD TYPEFLAG_FDUAL = 0x40;
inline constexpr WORD TYPEFLAG_FNONEXTENSIBLE = 0x80;
inline constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;

inline constexpr int IMPLTYPEFLAG_FDEFAULT = 0x1;

// ----- The library as data (static storage; the type information keeps pointers to it)

//! One parameter. For an [out, retval] parameter `vt` is the type pointed to (VT_I4 for a
//! long*, VT_VARIANT for a VARIANT*). An [in] parameter has PARAMFLAG_FIN (PARAMFLAG_NONE
//! counts as [in] too), the [out, retval] one PARAMFLAG_FOUT | PARAMFLAG_FRETVAL.
struct PARAMDATA {
    const char* szName;
    VARTYPE vt;
    USHORT wParamFlags;
};

//! One member of an interface.
struct METHODDATA {
    const char* szName;
    const PARAMDATA* ppdata;  //!< cArgs parameters, [out, retval] last
    DISPID dispid;
    UINT iMeth;        //!< slot in the vtable, counting IUnknown's and IDispatch's slots
    UINT cArgs;        //!< number of parameters, the [out, retval] one included
    WORD wFlags;       //!< DISPATCH_METHOD or DISPATCH_PROPERTYGET
    VARTYPE vtReturn;  //!< VT_HRESULT
    const char* szHelpString;
};

//! An interface. One flagged TYPEFLAG_FDUAL derives from IDispatch (its members start at
//! slot 7) and is described as TKIND_DISPATCH; any other derives from IUnknown (slot 3 on)
//! and is described as TKIND_INTERFACE. Invoke calls the members of both through the vtable.
struct INTERFACEDATA {
    IID iid;
    const char* szName;
    const char* szHelpString;
    WORD wTypeFlags;
    const METHODDATA* pmethdata;
    UINT cMembers;
};

//! A class; its one implemented interface is its default interface.
struct COCLASSDATA {
    CLSID clsid;
    const char* szName;
    const char* szHelpString;
    WORD wTypeFlags;
    const INTERFACEDATA* pDefaultInterface;
};

struct TYPELIBDATA {
    GUID libid;
    const char* szName;
    const char* szHelpString;
    LCID lcid;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    const INTERFACEDATA* const* ppInterfaces;
    UINT cInterfaces;
    const COCLASSDATA* const* ppCoClasses;
    UINT cCoClasses;
};

// ----- What the type information hands out (copied into the caller's structures)

struct TLIBATTR {
    GUID guid;
    LCID lcid;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
};

struct TYPEATTR {
    GUID guid;
    LCID lcid;
    TYPEKIND typekind;
    WORD cFuncs;      //!< members of an interface, 0 for a class
    WORD cImplTypes;  //!< 1 for a class (its default interface), 0 for an interface
    WORD cbSizeVft;   //!< vtable size in bytes of an interface (pointer-sized slots)
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
};

struct FUNCDESC {
    MEMBERID memid;
    INVOKEKIND invkind;
    SHORT cParams;
    SHORT oVft;                   //!< byte offset of the vtable slot
    const PARAMDATA* lprgParams;  //!< cParams entries of the library's data
    VARTYPE vtReturn;
};

struct ITypeLib;

struct ITypeInfo : IUnknown {
    virtual HRESULT GetTypeAttr(TYPEATTR* attr) = 0;
    //! Member `index` (0-based, in the order of the data); TYPE_E_ELEMENTNOTFOUND past the end.
    virtual HRESULT GetFuncDesc(UINT index, FUNCDESC* desc) = 0;
    //! The member's name followed by its parameters' names; *count receives how many
    //! (at most `maxNames`) were stored. The caller frees the strings.
    virtual HRESULT GetNames(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count) = 0;
    //! For a class: the reference to its default interface (index 0). A reference is the
    //! index of the type in its library; GetRefTypeInfo resolves it in any type of the
    //! library.
    virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* refType) = 0;
    virtual HRESULT GetImplTypeFlags(UINT index, int* flags) = 0;
    virtual HRESULT GetRefTypeInfo(HREFTYPE refType, ITypeInfo** info) = 0;
    //! names[0] is a member name, names[1..] its parameter names, all without regard to
    //! ASCII case; parameters map to their 0-based position. Unknown names get
    //! DISPID_UNKNOWN and the result DISP_E_UNKNOWNNAME.
    virtual HRESULT GetIDsOfNames(OLECHAR** names, UINT count, MEMBERID* memids) = 0;
    //! Calls member `memid` of `instance`, an interface pointer of this type. DISPATCH_METHOD
    //! and DISPATCH_PROPERTYGET both reach a property get, a method needs DISPATCH_METHOD,
    //! and flags with a put bit find no member (DISP_E_MEMBERNOTFOUND). Success gives S_OK.
    //! When the member fails the result is DISP_E_EXCEPTION with `excepinfo` filled from the
    //! thread's error object (scode = the member's HRESULT); without `excepinfo` the member's
    //! HRESULT is returned and the error object stays in place. The thread's error object is
    //! emptied before the call, so an older one is never reported for this call. `result`
    //! (may be null) is emptied just before the member is called and receives the member's
    //! [out, retval] only on success; a value the member hands back with a failure is freed.
    //! Calls refused before that (unknown member, argument errors) leave `result` as it was.
    virtual HRESULT Invoke(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excepinfo, UINT* argError) = 0;
    //! Name, help string, help context (0) and help file (null) of a member or, for
    //! MEMBERID_NIL, of the type. Pass null for what is not wanted.
    virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* docString,
                                     DWORD* helpContext, BSTR* helpFile) = 0;
    virtual HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) = 0;

  protected:
    ~ITypeInfo() = default;
};

struct ITypeLib : IUnknown {
    //! Interfaces first, then classes, each in the order of the data.
    virtual UINT GetTypeInfoCount() = 0;
    virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** info) = 0;
    virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) = 0;
    virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;
    virtual HRESULT GetLibAttr(TLIBATTR* attr) = 0;
    //! Index -1 documents the library itself.
    virtual HRESULT GetDocumentation(int index, BSTR* name, BSTR* docString, DWORD* helpContext,
                                     BSTR* helpFile) = 0;

  protected:
    ~ITypeLib() = default;
};

inline constexpr IID IID_ITypeInfo{
    0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_ITypeLib{
    0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

//! A type library over `data`, which must stay valid while the library or any of its type
//! information lives. E_INVALIDARG when a member has a signature that Invoke cannot call
//! (see above; also flags other than DISPATCH_METHOD or DISPATCH_PROPERTYGET, a return type
//! other than VT_HRESULT, or a vtable slot inside the base interface's), a dispatch
//! identifier is used twice or is MEMBERID_NIL, a member or parameter name is used twice
//! (ASCII case ignored), a name or a table is missing, or a class names an interface that
//! the library does not list.
HRESULT CreateTypeLibFromData(const TYPELIBDATA* data, ITypeLib** lib);

//! The dispatch helpers an object's IDispatch forwards to.
HRESULT DispGetIDsOfNames(ITypeInfo* info, OLECHAR** names, UINT count, DISPID* dispids);
HRESULT DispInvoke(void* instance, ITypeInfo* info, DISPID dispid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepinfo, UINT* argError);
