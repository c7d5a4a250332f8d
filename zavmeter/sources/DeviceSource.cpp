// The producer of a run on the ZAV device: the device library's generator object, created
// through the component object model and read chunk after chunk.

#include "zavmeter/sources/SourceThreads.h"

#include "platform/com/Com.h"
#include "platform/power/SleepInhibitor.h"
#include "platform/thread/ThreadPriority.h"
#include "zavlib/client/ZavClient.h"
#include "zavmeter/engine/TestEngine.h"

namespace {

//! The byte array of a successful RandBytes, if it holds at least `length` bytes.
SAFEARRAY* BytesOf(const VARIANT& result, uint32_t length) {
    return VectorLength(result, VT_UI1) >= length ? result.parray : nullptr;
}

}  // namespace

uint32_t DeviceSourceThread(CTestEngine& engine) {
    engine.ResetRun();
    uint32_t n = 0;
    CoInitialize(nullptr);  // a second initialisation of the thread is no error either
    try {
        // Created by its class identifier with class context 23, run, queried for IZAV;
        // any failure of that or of DeviceId raises CZavError. The object belongs to this
        // thread alone, so a read that returns after the run was stopped finds it intact.
        CZavClient generator;
        const std::string id = generator.DeviceId();
        const int generation = CTestEngine::GenerationFromId(id);
        const uint32_t chunkBytes = CTestEngine::ChunkBytes(generation);
        if (!engine.Attach(id, generation, chunkBytes)) {
            return 0;
        }

        SetCurrentThreadPriority(ThreadPriority::AboveNormal);  // refused without privileges
        const CSleepInhibitor keepAwake("ZAVmeter", "Testing a ZAV random-number generator");
        while (!CTestEngine::ProducerStopRequested()) {
            CVariant result;  // owns the array until the chunk is in the ring
            // Read directly: a read error is the source's own failure, not an exception.
            const HRESULT hr =
                generator.Get()->get_RandBytes(static_cast<LONG>(chunkBytes), &result);
            SAFEARRAY* bytes = hr == S_OK ? BytesOf(result.Get(), chunkBytes) : nullptr;
            if (bytes == nullptr) {
                engine.ReportSourceFailure(CTestEngine::kReadErrorMessage,
                                           FAILED(hr) ? DescribeZavFailure(hr) : std::string());
                break;
            }
            void* data = nullptr;
            bool delivered = false;
            if (SUCCEEDED(SafeArrayAccessData(bytes, &data))) {
                delivered = engine.Deliver(data, n);
                SafeArrayUnaccessData(bytes);
            }
            if (!delivered) {
                break;  // abandoned by a stop: this run is over for the engine
            }
        }
    } catch (const CZavError& error) {
        engine.ReportSourceFailure(CTestEngine::kNoDeviceMessage, error.what());
    }
    return 0;
}
