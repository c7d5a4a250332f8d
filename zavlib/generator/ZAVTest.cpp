/*
 * Tests the generator object in two setups. GeneratorTest builds it over a scripted device whose
 * per-operation outcomes each test queues. UsbGeneratorTest builds it with the default factory
 * over a simulated bus under a virtual clock. Both run in an isolated class registry, so error
 * objects carry an empty source. The tests cover the sticky status rule, argument and capability
 * refusals, siting and the placeholder, release, error-object support, extent and persistence,
 * class information, aggregation and dispatch by name.
 */
#include "zavlib/generator/ZAV.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "platform/com/AmbientClientSite.h"
#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/MemoryStream.h"
#include "platform/com/SafeArray.h"
#include "platform/thread/PerformanceCounter.h"
#include "testing/IsolatedRegistry.h"
#include "testing/SimulatedTestBus.h"

namespace {

// What the scripted device was asked to do.
struct DeviceLog {
    // Every device call in order, including Open and Close.
    std::vector<std::string> calls;
    int32_t lastDiagCode = 0;
    // The address GetDiagnostics received, checked to be non-null even for an empty reply.
    const uint8_t* lastDiagBuffer = nullptr;
    // Set by the destructor, so a test can see that the object let go of its device.
    bool destroyed = false;
};

// A device whose outcomes the test decides: each operation records the code queued for
// it (ZAV_S_OK when none), so the generator object's reporting can be watched.
class CScriptedDevice final : public IDevice {
  public:
    // Starts with not-found recorded. Open then records ZAV_S_OK, or its queued code, because
    // Record always writes the status for Open.
    CScriptedDevice(DeviceStatus* pStatus, DeviceLog* pLog, int32_t generation,
                    std::vector<std::pair<std::string, int32_t>>* pScript)
        : IDevice(pStatus), m_pLog(pLog), m_pScript(pScript) {
        // The object refuses get_RuntimeInfo below generation 2 and Diagnostics below 3.
        m_generation = generation;
        m_pStatus->SetStatus(ZAV_E_NOT_FOUND);
    }
    ~CScriptedDevice() override { m_pLog->destroyed = true; }

    void Open() override {
        Record("Open");
        m_deviceId = "KTR7TEST";
    }
    // Close bypasses Record and records not-found again, so a released or replaced device leaves
    // the status as it was before Open.
    void Close() override {
        m_pLog->calls.push_back("Close");
        m_pStatus->SetStatus(ZAV_E_NOT_FOUND);
    }
    void Clear() override { Record("Clear"); }
    void Reset() override { Record("Reset"); }
    // Byte i is 0xA0 + i % 7, so a 3-byte read gives A0 A1 A2 and byte 7 is 0xA0 again.
    void GetBytes(uint8_t* buffer, int32_t count) override {
        for (int32_t i = 0; i < count; ++i) {
            buffer[i] = static_cast<uint8_t>(0xA0 + i % 7);
        }
        Record("GetBytes");
    }
    void GetInt32(int32_t* out) override {
        *out = -42;
        Record("GetInt32");
    }
    void GetUniform(double* out) override {
        *out = 0.25;
        Record("GetUniform");
    }
    void GetNormal(double* out) override {
        *out = -1.5;
        Record("GetNormal");
    }
    // Element i holds i + 0.5, so the last of the 17 is 16.5.
    void GetRuntimeInfo(float* out) override {
        for (int i = 0; i < 17; ++i) {
            out[i] = static_cast<float>(i) + 0.5f;
        }
        Record("GetRuntimeInfo");
    }
    // Sizes the reply with the same GetReplyLength call the object makes on the low byte, so the
    // array the object made is filled exactly, with 0, 1, 2 and so on.
    void GetDiagnostics(int32_t code, uint8_t* buffer) override {
        m_pLog->lastDiagCode = code;
        m_pLog->lastDiagBuffer = buffer;
        const int32_t n = GetReplyLength(static_cast<uint8_t>(code & 0xFF));
        for (int32_t i = 0; i < n; ++i) {
            buffer[i] = static_cast<uint8_t>(i);
        }
        Record("GetDiagnostics");
    }

  private:
    // Records the next queued code of this operation, or success.
    void Record(const std::string& operation) {
        // Only the first queued entry for the operation is consumed, so one queued failure fails
        // one call. Success is written only for Open and Reset, which lets an earlier error stick
        // across later successful reads.
        m_pLog->calls.push_back(operation);
        int32_t code = ZAV_S_OK;
        for (auto it = m_pScript->begin(); it != m_pScript->end(); ++it) {
            if (it->first == operation) {
                code = it->second;
                m_pScript->erase(it);
                break;
            }
        }
        if (code == ZAV_S_OK && operation != "Open" && operation != "Reset") {
            return;  // a successful exchange records nothing
        }
        m_pStatus->SetStatus(code);
    }

