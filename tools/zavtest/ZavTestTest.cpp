// zavtest as a process: arguments, sources, chunking, exit status, the log and the JSON.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/ProcessRunner.h"
#include "tools/zavtest/StreamTester.h"
#include "tools/zavtest/Verdict.h"

namespace {

using nlohmann::json;
using Bytes = std::vector<uint8_t>;

constexpr size_t kChunk = 65536;

// Little-endian 64-bit words of a seeded generator.
Bytes RandomBytes(size_t size, uint64_t seed) {
    std::mt19937_64 rng(seed);
    Bytes bytes(size);
    for (size_t i = 0; i < size; i += 8) {
        uint64_t w = rng();
        for (size_t b = 0; b < 8 && i + b < size; ++b) {
            bytes[i + b] = static_cast<uint8_t>(w >> (8 * b));
        }
    }
    return bytes;
}

// Every bit is one with probability 0.501 (a 32-bit uniform below 0.501 * 2^32).
Bytes BiasedBytes(size_t size, uint64_t seed) {
    constexpr uint32_t kThreshold = 2151778615u;
    std::mt19937_64 rng(seed);
    Bytes bytes(size, 0);
    for (size_t bit = 0; bit < size * 8; bit += 2) {
        const uint64_t w = rng();
        if (static_cast<uint32_t>(w) < kThreshold) {
            bytes[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
        }
        if (static_cast<uint32_t>(w >> 32) < kThreshold) {
            bytes[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8 + 1));
        }
    }
    return bytes;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// Writes all bytes to fd in pieces of an odd size, so that the reader sees short reads.
void WriteInPieces(int fd, const Bytes& bytes) {
    constexpr size_t kPiece = 10007;
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t n = std::min(kPiece, bytes.size() - done);
        const ssize_t w = write(fd, bytes.data() + done, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return;  // the reader went away; the exit status tells the test
        }
        done += static_cast<size_t>(w);
    }
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A pipe into zavtest's standard input and a thread that fills it from `source` (which
// writes up to n bytes and says how many; 0 ends the input) until zavtest goes away, in
// pieces of an odd size so that reads come back short, with `pause` after each piece.
class CPipeFeeder {
  public:
    using Source = std::function<size_t(uint8_t*, size_t)>;

    explicit CPipeFeeder(Source source,
                         std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
        EXPECT_EQ(pipe2(m_fds, O_CLOEXEC), 0) << std::strerror(errno);
        m_writer = std::thread([this, source = std::move(source), pause] {
            constexpr size_t kPiece = 10007;
            std::vector<uint8_t> piece(kPiece);
            while (const size_t n = source(piece.data(), kPiece)) {
                if (!WriteAll(piece.data(), n)) {
                    break;  // the reader went away; the exit status tells the test
                }
                std::this_thread::sleep_for(pause);
            }
            close(m_fds[1]);
        });
    }
    ~CPipeFeeder() {
        CloseReadFd();
        m_writer.join();
    }
    CPipeFeeder(const CPipeFeeder&) = delete;
    CPipeFeeder& operator=(const CPipeFeeder&) = delete;

    int ReadFd() const { return m_fds[0]; }
    void CloseReadFd() {
        if (m_fds[0] >= 0) {
            close(m_fds[0]);
            m_fds[0] = -1;
        }
    }

  private:
    bool WriteAll(const uint8_t* bytes, size_t n) const {
        while (n > 0) {
            const ssize_t w = write(m_fds[1], bytes, n);
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                return false;
            }
            bytes += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

    int m_fds[2] = {-1, -1};
    std::thread m_writer;
};

// Sources for a feeder: the words of a seeded generator, then (after `goodBytes`) bytes of
// 0xFF, up to `total` bytes in all (endless by default).
CPipeFeeder::Source GoodThenOnes(uint64_t seed, uint64_t goodBytes, uint64_t total = UINT64_MAX) {
    return [rng = std::mt19937_64(seed), word = uint64_t{0}, goodBytes, total, at = uint64_t{0}](
               uint8_t* out, size_t n) mutable {
        const auto take = static_cast<size_t>(std::min<uint64_t>(n, total - at));
        for (size_t i = 0; i < take; ++i, ++at) {
            // Little-endian generator words, as RandomBytes makes them.
            if (at % 8 == 0) {
                word = rng();
            }
            out[i] = at < goodBytes ? static_cast<uint8_t>(word >> (8 * (at % 8))) : 0xFF;
        }
        return take;
    };
}

using Outcome = SProcessResult;

class ZavTestProcess : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "zavtest_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        m_dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    std::filesystem::path File(const std::string& name, const Bytes& bytes) {
        const std::filesystem::path path = m_dir / name;
        WriteFile(path, bytes);
        return path;
    }

    // Starts zavtest with `args`; its input and output as `io` says (stdout and stderr
    // collected unless io.stdoutFd is given). A run that takes over two minutes is killed.
    static CChildProcess Spawn(const std::vector<std::string>& args, const SProcessOptions& io) {
        std::vector<std::string> argv = {ZAVTEST_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return CChildProcess(std::move(argv), io);
    }

    // Waits for zavtest to end and collects what it wrote.
    static Outcome Finish(CChildProcess& zavtest) {
        const Outcome outcome = zavtest.Wait();
        if (!zavtest.Started()) {
            ADD_FAILURE() << outcome.err;
        }
        if (outcome.timedOut) {
            ADD_FAILURE() << "zavtest did not end";
        }
        return outcome;
    }

    // Runs zavtest with `args`; standard input comes from `stdinPath`, or, when `feed` is
    // given, from a pipe that a writer thread fills with it.
    Outcome Run(const std::vector<std::string>& args, const std::string& stdinPath = "/dev/null",
                const Bytes* feed = nullptr) {
        if (feed == nullptr) {
            CChildProcess zavtest = Spawn(args, {.stdinPath = stdinPath});
            return Finish(zavtest);
        }
        const Bytes bytes = *feed;
        CPipeFeeder feeder([&bytes, at = size_t{0}](uint8_t* out, size_t n) mutable {
            const size_t take = std::min(n, bytes.size() - at);
            std::memcpy(out, bytes.data() + at, take);
            at += take;
            return take;
        });
        return RunFed(args, feeder);
    }

    // Runs zavtest with `args` and standard input from `feeder`; `whileRunning`, when given,
    // is called with its process id once it runs.
    Outcome RunFed(const std::vector<std::string>& args, CPipeFeeder& feeder,
                   const std::function<void(pid_t)>& whileRunning = {}) {
        CChildProcess zavtest = Spawn(args, {.stdinFd = feeder.ReadFd()});
        feeder.CloseReadFd();
        if (zavtest.Started() && whileRunning) {
            whileRunning(zavtest.Pid());
        }
        return Finish(zavtest);
    }

    // Runs zavtest on a FIFO that a writer thread fills with `bytes`.
    Outcome RunOnFifo(const std::vector<std::string>& options, const Bytes& bytes) {
        const std::filesystem::path fifo = m_dir / "stream.fifo";
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
        std::thread writer([&] {
            // Non-blocking open until the reader is there, so that a reader that never
            // opens the FIFO fails the test instead of hanging it.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            int fd = -1;
            while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
                fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
            if (fd < 0) {
                return;
            }
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            WriteInPieces(fd, bytes);
            close(fd);
        });
        std::vector<std::string> args = options;
        args.push_back(fifo.string());
        Outcome outcome = Run(args);
        writer.join();
        return outcome;
    }

    std::filesystem::path m_dir;
};

json ParseJson(const Outcome& outcome) {
    try {
        return json::parse(outcome.out);
    } catch (const json::exception& e) {
        ADD_FAILURE() << "stdout is not one JSON object: " << e.what() << "\n" << outcome.out;
        return json::object();
    }
}

// True when `object` is an object with exactly `keys`.
bool HasExactKeys(const json& object, const std::set<std::string>& keys, const char* where) {
    if (!object.is_object()) {
        ADD_FAILURE() << where << " is not an object";
        return false;
    }
    std::set<std::string> got;
    for (const auto& item : object.items()) {
        got.insert(item.key());
    }
    EXPECT_EQ(got, keys) << where;
    return got == keys;
}

// Exactly the published keys, and arrays of the published lengths.
bool HasPublishedShape(const json& j) {
    if (!HasExactKeys(
            j,
            {"bytes_tested", "bias", "autocorrelation", "serial", "oqso", "entropy", "ks", "meter"},
            "top level")) {
        return false;
    }
    bool ok = HasExactKeys(j.at("bias"), {"z", "metaP", "blocks", "p1", "p"}, "bias");
    ok = HasExactKeys(j.at("autocorrelation"), {"z", "metaP", "p"}, "autocorrelation") && ok;
    ok = HasExactKeys(j.at("serial"), {"statistic", "metaP", "blocks", "p", "z"}, "serial") && ok;
    ok = HasExactKeys(j.at("oqso"), {"z", "metaP", "blocks", "p"}, "oqso") && ok;
    ok = HasExactKeys(j.at("entropy"), {"meanEntropy", "z", "metaP", "blocks", "p"}, "entropy") &&
         ok;
    ok = HasExactKeys(j.at("ks"), {"ac_ks_minus", "meta_ks_plus", "meta_ks_minus"}, "ks") && ok;
    ok = HasExactKeys(j.at("meter"), {"value", "frozen", "fail_flags"}, "meter") && ok;
    if (!ok) {
        return false;
    }
    const auto isArrayOf = [](const json& a, size_t n) { return a.is_array() && a.size() == n; };
    for (const char* key : {"z", "metaP", "p"}) {
        if (!isArrayOf(j.at("autocorrelation").at(key), 32)) {
            ADD_FAILURE() << "autocorrelation." << key << " is not an array of 32";
            ok = false;
        }
    }
    if (!isArrayOf(j.at("meter").at("fail_flags"), 36)) {
        ADD_FAILURE() << "meter.fail_flags is not an array of 36";
        ok = false;
    }
    if (!j.at("bytes_tested").is_number_integer()) {
        ADD_FAILURE() << "bytes_tested is not an integer";
        ok = false;
    }
    if (!j.at("meter").at("frozen").is_boolean()) {
        ADD_FAILURE() << "meter.frozen is not a boolean";
        ok = false;
    }
    return ok;
}

// The figures of a CStreamTester fed the same whole chunks in this process.
json InProcessJson(const Bytes& bytes) {
    CStreamTester tester("in-process");
    std::vector<uint32_t> words(CStreamTester::kChunkWords);
    for (size_t offset = 0; offset + kChunk <= bytes.size(); offset += kChunk) {
        std::memcpy(words.data(), bytes.data() + offset, kChunk);
        tester.TestChunk(words.data());
    }
    json j = json::parse(tester.JsonText(0));
    // The JSON must carry the engine's own results, not copies made elsewhere.
    const CTestEngine& e = tester.Engine();
    EXPECT_EQ(j["bias"]["z"].get<double>(), e.m_bias.m_z);
    EXPECT_EQ(j["bias"]["metaP"].get<double>(), e.m_bias.m_metaP);
    for (int k = 0; k < 32; ++k) {
        EXPECT_EQ(j["autocorrelation"]["z"][k].get<double>(), e.m_bias.m_autoCorrelation.m_z[k]);
        EXPECT_EQ(j["autocorrelation"]["metaP"][k].get<double>(),
                  e.m_bias.m_autoCorrelation.m_metaP[k]);
    }
    EXPECT_EQ(j["serial"]["statistic"].get<double>(), e.m_serial.m_statistic);
    EXPECT_EQ(j["serial"]["blocks"].get<double>(), e.m_serial.m_blocks);
    EXPECT_EQ(j["oqso"]["z"].get<double>(), e.m_oqso.m_z);
    EXPECT_EQ(j["oqso"]["blocks"].get<double>(), e.m_oqso.m_blocks);
    EXPECT_EQ(j["entropy"]["meanEntropy"].get<double>(), e.m_entropy.m_meanEntropy);
    EXPECT_EQ(j["entropy"]["z"].get<double>(), e.m_entropy.m_z);
    EXPECT_EQ(j["entropy"]["blocks"].get<double>(), e.m_entropy.m_blocks);
    EXPECT_EQ(j["meter"]["frozen"].get<bool>(), tester.IsFrozen());
    EXPECT_EQ(j["meter"]["value"].get<double>(), tester.Meter());
    for (int i = 0; i < 36; ++i) {
        EXPECT_EQ(j["meter"]["fail_flags"][i].get<int>(),
                  tester.Display().Verdict().m_failFlags[i]);
    }
    return j;
}

struct UsageCase {
    std::vector<std::string> args;
    int status;
};

TEST_F(ZavTestProcess, UsageAndOpenErrors) {
    const std::string missing = (m_dir / "missing.bin").string();
    const std::string file = File("one.bin", RandomBytes(kChunk, 1)).string();
    const UsageCase errors[] = {
        {{"--bogus"}, 2},
        {{"-x", file}, 2},
        {{"--json", "--verbose", file}, 2},
        {{missing}, 2},
        {{"--json", missing}, 2},
        {{file, file}, 2},      // one FILE at most
        {{m_dir.string()}, 2},  // a directory opens but cannot be read
        {{"-n"}, 2},
        {{file, "--bytes"}, 2},
        {{"-n", "0", file}, 2},
        {{"-n", "12Q", file}, 2},
        {{"-n", "-5", file}, 2},
        {{"--json=1", file}, 2},
    };
    for (const UsageCase& c : errors) {
        std::string joined;
        for (const std::string& a : c.args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        const Outcome outcome = Run(c.args);
        EXPECT_EQ(outcome.exitCode, c.status);
        EXPECT_EQ(outcome.out, "");
        ASSERT_FALSE(outcome.err.empty());
        EXPECT_EQ(outcome.err.back(), '\n');
        EXPECT_EQ(Lines(outcome.err).size(), 1u) << outcome.err;
    }

    const Outcome help = Run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("zavtest"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
}

// 8 MiB of a seeded generator: 1024 balance blocks; the meter stands at log2(2^26 / 4) = 24
// and is not frozen, but 8 MiB are too few for a verdict.
TEST_F(ZavTestProcess, GoodStreamGivesTheLog) {
    const std::filesystem::path path = File("good.bin", RandomBytes(128 * kChunk, 20240611));
    const Outcome outcome = Run({path.string()});
    EXPECT_EQ(outcome.exitCode, 4) << outcome.out;
    EXPECT_EQ(outcome.err,
              "zavtest: inconclusive: 8388608 bytes tested; a verdict needs at least " +
                  std::to_string(kVerdictBytes) + " bytes\n");
    const std::vector<std::string> lines = Lines(outcome.out);
    ASSERT_EQ(lines.size(), 53u) << outcome.out;
    EXPECT_EQ(lines[0], "Serial      : " + path.string());
    EXPECT_EQ(lines[1].rfind("Start Time  : ", 0), 0u);
    EXPECT_EQ(lines[2].rfind("Update Time : ", 0), 0u);
    EXPECT_EQ(lines[4], "Bits Tested : 67.1E+6");
    EXPECT_EQ(lines[5], "Meter       : 24.0+");
    EXPECT_EQ(lines[12].rfind("AC(01)      : ", 0), 0u);
    EXPECT_EQ(lines[43].rfind("AC(32)      : ", 0), 0u);
    EXPECT_EQ(lines[50].rfind("Meta KS+    : ", 0), 0u);
    for (const size_t empty : {3u, 6u, 11u, 44u, 52u}) {
        EXPECT_EQ(lines[empty], "") << "line " << empty + 1;
    }
}

// The balance z-score after n bits with ones at probability 0.501 is about
// 0.002 sqrt(n), with standard deviation 1. It passes 4.264897 from about 4.5e6 bits on;
// 4 MiB (2^25 bits) put it near 11.6, far beyond any chance of staying below.
TEST_F(ZavTestProcess, BiasedStreamFreezesTheMeter) {
    const Bytes bytes = BiasedBytes(64 * kChunk, 7);
    const Outcome outcome = Run({"--json", File("biased.bin", bytes).string()});
    EXPECT_EQ(outcome.exitCode, 4);  // frozen, but too short for a verdict
    EXPECT_NE(outcome.err.find("(the meter froze"), std::string::npos) << outcome.err;
    const json j = ParseJson(outcome);
    ASSERT_TRUE(HasPublishedShape(j)) << outcome.out;
    EXPECT_EQ(j["bytes_tested"].get<uint64_t>(), bytes.size());
    EXPECT_TRUE(j["meter"]["frozen"].get<bool>());
    EXPECT_GT(j["bias"]["z"].get<double>(), 4.264897);
    EXPECT_EQ(j["meter"]["fail_flags"][32].get<int>() & 1, 1);
    EXPECT_GT(j["bias"]["p1"].get<double>(), 0.5005);
    EXPECT_LT(j["bias"]["p1"].get<double>(), 0.5015);
    EXPECT_EQ(j, InProcessJson(bytes));
}

// 2 MiB: 256 balance blocks, 4 entropy samples, one OQSO sample and 3 serial blocks (the
// patterns of a word are counted with the next word, so 2 MiB fall 8 patterns short of a
// 4th block), so that every test has published a block of its own.
TEST_F(ZavTestProcess, JsonCarriesEveryFigure) {
    const Bytes bytes = RandomBytes(32 * kChunk, 99);
    const Outcome outcome = Run({"--json", File("good.bin", bytes).string()});
    EXPECT_EQ(outcome.exitCode, 4) << outcome.err;
    const json j = ParseJson(outcome);
    ASSERT_TRUE(HasPublishedShape(j)) << outcome.out;
    EXPECT_EQ(j["bytes_tested"].get<uint64_t>(), bytes.size());
    EXPECT_EQ(j["bias"]["blocks"].get<double>(), 256.0);
    EXPECT_EQ(j["serial"]["blocks"].get<double>(), 3.0);
    EXPECT_EQ(j["entropy"]["blocks"].get<double>(), 4.0);
    EXPECT_EQ(j["oqso"]["blocks"].get<double>(), 1.0);
    EXPECT_EQ(j, InProcessJson(bytes));
}

// The rules and the meter run after every chunk: 32 chunks that leave the meter moving
// at log2(2^24 / 4) = 22, then chunks of ones that freeze it for good. The meter keeps
// the value of the 32nd chunk.
TEST_F(ZavTestProcess, RulesRunAfterEveryChunk) {
    Bytes bytes = RandomBytes(32 * kChunk, 99);
    bytes.resize(36 * kChunk, 0xFF);
    const Outcome outcome = Run({"--json", File("then-ones.bin", bytes).string()});
    EXPECT_EQ(outcome.exitCode, 4);
    const json j = ParseJson(outcome);
    ASSERT_TRUE(HasPublishedShape(j)) << outcome.out;
    EXPECT_TRUE(j["meter"]["frozen"].get<bool>());
    EXPECT_EQ(j["meter"]["value"].get<double>(), 22.0);
    EXPECT_EQ(j["meter"]["fail_flags"][32].get<int>() & 1, 1);
    EXPECT_EQ(j, InProcessJson(bytes));
}

// Before the first block the log shows the preset results through the display's own
// functions: NormalCdf(0) = 0.5000000006, ChiSquareTail(128, 127.3339) = 0.50009664, and
// the Kolmogorov-Smirnov reductions of meta p-values that all stand at 0.5.
TEST_F(ZavTestProcess, EmptyInputShowsThePresetResults) {
    const Outcome outcome = Run({File("empty.bin", {}).string()});
    EXPECT_EQ(outcome.exitCode, 3);  // nothing tested is no pass
    EXPECT_EQ(outcome.err,
              "zavtest: nothing tested: the input is empty; a verdict needs at least " +
                  std::to_string(kVerdictBytes) + " bytes\n");
    const std::vector<std::string> lines = Lines(outcome.out);
    ASSERT_EQ(lines.size(), 53u) << outcome.out;
    EXPECT_EQ(lines[4], "Bits Tested : ");
    EXPECT_EQ(lines[5], "Meter       : 0.0+");
    EXPECT_EQ(lines[7], "Bias        : 0.500000");
    EXPECT_EQ(lines[8], "Entropy     : 0.500000");
    EXPECT_EQ(lines[9], "Serial      : 0.500097");
    EXPECT_EQ(lines[10], "OQSO        : 0.500000");
    EXPECT_EQ(lines[12], "AC(01)      : 0.500000 : Meta: 0.500000");
    EXPECT_EQ(lines[43], "AC(32)      : 0.500000 : Meta: 0.500000");
    EXPECT_EQ(lines[45], "Bias Meta   : 0.500000");
    EXPECT_EQ(lines[49], "AC Meta KS- : 1.000000");
    EXPECT_EQ(lines[50], "Meta KS+    : 0.657180");
    EXPECT_EQ(lines[51], "Meta KS-    : 0.944000");
}

struct ChunkCase {
    size_t size;
    uint64_t tested;
    size_t trailing;
};

TEST_F(ZavTestProcess, OnlyWholeChunksAreTested) {
    const ChunkCase cases[] = {
        {0, 0, 0},
        {100, 0, 100},
        {kChunk - 1, 0, kChunk - 1},
        {kChunk, kChunk, 0},
        {kChunk + 1, kChunk, 1},
        {2 * kChunk - 1, kChunk, kChunk - 1},
        {3 * kChunk + 100, 3 * kChunk, 100},
    };
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        const Bytes bytes = RandomBytes(c.size, c.size + 5);
        const Outcome outcome = Run({"--json", File("chunks.bin", bytes).string()});
        const json j = ParseJson(outcome);
        ASSERT_TRUE(HasPublishedShape(j)) << outcome.out;
        EXPECT_EQ(j["bytes_tested"].get<uint64_t>(), c.tested);
        // Nothing tested, or too little for a verdict: one line says so, after the line on
        // the bytes left over when some bytes were tested.
        EXPECT_EQ(outcome.exitCode, c.tested == 0 ? 3 : 4);
        const size_t noteLines = c.trailing > 0 && c.tested > 0 ? 1 : 0;
        EXPECT_EQ(Lines(outcome.err).size(), noteLines + 1) << outcome.err;
        if (c.trailing > 0) {
            EXPECT_NE(outcome.err.find(std::to_string(c.trailing) + " bytes"), std::string::npos)
                << outcome.err;
        }
        if (c.tested == 0) {
            // Nothing tested: the preset results, and the meter at 0.
            EXPECT_EQ(j["bias"]["p1"].get<double>(), 0.5);
            EXPECT_EQ(j["bias"]["blocks"].get<double>(), 0.0);
            EXPECT_EQ(j["meter"]["value"].get<double>(), 0.0);
            EXPECT_FALSE(j["meter"]["frozen"].get<bool>());
        }
        EXPECT_EQ(j, InProcessJson(bytes));
    }
}

// 512 KiB and 100 bytes through each kind of source; the pipe and the FIFO deliver it in
// pieces of 10007 bytes, so reads come back short.
TEST_F(ZavTestProcess, ReadsStdinPipesAndFifos) {
    const Bytes bytes = RandomBytes(8 * kChunk + 100, 31);
    const std::string path = File("stream.bin", bytes).string();
    struct Source {
        const char* name;
        std::string firstLine;
        Outcome outcome;
    };
    std::vector<Source> sources;
    sources.push_back({"stdin from a pipe, no FILE", "Serial      : stdin", Run({}, "", &bytes)});
    sources.push_back({"stdin from a file, FILE '-'", "Serial      : stdin", Run({"-"}, path)});
    const std::string fifo = (m_dir / "stream.fifo").string();
    sources.push_back({"FIFO", "Serial      : " + fifo, RunOnFifo({}, bytes)});
    for (const Source& s : sources) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.outcome.exitCode, 4) << s.outcome.err;
        const std::vector<std::string> lines = Lines(s.outcome.out);
        ASSERT_EQ(lines.size(), 53u) << s.outcome.out;
        EXPECT_EQ(lines[0], s.firstLine);
        EXPECT_EQ(lines[4], "Bits Tested : 4.19E+6");                 // 2^22 bits
        EXPECT_EQ(Lines(s.outcome.err).size(), 2u) << s.outcome.err;  // 100 left, inconclusive
        EXPECT_NE(s.outcome.err.find("the last 100 bytes"), std::string::npos) << s.outcome.err;
    }
    // The same bytes give the same figures whatever the source; only the first line and
    // the two times may differ.
    for (size_t i = 1; i < sources.size(); ++i) {
        const std::vector<std::string> a = Lines(sources[0].outcome.out);
        const std::vector<std::string> b = Lines(sources[i].outcome.out);
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(sources[0].outcome.exitCode, sources[i].outcome.exitCode);
        for (size_t n = 3; n < a.size(); ++n) {
            EXPECT_EQ(a[n], b[n]) << sources[i].name << ", line " << n + 1;
        }
    }

    const Outcome jsonRun = Run({"--json", "-"}, path);
    EXPECT_EQ(ParseJson(jsonRun)["bytes_tested"], 8 * kChunk);
}

// A file truncated while zavtest has it mapped: the pages beyond the new end are gone, and
// touching them raises SIGBUS. zavtest ends with a message and status 2, reporting nothing.
TEST_F(ZavTestProcess, AFileTruncatedWhileTestedEndsWithAMessage) {
    const std::filesystem::path path = File("shrinking.bin", RandomBytes(192 << 20, 3));
    CChildProcess zavtest = Spawn({path.string()}, {});
    // Truncate once the first window is mapped: 192 MiB take most of a second to test.
    const std::string maps = "/proc/" + std::to_string(zavtest.Pid()) + "/maps";
    bool mapped = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!mapped && std::chrono::steady_clock::now() < deadline) {
        mapped = ReadFile(maps).find(path.string()) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(mapped) << "zavtest never mapped the file";
    ASSERT_EQ(truncate(path.c_str(), 0), 0) << std::strerror(errno);
    const Outcome outcome = Finish(zavtest);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "zavtest: '" + path.string() +
                               "' shrank while it was tested: its end is gone, nothing is "
                               "reported\n");
}

