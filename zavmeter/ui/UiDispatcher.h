#pragma once

#include <functional>

class CEvent;

//! Hands work from worker threads to the user-interface thread: the thread that made the
//! dispatcher and runs GLib's default main context (the GTK main loop, or a test that
//! iterates the context). Functions run there in the order they were posted.
class CUiDispatcher {
  public:
    //! On the user-interface thread: it becomes the owner of the default main context for
    //! the dispatcher's life.
    CUiDispatcher();
    CUiDispatcher(const CUiDispatcher&) = delete;
    CUiDispatcher& operator=(const CUiDispatcher&) = delete;
    //! Close, then gives up the context.
    ~CUiDispatcher();

    //! Queues `function` for the user-interface thread and returns at once (from any
    //! thread, the user-interface thread included: it never runs inside Post).
    void Post(std::function<void()> function);
    //! Runs `function` on the user-interface thread and waits until it has run, or until
    //! `stop` is set. True when it ran. A function that has not started when the stop comes
    //! never runs; one that has started runs to its end without the caller waiting for it.
    //! Never from the user-interface thread.
    bool Send(std::function<void()> function, const CEvent& stop);
    //! From now on nothing posted runs, also what is still queued (user-interface thread).
    void Close();

  private:
    struct State;
    static int RunQueued(void* state);

    State* m_pState;  // shared with the queued main-context callbacks, freed by the last one
};