    DeviceLog* m_pLog;
    std::vector<std::pair<std::string, int32_t>>* m_pScript;
};

// A copy of the thread's error object, so tests can compare plain strings.
struct ErrorObject {
    bool present = false;
    std::string description;
    std::string source;
    GUID iid = GUID_NULL;
};

// Takes the thread's error object, leaving none behind, and copies its description, source and
// interface. present stays false when GetErrorInfo returns anything but S_OK.
ErrorObject TakeErrorObject() {
    ErrorObject result;
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK) {
        return result;
    }
    result.present = true;
    BSTR text = nullptr;
    info->GetDescription(&text);
    result.description = text != nullptr ? Utf16ToUtf8(text) : "";
    SysFreeString(text);
    text = nullptr;
    info->GetSource(&text);
    result.source = text != nullptr ? Utf16ToUtf8(text) : "";
    SysFreeString(text);
    info->GetGUID(&result.iid);
    info->Release();
    return result;
}

// Copies a VT_UI1 vector into a byte list, assuming a lower bound of 0: an upper bound of 2 gives
// 3 bytes. Any other VARIANT type gives an empty list.
std::vector<uint8_t> Bytes(const VARIANT& v) {
    std::vector<uint8_t> bytes;
    if (v.vt != (VT_ARRAY | VT_UI1)) {
        return bytes;
    }
    LONG upper = -1;
    SafeArrayGetUBound(v.parray, 1, &upper);
    void* data = nullptr;
    SafeArrayAccessData(v.parray, &data);
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.assign(p, p + upper + 1);
    SafeArrayUnaccessData(v.parray);
    return bytes;
}

// The object over a scripted device, in an empty class registry.
class GeneratorTest : public ::testing::Test {
  protected:
    // Takes and releases any error object left by an earlier test, so TakeErrorObject sees only
    // this test's.
    void SetUp() override {
        ASSERT_FALSE(m_registry.Folder().empty());
        IErrorInfo* stale = nullptr;
        GetErrorInfo(0, &stale);
        ComRelease(stale);
    }
    // Releasing here closes the scripted device while the log and script it writes to still exist.
    void TearDown() override { m_zav.Release(); }

    // The default generation of 4 supports both runtime info and diagnostics. The log is cleared
    // after creation, so tests see only calls made after Open.
    void Create(int32_t generation = 4) {
        const HRESULT hr = CZAV::CreateInstance(
            nullptr, IID_IZAV, m_zav.Out(), [this, generation](DeviceStatus* pStatus) {
                return std::make_unique<CScriptedDevice>(pStatus, &m_log, generation, &m_script);
            });
        ASSERT_EQ(hr, S_OK);
        m_log.calls.clear();
    }

    // Queues one failure for the next call of `operation`.
    void Fail(const std::string& operation, int32_t code) {
        m_script.emplace_back(operation, code);
    }

    // Returns the value so tests can check that it is written even when the call fails.
    LONG Int32(HRESULT* hr) {
        LONG value = 0;
        *hr = m_zav->get_RandInt32(&value);
        return value;
    }
    HRESULT RandInt32() {
        HRESULT hr = S_OK;
        Int32(&hr);
        return hr;
    }

    // An empty registry per test, so ErrorSource finds no ProgID and error objects have an empty
    // source.
    CIsolatedRegistry m_registry;
    // The USB device of an object created without a device factory finds an empty bus.
    zav::d2xx::CScopedBus m_bus{std::make_shared<zav::d2xx::CSimulatedBus>(
        std::vector<zav::d2xx::SimulatedDeviceOptions>{})};
    DeviceLog m_log;
    std::vector<std::pair<std::string, int32_t>> m_script;
    CComPtr<IZAV> m_zav;
};

// The default factory over the empty bus: creation succeeds, and every later call returns the
// not-found status the failed open left, Reset included.
TEST_F(GeneratorTest, WithoutHardwareCreationSucceedsAndEveryCallReportsNotFound) {
    CComPtr<IZAV> zav;
    ASSERT_EQ(CZAV::CreateInstance(nullptr, IID_IZAV, zav.Out()), S_OK);

    BSTR id = nullptr;
    EXPECT_EQ(zav->get_DeviceId(&id), ZAV_E_NOT_FOUND);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(SysStringLen(id), 0u);
    SysFreeString(id);
    const ErrorObject error = TakeErrorObject();
    EXPECT_TRUE(error.present);
    EXPECT_EQ(error.description, "ZAV device not found or already in use.");
    EXPECT_EQ(error.iid, IID_IZAV);
    EXPECT_EQ(error.source, "");  // the class is not registered here

    LONG value = 0;
    EXPECT_EQ(zav->get_RandInt32(&value), ZAV_E_NOT_FOUND);
    VARIANT bytes;
    VariantInit(&bytes);
    EXPECT_EQ(zav->get_RandBytes(16, &bytes), ZAV_E_NOT_FOUND);
    EXPECT_EQ(bytes.vt, VT_ARRAY | VT_UI1);  // handed over all the same
    VariantClear(&bytes);
    EXPECT_EQ(zav->Clear(), ZAV_E_NOT_FOUND);
    EXPECT_EQ(zav->Reset(), ZAV_E_NOT_FOUND);
}

