// The producer of a run on an external generator: raw bytes from the meter's pipe.

#include "zavmeter/sources/SourceThreads.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "zavmeter/engine/TestEngine.h"

namespace {

constexpr uint32_t kPipeChunkBytes = 65536;
constexpr int kGenerationOfPipe = 4;

//! Reads exactly `size` bytes from the pipe `fd`, waiting for them as long as it takes but
//! no longer than `stop` stays clear. False when the writer closed the pipe, a read failed
//! or the stop came first; the partial chunk is then dropped.
bool ReadChunk(int fd, uint8_t* buffer, size_t size, const CEvent& stop) {
    const int stopFd = stop.PollFd();
    size_t got = 0;
    while (got < size) {
        pollfd set[] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        // Without a stop descriptor, look at the stop event every 100 ms.
        const int ready = ::poll(set, stopFd >= 0 ? 2 : 1, stopFd >= 0 ? -1 : 100);
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (stop.IsSet()) {
            return false;
        }
        if (ready <= 0 || set[0].revents == 0) {
            continue;
        }
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            return false;  // end of the stream, or a failed read
        }
    }
    return true;
}

}  // namespace

uint32_t PipeSourceThread(CTestEngine& engine) {
    engine.ResetRun();
    uint32_t n = 0;
    const int pipe = engine.m_hPipe;
    std::vector<uint8_t> buffer(kPipeChunkBytes);
    if (engine.Attach(CTestEngine::kExternalId, kGenerationOfPipe, kPipeChunkBytes)) {
        const CEvent& stop = CWorkerThread::OwnStopEvent();
        while (!stop.IsSet() && ReadChunk(pipe, buffer.data(), buffer.size(), stop) &&
               engine.Deliver(buffer.data(), n)) {
        }
    }
    // Closing the read end disconnects the writer; m_hPipe keeps the number until the
    // window clears it. The device id is emptied by Stop, on the window's thread, so that
    // no refresh reads it while it changes.
    ::close(pipe);
    engine.NotifySourceFailed();
    return 0;
}
