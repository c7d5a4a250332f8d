#pragma once

// Test helper: the close request that a window manager sends when the user clicks a
// window's close box, for displays that have no window manager (Xvfb).

#include <string>

//! Sends WM_DELETE_WINDOW to the X window `window` (its id in decimal, as xdotool prints
//! it) on `display`. False when the display cannot be opened or the id is not a number.
bool RequestWindowClose(const std::string& display, const std::string& window);
