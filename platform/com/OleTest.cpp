/*
 * Tests the memory stream, the ambient client site, pixel-to-HIMETRIC rounding, CComPtr reference
 * handling and DescribeResult texts. The helpers at the top create a stream, write bytes under
 * assertions, read the position through a zero-length seek from the current position, and read the
 * whole content back in 4-byte chunks. The stream tests check results and out-parameter counts
 * together, including the refusals at the edges of 64-bit positions. The site tests call
 * IDispatch::Invoke directly, and the CComPtr test counts references on stack objects that never
 * delete themselves.
 */
#include "platform/com/Ole.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/ResultText.h"
#include "platform/com/Variant.h"

namespace {

using Bytes = std::vector<uint8_t>;

CComPtr<IStream> NewStream() {
    CComPtr<IStream> stream;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void; on failure the caller gets an empty pointer, which the tests check with ASSERT_TRUE.
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, 1, &stream), S_OK);
    return stream;
}

// An ASSERT failing here returns only from this helper, not from the calling test.
void WriteBytes(IStream* stream, const Bytes& bytes) {
    ULONG written = 0;
    ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
    ASSERT_EQ(written, bytes.size());
}

uint64_t Position(IStream* stream) {
    uint64_t position = 0;
    EXPECT_EQ(stream->Seek(0, STREAM_SEEK_CUR, &position), S_OK);
    return position;
}

//! The whole content, read from the start; the position is left at the end.
Bytes Content(IStream* stream) {
    EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    Bytes all;
    uint8_t chunk[4];
    ULONG read = 0;
    // S_OK means a full chunk, and S_FALSE with a nonzero count is the final partial chunk.
    // Example: 7 bytes read as 4 (S_OK), then 3 (S_FALSE), then 0 (S_FALSE), which stops the loop.
    while (stream->Read(chunk, sizeof chunk, &read) == S_OK || read != 0) {
        all.insert(all.end(), chunk, chunk + read);
    }
    return all;
}

// ---------------------------------------------------------------------------------------
// The memory stream

TEST(MemoryStream, RefusesAMemoryBlockAndANullOut) {
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, 1, nullptr), E_INVALIDARG);
    int block = 0;
    int sentinel = 0;
    // A non-null sentinel shows that the function clears the out-parameter before it refuses the
    // memory block.
    auto* stream = reinterpret_cast<IStream*>(&sentinel);
    EXPECT_EQ(CreateStreamOnHGlobal(&block, 1, &stream), E_INVALIDARG);
    EXPECT_EQ(stream, nullptr);
}

