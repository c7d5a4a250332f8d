#pragma once

// Test helper: simulated generators that a test can make misbehave. The device of the
// simulated bus (SimulatedBus.h) with faults injected through its hooks, and a bus of such
// devices; the shipped library has neither.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/d2xx/SimulatedBus.h"

namespace zav::d2xx {

//! A simulated generator with injected faults and a record of what the host wrote.
//! Thread-safe.
class CSimulatedTestDevice final : public CSimulatedDevice {
  public:
    explicit CSimulatedTestDevice(SimulatedDeviceOptions options);

    //! The next `count` calls of that kind fail with FT_IO_ERROR (a negative count: all).
    void FailCalls(SimCall call, int count = 1);
    //! Identify replies differ from one another until the clock has moved on `seconds`.
    void MakeIdentifyUnstableFor(double seconds);
    //! The next identify reply reaches the host in two reads, `first` bytes in the first.
    void SplitNextIdentify(int first);
    //! The device ignores every command (no replies, no stream).
    void SetSilent(bool silent);
    //! The device is gone: it leaves the bus and every call fails.
    using CSimulatedDevice::Unplug;
    //! The on-board test fails: health bit 2 set, the stream stops after `bytes` more.
    void FailHealth(int64_t bytes);

    //! Every byte the host wrote, in order.
    std::vector<uint8_t> Written() const;
    void ClearWritten();
    //! Identify replies that reached the host split over two reads.
    int SplitIdentifiesDelivered() const;

  private:
    bool FailsCall(SimCall call) override;
    bool HearsCommand(uint8_t command) override;
    std::size_t IdentifySplit() override;

    // Taken inside the device's own lock (the hooks) or alone, never the other way round.
    mutable std::mutex m_mutex;
    std::array<int, 5> m_failures{};
    bool m_silent = false;
    std::vector<uint8_t> m_written;
    int m_splitNext = 0;
    int m_splitsDelivered = 0;
};

//! A simulated bus of test devices, listed in the order given.
class CSimulatedTestBus final : public CSimulatedBus {
  public:
    explicit CSimulatedTestBus(const std::vector<SimulatedDeviceOptions>& devices);
    //! The device given at `index` (unplugged ones included).
    std::shared_ptr<CSimulatedTestDevice> Device(std::size_t index) const;

  private:
    explicit CSimulatedTestBus(std::vector<std::shared_ptr<CSimulatedTestDevice>> devices);

    std::vector<std::shared_ptr<CSimulatedTestDevice>> m_testDevices;
};

}  // namespace zav::d2xx
