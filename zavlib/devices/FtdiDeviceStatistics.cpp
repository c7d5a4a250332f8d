// The on-board statistics and the diagnostic commands of the USB generator.

#include <cstring>

#include "zavlib/devices/FtdiDevice.h"
#include "zavlib/devices/UsbLogic.h"
#include "zavlib/status/DeviceStatus.h"

namespace {

constexpr int kRuntimeInfoFloats = 17;
constexpr uint8_t kGenerationFiveDiagnostic = 0x19;
constexpr int32_t kLongReply = 128;

uint8_t* BytesOf(float* slot) {
    return reinterpret_cast<uint8_t*>(slot);
}

}  // namespace

void FtdiDevice::GetRuntimeInfo(float* out) {
    std::lock_guard lock(m_lock);
    // Initial values: status 1, and per group entropy, predictability and bias 0, first-order
    // autocorrelation 1.
    out[0] = 1.0f;
    for (int i = 1; i < kRuntimeInfoFloats; ++i) {
        out[i] = (i % 4 == 0) ? 1.0f : 0.0f;
    }
    if (m_generation < 2) {
        SetStatus(ZAV_E_STATS_UNSUPPORTED);  // sticks only over success
        return;
    }
    StopStream();

    uint8_t health[4] = {};
    Command(CMD_HEALTH, health);
    out[0] = (health[0] & kHealthFailedBit) != 0 ? -1.0f : 0.0f;

    Command(0xA1, BytesOf(&out[3]));
    Command(0xA2, BytesOf(&out[4]));
    Command(0xA3, BytesOf(&out[2]));
    out[1] = static_cast<float>(BinaryEntropy(out[2]));
    for (int k = 0; k < 3; ++k) {
        const auto base = static_cast<uint8_t>(0x71 + 16 * k);
        Command(base, BytesOf(&out[7 + 4 * k]));
        Command(static_cast<uint8_t>(base + 1), BytesOf(&out[8 + 4 * k]));
        Command(static_cast<uint8_t>(base + 2), BytesOf(&out[6 + 4 * k]));
        out[5 + 4 * k] = static_cast<float>(BinaryEntropy(out[6 + 4 * k]));
    }
}

void FtdiDevice::GetDiagnostics(int32_t code, uint8_t* buffer) {
    std::lock_guard lock(m_lock);
    const auto c = static_cast<uint8_t>(code & 0xFF);
    if (m_generation < 3 || (c == kGenerationFiveDiagnostic && m_generation < 5)) {
        SetStatus(ZAV_E_DIAG_UNSUPPORTED);
        return;
    }
    // Switching away from a long reply: throw away the block requested ahead.
    if (c != m_lastDiagCode && m_replyLength[m_lastDiagCode & 0xFF] >= kLongReply) {
        m_streaming = true;
        StopStream();
    }
    // Keep one further block of a long reply requested ahead.
    if (m_replyLength[c] >= kLongReply) {
        FT_DWORD queued = 0;
        FT_GetQueueStatus(m_handle, &queued);
        if (queued < static_cast<FT_DWORD>(kLongReply)) {
            FT_DWORD written = 0;
            FT_Write(m_handle, &c, 1, &written);
        }
    }
    Command(c, buffer);
    m_lastDiagCode = c;
}
