/*
 * Builds an in-memory type library from caller-supplied TYPELIBDATA and serves it through ITypeLib
 * and ITypeInfo, including a late-bound Invoke that calls interface members straight through their
 * vtable slots. CreateTypeLibFromData first runs IsValidLibrary over the whole data, so that the
 * TypeLib constructor and each TypeInfo can rely on its counts, pointers, signatures and
 * uniqueness rules without checking them again. TypeLib owns one TypeInfo per interface, followed
 * by one per class, and an HREFTYPE is simply an index into that list. Each TypeInfo keeps
 * pointers into the caller's data. It copies only the member and parameter names, as UTF-16, for
 * name lookup.
 */
#include "platform/com/TypeInfo.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/UnknownImpl.h"

namespace {

// Slots of the base interface: IUnknown's three, and IDispatch's four after them.
constexpr UINT kUnknownSlots = 3;
// A dual interface inherits IDispatch, so its own members start after slot 6; a plain interface's
// members start after IUnknown's slot 2.
constexpr UINT kDispatchSlots = 7;
// The highest slot whose byte offset still fits FUNCDESC::oVft.
constexpr UINT kMaxSlot = static_cast<UINT>(std::numeric_limits<SHORT>::max()) / sizeof(void*);
// Bounds the LONG array Invoke converts arguments into, and the cases of CallWithInArgs.
constexpr UINT kMaxInArgs = 2;

// ----- Names

constexpr char16_t FoldAscii(char16_t c) {
    // Only the ASCII letters are folded, so names differing in any other character, including
    // accented letters, never match.
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return FoldAscii(x) == FoldAscii(y); });
}

// Byte-wise on UTF-8: a byte of a multi-byte sequence is never an ASCII letter, so this agrees
// with SameName on the UTF-16 forms.
bool SameNameUtf8(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return FoldAscii(static_cast<unsigned char>(x)) ==
                      FoldAscii(static_cast<unsigned char>(y));
           });
}

// ----- Signatures

// What Invoke needs to know to call a member: its [in] parameters (all VT_I4) and the type of
// its [out, retval] (VT_EMPTY when it has none).
struct Signature {
    UINT inCount = 0;
    VARTYPE retval = VT_EMPTY;
};

// Exactly no flags or exactly FIN; any extra flag, such as FOPT or FLCID, makes the member
// uncallable.
bool IsInParam(USHORT flags) {
    return flags == PARAMFLAG_FIN || flags == PARAMFLAG_NONE;
}

