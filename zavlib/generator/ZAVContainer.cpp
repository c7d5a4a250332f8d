// The generator object in a container: its class information, its siting (a design-mode
// site brings the placeholder device), its extent and the saved properties.

#include "zavlib/generator/ZAV.h"

#include "platform/com/GuardedCall.h"
#include "zavlib/devices/DummyDevice.h"
#include "zavlib/generator/ZAVLIBModule.h"

namespace {

// The first DWORD of the saved properties: the layout of what follows (cx, cy).
constexpr uint32_t kPersistVersion = 1;
// What Save writes and GetSizeMax reports: the version, cx and cy, 12 bytes in all.
constexpr ULONG kPersistBytes = 3 * sizeof(uint32_t);

// A short read counts as failure: a stream that ends early gives STG_E_READFAULT even when Read
// itself succeeds.
HRESULT ReadFully(IStream* stream, void* buffer, ULONG count) {
    ULONG read = 0;
    const HRESULT hr = stream->Read(buffer, count, &read);
    if (FAILED(hr)) {
        return hr;
    }
    return read == count ? S_OK : STG_E_READFAULT;
}

// A partial write counts as failure and gives STG_E_MEDIUMFULL.
HRESULT WriteFully(IStream* stream, const void* buffer, ULONG count) {
    ULONG written = 0;
    const HRESULT hr = stream->Write(buffer, count, &written);
    if (FAILED(hr)) {
        return hr;
    }
    return written == count ? S_OK : STG_E_MEDIUMFULL;
}

}  // namespace

// ----- IProvideClassInfo2

HRESULT CZAV::GetClassInfo(ITypeInfo** info) {
    return CZAVLIBModule::Instance().GetTypeInfo(CLSID_ZAV, info);
}

// The GUID is zeroed first, so the default-source query answers S_OK with GUID_NULL, and every
// other kind gives E_INVALIDARG.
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
    // User mode is the default unless the site clearly says design mode: no site, no IDispatch, a
    // failed read or a non-boolean value all count as user mode.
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

// The old device is cleared, closed and destroyed before the placeholder opens, so only one device
// writes the status record at a time.
void CZAV::UsePlaceholder() {
    if (m_pDevice) {
        m_pDevice->Clear();
        m_pDevice->Close();
        m_pDevice.reset();
    }
    m_pDevice = std::make_unique<DummyDevice>(&m_status);
    m_pDevice->Open();
}

// A design-mode site swaps in the placeholder. A later user-mode site keeps it, because nothing
// here makes the USB device again.
HRESULT CZAV::SetClientSite(IOleClientSite* site) {
    // Keeping the site is all the standard siting does; it cannot fail.
    m_spClientSite = CComPtr<IOleClientSite>(site);
    if (!IsUserMode()) {
        const HRESULT placed = GuardedCall([&] {
            UsePlaceholder();
            return S_OK;
        });
        if (FAILED(placed)) {
            return placed;
        }
    }
    // The result mirrors the device status, so siting an object without hardware in user mode
    // keeps the site yet returns ZAV_E_NOT_FOUND.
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

// The aspect is checked before the pointer, so a non-content aspect fails even with a null size.
HRESULT CZAV::SetExtent(DWORD drawAspect, SIZEL* size) {
    if (drawAspect != DVASPECT_CONTENT) {
        return E_FAIL;
    }
    if (size == nullptr) {
        return E_POINTER;
    }
    const bool natural = size->cx == m_sizeNatural.cx && size->cy == m_sizeNatural.cy;
    // FinalConstruct sets auto-size and nothing here clears it, so only the natural 32 x 32 pixel
    // extent is accepted: 847 x 847 succeeds, while 5080 x 5080 fails.
    if (m_bAutoSize) {
        // An auto-sized control keeps its natural extent.
        return natural ? S_OK : E_FAIL;
    }
    // The object is marked dirty only on a real change, so setting the same extent again leaves
    // IsDirty at S_FALSE.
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
    // All 12 bytes are read before the version is checked, so a stream with fewer than 12 bytes
    // left fails with STG_E_READFAULT and leaves the extent untouched.
    uint32_t fields[3] = {};
    const HRESULT hr = ReadFully(stream, fields, sizeof(fields));
    if (FAILED(hr)) {
        return hr;
    }
    if (fields[0] != kPersistVersion) {
        return E_FAIL;  // written by a layout this library does not know
    }
    // A loaded extent replaces the current one even while auto-size is on, which SetExtent would
    // refuse.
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
    // The dirty flag clears only when the write succeeded and the caller asked for it.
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

// A new object keeps the default extent that FinalConstruct set.
HRESULT CZAV::InitNew() {
    return S_OK;
}
