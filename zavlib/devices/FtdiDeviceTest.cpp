// The USB generator against the simulated bus, on a virtual clock: time-outs and the
// handshake's two seconds pass instantly and the same way every time.

#include "zavlib/devices/FtdiDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/thread/PerformanceCounter.h"
#include "testing/SimulatedTestBus.h"
#include "zavlib/devices/UsbLogic.h"
#include "zavlib/status/DeviceStatus.h"

namespace {

using zav::d2xx::CScopedBus;
using zav::d2xx::CSimulatedTestBus;
using zav::d2xx::CSimulatedTestDevice;
using zav::d2xx::SimCall;
using zav::d2xx::SimulatedDeviceOptions;

// Parses a ZAV_SIMULATOR description into per-device options; a parse failure becomes a test
// failure carrying the parser's message, and the vector is returned as the parser left it.
std::vector<SimulatedDeviceOptions> Devices(const std::string& description) {
    std::vector<SimulatedDeviceOptions> devices;
    std::string error;
    EXPECT_TRUE(zav::d2xx::ParseSimulatorDevices(description, &devices, &error)) << error;
    return devices;
}

// A device on a simulated bus of the given ZAV_SIMULATOR text, on a virtual clock.
class UsbDevice {
  public:
    // Members are built in declaration order, so the clock scope and the bus scope are in place
    // before the FtdiDevice is constructed, and its Open sees only the simulated devices.
    explicit UsbDevice(const std::string& description)
        : m_clockScope(&m_clock),
          m_bus(std::make_shared<CSimulatedTestBus>(Devices(description))),
          m_busScope(m_bus),
          m_device(std::make_unique<FtdiDevice>(&m_status)) {}
    // Destroys the device first, while the bus and clock scopes still stand, so the destructor's
    // close of any open handle reaches the simulated bus.
    ~UsbDevice() { m_device.reset(); }

    FtdiDevice& operator*() { return *m_device; }
    FtdiDevice* operator->() { return m_device.get(); }
    // The index follows the order of the devices in the description, 0 being the first.
    CSimulatedTestDevice& Sim(std::size_t index = 0) { return *m_bus->Device(index); }
    int32_t Code() const { return m_status.code; }
    // Dividing by 1e9 gives seconds, so the virtual clock counts nanoseconds.
    double Seconds() { return static_cast<double>(m_clock.Now()) / 1e9; }
    // A negative count allocates nothing but is still passed on: GetBytes reads nothing for a
    // count of 0 or less, yet -1 converted to unsigned is 4294967295, above any positive int32_t
    // limit, so ZAV_E_ARRAY_SIZE is recorded.
    std::vector<uint8_t> Bytes(int32_t count) {
        std::vector<uint8_t> bytes(static_cast<std::size_t>(std::max(count, 0)));
        m_device->GetBytes(bytes.data(), count);
        return bytes;
    }