// Traces the sticky rule with queued failures. ZAV_E_IO from GetInt32 becomes the result of every
// later call, and a later timeout does not replace it. ZAV_E_TEST_STATISTICS does replace it, and
// Reset then records success without creating a new device.
TEST_F(GeneratorTest, TheFirstErrorSticksUntilASuccessfulReset) {
    Create();
    ASSERT_EQ(RandInt32(), S_OK);

    Fail("GetInt32", ZAV_E_IO);
    HRESULT hr = S_OK;
    EXPECT_EQ(Int32(&hr), -42);  // written even though the call fails
    EXPECT_EQ(hr, ZAV_E_IO);
    EXPECT_EQ(TakeErrorObject().description, "ZAV I/O error.");

    Fail("GetUniform", ZAV_E_TIMEOUT);  // a later error does not replace the first
    double uniform = 0;
    EXPECT_EQ(m_zav->get_RandUniform(&uniform), ZAV_E_IO);
    EXPECT_EQ(RandInt32(), ZAV_E_IO);
    VARIANT bytes;
    VariantInit(&bytes);
    EXPECT_EQ(m_zav->get_RandBytes(8, &bytes), ZAV_E_IO);
    VariantClear(&bytes);
    EXPECT_EQ(m_zav->Clear(), ZAV_E_IO);

    Fail("GetNormal", ZAV_E_TEST_STATISTICS);  // the health test always wins
    double normal = 0;
    EXPECT_EQ(m_zav->get_RandNormal(&normal), ZAV_E_TEST_STATISTICS);
    EXPECT_EQ(normal, -1.5);
    EXPECT_EQ(TakeErrorObject().description, "ZAV test statistics exception.");

    EXPECT_EQ(m_zav->Reset(), S_OK);
    EXPECT_EQ(m_log.calls.back(), "Reset");  // the opened device again, no new search
    EXPECT_EQ(RandInt32(), S_OK);
}

// 0, -1, 65537 and the LONG minimum are each refused before any device call, with an emptied
// VARIANT and the array-size message. Then 1, 7 and 65536 give arrays of exactly that length with
// lower bound 0; for 7 the last byte is 0xA0 + 6 % 7 = 0xA6.
TEST_F(GeneratorTest, RandBytesAcceptsOneTo65536Bytes) {
    Create();
    for (const LONG length : {0, -1, 65537, std::numeric_limits<LONG>::min()}) {
        VARIANT result;
        result.vt = VT_I4;
        EXPECT_EQ(m_zav->get_RandBytes(length, &result), ZAV_E_ARRAY_SIZE) << length;
        EXPECT_EQ(result.vt, VT_EMPTY);
        EXPECT_EQ(TakeErrorObject().description, "ZAV read array size exceeds max size.");
    }
    EXPECT_EQ(RandInt32(), S_OK);  // the refusals did not touch the status
    EXPECT_EQ(std::count(m_log.calls.begin(), m_log.calls.end(), "GetBytes"), 0);

    for (const LONG length : {1, 7, 65536}) {
        VARIANT result;
        VariantInit(&result);
        ASSERT_EQ(m_zav->get_RandBytes(length, &result), S_OK);
        const std::vector<uint8_t> bytes = Bytes(result);
        ASSERT_EQ(bytes.size(), static_cast<std::size_t>(length));
        EXPECT_EQ(bytes.front(), 0xA0);
        EXPECT_EQ(bytes.back(), 0xA0 + (length - 1) % 7);
        LONG lower = -1;
        SafeArrayGetLBound(result.parray, 1, &lower);
        EXPECT_EQ(lower, 0);
        EXPECT_EQ(VariantClear(&result), S_OK);
    }
}

