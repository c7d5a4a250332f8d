// The reads of the USB generator and their number conversions, and Clear.

#include "zavlib/devices/FtdiDevice.h"
#include "zavlib/devices/UsbLogic.h"
#include "zavlib/status/DeviceStatus.h"

void FtdiDevice::GetBytes(uint8_t* buffer, int32_t count) {
    std::lock_guard lock(m_lock);
    StartStream();  // nothing to do while the device streams
    if (static_cast<uint32_t>(count) > static_cast<uint32_t>(LargestRead(m_generation))) {
        SetStatus(ZAV_E_ARRAY_SIZE);
    }
    if (count > 0) {
        StandardRead(buffer, static_cast<FT_DWORD>(count));
    }
}

void FtdiDevice::GetInt32(int32_t* out) {
    std::lock_guard lock(m_lock);
    StartStream();  // nothing to do while the device streams
    uint8_t bytes[4] = {};
    StandardRead(bytes, 4);
    *out = Int32Of(bytes);
}

void FtdiDevice::GetUniform(double* out) {
    std::lock_guard lock(m_lock);
    StartStream();  // nothing to do while the device streams
    uint8_t bytes[8] = {};
    StandardRead(bytes, 6);
    *out = UniformOf48(Uint48(bytes));
}

void FtdiDevice::GetNormal(double* out) {
    std::lock_guard lock(m_lock);
    StartStream();  // nothing to do while the device streams
    uint8_t bytes[8] = {};
    StandardRead(bytes, 6);
    const double v = OpenUniformOf48(Uint48(bytes));
    if (m_haveUniform) {
        // The odd call: a new pair from the cached uniform and this one.
        const auto [cosine, sine] = BoxMuller(m_cachedUniform, v);
        *out = cosine;
        m_cachedNormal = sine;
        m_haveUniform = false;
    } else {
        // The even call: the other half of the pair; the uniform waits for the next one.
        m_cachedUniform = v;
        m_haveUniform = true;
        *out = m_cachedNormal;
    }
}

void FtdiDevice::Clear() {
    std::lock_guard lock(m_lock);
    StopStream();
}
