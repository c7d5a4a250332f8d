/*
 * Runs the two logind helpers against CMockLogind. The inhibitor's lock must show in the mock's
 * list only while the object lives, and the watcher must count only PrepareForSleep(true). When
 * the bus daemon ends, the process must keep running. With the system bus address pointing
 * nowhere, both helpers must do nothing. Bus traffic reaches the helpers through the
 * thread-default main context, so every test pumps that context rather than blocking.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/power/SleepInhibitor.h"
#include "platform/power/SuspendWatcher.h"
#include "testing/MockLogind.h"

namespace {

// Runs the thread-default main context until `done` holds or ten seconds have passed.
bool PumpUntil(const std::function<bool()>& done) {
    // Each turn iterates without blocking and then sleeps a millisecond, so a condition that never
    // holds costs ten seconds and a false return rather than a hung test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

class LogindTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_logind = std::make_unique<CMockLogind>();
        ASSERT_TRUE(m_logind->Ready()) << "no private bus with the logind mock";
    }
    std::unique_ptr<CMockLogind> m_logind;
};

TEST_F(LogindTest, InhibitorBlocksSleepWhileItLives) {
    {
        const CSleepInhibitor inhibitor("ZAVmeter", "testing");
        EXPECT_TRUE(inhibitor.Held());
        const std::vector<std::vector<std::string>> expected{
            {"sleep", "ZAVmeter", "testing", "block"}};
        // There is one entry per lock, holding the four arguments the inhibitor passes to Inhibit.
        EXPECT_EQ(m_logind->Inhibitors(), expected);
    }
    // The destructor only closes the descriptor, so the mock's list is checked by pumping rather
    // than at once.
    EXPECT_TRUE(PumpUntil([this] { return m_logind->Inhibitors().empty(); }))
        << "the lock goes with the object";
}

TEST_F(LogindTest, WatcherCallsBackOnlyWhenTheSystemGoesToSleep) {
    int calls = 0;
    CSuspendWatcher watcher([&calls] { ++calls; });
    // A suspend announced before the asynchronous subscription exists would be lost.
    ASSERT_TRUE(PumpUntil([&] { return watcher.Listening(); }));
    m_logind->PrepareForSleep(false);  // waking up: not a suspend
    m_logind->PrepareForSleep(true);
    ASSERT_TRUE(PumpUntil([&] { return calls > 0; }));
    m_logind->PrepareForSleep(true);
    ASSERT_TRUE(PumpUntil([&] { return calls > 1; }));
    // Exactly two: the false signal, sent first, must not have counted.
    EXPECT_EQ(calls, 2);
}

TEST_F(LogindTest, LosingTheBusDoesNotEndTheProgram) {
    CSuspendWatcher watcher([] {});
    ASSERT_TRUE(PumpUntil([&] { return watcher.Listening(); }));
    // This takes a reference to the shared system connection, so its closing can still be watched
    // after the mock goes.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    { const CSleepInhibitor inhibitor("ZAVmeter", "testing"); }
    m_logind.reset();  // the bus daemon ends
    // A connection that ends the program on close would raise SIGTERM here.
    EXPECT_TRUE(PumpUntil([&] { return g_dbus_connection_is_closed(bus) != FALSE; }));
    // Further turns let any handler queued by the close run before the test ends.
    for (int i = 0; i < 100; ++i) {
        g_main_context_iteration(nullptr, FALSE);
    }
    g_object_unref(bus);
}

TEST(LogindWithoutBusTest, NothingHappensQuietly) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zav-system-bus", 1);
    const CSleepInhibitor inhibitor("ZAVmeter", "testing");
    EXPECT_FALSE(inhibitor.Held());
    bool connected = true;
    {
        CSuspendWatcher watcher([] {});
        // The failed connection is reported through the main context; let it arrive.
        for (int i = 0; i < 100; ++i) {
            g_main_context_iteration(nullptr, FALSE);
        }
        connected = watcher.Listening();
    }
    EXPECT_FALSE(connected);
    // A watcher destroyed before its connection attempt ends is left alone by it.
    {
        // It is constructed and destroyed at once, so its connection attempt ends after it is
        // gone; the loop below delivers that result to OnBus.
        CSuspendWatcher early([] {});
    }
    for (int i = 0; i < 100; ++i) {
        g_main_context_iteration(nullptr, FALSE);
    }
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