// Each case makes a new object of the given generation. Below 2 both queries refuse, at 2 only
// Diagnostics refuses, and at 3 and above both succeed, code 0x61 giving 4 bytes. The final
// RandInt32 shows that the refusals left the status alone.
TEST_F(GeneratorTest, CapabilitiesFollowTheGenerationAndLeaveTheStatusAlone) {
    struct Case {
        int32_t generation;
        HRESULT runtimeInfo;
        HRESULT diagnostics;
    };
    const Case cases[] = {{0, ZAV_E_STATS_UNSUPPORTED, ZAV_E_DIAG_UNSUPPORTED},
                          {1, ZAV_E_STATS_UNSUPPORTED, ZAV_E_DIAG_UNSUPPORTED},
                          {2, S_OK, ZAV_E_DIAG_UNSUPPORTED},
                          {3, S_OK, S_OK},
                          {5, S_OK, S_OK}};
    for (const Case& c : cases) {
        // Releasing first destroys the previous case's device before the fixture's log and script
        // are reused.
        m_zav.Release();
        Create(c.generation);
        VARIANT info;
        info.vt = VT_I4;
        info.lVal = 7;
        EXPECT_EQ(m_zav->get_RuntimeInfo(&info), c.runtimeInfo) << c.generation;
        if (FAILED(c.runtimeInfo)) {
            EXPECT_EQ(info.vt, VT_I4);  // not touched
            EXPECT_EQ(TakeErrorObject().description, "ZAV stats not supported with this device.");
        } else {
            ASSERT_EQ(info.vt, VT_ARRAY | VT_R4);
            LONG upper = 0;
            SafeArrayGetUBound(info.parray, 1, &upper);
            EXPECT_EQ(upper, 16);
            VariantClear(&info);
        }
        VARIANT dx;
        dx.vt = VT_I4;
        EXPECT_EQ(m_zav->Diagnostics(0x61, &dx), c.diagnostics) << c.generation;
        if (FAILED(c.diagnostics)) {
            EXPECT_EQ(dx.vt, VT_I4);
            EXPECT_EQ(TakeErrorObject().description,
                      "ZAV diagnostics not supported with this device.");
        } else {
            EXPECT_EQ(Bytes(dx), (std::vector<uint8_t>{0, 1, 2, 3}));
            VariantClear(&dx);
        }
        EXPECT_EQ(RandInt32(), S_OK) << c.generation;
    }
}

// get_RuntimeInfo returns S_OK and a filled array even though its exchange failed. The queued
// timeout only surfaces at the next call that reports.
TEST_F(GeneratorTest, RuntimeInfoSucceedsWhenItsExchangeFailsAndTheNextCallReports) {
    Create(4);
    Fail("GetRuntimeInfo", ZAV_E_TIMEOUT);
    VARIANT info;
    VariantInit(&info);
    EXPECT_EQ(m_zav->get_RuntimeInfo(&info), S_OK);
    ASSERT_EQ(info.vt, VT_ARRAY | VT_R4);
    void* data = nullptr;
    SafeArrayAccessData(info.parray, &data);
    EXPECT_EQ(static_cast<const float*>(data)[16], 16.5f);
    SafeArrayUnaccessData(info.parray);
    VariantClear(&info);
    EXPECT_EQ(RandInt32(), ZAV_E_TIMEOUT);
}

// Pairs of code and expected reply length. The high bits do not change the size (0x13F,
// 0x7FFFFFC0), yet the full code reaches the device, and an empty reply still gets a non-null
// buffer.
TEST_F(GeneratorTest, DiagnosticsSizeTheReplyByTheLowByteAndPassTheWholeCode) {
    Create(3);
    const std::pair<LONG, std::size_t> cases[] = {
        {0x00, 0}, {0x01, 1024}, {0x13F, 128}, {0x40, 1}, {0x60, 6}, {0x96, 0}, {0x7FFFFFC0, 0}};
    for (const auto& [code, length] : cases) {
        VARIANT dx;
        VariantInit(&dx);
        ASSERT_EQ(m_zav->Diagnostics(code, &dx), S_OK) << code;
        ASSERT_EQ(dx.vt, VT_ARRAY | VT_UI1);
        EXPECT_EQ(Bytes(dx).size(), length) << code;
        EXPECT_EQ(m_log.lastDiagCode, code);
        EXPECT_NE(m_log.lastDiagBuffer, nullptr);  // even for an empty reply
        VariantClear(&dx);
    }
}