// Only the exact pair FOUT|FRETVAL counts; a plain [out] parameter is rejected by ReadSignature.
bool IsRetvalParam(USHORT flags) {
    return flags == (PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
}

// These are exactly the types CallMember knows how to receive into a VARIANT; any other retval
// type makes the whole member invalid.
bool IsServedRetval(VARTYPE vt) {
    switch (vt) {
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_BOOL:
        case VT_BSTR:
        case VT_VARIANT:
            return true;
        default:
            return false;
    }
}

// Reads the parameter list of a member; false when Invoke cannot call it.
bool ReadSignature(const METHODDATA& method, Signature* sig) {
    *sig = Signature{};
    // A nonzero count with no array would otherwise be dereferenced in the loop below.
    if (method.cArgs > 0 && method.ppdata == nullptr) {
        return false;
    }
    for (UINT i = 0; i < method.cArgs; ++i) {
        const PARAMDATA& param = method.ppdata[i];
        if (param.szName == nullptr) {
            return false;
        }
        // Example: (VT_I4 in, VT_I4 in, VT_BSTR out retval) gives inCount 2 and retval VT_BSTR;
        // putting the retval first is refused because it must be the last parameter.
        if (IsRetvalParam(param.wParamFlags)) {
            if (i + 1 != method.cArgs || !IsServedRetval(param.vt)) {
                return false;
            }
            sig->retval = param.vt;
        } else if (IsInParam(param.wParamFlags) && param.vt == VT_I4) {
            ++sig->inCount;
        } else {
            return false;
        }
    }
    // A third VT_I4 [in] parameter fails here, because CallWithInArgs has cases only for 0, 1 and
    // 2 arguments.
    return sig->inCount <= kMaxInArgs;
}

bool IsDual(const INTERFACEDATA& itf) {
    return (itf.wTypeFlags & TYPEFLAG_FDUAL) != 0;
}

UINT FirstSlot(const INTERFACEDATA& itf) {
    return IsDual(itf) ? kDispatchSlots : kUnknownSlots;
}

// ----- Validation of the library data

bool IsValidMember(const INTERFACEDATA& itf, const METHODDATA& method) {
    Signature sig;
    // Members may only be methods or property getters returning HRESULT, must sit at or after the
    // first own slot so they never alias IUnknown or IDispatch entries, and must stay within
    // kMaxSlot so oVft and cbSizeVft fit.
    if (method.szName == nullptr || method.dispid == MEMBERID_NIL ||
        (method.wFlags != DISPATCH_METHOD && method.wFlags != DISPATCH_PROPERTYGET) ||
        method.vtReturn != VT_HRESULT || method.iMeth < FirstSlot(itf) || method.iMeth > kMaxSlot ||
        !ReadSignature(method, &sig)) {
        return false;
    }
    // Parameter names must be distinct ignoring ASCII case, so GetIDsOfNames maps each parameter
    // name to exactly one position.
    for (UINT i = 0; i < method.cArgs; ++i) {
        for (UINT j = 0; j < i; ++j) {
            if (SameNameUtf8(method.ppdata[i].szName, method.ppdata[j].szName)) {
                return false;
            }
        }
    }
    return true;
}

bool IsValidInterface(const INTERFACEDATA* itf) {
    if (itf == nullptr || itf->szName == nullptr ||
        (itf->cMembers > 0 && itf->pmethdata == nullptr) ||
        itf->cMembers > std::numeric_limits<WORD>::max()) {
        return false;
    }
    for (UINT i = 0; i < itf->cMembers; ++i) {
        const METHODDATA& method = itf->pmethdata[i];
        if (!IsValidMember(*itf, method)) {
            return false;
        }
        // Dispids and names are unique within an interface, which lets FindMember and
        // GetIDsOfNames simply return the first match.
        for (UINT j = 0; j < i; ++j) {
            const METHODDATA& earlier = itf->pmethdata[j];
            if (earlier.dispid == method.dispid || SameNameUtf8(earlier.szName, method.szName)) {
                return false;
            }
        }
    }
    return true;
}

bool IsValidLibrary(const TYPELIBDATA& data) {
    if (data.szName == nullptr || (data.cInterfaces > 0 && data.ppInterfaces == nullptr) ||
        (data.cCoClasses > 0 && data.ppCoClasses == nullptr) ||
        // ITypeLib::GetDocumentation counts types with an int.
        data.cInterfaces > static_cast<UINT>(std::numeric_limits<int>::max()) - data.cCoClasses) {
        return false;
    }
    const auto interfaces = data.ppInterfaces;
    const auto interfacesEnd = data.ppInterfaces + data.cInterfaces;
    // One invalid interface rejects the whole library; nothing is built from partial data.
    if (!std::all_of(interfaces, interfacesEnd, IsValidInterface)) {
        return false;
    }
    for (UINT i = 0; i < data.cCoClasses; ++i) {
        const COCLASSDATA* cls = data.ppCoClasses[i];
        // The default interface is matched by pointer identity against ppInterfaces, which the
        // TypeLib constructor relies on to turn it into an index.
        if (cls == nullptr || cls->szName == nullptr ||
            std::find(interfaces, interfacesEnd, cls->pDefaultInterface) == interfacesEnd) {
            return false;
        }
    }
    return true;
}

// ----- Calling a member through its vtable slot

// A member of an interface whose base has no virtual destructor is, in the calling convention
// of this platform, a plain function taking the interface pointer first.
template <typename... Args>
HRESULT CallSlot(void* instance, UINT slot, Args... args) {
    // The first word of a COM object is its vtable pointer; slot indexes that array of function
    // pointers.
    void** vtbl = *static_cast<void***>(instance);
    auto fn = reinterpret_cast<HRESULT (*)(void*, Args...)>(vtbl[slot]);
    return fn(instance, args...);
}

// Passes the converted [in] arguments, then the [out, retval] pointer when there is one.
template <typename... Out>
HRESULT CallWithInArgs(void* instance, UINT slot, const LONG* in, UINT inCount, Out... out) {
    // Adding a larger kMaxInArgs needs a matching case below, otherwise the default case would
    // pass only two arguments.
    static_assert(kMaxInArgs == 2, "one case per count of [in] parameters");
    switch (inCount) {
        case 0:
            return CallSlot(instance, slot, out...);
        case 1:
            return CallSlot(instance, slot, in[0], out...);
        default:
            return CallSlot(instance, slot, in[0], in[1], out...);
    }
}

// Calls the member and leaves what it handed back in *value (VT_EMPTY without a retval), which
// then owns it, whether the call succeeded or not.
HRESULT CallMember(void* instance, UINT slot, const Signature& sig, const LONG* in,
                   VARIANT* value) {
    // Starting as VT_EMPTY means a member with no retval, or one that fails, still leaves
    // something VariantClear accepts.
    VariantInit(value);
    switch (sig.retval) {
        case VT_EMPTY:
            return CallWithInArgs(instance, slot, in, sig.inCount);
        case VT_I4:
            value->vt = VT_I4;
            return CallWithInArgs(instance, slot, in, sig.inCount, &value->lVal);
        case VT_R4:
            value->vt = VT_R4;
            return CallWithInArgs(instance, slot, in, sig.inCount, &value->fltVal);
        case VT_R8:
            value->vt = VT_R8;
            return CallWithInArgs(instance, slot, in, sig.inCount, &value->dblVal);
        case VT_BOOL:
            value->vt = VT_BOOL;
            return CallWithInArgs(instance, slot, in, sig.inCount, &value->boolVal);
        case VT_BSTR:
            value->vt = VT_BSTR;
            // Nulled before the call so that a member which fails without writing it leaves
            // nothing for VariantClear to free.
            value->bstrVal = nullptr;
            return CallWithInArgs(instance, slot, in, sig.inCount, &value->bstrVal);
        case VT_VARIANT:
            // A VARIANT retval is written by the member itself into the already-emptied value.
            return CallWithInArgs(instance, slot, in, sig.inCount, value);
        default:
            return E_UNEXPECTED;  // the library refuses such members
    }
}

// Moves the thread's error object (if any) into *excepinfo for a member that failed with hr.
HRESULT ReportException(HRESULT hr, EXCEPINFO* excepinfo) {
    *excepinfo = EXCEPINFO{};
    // The member's own failure code travels in scode; the function's return is always
    // DISP_E_EXCEPTION, which tells the caller to look at excepinfo.
    excepinfo->scode = hr;
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) == S_OK) {
        info->GetSource(&excepinfo->bstrSource);
        info->GetDescription(&excepinfo->bstrDescription);
        info->GetHelpFile(&excepinfo->bstrHelpFile);
        info->GetHelpContext(&excepinfo->dwHelpContext);
        info->Release();
    }
    return DISP_E_EXCEPTION;
}

