// The USB backend: the FIFO chips on the bus. libftdi1 opens a chip and makes its control
// requests (bit mode, latency timer, flow control, purge, reset); the data travel over
// libusb directly: the IN endpoint through the reader of UsbReader.h, which keeps the receive
// queue that the vendor's driver keeps, and the OUT endpoint through bulk writes that report
// how much went out before a time-out. The dead-man time-out has no counterpart and is only
// accepted.
//
// Every failure leaves the USB stack's own words in the thread's last-error text, so that a
// message can say why a device could not be listed or opened.

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/d2xx/Bus.h"
#include "platform/d2xx/ReceiveQueue.h"
#include "platform/d2xx/UsbReader.h"

namespace zav::d2xx {
namespace {

constexpr uint16_t kVendor = 0x0403;  // the chip maker's USB vendor id
constexpr std::size_t kDefaultTransferSize = 4096;

// ----- Texts

std::string UsbError(int code) {
    return std::string(libusb_error_name(code)) + " (" + libusb_strerror(code) + ")";
}

std::string FtdiError(ftdi_context* context, const char* what) {
    return std::string(what) + ": " + ftdi_get_error_string(context);
}

//! The udev rule that grants access, where it is installed or else in the source tree.
std::string UdevRule() {
    for (const char* path : {ZAV_UDEV_RULE_INSTALLED, ZAV_UDEV_RULE_SOURCE}) {
        if (std::ifstream(path).good()) {
            return path;
        }
    }
    return ZAV_UDEV_RULE_INSTALLED;
}

//! What a user without permission is told to do. The package installs the rule into udev's
//! own folder, where it is in force; a source install leaves it to the administrator.
std::string UdevAdvice() {
    constexpr bool kRuleActive = ZAV_UDEV_RULE_ACTIVE != 0;
    if (kRuleActive && std::ifstream(ZAV_UDEV_RULE_INSTALLED).good()) {
        return std::string("the udev rule ") + ZAV_UDEV_RULE_INSTALLED +
               " gives access to the user logged in at the seat: log in there, or run "
               "'udevadm control --reload' and 'udevadm trigger' as root and plug the "
               "generator in again";
    }
    return "install the udev rule " + UdevRule() +
           " into /etc/udev/rules.d/, then run 'udevadm control --reload' and 'udevadm "
           "trigger' as root and plug the generator in again";
}

std::string DeviceNode(libusb_device* device) {
    std::array<char, 32> node{};
    std::snprintf(node.data(), node.size(), "/dev/bus/usb/%03u/%03u",
                  static_cast<unsigned>(libusb_get_bus_number(device)),
                  static_cast<unsigned>(libusb_get_device_address(device)));
    return node.data();
}

std::string OpenFailure(libusb_device* device, int code) {
    std::string text = "cannot open " + DeviceNode(device) + ": " + UsbError(code);
    if (code == LIBUSB_ERROR_ACCESS) {
        text += "; this user has no permission to use the device: " + UdevAdvice();
    }
    return text;
}

// ----- Devices and their place on the bus

//! The device's name in sysfs: bus number and port path, such as "1-2.3".
std::optional<std::string> SysfsName(libusb_device* device) {
    std::array<uint8_t, 8> ports{};
    const int depth = libusb_get_port_numbers(device, ports.data(), static_cast<int>(ports.size()));
    if (depth <= 0) {
        return std::nullopt;  // a root hub
    }
    std::array<char, 64> name{};
    int at = std::snprintf(name.data(), name.size(), "%u", libusb_get_bus_number(device));
    for (int i = 0; i < depth; ++i) {
        at += std::snprintf(name.data() + at, name.size() - static_cast<std::size_t>(at), "%c%u",
                            i == 0 ? '-' : '.', ports[static_cast<std::size_t>(i)]);
    }
    return std::string(name.data());
}

//! The serial number the kernel read when the device was attached: no request to the
//! device, and no permission needed.
std::optional<std::string> SysfsSerial(libusb_device* device) {
    const std::optional<std::string> name = SysfsName(device);
    if (!name) {
        return std::nullopt;
    }
    std::ifstream file("/sys/bus/usb/devices/" + *name + "/serial");
    std::string serial;
    if (!file || !std::getline(file, serial)) {
        return std::nullopt;
    }
    return serial;
}

struct HandleCloser {
    void operator()(libusb_device_handle* handle) const { libusb_close(handle); }
};
using Handle = std::unique_ptr<libusb_device_handle, HandleCloser>;

//! A string descriptor of an open device; "" when the device has none.
int ReadString(libusb_device_handle* handle, uint8_t index, std::string* text) {
    text->clear();
    if (index == 0) {
        return 0;
    }
    std::array<unsigned char, 256> buffer{};
    const int n = libusb_get_string_descriptor_ascii(handle, index, buffer.data(),
                                                     static_cast<int>(buffer.size()));
    if (n >= 0) {
        text->assign(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
    }
    return std::min(n, 0);
}

//! The serial number from the device itself, where sysfs cannot tell.
FT_STATUS SerialFromDevice(libusb_device* device, std::string* serial) {
    libusb_device_descriptor descriptor{};
    libusb_get_device_descriptor(device, &descriptor);
    libusb_device_handle* raw = nullptr;
    if (const int result = libusb_open(device, &raw); result < 0) {
        SetLastErrorText(OpenFailure(device, result));
        return FT_IO_ERROR;
    }
    const Handle handle(raw);
    if (const int result = ReadString(raw, descriptor.iSerialNumber, serial); result < 0) {
        SetLastErrorText("cannot read the serial number of " + DeviceNode(device) + ": " +
                         UsbError(result));
        return FT_IO_ERROR;
    }
    return FT_OK;
}

bool SamePlace(libusb_device* a, libusb_device* b) {
    return libusb_get_bus_number(a) == libusb_get_bus_number(b) &&
           libusb_get_device_address(a) == libusb_get_device_address(b) &&
           SysfsName(a) == SysfsName(b);
}

// ----- libusb and libftdi1 resources

struct ContextDeleter {
    void operator()(libusb_context* context) const { libusb_exit(context); }
};
using UsbContext = std::unique_ptr<libusb_context, ContextDeleter>;

struct FtdiDeleter {
    void operator()(ftdi_context* context) const { ftdi_free(context); }
};
using Ftdi = std::unique_ptr<ftdi_context, FtdiDeleter>;

//! A reference to a libusb device.
struct DeviceUnref {
    void operator()(libusb_device* device) const { libusb_unref_device(device); }
};
using Device = std::unique_ptr<libusb_device, DeviceUnref>;

//! The devices of one vendor on the context's bus, referenced.
int ListVendor(libusb_context* context, std::vector<Device>* devices) {
    devices->clear();
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0) {
        return static_cast<int>(count);
    }
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) == 0 &&
            descriptor.idVendor == kVendor) {
            devices->emplace_back(libusb_ref_device(list[i]));
        }
    }
    libusb_free_device_list(list, 1);
    return 0;
}