// Files of the kernel whose size says nothing of what they hold: /proc files read as 0 bytes
// long, /sys attributes as 4096. They are read as streams and their real bytes are counted.
TEST_F(ZavTestProcess, KernelFilesAreReadAsStreams) {
    const char* const paths[] = {"/proc/kallsyms", "/proc/self/maps",
                                 "/sys/kernel/mm/transparent_hugepage/enabled"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        if (access(path, R_OK) != 0) {
            continue;  // not on this kernel
        }
        const Outcome outcome = Run({"--json", path});
        const json j = ParseJson(outcome);
        ASSERT_TRUE(HasPublishedShape(j)) << outcome.out;
        const auto tested = j["bytes_tested"].get<uint64_t>();
        // The bytes zavtest saw, as far as another reader can tell: a file of its own
        // (/proc/self) differs, so only the size class is compared there.
        const size_t size = ReadFile(path).size();
        if (size >= kChunk) {
            EXPECT_EQ(outcome.exitCode, 4) << outcome.err;
            EXPECT_EQ(tested, size / kChunk * kChunk);
        } else {
            EXPECT_EQ(outcome.exitCode, 3) << outcome.err;
            EXPECT_EQ(tested, 0u);
            EXPECT_EQ(outcome.err.rfind("zavtest: nothing tested: the input's ", 0), 0u)
                << outcome.err;
            EXPECT_EQ(outcome.err.find("4096"), std::string::npos) << outcome.err;
            if (std::string_view(path).starts_with("/sys")) {
                const std::string count = "input's " + std::to_string(size) + " bytes";
                EXPECT_NE(outcome.err.find(count), std::string::npos) << outcome.err;
            }
        }
    }
}

