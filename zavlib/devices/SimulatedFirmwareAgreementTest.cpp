// The simulated firmware keeps a reply-length table and a generation rule of its own, written
// apart from the host's, so that a fault in either shows up here as a disagreement.

#include <gtest/gtest.h>

#include <string>

#include "platform/d2xx/SimulatedFirmware.h"
#include "zavlib/devices/DummyDevice.h"
#include "zavlib/devices/UsbLogic.h"
#include "zavlib/status/DeviceStatus.h"

namespace {

using zav::d2xx::CSimulatedFirmware;
using zav::d2xx::SimulatedDeviceOptions;

TEST(SimulatedFirmwareAgreementTest, TheFirmwareSendsTheReplyLengthTheHostReadsForEveryCommand) {
    DeviceStatus status;
    const DummyDevice host(&status);
    SimulatedDeviceOptions options;
    options.serial = "KTR9E0001";  // generation 5 answers every command
    options.rate = 0;
    CSimulatedFirmware firmware(options);
    for (int c = 0; c < 256; ++c) {
        const auto command = static_cast<uint8_t>(c);
        EXPECT_EQ(static_cast<int32_t>(zav::d2xx::SimulatedReplyLength(command)),
                  host.GetReplyLength(command))
            << c;
        // What the firmware really sends, out of the stream: start and stop bring no reply.
        firmware.Reset();
        firmware.Receive(command, 0);
        std::size_t sent = 0;
        while (const auto output = firmware.TakeOutput()) {
            sent += output->bytes.size();
        }
        EXPECT_EQ(static_cast<int32_t>(sent), host.GetReplyLength(command)) << c;
    }
}

TEST(SimulatedFirmwareAgreementTest, TheFirmwareTakesTheHostsGenerationFromEveryFourthCharacter) {
    for (int c = 0; c < 256; ++c) {
        SimulatedDeviceOptions options;
        options.serial = std::string("KTR") + static_cast<char>(c) + "0001";
        // 0x80 and above are negative as a signed char: below '2', generation 1.
        EXPECT_EQ(CSimulatedFirmware(options).Generation(), GenerationOfSerial(options.serial))
            << c;
    }
    for (const char* serial : {"", "K", "KTR"}) {
        EXPECT_EQ(zav::d2xx::SimulatedGeneration(serial), GenerationOfSerial(serial)) << serial;
    }
}

}  // namespace
