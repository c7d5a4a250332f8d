// Tests of the automation value types: strings, identifiers, variants, safe arrays and error
// objects.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/ComTypes.h"
#include "platform/com/Dispatch.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Guid.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

namespace {

// Releases an interface pointer that a call handed out.
struct ReleaseDeleter {
    // Drops exactly one reference when the holder goes out of scope and never adds one, so an
    // Owned must only wrap a pointer that already carries a reference for the caller, such as one
    // filled in by QueryInterface, CreateErrorInfo or GetErrorInfo.
    void operator()(IUnknown* p) const { p->Release(); }
};
// A unique_ptr that holds a null pointer never calls the deleter, so wrapping an empty result, as
// Take may produce, is harmless.
template <class T>
using Owned = std::unique_ptr<T, ReleaseDeleter>;

struct SafeArrayDeleter {
    // Destroying a still-locked array returns DISP_E_ARRAYISLOCKED, so checking for S_OK here
    // makes a test fail at scope exit if it forgets to unlock.
    void operator()(SAFEARRAY* psa) const { EXPECT_EQ(SafeArrayDestroy(psa), S_OK); }
};
using OwnedArray = std::unique_ptr<SAFEARRAY, SafeArrayDeleter>;

// Reads the 32-bit length prefix stored just before the first character. memcpy avoids an
// unaligned or type-punned read. The prefix counts bytes, not characters, so "abc" stores 6.
uint32_t StoredByteLength(BSTR bstr) {
    uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<const unsigned char*>(bstr) - 4, sizeof bytes);
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// Result codes

TEST(ComTypes, ResultCodesAndHelpers) {
    EXPECT_TRUE(SUCCEEDED(S_OK));
    // S_FALSE counts as success as well, because only the sign bit decides between SUCCEEDED and
    // FAILED.
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_EQ(static_cast<uint32_t>(E_FAIL), 0x80004005u);
    // An interface-defined error code the way the generator's table spells it.
    constexpr HRESULT itf = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x4402);
    // Severity fills the top bit, FACILITY_ITF goes into the facility field and the code fills the
    // low 16 bits, which gives 0x80044402.
    static_assert(static_cast<uint32_t>(itf) == 0x80044402u);
    EXPECT_EQ(HRESULT_FACILITY(itf), FACILITY_ITF);
    EXPECT_EQ(HRESULT_CODE(itf), 0x4402u);
    EXPECT_EQ(HRESULT_SEVERITY(itf), SEVERITY_ERROR);
    // With success severity the top bit stays clear, so the same facility and code give a
    // non-negative value.
    EXPECT_EQ(MAKE_HRESULT(SEVERITY_SUCCESS, FACILITY_ITF, 0x4400), 0x00044400);
    // These widths are fixed by the binary interface, so a platform where long is 64 bits must
    // still map these types to 32 bits.
    static_assert(sizeof(HRESULT) == 4 && sizeof(ULONG) == 4 && sizeof(LONG) == 4);
    // VARIANT_TRUE is all bits set in a 16-bit value, not 1, so code must not compare booleans
    // against 1.
    static_assert(VARIANT_TRUE == -1 && VARIANT_FALSE == 0);
}

// ---------------------------------------------------------------------------------------------
// BSTR

TEST(Bstr, LayoutHasByteLengthPrefixAndTerminator) {
    CComBSTR s(u"abc");
    ASSERT_NE(static_cast<BSTR>(s), nullptr);
    // Three UTF-16 units of two bytes each give 6. The terminator is not counted.
    EXPECT_EQ(StoredByteLength(s), 6u);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(SysStringByteLen(s), 6u);
    // The terminator follows the counted characters, so the string can also be passed where a
    // NUL-terminated string is expected.
    EXPECT_EQ(s[3], u'\0');
    EXPECT_EQ(BstrView(s), u"abc");
}

TEST(Bstr, AllocStringLenKeepsEmbeddedNulsAndZeroesWithoutSource) {
    const char16_t text[] = {u'a', u'\0', u'b', u'c'};
    CComBSTR s(text, 3);  // stops before 'c': the length, not the NUL, decides
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(BstrView(s), std::u16string_view(text, 3));
    EXPECT_EQ(s[3], u'\0');

    // A null source with a length allocates that many characters and zeroes them. Five characters
    // give a 10-byte prefix.
    CComBSTR zeroed(nullptr, 5);
    ASSERT_NE(static_cast<BSTR>(zeroed), nullptr);
    EXPECT_EQ(StoredByteLength(zeroed), 10u);
    // The bound is inclusive so that index 5, the terminator, is checked as well.
    for (UINT i = 0; i <= 5; ++i) {
        EXPECT_EQ(zeroed[i], u'\0') << i;
    }
}

