#pragma once

// A simulated bus of generators that behave, seen from the host, like the real devices.
// Each device is a firmware (SimulatedFirmware.h: the command protocol, the stream, its
// tail after a stop, the health word, statistics and diagnostics) behind a simulated chip
// and driver: the receive queue, bytes in flight in packets with gaps between them, read
// and write time-outs, the chip's settings and injected faults. Time comes from the
// platform's clock, so under a virtual clock every wait (a read time-out, the stream's
// rate) passes instantly and always the same way.
//
// The tools reach it through ZAV_SIMULATOR. Faults are not part of it: a test's device
// (testing/SimulatedTestBus.h) overrides the hooks below to make calls fail, keep the device
// silent or split a reply.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/d2xx/Bus.h"
#include "platform/d2xx/SimulatedFirmware.h"

namespace zav::d2xx {

//! The driver calls of a device, one kind each.
enum class SimCall { Write, Read, QueueStatus, DeviceInfo, Open };

//! One simulated generator. Thread-safe.
class CSimulatedDevice {
  public:
    explicit CSimulatedDevice(SimulatedDeviceOptions options);
    virtual ~CSimulatedDevice() = default;
    CSimulatedDevice(const CSimulatedDevice&) = delete;
    CSimulatedDevice& operator=(const CSimulatedDevice&) = delete;

    // ----- Inspection
    const std::string& Serial() const { return m_options.serial; }
    int Generation() const { return m_firmware.Generation(); }
    std::array<uint8_t, 6> IdentifyReply() const { return m_firmware.IdentifyReply(); }
    bool Streaming() const;
    bool Unplugged() const;
    bool IsOpen() const;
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

  protected:
    // ----- Hooks of a test's device. Each runs under the device's lock.
    //! True when this driver call fails with FT_IO_ERROR.
    virtual bool FailsCall(SimCall /*call*/) { return false; }
    //! Sees every command byte the host writes; false when the firmware must not get it.
    virtual bool HearsCommand(uint8_t /*command*/) { return true; }
    //! Bytes of the identify reply now sent that travel with the packet before it, the rest
    //! in a packet of its own; 0 keeps the reply whole.
    virtual std::size_t IdentifySplit() { return 0; }

    //! The device is gone: it leaves the bus and every call fails.
    void Unplug();
    //! Runs `change` on the firmware under the device's lock.
    template <class Change>
    void ChangeFirmware(Change change) {
        std::lock_guard lock(m_mutex);
        change(m_firmware);
    }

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
    std::deque<uint8_t> m_rx;
    std::deque<std::vector<uint8_t>> m_inFlight;
    Settings m_settings;
};

//! A bus of simulated generators, listed in the order given.
class CSimulatedBus : public IBus {
  public:
    explicit CSimulatedBus(const std::vector<SimulatedDeviceOptions>& devices);
    explicit CSimulatedBus(std::vector<std::shared_ptr<CSimulatedDevice>> devices);

    FT_STATUS Count(FT_DWORD* count) override;
    FT_STATUS Serial(FT_DWORD index, std::string* serial) override;
    FT_STATUS Open(FT_DWORD index, std::unique_ptr<IPort>* port) override;

  private:
    //! The devices still attached, in bus order.
    std::vector<std::shared_ptr<CSimulatedDevice>> Attached() const;

    std::vector<std::shared_ptr<CSimulatedDevice>> m_devices;
};

}  // namespace zav::d2xx