  private:
    CVirtualClock m_clock;
    CScopedClock m_clockScope;
    std::shared_ptr<CSimulatedTestBus> m_bus;
    CScopedBus m_busScope;
    DeviceStatus m_status;
    std::unique_ptr<FtdiDevice> m_device;
};

bool Contains(const std::vector<uint8_t>& bytes, uint8_t byte) {
    return std::find(bytes.begin(), bytes.end(), byte) != bytes.end();
}

TEST(FtdiDeviceTest, OpenFindsClassifiesAndSetsUpByGeneration) {
    // Bus text, the expected status code, device id and generation, and which simulated device
    // should end up open.
    struct Case {
        std::string bus;
        int32_t code;
        std::string id;
        int32_t generation;
        std::size_t opened;  // index of the opened simulated device
    };
    // Per the expectations, the fourth serial character sets the generation ('1' gives 1, '2' and
    // '3' give 2, '5' gives 3, '7' gives 4, '9' gives 5), and below '3' the id keeps 8 characters;
    // the prefix match is case-sensitive, so "ktr" and "KTX" are passed over, a busy device is
    // skipped for the next one, and when none opens the id is empty and the generation 0.
    const Case cases[] = {
        {"KTR7A0001ABCDEFG", ZAV_S_OK, "KTR7A0001ABCDEFG", 4, 0},
        {"KTR9E0001", ZAV_S_OK, "KTR9E0001", 5, 0},
        {"KTR5C0001", ZAV_S_OK, "KTR5C0001", 3, 0},
        {"KTR3B0001LONG", ZAV_S_OK, "KTR3B0001LONG", 2, 0},
        {"KTR2B0001LONG", ZAV_S_OK, "KTR2B000", 2, 0},
        {"KTR1A0001LONG", ZAV_S_OK, "KTR1A000", 1, 0},
        {"ktr7A0001,KTX7A0002,KTR7A0003", ZAV_S_OK, "KTR7A0003", 4, 2},
        {"KTR7A0001:busy,KTR3B0002", ZAV_S_OK, "KTR3B0002", 2, 1},
        {"ktr7A0001,KTr7A0002", ZAV_E_NOT_FOUND, "", 0, 0},
        {"KTR7A0001:busy", ZAV_E_NOT_FOUND, "", 0, 0},
        {"", ZAV_E_NOT_FOUND, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bus);
        UsbDevice device(c.bus);
        device->Open();
        EXPECT_EQ(device.Code(), c.code);
        EXPECT_EQ(device->GetDeviceId(), c.id);
        EXPECT_EQ(device->GetGeneration(), c.generation);
        // A failed open leaves nothing on the bus to inspect.
        if (c.code != ZAV_S_OK) {
            continue;
        }
        CSimulatedTestDevice& sim = device.Sim(c.opened);
        EXPECT_TRUE(sim.IsOpen());
        EXPECT_TRUE(sim.Streaming());
        const auto settings = sim.CurrentSettings();
        // Generations 4 and up get 64 KiB transfers, RTS/CTS flow control and synchronous FIFO
        // mode; the others get 1 KiB, no flow control and the reset bit mode.
        const bool fast = c.generation >= 4;
        EXPECT_EQ(settings.transferSize, fast ? 65536u : 1024u);
        EXPECT_EQ(settings.flowControl, fast ? FT_FLOW_RTS_CTS : FT_FLOW_NONE);
        EXPECT_EQ(settings.bitMode, fast ? FT_BITMODE_SYNC_FIFO : FT_BITMODE_RESET);
        // Time-outs and latency are the same for every generation.
        EXPECT_EQ(settings.readTimeoutMs, 5000u);
        EXPECT_EQ(settings.writeTimeoutMs, 5000u);
        EXPECT_EQ(settings.deadmanMs, 5000u);
        EXPECT_EQ(settings.latencyMs, 2);
        // The handshake and the init command belong to generation 2 and above only.
        const std::vector<uint8_t> written = sim.Written();
        EXPECT_EQ(Contains(written, FtdiDevice::CMD_IDENTIFY), c.generation >= 2);
        EXPECT_EQ(Contains(written, FtdiDevice::CMD_INIT), c.generation >= 2);
        EXPECT_EQ(Contains(written, FtdiDevice::CMD_STOP_STREAM), c.generation >= 2);
        // Whatever the generation, the last byte written starts the stream, so Open leaves the
        // device streaming.
        EXPECT_EQ(written.back(), FtdiDevice::CMD_START_STREAM);
    }
}

// The identify replies disagree for the given time; Open succeeds once they settle inside the 2 s
// window, and otherwise ends as not found.
TEST(FtdiDeviceTest, TheHandshakeWaitsTwoSecondsForStableIdentifyReplies) {
    const struct {
        double unstableSeconds;
        int32_t code;
    } cases[] = {{0.5, ZAV_S_OK}, {1.9, ZAV_S_OK}, {3.0, ZAV_E_NOT_FOUND}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unstableSeconds);
        UsbDevice device("KTR3B0001");
        device.Sim().MakeIdentifyUnstableFor(c.unstableSeconds);
        device->Open();
        EXPECT_EQ(device.Code(), c.code);
        EXPECT_EQ(device.Sim().IsOpen(), c.code == ZAV_S_OK);  // closed when it gave up
        if (c.code == ZAV_S_OK) {
            // The handshake cannot finish before the replies settle, so the clock has run at least
            // that long.
            EXPECT_GE(device.Seconds(), c.unstableSeconds);
        } else {
            // A failed handshake spends the whole 2 s window and stops within 0.1 s after it.
            EXPECT_GE(device.Seconds(), 2.0);
            EXPECT_LT(device.Seconds(), 2.1);
        }
    }
}