TEST(Bstr, NullAndEmpty) {
    // Null input gives a null BSTR, the length queries treat null as zero, and freeing null is
    // allowed.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    EXPECT_TRUE(BstrView(nullptr).empty());
    SysFreeString(nullptr);

    // An empty string is a real allocation, distinct from null.
    CComBSTR empty(u"");
    ASSERT_NE(static_cast<BSTR>(empty), nullptr);
    // The prefix is zero, yet the pointer is non-null and the terminator is present.
    EXPECT_EQ(StoredByteLength(empty), 0u);
    EXPECT_EQ(empty[0], u'\0');
}

TEST(Bstr, HolderOwnershipTransfers) {
    // The two-byte UTF-8 sequence decodes to one UTF-16 unit, so the length is 5, not the 6 input
    // bytes.
    CComBSTR a = CComBSTR::FromUtf8("h\xC3\xA9llo");
    EXPECT_EQ(a.Length(), 5u);
    EXPECT_EQ(a.ToUtf8(), "h\xC3\xA9llo");

    CComBSTR copy(a);
    EXPECT_NE(static_cast<BSTR>(copy), static_cast<BSTR>(a));  // deep copy
    EXPECT_EQ(BstrView(copy), BstrView(a));

    // The raw pointer is kept to prove that the move hands over the same allocation rather than
    // copying it.
    const BSTR raw = a;
    CComBSTR moved(std::move(a));
    EXPECT_EQ(static_cast<BSTR>(moved), raw);
    EXPECT_EQ(static_cast<BSTR>(a), nullptr);  // NOLINT(bugprone-use-after-move)

    // After Detach the caller owns the string and the holder is left null, so the holder's
    // destructor will not free it.
    BSTR detached = moved.Detach();
    EXPECT_EQ(detached, raw);
    EXPECT_EQ(static_cast<BSTR>(moved), nullptr);
    CComBSTR reattached;
    // Attach takes ownership, and the next Attach frees this string. That is why the detached
    // string is not leaked.
    reattached.Attach(detached);
    reattached.Attach(SysAllocString(u"x"));  // frees the previous string
    EXPECT_EQ(BstrView(reattached), u"x");

    copy = reattached;
    // Copy assignment to itself must not free the string before duplicating it.
    copy = copy;  // self-assignment keeps the string
    EXPECT_EQ(BstrView(copy), u"x");

    // Receive frees the old string and exposes the slot for an [out] parameter.
    *copy.Receive() = SysAllocString(u"out");
    EXPECT_EQ(BstrView(copy), u"out");
}

TEST(Bstr, SysAllocStringUtf8CountsCodeUnits) {
    CComBSTR s;
    // SysAllocStringUtf8 returns a raw BSTR, so Attach hands it to the holder to be freed.
    s.Attach(SysAllocStringUtf8("\xF0\x9F\x98\x80!"));
    // Length is counted in UTF-16 units. The four-byte sequence needs two units, and '!' adds one.
    EXPECT_EQ(SysStringLen(s), 3u);  // a surrogate pair and '!'
    EXPECT_EQ(SysStringByteLen(s), 6u);
}

// ---------------------------------------------------------------------------------------------
// UTF-8 and UTF-16

