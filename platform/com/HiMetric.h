#pragma once

// Sizes of embedded objects: extents in HIMETRIC units and their conversion from pixels.

#include <cstdint>

#include "platform/com/ComTypes.h"

//! A size in HIMETRIC units (hundredths of a millimetre).
struct SIZEL {
    LONG cx;
    LONG cy;
};

//! Converts a length in screen pixels to HIMETRIC at 96 pixels per inch, rounded to the
//! nearest unit (halves away from zero). The product is formed in 64 bits, so every length
//! whose result fits a LONG converts.
constexpr LONG PixelToHiMetric(LONG pixels) {
    constexpr int64_t kHiMetricPerInch = 2540;
    constexpr int64_t kPixelsPerInch = 96;
    const int64_t scaled = kHiMetricPerInch * pixels;
    return static_cast<LONG>(
        (scaled >= 0 ? scaled + kPixelsPerInch / 2 : scaled - kPixelsPerInch / 2) / kPixelsPerInch);
}
