// The USB backend: the FIFO chips on the bus through libftdi1. It stays thin: listing,
// opening and the settings map to the library's calls; what the library lacks (read
// time-outs over several transfers, the receive-queue count) is kept here with a small
// buffered reader. The dead-man time-out has no counterpart and is only remembered.

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "Bus.h"

namespace zav::d2xx {
namespace {

constexpr int kVendor = 0x0403;     // the chip maker's USB vendor id
constexpr int kPollTimeoutMs = 20;  // one look at the chip (longer than its latency timer)
constexpr std::size_t kPollBytes = 65536;

using Clock = std::chrono::steady_clock;

struct ContextDeleter {
    void operator()(ftdi_context* context) const { ftdi_free(context); }
};
using Context = std::unique_ptr<ftdi_context, ContextDeleter>;

// The devices of the vendor, as libusb sees them now.
class CDeviceList {
  public:
    CDeviceList() = default;
    explicit CDeviceList(ftdi_context* context) {
        ftdi_device_list* list = nullptr;
        if (ftdi_usb_find_all(context, &list, kVendor, 0) >= 0) {
            for (ftdi_device_list* it = list; it != nullptr; it = it->next) {
                m_devices.push_back(libusb_ref_device(it->dev));
            }
        }
        ftdi_list_free(&list);
    }
    ~CDeviceList() { Clear(); }
    CDeviceList(const CDeviceList&) = delete;
    CDeviceList& operator=(CDeviceList&& other) noexcept {
        std::swap(m_devices, other.m_devices);
        return *this;
    }
    void Clear() {
        for (libusb_device* device : m_devices) {
            libusb_unref_device(device);
        }
        m_devices.clear();
    }
    std::size_t Size() const { return m_devices.size(); }
    libusb_device* At(std::size_t index) const {
        return index < m_devices.size() ? m_devices[index] : nullptr;
    }

  private:
    std::vector<libusb_device*> m_devices;
};

class CLibFtdiPort final : public IPort {
  public:
    CLibFtdiPort(Context context, std::string serial, FT_DWORD id)
        : m_context(std::move(context)), m_serial(std::move(serial)), m_id(id) {}
    ~CLibFtdiPort() override { ftdi_usb_close(m_context.get()); }
    CLibFtdiPort(const CLibFtdiPort&) = delete;
    CLibFtdiPort& operator=(const CLibFtdiPort&) = delete;

    FT_STATUS GetDeviceInfo(FT_DWORD* type, FT_DWORD* id, std::string* serial,
                            std::string* description) override {
        std::lock_guard lock(m_mutex);
        // Reading the descriptors again also tells whether the device is still there.
        char text[FT_DESCRIPTION_BUFFER] = {};
        char number[FT_SERIAL_BUFFER] = {};
        libusb_device* device = libusb_get_device(m_context->usb_dev);
        if (ftdi_usb_get_strings2(m_context.get(), device, nullptr, 0, text, sizeof(text), number,
                                  sizeof(number)) < 0) {
            return FT_IO_ERROR;
        }
        *type = static_cast<FT_DWORD>(m_context->type);
        *id = m_id;
        *serial = number[0] != '\0' ? number : m_serial;
        *description = text;
        return FT_OK;
    }
    FT_STATUS SetBitMode(uint8_t mask, uint8_t mode) override {
        return Status(ftdi_set_bitmode(m_context.get(), mask, mode));
    }
    FT_STATUS SetTimeouts(FT_DWORD readMs, FT_DWORD writeMs) override {
        std::lock_guard lock(m_mutex);
        m_readTimeoutMs = readMs;
        m_context->usb_write_timeout = static_cast<int>(writeMs);
        return FT_OK;
    }
    FT_STATUS SetDeadmanTimeout(FT_DWORD) override { return FT_OK; }
    FT_STATUS SetLatencyTimer(uint8_t ms) override {
        return Status(ftdi_set_latency_timer(m_context.get(), ms));
    }
    FT_STATUS SetUSBParameters(FT_DWORD inSize, FT_DWORD outSize) override {
        std::lock_guard lock(m_mutex);
        if (inSize != 0 && ftdi_read_data_set_chunksize(m_context.get(), inSize) < 0) {
            return FT_INVALID_PARAMETER;
        }
        if (outSize != 0 && ftdi_write_data_set_chunksize(m_context.get(), outSize) < 0) {
            return FT_INVALID_PARAMETER;
        }
        return FT_OK;
    }
    FT_STATUS SetFlowControl(uint16_t mode) override {
        const int flow = mode == FT_FLOW_RTS_CTS ? SIO_RTS_CTS_HS : SIO_DISABLE_FLOW_CTRL;
        return Status(ftdi_setflowctrl(m_context.get(), flow));
    }
    FT_STATUS Write(const uint8_t* buffer, FT_DWORD count, FT_DWORD* written) override {
        std::lock_guard lock(m_mutex);
        const int n = ftdi_write_data(m_context.get(), buffer, static_cast<int>(count));
        if (n < 0) {
            return FT_IO_ERROR;
        }
        *written = static_cast<FT_DWORD>(n);
        return FT_OK;
    }
    FT_STATUS Read(uint8_t* buffer, FT_DWORD count, FT_DWORD* returned) override {
        std::lock_guard lock(m_mutex);
        const auto deadline = Clock::now() + std::chrono::milliseconds(m_readTimeoutMs);
        std::size_t got = Take(buffer, count);
        while (got < count) {
            // Straight into the caller's buffer: one transfer per look.
            const int n = ReadChip(buffer + got, count - got);
            if (n < 0) {
                *returned = static_cast<FT_DWORD>(got);
                return FT_IO_ERROR;
            }
            got += static_cast<std::size_t>(n);
            if (n == 0 && m_readTimeoutMs != 0 && Clock::now() >= deadline) {
                break;
            }
        }
        *returned = static_cast<FT_DWORD>(got);
        return FT_OK;
    }
    FT_STATUS GetQueueStatus(FT_DWORD* rxBytes) override {
        std::lock_guard lock(m_mutex);
        // The chip has no queue count of its own: whatever arrives is kept for the reads.
        const std::size_t size = m_pending.size();
        m_pending.resize(size + kPollBytes);
        const int n = ReadChip(m_pending.data() + size, kPollBytes);
        m_pending.resize(size + static_cast<std::size_t>(std::max(n, 0)));
        if (n < 0) {
            return FT_IO_ERROR;
        }
        *rxBytes = static_cast<FT_DWORD>(m_pending.size());
        return FT_OK;
    }
    FT_STATUS Purge(FT_DWORD mask) override {
        std::lock_guard lock(m_mutex);
        int result = 0;
        if ((mask & FT_PURGE_RX) != 0) {
            m_pending.clear();
            result = ftdi_tciflush(m_context.get());
        }
        if ((mask & FT_PURGE_TX) != 0 && result >= 0) {
            result = ftdi_tcoflush(m_context.get());
        }
        return result < 0 ? FT_IO_ERROR : FT_OK;
    }
    FT_STATUS ResetDevice() override {
        std::lock_guard lock(m_mutex);
        m_pending.clear();
        return ftdi_usb_reset(m_context.get()) < 0 ? FT_IO_ERROR : FT_OK;
    }

