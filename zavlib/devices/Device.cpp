/*
 * Sets up what every device shares: the command table's reply lengths, copied into each device at
 * construction. The generation stays 0 until a concrete device classifies its hardware.
 */
#include "zavlib/devices/Device.h"

int32_t ReplyLengthOfCommand(uint8_t command) {
    if (command == 0x00) {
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
    if (command == 0x60) {
        return 6;
    }
    if (command == 0x96 || command >= 0xC0) {
        return 0;
    }
    return 4;  // 0x61 .. 0x95 and 0x97 .. 0xBF
}

IDevice::IDevice(DeviceStatus* pStatus) : m_generation(0), m_pStatus(pStatus) {
    for (int command = 0; command < 256; ++command) {
        m_replyLength[command] = ReplyLengthOfCommand(static_cast<uint8_t>(command));
    }
}

IDevice::~IDevice() = default;
