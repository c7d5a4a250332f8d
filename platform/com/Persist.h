#pragma once

// Persistent objects: the class that reads a saved state back, and saving an object's
// properties into a stream.

#include <cstdint>

#include "platform/com/ComTypes.h"
#include "platform/com/Guid.h"
#include "platform/com/Stream.h"
#include "platform/com/Unknown.h"

inline constexpr IID IID_IPersist{
    0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IPersistStreamInit{
    0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};

struct IPersist : IUnknown {
    //! The class identifier that a loader creates to read the saved state back.
    virtual HRESULT GetClassID(CLSID* clsid) = 0;

  protected:
    ~IPersist() = default;
};

//! Saving an object's properties into a stream and loading them back.
struct IPersistStreamInit : IPersist {
    //! S_OK when the object changed since it was last saved, else S_FALSE.
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* stream) = 0;
    //! Nonzero `clearDirty` makes the object clean once saved.
    virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
    //! The largest number of bytes Save writes.
    virtual HRESULT GetSizeMax(uint64_t* size) = 0;
    //! Puts the object into its initial state instead of loading one.
    virtual HRESULT InitNew() = 0;

  protected:
    ~IPersistStreamInit() = default;
};