// A design-mode site clears, closes and destroys the scripted device, after which the placeholder
// answers with its own identity and values and refuses runtime info. Reset does nothing in design
// mode, and a later user-mode site keeps the placeholder, so Reset then resets the placeholder.
TEST_F(GeneratorTest, ADesignModeSiteBringsThePlaceholderForGood) {
    Create();
    CComPtr<IOleObject> ole;
    ASSERT_EQ(m_zav.QueryInterface(IID_IOleObject, ole), S_OK);
    CComPtr<IOleClientSite> design;
    ASSERT_EQ(CreateAmbientClientSite(false, &design), S_OK);

    EXPECT_EQ(ole->SetClientSite(design.Get()), S_OK);
    EXPECT_EQ(m_log.calls, (std::vector<std::string>{"Clear", "Close"}));
    EXPECT_TRUE(m_log.destroyed);

    CComBSTR id;
    EXPECT_EQ(m_zav->get_DeviceId(id.Receive()), S_OK);
    EXPECT_EQ(id.ToUtf8(), "DummyDev");
    HRESULT hr = S_OK;
    EXPECT_EQ(Int32(&hr), 123456789);
    VARIANT bytes;
    VariantInit(&bytes);
    EXPECT_EQ(m_zav->get_RandBytes(12, &bytes), S_OK);
    EXPECT_EQ(Bytes(bytes), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1}));
    VariantClear(&bytes);
    VARIANT info;
    EXPECT_EQ(m_zav->get_RuntimeInfo(&info), ZAV_E_STATS_UNSUPPORTED);

    // Design mode ignores Reset; a user-mode site later keeps the placeholder.
    EXPECT_EQ(m_zav->Reset(), S_OK);
    CComPtr<IOleClientSite> user;
    ASSERT_EQ(CreateAmbientClientSite(true, &user), S_OK);
    EXPECT_EQ(ole->SetClientSite(user.Get()), S_OK);
    EXPECT_EQ(m_zav->Reset(), S_OK);
    EXPECT_EQ(Int32(&hr), 123456789);
    // Dropping the site leaves the placeholder in place and succeeds.
    EXPECT_EQ(ole->SetClientSite(nullptr), S_OK);
}

// Default factory over the empty bus: siting in user mode keeps the site but returns the not-found
// status.
TEST_F(GeneratorTest, AUserModeSiteWithoutHardwareReportsNotFound) {
    CComPtr<IZAV> zav;
    ASSERT_EQ(CZAV::CreateInstance(nullptr, IID_IZAV, zav.Out()), S_OK);
    CComPtr<IOleObject> ole;
    ASSERT_EQ(zav.QueryInterface(IID_IOleObject, ole), S_OK);
    CComPtr<IOleClientSite> user;
    ASSERT_EQ(CreateAmbientClientSite(true, &user), S_OK);
    EXPECT_EQ(ole->SetClientSite(user.Get()), ZAV_E_NOT_FOUND);
    CComPtr<IOleClientSite> held;
    EXPECT_EQ(ole->GetClientSite(&held), S_OK);
    EXPECT_EQ(held.Get(), user.Get());
}

// The final release closes the device and destroys it, with no other device call.
TEST_F(GeneratorTest, ReleaseClosesAndDestroysTheDevice) {
    Create();
    m_zav.Release();
    EXPECT_EQ(m_log.calls, (std::vector<std::string>{"Close"}));
    EXPECT_TRUE(m_log.destroyed);
}

TEST_F(GeneratorTest, ErrorObjectsAreSupportedForIZAVOnly) {
    Create();
    CComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(m_zav.QueryInterface(IID_ISupportErrorInfo, support), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IZAV), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IOleObject), S_FALSE);
}

// The default extent is 32 x 32 pixels in HIMETRIC, 847 each way; auto-size refuses another extent
// and accepts the same one. Save writes exactly GetSizeMax bytes. Loading a version-1 record
// replaces the extent, while loading from offset 4 leaves only 8 bytes and fails.
TEST_F(GeneratorTest, TheControlIsAutoSizedAndPersistsItsExtent) {
    Create();
    CComPtr<IOleObject> ole;
    ASSERT_EQ(m_zav.QueryInterface(IID_IOleObject, ole), S_OK);
    SIZEL size{};
    ASSERT_EQ(ole->GetExtent(DVASPECT_CONTENT, &size), S_OK);
    EXPECT_EQ(size.cx, 847);
    EXPECT_EQ(size.cy, 847);
    SIZEL other{5080, 5080};
    EXPECT_EQ(ole->SetExtent(DVASPECT_CONTENT, &other), E_FAIL);
    EXPECT_EQ(ole->SetExtent(DVASPECT_CONTENT, &size), S_OK);
    DWORD misc = 0;
    EXPECT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &misc), S_OK);
    EXPECT_EQ(misc, 132497u);

    CComPtr<IPersistStreamInit> persist;
    ASSERT_EQ(m_zav.QueryInterface(IID_IPersistStreamInit, persist), S_OK);
    CComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, 1, &stream), S_OK);
    EXPECT_EQ(persist->Save(stream.Get(), 1), S_OK);
    uint64_t end = 0;
    stream->Seek(0, STREAM_SEEK_CUR, &end);
    uint64_t max = 0;
    persist->GetSizeMax(&max);
    EXPECT_EQ(end, max);

    // A saved extent of another object loads back; a short stream is refused.
    const uint32_t saved[3] = {1, 1000, 2000};
    CComPtr<IStream> otherStream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, 1, &otherStream), S_OK);
    otherStream->Write(saved, sizeof(saved), nullptr);
    otherStream->Seek(0, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(persist->Load(otherStream.Get()), S_OK);
    ole->GetExtent(DVASPECT_CONTENT, &size);
    EXPECT_EQ(size.cx, 1000);
    EXPECT_EQ(size.cy, 2000);
    otherStream->Seek(4, STREAM_SEEK_SET, nullptr);
    EXPECT_TRUE(FAILED(persist->Load(otherStream.Get())));
    CLSID clsid{};
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_ZAV);
}

