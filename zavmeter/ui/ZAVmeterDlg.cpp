#include "zavmeter/ui/ZAVmeterDlg.h"

#include <gio/gio.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

#include "zavmeter/sources/SourceThreads.h"
#include "zavmeter/ui/MeterResources.h"
#include "zavmeter/ui/TestLog.h"

namespace {

constexpr const char* kStartImage =
    R"(<img id="ClickImageStart" alt="Start" src="res://ZAVmeter.exe/PNG/START.PNG" />)";
constexpr const char* kStopImage =
    R"(<img id="ClickImageStop" alt="Stop" src="res://ZAVmeter.exe/PNG/STOP.PNG" />)";
constexpr std::string_view kStartId = "ClickImageStart";
constexpr std::string_view kStopId = "ClickImageStop";
constexpr std::string_view kInformationId = "InformationImage";
constexpr std::string_view kSliderId = "TSlider";
constexpr const char* kDocumentationFile = "ZAVmeterDoc.html";

// GDK key values of the keys that the keyboard rule changes.
constexpr uint32_t kKeyTab = 0xff09;
constexpr uint32_t kKeyReturn = 0xff0d;
constexpr uint32_t kKeyEscape = 0xff1b;
constexpr uint32_t kKeyPadEnter = 0xff8d;
constexpr uint32_t kKeyIsoEnter = 0xfe34;

struct EventMapEntry {
    std::string_view id;
    void (CZAVmeterDlg::*handler)();
};

constexpr EventMapEntry kEventMap[] = {
    {kStartId, &CZAVmeterDlg::OnClickImageStart},
    {kStopId, &CZAVmeterDlg::OnClickImageStop},
    {kInformationId, &CZAVmeterDlg::OnClickInformationImage},
};

}  // namespace

CZAVmeterDlg::CZAVmeterDlg(IDialogHost& host, const std::string& pipeFolder)
    : m_host(host), m_pipe(pipeFolder), m_fnNow([] { return int64_t{std::time(nullptr)}; }) {}

CZAVmeterDlg::~CZAVmeterDlg() {
    m_dispatcher.Close();  // nothing posted from now on reaches the dialog
    m_bWindowGone = true;
    if (m_host.Page().ElementExists(kStopId)) {
        CompleteRun(false);
    }
    m_listener.Stop();
    m_engine.Stop();
}

bool CZAVmeterDlg::OnInitDialog() {
    m_engine.m_hWnd = this;
    StartListener();
    return true;
}

std::vector<std::string_view> CZAVmeterDlg::EventMapIds() {
    std::vector<std::string_view> ids;
    for (const EventMapEntry& entry : kEventMap) {
        ids.push_back(entry.id);
    }
    return ids;
}

void CZAVmeterDlg::OnDocumentComplete() {
    m_host.Page().BindClicks(EventMapIds());
    PushTexts();
}

bool CZAVmeterDlg::PreTranslateMessage(uint32_t& keyval) {
    switch (keyval) {
        case kKeyReturn:
        case kKeyPadEnter:
        case kKeyIsoEnter:
        case kKeyEscape:
            keyval = kKeyTab;
            return true;
        default:
            return false;
    }
}

void CZAVmeterDlg::OnPageClick(std::string_view id) {
    // A click that arrives after its element was replaced (a quick second click) is void.
    if (!m_host.Page().ElementExists(id)) {
        return;
    }
    for (const EventMapEntry& entry : kEventMap) {
        if (entry.id == id) {
            (this->*entry.handler)();
            return;
        }
    }
}

void CZAVmeterDlg::OnClickImageStart() {
    m_display.StartRun();
    m_strFailure.clear();
    m_bLogTroubleTold = false;
    m_host.Page().ReplaceOuterHtml(kStartId, kStopImage);
    m_engine.m_tStart = m_fnNow();
    zav::sources::Start(m_engine);
    if (m_engine.m_hPipe < 0) {
        // A device run: no external generator can connect while it lasts.
        m_bStopListening = true;
        m_listener.Stop();
    }
}

void CZAVmeterDlg::OnClickImageStop() {
    m_host.Page().ReplaceOuterHtml(kStopId, kStartImage);
    CompleteRun(true);
    m_engine.m_hPipe = -1;
    StartListener();
}

void CZAVmeterDlg::OnClickInformationImage() {
    const std::string path = m_host.TempFolder() + "/" + kDocumentationFile;
    std::string error;
    if (!WriteDocumentationPage(path, error)) {
        Tell(error);
        return;
    }
    if (!m_host.OpenWithDefaultProgram(path, error)) {
        Tell("Cannot open " + path + ":\n" + error);
    }
}

void CZAVmeterDlg::OnPipeConnected(int pipe) {
    if (pipe < 0) {
        return;
    }
    if (!m_host.Page().ElementExists(kStartId)) {
        ::close(pipe);  // a run started meanwhile: this writer is not taken
        return;
    }
    m_engine.m_hPipe = pipe;
    OnPageClick(kStartId);
}

