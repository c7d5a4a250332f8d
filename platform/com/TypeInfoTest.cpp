// Tests of the type library built from constant data: what its type information reports, and
// late-bound calls served through it from an object's vtable.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ComTypes.h"
#include "platform/com/Dispatch.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Guid.h"
#include "platform/com/TypeInfo.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

namespace {

// Four distinct identifiers: the library's, the two interfaces' and the class's. The tests look
// types up by them and compare them with the attributes reported. The library's own identifier
// names no type, so GetTypeInfoOfGuid with it has to fail.
constexpr GUID LIBID_ZavCalc{
    0x7C31A0E0, 0x51D2, 0x4E8B, {0xA1, 0x0F, 0x3D, 0x62, 0x90, 0x4B, 0x11, 0xC7}};
constexpr IID IID_IZavCalc{
    0x7C31A0E1, 0x51D2, 0x4E8B, {0xA1, 0x0F, 0x3D, 0x62, 0x90, 0x4B, 0x11, 0xC7}};
constexpr IID IID_IZavPlain{
    0x7C31A0E2, 0x51D2, 0x4E8B, {0xA1, 0x0F, 0x3D, 0x62, 0x90, 0x4B, 0x11, 0xC7}};
constexpr CLSID CLSID_ZavCalc{
    0x7C31A0E3, 0x51D2, 0x4E8B, {0xA1, 0x0F, 0x3D, 0x62, 0x90, 0x4B, 0x11, 0xC7}};

// Two member failure codes, distinct from the standard ones, so the tests can tell a member's own
// HRESULT from any code that Invoke produces itself.
constexpr HRESULT E_CALC_OFFLINE = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x4401);
constexpr HRESULT E_CALC_BUSY = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x4402);

// A dual interface; the comments give the vtable slots that the data below names.
struct IZavCalc : IDispatch {
    virtual HRESULT get_Count(LONG* value) = 0;              // 7
    virtual HRESULT get_Name(BSTR* value) = 0;               // 8
    virtual HRESULT get_Value(VARIANT* value) = 0;           // 9
    virtual HRESULT Twice(LONG x, VARIANT* result) = 0;      // 10
    virtual HRESULT Reset() = 0;                             // 11
    virtual HRESULT Fail(VARIANT* partial) = 0;              // 12
    virtual HRESULT Diff(LONG a, LONG b, LONG* result) = 0;  // 13
    virtual HRESULT get_Ratio(float* value) = 0;             // 14
    virtual HRESULT get_Scale(double* value) = 0;            // 15
    virtual HRESULT get_Ready(VARIANT_BOOL* value) = 0;      // 16
    virtual HRESULT Label(LONG n, BSTR* text) = 0;           // 17
    virtual HRESULT Store(LONG value) = 0;                   // 18
    virtual HRESULT FailQuiet() = 0;                         // 19

  protected:
    // Protected as in ITypeInfo: no one deletes the object through this interface, and Calc lives
    // inside the fixture.
    ~IZavCalc() = default;
};

// The flag pair that an [out, retval] parameter must carry; PARAMFLAG_FOUT alone is refused by
// CreateTypeLibFromData (see the validation cases).
constexpr USHORT kRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;

// Parameter tables shared by the members below. For a retval, vt names the pointed-to type, so
// kLongOut matches get_Count's LONG*. These names are what GetNames returns and what
// parameter-name lookup matches.
constexpr PARAMDATA kLongOut[] = {{"value", VT_I4, kRetval}};
constexpr PARAMDATA kBstrOut[] = {{"value", VT_BSTR, kRetval}};
constexpr PARAMDATA kVariantOut[] = {{"value", VT_VARIANT, kRetval}};
// The [in] comes first and the retval last, the order CreateTypeLibFromData requires.
constexpr PARAMDATA kTwiceParams[] = {{"x", VT_I4, PARAMFLAG_FIN}, {"result", VT_VARIANT, kRetval}};
// Positions a 0, b 1 and result 2; ParameterNamesMapToTheirPositions depends on them, and so does
// Diff's result (a - b), which shows whether the arguments were swapped.
constexpr PARAMDATA kDiffParams[] = {
    {"a", VT_I4, PARAMFLAG_FIN}, {"b", VT_I4, PARAMFLAG_FIN}, {"result", VT_I4, kRetval}};
constexpr PARAMDATA kFloatOut[] = {{"value", VT_R4, kRetval}};
constexpr PARAMDATA kDoubleOut[] = {{"value", VT_R8, kRetval}};
constexpr PARAMDATA kBoolOut[] = {{"value", VT_BOOL, kRetval}};
constexpr PARAMDATA kLabelParams[] = {{"n", VT_I4, PARAMFLAG_FIN}, {"text", VT_BSTR, kRetval}};
constexpr PARAMDATA kStoreParams[] = {{"value", VT_I4, PARAMFLAG_FIN}};

// kValue is DISPID_VALUE, which makes Value the default member; the others count up from 1 to 12.
// Dispatch identifiers are independent of the row order in kCalcMembers: GetFuncDesc index 2 is
// Value, and its memid is DISPID_VALUE, not 3.
enum CalcDispid : DISPID {
    kValue = DISPID_VALUE,
    kCount = 1,
    kName,
    kTwice,
    kReset,
    kFail,
    kDiff,
    kRatio,
    kScale,
    kReady,
    kLabel,
    kStore,
    kFailQuiet,
};

// Short names for the two kinds a member may declare; the library refuses any other flags, and it
// refuses both kinds set at once.
constexpr WORD kGet = DISPATCH_PROPERTYGET;
constexpr WORD kMethod = DISPATCH_METHOD;

// Each row gives name, parameters, dispid, vtable slot, cArgs with the retval counted, kind,
// return type and help. Invoke calls through the slot, so it must equal the method's position in
// IZavCalc; a wrong slot silently calls another method. Reset and FailQuiet pass a null table with
// cArgs 0, which is accepted. The highest slot, 19, fixes the 20-slot vtable size checked below.
constexpr METHODDATA kCalcMembers[] = {
    {"Count", kLongOut, kCount, 7, 1, kGet, VT_HRESULT, "Readings taken"},
    {"Name", kBstrOut, kName, 8, 1, kGet, VT_HRESULT, "Device name"},
    {"Value", kVariantOut, kValue, 9, 1, kGet, VT_HRESULT, "Current value"},
    {"Twice", kTwiceParams, kTwice, 10, 2, kMethod, VT_HRESULT, "Doubles x"},
    {"Reset", nullptr, kReset, 11, 0, kMethod, VT_HRESULT, nullptr},
    {"Fail", kVariantOut, kFail, 12, 1, kMethod, VT_HRESULT, "Always fails"},
    {"Diff", kDiffParams, kDiff, 13, 3, kMethod, VT_HRESULT, "a - b"},
    {"Ratio", kFloatOut, kRatio, 14, 1, kGet, VT_HRESULT, nullptr},
    {"Scale", kDoubleOut, kScale, 15, 1, kGet, VT_HRESULT, nullptr},
    {"Ready", kBoolOut, kReady, 16, 1, kGet, VT_HRESULT, nullptr},
    {"Label", kLabelParams, kLabel, 17, 2, kMethod, VT_HRESULT, nullptr},
    {"Store", kStoreParams, kStore, 18, 1, kMethod, VT_HRESULT, nullptr},
    {"FailQuiet", nullptr, kFailQuiet, 19, 0, kMethod, VT_HRESULT, nullptr},
};

// The dual flag makes it TKIND_DISPATCH, with members from slot 7. std::size keeps cMembers in
// step with the table.
constexpr INTERFACEDATA kCalcInterface{
    IID_IZavCalc,           "IZavCalc",
    "Calculator interface", TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION,
    kCalcMembers,           std::size(kCalcMembers)};
