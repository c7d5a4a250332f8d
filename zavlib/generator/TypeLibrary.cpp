/*
 * Describes the ZAVLIB type library as constant tables: parameter lists feed member records, the
 * members make up the dual interface IZAV, that interface is the one interface of the coclass ZAV,
 * and both hang from the library record that ZavTypeLibData returns. The module builds its shared
 * type library from this record. Dispatch by name, Invoke and the class information all read it,
 * so these tables must match the IZAV vtable entry for entry.
 */
#include "zavlib/generator/TypeLibrary.h"

#include <iterator>

#include "zavlib/client/IZAV.h"

namespace {

// Both flags together make dispatch return the parameter as the call's result rather than take it
// as an argument.
constexpr USHORT kRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;

// Parameter lists; an [out, retval] parameter is described by the type it points to.
constexpr PARAMDATA kRandInt32[] = {{"RandInt32", VT_I4, kRetval}};
constexpr PARAMDATA kRandUniform[] = {{"RandUniform", VT_R8, kRetval}};
constexpr PARAMDATA kRandNormal[] = {{"pVal", VT_R8, kRetval}};
// The input length comes first, so the retval parameter stays last, where Automation expects it.
constexpr PARAMDATA kRandBytes[] = {{"length", VT_I4, PARAMFLAG_FIN},
                                    {"RandBytes", VT_VARIANT, kRetval}};
constexpr PARAMDATA kDeviceId[] = {{"devId", VT_BSTR, kRetval}};
constexpr PARAMDATA kRuntimeInfo[] = {{"RuntimeInfo", VT_VARIANT, kRetval}};
constexpr PARAMDATA kDiagnostics[] = {{"dxCode", VT_I4, PARAMFLAG_FIN},
                                      {"dxInfo", VT_VARIANT, kRetval}};

// The first slot after IUnknown's three and IDispatch's four.
constexpr UINT kFirstSlot = 7;

// Builds a member with parameters, taking the count N from the array so it cannot disagree with
// the list. The vtable slot is derived from the DISPID: DISPID 1 gives slot 7 + 1 - 1 = 7, and
// DISPID 4 gives slot 10. The DISPIDs must therefore number IZAV's entries in vtable order,
// starting at 1.
template <std::size_t N>
constexpr METHODDATA Member(const char* name, const PARAMDATA (&params)[N], DISPID dispid,
                            WORD kind, const char* help) {
    return {name, params, dispid,     kFirstSlot + static_cast<UINT>(dispid) - 1,
            N,    kind,   VT_HRESULT, help};
}

// The form for members without parameters, here Clear and Reset: no list and a parameter count of
// 0.
constexpr METHODDATA Method(const char* name, DISPID dispid, const char* help) {
    return {name, nullptr,         dispid,     kFirstSlot + static_cast<UINT>(dispid) - 1,
            0,    DISPATCH_METHOD, VT_HRESULT, help};
}

constexpr METHODDATA kMembers[] = {
    Member("RandInt32", kRandInt32, DISPID_ZAV_RANDINT32, DISPATCH_PROPERTYGET,
           "property RandInt32"),
    Member("RandUniform", kRandUniform, DISPID_ZAV_RANDUNIFORM, DISPATCH_PROPERTYGET,
           "property RandUniform"),
    Member("RandNormal", kRandNormal, DISPID_ZAV_RANDNORMAL, DISPATCH_PROPERTYGET,
           "property RandNormal"),
    Member("RandBytes", kRandBytes, DISPID_ZAV_RANDBYTES, DISPATCH_PROPERTYGET,
           "property RandBytes"),
    Method("Clear", DISPID_ZAV_CLEAR, "method Clear"),
    Method("Reset", DISPID_ZAV_RESET, "method Reset"),
    Member("DeviceId", kDeviceId, DISPID_ZAV_DEVICEID, DISPATCH_PROPERTYGET, "property DeviceId"),
    Member("RuntimeInfo", kRuntimeInfo, DISPID_ZAV_RUNTIMEINFO, DISPATCH_PROPERTYGET,
           "property RuntimeInfo"),
    Member("Diagnostics", kDiagnostics, DISPID_ZAV_DIAGNOSTICS, DISPATCH_METHOD,
           "method Diagnostics"),
};

// std::size keeps the member count in step with kMembers when entries are added or removed.
constexpr INTERFACEDATA kIZAV{
    IID_IZAV,         "IZAV",
    "IZAV Interface", TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION,
    kMembers,         static_cast<UINT>(std::size(kMembers))};

constexpr COCLASSDATA kZAV{CLSID_ZAV, "ZAV", "Corvane ZAV Control 3.6", TYPEFLAG_FCANCREATE,
                           &kIZAV};

constexpr const INTERFACEDATA* kInterfaces[] = {&kIZAV};
constexpr const COCLASSDATA* kCoClasses[] = {&kZAV};

// Locale 0x409, version 1.0.
constexpr TYPELIBDATA kLibrary{LIBID_ZAVLIB,
                               "ZAVLIB",
                               "Corvane ZAV Control Library 3.6",
                               0x409,
                               1,
                               0,
                               kInterfaces,
                               static_cast<UINT>(std::size(kInterfaces)),
                               kCoClasses,
                               static_cast<UINT>(std::size(kCoClasses))};

}  // namespace

const TYPELIBDATA& ZavTypeLibData() {
    return kLibrary;
}