// libftdi1's chip types in the numbering of the vendor's driver.
FT_DWORD ChipType(ftdi_chip_type type) {
    switch (type) {
        case TYPE_AM:
            return 1;
        case TYPE_BM:
            return 0;
        case TYPE_2232C:
            return 4;
        case TYPE_R:
            return 5;
        case TYPE_2232H:
            return 6;
        case TYPE_4232H:
            return 7;
        case TYPE_232H:
            return 8;
        case TYPE_230X:
            return 9;
        default:
            return 3;  // unknown
    }
}

// ----- One open chip

class CLibFtdiPort final : public IPort {
  public:
    //! Takes an opened libftdi1 context.
    explicit CLibFtdiPort(Ftdi ftdi);
    ~CLibFtdiPort() override;
    CLibFtdiPort(const CLibFtdiPort&) = delete;
    CLibFtdiPort& operator=(const CLibFtdiPort&) = delete;

    FT_STATUS GetDeviceInfo(FT_DWORD* type, FT_DWORD* id, std::string* serial,
                            std::string* description) override;
    FT_STATUS SetBitMode(uint8_t mask, uint8_t mode) override {
        return Control(ftdi_set_bitmode(m_ftdi.get(), mask, mode), "setting the bit mode");
    }
    FT_STATUS SetTimeouts(FT_DWORD readMs, FT_DWORD writeMs) override {
        m_readTimeoutMs = readMs;
        m_writeTimeoutMs = writeMs;
        return FT_OK;
    }
    FT_STATUS SetDeadmanTimeout(FT_DWORD) override { return FT_OK; }
    FT_STATUS SetLatencyTimer(uint8_t ms) override {
        return Control(ftdi_set_latency_timer(m_ftdi.get(), ms), "setting the latency timer");
    }
    FT_STATUS SetUSBParameters(FT_DWORD inSize, FT_DWORD outSize) override;
    FT_STATUS SetFlowControl(uint16_t mode) override {
        const int flow = mode == FT_FLOW_RTS_CTS ? SIO_RTS_CTS_HS : SIO_DISABLE_FLOW_CTRL;
        return Control(ftdi_setflowctrl(m_ftdi.get(), flow), "setting the flow control");
    }
    FT_STATUS Write(const uint8_t* buffer, FT_DWORD count, FT_DWORD* written) override;
    FT_STATUS Read(uint8_t* buffer, FT_DWORD count, FT_DWORD* returned) override;
    FT_STATUS GetQueueStatus(FT_DWORD* rxBytes) override;
    FT_STATUS Purge(FT_DWORD mask) override;
    FT_STATUS ResetDevice() override;

