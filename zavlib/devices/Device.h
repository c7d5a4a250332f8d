#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>

struct DeviceStatus;

//! The abstract random-number device behind the generator object. Every outcome is
//! recorded in the owner's status record; no operation returns a result of its own except
//! the four accessors.
class IDevice {
  public:
    explicit IDevice(DeviceStatus* pStatus);
    IDevice(const IDevice&) = delete;
    IDevice& operator=(const IDevice&) = delete;
    virtual ~IDevice();

    //! Finds and opens the device; on success sets the identity and records ZAV_S_OK.
    virtual void Open() = 0;
    //! Leaves any data mode, releases the device, records ZAV_E_NOT_FOUND.
    virtual void Close() = 0;
    //! Leaves any data mode and drops data already sent; records nothing on success.
    virtual void Clear() = 0;
    //! Brings the opened device back to a working state; records ZAV_S_OK on success.
    virtual void Reset() = 0;
    //! Fills `count` bytes; nothing when count is 0 or negative.
    virtual void GetBytes(uint8_t* buffer, int32_t count) = 0;
    virtual void GetInt32(int32_t* out) = 0;
    //! One uniform double in [0, 1).
    virtual void GetUniform(double* out) = 0;
    //! One standard normal double.
    virtual void GetNormal(double* out) = 0;
    //! Fills 17 floats of on-board statistics.
    virtual void GetRuntimeInfo(float* out) = 0;
    //! Runs diagnostic `code`; the buffer holds GetReplyLength(code & 0xFF) bytes.
    virtual void GetDiagnostics(int32_t code, uint8_t* buffer) = 0;

    const std::string& GetDeviceId() const { return m_deviceId; }
    void SetDeviceId(std::string deviceId) { m_deviceId = std::move(deviceId); }
    //! Bytes the device sends back for a command byte.
    int32_t GetReplyLength(uint8_t command) const { return m_replyLength[command]; }
    //! Hardware generation 1 to 5 once classified; 0 for the placeholder and before.
    int32_t GetGeneration() const { return m_generation; }

  protected:
    std::string m_deviceId;
    std::array<int32_t, 256> m_replyLength;
    int32_t m_generation;
    DeviceStatus* m_pStatus;  // the owner's record; not owned
};

// The generator object owns its device through the interface and deletes it so.
static_assert(std::has_virtual_destructor_v<IDevice>);

//! Reply length of each command byte of the device protocol.
int32_t ReplyLengthOfCommand(uint8_t command);
