#include "ZAV.h"

#include <new>
#include <string>

#include "Activation.h"
#include "Bstr.h"
#include "DummyDevice.h"
#include "ErrorInfo.h"
#include "FtdiDevice.h"
#include "SafeArray.h"
#include "ZAVLIBModule.h"

namespace {

constexpr LONG kMaxBytes = 65536;
constexpr ULONG kRuntimeInfoFloats = 17;
// The first DWORD of the saved properties: the layout of what follows (cx, cy).
constexpr uint32_t kPersistVersion = 1;
constexpr ULONG kPersistBytes = 3 * sizeof(uint32_t);

std::unique_ptr<IDevice> MakeUsbDevice(DeviceStatus* pStatus) {
    return std::make_unique<FtdiDevice>(pStatus);
}

// Every entry point of the object returns a result; nothing may throw past it.
template <typename Body>
HRESULT Guarded(Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// The source of the library's error objects: the ProgID registered for the class, none
// when the class is not registered.
std::string ErrorSource() {
    OLECHAR* progid = nullptr;
    if (FAILED(ProgIDFromCLSID(CLSID_ZAV, &progid))) {
        return {};
    }
    std::string source = Utf16ToUtf8(progid);
    SysFreeString(progid);
    return source;
}

HRESULT PublishError(int32_t code, const std::string& message) {
    const std::string source = ErrorSource();
    return ReportComError(source.empty() ? nullptr : source.c_str(), message.c_str(), IID_IZAV,
                          code);
}

// Locks a safe array's data for the device and unlocks it again.
class CArrayData {
  public:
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

HRESULT ReadFully(IStream* stream, void* buffer, ULONG count) {
    ULONG read = 0;
    const HRESULT hr = stream->Read(buffer, count, &read);
    if (FAILED(hr)) {
        return hr;
    }
    return read == count ? S_OK : STG_E_READFAULT;
}

HRESULT WriteFully(IStream* stream, const void* buffer, ULONG count) {
    ULONG written = 0;
    const HRESULT hr = stream->Write(buffer, count, &written);
    if (FAILED(hr)) {
        return hr;
    }
    return written == count ? S_OK : STG_E_MEDIUMFULL;
}

}  // namespace

// ----- Creation and identity

HRESULT CZAV::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
    return CreateInstance(outer, iid, object, MakeUsbDevice);
}

HRESULT CZAV::CreateInstance(IUnknown* outer, REFIID iid, void** object, DeviceFactory makeDevice) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    // An aggregate's outer object must hold the inner object's own identity.
    if (outer != nullptr && iid != IID_IUnknown) {
        return CLASS_E_NOAGGREGATION;
    }
    return Guarded([&] {
        CZAV* pObject = new (std::nothrow) CZAV(outer, std::move(makeDevice));
        if (pObject == nullptr) {
            return E_OUTOFMEMORY;
        }
        // The creation reference keeps the object alive through construction.
        pObject->m_innerUnknown.AddRef();
        HRESULT hr = pObject->FinalConstruct();
        if (SUCCEEDED(hr)) {
            hr = pObject->m_innerUnknown.QueryInterface(iid, object);
        }
        pObject->m_innerUnknown.Release();
        return hr;
    });
}

CZAV::CZAV(IUnknown* outer, DeviceFactory makeDevice)
    : m_makeDevice(std::move(makeDevice)),
      m_innerUnknown(this),
      m_pControllingUnknown(outer != nullptr ? outer : &m_innerUnknown) {
    CZAVLIBModule::Instance().Lock();
}

CZAV::~CZAV() {
    CZAVLIBModule::Instance().Unlock();
}

HRESULT CZAV::FinalConstruct() {
    m_bAutoSize = true;
    m_sizeExtent = kExtent;
    m_sizeNatural = kExtent;
    m_pDevice = m_makeDevice(&m_status);
    m_pDevice->Open();
    // Creation never fails for want of hardware: the outcome shows in the status record.
    return S_OK;
}

void CZAV::FinalRelease() {
    if (m_pDevice) {
        m_pDevice->Close();
        m_pDevice.reset();
    }
    m_spClientSite.Release();
}

