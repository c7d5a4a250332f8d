#pragma once

// The firmware of a simulated generator: what the device itself does, apart from the chip
// and driver that carry its bytes. Command bytes go in; out come, in order, the replies,
// the stream bytes still sent after a stop (the tail) and the stream itself as its rate,
// pauses and limits allow. Two transports drive it: the in-process simulated bus
// (SimulatedBus.h) and zavfirmware, which serves it on the serial line of an emulated chip.
//
// The reply lengths and the generation rule are this firmware's own, written apart from the
// host's (zavlib/devices) on purpose: a simulator that shared the host's table could never
// catch a fault in it. A test compares the two.
//
// Times are nanoseconds of the platform clock (CurrentClock().Now()); the firmware never
// reads the clock itself, so a transport decides what "now" is. Not thread-safe: the
// transport serializes the calls.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/d2xx/SimulatorOptions.h"

namespace zav::d2xx {

//! The generation a device's firmware takes from the fourth character of its serial number.
int SimulatedGeneration(std::string_view serial);

//! The firmware's reply length of a command byte (0x19 is answered on generation 5 only).
std::size_t SimulatedReplyLength(uint8_t command);

//! The on-board statistics of a noise source, as shares of its bits: ones (the bias),
//! neighbours that agree (the first-order autocorrelation) and bits its predictor guesses
//! right (the predictability). A good source has 0.5 for each.
struct SourceStatistics {
    double bias = 0.5;
    double autocorrelation = 0.5;
    double predictability = 0.5;
};

//! The statistics a source whose bits are ones with probability `ones` comes to in the
//! long run: `ones`, ones^2 + (1 - ones)^2 and max(ones, 1 - ones). A stuck source (0 or 1)
//! has 1.0 for the last two.
SourceStatistics ExpectedSourceStatistics(double ones);

//! The device's own health test of its source: it fails when the predictability exceeds
//! this, far beyond the sampling noise of a working source (about 0.0005).
inline constexpr double kOnBoardTestLimit = 0.6;
bool PassesOnBoardTest(const SourceStatistics& statistics);

//! Stream byte `position` of the counting pattern.
inline uint8_t CountingStreamByte(uint64_t position) {
    return static_cast<uint8_t>(static_cast<uint32_t>(position >> 2) >> (8 * (position & 3)));
}

//! xoshiro256**: fast, with good statistics; seeded through splitmix64.
class CSimRandom {
  public:
    explicit CSimRandom(uint64_t seed);
    uint64_t Next();

  private:
    std::array<uint64_t, 4> m_s;
};

//! One generator's firmware.
class CSimulatedFirmware {
  public:
    //! A piece of output queued at once in answer to one command.
    struct Output {
        enum class Kind {
            Tail,   //!< stream bytes still sent after the command stopped the stream
            Reply,  //!< the command's reply
        };
        Kind kind;
        uint8_t command;
        std::vector<uint8_t> bytes;
    };

    explicit CSimulatedFirmware(const SimulatedDeviceOptions& options);

    // ----- The serial line
    //! A command byte from the host. Any command but start stops the stream (generation 1
    //! knows no stop command); its tail and reply are queued.
    void Receive(uint8_t command, int64_t now);
    //! Up to `max` bytes the firmware sends next, in order: the queued output first, then
    //! stream bytes. Returns how many.
    std::size_t Send(uint8_t* buffer, std::size_t max, int64_t now);
    //! Nanoseconds from `now` until `bytes` more stream bytes can be sent (at least 1 us);
    //! 0 when no more will come until a command arrives (or the rate is unlimited).
    int64_t StreamWait(int64_t bytes, int64_t now) const;

    // ----- The same output for a transport that carries replies and stream apart
    //! The oldest queued output, taken off the queue.
    std::optional<Output> TakeOutput();
    //! Stream bytes that may be sent now: the rate's credit, the pause and the limits.
    int64_t StreamAvailable(int64_t now);
    //! Up to `max` of them; call only while no output is queued (it goes first).
    int64_t SendStream(uint8_t* buffer, int64_t max, int64_t now);

    // ----- State and faults
    //! The reset line: the stream stops without a tail, unsent output is dropped.
    void Reset();
    //! The on-board test fails: health bit 2 set, the stream stops after `bytes` more.
    void FailHealth(int64_t bytes);
    //! Health bit 2: the on-board test has failed, by `healthfail=`, FailHealth or because
    //! the source's statistics do not pass it (see PassesOnBoardTest).
    bool HealthFailed() const { return m_healthFailed; }
    //! Identify replies differ from one another until `ns` on the clock.
    void MakeIdentifyUnstableUntil(int64_t ns) { m_unstableUntil = ns; }

    int Generation() const { return m_generation; }
    const std::array<uint8_t, 6>& IdentifyReply() const { return m_identify; }
    bool Streaming() const { return m_streaming; }
    //! Stream bytes sent so far, tails included: the position of the next one.
    int64_t StreamSent() const { return m_streamSent; }
    //! The device has sent its last stream byte before it goes away (unplug=BYTES).
    bool UnplugDue() const;
    //! The seed of the streams, given or drawn.
    uint64_t Seed() const { return m_seed; }

  private:
    void Stop(uint8_t command, bool withTail, int64_t now);
    void QueueReply(uint8_t command, int64_t now);
    std::vector<uint8_t> ReplyOf(uint8_t command, int64_t now);
    float StatisticOf(uint8_t command);
    //! A standard normal number from the auxiliary generator.
    double Normal();
    //! Stream bytes the limits still allow (health and unplug).
    int64_t Allowance() const;
    //! Stream bytes before the next pause; 0 while it lasts.
    int64_t BeforePause(int64_t now) const;
    void Accrue(int64_t now);
    //! Fills `buffer` with the next `count` stream bytes and moves the position on; a pause
    //! starts when the position reaches one.
    void Emit(uint8_t* buffer, int64_t count, int64_t now);
    void Generate(uint8_t* buffer, int64_t count);

    const SimulatedDeviceOptions m_options;
    const int m_generation;
    const uint64_t m_seed;
    std::array<uint8_t, 6> m_identify{};
    CSimRandom m_stream;
    CSimRandom m_aux;               // tail lengths, diagnostic data, statistics noise
    const uint64_t m_oneThreshold;  // a 32-bit uniform below it makes a one bit
    uint64_t m_word = 0;            // the generator word being handed out byte by byte
    int m_wordBytes = 0;            // its bytes not yet handed out

    bool m_streaming = false;
    bool m_healthFailed = false;
    int64_t m_streamLimit = -1;  // stream bytes after which the stream stops (-1: never)
    int64_t m_streamSent = 0;
    double m_credit = 0;
    int64_t m_lastAccrual = 0;
    int64_t m_pauseUntil = std::numeric_limits<int64_t>::min();
    std::deque<Output> m_outputs;
    std::size_t m_frontSent = 0;  // bytes of the first output that Send already gave
    int64_t m_unstableUntil = -1;
    uint32_t m_identifyCount = 0;
};

}  // namespace zav::d2xx
