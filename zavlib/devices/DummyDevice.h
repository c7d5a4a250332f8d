#pragma once

#include "zavlib/devices/Device.h"

//! The placeholder device of a design-mode container: no hardware, fixed answers.
class DummyDevice : public IDevice {
  public:
    //! Records ZAV_E_NOT_FOUND until Open.
    explicit DummyDevice(DeviceStatus* pStatus);

    void Open() override;
    void Close() override;
    void Clear() override {}
    void Reset() override {}
    //! The pattern 0, 1, ..., 9, 0, 1, ...: byte i of each call is i mod 10.
    void GetBytes(uint8_t* buffer, int32_t count) override;
    void GetInt32(int32_t* out) override { *out = 123456789; }
    void GetUniform(double* out) override { *out = 0.123456789; }
    void GetNormal(double* out) override { *out = 1.23456789; }
    void GetRuntimeInfo(float*) override {}
    void GetDiagnostics(int32_t, uint8_t*) override {}
};