// Below kVerdictBytes the verdict is inconclusive whatever the meter says; from there on the
// meter decides. Good data (a seed whose meter is not frozen at kVerdictBytes), the same
// data one chunk short, and bytes of 0xFF, through a pipe.
TEST_F(ZavTestProcess, AVerdictNeedsEnoughBytes) {
    struct SCase {
        const char* name;
        uint64_t goodBytes;
        uint64_t total;
        int status;
        const char* err;
    };
    const std::string needs = "a verdict needs at least " + std::to_string(kVerdictBytes);
    const SCase cases[] = {
        {"good data, one chunk short", kVerdictBytes, kVerdictBytes - kChunk, 4, "inconclusive"},
        {"good data", kVerdictBytes, kVerdictBytes, 0, nullptr},
        {"0xFF bytes, one chunk short", 0, kVerdictBytes - kChunk, 4, "(the meter froze"},
        {"0xFF bytes", 0, kVerdictBytes, 1, nullptr},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPipeFeeder feeder(GoodThenOnes(11, c.goodBytes, c.total));
        const Outcome outcome = RunFed({"--json"}, feeder);
        EXPECT_EQ(outcome.exitCode, c.status) << outcome.err;
        EXPECT_EQ(ParseJson(outcome)["bytes_tested"].get<uint64_t>(), c.total);
        if (c.err == nullptr) {
            EXPECT_EQ(outcome.err, "");
        } else {
            EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
            EXPECT_NE(outcome.err.find(needs), std::string::npos) << outcome.err;
        }
    }
}

