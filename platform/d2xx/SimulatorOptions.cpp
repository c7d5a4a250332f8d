/*
 * Turns a text such as "KTR7A0001:bias=0.6,KTR7A0002:busy" into one SimulatedDeviceOptions per
 * device. ParseSimulatorDevices splits the text at commas and gives each piece to
 * ParseSimulatorDevice. That function checks the serial number before the first colon, then hands
 * each colon-separated option to ParseOption, which writes into the device's fields. Any failure
 * sets `error` and returns false, and the list is then emptied so no partial result is left.
 */
#include "platform/d2xx/SimulatorOptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>

namespace zav::d2xx {
namespace {

// A day: long enough for any stall a test wants, short enough for nanosecond arithmetic.
constexpr int64_t kMaxPauseMs = 86400000;

// Joins texts. Not inlined: GCC 12 reports a false overlap in inlined string appends.
[[gnu::noinline]] std::string Join(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const std::string_view part : parts) {
        text.append(part.data(), part.size());
    }
    return text;
}

// Succeeds only when from_chars reads the whole text: "12x" fails because parsing stops at 'x',
// and an empty text fails outright.
template <typename T>
bool ParseNumber(std::string_view text, T* value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    return ec == std::errc() && ptr == end;
}

// MS/BYTES: a pause of 0 to kMaxPauseMs milliseconds after every BYTES >= 1 stream bytes.
bool ParsePause(std::string_view value, SimulatedDeviceOptions* device) {
    // "250/4096" splits at index 3 into pauseMs 250 and pauseEvery 4096; a value without a slash
    // is rejected before any number is read.
    const std::size_t slash = value.find('/');
    return slash != std::string_view::npos &&
           ParseNumber(value.substr(0, slash), &device->pauseMs) && device->pauseMs >= 0 &&
           device->pauseMs <= kMaxPauseMs &&
           ParseNumber(value.substr(slash + 1), &device->pauseEvery) && device->pauseEvery >= 1;
}

bool ParseOption(std::string_view option, SimulatedDeviceOptions* device, std::string* error) {
    const std::size_t eq = option.find('=');
    const std::string_view name = option.substr(0, eq);
    // "bias" and "bias=" both get an empty value; hasValue tells them apart, so the first is an
    // unknown option and the second a bad number.
    const std::string_view value = eq == std::string_view::npos ? "" : option.substr(eq + 1);
    const bool hasValue = eq != std::string_view::npos;
    bool ok = true;
    // busy takes no value, so "busy=1" falls through to the unknown-option message.
    if (name == "busy" && !hasValue) {
        device->busy = true;
    } else if (name == "healthfail") {
        // The default is set first so a bare "healthfail" gets kDefaultHealthFailBytes; a given
        // count overwrites it.
        device->healthFailAfter = kDefaultHealthFailBytes;
        ok = !hasValue ||
             (ParseNumber(value, &device->healthFailAfter) && device->healthFailAfter >= 0);
    } else if (name == "bias" && hasValue) {
        ok = ParseNumber(value, &device->bias) && device->bias >= 0 && device->bias <= 1;
    } else if (name == "unplug" && hasValue) {
        ok = ParseNumber(value, &device->unplugAfter) && device->unplugAfter >= 0;
    } else if (name == "rate" && hasValue) {
        // isfinite rejects "inf", which from_chars accepts for a double; a negative rate such as
        // "-1" fails the range check.
        ok = ParseNumber(value, &device->rate) && device->rate >= 0 && std::isfinite(device->rate);
    } else if (name == "seed" && hasValue) {
        // Parsed into a plain integer because from_chars cannot write into the optional; an
        // unsigned parse rejects "-3".
        uint64_t seed = 0;
        ok = ParseNumber(value, &seed);
        device->seed = seed;
    } else if (name == "pattern" && hasValue) {
        ok = value == "counting";  // the only pattern besides the random stream
        device->pattern = StreamPattern::Counting;
    } else if (name == "pause" && hasValue) {
        ok = ParsePause(value, device);
    } else {
        *error = Join({"unknown option '", option, "' of ", device->serial,
                       " (busy, bias=P, unplug=BYTES, healthfail[=BYTES], "
                       "rate=BYTES_PER_SECOND, seed=N, pattern=counting, pause=MS/BYTES)"});
        return false;
    }
    if (!ok) {
        *error = Join({"bad value in '", option, "' of ", device->serial});
    }
    return ok;
}

}  // namespace

bool ParseSimulatorDevice(std::string_view text, SimulatedDeviceOptions* device,
                          std::string* error) {
    if (text.find(',') != std::string_view::npos) {
        *error = Join({"'", text, "' describes more than one device"});
        return false;
    }
    std::size_t colon = text.find(':');
    device->serial = std::string(text.substr(0, colon));
    // Only characters above the space and below DEL count, so "KTR 7" fails.
    const bool printable = std::all_of(device->serial.begin(), device->serial.end(),
                                       [](char c) { return c > ' ' && c < 0x7F; });
    if (device->serial.empty() || device->serial.size() > 16 || !printable) {
        *error = Join(
            {"'", text, "' does not start with a serial number of 1 to 16 printable characters"});
        return false;
    }
    // For "A:busy:seed=9", colon 1 and next 6 give "busy". When next is npos, the length wraps to
    // a huge value and substr stops at the end of the text.
    while (colon != std::string_view::npos) {
        const std::size_t next = text.find(':', colon + 1);
        if (!ParseOption(text.substr(colon + 1, next - colon - 1), device, error)) {
            return false;
        }
        colon = next;
    }
    return true;
}

bool ParseSimulatorDevices(std::string_view description,
                           std::vector<SimulatedDeviceOptions>* devices, std::string* error) {
    // Emptied first so that a reused vector never keeps devices from an earlier call.
    devices->clear();
    if (description.empty()) {
        return true;  // a bus without devices
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = description.find(',', start);
        // A fresh device for each piece keeps options from carrying over from one device to the
        // next.
        SimulatedDeviceOptions device;
        // A trailing comma leaves an empty last piece, which fails the serial-number check.
        if (!ParseSimulatorDevice(description.substr(start, comma - start), &device, error)) {
            devices->clear();
            return false;
        }
        devices->push_back(std::move(device));
        if (comma == std::string_view::npos) {
            return true;
        }
        start = comma + 1;
    }
}

}  // namespace zav::d2xx