struct RoundTripCase {
    // Printed after a failed expectation, so the loop reports which case broke.
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

TEST(Utf, WellFormedTextRoundTrips) {
    // The cases sit at the edges of each UTF-8 length class and on both sides of the surrogate
    // range. An off-by-one in a range check therefore fails a named case.
    const RoundTripCase cases[] = {
        {"empty", "", u""},
        {"ascii", "KTR12345", u"KTR12345"},
        {"embedded nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"two bytes", "\xC3\xA9", u"\u00E9"},
        {"last two-byte", "\xDF\xBF", u"\u07FF"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"below surrogates", "\xED\x9F\xBF", u"\uD7FF"},
        {"above surrogates", "\xEE\x80\x80", u"\uE000"},
        {"last BMP", "\xEF\xBF\xBF", u"\uFFFF"},
        {"first non-BMP", "\xF0\x90\x80\x80", u"\U00010000"},
        {"emoji", "x\xF0\x9F\x98\x80y", u"x\U0001F600y"},
        {"last code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    };
    // Each case is checked in both directions, so it verifies decoding and encoding separately.
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.name;
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.name;
    }
}

TEST(Utf, IllFormedUtf8BecomesReplacementCharacters) {
    // Only UTF-8 to UTF-16 is tested here, because these inputs have no well-formed form to
    // round-trip to.
    const struct {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"stray continuation",
         "a\x80"
         "b",
         u"a\uFFFDb"},
        {"invalid lead bytes", "\xC0\xC1\xF5\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"overlong two-byte", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"truncated at end", "a\xE2\x82", u"a\uFFFD"},
        {"truncated four-byte", "\xF0\x9F\x98", u"\uFFFD"},
        {"truncated before ascii",
         "\xE2\x82"
         "A",
         u"\uFFFDA"},
        {"truncated before lead", "\xC3\xE2\x82\xAC", u"\uFFFD\u20AC"},
    };
    // The expected outputs show the substitution rule. A byte that cannot start or continue a
    // valid sequence gets its own U+FFFD. An ill-formed overlong form such as E0 80 AF therefore
    // gives three, since E0 does not accept 80 as its second byte. A valid but cut-off prefix
    // gives a single one. In C3 E2 82 AC, the C3 meets a lead byte, becomes one U+FFFD, and
    // decoding restarts at E2 to produce the euro sign.
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.name;
    }
}

TEST(Utf, LoneSurrogatesBecomeReplacementCharacters) {
    // The three-byte UTF-8 encoding of U+FFFD, which is what each unpaired surrogate becomes.
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        const char* name;
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {"lone high at end", u"a\xD800", "a" + fffd},
        {"lone low",
         u"\xDC00"
         "b",
         fffd + "b"},
        {"high before non-surrogate",
         u"\xD83D"
         "A",
         fffd + "A"},
        {"reversed pair", u"\xDE00\xD83D", fffd + fffd},
        {"high high low", u"\xD83D\xD83D\xDE00", fffd + "\xF0\x9F\x98\x80"},
    };
    // In "high high low" the first high surrogate is followed by another high, so it is replaced
    // on its own, while the second pairs with the low and encodes normally.
    for (const auto& c : cases) {
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// GUID

constexpr GUID kSample{
    0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

TEST(Guid, TextRoundTrip) {
    // Output uses uppercase hex inside braces. Data1 takes 8 digits, Data2 and Data3 take 4 each,
    // and Data4 is split into 2 bytes and 6 bytes.
    EXPECT_EQ(StringFromGUID(kSample), "{1CF2B120-547D-101B-8E65-08002B2BD119}");
    EXPECT_EQ(StringFromGUID(IID_IDispatch), "{00020400-0000-0000-C000-000000000046}");
    EXPECT_EQ(StringFromGUID(IID_IUnknown), "{00000000-0000-0000-C000-000000000046}");

    GUID parsed{};
    // Lowercase hex is accepted on input even though output is uppercase.
    ASSERT_TRUE(GuidFromString("{1cf2b120-547d-101b-8e65-08002b2bd119}", &parsed));
    EXPECT_EQ(parsed, kSample);
    // A leading zero byte in Data4, a maximal Data1 and small Data2 values check zero padding and
    // full-width groups through a round trip.
    const GUID edges{0xFFFFFFFF, 0x0001, 0xF000, {0, 0xFF, 1, 2, 3, 4, 5, 0xA0}};
    ASSERT_TRUE(GuidFromString(StringFromGUID(edges), &parsed));
    EXPECT_EQ(parsed, edges);
}

TEST(Guid, EqualityLooksAtEveryByte) {
    GUID other = kSample;
    EXPECT_EQ(other, kSample);
    // Flipping the lowest bit of the last byte shows that equality compares the final byte too.
    other.Data4[7] ^= 1;
    EXPECT_NE(other, kSample);
    EXPECT_NE(IID_IUnknown, IID_IDispatch);
}

TEST(Guid, MalformedTextIsRejected) {
    const char* cases[] = {
        "",
        "1CF2B120-547D-101B-8E65-08002B2BD119",     // no braces
        "{1CF2B120-547D-101B-8E65-08002B2BD119",    // no closing brace
        "(1CF2B120-547D-101B-8E65-08002B2BD119)",   // wrong brackets
        "{1CF2B120-547D-101B-8E65-08002B2BD11}",    // digit missing
        "{1CF2B120-547D-101B-8E65-08002B2BD1199}",  // digit too many
        "{1CF2B120-547D-101B-8E65-08002B2BD119}x",  // trailing text
        "{1CF2B12-0547D-101B-8E65-08002B2BD119}",   // hyphen misplaced
        "{1CF2B120-547D-101B-8E6508-002B2BD119}",   // hyphen misplaced in the last groups
        "{1CF2B120-547D-101B-8E65-08002B2BD11G}",   // not hex
        "{1CF2B120_547D-101B-8E65-08002B2BD119}",   // not a hyphen
        "{+CF2B120-547D-101B-8E65-08002B2BD119}",   // sign
        "{ CF2B120-547D-101B-8E65-08002B2BD119}",   // space
        "{0x2B1200-547D-101B-8E65-08002B2BD119}",   // prefix
    };
    for (const char* text : cases) {
        GUID out = kSample;
        EXPECT_FALSE(GuidFromString(text, &out)) << text;
        EXPECT_EQ(out, kSample) << "output touched for " << text;
    }
    // A null output pointer is refused even when the text is valid.
    EXPECT_FALSE(GuidFromString("{1CF2B120-547D-101B-8E65-08002B2BD119}", nullptr));
}

// ---------------------------------------------------------------------------------------------
// VARIANT

// An interface whose reference count the tests watch. It lives on the stack and is never
// destroyed through Release.
class CountingDispatch final : public IDispatch {
  public:
    // Always fails and nulls the output, so the variant code under test cannot obtain any other
    // interface from this object.
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Only counts. Since the object lives in the fixture, Release never deletes it, and a
    // reference-count mismatch shows up as a wrong refs value.
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    // The dispatch methods are unused by these tests and report E_NOTIMPL.
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, OLECHAR**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    // Starts at 1 for the fixture's own reference, so every test expects 1 once all the references
    // it handed out are released.
    ULONG refs = 1;
};

class VariantTest : public ::testing::Test {
  protected:
    // Marks both variants empty so that TearDown can clear them even when a test never touches
    // one.
    void SetUp() override {
        VariantInit(&a);
        VariantInit(&b);
    }
    void TearDown() override {
        EXPECT_EQ(VariantClear(&a), S_OK);
        EXPECT_EQ(VariantClear(&b), S_OK);
    }
    // Writes the values straight through pvData without locking. The caller owns the result and
    // usually hands it to a variant, whose VariantClear destroys it.
    static SAFEARRAY* Bytes(std::initializer_list<BYTE> values) {
        SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(values.size()));
        std::memcpy(psa->pvData, values.begin(), values.size());
        return psa;
    }
    // Both variants are cleared in TearDown.
    VARIANT a;
    VARIANT b;
    CountingDispatch object;
};

TEST_F(VariantTest, ClearReleasesInterfacesOnce) {
    // Storing an interface in a variant transfers a reference, so each store is paired with an
    // AddRef to model that ownership.
    a.vt = VT_UNKNOWN;
    a.punkVal = &object;
    object.AddRef();
    b.vt = VT_DISPATCH;
    b.pdispVal = &object;
    object.AddRef();
    // One reference is the fixture's own, and the other two belong to the variants.
    ASSERT_EQ(object.refs, 3u);

    EXPECT_EQ(VariantClear(&a), S_OK);
    EXPECT_EQ(a.vt, VT_EMPTY);
    EXPECT_EQ(object.refs, 2u);
    EXPECT_EQ(VariantClear(&b), S_OK);
    EXPECT_EQ(b.vt, VT_EMPTY);
    EXPECT_EQ(object.refs, 1u);
    EXPECT_EQ(VariantClear(&a), S_OK);  // clearing an empty variant releases nothing
    EXPECT_EQ(object.refs, 1u);

    // A null interface pointer has nothing to release, and clearing it still succeeds.
    a.vt = VT_UNKNOWN;  // a null interface is allowed
    a.punkVal = nullptr;
    EXPECT_EQ(VariantClear(&a), S_OK);
}

// The owned string and array are freed; the sanitizer build reports a leak otherwise.
TEST_F(VariantTest, ClearFreesStringAndArray) {
    a.vt = VT_BSTR;
    a.bstrVal = SysAllocString(u"text");
    EXPECT_EQ(VariantClear(&a), S_OK);
    EXPECT_EQ(a.vt, VT_EMPTY);

    // VT_ARRAY combined with the element type marks the variant as owning a SAFEARRAY, which
    // VariantClear destroys.
    a.vt = VT_ARRAY | VT_UI1;
    a.parray = Bytes({1, 2, 3});
    EXPECT_EQ(VariantClear(&a), S_OK);
    EXPECT_EQ(a.vt, VT_EMPTY);

    // The array is left zeroed and is never written. Clearing must still free its storage.
    a.vt = VT_ARRAY | VT_R4;
    a.parray = SafeArrayCreateVector(VT_R4, 0, 17);
    EXPECT_EQ(VariantClear(&a), S_OK);
}

TEST_F(VariantTest, ClearRefusesLockedArrayAndUnknownType) {
    SAFEARRAY* psa = Bytes({7});
    a.vt = VT_ARRAY | VT_UI1;
    a.parray = psa;
    ASSERT_EQ(SafeArrayLock(psa), S_OK);
    EXPECT_EQ(VariantClear(&a), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(a.vt, VT_ARRAY | VT_UI1);  // still owns the array
    EXPECT_EQ(a.parray, psa);
    ASSERT_EQ(SafeArrayUnlock(psa), S_OK);
    EXPECT_EQ(VariantClear(&a), S_OK);

    b.vt = 0x0FFF;
    b.lVal = 42;
    EXPECT_EQ(VariantClear(&b), DISP_E_BADVARTYPE);
    EXPECT_EQ(b.vt, 0x0FFF);
    b.vt = VT_EMPTY;
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST_F(VariantTest, CopyIsDeep) {
    const char16_t text[] = {u'x', u'\0', u'y'};
    a.vt = VT_BSTR;
    a.bstrVal = SysAllocStringLen(text, 3);
    b.vt = VT_BSTR;
    b.bstrVal = SysAllocString(u"replaced");  // freed by the copy
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_EQ(b.vt, VT_BSTR);
    EXPECT_NE(b.bstrVal, a.bstrVal);
    EXPECT_EQ(BstrView(b.bstrVal), std::u16string_view(text, 3));

    // a is cleared before reuse. b's previous string is released by VariantCopy itself.
    ASSERT_EQ(VariantClear(&a), S_OK);
    a.vt = VT_ARRAY | VT_UI1;
    a.parray = Bytes({9, 8, 7});
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_EQ(b.vt, VT_ARRAY | VT_UI1);
    ASSERT_NE(b.parray, a.parray);
    // The copy keeps the element size and count but gets its own buffer, checked by the differing
    // pvData with equal contents.
    ASSERT_EQ(SafeArrayGetElemsize(b.parray), 1u);
    EXPECT_EQ(b.parray->rgsabound[0].cElements, 3u);
    EXPECT_NE(b.parray->pvData, a.parray->pvData);
    EXPECT_EQ(std::memcmp(b.parray->pvData, a.parray->pvData, 3), 0);

    ASSERT_EQ(VariantClear(&a), S_OK);
    a.vt = VT_DISPATCH;
    a.pdispVal = &object;
    object.AddRef();
    // One reference for the fixture, one for a and one added by the copy into b gives 3.
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_EQ(b.pdispVal, &object);
    EXPECT_EQ(object.refs, 3u);

    // Copying a variant onto itself must not release the interface before re-adding it, so the
    // count is unchanged.
    EXPECT_EQ(VariantCopy(&a, &a), S_OK);  // onto itself: nothing changes
    EXPECT_EQ(object.refs, 3u);

    // Emptying vt by hand and calling Release has the same effect as clearing a, leaving b's
    // reference as the only extra one.
    a.vt = VT_EMPTY;
    object.Release();
    ASSERT_EQ(VariantClear(&b), S_OK);
    EXPECT_EQ(object.refs, 1u);

    // A value type is copied by value, and no reference counting is involved.
    a.vt = VT_R8;
    a.dblVal = 2.5;
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_EQ(b.vt, VT_R8);
    EXPECT_EQ(b.dblVal, 2.5);
}

TEST_F(VariantTest, FailedCopyLeavesDestination) {
    SAFEARRAY* locked = Bytes({1});
    b.vt = VT_ARRAY | VT_UI1;
    b.parray = locked;
    // The destination is cleared first, and its locked array makes that step fail. Hence b keeps
    // its array, and a is not modified.
    ASSERT_EQ(SafeArrayLock(locked), S_OK);
    a.vt = VT_BSTR;
    a.bstrVal = SysAllocString(u"new");
    EXPECT_EQ(VariantCopy(&b, &a), DISP_E_ARRAYISLOCKED);  // and the copy made is not leaked
    EXPECT_EQ(b.parray, locked);
    ASSERT_EQ(SafeArrayUnlock(locked), S_OK);

    // The source type is rejected before the destination is touched. b still holds the now
    // unlocked array, which TearDown frees.
    VARIANT bad;
    VariantInit(&bad);
    bad.vt = 0x0FFF;
    EXPECT_EQ(VariantCopy(&b, &bad), DISP_E_BADVARTYPE);
    EXPECT_EQ(b.parray, locked);
}

// ---------------------------------------------------------------------------------------------
// SAFEARRAY

TEST(SafeArray, VectorShapeForEachSupportedType) {
    const struct {
        VARTYPE vt;
        UINT size;
    } types[] = {{VT_UI1, 1}, {VT_R4, 4}};
    for (const auto& t : types) {
        // 65536 exceeds 16 bits, so a narrow count or byte-size field would fail here.
        for (ULONG count : {1u, 17u, 65536u}) {
            OwnedArray psa(SafeArrayCreateVector(t.vt, 0, count));
            ASSERT_NE(psa, nullptr) << t.vt << " x " << count;
            EXPECT_EQ(SafeArrayGetDim(psa.get()), 1u);
            EXPECT_EQ(SafeArrayGetElemsize(psa.get()), t.size);
            VARTYPE vt = VT_EMPTY;
            ASSERT_EQ(SafeArrayGetVartype(psa.get(), &vt), S_OK);
            EXPECT_EQ(vt, t.vt);
            // The bounds are preset to a value neither call should return, so a call that does not
            // write would be detected.
            LONG lower = -7;
            LONG upper = -7;
            ASSERT_EQ(SafeArrayGetLBound(psa.get(), 1, &lower), S_OK);
            ASSERT_EQ(SafeArrayGetUBound(psa.get(), 1, &upper), S_OK);
            EXPECT_EQ(lower, 0);
            // The upper bound is inclusive. A count of 17 gives 16.
            EXPECT_EQ(upper, static_cast<LONG>(count) - 1);

            // The storage is zeroed and covers every element (the sanitizer build checks the
            // last byte written).
            void* data = nullptr;
            ASSERT_EQ(SafeArrayAccessData(psa.get(), &data), S_OK);
            // Widened before multiplying so that a large count times the element size cannot
            // overflow 32 bits.
            const std::size_t bytes = std::size_t{count} * t.size;
            std::vector<unsigned char> zeros(bytes, 0);
            EXPECT_EQ(std::memcmp(data, zeros.data(), bytes), 0);
            // Writing every byte lets the sanitizer build catch a buffer shorter than count times
            // element size.
            std::memset(data, 0xAB, bytes);
            ASSERT_EQ(SafeArrayUnaccessData(psa.get()), S_OK);
        }
    }
}

TEST(SafeArray, EmptyVector) {
    OwnedArray psa(SafeArrayCreateVector(VT_UI1, 0, 0));
    ASSERT_NE(psa, nullptr);
    LONG upper = 0;
    ASSERT_EQ(SafeArrayGetUBound(psa.get(), 1, &upper), S_OK);
    // The upper bound is the lower bound plus count minus one, so an empty vector reports -1.
    EXPECT_EQ(upper, -1);
    // The pointer is preset to non-null to prove that access to an empty array writes null rather
    // than leaving it untouched.
    void* data = &upper;
    ASSERT_EQ(SafeArrayAccessData(psa.get(), &data), S_OK);
    EXPECT_EQ(data, nullptr);
    ASSERT_EQ(SafeArrayUnaccessData(psa.get()), S_OK);
}

TEST(SafeArray, UnsupportedRequestsGiveNull) {
    // Even a valid type combined with the VT_ARRAY flag is refused as an element type.
    for (VARTYPE vt : {VT_EMPTY, VT_I2, VT_I4, VT_R8, VT_BSTR, VT_BOOL, VT_UNKNOWN,
                       static_cast<VARTYPE>(VT_ARRAY | VT_UI1)}) {
        EXPECT_EQ(SafeArrayCreateVector(vt, 0, 4), nullptr) << vt;
    }
    // Only a lower bound of zero is accepted, whether the requested bound is positive or negative.
    EXPECT_EQ(SafeArrayCreateVector(VT_UI1, 1, 4), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_R4, -1, 4), nullptr);
}

TEST(SafeArray, BoundsOfOtherDimensionsAndNullArguments) {
    OwnedArray psa(SafeArrayCreateVector(VT_R4, 0, 17));
    LONG bound = 123;
    // Dimensions are numbered from 1, so for a one-dimension array both 0 and 2 are out of range.
    for (UINT dim : {0u, 2u}) {
        EXPECT_EQ(SafeArrayGetLBound(psa.get(), dim, &bound), DISP_E_BADINDEX) << dim;
        EXPECT_EQ(SafeArrayGetUBound(psa.get(), dim, &bound), DISP_E_BADINDEX) << dim;
    }
    // A rejected dimension leaves the output untouched.
    EXPECT_EQ(bound, 123);
    EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &bound), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetUBound(psa.get(), 1, nullptr), E_INVALIDARG);
    void* data = nullptr;
    EXPECT_EQ(SafeArrayAccessData(nullptr, &data), E_INVALIDARG);
    EXPECT_EQ(SafeArrayAccessData(psa.get(), nullptr), E_INVALIDARG);
    // A rejected access takes no lock; otherwise the array could never be destroyed.
    EXPECT_EQ(psa->cLocks, 0u);  // a rejected access takes no lock
    EXPECT_EQ(SafeArrayGetElemsize(nullptr), 0u);
    EXPECT_EQ(SafeArrayDestroy(nullptr), E_INVALIDARG);
}

TEST(SafeArray, LocksAreCountedAndBlockDestroy) {
    // A raw pointer is used instead of OwnedArray because destroy is expected to fail partway
    // through, and the deleter would report that.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 8);
    ASSERT_NE(psa, nullptr);
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, &first), S_OK);
    ASSERT_EQ(SafeArrayAccessData(psa, &second), S_OK);
    // Nested access returns the same data pointer and only raises the lock count.
    EXPECT_EQ(first, second);
    EXPECT_EQ(psa->cLocks, 2u);

    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnaccessData(psa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);  // one lock is still held
    ASSERT_EQ(SafeArrayLock(psa), S_OK);                     // Lock and AccessData share count
    ASSERT_EQ(SafeArrayUnlock(psa), S_OK);
    ASSERT_EQ(SafeArrayUnaccessData(psa), S_OK);
    // An unlock without a matching lock fails, and the count stays at zero instead of wrapping.
    EXPECT_EQ(SafeArrayUnaccessData(psa), E_UNEXPECTED);  // more unlocks than locks
    EXPECT_EQ(psa->cLocks, 0u);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, CopyDuplicatesElements) {
    OwnedArray psa(SafeArrayCreateVector(VT_R4, 0, 3));
    // The element is written directly without a lock, before the copy is made.
    static_cast<float*>(psa->pvData)[2] = 1.5f;
    // Locking the source shows that copying works on a locked array without the copy inheriting
    // its lock count.
    ASSERT_EQ(SafeArrayLock(psa.get()), S_OK);
    SAFEARRAY* raw = nullptr;
    ASSERT_EQ(SafeArrayCopy(psa.get(), &raw), S_OK);
    // The copy is wrapped at once so that it is destroyed even if a later assertion fails.
    OwnedArray copy(raw);
    // Unlocking before scope exit is required because psa's deleter expects SafeArrayDestroy to
    // succeed.
    ASSERT_EQ(SafeArrayUnlock(psa.get()), S_OK);
    EXPECT_EQ(copy->cLocks, 0u);  // the copy starts unlocked
    EXPECT_EQ(SafeArrayGetElemsize(copy.get()), 4u);
    EXPECT_EQ(copy->rgsabound[0].cElements, 3u);
    EXPECT_NE(copy->pvData, psa->pvData);
    EXPECT_EQ(static_cast<float*>(copy->pvData)[2], 1.5f);
}

