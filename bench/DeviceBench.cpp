// Throughput of the device path the meter uses: RandBytes(65536) through the generator
// object, and the raw driver read beneath it, on a simulated generator without a rate
// limit (bias 0.5, and the slower bit-by-bit stream of a biased one).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"
#include "platform/d2xx/Bus.h"
#include "platform/d2xx/SimulatedBus.h"
#include "zavlib/generator/ZAV.h"

namespace {

using namespace zav::d2xx;

std::shared_ptr<CSimulatedBus> Bus(const char* description) {
    std::vector<SimulatedDeviceOptions> devices;
    std::string error;
    ParseSimulatorDevices(description, &devices, &error);
    return std::make_shared<CSimulatedBus>(devices);
}

void RandBytesThroughTheObject(benchmark::State& state) {
    const CScopedBus bus(Bus("KTR7A0001:rate=0"));
    CComPtr<IZAV> zav;
    CZAV::CreateInstance(nullptr, IID_IZAV, zav.Out());
    for (auto _ : state) {
        CVariant v;
        if (zav->get_RandBytes(65536, &v) != S_OK) {
            state.SkipWithError("RandBytes failed");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65536);
}
BENCHMARK(RandBytesThroughTheObject);

void DriverRead(benchmark::State& state, const char* description) {
    const CScopedBus bus(Bus(description));
    FT_HANDLE h = nullptr;
    FT_Open(0, &h);
    uint8_t start = 0x96;
    FT_DWORD done = 0;
    FT_Write(h, &start, 1, &done);
    std::vector<uint8_t> buffer(65536);
    for (auto _ : state) {
        FT_Read(h, buffer.data(), 65536, &done);
        benchmark::DoNotOptimize(buffer.data());
    }
    FT_Close(h);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65536);
}
BENCHMARK_CAPTURE(DriverRead, unbiased, "KTR7A0001:rate=0");
BENCHMARK_CAPTURE(DriverRead, biased, "KTR7A0001:rate=0:bias=0.501");

}  // namespace

BENCHMARK_MAIN();