  private:
    //! The result of a control request made through libftdi1.
    FT_STATUS Control(int result, const char* what);
    //! FT_IO_ERROR with the reader's reason once it has ended.
    std::optional<FT_STATUS> Gone() const;
    //! Starts the IN transfers if they are not running: the first call that needs the
    //! receive queue does.
    void Receive();
    //! Empties the queue around a request to the chip that empties its side (purge, reset).
    FT_STATUS Flush(int (*request)(ftdi_context*), const char* what);

    Ftdi m_ftdi;
    CReceiveQueue m_queue;
    std::unique_ptr<CUsbReader> m_reader;
    bool m_receiving = false;
    std::size_t m_transferSize = kDefaultTransferSize;
    FT_DWORD m_readTimeoutMs = 0;  // 0: no time-out
    FT_DWORD m_writeTimeoutMs = 0;
};

CLibFtdiPort::CLibFtdiPort(Ftdi ftdi) : m_ftdi(std::move(ftdi)) {
    libusb_device* device = libusb_get_device(m_ftdi->usb_dev);
    const int packet =
        libusb_get_max_packet_size(device, static_cast<unsigned char>(m_ftdi->out_ep));
    m_reader = std::make_unique<CUsbReader>(
        m_ftdi->usb_ctx, m_ftdi->usb_dev, static_cast<uint8_t>(m_ftdi->out_ep),
        packet > 0 ? static_cast<std::size_t>(packet) : 64, &m_queue);
}

CLibFtdiPort::~CLibFtdiPort() {
    m_reader.reset();  // no transfer may outlive the handle
    ftdi_usb_close(m_ftdi.get());
}

FT_STATUS CLibFtdiPort::Control(int result, const char* what) {
    if (result >= 0) {
        return FT_OK;
    }
    SetLastErrorText(FtdiError(m_ftdi.get(), what));
    return FT_IO_ERROR;
}

// The transfers start only when the queue is needed, not while the chip is being set up:
// the transfer size is set by then.
void CLibFtdiPort::Receive() {
    if (!m_receiving) {
        m_reader->Receive(m_transferSize);
        m_receiving = true;
    }
}

std::optional<FT_STATUS> CLibFtdiPort::Gone() const {
    if (std::optional<std::string> failure = m_queue.Failure()) {
        SetLastErrorText(std::move(*failure));
        return FT_IO_ERROR;
    }
    return std::nullopt;
}

