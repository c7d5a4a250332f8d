// The firmware driven directly, the way a transport drives it: command bytes in, the bytes
// it sends out in order, at times the test chooses.

#include "platform/d2xx/SimulatedFirmware.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace zav::d2xx;

// Nanoseconds in a millisecond, the unit of the firmware's times.
constexpr int64_t kMs = 1000000;

// A parse failure fails the test with the parser's message, and the options come back as the
// parser left them.
SimulatedDeviceOptions Options(const std::string& text) {
    SimulatedDeviceOptions options;
    std::string error;
    EXPECT_TRUE(ParseSimulatorDevice(text, &options, &error)) << error;
    return options;
}

// Up to `max` bytes the firmware sends at `now`, until it has nothing more.
std::vector<uint8_t> Take(CSimulatedFirmware& firmware, std::size_t max, int64_t now) {
    // Calls Send until `max` bytes arrive or a call returns 0, which means no queued output is
    // left and no stream byte is allowed at `now`.
    std::vector<uint8_t> bytes(max);
    std::size_t got = 0;
    while (got < max) {
        const std::size_t n = firmware.Send(bytes.data() + got, max - got, now);
        if (n == 0) {
            break;
        }
        got += n;
    }
    bytes.resize(got);
    return bytes;
}

// The bytes [begin, end) are the counting stream from position `from`.
::testing::AssertionResult Counting(const std::vector<uint8_t>& bytes, uint64_t from,
                                    std::size_t begin = 0, std::size_t end = SIZE_MAX) {
    // The end is clamped, so the default SIZE_MAX means "to the end"; the first mismatch is
    // reported with its index.
    end = std::min(end, bytes.size());
    for (std::size_t i = begin; i < end; ++i) {
        const uint8_t expected = CountingStreamByte(from + (i - begin));
        if (bytes[i] != expected) {
            return ::testing::AssertionFailure()
                   << "byte " << i << " is " << int(bytes[i]) << ", expected " << int(expected);
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<uint8_t> Last(const std::vector<uint8_t>& bytes, std::size_t n) {
    // With fewer than `n` bytes, all of them come back.
    return {bytes.end() - static_cast<std::ptrdiff_t>(std::min(n, bytes.size())), bytes.end()};
}

TEST(SimulatedFirmwareTest, CountingBytesAreTheLittleEndianCountersOfTheirPosition) {
    // Rate 0 is unlimited, so every Take at time 0 gets all it asks for.
    CSimulatedFirmware firmware(Options("KTR7A0001:pattern=counting:rate=0"));
    firmware.Receive(0x96, 0);
    EXPECT_EQ(Take(firmware, 10, 0), (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0, 2, 0}));
    // This is the position of the first byte of counter 0x01020304: its low byte 0x04 comes first,
    // and the high byte 0x01 comes at offset 3.
    const uint64_t word = uint64_t{0x01020304} * 4;
    EXPECT_EQ(CountingStreamByte(word), 0x04);
    EXPECT_EQ(CountingStreamByte(word + 3), 0x01);
    // The counter is truncated to 32 bits: position 2^34 + 5 has counter 2^32 + 1, which becomes
    // 1, the counter of position 5.
    EXPECT_EQ(CountingStreamByte(uint64_t{1} << 34 | 5), CountingStreamByte(5));  // wraps
}

TEST(SimulatedFirmwareTest, AStopSendsTheTailThenTheReplyAndCountingGoesOnAfterARestart) {
    // The '7' makes this generation 4, which sends a tail on stop.
    CSimulatedFirmware firmware(Options("KTR7A0001:pattern=counting:rate=0:seed=2"));
    const std::vector<uint8_t> identify(firmware.IdentifyReply().begin(),
                                        firmware.IdentifyReply().end());
    firmware.Receive(0x96, 0);
    EXPECT_TRUE(Counting(Take(firmware, 1001, 0), 0));
    firmware.Receive(0xE0, 0);
    firmware.Receive(0x60, 0);
    EXPECT_FALSE(firmware.Streaming());
    const std::vector<uint8_t> stopped = Take(firmware, 100000, 0);  // all there is
    // The output is a tail of 8 to 607 bytes followed by the 6-byte identify reply.
    ASSERT_GE(stopped.size(), 6u + 8u);
    EXPECT_LE(stopped.size(), 6u + 607u);
    // The tail continues the counting stream exactly where the 1001 bytes taken before ended.
    EXPECT_TRUE(Counting(stopped, 1001, 0, stopped.size() - 6));
    EXPECT_EQ(Last(stopped, 6), identify);
    // StreamSent includes the tail, so the restarted stream goes on after it.
    EXPECT_EQ(firmware.StreamSent(), static_cast<int64_t>(1001 + stopped.size() - 6));

    // Any other command stops the stream as well, with its reply after the tail.
    const uint64_t position = static_cast<uint64_t>(firmware.StreamSent());
    firmware.Receive(0x96, 0);
    EXPECT_TRUE(Counting(Take(firmware, 3000, 0), position));
    // Health also stops the stream with a tail; its reply is four zero bytes because nothing has
    // failed.
    firmware.Receive(0xB0, 0);
    const std::vector<uint8_t> health = Take(firmware, 100000, 0);
    ASSERT_GE(health.size(), 4u + 8u);
    EXPECT_TRUE(Counting(health, position + 3000, 0, health.size() - 4));
    EXPECT_EQ(Last(health, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(SimulatedFirmwareTest, TheBytesDoNotDependOnThePiecesTheTransportTakes) {
    // A transport takes whatever fits: pieces that end inside the tail, inside a reply and
    // between the two must give the same bytes as one large read.
    const auto run = [](std::size_t piece) {
        // The default pattern with bias 0.5 and a fixed seed draws the same stream bytes, tail and
        // filler reply in every run.
        CSimulatedFirmware firmware(Options("KTR7A0001:rate=0:seed=5"));
        std::vector<uint8_t> bytes;
        const auto take = [&](std::size_t count) {
            while (count > 0) {
                std::vector<uint8_t> part(std::min(piece, count));
                const std::size_t n = firmware.Send(part.data(), part.size(), 0);
                if (n == 0) {
                    return;
                }
                bytes.insert(bytes.end(), part.begin(), part.begin() + n);
                count -= n;
            }
        };
        firmware.Receive(0x96, 0);
        take(3001);
        // 0x01 stops the stream with a tail and queues a 1024-byte reply, 0x60 finds the stream
        // stopped and queues only its 6-byte reply, and 0x96 restarts. The second take therefore
        // crosses the tail, both replies and the border into the stream.
        for (const uint8_t command : {0x01, 0x60, 0x96}) {
            firmware.Receive(command, 0);
        }
        take(5000);
        return bytes;
    };
    const std::vector<uint8_t> whole = run(100000);
    // With rate 0 the restarted stream always fills the rest of the request.
    EXPECT_EQ(whole.size(), 3001u + 5000u);
    // Pieces of 1, 5 and 1023 bytes end inside the tail, inside the replies and at odd points
    // between them.
    for (const std::size_t piece : {1u, 5u, 1023u}) {
        EXPECT_EQ(run(piece), whole) << piece;
    }
}

TEST(SimulatedFirmwareTest, GenerationOneIgnoresTheStopAndEndsTheStreamWithoutATail) {
    // The '1' makes this generation 1.
    CSimulatedFirmware firmware(Options("KTR1A0001:pattern=counting:rate=0"));
    firmware.Receive(0x96, 0);
    EXPECT_TRUE(Counting(Take(firmware, 100, 0), 0));
    firmware.Receive(0xE0, 0);
    // The stop is ignored, so the stream runs on from position 100.
    EXPECT_TRUE(Counting(Take(firmware, 100, 0), 100));
    firmware.Receive(0x60, 0);
    const auto& identify = firmware.IdentifyReply();
    // The identify stops the stream without a tail, and nothing follows the reply because the
    // stream is off.
    EXPECT_EQ(Take(firmware, 1000, 0), std::vector<uint8_t>(identify.begin(), identify.end()));
}

TEST(SimulatedFirmwareTest, APauseHoldsTheStreamButNotTheReplies) {
    // As the assertions show, this is a 5 ms pause after every 1000 stream bytes.
    CSimulatedFirmware firmware(Options("KTR7A0001:pattern=counting:rate=0:pause=5/1000"));
    firmware.Receive(0x96, 0);
    EXPECT_TRUE(Counting(Take(firmware, 5000, 0), 0));
    EXPECT_EQ(firmware.StreamSent(), 1000);
    // The 1000th byte reached the boundary at time 0, so the stream is held until 5 ms.
    EXPECT_EQ(firmware.StreamWait(1, 0), 5 * kMs);
    EXPECT_TRUE(Take(firmware, 5000, 5 * kMs - 1).empty());

    // A command in the pause: its reply at once, and no tail, as the stream is held.
    firmware.Receive(0x60, 1 * kMs);
    // Only the 6 identify bytes come, because the running pause cuts the tail to 0.
    EXPECT_EQ(Take(firmware, 5000, 1 * kMs).size(), 6u);
    firmware.Receive(0x96, 2 * kMs);
    // A restart inside the pause sends nothing until the pause ends at 5 ms.
    EXPECT_TRUE(Take(firmware, 5000, 3 * kMs).empty());
    const std::vector<uint8_t> after = Take(firmware, 5000, 5 * kMs);
    // At 5 ms exactly 1000 bytes come, up to the next boundary, which starts a pause that lasts
    // until 10 ms.
    EXPECT_EQ(after.size(), 1000u);
    EXPECT_TRUE(Counting(after, 1000));
    EXPECT_EQ(firmware.StreamWait(1, 6 * kMs), 4 * kMs);  // the next pause runs to 10 ms
}

TEST(SimulatedFirmwareTest, NoRateCreditBuildsUpDuringAPause) {
    // 1e6 bytes per second is 1000 bytes per ms.
    CSimulatedFirmware firmware(Options("KTR7A0001:rate=1e6:pause=10/1000"));
    firmware.Receive(0x96, 0);
    // One ms of credit gives 1000 bytes, which reach the boundary and start a 10 ms pause that
    // lasts until 11 ms.
    EXPECT_EQ(Take(firmware, 5000, 1 * kMs).size(), 1000u);   // 1 ms at 1 MB/s
    EXPECT_EQ(firmware.StreamWait(1000, 1 * kMs), 11 * kMs);  // the pause, then 1 ms of rate
    // When the pause ends the credit is 0, because nothing accrued during it.
    EXPECT_TRUE(Take(firmware, 5000, 11 * kMs).empty());
    EXPECT_EQ(Take(firmware, 5000, 11 * kMs + kMs / 2).size(), 500u);
}

TEST(SimulatedFirmwareTest, LimitsEndTheStreamAndAFailedHealthTestSetsBitTwo) {
    const struct {
        const char* device;
        int64_t streamed;
        uint8_t health;
        bool unplugDue;
    } cases[] = {
        {"KTR7A0001:rate=0:healthfail=100", 100, 0x04, false},
        {"KTR7A0001:rate=0:unplug=300", 300, 0x00, true},
        {"KTR7A0001:rate=0:healthfail=0", 0, 0x04, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        CSimulatedFirmware firmware(Options(c.device));
        firmware.Receive(0x96, 0);
        // Take stops at the limit even though 5000 bytes are asked for.
        EXPECT_EQ(static_cast<int64_t>(Take(firmware, 5000, 0).size()), c.streamed);
        // The limit makes Allowance 0, which StreamWait reports as 0.
        EXPECT_EQ(firmware.StreamWait(1, 0), 0);  // nothing more will come
        EXPECT_EQ(firmware.UnplugDue(), c.unplugDue);
        firmware.Receive(0xB0, 0);  // no tail: the limit holds it too
        // healthfail sets the bit from construction, while unplug leaves it clear.
        EXPECT_EQ(Take(firmware, 5000, 0), (std::vector<uint8_t>{c.health, 0, 0, 0}));
    }

    // A test that fails while the device runs.
    CSimulatedFirmware firmware(Options("KTR7A0001:rate=0"));
    firmware.Receive(0x96, 0);
    EXPECT_EQ(Take(firmware, 50, 0).size(), 50u);
    firmware.FailHealth(20);
    // FailHealth counts from the 50 bytes already sent, so the limit is 70.
    EXPECT_EQ(Take(firmware, 5000, 0).size(), 20u);
}

// The float a statistics command brings.
float StatisticReply(CSimulatedFirmware& firmware, uint8_t command) {
    firmware.Receive(command, 0);
    const std::vector<uint8_t> reply = Take(firmware, 4, 0);
    // -1 lies outside any share, so a missing or short reply fails the range checks.
    float value = -1;
    if (reply.size() == 4) {
        std::memcpy(&value, reply.data(), 4);
    }
    return value;
}

TEST(SimulatedFirmwareTest, StatisticsAndHealthFollowTheSource) {
    // Example: bias 0.501 gives an autocorrelation of 0.501^2 + 0.499^2 = 0.500002. A
    // predictability above 0.6, as for 0.25 and 0.75, fails the on-board test and sets 0x04.
    const struct {
        const char* device;
        double bias;
        double autocorrelation;
        double predictability;
        uint8_t health;
    } cases[] = {
        {"KTR7A0001", 0.5, 0.5, 0.5, 0x00},
        {"KTR7A0001:bias=0.501", 0.501, 0.500002, 0.501, 0x00},
        {"KTR7A0001:bias=0.45", 0.45, 0.505, 0.55, 0x00},
        {"KTR7A0001:bias=0.25", 0.25, 0.625, 0.75, 0x04},
        {"KTR7A0001:bias=0.75", 0.75, 0.625, 0.75, 0x04},
        {"KTR7A0001:bias=1", 1.0, 1.0, 1.0, 0x04},  // stuck: every figure exact
        {"KTR7A0001:bias=0", 0.0, 1.0, 1.0, 0x04},
    };
    // Five standard deviations of a share of 0.5 counted over the device's window.
    const double tolerance = 5 * 0.5 / 1024;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        // The stream is never started here, so the statistics commands queue only their replies
        // and no tail.
        CSimulatedFirmware firmware(Options(std::string(c.device) + ":rate=0"));
        firmware.Receive(0xB0, 0);
        EXPECT_EQ(Take(firmware, 4, 0), (std::vector<uint8_t>{c.health, 0, 0, 0}));
        EXPECT_EQ(firmware.HealthFailed(), c.health != 0);
        // Each group is combined with low nibbles 1, 2 and 3, covering 0xA1-0xA3 and the 0x7, 0x8
        // and 0x9 ranges.
        for (const uint8_t group : {0xA0, 0x70, 0x80, 0x90}) {
            const float bias = StatisticReply(firmware, group | 1);
            const float autocorrelation = StatisticReply(firmware, group | 2);
            const float predictability = StatisticReply(firmware, group | 3);
            EXPECT_NEAR(bias, c.bias, tolerance) << int(group);
            EXPECT_NEAR(autocorrelation, c.autocorrelation, tolerance) << int(group);
            EXPECT_NEAR(predictability, c.predictability, tolerance) << int(group);
            // The predictability's noise uses the absolute value of the normal draw, so it never
            // falls below the expectation.
            EXPECT_GE(predictability, static_cast<float>(c.predictability)) << int(group);
            for (const float share : {bias, autocorrelation, predictability}) {
                EXPECT_TRUE(share >= 0.0f && share <= 1.0f) << share;
            }
            // At shares of 0 or 1 the noise is zero, so the figures are exact.
            if (c.predictability == 1.0) {
                EXPECT_EQ(bias, static_cast<float>(c.bias));
                EXPECT_EQ(autocorrelation, 1.0f);
                EXPECT_EQ(predictability, 1.0f);
            }
        }
    }

    // A stuck source still streams what it has: ones only, past the default stop of a
    // device told to fail (healthfail).
    CSimulatedFirmware stuck(Options("KTR7A0001:bias=1:rate=0"));
    // Bias 1 gives a threshold of 2^32, so every bit is one and every byte is 0xFF. Failing the
    // on-board test only sets the health bit and sets no stream limit.
    stuck.Receive(0x96, 0);
    const std::vector<uint8_t> bytes = Take(stuck, 2 * kDefaultHealthFailBytes, 0);
    EXPECT_EQ(bytes, std::vector<uint8_t>(2 * kDefaultHealthFailBytes, 0xFF));
}

}  // namespace