void* CZAV::FindInterface(REFIID iid) {
    if (iid == IID_IZAV || iid == IID_IDispatch) {
        return static_cast<IZAV*>(this);
    }
    if (iid == IID_IOleObject) {
        return static_cast<IOleObject*>(this);
    }
    if (iid == IID_IPersistStreamInit || iid == IID_IPersist) {
        return static_cast<IPersistStreamInit*>(this);
    }
    if (iid == IID_ISupportErrorInfo) {
        return static_cast<ISupportErrorInfo*>(this);
    }
    if (iid == IID_IProvideClassInfo || iid == IID_IProvideClassInfo2) {
        return static_cast<IProvideClassInfo2*>(this);
    }
    return nullptr;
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
    if (*object == nullptr) {
        return E_NOINTERFACE;
    }
    // The interfaces hand out references of the controlling unknown.
    m_pOwner->AddRef();
    return S_OK;
}

ULONG CZAV::CInnerUnknown::AddRef() {
    return ++m_pOwner->m_nRefs;
}

ULONG CZAV::CInnerUnknown::Release() {
    const ULONG refs = --m_pOwner->m_nRefs;
    if (refs == 0) {
        // Guard against re-entry while the device closes.
        m_pOwner->m_nRefs = 1;
        m_pOwner->FinalRelease();
        delete m_pOwner;
    }
    return refs;
}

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
    if (index != 0) {
        return DISP_E_BADINDEX;
    }
    return CZAVLIBModule::Instance().GetTypeInfo(IID_IZAV, info);
}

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
    return DispInvoke(static_cast<IZAV*>(this), info.Get(), dispid, flags, params, result,
                      excepinfo, argError);
}

// ----- Reporting

HRESULT CZAV::Report() const {
    if (m_status.code == ZAV_S_OK) {
        return S_OK;
    }
    return Guarded([&] { return PublishError(m_status.code, m_status.message); });
}

HRESULT CZAV::ReportImmediate(int32_t code) {
    return Guarded([&] { return PublishError(code, ZavMessage(code)); });
}

HRESULT CZAV::ReportNoMemory() {
    return Guarded([] { return PublishError(E_OUTOFMEMORY, "Not enough memory for the result."); });
}

// ----- IZAV

