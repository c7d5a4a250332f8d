#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pipe/MeterPipe.h"
#include "zavmeter/engine/EngineWindow.h"
#include "zavmeter/engine/TestEngine.h"
#include "zavmeter/engine/WorkerThread.h"
#include "zavmeter/ui/DialogHost.h"
#include "zavmeter/ui/ResultsDisplay.h"
#include "zavmeter/ui/UiDispatcher.h"

//! The meter's main dialog: its window shows one page, on which the user starts and stops
//! test runs with the Start/Stop image. It owns the test engine, accepts an external
//! generator on the meter's pipe while no run is active, refreshes the page once a second,
//! writes the test log and opens the documentation page. Everything here runs on the
//! user-interface thread except PipeListenerThread and the IEngineWindow calls.
class CZAVmeterDlg : public IEngineWindow {
  public:
    static constexpr const char* kCaption = "ZAVmeter 3.6";
    //! logind's notice that the system is about to sleep, as OnPowerBroadcast takes it.
    static constexpr unsigned PBT_APMSUSPEND = 4;

    //! The dialog of `host`'s window; its pipe lives in `pipeFolder`.
    explicit CZAVmeterDlg(IDialogHost& host,
                          const std::string& pipeFolder = CMeterPipe::DefaultFolder());
    CZAVmeterDlg(const CZAVmeterDlg&) = delete;
    CZAVmeterDlg& operator=(const CZAVmeterDlg&) = delete;
    //! Closing: ends a run still active (engine stopped, final figures, log written), then
    //! stops the pipe listener.
    ~CZAVmeterDlg() override;

    //! The window and its page exist: connects the engine to the dialog and starts the pipe
    //! listener. Returns true.
    bool OnInitDialog();
    //! The page has loaded: binds the clicks of the event map and writes the texts.
    void OnDocumentComplete();
    //! The ids of the page elements whose clicks the dialog handles (its event map).
    static std::vector<std::string_view> EventMapIds();
    //! Keyboard rule: Enter and Escape become Tab, so that neither closes the window.
    //! `keyval` is a GDK key value; true when it was changed.
    static bool PreTranslateMessage(uint32_t& keyval);

    //! A click on a page element, dispatched through the event map when the element is
    //! on the page.
    void OnPageClick(std::string_view id);
    void OnClickImageStart();
    void OnClickImageStop();
    void OnClickInformationImage();

    //! WM_PIPE_CONNECTED: an external generator has written to the pipe, `pipe` is its
    //! read end. Starts a run on it as a click on Start would.
    void OnPipeConnected(int pipe);
    //! WM_SOURCE_FAILED: the run's source failed or ended. Once the consumer has tested what
    //! the ring still holds (at most kDrainMs), the run ends as on Stop.
    void OnSourceFailed();
    //! A power event; PBT_APMSUSPEND ends an active run.
    void OnPowerBroadcast(unsigned event);
    //! WM_UPDATE_DISPLAY from the consumer: the refresh. The consumer waits while the
    //! figures are read from the engine and goes on testing before they reach the page.
    void OnUpdateDisplay();
    //! Writes the test log of the run (nothing while no log path is known). A file that
    //! cannot be written is said on standard error and, once a run, in a message box.
    void WriteLog();
    //! The display is gone and the process ends at once: writes the log of an active run,
    //! with its final figures where the engine can be stopped here (not inside a refresh).
    void OnDisplayLost();

    //! The pipe listener: waits until an external generator writes to the pipe, puts a
    //! fresh FIFO in its place (later writers wait for a run of their own), hands the read
    //! end over with WM_PIPE_CONNECTED and ends; ends on its stop event.
    uint32_t PipeListenerThread();

    // IEngineWindow, from the engine's threads.
    void PostEngineMessage(uint32_t message) override;
    void ShowMessageBox(const std::string& text, const CEvent& stop) override;

    CUiDispatcher m_dispatcher;  // first: the engine's threads post to it until they end
    IDialogHost& m_host;
    CMeterPipe m_pipe;
    CTestEngine m_engine;
    CResultsDisplay m_display;  // figures, failure rules and meter of the page
    std::string m_strLogPath;
    std::string m_strSerial;
    int64_t m_nNextLogTime = 0;
    CWorkerThread m_listener;
    int m_hListenPipe = -1;  // the listener's read end while it waits
    std::atomic<bool> m_bStopListening{false};
    //! Calendar time in seconds (time(2); tests set their own clock while no run is active).
    std::function<int64_t()> m_fnNow;

  private:
    //! How long the end of a source waits for the consumer to test the chunks in the ring.
    static constexpr int kDrainMs = 2000;

    void StartListener();
    //! The end of the active run: stops the engine, shows its final figures (on the page
    //! when `show`), writes the log with them and forgets the log path.
    void CompleteRun(bool show);
    //! Whether the consumer has tested every chunk that reached the ring (only once the
    //! source has ended).
    bool RingDrained() const;
    //! Runs the refresh that the consumer waits for, if it waits (ReadFigures while it
    //! waits, ShowFigures after); false when none was due.
    bool ServeRefresh();
    //! The whole refresh: ReadFigures, then ShowFigures.
    void RefreshDisplay();
    //! The part of the refresh that reads the engine: log set-up, the figures and their
    //! texts. Returns the moment of the refresh.
    int64_t ReadFigures();
    //! The rest of the refresh, from the texts alone: scheduled log rewrite, page.
    void ShowFigures(int64_t now);
    //! Builds the log path of source `id` (nothing when it is known already or `id` is empty).
    void SetUpLog(const std::string& id, int64_t now);
    void ScheduleLog(int64_t runTime);
    void PushTexts();
    //! A message box from the user-interface thread, not waited for.
    void Tell(const std::string& text);
    //! Listener: the pipe cannot be used. Said once, on standard error and, unless another
    //! meter owns the pipe, in a message box.
    void TellPipeTrouble(const std::string& error);

    std::string m_strFailure;         // the ended run's failure message, for its log
    bool m_bLogTroubleTold = false;   // a log write failed in this run and was said
    bool m_bRefreshing = false;       // inside the consumer's refresh
    bool m_bWindowGone = false;       // closing, or the display is lost: no title, no boxes
    bool m_bPipeTroubleTold = false;  // listener only
};