// An input that never ends: -n tests its first bytes (whole chunks of them, from a pipe and
// from a mapped file), SIGINT and SIGTERM end it with the report of what was tested.
TEST_F(ZavTestProcess, EndlessInputsEndWithMinusNOrASignal) {
    {
        CPipeFeeder endless(GoodThenOnes(5, UINT64_MAX));
        const Outcome outcome = RunFed({"--json", "-n", "1M"}, endless);
        EXPECT_EQ(outcome.exitCode, 4) << outcome.err;
        EXPECT_EQ(ParseJson(outcome)["bytes_tested"].get<uint64_t>(), uint64_t{1} << 20);
    }
    {
        const std::string file = File("five.bin", RandomBytes(5 * kChunk + 7, 5)).string();
        const Outcome outcome = Run({"--bytes", std::to_string(3 * kChunk + 9), "--json", file});
        EXPECT_EQ(outcome.exitCode, 4) << outcome.err;
        EXPECT_EQ(ParseJson(outcome)["bytes_tested"].get<uint64_t>(), 3 * kChunk);
        EXPECT_NE(outcome.err.find("the last 9 bytes"), std::string::npos) << outcome.err;
    }
    for (const int stopSignal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(stopSignal);
        CPipeFeeder endless(GoodThenOnes(6, UINT64_MAX));
        const Outcome outcome = RunFed({"--json"}, endless, [stopSignal](pid_t pid) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            kill(pid, stopSignal);
        });
        // The verdict on what was tested, which depends on how far it got.
        const json j = ParseJson(outcome);
        const auto tested = j["bytes_tested"].get<uint64_t>();
        const bool frozen = j["meter"]["frozen"].get<bool>();
        EXPECT_EQ(outcome.exitCode, static_cast<int>(VerdictOf(tested, frozen))) << outcome.err;
        EXPECT_GT(tested, 0u);
        const std::string name = stopSignal == SIGINT ? "SIGINT" : "SIGTERM";
        EXPECT_EQ(Lines(outcome.err).at(0),
                  "zavtest: stopped by " + name + " after " + std::to_string(tested) + " bytes");
    }
}