// ----- Documentation

// Fills the wanted parts of a name/help string pair; a null help string reads as null.
HRESULT Document(const char* nameText, const char* helpText, BSTR* name, BSTR* docString,
                 DWORD* helpContext, BSTR* helpFile) {
    // Both copies are made before any output is written, so on E_OUTOFMEMORY the caller's pointers
    // are left untouched and nothing leaks.
    BSTR nameCopy = nullptr;
    BSTR docCopy = nullptr;
    if (name != nullptr) {
        nameCopy = SysAllocStringUtf8(nameText);
        if (nameCopy == nullptr) {
            return E_OUTOFMEMORY;
        }
    }
    if (docString != nullptr && helpText != nullptr) {
        docCopy = SysAllocStringUtf8(helpText);
        if (docCopy == nullptr) {
            // The name copy is freed here because it has not been handed to the caller yet.
            SysFreeString(nameCopy);
            return E_OUTOFMEMORY;
        }
    }
    if (name != nullptr) {
        *name = nameCopy;
    }
    if (docString != nullptr) {
        *docString = docCopy;
    }
    if (helpContext != nullptr) {
        *helpContext = 0;
    }
    if (helpFile != nullptr) {
        *helpFile = nullptr;
    }
    return S_OK;
}

// ----- The objects