// The stream's end is recognised when the identify reply forms the last six bytes collected;
// splitting it after 1, 3 or 5 bytes spreads it over two reads, and the match must still be found.
TEST(FtdiDeviceTest, TheStreamEndIsFoundWhenTheMarkerIsSplitOverTwoReads) {
    for (const int first : {1, 3, 5}) {
        SCOPED_TRACE(first);
        UsbDevice device("KTR2B0001:seed=7");
        device->Open();
        ASSERT_EQ(device.Code(), ZAV_S_OK);
        device.Sim().SplitNextIdentify(first);
        device->Clear();
        // Exactly one split reply was delivered during Clear, so the transition consumed the split
        // marker.
        EXPECT_EQ(device.Sim().SplitIdentifiesDelivered(), 1);
        EXPECT_FALSE(device.Sim().Streaming());
        // The pipe is empty: the next reply read is exactly the identify reply.
        EXPECT_EQ(device.Code(), ZAV_S_OK);
        std::vector<uint8_t> reply(6);
        // Generation 2 refuses diagnostics, so only the generation 3 device below can show what
        // the pipe holds.
        device->GetDiagnostics(0x60, reply.data());  // refused below generation 3
        EXPECT_EQ(device.Code(), ZAV_E_DIAG_UNSUPPORTED);
    }
    // Generation 3 accepts the identify diagnostic; its reply equals the identify reply only if
    // Clear left no stream bytes queued.
    UsbDevice device("KTR5C0001:seed=7");
    device->Open();
    device.Sim().SplitNextIdentify(4);
    device->Clear();
    std::vector<uint8_t> reply(6);
    device->GetDiagnostics(0x60, reply.data());
    EXPECT_EQ(device.Code(), ZAV_S_OK);
    const auto identify = device.Sim().IdentifyReply();
    EXPECT_EQ(reply, std::vector<uint8_t>(identify.begin(), identify.end()));
}

// Each case injects a fault, through the bus text or a call on the simulated device, reads three
// 8192-byte blocks, then checks the recorded code, that it survives a later read, and whether
// Reset restores success.
TEST(FtdiDeviceTest, FailuresOfReadsAreRecordedAndStick) {
    struct Case {
        std::string bus;
        void (*fault)(CSimulatedTestDevice&);
        int32_t code;
        bool resetRecovers;
    };
    // Writes failing for good (-1) leave the reads unharmed, since the stream already runs and
    // StartStream writes nothing; one failed read from a present, healthy device is ZAV_E_IO and
    // Reset recovers; a statistics failure or an unplugged device does not recover.
    const Case cases[] = {
        // The stream stops; the health word says why.
        {"KTR5C0001:healthfail=1000", nullptr, ZAV_E_TEST_STATISTICS, false},
        {"KTR7A0001", [](CSimulatedTestDevice& d) { d.FailHealth(0); }, ZAV_E_TEST_STATISTICS,
         false},
        // The stream stops, but the device is the same and healthy: a time-out.
        {"KTR7A0001", [](CSimulatedTestDevice& d) { d.FailCalls(SimCall::Read, 1); }, ZAV_E_IO,
         true},
        {"KTR7A0001", [](CSimulatedTestDevice& d) { d.FailCalls(SimCall::Write, -1); }, ZAV_S_OK,
         true},
        {"KTR7A0001:unplug=20000", nullptr, ZAV_E_IO, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bus);
        UsbDevice device(c.bus);
        device->Open();
        ASSERT_EQ(device.Code(), ZAV_S_OK);
        if (c.fault != nullptr) {
            c.fault(device.Sim());
        }
        device.Bytes(8192);
        device.Bytes(8192);
        device.Bytes(8192);
        EXPECT_EQ(device.Code(), c.code);
        int32_t value = 0;
        device->GetInt32(&value);
        EXPECT_EQ(device.Code(), c.code);  // the first error sticks

        // Clears the injected write failures so that Reset's commands reach the device; only the
        // cases whose device is still usable then recover.
        device.Sim().FailCalls(SimCall::Write, 0);
        device->Reset();
        EXPECT_EQ(device.Code() == ZAV_S_OK, c.resetRecovers);
    }
}

