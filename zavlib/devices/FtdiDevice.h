#pragma once

#include <mutex>

#include "Device.h"

//! The USB generator behind an FTDI interface chip. Until the driver interface is in
//! place, Open finds no generator on the bus, exactly as on a machine without one: the
//! device stays not found and every operation leaves that status in place.
class FtdiDevice : public IDevice {
  public:
    //! Records ZAV_E_NOT_FOUND.
    explicit FtdiDevice(DeviceStatus* pStatus);
    ~FtdiDevice() override;

    void Open() override;
    void Close() override;
    void Clear() override;
    void Reset() override;
    void GetBytes(uint8_t* buffer, int32_t count) override;
    void GetInt32(int32_t* out) override;
    void GetUniform(double* out) override;
    void GetNormal(double* out) override;
    void GetRuntimeInfo(float* out) override;
    void GetDiagnostics(int32_t code, uint8_t* buffer) override;

  private:
    //! Records the outcome of an operation on a device that is not open.
    void NotOpen();

    void* m_handle = nullptr;     // the driver's handle of the opened device
    std::recursive_mutex m_lock;  // held by every device operation
};
