// Discovery, set-up and the command exchange of the USB generator.

#include "zavlib/devices/FtdiDevice.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/thread/PerformanceCounter.h"
#include "zavlib/devices/UsbLogic.h"
#include "zavlib/status/DeviceStatus.h"

namespace {

// Normal read and write timeout in milliseconds, restored after each successful stream transition.
constexpr FT_DWORD kTimeoutMs = 5000;
// Short timeout used while starting or stopping the stream, so a read from a device that is not
// yet answering returns within 50 ms.
constexpr FT_DWORD kTransitionTimeoutMs = 50;
// Each stream transition is tried in 40 windows of 0.05 s, about two seconds in all, before a
// timeout is recorded.
constexpr double kWindowSeconds = 0.05;
constexpr int kWindows = 40;
constexpr double kHandshakeSeconds = 2.0;
// A full read of this many stream bytes is taken as proof that the stream runs.
constexpr FT_DWORD kStreamProbe = 256;

int64_t Now() {
    int64_t count = 0;
    QueryPerformanceCounter(&count);
    return count;
}

double SecondsSince(int64_t start) {
    int64_t frequency = 1;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(Now() - start) / static_cast<double>(frequency);
}

}  // namespace

FtdiDevice::FtdiDevice(DeviceStatus* pStatus) : IDevice(pStatus) {
    SetStatus(ZAV_E_NOT_FOUND);
}

FtdiDevice::~FtdiDevice() {
    FT_Close(m_handle);
}

void FtdiDevice::SetStatus(int32_t code) {
    m_pStatus->SetStatus(code);
}

bool FtdiDevice::StatusOk() const {
    return m_pStatus->code == ZAV_S_OK;
}

// ----- Discovery and set-up

void FtdiDevice::Open() {
    std::lock_guard lock(m_lock);
    m_handle = nullptr;
    if (OpenBySerialPrefix(kSerialPrefix.data())) {
        Configure();
    }
    // Any failure in search or set-up ends here: the handle is released and the status is forced
    // to not-found, whatever more specific code set-up recorded.
    if (!StatusOk()) {
        FT_Close(m_handle);
        SetStatus(ZAV_E_NOT_FOUND);
    }
}

bool FtdiDevice::OpenBySerialPrefix(const char* prefix) {
    // Why the bus or a generator on it could not be used: said on stderr when none opens,
    // since the result ("not found or already in use") cannot tell the user.
    std::vector<std::string> reasons;
    FT_DWORD count = 0;
    if (FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) {
        NoteDriverError("the USB devices cannot be listed", &reasons);
    }
    // Devices are tried in list order, and the first one with the prefix that opens wins; one that
    // will not open is noted and skipped.
    for (FT_DWORD index = 0; index < count; ++index) {
        char serial[FT_SERIAL_BUFFER] = {};
        FT_ListDevices(reinterpret_cast<void*>(static_cast<uintptr_t>(index)), serial,
                       FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER);
        // Forces a terminator at index 16, so the prefix test and the identity see at most 16
        // characters.
        serial[16] = '\0';
        if (!HasSerialPrefix(serial, prefix)) {
            continue;
        }
        // A device in use by another program, or gone meanwhile, does not open.
        if (FT_Open(static_cast<int>(index), &m_handle) != FT_OK) {
            NoteDriverError(
                std::string("the generator ") + serial + " is attached but cannot be opened",
                &reasons);
            continue;
        }
        SetDeviceId(DeviceIdOfSerial(serial));
        SetStatus(ZAV_S_OK);
        return true;
    }
    // Reached only when nothing opened, so the noted reasons print only then.
    for (const std::string& reason : reasons) {
        std::fprintf(stderr, "ZAV device library: %s\n", reason.c_str());
    }
    return false;
}

void FtdiDevice::NoteDriverError(const std::string& what, std::vector<std::string>* reasons) {
    const char* text = FT_GetLastErrorText();
    if (text[0] != '\0') {
        reasons->push_back(what + ": " + text);
    }
}