// Class information is the coclass entry of the type library, and the event-interface query
// overwrites a nonzero GUID with GUID_NULL.
TEST_F(GeneratorTest, ClassInfoIsTheCoClassWithoutAnEventInterface) {
    Create();
    CComPtr<IProvideClassInfo2> classInfo;
    ASSERT_EQ(m_zav.QueryInterface(IID_IProvideClassInfo2, classInfo), S_OK);
    CComPtr<ITypeInfo> info;
    ASSERT_EQ(classInfo->GetClassInfo(&info), S_OK);
    TYPEATTR attr{};
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr.typekind, TKIND_COCLASS);
    EXPECT_EQ(attr.guid, CLSID_ZAV);
    GUID events{1, 2, 3, {}};
    EXPECT_EQ(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events), S_OK);
    EXPECT_EQ(events, GUID_NULL);
}

// Asking for IZAV with an outer object is refused, while asking for IUnknown gives the inner
// unknown. References taken through IZAV go to the outer object, whose count goes from 1 to 2 and
// back, and the inner unknown's own release returns 0, destroying the object.
TEST_F(GeneratorTest, AnAggregateSharesTheOuterIdentity) {
    // A minimal outer object that counts the references the inner object hands out.
    struct COuter final : IUnknown {
        HRESULT QueryInterface(REFIID, void** object) override {
            *object = this;
            ++refs;
            return S_OK;
        }
        ULONG AddRef() override { return ++refs; }
        ULONG Release() override { return --refs; }
        ULONG refs = 1;
    } outer;

    IUnknown* inner = nullptr;
    EXPECT_EQ(CZAV::CreateInstance(&outer, IID_IZAV, reinterpret_cast<void**>(&inner)),
              CLASS_E_NOAGGREGATION);
    ASSERT_EQ(CZAV::CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
    IZAV* zav = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IZAV, reinterpret_cast<void**>(&zav)), S_OK);
    EXPECT_EQ(outer.refs, 2u);  // the reference went to the outer object
    IUnknown* identity = nullptr;
    zav->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    EXPECT_EQ(identity, &outer);
    identity->Release();
    zav->Release();
    EXPECT_EQ(outer.refs, 1u);
    EXPECT_EQ(inner->Release(), 0u);
}

