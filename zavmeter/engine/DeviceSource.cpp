// The producer of a run on the ZAV device: the device library's generator object, created
// through the component object model and read chunk after chunk.

#include "Com.h"
#include "SleepInhibitor.h"
#include "TestEngine.h"
#include "ThreadPriority.h"
#include "ZavClient.h"

namespace {

//! The byte array of a successful RandBytes, if it holds at least `length` bytes.
SAFEARRAY* BytesOf(const VARIANT& result, uint32_t length) {
    return VectorLength(result, VT_UI1) >= length ? result.parray : nullptr;
}

}  // namespace

uint32_t CTestEngine::DeviceSourceThread() {
    ResetRun();
    uint32_t n = 0;
    CoInitialize(nullptr);  // a second initialisation of the thread is no error either
    try {
        // Created by its class identifier with class context 23, run, queried for IZAV;
        // any failure of that or of DeviceId raises CZavError.
        CZavClient generator;
        m_strDeviceId = generator.DeviceId();
        m_nGeneration = GenerationFromId(m_strDeviceId);
        const uint32_t chunkBytes = ChunkBytes(m_nGeneration);
        OpenRing(chunkBytes);

        SetCurrentThreadPriority(ThreadPriority::AboveNormal);  // refused without privileges
        const CSleepInhibitor keepAwake("ZAVmeter", "Testing a ZAV random-number generator");
        while (!ProducerStopRequested()) {
            CVariant result;  // owns the array until the chunk is in the ring
            // Read directly: a read error is the source's own failure, not an exception.
            const HRESULT hr =
                generator.Get()->get_RandBytes(static_cast<LONG>(chunkBytes), &result);
            SAFEARRAY* bytes = hr == S_OK ? BytesOf(result.Get(), chunkBytes) : nullptr;
            if (bytes == nullptr) {
                ReportSourceFailure(kReadErrorMessage);
                break;
            }
            UpdateFigures(chunkBytes, n);
            void* data = nullptr;
            if (SUCCEEDED(SafeArrayAccessData(bytes, &data))) {
                m_pRing->Put(data);
                SafeArrayUnaccessData(bytes);
            }
        }
    } catch (const CZavError&) {
        ReportSourceFailure(kNoDeviceMessage);
    }
    return 0;
}