void FtdiDevice::Configure() {
    char serial[FT_SERIAL_BUFFER] = {};
    char description[FT_DESCRIPTION_BUFFER] = {};
    FT_DWORD type = 0;
    FT_DWORD id = 0;
    if (FT_GetDeviceInfo(m_handle, &type, &id, serial, description, nullptr) != FT_OK) {
        // Without its serial number the device cannot be classified: it is gone.
        SetStatus(ZAV_E_NOT_FOUND);
        return;
    }
    // The generation decides everything below. For example, a serial whose fourth character is '7'
    // gives generation 4, so sync-FIFO mode, 65536-byte USB transfers and RTS/CTS flow control
    // apply.
    m_generation = GenerationOfSerial(serial);

    if (m_generation >= 4) {
        FT_SetBitMode(m_handle, 0xFF, FT_BITMODE_RESET);
        Sleep(10);
        FT_SetBitMode(m_handle, 0xFF, FT_BITMODE_SYNC_FIFO);
    }
    FT_SetTimeouts(m_handle, kTimeoutMs, kTimeoutMs);
    FT_SetDeadmanTimeout(m_handle, kTimeoutMs);
    FT_SetLatencyTimer(m_handle, 2);
    if (m_generation >= 4) {
        FT_SetUSBParameters(m_handle, 65536, 0);
        FT_SetFlowControl(m_handle, FT_FLOW_RTS_CTS, 0, 0);
    } else {
        FT_SetUSBParameters(m_handle, 1024, 0);
    }

    // Only generations 2 and above go through the handshake and the init command; generation 1
    // counts as working once it is opened.
    if (m_generation >= 2) {
        if (!Handshake()) {
            SetStatus(ZAV_E_NOT_FOUND);
            return;
        }
        // OK is recorded before init, so a failure of the init command shows up as its own I/O or
        // timeout code.
        SetStatus(ZAV_S_OK);
        Command(CMD_INIT, nullptr);
    } else {
        SetStatus(ZAV_S_OK);
    }
    // StandardRead takes bytes straight from the pipe, so the stream must already be running for
    // the seed bytes to arrive.
    StartStream();

    // The seed uniform: the first half of the first normal pair.
    uint8_t seed[8] = {};
    StandardRead(seed, 6);
    m_cachedUniform = OpenUniformOf48(Uint48(seed));
    m_haveUniform = true;
}

// Loops for up to two seconds. Each round stops any stream, purges output and reads away queued
// input, then asks for the identity twice. The first reply is kept as the signature, and the
// second must repeat its six bytes, which shows that the device answers commands.
bool FtdiDevice::Handshake() {
    const int64_t start = Now();
    for (;;) {
        WriteByte(CMD_STOP_STREAM);
        FT_Purge(m_handle, FT_PURGE_TX);
        m_streaming = false;
        FT_DWORD queued = 0;
        if (FT_GetQueueStatus(m_handle, &queued) == FT_OK && queued > 0) {
            FT_DWORD got = 0;
            ReadScratch(queued, &got);
        }
        Command(CMD_IDENTIFY, m_signature.data());
        std::array<uint8_t, 6> probe;
        probe.fill(0xCD);
        Command(CMD_IDENTIFY, probe.data());
        if (IsSignature(probe.data())) {
            return true;
        }
        if (SecondsSince(start) >= kHandshakeSeconds) {
            return false;
        }
    }
}

void FtdiDevice::Close() {
    std::lock_guard lock(m_lock);
    StopStream();
    FT_Close(m_handle);
    SetStatus(ZAV_E_NOT_FOUND);
}

void FtdiDevice::Reset() {
    std::lock_guard lock(m_lock);
    StopStream();
    FT_ResetDevice(m_handle);
    Sleep(10);
    Configure();
    if (!StatusOk()) {
        FT_Close(m_handle);
    }
}

// ----- The command exchange

bool FtdiDevice::WriteByte(uint8_t byte) {
    FT_DWORD written = 0;
    return FT_Write(m_handle, &byte, 1, &written) == FT_OK;
}

bool FtdiDevice::IsSignature(const uint8_t* bytes) const {
    // Compared as a 32-bit word and a 16-bit word: all six bytes.
    return std::memcmp(bytes, m_signature.data(), 4) == 0 &&
           std::memcmp(bytes + 4, m_signature.data() + 4, 2) == 0;
}