// The unplug point of 70000 lies inside the second 65536-byte read, so the first read succeeds and
// the second fails.
TEST(FtdiDeviceTest, AnUnpluggedDeviceCannotBeSetUpAgain) {
    UsbDevice device("KTR7A0001:unplug=70000");
    device->Open();
    device.Bytes(65536);
    EXPECT_EQ(device.Code(), ZAV_S_OK);
    device.Bytes(65536);
    EXPECT_EQ(device.Code(), ZAV_E_IO);
    EXPECT_TRUE(device.Sim().Unplugged());
    // Without its device information the set-up ends as not found, the handle closed.
    device->Reset();
    EXPECT_EQ(device.Code(), ZAV_E_NOT_FOUND);
    // The generation learned by the first Open is kept after the failed set-up.
    EXPECT_EQ(device->GetGeneration(), 4);
    // Reads and Clear on the unopened device leave the not-found code in place.
    device.Bytes(16);
    device->Clear();
    EXPECT_EQ(device.Code(), ZAV_E_NOT_FOUND);
    device->Close();
}

// A silent device sends nothing, so the read waits out the full 5000 ms read time-out set at Open,
// and the result is ZAV_E_TIMEOUT.
TEST(FtdiDeviceTest, AShortReadFromADeviceThatLostItsIdentityIsAnIoError) {
    UsbDevice device("KTR5C0001:healthfail=1000");
    device->Open();
    device.Sim().SetSilent(true);
    const double before = device.Seconds();
    device.Bytes(4000);
    EXPECT_EQ(device.Code(), ZAV_E_TIMEOUT);
    EXPECT_GE(device.Seconds() - before, 5.0);  // the read's own time-out
}

// Generation 3 allows 8192 bytes, generation 1 no more than 8192, generation 4 at least 10000 and
// generation 5 exactly 65536; a larger count is recorded as ZAV_E_ARRAY_SIZE yet still read.
TEST(FtdiDeviceTest, ReadsAreLimitedByGeneration) {
    const struct {
        std::string bus;
        int32_t count;
        int32_t code;
    } cases[] = {{"KTR5C0001", 10000, ZAV_E_ARRAY_SIZE}, {"KTR5C0001", 8192, ZAV_S_OK},
                 {"KTR1A0001", 8193, ZAV_E_ARRAY_SIZE},  {"KTR7A0001", 10000, ZAV_S_OK},
                 {"KTR9A0001", 65536, ZAV_S_OK},         {"KTR9A0001", 65537, ZAV_E_ARRAY_SIZE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bus + " " + std::to_string(c.count));
        UsbDevice device(c.bus);
        device->Open();
        const std::vector<uint8_t> bytes = device.Bytes(c.count);
        EXPECT_EQ(device.Code(), c.code);
        // The full count is read all the same: the last bytes are stream bytes too.
        const auto zeros = std::count(bytes.end() - 64, bytes.end(), 0);
        EXPECT_LT(zeros, 8);
    }
}

TEST(FtdiDeviceTest, AReadOfNothingStartsTheStreamAgain) {
    for (const std::string bus : {"KTR1A0001", "KTR7A0001"}) {
        UsbDevice device(bus);
        device->Open();
        device->Clear();
        // Generation 1 has no stop command and may still stream, so the check binds only the later
        // generation.
        EXPECT_FALSE(device.Sim().Streaming() && bus != "KTR1A0001");
        device.Sim().ClearWritten();
        device->Clear();  // stopped already: nothing to do
        EXPECT_TRUE(device.Sim().Written().empty());
        // GetBytes calls StartStream before looking at the count, so even a count of 0 restarts
        // the stream.
        device.Bytes(0);
        EXPECT_EQ(device.Sim().Written().back(), FtdiDevice::CMD_START_STREAM);
        EXPECT_EQ(device.Code(), ZAV_S_OK);
        // Generation 1 has no stop command.
        EXPECT_EQ(Contains(device.Sim().Written(), FtdiDevice::CMD_STOP_STREAM),
                  bus != "KTR1A0001");
    }
}

