// zavfirmware: the counting check, and the program itself on a unix socket that the test
// listens on, the way an emulated chip's serial line listens.

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/d2xx/SimulatedFirmware.h"
#include "testing/ProcessRunner.h"
#include "tools/zavfirmware/CountingCheck.h"
#include "tools/zavfirmware/Fd.h"

namespace {

using zav::d2xx::CountingStreamByte;

// A bound on every wait of these tests: far beyond what any of them needs.
constexpr int kPatienceMs = 10000;

// The expected stream bytes from position `first` on, built from the same function the simulated
// firmware uses.
std::vector<uint8_t> CountingBytes(uint64_t first, std::size_t size) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = CountingStreamByte(first + i);
    }
    return bytes;
}

// ----- The check

CCountingCheck::Verdict CheckInPieces(const std::vector<uint8_t>& bytes, std::size_t piece) {
    // Feeds the bytes in pieces of `piece`, with a shorter last piece: 100 bytes in threes are 33
    // pieces and one of a single byte.
    CCountingCheck check;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        check.Add(bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    return check.Finish();
}

// Each stretch is checked in single bytes, in threes and all at once, so the seven-byte head is
// filled across several Add calls as well as in one.
TEST(CountingCheckTest, StretchesFromAnyPositionAndAlignmentAreInOrder) {
    constexpr uint64_t kOdd = uint64_t{0x9ABCDEF0} * 4 + 1;  // no two neighbouring bytes alike
    const struct {
        uint64_t first;
        std::size_t size;
    } cases[] = {
        {0, 100},
        {4003, 1001},
        {kOdd, 5000},
        {(uint64_t{1} << 34) - 6, 20},  // across the counter's wrap
        {kOdd + 1, 1},
        {kOdd + 1, 2},
        {kOdd + 2, 3},
        {kOdd, 5},
        {kOdd + 2, 6},
        {kOdd + 3, 7},
        {(uint64_t{1} << 34) - 2, 3},
    };
    // The wrap case starts at 2^34 − 6 and runs past the point where the 32-bit counter returns to
    // zero, yet still reports its start below 2^34.
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = CountingBytes(c.first, c.size);
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, bytes.size()}) {
            SCOPED_TRACE(testing::Message() << c.first << " + " << c.size << " in " << piece);
            const CCountingCheck::Verdict v = CheckInPieces(bytes, piece);
            EXPECT_TRUE(v.inOrder);
            EXPECT_EQ(v.bytes, c.size);
            // Eight bytes or more pin down one start; a shorter stretch fits several, so only the
            // reported start's ability to reproduce the bytes is checked.
            if (c.size >= 8) {
                EXPECT_EQ(v.first, c.first);
            } else {
                EXPECT_EQ(CountingBytes(v.first, c.size), bytes);  // a few bytes fit many starts
            }
        }
    }
    // An empty input yields the default verdict: zero bytes and not in order.
    EXPECT_EQ(CheckInPieces({}, 1).bytes, 0u);
    EXPECT_FALSE(CheckInPieces({}, 1).inOrder);
}

enum class Fault { Drop, Double, Swap, Change };

// Each fault changes the good stream at `at`. Drop removes a byte, Double repeats it, Swap
// exchanges it with the next, and Change flips bit 4 (xor 0x10).
std::vector<uint8_t> With(std::vector<uint8_t> bytes, Fault fault, std::size_t at) {
    const auto where = bytes.begin() + static_cast<std::ptrdiff_t>(at);
    switch (fault) {
        case Fault::Drop:
            bytes.erase(where);
            break;
        case Fault::Double:
            bytes.insert(where, *where);
            break;
        case Fault::Swap:
            std::swap(*where, *(where + 1));
            break;
        case Fault::Change:
            *where ^= 0x10;
            break;
    }
    return bytes;
}

