#include "BusError.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// What the handler writes, prepared beforehand: a handler may only make async-signal-safe
// calls.
char g_message[4096];
size_t g_length = 0;
int g_status = 0;

void OnBusError(int /*signal*/) {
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