// Both devices share a seed; numbers opens the first, raw, built inside the same bus scope, opens
// the next free one, and each call on numbers is matched against the raw bytes it should have
// used.
TEST(FtdiDeviceTest, NumbersComeFromTheStreamBytes) {
    // Two devices with the same stream: one reads numbers, the other the raw bytes.
    UsbDevice numbers("KTR7A0001:seed=42,KTR7A0001:seed=42");
    numbers->Open();
    DeviceStatus rawStatus;
    FtdiDevice raw(&rawStatus);
    raw.Open();
    ASSERT_EQ(rawStatus.code, ZAV_S_OK);
    const auto rawBytes = [&raw](int32_t count) {
        std::vector<uint8_t> bytes(static_cast<std::size_t>(count));
        raw.GetBytes(bytes.data(), count);
        return bytes;
    };

    int32_t i = 0;
    numbers->GetInt32(&i);
    EXPECT_EQ(i, Int32Of(rawBytes(4).data()));
    double u = 0;
    numbers->GetUniform(&u);
    // Six bytes make the 48-bit value, scaled by 2^-48 into [0, 1).
    EXPECT_EQ(u, UniformOf48(Uint48(rawBytes(6).data())));

    // Normals come in pairs: the odd call makes a pair and returns its cosine half, the
    // even call returns the sine half and keeps its uniform for the next pair.
    double n[4] = {};
    // Open already cached a seed uniform, so call one reads v1 and returns the cosine of (seed,
    // v1), call two reads v2 and returns that pair's sine, call three reads v3 and returns the
    // cosine of (v2, v3), call four reads v4 and returns its sine.
    for (double& value : n) {
        numbers->GetNormal(&value);
    }
    rawBytes(6);  // the second uniform of the first pair (the seed uniform is the first)
    const double v2 = OpenUniformOf48(Uint48(rawBytes(6).data()));
    const double v3 = OpenUniformOf48(Uint48(rawBytes(6).data()));
    const auto [cosine, sine] = BoxMuller(v2, v3);
    EXPECT_EQ(n[2], cosine);
    EXPECT_EQ(n[3], sine);
    EXPECT_NE(n[0], n[1]);
    // Skips v4, cached by the fourth call and not used yet.
    rawBytes(6);
    int32_t after = 0;
    numbers->GetInt32(&after);
    EXPECT_EQ(after, Int32Of(rawBytes(4).data()));  // 24 bytes for four normals
    EXPECT_EQ(numbers.Code(), ZAV_S_OK);
    EXPECT_EQ(rawStatus.code, ZAV_S_OK);
    raw.Close();
}

// The 17 floats are a status followed by four groups of four: an entropy, the probability it is
// computed from, and two further statistics.
TEST(FtdiDeviceTest, RuntimeInfoCollectsTheOnBoardStatistics) {
    UsbDevice device("KTR3B0001");
    device->Open();
    float info[17];
    device->GetRuntimeInfo(info);
    EXPECT_EQ(device.Code(), ZAV_S_OK);
    // 0 means the health word's failure bit is clear.
    EXPECT_EQ(info[0], 0.0f);
    for (int group = 0; group < 4; ++group) {
        const float* g = info + 1 + 4 * group;
        EXPECT_EQ(g[0], static_cast<float>(BinaryEntropy(g[1]))) << group;
        for (int k = 1; k < 4; ++k) {
            // A random stream keeps every statistic near 0.5, and therefore each entropy near 1
            // bit.
            EXPECT_NEAR(g[k], 0.5, 0.01) << group << " " << k;
        }
        EXPECT_NEAR(g[0], 1.0, 0.001);
    }
    EXPECT_FALSE(device.Sim().Streaming());  // left in command mode

    // With the health failure bit set, the status slot reads -1.
    device.Sim().FailHealth(0);
    device->GetRuntimeInfo(info);
    EXPECT_EQ(info[0], -1.0f);

    // Every exchange fails: the initial values stay, the entropies are not numbers.
    device.Sim().FailCalls(SimCall::Read, -1);
    device->GetRuntimeInfo(info);
    EXPECT_EQ(device.Code(), ZAV_E_IO);
    EXPECT_EQ(info[0], 0.0f);
    for (int group = 0; group < 4; ++group) {
        const float* g = info + 1 + 4 * group;
        EXPECT_TRUE(std::isnan(g[0]));
        EXPECT_EQ(g[1], 0.0f);
        EXPECT_EQ(g[2], 0.0f);
        EXPECT_EQ(g[3], 1.0f);
    }

    // Generation 1 is refused before any command, leaving status 1 and 1 in each group's last
    // slot.
    UsbDevice first("KTR1A0001");
    first->Open();
    first->GetRuntimeInfo(info);
    EXPECT_EQ(first.Code(), ZAV_E_STATS_UNSUPPORTED);
    EXPECT_EQ(info[0], 1.0f);
    EXPECT_EQ(info[4], 1.0f);
}

