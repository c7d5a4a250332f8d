#pragma once

#include <cstdint>
#include <string>

class CEvent;

//! Window messages of the meter, all with both parameters 0.
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_APP = 0x8000;
constexpr uint32_t WM_UPDATE_DISPLAY = WM_APP + 1;
constexpr uint32_t WM_PIPE_CONNECTED = WM_USER + 100;
constexpr uint32_t WM_SOURCE_FAILED = WM_USER + 101;

//! The window that the engine's threads notify. PostEngineMessage is called from worker
//! threads and returns at once; the window handles the message later on its own thread.
//! For WM_UPDATE_DISPLAY the window calls CTestEngine::DispatchUpdateDisplay, which runs
//! its refresh while the consumer waits between two blocks.
class IEngineWindow {
  public:
    virtual ~IEngineWindow() = default;
    virtual void PostEngineMessage(uint32_t message) = 0;
    //! Shows a message box (no owner, the program's caption, one OK button) on the window's
    //! thread and waits, on the calling worker thread, until the user has closed it or until
    //! `stop` is set. A stop ends only the wait: the box stays until the user closes it.
    virtual void ShowMessageBox(const std::string& text, const CEvent& stop) = 0;
};