bool FtdiDevice::Command(uint8_t cmd, uint8_t* destination) {
    std::lock_guard lock(m_lock);
    // Stream commands are routed to the stream methods, which wait for the device's answer instead
    // of reading a fixed reply.
    if (cmd == CMD_START_STREAM) {
        return StartStream();
    }
    if (cmd == CMD_STOP_STREAM) {
        return StopStream();
    }
    // A running stream would interleave its data with the reply, so it is stopped first.
    if (m_streaming) {
        StopStream();
    }
    FT_DWORD written = 0;
    if (FT_Write(m_handle, &cmd, 1, &written) != FT_OK) {
        SetStatus(ZAV_E_IO);
    } else if (written != 1) {
        SetStatus(ZAV_E_TIMEOUT);
    }
    // The reply length comes from the command table. For example, a command from 0x10 to 0x3F
    // reads 128 bytes, while a command with length 0 returns without reading.
    const auto n = static_cast<FT_DWORD>(m_replyLength[cmd]);
    if (n == 0) {
        return StatusOk();
    }
    FT_DWORD got = 0;
    if (FT_Read(m_handle, destination, n, &got) != FT_OK) {
        SetStatus(ZAV_E_IO);
        return false;
    }
    if (got < n) {
        SetStatus(ZAV_E_TIMEOUT);
        return false;
    }
    return true;
}

bool FtdiDevice::ReadScratch(FT_DWORD count, FT_DWORD* got) {
    m_scratch.resize(count);
    if (FT_Read(m_handle, m_scratch.data(), count, got) != FT_OK) {
        SetStatus(ZAV_E_IO);
        return false;
    }
    return true;
}

// Reads and discards whatever is queued until the queue is empty or the window begun at
// windowStart has passed. While streaming, the queue may never empty, so the window bounds the
// time.
bool FtdiDevice::Drain(int64_t windowStart) {
    for (;;) {
        FT_DWORD queued = 0;
        if (FT_GetQueueStatus(m_handle, &queued) != FT_OK) {
            SetStatus(ZAV_E_IO);
            return false;
        }
        if (queued == 0 || SecondsSince(windowStart) >= kWindowSeconds) {
            return true;
        }
        FT_DWORD got = 0;
        if (!ReadScratch(queued, &got)) {
            return false;
        }
    }
}

// Reads within the same window and slides each byte into a six-byte window. For example, a
// signature arriving as four bytes and then two is complete in last after the second read.
bool FtdiDevice::Collect(int64_t windowStart, bool* found) {
    // Only the last six collected bytes matter: the marker may arrive split over reads.
    std::array<uint8_t, 6> last{};
    std::size_t collected = 0;
    for (;;) {
        FT_DWORD queued = 0;
        if (FT_GetQueueStatus(m_handle, &queued) != FT_OK) {
            SetStatus(ZAV_E_IO);
            return false;
        }
        if (queued > 0) {
            FT_DWORD got = 0;
            if (!ReadScratch(queued, &got)) {
                return false;
            }
            for (FT_DWORD i = 0; i < got; ++i) {
                std::memmove(last.data(), last.data() + 1, last.size() - 1);
                last.back() = m_scratch[i];
            }
            collected += got;
        }
        // At least six bytes must have arrived, so the zero-filled start of last cannot produce a
        // match.
        if (collected >= last.size() && IsSignature(last.data())) {
            *found = true;
            return true;
        }
        if (SecondsSince(windowStart) >= kWindowSeconds) {
            *found = false;
            return true;
        }
    }
}

// Sends stop, drains the stream, then asks for the identity. Once the signature recorded by
// Handshake is the last six bytes received, the stream data before it has been read away. Drain
// and Collect share the window begun here.
bool FtdiDevice::FindStreamEnd(bool stopMustBeSent, bool* found) {
    const int64_t start = Now();
    // When starting, a failed stop write is tolerated; when stopping, it is recorded as an I/O
    // error.
    if (!WriteByte(CMD_STOP_STREAM) && stopMustBeSent) {
        SetStatus(ZAV_E_IO);
        return false;
    }
    if (!Drain(start)) {
        return false;
    }
    WriteByte(CMD_IDENTIFY);
    return Collect(start, found);
}

