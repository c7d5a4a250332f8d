// The USB device on the real bus through libftdi1 and libusb: needs an attached generator
// (label "hardware", left out of `make test`; the QEMU test runs it against an emulated
// chip). Run it with: ctest --test-dir build -L hardware
//
// It skips only when no chip with a generator's serial number is attached. One that is
// attached but cannot be opened or read is a failure, with the driver's reason.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "zavlib/devices/FtdiDevice.h"
#include "zavlib/devices/UsbLogic.h"
#include "zavlib/status/DeviceStatus.h"

namespace {

// The serial numbers of the attached generators, or why the bus cannot be listed.
std::vector<std::string> AttachedGenerators(std::string* error) {
    FT_DWORD count = 0;
    if (FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) {
        *error = FT_GetLastErrorText();
    }
    std::vector<std::string> serials;
    for (FT_DWORD index = 0; index < count; ++index) {
        char serial[FT_SERIAL_BUFFER] = {};
        if (FT_ListDevices(reinterpret_cast<void*>(static_cast<uintptr_t>(index)), serial,
                           FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER) != FT_OK) {
            *error = FT_GetLastErrorText();
        } else if (HasSerialPrefix(serial)) {
            serials.emplace_back(serial);
        }
    }
    return serials;
}

TEST(UsbHardwareTest, AnAttachedGeneratorStreamsAndReports) {
    ::unsetenv("ZAV_SIMULATOR");
    std::string listError;
    const std::vector<std::string> attached = AttachedGenerators(&listError);
    if (attached.empty()) {
        GTEST_SKIP() << "no generator attached" << (listError.empty() ? "" : ": ") << listError;
    }
    DeviceStatus status;
    FtdiDevice device(&status);
    device.Open();
    ASSERT_EQ(status.code, ZAV_S_OK) << "attached: " << attached.front() << "; " << status.message
                                     << " (the reason is on stderr)";
    const int32_t generation = device.GetGeneration();
    std::vector<uint8_t> bytes(static_cast<std::size_t>(LargestRead(generation)));
    for (int i = 0; i < 16; ++i) {
        device.GetBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
        ASSERT_EQ(status.code, ZAV_S_OK) << status.message << " in read " << i;
    }
    if (generation >= 2) {
        float info[17];
        device.GetRuntimeInfo(info);
        EXPECT_EQ(status.code, ZAV_S_OK) << status.message;
        EXPECT_EQ(info[0], 0.0f);
        device.GetBytes(bytes.data(), 16);  // the stream starts again after the exchange
        EXPECT_EQ(status.code, ZAV_S_OK) << status.message;
    }
    device.Reset();
    EXPECT_EQ(status.code, ZAV_S_OK) << status.message;
    device.GetBytes(bytes.data(), 16);
    EXPECT_EQ(status.code, ZAV_S_OK) << status.message;
    device.Close();
}

}  // namespace