// Generation 3, so every operation is available. Covers name lookup without regard to case, a
// parameter name resolving to position 0, an unknown name, a property get with one argument, a
// failure returned as DISP_E_EXCEPTION with the error object's text, a BSTR property and a method
// call.
TEST_F(GeneratorTest, DispatchCallsByNameReachTheOperations) {
    Create(3);
    std::u16string names[] = {u"randbytes", u"LENGTH"};
    OLECHAR* pointers[] = {names[0].data(), names[1].data()};
    DISPID ids[2] = {};
    ASSERT_EQ(m_zav->GetIDsOfNames(GUID_NULL, pointers, 2, 0, ids), S_OK);
    EXPECT_EQ(ids[0], DISPID_ZAV_RANDBYTES);
    EXPECT_EQ(ids[1], 0);
    std::u16string unknown = u"RandBits";
    OLECHAR* unknownName = unknown.data();
    DISPID unknownId = 0;
    EXPECT_EQ(m_zav->GetIDsOfNames(GUID_NULL, &unknownName, 1, 0, &unknownId), DISP_E_UNKNOWNNAME);

    VARIANT arg;
    arg.vt = VT_I4;
    arg.lVal = 3;
    DISPPARAMS params{&arg, nullptr, 1, 0};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(m_zav->Invoke(DISPID_ZAV_RANDBYTES, GUID_NULL, 0, DISPATCH_PROPERTYGET, &params,
                            &result, nullptr, nullptr),
              S_OK);
    // Three bytes of the scripted pattern.
    EXPECT_EQ(Bytes(result), (std::vector<uint8_t>{0xA0, 0xA1, 0xA2}));
    VariantClear(&result);

    // A failing operation comes back as an exception with the error object's text.
    arg.lVal = 0;
    EXCEPINFO excep{};
    EXPECT_EQ(m_zav->Invoke(DISPID_ZAV_RANDBYTES, GUID_NULL, 0, DISPATCH_PROPERTYGET, &params,
                            &result, &excep, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, ZAV_E_ARRAY_SIZE);
    ASSERT_NE(excep.bstrDescription, nullptr);
    EXPECT_EQ(Utf16ToUtf8(excep.bstrDescription), "ZAV read array size exceeds max size.");
    // The EXCEPINFO strings belong to the caller.
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrHelpFile);

    DISPPARAMS none{nullptr, nullptr, 0, 0};
    ASSERT_EQ(m_zav->Invoke(DISPID_ZAV_DEVICEID, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result,
                            nullptr, nullptr),
              S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(Utf16ToUtf8(result.bstrVal), "KTR7TEST");
    VariantClear(&result);
    EXPECT_EQ(m_zav->Invoke(DISPID_ZAV_CLEAR, GUID_NULL, 0, DISPATCH_METHOD, &none, nullptr,
                            nullptr, nullptr),
              S_OK);
    EXPECT_EQ(m_log.calls.back(), "Clear");
}

// The object over the real USB device on a simulated bus, on a virtual clock.
class UsbGeneratorTest : public ::testing::Test {
  protected:
    // Parses a simulator description, installs a new bus, releases any earlier object and creates
    // one with the default factory, which opens a device on the new bus.
    void Create(const std::string& description) {
        std::vector<zav::d2xx::SimulatedDeviceOptions> devices;
        std::string error;
        ASSERT_TRUE(zav::d2xx::ParseSimulatorDevices(description, &devices, &error)) << error;
        m_sim = std::make_shared<zav::d2xx::CSimulatedTestBus>(devices);
        zav::d2xx::InstallBus(m_sim);
        m_zav.Release();
        ASSERT_EQ(CZAV::CreateInstance(nullptr, IID_IZAV, m_zav.Out()), S_OK);
    }
    // The object is released before the bus it uses is uninstalled.
    void TearDown() override {
        m_zav.Release();
        zav::d2xx::InstallBus(nullptr);
    }
    // The first simulated device on the bus.
    zav::d2xx::CSimulatedTestDevice& Sim() { return *m_sim->Device(0); }
    HRESULT RandInt32() {
        LONG value = 0;
        return m_zav->get_RandInt32(&value);
    }
    // Clears the VARIANT itself, so callers get only the result and, when asked, the bytes.
    HRESULT RandBytes(LONG length, std::vector<uint8_t>* bytes = nullptr) {
        VARIANT v;
        VariantInit(&v);
        const HRESULT hr = m_zav->get_RandBytes(length, &v);
        if (bytes != nullptr) {
            *bytes = Bytes(v);
        }
        VariantClear(&v);
        return hr;
    }

    CIsolatedRegistry m_registry;
    CVirtualClock m_clock;
    CScopedClock m_clockScope{&m_clock};
    std::shared_ptr<zav::d2xx::CSimulatedTestBus> m_sim;
    CComPtr<IZAV> m_zav;
};

// Checks the device identity, two full 65536-byte reads that differ, and each scalar. The zero
// count is bounded loosely: about 256 zeros are expected in 65536 uniform bytes, and fewer than
// 600 are required.
TEST_F(UsbGeneratorTest, TheObjectFindsTheDeviceAndDeliversItsBytes) {
    Create("KTR7A0001:seed=5");
    CComBSTR id;
    EXPECT_EQ(m_zav->get_DeviceId(id.Receive()), S_OK);
    EXPECT_EQ(id.ToUtf8(), "KTR7A0001");

    std::vector<uint8_t> bytes;
    ASSERT_EQ(RandBytes(65536, &bytes), S_OK);
    ASSERT_EQ(bytes.size(), 65536u);
    EXPECT_LT(std::count(bytes.begin(), bytes.end(), 0), 600);  // about 256 expected
    std::vector<uint8_t> next;
    ASSERT_EQ(RandBytes(65536, &next), S_OK);
    EXPECT_NE(bytes, next);
    double u = -1;
    EXPECT_EQ(m_zav->get_RandUniform(&u), S_OK);
    EXPECT_TRUE(u >= 0 && u < 1);
    double n = 0;
    EXPECT_EQ(m_zav->get_RandNormal(&n), S_OK);
    EXPECT_EQ(m_zav->Clear(), S_OK);
    EXPECT_EQ(RandInt32(), S_OK);

    // A generation-3 device refuses more than 8192 bytes a read, and the error sticks.
    Create("KTR5C0001");
    // This generation-3 device takes 8192 bytes but fails 8193 itself, within the object's own
    // 65536 limit, and the error then sticks until Reset.
    EXPECT_EQ(RandBytes(8192), S_OK);
    EXPECT_EQ(RandBytes(8193), ZAV_E_ARRAY_SIZE);
    EXPECT_EQ(RandInt32(), ZAV_E_ARRAY_SIZE);
    EXPECT_EQ(m_zav->Reset(), S_OK);
    EXPECT_EQ(RandInt32(), S_OK);
}

TEST_F(UsbGeneratorTest, RuntimeInfoAndDiagnosticsReachTheDevice) {
    Create("KTR9E0001");
    VARIANT info;
    VariantInit(&info);
    ASSERT_EQ(m_zav->get_RuntimeInfo(&info), S_OK);
    ASSERT_EQ(info.vt, VT_ARRAY | VT_R4);
    void* data = nullptr;
    SafeArrayAccessData(info.parray, &data);
    const auto* floats = static_cast<const float*>(data);
    EXPECT_EQ(floats[0], 0.0f);
    EXPECT_NEAR(floats[1], 1.0, 0.001);
    EXPECT_NEAR(floats[16], 0.5, 0.01);
    SafeArrayUnaccessData(info.parray);
    VariantClear(&info);

    VARIANT dx;
    VariantInit(&dx);
    ASSERT_EQ(m_zav->Diagnostics(0x60, &dx), S_OK);
    const auto identify = Sim().IdentifyReply();
    EXPECT_EQ(Bytes(dx), std::vector<uint8_t>(identify.begin(), identify.end()));
    VariantClear(&dx);
    // Code 0x19 must give a 128-byte reply; the random read after it still succeeds.
    ASSERT_EQ(m_zav->Diagnostics(0x19, &dx), S_OK);
    EXPECT_EQ(Bytes(dx).size(), 128u);
    VariantClear(&dx);
    EXPECT_EQ(RandBytes(100), S_OK);  // the stream starts again

    // A failed health test shows in the statistics and surfaces at the next short read.
    Sim().FailHealth(0);
    // After FailHealth the statistics exchange still succeeds and shows -1 in the first float; the
    // failure surfaces at the next read as the test statistics error.
    ASSERT_EQ(m_zav->get_RuntimeInfo(&info), S_OK);
    SafeArrayAccessData(info.parray, &data);
    EXPECT_EQ(static_cast<const float*>(data)[0], -1.0f);
    SafeArrayUnaccessData(info.parray);
    VariantClear(&info);
    EXPECT_EQ(RandBytes(100), ZAV_E_TEST_STATISTICS);
    EXPECT_EQ(TakeErrorObject().description, "ZAV test statistics exception.");
}

// One failed read gives ZAV_E_IO until Reset. After the device is unplugged, a read fails with an
// I/O error, Reset finds no device and records not-found, and get_RuntimeInfo still returns S_OK
// while the status stays not-found.
TEST_F(UsbGeneratorTest, ErrorsStickUntilResetAndAnUnpluggedDeviceStaysLost) {
    Create("KTR7A0001");
    Sim().FailCalls(zav::d2xx::SimCall::Read, 1);
    EXPECT_EQ(RandBytes(4096), ZAV_E_IO);
    EXPECT_EQ(TakeErrorObject().description, "ZAV I/O error.");
    EXPECT_EQ(RandInt32(), ZAV_E_IO);
    EXPECT_EQ(m_zav->Clear(), ZAV_E_IO);
    EXPECT_EQ(m_zav->Reset(), S_OK);
    EXPECT_EQ(RandBytes(65536), S_OK);

    Sim().Unplug();
    EXPECT_EQ(RandBytes(65536), ZAV_E_IO);
    EXPECT_EQ(m_zav->Reset(), ZAV_E_NOT_FOUND);
    EXPECT_EQ(RandInt32(), ZAV_E_NOT_FOUND);
    VARIANT info;
    VariantInit(&info);
    EXPECT_EQ(m_zav->get_RuntimeInfo(&info), S_OK);  // the statistics exchange fails inside
    VariantClear(&info);
    EXPECT_EQ(RandInt32(), ZAV_E_NOT_FOUND);
}

// No listed device is opened, the first being busy. The identity comes back empty, and the
// unopened device's generation is too low for either runtime info or diagnostics.
TEST_F(UsbGeneratorTest, WithoutAFreeDeviceTheObjectReportsNotFound) {
    Create("KTR7A0001:busy,ktr7A0002");
    CComBSTR id;
    EXPECT_EQ(m_zav->get_DeviceId(id.Receive()), ZAV_E_NOT_FOUND);
    EXPECT_EQ(id.ToUtf8(), "");
    VARIANT info;
    EXPECT_EQ(m_zav->get_RuntimeInfo(&info), ZAV_E_STATS_UNSUPPORTED);
    EXPECT_EQ(m_zav->Diagnostics(0x60, &info), ZAV_E_DIAG_UNSUPPORTED);
}

}  // namespace
