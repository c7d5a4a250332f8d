// The driver interface over the simulated bus, as the device code sees it, on a virtual
// clock.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d2xx/Bus.h"
#include "platform/d2xx/d2xx.h"
#include "platform/thread/PerformanceCounter.h"
#include "testing/SimulatedTestBus.h"

namespace {

using namespace zav::d2xx;

// A simulated bus on a virtual clock, installed for the driver calls.
class SimulatedBusTest : public ::testing::Test {
  protected:
    // Parses a description (devices separated by commas, options after colons) and installs a test
    // bus built from it, so the FT_ calls below reach it. A failed ASSERT returns only from this
    // helper.
    void Use(const std::string& description) {
        std::vector<SimulatedDeviceOptions> devices;
        std::string error;
        ASSERT_TRUE(ParseSimulatorDevices(description, &devices, &error)) << error;
        m_bus = std::make_shared<CSimulatedTestBus>(devices);
        InstallBus(m_bus);
    }
    // Closes every handle that Open recorded, then uninstalls the bus so the next test starts
    // clean.
    void TearDown() override {
        for (FT_HANDLE h : m_handles) {
            FT_Close(h);
        }
        InstallBus(nullptr);
    }
    // The 50 ms time-outs keep a read that finds nothing from waiting forever, since a read
    // time-out of 0 means none. The time passes in virtual time.
    FT_HANDLE Open(int index) {
        FT_HANDLE h = nullptr;
        EXPECT_EQ(FT_Open(index, &h), FT_OK);
        m_handles.push_back(h);
        FT_SetTimeouts(h, 50, 50);
        return h;
    }
    static void Write(FT_HANDLE h, uint8_t command) {
        FT_DWORD written = 0;
        ASSERT_EQ(FT_Write(h, &command, 1, &written), FT_OK);
        ASSERT_EQ(written, 1u);
    }
    // A short read returns a shorter vector, sized to the bytes actually delivered.
    static std::vector<uint8_t> Read(FT_HANDLE h, FT_DWORD count) {
        std::vector<uint8_t> bytes(count);
        FT_DWORD got = 0;
        EXPECT_EQ(FT_Read(h, bytes.data(), count, &got), FT_OK);
        bytes.resize(got);
        return bytes;
    }
    // Everything that arrives until the queue stays empty.
    static std::vector<uint8_t> Collect(FT_HANDLE h) {
        std::vector<uint8_t> bytes;
        for (int idle = 0; idle < 3;) {
            FT_DWORD queued = 0;
            EXPECT_EQ(FT_GetQueueStatus(h, &queued), FT_OK);
            if (queued == 0) {
                ++idle;
                continue;
            }
            idle = 0;
            const std::vector<uint8_t> more = Read(h, queued);
            bytes.insert(bytes.end(), more.begin(), more.end());
        }
        return bytes;
    }
    // The virtual clock counts nanoseconds.
    double Seconds() { return static_cast<double>(m_clock.Now()) / 1e9; }

    CVirtualClock m_clock;
    // Declared after m_clock, so it is built after the clock and destroyed before it, keeping the
    // current clock valid throughout the test.
    CScopedClock m_clockScope{&m_clock};
    std::shared_ptr<CSimulatedTestBus> m_bus;
    std::vector<FT_HANDLE> m_handles;
};

TEST_F(SimulatedBusTest, ListsAndOpensDevicesByIndex) {
    // The busy option makes the first device refuse to open.
    Use("KTR3B0007:busy,KTR3B0008");
    FT_DWORD count = 0;
    ASSERT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 2u);
    char serial[FT_SERIAL_BUFFER];
    // With FT_LIST_BY_INDEX, the index travels in the pointer argument.
    ASSERT_EQ(FT_ListDevices(reinterpret_cast<void*>(1), serial,
                             FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER),
              FT_OK);
    EXPECT_STREQ(serial, "KTR3B0008");
    EXPECT_EQ(FT_ListDevices(reinterpret_cast<void*>(2), serial,
                             FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER),
              FT_DEVICE_NOT_FOUND);