// No flags and no members: described as TKIND_INTERFACE with only IUnknown's three slots. A null
// member table passes validation here because cMembers is 0.
constexpr INTERFACEDATA kPlainInterface{IID_IZavPlain, "IZavPlain", nullptr, 0, nullptr, 0};
// The calculator interface comes second, so that its reference is not 0.
constexpr const INTERFACEDATA* kInterfaces[] = {&kPlainInterface, &kCalcInterface};
// The class's default interface must be one of the entries in kInterfaces; a class naming an
// unlisted interface makes library creation fail.
constexpr COCLASSDATA kCalcClass{CLSID_ZavCalc, "ZavCalc", "Calculator", TYPEFLAG_FCANCREATE,
                                 &kCalcInterface};
constexpr const COCLASSDATA* kClasses[] = {&kCalcClass};
// The counts 2 and 1 are written by hand and must match kInterfaces and kClasses. The locale and
// version 1.2 come back from both GetLibAttr and GetTypeAttr.
constexpr TYPELIBDATA kLibrary{
    LIBID_ZavCalc, "ZavCalcLib", "Calculator library", 0x409, 1, 2, kInterfaces, 2, kClasses, 1};

// Type indexes follow the library's order, interfaces first, then classes: plain 0, calculator 1,
// class 2. A type's index is also its reference, so the class refers to its default interface as
// 1.
constexpr UINT kPlainIndex = 0;
constexpr UINT kCalcIndex = 1;
constexpr UINT kClassIndex = 2;

// Copies the BSTR's text into UTF-8 so it can be compared with narrow literals; the BSTR stays
// owned by the caller.
std::string Text(BSTR bstr) {
    return Utf16ToUtf8(BstrView(bstr));
}

// VARIANT builders: VariantInit, then the type tag and the value. Those made by Str hold an
// allocated BSTR, so whoever keeps the VARIANT has to clear it.
VARIANT I4(LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

VARIANT R8(double value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    return v;
}

VARIANT Str(const char16_t* text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
}

// An interface whose references the tests count; it lives on the stack.
class Spy final : public IUnknown {
  public:
    // Refuses every interface: only its reference count matters to the tests.
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Counts without deleting, since the object lives on the fixture's stack.
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    // Starts at 1 for the fixture's own reference. TearDown expects 1 again, which proves that
    // every reference handed out through a result was released.
    ULONG refs = 1;
};

// The object under call: its IDispatch forwards to the type information, which calls the
// members below through the vtable.
class Calc final : public IZavCalc {
  public:
    explicit Calc(Spy* spy) : m_spy(spy) {}

    // Answers IUnknown, IDispatch and IZavCalc with one and the same pointer, because all three
    // share the IZavCalc vtable.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IZavCalc) {
            *object = static_cast<IZavCalc*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed counts: Calc is a fixture member, so reference counting does not govern its life.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 1;
        return S_OK;
    }
    // Adds a reference before handing out the type information, because the receiver releases it;
    // the `info` member itself holds none.
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** typeInfo) override {
        info->AddRef();
        *typeInfo = info;
        return S_OK;
    }
    // Forwards to the type information; the LCID and REFIID are ignored.
    HRESULT GetIDsOfNames(REFIID, OLECHAR** names, UINT count, LCID, DISPID* dispids) override {
        return DispGetIDsOfNames(info, names, count, dispids);
    }
    // The cast yields the IZavCalc pointer whose vtable the slots in kCalcMembers index. That is
    // the interface pointer the dispatch helper needs as `instance` to reach the right member.
    HRESULT Invoke(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepinfo, UINT* argError) override {
        return DispInvoke(static_cast<IZavCalc*>(this), info, dispid, flags, params, result,
                          excepinfo, argError);
    }

    // Each member body increments `calls`, so the tests can prove that a refused call never
    // reached a member.
    HRESULT get_Count(LONG* value) override {
        ++calls;
        *value = readings;
        return S_OK;
    }
    HRESULT get_Name(BSTR* value) override {
        ++calls;
        *value = SysAllocString(u"Meter");
        return S_OK;
    }
    // Hands out the spy with one more reference (refs 2). The receiver of the VARIANT must release
    // it, and TearDown's check of spy.refs catches any that is leaked.
    HRESULT get_Value(VARIANT* value) override {
        ++calls;
        m_spy->AddRef();
        value->vt = VT_UNKNOWN;
        value->punkVal = m_spy;
        return S_OK;
    }
    // Fills the retval VARIANT directly; Invoke has emptied it before the call.
    HRESULT Twice(LONG x, VARIANT* result) override {
        ++calls;
        result->vt = VT_I4;
        result->lVal = 2 * x;
        return S_OK;
    }
    HRESULT Reset() override {
        ++calls;
        readings = 0;
        return S_OK;
    }
    // Hands back a value and fails: the caller has to free the value all the same.
    HRESULT Fail(VARIANT* partial) override {
        // get_Value counts a call and raises the spy's references to 2. ReportComError then sets
        // the thread's error object and returns the code, so Invoke sees both a failure and a
        // value to free.
        get_Value(partial);
        return ReportComError("ZavCalc", "Device offline", IID_IZavCalc, E_CALC_OFFLINE);
    }
    // a - b is not symmetric: arguments 10 and 3 give 7, and -7 if they were swapped.
    HRESULT Diff(LONG a, LONG b, LONG* result) override {
        ++calls;
        *result = a - b;
        return S_OK;
    }
    // Fixed values, one for each retval type Invoke converts: float, double and VARIANT_BOOL.
    HRESULT get_Ratio(float* value) override {
        ++calls;
        *value = 0.25f;
        return S_OK;
    }
    HRESULT get_Scale(double* value) override {
        ++calls;
        *value = 2.5;
        return S_OK;
    }
    HRESULT get_Ready(VARIANT_BOOL* value) override {
        ++calls;
        *value = VARIANT_TRUE;
        return S_OK;
    }
    // Fails for a negative n, after it has allocated the text.
    HRESULT Label(LONG n, BSTR* text) override {
        ++calls;
        // n = 5 gives "5" and then "#5"; n = -1 gives "#-1", which is allocated before the failure
        // is reported.
        std::string label = std::to_string(n);
        label.insert(label.begin(), '#');
        *text = SysAllocStringUtf8(label);
        // On failure *text already owns a string, which Invoke must free rather than return.
        return n < 0 ? ReportComError("ZavCalc", "Negative label", IID_IZavCalc, E_INVALIDARG)
                     : S_OK;
    }
    HRESULT Store(LONG value) override {
        ++calls;
        readings = value;
        return S_OK;
    }
    // Fails without setting an error object, so Invoke has only the code to put into the
    // exception.
    HRESULT FailQuiet() override {
        ++calls;
        return E_CALC_BUSY;
    }

    // Set in SetUp from the fixture's calcInfo; it borrows without holding a reference.
    ITypeInfo* info = nullptr;  // the type information of IZavCalc
    // Count returns this; Store overwrites it and Reset sets it to 0.
    LONG readings = 7;
    // Total of member bodies entered.
    int calls = 0;

  private:
    Spy* m_spy;
};

// Frees the strings an exception hands back.
struct OwnedExcepInfo : EXCEPINFO {
    // Value-initialises every field, so the destructor frees only the strings that Invoke actually
    // filled.
    OwnedExcepInfo() : EXCEPINFO{} {}
    // Copies are deleted so each string is freed exactly once.
    OwnedExcepInfo(const OwnedExcepInfo&) = delete;
    OwnedExcepInfo& operator=(const OwnedExcepInfo&) = delete;
    ~OwnedExcepInfo() {
        SysFreeString(bstrSource);
        SysFreeString(bstrDescription);
        SysFreeString(bstrHelpFile);
    }
};

