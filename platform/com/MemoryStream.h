#pragma once

// Streams in memory.

#include "platform/com/ComTypes.h"
#include "platform/com/Stream.h"

//! A new stream in memory, empty, at position 0, with one reference. The stream owns its
//! bytes and frees them with its last reference. Writing past the end grows the stream (a
//! gap left by a seek past the end reads as zeros); a seek may go past the end but not
//! before the start. (The platform's form with an existing memory block is not needed:
//! `memory` must be null, else E_INVALIDARG; `deleteOnRelease` is ignored.) E_INVALIDARG
//! for a null `stream`.
HRESULT CreateStreamOnHGlobal(void* memory, BOOL deleteOnRelease, IStream** stream);