// --until-fail stops at the first chunk after which the meter is frozen, but not before a
// verdict is due: bytes of 0xFF freeze it from the first chunk on and stop at kVerdictBytes;
// good data followed by 0xFF stops at the first chunk of 0xFF after kVerdictBytes.
TEST_F(ZavTestProcess, UntilFailSaysHowManyBytesItTook) {
    struct SCase {
        const char* name;
        uint64_t goodBytes;
        uint64_t frozenAfter;
    };
    const SCase cases[] = {
        {"0xFF bytes", 0, kVerdictBytes},
        {"good data, then 0xFF", kVerdictBytes + kChunk, kVerdictBytes + 2 * kChunk}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPipeFeeder endless(GoodThenOnes(11, c.goodBytes));
        const Outcome outcome = RunFed({"--until-fail", "--json"}, endless);
        EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
        EXPECT_EQ(ParseJson(outcome)["bytes_tested"].get<uint64_t>(), c.frozenAfter);
        EXPECT_EQ(outcome.err,
                  "zavtest: the meter froze after " + std::to_string(c.frozenAfter) + " bytes\n");
    }
    const Outcome good = Run({"--until-fail", File("good.bin", RandomBytes(kChunk, 4)).string()});
    EXPECT_EQ(good.exitCode, 4);
    EXPECT_EQ(Lines(good.err).size(), 1u) << good.err;  // inconclusive, nothing about freezing
}

