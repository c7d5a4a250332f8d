/*
 * Implements the fault-injecting device and its bus. The public setters store counts and flags
 * under m_mutex, and the overridden hooks read and consume them when the base device calls them.
 * Faults that concern the firmware go through ChangeFirmware instead. The bus keeps typed pointers
 * to the same devices, so Device can hand back the test type.
 */
#include "testing/SimulatedTestBus.h"

#include <utility>

#include "platform/thread/PerformanceCounter.h"

namespace zav::d2xx {
namespace {

// Makes one shared device per options entry, in the given order.
std::vector<std::shared_ptr<CSimulatedTestDevice>> MakeDevices(
    const std::vector<SimulatedDeviceOptions>& devices) {
    std::vector<std::shared_ptr<CSimulatedTestDevice>> made;
    for (const SimulatedDeviceOptions& options : devices) {
        made.push_back(std::make_shared<CSimulatedTestDevice>(options));
    }
    return made;
}

}  // namespace

CSimulatedTestDevice::CSimulatedTestDevice(SimulatedDeviceOptions options)
    : CSimulatedDevice(std::move(options)) {}

void CSimulatedTestDevice::FailCalls(SimCall call, int count) {
    std::lock_guard lock(m_mutex);
    m_failures[static_cast<std::size_t>(call)] = count;
}

void CSimulatedTestDevice::MakeIdentifyUnstableFor(double seconds) {
    ChangeFirmware([seconds](CSimulatedFirmware& firmware) {
        // Seconds become clock ticks through a factor of 1e9, so 0.25 adds 250000000 to Now().
        firmware.MakeIdentifyUnstableUntil(CurrentClock().Now() +
                                           static_cast<int64_t>(seconds * 1e9));
    });
}

void CSimulatedTestDevice::SplitNextIdentify(int first) {
    std::lock_guard lock(m_mutex);
    m_splitNext = first;
}

void CSimulatedTestDevice::SetSilent(bool silent) {
    std::lock_guard lock(m_mutex);
    m_silent = silent;
}

void CSimulatedTestDevice::FailHealth(int64_t bytes) {
    ChangeFirmware([bytes](CSimulatedFirmware& firmware) { firmware.FailHealth(bytes); });
}

std::vector<uint8_t> CSimulatedTestDevice::Written() const {
    std::lock_guard lock(m_mutex);
    return m_written;
}

void CSimulatedTestDevice::ClearWritten() {
    std::lock_guard lock(m_mutex);
    m_written.clear();
}

int CSimulatedTestDevice::SplitIdentifiesDelivered() const {
    std::lock_guard lock(m_mutex);
    return m_splitsDelivered;
}

// A count of zero means no failure. A positive count drops by one per failing call, so
// FailCalls(call, 2) fails twice and then stops. A negative count never changes, so every call
// fails.
bool CSimulatedTestDevice::FailsCall(SimCall call) {
    std::lock_guard lock(m_mutex);
    int& failures = m_failures[static_cast<std::size_t>(call)];
    if (failures == 0) {
        return false;
    }
    if (failures > 0) {
        --failures;
    }
    return true;
}

bool CSimulatedTestDevice::HearsCommand(uint8_t command) {
    std::lock_guard lock(m_mutex);
    // The command is recorded even when the device is silent; a silent device only reports that it
    // did not hear it.
    m_written.push_back(command);
    return !m_silent;
}

// One-shot: the stored size is handed out once, reset to zero and counted as delivered, and zero
// means no split.
std::size_t CSimulatedTestDevice::IdentifySplit() {
    std::lock_guard lock(m_mutex);
    if (m_splitNext <= 0) {
        return 0;
    }
    const auto first = static_cast<std::size_t>(m_splitNext);
    m_splitNext = 0;
    ++m_splitsDelivered;
    return first;
}

CSimulatedTestBus::CSimulatedTestBus(const std::vector<SimulatedDeviceOptions>& devices)
    : CSimulatedTestBus(MakeDevices(devices)) {}

// The base bus gets the same objects upcast to CSimulatedDevice, while m_testDevices keeps them
// typed.
CSimulatedTestBus::CSimulatedTestBus(std::vector<std::shared_ptr<CSimulatedTestDevice>> devices)
    : CSimulatedBus(std::vector<std::shared_ptr<CSimulatedDevice>>(devices.begin(), devices.end())),
      m_testDevices(std::move(devices)) {}

std::shared_ptr<CSimulatedTestDevice> CSimulatedTestBus::Device(std::size_t index) const {
    // An index past the end gives nullptr rather than failing.
    return index < m_testDevices.size() ? m_testDevices[index] : nullptr;
}

}  // namespace zav::d2xx