// ---------------------------------------------------------------------------------------------
// Error objects

// Every test starts and ends with an empty slot on the test thread.
class ErrorInfoTest : public ::testing::Test {
  protected:
    // Passing null clears the calling thread's slot, so no test sees an error left by another
    // test.
    void SetUp() override { ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK); }
    void TearDown() override { EXPECT_EQ(SetErrorInfo(0, nullptr), S_OK); }

    // GetErrorInfo hands over the slot's reference and may return S_FALSE with null, which the
    // holder then ignores.
    static Owned<IErrorInfo> Take() {
        IErrorInfo* info = nullptr;
        EXPECT_TRUE(SUCCEEDED(GetErrorInfo(0, &info)));
        return Owned<IErrorInfo>(info);
    }
    // The creating interface is released when create goes out of scope. The returned IErrorInfo
    // keeps the object alive through the reference that QueryInterface added.
    static Owned<IErrorInfo> NewError(const OLECHAR* description) {
        ICreateErrorInfo* raw = nullptr;
        EXPECT_EQ(CreateErrorInfo(&raw), S_OK);
        Owned<ICreateErrorInfo> create(raw);
        create->SetDescription(description);
        IErrorInfo* info = nullptr;
        EXPECT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
        return Owned<IErrorInfo>(info);
    }
    // Receive lends the holder's slot to the getter, and the copied text is freed when text goes
    // out of scope.
    static std::u16string Description(IErrorInfo* info) {
        CComBSTR text;
        EXPECT_EQ(info->GetDescription(text.Receive()), S_OK);
        return std::u16string(BstrView(text));
    }
};