// A file name cannot forge report lines or drive the terminal: control characters, bytes that
// are not UTF-8 and the backslash are escaped wherever the name is printed.
TEST_F(ZavTestProcess, FileNamesArePrintedSafely) {
    const std::string forged = "x\nMeter       : 99.0+\x1b[2J\\\xff";
    const std::string printed = "x\\nMeter       : 99.0+\\x1b[2J\\\\\\xff";
    const std::string file = File(forged, RandomBytes(kChunk, 8)).string();
    const Outcome outcome = Run({file});
    EXPECT_EQ(outcome.exitCode, 4);
    const std::vector<std::string> lines = Lines(outcome.out);
    ASSERT_EQ(lines.size(), 53u) << outcome.out;
    EXPECT_EQ(lines[0], "Serial      : " + (m_dir / printed).string());
    EXPECT_EQ(lines[1].rfind("Start Time  : ", 0), 0u);

    const Outcome missing = Run({(m_dir / ("missing" + forged)).string()});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.err, "zavtest: cannot open '" + (m_dir / ("missing" + printed)).string() +
                               "': No such file or directory\n");
}

// A non-blocking standard input that has nothing yet, and a non-blocking standard output
// that is full, are waited for.
TEST_F(ZavTestProcess, NonBlockingStdinAndStdoutAreWaitedFor) {
    {
        const Bytes bytes = RandomBytes(2 * kChunk, 9);
        CPipeFeeder slow(
            [&bytes, at = size_t{0}](uint8_t* out, size_t n) mutable {
                const size_t take = std::min(n, bytes.size() - at);
                std::memcpy(out, bytes.data() + at, take);
                at += take;
                return take;
            },
            std::chrono::milliseconds(5));
        ASSERT_EQ(fcntl(slow.ReadFd(), F_SETFL, fcntl(slow.ReadFd(), F_GETFL) | O_NONBLOCK), 0);
        const Outcome outcome = RunFed({"--json"}, slow);
        EXPECT_EQ(outcome.exitCode, 4) << outcome.err;
        EXPECT_EQ(ParseJson(outcome)["bytes_tested"].get<uint64_t>(), 2 * kChunk);
        EXPECT_EQ(Lines(outcome.err).size(), 1u) << outcome.err;  // inconclusive, no error
    }
    {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        // Fill the pipe to the brim, so that zavtest's first write finds it full.
        const std::vector<char> filler(4096, 'f');
        size_t filled = 0;
        ssize_t n = 0;
        while ((n = write(fds[1], filler.data(), filler.size())) > 0) {
            filled += static_cast<size_t>(n);
        }
        ASSERT_EQ(errno, EAGAIN);
        CChildProcess zavtest = Spawn(
            {"-"},
            {.stdinPath = File("one.bin", RandomBytes(kChunk, 10)).string(), .stdoutFd = fds[1]});
        close(fds[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) & ~O_NONBLOCK);
        std::string out;
        char buffer[4096];
        while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) {
            out.append(buffer, static_cast<size_t>(n));
        }
        close(fds[0]);
        const Outcome outcome = Finish(zavtest);
        EXPECT_EQ(outcome.exitCode, 4) << outcome.err;
        ASSERT_GE(out.size(), filled);
        EXPECT_EQ(Lines(out.substr(filled)).size(), 53u) << out.substr(filled);
        EXPECT_EQ(Lines(outcome.err).size(), 1u) << outcome.err;  // inconclusive, no error
    }
}

}  // namespace
