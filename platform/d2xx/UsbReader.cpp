#include "platform/d2xx/UsbReader.h"

#include <algorithm>
#include <cstring>

namespace zav::d2xx {
namespace {

// Bytes of transfers kept in flight: enough for a high-speed chip to stream for a few
// milliseconds while the host is busy elsewhere.
constexpr std::size_t kInFlightBytes = 256 * 1024;
constexpr std::size_t kMinTransfers = 2;
constexpr std::size_t kMaxTransfers = 32;
// Above this many queued bytes, finished transfers wait for reads to make room.
constexpr std::size_t kQueueLimit = 1024 * 1024;
// How long the event thread waits for events before it looks whether it should end.
constexpr long kEventWaitUs = 100000;
// Each packet of the chip starts with its two modem-status bytes.
constexpr std::size_t kStatusBytes = 2;

std::string TransferFailure(libusb_transfer_status status) {
    switch (status) {
        case LIBUSB_TRANSFER_NO_DEVICE:
            return "the device is gone (LIBUSB_TRANSFER_NO_DEVICE)";
        case LIBUSB_TRANSFER_STALL:
            return "the chip stalled its IN endpoint (LIBUSB_TRANSFER_STALL)";
        case LIBUSB_TRANSFER_OVERFLOW:
            return "the chip sent more than was asked for (LIBUSB_TRANSFER_OVERFLOW)";
        default:
            return "a USB transfer failed (LIBUSB_TRANSFER_ERROR)";
    }
}

}  // namespace

CUsbReader::CUsbReader(libusb_context* context, libusb_device_handle* handle, uint8_t endpoint,
                       std::size_t packetSize, CReceiveQueue* queue)
    : m_context(context),
      m_handle(handle),
      m_endpoint(endpoint),
      m_packetSize(std::max(packetSize, kStatusBytes + 1)),
      m_queue(queue),
      m_thread([this] { HandleEvents(); }) {}

CUsbReader::~CUsbReader() {
    {
        std::unique_lock lock(m_mutex);
        m_ending = true;
        m_held.clear();
        for (Slot& slot : m_slots) {
            libusb_cancel_transfer(slot.transfer.get());  // NOT_FOUND for those not in flight
        }
        m_idle.wait(lock, [this] { return m_inFlight == 0; });
    }
    m_running = false;
    libusb_interrupt_event_handler(m_context);
    m_thread.join();
}

void CUsbReader::HandleEvents() {
    while (m_running) {
        timeval wait{0, kEventWaitUs};
        libusb_handle_events_timeout_completed(m_context, &wait, nullptr);
    }
}

void CUsbReader::Receive(std::size_t transferSize) {
    std::lock_guard lock(m_mutex);
    const std::size_t packets =
        std::max<std::size_t>(1, (transferSize + m_packetSize - 1) / m_packetSize);
    const std::size_t size = packets * m_packetSize;
    if (m_failed || m_ending || (size == m_transferSize && !m_slots.empty())) {
        return;
    }
    for (Slot* held : m_held) {
        m_slots.erase(held->self);  // back already, their bytes queued
    }
    m_held.clear();
    for (Slot& slot : m_slots) {
        slot.retired = true;
    }
    m_transferSize = size;
    const std::size_t count = std::clamp(kInFlightBytes / size, kMinTransfers, kMaxTransfers);
    for (std::size_t i = 0; i < count && !m_failed; ++i) {
        Slot& slot = m_slots.emplace_back();
        slot.self = std::prev(m_slots.end());
        slot.reader = this;
        slot.buffer.resize(size);
        slot.transfer.reset(libusb_alloc_transfer(0));
        if (!slot.transfer) {
            EndWith("out of memory for a USB transfer");
            return;
        }
        libusb_fill_bulk_transfer(slot.transfer.get(), m_handle, m_endpoint, slot.buffer.data(),
                                  static_cast<int>(size), &CUsbReader::OnTransfer, &slot, 0);
        Submit(slot);
    }
}

void CUsbReader::Resume() {
    std::lock_guard lock(m_mutex);
    if (m_ending || m_failed || m_held.empty() || m_queue->Size() >= kQueueLimit) {
        return;
    }
    const std::vector<Slot*> held = std::move(m_held);
    m_held.clear();
    for (Slot* slot : held) {
        if (!m_failed) {
            Submit(*slot);
        }
    }
}

void CUsbReader::Submit(Slot& slot) {
    const int result = libusb_submit_transfer(slot.transfer.get());
    if (result == 0) {
        ++m_inFlight;
        return;
    }
    EndWith(std::string("cannot read from the chip: ") + libusb_error_name(result) + " (" +
            libusb_strerror(result) + ")");
}

void CUsbReader::EndWith(std::string reason) {
    m_failed = true;
    m_queue->Fail(std::move(reason));
}

void LIBUSB_CALL CUsbReader::OnTransfer(libusb_transfer* transfer) {
    Slot* slot = static_cast<Slot*>(transfer->user_data);
    slot->reader->Complete(*slot);
}

void CUsbReader::Complete(Slot& slot) {
    std::lock_guard lock(m_mutex);
    --m_inFlight;
    const libusb_transfer& transfer = *slot.transfer;
    if (!m_ending) {
        Deliver(transfer);  // a failed transfer may still carry bytes from before
        if (transfer.status != LIBUSB_TRANSFER_COMPLETED &&
            transfer.status != LIBUSB_TRANSFER_TIMED_OUT) {
            EndWith(TransferFailure(transfer.status));
        }
    }
    if (m_ending || m_failed || slot.retired) {
        m_slots.erase(slot.self);  // libusb allows freeing a transfer in its callback
    } else if (m_queue->Size() >= kQueueLimit) {
        m_held.push_back(&slot);
    } else {
        Submit(slot);
    }
    if (m_inFlight == 0) {
        m_idle.notify_all();
    }
}

void CUsbReader::Deliver(const libusb_transfer& transfer) {
    // Packets are m_packetSize long but for the last; each starts with the status bytes.
    // Their payloads are moved together in place and queued at once.
    uint8_t* data = transfer.buffer;
    const auto length = static_cast<std::size_t>(std::max(transfer.actual_length, 0));
    std::size_t out = 0;
    for (std::size_t at = 0; at < length; at += m_packetSize) {
        const std::size_t packet = std::min(m_packetSize, length - at);
        if (packet > kStatusBytes) {
            std::memmove(data + out, data + at + kStatusBytes, packet - kStatusBytes);
            out += packet - kStatusBytes;
        }
    }
    m_queue->Append(data, out);
}

}  // namespace zav::d2xx
