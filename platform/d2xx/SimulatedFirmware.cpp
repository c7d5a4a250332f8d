/*
 * Simulates a generator device's firmware. Command bytes given to Receive start or stop the stream
 * and queue tails and replies in m_outputs. Send hands out the queued output before any stream
 * bytes; TakeOutput and SendStream hand the two out separately. Stream bytes come from the
 * m_stream generator, either as whole bytes or as bits thresholded to a bias, or else from the
 * counting pattern, while m_aux draws tail lengths, statistics noise and filler reply bytes. Every
 * call takes `now` from the transport, and a rate credit, a pause every pauseEvery bytes and the
 * health and unplug limits decide how many stream bytes may leave at each call.
 */
#include "platform/d2xx/SimulatedFirmware.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

namespace zav::d2xx {
namespace {

// These are command bytes with their own handling in Receive and ReplyOf; bit 0x04 of the health
// reply's first byte reports a failed on-board test.
constexpr uint8_t kIdentify = 0x60;
constexpr uint8_t kStartStream = 0x96;
constexpr uint8_t kStopStream = 0xE0;
constexpr uint8_t kHealth = 0xB0;
constexpr uint8_t kGenerationFiveDiagnostic = 0x19;
constexpr uint8_t kHealthFailedBit = 0x04;

// The bits the on-board statistics are counted over: their sampling noise is
// sqrt(x (1 - x) / kStatisticsWindowBits), 0.0005 for a share x of 0.5, none for 0 or 1.
constexpr double kStatisticsWindowBits = 1 << 20;

// Stop draws the tail as 8 plus an m_aux word modulo this, so a tail is 8 to 607 bytes before the
// limits and a pause cut it.
constexpr int kMaxTailBytes = 600;  // random bytes after the stop command, at most
// Stream bytes that build up while nobody reads: what the chip's and the driver's buffers
// hold. Without a cap an idle minute would come out as one burst.
constexpr double kCreditCap = 4 << 20;

// One splitmix64 step: it advances `state` and returns a mixed word, which spreads one seed over
// the state words of CSimRandom.
uint64_t SplitMix64(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The 32-bit FNV-1a hash of the serial, with each character taken as unsigned; its four bytes fill
// the identify reply, so equal serials give equal identify replies.
uint32_t Fnv1a(std::string_view text) {
    uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    }
    return hash;
}

// A given seed makes every stream and reply repeatable; without one, two 32-bit draws from
// std::random_device make the 64-bit seed, which Seed() reports.
uint64_t SeedOf(const SimulatedDeviceOptions& options) {
    if (options.seed) {
        return *options.seed;
    }
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
}

}  // namespace

// ----- The protocol's fixed parts

SourceStatistics ExpectedSourceStatistics(double ones) {
    // Example: ones = 0.25 gives {0.25, 0.0625 + 0.5625 = 0.625, 0.75}, and ones = 0.5 gives 0.5
    // for all three.
    return {ones, ones * ones + (1.0 - ones) * (1.0 - ones), std::max(ones, 1.0 - ones)};
}

bool PassesOnBoardTest(const SourceStatistics& statistics) {
    // Only the predictability decides, and a value equal to the limit passes: bias 0.45 gives 0.55
    // and passes, while bias 0.25 gives 0.75 and fails.
    return statistics.predictability <= kOnBoardTestLimit;
}

int SimulatedGeneration(std::string_view serial) {
    // The fourth character is read as signed, so a byte above 0x7F counts as below '2'; a serial
    // of three characters or fewer gives 0. Both cases give generation 1.
    const signed char c = serial.size() > 3 ? static_cast<signed char>(serial[3]) : 0;
    // Bands: '1' and below give 1, '2'-'3' give 2, '4'-'6' give 3, '7' gives 4 and any higher
    // character gives 5, so "KTR7A0001" is generation 4.
    if (c < '2') {
        return 1;
    }
    if (c < '4') {
        return 2;
    }
    if (c < '7') {
        return 3;
    }
    return c == '7' ? 4 : 5;
}

std::size_t SimulatedReplyLength(uint8_t command) {
    // No reply comes for the null byte, for start (0x96) or for anything from 0xC0 on, which
    // includes stop (0xE0).
    if (command == 0x00 || command == kStartStream || command >= 0xC0) {
        return 0;
    }
    // The bands are checked in order: 0x01-0x0F give 1024 bytes and 0x10-0x3F give 128 (0x19 among
    // them). 0x40-0x5F give one byte. Of the rest below 0xC0, identify gives 6 and the others,
    // health and the statistics commands included, give 4.
    if (command <= 0x0F) {
        return 1024;
    }
    if (command <= 0x3F) {
        return 128;
    }
    if (command <= 0x5F) {
        return 1;
    }
    return command == kIdentify ? 6 : 4;
}

// ----- The generator behind the stream

CSimRandom::CSimRandom(uint64_t seed) {
    // Each of the four state words takes the next splitmix64 output, with the local copy of `seed`
    // as splitmix64's counter.
    for (uint64_t& s : m_s) {
        s = SplitMix64(seed);
    }
}

uint64_t CSimRandom::Next() {
    const auto rotl = [](uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
    // The output comes from the second state word as it stood before this call; the xors that
    // follow update the words in place, so their order matters.
    const uint64_t result = rotl(m_s[1] * 5, 7) * 9;
    const uint64_t t = m_s[1] << 17;
    m_s[2] ^= m_s[0];
    m_s[3] ^= m_s[1];
    m_s[1] ^= m_s[2];
    m_s[0] ^= m_s[3];
    m_s[2] ^= t;
    m_s[3] = rotl(m_s[3], 45);
    return result;
}

// Members initialize in declaration order. m_stream is seeded from m_seed, and m_aux from
// m_stream's first word, so the stream proper starts at the generator's second word and one seed
// fixes both.
CSimulatedFirmware::CSimulatedFirmware(const SimulatedDeviceOptions& options)
    : m_options(options),
      m_generation(SimulatedGeneration(options.serial)),
      m_seed(SeedOf(options)),
      m_stream(m_seed),
      m_aux(m_stream.Next()),
      m_oneThreshold(static_cast<uint64_t>(std::llround(options.bias * 4294967296.0))) {
    const uint32_t hash = Fnv1a(options.serial);
    // The reply is a fixed leading byte, the generation, and then the serial's hash with its low
    // byte first.
    m_identify = {0x5A,
                  static_cast<uint8_t>(m_generation),
                  static_cast<uint8_t>(hash),
                  static_cast<uint8_t>(hash >> 8),
                  static_cast<uint8_t>(hash >> 16),
                  static_cast<uint8_t>(hash >> 24)};
    // healthfail= sets the health bit from construction and caps the total stream at that many
    // bytes; a negative value leaves both alone.
    if (options.healthFailAfter >= 0) {
        m_healthFailed = true;
        m_streamLimit = options.healthFailAfter;
    }
    // A source that fails the device's own test sets the health bit from the start; its
    // stream goes on, so that a host can be shown what such a source sends.
    if (!PassesOnBoardTest(ExpectedSourceStatistics(options.bias))) {
        m_healthFailed = true;
    }
}

void CSimulatedFirmware::Generate(uint8_t* buffer, int64_t count) {
    // This is the position before the call. The counting pattern depends only on it, so its bytes
    // are the same however the stream is cut into calls.
    const int64_t position = m_streamSent;
    m_streamSent += count;
    if (m_options.pattern == StreamPattern::Counting) {
        for (int64_t i = 0; i < count; ++i) {
            buffer[i] = CountingStreamByte(static_cast<uint64_t>(position + i));
        }
        return;
    }
    // Exactly 2^31 is the threshold that bias 0.5 gives.
    if (m_oneThreshold == uint64_t{1} << 31) {
        // Unbiased: the generator's words, byte by byte, the same whatever the read sizes.
        int64_t i = 0;
        // Bytes left in m_word by the last call go out first, and byte k of a word is shifted by
        // 8k, the same order memcpy gives. Example: a 3-byte call leaves 5 bytes in m_word, and
        // the next call hands those out with shifts of 24 to 56.
        for (; i < count && m_wordBytes > 0; ++i, --m_wordBytes) {
            buffer[i] = static_cast<uint8_t>(m_word >> (8 * (8 - m_wordBytes)));
        }
        for (; i + 8 <= count; i += 8) {
            const uint64_t word = m_stream.Next();
            std::memcpy(buffer + i, &word, 8);  // little-endian machine
        }
        // A partial word is drawn whole and its rest is kept in m_word for the next call.
        if (i < count) {
            m_word = m_stream.Next();
            m_wordBytes = 8;
            for (; i < count; ++i, --m_wordBytes) {
                buffer[i] = static_cast<uint8_t>(m_word >> (8 * (8 - m_wordBytes)));
            }
        }
        return;
    }
    // Each generator word gives two bits, its low and high 32-bit halves each compared with
    // m_oneThreshold. Four words make a byte, filled from bit 0 up, so read sizes do not change
    // the output here either.
    for (int64_t i = 0; i < count; ++i) {
        uint8_t byte = 0;
        for (int bit = 0; bit < 8; bit += 2) {
            const uint64_t word = m_stream.Next();
            byte |= static_cast<uint8_t>(((word & 0xFFFFFFFFu) < m_oneThreshold) << bit);
            byte |= static_cast<uint8_t>(((word >> 32) < m_oneThreshold) << (bit + 1));
        }
        buffer[i] = byte;
    }
}

void CSimulatedFirmware::Emit(uint8_t* buffer, int64_t count, int64_t now) {
    if (count <= 0) {
        return;
    }
    Generate(buffer, count);
    // A pause starts only when the position lands exactly on a multiple of pauseEvery; callers cut
    // counts at BeforePause, so the boundary is reached and not skipped. Example: with pauseEvery
    // 1000 and pauseMs 5, reaching 1000 at `now` 0 holds the stream until 5,000,000 ns.
    if (m_options.pauseEvery > 0 && m_streamSent % m_options.pauseEvery == 0) {
        m_pauseUntil = now + m_options.pauseMs * 1000000;
    }
}

// ----- Limits, pauses and the rate

int64_t CSimulatedFirmware::Allowance() const {
    // With neither limit set the allowance is unlimited. Each limit counts from the stream's
    // start, clamps to 0 once reached, and the smaller one wins: healthfail 100 with 30 sent gives
    // 70.
    int64_t allowance = std::numeric_limits<int64_t>::max();
    if (m_streamLimit >= 0) {
        allowance = std::max<int64_t>(0, m_streamLimit - m_streamSent);
    }
    if (m_options.unplugAfter >= 0) {
        allowance = std::min(allowance, std::max<int64_t>(0, m_options.unplugAfter - m_streamSent));
    }
    return allowance;
}

int64_t CSimulatedFirmware::BeforePause(int64_t now) const {
    if (m_options.pauseEvery <= 0) {
        return std::numeric_limits<int64_t>::max();
    }
    // Nothing may go out while a pause lasts. Otherwise the result is the bytes up to the next
    // multiple: 1000 sent with pauseEvery 1000 gives a full 1000 after the pause.
    if (now < m_pauseUntil) {
        return 0;
    }
    return m_options.pauseEvery - m_streamSent % m_options.pauseEvery;
}

bool CSimulatedFirmware::UnplugDue() const {
    return m_options.unplugAfter >= 0 && m_streamSent >= m_options.unplugAfter;
}

void CSimulatedFirmware::Accrue(int64_t now) {
    // The generator makes nothing during a pause, so no credit builds up.
    const int64_t from = std::max(m_lastAccrual, m_pauseUntil);
    if (now > from) {
        m_credit =
            std::min(kCreditCap, m_credit + static_cast<double>(now - from) * m_options.rate / 1e9);
    }
    // Taking the maximum keeps m_lastAccrual from moving back if a transport passes an earlier
    // `now`.
    m_lastAccrual = std::max(m_lastAccrual, now);
}

int64_t CSimulatedFirmware::StreamAvailable(int64_t now) {
    if (!m_streaming) {
        return 0;
    }
    // The limits and the pause bound the count even with an unlimited rate (rate <= 0); otherwise
    // the credit, truncated to whole bytes, bounds it too.
    const int64_t allowed = std::min(Allowance(), BeforePause(now));
    if (m_options.rate <= 0) {
        return allowed;
    }
    Accrue(now);
    return std::min(static_cast<int64_t>(m_credit), allowed);
}

int64_t CSimulatedFirmware::SendStream(uint8_t* buffer, int64_t max, int64_t now) {
    const int64_t n = std::min(max, StreamAvailable(now));
    Emit(buffer, n, now);
    // Only whole bytes are spent, so a fractional remainder of credit carries over to the next
    // call.
    m_credit -= static_cast<double>(n);
    return n;
}

int64_t CSimulatedFirmware::StreamWait(int64_t bytes, int64_t now) const {
    // A result of 0 means nothing will come without a command: the stream is off or the limits are
    // reached.
    if (!m_streaming || Allowance() == 0) {
        return 0;
    }
    const int64_t pause = now < m_pauseUntil ? m_pauseUntil - now : 0;
    if (m_options.rate <= 0) {
        // With an unlimited rate only a pause delays the stream, and the wait is at least 1 us.
        return pause > 0 ? std::max<int64_t>(1000, pause) : 0;
    }
    // After a pause the stream runs up to the next one.
    const int64_t before = pause > 0 ? m_options.pauseEvery : BeforePause(now);
    // These are the bytes still to accrue, bounded by the request, the limits and the next pause,
    // with the credit counted towards them. Example: rate 1e6, 1000 sent at 1 ms and a pause to 11
    // ms give 1000 missing bytes, that is 1 ms, so the wait is 10 + 1 = 11 ms.
    const double missing = static_cast<double>(std::min({bytes, Allowance(), before})) - m_credit;
    const auto accrual = static_cast<int64_t>(std::ceil(missing / m_options.rate * 1e9));
    // When the credit already covers the request, the negative accrual clamps to 0.
    return std::max<int64_t>(1000, pause + std::max<int64_t>(0, accrual));
}

// ----- Commands and their output

void CSimulatedFirmware::Receive(uint8_t command, int64_t now) {
    // A start while streaming changes nothing and keeps the credit; a fresh start clears the
    // credit, so no time spent stopped counts.
    if (command == kStartStream) {
        if (!m_streaming) {
            m_streaming = true;
            m_credit = 0;
            m_lastAccrual = now;
        }
        return;
    }
    if (command == kStopStream) {
        // Generation 1 knows no stop command.
        if (m_generation >= 2 && m_streaming) {
            Stop(command, true, now);
        }
        return;
    }
    if (m_streaming) {
        // Every other command stops the stream, with a tail on generation 2 and up. The tail is
        // queued before the reply, so the host gets the stream bytes before the answer.
        Stop(command, m_generation >= 2, now);
    }
    QueueReply(command, now);
}

void CSimulatedFirmware::Stop(uint8_t command, bool withTail, int64_t now) {
    m_streaming = false;
    if (!withTail) {
        return;
    }
    // The stream bytes already on their way out still go: a tail of varying length, cut by
    // the limits and a pause like the rest of the stream.
    const int64_t tail = std::min(
        {8 + static_cast<int64_t>(m_aux.Next() % kMaxTailBytes), Allowance(), BeforePause(now)});
    if (tail > 0) {
        Output output{Output::Kind::Tail, command,
                      std::vector<uint8_t>(static_cast<std::size_t>(tail))};
        Emit(output.bytes.data(), tail, now);
        m_outputs.push_back(std::move(output));
    }
}

double CSimulatedFirmware::Normal() {
    // Box-Muller; the first uniform lies in (0, 1], so its logarithm is finite.
    const double u1 = static_cast<double>((m_aux.Next() >> 11) + 1) * 0x1.0p-53;
    const double u2 = static_cast<double>(m_aux.Next() >> 11) * 0x1.0p-53;
    // Each call draws two m_aux words and uses only the cosine half of the Box-Muller pair.
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

float CSimulatedFirmware::StatisticOf(uint8_t command) {
    // A share x counted over the window: x plus its sampling noise, still a share.
    const auto counted = [](double x, double z) {
        // The noise's standard deviation is sqrt(x(1 - x) / 2^20): about 0.00049 for 0.5 and 0 for
        // 0 or 1, so a stuck source reports exact figures.
        const double noise = z * std::sqrt(x * (1.0 - x) / kStatisticsWindowBits);
        return static_cast<float>(std::clamp(x + noise, 0.0, 1.0));
    };
    const SourceStatistics expected = ExpectedSourceStatistics(m_options.bias);
    // The low nibble picks the figure: 1 the bias, 2 the autocorrelation, anything else (3 for the
    // statistics commands) the predictability.
    switch (command & 0x0F) {
        case 1:
            return counted(expected.bias, Normal());
        case 2:
            return counted(expected.autocorrelation, Normal());
        default:
            // The predictor keeps the best of its guesses: never below its expectation.
            return counted(expected.predictability, std::abs(Normal()));
    }
}

std::vector<uint8_t> CSimulatedFirmware::ReplyOf(uint8_t command, int64_t now) {
    // This empty reply makes QueueReply queue nothing, so the host gets no bytes at all.
    if (command == kGenerationFiveDiagnostic && m_generation < 5) {
        return {};  // unknown to this firmware
    }
    std::vector<uint8_t> reply(SimulatedReplyLength(command));
    // Statistics commands are 0xA1-0xA3 and 0x71-0x73, 0x81-0x83 and 0x91-0x93, each with a 4-byte
    // reply that holds a float.
    const bool statistic =
        (command >= 0xA1 && command <= 0xA3) || ((command & 0x0F) >= 1 && (command & 0x0F) <= 3 &&
                                                 (command >> 4) >= 7 && (command >> 4) <= 9);
    if (command == kIdentify) {
        std::copy(m_identify.begin(), m_identify.end(), reply.begin());
        // While unstable, the last byte is XORed with 1 to 255 in turn, never 0, so each reply
        // differs from the stable one and from the one before.
        if (now < m_unstableUntil) {
            reply[5] ^= static_cast<uint8_t>(1 + m_identifyCount++ % 255);
        }
    } else if (command == kHealth) {
        // The first byte carries the failed bit, and the other three stay 0.
        reply[0] = m_healthFailed ? kHealthFailedBit : 0x00;
    } else if (statistic && m_generation >= 2) {
        const float value = StatisticOf(command);
        // The float goes out in the machine's native byte order.
        std::memcpy(reply.data(), &value, 4);
    } else {
        // Any other reply is filled with the top byte of one m_aux word per byte.
        for (uint8_t& b : reply) {
            b = static_cast<uint8_t>(m_aux.Next() >> 56);
        }
    }
    return reply;
}

void CSimulatedFirmware::QueueReply(uint8_t command, int64_t now) {
    std::vector<uint8_t> reply = ReplyOf(command, now);
    // No empty Output is ever queued, so each pass of Send's loop moves at least one byte.
    if (!reply.empty()) {
        m_outputs.push_back({Output::Kind::Reply, command, std::move(reply)});
    }
}

std::optional<CSimulatedFirmware::Output> CSimulatedFirmware::TakeOutput() {
    if (m_outputs.empty()) {
        return std::nullopt;
    }
    Output output = std::move(m_outputs.front());
    m_outputs.pop_front();
    // Dropping the bytes that Send already gave from this output means that mixing Send and
    // TakeOutput repeats none.
    output.bytes.erase(output.bytes.begin(),
                       output.bytes.begin() + static_cast<std::ptrdiff_t>(m_frontSent));
    m_frontSent = 0;
    return output;
}

std::size_t CSimulatedFirmware::Send(uint8_t* buffer, std::size_t max, int64_t now) {
    std::size_t sent = 0;
    while (sent < max && !m_outputs.empty()) {
        const std::vector<uint8_t>& bytes = m_outputs.front().bytes;
        // m_frontSent carries a partial copy from one call to the next; an entry leaves the queue
        // only once it is fully sent.
        const std::size_t n = std::min(max - sent, bytes.size() - m_frontSent);
        std::memcpy(buffer + sent, bytes.data() + m_frontSent, n);
        sent += n;
        m_frontSent += n;
        if (m_frontSent == bytes.size()) {
            m_outputs.pop_front();
            m_frontSent = 0;
        }
    }
    // Stream bytes follow only once the queue is empty, so the stream never overtakes a queued
    // tail or reply.
    if (sent < max && m_outputs.empty()) {
        sent += static_cast<std::size_t>(
            SendStream(buffer + sent, static_cast<int64_t>(max - sent), now));
    }
    return sent;
}

// ----- State and faults

void CSimulatedFirmware::Reset() {
    // The position, credit, pause and health state are kept; only the stream flag, the queue and
    // the partial progress are cleared.
    m_streaming = false;
    m_outputs.clear();
    m_frontSent = 0;
}

void CSimulatedFirmware::FailHealth(int64_t bytes) {
    m_healthFailed = true;
    // The limit counts from the current position and replaces any earlier one: 50 sent followed by
    // FailHealth(20) stops the stream at 70.
    m_streamLimit = m_streamSent + bytes;
}

}  // namespace zav::d2xx