void CZAVmeterDlg::OnSourceFailed() {
    // A notice of a run that has been stopped since is stale; the run now active (if
    // any) has not failed.
    if (!m_engine.SourceEnded() || !m_host.Page().ElementExists(kStopId)) {
        return;
    }
    // The source has put its last chunk: the consumer tests what the ring still holds,
    // with its refreshes served meanwhile, so that the final figures include the run's end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMs);
    while (!RingDrained() && std::chrono::steady_clock::now() < deadline) {
        if (!ServeRefresh()) {
            g_usleep(1000);
        }
    }
    OnPageClick(kStopId);
}

bool CZAVmeterDlg::RingDrained() const {
    // The consumer holds the chunk that the producer would fill next: it has tested every
    // chunk before it and waits for data.
    const CSampleRing* ring = m_engine.m_pRing.get();
    return ring == nullptr || ring->ReadIndex() == ring->WriteIndex();
}

void CZAVmeterDlg::OnPowerBroadcast(unsigned event) {
    if (event == PBT_APMSUSPEND && m_host.Page().ElementExists(kStopId)) {
        OnClickImageStop();
    }
}

void CZAVmeterDlg::OnUpdateDisplay() {
    ServeRefresh();
}

bool CZAVmeterDlg::ServeRefresh() {
    // Only the reading holds the consumer: the tests drop data when they pause for longer
    // than the ring's ten chunks last, 26 ms at 25 MB/s, and the page and the log may take
    // longer than that when the machine is busy.
    int64_t now = 0;
    const bool served = m_engine.DispatchUpdateDisplay([this, &now] {
        m_bRefreshing = true;
        now = ReadFigures();
        m_bRefreshing = false;
    });
    if (served) {
        ShowFigures(now);
    }
    return served;
}

void CZAVmeterDlg::RefreshDisplay() {
    ShowFigures(ReadFigures());
}

int64_t CZAVmeterDlg::ReadFigures() {
    const int64_t now = m_fnNow();
    SetUpLog(m_engine.m_strDeviceId, now);  // the consumer waits: the producer is past it
    m_display.Refresh(m_engine, now);
    return now;
}

void CZAVmeterDlg::ShowFigures(int64_t now) {
    // The log is rewritten after the whole refresh, so that every line of it comes from
    // the same moment of the run.
    ScheduleLog(now - m_engine.m_tStart);
    PushTexts();
    m_host.Page().SetStyleTop(kSliderId, m_display.m_fSliderTop);
}

void CZAVmeterDlg::PushTexts() {
    std::vector<PageText> texts;
    for (const auto& [id, text] : m_display.BoundElements()) {
        texts.push_back({id, text, id == "fACTable"});
    }
    m_host.Page().SetTexts(texts);
}

void CZAVmeterDlg::SetUpLog(const std::string& id, int64_t now) {
    if (!m_strLogPath.empty() || id.empty()) {
        return;
    }
    m_strSerial = id;
    m_strLogPath = LogFilePath(m_host.DocumentsFolder(), id, now);
    m_nNextLogTime = 60;
    if (!m_bWindowGone) {
        m_host.SetTitle(std::string(kCaption) + "  -  " + id);
    }
}

void CZAVmeterDlg::CompleteRun(bool show) {
    m_engine.Stop();
    m_strFailure = m_engine.FailureMessage();
    // A run that ended before its first refresh gets its log here, under its source's id.
    const std::string id = m_strLogPath.empty() ? m_engine.RunDeviceId() : m_strSerial;
    // The engine's threads have ended: the final figures hold everything the run tested,
    // and the log is written last, with them.
    const int64_t now = m_fnNow();
    SetUpLog(id, now);
    m_display.Refresh(m_engine, now);
    if (show) {
        PushTexts();
        m_host.Page().SetStyleTop(kSliderId, m_display.m_fSliderTop);
    }
    WriteLog();
    m_strLogPath.clear();
}

void CZAVmeterDlg::OnDisplayLost() {
    m_dispatcher.Close();
    m_bWindowGone = true;
    if (!m_host.Page().ElementExists(kStopId)) {
        return;
    }
    if (m_bRefreshing) {
        // The consumer waits for this refresh, which holds the engine: its figures now are
        // the final ones.
        const int64_t now = m_fnNow();
        SetUpLog(m_engine.m_strDeviceId, now);
        m_display.Refresh(m_engine, now);
        WriteLog();
        return;
    }
    CompleteRun(false);
}

void CZAVmeterDlg::ScheduleLog(int64_t runTime) {
    if (runTime < m_nNextLogTime) {
        return;
    }
    WriteLog();
    m_nNextLogTime += 900;
    if (m_nNextLogTime < runTime) {
        m_nNextLogTime = runTime;  // the refreshes fell far behind: rewrite at the next one
    }
}

