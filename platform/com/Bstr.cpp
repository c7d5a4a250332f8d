/*
 * Implements BSTRs as malloc'd blocks that hold a 32-bit byte length followed by the UTF-16
 * characters and a terminating zero, and the BSTR pointer points just past the length. Allocation,
 * length queries and freeing all step back over that prefix, so every BSTR passed to them must
 * come from these functions or be null. UTF-8 and UTF-16 conversion replace each ill-formed
 * sequence with U+FFFD instead of failing. CComBSTR owns one such string and frees it on Attach,
 * Empty, Receive and assignment.
 */
#include "platform/com/Bstr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Size of the byte-length prefix that sits in front of the characters.
constexpr std::size_t kPrefix = sizeof(uint32_t);
constexpr char32_t kReplacement = 0xFFFD;

// Gets back the start of the malloc'd block from a BSTR, for reading the length and for free.
unsigned char* BlockOf(BSTR bstr) {
    return reinterpret_cast<unsigned char*>(bstr) - kPrefix;
}

// Encodes one code point as 1 to 4 bytes; for example U+00E9 becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Characters above U+FFFF become a surrogate pair; for example U+1F600 becomes 0xD83D 0xDE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
    if (text == nullptr) {
        return nullptr;
    }
    // The length stops at the first zero; SysAllocStringLen keeps embedded zeros.
    return SysAllocStringLen(text, static_cast<UINT>(std::char_traits<OLECHAR>::length(text)));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT len) {
    // The byte length has to fit the 32-bit prefix.
    if (len > UINT32_MAX / sizeof(OLECHAR)) {
        return nullptr;
    }
    const uint32_t bytes = len * static_cast<uint32_t>(sizeof(OLECHAR));
    auto* block =
        static_cast<unsigned char*>(std::malloc(kPrefix + std::size_t{bytes} + sizeof(OLECHAR)));
    if (block == nullptr) {
        return nullptr;
    }
    std::memcpy(block, &bytes, kPrefix);
    auto* str = reinterpret_cast<BSTR>(block + kPrefix);
    if (text != nullptr) {
        std::memcpy(str, text, bytes);
    } else {
        // A null `text` gives a string of `len` zero characters.
        std::memset(str, 0, bytes);
    }
    str[len] = u'\0';
    return str;
}

BSTR SysAllocStringUtf8(std::string_view utf8) {
    const std::u16string wide = Utf8ToUtf16(utf8);
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

UINT SysStringByteLen(BSTR bstr) {
    if (bstr == nullptr) {
        return 0;
    }
    uint32_t bytes = 0;
    // memcpy reads the prefix without assuming it is aligned for uint32_t.
    std::memcpy(&bytes, BlockOf(bstr), kPrefix);
    return bytes;
}

UINT SysStringLen(BSTR bstr) {
    return SysStringByteLen(bstr) / sizeof(OLECHAR);
}

void SysFreeString(BSTR bstr) {
    if (bstr != nullptr) {
        std::free(BlockOf(bstr));
    }
}

std::u16string_view BstrView(BSTR bstr) {
    if (bstr == nullptr) {
        return {};
    }
    return {bstr, SysStringLen(bstr)};
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    // Bytes below 0x80 pass straight through; any other byte starts a multi-byte sequence or
    // becomes U+FFFD.
    while (i < n) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        // Length of the sequence and the allowed range of its second byte, which rules out
        // overlong forms, encoded surrogates and values above U+10FFFF.
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        char32_t cp = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            cp = lead & 0x0F;
            if (lead == 0xE0) {
                low = 0xA0;
            } else if (lead == 0xED) {
                high = 0x9F;
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            cp = lead & 0x07;
            if (lead == 0xF0) {
                low = 0x90;
            } else if (lead == 0xF4) {
                high = 0x8F;
            }
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        std::size_t used = 1;
        bool ok = true;
        for (; used < length; ++used) {
            if (i + used >= n) {
                ok = false;
                break;
            }
            const auto c = static_cast<unsigned char>(utf8[i + used]);
            if (c < low || c > high) {
                ok = false;
                break;
            }
            // Only the second byte has a narrowed range; any later bytes are checked against the
            // general continuation range.
            low = 0x80;
            high = 0xBF;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (ok) {
            AppendUtf16(out, cp);
        } else {
            // The valid prefix is one ill-formed subsequence; the offending byte starts anew.
            out.push_back(kReplacement);
        }
        // On failure `used` stops before the bad byte, so that byte is read again as a new lead.
        // For example, E2 82 41 gives U+FFFD and then 'A'.
        i += used;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    const std::size_t n = utf16.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t c = utf16[i];
        if (c < 0xD800 || c > 0xDFFF) {
            AppendUtf8(out, c);
        } else if (c <= 0xDBFF && i + 1 < n && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            const char32_t cp = 0x10000 + ((char32_t{c} - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            AppendUtf8(out, cp);
            ++i;
        } else {
            AppendUtf8(out, kReplacement);
        }
    }
    return out;
}

CComBSTR CComBSTR::FromUtf8(std::string_view utf8) {
    CComBSTR result;
    result.m_str = SysAllocStringUtf8(utf8);
    return result;
}

CComBSTR& CComBSTR::operator=(const CComBSTR& other) {
    if (this != &other) {
        // Copies first and then releases the old string through Attach; the self-check avoids a
        // pointless reallocation.
        Attach(other.Copy());
    }
    return *this;
}

CComBSTR& CComBSTR::operator=(CComBSTR&& other) noexcept {
    if (this != &other) {
        Attach(other.Detach());
    }
    return *this;
}

BSTR CComBSTR::Copy() const {
    if (m_str == nullptr) {
        return nullptr;
    }
    // Copies by the stored length, so embedded zeros survive.
    return SysAllocStringLen(m_str, SysStringLen(m_str));
}

void CComBSTR::Attach(BSTR bstr) {
    // Attaching the string already held must not free it.
    if (bstr != m_str) {
        SysFreeString(m_str);
        m_str = bstr;
    }
}

BSTR CComBSTR::Detach() {
    return std::exchange(m_str, nullptr);
}

void CComBSTR::Empty() {
    SysFreeString(std::exchange(m_str, nullptr));
}

// Frees any held string first, so a call that fills the returned pointer does not leak it.
BSTR* CComBSTR::Receive() {
    Empty();
    return &m_str;
}