TEST_F(ErrorInfoTest, ObjectAnswersBothInterfacesWithOneIdentity) {
    ICreateErrorInfo* raw = nullptr;
    ASSERT_EQ(CreateErrorInfo(&raw), S_OK);
    Owned<ICreateErrorInfo> create(raw);
    void* info = nullptr;
    void* unknownFromCreate = nullptr;
    void* unknownFromInfo = nullptr;
    // Both interfaces must yield the same IUnknown pointer, since that pointer is how an object's
    // identity is compared.
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, &info), S_OK);
    Owned<IErrorInfo> errorInfo(static_cast<IErrorInfo*>(info));
    ASSERT_EQ(create->QueryInterface(IID_IUnknown, &unknownFromCreate), S_OK);
    ASSERT_EQ(errorInfo->QueryInterface(IID_IUnknown, &unknownFromInfo), S_OK);
    EXPECT_EQ(unknownFromCreate, unknownFromInfo);
    // Each successful QueryInterface added a reference, so both are released by hand.
    static_cast<IUnknown*>(unknownFromCreate)->Release();
    static_cast<IUnknown*>(unknownFromInfo)->Release();

    // The output is preset to non-null to prove that a failing QueryInterface writes null.
    void* none = &info;
    EXPECT_EQ(create->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    // Reference counts are shared across the interfaces: two references remain.
    EXPECT_EQ(create->AddRef(), 3u);
    EXPECT_EQ(errorInfo->Release(), 2u);

    // An object nobody filled in reports null texts and the null interface.
    GUID guid = kSample;
    OLECHAR stale[] = u"stale";
    BSTR source = stale;  // must be overwritten
    ASSERT_EQ(errorInfo->GetSource(&source), S_OK);
    EXPECT_EQ(source, nullptr);
    ASSERT_EQ(errorInfo->GetGUID(&guid), S_OK);
    EXPECT_EQ(guid, GUID_NULL);
}