TEST(MemoryStream, AnswersItsInterfacesWithOneIdentity) {
    CComPtr<IStream> stream = NewStream();
    ASSERT_TRUE(stream);
    for (const IID& iid : {IID_IUnknown, IID_ISequentialStream, IID_IStream}) {
        void* p = nullptr;
        ASSERT_EQ(stream->QueryInterface(iid, &p), S_OK);
        // Each interface must come back as the same pointer, so all three share one identity.
        EXPECT_EQ(p, static_cast<void*>(stream.Get()));
        static_cast<IUnknown*>(p)->Release();
    }
    // p starts non-null (it points to itself) to show that a failed query nulls it.
    void* p = &p;
    EXPECT_EQ(stream->QueryInterface(IID_IDispatch, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(stream->QueryInterface(IID_IStream, nullptr), E_POINTER);
}

// Four threads each run 20000 AddRef/Release pairs; a lost update would leave a count other than
// 1, which the AddRef returning 2 below would reveal.
TEST(MemoryStream, CountsReferencesAcrossThreads) {
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, 1, &stream), S_OK);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([stream] {
            for (int i = 0; i < 20000; ++i) {
                stream->AddRef();
                stream->Release();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(stream->AddRef(), 2u);
    EXPECT_EQ(stream->Release(), 1u);
    // The last Release returns 0; a raw pointer is used here so nothing releases the stream again
    // afterwards.
    EXPECT_EQ(stream->Release(), 0u);
}

TEST(MemoryStream, ReadsWhatWasWrittenAndShortAtTheEnd) {
    CComPtr<IStream> stream = NewStream();
    WriteBytes(stream.Get(), {1, 2, 3});
    // The first write leaves the position at 3, so these bytes follow it.
    WriteBytes(stream.Get(), {4, 5});  // appends at the position
    EXPECT_EQ(Position(stream.Get()), 5u);

    ASSERT_EQ(stream->Seek(1, STREAM_SEEK_SET, nullptr), S_OK);
    uint8_t buffer[8] = {};
    // The sentinel 99 shows that Read stores the count it copied.
    ULONG read = 99;
    EXPECT_EQ(stream->Read(buffer, 2, &read), S_OK);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(Bytes(buffer, buffer + 2), (Bytes{2, 3}));

    EXPECT_EQ(stream->Read(buffer, 8, &read), S_FALSE);  // only two are left
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(Bytes(buffer, buffer + 2), (Bytes{4, 5}));
    EXPECT_EQ(stream->Read(buffer, 8, &read), S_FALSE);
    EXPECT_EQ(read, 0u);
    // At the end, a zero-count read still succeeds with S_OK, while the nonzero read before it
    // gives S_FALSE.
    EXPECT_EQ(stream->Read(buffer, 0, &read), S_OK);
    EXPECT_EQ(Position(stream.Get()), 5u);

    // Overwriting in the middle and running past the end in one write.
    ASSERT_EQ(stream->Seek(-1, STREAM_SEEK_END, nullptr), S_OK);
    // Seeking -1 from an end of 5 lands on 4, so this overwrites the byte 5 and appends two more,
    // giving a size of 7.
    WriteBytes(stream.Get(), {9, 9, 9});
    EXPECT_EQ(Content(stream.Get()), (Bytes{1, 2, 3, 4, 9, 9, 9}));

    // The counts are optional, the buffers are not.
    EXPECT_EQ(stream->Write(buffer, 1, nullptr), S_OK);
    ULONG written = 99;
    // The written count is zeroed before the null buffer is refused.
    EXPECT_EQ(stream->Write(nullptr, 1, &written), E_POINTER);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(stream->Read(nullptr, 1, &read), E_POINTER);
}

TEST(MemoryStream, SeeksWithinLimits) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        int64_t move;
        DWORD origin;
        HRESULT expected;
        uint64_t position;  //!< afterwards; unchanged (4) on failure
    };
    // A stream of 10 bytes, positioned at 4 before each case.
    const Case cases[] = {
        {0, STREAM_SEEK_SET, S_OK, 0},
        {7, STREAM_SEEK_SET, S_OK, 7},
        {-1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 4},
        {-4, STREAM_SEEK_CUR, S_OK, 0},
        {-5, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 4},
        {3, STREAM_SEEK_CUR, S_OK, 7},
        {-10, STREAM_SEEK_END, S_OK, 0},
        {-11, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 4},
        {kMin, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 4},
        {5, STREAM_SEEK_END, S_OK, 15},  // past the end is allowed
        {0, 3, STG_E_INVALIDFUNCTION, 4},
    };
    CComPtr<IStream> stream = NewStream();
    WriteBytes(stream.Get(), Bytes(10, 7));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.move << " from " << c.origin);
        // Each case starts again from position 4, so a refused seek must leave exactly 4, and no
        // case depends on the one before. kMin from the end is refused because its magnitude
        // exceeds the base of 10; origin 3 matches no STREAM_SEEK value.
        ASSERT_EQ(stream->Seek(4, STREAM_SEEK_SET, nullptr), S_OK);
        uint64_t reported = 99;
        // reported keeps 99 on failure and is compared only for successful cases.
        EXPECT_EQ(stream->Seek(c.move, c.origin, &reported), c.expected);
        EXPECT_EQ(Position(stream.Get()), c.position);
        if (SUCCEEDED(c.expected)) {
            EXPECT_EQ(reported, c.position);
        }
    }
}

