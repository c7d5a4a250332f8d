#include "tools/common/Output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace zav::tools {

namespace {

// Waits until `fd` takes bytes again, or shows an error that the next write reports; false
// when poll itself fails.
bool WaitForRoom(int fd) {
    pollfd room{fd, POLLOUT, 0};
    for (;;) {
        const int ready = poll(&room, 1, -1);
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n >= 0) {
            bytes += n;
            size -= static_cast<std::size_t>(n);
        } else if ((errno == EAGAIN || errno == EWOULDBLOCK) ? !WaitForRoom(fd) : errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace zav::tools
