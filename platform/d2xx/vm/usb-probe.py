#!/usr/bin/env python3
"""What libusb and libftdi1 see of the FIFO chips in the test guest, where no udevd runs.

Usage: usb-probe.py SERIAL...

Lists the USB devices through libusb (which then enumerates sysfs), reads the serial number
of every device of vendor 0403, and asks libftdi1 for its chips of 0403:6001 (the chip QEMU
emulates). Exit status 0 when libusb shows every SERIAL and libftdi1 counts at least as many
chips; the last line sums up. It tells a fault of the guest's USB stack from one of the
device library.
"""

import ctypes
import sys


class DeviceDescriptor(ctypes.Structure):
    _fields_ = [("bLength", ctypes.c_uint8), ("bDescriptorType", ctypes.c_uint8),
                ("bcdUSB", ctypes.c_uint16), ("bDeviceClass", ctypes.c_uint8),
                ("bDeviceSubClass", ctypes.c_uint8), ("bDeviceProtocol", ctypes.c_uint8),
                ("bMaxPacketSize0", ctypes.c_uint8), ("idVendor", ctypes.c_uint16),
                ("idProduct", ctypes.c_uint16), ("bcdDevice", ctypes.c_uint16),
                ("iManufacturer", ctypes.c_uint8), ("iProduct", ctypes.c_uint8),
                ("iSerialNumber", ctypes.c_uint8), ("bNumConfigurations", ctypes.c_uint8)]


def libusb_serials():
    usb = ctypes.CDLL("libusb-1.0.so.0")
    usb.libusb_get_device_list.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.POINTER(ctypes.c_void_p))]
    usb.libusb_get_device_list.restype = ctypes.c_ssize_t
    usb.libusb_get_device_descriptor.argtypes = [ctypes.c_void_p, ctypes.POINTER(DeviceDescriptor)]
    usb.libusb_open.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]
    usb.libusb_close.argtypes = [ctypes.c_void_p]
    usb.libusb_get_string_descriptor_ascii.argtypes = [ctypes.c_void_p, ctypes.c_uint8,
                                                        ctypes.c_char_p, ctypes.c_int]
    usb.libusb_free_device_list.argtypes = [ctypes.c_void_p, ctypes.c_int]
    usb.libusb_error_name.restype = ctypes.c_char_p
    context = ctypes.c_void_p()
    if usb.libusb_init(ctypes.byref(context)) != 0:
        raise SystemExit("libusb_init failed")
    devices = ctypes.POINTER(ctypes.c_void_p)()
    count = usb.libusb_get_device_list(context, ctypes.byref(devices))
    found = []
    for i in range(max(count, 0)):
        descriptor = DeviceDescriptor()
        usb.libusb_get_device_descriptor(devices[i], ctypes.byref(descriptor))
        if descriptor.idVendor != 0x0403:
            continue
        handle = ctypes.c_void_p()
        status = usb.libusb_open(devices[i], ctypes.byref(handle))
        if status != 0:
            print(f"libusb: {descriptor.idVendor:04x}:{descriptor.idProduct:04x} cannot be opened: "
                  f"{usb.libusb_error_name(status).decode()}")
            continue
        text = ctypes.create_string_buffer(64)
        length = usb.libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, text, 64)
        usb.libusb_close(handle)
        serial = text.value.decode() if length > 0 else "?"
        print(f"libusb: {descriptor.idVendor:04x}:{descriptor.idProduct:04x} serial {serial}")
        found.append(serial)
    if count > 0:
        usb.libusb_free_device_list(devices, 1)
    usb.libusb_exit(context)
    return max(count, 0), found


def libftdi_count():
    ftdi = ctypes.CDLL("libftdi1.so.2")
    ftdi.ftdi_new.restype = ctypes.c_void_p
    ftdi.ftdi_free.argtypes = [ctypes.c_void_p]
    ftdi.ftdi_usb_find_all.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p),
                                       ctypes.c_int, ctypes.c_int]
    ftdi.ftdi_list_free.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
    context = ftdi.ftdi_new()
    chips = ctypes.c_void_p()
    count = ftdi.ftdi_usb_find_all(context, ctypes.byref(chips), 0x0403, 0x6001)
    ftdi.ftdi_list_free(ctypes.byref(chips))
    ftdi.ftdi_free(context)
    return count


def main():
    wanted = sys.argv[1:]
    total, serials = libusb_serials()
    chips = libftdi_count()
    missing = [serial for serial in wanted if serial not in serials]
    summary = (f"libusb lists {total} devices, serials {' '.join(serials) or 'none'}; "
               f"libftdi1 finds {chips} chips 0403:6001")
    if missing:
        print(f"{summary}; missing {' '.join(missing)}")
        return 1
    if chips < len(wanted):
        print(f"{summary}; expected {len(wanted)}")
        return 1
    print(summary)
    return 0


if __name__ == "__main__":
    sys.exit(main())
