#pragma once

#include <libusb.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ReceiveQueue.h"

namespace zav::d2xx {

//! Keeps a FIFO chip's IN endpoint busy with asynchronous bulk transfers and moves every
//! byte they bring into the receive queue, as the vendor's driver does in the kernel. Each
//! packet of the chip starts with two modem-status bytes, which are dropped here.
//!
//! Several transfers are in flight at once, so a fast chip never waits for the host between
//! two of them; the endpoint completes them in the order they were submitted. A thread of
//! its own handles the USB events of the context. When the queue holds more than a limit,
//! finished transfers are held back until reads make room: the chip then keeps its bytes
//! (and the device, through flow control, stops), so nothing is ever dropped for want of
//! space.
class CUsbReader {
  public:
    //! What happens to bytes that cancelled transfers carried.
    enum class Leftovers { Keep, Drop };

    //! Starts the event thread; transfers start with Start. The context, the handle and the
    //! queue must outlive the reader.
    CUsbReader(libusb_context* context, libusb_device_handle* handle, uint8_t endpoint,
               std::size_t packetSize, CReceiveQueue* queue);
    //! Cancels every transfer, waits for them and ends the thread.
    ~CUsbReader();
    CUsbReader(const CUsbReader&) = delete;
    CUsbReader& operator=(const CUsbReader&) = delete;

    //! Submits transfers of `transferSize` bytes (rounded up to whole packets). A failed
    //! submission ends the reader: the queue's failure says why.
    void Start(std::size_t transferSize);
    //! Cancels the transfers in flight and waits until every one has come back.
    void Stop(Leftovers leftovers);
    //! Submits the transfers held back while the queue was full, once it has room.
    void Resume();
    //! The transfer size in use.
    std::size_t TransferSize() const;

  private:
    struct TransferDeleter {
        void operator()(libusb_transfer* transfer) const { libusb_free_transfer(transfer); }
    };
    using Transfer = std::unique_ptr<libusb_transfer, TransferDeleter>;

    static void LIBUSB_CALL OnTransfer(libusb_transfer* transfer);
    void Complete(libusb_transfer* transfer);
    //! The payload of a finished transfer, without the status bytes of its packets.
    void Deliver(libusb_transfer* transfer);
    //! Submits one transfer; on failure the reader ends. Runs with m_mutex held.
    void Submit(libusb_transfer* transfer);
    void EndWith(std::string reason);
    void HandleEvents();

    libusb_context* m_context;
    libusb_device_handle* m_handle;
    uint8_t m_endpoint;
    std::size_t m_packetSize;
    CReceiveQueue* m_queue;

    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    std::vector<Transfer> m_transfers;
    std::vector<std::vector<uint8_t>> m_buffers;
    std::vector<libusb_transfer*> m_held;  // finished, waiting for room in the queue
    std::size_t m_transferSize = 0;
    int m_inFlight = 0;
    bool m_stopping = false;
    bool m_failed = false;
    Leftovers m_leftovers = Leftovers::Keep;

    int m_quit = 0;  // libusb's "completed" flag for the event loop
    std::atomic<bool> m_running{true};
    std::thread m_thread;
};

}  // namespace zav::d2xx
