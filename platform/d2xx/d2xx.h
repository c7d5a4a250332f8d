#pragma once

// The USB driver library of the generator: a small C interface to the USB FIFO chips that
// carry the device. Every call returns an FT_STATUS, FT_OK on success. The calls reach one
// of two backends, chosen at run time (Bus.cpp): the chips on the USB bus through libftdi1,
// or a simulated bus of generators (the ZAV_SIMULATOR environment variable, or a bus that
// a test installs).
//
// Handles stay valid until FT_Close; a closed or unknown handle gives FT_INVALID_HANDLE,
// never undefined behaviour.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* FT_HANDLE;
typedef uint32_t FT_STATUS;
typedef uint32_t FT_DWORD;

// Results.
#define FT_OK 0u
#define FT_INVALID_HANDLE 1u
#define FT_DEVICE_NOT_FOUND 2u
#define FT_DEVICE_NOT_OPENED 3u
#define FT_IO_ERROR 4u
#define FT_INVALID_PARAMETER 6u
#define FT_OTHER_ERROR 18u

// FT_ListDevices flags.
#define FT_LIST_NUMBER_ONLY 0x80000000u
#define FT_LIST_BY_INDEX 0x40000000u
#define FT_OPEN_BY_SERIAL_NUMBER 0x00000001u

// FT_Purge masks.
#define FT_PURGE_RX 1u
#define FT_PURGE_TX 2u

// FT_SetFlowControl modes.
#define FT_FLOW_NONE 0x0000u
#define FT_FLOW_RTS_CTS 0x0100u

// FT_SetBitMode modes.
#define FT_BITMODE_RESET 0x00u
#define FT_BITMODE_SYNC_FIFO 0x40u

//! Serial numbers have at most 16 characters; buffers hold 17 bytes.
#define FT_SERIAL_BUFFER 17u
//! Descriptions have at most 63 characters; buffers hold 64 bytes.
#define FT_DESCRIPTION_BUFFER 64u

//! With FT_LIST_NUMBER_ONLY: `arg1` is an FT_DWORD* that receives the number of attached
//! devices, `arg2` is unused. With FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER: `arg1` is
//! the index (cast to a pointer) and `arg2` a buffer of FT_SERIAL_BUFFER bytes that
//! receives the NUL-terminated serial number. Other flags: FT_INVALID_PARAMETER.
FT_STATUS FT_ListDevices(void* arg1, void* arg2, FT_DWORD flags);
//! Opens the device of the given index. FT_DEVICE_NOT_FOUND when there is no such device,
//! FT_DEVICE_NOT_OPENED when it cannot be opened (another program holds it).
FT_STATUS FT_Open(int index, FT_HANDLE* handle);
FT_STATUS FT_Close(FT_HANDLE handle);
//! The chip type, its USB vendor and product id (vendor << 16 | product), the serial number
//! (FT_SERIAL_BUFFER bytes) and the description (FT_DESCRIPTION_BUFFER bytes); any pointer
//! may be null. `reserved` must be null.
FT_STATUS FT_GetDeviceInfo(FT_HANDLE handle, FT_DWORD* type, FT_DWORD* id, char* serial,
                           char* description, void* reserved);
FT_STATUS FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode);
//! Read and write time-outs in milliseconds: a read that is not filled in time returns
//! FT_OK with fewer bytes than asked for.
FT_STATUS FT_SetTimeouts(FT_HANDLE handle, FT_DWORD readMs, FT_DWORD writeMs);
FT_STATUS FT_SetDeadmanTimeout(FT_HANDLE handle, FT_DWORD ms);
FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, uint8_t ms);
//! USB IN and OUT transfer sizes in bytes (multiples of 64; 0 leaves one unchanged).
FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, FT_DWORD inSize, FT_DWORD outSize);
FT_STATUS FT_SetFlowControl(FT_HANDLE handle, uint16_t mode, uint8_t xon, uint8_t xoff);
FT_STATUS FT_Write(FT_HANDLE handle, const void* buffer, FT_DWORD count, FT_DWORD* written);
FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, FT_DWORD count, FT_DWORD* returned);
//! Bytes waiting in the receive queue.
FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, FT_DWORD* rxBytes);
//! Empties the receive (FT_PURGE_RX) and/or transmit (FT_PURGE_TX) buffers.
FT_STATUS FT_Purge(FT_HANDLE handle, FT_DWORD mask);
FT_STATUS FT_ResetDevice(FT_HANDLE handle);

//! Not a call of the vendor's library: why the last driver call of this thread failed, in
//! the words of the USB stack below it, for a message to the user (for instance
//! "no permission to open /dev/bus/usb/001/003 (LIBUSB_ERROR_ACCESS) ..."). "" when that
//! call succeeded or its backend gave no reason. Valid until the thread's next driver call.
const char* FT_GetLastErrorText(void);

#ifdef __cplusplus
}
#endif