    FT_HANDLE h = nullptr;
    EXPECT_EQ(FT_Open(0, &h), FT_DEVICE_NOT_OPENED);  // held by another program
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(FT_Open(2, &h), FT_DEVICE_NOT_FOUND);
    ASSERT_EQ(FT_Open(1, &h), FT_OK);
    FT_HANDLE second = nullptr;
    EXPECT_EQ(FT_Open(1, &second), FT_DEVICE_NOT_OPENED);  // one owner at a time
    char info[FT_SERIAL_BUFFER];
    EXPECT_EQ(FT_GetDeviceInfo(h, nullptr, nullptr, info, nullptr, nullptr), FT_OK);
    EXPECT_STREQ(info, "KTR3B0008");
    EXPECT_EQ(FT_Close(h), FT_OK);
    // A closed handle stays invalid, even after the next open.
    ASSERT_EQ(FT_Open(1, &second), FT_OK);
    m_handles.push_back(second);
    EXPECT_NE(second, h);
    FT_DWORD queued = 0;
    EXPECT_EQ(FT_GetQueueStatus(h, &queued), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Close(h), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Close(nullptr), FT_INVALID_HANDLE);
}

TEST_F(SimulatedBusTest, CommandsBringRepliesOfTheirFixedLength) {
    Use("KTR3B0001,KTR9E0001");
    FT_HANDLE third = Open(0);
    FT_HANDLE fifth = Open(1);
    // Pairs a command byte with the length of its reply; a length of 0 means the command gets no
    // reply.
    const std::pair<uint8_t, std::size_t> replies[] = {
        {0x01, 1024}, {0x0F, 1024}, {0x10, 128}, {0x3F, 128}, {0x40, 1}, {0x5F, 1}, {0x60, 6},
        {0x61, 4},    {0x95, 4},    {0x97, 4},   {0xBF, 4},   {0x00, 0}, {0xC0, 0}, {0xFF, 0}};
    for (const auto& [command, length] : replies) {
        Write(third, command);
        EXPECT_EQ(Collect(third).size(), length) << int(command);
    }
    // The identify reply is constant; 0x19 is known to generation 5 only.
    Write(third, 0x60);
    const std::vector<uint8_t> identify = Collect(third);
    Write(third, 0x60);
    EXPECT_EQ(Collect(third), identify);
    const auto expected = m_bus->Device(0)->IdentifyReply();
    EXPECT_EQ(identify, std::vector<uint8_t>(expected.begin(), expected.end()));
    Write(third, 0x19);
    EXPECT_TRUE(Collect(third).empty());
    Write(fifth, 0x19);
    EXPECT_EQ(Collect(fifth).size(), 128u);

    // The health word, and statistics floats near 0.5.
    Write(third, 0xB0);
    EXPECT_EQ(Collect(third), (std::vector<uint8_t>{0, 0, 0, 0}));
    m_bus->Device(0)->FailHealth(0);
    Write(third, 0xB0);
    EXPECT_EQ(Collect(third)[0], 0x04);
    // Each statistics reply is 4 bytes holding a float, copied out with memcpy.
    for (const uint8_t command : {0xA1, 0xA2, 0xA3, 0x71, 0x82, 0x93}) {
        Write(third, command);
        const std::vector<uint8_t> reply = Collect(third);
        ASSERT_EQ(reply.size(), 4u);
        float value = 0;
        std::memcpy(&value, reply.data(), 4);
        EXPECT_NEAR(value, 0.5, 0.01) << int(command);
    }
}

TEST_F(SimulatedBusTest, StreamBytesStillArriveAfterTheStopCommand) {
    Use("KTR3B0001:seed=3,KTR1A0001:seed=3");
    FT_HANDLE h = Open(0);
    const auto identify = m_bus->Device(0)->IdentifyReply();
    std::size_t longest = 0;
    std::size_t shortest = SIZE_MAX;
    // Twenty stop rounds show that the number of stream bytes arriving between the stop and the
    // identify reply varies.
    for (int i = 0; i < 20; ++i) {
        Write(h, 0x96);
        EXPECT_EQ(Read(h, 5000).size(), 5000u);
        Write(h, 0xE0);
        Write(h, 0x60);
        const std::vector<uint8_t> tail = Collect(h);
        ASSERT_GE(tail.size(), 6u);
        // The identify reply always forms the last 6 bytes, after the tail.
        EXPECT_TRUE(std::equal(identify.begin(), identify.end(), tail.end() - 6));
        longest = std::max(longest, tail.size());
        shortest = std::min(shortest, tail.size());
    }
    EXPECT_GT(longest, shortest + 100);  // the count varies

    // Generation 1 knows no stop command: its stream goes on.
    FT_HANDLE first = Open(1);
    Write(first, 0x96);
    Write(first, 0xE0);
    EXPECT_EQ(Read(first, 3000).size(), 3000u);
    EXPECT_TRUE(m_bus->Device(1)->Streaming());
}

