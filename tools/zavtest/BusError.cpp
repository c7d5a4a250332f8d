#include "tools/zavtest/BusError.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// What the handler writes, prepared beforehand: a handler may only make async-signal-safe
// calls.
char g_message[4096];
size_t g_length = 0;
int g_status = 0;
std::atomic_flag g_said = ATOMIC_FLAG_INIT;  // lock-free, so usable in the handler

void OnBusError(int /*signal*/) {
    // The reading thread and the tests may both touch the lost pages: one of them says it
    // and ends the process, the other waits for that end.
    if (g_said.test_and_set()) {
        for (;;) {
            pause();
        }
    }
    size_t done = 0;
    while (done < g_length) {
        const ssize_t n = write(STDERR_FILENO, g_message + done, g_length - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    _exit(g_status);
}

}  // namespace

void ExitOnBusError(std::string_view message, int status) {
    g_length = std::min(message.size(), sizeof(g_message));
    std::memcpy(g_message, message.data(), g_length);
    g_status = status;
    struct sigaction action {};
    action.sa_handler = OnBusError;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
}