class TypeInfoTest : public ::testing::Test {
  protected:
    // The library and both type-information objects are created fresh for each test; calc.info
    // borrows calcInfo, which outlives calc because members are destroyed in reverse order.
    void SetUp() override {
        ASSERT_EQ(CreateTypeLibFromData(&kLibrary, &lib), S_OK);
        ASSERT_EQ(lib->GetTypeInfo(kCalcIndex, &calcInfo), S_OK);
        ASSERT_EQ(lib->GetTypeInfo(kClassIndex, &classInfo), S_OK);
        calc.info = calcInfo.Get();
        // An empty result gives the first Invoke nothing to free.
        VariantInit(&result);
        ComRelease(TakeError());  // start without a leftover error object
    }
    void TearDown() override {
        // Frees whatever the last call left in result; S_OK shows result always held a valid
        // VARIANT.
        EXPECT_EQ(VariantClear(&result), S_OK);
        ComRelease(TakeError());
        // Every spy reference handed out through result or through a failing member must have been
        // released by now.
        EXPECT_EQ(spy.refs, 1u);
    }

    // Takes the thread's error object together with ownership of the reference; null when there is
    // none. The caller releases it.
    static IErrorInfo* TakeError() {
        IErrorInfo* info = nullptr;
        GetErrorInfo(0, &info);
        return info;
    }

    // Calls through the object's IDispatch; `args` in the order of the parameters.
    HRESULT Call(DISPID dispid, WORD flags, std::vector<VARIANT> args,
                 EXCEPINFO* excepinfo = nullptr, UINT* argError = nullptr) {
        // DISPPARAMS stores arguments last to first, so {a, b} arrives as rgvarg[0] = b and
        // rgvarg[1] = a.
        std::reverse(args.begin(), args.end());
        // No named arguments: the named table is null and cNamedArgs is 0.
        DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
        // result is the fixture's, so each call replaces the value of the call before it, which
        // Invoke empties first.
        const HRESULT hr =
            calc.Invoke(dispid, GUID_NULL, 0, flags, &params, &result, excepinfo, argError);
        // The arguments are owned here, and clearing them frees the strings made by Str whatever
        // the call returned.
        for (VARIANT& arg : args) {
            VariantClear(&arg);
        }
        return hr;
    }

    // ids is prefilled with 12345 to show which entries the lookup wrote. The const_cast is needed
    // because the interface takes non-const OLECHAR pointers.
    HRESULT IdsOfNames(std::vector<const char16_t*> names, std::vector<DISPID>* ids) {
        ids->assign(names.size(), 12345);
        return calc.GetIDsOfNames(GUID_NULL, const_cast<OLECHAR**>(names.data()),
                                  static_cast<UINT>(names.size()), 0, ids->data());
    }

    // calc holds raw pointers to calcInfo's object and to spy; both are declared earlier, so they
    // are destroyed after it.
    CComPtr<ITypeLib> lib;
    CComPtr<ITypeInfo> calcInfo;
    CComPtr<ITypeInfo> classInfo;
    Spy spy;
    Calc calc{&spy};
    VARIANT result;
};

// ---------------------------------------------------------------------------------------------
// The library and its type information

TEST_F(TypeInfoTest, LibraryListsInterfacesThenClasses) {
    // Two interfaces plus one class.
    ASSERT_EQ(lib->GetTypeInfoCount(), 3u);
    // Plain has no dual flag, so it is TKIND_INTERFACE; the calculator is dual, so it is
    // TKIND_DISPATCH; the class comes last.
    const TYPEKIND expected[] = {TKIND_INTERFACE, TKIND_DISPATCH, TKIND_COCLASS};
    for (UINT i = 0; i < 3; ++i) {
        TYPEKIND kind{};
        EXPECT_EQ(lib->GetTypeInfoType(i, &kind), S_OK);
        EXPECT_EQ(kind, expected[i]) << i;
    }
    TYPEKIND kind{};
    // Index 3 is one past the end.
    EXPECT_EQ(lib->GetTypeInfoType(3, &kind), TYPE_E_ELEMENTNOTFOUND);
    CComPtr<ITypeInfo> info;
    EXPECT_EQ(lib->GetTypeInfo(3, &info), TYPE_E_ELEMENTNOTFOUND);
    // On failure the out pointer is left null.
    EXPECT_FALSE(info);

    TLIBATTR attr{};
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr.guid, LIBID_ZavCalc);
    EXPECT_EQ(attr.lcid, 0x409u);
    EXPECT_EQ(attr.wMajorVerNum, 1);
    EXPECT_EQ(attr.wMinorVerNum, 2);

    // The same objects come back by identifier.
    ASSERT_EQ(lib->GetTypeInfoOfGuid(CLSID_ZavCalc, &info), S_OK);
    // Lookup by identifier returns the very same objects as lookup by index.
    EXPECT_EQ(info.Get(), classInfo.Get());
    ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IZavCalc, &info), S_OK);
    EXPECT_EQ(info.Get(), calcInfo.Get());
    // The library's own identifier is not one of its types.
    EXPECT_EQ(lib->GetTypeInfoOfGuid(LIBID_ZavCalc, &info), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_FALSE(info);

    CComPtr<IUnknown> unknown;
    // The library answers IUnknown but not ITypeInfo.
    EXPECT_EQ(lib->QueryInterface(IID_IUnknown, unknown.Out()), S_OK);
    EXPECT_EQ(lib->QueryInterface(IID_ITypeInfo, unknown.Out()), E_NOINTERFACE);
    EXPECT_FALSE(unknown);
}