TEST_F(SimulatedBusTest, AStopCommandBeforeTheIdentifyReplySplitsItOnRequest) {
    Use("KTR7A0001");
    FT_HANDLE h = Open(0);
    Write(h, 0x96);
    Read(h, 100);
    // A split of 2 sends 2 identify bytes with the last tail packet and the other 4 in a packet of
    // their own.
    m_bus->Device(0)->SplitNextIdentify(2);
    Write(h, 0xE0);
    Write(h, 0x60);
    std::vector<std::vector<uint8_t>> reads;
    // Each status poll pumps one packet, so separate reads here see separate packets.
    for (int i = 0; i < 100; ++i) {
        FT_DWORD queued = 0;
        FT_GetQueueStatus(h, &queued);
        if (queued > 0) {
            reads.push_back(Read(h, queued));
        }
    }
    ASSERT_GE(reads.size(), 2u);
    const auto identify = m_bus->Device(0)->IdentifyReply();
    EXPECT_TRUE(std::equal(identify.begin() + 2, identify.end(), reads.back().begin()));
    EXPECT_EQ(reads.back().size(), 4u);
    const std::vector<uint8_t>& before = reads[reads.size() - 2];
    EXPECT_TRUE(std::equal(identify.begin(), identify.begin() + 2, before.end() - 2));
}

TEST_F(SimulatedBusTest, ShortReadsTakeTheirTimeOutInVirtualTime) {
    Use("KTR7A0001:healthfail=1000:rate=1e6");
    FT_HANDLE h = Open(0);
    FT_SetTimeouts(h, 5000, 5000);
    Write(h, 0x96);
    double start = Seconds();
    // At rate=1e6, 800 bytes take about 0.8 ms of virtual time.
    EXPECT_EQ(Read(h, 800).size(), 800u);  // at the stream's rate
    EXPECT_NEAR(Seconds() - start, 0.0008, 0.0002);
    start = Seconds();
    // With healthfail=1000 the stream ends after 1000 bytes, so this read gets the last 200 and
    // then waits out its full 5 s time-out.
    EXPECT_EQ(Read(h, 800).size(), 200u);  // the stream stops: short after the time-out
    EXPECT_NEAR(Seconds() - start, 5.0, 0.001);
    Write(h, 0x60);  // commands are still answered
    EXPECT_EQ(Collect(h).size(), 6u);
}

