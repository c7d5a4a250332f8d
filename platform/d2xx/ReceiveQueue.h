#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zav::d2xx {

//! The driver's receive queue of one open device: every byte the chip delivered, in order,
//! until a read takes it. The USB reader appends; the driver calls take. Thread-safe.
class CReceiveQueue {
  public:
    using Timeout = std::optional<std::chrono::milliseconds>;  //!< empty: wait for good

    //! Appends what a transfer brought and wakes a waiting read.
    void Append(const uint8_t* data, std::size_t size);
    //! The reader has ended for good, `reason` says why. Reads still get what is queued.
    void Fail(std::string reason);

    //! Takes up to `count` bytes into `buffer`. Waits until `count` bytes are there, the
    //! reader has failed or `timeout` has passed in all, and returns how many it took.
    std::size_t Take(uint8_t* buffer, std::size_t count, Timeout timeout);
    //! Bytes waiting now.
    std::size_t Size() const;
    //! Drops every byte waiting (a purge).
    void Clear();
    //! Why the reader ended; empty while it runs.
    std::optional<std::string> Failure() const;

  private:
    std::size_t TakeLocked(uint8_t* buffer, std::size_t count);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<uint8_t> m_bytes;
    std::size_t m_head = 0;  // bytes before it are taken; compacted now and then
    std::optional<std::string> m_failure;
};

}  // namespace zav::d2xx
