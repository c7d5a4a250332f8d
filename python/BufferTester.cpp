#include "python/BufferTester.h"

#include <bit>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <vector>

#include "tools/zavtest/StreamTester.h"
#include "zavmeter/statistics/TestKernels.h"

// The tester reads a chunk as little-endian words, as they lie in memory here.
static_assert(std::endian::native == std::endian::little);

std::string TestBufferJson(const uint8_t* data, size_t size) {
    // zavtest refuses a ZAV_KERNELS that names no kernel set this processor runs.
    if (const std::string& error = zav::statistics::ActiveTestKernelsError(); !error.empty()) {
        throw std::runtime_error(error);
    }
    auto tester = std::make_unique<CStreamTester>("buffer");
    // A chunk is copied into aligned words: a buffer's bytes may start anywhere.
    std::vector<uint32_t> words(CStreamTester::kChunkWords);
    for (size_t at = 0; size - at >= CStreamTester::kChunkBytes; at += CStreamTester::kChunkBytes) {
        std::memcpy(words.data(), data + at, CStreamTester::kChunkBytes);
        tester->TestChunk(words.data());
    }
    return tester->JsonText(std::time(nullptr));
}