TEST_F(ErrorInfoTest, GetErrorInfoEmptiesTheSlot) {
    {
        // The holder releases its reference at the closing brace, and the object survives on the
        // slot's reference alone.
        Owned<IErrorInfo> error = NewError(u"first");
        ASSERT_EQ(SetErrorInfo(0, error.get()), S_OK);
    }  // the slot keeps its own reference
    IErrorInfo* taken = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &taken), S_OK);
    Owned<IErrorInfo> owned(taken);
    EXPECT_EQ(Description(taken), u"first");

    // Preset to non-null so that the second call must write null explicitly.
    IErrorInfo* again = owned.get();
    // The first call emptied the slot, so a second call reports S_FALSE.
    EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
    EXPECT_EQ(again, nullptr);

    // GetErrorInfo handed over the slot's reference: the caller holds the only one.
    EXPECT_EQ(owned->AddRef(), 2u);
    EXPECT_EQ(owned->Release(), 1u);
}

TEST_F(ErrorInfoTest, SetReplacesAndReleasesThePrevious) {
    Owned<IErrorInfo> first = NewError(u"first");
    Owned<IErrorInfo> second = NewError(u"second");
    ASSERT_EQ(SetErrorInfo(0, first.get()), S_OK);
    EXPECT_EQ(first->AddRef(), 3u);  // ours, the slot's and this one
    first->Release();
    ASSERT_EQ(SetErrorInfo(0, second.get()), S_OK);
    EXPECT_EQ(first->AddRef(), 2u);  // the slot let go of it
    first->Release();
    // Take empties the slot, so TearDown's clear has nothing left to release.
    EXPECT_EQ(Description(Take().get()), u"second");

    ASSERT_EQ(SetErrorInfo(0, first.get()), S_OK);
    // Passing null also releases the slot's reference to first.
    ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);  // null empties the slot
    IErrorInfo* none = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);
    // The first argument must be zero; any other value is refused.
    EXPECT_EQ(SetErrorInfo(1, first.get()), E_INVALIDARG);
}

