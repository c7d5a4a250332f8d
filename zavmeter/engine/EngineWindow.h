#pragma once

#include <cstdint>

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
};
