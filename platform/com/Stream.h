#pragma once

// Byte streams: sequential reading and writing, and the seekable stream an object saves its
// properties into.

#include <cstdint>

#include "platform/com/ComTypes.h"
#include "platform/com/Guid.h"
#include "platform/com/Unknown.h"

//! Seek origins of IStream::Seek.
inline constexpr DWORD STREAM_SEEK_SET = 0;
inline constexpr DWORD STREAM_SEEK_CUR = 1;
inline constexpr DWORD STREAM_SEEK_END = 2;

// Its failures, STG_E_READFAULT, STG_E_MEDIUMFULL and STG_E_INVALIDFUNCTION, are in the
// table of result codes (ComTypes.h).

inline constexpr IID IID_ISequentialStream{
    0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
inline constexpr IID IID_IStream{
    0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct ISequentialStream : IUnknown {
    //! Reads up to `count` bytes; *read (when not null) tells how many came. Reading at
    //! the end gives S_FALSE with fewer bytes, as the platform does.
    virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
    //! Writes `count` bytes at the current position; *written (when not null) tells how
    //! many went.
    virtual HRESULT Write(const void* buffer, ULONG count, ULONG* written) = 0;

  protected:
    ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
    //! Moves the position; *newPosition (when not null) receives it.
    virtual HRESULT Seek(int64_t move, DWORD origin, uint64_t* newPosition) = 0;
    //! Makes the stream `size` bytes long.
    virtual HRESULT SetSize(uint64_t size) = 0;

  protected:
    ~IStream() = default;
};
