// Throughput of each test's word loop and of the whole block run, on 64 KiB chunks.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "TestEngine.h"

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

template <class Test>
void WordLoop(benchmark::State& state) {
    auto test = std::make_unique<Test>();
    const auto& words = Input();
    size_t chunk = 0;
    for (auto _ : state) {
        const uint32_t* p = words.data() + chunk * kChunkWords;
        for (uint32_t i = 0; i < kChunkWords; ++i) {
            test->AddWord(p[i]);
        }
        chunk = (chunk + 1) % kChunks;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunkWords * 4);
}

void RunBlock(benchmark::State& state) {
    auto engine = std::make_unique<CTestEngine>();
    engine->ResetRun();
    const auto& words = Input();
    size_t chunk = 0;
    for (auto _ : state) {
        engine->RunBlock(kChunkWords, words.data() + chunk * kChunkWords);
        chunk = (chunk + 1) % kChunks;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunkWords * 4);
}

}  // namespace

BENCHMARK(WordLoop<CBias>)->Name("Bias+AutoCorrelation");
BENCHMARK(WordLoop<COQSO>)->Name("OQSO");
BENCHMARK(WordLoop<CSerial>)->Name("Serial");
BENCHMARK(WordLoop<CEntropy>)->Name("Entropy");
BENCHMARK(RunBlock)->Name("RunBlock")->UseRealTime();

BENCHMARK_MAIN();
