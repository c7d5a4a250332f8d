/*
 * Builds a table of the result codes listed by ZAV_COM_RESULT_CODES, checks at compile time that
 * no code stands twice, and finds a code's text by a linear search.
 */
#include "platform/com/ResultText.h"

#include <cstdio>

namespace {

struct ResultText {
    HRESULT hr;
    const char* name;
    const char* text;  //!< nullptr: the code reads as its number
};

constexpr ResultText kTexts[] = {
#define ZAV_COM_RESULT_ENTRY(name, value, text) {name, #name, text},
    ZAV_COM_RESULT_CODES(ZAV_COM_RESULT_ENTRY)
#undef ZAV_COM_RESULT_ENTRY
};

constexpr bool CodesAreUnique() {
    for (const ResultText& a : kTexts) {
        for (const ResultText& b : kTexts) {
            if (&a != &b && a.hr == b.hr) {
                return false;
            }
        }
    }
    return true;
}
static_assert(CodesAreUnique(), "a result code stands twice in the table of ComTypes.h");

}  // namespace

std::string DescribeResult(HRESULT hr) {
    for (const ResultText& entry : kTexts) {
        // An entry whose text is null is passed over, so the code falls through to the numeric
        // form.
        if (entry.hr == hr && entry.text != nullptr) {
            return entry.text;
        }
    }
    // 32 bytes hold the longest form: "success 0x" plus eight hex digits and the terminating null
    // make 19.
    char text[32];
    std::snprintf(text, sizeof text, "%s 0x%08X", FAILED(hr) ? "error" : "success",
                  static_cast<unsigned>(hr));
    return text;
}