class TypeLib;

// The type information of one interface or class. It lives inside its library; every
// reference to it is also a reference to the library, so the library outlives it: its
// AddRef and Release count on the library.
class TypeInfo final : public CQueryInterfaceImpl<ComInterface<ITypeInfo, IID_ITypeInfo>> {
  public:
    TypeInfo(TypeLib* lib, UINT index, const INTERFACEDATA& itf);
    TypeInfo(TypeLib* lib, UINT index, const COCLASSDATA& cls, HREFTYPE defaultInterface);
    ~TypeInfo() = default;
    TypeInfo(const TypeInfo&) = delete;
    TypeInfo& operator=(const TypeInfo&) = delete;

    TYPEKIND Kind() const { return m_kind; }
    const GUID& Guid() const { return m_guid; }
    const char* Name() const { return m_name; }
    const char* HelpString() const { return m_help; }

    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetTypeAttr(TYPEATTR* attr) override;
    HRESULT GetFuncDesc(UINT index, FUNCDESC* desc) override;
    HRESULT GetNames(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count) override;
    HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* refType) override;
    HRESULT GetImplTypeFlags(UINT index, int* flags) override;
    HRESULT GetRefTypeInfo(HREFTYPE refType, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(OLECHAR** names, UINT count, MEMBERID* memids) override;
    HRESULT Invoke(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepinfo, UINT* argError) override;
    HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* docString, DWORD* helpContext,
                             BSTR* helpFile) override;
    HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) override;

  private:
    // One per METHODDATA, in the interface's order; its signature is read once at construction so
    // that Invoke does not parse the parameter list again.
    struct Member {
        const METHODDATA* data;
        Signature sig;
        // names[0] is the member name and names[k] is parameter k-1, so GetIDsOfNames returns a
        // parameter's position as its offset from names[1].
        std::vector<std::u16string> names;  // the member's, then its parameters'
    };

    const Member* FindMember(MEMBERID memid) const;

    // Not owned; every TypeInfo is owned by this library through m_infos.
    TypeLib* m_lib;
    // The position in the library's list, which is also the HREFTYPE other types use to refer to
    // this one.
    UINT m_index;
    TYPEKIND m_kind;
    GUID m_guid;
    const char* m_name;
    const char* m_help;
    WORD m_typeFlags;
    // Filled only for interfaces; stays 0 for a class.
    WORD m_vtblBytes = 0;
    // For a class, the library index of its default interface; unused for an interface.
    HREFTYPE m_defaultInterface = 0;
    std::vector<Member> m_members;
    // Used only for the return values of AddRef and Release; the object's lifetime follows the
    // library's count.
    std::atomic<ULONG> m_refs{0};
};

class TypeLib final : public CUnknownImpl<ComInterface<ITypeLib, IID_ITypeLib>> {
  public:
    // Builds the library over data that IsValidLibrary accepted; throws std::bad_alloc.
    explicit TypeLib(const TYPELIBDATA& data);
    ~TypeLib() = default;
    TypeLib(const TypeLib&) = delete;
    TypeLib& operator=(const TypeLib&) = delete;

    const TYPELIBDATA& Data() const { return m_data; }
    TypeInfo* InfoAt(UINT index) const {
        return index < m_infos.size() ? m_infos[index].get() : nullptr;
    }

    UINT GetTypeInfoCount() override { return static_cast<UINT>(m_infos.size()); }
    HRESULT GetTypeInfo(UINT index, ITypeInfo** info) override;
    HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override;
    HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override;
    HRESULT GetLibAttr(TLIBATTR* attr) override;
    HRESULT GetDocumentation(int index, BSTR* name, BSTR* docString, DWORD* helpContext,
                             BSTR* helpFile) override;

