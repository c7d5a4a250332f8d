// The meter's window end to end: the program itself on a virtual display (Xvfb), driven
// like a user drives it, with real mouse clicks and keys (xdotool), looked at through
// screenshots (ImageMagick's import) and the test logs it writes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/MockLogind.h"
#include "text/TextFormat.h"
#include "zavmeter/ui/MeterResources.h"
#include "zavmeter/ui/WindowCloseRequest.h"
#include "zavmeter/ui/WindowIcon.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPatience = 30s;  // only a failing test waits this long

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// An image of the meter's resources, or a screenshot, as 8-bit RGB over white.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    static Picture From(GdkPixbuf* pixbuf) {
        Picture p;
        if (pixbuf == nullptr) {
            return p;
        }
        p.width = gdk_pixbuf_get_width(pixbuf);
        p.height = gdk_pixbuf_get_height(pixbuf);
        const int channels = gdk_pixbuf_get_n_channels(pixbuf);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
        p.rgb.resize(size_t(p.width) * p.height * 3);
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x) {
                const guchar* px = pixels + y * stride + x * channels;
                const int alpha = channels == 4 ? px[3] : 255;
                for (int c = 0; c < 3; ++c) {
                    p.rgb[(size_t(y) * p.width + x) * 3 + c] =
                        static_cast<uint8_t>((px[c] * alpha + 255 * (255 - alpha)) / 255);
                }
            }
        }
        g_object_unref(pixbuf);
        return p;
    }

    //! Mean absolute difference of `part` placed at (left, top) of this picture.
    double Difference(const Picture& part, int left, int top) const {
        if (left < 0 || top < 0 || left + part.width > width || top + part.height > height) {
            return 255.0;
        }
        double sum = 0;
        for (int y = 0; y < part.height; ++y) {
            for (int x = 0; x < part.width * 3; ++x) {
                sum += std::abs(rgb[(size_t(top + y) * width) * 3 + left * 3 + x] -
                                part.rgb[(size_t(y) * part.width) * 3 + x]);
            }
        }
        return sum / (part.width * part.height * 3.0);
    }
    //! The best match of `part` near (left, top).
    double BestDifference(const Picture& part, int left, int top) const {
        double best = 255.0;
        for (int dy = -8; dy <= 8; ++dy) {
            for (int dx = -8; dx <= 8; ++dx) {
                best = std::min(best, Difference(part, left + dx, top + dy));
            }
        }
        return best;
    }
};

Picture Resource(const char* path) {
    std::string bytes;
    MeterResource(path, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_data(
        bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
    g_object_unref(stream);
    return Picture::From(pixbuf);
}

// A PNG as a window manager sees an icon image: 0xAARRGGBB pixels.
SIconImage IconFile(const fs::path& png) {
    SIconImage image;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    if (pixbuf == nullptr) {
        ADD_FAILURE() << "cannot read " << png;
        return image;
    }
    image.width = gdk_pixbuf_get_width(pixbuf);
    image.height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const guchar* px = pixels + y * stride + x * channels;
            const uint32_t alpha = channels == 4 ? px[3] : 255;
            image.argb.push_back(alpha << 24 | uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 |
                                 px[2]);
        }
    }
    g_object_unref(pixbuf);
    return image;
}

std::string Sizes(const std::vector<SIconImage>& images) {
    std::string sizes;
    for (const SIconImage& image : images) {
        sizes.append(" ").append(std::to_string(image.width));
        sizes.append("x").append(std::to_string(image.height));
    }
    return sizes;
}

class MeterWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        std::string pattern = (fs::temp_directory_path() / "zavgui.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        for (const char* folder : {"run", "home", "config", "data", "tmp", "Documents"}) {
            fs::create_directories(m_root / folder);
        }
        fs::permissions(m_root / "run", fs::perms::owner_all);
        std::ofstream(m_root / "config" / "user-dirs.dirs")
            << "XDG_DOCUMENTS_DIR=\"" << (m_root / "Documents").string() << "\"\n";
        StartDisplay();
        m_env = {{"DISPLAY", m_strDisplay},
                 {"XDG_RUNTIME_DIR", (m_root / "run").string()},
                 {"HOME", (m_root / "home").string()},
                 {"XDG_CONFIG_HOME", (m_root / "config").string()},
                 {"XDG_DATA_HOME", (m_root / "data").string()},
                 {"ZAV_MACHINE_REGISTRY", (m_root / "etc" / "registry.json").string()},
                 {"TMPDIR", (m_root / "tmp").string()},
                 {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zav-system-bus"},
                 {"NO_AT_BRIDGE", "1"},
                 {"GDK_BACKEND", "x11"},
                 {"ASAN_OPTIONS", "detect_leaks=0"}};  // the toolkit's own leaks are not ours
    }

    void TearDown() override {
        if (m_pMeter != nullptr) {
            // Asked to end, the meter closes its window as on the close box, and nothing
            // (no sanitizer either) finds fault with it on the way out.
            g_subprocess_send_signal(m_pMeter, SIGTERM);
            g_subprocess_wait(m_pMeter, nullptr, nullptr);
            EXPECT_TRUE(g_subprocess_get_if_exited(m_pMeter) &&
                        g_subprocess_get_exit_status(m_pMeter) == 0)
                << ReadFile(m_root / "meter.err");
            g_object_unref(m_pMeter);
        }
        if (m_pDisplay != nullptr) {
            g_subprocess_send_signal(m_pDisplay, SIGTERM);
            g_subprocess_wait(m_pDisplay, nullptr, nullptr);
            g_object_unref(m_pDisplay);
        }
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    void StartDisplay() {
        // -noreset: the server would otherwise reset whenever its last client leaves (each
        // xdotool call), refusing connections meanwhile.
        const char* argv[] = {"Xvfb",        "-displayfd", "1",   "-screen",  "0",
                              "1024x768x24", "-nolisten",  "tcp", "-noreset", nullptr};
        m_pDisplay =
            g_subprocess_newv(argv,
                              static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                            G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                              nullptr);
        ASSERT_NE(m_pDisplay, nullptr) << "Xvfb cannot be started";
        GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_pDisplay));
        char* number = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
        g_object_unref(lines);
        ASSERT_NE(number, nullptr);
        m_strDisplay = std::string(":") + number;
        g_free(number);
    }

    //! Runs a command with the test's environment; its standard output, trimmed.
    std::string Run(std::vector<std::string> argv, int* status = nullptr) const {
        std::vector<char*> args;
        for (std::string& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        char** envp = g_get_environ();
        for (const auto& [name, value] : m_env) {
            envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
        }
        char* out = nullptr;
        int wait = -1;
        g_spawn_sync(nullptr, args.data(), envp,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, &out, nullptr, &wait, nullptr);
        g_strfreev(envp);
        std::string text = out != nullptr ? out : "";
        g_free(out);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
            text.pop_back();
        }
        if (status != nullptr) {
            *status = wait;
        }
        return text;
    }

    //! Starts the meter and waits until its window shows the page with the Start image.
    void StartMeter() {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
        for (const auto& [name, value] : m_env) {
            g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
        }
        g_subprocess_launcher_set_stderr_file_path(launcher, (m_root / "meter.err").c_str());
        const char* argv[] = {ZAVMETER_PATH, nullptr};
        m_pMeter = g_subprocess_launcher_spawnv(launcher, argv, nullptr);
        g_object_unref(launcher);
        ASSERT_NE(m_pMeter, nullptr);
        ASSERT_TRUE(WaitUntil([this] {
            m_strWindow = Run({"xdotool", "search", "--name", "^ZAVmeter 3\\.6"});
            return !m_strWindow.empty() && m_strWindow.find('\n') == std::string::npos;
        })) << "no meter window";
        ASSERT_TRUE(WaitUntil([this] { return Button() == "Start"; }))
            << "no Start image " << m_strSeen;
    }

    //! What the Start/Stop place of the page shows: "Start", "Stop" or "".
    std::string Button() const {
        const fs::path shot = m_root / "shot.png";
        Run({"import", "-window", "root", shot.string()});
        const Picture screen = Picture::From(gdk_pixbuf_new_from_file(shot.c_str(), nullptr));
        static const Picture start = Resource("/PNG/START.PNG");
        static const Picture stop = Resource("/PNG/STOP.PNG");
        const auto [x, y] = Origin();
        const double toStart = screen.BestDifference(start, x + 246, y + 25);
        const double toStop = screen.BestDifference(stop, x + 246, y + 25);
        m_strSeen = std::to_string(toStart) + "/" + std::to_string(toStop) + " at " +
                    std::to_string(x) + "," + std::to_string(y) + " screen " +
                    std::to_string(screen.width);
        if (std::min(toStart, toStop) > 12.0) {
            return "";
        }
        return toStart < toStop ? "Start" : "Stop";
    }

    //! The screen position of the window's page.
    std::pair<int, int> Origin() const {
        const std::string shell = Run({"xdotool", "getwindowgeometry", "--shell", m_strWindow});
        int x = 0;
        int y = 0;
        std::sscanf(shell.c_str(), "WINDOW=%*d X=%d Y=%d", &x, &y);
        return {x, y};
    }

    //! A real click at page position (x, y).
    void ClickPage(int x, int y) const {
        const auto [left, top] = Origin();
        Run({"xdotool", "mousemove", std::to_string(left + x), std::to_string(top + y), "click",
             "1"});
    }
    void ClickButton() const { ClickPage(246 + 48, 25 + 48); }

    std::string Title() const { return Run({"xdotool", "getwindowname", m_strWindow}); }

    //! The close box's request to the meter's window; true when the program then ends, with
    //! status 0, its windows gone.
    bool CloseWindowAndWaitForTheEnd() {
        if (!RequestWindowClose(m_strDisplay, m_strWindow) ||
            !WaitUntil([this] { return g_subprocess_get_identifier(m_pMeter) == nullptr; })) {
            return false;
        }
        g_subprocess_wait(m_pMeter, nullptr, nullptr);
        const bool ended =
            g_subprocess_get_if_exited(m_pMeter) && g_subprocess_get_exit_status(m_pMeter) == 0;
        g_object_unref(m_pMeter);
        m_pMeter = nullptr;
        return ended && Run({"xdotool", "search", "--name", "^ZAVmeter"}).empty();
    }

    //! Windows titled "ZAVmeter 3.6" other than the meter's own: its message boxes.
    std::vector<std::string> MessageBoxes() const {
        std::vector<std::string> boxes;
        const std::string found = Run({"xdotool", "search", "--name", "^ZAVmeter 3\\.6$"});
        for (size_t at = 0; at < found.size();) {
            const size_t end = std::min(found.find('\n', at), found.size());
            const std::string id = found.substr(at, end - at);
            if (id != m_strWindow) {
                boxes.push_back(id);
            }
            at = end + 1;
        }
        return boxes;
    }

    fs::path LogFile(const std::string& id) const {
        return m_root / "Documents" / "ZAVmeter.Data" /
               (id + "_" + FormatLocalTime(std::time(nullptr), "%Y.%m.%d") + ".txt");
    }
    std::string LogLine(const std::string& id, const std::string& label) const {
        const std::string log = ReadFile(LogFile(id));
        const size_t at = log.find(label);
        return at == std::string::npos ? "" : log.substr(at, log.find("\r\n", at) - at);
    }

    //! Registers the device library for the meter, with the simulated generators of
    //! `simulator` (the value of ZAV_SIMULATOR) on its bus.
    void UseDeviceLibrary(const std::string& simulator) {
        int status = -1;
        const std::string said = Run({REGSVR_PATH, "--user", ZAVLIB_PATH}, &status);
        ASSERT_EQ(status, 0) << said;
        m_env.emplace_back("ZAV_SIMULATOR", simulator);
    }

    fs::path m_root;
    std::string m_strDisplay;
    std::string m_strWindow;
    mutable std::string m_strSeen;  // what Button() saw last
    std::vector<std::pair<std::string, std::string>> m_env;
    GSubprocess* m_pDisplay = nullptr;
    GSubprocess* m_pMeter = nullptr;
};

