/*
 * Implements the simulated chip and driver that sit over CSimulatedFirmware, and the bus that
 * lists and opens the devices. Each driver call takes the device's mutex and goes through Enter,
 * which fails with FT_IO_ERROR when the device is unplugged or a hook injects a failure, and
 * otherwise spends one call's cost on the current clock. Written bytes reach the firmware one at a
 * time through Command. Transmit cuts the firmware's outputs into packets in m_inFlight, and Pump
 * moves one packet per call into m_rx, which Read and GetQueueStatus drain. CSimulatedPort
 * forwards each port call to a shared device and clears the open flag when it is destroyed, so
 * TryOpen admits one port per device at a time.
 */
#include "platform/d2xx/SimulatedBus.h"

#include <algorithm>
#include <limits>

#include "platform/thread/PerformanceCounter.h"

namespace zav::d2xx {
namespace {

// Host-visible timing of the simulated chip.
constexpr int64_t kCallCostNs = 20000;    // what one driver call takes
// WaitForMore returns this gap whenever packets are in flight, so a Read that finds its queue
// short sleeps one gap (never past its deadline) before the next Pump.
constexpr int64_t kPacketGapNs = 125000;  // between two packets of bytes in flight
// Limits only the stream bytes that GetQueueStatus adds to its count; bytes already in m_rx are
// always counted in full.
constexpr int64_t kQueueReportCap = 65536;
// Replies other than a tail travel in packets of this size, so a 1024-byte reply arrives as two
// packets and a 6-byte reply as one.
constexpr std::size_t kReplyPacket = 512;
// Tail packets are 1 to 64 bytes long, from 1 + Next() % 64.
constexpr int kMaxTailPacket = 64;
// Only the reply to this command byte may be split across packets by IdentifySplit.
constexpr uint8_t kIdentify = 0x60;

// The port of an opened simulated device.
class CSimulatedPort final : public IPort {
  public:
    // The port shares ownership of the device, so the device lives at least as long as any open
    // port to it.
    explicit CSimulatedPort(std::shared_ptr<CSimulatedDevice> device)
        : m_device(std::move(device)) {}
    // Clearing m_open here is what lets the bus open the same device again after the handle is
    // closed.
    ~CSimulatedPort() override { m_device->CloseByHost(); }
    CSimulatedPort(const CSimulatedPort&) = delete;
    CSimulatedPort& operator=(const CSimulatedPort&) = delete;

    FT_STATUS GetDeviceInfo(FT_DWORD* type, FT_DWORD* id, std::string* serial,
                            std::string* description) override {
        return m_device->GetDeviceInfo(type, id, serial, description);
    }
    FT_STATUS SetBitMode(uint8_t mask, uint8_t mode) override {
        return m_device->SetBitMode(mask, mode);
    }
    FT_STATUS SetTimeouts(FT_DWORD readMs, FT_DWORD writeMs) override {
        return m_device->SetTimeouts(readMs, writeMs);
    }
    FT_STATUS SetDeadmanTimeout(FT_DWORD ms) override { return m_device->SetDeadmanTimeout(ms); }
    FT_STATUS SetLatencyTimer(uint8_t ms) override { return m_device->SetLatencyTimer(ms); }
    FT_STATUS SetUSBParameters(FT_DWORD inSize, FT_DWORD outSize) override {
        return m_device->SetUSBParameters(inSize, outSize);
    }
    FT_STATUS SetFlowControl(uint16_t mode) override { return m_device->SetFlowControl(mode); }
    FT_STATUS Write(const uint8_t* buffer, FT_DWORD count, FT_DWORD* written) override {
        return m_device->Write(buffer, count, written);
    }
    FT_STATUS Read(uint8_t* buffer, FT_DWORD count, FT_DWORD* returned) override {
        return m_device->Read(buffer, count, returned);
    }
    FT_STATUS GetQueueStatus(FT_DWORD* rxBytes) override {
        return m_device->GetQueueStatus(rxBytes);
    }
    FT_STATUS Purge(FT_DWORD mask) override { return m_device->Purge(mask); }
    FT_STATUS ResetDevice() override { return m_device->ResetDevice(); }