void CZAVmeterDlg::WriteLog() {
    if (m_strLogPath.empty()) {
        return;
    }
    const std::string text =
        m_display.LogText(m_strSerial, m_engine.m_tStart, m_fnNow()) + LogFailureLine(m_strFailure);
    std::string cause;
    if (WriteLogFile(m_strLogPath, text, cause)) {
        return;
    }
    // The next rewrite tries again; the window says it once a run, where the user looks.
    std::fprintf(stderr, "ZAVmeter: cannot write the test log %s: %s\n", m_strLogPath.c_str(),
                 cause.c_str());
    if (!m_bLogTroubleTold && !m_bWindowGone) {
        m_bLogTroubleTold = true;
        Tell("Cannot write the test log " + m_strLogPath + ":\n" + cause);
    }
}

void CZAVmeterDlg::StartListener() {
    m_listener.Start(this, &CZAVmeterDlg::PipeListenerThread);
}

uint32_t CZAVmeterDlg::PipeListenerThread() {
    m_bStopListening = false;
    const CEvent& stop = CWorkerThread::OwnStopEvent();
    std::string error;
    std::string notice;
    const bool claimed = m_pipe.Claim(error, &notice);
    if (!notice.empty()) {
        std::fprintf(stderr, "ZAVmeter: %s\n", notice.c_str());
    }
    for (int pipe = claimed ? m_pipe.OpenReadEnd(error) : -1; pipe >= 0;
         pipe = m_pipe.OpenReadEnd(error)) {
        m_hListenPipe = pipe;
        pollfd set[] = {{pipe, POLLIN, 0}, {stop.PollFd(), POLLIN, 0}};
        const int timeout = set[1].fd >= 0 ? -1 : 100;  // without a stop descriptor: look
        int ready = 0;
        do {
            ready = ::poll(set, 2, timeout);
        } while ((ready == 0 || (ready < 0 && errno == EINTR)) && !stop.IsSet());
        const bool stopping = stop.IsSet() || m_bStopListening;
        if (stopping || ready < 0 || (set[0].revents & POLLIN) == 0) {
            ::close(pipe);
            m_hListenPipe = -1;
            if (!stopping && ready > 0 && (set[0].revents & POLLHUP) != 0) {
                continue;  // a writer came and went without a byte: listen afresh
            }
            return 0;
        }
        // The run's writer is attached to this read end. A fresh FIFO takes the name at
        // once: writers that come during the run wait in open(2) on it for a run of their
        // own, and the run's writer, once cut off by Stop, gets EPIPE instead of feeding a
        // later run. A FIFO cannot tell writers apart, though: all that opened it before
        // its first byte showed here (also writers that waited during the last run and were
        // let in together when this read end opened) feed this run together.
        if (!m_pipe.Renew(pipe, error)) {
            m_hListenPipe = -1;
            ::close(pipe);  // one writer per run, or none
            break;
        }
        // Whoever takes the descriptor from the hand-over owns it: the dialog when its
        // handler runs, else this thread, which closes it.
        auto handOver = std::make_shared<std::atomic<int>>(pipe);
        m_hListenPipe = -1;
        m_dispatcher.Send([this, handOver] { OnPipeConnected(handOver->exchange(-1)); }, stop);
        const int left = handOver->exchange(-1);
        if (left >= 0) {
            ::close(left);
        }
        return 0;
    }
    TellPipeTrouble(error);
    return 0;
}

void CZAVmeterDlg::TellPipeTrouble(const std::string& error) {
    if (m_bPipeTroubleTold) {
        return;
    }
    m_bPipeTroubleTold = true;  // said once, not at every new listener: the device still works
    std::fprintf(stderr, "ZAVmeter: %s; external generators cannot connect\n", error.c_str());
    // A pipe that another meter owns works, for that meter; any other trouble needs the
    // user, who may never look at standard error.
    if (!m_pipe.Busy()) {
        m_dispatcher.Post([this, error] { Tell("External generators cannot connect:\n" + error); });
    }
}

void CZAVmeterDlg::PostEngineMessage(uint32_t message) {
    m_dispatcher.Post([this, message] {
        if (message == WM_UPDATE_DISPLAY) {
            OnUpdateDisplay();
        } else if (message == WM_SOURCE_FAILED) {
            OnSourceFailed();
        }
    });
}

void CZAVmeterDlg::ShowMessageBox(const std::string& text, const CEvent& stop) {
    auto closed = std::make_shared<CEvent>();
    m_dispatcher.Post(
        [this, text, closed] { m_host.ShowMessageBox(text, [closed] { closed->Set(); }); });
    WaitForAny(*closed, stop, std::chrono::milliseconds(-1));
}

void CZAVmeterDlg::Tell(const std::string& text) {
    m_host.ShowMessageBox(text, [] {});
}
