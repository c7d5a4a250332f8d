/*
 * Tests the command table's reply lengths and the placeholder device: its identity and status
 * around Open and Close, its byte pattern, and its fixed numbers while every other operation
 * leaves state alone.
 */
#include "zavlib/devices/DummyDevice.h"

#include <gtest/gtest.h>

#include <vector>

#include "zavlib/status/DeviceStatus.h"

namespace {

TEST(DeviceTest, ReplyLengthsOfTheCommandTable) {
    const struct {
        uint8_t first;
        uint8_t last;
        int32_t length;
    } ranges[] = {{0x00, 0x00, 0}, {0x01, 0x0F, 1024}, {0x10, 0x3F, 128},
                  {0x40, 0x5F, 1}, {0x60, 0x60, 6},    {0x61, 0x95, 4},
                  {0x96, 0x96, 0}, {0x97, 0xBF, 4},    {0xC0, 0xFF, 0}};
    DeviceStatus status;
    const DummyDevice device(&status);
    int covered = 0;
    // The ranges tile the byte values 0 to 255 without overlap, so a count of 256 proves every
    // command byte was checked exactly once.
    for (const auto& r : ranges) {
        for (int c = r.first; c <= r.last; ++c) {
            EXPECT_EQ(device.GetReplyLength(static_cast<uint8_t>(c)), r.length) << c;
            ++covered;
        }
    }
    EXPECT_EQ(covered, 256);
    EXPECT_EQ(device.GetGeneration(), 0);
}

TEST(DummyDeviceTest, OpenAndCloseSetIdentityAndStatus) {
    DeviceStatus status;
    // Setting OK first shows that the constructor itself writes not-found rather than leaving an
    // earlier value in place.
    status.SetStatus(ZAV_S_OK);
    DummyDevice device(&status);
    EXPECT_EQ(status.code, ZAV_E_NOT_FOUND);  // construction records not-found
    EXPECT_EQ(device.GetDeviceId(), "");

    device.Open();
    EXPECT_EQ(device.GetDeviceId(), "DummyDev");
    EXPECT_EQ(status.code, ZAV_S_OK);
    device.Close();
    EXPECT_EQ(device.GetDeviceId(), "");
    EXPECT_EQ(status.code, ZAV_E_NOT_FOUND);
    device.Open();
    EXPECT_EQ(device.GetDeviceId(), "DummyDev");
    EXPECT_EQ(status.code, ZAV_S_OK);
}

TEST(DummyDeviceTest, BytesRepeatZeroToNineFromEveryCall) {
    DeviceStatus status;
    DummyDevice device(&status);
    std::vector<uint8_t> buffer(30, 0xEE);
    device.GetBytes(buffer.data(), 25);
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(buffer[i], i % 10) << i;
    }
    EXPECT_EQ(buffer[25], 0xEE);  // nothing beyond the count

    // The pattern restarts at 0 on each call rather than continuing from the last byte written.
    device.GetBytes(buffer.data(), 3);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[2], 2);
    EXPECT_EQ(buffer[3], 3);  // left from the first call

    std::vector<uint8_t> untouched(4, 0xEE);
    // Zero and negative counts skip the loop entirely.
    device.GetBytes(untouched.data(), 0);
    device.GetBytes(untouched.data(), -5);
    EXPECT_EQ(untouched, std::vector<uint8_t>(4, 0xEE));
}

TEST(DummyDeviceTest, FixedNumbersAndNothingElseChanges) {
    DeviceStatus status;
    DummyDevice device(&status);
    device.Open();
    int32_t i = 0;
    double u = 0.0;
    double n = 0.0;
    device.GetInt32(&i);
    device.GetUniform(&u);
    device.GetNormal(&n);
    EXPECT_EQ(i, 123456789);
    EXPECT_EQ(u, 0.123456789);
    EXPECT_EQ(n, 1.23456789);

    float info[17] = {};
    uint8_t diag[4] = {7, 7, 7, 7};
    device.Clear();
    device.Reset();
    device.GetRuntimeInfo(info);
    // By the table, diagnostic 0x61 has a 4-byte reply, which matches diag's size; the placeholder
    // leaves it untouched.
    device.GetDiagnostics(0x61, diag);
    EXPECT_EQ(diag[0], 7);
    // The status still holds Open's value, showing that Clear, Reset and the queries record
    // nothing.
    EXPECT_EQ(status.code, ZAV_S_OK);
    EXPECT_EQ(device.GetDeviceId(), "DummyDev");
}

}  // namespace
