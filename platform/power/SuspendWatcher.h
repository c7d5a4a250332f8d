#pragma once

#include <functional>

typedef struct _GCancellable GCancellable;
typedef struct _GDBusConnection GDBusConnection;

//! Tells when the system is about to sleep: logind's PrepareForSleep(true) on the system
//! bus. The callback runs on the thread-default main context of the thread that made the
//! watcher (the user-interface thread). Without a system bus it never runs. Connecting to
//! the bus happens in the background, so making the watcher never blocks.
class CSuspendWatcher {
  public:
    explicit CSuspendWatcher(std::function<void()> onSuspend);
    CSuspendWatcher(const CSuspendWatcher&) = delete;
    CSuspendWatcher& operator=(const CSuspendWatcher&) = delete;
    //! No callback runs after this.
    ~CSuspendWatcher();

    //! True once the watcher listens on the bus (for tests, which must not announce a
    //! suspend before anyone listens).
    bool Listening() const { return m_nSubscription != 0; }

  private:
    static void OnBus(void* source, void* result, void* self);

    std::function<void()> m_onSuspend;
    GCancellable* m_pCancellable;
    GDBusConnection* m_pBus = nullptr;
    unsigned m_nSubscription = 0;
};