TEST(MemoryStream, GapsAndGrownSizesReadAsZeros) {
    CComPtr<IStream> stream = NewStream();
    WriteBytes(stream.Get(), {1, 2, 3, 4, 5});
    // From the end of 5 this moves to 7, so the one-byte write makes the size 8, with bytes 5 and
    // 6 zero.
    ASSERT_EQ(stream->Seek(2, STREAM_SEEK_END, nullptr), S_OK);
    WriteBytes(stream.Get(), {8});
    EXPECT_EQ(Content(stream.Get()), (Bytes{1, 2, 3, 4, 5, 0, 0, 8}));

    // Shrinking drops bytes for good: growing again brings zeros, not the old content. The
    // position stays where it was.
    ASSERT_EQ(stream->Seek(1, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(stream->SetSize(3), S_OK);
    EXPECT_EQ(Position(stream.Get()), 1u);
    // Growing from 3 to 6 zero-fills bytes 3 to 5; the dropped 4 and 8 do not come back.
    ASSERT_EQ(stream->SetSize(6), S_OK);
    EXPECT_EQ(Position(stream.Get()), 1u);
    EXPECT_EQ(Content(stream.Get()), (Bytes{1, 2, 3, 0, 0, 0}));
}

TEST(MemoryStream, RefusesToGrowBeyondWhatItCanHold) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    CComPtr<IStream> stream = NewStream();
    WriteBytes(stream.Get(), {1, 2});
    // UINT64_MAX exceeds the vector's max_size, so Resize refuses it and the two bytes stay.
    EXPECT_EQ(stream->SetSize(kMax), STG_E_MEDIUMFULL);

    // A position this far out is allowed, a write there is not: the end would not fit.
    ASSERT_EQ(stream->Seek(std::numeric_limits<int64_t>::max(), STREAM_SEEK_SET, nullptr), S_OK);
    // INT64_MAX twice is 2^64 - 2, which is UINT64_MAX - 1, the position checked next.
    ASSERT_EQ(stream->Seek(std::numeric_limits<int64_t>::max(), STREAM_SEEK_CUR, nullptr), S_OK);
    EXPECT_EQ(Position(stream.Get()), kMax - 1);
    EXPECT_EQ(stream->Seek(2, STREAM_SEEK_CUR, nullptr), STG_E_INVALIDFUNCTION);
    const uint8_t bytes[4] = {};
    ULONG written = 99;
    // 4 bytes from UINT64_MAX - 1 would wrap the end, so nothing is written and written stays 0.
    EXPECT_EQ(stream->Write(bytes, 4, &written), STG_E_MEDIUMFULL);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(Content(stream.Get()), (Bytes{1, 2}));
}

// ---------------------------------------------------------------------------------------
// The ambient client site

CComPtr<IDispatch> AmbientDispatch(bool userMode) {
    CComPtr<IOleClientSite> site;
    EXPECT_EQ(CreateAmbientClientSite(userMode, &site), S_OK);
    CComPtr<IDispatch> dispatch;
    // If creation failed the site is empty and an empty dispatch is returned, so the caller's
    // ASSERT_TRUE ends the test.
    if (site) {
        EXPECT_EQ(site.QueryInterface(IID_IDispatch, dispatch), S_OK);
    }
    return dispatch;
}

TEST(AmbientClientSite, AnswersTheUserMode) {
    for (const bool userMode : {true, false}) {
        SCOPED_TRACE(userMode);
        CComPtr<IDispatch> dispatch = AmbientDispatch(userMode);
        ASSERT_TRUE(dispatch);
        // A plain property get, and the method-or-get form that script callers use.
        for (const WORD flags :
             {DISPATCH_PROPERTYGET, WORD{DISPATCH_METHOD | DISPATCH_PROPERTYGET}}) {
            // A property get takes no arguments: no args, no named args.
            DISPPARAMS none{nullptr, nullptr, 0, 0};
            VARIANT result;
            VariantInit(&result);
            EXPECT_EQ(dispatch->Invoke(DISPID_AMBIENT_USERMODE, GUID_NULL, 0, flags, &none, &result,
                                       nullptr, nullptr),
                      S_OK);
            EXPECT_EQ(result.vt, VT_BOOL);
            EXPECT_EQ(result.boolVal, userMode ? VARIANT_TRUE : VARIANT_FALSE);
        }
    }
}

TEST(AmbientClientSite, KnowsNoOtherMember) {
    CComPtr<IDispatch> dispatch = AmbientDispatch(true);
    ASSERT_TRUE(dispatch);
    struct Case {
        DISPID dispid;
        WORD flags;
    };
    // The default member, DISPID_UNKNOWN, a neighbour of the user-mode identifier, and a put on
    // user mode are each expected to give DISP_E_MEMBERNOTFOUND and leave the result VT_EMPTY.
    const Case cases[] = {
        {DISPID_VALUE, DISPATCH_PROPERTYGET},
        {DISPID_UNKNOWN, DISPATCH_PROPERTYGET},
        {DISPID_AMBIENT_USERMODE - 1, DISPATCH_PROPERTYGET},
        {DISPID_AMBIENT_USERMODE, DISPATCH_PROPERTYPUT},  // ambient properties are read-only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dispid << " flags " << c.flags);
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        VARIANT result;
        VariantInit(&result);
        EXPECT_EQ(
            dispatch->Invoke(c.dispid, GUID_NULL, 0, c.flags, &none, &result, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
        EXPECT_EQ(result.vt, VT_EMPTY);
    }

    UINT count = 99;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    // info starts non-null, so the check below shows that GetTypeInfo clears it.
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(&count);
    EXPECT_EQ(dispatch->GetTypeInfo(0, 0, &info), E_NOTIMPL);
    EXPECT_EQ(info, nullptr);
    std::u16string name = u"UserMode";
    OLECHAR* names[] = {name.data()};
    DISPID dispid = 0;
    // Names are not resolved, even one that reads like the user-mode property; the identifier
    // comes back as DISPID_UNKNOWN.
    EXPECT_EQ(dispatch->GetIDsOfNames(GUID_NULL, names, 1, 0, &dispid), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(dispid, DISPID_UNKNOWN);
}

TEST(AmbientClientSite, IsOneObjectBehindBothInterfaces) {
    EXPECT_EQ(CreateAmbientClientSite(true, nullptr), E_INVALIDARG);
    IOleClientSite* raw = nullptr;
    ASSERT_EQ(CreateAmbientClientSite(false, &raw), S_OK);
    // Adopt takes over the reference from CreateAmbientClientSite without adding one.
    CComPtr<IOleClientSite> site = CComPtr<IOleClientSite>::Adopt(raw);

    EXPECT_EQ(site->SaveObject(), S_OK);
    EXPECT_EQ(site->ShowObject(), S_OK);
    EXPECT_EQ(site->OnShowWindow(1), S_OK);
    // Of the four site methods, only the layout request is expected to report E_NOTIMPL.
    EXPECT_EQ(site->RequestNewObjectLayout(), E_NOTIMPL);

    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(site.QueryInterface(IID_IDispatch, dispatch), S_OK);
    CComPtr<IUnknown> fromSite;
    CComPtr<IUnknown> fromDispatch;
    ASSERT_EQ(site.QueryInterface(IID_IUnknown, fromSite), S_OK);
    ASSERT_EQ(dispatch.QueryInterface(IID_IUnknown, fromDispatch), S_OK);
    EXPECT_EQ(fromSite.Get(), fromDispatch.Get());
    CComPtr<IOleClientSite> back;
    ASSERT_EQ(dispatch.QueryInterface(IID_IOleClientSite, back), S_OK);
    EXPECT_EQ(back.Get(), site.Get());

    CComPtr<IStream> none;
    // A failed query leaves the pointer empty and takes no reference, which the count below relies
    // on.
    EXPECT_EQ(site.QueryInterface(IID_IStream, none), E_NOINTERFACE);
    EXPECT_FALSE(none);

    // Every query above added exactly one reference: five are held now.
    EXPECT_EQ(raw->AddRef(), 6u);
    EXPECT_EQ(raw->Release(), 5u);
}

// ---------------------------------------------------------------------------------------
// Sizes, owning pointers, result texts

TEST(PixelToHiMetric, RoundsToTheNearestUnit) {
    static_assert(PixelToHiMetric(0) == 0);
    static_assert(PixelToHiMetric(1) == 26);    // 26.46
    static_assert(PixelToHiMetric(32) == 847);  // 846.67
    static_assert(PixelToHiMetric(96) == 2540);
    static_assert(PixelToHiMetric(12) == 318);  // 317.5: halves go away from zero
    // -2540 * 12 - 48 is -30528, and -30528 / 96 is -318, because integer division truncates
    // toward zero; subtracting the half is what rounds negatives away from zero.
    static_assert(PixelToHiMetric(-12) == -318);
    static_assert(PixelToHiMetric(-32) == -847);
    static_assert(PixelToHiMetric(1'000'000) == 26'458'333);  // 2540 px * 10^6 needs 64 bits
}

//! An object that only counts, so a test can watch what a CComPtr does to it.
class CCounted final : public IUnknown {
  public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid != IID_IUnknown) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    // Release only decrements and never deletes, since the objects live on the stack; m_refs
    // starts at 1 for the test's own hold.
    ULONG Release() override { return --m_refs; }
    ULONG m_refs = 1;
};

TEST(ComPtr, HoldsExactlyOneReference) {
    CCounted a;
    CCounted b;
    {
        CComPtr<IUnknown> first(&a);  // takes its own reference
        EXPECT_EQ(a.m_refs, 2u);
        CComPtr<IUnknown> copy(first);
        EXPECT_EQ(a.m_refs, 3u);
        // A move hands over the reference without touching the count and leaves the source empty.
        CComPtr<IUnknown> moved(std::move(copy));
        EXPECT_EQ(a.m_refs, 3u);
        EXPECT_FALSE(copy);  // NOLINT(bugprone-use-after-move): moved-from is empty

        CComPtr<IUnknown> other = CComPtr<IUnknown>::Adopt(&b);  // takes over the caller's
        EXPECT_EQ(b.m_refs, 1u);
        // This extra reference stands for the one Adopt took over, so releasing b on the
        // reassignment below brings it back to 1.
        b.AddRef();
        other = first;  // lets go of b, holds a
        EXPECT_EQ(b.m_refs, 1u);
        EXPECT_EQ(a.m_refs, 4u);
        other = other;  // NOLINT: self-assignment keeps the reference
        EXPECT_EQ(a.m_refs, 4u);

        // Taking the address releases the held reference to a (4 to 3) and empties the pointer,
        // ready to be filled as an out-parameter.
        IUnknown** slot = &other;  // an out-parameter slot: the held reference goes first
        EXPECT_EQ(a.m_refs, 3u);
        EXPECT_EQ(*slot, nullptr);

        IUnknown* detached = moved.Detach();
        EXPECT_EQ(detached, &a);
        EXPECT_EQ(a.m_refs, 3u);
        // Detach gave up ownership without a Release, so the caller releases by hand (a goes 3 to
        // 2).
        detached->Release();

        CComPtr<IUnknown> queried(&b);
        // The query releases b (2 to 1) and fills queried with a, adding a reference (2 to 3);
        // leaving the scope then drops first and queried, bringing a back to 1.
        EXPECT_EQ(first.QueryInterface(IID_IUnknown, queried), S_OK);  // b is let go
        EXPECT_EQ(b.m_refs, 1u);
        EXPECT_EQ(queried.Get(), &a);
        EXPECT_EQ(a.m_refs, 3u);
    }
    EXPECT_EQ(a.m_refs, 1u);
    EXPECT_EQ(b.m_refs, 1u);
}

TEST(DescribeResult, NamesKnownCodesAndSpellsOutOthers) {
    struct Case {
        HRESULT hr;
        const char* text;
    };
    // Codes with a known text get it; other failures are spelled as error and other successes as
    // success, each with the code in eight hex digits.
    const Case cases[] = {
        {S_OK, "success"},
        {E_ACCESSDENIED, "access denied"},
        {REGDB_E_WRITEREGDB, "the class registry cannot be written"},
        {STG_E_INVALIDFUNCTION, "invalid stream operation"},
        {zav::com::detail::Code(0x8004440Au), "error 0x8004440A"},
        {0x00040000, "success 0x00040000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DescribeResult(c.hr), c.text);
    }
}

}  // namespace