  private:
    // A reference to the caller's data, not a copy: that data and every string it points to must
    // outlive the library.
    const TYPELIBDATA& m_data;
    std::vector<std::unique_ptr<TypeInfo>> m_infos;  // interfaces, then classes
};

// ----- TypeInfo

TypeInfo::TypeInfo(TypeLib* lib, UINT index, const INTERFACEDATA& itf)
    : m_lib(lib),
      m_index(index),
      m_kind(IsDual(itf) ? TKIND_DISPATCH : TKIND_INTERFACE),
      m_guid(itf.iid),
      m_name(itf.szName),
      m_help(itf.szHelpString),
      m_typeFlags(itf.wTypeFlags) {
    // Example: a dual interface with members at slots 7 and 9 gives slots 10, so cbSizeVft is 80
    // with 8-byte pointers; a dual interface with no members still reports the 7 IDispatch slots.
    UINT slots = FirstSlot(itf);
    m_members.reserve(itf.cMembers);
    for (UINT i = 0; i < itf.cMembers; ++i) {
        const METHODDATA& method = itf.pmethdata[i];
        Member member{&method, {}, {}};
        // The result is ignored because IsValidLibrary already accepted this member, so the read
        // succeeds.
        ReadSignature(method, &member.sig);
        member.names.reserve(method.cArgs + 1);
        member.names.push_back(Utf8ToUtf16(method.szName));
        for (UINT p = 0; p < method.cArgs; ++p) {
            member.names.push_back(Utf8ToUtf16(method.ppdata[p].szName));
        }
        m_members.push_back(std::move(member));
        slots = std::max(slots, method.iMeth + 1);
    }
    // Cannot overflow the WORD, because iMeth is at most kMaxSlot.
    m_vtblBytes = static_cast<WORD>(slots * sizeof(void*));
}

TypeInfo::TypeInfo(TypeLib* lib, UINT index, const COCLASSDATA& cls, HREFTYPE defaultInterface)
    : m_lib(lib),
      m_index(index),
      m_kind(TKIND_COCLASS),
      m_guid(cls.clsid),
      m_name(cls.szName),
      m_help(cls.szHelpString),
      m_typeFlags(cls.wTypeFlags),
      m_defaultInterface(defaultInterface) {}

const TypeInfo::Member* TypeInfo::FindMember(MEMBERID memid) const {
    // Linear search; dispids are unique within an interface, so at most one member matches.
    const auto it = std::find_if(m_members.begin(), m_members.end(),
                                 [memid](const Member& m) { return m.data->dispid == memid; });
    return it != m_members.end() ? &*it : nullptr;
}

