// Throughput of each test's word loop and of the whole block run, on 64 KiB chunks of random
// words, for every kernel set that this processor can run: "reference" is the tests' own
// word-by-word loop, the others are named as ZAV_KERNELS names them.
//
//   zav_bench_tests --benchmark_filter=/avx512      one set
//   zav_bench_tests --benchmark_filter='^Serial/'   one test, every set
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "zavmeter/engine/TestEngine.h"
#include "zavmeter/statistics/TestGroups.h"
#include "zavmeter/statistics/TestKernels.h"

using zav::statistics::AllTestKernels;

namespace {

constexpr uint32_t kChunkWords = 16384;  // one 65536-byte chunk
constexpr int kChunks = 64;              // 4 MiB of varied input, cycled

const std::vector<uint32_t>& Input() {
    static const std::vector<uint32_t> words = [] {
        std::vector<uint32_t> w(static_cast<size_t>(kChunkWords) * kChunks);
        std::mt19937 generator(20261211);
        for (auto& x : w) {
            x = generator();
        }
        return w;
    }();
    return words;
}

std::span<const uint32_t> Chunk(size_t i) {
    return std::span<const uint32_t>(Input()).subspan(i * kChunkWords, kChunkWords);
}

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunkWords * 4);
}

template <class Test>
void WordLoop(benchmark::State& state, const CTestKernels* kernels) {
    auto test = std::make_unique<Test>();
    size_t chunk = 0;
    for (auto _ : state) {
        kernels->AddWords(*test, Chunk(chunk));
        chunk = (chunk + 1) % kChunks;
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}

using Benchmark = void (*)(benchmark::State&, const CTestKernels*);

Benchmark WordLoopOf(zav::statistics::ETest test) {
    using zav::statistics::ETest;
    switch (test) {
        case ETest::kBias:
            return WordLoop<CBias>;
        case ETest::kEntropy:
            return WordLoop<CEntropy>;
        case ETest::kSerial:
            return WordLoop<CSerial>;
        case ETest::kOqso:
            return WordLoop<COQSO>;
    }
    return nullptr;
}

void RunBlock(benchmark::State& state, const CTestKernels* kernels) {
    auto engine = std::make_unique<CTestEngine>();
    engine->m_pKernels = kernels;
    engine->ResetRun();
    size_t chunk = 0;
    for (auto _ : state) {
        engine->RunBlock(kChunkWords, Chunk(chunk).data());
        chunk = (chunk + 1) % kChunks;
    }
    SetBytes(state);
}

}  // namespace

int main(int argc, char** argv) {
    for (const CTestKernels* kernels : AllTestKernels()) {
        if (!kernels->Supported()) {
            continue;
        }
        const std::string name(kernels->Name());
        // Each test's word loop, in the order of the engine's groups.
        for (char group = 'A'; group < 'A' + static_cast<char>(zav::statistics::kTestCount);
             ++group) {
            for (const zav::statistics::STestInfo& row : zav::statistics::kTests) {
                if (row.group == group) {
                    benchmark::RegisterBenchmark((std::string(row.loopName) + "/" + name).c_str(),
                                                 WordLoopOf(row.test), kernels);
                }
            }
        }
        benchmark::RegisterBenchmark(("RunBlock/" + name).c_str(), RunBlock, kernels)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
