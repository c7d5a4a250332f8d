// The false-failure rate of zavtest's verdict on good data, as a function of the input's
// length: every seed keys a ChaCha20 stream (the generator behind /dev/urandom), which is
// tested chunk by chunk exactly as zavtest tests a file; at each length of the table the
// meter is either frozen (a failure of good data) or not. The table gives, for each length,
// the failures among the seeds, the rate and its exact (Clopper-Pearson) one-sided 95 %
// upper bound, and the shortest length from which on every bound stays below 1 %.
//
//   zav_bench_false_failures [--seeds N] [--first-seed S] [--max-mib M]
#include <getopt.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/zavtest/StreamTester.h"

namespace {

// Four ChaCha20 blocks at once, one in each lane of a 128-bit vector.
using Lanes = uint32_t __attribute__((vector_size(16)));

inline Lanes Rotate(Lanes x, int bits) {
    return (x << bits) | (x >> (32 - bits));
}

inline void QuarterRound(Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
    a += b;
    d = Rotate(d ^ a, 16);
    c += d;
    b = Rotate(b ^ c, 12);
    a += b;
    d = Rotate(d ^ a, 8);
    c += d;
    b = Rotate(b ^ c, 7);
}

//! The ChaCha20 key stream (the block function of RFC 8439, its words 12 and 13 a 64-bit block
//! counter, the nonce 0) under a 256-bit key made from a 64-bit seed.
class CChaCha20 {
  public:
    explicit CChaCha20(uint64_t seed) {
        m_state[0] = 0x61707865;
        m_state[1] = 0x3320646e;
        m_state[2] = 0x79622d32;
        m_state[3] = 0x6b206574;
        for (int i = 0; i < 8; ++i) {
            m_state[4 + i] = static_cast<uint32_t>(SplitMix(seed));
        }
    }

    //! Fills `words`, a multiple of 64 words, with the next words of the stream.
    void Fill(uint32_t* words, size_t count) {
        for (size_t at = 0; at < count; at += 64) {
            FourBlocks(words + at);
        }
    }

