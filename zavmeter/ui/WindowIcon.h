#pragma once

// Test helper: the icon images that a window offers the desktop (its _NET_WM_ICON property),
// read from the X server as a window manager or a task bar reads them.

#include <cstdint>
#include <string>
#include <vector>

//! One image of a window's icon: its size and its pixels, row by row, as 0xAARRGGBB.
struct SIconImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;

    bool operator==(const SIconImage&) const = default;
};

//! The images of the icon of the X window `window` (its id in decimal, as xdotool prints it)
//! on `display`; empty when it has none, or the display or the window cannot be read.
std::vector<SIconImage> WindowIconImages(const std::string& display, const std::string& window);