TEST_F(ErrorInfoTest, SlotBelongsToOneThread) {
    Owned<IErrorInfo> mine = NewError(u"main");
    ASSERT_EQ(SetErrorInfo(0, mine.get()), S_OK);

    HRESULT seenByWorker = E_FAIL;
    // The worker's slot is separate and empty, so it sees S_FALSE even though the main thread's
    // slot is filled.
    std::thread worker([&seenByWorker] {
        IErrorInfo* info = nullptr;
        seenByWorker = GetErrorInfo(0, &info);
        ComRelease(info);
        // Left in the worker's slot when the thread ends; it is released then.
        ReportComError("worker", "from the worker", IID_IDispatch, E_FAIL);
    });
    // Joining before the checks makes seenByWorker safe to read and ensures the worker's report
    // has already been made.
    worker.join();
    EXPECT_EQ(seenByWorker, S_FALSE);
    // The worker's report went to its own slot, so the main thread still finds its original error.
    EXPECT_EQ(Description(Take().get()), u"main");
}

TEST_F(ErrorInfoTest, ReportComErrorPublishesTheError) {
    const HRESULT code = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x4402);
    EXPECT_EQ(ReportComError("ZAVLIB.ZAV.1", "ZAV I/O error. \xC3\xA9", kSample, code), code);

    Owned<IErrorInfo> info = Take();
    ASSERT_NE(info, nullptr);
    CComBSTR source;
    ASSERT_EQ(info->GetSource(source.Receive()), S_OK);
    EXPECT_EQ(BstrView(source), u"ZAVLIB.ZAV.1");
    EXPECT_EQ(Description(info.get()), u"ZAV I/O error. \u00E9");
    GUID iid{};
    ASSERT_EQ(info->GetGUID(&iid), S_OK);
    EXPECT_EQ(iid, kSample);
    CComBSTR helpFile;
    ASSERT_EQ(info->GetHelpFile(helpFile.Receive()), S_OK);
    // No help file was given, so the getter yields a null string.
    EXPECT_EQ(static_cast<BSTR>(helpFile), nullptr);
    DWORD context = 99;
    ASSERT_EQ(info->GetHelpContext(&context), S_OK);
    // Preset to 99 so that the check proves the getter writes 0.
    EXPECT_EQ(context, 0u);

    // The getters hand out copies: freeing one leaves the object intact.
    EXPECT_EQ(Description(info.get()), u"ZAV I/O error. \u00E9");

    // A success code passes through too, and a later report replaces the earlier one.
    EXPECT_EQ(ReportComError(nullptr, "first", kSample, S_OK), S_OK);
    // Reporting again replaces whatever the slot held, regardless of the earlier code.
    EXPECT_EQ(ReportComError(nullptr, "second", kSample, E_FAIL), E_FAIL);
    Owned<IErrorInfo> latest = Take();
    EXPECT_EQ(Description(latest.get()), u"second");
    // A null source gives a null string, and Receive frees the source text left from the first
    // report.
    ASSERT_EQ(latest->GetSource(source.Receive()), S_OK);
    EXPECT_EQ(static_cast<BSTR>(source), nullptr);
}

}  // namespace
