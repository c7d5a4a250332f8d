#pragma once

// A simulated bus of generators that behave, seen from the host, like the real devices.
// Each device is a firmware (SimulatedFirmware.h: the command protocol, the stream, its
// tail after a stop, the health word, statistics and diagnostics) behind a simulated chip
// and driver: the receive queue, bytes in flight in packets with gaps between them, read
// and write time-outs, the chip's settings and injected faults. Time comes from the
// platform's clock, so under a virtual clock every wait (a read time-out, the stream's
// rate) passes instantly and always the same way.
//
// The tools reach it through ZAV_SIMULATOR; tests build it here and inject faults.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Bus.h"
#include "SimulatedFirmware.h"

namespace zav::d2xx {

//! Driver calls that a test can make fail.
enum class SimCall { Write, Read, QueueStatus, DeviceInfo, Open };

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
    int Generation() const { return m_firmware.Generation(); }
    std::array<uint8_t, 6> IdentifyReply() const { return m_firmware.IdentifyReply(); }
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
    //! Puts one output of the firmware on its way to the host, in packets.
    void Transmit(const CSimulatedFirmware::Output& output);
    //! Moves the next packet of the bytes in flight into the receive queue.
    void Pump();
    //! Nanoseconds to wait for more bytes; 0 when nothing more can come.
    int64_t WaitForMore(int64_t missing) const;

    const SimulatedDeviceOptions m_options;
    mutable std::mutex m_mutex;
    CSimulatedFirmware m_firmware;
    CSimRandom m_packetSizes;  // of a tail's packets

    bool m_open = false;
    bool m_unplugged = false;
    bool m_silent = false;
    std::deque<uint8_t> m_rx;
    std::deque<std::vector<uint8_t>> m_inFlight;
    std::vector<uint8_t> m_written;
    Settings m_settings;
    std::array<int, 5> m_failures{};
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
