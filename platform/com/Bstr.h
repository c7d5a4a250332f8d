#pragma once

// Automation strings. A BSTR points at NUL-terminated UTF-16 text; the 32-bit byte length of
// the text (terminator excluded) is stored in the four bytes before it. The text may contain
// embedded NULs. A null BSTR is a valid empty string.

#include <string>
#include <string_view>

#include "platform/com/ComTypes.h"

// Copies a NUL-terminated string; null in, null out.
BSTR SysAllocString(const OLECHAR* text);
// Copies len code units from text, or, when text is null, makes a zeroed string of len code
// units. Returns null when out of memory.
BSTR SysAllocStringLen(const OLECHAR* text, UINT len);
// Converts UTF-8 (standing in for the narrow code page) and allocates the result.
BSTR SysAllocStringUtf8(std::string_view utf8);
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);
void SysFreeString(BSTR bstr);

// Conversions between the narrow strings of the program and UTF-16. Ill-formed input (stray or
// truncated UTF-8 sequences, overlong forms, encoded surrogates, lone surrogates in UTF-16) is
// replaced by U+FFFD, one replacement per maximal ill-formed subsequence.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// The whole text of a BSTR, embedded NULs included; empty for null.
std::u16string_view BstrView(BSTR bstr);

// Owns one BSTR (possibly null) and frees it on destruction.
class CComBSTR {
  public:
    CComBSTR() = default;
    explicit CComBSTR(const OLECHAR* text) : m_str(SysAllocString(text)) {}
    CComBSTR(const OLECHAR* text, UINT len) : m_str(SysAllocStringLen(text, len)) {}
    static CComBSTR FromUtf8(std::string_view utf8);

    CComBSTR(const CComBSTR& other) : m_str(other.Copy()) {}
    CComBSTR(CComBSTR&& other) noexcept : m_str(other.Detach()) {}
    CComBSTR& operator=(const CComBSTR& other);
    CComBSTR& operator=(CComBSTR&& other) noexcept;
    ~CComBSTR() { SysFreeString(m_str); }

    operator BSTR() const { return m_str; }  // NOLINT: implicit by design, as the platform does
    UINT Length() const { return SysStringLen(m_str); }
    // A fresh copy the caller owns (null when this holds null or memory runs out).
    BSTR Copy() const;
    // Takes ownership of bstr, freeing what was held before.
    void Attach(BSTR bstr);
    // Gives up ownership without freeing.
    BSTR Detach();
    void Empty();
    // Frees what is held and returns the slot for an [out] BSTR* parameter.
    BSTR* Receive();
    std::string ToUtf8() const { return Utf16ToUtf8(BstrView(m_str)); }

  private:
    BSTR m_str = nullptr;
};
