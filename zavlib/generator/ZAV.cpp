// The generator object: creation and identity, dispatch, the nine operations of IZAV and
// their error objects. Its sides a container sees are in ZAVContainer.cpp.

#include "zavlib/generator/ZAV.h"

#include <new>
#include <string>

#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/GuardedCall.h"
#include "platform/com/SafeArray.h"
#include "zavlib/devices/FtdiDevice.h"
#include "zavlib/generator/ZAVLIBModule.h"

namespace {

// The largest length get_RandBytes accepts: 65536 passes, while 65537 is refused with
// ZAV_E_ARRAY_SIZE before any array is made.
constexpr LONG kMaxBytes = 65536;
// The element count of get_RuntimeInfo's VT_R4 vector; with a lower bound of 0, its upper bound is
// 16.
constexpr ULONG kRuntimeInfoFloats = 17;

// The default DeviceFactory: the USB generator, given the object's status record to write into.
std::unique_ptr<IDevice> MakeUsbDevice(DeviceStatus* pStatus) {
    return std::make_unique<FtdiDevice>(pStatus);
}

// The source of the library's error objects: the ProgID registered for the class, none
// when the class is not registered.
std::string ErrorSource() {
    OLECHAR* progid = nullptr;
    // An unregistered class yields an empty source, which PublishError then passes on as a null
    // source.
    if (FAILED(ProgIDFromCLSID(CLSID_ZAV, &progid))) {
        return {};
    }
    std::string source = Utf16ToUtf8(progid);
    SysFreeString(progid);
    return source;
}

// Every reporting path funnels through here, so each error object names IID_IZAV and carries the
// registered ProgID when there is one.
HRESULT PublishError(int32_t code, const std::string& message) {
    const std::string source = ErrorSource();
    return ReportComError(source.empty() ? nullptr : source.c_str(), message.c_str(), IID_IZAV,
                          code);
}

// Locks a safe array's data for the device and unlocks it again.
class CArrayData {
  public:
    // Locks the array for this object's lifetime. Callers scope it in braces so the lock ends
    // before the array is stored in the caller's VARIANT.
    explicit CArrayData(SAFEARRAY* psa) : m_psa(psa) { SafeArrayAccessData(m_psa, &m_pData); }
    ~CArrayData() { SafeArrayUnaccessData(m_psa); }
    CArrayData(const CArrayData&) = delete;
    CArrayData& operator=(const CArrayData&) = delete;

    template <typename T>
    T* As(T& standIn) {
        // An array of no elements has no storage; the device gets a valid address anyway.
        return m_pData != nullptr ? static_cast<T*>(m_pData) : &standIn;
    }

  private:
    SAFEARRAY* m_psa;
    void* m_pData = nullptr;
};

}  // namespace

// ----- Creation and identity

HRESULT CZAV::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
    // The production path, which uses the USB device factory.
    return CreateInstance(outer, iid, object, MakeUsbDevice);
}

// On any failure *object stays null, and only the reference from QueryInterface outlives this
// call.
HRESULT CZAV::CreateInstance(IUnknown* outer, REFIID iid, void** object, DeviceFactory makeDevice) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    // An aggregate's outer object must hold the inner object's own identity.
    if (outer != nullptr && iid != IID_IUnknown) {
        return CLASS_E_NOAGGREGATION;
    }
    return GuardedCall([&] {
        // nothrow new turns an allocation failure into E_OUTOFMEMORY instead of an exception.
        CZAV* pObject = new (std::nothrow) CZAV(outer, std::move(makeDevice));
        if (pObject == nullptr) {
            return E_OUTOFMEMORY;
        }
        // The creation reference keeps the object alive through construction.
        pObject->m_innerUnknown.AddRef();
        HRESULT hr = pObject->FinalConstruct();
        if (SUCCEEDED(hr)) {
            // The count runs 0 to 1 on the creation AddRef, 1 to 2 here, then back to 1 on the
            // Release below. If construction or the query fails, that Release takes it to 0 and
            // destroys the object.
            hr = pObject->m_innerUnknown.QueryInterface(iid, object);
        }
        pObject->m_innerUnknown.Release();
        return hr;
    });
}

// Each object holds a module lock from construction to destruction, so the module's lock count
// includes every live object.
CZAV::CZAV(IUnknown* outer, DeviceFactory makeDevice)
    : m_makeDevice(std::move(makeDevice)),
      m_innerUnknown(this),
      m_pControllingUnknown(outer != nullptr ? outer : &m_innerUnknown) {
    CZAVLIBModule::Instance().Lock();
}

CZAV::~CZAV() {
    CZAVLIBModule::Instance().Unlock();
}

// Runs once, under the creation reference. The device is made and opened here, so m_status already
// holds the outcome of the open when the first call arrives.
HRESULT CZAV::FinalConstruct() {
    m_bAutoSize = true;
    m_sizeExtent = kExtent;
    m_sizeNatural = kExtent;
    m_pDevice = m_makeDevice(&m_status);
    m_pDevice->Open();
    // Creation never fails for want of hardware: the outcome shows in the status record.
    return S_OK;
}

