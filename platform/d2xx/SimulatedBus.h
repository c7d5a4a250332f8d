#pragma once

// A simulated bus of generators that behave, seen from the host, like the real devices:
// the single-byte command protocol with its fixed reply lengths, the constant identify
// reply, stream mode, random bytes still arriving after the stop command before the
// identify reply, the health word, the on-board statistics and the diagnostic replies.
// Time comes from the platform's clock, so under a virtual clock every wait (a read
// time-out, the stream's rate) passes instantly and always the same way.
//
// The tools reach it through ZAV_SIMULATOR; tests build it here and inject faults.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Bus.h"

namespace zav::d2xx {

//! The stream rate of a simulated device when none is given: 25 MB/s.
inline constexpr double kDefaultSimulatedRate = 25e6;
//! Stream bytes a device with a failed health test still sends when no count is given.
inline constexpr int64_t kDefaultHealthFailBytes = 1 << 20;

//! One device of ZAV_SIMULATOR: SERIAL[:OPTION]...
struct SimulatedDeviceOptions {
    std::string serial;
    bool busy = false;                    //!< held by another program: opening fails
    double bias = 0.5;                    //!< probability of a one bit in the stream
    int64_t unplugAfter = -1;             //!< gone after that many stream bytes (-1: never)
    int64_t healthFailAfter = -1;         //!< health bit set; stream stops after that many bytes
    double rate = kDefaultSimulatedRate;  //!< stream bytes per second; 0: unlimited
    std::optional<uint64_t> seed;         //!< a reproducible stream
};

//! Parses a comma-separated list of SERIAL[:OPTION]... with the options busy, bias=P,
//! unplug=BYTES, healthfail[=BYTES], rate=BYTES_PER_SECOND and seed=N. False with a
//! message naming the bad part.
bool ParseSimulatorDevices(std::string_view description,
                           std::vector<SimulatedDeviceOptions>* devices, std::string* error);

//! Driver calls that a test can make fail.
enum class SimCall { Write, Read, QueueStatus, DeviceInfo, Open };

//! The generation a device's firmware takes from the fourth character of its serial number.
int SimulatedGeneration(std::string_view serial);

//! One simulated generator. Thread-safe.
class CSimulatedDevice {
  public:
    explicit CSimulatedDevice(SimulatedDeviceOptions options);

    // ----- Fault injection and inspection (tests)
    //! The next `count` calls of that kind fail with FT_IO_ERROR (a negative count: all).
    void FailCalls(SimCall call, int count = 1);
    //! Identify replies differ from one another until the clock has moved on `seconds`.
    void MakeIdentifyUnstableFor(double seconds);
    //! The next identify reply reaches the host in two reads, `first` bytes in the first.
    void SplitNextIdentify(int first);
    //! The device ignores every command (no replies, no stream).
    void SetSilent(bool silent);
    //! The device is gone: it leaves the bus and every call fails.
    void Unplug();
    //! The on-board test fails: health bit 2 set, the stream stops after `bytes` more.
    void FailHealth(int64_t bytes);

    const std::string& Serial() const { return m_options.serial; }
    int Generation() const { return m_generation; }
    std::array<uint8_t, 6> IdentifyReply() const { return m_identify; }
    //! Every byte the host wrote, in order.
    std::vector<uint8_t> Written() const;
    void ClearWritten();
    bool Streaming() const;
    bool Unplugged() const;
    bool IsOpen() const;
    //! Identify replies that reached the host split over two reads.
    int SplitIdentifiesDelivered() const;
    struct Settings {
        FT_DWORD readTimeoutMs = 0;  // 0: no time-out
        FT_DWORD writeTimeoutMs = 0;
        FT_DWORD deadmanMs = 0;
        uint8_t latencyMs = 16;
        FT_DWORD transferSize = 4096;
        uint8_t bitMode = FT_BITMODE_RESET;
        uint16_t flowControl = FT_FLOW_NONE;
    };
    Settings CurrentSettings() const;

