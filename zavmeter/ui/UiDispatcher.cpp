#include "zavmeter/ui/UiDispatcher.h"

#include <glib.h>

#include <deque>
#include <memory>
#include <mutex>

#include "platform/thread/Event.h"

// The queue lives behind a mutex of its own rather than in GLib's callback data, so that
// everything that crosses between threads is ordered by a lock that ThreadSanitizer sees.
struct CUiDispatcher::State {
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    bool open = true;   // posted functions still run
    bool owned = true;  // the dispatcher still exists
    int callbacks = 0;  // main-context callbacks queued and not yet finished
};

CUiDispatcher::CUiDispatcher() : m_pState(new State) {
    // Owning the context makes g_main_context_invoke from a worker always queue its
    // callback instead of running it at once on the worker when the loop is not running
    // (before it starts, or while the window is being destroyed).
    g_main_context_acquire(g_main_context_default());
}

CUiDispatcher::~CUiDispatcher() {
    Close();
    bool last = false;
    {
        std::lock_guard lock(m_pState->mutex);
        m_pState->owned = false;
        last = m_pState->callbacks == 0;
    }
    if (last) {
        delete m_pState;
    }  // else the last queued callback frees it
    g_main_context_release(g_main_context_default());
}

void CUiDispatcher::Close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_pState->mutex);
        m_pState->open = false;
        dropped.swap(m_pState->queue);
    }  // destroyed outside the lock
}

void CUiDispatcher::Post(std::function<void()> function) {
    {
        std::lock_guard lock(m_pState->mutex);
        if (!m_pState->open) {
            return;
        }
        m_pState->queue.push_back(std::move(function));
        ++m_pState->callbacks;
    }
    GMainContext* context = g_main_context_default();
    if (g_main_context_is_owner(context)) {
        // g_main_context_invoke would run it right here; queue it as it does for others.
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, &CUiDispatcher::RunQueued, m_pState, nullptr);
        g_source_attach(source, context);
        g_source_unref(source);
    } else {
        g_main_context_invoke(context, &CUiDispatcher::RunQueued, m_pState);
    }
}

int CUiDispatcher::RunQueued(void* data) {
    auto* state = static_cast<State*>(data);
    // Every Post queued one callback, and each callback runs one function: what is posted
    // while a function runs waits for its own turn of the main loop, so that a worker that
    // posts again and again never holds the loop in here. The lock is released while the
    // function runs: it may post, or close and destroy the dispatcher, whose state this
    // callback keeps alive until it returns.
    std::function<void()> function;
    {
        std::lock_guard lock(state->mutex);
        if (state->open && !state->queue.empty()) {
            function = std::move(state->queue.front());
            state->queue.pop_front();
        }
    }
    if (function) {
        function();
    }
    bool last = false;
    {
        std::lock_guard lock(state->mutex);
        last = --state->callbacks == 0 && !state->owned;
    }
    if (last) {
        delete state;
    }
    return G_SOURCE_REMOVE;
}

namespace {

// One Send: whether its function started, or was withdrawn before it could.
struct SendCall {
    std::mutex mutex;
    bool started = false;
    bool withdrawn = false;
    CEvent done;
};

}  // namespace

bool CUiDispatcher::Send(std::function<void()> function, const CEvent& stop) {
    auto call = std::make_shared<SendCall>();
    Post([call, function = std::move(function)] {
        {
            std::lock_guard lock(call->mutex);
            if (call->withdrawn) {
                return;
            }
            call->started = true;
        }
        function();
        call->done.Set();
    });
    if (WaitForAny(call->done, stop, std::chrono::milliseconds(-1)) == &call->done) {
        return true;
    }
    std::lock_guard lock(call->mutex);
    call->withdrawn = !call->started;
    return false;
}
