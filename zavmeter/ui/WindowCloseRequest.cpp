/*
 * Parses the decimal window id, opens its own connection to `display`, and sends the window the
 * WM_PROTOCOLS client message that carries WM_DELETE_WINDOW, as a window manager would.
 */
#include "zavmeter/ui/WindowCloseRequest.h"

#include <X11/Xlib.h>

#include <charconv>
#include <memory>

bool RequestWindowClose(const std::string& display, const std::string& window) {
    unsigned long id = 0;
    const char* end = window.data() + window.size();
    // The whole string must be a number ("12x" stops early); an empty string leaves ptr at end,
    // hence its own check.
    if (std::from_chars(window.data(), end, id).ptr != end || window.empty()) {
        return false;
    }
    const std::unique_ptr<Display, decltype(&XCloseDisplay)> x(XOpenDisplay(display.c_str()),
                                                               &XCloseDisplay);
    if (x == nullptr) {
        return false;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = XInternAtom(x.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x.get(), id, False, NoEventMask, &event);
    // Flushes the event to the server before the connection closes.
    XSync(x.get(), False);
    return true;
}