bool FtdiDevice::StartStream() {
    std::lock_guard lock(m_lock);
    if (m_streaming) {
        return true;
    }
    // Generation 1 is started by the start byte alone, and a full 256-byte read within a window
    // proves it; this is retried for up to 40 windows.
    if (m_generation < 2) {
        for (int attempt = 0; attempt < kWindows; ++attempt) {
            const int64_t start = Now();
            WriteByte(CMD_START_STREAM);
            do {
                FT_DWORD got = 0;
                if (!ReadScratch(kStreamProbe, &got)) {
                    return false;
                }
                if (got == kStreamProbe) {
                    m_streaming = true;
                    return true;
                }
            } while (SecondsSince(start) < kWindowSeconds);
        }
        SetStatus(ZAV_E_TIMEOUT);
        return false;
    }
    FT_SetTimeouts(m_handle, kTransitionTimeoutMs, kTransitionTimeoutMs);
    for (int attempt = 0; attempt < kWindows; ++attempt) {
        bool found = false;
        if (!FindStreamEnd(false, &found)) {
            return false;
        }
        if (!found) {
            continue;
        }
        // Start is sent only after the identify reply shows the pipe is empty, so the probe read
        // holds only stream data.
        WriteByte(CMD_START_STREAM);
        FT_DWORD got = 0;
        if (!ReadScratch(kStreamProbe, &got)) {
            return false;
        }
        if (got == kStreamProbe) {
            FT_SetTimeouts(m_handle, kTimeoutMs, kTimeoutMs);
            m_streaming = true;
            return true;
        }
    }
    SetStatus(ZAV_E_TIMEOUT);
    return false;
}

bool FtdiDevice::StopStream() {
    std::lock_guard lock(m_lock);
    if (!m_streaming) {
        return true;
    }
    if (m_generation < 2) {
        // No stop command: the device sends only while it is read.
        FT_Purge(m_handle, FT_PURGE_RX);
        for (;;) {
            FT_DWORD queued = 0;
            if (FT_GetQueueStatus(m_handle, &queued) != FT_OK) {
                SetStatus(ZAV_E_IO);
                return false;
            }
            if (queued == 0) {
                m_streaming = false;
                return true;
            }
            FT_DWORD got = 0;
            if (!ReadScratch(queued, &got)) {
                return false;
            }
        }
    }
    FT_SetTimeouts(m_handle, kTransitionTimeoutMs, kTransitionTimeoutMs);
    for (int attempt = 0; attempt < kWindows; ++attempt) {
        bool found = false;
        if (!FindStreamEnd(true, &found)) {
            return false;
        }
        if (found) {
            // Everything up to the identify reply is gone: the pipe is empty.
            FT_SetTimeouts(m_handle, kTimeoutMs, kTimeoutMs);
            m_streaming = false;
            return true;
        }
    }
    SetStatus(ZAV_E_TIMEOUT);
    return false;
}

// Tells a link that has stopped answering from a device that reports a failed health bit. If the
// identity still answers, the health reply's failed bit selects ZAV_E_TEST_STATISTICS; otherwise
// an I/O error replaces only an OK status. When called from StandardRead, the status is already
// non-OK, so a silent device keeps that code.
void FtdiDevice::CheckAfterShortRead() {
    std::lock_guard lock(m_lock);
    std::array<uint8_t, 6> probe{};
    Command(CMD_IDENTIFY, probe.data());
    if (IsSignature(probe.data())) {
        uint8_t health[4] = {};
        Command(CMD_HEALTH, health);
        if ((health[0] & kHealthFailedBit) != 0) {
            SetStatus(ZAV_E_TEST_STATISTICS);
        }
    } else if (StatusOk()) {
        SetStatus(ZAV_E_IO);
    }
}

// Reads stream data directly. A short read records a timeout, and for generation 2 and above the
// check that follows may replace it with the statistics code.
void FtdiDevice::StandardRead(uint8_t* buffer, FT_DWORD count) {
    FT_DWORD got = 0;
    if (FT_Read(m_handle, buffer, count, &got) != FT_OK) {
        SetStatus(ZAV_E_IO);
        return;
    }
    if (got < count) {
        SetStatus(ZAV_E_TIMEOUT);
        if (m_generation >= 2) {
            CheckAfterShortRead();
        }
    }
}
