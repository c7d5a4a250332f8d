#pragma once

// The backends behind the driver's C interface: a bus lists devices and opens ports; a
// port carries the calls of one opened device. Bus.cpp chooses the bus and hands out
// handles.

#include <memory>
#include <string>

#include "platform/d2xx/d2xx.h"

namespace zav::d2xx {

//! One opened device. Calls on one port come from one thread at a time.
class IPort {
  public:
    virtual ~IPort() = default;
    virtual FT_STATUS GetDeviceInfo(FT_DWORD* type, FT_DWORD* id, std::string* serial,
                                    std::string* description) = 0;
    virtual FT_STATUS SetBitMode(uint8_t mask, uint8_t mode) = 0;
    virtual FT_STATUS SetTimeouts(FT_DWORD readMs, FT_DWORD writeMs) = 0;
    virtual FT_STATUS SetDeadmanTimeout(FT_DWORD ms) = 0;
    virtual FT_STATUS SetLatencyTimer(uint8_t ms) = 0;
    virtual FT_STATUS SetUSBParameters(FT_DWORD inSize, FT_DWORD outSize) = 0;
    virtual FT_STATUS SetFlowControl(uint16_t mode) = 0;
    virtual FT_STATUS Write(const uint8_t* buffer, FT_DWORD count, FT_DWORD* written) = 0;
    virtual FT_STATUS Read(uint8_t* buffer, FT_DWORD count, FT_DWORD* returned) = 0;
    virtual FT_STATUS GetQueueStatus(FT_DWORD* rxBytes) = 0;
    virtual FT_STATUS Purge(FT_DWORD mask) = 0;
    virtual FT_STATUS ResetDevice() = 0;
};

//! The devices attached to one bus.
class IBus {
  public:
    virtual ~IBus() = default;
    virtual FT_STATUS Count(FT_DWORD* count) = 0;
    //! The serial number of the device at `index` (at most 16 characters).
    virtual FT_STATUS Serial(FT_DWORD index, std::string* serial) = 0;
    virtual FT_STATUS Open(FT_DWORD index, std::unique_ptr<IPort>* port) = 0;
};

//! The bus the driver calls reach now: an installed one, else the simulated bus that
//! ZAV_SIMULATOR describes (rebuilt when the variable changes), else the USB bus through
//! libftdi1. An unusable ZAV_SIMULATOR gives an empty bus and a message on stderr.
std::shared_ptr<IBus> ActiveBus();

//! Installs a bus for the whole process (tests); null returns to the choice above.
void InstallBus(std::shared_ptr<IBus> bus);

//! Installs a bus for the life of the object.
class CScopedBus {
  public:
    explicit CScopedBus(std::shared_ptr<IBus> bus) { InstallBus(std::move(bus)); }
    ~CScopedBus() { InstallBus(nullptr); }
    CScopedBus(const CScopedBus&) = delete;
    CScopedBus& operator=(const CScopedBus&) = delete;
};

//! Records why the current driver call of this thread failed (FT_GetLastErrorText).
void SetLastErrorText(std::string text);

//! The USB bus through libftdi1 (LibFtdiBus.cpp).
std::shared_ptr<IBus> MakeLibFtdiBus();

}  // namespace zav::d2xx
