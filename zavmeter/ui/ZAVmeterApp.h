#pragma once

//! The meter application: runs the main dialog in its window until the window closes.
class CZAVmeterApp {
  public:
    CZAVmeterApp() = default;
    CZAVmeterApp(const CZAVmeterApp&) = delete;
    CZAVmeterApp& operator=(const CZAVmeterApp&) = delete;
    ~CZAVmeterApp() = default;

    //! Opens the window, runs the dialog until it closes and tears it down. Returns false,
    //! after which the process ends; `displayed` tells whether a window could be shown.
    bool InitInstance(int argc, char** argv, bool& displayed);
};

//! The one application object.
extern CZAVmeterApp theApp;
