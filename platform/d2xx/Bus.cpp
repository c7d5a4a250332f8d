// The one place that chooses the backend, and the C interface over it. Handles are
// numbers that are never reused, so a closed handle stays invalid for good.

#include "platform/d2xx/Bus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/d2xx/SimulatedBus.h"

namespace zav::d2xx {
namespace {

// The shared state behind the C interface, all guarded by mutex. installed overrides every other
// bus, usb is made on first use and then reused, simulated is cached together with the description
// it was built from, and ports maps handle numbers to open ports, starting at 1 so no handle is
// null.
struct State {
    std::mutex mutex;
    std::shared_ptr<IBus> installed;
    std::shared_ptr<IBus> usb;
    std::shared_ptr<IBus> simulated;
    std::string simulatedText;
    std::map<uintptr_t, std::shared_ptr<IPort>> ports;
    uintptr_t nextHandle = 1;
};

// Why the current driver call of this thread failed; every call starts it empty.
thread_local std::string t_lastError;

State& Global() {
    static State* state = new State;  // outlives every static that closes a handle
    return *state;
}

// Called with the mutex held. It rebuilds the bus only when the description text changes, so
// repeated calls share one simulated bus and its device state. A parse error is printed and yields
// a bus with no devices rather than a failure.
std::shared_ptr<IBus> SimulatedBusOf(State& state, const char* description) {
    if (state.simulated && state.simulatedText == description) {
        return state.simulated;
    }
    std::string error;
    std::vector<SimulatedDeviceOptions> devices;
    if (!ParseSimulatorDevices(description, &devices, &error)) {
        std::fprintf(stderr, "ZAV_SIMULATOR: %s\n", error.c_str());
        devices.clear();
    }
    state.simulated = std::make_shared<CSimulatedBus>(devices);
    state.simulatedText = description;
    return state.simulated;
}

// Returns a shared copy taken under the lock, so a concurrent FT_Close erasing the entry cannot
// destroy the port while a call is using it.
std::shared_ptr<IPort> PortOf(FT_HANDLE handle) {
    State& state = Global();
    std::lock_guard lock(state.mutex);
    const auto it = state.ports.find(reinterpret_cast<uintptr_t>(handle));
    return it != state.ports.end() ? it->second : nullptr;
}

template <typename Call>
FT_STATUS WithPort(FT_HANDLE handle, Call&& call) {
    const std::shared_ptr<IPort> port = PortOf(handle);
    // A handle that was never issued, or was already closed, gives FT_INVALID_HANDLE without
    // calling the port.
    return port ? call(*port) : FT_INVALID_HANDLE;
}

// Truncates to size - 1 characters and always terminates, e.g. 20 characters into a 16-byte buffer
// give 15 and a NUL; a null buffer is skipped.
void CopyText(const std::string& text, char* buffer, std::size_t size) {
    if (buffer != nullptr) {
        const std::size_t n = std::min(text.size(), size - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
}

}  // namespace

// The order of precedence is an installed bus, then a simulator described by ZAV_SIMULATOR, then
// the libftdi USB bus. The variable is read on every call, so changing it redirects later calls
// while ports already open keep their bus.
std::shared_ptr<IBus> ActiveBus() {
    State& state = Global();
    std::lock_guard lock(state.mutex);
    if (state.installed) {
        return state.installed;
    }
    if (const char* description = std::getenv("ZAV_SIMULATOR"); description != nullptr) {
        return SimulatedBusOf(state, description);
    }
    if (!state.usb) {
        state.usb = MakeLibFtdiBus();
    }
    return state.usb;
}

// Sets only the calling thread's text, which FT_GetLastErrorText returns until that thread's next
// driver call clears it.
void SetLastErrorText(std::string text) {
    t_lastError = std::move(text);
}

// Installing null removes the override, and ActiveBus falls back to the simulator or USB.
void InstallBus(std::shared_ptr<IBus> bus) {
    State& state = Global();
    std::lock_guard lock(state.mutex);
    state.installed = std::move(bus);
}

}  // namespace zav::d2xx

using zav::d2xx::ActiveBus;
using zav::d2xx::IPort;
using zav::d2xx::WithPort;

extern "C" {

// Two modes: counting devices into arg1, or copying the serial of device number arg1 into arg2;
// every other flag combination is rejected.
FT_STATUS FT_ListDevices(void* arg1, void* arg2, FT_DWORD flags) {
    zav::d2xx::t_lastError.clear();
    if (flags == FT_LIST_NUMBER_ONLY) {
        if (arg1 == nullptr) {
            return FT_INVALID_PARAMETER;
        }
        return ActiveBus()->Count(static_cast<FT_DWORD*>(arg1));
    }
    if (flags == (FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER)) {
        if (arg2 == nullptr) {
            return FT_INVALID_PARAMETER;
        }
        std::string serial;
        // In this mode the index is carried in the pointer argument's value, not pointed to.
        const auto index = static_cast<FT_DWORD>(reinterpret_cast<uintptr_t>(arg1));
        const FT_STATUS status = ActiveBus()->Serial(index, &serial);
        if (status == FT_OK) {
            // The caller's buffer is written only on success.
            zav::d2xx::CopyText(serial, static_cast<char*>(arg2), FT_SERIAL_BUFFER);
        }
        return status;
    }
    return FT_INVALID_PARAMETER;
}

// *handle is nulled first, so every failure after the parameter check leaves the caller with a
// null handle.
FT_STATUS FT_Open(int index, FT_HANDLE* handle) {
    zav::d2xx::t_lastError.clear();
    if (handle == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    *handle = nullptr;
    if (index < 0) {
        return FT_DEVICE_NOT_FOUND;
    }
    std::unique_ptr<IPort> port;
    // The device is opened without the mutex held; only the map insertion and handle issue run
    // under the lock.
    const FT_STATUS status = ActiveBus()->Open(static_cast<FT_DWORD>(index), &port);
    if (status != FT_OK) {
        return status;
    }
    auto& state = zav::d2xx::Global();
    std::lock_guard lock(state.mutex);
    const uintptr_t id = state.nextHandle++;
    // The unique_ptr becomes a shared_ptr, so WithPort callers can hold the port past a close.
    state.ports.emplace(id, std::move(port));
    *handle = reinterpret_cast<FT_HANDLE>(id);
    return FT_OK;
}

// The port is moved out and erased under the lock, and this function's copy is released only on
// return, after the lock is gone.
FT_STATUS FT_Close(FT_HANDLE handle) {
    zav::d2xx::t_lastError.clear();
    std::shared_ptr<IPort> port;
    {
        auto& state = zav::d2xx::Global();
        std::lock_guard lock(state.mutex);
        const auto it = state.ports.find(reinterpret_cast<uintptr_t>(handle));
        if (it == state.ports.end()) {
            return FT_INVALID_HANDLE;
        }
        port = std::move(it->second);
        state.ports.erase(it);
    }
    return FT_OK;  // the port closes the device when its last user lets go
}

FT_STATUS FT_GetDeviceInfo(FT_HANDLE handle, FT_DWORD* type, FT_DWORD* id, char* serial,
                           char* description, void* reserved) {
    zav::d2xx::t_lastError.clear();
    // The reserved argument must be null.
    if (reserved != nullptr) {
        return FT_INVALID_PARAMETER;
    }
    // Every output is optional: null type or id pointers and null text buffers are skipped.
    return WithPort(handle, [&](IPort& port) {
        FT_DWORD chipType = 0;
        FT_DWORD usbId = 0;
        std::string serialText;
        std::string descriptionText;
        const FT_STATUS status =
            port.GetDeviceInfo(&chipType, &usbId, &serialText, &descriptionText);
        if (status == FT_OK) {
            if (type != nullptr) {
                *type = chipType;
            }
            if (id != nullptr) {
                *id = usbId;
            }
            zav::d2xx::CopyText(serialText, serial, FT_SERIAL_BUFFER);
            zav::d2xx::CopyText(descriptionText, description, FT_DESCRIPTION_BUFFER);
        }
        return status;
    });
}

FT_STATUS FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode) {
    zav::d2xx::t_lastError.clear();
    return WithPort(handle, [&](IPort& port) { return port.SetBitMode(mask, mode); });
}

FT_STATUS FT_SetTimeouts(FT_HANDLE handle, FT_DWORD readMs, FT_DWORD writeMs) {
    zav::d2xx::t_lastError.clear();
    return WithPort(handle, [&](IPort& port) { return port.SetTimeouts(readMs, writeMs); });
}

FT_STATUS FT_SetDeadmanTimeout(FT_HANDLE handle, FT_DWORD ms) {
    zav::d2xx::t_lastError.clear();
    return WithPort(handle, [&](IPort& port) { return port.SetDeadmanTimeout(ms); });
}

FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, uint8_t ms) {
    zav::d2xx::t_lastError.clear();
    return WithPort(handle, [&](IPort& port) { return port.SetLatencyTimer(ms); });
}

FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, FT_DWORD inSize, FT_DWORD outSize) {
    zav::d2xx::t_lastError.clear();
    return WithPort(handle, [&](IPort& port) { return port.SetUSBParameters(inSize, outSize); });
}

// The xon and xoff characters are ignored; only the mode reaches the port.
FT_STATUS FT_SetFlowControl(FT_HANDLE handle, uint16_t mode, uint8_t /*xon*/, uint8_t /*xoff*/) {
    zav::d2xx::t_lastError.clear();
    return WithPort(handle, [&](IPort& port) { return port.SetFlowControl(mode); });
}

FT_STATUS FT_Write(FT_HANDLE handle, const void* buffer, FT_DWORD count, FT_DWORD* written) {
    zav::d2xx::t_lastError.clear();
    // A null buffer is accepted only together with a count of 0.
    if (written == nullptr || (buffer == nullptr && count > 0)) {
        return FT_INVALID_PARAMETER;
    }
    *written = 0;
    return WithPort(handle, [&](IPort& port) {
        return port.Write(static_cast<const uint8_t*>(buffer), count, written);
    });
}

FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, FT_DWORD count, FT_DWORD* returned) {
    zav::d2xx::t_lastError.clear();
    if (returned == nullptr || (buffer == nullptr && count > 0)) {
        return FT_INVALID_PARAMETER;
    }
    *returned = 0;
    return WithPort(handle, [&](IPort& port) {
        return port.Read(static_cast<uint8_t*>(buffer), count, returned);
    });
}

FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, FT_DWORD* rxBytes) {
    zav::d2xx::t_lastError.clear();
    if (rxBytes == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    *rxBytes = 0;
    return WithPort(handle, [&](IPort& port) { return port.GetQueueStatus(rxBytes); });
}

FT_STATUS FT_Purge(FT_HANDLE handle, FT_DWORD mask) {
    zav::d2xx::t_lastError.clear();
    return WithPort(handle, [&](IPort& port) { return port.Purge(mask); });
}

FT_STATUS FT_ResetDevice(FT_HANDLE handle) {
    zav::d2xx::t_lastError.clear();
    return WithPort(handle, [&](IPort& port) { return port.ResetDevice(); });
}

// Does not clear the text itself. The pointer refers to this thread's string and stays valid only
// until this thread's next driver call clears or sets it; it is empty when that call recorded
// nothing.
const char* FT_GetLastErrorText(void) {
    return zav::d2xx::t_lastError.c_str();
}

}  // extern "C"
