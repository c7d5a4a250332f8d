#pragma once

// Error objects: the rich error description that travels beside a failing HRESULT, kept in a
// slot of the calling thread.

#include <string>

#include "platform/com/ComTypes.h"
#include "platform/com/Guid.h"
#include "platform/com/Unknown.h"

inline constexpr IID IID_IErrorInfo{
    0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_ICreateErrorInfo{
    0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

// The getters hand out new strings that the caller frees; a field never set reads as null.
struct IErrorInfo : IUnknown {
    virtual HRESULT GetGUID(GUID* guid) = 0;
    virtual HRESULT GetSource(BSTR* source) = 0;
    virtual HRESULT GetDescription(BSTR* description) = 0;
    virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;

  protected:
    ~IErrorInfo() = default;
};

// The setters copy NUL-terminated text; null clears the field.
struct ICreateErrorInfo : IUnknown {
    virtual HRESULT SetGUID(REFGUID guid) = 0;
    virtual HRESULT SetSource(const OLECHAR* source) = 0;
    virtual HRESULT SetDescription(const OLECHAR* description) = 0;
    virtual HRESULT SetHelpFile(const OLECHAR* helpFile) = 0;
    virtual HRESULT SetHelpContext(DWORD helpContext) = 0;

  protected:
    ~ICreateErrorInfo() = default;
};

// A new, empty error object with one reference, answering both interfaces.
HRESULT CreateErrorInfo(ICreateErrorInfo** perrinfo);
// Replaces the calling thread's error object (null empties the slot). The slot takes its own
// reference. reserved must be 0.
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* perrinfo);
// Moves the calling thread's error object out to the caller, who then owns that reference, and
// empties the slot. S_FALSE and null when the slot is empty.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** pperrinfo);
// The description (UTF-8) of the error object that a failing call left on the calling thread,
// taken out of the slot; empty when there is none.
std::string TakeErrorDescription();

// Publishes an error object for interface iid with the given source and description (UTF-8,
// null meaning none) on the calling thread and returns hr, so a method can end with
// `return ReportComError(...)`.
HRESULT ReportComError(const char* source, const char* description, REFIID iid, HRESULT hr);
