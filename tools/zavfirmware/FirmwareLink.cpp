#include "tools/zavfirmware/FirmwareLink.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/thread/PerformanceCounter.h"

namespace {

// The largest piece taken from the firmware at once. Bytes taken are on their way: a stop
// command reaches the firmware after them, so the piece stays small.
constexpr std::size_t kPiece = 1024;
// The socket's send buffer, about what the chip's and the driver's buffers hold: every
// byte in it still reaches the host after a stop command, and the default (some 200 KB)
// would make a tail far longer than a real generator's.
constexpr int kSendBuffer = 4096;

std::string ErrorText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool ConnectionGone(int error) {
    return error == EPIPE || error == ECONNRESET;
}

}  // namespace

CFd ConnectUnixSocket(const std::string& path, std::string* error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        *error = std::strerror(ENAMETOOLONG);
        return CFd();
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    CFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.Valid() ||
        ::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        *error = std::strerror(errno);
        return CFd();
    }
    return socket;
}

CFirmwareLink::CFirmwareLink(CFd socket, const zav::d2xx::SimulatedDeviceOptions& options)
    : m_socket(std::move(socket)), m_firmware(options), m_rate(options.rate) {
    const int size = kSendBuffer;
    ::setsockopt(m_socket.Get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

void CFirmwareLink::Refill(int64_t now) {
    if (m_pieceSent < m_piece.size()) {
        return;
    }
    m_piece.resize(kPiece);
    m_piece.resize(m_firmware.Send(m_piece.data(), m_piece.size(), now));
    m_pieceSent = 0;
}

int64_t CFirmwareLink::Timeout(int64_t now) const {
    if (m_pieceSent < m_piece.size()) {
        return -1;  // the socket says when it takes more
    }
    // Wake for what the rate makes in about a millisecond: smooth, without a wake-up for
    // every byte.
    const auto batch = static_cast<int64_t>(std::clamp(m_rate / 1000, 1.0, double{kPiece}));
    const int64_t wait = m_firmware.StreamWait(batch, now);
    return wait > 0 ? wait : -1;
}

bool CFirmwareLink::Flush(End* end, std::string* error) {
    const ssize_t n = ::send(m_socket.Get(), m_piece.data() + m_pieceSent,
                             m_piece.size() - m_pieceSent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
        m_pieceSent += static_cast<std::size_t>(n);
        return true;
    }
    if (errno == EAGAIN || errno == EINTR) {
        return true;
    }
    *end = ConnectionGone(errno) ? End::PeerClosed : End::Failed;
    *error = ErrorText("cannot write");
    return false;
}

bool CFirmwareLink::ReadCommands(End* end, std::string* error) {
    uint8_t commands[4096];
    const ssize_t n = ::recv(m_socket.Get(), commands, sizeof commands, MSG_DONTWAIT);
    if (n == 0) {
        *end = End::PeerClosed;
        return false;
    }
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) {
            return true;
        }
        *end = ConnectionGone(errno) ? End::PeerClosed : End::Failed;
        *error = ErrorText("cannot read");
        return false;
    }
    const int64_t now = CurrentClock().Now();
    for (ssize_t i = 0; i < n; ++i) {
        m_firmware.Receive(commands[i], now);
    }
    return true;
}

CFirmwareLink::End CFirmwareLink::Run(int stopFd, std::string* error) {
    IClock& clock = CurrentClock();
    End end = End::Failed;
    for (;;) {
        const int64_t now = clock.Now();
        Refill(now);
        const bool pending = m_pieceSent < m_piece.size();
        if (!pending && m_firmware.UnplugDue()) {
            end = End::Unplugged;  // its last byte is out: the device goes
            break;
        }
        pollfd fds[2] = {{m_socket.Get(), static_cast<short>(POLLIN | (pending ? POLLOUT : 0)), 0},
                         {stopFd, POLLIN, 0}};
        const int64_t timeout = Timeout(now);
        const timespec wait{static_cast<time_t>(timeout / 1000000000),
                            static_cast<long>(timeout % 1000000000)};
        const int ready =
            ::ppoll(fds, stopFd >= 0 ? 2 : 1, timeout >= 0 ? &wait : nullptr, nullptr);
        if (ready < 0 && errno != EINTR) {
            *error = ErrorText("cannot wait for the socket");
            break;
        }
        if (ready <= 0) {
            continue;
        }
        if (fds[1].revents != 0) {
            end = End::Stopped;
            break;
        }
        if ((fds[0].revents & POLLOUT) != 0 && !Flush(&end, error)) {
            break;
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !ReadCommands(&end, error)) {
            break;
        }
    }
    m_socket.Close();
    return end;
}
