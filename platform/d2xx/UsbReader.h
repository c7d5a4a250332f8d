#pragma once

#include <libusb.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/d2xx/ReceiveQueue.h"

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
//!
//! Transfers are cancelled only when the reader ends. Cancelling a transfer that the host
//! controller has not reached yet turns it into no-op TRBs, and QEMU's emulated xHCI
//! controller cannot complete those on a bulk IN endpoint: the endpoint would stall for
//! good. A change of transfer size therefore lets the transfers in flight come back first.
class CUsbReader {
  public:
    //! Starts the event thread; transfers start with Receive. The context, the handle and
    //! the queue must outlive the reader.
    CUsbReader(libusb_context* context, libusb_device_handle* handle, uint8_t endpoint,
               std::size_t packetSize, CReceiveQueue* queue);
    //! Cancels every transfer, waits for them and ends the thread. Bytes they carry go.
    ~CUsbReader();
    CUsbReader(const CUsbReader&) = delete;
    CUsbReader& operator=(const CUsbReader&) = delete;

    //! Keeps transfers of `transferSize` bytes (rounded up to whole packets) in flight from
    //! now on. Transfers of another size already in flight still bring their bytes, in
    //! order, and are then freed. A failed submission ends the reader: the queue's failure
    //! says why.
    void Receive(std::size_t transferSize);
    //! Submits the transfers held back while the queue was full, once it has room.
    void Resume();

  private:
    struct TransferDeleter {
        void operator()(libusb_transfer* transfer) const { libusb_free_transfer(transfer); }
    };
    //! One transfer with its buffer.
    struct Slot {
        CUsbReader* reader = nullptr;
        std::unique_ptr<libusb_transfer, TransferDeleter> transfer;
        std::vector<uint8_t> buffer;
        bool retired = false;  // freed when it comes back
        std::list<Slot>::iterator self;
    };

    static void LIBUSB_CALL OnTransfer(libusb_transfer* transfer);
    void Complete(Slot& slot);
    //! The payload of a finished transfer, without the status bytes of its packets.
    void Deliver(const libusb_transfer& transfer);
    //! Submits one transfer; on failure the reader ends. Runs with m_mutex held.
    void Submit(Slot& slot);
    void EndWith(std::string reason);
    void HandleEvents();

    libusb_context* m_context;
    libusb_device_handle* m_handle;
    uint8_t m_endpoint;
    std::size_t m_packetSize;
    CReceiveQueue* m_queue;

    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    std::list<Slot> m_slots;
    std::vector<Slot*> m_held;  // finished, waiting for room in the queue
    std::size_t m_transferSize = 0;
    int m_inFlight = 0;
    bool m_ending = false;
    bool m_failed = false;

    std::atomic<bool> m_running{true};
    std::thread m_thread;
};

}  // namespace zav::d2xx