ULONG TypeInfo::AddRef() {
    // Each reference to a TypeInfo is also a reference to the library, which owns this object.
    m_lib->AddRef();
    return m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG TypeInfo::Release() {
    const ULONG left = m_refs.fetch_sub(1, std::memory_order_relaxed) - 1;
    // The counter is read before this call because the object may no longer exist once the
    // library's count reaches zero.
    m_lib->Release();  // may destroy this object with its library
    return left;
}

HRESULT TypeInfo::GetTypeAttr(TYPEATTR* attr) {
    if (attr == nullptr) {
        return E_INVALIDARG;
    }
    const TYPELIBDATA& lib = m_lib->Data();
    *attr = TYPEATTR{};
    attr->guid = m_guid;
    attr->lcid = lib.lcid;
    attr->typekind = m_kind;
    // Safe to narrow: IsValidInterface caps cMembers at the WORD maximum.
    attr->cFuncs = static_cast<WORD>(m_members.size());
    // Matches GetRefTypeOfImplType and GetImplTypeFlags, which answer only for index 0 of a class.
    attr->cImplTypes = m_kind == TKIND_COCLASS ? 1 : 0;
    attr->cbSizeVft = m_vtblBytes;
    attr->wTypeFlags = m_typeFlags;
    attr->wMajorVerNum = lib.wMajorVerNum;
    attr->wMinorVerNum = lib.wMinorVerNum;
    return S_OK;
}

HRESULT TypeInfo::GetFuncDesc(UINT index, FUNCDESC* desc) {
    if (desc == nullptr) {
        return E_INVALIDARG;
    }
    if (index >= m_members.size()) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    const METHODDATA& method = *m_members[index].data;
    desc->memid = method.dispid;
    desc->invkind = method.wFlags == DISPATCH_PROPERTYGET ? INVOKE_PROPERTYGET : INVOKE_FUNC;
    // cParams counts every parameter, including the [out, retval] one.
    desc->cParams = static_cast<SHORT>(method.cArgs);
    desc->oVft = static_cast<SHORT>(method.iMeth * sizeof(void*));
    // Points straight into the caller's parameter array rather than into a copy.
    desc->lprgParams = method.ppdata;
    desc->vtReturn = method.vtReturn;
    return S_OK;
}

HRESULT TypeInfo::GetNames(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count) {
    if (names == nullptr || count == nullptr) {
        return E_INVALIDARG;
    }
    *count = 0;
    const Member* member = FindMember(memid);
    if (member == nullptr) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    // When maxNames is smaller than the member's name count, the output is truncated without an
    // error. Example: Add(a, b) has 3 names, so maxNames 2 returns "Add" and "a".
    const UINT n = std::min(maxNames, static_cast<UINT>(member->names.size()));
    for (UINT i = 0; i < n; ++i) {
        const std::u16string& text = member->names[i];
        names[i] = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (names[i] == nullptr) {
            // Releases the strings already allocated, so on failure the caller owns none of them.
            for (UINT j = 0; j < i; ++j) {
                SysFreeString(names[j]);
                names[j] = nullptr;
            }
            return E_OUTOFMEMORY;
        }
    }
    *count = n;
    return S_OK;
}

HRESULT TypeInfo::GetRefTypeOfImplType(UINT index, HREFTYPE* refType) {
    if (refType == nullptr) {
        return E_INVALIDARG;
    }
    if (m_kind != TKIND_COCLASS || index != 0) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    *refType = m_defaultInterface;
    return S_OK;
}

HRESULT TypeInfo::GetImplTypeFlags(UINT index, int* flags) {
    if (flags == nullptr) {
        return E_INVALIDARG;
    }
    if (m_kind != TKIND_COCLASS || index != 0) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    *flags = IMPLTYPEFLAG_FDEFAULT;
    return S_OK;
}

HRESULT TypeInfo::GetRefTypeInfo(HREFTYPE refType, ITypeInfo** info) {
    return m_lib->GetTypeInfo(refType, info);
}

HRESULT TypeInfo::GetIDsOfNames(OLECHAR** names, UINT count, MEMBERID* memids) {
    // With nothing to look up, the null arrays are not even checked.
    if (count == 0) {
        return S_OK;
    }
    if (names == nullptr || memids == nullptr) {
        return E_INVALIDARG;
    }
    // Every slot starts as DISPID_UNKNOWN, so any name that is not found keeps it.
    std::fill(memids, memids + count, DISPID_UNKNOWN);
    if (names[0] == nullptr) {
        return DISP_E_UNKNOWNNAME;
    }
    const std::u16string_view wanted(names[0]);
    const auto member = std::find_if(m_members.begin(), m_members.end(),
                                     [&](const Member& m) { return SameName(m.names[0], wanted); });
    if (member == m_members.end()) {
        return DISP_E_UNKNOWNNAME;
    }
    memids[0] = member->data->dispid;
    HRESULT hr = S_OK;
    // Unknown parameter names do not stop the loop: the rest are still resolved and the call
    // returns DISP_E_UNKNOWNNAME. Example: asking for "Add", "b", "x" gives the member's dispid,
    // 1, DISPID_UNKNOWN.
    for (UINT i = 1; i < count; ++i) {
        const auto params = member->names.begin() + 1;
        const auto param = names[i] == nullptr ? member->names.end()
                                               : std::find_if(params, member->names.end(),
                                                              [&](const std::u16string& name) {
                                                                  return SameName(name, names[i]);
                                                              });
        if (param == member->names.end()) {
            hr = DISP_E_UNKNOWNNAME;
        } else {
            memids[i] = static_cast<MEMBERID>(param - params);
        }
    }
    return hr;
}

HRESULT TypeInfo::Invoke(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* excepinfo, UINT* argError) {
    if (instance == nullptr) {
        return E_INVALIDARG;
    }
    const Member* member = FindMember(memid);
    // Property puts are refused before any kind check, even when combined with a get or method
    // flag.
    if (member == nullptr || (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0) {
        return DISP_E_MEMBERNOTFOUND;
    }
    // A property getter answers both get and method calls, while a method answers only method
    // calls; a call carrying both flags matches either kind.
    const WORD accepted = member->data->wFlags == DISPATCH_PROPERTYGET
                              ? (DISPATCH_PROPERTYGET | DISPATCH_METHOD)
                              : DISPATCH_METHOD;
    if ((flags & accepted) == 0) {
        return DISP_E_MEMBERNOTFOUND;
    }
    if (params != nullptr && params->cNamedArgs > 0) {
        return DISP_E_NONAMEDARGS;
    }
    const UINT given = params != nullptr ? params->cArgs : 0;
    // The retval is not an argument: Add(a, b, [out, retval] r) expects exactly 2 arguments.
    if (given != member->sig.inCount) {
        return DISP_E_BADPARAMCOUNT;
    }
    if (given > 0 && params->rgvarg == nullptr) {
        return E_INVALIDARG;
    }

    // rgvarg holds the arguments last to first.
    LONG in[kMaxInArgs] = {};
    for (UINT i = 0; i < given; ++i) {
        // Example: with two arguments, in[0] comes from rgvarg[1] and in[1] from rgvarg[0], which
        // puts them in declaration order.
        const UINT position = given - 1 - i;
        VARIANT converted;
        VariantInit(&converted);
        // The converted VARIANT is VT_I4 on success, so it owns nothing and needs no clearing.
        const HRESULT hr = VariantChangeType(&converted, &params->rgvarg[position], 0, VT_I4);
        if (FAILED(hr)) {
            if (argError != nullptr) {
                *argError = position;
            }
            return hr;
        }
        in[i] = converted.lVal;
    }

    if (result != nullptr && FAILED(VariantClear(result))) {
        // From here on *result is empty even when the call fails.
        VariantInit(result);  // a type nobody can free: drop it rather than fail the call
    }
    // Clears any stale error object so that ReportException picks up only one set during this
    // call.
    SetErrorInfo(0, nullptr);
    VARIANT value;
    // The vtable slot is the member's iMeth, and the instance is assumed to implement this
    // interface.
    const HRESULT hr = CallMember(instance, member->data->iMeth, member->sig, in, &value);
    if (FAILED(hr)) {
        VariantClear(&value);
        // Without excepinfo, the member's own HRESULT is returned instead of DISP_E_EXCEPTION.
        return excepinfo != nullptr ? ReportException(hr, excepinfo) : hr;
    }
    if (result != nullptr) {
        *result = value;
    } else {
        VariantClear(&value);
    }
    return S_OK;
}

HRESULT TypeInfo::GetDocumentation(MEMBERID memid, BSTR* name, BSTR* docString, DWORD* helpContext,
                                   BSTR* helpFile) {
    // MEMBERID_NIL asks about the type itself; IsValidMember refuses it as a member dispid, so it
    // never collides with one.
    if (memid == MEMBERID_NIL) {
        return Document(m_name, m_help, name, docString, helpContext, helpFile);
    }
    const Member* member = FindMember(memid);
    if (member == nullptr) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    return Document(member->data->szName, member->data->szHelpString, name, docString, helpContext,
                    helpFile);
}

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
    if (lib == nullptr) {
        return E_INVALIDARG;
    }
    // The caller receives its own reference to the library.
    m_lib->AddRef();
    *lib = m_lib;
    if (index != nullptr) {
        *index = m_index;
    }
    return S_OK;
}

// ----- TypeLib

TypeLib::TypeLib(const TYPELIBDATA& data) : m_data(data) {
    // Widened before adding so that the two UINT counts cannot wrap.
    m_infos.reserve(std::size_t{data.cInterfaces} + data.cCoClasses);
    for (UINT i = 0; i < data.cInterfaces; ++i) {
        m_infos.push_back(std::make_unique<TypeInfo>(this, i, *data.ppInterfaces[i]));
    }
    const auto interfacesEnd = data.ppInterfaces + data.cInterfaces;
    for (UINT i = 0; i < data.cCoClasses; ++i) {
        const COCLASSDATA& cls = *data.ppCoClasses[i];
        // Interfaces occupy library indexes 0 to cInterfaces-1, so the default interface's
        // position in ppInterfaces is also its HREFTYPE.
        const auto defaultInterface = static_cast<HREFTYPE>(
            std::find(data.ppInterfaces, interfacesEnd, cls.pDefaultInterface) - data.ppInterfaces);
        m_infos.push_back(
            std::make_unique<TypeInfo>(this, data.cInterfaces + i, cls, defaultInterface));
    }
}

HRESULT TypeLib::GetTypeInfo(UINT index, ITypeInfo** info) {
    if (info == nullptr) {
        return E_INVALIDARG;
    }
    *info = nullptr;
    TypeInfo* found = InfoAt(index);
    if (found == nullptr) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    // This counts on the library, so the returned ITypeInfo keeps the whole library alive.
    found->AddRef();
    *info = found;
    return S_OK;
}

HRESULT TypeLib::GetTypeInfoType(UINT index, TYPEKIND* kind) {
    if (kind == nullptr) {
        return E_INVALIDARG;
    }
    const TypeInfo* found = InfoAt(index);
    if (found == nullptr) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    *kind = found->Kind();
    return S_OK;
}

HRESULT TypeLib::GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) {
    if (info == nullptr) {
        return E_INVALIDARG;
    }
    *info = nullptr;
    // Interfaces are searched before classes, and the first matching GUID wins.
    const auto it = std::find_if(m_infos.begin(), m_infos.end(),
                                 [&](const auto& candidate) { return candidate->Guid() == guid; });
    if (it == m_infos.end()) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    (*it)->AddRef();
    *info = it->get();
    return S_OK;
}