FT_STATUS CLibFtdiPort::GetDeviceInfo(FT_DWORD* type, FT_DWORD* id, std::string* serial,
                                      std::string* description) {
    if (const std::optional<FT_STATUS> gone = Gone()) {
        return *gone;
    }
    libusb_device_descriptor descriptor{};
    libusb_get_device_descriptor(libusb_get_device(m_ftdi->usb_dev), &descriptor);
    // The serial number is asked of the device itself: this also tells that it is still
    // there. A device without a product name is fine.
    if (const int result = ReadString(m_ftdi->usb_dev, descriptor.iSerialNumber, serial);
        result < 0) {
        SetLastErrorText("cannot read the serial number: " + UsbError(result));
        return FT_IO_ERROR;
    }
    if (ReadString(m_ftdi->usb_dev, descriptor.iProduct, description) < 0) {
        description->clear();
    }
    *type = ChipType(m_ftdi->type);
    *id = static_cast<FT_DWORD>(descriptor.idVendor) << 16 | descriptor.idProduct;
    return FT_OK;
}

FT_STATUS CLibFtdiPort::SetUSBParameters(FT_DWORD inSize, FT_DWORD /*outSize*/) {
    // Writes go out as they are; only the IN transfers have a size.
    if (inSize != 0 && (inSize % 64 != 0 || inSize > 65536)) {
        SetLastErrorText("transfer sizes are multiples of 64 up to 65536 bytes");
        return FT_INVALID_PARAMETER;
    }
    if (inSize != 0) {
        m_transferSize = inSize;
        if (m_receiving) {
            m_reader->Receive(inSize);
        }
    }
    return Gone().value_or(FT_OK);
}

FT_STATUS CLibFtdiPort::Write(const uint8_t* buffer, FT_DWORD count, FT_DWORD* written) {
    int sent = 0;
    const int result = libusb_bulk_transfer(
        m_ftdi->usb_dev, static_cast<unsigned char>(m_ftdi->in_ep), const_cast<uint8_t*>(buffer),
        static_cast<int>(count), &sent, static_cast<unsigned>(m_writeTimeoutMs));
    *written = static_cast<FT_DWORD>(std::max(sent, 0));
    // A time-out is no failure: the count says how much went out before it.
    if (result == 0 || result == LIBUSB_ERROR_TIMEOUT) {
        return FT_OK;
    }
    SetLastErrorText("cannot write to the chip: " + UsbError(result));
    return FT_IO_ERROR;
}

FT_STATUS CLibFtdiPort::Read(uint8_t* buffer, FT_DWORD count, FT_DWORD* returned) {
    Receive();
    CReceiveQueue::Timeout timeout;
    if (m_readTimeoutMs != 0) {
        timeout = std::chrono::milliseconds(m_readTimeoutMs);
    }
    const std::size_t got = m_queue.Take(buffer, count, timeout);
    *returned = static_cast<FT_DWORD>(got);
    m_reader->Resume();
    if (got < count) {
        if (const std::optional<FT_STATUS> gone = Gone()) {
            return *gone;
        }
    }
    return FT_OK;
}

FT_STATUS CLibFtdiPort::GetQueueStatus(FT_DWORD* rxBytes) {
    Receive();
    *rxBytes = static_cast<FT_DWORD>(m_queue.Size());
    if (*rxBytes == 0) {
        return Gone().value_or(FT_OK);
    }
    return FT_OK;
}

// The transfers in flight stay: cancelling them is not safe on every controller (see
// UsbReader.h). Bytes that reach the queue while the chip empties its side were sent before
// the request and go as well.
FT_STATUS CLibFtdiPort::Flush(int (*request)(ftdi_context*), const char* what) {
    m_queue.Clear();
    const FT_STATUS status = Control(request(m_ftdi.get()), what);
    m_queue.Clear();
    return status;
}

FT_STATUS CLibFtdiPort::Purge(FT_DWORD mask) {
    FT_STATUS status = FT_OK;
    if ((mask & FT_PURGE_RX) != 0) {
        status = Flush(&ftdi_tciflush, "purging the receive buffer");
    }
    if ((mask & FT_PURGE_TX) != 0) {
        const FT_STATUS tx = Control(ftdi_tcoflush(m_ftdi.get()), "purging the transmit buffer");
        status = status == FT_OK ? tx : status;
    }
    return Gone().value_or(status);
}

