// Driver calls from several threads at once: the handle table and the simulated devices
// are shared, each device is used by one thread.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/d2xx/Bus.h"
#include "platform/d2xx/d2xx.h"
#include "platform/d2xx/SimulatedBus.h"

namespace {

using namespace zav::d2xx;

TEST(ConcurrentBusTest, ThreadsStreamFromTheirOwnDevicesWhileOthersList) {
    std::vector<SimulatedDeviceOptions> devices;
    std::string error;
    // Three devices are listed, so the listing thread below expects a count of 3 on each call.
    ASSERT_TRUE(ParseSimulatorDevices("KTR7A0001:rate=0,KTR7A0002:rate=0,KTR3B0003:rate=0",
                                      &devices, &error));
    const CScopedBus bus(std::make_shared<CSimulatedBus>(devices));
    // There is one failure counter per thread: slots 0 to 2 for the streaming threads by device
    // index, and slot 3 for the listing thread. Each thread touches only its own slot, so the
    // vector needs no lock.
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (int index = 0; index < 3; ++index) {
        threads.emplace_back([index, &failures] {
            FT_HANDLE h = nullptr;
            if (FT_Open(index, &h) != FT_OK) {
                ++failures[index];
                return;
            }
            uint8_t start = 0x96;
            FT_DWORD done = 0;
            FT_Write(h, &start, 1, &done);
            std::vector<uint8_t> buffer(65536);
            for (int i = 0; i < 50; ++i) {
                // Each of the 50 reads must return FT_OK with the full 65536 bytes; a short read
                // counts as a failure.
                if (FT_Read(h, buffer.data(), 65536, &done) != FT_OK || done != 65536) {
                    ++failures[index];
                }
            }
            FT_Close(h);
        });
    }
    threads.emplace_back([&failures] {
        for (int i = 0; i < 200; ++i) {
            FT_DWORD count = 0;
            // Listing runs 200 times while the other threads hold open handles and stream.
            if (FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK || count != 3) {
                ++failures[3];
            }
        }
    });
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures, (std::vector<int>{0, 0, 0, 0}));
}

}  // namespace