// Index -1 documents the library; indexes 0 to 2 document its types.
TEST_F(TypeInfoTest, LibraryDocumentsItselfAndEachType) {
    struct Case {
        int index;
        const char* name;
        const char* doc;  // null: no help string
    };
    const Case cases[] = {{-1, "ZavCalcLib", "Calculator library"},
                          {kPlainIndex, "IZavPlain", nullptr},
                          {kCalcIndex, "IZavCalc", "Calculator interface"},
                          {kClassIndex, "ZavCalc", "Calculator"}};
    for (const Case& c : cases) {
        CComBSTR name, doc, file;
        // Preset to 99 to show that the help context is written as 0.
        DWORD context = 99;
        ASSERT_EQ(
            lib->GetDocumentation(c.index, name.Receive(), doc.Receive(), &context, file.Receive()),
            S_OK)
            << c.index;
        EXPECT_EQ(name.ToUtf8(), c.name);
        // A missing help string comes back as a null BSTR, not as an empty one.
        EXPECT_EQ(static_cast<BSTR>(doc) == nullptr, c.doc == nullptr) << c.index;
        if (c.doc != nullptr) {
            EXPECT_EQ(doc.ToUtf8(), c.doc);
        }
        EXPECT_EQ(context, 0u);
        EXPECT_EQ(static_cast<BSTR>(file), nullptr);
    }
    // Null may be passed for every output.
    EXPECT_EQ(lib->GetDocumentation(-1, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(lib->GetDocumentation(3, nullptr, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
    // Only -1 is special: -2 is out of range like 3.
    EXPECT_EQ(lib->GetDocumentation(-2, nullptr, nullptr, nullptr, nullptr),
              TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(TypeInfoTest, InterfaceAttributesAndMembers) {
    TYPEATTR attr{};
    ASSERT_EQ(calcInfo->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr.guid, IID_IZavCalc);
    EXPECT_EQ(attr.typekind, TKIND_DISPATCH);  // dual
    EXPECT_EQ(attr.cFuncs, std::size(kCalcMembers));
    EXPECT_EQ(attr.cImplTypes, 0);
    // Slots 0 to 19, because Diff's neighbours end at FailQuiet in slot 19; with 8-byte pointers
    // that is 160 bytes.
    EXPECT_EQ(attr.cbSizeVft, 20 * sizeof(void*));  // slots 0..19
    EXPECT_EQ(attr.wTypeFlags, TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION);
    EXPECT_EQ(attr.lcid, 0x409u);
    EXPECT_EQ(attr.wMajorVerNum, 1);
    EXPECT_EQ(attr.wMinorVerNum, 2);

    // Not dual: a plain vtable interface with IUnknown's slots only.
    CComPtr<ITypeInfo> plain;
    ASSERT_EQ(lib->GetTypeInfo(kPlainIndex, &plain), S_OK);
    ASSERT_EQ(plain->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr.typekind, TKIND_INTERFACE);
    EXPECT_EQ(attr.cFuncs, 0);
    // No members, so only IUnknown's slots 0 to 2.
    EXPECT_EQ(attr.cbSizeVft, 3 * sizeof(void*));

    FUNCDESC desc{};
    // Index 0 is the first row of the data, Count.
    ASSERT_EQ(calcInfo->GetFuncDesc(0, &desc), S_OK);
    EXPECT_EQ(desc.memid, kCount);
    EXPECT_EQ(desc.invkind, INVOKE_PROPERTYGET);
    EXPECT_EQ(desc.cParams, 1);
    // Slot 7 times the pointer size: 56 bytes with 8-byte pointers.
    EXPECT_EQ(desc.oVft, static_cast<SHORT>(7 * sizeof(void*)));
    // Points into the library's own data, not a copy.
    EXPECT_EQ(desc.lprgParams, &kLongOut[0]);
    EXPECT_EQ(desc.vtReturn, VT_HRESULT);
    // Table index 6 is Diff; its three parameters include the retval.
    ASSERT_EQ(calcInfo->GetFuncDesc(6, &desc), S_OK);
    EXPECT_EQ(desc.memid, kDiff);
    EXPECT_EQ(desc.invkind, INVOKE_FUNC);
    EXPECT_EQ(desc.cParams, 3);
    EXPECT_EQ(desc.oVft, static_cast<SHORT>(13 * sizeof(void*)));
    // One past the last member.
    EXPECT_EQ(calcInfo->GetFuncDesc(std::size(kCalcMembers), &desc), TYPE_E_ELEMENTNOTFOUND);

    HREFTYPE ref = 0;
    // An interface has no implemented types to refer to.
    EXPECT_EQ(calcInfo->GetRefTypeOfImplType(0, &ref), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(TypeInfoTest, ClassRefersToItsDefaultInterface) {
    TYPEATTR attr{};
    ASSERT_EQ(classInfo->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr.guid, CLSID_ZavCalc);
    EXPECT_EQ(attr.typekind, TKIND_COCLASS);
    EXPECT_EQ(attr.cFuncs, 0);
    EXPECT_EQ(attr.cImplTypes, 1);
    EXPECT_EQ(attr.wTypeFlags, TYPEFLAG_FCANCREATE);

    HREFTYPE ref = 0;
    // Index 0 is the class's only implemented type, its default interface.
    ASSERT_EQ(classInfo->GetRefTypeOfImplType(0, &ref), S_OK);
    int flags = 0;
    ASSERT_EQ(classInfo->GetImplTypeFlags(0, &flags), S_OK);
    // That one implemented type is flagged as the default.
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
    CComPtr<ITypeInfo> target;
    ASSERT_EQ(classInfo->GetRefTypeInfo(ref, &target), S_OK);
    // The reference resolves to the same object that GetTypeInfo(kCalcIndex) returned.
    EXPECT_EQ(target.Get(), calcInfo.Get());

    // The class implements only index 0.
    EXPECT_EQ(classInfo->GetRefTypeOfImplType(1, &ref), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(classInfo->GetImplTypeFlags(1, &flags), TYPE_E_ELEMENTNOTFOUND);
    // 99 is no type's index in the library.
    EXPECT_EQ(classInfo->GetRefTypeInfo(99, &target), TYPE_E_ELEMENTNOTFOUND);
    FUNCDESC desc{};
    // A class has no members of its own.
    EXPECT_EQ(classInfo->GetFuncDesc(0, &desc), TYPE_E_ELEMENTNOTFOUND);
}

// Raw pointers, so the test can read the counts that Release returns.
TEST(TypeLibLifetime, TypeInfoKeepsItsLibraryAlive) {
    ITypeLib* lib = nullptr;
    ASSERT_EQ(CreateTypeLibFromData(&kLibrary, &lib), S_OK);
    ITypeInfo* info = nullptr;
    ASSERT_EQ(lib->GetTypeInfo(kClassIndex, &info), S_OK);
    // Creation leaves 1 reference, and the type information adds one; releasing the creator's
    // reference leaves 1.
    EXPECT_EQ(lib->Release(), 1u);  // the type information's reference is left

    // Both keep working: the class, the interface it refers to, and the library again.
    CComBSTR name;
    EXPECT_EQ(info->GetDocumentation(MEMBERID_NIL, name.Receive(), nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(name.ToUtf8(), "ZavCalc");
    HREFTYPE ref = 0;
    ASSERT_EQ(info->GetRefTypeOfImplType(0, &ref), S_OK);
    ITypeInfo* itf = nullptr;
    ASSERT_EQ(info->GetRefTypeInfo(ref, &itf), S_OK);
    // The class's type information goes, but the interface's, obtained through the reference,
    // still holds the library.
    EXPECT_EQ(info->Release(), 0u);  // the interface's reference still holds the library

    ITypeLib* again = nullptr;
    UINT index = 99;
    // Returns the same library with a new reference, plus the interface's index, 1.
    ASSERT_EQ(itf->GetContainingTypeLib(&again, &index), S_OK);
    EXPECT_EQ(again, lib);
    EXPECT_EQ(index, kCalcIndex);
    EXPECT_EQ(again->GetTypeInfoCount(), 3u);
    EXPECT_EQ(itf->Release(), 0u);
    // This was the last reference, so the library is destroyed here.
    EXPECT_EQ(again->Release(), 0u);  // the last reference: the library goes
}

TEST_F(TypeInfoTest, NamesAndDocumentationOfMembers) {
    BSTR names[4] = {};
    UINT count = 0;
    // maxNames 3 stops after "Diff", "a" and "b", and the retval's name is cut off.
    ASSERT_EQ(calcInfo->GetNames(kDiff, names, 3, &count), S_OK);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(Text(names[0]), "Diff");
    EXPECT_EQ(Text(names[1]), "a");
    EXPECT_EQ(Text(names[2]), "b");
    EXPECT_EQ(names[3], nullptr);  // beyond maxNames nothing is written
    // Each name is freed and nulled, so the second round starts clean and nothing is freed twice.
    for (BSTR& name : names) {
        SysFreeString(name);
        name = nullptr;
    }
    // With room for 4 the retval's name is included.
    ASSERT_EQ(calcInfo->GetNames(kDiff, names, 4, &count), S_OK);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(Text(names[3]), "result");
    for (BSTR name : names) {
        SysFreeString(name);
    }
    // Reset has no parameters, so only its own name comes back.
    ASSERT_EQ(calcInfo->GetNames(kReset, names, 4, &count), S_OK);
    EXPECT_EQ(count, 1u);
    SysFreeString(names[0]);
    EXPECT_EQ(calcInfo->GetNames(99, names, 4, &count), TYPE_E_ELEMENTNOTFOUND);
    // An unknown member sets count to 0.
    EXPECT_EQ(count, 0u);

    CComBSTR name, doc, file;
    DWORD context = 99;
    ASSERT_EQ(calcInfo->GetDocumentation(MEMBERID_NIL, name.Receive(), doc.Receive(), &context,
                                         file.Receive()),
              S_OK);
    EXPECT_EQ(name.ToUtf8(), "IZavCalc");
    EXPECT_EQ(doc.ToUtf8(), "Calculator interface");
    EXPECT_EQ(context, 0u);
    EXPECT_EQ(static_cast<BSTR>(file), nullptr);
    ASSERT_EQ(calcInfo->GetDocumentation(kCount, name.Receive(), doc.Receive(), nullptr, nullptr),
              S_OK);
    EXPECT_EQ(name.ToUtf8(), "Count");
    EXPECT_EQ(doc.ToUtf8(), "Readings taken");
    ASSERT_EQ(calcInfo->GetDocumentation(kReset, nullptr, doc.Receive(), nullptr, nullptr), S_OK);
    // With no help string, doc comes back null.
    EXPECT_EQ(static_cast<BSTR>(doc), nullptr);
    EXPECT_EQ(calcInfo->GetDocumentation(99, name.Receive(), nullptr, nullptr, nullptr),
              TYPE_E_ELEMENTNOTFOUND);
}

// ---------------------------------------------------------------------------------------------
// Names to dispatch identifiers

TEST_F(TypeInfoTest, MemberNamesIgnoreAsciiCase) {
    struct Case {
        const char16_t* name;
        DISPID expected;  // DISPID_UNKNOWN: not a member
    };
    // Matching folds ASCII case only, so the non-ASCII character in the last name keeps it
    // unknown; a prefix, an extension or an empty name never matches.
    const Case cases[] = {{u"Count", kCount},          {u"count", kCount},
                          {u"COUNT", kCount},          {u"cOuNt", kCount},
                          {u"value", kValue},          {u"FAILQUIET", kFailQuiet},
                          {u"Counts", DISPID_UNKNOWN}, {u"Coun", DISPID_UNKNOWN},
                          {u"", DISPID_UNKNOWN},       {u"Co\u00FCnt", DISPID_UNKNOWN}};
    for (const Case& c : cases) {
        std::vector<DISPID> ids;
        // A single name, so only the member lookup is exercised.
        const HRESULT hr = IdsOfNames({c.name}, &ids);
        EXPECT_EQ(hr, c.expected == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK)
            << Utf16ToUtf8(c.name);
        // DISPID_UNKNOWN is written even for a name that fails.
        EXPECT_EQ(ids[0], c.expected) << Utf16ToUtf8(c.name);
    }
}

TEST_F(TypeInfoTest, ParameterNamesMapToTheirPositions) {
    std::vector<DISPID> ids;
    // Parameter names ignore case as well, and are resolved in any order; the retval counts as
    // position 2.
    EXPECT_EQ(IdsOfNames({u"DIFF", u"B", u"a", u"Result"}, &ids), S_OK);
    EXPECT_EQ(ids, (std::vector<DISPID>{kDiff, 1, 0, 2}));

    // One unknown parameter: the rest still resolve.
    EXPECT_EQ(IdsOfNames({u"Diff", u"c", u"b"}, &ids), DISP_E_UNKNOWNNAME);
    // One bad parameter name fails the call, yet each of the others is still resolved.
    EXPECT_EQ(ids, (std::vector<DISPID>{kDiff, DISPID_UNKNOWN, 1}));
    // A parameter of another member does not count.
    EXPECT_EQ(IdsOfNames({u"Twice", u"a"}, &ids), DISP_E_UNKNOWNNAME);
    // Only the named member's own parameters are searched: "a" belongs to Diff.
    EXPECT_EQ(ids, (std::vector<DISPID>{kTwice, DISPID_UNKNOWN}));
    // An unknown member leaves every name unknown.
    EXPECT_EQ(IdsOfNames({u"Nope", u"a"}, &ids), DISP_E_UNKNOWNNAME);
    // Without a member, no parameter can be resolved.
    EXPECT_EQ(ids, (std::vector<DISPID>{DISPID_UNKNOWN, DISPID_UNKNOWN}));
}

// ---------------------------------------------------------------------------------------------
// Invoke

TEST_F(TypeInfoTest, EachSignatureIsCalledAndReturnsItsValue) {
    // Count returns the initial 7.
    ASSERT_EQ(Call(kCount, kGet, {}), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 7);
    // A property get is reachable as a method too, and with both flags.
    ASSERT_EQ(Call(kCount, kMethod, {}), S_OK);
    EXPECT_EQ(result.lVal, 7);
    ASSERT_EQ(Call(kCount, kMethod | kGet, {}), S_OK);
    EXPECT_EQ(result.lVal, 7);

    ASSERT_EQ(Call(kName, kGet, {}), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(Text(result.bstrVal), "Meter");

    // The result now holds the spy with references 2; the next call empties result and releases
    // it.
    ASSERT_EQ(Call(kValue, kGet, {}), S_OK);  // the string before is freed
    ASSERT_EQ(result.vt, VT_UNKNOWN);
    EXPECT_EQ(result.punkVal, &spy);
    EXPECT_EQ(spy.refs, 2u);

    ASSERT_EQ(Call(kRatio, kGet, {}), S_OK);
    EXPECT_EQ(spy.refs, 1u);  // the interface before is released
    EXPECT_EQ(result.vt, VT_R4);
    EXPECT_EQ(result.fltVal, 0.25f);

    ASSERT_EQ(Call(kScale, kGet, {}), S_OK);
    EXPECT_EQ(result.vt, VT_R8);
    EXPECT_EQ(result.dblVal, 2.5);

    ASSERT_EQ(Call(kReady, kGet, {}), S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);

    ASSERT_EQ(Call(kTwice, kMethod, {I4(21)}), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 42);

    // rgvarg holds the arguments last to first: a is rgvarg[1].
    ASSERT_EQ(Call(kDiff, kMethod, {I4(10), I4(3)}), S_OK);
    // a = 10 and b = 3 give 7; swapped arguments would give -7.
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 7);

    // Label(5) builds "#5".
    ASSERT_EQ(Call(kLabel, kMethod, {I4(5)}), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(Text(result.bstrVal), "#5");

    ASSERT_EQ(Call(kStore, kMethod, {I4(9)}), S_OK);
    // Store has no retval: result is emptied before the call and stays empty.
    EXPECT_EQ(result.vt, VT_EMPTY);  // no retval: the string before is freed
    EXPECT_EQ(calc.readings, 9);

    // Without arguments the parameters may be absent.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // Empty DISPPARAMS and a null result are both accepted for a member without parameters.
    ASSERT_EQ(calc.Invoke(kReset, GUID_NULL, 0, kMethod, &none, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(calc.readings, 0);
    calc.readings = 3;
    // Null DISPPARAMS are accepted too.
    ASSERT_EQ(calc.Invoke(kReset, GUID_NULL, 0, kMethod, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(calc.readings, 0);
    // Count 3, Name, Value, Ratio, Scale, Ready, Twice, Diff, Label, Store and two Resets: 14
    // member calls.
    EXPECT_EQ(calc.calls, 14);
}

TEST_F(TypeInfoTest, ValueIsFreedWithoutResult) {
    // With no result to receive them, returned values are freed: the spy drops back to 1, and the
    // name string is freed.
    ASSERT_EQ(calc.Invoke(kValue, GUID_NULL, 0, kGet, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(spy.refs, 1u);
    ASSERT_EQ(calc.Invoke(kName, GUID_NULL, 0, kGet, nullptr, nullptr, nullptr, nullptr), S_OK);
    // Both members were reached.
    EXPECT_EQ(calc.calls, 2);
}

TEST_F(TypeInfoTest, CallsThatDoNotFitAreRefusedBeforeTheMember) {
    struct Case {
        const char* what;
        DISPID dispid;
        WORD flags;
        UINT cArgs;
        UINT cNamedArgs;
        HRESULT expected;
    };
    const Case cases[] = {
        {"unknown member", 99, kMethod, 0, 0, DISP_E_MEMBERNOTFOUND},
        {"method as property get", kReset, kGet, 0, 0, DISP_E_MEMBERNOTFOUND},
        {"property put", kCount, DISPATCH_PROPERTYPUT, 1, 0, DISP_E_MEMBERNOTFOUND},
        {"get with a put bit", kCount, kGet | DISPATCH_PROPERTYPUTREF, 0, 0, DISP_E_MEMBERNOTFOUND},
        {"no flags", kCount, 0, 0, 0, DISP_E_MEMBERNOTFOUND},
        {"named argument", kTwice, kMethod, 1, 1, DISP_E_NONAMEDARGS},
        {"too few", kTwice, kMethod, 0, 0, DISP_E_BADPARAMCOUNT},
        {"too many", kTwice, kMethod, 2, 0, DISP_E_BADPARAMCOUNT},
        {"one of two", kDiff, kMethod, 1, 0, DISP_E_BADPARAMCOUNT},
        {"argument to a getter", kCount, kGet, 1, 0, DISP_E_BADPARAMCOUNT},
    };
    for (const Case& c : cases) {
        // Two arguments are always available; cArgs decides how many the call shows.
        VARIANT args[2] = {I4(1), I4(2)};
        DISPID named[1] = {0};
        // cNamedArgs decides whether the named table, holding position 0, is shown at all.
        DISPPARAMS params{args, named, c.cArgs, c.cNamedArgs};
        VariantClear(&result);
        // A sentinel string shows that every refused call left result as it was.
        result = Str(u"untouched");
        EXPECT_EQ(calc.Invoke(c.dispid, GUID_NULL, 0, c.flags, &params, &result, nullptr, nullptr),
                  c.expected)
            << c.what;
        EXPECT_EQ(result.vt, VT_BSTR) << c.what;
        EXPECT_EQ(Text(result.bstrVal), "untouched") << c.what;
    }
    // Arguments are needed but there are no parameters at all.
    EXPECT_EQ(calc.Invoke(kTwice, GUID_NULL, 0, kMethod, nullptr, &result, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
    // Not one refusal reached a member.
    EXPECT_EQ(calc.calls, 0);
}

TEST_F(TypeInfoTest, ArgumentsAreCoercedOrReportedByPosition) {
    // Both arguments converted; their positions kept.
    ASSERT_EQ(Call(kDiff, kMethod, {R8(2.5), Str(u" 42 ")}), S_OK);
    // 2.5 rounds half to even to 2, and " 42 " parses as 42 once the spaces are trimmed: 2 - 42 =
    // -40.
    EXPECT_EQ(result.lVal, 2 - 42);

    struct Case {
        const char* what;
        VARIANT a;
        VARIANT b;
        HRESULT expected;
        // Counted in rgvarg order, so parameter a is 1 and b is 0.
        UINT argError;  // index into rgvarg
    };
    const Case cases[] = {
        {"first not a number", Str(u"x"), I4(3), DISP_E_TYPEMISMATCH, 1},
        {"second not a number", I4(3), Str(u"x"), DISP_E_TYPEMISMATCH, 0},
        {"first out of range", R8(3e9), I4(1), DISP_E_OVERFLOW, 1},
        {"both bad: the first one is reported", Str(u"x"), Str(u"y"), DISP_E_TYPEMISMATCH, 1},
    };
    for (const Case& c : cases) {
        // Preset to 99 to show that the position is written.
        UINT argError = 99;
        EXPECT_EQ(Call(kDiff, kMethod, {c.a, c.b}, nullptr, &argError), c.expected) << c.what;
        EXPECT_EQ(argError, c.argError) << c.what;
    }
    // Without a slot for the position the error is still returned.
    EXPECT_EQ(Call(kTwice, kMethod, {Str(u"x")}), DISP_E_TYPEMISMATCH);
    // Only the first Diff reached the member.
    EXPECT_EQ(calc.calls, 1);
}

TEST_F(TypeInfoTest, FailureBecomesAnExceptionFromTheErrorObject) {
    // Holds a value before the call; Invoke empties it, and a failure leaves it empty.
    result = I4(5);
    OwnedExcepInfo exception;
    EXPECT_EQ(Call(kFail, kMethod, {}, &exception), DISP_E_EXCEPTION);
    // wCode is 0 because the member's code goes in scode.
    EXPECT_EQ(exception.wCode, 0);
    EXPECT_EQ(exception.scode, E_CALC_OFFLINE);
    EXPECT_EQ(Text(exception.bstrSource), "ZavCalc");
    EXPECT_EQ(Text(exception.bstrDescription), "Device offline");
    EXPECT_EQ(exception.bstrHelpFile, nullptr);
    EXPECT_EQ(exception.dwHelpContext, 0u);
    // The value the member handed back with the failure is released, not returned.
    EXPECT_EQ(result.vt, VT_EMPTY);
    // The spy reference from Fail's partial value was released.
    EXPECT_EQ(spy.refs, 1u);
    // The error object went into the exception.
    EXPECT_EQ(TakeError(), nullptr);

    // A string handed back with a failure is freed as well.
    OwnedExcepInfo second;
    // Label(-1) allocates "#-1" and then fails; the string is freed, not returned.
    EXPECT_EQ(Call(kLabel, kMethod, {I4(-1)}, &second), DISP_E_EXCEPTION);
    EXPECT_EQ(second.scode, E_INVALIDARG);
    EXPECT_EQ(Text(second.bstrDescription), "Negative label");
    EXPECT_EQ(result.vt, VT_EMPTY);
}

TEST_F(TypeInfoTest, FailureWithoutExcepinfoReturnsTheCodeAndKeepsTheErrorObject) {
    // Without an EXCEPINFO the member's own code comes back instead of DISP_E_EXCEPTION.
    EXPECT_EQ(Call(kFail, kMethod, {}), E_CALC_OFFLINE);
    EXPECT_EQ(result.vt, VT_EMPTY);
    EXPECT_EQ(spy.refs, 1u);
    // Adopt takes over the reference that TakeError returned.
    CComPtr<IErrorInfo> info = CComPtr<IErrorInfo>::Adopt(TakeError());
    ASSERT_TRUE(info);
    CComBSTR description;
    ASSERT_EQ(info->GetDescription(description.Receive()), S_OK);
    EXPECT_EQ(description.ToUtf8(), "Device offline");
}

TEST_F(TypeInfoTest, FailureWithoutErrorObjectReportsOnlyTheCode) {
    // An error object left from earlier is not this call's.
    ReportComError("Elsewhere", "Stale", IID_IZavCalc, E_FAIL);
    OwnedExcepInfo exception;
    EXPECT_EQ(Call(kFailQuiet, kMethod, {}, &exception), DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, E_CALC_BUSY);
    EXPECT_EQ(exception.wCode, 0);
    // FailQuiet set no error object, and the stale one was emptied before the call, so no strings
    // are reported.
    EXPECT_EQ(exception.bstrSource, nullptr);
    EXPECT_EQ(exception.bstrDescription, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Conversion to VT_I4

struct ChangeCase {
    const char* what;
    VARIANT src;
    HRESULT expected;
    LONG value;
};

// Fills the union member for VT_I2, VT_UI1, VT_R4 and VT_BOOL; any other type gets only its tag.
VARIANT Make(VARTYPE vt, double number) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    switch (vt) {
        case VT_I2:
            v.iVal = static_cast<int16_t>(number);
            break;
        case VT_UI1:
            v.bVal = static_cast<BYTE>(number);
            break;
        case VT_R4:
            v.fltVal = static_cast<float>(number);
            break;
        case VT_BOOL:
            // Any nonzero number becomes VARIANT_TRUE, which converts to -1.
            v.boolVal = number != 0 ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        default:
            break;
    }
    return v;
}

TEST(VariantChangeType, ToLong) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr LONG kMin = std::numeric_limits<LONG>::min();
    constexpr LONG kMax = std::numeric_limits<LONG>::max();
    // Numbers round half to even (1.5 gives 2, 2.5 gives 2, 3.5 gives 4, -2.5 gives -2), and
    // 2147483647.5 rounds to 2^31, which overflows. NaN and infinities overflow. Strings take
    // spaces and tabs around a plain decimal with optional sign, point and exponent; forms strtod
    // reads beyond that are a type mismatch. Exponents too large or too small for 64 bits still
    // give overflow or 0.
    const ChangeCase cases[] = {
        {"I2", Make(VT_I2, -7), S_OK, -7},
        {"UI1", Make(VT_UI1, 200), S_OK, 200},
        {"I4", I4(kMin), S_OK, kMin},
        {"R4 1.5", Make(VT_R4, 1.5), S_OK, 2},
        {"R8 2.5", R8(2.5), S_OK, 2},
        {"R8 3.5", R8(3.5), S_OK, 4},
        {"R8 -2.5", R8(-2.5), S_OK, -2},
        {"R8 -0.5", R8(-0.5), S_OK, 0},
        {"R8 2.4999", R8(2.4999), S_OK, 2},
        {"R8 largest", R8(2147483647.4), S_OK, kMax},
        {"R8 smallest", R8(-2147483648.5), S_OK, kMin},  // rounds to the even -2^31
        {"R8 rounds past the top", R8(2147483647.5), DISP_E_OVERFLOW, 0},
        {"R8 3e9", R8(3e9), DISP_E_OVERFLOW, 0},
        {"R8 -3e9", R8(-3e9), DISP_E_OVERFLOW, 0},
        {"R8 NaN", R8(kNaN), DISP_E_OVERFLOW, 0},
        {"R8 infinity", R8(kInf), DISP_E_OVERFLOW, 0},
        {"R4 infinity", Make(VT_R4, -kInf), DISP_E_OVERFLOW, 0},
        {"BOOL true", Make(VT_BOOL, 1), S_OK, -1},
        {"BOOL false", Make(VT_BOOL, 0), S_OK, 0},
        {"BSTR spaces", Str(u" 42 "), S_OK, 42},
        {"BSTR tabs", Str(u"\t8\t"), S_OK, 8},
        {"BSTR plus", Str(u"+7"), S_OK, 7},
        {"BSTR negative fraction", Str(u"-3.5"), S_OK, -4},
        {"BSTR half", Str(u"2.5"), S_OK, 2},
        {"BSTR exponent", Str(u"1.5e3"), S_OK, 1500},
        {"BSTR largest", Str(u"2147483647"), S_OK, kMax},
        {"BSTR tiny", Str(u"1e-400"), S_OK, 0},
        {"BSTR tiny without exponent",
         Str(u"0.000000000000000000000000000000000000000000000000000000000000000000000000000000"
             u"000000000000000000000000000000000000000000000000000000000000000000000000000000"
             u"000000000000000000000000000000000000000000000000000000000000000000000000000000"
             u"000000000000000000000000000000000000000000000000000000000000000000000000000000"
             u"000000000000000000000000000000000000000000000000000000000000000000000000000000"
             u"00000001"),
         S_OK, 0},
        {"BSTR 2^31", Str(u"2147483648"), DISP_E_OVERFLOW, 0},
        {"BSTR 3e9", Str(u"3e9"), DISP_E_OVERFLOW, 0},
        {"BSTR beyond double", Str(u"-1e400"), DISP_E_OVERFLOW, 0},
        {"BSTR word", Str(u"abc"), DISP_E_TYPEMISMATCH, 0},
        {"BSTR empty", Str(u""), DISP_E_TYPEMISMATCH, 0},
        {"BSTR blank", Str(u"   "), DISP_E_TYPEMISMATCH, 0},
        {"BSTR inner space", Str(u"4 2"), DISP_E_TYPEMISMATCH, 0},
        {"BSTR trailing junk", Str(u"42x"), DISP_E_TYPEMISMATCH, 0},
        {"BSTR inf", Str(u"inf"), DISP_E_TYPEMISMATCH, 0},
        {"BSTR nan", Str(u"nan"), DISP_E_TYPEMISMATCH, 0},
        {"BSTR hex", Str(u"0x10"), DISP_E_TYPEMISMATCH, 0},
        {"BSTR open exponent", Str(u"1e"), DISP_E_TYPEMISMATCH, 0},
        {"BSTR two signs", Str(u"+-1"), DISP_E_TYPEMISMATCH, 0},
        // Where strtod reads more than a decimal number, or reads it another way.
        {"BSTR hex float", Str(u"0x1p3"), DISP_E_TYPEMISMATCH, 0},
        {"BSTR infinity", Str(u"-Infinity"), DISP_E_TYPEMISMATCH, 0},
        {"BSTR leading line feed", Str(u"\n5"), DISP_E_TYPEMISMATCH, 0},
        {"BSTR decimal comma", Str(u"1,5"), DISP_E_TYPEMISMATCH, 0},
        {"BSTR lone sign", Str(u"-"), DISP_E_TYPEMISMATCH, 0},
        {"BSTR lone point", Str(u"."), DISP_E_TYPEMISMATCH, 0},
        {"BSTR signed open exponent", Str(u"1e+"), DISP_E_TYPEMISMATCH, 0},
        {"BSTR junk after exponent", Str(u"1e5e"), DISP_E_TYPEMISMATCH, 0},
        {"BSTR point first", Str(u".5e1"), S_OK, 5},
        {"BSTR point last", Str(u"5."), S_OK, 5},
        {"BSTR 1e999", Str(u"1e999"), DISP_E_OVERFLOW, 0},
        {"BSTR exponent beyond 64 bits", Str(u"1e99999999999999999999"), DISP_E_OVERFLOW, 0},
        {"BSTR negative exponent beyond 64 bits", Str(u"1e-99999999999999999999"), S_OK, 0},
        {"BSTR zero with a huge exponent", Str(u"0e99999999999999999999"), S_OK, 0},
        {"BSTR subnormal", Str(u"-4.9e-324"), S_OK, 0},
        {"BSTR null", Str(nullptr), DISP_E_TYPEMISMATCH, 0},
        {"EMPTY", Make(VT_EMPTY, 0), DISP_E_TYPEMISMATCH, 0},
        {"NULL", Make(VT_NULL, 0), DISP_E_TYPEMISMATCH, 0},
        {"ERROR", Make(VT_ERROR, 0), DISP_E_TYPEMISMATCH, 0},
    };
    for (const ChangeCase& c : cases) {
        // A copy is converted and then cleared, which frees the case's string.
        VARIANT src = c.src;
        // Preset to I4 12345, so the test can check that a failed conversion left dest alone.
        VARIANT dest = I4(12345);
        EXPECT_EQ(VariantChangeType(&dest, &src, 0, VT_I4), c.expected) << c.what;
        if (c.expected == S_OK) {
            EXPECT_EQ(dest.vt, VT_I4) << c.what;
            EXPECT_EQ(dest.lVal, c.value) << c.what;
        } else {
            EXPECT_EQ(dest.lVal, 12345) << c.what << ": a failure leaves dest alone";
        }
        EXPECT_EQ(VariantClear(&src), S_OK);
    }
}

TEST(VariantChangeType, InPlaceOtherTargetsAndNullArguments) {
    // dest may be src: the string is read before it is freed.
    VARIANT v = Str(u"-12");
    // dest and src are the same VARIANT.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, -12);

    // A string in dest is freed when it is replaced, kept when the conversion fails.
    VARIANT dest = Str(u"keep");
    VARIANT bad = Str(u"bad");
    // The failed conversion keeps dest's string.
    EXPECT_EQ(VariantChangeType(&dest, &bad, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(Text(dest.bstrVal), "keep");
    // v now holds VT_I4 -12 from the in-place conversion.
    EXPECT_EQ(VariantChangeType(&dest, &v, 0, VT_I4), S_OK);
    EXPECT_EQ(dest.lVal, -12);

    // Only VT_I4 is served as a target.
    EXPECT_EQ(VariantChangeType(&dest, &v, 0, VT_R8), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(nullptr, &v, 0, VT_I4), E_INVALIDARG);
    EXPECT_EQ(VariantChangeType(&dest, nullptr, 0, VT_I4), E_INVALIDARG);
    // bad was not consumed by the failed conversion, so it is freed here.
    VariantClear(&bad);
}

// ---------------------------------------------------------------------------------------------
// Validation of the data

constexpr PARAMDATA kOneIn[] = {{"a", VT_I4, PARAMFLAG_FIN}};
// PARAMFLAG_NONE counts as [in], so this table is valid.
constexpr PARAMDATA kUnflaggedIn[] = {{"a", VT_I4, PARAMFLAG_NONE}};
constexpr PARAMDATA kThreeIn[] = {
    {"a", VT_I4, PARAMFLAG_FIN}, {"b", VT_I4, PARAMFLAG_FIN}, {"c", VT_I4, PARAMFLAG_FIN}};
constexpr PARAMDATA kStringIn[] = {{"s", VT_BSTR, PARAMFLAG_FIN}};
constexpr PARAMDATA kRetvalFirst[] = {{"r", VT_I4, kRetval}, {"a", VT_I4, PARAMFLAG_FIN}};
constexpr PARAMDATA kTwoRetvals[] = {{"r", VT_I4, kRetval}, {"s", VT_I4, kRetval}};
constexpr PARAMDATA kShortRetval[] = {{"r", VT_I2, kRetval}};
constexpr PARAMDATA kPlainOut[] = {{"r", VT_I4, PARAMFLAG_FOUT}};
constexpr PARAMDATA kUnnamed[] = {{nullptr, VT_I4, PARAMFLAG_FIN}};
constexpr PARAMDATA kSameNames[] = {{"a", VT_I4, PARAMFLAG_FIN}, {"A", VT_I4, PARAMFLAG_FIN}};
// Reuses the plain interface's identifier under another name and is absent from Parts' interface
// table.
constexpr INTERFACEDATA kUnlisted{IID_IZavPlain, "IZavOther", nullptr, 0, nullptr, 0};

// A small valid library that each case spoils in one place.
struct Parts {
    // Every pointer in the data points into this object, which is why copying is deleted.
    Parts() {
        // A property get in slot 7 with a long retval, and a method in slot 8 with one [in]: both
        // valid for a dual interface.
        members[0] = {"Get", kLongOut, 1, 7, 1, kGet, VT_HRESULT, nullptr};
        members[1] = {"Put", kOneIn, 2, 8, 1, kMethod, VT_HRESULT, nullptr};
        itf = {IID_IZavCalc, "IZavCalc", nullptr, TYPEFLAG_FDUAL, members, 2};
        interfaces[0] = &itf;
        cls = {CLSID_ZavCalc, "ZavCalc", nullptr, 0, &itf};
        classes[0] = &cls;
        // Version 1.0 with locale 0; one interface and one class.
        lib = {LIBID_ZavCalc, "Lib", nullptr, 0, 1, 0, interfaces, 1, classes, 1};
    }
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;

    METHODDATA members[2];
    INTERFACEDATA itf;
    const INTERFACEDATA* interfaces[1];
    COCLASSDATA cls;
    const COCLASSDATA* classes[1];
    TYPELIBDATA lib;
};

TEST(TypeLibData, MalformedDataIsRejected) {
    struct Case {
        const char* what;
        std::function<void(Parts&)> spoil;
        HRESULT expected;
    };
    // Builds a spoiler that swaps member 1's parameter table and count.
    const auto params = [](const PARAMDATA* p, UINT n) {
        return [p, n](Parts& parts) {
            parts.members[1].ppdata = p;
            parts.members[1].cArgs = n;
        };
    };
    const Case cases[] = {
        {"as built", [](Parts&) {}, S_OK},
        {"[in] without flags", params(kUnflaggedIn, 1), S_OK},
        {"no members", [](Parts& p) { p.itf.cMembers = 0; }, S_OK},
        {"not dual, from slot 3",
         [](Parts& p) {
             p.itf.wTypeFlags = 0;
             // Slot 3 is valid once the interface is not dual.
             p.members[0].iMeth = 3;
         },
         S_OK},
        {"dispatch identifier twice", [](Parts& p) { p.members[1].dispid = 1; }, E_INVALIDARG},
        {"dispatch identifier nil", [](Parts& p) { p.members[1].dispid = MEMBERID_NIL; },
         E_INVALIDARG},
        {"member name twice", [](Parts& p) { p.members[1].szName = "GET"; }, E_INVALIDARG},
        {"three [in]", params(kThreeIn, 3), E_INVALIDARG},
        {"string [in]", params(kStringIn, 1), E_INVALIDARG},
        {"retval not last", params(kRetvalFirst, 2), E_INVALIDARG},
        {"two retvals", params(kTwoRetvals, 2), E_INVALIDARG},
        {"short retval", params(kShortRetval, 1), E_INVALIDARG},
        {"[out] that is no retval", params(kPlainOut, 1), E_INVALIDARG},
        {"parameter without name", params(kUnnamed, 1), E_INVALIDARG},
        {"parameter name twice", params(kSameNames, 2), E_INVALIDARG},
        {"parameters missing", params(nullptr, 1), E_INVALIDARG},
        {"member without name", [](Parts& p) { p.members[0].szName = nullptr; }, E_INVALIDARG},
        {"return type not HRESULT", [](Parts& p) { p.members[0].vtReturn = VT_I4; }, E_INVALIDARG},
        {"property put", [](Parts& p) { p.members[1].wFlags = DISPATCH_PROPERTYPUT; },
         E_INVALIDARG},
        {"both kinds", [](Parts& p) { p.members[0].wFlags = kGet | kMethod; }, E_INVALIDARG},
        {"dual slot inside IDispatch", [](Parts& p) { p.members[0].iMeth = 6; }, E_INVALIDARG},
        {"slot beyond the offsets", [](Parts& p) { p.members[0].iMeth = 5000; }, E_INVALIDARG},
        {"members missing", [](Parts& p) { p.itf.pmethdata = nullptr; }, E_INVALIDARG},
        {"interface without name", [](Parts& p) { p.itf.szName = nullptr; }, E_INVALIDARG},
        {"class names an unlisted interface",
         [](Parts& p) { p.cls.pDefaultInterface = &kUnlisted; }, E_INVALIDARG},
        {"class without interface", [](Parts& p) { p.cls.pDefaultInterface = nullptr; },
         E_INVALIDARG},
        {"null class", [](Parts& p) { p.classes[0] = nullptr; }, E_INVALIDARG},
        {"null interface", [](Parts& p) { p.interfaces[0] = nullptr; }, E_INVALIDARG},
        {"interface table missing", [](Parts& p) { p.lib.ppInterfaces = nullptr; }, E_INVALIDARG},
        {"library without name", [](Parts& p) { p.lib.szName = nullptr; }, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        Parts parts;
        c.spoil(parts);
        // Parts' address serves as an out value that is neither null nor a real library; creation
        // must overwrite it, with a new library on success and null on failure.
        ITypeLib* const unset = reinterpret_cast<ITypeLib*>(&parts);
        ITypeLib* lib = unset;  // must be overwritten either way
        EXPECT_EQ(CreateTypeLibFromData(&parts.lib, &lib), c.expected) << c.what;
        if (c.expected == S_OK) {
            ASSERT_TRUE(lib != nullptr && lib != unset) << c.what;
            // Releases the only reference, which frees the library.
            lib->Release();
        } else {
            EXPECT_EQ(lib, nullptr) << c.what;
        }
    }
    ITypeLib* lib = nullptr;
    // A null data pointer or a null out pointer is refused.
    EXPECT_EQ(CreateTypeLibFromData(nullptr, &lib), E_INVALIDARG);
    EXPECT_EQ(CreateTypeLibFromData(&kLibrary, nullptr), E_INVALIDARG);
}

}  // namespace