TEST(CountingCheckTest, TheFirstByteOutOfOrderIsFound) {
    constexpr uint64_t kFirst = uint64_t{0x9ABCDEF0} * 4 + 1;
    const std::vector<uint8_t> good = CountingBytes(kFirst, 3000);
    const struct {
        Fault fault;
        std::size_t at;
        uint64_t badOffset;
        uint8_t found;
    } cases[] = {
        {Fault::Drop, 500, 500, good[501]},
        {Fault::Double, 700, 701, good[700]},
        {Fault::Swap, 900, 900, good[901]},
        {Fault::Change, 2999, 2999, static_cast<uint8_t>(good[2999] ^ 0x10)},
        // Inside the first whole counter: only the start that the first five bytes give
        // explains them, not the one that counter would give.
        {Fault::Change, 5, 5, static_cast<uint8_t>(good[5] ^ 0x10)},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = With(good, c.fault, c.at);
        // 4096 is larger than the 3000 bytes, so the second pass hands everything over in one Add.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
            SCOPED_TRACE(testing::Message() << int(c.fault) << " at " << c.at << " in " << piece);
            const CCountingCheck::Verdict v = CheckInPieces(bytes, piece);
            EXPECT_FALSE(v.inOrder);
            EXPECT_EQ(v.bytes, bytes.size());
            // Out of order, the reported start is the one that explains the longest beginning,
            // which is still the true one.
            EXPECT_EQ(v.first, kFirst);
            EXPECT_EQ(v.badOffset, c.badOffset);
            EXPECT_EQ(v.expected, good[c.badOffset]);
            EXPECT_EQ(v.found, c.found);
        }
    }
}

// ----- The program

// A folder of its own for the socket and the program's output; zavfirmware as a process.
class ZavFirmwareProcessTest : public ::testing::Test {
  protected:
    // mkdtemp makes a folder no other run shares, and the short /tmp path keeps the socket path
    // within sun_path; ConnectUnixSocket refuses longer ones with ENAMETOOLONG.
    void SetUp() override {
        char folder[] = "/tmp/zavfirmware-test-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_folder = folder;
        m_socketPath = (m_folder / "chip.sock").string();
    }
    void TearDown() override {
        // The process is dropped before its folder, which holds the socket, is removed.
        m_process.reset();
        std::filesystem::remove_all(m_folder);
    }

