#pragma once

// The library's type library: ZAVLIB 1.0 with the coclass ZAV and its dual interface IZAV.

#include "platform/com/TypeInfo.h"

//! The constant description of the type library, with static storage.
const TYPELIBDATA& ZavTypeLibData();
