/*
 * Checks DeviceStatus only through its fields and SetStatus: the initial not-found record, the
 * message stored for each table code, and the sticking rule over code sequences, each on a fresh
 * record.
 */
#include "zavlib/status/DeviceStatus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DeviceStatusTest, StartsNotFoundAndEveryCodeHasItsMessage) {
    const DeviceStatus status;
    EXPECT_EQ(status.code, ZAV_E_NOT_FOUND);
    EXPECT_EQ(status.message, "ZAV device not found or already in use.");

    const std::vector<std::pair<int32_t, std::string>> table = {
        {ZAV_S_OK, "ZAV device reports success."},
        {ZAV_E_GENERAL, "ZAV general error."},
        {ZAV_E_IO, "ZAV I/O error."},
        {ZAV_E_TIMEOUT, "ZAV I/O request has timed out."},
        {ZAV_E_ARRAY_SIZE, "ZAV read array size exceeds max size."},
        {ZAV_E_TEST_STATISTICS, "ZAV test statistics exception."},
        {ZAV_E_STATS_UNSUPPORTED, "ZAV stats not supported with this device."},
        {ZAV_E_DIAG_UNSUPPORTED, "ZAV diagnostics not supported with this device."},
        {ZAV_E_NOT_FOUND, "ZAV device not found or already in use."}};
    for (const auto& [code, message] : table) {
        DeviceStatus s;
        // Success first clears the initial not-found record; otherwise every code but the three
        // always-winning ones would return ZAV_E_NOT_FOUND.
        s.SetStatus(ZAV_S_OK);
        EXPECT_EQ(s.SetStatus(code), code);
        EXPECT_EQ(s.message, message);
    }
    // The cast shows the error codes are negative int32_t values that keep their unsigned bit
    // pattern.
    EXPECT_EQ(static_cast<uint32_t>(ZAV_E_IO), 0x80044402u);
    EXPECT_EQ(ZAV_S_OK, 0x00044400);
}

struct StickCase {
    const char* name;
    std::vector<int32_t> sequence;
    int32_t expected;
};

TEST(DeviceStatusTest, FirstErrorSticksButSuccessStatisticsAndNotFoundWin) {
    // The one sequence without leading success shows the not-found start blocking ZAV_E_IO;
    // 0x80044405 and 12345 have no message, so they become ZAV_E_GENERAL only while success is
    // recorded.
    const StickCase cases[] = {
        {"io sticks over timeout", {ZAV_S_OK, ZAV_E_IO, ZAV_E_TIMEOUT}, ZAV_E_IO},
        {"io sticks over general", {ZAV_S_OK, ZAV_E_IO, ZAV_E_GENERAL}, ZAV_E_IO},
        {"statistics replaces io",
         {ZAV_S_OK, ZAV_E_IO, ZAV_E_TEST_STATISTICS},
         ZAV_E_TEST_STATISTICS},
        {"not found replaces io", {ZAV_S_OK, ZAV_E_IO, ZAV_E_NOT_FOUND}, ZAV_E_NOT_FOUND},
        {"success clears io", {ZAV_S_OK, ZAV_E_IO, ZAV_S_OK}, ZAV_S_OK},
        {"not found at start sticks", {ZAV_E_IO}, ZAV_E_NOT_FOUND},
        {"gap code while ok is general", {ZAV_S_OK, ZavCode(0x80044405)}, ZAV_E_GENERAL},
        {"unknown code while ok is general", {ZAV_S_OK, 12345}, ZAV_E_GENERAL},
        {"unknown code does not replace io", {ZAV_S_OK, ZAV_E_IO, 12345}, ZAV_E_IO},
    };
    for (const StickCase& c : cases) {
        DeviceStatus status;
        int32_t returned = 0;
        for (const int32_t code : c.sequence) {
            // Only the last call's return is kept; it must equal the final record.
            returned = status.SetStatus(code);
        }
        EXPECT_EQ(status.code, c.expected) << c.name;
        EXPECT_EQ(returned, c.expected) << c.name;
        // The message comes from ZavMessage of the expected code, so a rejected call must leave
        // the message untouched too.
        EXPECT_EQ(status.message, ZavMessage(c.expected)) << c.name;
    }
}

}  // namespace
