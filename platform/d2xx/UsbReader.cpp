#include "UsbReader.h"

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
    Stop(Leftovers::Drop);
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

void CUsbReader::Start(std::size_t transferSize) {
    std::lock_guard lock(m_mutex);
    if (m_failed || m_inFlight > 0) {
        return;
    }
    const std::size_t packets =
        std::max<std::size_t>(1, (transferSize + m_packetSize - 1) / m_packetSize);
    m_transferSize = packets * m_packetSize;
    const std::size_t count =
        std::clamp(kInFlightBytes / m_transferSize, kMinTransfers, kMaxTransfers);
    m_held.clear();
    m_transfers.clear();
    m_buffers.assign(count, std::vector<uint8_t>(m_transferSize));
    m_stopping = false;
    for (std::vector<uint8_t>& buffer : m_buffers) {
        Transfer transfer(libusb_alloc_transfer(0));
        if (!transfer) {
            EndWith("out of memory for a USB transfer");
            return;
        }
        libusb_fill_bulk_transfer(transfer.get(), m_handle, m_endpoint, buffer.data(),
                                  static_cast<int>(buffer.size()), &CUsbReader::OnTransfer, this,
                                  0);
        m_transfers.push_back(std::move(transfer));
    }
    for (const Transfer& transfer : m_transfers) {
        if (!m_failed) {
            Submit(transfer.get());
        }
    }
}

void CUsbReader::Stop(Leftovers leftovers) {
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_leftovers = leftovers;
    m_held.clear();
    for (const Transfer& transfer : m_transfers) {
        libusb_cancel_transfer(transfer.get());  // NOT_FOUND for those not in flight
    }
    m_idle.wait(lock, [this] { return m_inFlight == 0; });
}

void CUsbReader::Resume() {
    std::lock_guard lock(m_mutex);
    if (m_stopping || m_failed || m_held.empty() || m_queue->Size() >= kQueueLimit) {
        return;
    }
    const std::vector<libusb_transfer*> held = std::move(m_held);
    m_held.clear();
    for (libusb_transfer* transfer : held) {
        if (!m_failed) {
            Submit(transfer);
        }
    }
}

std::size_t CUsbReader::TransferSize() const {
    std::lock_guard lock(m_mutex);
    return m_transferSize;
}

void CUsbReader::Submit(libusb_transfer* transfer) {
    const int result = libusb_submit_transfer(transfer);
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
    static_cast<CUsbReader*>(transfer->user_data)->Complete(transfer);
}

void CUsbReader::Complete(libusb_transfer* transfer) {
    std::lock_guard lock(m_mutex);
    --m_inFlight;
    const libusb_transfer_status status = transfer->status;
    if (status != LIBUSB_TRANSFER_CANCELLED || m_leftovers == Leftovers::Keep) {
        Deliver(transfer);  // a failed transfer may still carry bytes from before
    }
    if (status != LIBUSB_TRANSFER_COMPLETED && status != LIBUSB_TRANSFER_CANCELLED &&
        status != LIBUSB_TRANSFER_TIMED_OUT) {
        EndWith(TransferFailure(status));
    }
    if (m_stopping || m_failed) {
        if (m_inFlight == 0) {
            m_idle.notify_all();
        }
        return;
    }
    if (m_queue->Size() >= kQueueLimit) {
        m_held.push_back(transfer);
    } else {
        Submit(transfer);
    }
    if (m_inFlight == 0) {
        m_idle.notify_all();
    }
}

void CUsbReader::Deliver(libusb_transfer* transfer) {
    // Packets are m_packetSize long but for the last; each starts with the status bytes.
    // Their payloads are moved together in place and queued at once.
    uint8_t* data = transfer->buffer;
    const auto length = static_cast<std::size_t>(std::max(transfer->actual_length, 0));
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