    // Starts zavfirmware ARGS, standard input from `input` (or /dev/null).
    void Start(const std::vector<std::string>& args, const std::string& input = "/dev/null") {
        std::vector<std::string> argv{ZAVFIRMWARE_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        m_process.emplace(
            std::move(argv),
            SProcessOptions{.stdinPath = input, .timeout = std::chrono::milliseconds(kPatienceMs)});
        // On a failed start, the child's standard error explains why.
        ASSERT_TRUE(m_process->Started()) << m_process->Wait().err;
    }
    // Waits for the program to end.
    SProcessResult Finish() {
        const SProcessResult outcome = m_process->Wait();
        EXPECT_FALSE(outcome.timedOut) << "zavfirmware did not end";
        // Resetting lets a later Start create the next process in the same test.
        m_process.reset();
        return outcome;
    }
    SProcessResult Run(const std::vector<std::string>& args,
                       const std::string& input = "/dev/null") {
        Start(args, input);
        return Finish();
    }

    // Listens on the socket, starts zavfirmware --connect with `device` and takes its
    // connection.
    CFd Connect(const std::string& device) {
        // The test plays the chip's side: the socket must be bound and listening before
        // zavfirmware starts, or its connect fails with "No such file or directory", as the usage
        // test expects.
        const CFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copying at most size − 1 bytes into the zeroed address keeps sun_path terminated.
        std::strncpy(address.sun_path, m_socketPath.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(
            ::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener.Get(), 1), 0);
        Start({"--connect", m_socketPath, device});
        pollfd incoming{listener.Get(), POLLIN, 0};
        EXPECT_EQ(::poll(&incoming, 1, kPatienceMs), 1) << "zavfirmware did not connect";
        // The listener closes when this returns, but its socket file stays, so a second Connect in
        // one test must remove it first.
        return CFd(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    }

    static void Send(const CFd& chip, std::initializer_list<uint8_t> commands) {
        const std::vector<uint8_t> bytes(commands);
        // A short write fails the test, since every command byte matters.
        ASSERT_EQ(::write(chip.Get(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Bytes until `enough` says so or the connection closes.
    template <class Enough>
    static std::vector<uint8_t> ReceiveUntil(const CFd& chip, Enough enough) {
        std::vector<uint8_t> bytes;
        uint8_t buffer[65536];
        // Reads up to 64 KiB at a time; a read of 0 or less means the connection has closed and
        // ends the loop with what arrived.
        while (!enough(bytes)) {
            pollfd readable{chip.Get(), POLLIN, 0};
            EXPECT_EQ(::poll(&readable, 1, kPatienceMs), 1) << "nothing arrives";
            const ssize_t n = ::read(chip.Get(), buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        return bytes;
    }
    static std::vector<uint8_t> Receive(const CFd& chip, std::size_t count) {
        std::vector<uint8_t> bytes =
            ReceiveUntil(chip, [count](const auto& got) { return got.size() >= count; });
        // Bytes beyond `count` that arrived in the same read are dropped, so the next receive does
        // not see them.
        bytes.resize(std::min(bytes.size(), count));  // the rest is lost to the test
        return bytes;
    }
    // Reads and drops everything up to the closed end.
    static void ReceiveToTheEnd(const CFd& chip) {
        // Clearing on every call keeps memory flat, and returning false means only the closed
        // connection ends the loop.
        ReceiveUntil(chip, [](std::vector<uint8_t>& got) {
            got.clear();
            return false;
        });
    }
    // A firmware built from the serial alone gives the identify reply the program must send for
    // that serial.
    static std::vector<uint8_t> IdentifyOf(const std::string& serial) {
        zav::d2xx::SimulatedDeviceOptions options;
        options.serial = serial;
        const zav::d2xx::CSimulatedFirmware firmware(options);
        const auto& reply = firmware.IdentifyReply();
        return {reply.begin(), reply.end()};
    }

    std::filesystem::path m_folder;
    std::string m_socketPath;
    std::optional<CChildProcess> m_process;
};

::testing::AssertionResult Counting(const std::vector<uint8_t>& bytes, uint64_t first,
                                    std::size_t size) {
    // An AssertionResult lets a failure name the first wrong stream position instead of only
    // failing.
    if (bytes.size() < size) {
        return ::testing::AssertionFailure() << bytes.size() << " bytes, not " << size;
    }
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != CountingStreamByte(first + i)) {
            return ::testing::AssertionFailure() << "stream byte " << first + i << " wrong";
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_F(ZavFirmwareProcessTest, CommandsBringRepliesAndTheCountingStreamRunsOnAcrossStops) {
    CFd chip = Connect("KTR7A0001:pattern=counting");
    const std::vector<uint8_t> identify = IdentifyOf("KTR7A0001");
    // Two command bytes: the test expects the identify reply and then four zero bytes, ten bytes
    // in all, so the reply is six bytes long.
    Send(chip, {0x60, 0xB0});
    std::vector<uint8_t> replies = identify;
    replies.insert(replies.end(), {0, 0, 0, 0});
    EXPECT_EQ(Receive(chip, 10), replies);

    // The counting stream keeps its position across stops, so each round continues from where the
    // last one ended.
    uint64_t position = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Send(chip, {0x96});
        const std::vector<uint8_t> stream =
            ReceiveUntil(chip, [](const auto& got) { return got.size() >= 100000; });
        EXPECT_TRUE(Counting(stream, position, stream.size()));
        position += stream.size();
        // Whatever was on its way, then the tail, then the reply: all in the stream's order.
        Send(chip, {0xE0, 0x60});
        const std::vector<uint8_t> rest = ReceiveUntil(chip, [&](const auto& got) {
            // Reads until the last six bytes equal the identify reply, which must come after every
            // stream byte.
            return got.size() >= 6 && std::equal(identify.begin(), identify.end(), got.end() - 6);
        });
        ASSERT_GE(rest.size(), 6u);
        // Everything before the reply must continue the counting stream without a gap.
        EXPECT_TRUE(Counting(rest, position, rest.size() - 6));
        position += rest.size() - 6;
    }
    chip.Close();  // the other side goes: zavfirmware ends
    const SProcessResult outcome = Finish();
    // A peer that closes the connection is a normal end: status 0 and silence.
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
}

TEST_F(ZavFirmwareProcessTest, UnplugClosesTheConnectionAfterExactlyItsBytes) {
    // unplug=150001 must give exactly that many bytes and then a closed connection, so the receive
    // below ends only at the close.
    const CFd chip = Connect("KTR7A0001:pattern=counting:unplug=150001");
    Send(chip, {0x96});
    const std::vector<uint8_t> stream = ReceiveUntil(chip, [](const auto&) { return false; });
    EXPECT_EQ(stream.size(), 150001u);
    EXPECT_TRUE(Counting(stream, 0, stream.size()));
    const SProcessResult outcome = Finish();
    // An unplug also ends the program with status 0.
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
}

TEST_F(ZavFirmwareProcessTest, SigtermAndSigintCloseTheConnectionAndEndWithStatusZero) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // Removes the socket file left by the previous round so that bind succeeds.
        std::filesystem::remove(m_socketPath);
        // At 100000 bytes a second, the first 1000 bytes take about 10 ms, so the stream is still
        // running when the signal is sent.
        const CFd chip = Connect("KTR7A0001:rate=100000");
        Send(chip, {0x96});
        EXPECT_EQ(Receive(chip, 1000).size(), 1000u);  // streaming when the signal comes
        ::kill(m_process->Pid(), signal);
        // Drains until zavfirmware closes its end, which it must do on either signal.
        ReceiveToTheEnd(chip);
        const SProcessResult outcome = Finish();
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    }
}

// The socket path never exists, so every case that exits 2 must be refused while parsing, before
// any connect; only the last case reaches connect and fails with status 1 and the system's reason.
TEST_F(ZavFirmwareProcessTest, UsageErrorsAndAFailedConnectionSayWhat) {
    const std::string missing = (m_folder / "nobody.sock").string();
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    } cases[] = {
        {{}, 2, "missing --connect, --check-counting or --help"},
        {{"--frobnicate"}, 2, "'--frobnicate'"},
        {{"--connect"}, 2, "SOCKET and DEVICE"},
        {{"--connect", missing}, 2, "SOCKET and DEVICE"},
        {{"--connect", missing, "KTR7A0001", "more"}, 2, "'more'"},
        {{"--connect", missing, "KTR7A0001:busy"}, 2, "busy"},
        {{"--connect", missing, "KTR7A0001:fast"}, 2, "'fast'"},
        {{"--connect", missing, "KTR7A0001:pause=5"}, 2, "'pause=5'"},
        {{"--connect", missing, "KTR7A0001,KTR7A0002"}, 2, "more than one device"},
        {{"--check-counting", "a", "b"}, 2, "'b'"},
        {{"--help", "me"}, 2, "'me'"},
        {{"--connect", missing, "KTR7A0001"},
         1,
         "zavfirmware: cannot connect to " + missing + ": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "" : c.args[0] + " ... (" + std::to_string(c.args.size()));
        const SProcessResult outcome = Run(c.args);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
        // The message is a single line: its only newline is its last character.
        EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << "one line: " << outcome.err;
        if (c.exitCode == 2) {
            // Every usage error points to the help.
            EXPECT_NE(outcome.err.find("(see zavfirmware --help)"), std::string::npos);
        }
    }
}

TEST_F(ZavFirmwareProcessTest, HelpDescribesBothModesAndTheOptions) {
    const SProcessResult outcome = Run({"--help"});
    EXPECT_EQ(outcome.exitCode, 0);
    for (const char* part : {"zavfirmware --connect SOCKET DEVICE", "--check-counting [FILE]",
                             "pattern=counting", "pause=MS/BYTES", "unplug=BYTES",
                             "rate=", "healthfail", "busy", "SIGTERM", "Exit status"}) {
        EXPECT_NE(outcome.out.find(part), std::string::npos) << part;
    }
}

TEST_F(ZavFirmwareProcessTest, CheckCountingAcceptsAnOddStretchAndFindsADroppedByte) {
    const auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
        const std::string path = (m_folder / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    };
    // 100000 bytes from stream position 4003 cover stream bytes 4003 to 4003 + 99999 = 104002, as
    // the expected line says.
    std::vector<uint8_t> bytes = CountingBytes(4003, 100000);
    const std::string good = write("good", bytes);
    // After the dropped byte, offset 77777 holds stream byte 4003 + 77778 where 4003 + 77777 is
    // expected. The stretch in order therefore ends at stream byte 4003 + 77776 = 81779.
    bytes.erase(bytes.begin() + 77777);
    const std::string dropped = write("dropped", bytes);
    const std::string empty = write("empty", {});

    SProcessResult outcome = Run({"--check-counting", good});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "zavfirmware: 100000 bytes in order, stream bytes 4003 to 104002\n");
    // Without a FILE, the check reads standard input, here the same file.
    outcome = Run({"--check-counting"}, good);  // from standard input
    EXPECT_EQ(outcome.out, "zavfirmware: 100000 bytes in order, stream bytes 4003 to 104002\n");

    outcome = Run({"--check-counting", dropped});
    EXPECT_EQ(outcome.exitCode, 1);
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "zavfirmware: byte at offset 77777 out of order: expected 0x%02x, found 0x%02x "
                  "(after stream bytes 4003 to 81779)\n",
                  CountingStreamByte(4003 + 77777), CountingStreamByte(4003 + 77778));
    EXPECT_EQ(outcome.err, expected);

    // An empty file is a failure, not an empty success.
    outcome = Run({"--check-counting", empty});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.err.find("no bytes"), std::string::npos) << outcome.err;
    // A file that cannot be opened fails with status 1 and the system's reason.
    outcome = Run({"--check-counting", (m_folder / "absent").string()});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.err.find("No such file"), std::string::npos) << outcome.err;
}

}  // namespace
