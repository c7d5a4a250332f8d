// The description of simulated generators, as ZAV_SIMULATOR gives it.

#include "platform/d2xx/SimulatorOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zav::d2xx;

TEST(SimulatorDevicesTest, ParsesDevicesAndOptions) {
    std::vector<SimulatedDeviceOptions> devices;
    std::string error;
    // Three devices: one busy, one with only defaults, and one setting every option; the bare
    // healthfail takes kDefaultHealthFailBytes.
    ASSERT_TRUE(ParseSimulatorDevices(
        "KTR3B0007:busy,KTR3B0008,KTR7A0001:bias=0.501:unplug=1000:healthfail:rate=5e6:seed=9",
        &devices, &error))
        << error;
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].serial, "KTR3B0007");
    EXPECT_TRUE(devices[0].busy);
    EXPECT_FALSE(devices[1].busy);
    EXPECT_EQ(devices[1].rate, kDefaultSimulatedRate);
    EXPECT_FALSE(devices[1].seed.has_value());
    const SimulatedDeviceOptions& d = devices[2];
    EXPECT_EQ(d.bias, 0.501);
    EXPECT_EQ(d.unplugAfter, 1000);
    EXPECT_EQ(d.healthFailAfter, kDefaultHealthFailBytes);
    EXPECT_EQ(d.rate, 5e6);
    EXPECT_EQ(d.seed, 9u);
    // The vector is reused; the parser clears it, so devices[0] is the new device.
    ASSERT_TRUE(ParseSimulatorDevices("KTR7A0001:healthfail=0", &devices, &error));
    EXPECT_EQ(devices[0].healthFailAfter, 0);
    ASSERT_TRUE(ParseSimulatorDevices("", &devices, &error));
    EXPECT_TRUE(devices.empty());

    // These fail in different ways. "," has an empty serial, "KTR7A0001:" has an empty option, and
    // "bias" or "busy=1" are unknown forms. The seventeen-character serial is too long, and "KTR
    // 7" contains a space.
    const char* bad[] = {",",
                         "KTR7A0001,",
                         ":busy",
                         "KTR7A0001:",
                         "KTR7A0001:fast",
                         "KTR7A0001:bias=1.5",
                         "KTR7A0001:bias",
                         "KTR7A0001:rate=-1",
                         "KTR7A0001:unplug=x",
                         "KTR7A0001:seed=-3",
                         "KTR7A0001:busy=1",
                         "ABCDEFGHIJKLMNOPQ",
                         "KTR 7"};
    for (const char* description : bad) {
        EXPECT_FALSE(ParseSimulatorDevices(description, &devices, &error)) << description;
        EXPECT_FALSE(error.empty()) << description;
        // The vector is empty even though the earlier successful call had filled it.
        EXPECT_TRUE(devices.empty());
    }
}

}  // namespace
