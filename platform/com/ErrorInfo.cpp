/*
 * Keeps a per-thread error object that travels beside a failing result code. ErrorObject answers
 * both the reading and the writing interface and stores copies of its strings. A thread_local slot
 * holds at most one reference. ReportComError creates an object, fills it, stores its IErrorInfo
 * face in the slot and drops its own references, so the slot keeps the object alive.
 * TakeErrorDescription later moves that reference out with GetErrorInfo and reads the description.
 */
#include "platform/com/ErrorInfo.h"

#include <new>
#include <string>
#include <utility>

#include "platform/com/Bstr.h"
#include "platform/com/UnknownImpl.h"

namespace {

class ErrorObject final
    : public CUnknownImpl<ComInterface<IErrorInfo, IID_IErrorInfo>,
                          ComInterface<ICreateErrorInfo, IID_ICreateErrorInfo>> {
  public:
    // The allocation is nothrow, so running out of memory yields null, which CreateErrorInfo
    // reports as E_OUTOFMEMORY.
    static ErrorObject* Create() { return new (std::nothrow) ErrorObject(); }

    HRESULT GetGUID(GUID* guid) override {
        if (guid == nullptr) {
            return E_POINTER;
        }
        *guid = m_guid;
        return S_OK;
    }
    HRESULT GetSource(BSTR* source) override { return CopyOut(m_source, source); }
    HRESULT GetDescription(BSTR* description) override {
        return CopyOut(m_description, description);
    }
    HRESULT GetHelpFile(BSTR* helpFile) override { return CopyOut(m_helpFile, helpFile); }
    HRESULT GetHelpContext(DWORD* helpContext) override {
        if (helpContext == nullptr) {
            return E_POINTER;
        }
        *helpContext = m_helpContext;
        return S_OK;
    }

    HRESULT SetGUID(REFGUID guid) override {
        m_guid = guid;
        return S_OK;
    }
    HRESULT SetSource(const OLECHAR* source) override { return CopyIn(source, m_source); }
    HRESULT SetDescription(const OLECHAR* description) override {
        return CopyIn(description, m_description);
    }
    HRESULT SetHelpFile(const OLECHAR* helpFile) override { return CopyIn(helpFile, m_helpFile); }
    HRESULT SetHelpContext(DWORD helpContext) override {
        m_helpContext = helpContext;
        return S_OK;
    }

  private:
    // The constructor is private, so objects can only come from Create.
    ErrorObject() = default;
    ~ErrorObject() = default;

    // A field never set copies out as null with S_OK; a null copy of a non-null field can only
    // mean allocation failed.
    static HRESULT CopyOut(const CComBSTR& field, BSTR* out) {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = field.Copy();
        return (*out == nullptr && field != nullptr) ? E_OUTOFMEMORY : S_OK;
    }
    // The copy is built before the field is touched, so on failure the old value stays. Null text
    // produces a null copy, which clears the field.
    static HRESULT CopyIn(const OLECHAR* text, CComBSTR& field) {
        CComBSTR copy(text);
        if (text != nullptr && copy == nullptr) {
            return E_OUTOFMEMORY;
        }
        field = std::move(copy);
        return S_OK;
    }

    GUID m_guid = GUID_NULL;
    CComBSTR m_source;
    CComBSTR m_description;
    CComBSTR m_helpFile;
    DWORD m_helpContext = 0;
};

// The calling thread's error object; released when the thread ends.
struct ErrorSlot {
    IErrorInfo* info = nullptr;
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;
    ~ErrorSlot() { ComRelease(info); }
};

// Each thread has its own slot, and its destructor drops any reference still held when the thread
// ends.
thread_local ErrorSlot t_errorSlot;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** perrinfo) {
    if (perrinfo == nullptr) {
        return E_INVALIDARG;
    }
    ErrorObject* object = ErrorObject::Create();
    *perrinfo = object;
    return object != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* perrinfo) {
    if (reserved != 0) {
        return E_INVALIDARG;
    }
    // The new object gains its reference before the old one is released, so passing the object
    // already in the slot cannot drop its last reference in between.
    ComAddRef(perrinfo);
    ComRelease(std::exchange(t_errorSlot.info, perrinfo));
    return S_OK;
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** pperrinfo) {
    if (pperrinfo == nullptr || reserved != 0) {
        return E_INVALIDARG;
    }
    *pperrinfo = std::exchange(t_errorSlot.info, nullptr);
    return *pperrinfo != nullptr ? S_OK : S_FALSE;
}

HRESULT ReportComError(const char* source, const char* description, REFIID iid, HRESULT hr) {
    ICreateErrorInfo* create = nullptr;
    // When no object can be made, hr is still returned, just without an error object.
    if (FAILED(CreateErrorInfo(&create))) {
        return hr;
    }
    create->SetGUID(iid);
    if (source != nullptr) {
        // The temporary UTF-16 string lives until the end of the full expression, which is long
        // enough for SetSource to copy it. The setters' results are ignored.
        create->SetSource(Utf8ToUtf16(source).c_str());
    }
    if (description != nullptr) {
        create->SetDescription(Utf8ToUtf16(description).c_str());
    }
    IErrorInfo* info = nullptr;
    // SetErrorInfo takes its own reference for the slot, so the local one is released straight
    // after.
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
        SetErrorInfo(0, info);
        info->Release();
    }
    // This drops the creation reference; from here on the object lives only through the slot.
    create->Release();
    return hr;
}

std::string TakeErrorDescription() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || info == nullptr) {
        return {};
    }
    CComBSTR description;
    // If the call fails or there is no description, the BSTR stays null, and ToUtf8 turns that
    // into an empty string.
    info->GetDescription(description.Receive());
    info->Release();
    return description.ToUtf8();
}
