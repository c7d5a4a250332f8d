// Preloaded into a program of the USB test guest, this makes the emulated chip look like
// chips that exist but that QEMU cannot emulate, at libusb's interface:
//   ZAV_FAULT_NO_PRODUCT=1    the device has no product-name string (iProduct is 0)
//   ZAV_FAULT_NO_STRINGS=1    every string descriptor read fails, as on a chip that stalls
//                             them (the kernel's copy in sysfs still has the serial number)
// Nothing else changes: every other call goes straight to libusb.

#include <dlfcn.h>
#include <libusb.h>

#include <cstdlib>

namespace {

bool Enabled(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '1';
}

// libusb's own function. The programs load libusb with the device library, which they open
// with dlopen and keep out of the global scope, so RTLD_NEXT alone may not see it.
template <typename Function>
Function Next(const char* name) {
    if (void* next = dlsym(RTLD_NEXT, name)) {
        return reinterpret_cast<Function>(next);
    }
    void* libusb = dlopen("libusb-1.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    return reinterpret_cast<Function>(libusb != nullptr ? dlsym(libusb, name) : nullptr);
}

}  // namespace

extern "C" {

int libusb_get_device_descriptor(libusb_device* device, libusb_device_descriptor* descriptor) {
    using Function = int (*)(libusb_device*, libusb_device_descriptor*);
    static const Function next = Next<Function>("libusb_get_device_descriptor");
    const int result = next(device, descriptor);
    if (result == 0 && Enabled("ZAV_FAULT_NO_PRODUCT")) {
        descriptor->iProduct = 0;
    }
    return result;
}

int libusb_get_string_descriptor_ascii(libusb_device_handle* handle, uint8_t index,
                                       unsigned char* data, int length) {
    using Function = int (*)(libusb_device_handle*, uint8_t, unsigned char*, int);
    static const Function next = Next<Function>("libusb_get_string_descriptor_ascii");
    if (Enabled("ZAV_FAULT_NO_STRINGS")) {
        return LIBUSB_ERROR_PIPE;
    }
    return next(handle, index, data, length);
}

}  // extern "C"