HRESULT CZAV::get_RandInt32(LONG* RandInt32) {
    if (RandInt32 == nullptr) {
        return E_POINTER;
    }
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
    VariantInit(RandBytes);
    if (length < 1 || length > kMaxBytes) {
        return ReportImmediate(ZAV_E_ARRAY_SIZE);
    }
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(length));
    if (psa == nullptr) {
        return ReportNoMemory();
    }
    {
        CArrayData data(psa);
        uint8_t standIn = 0;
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

// ----- ISupportErrorInfo, IProvideClassInfo2

HRESULT CZAV::InterfaceSupportsErrorInfo(REFIID iid) {
    return iid == IID_IZAV ? S_OK : S_FALSE;
}

HRESULT CZAV::GetClassInfo(ITypeInfo** info) {
    return CZAVLIBModule::Instance().GetTypeInfo(CLSID_ZAV, info);
}

HRESULT CZAV::GetGUID(DWORD guidKind, GUID* guid) {
    if (guid == nullptr) {
        return E_POINTER;
    }
    *guid = GUID_NULL;
    // The class has no event interface.
    return guidKind == GUIDKIND_DEFAULT_SOURCE_DISP_IID ? S_OK : E_INVALIDARG;
}

// ----- IOleObject

bool CZAV::IsUserMode() const {
    if (!m_spClientSite) {
        return true;
    }
    CComPtr<IDispatch> ambient;
    if (FAILED(m_spClientSite.QueryInterface(IID_IDispatch, ambient)) || !ambient) {
        return true;
    }
    VARIANT value;
    VariantInit(&value);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    const HRESULT hr = ambient->Invoke(DISPID_AMBIENT_USERMODE, GUID_NULL, 0, DISPATCH_PROPERTYGET,
                                       &none, &value, nullptr, nullptr);
    const bool designMode = SUCCEEDED(hr) && value.vt == VT_BOOL && value.boolVal == VARIANT_FALSE;
    VariantClear(&value);
    return !designMode;
}

void CZAV::UsePlaceholder() {
    if (m_pDevice) {
        m_pDevice->Clear();
        m_pDevice->Close();
        m_pDevice.reset();
    }
    m_pDevice = std::make_unique<DummyDevice>(&m_status);
    m_pDevice->Open();
}

HRESULT CZAV::SetClientSite(IOleClientSite* site) {
    // Keeping the site is all the standard siting does; it cannot fail.
    m_spClientSite = CComPtr<IOleClientSite>(site);
    if (!IsUserMode()) {
        const HRESULT placed = Guarded([&] {
            UsePlaceholder();
            return S_OK;
        });
        if (FAILED(placed)) {
            return placed;
        }
    }
    return m_status.code != ZAV_S_OK ? m_status.code : S_OK;
}

HRESULT CZAV::GetClientSite(IOleClientSite** site) {
    if (site == nullptr) {
        return E_POINTER;
    }
    *site = CComPtr<IOleClientSite>(m_spClientSite).Detach();
    return S_OK;
}

HRESULT CZAV::Close(DWORD /*saveOption*/) {
    // Without in-place activation there is no running state to leave.
    return S_OK;
}

HRESULT CZAV::GetUserClassID(CLSID* clsid) {
    return GetClassID(clsid);
}

HRESULT CZAV::SetExtent(DWORD drawAspect, SIZEL* size) {
    if (drawAspect != DVASPECT_CONTENT) {
        return E_FAIL;
    }
    if (size == nullptr) {
        return E_POINTER;
    }
    const bool natural = size->cx == m_sizeNatural.cx && size->cy == m_sizeNatural.cy;
    if (m_bAutoSize) {
        // An auto-sized control keeps its natural extent.
        return natural ? S_OK : E_FAIL;
    }
    if (size->cx != m_sizeExtent.cx || size->cy != m_sizeExtent.cy) {
        m_sizeExtent = *size;
        m_bRequiresSave = true;
    }
    return S_OK;
}

HRESULT CZAV::GetExtent(DWORD drawAspect, SIZEL* size) {
    if (drawAspect != DVASPECT_CONTENT) {
        return E_FAIL;
    }
    if (size == nullptr) {
        return E_POINTER;
    }
    *size = m_sizeExtent;
    return S_OK;
}

HRESULT CZAV::GetMiscStatus(DWORD aspect, DWORD* status) {
    if (status == nullptr) {
        return E_POINTER;
    }
    *status = aspect == DVASPECT_CONTENT ? kMiscStatus : 0;
    return S_OK;
}

// ----- IPersistStreamInit

HRESULT CZAV::GetClassID(CLSID* clsid) {
    if (clsid == nullptr) {
        return E_POINTER;
    }
    *clsid = CLSID_ZAV;
    return S_OK;
}

HRESULT CZAV::IsDirty() {
    return m_bRequiresSave ? S_OK : S_FALSE;
}

HRESULT CZAV::Load(IStream* stream) {
    if (stream == nullptr) {
        return E_POINTER;
    }
    uint32_t fields[3] = {};
    const HRESULT hr = ReadFully(stream, fields, sizeof(fields));
    if (FAILED(hr)) {
        return hr;
    }
    if (fields[0] != kPersistVersion) {
        return E_FAIL;  // written by a layout this library does not know
    }
    m_sizeExtent.cx = static_cast<LONG>(fields[1]);
    m_sizeExtent.cy = static_cast<LONG>(fields[2]);
    m_bRequiresSave = false;
    return S_OK;
}

HRESULT CZAV::Save(IStream* stream, BOOL clearDirty) {
    if (stream == nullptr) {
        return E_POINTER;
    }
    const uint32_t fields[3] = {kPersistVersion, static_cast<uint32_t>(m_sizeExtent.cx),
                                static_cast<uint32_t>(m_sizeExtent.cy)};
    const HRESULT hr = WriteFully(stream, fields, sizeof(fields));
    if (SUCCEEDED(hr) && clearDirty != 0) {
        m_bRequiresSave = false;
    }
    return hr;
}

HRESULT CZAV::GetSizeMax(uint64_t* size) {
    if (size == nullptr) {
        return E_POINTER;
    }
    *size = kPersistBytes;
    return S_OK;
}

HRESULT CZAV::InitNew() {
    return S_OK;
}
