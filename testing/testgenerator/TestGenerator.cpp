// A generator object for the device-source tests, registered under the device library's
// class identifier. Environment variables read when an object is made:
//   ZAV_TEST_GENERATOR_ID     the device id (default "KTR7T0001")
//   ZAV_TEST_GENERATOR_READS  successful RandBytes calls before every later one fails with
//                             ZAV_E_IO (default: no limit)
//   ZAV_TEST_GENERATOR_ABSENT when set, DeviceId fails with ZAV_E_NOT_FOUND and "", as the
//                             library does without hardware
// The bytes are a fixed pseudo-random stream. The C functions at the end let a test look
// at what the source asked for, and hold RandBytes calls as long as a slow device would.

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/com/Com.h"
#include "platform/com/UnknownImpl.h"
#include "zavlib/client/IZAV.h"

namespace {

std::atomic<int> g_objects{0};
std::atomic<int> g_reads{0};
std::atomic<LONG> g_lastLength{0};

// Held reads: while g_holding, RandBytes waits; the release lets every waiting call go on,
// failing with ZAV_E_IO when g_failHeld.
std::mutex g_holdMutex;
std::condition_variable g_holdCv;
bool g_holding = false;
bool g_failHeld = false;
int g_heldNow = 0;

//! Waits while reads are held; false when the held read is to fail.
bool WaitWhileHeld() {
    std::unique_lock lock(g_holdMutex);
    if (!g_holding) {
        return true;
    }
    ++g_heldNow;
    g_holdCv.notify_all();
    g_holdCv.wait(lock, [] { return !g_holding; });
    --g_heldNow;
    return !g_failHeld;
}

class CTestGenerator final : public CUnknownImpl<ComInterface<IZAV, IID_IZAV, IID_IDispatch>> {
  public:
    CTestGenerator() {
        ++g_objects;
        const char* id = std::getenv("ZAV_TEST_GENERATOR_ID");
        m_id = id != nullptr ? id : "KTR7T0001";
        const char* reads = std::getenv("ZAV_TEST_GENERATOR_READS");
        m_readsLeft = reads != nullptr ? std::atol(reads) : -1;
        m_absent = std::getenv("ZAV_TEST_GENERATOR_ABSENT") != nullptr;
    }

    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, OLECHAR**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    HRESULT get_RandInt32(LONG*) override { return E_NOTIMPL; }
    HRESULT get_RandUniform(double*) override { return E_NOTIMPL; }
    HRESULT get_RandNormal(double*) override { return E_NOTIMPL; }
    HRESULT get_RandBytes(LONG length, VARIANT* result) override {
        VariantInit(result);
        g_lastLength = length;
        if (m_absent) {
            return ZAV_E_NOT_FOUND;
        }
        if (m_readsLeft == 0 || !WaitWhileHeld()) {
            return ZAV_E_IO;
        }
        if (m_readsLeft > 0) {
            --m_readsLeft;
        }
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(length));
        if (array == nullptr) {
            return E_OUTOFMEMORY;
        }
        void* data = nullptr;
        SafeArrayAccessData(array, &data);
        auto* bytes = static_cast<uint8_t*>(data);
        for (LONG i = 0; i < length; ++i) {
            m_state ^= m_state >> 12;  // xorshift64*
            m_state ^= m_state << 25;
            m_state ^= m_state >> 27;
            bytes[i] = static_cast<uint8_t>((m_state * 0x2545F4914F6CDD1Dull) >> 56);
        }
        SafeArrayUnaccessData(array);
        result->vt = VT_ARRAY | VT_UI1;
        result->parray = array;
        ++g_reads;
        return S_OK;
    }
    HRESULT Clear() override { return S_OK; }
    HRESULT Reset() override { return S_OK; }
    HRESULT get_DeviceId(BSTR* id) override {
        *id = SysAllocStringUtf8(m_absent ? "" : m_id);
        return m_absent ? ZAV_E_NOT_FOUND : S_OK;
    }
    HRESULT get_RuntimeInfo(VARIANT*) override { return E_NOTIMPL; }
    HRESULT Diagnostics(LONG, VARIANT*) override { return E_NOTIMPL; }

  private:
    ~CTestGenerator() { --g_objects; }

    std::string m_id;
    long m_readsLeft;
    bool m_absent;
    uint64_t m_state = 0x9E3779B97F4A7C15ull;
};

// The class object lives as long as the module and counts no references.
class CFactory final : public CQueryInterfaceImpl<ComInterface<IClassFactory, IID_IClassFactory>> {
  public:
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        *object = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        auto* created = new CTestGenerator;
        const HRESULT hr = created->QueryInterface(iid, object);
        created->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

CFactory g_factory;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid,
                                                                 void** object) {
    if (clsid != CLSID_ZAV) {
        *object = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return g_factory.QueryInterface(iid, object);
}

//! Generator objects alive now.
__attribute__((visibility("default"))) int ZavTestGeneratorObjects() {
    return g_objects;
}
//! Successful RandBytes calls so far.
__attribute__((visibility("default"))) int ZavTestGeneratorReads() {
    return g_reads;
}
//! The length of the last RandBytes call.
__attribute__((visibility("default"))) LONG ZavTestGeneratorLastLength() {
    return g_lastLength;
}
//! From now on RandBytes waits until ZavTestGeneratorRelease.
__attribute__((visibility("default"))) void ZavTestGeneratorHold() {
    const std::lock_guard lock(g_holdMutex);
    g_holding = true;
}
//! Waits until `count` RandBytes calls are held.
__attribute__((visibility("default"))) void ZavTestGeneratorWaitHeld(int count) {
    std::unique_lock lock(g_holdMutex);
    g_holdCv.wait(lock, [count] { return g_heldNow >= count; });
}
//! Ends the hold: the held calls return, with ZAV_E_IO when `fail`; later calls do not wait.
__attribute__((visibility("default"))) void ZavTestGeneratorRelease(int fail) {
    {
        const std::lock_guard lock(g_holdMutex);
        g_holding = false;
        g_failHeld = fail != 0;
    }
    g_holdCv.notify_all();
}
}
