/*
 * Implements the placeholder's only stateful parts. Open and Close swap a fixed identity in and
 * out and record found or not-found, and GetBytes writes a counting pattern.
 */
#include "zavlib/devices/DummyDevice.h"

#include "zavlib/status/DeviceStatus.h"

DummyDevice::DummyDevice(DeviceStatus* pStatus) : IDevice(pStatus) {
    m_pStatus->SetStatus(ZAV_E_NOT_FOUND);
}

void DummyDevice::Open() {
    m_deviceId = "DummyDev";
    m_pStatus->SetStatus(ZAV_S_OK);
}

void DummyDevice::Close() {
    m_deviceId.clear();
    m_pStatus->SetStatus(ZAV_E_NOT_FOUND);
}

void DummyDevice::GetBytes(uint8_t* buffer, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        buffer[i] = static_cast<uint8_t>(i % 10);
    }
}
