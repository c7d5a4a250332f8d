/*
 * Reads a window's _NET_WM_ICON property over its own display connection and splits that flat list
 * of 32-bit values into images.
 */
#include "zavmeter/ui/WindowIcon.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <charconv>
#include <memory>

namespace {

//! The property's items: 32-bit values, which Xlib hands out as longs.
std::vector<uint32_t> IconProperty(Display* x, Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    const Atom icon = XInternAtom(x, "_NET_WM_ICON", False);
    // Asks for the whole property in one call; failure yields no images.
    if (XGetWindowProperty(x, window, icon, 0, 0x7fffffff, False, XA_CARDINAL, &type, &format,
                           &count, &left, &data) != Success) {
        return {};
    }
    // Frees the property data on every return after a successful read, the wrong-type one
    // included.
    const std::unique_ptr<unsigned char, decltype(&XFree)> owned(data, &XFree);
    if (type != XA_CARDINAL || format != 32) {
        return {};
    }
    // Format-32 data comes as longs, one per item; each is narrowed to 32 bits.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    return std::vector<uint32_t>(items, items + count);
}

}  // namespace

std::vector<SIconImage> WindowIconImages(const std::string& display, const std::string& window) {
    unsigned long id = 0;
    const char* end = window.data() + window.size();
    // An empty id would pass the parse, as from_chars leaves ptr at end.
    if (window.empty() || std::from_chars(window.data(), end, id).ptr != end) {
        return {};
    }
    const std::unique_ptr<Display, decltype(&XCloseDisplay)> x(XOpenDisplay(display.c_str()),
                                                               &XCloseDisplay);
    if (x == nullptr) {
        return {};
    }
    const std::vector<uint32_t> items = IconProperty(x.get(), id);
    // Each image: its width, its height, then width * height pixels.
    std::vector<SIconImage> images;
    for (size_t at = 0; at + 2 <= items.size();) {
        SIconImage image{static_cast<int>(items[at]), static_cast<int>(items[at + 1]), {}};
        const size_t pixels = size_t(image.width) * size_t(image.height);
        // Compares against what is left, so a size larger than the remaining items stops the loop
        // and keeps the images before it. Example: 8 items {2, 3, six pixels}: at 0 takes 6
        // pixels, at becomes 8, and the loop ends.
        if (items.size() - at - 2 < pixels) {
            break;
        }
        image.argb.assign(items.begin() + long(at + 2), items.begin() + long(at + 2 + pixels));
        images.push_back(std::move(image));
        at += 2 + pixels;
    }
    return images;
}