HRESULT TypeLib::GetLibAttr(TLIBATTR* attr) {
    if (attr == nullptr) {
        return E_INVALIDARG;
    }
    attr->guid = m_data.libid;
    attr->lcid = m_data.lcid;
    attr->wMajorVerNum = m_data.wMajorVerNum;
    attr->wMinorVerNum = m_data.wMinorVerNum;
    return S_OK;
}

HRESULT TypeLib::GetDocumentation(int index, BSTR* name, BSTR* docString, DWORD* helpContext,
                                  BSTR* helpFile) {
    // -1 asks about the library itself; every other negative index is not found.
    if (index == -1) {
        return Document(m_data.szName, m_data.szHelpString, name, docString, helpContext, helpFile);
    }
    const TypeInfo* found = index >= 0 ? InfoAt(static_cast<UINT>(index)) : nullptr;
    if (found == nullptr) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    return Document(found->Name(), found->HelpString(), name, docString, helpContext, helpFile);
}

}  // namespace

HRESULT CreateTypeLibFromData(const TYPELIBDATA* data, ITypeLib** lib) {
    if (lib == nullptr) {
        return E_INVALIDARG;
    }
    *lib = nullptr;
    // All of the data is checked up front; the constructor below assumes it is valid.
    if (data == nullptr || !IsValidLibrary(*data)) {
        return E_INVALIDARG;
    }
    try {
        *lib = new TypeLib(*data);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Forwards to the type information's own case-insensitive lookup.
HRESULT DispGetIDsOfNames(ITypeInfo* info, OLECHAR** names, UINT count, DISPID* dispids) {
    if (info == nullptr) {
        return E_INVALIDARG;
    }
    return info->GetIDsOfNames(names, count, dispids);
}

// Forwards to the type information's Invoke, which calls the member through instance's vtable.
HRESULT DispInvoke(void* instance, ITypeInfo* info, DISPID dispid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepinfo, UINT* argError) {
    if (info == nullptr) {
        return E_INVALIDARG;
    }
    return info->Invoke(instance, dispid, flags, params, result, excepinfo, argError);
}