  private:
    std::shared_ptr<CSimulatedDevice> m_device;
};

}  // namespace

// The packet-size generator is seeded from the firmware's seed, so equal seeds give the same tail
// packet sizes on every run.
CSimulatedDevice::CSimulatedDevice(SimulatedDeviceOptions options)
    : m_options(std::move(options)),
      m_firmware(m_options),
      m_packetSizes(m_firmware.Seed() ^ 0xC3A5C85C97CB3127ull) {}

// ----- Inspection

bool CSimulatedDevice::Streaming() const {
    std::lock_guard lock(m_mutex);
    return m_firmware.Streaming();
}

bool CSimulatedDevice::Unplugged() const {
    std::lock_guard lock(m_mutex);
    return m_unplugged;
}

bool CSimulatedDevice::IsOpen() const {
    std::lock_guard lock(m_mutex);
    return m_open;
}

CSimulatedDevice::Settings CSimulatedDevice::CurrentSettings() const {
    std::lock_guard lock(m_mutex);
    return m_settings;
}

// ----- The chip

void CSimulatedDevice::Unplug() {
    std::lock_guard lock(m_mutex);
    m_unplugged = true;
}

// Every caller already holds m_mutex. The unplugged check comes first, so FailsCall is not
// consulted for a device that is gone, and the call cost is spent only when the call goes ahead.
bool CSimulatedDevice::Enter(SimCall call) {
    if (m_unplugged || FailsCall(call)) {
        return false;
    }
    CurrentClock().Spend(kCallCostNs);
    return true;
}

bool CSimulatedDevice::TryOpen() {
    std::lock_guard lock(m_mutex);
    // Enter runs first, so an unplugged device or an injected Open failure is refused before the
    // busy and open checks. A busy device and one that already has a port are both refused, which
    // gives one owner at a time.
    if (!Enter(SimCall::Open) || m_options.busy || m_open) {
        return false;
    }
    m_open = true;
    return true;
}

void CSimulatedDevice::CloseByHost() {
    std::lock_guard lock(m_mutex);
    m_open = false;
}

// Packets in flight mean the next one comes after one gap. Otherwise the firmware judges from the
// missing count and the time how long the stream needs. The header gives 0 as the value for
// nothing more coming.
int64_t CSimulatedDevice::WaitForMore(int64_t missing) const {
    if (!m_inFlight.empty()) {
        return kPacketGapNs;
    }
    return m_firmware.StreamWait(missing, CurrentClock().Now());
}

// Only one packet moves per call, so each Read pass and each GetQueueStatus advances the bytes in
// flight by a single packet.
void CSimulatedDevice::Pump() {
    if (!m_inFlight.empty()) {
        const std::vector<uint8_t>& packet = m_inFlight.front();
        m_rx.insert(m_rx.end(), packet.begin(), packet.end());
        m_inFlight.pop_front();
    }
}

void CSimulatedDevice::Transmit(const CSimulatedFirmware::Output& output) {
    const std::vector<uint8_t>& bytes = output.bytes;
    std::size_t at = 0;
    if (output.kind == CSimulatedFirmware::Output::Kind::Tail) {
        // The chip's buffers hand the tail over in packets of varying size.
        while (at < bytes.size()) {
            // Example: when Next() % 64 is 9, the packet holds 10 bytes. The last packet is
            // clipped to whatever remains of the tail.
            const std::size_t size =
                std::min<std::size_t>(bytes.size() - at, 1 + m_packetSizes.Next() % kMaxTailPacket);
            m_inFlight.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
            at += size;
        }
        return;
    }
    if (output.command == kIdentify) {
        if (const std::size_t split = IdentifySplit(); split > 0) {
            // The first part travels with the packet before it, the rest in a packet of its
            // own.
            const std::size_t first = std::min<std::size_t>(split, bytes.size() - 1);
            // With nothing in flight there is no packet to join, so an empty one is started to
            // carry the first part.
            if (m_inFlight.empty()) {
                m_inFlight.emplace_back();
            }
            m_inFlight.back().insert(m_inFlight.back().end(), bytes.begin(),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(first));
            at = first;
        }
    }
    // Whatever the split left, or the whole reply, goes out in packets of at most 512 bytes.
    while (at < bytes.size()) {
        const std::size_t size = std::min(kReplyPacket, bytes.size() - at);
        m_inFlight.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
}

// The hook can drop the byte before the firmware sees it. Otherwise the firmware may produce
// several outputs, and each one is transmitted in the order it was taken.
void CSimulatedDevice::Command(uint8_t command) {
    if (!HearsCommand(command)) {
        return;
    }
    m_firmware.Receive(command, CurrentClock().Now());
    while (const auto output = m_firmware.TakeOutput()) {
        Transmit(*output);
    }
}

// Every command byte is handled under the lock before returning, so any replies are already in
// flight when Write reports the full count as written.
FT_STATUS CSimulatedDevice::Write(const uint8_t* buffer, FT_DWORD count, FT_DWORD* written) {
    std::lock_guard lock(m_mutex);
    if (!Enter(SimCall::Write)) {
        return FT_IO_ERROR;
    }
    for (FT_DWORD i = 0; i < count; ++i) {
        Command(buffer[i]);
    }
    *written = count;
    return FT_OK;
}

// Loops until `count` bytes are delivered or the deadline passes. Each pass pumps one packet when
// m_rx is empty, copies from m_rx, and reads stream bytes only when no reply bytes are left.
// Between passes it sleeps with the lock released.
FT_STATUS CSimulatedDevice::Read(uint8_t* buffer, FT_DWORD count, FT_DWORD* returned) {
    Lock lock(m_mutex);
    if (!Enter(SimCall::Read)) {
        return FT_IO_ERROR;
    }
    IClock& clock = CurrentClock();
    // A zero setting means no time-out. Using half of the maximum keeps Now() + timeout from
    // overflowing int64.
    const int64_t timeout = m_settings.readTimeoutMs == 0
                                ? std::numeric_limits<int64_t>::max() / 2
                                : static_cast<int64_t>(m_settings.readTimeoutMs) * 1000000;
    const int64_t deadline = clock.Now() + timeout;
    int64_t got = 0;
    const auto wanted = static_cast<int64_t>(count);
    for (;;) {
        if (m_rx.empty()) {
            Pump();
        }
        const int64_t fromQueue =
            std::min<int64_t>(wanted - got, static_cast<int64_t>(m_rx.size()));
        std::copy_n(m_rx.begin(), fromQueue, buffer + got);
        m_rx.erase(m_rx.begin(), m_rx.begin() + fromQueue);
        got += fromQueue;
        // Stream bytes are only read once nothing is queued or in flight, so replies and the tail
        // always reach the host before the stream continues. They are written straight into the
        // caller's buffer, without passing through m_rx.
        if (got < wanted && m_rx.empty() && m_inFlight.empty()) {
            // Everything the firmware queued is in flight: the stream comes next.
            got += m_firmware.SendStream(buffer + got, wanted - got, clock.Now());
            // A firmware-scheduled unplug takes effect right after the bytes it allowed. With
            // unplug=1000, a read of 600 after an earlier 600 returns 400 bytes and FT_IO_ERROR.
            if (m_firmware.UnplugDue()) {
                m_unplugged = true;
            }
        }
        *returned = static_cast<FT_DWORD>(got);
        // *returned was set above, so a failed read still reports the bytes it delivered.
        if (m_unplugged) {
            return FT_IO_ERROR;
        }
        const int64_t now = clock.Now();
        // When the deadline passes the read ends short but still returns FT_OK.
        if (got == wanted || now >= deadline) {
            return FT_OK;
        }
        int64_t wait = WaitForMore(wanted - got);
        // A wait of 0 means nothing more can come, so the read sleeps until its deadline. Example:
        // packets in flight with 50 ms left gives a sleep of 125 µs.
        wait = wait > 0 ? std::min(wait, deadline - now) : deadline - now;
        // The lock is released for the sleep so that other calls, such as a Write from another
        // thread, can run. Under a virtual clock the sleep only advances time.
        lock.unlock();
        clock.SleepFor(wait);
        lock.lock();
    }
}

FT_STATUS CSimulatedDevice::GetQueueStatus(FT_DWORD* rxBytes) {
    std::lock_guard lock(m_mutex);
    if (!Enter(SimCall::QueueStatus)) {
        return FT_IO_ERROR;
    }
    // Each status call pumps one packet first, so polling the status alone moves bytes in flight
    // into the queue.
    Pump();
    int64_t queued = static_cast<int64_t>(m_rx.size());
    // Generation 1 sends stream bytes only as the host asks for them.
    if (m_firmware.Generation() >= 2 && m_inFlight.empty()) {
        queued += std::min(kQueueReportCap, m_firmware.StreamAvailable(CurrentClock().Now()));
    }
    *rxBytes = static_cast<FT_DWORD>(queued);
    return FT_OK;
}

FT_STATUS CSimulatedDevice::GetDeviceInfo(FT_DWORD* type, FT_DWORD* id, std::string* serial,
                                          std::string* description) {
    std::lock_guard lock(m_mutex);
    if (!Enter(SimCall::DeviceInfo)) {
        return FT_IO_ERROR;
    }
    // Generation 4 and later report a different type and id from earlier generations.
    const bool fast = m_firmware.Generation() >= 4;
    *type = fast ? 6 : 5;
    *id = fast ? 0x04036014u : 0x04036001u;
    *serial = m_options.serial;
    *description = "ZAV random number generator (simulated)";
    return FT_OK;
}

FT_STATUS CSimulatedDevice::SetBitMode(uint8_t /*mask*/, uint8_t mode) {
    // ChangeSetting does not go through Enter, so settings cost no clock time and ignore
    // FailsCall; only an unplugged device fails them.
    return ChangeSetting([&] {
        // Only the chips of generations 4 and 5 have the synchronous FIFO.
        if (mode != FT_BITMODE_RESET &&
            !(mode == FT_BITMODE_SYNC_FIFO && m_firmware.Generation() >= 4)) {
            return FT_INVALID_PARAMETER;
        }
        m_settings.bitMode = mode;
        return FT_OK;
    });
}

FT_STATUS CSimulatedDevice::SetTimeouts(FT_DWORD readMs, FT_DWORD writeMs) {
    return ChangeSetting([&] {
        m_settings.readTimeoutMs = readMs;
        m_settings.writeTimeoutMs = writeMs;
        return FT_OK;
    });
}

FT_STATUS CSimulatedDevice::SetDeadmanTimeout(FT_DWORD ms) {
    return ChangeSetting([&] {
        m_settings.deadmanMs = ms;
        return FT_OK;
    });
}

FT_STATUS CSimulatedDevice::SetLatencyTimer(uint8_t ms) {
    return ChangeSetting([&] {
        // A latency of 0 is refused and leaves the setting unchanged.
        if (ms < 1) {
            return FT_INVALID_PARAMETER;
        }
        m_settings.latencyMs = ms;
        return FT_OK;
    });
}

FT_STATUS CSimulatedDevice::SetUSBParameters(FT_DWORD inSize, FT_DWORD /*outSize*/) {
    return ChangeSetting([&] {
        // The chips of generations 1 to 3 take IN transfers of at most 1024 bytes.
        const FT_DWORD limit = m_firmware.Generation() >= 4 ? 65536 : 1024;
        // An inSize of 0 is accepted and keeps the current size. Example: 1000 is refused because
        // it is not a multiple of 64, and 65536 is accepted only from generation 4 on.
        if (inSize != 0 && (inSize % 64 != 0 || inSize > limit)) {
            return FT_INVALID_PARAMETER;
        }
        if (inSize != 0) {
            m_settings.transferSize = inSize;
        }
        return FT_OK;
    });
}

FT_STATUS CSimulatedDevice::SetFlowControl(uint16_t mode) {
    return ChangeSetting([&] {
        m_settings.flowControl = mode;
        return FT_OK;
    });
}

FT_STATUS CSimulatedDevice::Purge(FT_DWORD mask) {
    std::lock_guard lock(m_mutex);
    // Like the settings, Purge checks only for an unplugged device, not FailsCall.
    if (m_unplugged) {
        return FT_IO_ERROR;
    }
    CurrentClock().Spend(kCallCostNs);
    if ((mask & FT_PURGE_RX) != 0) {
        m_rx.clear();  // bytes still on their way arrive later
    }
    return FT_OK;
}

// A reset returns the firmware and settings to their defaults and drops both the queue and the
// bytes in flight. Unlike most calls it spends no clock time.
FT_STATUS CSimulatedDevice::ResetDevice() {
    std::lock_guard lock(m_mutex);
    if (m_unplugged) {
        return FT_IO_ERROR;
    }
    m_firmware.Reset();
    m_rx.clear();
    m_inFlight.clear();
    m_settings = Settings{};
    return FT_OK;
}

// ----- The bus

CSimulatedBus::CSimulatedBus(const std::vector<SimulatedDeviceOptions>& devices) {
    // Each options entry becomes its own device, kept in the given order.
    for (const SimulatedDeviceOptions& options : devices) {
        m_devices.push_back(std::make_shared<CSimulatedDevice>(options));
    }
}

CSimulatedBus::CSimulatedBus(std::vector<std::shared_ptr<CSimulatedDevice>> devices)
    : m_devices(std::move(devices)) {}

// Indices count only the devices still attached. If device 0 is unplugged, index 0 then names the
// device that was listed second.
std::vector<std::shared_ptr<CSimulatedDevice>> CSimulatedBus::Attached() const {
    std::vector<std::shared_ptr<CSimulatedDevice>> attached;
    for (const auto& device : m_devices) {
        if (!device->Unplugged()) {
            attached.push_back(device);
        }
    }
    return attached;
}

FT_STATUS CSimulatedBus::Count(FT_DWORD* count) {
    *count = static_cast<FT_DWORD>(Attached().size());
    return FT_OK;
}

FT_STATUS CSimulatedBus::Serial(FT_DWORD index, std::string* serial) {
    const auto attached = Attached();
    if (index >= attached.size()) {
        return FT_DEVICE_NOT_FOUND;
    }
    *serial = attached[index]->Serial();
    return FT_OK;
}

FT_STATUS CSimulatedBus::Open(FT_DWORD index, std::unique_ptr<IPort>* port) {
    const auto attached = Attached();
    if (index >= attached.size()) {
        return FT_DEVICE_NOT_FOUND;
    }
    // Busy, already open, unplugged and injected Open failures are all reported as
    // FT_DEVICE_NOT_OPENED.
    if (!attached[index]->TryOpen()) {
        return FT_DEVICE_NOT_OPENED;
    }
    *port = std::make_unique<CSimulatedPort>(attached[index]);
    return FT_OK;
}

}  // namespace zav::d2xx