    // ----- The port's calls
    bool TryOpen();
    void CloseByHost();
    FT_STATUS GetDeviceInfo(FT_DWORD* type, FT_DWORD* id, std::string* serial,
                            std::string* description);
    FT_STATUS SetBitMode(uint8_t mask, uint8_t mode);
    FT_STATUS SetTimeouts(FT_DWORD readMs, FT_DWORD writeMs);
    FT_STATUS SetDeadmanTimeout(FT_DWORD ms);
    FT_STATUS SetLatencyTimer(uint8_t ms);
    FT_STATUS SetUSBParameters(FT_DWORD inSize, FT_DWORD outSize);
    FT_STATUS SetFlowControl(uint16_t mode);
    FT_STATUS Write(const uint8_t* buffer, FT_DWORD count, FT_DWORD* written);
    FT_STATUS Read(uint8_t* buffer, FT_DWORD count, FT_DWORD* returned);
    FT_STATUS GetQueueStatus(FT_DWORD* rxBytes);
    FT_STATUS Purge(FT_DWORD mask);
    FT_STATUS ResetDevice();

  private:
    //! xoshiro256**: fast, with good statistics; seeded through splitmix64.
    class CRandom {
      public:
        explicit CRandom(uint64_t seed);
        uint64_t Next();

      private:
        std::array<uint64_t, 4> m_s;
    };

    using Lock = std::unique_lock<std::mutex>;

    //! Common entry of a driver call: false (FT_IO_ERROR) when unplugged or injected.
    bool Enter(SimCall call);
    //! A driver setting: `change` runs under the lock unless the device is gone.
    template <class Change>
    FT_STATUS ChangeSetting(Change change) {
        std::lock_guard lock(m_mutex);
        return m_unplugged ? FT_IO_ERROR : change();
    }
    void Command(uint8_t command);
    void StopStreaming(bool withTail);
    void QueueReply(uint8_t command);
    std::vector<uint8_t> ReplyOf(uint8_t command);
    float StatisticOf(uint8_t command);
    //! Moves the next packet of the bytes in flight into the receive queue.
    void Pump();
    //! Adds stream credit for the time passed; returns the stream bytes available now.
    int64_t AvailableStream();
    //! Fills `buffer` with `count` stream bytes.
    void Generate(uint8_t* buffer, int64_t count);
    //! Stream bytes that may still be sent before the stream stops or the device goes.
    int64_t Allowance() const;
    //! Nanoseconds to wait for more bytes; 0 when nothing more can come.
    int64_t WaitForMore(int64_t missing) const;

    SimulatedDeviceOptions m_options;
    int m_generation;
    std::array<uint8_t, 6> m_identify{};
    mutable std::mutex m_mutex;
    CRandom m_stream;
    CRandom m_aux;            // tail lengths, packet sizes, diagnostic data
    uint64_t m_oneThreshold;  // a 32-bit uniform below it makes a one bit
    uint64_t m_word = 0;      // the generator word being handed out byte by byte
    int m_wordBytes = 0;      // its bytes not yet handed out

    bool m_open = false;
    bool m_unplugged = false;
    bool m_silent = false;
    bool m_streaming = false;
    bool m_healthFailed = false;
    int64_t m_streamLimit = -1;  // stream bytes after which the stream stops (-1: never)
    int64_t m_streamSent = 0;
    double m_credit = 0;
    int64_t m_lastAccrual = 0;
    std::deque<uint8_t> m_rx;
    std::deque<std::vector<uint8_t>> m_inFlight;
    std::vector<uint8_t> m_written;
    Settings m_settings;
    std::array<int, 5> m_failures{};
    int64_t m_unstableUntil = -1;
    uint32_t m_identifyCount = 0;
    int m_splitNext = 0;
    int m_splitsDelivered = 0;
};

//! A bus of simulated generators, listed in the order given.
class CSimulatedBus final : public IBus {
  public:
    explicit CSimulatedBus(const std::vector<SimulatedDeviceOptions>& devices);
    //! The device given at `index` (unplugged ones included).
    std::shared_ptr<CSimulatedDevice> Device(std::size_t index) const;

    FT_STATUS Count(FT_DWORD* count) override;
    FT_STATUS Serial(FT_DWORD index, std::string* serial) override;
    FT_STATUS Open(FT_DWORD index, std::unique_ptr<IPort>* port) override;

  private:
    //! The devices still attached, in bus order.
    std::vector<std::shared_ptr<CSimulatedDevice>> Attached() const;

    std::vector<std::shared_ptr<CSimulatedDevice>> m_devices;
};

}  // namespace zav::d2xx
