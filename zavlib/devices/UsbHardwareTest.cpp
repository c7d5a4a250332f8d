// The USB device on the real bus through libftdi1: needs an attached generator (label
// "hardware", left out of `make test`). Run it with: ctest --test-dir build -L hardware

#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "DeviceStatus.h"
#include "FtdiDevice.h"

namespace {

TEST(UsbHardwareTest, AnAttachedGeneratorStreamsAndReports) {
    ::unsetenv("ZAV_SIMULATOR");
    DeviceStatus status;
    FtdiDevice device(&status);
    device.Open();
    if (status.code == ZAV_E_NOT_FOUND) {
        GTEST_SKIP() << "no free generator attached";
    }
    ASSERT_EQ(status.code, ZAV_S_OK) << status.message;
    const int32_t generation = device.GetGeneration();
    std::vector<uint8_t> bytes(generation >= 4 ? 65536 : 8192);
    for (int i = 0; i < 16; ++i) {
        device.GetBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
        ASSERT_EQ(status.code, ZAV_S_OK) << status.message;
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
    device.Close();
}

}  // namespace