// Bytes whose bits are ones with probability `ones`.
std::vector<uint8_t> Bytes(size_t size, double ones, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<uint8_t> bytes(size);
    if (ones == 0.5) {
        for (size_t i = 0; i < size; i += 8) {
            const uint64_t word = random();
            std::memcpy(&bytes[i], &word, std::min<size_t>(8, size - i));
        }
        return bytes;
    }
    const auto threshold = static_cast<uint64_t>(ones * 4294967296.0);
    for (uint8_t& byte : bytes) {
        for (int bit = 0; bit < 8; ++bit) {
            byte |= static_cast<uint8_t>(((random() & 0xFFFFFFFFu) < threshold) << bit);
        }
    }
    return bytes;
}

// Writes `size` bytes to the pipe `fd`, waiting for room at most kPatience at a time.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
    for (size_t done = 0; done < size;) {
        pollfd room{fd, POLLOUT, 0};
        if (::poll(&room, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) != 1) {
            return false;
        }
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    return true;
}

struct PipeCase {
    const char* name;
    double ones;
    bool passes;
};

void PrintTo(const PipeCase& c, std::ostream* os) {
    *os << c.name;
}

class PipeRunTest : public MeterWindowTest, public ::testing::WithParamInterface<PipeCase> {};

TEST_P(PipeRunTest, WriterStartsARunItsCloseEndsItAndTheLogHoldsTheVerdict) {
    const PipeCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartMeter());
    const std::string pipe = (m_root / "run" / "ZAVmeter").string();
    int writer = -1;
    ASSERT_TRUE(
        WaitUntil([&] { return (writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
    // About 16 MB a second for three seconds: the first display update, after a second,
    // finds thousands of blocks tested (a handful of blocks gives the meta tests' first
    // values, which may be extreme for any data).
    // (Repeated data fails the meta tests, so the good data never repeats.)
    constexpr size_t kPiece = 1 << 20;
    const std::vector<uint8_t> data = Bytes(c.passes ? 48 * kPiece : 8 * kPiece, c.ones, 20191115);
    for (int piece = 0; piece < 48; ++piece) {
        ASSERT_TRUE(WriteAll(writer, data.data() + (piece * kPiece) % data.size(), kPiece))
            << "the meter stopped reading at piece " << piece;
        if (piece == 0) {
            ASSERT_TRUE(WaitUntil([this] { return Button() == "Stop"; }))
                << "the writer started no run: " << m_strSeen;
        }
        std::this_thread::sleep_for(60ms);
    }
    EXPECT_EQ(Title(), "ZAVmeter 3.6  -  External RNG");
    ::close(writer);
    ASSERT_TRUE(WaitUntil([this] { return Button() == "Start"; }))
        << "the close ended no run: " << m_strSeen;
    ASSERT_TRUE(WaitUntil([this] { return fs::exists(LogFile("External RNG")); }));
    EXPECT_EQ(LogLine("External RNG", "Serial"), "Serial      : External RNG");
    const std::string meter = LogLine("External RNG", "Meter");
    ASSERT_FALSE(meter.empty());
    EXPECT_EQ(meter.back() == '+', c.passes) << ReadFile(LogFile("External RNG"));
    EXPECT_NE(LogLine("External RNG", "Bits Tested"), "Bits Tested : ");
}

INSTANTIATE_TEST_SUITE_P(Data, PipeRunTest,
                         ::testing::Values(PipeCase{"Random", 0.5, true},
                                           PipeCase{"Biased", 0.501, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(MeterWindowTest, DeviceRunOnTheSimulatorStartedAndStoppedByClicks) {
    ASSERT_NO_FATAL_FAILURE(UseDeviceLibrary("KTR7A0001"));
    ASSERT_NO_FATAL_FAILURE(StartMeter());
    ClickButton();
    ASSERT_TRUE(WaitUntil([this] { return Button() == "Stop"; }));
    ASSERT_TRUE(WaitUntil([this] { return Title() == "ZAVmeter 3.6  -  KTR7A0001"; }));
    ClickButton();
    ASSERT_TRUE(WaitUntil([this] { return Button() == "Start"; }));
    EXPECT_EQ(LogLine("KTR7A0001", "Serial"), "Serial      : KTR7A0001");
    EXPECT_NE(LogLine("KTR7A0001", "Bits Tested"), "Bits Tested : ");
    EXPECT_TRUE(MessageBoxes().empty());
}

TEST_F(MeterWindowTest, StopDuringASlowDeviceReadLeavesTheMeterWorking) {
    // 20000 bytes a second: each read of 65536 bytes takes about 3.3 s, longer than a stop
    // waits for the producer.
    ASSERT_NO_FATAL_FAILURE(UseDeviceLibrary("KTR7A0001:rate=20000"));
    ASSERT_NO_FATAL_FAILURE(StartMeter());
    for (const auto into : {1500ms, 3500ms}) {  // into the first read, and into the second
        SCOPED_TRACE(std::to_string(into.count()) + " ms into the run");
        ClickButton();
        ASSERT_TRUE(WaitUntil([this] { return Title() == "ZAVmeter 3.6  -  KTR7A0001"; }))
            << "the device was not opened";
        std::this_thread::sleep_for(into);
        ClickButton();
        ASSERT_TRUE(WaitUntil([this] { return Button() == "Start"; }));
        // The abandoned read returns within the next seconds, while the meter is idle.
        std::this_thread::sleep_for(2s);
        ASSERT_EQ(Button(), "Start") << "the meter ended: " << ReadFile(m_root / "meter.err");
        EXPECT_TRUE(MessageBoxes().empty());
    }
}

TEST_F(MeterWindowTest, DeviceRunKeepsTheSystemAwakeAndEndsWhenItGoesToSleep) {
    const CMockLogind logind;
    ASSERT_TRUE(logind.Ready());
    for (auto& [name, value] : m_env) {
        if (name == "DBUS_SYSTEM_BUS_ADDRESS") {
            value = logind.Address();
        }
    }
    ASSERT_NO_FATAL_FAILURE(UseDeviceLibrary("KTR7A0001"));
    ASSERT_NO_FATAL_FAILURE(StartMeter());
    EXPECT_TRUE(logind.Inhibitors().empty()) << "nothing is held while idle";
    ClickButton();
    ASSERT_TRUE(WaitUntil([&] { return logind.Inhibitors().size() == 1; }));
    EXPECT_EQ(logind.Inhibitors()[0][0], "sleep");
    EXPECT_EQ(logind.Inhibitors()[0][3], "block");
    ASSERT_TRUE(WaitUntil([this] { return Title() == "ZAVmeter 3.6  -  KTR7A0001"; }));
    logind.PrepareForSleep(true);
    ASSERT_TRUE(WaitUntil([this] { return Button() == "Start"; })) << "the suspend ended the run";
    EXPECT_TRUE(WaitUntil([&] { return logind.Inhibitors().empty(); }));
    EXPECT_EQ(LogLine("KTR7A0001", "Serial"), "Serial      : KTR7A0001") << "and wrote its log";
}

// How a running meter is ended other than through its window, and the exit status it gives.
struct EndCase {
    const char* name;
    bool displayLost;  // the X server goes away; else the meter gets SIGHUP
    int exitStatus;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class EndedRunTest : public MeterWindowTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndedRunTest, RunEndedFromOutsideLeavesItsLog) {
    const EndCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(UseDeviceLibrary("KTR7A0001"));
    ASSERT_NO_FATAL_FAILURE(StartMeter());
    ClickButton();
    ASSERT_TRUE(WaitUntil([this] { return Title() == "ZAVmeter 3.6  -  KTR7A0001"; }));
    ASSERT_FALSE(fs::exists(LogFile("KTR7A0001"))) << "not before a minute of run time";
    if (c.displayLost) {
        g_subprocess_send_signal(m_pDisplay, SIGKILL);
        g_subprocess_wait(m_pDisplay, nullptr, nullptr);
        g_clear_object(&m_pDisplay);
    } else {
        g_subprocess_send_signal(m_pMeter, SIGHUP);
    }
    g_subprocess_wait(m_pMeter, nullptr, nullptr);
    EXPECT_TRUE(g_subprocess_get_if_exited(m_pMeter) &&
                g_subprocess_get_exit_status(m_pMeter) == c.exitStatus)
        << ReadFile(m_root / "meter.err");
    g_clear_object(&m_pMeter);
    EXPECT_EQ(LogLine("KTR7A0001", "Serial"), "Serial      : KTR7A0001");
    const std::string bits = LogLine("KTR7A0001", "Bits Tested");
    EXPECT_TRUE(bits.size() > std::string("Bits Tested : ").size()) << bits;
    EXPECT_TRUE(LogLine("KTR7A0001", "Meter").ends_with("+")) << "the simulator's data pass";
}

INSTANTIATE_TEST_SUITE_P(Ends, EndedRunTest,
                         ::testing::Values(EndCase{"Hangup", false, 0},
                                           EndCase{"DisplayLost", true, 1}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(MeterWindowTest, StartWithoutDeviceShowsTheMessageBoxAndTheStartImageComesBack) {
    ASSERT_NO_FATAL_FAILURE(UseDeviceLibrary(""));  // a bus without generators
    ASSERT_NO_FATAL_FAILURE(StartMeter());
    // Enter and Escape close nothing: the window goes on working afterwards.
    Run({"xdotool", "windowfocus", "--sync", m_strWindow, "key", "Return", "Escape", "KP_Enter"});
    ClickButton();
    std::vector<std::string> boxes;
    ASSERT_TRUE(WaitUntil([&] { return (boxes = MessageBoxes()).size() == 1; }));
    EXPECT_EQ(Button(), "Stop") << "the run lasts until the box is closed";
    Run({"xdotool", "windowfocus", "--sync", boxes[0], "key", "Return"});
    ASSERT_TRUE(WaitUntil([this] { return MessageBoxes().empty(); }));
    ASSERT_TRUE(WaitUntil([this] { return Button() == "Start"; }));
    EXPECT_EQ(Title(), "ZAVmeter 3.6");
}

TEST_F(MeterWindowTest, MessageBoxesLeaveTheWindowWorkingAndCloseWithIt) {
    ASSERT_NO_FATAL_FAILURE(UseDeviceLibrary(""));  // a bus without generators
    ASSERT_NO_FATAL_FAILURE(StartMeter());
    ClickButton();
    ASSERT_TRUE(WaitUntil([this] { return MessageBoxes().size() == 1; }));
    // The box has no owner: Stop is clicked past it, and so is the next Start, whose run
    // says in a box of its own that there is no device.
    ClickButton();
    ASSERT_TRUE(WaitUntil([this] { return Button() == "Start"; })) << "no click reached Stop";
    ClickButton();
    ASSERT_TRUE(WaitUntil([this] { return MessageBoxes().size() == 2; }));
    EXPECT_EQ(Button(), "Stop");
    // The close box closes the window with both boxes, and the program ends.
    EXPECT_TRUE(CloseWindowAndWaitForTheEnd()) << ReadFile(m_root / "meter.err");
}

struct ViewerCase {
    const char* name;
    bool viewer;  // a default program for web pages exists
};

void PrintTo(const ViewerCase& c, std::ostream* os) {
    *os << c.name;
}

class InformationSignTest : public MeterWindowTest,
                            public ::testing::WithParamInterface<ViewerCase> {};

TEST_P(InformationSignTest, OpensTheDocumentationOrSaysWhereItIs) {
    const fs::path opened = m_root / "opened";
    if (GetParam().viewer) {
        // The user's own viewer for web pages, which notes the file it was given. The page is
        // XHTML, which the system's type database tells by its content.
        const fs::path viewer = m_root / "viewer.sh";
        std::ofstream(viewer) << "#!/bin/sh\necho \"$1\" > " << opened.string() << "\n";
        fs::permissions(viewer, fs::perms::owner_all);
        fs::create_directories(m_root / "data" / "applications");
        std::ofstream(m_root / "data" / "applications" / "zavviewer.desktop")
            << "[Desktop Entry]\nType=Application\nName=Viewer\n"
            << "MimeType=text/html;application/xhtml+xml;\nExec=" << viewer.string() << " %f\n";
        std::ofstream(m_root / "config" / "mimeapps.list")
            << "[Default Applications]\ntext/html=zavviewer.desktop\n"
            << "application/xhtml+xml=zavviewer.desktop\n";
    } else {
        // No program for web pages at all: the system's folders of programs are out of sight.
        fs::create_directories(m_root / "empty");
        m_env.emplace_back("XDG_DATA_DIRS", (m_root / "empty").string());
    }
    ASSERT_NO_FATAL_FAILURE(StartMeter());
    ClickPage(236, 36);  // the information sign
    const fs::path documentation = m_root / "tmp" / "ZAVmeterDoc.html";
    if (GetParam().viewer) {
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(opened) == documentation.string() + "\n"; }))
            << ReadFile(opened);
        EXPECT_TRUE(MessageBoxes().empty());
    } else {
        // The box says "Cannot open <path>:" with the reason, so the user can open the file.
        ASSERT_TRUE(WaitUntil([this] { return MessageBoxes().size() == 1; }))
            << "no word that nothing opened the documentation";
    }
    EXPECT_TRUE(fs::exists(documentation));
    EXPECT_EQ(Button(), "Start");
}

INSTANTIATE_TEST_SUITE_P(Viewer, InformationSignTest,
                         ::testing::Values(ViewerCase{"DefaultProgram", true},
                                           ViewerCase{"NoProgram", false}),
                         [](const auto& p) { return std::string(p.param.name); });

struct IconCase {
    const char* name;
    bool theme;  // the desktop's icon theme has "zavmeter"
};

void PrintTo(const IconCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowIconTest : public MeterWindowTest, public ::testing::WithParamInterface<IconCase> {};

// The window shows the menu entry's icon: the icon theme's "zavmeter" where the theme has it,
// else (a meter run from its build tree) the images compiled into the program, each the PNG
// of its size that is installed into the hicolor theme.
TEST_P(WindowIconTest, IsTheMenuEntrysIcon) {
    // The system's data without its icon themes: the type database stays, which tells the
    // images' format.
    fs::create_directories(m_root / "system");
    fs::create_directory_symlink("/usr/share/mime", m_root / "system" / "mime");
    m_env.emplace_back("XDG_DATA_DIRS", (m_root / "system").string());
    std::vector<SIconImage> expected;
    if (GetParam().theme) {
        // A theme whose "zavmeter" is another image, a plain square, told from the program's.
        const fs::path theme = m_root / "data" / "icons" / "hicolor";
        const fs::path icon = theme / "48x48" / "apps" / "zavmeter.png";
        fs::create_directories(icon.parent_path());
        std::ofstream(theme / "index.theme") << "[Icon Theme]\nName=Hicolor\n"
                                             << "Directories=48x48/apps\n\n"
                                             << "[48x48/apps]\nSize=48\nType=Fixed\n";
        GdkPixbuf* square = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 48);
        gdk_pixbuf_fill(square, 0x3366ccff);
        ASSERT_TRUE(gdk_pixbuf_save(square, icon.c_str(), "png", nullptr, nullptr));
        g_object_unref(square);
        expected.push_back(IconFile(icon));
    } else {
        for (const char* size : {"16", "22", "24", "32", "48", "64", "128", "256"}) {
            const std::string folder = std::string(size) + "x" + size;
            expected.push_back(IconFile(fs::path(ZAV_ICON_DIR) / folder / "apps" / "zavmeter.png"));
        }
    }
    ASSERT_NO_FATAL_FAILURE(StartMeter());
    const std::vector<SIconImage> shown = WindowIconImages(m_strDisplay, m_strWindow);
    EXPECT_TRUE(shown == expected) << "shown:" << Sizes(shown) << "; expected:" << Sizes(expected);
}

INSTANTIATE_TEST_SUITE_P(Icon, WindowIconTest,
                         ::testing::Values(IconCase{"FromTheProgram", false},
                                           IconCase{"FromTheTheme", true}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