TEST_F(SimulatedBusTest, TheStreamIsReproducibleAndHasTheRequestedBias) {
    Use("KTR7A0001:seed=11:rate=0,KTR7A0002:seed=11:rate=0,KTR7A0003:bias=0.75:rate=0");
    FT_HANDLE a = Open(0);
    FT_HANDLE b = Open(1);
    FT_HANDLE biased = Open(2);
    for (FT_HANDLE h : {a, b, biased}) {
        Write(h, 0x96);
    }
    std::vector<uint8_t> whole = Read(a, 100000);
    std::vector<uint8_t> pieces;
    // The pieces add up to 100000 bytes (1+7+8+13+99971), so equal seeds must give the same stream
    // however the reads are cut.
    for (const FT_DWORD size : {1u, 7u, 8u, 13u, 99971u}) {
        const std::vector<uint8_t> piece = Read(b, size);
        pieces.insert(pieces.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(whole, pieces);

    // Gives the fraction of one bits over all bytes.
    const auto ones = [](const std::vector<uint8_t>& bytes) {
        std::size_t n = 0;
        for (const uint8_t byte : bytes) {
            n += static_cast<std::size_t>(std::popcount(byte));
        }
        return static_cast<double>(n) / (8.0 * static_cast<double>(bytes.size()));
    };
    EXPECT_NEAR(ones(whole), 0.5, 0.005);
    EXPECT_NEAR(ones(Read(biased, 100000)), 0.75, 0.005);
}

TEST_F(SimulatedBusTest, AnUnpluggedDeviceFailsEveryCallAndLeavesTheBus) {
    Use("KTR7A0001:unplug=1000");
    FT_HANDLE h = Open(0);
    Write(h, 0x96);
    // With unplug=1000, the first 600 bytes arrive normally; the next read reaches the unplug
    // point.
    EXPECT_EQ(Read(h, 600).size(), 600u);
    std::vector<uint8_t> bytes(600);
    FT_DWORD got = 0;
    EXPECT_EQ(FT_Read(h, bytes.data(), 600, &got), FT_IO_ERROR);
    EXPECT_EQ(got, 400u);
    uint8_t command = 0x60;
    FT_DWORD queued = 0;
    EXPECT_EQ(FT_Write(h, &command, 1, &got), FT_IO_ERROR);
    EXPECT_EQ(FT_GetQueueStatus(h, &queued), FT_IO_ERROR);
    EXPECT_EQ(FT_GetDeviceInfo(h, nullptr, nullptr, nullptr, nullptr, nullptr), FT_IO_ERROR);
    // Starting at 9 rather than 0 makes a count left unchanged by the call show up as a failure.
    FT_DWORD count = 9;
    FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
    EXPECT_EQ(count, 0u);
}

TEST_F(SimulatedBusTest, SettingsFollowTheChipOfTheGeneration) {
    Use("KTR5C0001,KTR7A0001");
    FT_HANDLE third = Open(0);
    FT_HANDLE fourth = Open(1);
    // The two devices differ in their transfer-size limit and in whether the synchronous FIFO is
    // accepted.
    EXPECT_EQ(FT_SetUSBParameters(third, 65536, 0), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_SetUSBParameters(third, 1024, 0), FT_OK);
    EXPECT_EQ(FT_SetUSBParameters(fourth, 65536, 0), FT_OK);
    EXPECT_EQ(FT_SetUSBParameters(fourth, 1000, 0), FT_INVALID_PARAMETER);
    EXPECT_EQ(m_bus->Device(0)->CurrentSettings().transferSize, 1024u);
    EXPECT_EQ(m_bus->Device(1)->CurrentSettings().transferSize, 65536u);
    EXPECT_EQ(FT_SetBitMode(third, 0xFF, FT_BITMODE_SYNC_FIFO), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_SetBitMode(fourth, 0xFF, FT_BITMODE_SYNC_FIFO), FT_OK);
}

TEST(SimulatorDevicesTest, ParsesTheCountingPatternAndPauses) {
    std::vector<SimulatedDeviceOptions> devices;
    std::string error;
    ASSERT_TRUE(ParseSimulatorDevices("KTR7A0001:pattern=counting:pause=20/4096,KTR7A0002",
                                      &devices, &error))
        << error;
    EXPECT_EQ(devices[0].pattern, StreamPattern::Counting);
    EXPECT_EQ(devices[0].pauseMs, 20);
    EXPECT_EQ(devices[0].pauseEvery, 4096);
    EXPECT_EQ(devices[1].pattern, StreamPattern::Random);
    EXPECT_EQ(devices[1].pauseEvery, 0);
    for (const char* description :
         {"KTR7A0001:pattern=random", "KTR7A0001:pattern", "KTR7A0001:pause=5",
          "KTR7A0001:pause=5/0", "KTR7A0001:pause=-1/10", "KTR7A0001:pause=x/10",
          "KTR7A0001:pause=5/10/2", "KTR7A0001:pause=/10", "KTR7A0001:pause=99999999999/1"}) {
        EXPECT_FALSE(ParseSimulatorDevices(description, &devices, &error)) << description;
        // Skipping the 10 characters of "KTR7A0001:" requires the error to quote the rejected
        // option text itself.
        EXPECT_NE(error.find(description + 10), std::string::npos) << error;
    }

    // One device on its own keeps the caller's defaults and refuses a second one.
    SimulatedDeviceOptions device;
    device.rate = 0;
    ASSERT_TRUE(ParseSimulatorDevice("KTR7A0001:seed=4", &device, &error)) << error;
    EXPECT_EQ(device.rate, 0);
    EXPECT_EQ(device.seed, 4u);
    EXPECT_FALSE(ParseSimulatorDevice("KTR7A0001,KTR7A0002", &device, &error));
    EXPECT_NE(error.find("more than one device"), std::string::npos) << error;
}

// The stream bytes read, and the check that they count on from `from`.
::testing::AssertionResult Counting(const std::vector<uint8_t>& bytes, uint64_t from) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != CountingStreamByte(from + i)) {
            return ::testing::AssertionFailure()
                   << "stream byte " << from + i << " is " << int(bytes[i]) << " at " << i;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_F(SimulatedBusTest, TheCountingStreamRunsOnAcrossTheTailAndARestart) {
    Use("KTR7A0001:pattern=counting:rate=0,KTR3B0002:pattern=counting");
    for (const int index : {0, 1}) {
        SCOPED_TRACE(index);
        FT_HANDLE h = Open(index);
        const auto identify = m_bus->Device(index)->IdentifyReply();
        uint64_t position = 0;
        // Each round adds 5001 stream bytes plus the tail to the position, so the count must carry
        // on across stops and restarts.
        for (int round = 0; round < 3; ++round) {
            Write(h, 0x96);
            const std::vector<uint8_t> stream = Read(h, 5001);
            ASSERT_EQ(stream.size(), 5001u);
            EXPECT_TRUE(Counting(stream, position));
            position += stream.size();
            Write(h, 0xE0);
            Write(h, 0x60);
            const std::vector<uint8_t> stopped = Collect(h);
            ASSERT_GE(stopped.size(), 6u);
            EXPECT_TRUE(std::equal(identify.begin(), identify.end(), stopped.end() - 6));
            // The tail is everything before the last 6 bytes, which are the identify reply.
            const std::vector<uint8_t> tail(stopped.begin(), stopped.end() - 6);
            EXPECT_TRUE(Counting(tail, position));
            position += tail.size();
        }
    }
}

TEST_F(SimulatedBusTest, APauseHoldsTheStreamButNotTheReplies) {
    Use("KTR7A0001:pattern=counting:rate=0:pause=20/1000");
    FT_HANDLE h = Open(0);
    Write(h, 0x96);
    double start = Seconds();
    EXPECT_TRUE(Counting(Read(h, 3000), 0));
    // pause=20/1000 holds the stream for 20 ms after every 1000 bytes, so 3000 bytes cross two
    // pauses, 40 ms in all.
    EXPECT_NEAR(Seconds() - start, 0.040, 0.001);  // two pauses within the read

    // The third pause has begun: reads and the queue find nothing of the stream...
    FT_SetTimeouts(h, 5, 5);
    EXPECT_TRUE(Read(h, 10).empty());
    FT_DWORD queued = 9;
    EXPECT_EQ(FT_GetQueueStatus(h, &queued), FT_OK);
    EXPECT_EQ(queued, 0u);
    // ...but a command is answered at once, without a tail.
    start = Seconds();
    Write(h, 0x60);
    EXPECT_EQ(Collect(h).size(), 6u);
    EXPECT_LT(Seconds() - start, 0.001);

    FT_SetTimeouts(h, 50, 50);
    Write(h, 0x96);
    // After the pause the stream resumes at byte 3000, where the first read stopped.
    EXPECT_TRUE(Counting(Read(h, 1000), 3000));
}

TEST(BusChoiceTest, ZavSimulatorDescribesTheBus) {
    ::setenv("ZAV_SIMULATOR", "KTR7A0001,KTR3B0002", 1);
    FT_DWORD count = 0;
    FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
    EXPECT_EQ(count, 2u);
    ::setenv("ZAV_SIMULATOR", "KTR7A0001:nonsense", 1);  // unusable: an empty bus
    // An unusable description leaves the bus empty and prints a message naming the rejected
    // option.
    testing::internal::CaptureStderr();
    FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("nonsense"), std::string::npos);
    EXPECT_EQ(count, 0u);
    ::unsetenv("ZAV_SIMULATOR");
}

}  // namespace