// Called from the inner Release at count 0: closes the device before deletion, then drops the
// reference to the client site.
void CZAV::FinalRelease() {
    if (m_pDevice) {
        m_pDevice->Close();
        m_pDevice.reset();
    }
    m_spClientSite.Release();
}

HRESULT CZAV::CInnerUnknown::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown) {
        *object = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    *object = m_pOwner->FindInterface(iid);
    // Every IID other than IID_IUnknown goes to the interface map, so the inner unknown itself is
    // handed out only for IID_IUnknown, which is what an outer object holds.
    if (*object == nullptr) {
        return E_NOINTERFACE;
    }
    // The interfaces hand out references of the controlling unknown.
    m_pOwner->AddRef();
    return S_OK;
}

// The count is atomic, so concurrent AddRef and Release calls do not lose updates.
ULONG CZAV::CInnerUnknown::AddRef() {
    return ++m_pOwner->m_nRefs;
}

ULONG CZAV::CInnerUnknown::Release() {
    const ULONG refs = --m_pOwner->m_nRefs;
    if (refs == 0) {
        // Guard against re-entry while the device closes.
        m_pOwner->m_nRefs = 1;
        m_pOwner->FinalRelease();
        // Deleting the owner also destroys this inner unknown, so only the local refs may be used
        // after this line.
        delete m_pOwner;
    }
    return refs;
}

// The IUnknown methods of every interface forward here: to the outer object when aggregated, else
// to the inner unknown.
HRESULT CZAV::QueryInterface(REFIID iid, void** object) {
    return m_pControllingUnknown->QueryInterface(iid, object);
}

ULONG CZAV::AddRef() {
    return m_pControllingUnknown->AddRef();
}

ULONG CZAV::Release() {
    return m_pControllingUnknown->Release();
}

// ----- IDispatch

HRESULT CZAV::GetTypeInfoCount(UINT* count) {
    if (count == nullptr) {
        return E_POINTER;
    }
    *count = 1;
    return S_OK;
}

HRESULT CZAV::GetTypeInfo(UINT index, LCID /*lcid*/, ITypeInfo** info) {
    if (info == nullptr) {
        return E_POINTER;
    }
    *info = nullptr;
    // Only the IZAV type information exists, at index 0.
    if (index != 0) {
        return DISP_E_BADINDEX;
    }
    return CZAVLIBModule::Instance().GetTypeInfo(IID_IZAV, info);
}

// The interface argument is ignored. Names resolve against IZAV's type information without regard
// to case, and a parameter name after the member name gets its position, such as 0 for length.
HRESULT CZAV::GetIDsOfNames(REFIID /*iid*/, OLECHAR** names, UINT count, LCID /*lcid*/,
                            DISPID* dispids) {
    CComPtr<ITypeInfo> info;
    const HRESULT hr = CZAVLIBModule::Instance().GetTypeInfo(IID_IZAV, &info);
    return FAILED(hr) ? hr : DispGetIDsOfNames(info.Get(), names, count, dispids);
}

HRESULT CZAV::Invoke(DISPID dispid, REFIID /*iid*/, LCID /*lcid*/, WORD flags, DISPPARAMS* params,
                     VARIANT* result, EXCEPINFO* excepinfo, UINT* argError) {
    CComPtr<ITypeInfo> info;
    const HRESULT hr = CZAVLIBModule::Instance().GetTypeInfo(IID_IZAV, &info);
    if (FAILED(hr)) {
        return hr;
    }
    // DispInvoke calls through the vtable slots the type library records. A failing operation's
    // error object comes back as DISP_E_EXCEPTION with the EXCEPINFO filled.
    return DispInvoke(static_cast<IZAV*>(this), info.Get(), dispid, flags, params, result,
                      excepinfo, argError);
}

// ----- Reporting

HRESULT CZAV::Report() const {
    // Success is judged only by the status record. A device error recorded by an earlier call
    // therefore keeps failing every later call until something records success again.
    if (m_status.code == ZAV_S_OK) {
        return S_OK;
    }
    return GuardedCall([&] { return PublishError(m_status.code, m_status.message); });
}

// Used for argument and capability refusals: the message belongs to the code, and m_status is left
// alone, so the next call can still succeed.
HRESULT CZAV::ReportImmediate(int32_t code) {
    return GuardedCall([&] { return PublishError(code, ZavMessage(code)); });
}

HRESULT CZAV::ReportNoMemory() {
    return GuardedCall(
        [] { return PublishError(E_OUTOFMEMORY, "Not enough memory for the result."); });
}

// ----- IZAV

HRESULT CZAV::get_RandInt32(LONG* RandInt32) {
    if (RandInt32 == nullptr) {
        return E_POINTER;
    }
    // The device writes the value even when it fails; the call's result comes only from the status
    // record. The tests show -42 written alongside ZAV_E_IO.
    m_pDevice->GetInt32(RandInt32);
    return Report();
}