  private:
    FT_STATUS Status(int result) { return result < 0 ? FT_IO_ERROR : FT_OK; }
    // Bytes kept by GetQueueStatus go first.
    std::size_t Take(uint8_t* buffer, std::size_t count) {
        const std::size_t n = std::min(count, m_pending.size());
        std::memcpy(buffer, m_pending.data(), n);
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }
    // One short look at the chip: what arrives within the poll time-out.
    int ReadChip(uint8_t* buffer, std::size_t count) {
        m_context->usb_read_timeout = kPollTimeoutMs;
        const int n = ftdi_read_data(m_context.get(), buffer, static_cast<int>(count));
        return n == LIBUSB_ERROR_TIMEOUT ? 0 : n;  // nothing arrived in time
    }

    std::mutex m_mutex;
    Context m_context;
    std::string m_serial;
    FT_DWORD m_id;
    FT_DWORD m_readTimeoutMs = 0;
    std::vector<uint8_t> m_pending;
};

class CLibFtdiBus final : public IBus {
  public:
    CLibFtdiBus() : m_context(ftdi_new()) {}

    FT_STATUS Count(FT_DWORD* count) override {
        std::lock_guard lock(m_mutex);
        if (!m_context) {
            return FT_OTHER_ERROR;
        }
        m_list = CDeviceList(m_context.get());
        *count = static_cast<FT_DWORD>(m_list.Size());
        return FT_OK;
    }
    FT_STATUS Serial(FT_DWORD index, std::string* serial) override {
        std::lock_guard lock(m_mutex);
        libusb_device* device = m_list.At(index);
        if (device == nullptr) {
            return FT_DEVICE_NOT_FOUND;
        }
        char number[FT_SERIAL_BUFFER] = {};
        if (ftdi_usb_get_strings(m_context.get(), device, nullptr, 0, nullptr, 0, number,
                                 sizeof(number)) < 0) {
            return FT_IO_ERROR;
        }
        *serial = number;
        return FT_OK;
    }
    FT_STATUS Open(FT_DWORD index, std::unique_ptr<IPort>* port) override {
        std::lock_guard lock(m_mutex);
        libusb_device* device = m_list.At(index);
        if (device == nullptr) {
            return FT_DEVICE_NOT_FOUND;
        }
        Context context(ftdi_new());
        if (!context) {
            return FT_OTHER_ERROR;
        }
        // Claiming the interface fails while another program holds the device.
        if (ftdi_usb_open_dev(context.get(), device) < 0) {
            return FT_DEVICE_NOT_OPENED;
        }
        char number[FT_SERIAL_BUFFER] = {};
        ftdi_usb_get_strings2(context.get(), device, nullptr, 0, nullptr, 0, number,
                              sizeof(number));
        libusb_device_descriptor descriptor{};
        libusb_get_device_descriptor(device, &descriptor);
        const FT_DWORD id = static_cast<FT_DWORD>(descriptor.idVendor) << 16 | descriptor.idProduct;
        *port = std::make_unique<CLibFtdiPort>(std::move(context), number, id);
        return FT_OK;
    }

  private:
    std::mutex m_mutex;
    Context m_context;
    CDeviceList m_list;
};

}  // namespace

std::shared_ptr<IBus> MakeLibFtdiBus() {
    return std::make_shared<CLibFtdiBus>();
}

}  // namespace zav::d2xx
