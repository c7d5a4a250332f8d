// The producer of a run on the ZAV device: the device library's generator object, created
// through the component object model and read chunk after chunk.

#include <stdexcept>

#include "Com.h"
#include "IZAV.h"
#include "SleepInhibitor.h"
#include "TestEngine.h"
#include "ThreadPriority.h"

namespace {

// In-process server, in-process handler, local server, remote server.
constexpr DWORD kClassContext =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

//! A failing result of a generator call.
class CZavCallError : public std::runtime_error {
  public:
    explicit CZavCallError(HRESULT hr) : std::runtime_error(DescribeResult(hr)) {}
};

//! The generator object's IZAV, created and put into its running state.
CComPtr<IZAV> CreateGenerator() {
    CComPtr<IUnknown> unknown;
    HRESULT hr = CoCreateInstance(CLSID_ZAV, nullptr, kClassContext, IID_IUnknown, unknown.Out());
    if (FAILED(hr) || !unknown) {
        throw CZavCallError(FAILED(hr) ? hr : E_NOINTERFACE);
    }
    CComPtr<IZAV> zav;
    hr = OleRun(unknown.Get());
    if (SUCCEEDED(hr)) {
        hr = unknown.QueryInterface(IID_IZAV, zav);
    }
    if (FAILED(hr) || !zav) {
        throw CZavCallError(FAILED(hr) ? hr : E_NOINTERFACE);
    }
    return zav;
}

//! DeviceId, narrowed to the program's character set (UTF-8); throws on a failing result.
std::string DeviceIdOf(IZAV& zav) {
    BSTR id = nullptr;
    const HRESULT hr = zav.get_DeviceId(&id);
    std::string text = Utf16ToUtf8(BstrView(id));
    SysFreeString(id);
    if (FAILED(hr)) {
        throw CZavCallError(hr);
    }
    return text;
}

//! The byte array of a successful RandBytes, if it holds at least `length` bytes.
SAFEARRAY* BytesOf(const VARIANT& result, uint32_t length) {
    if (result.vt != (VT_ARRAY | VT_UI1) || result.parray == nullptr) {
        return nullptr;
    }
    LONG lower = 0;
    LONG upper = -1;
    SafeArrayGetLBound(result.parray, 1, &lower);
    SafeArrayGetUBound(result.parray, 1, &upper);
    const int64_t count = int64_t{upper} - lower + 1;
    return count >= length ? result.parray : nullptr;
}

}  // namespace

uint32_t CTestEngine::DeviceSourceThread() {
    ResetRun();
    uint32_t n = 0;
    CoInitialize(nullptr);  // a second initialisation of the thread is no error either
    try {
        const CComPtr<IZAV> zav = CreateGenerator();
        m_strDeviceId = DeviceIdOf(*zav.Get());
        m_nGeneration = GenerationFromId(m_strDeviceId);
        const uint32_t chunkBytes = ChunkBytes(m_nGeneration);
        OpenRing(chunkBytes);

        SetCurrentThreadPriority(ThreadPriority::AboveNormal);  // refused without privileges
        const CSleepInhibitor keepAwake("ZAVmeter", "Testing a ZAV random-number generator");
        while (!ProducerStopRequested()) {
            VARIANT result;
            VariantInit(&result);
            const HRESULT hr = zav->get_RandBytes(static_cast<LONG>(chunkBytes), &result);
            SAFEARRAY* bytes = hr == S_OK ? BytesOf(result, chunkBytes) : nullptr;
            if (bytes == nullptr) {
                VariantClear(&result);
                ReportSourceFailure(kReadErrorMessage);
                break;
            }
            UpdateFigures(chunkBytes, n);
            void* data = nullptr;
            if (SUCCEEDED(SafeArrayAccessData(bytes, &data))) {
                m_pRing->Put(data);
                SafeArrayUnaccessData(bytes);
            }
            VariantClear(&result);  // destroys the array
        }
    } catch (const CZavCallError&) {
        ReportSourceFailure(kNoDeviceMessage);
    }
    return 0;
}
