#pragma once

// Globally unique identifiers: interface and class identifiers and their registry text form.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

struct GUID {
    uint32_t Data1;
    uint16_t Data2, Data3;
    uint8_t Data4[8];

    friend bool operator==(const GUID&, const GUID&) = default;
    friend auto operator<=>(const GUID&, const GUID&) = default;
};

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_NULL = GUID_NULL;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, the form the registry holds.
std::string StringFromGUID(REFGUID guid);

// Parses the braced form in either case. Returns false, leaving *guid untouched, when the text
// is malformed in any way (missing braces, misplaced hyphens, non-hex digits, signs, spaces,
// wrong length) or guid is null.
bool GuidFromString(std::string_view text, GUID* guid);