  private:
    static uint64_t SplitMix(uint64_t& x) {
        uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    // Blocks m_counter to m_counter + 3, each 16 words in stream order.
    void FourBlocks(uint32_t* out) {
        Lanes in[16];
        for (int i = 0; i < 16; ++i) {
            in[i] = Lanes{m_state[i], m_state[i], m_state[i], m_state[i]};
        }
        for (uint32_t lane = 0; lane < 4; ++lane) {
            const uint64_t counter = m_counter + lane;
            in[12][lane] = static_cast<uint32_t>(counter);
            in[13][lane] = static_cast<uint32_t>(counter >> 32);
        }
        Lanes x[16];
        std::memcpy(x, in, sizeof(x));
        for (int round = 0; round < 10; ++round) {
            QuarterRound(x[0], x[4], x[8], x[12]);
            QuarterRound(x[1], x[5], x[9], x[13]);
            QuarterRound(x[2], x[6], x[10], x[14]);
            QuarterRound(x[3], x[7], x[11], x[15]);
            QuarterRound(x[0], x[5], x[10], x[15]);
            QuarterRound(x[1], x[6], x[11], x[12]);
            QuarterRound(x[2], x[7], x[8], x[13]);
            QuarterRound(x[3], x[4], x[9], x[14]);
        }
        for (int i = 0; i < 16; ++i) {
            const Lanes sum = x[i] + in[i];
            for (int lane = 0; lane < 4; ++lane) {
                out[16 * lane + i] = sum[lane];
            }
        }
        m_counter += 4;
    }

    uint32_t m_state[16] = {};
    uint64_t m_counter = 0;
};

// The lengths of the table in chunks: 1, 2, 3, 4, 6, 8, 12, ... up to `maxChunks`.
std::vector<uint64_t> Checkpoints(uint64_t maxChunks) {
    std::vector<uint64_t> chunks;
    for (uint64_t p = 1; p <= maxChunks; p *= 2) {
        chunks.push_back(p);
        if (p >= 2 && p + p / 2 <= maxChunks) {
            chunks.push_back(p + p / 2);
        }
    }
    return chunks;
}

// P(X <= k) for X binomial with n trials of probability p.
double BinomialCdf(uint64_t k, uint64_t n, double p) {
    double sum = 0.0;
    for (uint64_t i = 0; i <= k; ++i) {
        const double logTerm =
            std::lgamma(static_cast<double>(n) + 1.0) - std::lgamma(static_cast<double>(i) + 1.0) -
            std::lgamma(static_cast<double>(n - i) + 1.0) + static_cast<double>(i) * std::log(p) +
            static_cast<double>(n - i) * std::log1p(-p);
        sum += std::exp(logTerm);
    }
    return sum;
}

// The exact one-sided 95 % upper bound of a rate after k failures in n trials.
double UpperBound95(uint64_t k, uint64_t n) {
    if (k >= n) {
        return 1.0;
    }
    double low = 0.0;
    double high = 1.0;
    for (int i = 0; i < 60; ++i) {
        const double mid = (low + high) / 2.0;
        (BinomialCdf(k, n, mid) > 0.05 ? low : high) = mid;
    }
    return high;
}

void PrintTable(FILE* out, const std::vector<uint64_t>& checkpoints,
                const std::vector<uint64_t>& failures, uint64_t seeds) {
    std::fprintf(out, "| bytes | MiB | failures | rate | 95 %% upper bound |\n");
    std::fprintf(out, "|---:|---:|---:|---:|---:|\n");
    std::vector<double> bounds;
    for (size_t i = 0; i < checkpoints.size(); ++i) {
        const uint64_t bytes = checkpoints[i] * CStreamTester::kChunkBytes;
        bounds.push_back(UpperBound95(failures[i], seeds));
        std::fprintf(out, "| %llu | %g | %llu / %llu | %.2f %% | %.2f %% |\n",
                     static_cast<unsigned long long>(bytes), static_cast<double>(bytes) / 1048576.0,
                     static_cast<unsigned long long>(failures[i]),
                     static_cast<unsigned long long>(seeds),
                     100.0 * static_cast<double>(failures[i]) / static_cast<double>(seeds),
                     100.0 * bounds.back());
    }
    size_t first = bounds.size();
    while (first > 0 && bounds[first - 1] < 0.01) {
        --first;
    }
    if (first < bounds.size()) {
        std::fprintf(
            out, "From %llu bytes on, every 95 %% upper bound is below 1 %%.\n",
            static_cast<unsigned long long>(checkpoints[first] * CStreamTester::kChunkBytes));
    } else {
        std::fprintf(out, "At no length of the table is the 95 %% upper bound below 1 %%.\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t seeds = 300;
    uint64_t firstSeed = 1;
    uint64_t maxMib = 256;
    static const option kOptions[] = {{"seeds", required_argument, nullptr, 's'},
                                      {"first-seed", required_argument, nullptr, 'f'},
                                      {"max-mib", required_argument, nullptr, 'm'},
                                      {nullptr, 0, nullptr, 0}};
    int c = 0;
    while ((c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
        if (c == '?') {
            return 2;
        }
        const uint64_t value = std::strtoull(optarg, nullptr, 10);
        (c == 's' ? seeds : c == 'f' ? firstSeed : maxMib) = value;
    }
    const uint64_t maxChunks = maxMib * 1048576 / CStreamTester::kChunkBytes;
    const std::vector<uint64_t> checkpoints = Checkpoints(maxChunks);
    std::vector<uint64_t> failures(checkpoints.size(), 0);
    std::vector<uint32_t> words(CStreamTester::kChunkWords);
    for (uint64_t s = 0; s < seeds; ++s) {
        CChaCha20 stream(firstSeed + s);
        CStreamTester tester("seed");
        size_t next = 0;
        for (uint64_t chunk = 1; chunk <= maxChunks; ++chunk) {
            stream.Fill(words.data(), words.size());
            tester.TestChunk(words.data());
            if (next < checkpoints.size() && checkpoints[next] == chunk) {
                failures[next] += tester.IsFrozen() ? 1 : 0;
                ++next;
            }
        }
        std::fprintf(stderr, "seed %llu done (%llu of %llu), frozen at the end: %d\n",
                     static_cast<unsigned long long>(firstSeed + s),
                     static_cast<unsigned long long>(s + 1), static_cast<unsigned long long>(seeds),
                     tester.IsFrozen() ? 1 : 0);
        if ((s + 1) % 50 == 0 && s + 1 < seeds) {
            PrintTable(stderr, checkpoints, failures, s + 1);
        }
    }
    PrintTable(stdout, checkpoints, failures, seeds);
    return 0;
}