HRESULT CZAV::get_RandUniform(double* RandUniform) {
    if (RandUniform == nullptr) {
        return E_POINTER;
    }
    m_pDevice->GetUniform(RandUniform);
    return Report();
}

HRESULT CZAV::get_RandNormal(double* pVal) {
    if (pVal == nullptr) {
        return E_POINTER;
    }
    m_pDevice->GetNormal(pVal);
    return Report();
}

HRESULT CZAV::get_RandBytes(LONG length, VARIANT* RandBytes) {
    if (RandBytes == nullptr) {
        return E_POINTER;
    }
    // The VARIANT is emptied before validation, so a refused length leaves VT_EMPTY, not whatever
    // the caller passed in.
    VariantInit(RandBytes);
    // For example, 0, -1 and 65537 are refused here without any device call, while 1 and 65536 go
    // on to the device.
    if (length < 1 || length > kMaxBytes) {
        return ReportImmediate(ZAV_E_ARRAY_SIZE);
    }
    // After the range check, length lies in 1..65536, so it converts exactly to the ULONG element
    // count.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(length));
    if (psa == nullptr) {
        return ReportNoMemory();
    }
    {
        CArrayData data(psa);
        uint8_t standIn = 0;
        // The device fills all `length` bytes of the locked array; the lock ends at the closing
        // brace, before the array is handed out.
        m_pDevice->GetBytes(data.As(standIn), length);
    }
    // The bytes are handed over even when the status reports an error.
    RandBytes->vt = VT_ARRAY | VT_UI1;
    RandBytes->parray = psa;
    return Report();
}

HRESULT CZAV::Clear() {
    m_pDevice->Clear();
    return Report();
}

// Only a user-mode object touches the device; in design mode this just reports the status. A
// present device is reset, otherwise a new one is made and opened.
HRESULT CZAV::Reset() {
    if (IsUserMode()) {
        if (m_pDevice) {
            m_pDevice->Reset();
        } else {
            m_pDevice = m_makeDevice(&m_status);
            m_pDevice->Open();
        }
    }
    return Report();
}

HRESULT CZAV::get_DeviceId(BSTR* devId) {
    if (devId == nullptr) {
        return E_POINTER;
    }
    // This is a reference into the device, read before any further device call.
    const std::string& id = m_pDevice->GetDeviceId();
    // The identity is plain ASCII: each character widens to one code unit.
    std::u16string wide(id.size(), u'\0');
    for (std::size_t i = 0; i < id.size(); ++i) {
        wide[i] = static_cast<char16_t>(static_cast<unsigned char>(id[i]));
    }
    *devId = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (*devId == nullptr) {
        return ReportNoMemory();
    }
    return Report();
}

HRESULT CZAV::get_RuntimeInfo(VARIANT* RuntimeInfo) {
    if (RuntimeInfo == nullptr) {
        return E_POINTER;
    }
    // The capability check comes before VariantInit, so a refused call leaves the caller's VARIANT
    // untouched, unlike get_RandBytes.
    if (m_pDevice->GetGeneration() < 2) {
        return ReportImmediate(ZAV_E_STATS_UNSUPPORTED);
    }
    VariantInit(RuntimeInfo);
    SAFEARRAY* psa = SafeArrayCreateVector(VT_R4, 0, kRuntimeInfoFloats);
    if (psa == nullptr) {
        return ReportNoMemory();
    }
    {
        CArrayData data(psa);
        float standIn = 0;
        m_pDevice->GetRuntimeInfo(data.As(standIn));
    }
    RuntimeInfo->vt = VT_ARRAY | VT_R4;
    RuntimeInfo->parray = psa;
    // A failed exchange stays recorded for the next call that reports.
    return S_OK;
}

HRESULT CZAV::Diagnostics(LONG dxCode, VARIANT* dxInfo) {
    if (dxInfo == nullptr) {
        return E_POINTER;
    }
    if (m_pDevice->GetGeneration() < 3) {
        return ReportImmediate(ZAV_E_DIAG_UNSUPPORTED);
    }
    // Only the low byte sizes the reply: 0x13F is sized as 0x3F, yet GetDiagnostics below still
    // receives the whole code.
    const int32_t n = m_pDevice->GetReplyLength(static_cast<uint8_t>(dxCode & 0xFF));
    VariantInit(dxInfo);
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(n));
    if (psa == nullptr) {
        return ReportNoMemory();
    }
    {
        CArrayData data(psa);
        uint8_t standIn = 0;
        m_pDevice->GetDiagnostics(dxCode, data.As(standIn));
    }
    dxInfo->vt = VT_ARRAY | VT_UI1;
    dxInfo->parray = psa;
    return Report();
}

// ----- ISupportErrorInfo

HRESULT CZAV::InterfaceSupportsErrorInfo(REFIID iid) {
    // Only IZAV raises error objects; IDispatch and the container interfaces answer S_FALSE.
    return iid == IID_IZAV ? S_OK : S_FALSE;
}
