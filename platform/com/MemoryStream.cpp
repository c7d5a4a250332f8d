/*
 * Keeps a growable byte stream in memory behind IStream and hands out new ones through
 * CreateStreamOnHGlobal. CMemoryStream holds a byte vector and a read/write position, and one
 * mutex guards both, so each Read, Write, Seek and SetSize call sees them as a consistent pair.
 * Write and SetSize grow the vector through Resize, which returns STG_E_MEDIUMFULL for sizes past
 * the vector's limit and for allocation failures. Seek only moves the position, so a later write
 * past the end leaves a zero-filled gap. Reference counting and interface queries are not defined
 * here and come from the CUnknownImpl base.
 */
#include "platform/com/MemoryStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "platform/com/UnknownImpl.h"

namespace {

class CMemoryStream final
    : public CUnknownImpl<ComInterface<IStream, IID_IStream, IID_ISequentialStream>> {
  public:
    // The constructor is private, so this is the only way to make a stream; nothrow new yields
    // null on allocation failure, which CreateStreamOnHGlobal turns into E_OUTOFMEMORY.
    static CMemoryStream* Create() { return new (std::nothrow) CMemoryStream(); }

    HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
        if (read != nullptr) {
            *read = 0;
        }
        if (buffer == nullptr && count != 0) {
            return E_POINTER;
        }
        std::lock_guard lock(m_mutex);
        const uint64_t size = m_bytes.size();
        // After a seek past the end the position can exceed the size; available is then 0 instead
        // of wrapping in size - position.
        const uint64_t available = m_position < size ? size - m_position : 0;
        // The minimum is at most count, so it fits a ULONG. Example: size 5, position 3, count 8
        // gives available 2, so 2 bytes are copied and the result is S_FALSE.
        const ULONG done = static_cast<ULONG>(std::min<uint64_t>(count, available));
        if (done != 0) {
            std::memcpy(buffer, m_bytes.data() + m_position, done);
            m_position += done;
        }
        if (read != nullptr) {
            *read = done;
        }
        // A short read, including zero bytes at the end, is S_FALSE; a zero-count read is S_OK.
        return done == count ? S_OK : S_FALSE;
    }

    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
        if (written != nullptr) {
            *written = 0;
        }
        if (buffer == nullptr && count != 0) {
            return E_POINTER;
        }
        // A zero-count write returns before anything else, so it never grows a stream whose
        // position lies past the end.
        if (count == 0) {
            return S_OK;
        }
        std::lock_guard lock(m_mutex);
        // Rejects a position + count that would wrap. Example: position UINT64_MAX - 1 and count 4
        // gives STG_E_MEDIUMFULL with the stream and position unchanged.
        if (m_position > std::numeric_limits<uint64_t>::max() - count) {
            return STG_E_MEDIUMFULL;
        }
        const uint64_t end = m_position + count;
        // The vector grows only when the write reaches past the end; otherwise the bytes are
        // overwritten in place. Growing zero-fills any gap between the old end and the position.
        if (end > m_bytes.size()) {
            if (const HRESULT hr = Resize(end); FAILED(hr)) {
                return hr;
            }
        }
        std::memcpy(m_bytes.data() + m_position, buffer, count);
        m_position = end;
        if (written != nullptr) {
            *written = count;
        }
        return S_OK;
    }

    HRESULT Seek(int64_t move, DWORD origin, uint64_t* newPosition) override {
        std::lock_guard lock(m_mutex);
        uint64_t base = 0;
        switch (origin) {
            case STREAM_SEEK_SET:
                break;
            case STREAM_SEEK_CUR:
                base = m_position;
                break;
            case STREAM_SEEK_END:
                base = m_bytes.size();
                break;
            default:
                return STG_E_INVALIDFUNCTION;
        }
        // The position is unsigned and never wraps: before the start, or beyond what 64 bits
        // hold, is refused and the position stays where it was.
        uint64_t target = 0;
        if (move >= 0) {
            const auto forward = static_cast<uint64_t>(move);
            if (base > std::numeric_limits<uint64_t>::max() - forward) {
                return STG_E_INVALIDFUNCTION;
            }
            target = base + forward;
        } else {
            // -(move + 1) + 1 is the magnitude of move without overflow at INT64_MIN.
            const uint64_t back = static_cast<uint64_t>(-(move + 1)) + 1;
            if (back > base) {
                return STG_E_INVALIDFUNCTION;
            }
            target = base - back;
        }
        m_position = target;
        if (newPosition != nullptr) {
            *newPosition = target;
        }
        return S_OK;
    }

    // The position is not touched, even when shrinking leaves it past the new end.
    HRESULT SetSize(uint64_t size) override {
        std::lock_guard lock(m_mutex);
        return Resize(size);
    }

  private:
    CMemoryStream() = default;
    ~CMemoryStream() = default;

    //! Makes the stream `size` bytes long, zero-filling what it gains. Called with the mutex
    //! held.
    HRESULT Resize(uint64_t size) {
        // This check also prevents the cast to size_t from truncating a 64-bit size where size_t
        // is narrower.
        if (size > m_bytes.max_size()) {
            return STG_E_MEDIUMFULL;
        }
        try {
            m_bytes.resize(static_cast<size_t>(size));
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        }
        return S_OK;
    }

    std::mutex m_mutex;
    std::vector<uint8_t> m_bytes;
    uint64_t m_position = 0;  //!< may lie past the end after a seek
};

}  // namespace

// *stream is cleared before `memory` is checked, so the caller reads null after either
// E_INVALIDARG.
HRESULT CreateStreamOnHGlobal(void* memory, BOOL /*deleteOnRelease*/, IStream** stream) {
    if (stream == nullptr) {
        return E_INVALIDARG;
    }
    *stream = nullptr;
    if (memory != nullptr) {
        return E_INVALIDARG;
    }
    *stream = CMemoryStream::Create();
    return *stream != nullptr ? S_OK : E_OUTOFMEMORY;
}