// Diagnostics on generation 5; a reply of at least 128 bytes keeps one further request queued
// ahead.
TEST(FtdiDeviceTest, DiagnosticsPassCommandsAndKeepOneLongReplyAhead) {
    UsbDevice device("KTR9E0001");
    device->Open();
    std::vector<uint8_t> reply(1024);
    device->GetDiagnostics(0x119, reply.data());  // the low byte: 0x19, generation 5 only
    EXPECT_EQ(device.Code(), ZAV_S_OK);
    // The diagnostic exchange leaves the stream stopped.
    EXPECT_FALSE(device.Sim().Streaming());

    device->GetDiagnostics(0x41, reply.data());  // switching away from a long reply
    device.Sim().ClearWritten();
    // 0x01 has a long reply: the first call requests one block ahead and then its own, so 0x01 is
    // written twice.
    device->GetDiagnostics(0x01, reply.data());
    EXPECT_EQ(device.Sim().Written(), (std::vector<uint8_t>{0x01, 0x01}));
    device.Sim().ClearWritten();
    // A block of at least 128 bytes is already queued, so only the command itself is written.
    device->GetDiagnostics(0x01, reply.data());
    EXPECT_EQ(device.Sim().Written(), (std::vector<uint8_t>{0x01}));
    device.Sim().ClearWritten();
    // Leaving the long reply of 0x01 first stops the stream to discard the block requested ahead,
    // then sends 0x40.
    device->GetDiagnostics(0x40, reply.data());
    const std::vector<uint8_t> written = device.Sim().Written();
    EXPECT_EQ(written.front(), FtdiDevice::CMD_STOP_STREAM);
    EXPECT_EQ(written.back(), 0x40);
    // The identify reply arrives intact, so nothing of the discarded block remains.
    device->GetDiagnostics(0x60, reply.data());
    const auto identify = device.Sim().IdentifyReply();
    EXPECT_TRUE(std::equal(identify.begin(), identify.end(), reply.begin()));
    EXPECT_EQ(device.Code(), ZAV_S_OK);

    // Generation 4 refuses 0x19; 0x60 is allowed from generation 3, so the unchanged code
    // afterwards shows the refusal persisting.
    UsbDevice fourth("KTR7A0001");
    fourth->Open();
    fourth->GetDiagnostics(0x119, reply.data());
    EXPECT_EQ(fourth.Code(), ZAV_E_DIAG_UNSUPPORTED);
    fourth->GetDiagnostics(0x60, reply.data());
    EXPECT_EQ(fourth.Code(), ZAV_E_DIAG_UNSUPPORTED);  // sticks until a set-up succeeds
    fourth->Reset();
    EXPECT_EQ(fourth.Code(), ZAV_S_OK);
}

// Close records not found, as a freshly constructed device does, stops the stream and closes the
// handle.
TEST(FtdiDeviceTest, CloseStopsTheStreamAndReleasesTheDevice) {
    UsbDevice device("KTR7A0001");
    device->Open();
    device->Close();
    EXPECT_EQ(device.Code(), ZAV_E_NOT_FOUND);
    EXPECT_FALSE(device.Sim().Streaming());
    EXPECT_FALSE(device.Sim().IsOpen());
    // The device is free for the next object.
    DeviceStatus status;
    // Built inside the same bus scope, this object can open the device only because Close released
    // it.
    FtdiDevice again(&status);
    again.Open();
    EXPECT_EQ(status.code, ZAV_S_OK);
    again.Close();
}

}  // namespace
