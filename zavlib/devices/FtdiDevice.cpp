#include "FtdiDevice.h"

#include <algorithm>

#include "DeviceStatus.h"

namespace {
constexpr int kRuntimeInfoFloats = 17;
}

FtdiDevice::FtdiDevice(DeviceStatus* pStatus) : IDevice(pStatus) {
    m_pStatus->SetStatus(ZAV_E_NOT_FOUND);
}

FtdiDevice::~FtdiDevice() = default;

void FtdiDevice::Open() {
    std::lock_guard lock(m_lock);
    m_handle = nullptr;
    // No generator answers on the bus.
    m_pStatus->SetStatus(ZAV_E_NOT_FOUND);
}

void FtdiDevice::Close() {
    std::lock_guard lock(m_lock);
    m_pStatus->SetStatus(ZAV_E_NOT_FOUND);
}

void FtdiDevice::NotOpen() {
    // Any exchange with a device that is not open fails as an I/O error; the not-found
    // status already recorded sticks over it.
    m_pStatus->SetStatus(ZAV_E_IO);
}

void FtdiDevice::Clear() {
    std::lock_guard lock(m_lock);
    NotOpen();
}

void FtdiDevice::Reset() {
    std::lock_guard lock(m_lock);
    NotOpen();
}

void FtdiDevice::GetBytes(uint8_t* buffer, int32_t count) {
    std::lock_guard lock(m_lock);
    if (count > 0) {
        std::fill_n(buffer, count, uint8_t{0});
        NotOpen();
    }
}

void FtdiDevice::GetInt32(int32_t* out) {
    std::lock_guard lock(m_lock);
    *out = 0;
    NotOpen();
}

void FtdiDevice::GetUniform(double* out) {
    std::lock_guard lock(m_lock);
    *out = 0.0;
    NotOpen();
}

void FtdiDevice::GetNormal(double* out) {
    std::lock_guard lock(m_lock);
    *out = 0.0;
    NotOpen();
}

void FtdiDevice::GetRuntimeInfo(float* out) {
    std::lock_guard lock(m_lock);
    std::fill_n(out, kRuntimeInfoFloats, 0.0f);
    NotOpen();
}

void FtdiDevice::GetDiagnostics(int32_t code, uint8_t* buffer) {
    std::lock_guard lock(m_lock);
    std::fill_n(buffer, GetReplyLength(static_cast<uint8_t>(code & 0xFF)), uint8_t{0});
    NotOpen();
}