FT_STATUS CLibFtdiPort::ResetDevice() {
    const FT_STATUS status = Flush(&ftdi_usb_reset, "resetting the chip");
    return Gone().value_or(status);
}

// ----- The bus

class CLibFtdiBus final : public IBus {
  public:
    FT_STATUS Count(FT_DWORD* count) override;
    FT_STATUS Serial(FT_DWORD index, std::string* serial) override;
    FT_STATUS Open(FT_DWORD index, std::unique_ptr<IPort>* port) override;

  private:
    libusb_device* At(FT_DWORD index) const {
        return index < m_devices.size() ? m_devices[index].get() : nullptr;
    }

    std::mutex m_mutex;
    // A new context for every listing: without a hot-plug service, a long-lived one would
    // never see a device attached after it was made.
    UsbContext m_context;
    std::vector<Device> m_devices;
};

FT_STATUS CLibFtdiBus::Count(FT_DWORD* count) {
    std::lock_guard lock(m_mutex);
    m_devices.clear();
    m_context.reset();
    libusb_context* context = nullptr;
    if (const int result = libusb_init(&context); result < 0) {
        SetLastErrorText("cannot use the USB bus: " + UsbError(result));
        return FT_OTHER_ERROR;
    }
    m_context.reset(context);
    if (const int result = ListVendor(context, &m_devices); result < 0) {
        SetLastErrorText("cannot list the USB devices: " + UsbError(result));
        return FT_IO_ERROR;
    }
    *count = static_cast<FT_DWORD>(m_devices.size());
    return FT_OK;
}

FT_STATUS CLibFtdiBus::Serial(FT_DWORD index, std::string* serial) {
    std::lock_guard lock(m_mutex);
    libusb_device* device = At(index);
    if (device == nullptr) {
        return FT_DEVICE_NOT_FOUND;
    }
    if (std::optional<std::string> known = SysfsSerial(device)) {
        *serial = std::move(*known);
        return FT_OK;
    }
    return SerialFromDevice(device, serial);
}

FT_STATUS CLibFtdiBus::Open(FT_DWORD index, std::unique_ptr<IPort>* port) {
    std::lock_guard lock(m_mutex);
    libusb_device* listed = At(index);
    if (listed == nullptr) {
        return FT_DEVICE_NOT_FOUND;
    }
    // The port gets a USB context of its own, with its own event thread, so that it lives
    // on when the bus is listed again. The device is found there at the same place.
    Ftdi ftdi(ftdi_new());
    if (!ftdi) {
        SetLastErrorText("cannot start libftdi1");
        return FT_OTHER_ERROR;
    }
    std::vector<Device> devices;
    ListVendor(ftdi->usb_ctx, &devices);
    const auto same = std::find_if(devices.begin(), devices.end(),
                                   [&](const Device& d) { return SamePlace(d.get(), listed); });
    if (same == devices.end()) {
        SetLastErrorText("the device " + DeviceNode(listed) + " has gone");
        return FT_DEVICE_NOT_FOUND;
    }
    // libftdi1 reports a refused open without libusb's reason: ask libusb first.
    libusb_device_handle* probe = nullptr;
    if (const int result = libusb_open(same->get(), &probe); result < 0) {
        SetLastErrorText(OpenFailure(same->get(), result));
        return result == LIBUSB_ERROR_NO_DEVICE ? FT_DEVICE_NOT_FOUND : FT_DEVICE_NOT_OPENED;
    }
    libusb_close(probe);
    // Claiming the interface fails while another program holds the chip.
    if (ftdi_usb_open_dev(ftdi.get(), same->get()) < 0) {
        SetLastErrorText("cannot open " + DeviceNode(same->get()) + ": " +
                         ftdi_get_error_string(ftdi.get()));
        return FT_DEVICE_NOT_OPENED;
    }
    *port = std::make_unique<CLibFtdiPort>(std::move(ftdi));
    return FT_OK;
}

}  // namespace

std::shared_ptr<IBus> MakeLibFtdiBus() {
    return std::make_shared<CLibFtdiBus>();
}

}  // namespace zav::d2xx
