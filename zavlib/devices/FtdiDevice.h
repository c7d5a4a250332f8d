#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/d2xx/d2xx.h"
#include "zavlib/devices/Device.h"

//! The USB generator behind a FIFO chip, driven through the driver library. Open finds it
//! by the prefix of its serial number, classifies its generation, sets up the driver and
//! the device, and leaves it streaming random bytes; the reads take their bytes from the
//! stream. Every operation holds the recursive lock m_lock.
class FtdiDevice : public IDevice {
  public:
    //! Records ZAV_E_NOT_FOUND.
    explicit FtdiDevice(DeviceStatus* pStatus);
    //! Closes the handle if the owner did not (a closed handle is refused harmlessly).
    ~FtdiDevice() override;

    void Open() override;
    void Close() override;
    void Clear() override;
    void Reset() override;
    void GetBytes(uint8_t* buffer, int32_t count) override;
    void GetInt32(int32_t* out) override;
    void GetUniform(double* out) override;
    void GetNormal(double* out) override;
    void GetRuntimeInfo(float* out) override;
    void GetDiagnostics(int32_t code, uint8_t* buffer) override;

    // Protocol command bytes.
    static constexpr uint8_t CMD_IDENTIFY = 0x60;
    static constexpr uint8_t CMD_START_STREAM = 0x96;
    static constexpr uint8_t CMD_STOP_STREAM = 0xE0;
    static constexpr uint8_t CMD_INIT = 0xC0;
    static constexpr uint8_t CMD_HEALTH = 0xB0;
    //! Bit of the health word's first byte: the device's own statistical test has failed.
    static constexpr uint8_t kHealthFailedBit = 0x04;

  private:
    //! Opens the first free device whose serial number starts with `prefix`; sets the
    //! identity and records ZAV_S_OK. False when none could be opened.
    bool OpenBySerialPrefix(const char* prefix);
    //! Keeps the driver's reason for the last failed call, if it gave one, after `what`.
    static void NoteDriverError(const std::string& what, std::vector<std::string>* reasons);
    //! Generation, driver settings, handshake, stream start and the seed uniform.
    void Configure();
    //! Learns the identify reply and checks it against a second one, for up to 2 s.
    bool Handshake();
    //! Writes one command byte and reads its fixed-length reply into `destination`.
    bool Command(uint8_t cmd, uint8_t* destination);
    bool StartStream();
    bool StopStream();
    //! After a short read: still the same device, and has its health test failed?
    void CheckAfterShortRead();
    //! One driver read; records a failure or a short read (and checks the device then).
    void StandardRead(uint8_t* buffer, FT_DWORD count);

    // Helpers of the stream transitions on generation 2 and above.
    bool WriteByte(uint8_t byte);
    //! Discards what the receive queue holds until it is empty or the window has passed.
    bool Drain(int64_t windowStart);
    //! Collects bytes until the last six equal the signature (`found`) or the window ends.
    bool Collect(int64_t windowStart, bool* found);
    //! One window of a stream transition: stop command, drain, identify command, and the
    //! search for its reply (`found`) within the window. False (with the error recorded) when
    //! a driver call failed, or the stop command when `stopMustBeSent`.
    bool FindStreamEnd(bool stopMustBeSent, bool* found);
    //! Reads `count` bytes into the scratch buffer; false (recording ZAV_E_IO) on failure.
    bool ReadScratch(FT_DWORD count, FT_DWORD* got);
    bool IsSignature(const uint8_t* bytes) const;
    void SetStatus(int32_t code);
    bool StatusOk() const;

    FT_HANDLE m_handle = nullptr;
    std::array<uint8_t, 6> m_signature{};
    bool m_haveUniform = false;
    double m_cachedUniform = 0.0;
    double m_cachedNormal = 0.0;
    std::recursive_mutex m_lock;
    bool m_streaming = false;
    int32_t m_lastDiagCode = 0;

    std::vector<uint8_t> m_scratch;  // bytes read during transitions, thrown away
};
