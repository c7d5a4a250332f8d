#include "SimulatedBus.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "PerformanceCounter.h"

namespace zav::d2xx {
namespace {

// Host-visible timing of the simulated chip.
constexpr int64_t kCallCostNs = 20000;    // what one driver call takes
constexpr int64_t kPacketGapNs = 125000;  // between two packets of bytes in flight
constexpr double kCreditCap = 4 << 20;    // stream bytes the chip and driver buffer
constexpr int64_t kQueueReportCap = 65536;
constexpr std::size_t kReplyPacket = 512;
constexpr int kMaxTailBytes = 600;  // random bytes after the stop command, at most
constexpr int kMaxTailPacket = 64;

constexpr uint8_t kIdentify = 0x60;
constexpr uint8_t kStartStream = 0x96;
constexpr uint8_t kStopStream = 0xE0;
constexpr uint8_t kHealth = 0xB0;
constexpr uint8_t kGenerationFiveDiagnostic = 0x19;

// The firmware's reply lengths by command byte.
std::size_t ReplyLength(uint8_t command) {
    if (command == 0x00 || command == kStartStream || command >= 0xC0) {
        return 0;
    }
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

uint64_t SplitMix64(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint32_t Fnv1a(std::string_view text) {
    uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    }
    return hash;
}

// Joins texts. Not inlined: GCC 12 reports a false overlap in inlined string appends.
[[gnu::noinline]] std::string Join(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const std::string_view part : parts) {
        text.append(part.data(), part.size());
    }
    return text;
}

template <typename T>
bool ParseNumber(std::string_view text, T* value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    return ec == std::errc() && ptr == end;
}

bool ParseOption(std::string_view option, SimulatedDeviceOptions* device, std::string* error) {
    const std::size_t eq = option.find('=');
    const std::string_view name = option.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? "" : option.substr(eq + 1);
    const bool hasValue = eq != std::string_view::npos;
    bool ok = true;
    if (name == "busy" && !hasValue) {
        device->busy = true;
    } else if (name == "healthfail") {
        device->healthFailAfter = kDefaultHealthFailBytes;
        ok = !hasValue ||
             (ParseNumber(value, &device->healthFailAfter) && device->healthFailAfter >= 0);
    } else if (name == "bias" && hasValue) {
        ok = ParseNumber(value, &device->bias) && device->bias >= 0 && device->bias <= 1;
    } else if (name == "unplug" && hasValue) {
        ok = ParseNumber(value, &device->unplugAfter) && device->unplugAfter >= 0;
    } else if (name == "rate" && hasValue) {
        ok = ParseNumber(value, &device->rate) && device->rate >= 0 && std::isfinite(device->rate);
    } else if (name == "seed" && hasValue) {
        uint64_t seed = 0;
        ok = ParseNumber(value, &seed);
        device->seed = seed;
    } else {
        *error = Join({"unknown option '", option, "' of ", device->serial,
                       " (busy, bias=P, unplug=BYTES, healthfail[=BYTES], "
                       "rate=BYTES_PER_SECOND, seed=N)"});
        return false;
    }
    if (!ok) {
        *error = Join({"bad value in '", option, "' of ", device->serial});
    }
    return ok;
}

bool ParseDevice(std::string_view item, SimulatedDeviceOptions* device, std::string* error) {
    std::size_t colon = item.find(':');
    device->serial = std::string(item.substr(0, colon));
    const bool printable = std::all_of(device->serial.begin(), device->serial.end(),
                                       [](char c) { return c > ' ' && c < 0x7F; });
    if (device->serial.empty() || device->serial.size() > 16 || !printable) {
        *error = Join(
            {"'", item, "' does not start with a serial number of 1 to 16 printable characters"});
        return false;
    }
    while (colon != std::string_view::npos) {
        const std::size_t next = item.find(':', colon + 1);
        if (!ParseOption(item.substr(colon + 1, next - colon - 1), device, error)) {
            return false;
        }
        colon = next;
    }
    return true;
}

// The port of an opened simulated device.
class CSimulatedPort final : public IPort {
  public:
    explicit CSimulatedPort(std::shared_ptr<CSimulatedDevice> device)
        : m_device(std::move(device)) {}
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

bool ParseSimulatorDevices(std::string_view description,
                           std::vector<SimulatedDeviceOptions>* devices, std::string* error) {
    devices->clear();
    if (description.empty()) {
        return true;  // a bus without devices
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = description.find(',', start);
        SimulatedDeviceOptions device;
        if (!ParseDevice(description.substr(start, comma - start), &device, error)) {
            devices->clear();
            return false;
        }
        devices->push_back(std::move(device));
        if (comma == std::string_view::npos) {
            return true;
        }
        start = comma + 1;
    }
}

int SimulatedGeneration(std::string_view serial) {
    const signed char c = serial.size() > 3 ? static_cast<signed char>(serial[3]) : 0;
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

// ----- The generator behind the stream

CSimulatedDevice::CRandom::CRandom(uint64_t seed) {
    for (uint64_t& s : m_s) {
        s = SplitMix64(seed);
    }
}

uint64_t CSimulatedDevice::CRandom::Next() {
    const auto rotl = [](uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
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

namespace {
uint64_t SeedOf(const SimulatedDeviceOptions& options) {
    if (options.seed) {
        return *options.seed;
    }
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
}
}  // namespace

CSimulatedDevice::CSimulatedDevice(SimulatedDeviceOptions options)
    : m_options(std::move(options)),
      m_generation(SimulatedGeneration(m_options.serial)),
      m_stream(SeedOf(m_options)),
      m_aux(m_stream.Next()),
      m_oneThreshold(static_cast<uint64_t>(std::llround(m_options.bias * 4294967296.0))) {
    const uint32_t hash = Fnv1a(m_options.serial);
    m_identify = {0x5A,
                  static_cast<uint8_t>(m_generation),
                  static_cast<uint8_t>(hash),
                  static_cast<uint8_t>(hash >> 8),
                  static_cast<uint8_t>(hash >> 16),
                  static_cast<uint8_t>(hash >> 24)};
    if (m_options.healthFailAfter >= 0) {
        m_healthFailed = true;
        m_streamLimit = m_options.healthFailAfter;
    }
}

void CSimulatedDevice::Generate(uint8_t* buffer, int64_t count) {
    m_streamSent += count;
    if (m_oneThreshold == uint64_t{1} << 31) {
        // Unbiased: the generator's words, byte by byte, the same whatever the read sizes.
        int64_t i = 0;
        for (; i < count && m_wordBytes > 0; ++i, --m_wordBytes) {
            buffer[i] = static_cast<uint8_t>(m_word >> (8 * (8 - m_wordBytes)));
        }
        for (; i + 8 <= count; i += 8) {
            const uint64_t word = m_stream.Next();
            std::memcpy(buffer + i, &word, 8);  // little-endian machine
        }
        if (i < count) {
            m_word = m_stream.Next();
            m_wordBytes = 8;
            for (; i < count; ++i, --m_wordBytes) {
                buffer[i] = static_cast<uint8_t>(m_word >> (8 * (8 - m_wordBytes)));
            }
        }
        return;
    }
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

// ----- Fault injection and inspection

void CSimulatedDevice::FailCalls(SimCall call, int count) {
    std::lock_guard lock(m_mutex);
    m_failures[static_cast<std::size_t>(call)] = count;
}

void CSimulatedDevice::MakeIdentifyUnstableFor(double seconds) {
    std::lock_guard lock(m_mutex);
    m_unstableUntil = CurrentClock().Now() + static_cast<int64_t>(seconds * 1e9);
}

void CSimulatedDevice::SplitNextIdentify(int first) {
    std::lock_guard lock(m_mutex);
    m_splitNext = first;
}

void CSimulatedDevice::SetSilent(bool silent) {
    std::lock_guard lock(m_mutex);
    m_silent = silent;
}

void CSimulatedDevice::Unplug() {
    std::lock_guard lock(m_mutex);
    m_unplugged = true;
}

void CSimulatedDevice::FailHealth(int64_t bytes) {
    std::lock_guard lock(m_mutex);
    m_healthFailed = true;
    m_streamLimit = m_streamSent + bytes;
}

std::vector<uint8_t> CSimulatedDevice::Written() const {
    std::lock_guard lock(m_mutex);
    return m_written;
}

void CSimulatedDevice::ClearWritten() {
    std::lock_guard lock(m_mutex);
    m_written.clear();
}

bool CSimulatedDevice::Streaming() const {
    std::lock_guard lock(m_mutex);
    return m_streaming;
}

bool CSimulatedDevice::Unplugged() const {
    std::lock_guard lock(m_mutex);
    return m_unplugged;
}

bool CSimulatedDevice::IsOpen() const {
    std::lock_guard lock(m_mutex);
    return m_open;
}

int CSimulatedDevice::SplitIdentifiesDelivered() const {
    std::lock_guard lock(m_mutex);
    return m_splitsDelivered;
}

CSimulatedDevice::Settings CSimulatedDevice::CurrentSettings() const {
    std::lock_guard lock(m_mutex);
    return m_settings;
}

// ----- The chip and its firmware

bool CSimulatedDevice::Enter(SimCall call) {
    if (m_unplugged) {
        return false;
    }
    int& failures = m_failures[static_cast<std::size_t>(call)];
    if (failures != 0) {
        if (failures > 0) {
            --failures;
        }
        return false;
    }
    CurrentClock().Spend(kCallCostNs);
    return true;
}

bool CSimulatedDevice::TryOpen() {
    std::lock_guard lock(m_mutex);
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

int64_t CSimulatedDevice::Allowance() const {
    int64_t allowance = std::numeric_limits<int64_t>::max();
    if (m_streamLimit >= 0) {
        allowance = std::max<int64_t>(0, m_streamLimit - m_streamSent);
    }
    if (m_options.unplugAfter >= 0) {
        allowance = std::min(allowance, std::max<int64_t>(0, m_options.unplugAfter - m_streamSent));
    }
    return allowance;
}

int64_t CSimulatedDevice::AvailableStream() {
    if (!m_streaming) {
        return 0;
    }
    if (m_options.rate <= 0) {
        return Allowance();
    }
    const int64_t now = CurrentClock().Now();
    m_credit = std::min(kCreditCap,
                        m_credit + static_cast<double>(now - m_lastAccrual) * m_options.rate / 1e9);
    m_lastAccrual = now;
    return std::min(static_cast<int64_t>(m_credit), Allowance());
}

int64_t CSimulatedDevice::WaitForMore(int64_t missing) const {
    if (!m_inFlight.empty()) {
        return kPacketGapNs;
    }
    if (!m_streaming || m_options.rate <= 0 || Allowance() == 0) {
        return 0;  // nothing more will come
    }
    const double bytes = static_cast<double>(std::min(missing, Allowance())) - m_credit;
    return std::max<int64_t>(1000, static_cast<int64_t>(std::ceil(bytes / m_options.rate * 1e9)));
}

void CSimulatedDevice::Pump() {
    if (!m_inFlight.empty()) {
        const std::vector<uint8_t>& packet = m_inFlight.front();
        m_rx.insert(m_rx.end(), packet.begin(), packet.end());
        m_inFlight.pop_front();
    }
}

void CSimulatedDevice::StopStreaming(bool withTail) {
    m_streaming = false;
    if (!withTail) {
        return;
    }
    // The chip's buffers still hold stream bytes that reach the host in packets.
    int64_t tail =
        std::min<int64_t>(8 + static_cast<int64_t>(m_aux.Next() % kMaxTailBytes), Allowance());
    while (tail > 0) {
        const int64_t size =
            std::min<int64_t>(tail, 1 + static_cast<int64_t>(m_aux.Next() % kMaxTailPacket));
        std::vector<uint8_t> packet(static_cast<std::size_t>(size));
        Generate(packet.data(), size);
        m_inFlight.push_back(std::move(packet));
        tail -= size;
    }
}

float CSimulatedDevice::StatisticOf(uint8_t command) {
    // Small noise around the ideal value, the bias follows the stream's.
    const double noise = (static_cast<double>(m_aux.Next() >> 11) * 0x1.0p-53 - 0.5) * 0.002;
    const double deviation = std::abs(m_options.bias - 0.5);
    switch (command & 0x0F) {
        case 1:
            return static_cast<float>(m_options.bias + noise);
        case 3:
            return static_cast<float>(0.5 + deviation + std::abs(noise));
        default:
            return static_cast<float>(0.5 + noise);
    }
}

std::vector<uint8_t> CSimulatedDevice::ReplyOf(uint8_t command) {
    std::vector<uint8_t> reply(ReplyLength(command));
    if (command == kGenerationFiveDiagnostic && m_generation < 5) {
        return {};  // unknown to this firmware
    }
    const bool statistic =
        (command >= 0xA1 && command <= 0xA3) || ((command & 0x0F) >= 1 && (command & 0x0F) <= 3 &&
                                                 (command >> 4) >= 7 && (command >> 4) <= 9);
    if (command == kIdentify) {
        std::copy(m_identify.begin(), m_identify.end(), reply.begin());
        if (CurrentClock().Now() < m_unstableUntil) {
            reply[5] ^= static_cast<uint8_t>(1 + m_identifyCount++ % 255);
        }
    } else if (command == kHealth) {
        reply[0] = m_healthFailed ? 0x04 : 0x00;
    } else if (statistic && m_generation >= 2) {
        const float value = StatisticOf(command);
        std::memcpy(reply.data(), &value, 4);
    } else {
        for (uint8_t& b : reply) {
            b = static_cast<uint8_t>(m_aux.Next() >> 56);
        }
    }
    return reply;
}

void CSimulatedDevice::QueueReply(uint8_t command) {
    std::vector<uint8_t> reply = ReplyOf(command);
    std::size_t at = 0;
    if (command == kIdentify && m_splitNext > 0) {
        // The first part travels with the packet before it, the rest in a packet of its own.
        const std::size_t first = std::min<std::size_t>(m_splitNext, reply.size() - 1);
        if (m_inFlight.empty()) {
            m_inFlight.emplace_back();
        }
        m_inFlight.back().insert(m_inFlight.back().end(), reply.begin(),
                                 reply.begin() + static_cast<std::ptrdiff_t>(first));
        at = first;
        m_splitNext = 0;
        ++m_splitsDelivered;
    }
    while (at < reply.size()) {
        const std::size_t size = std::min(kReplyPacket, reply.size() - at);
        m_inFlight.emplace_back(reply.begin() + static_cast<std::ptrdiff_t>(at),
                                reply.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
}

void CSimulatedDevice::Command(uint8_t command) {
    m_written.push_back(command);
    if (m_silent) {
        return;
    }
    if (command == kStartStream) {
        if (!m_streaming) {
            m_streaming = true;
            m_credit = 0;
            m_lastAccrual = CurrentClock().Now();
        }
        return;
    }
    if (command == kStopStream) {
        // Generation 1 knows no stop command.
        if (m_generation >= 2 && m_streaming) {
            StopStreaming(true);
        }
        return;
    }
    if (m_streaming) {
        StopStreaming(m_generation >= 2);
    }
    QueueReply(command);
}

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

FT_STATUS CSimulatedDevice::Read(uint8_t* buffer, FT_DWORD count, FT_DWORD* returned) {
    Lock lock(m_mutex);
    if (!Enter(SimCall::Read)) {
        return FT_IO_ERROR;
    }
    IClock& clock = CurrentClock();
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
        if (got < wanted && m_rx.empty() && m_inFlight.empty()) {
            const int64_t n = std::min(wanted - got, AvailableStream());
            Generate(buffer + got, n);
            m_credit -= static_cast<double>(n);
            got += n;
            if (m_options.unplugAfter >= 0 && m_streamSent >= m_options.unplugAfter) {
                m_unplugged = true;
            }
        }
        *returned = static_cast<FT_DWORD>(got);
        if (m_unplugged) {
            return FT_IO_ERROR;
        }
        const int64_t now = clock.Now();
        if (got == wanted || now >= deadline) {
            return FT_OK;
        }
        int64_t wait = WaitForMore(wanted - got);
        wait = wait > 0 ? std::min(wait, deadline - now) : deadline - now;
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
    Pump();
    int64_t queued = static_cast<int64_t>(m_rx.size());
    // Generation 1 sends stream bytes only as the host asks for them.
    if (m_generation >= 2 && m_inFlight.empty()) {
        queued += std::min(kQueueReportCap, AvailableStream());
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
    *type = m_generation >= 4 ? 6 : 5;
    *id = m_generation >= 4 ? 0x04036014u : 0x04036001u;
    *serial = m_options.serial;
    *description = "ZAV random number generator (simulated)";
    return FT_OK;
}

FT_STATUS CSimulatedDevice::SetBitMode(uint8_t /*mask*/, uint8_t mode) {
    return ChangeSetting([&] {
        // Only the chips of generations 4 and 5 have the synchronous FIFO.
        if (mode != FT_BITMODE_RESET && !(mode == FT_BITMODE_SYNC_FIFO && m_generation >= 4)) {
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
        const FT_DWORD limit = m_generation >= 4 ? 65536 : 1024;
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
    if (m_unplugged) {
        return FT_IO_ERROR;
    }
    CurrentClock().Spend(kCallCostNs);
    if ((mask & FT_PURGE_RX) != 0) {
        m_rx.clear();  // bytes still on their way arrive later
    }
    return FT_OK;
}

FT_STATUS CSimulatedDevice::ResetDevice() {
    std::lock_guard lock(m_mutex);
    if (m_unplugged) {
        return FT_IO_ERROR;
    }
    m_streaming = false;
    m_rx.clear();
    m_inFlight.clear();
    m_settings = Settings{};
    return FT_OK;
}

// ----- The bus

CSimulatedBus::CSimulatedBus(const std::vector<SimulatedDeviceOptions>& devices) {
    for (const SimulatedDeviceOptions& options : devices) {
        m_devices.push_back(std::make_shared<CSimulatedDevice>(options));
    }
}

std::shared_ptr<CSimulatedDevice> CSimulatedBus::Device(std::size_t index) const {
    return index < m_devices.size() ? m_devices[index] : nullptr;
}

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
    if (!attached[index]->TryOpen()) {
        return FT_DEVICE_NOT_OPENED;
    }
    *port = std::make_unique<CSimulatedPort>(attached[index]);
    return FT_OK;
}

}  // namespace zav::d2xx
