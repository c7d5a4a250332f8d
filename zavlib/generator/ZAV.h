#pragma once

// The generator object: the library's one creatable class. It owns one device, normally
// the USB generator, or the placeholder when a design-mode container sites it, and turns
// the device's status record into the result of every call.

#include <atomic>
#include <functional>
#include <memory>

#include "platform/com/ComPtr.h"
#include "platform/com/OleObject.h"
#include "platform/com/Persist.h"
#include "platform/com/ProvideClassInfo.h"
#include "platform/com/SupportErrorInfo.h"
#include "platform/com/TypeInfo.h"
#include "platform/com/UnknownImpl.h"
#include "zavlib/client/IZAV.h"
#include "zavlib/devices/Device.h"
#include "zavlib/status/DeviceStatus.h"

// The interfaces of the object and the identifiers each answers; IUnknown is the inner
// unknown's (below). IDispatch, IZAV and ISupportErrorInfo are implemented in ZAV.cpp, the
// interfaces a container uses in ZAVContainer.cpp.
class CZAV final
    : public CInterfaceMap<
          ComInterface<IZAV, IID_IZAV, IID_IDispatch>,
          ComInterface<ISupportErrorInfo, IID_ISupportErrorInfo>,
          ComInterface<IProvideClassInfo2, IID_IProvideClassInfo2, IID_IProvideClassInfo>,
          ComInterface<IOleObject, IID_IOleObject>,
          ComInterface<IPersistStreamInit, IID_IPersistStreamInit, IID_IPersist>> {
  public:
    //! Makes the device the object uses in user mode (the USB generator by default).
    using DeviceFactory = std::function<std::unique_ptr<IDevice>(DeviceStatus*)>;

    //! Creates an object, aggregated when `outer` is not null (then `iid` must be
    //! IID_IUnknown), and returns its `iid` interface.
    static HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object);
    //! The same with another user-mode device.
    static HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object,
                                  DeviceFactory makeDevice);

    //! Miscellaneous status of the control's content aspect.
    static constexpr DWORD kMiscStatus = OLEMISC_SETCLIENTSITEFIRST | OLEMISC_INVISIBLEATRUNTIME |
                                         OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_INSIDEOUT |
                                         OLEMISC_CANTLINKINSIDE | OLEMISC_RECOMPOSEONRESIZE;
    //! The control's extent: 32 x 32 pixels.
    static constexpr SIZEL kExtent{PixelToHiMetric(32), PixelToHiMetric(32)};

    // IUnknown: through the controlling unknown.
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IDispatch, served from the type library.
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID iid, OLECHAR** names, UINT count, LCID lcid,
                          DISPID* dispids) override;
    HRESULT Invoke(DISPID dispid, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepinfo, UINT* argError) override;

    // IZAV
    HRESULT get_RandInt32(LONG* RandInt32) override;
    HRESULT get_RandUniform(double* RandUniform) override;
    HRESULT get_RandNormal(double* pVal) override;
    HRESULT get_RandBytes(LONG length, VARIANT* RandBytes) override;
    HRESULT Clear() override;
    HRESULT Reset() override;
    HRESULT get_DeviceId(BSTR* devId) override;
    HRESULT get_RuntimeInfo(VARIANT* RuntimeInfo) override;
    HRESULT Diagnostics(LONG dxCode, VARIANT* dxInfo) override;

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override;

    // IProvideClassInfo2
    HRESULT GetClassInfo(ITypeInfo** info) override;
    HRESULT GetGUID(DWORD guidKind, GUID* guid) override;

    // IOleObject
    HRESULT SetClientSite(IOleClientSite* site) override;
    HRESULT GetClientSite(IOleClientSite** site) override;
    HRESULT Close(DWORD saveOption) override;
    HRESULT GetUserClassID(CLSID* clsid) override;
    HRESULT SetExtent(DWORD drawAspect, SIZEL* size) override;
    HRESULT GetExtent(DWORD drawAspect, SIZEL* size) override;
    HRESULT GetMiscStatus(DWORD aspect, DWORD* status) override;

    // IPersistStreamInit: the extent's width and height ("_cx", "_cy").
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT IsDirty() override;
    HRESULT Load(IStream* stream) override;
    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    HRESULT GetSizeMax(uint64_t* size) override;
    HRESULT InitNew() override;

  private:
    //! The object's own identity and reference count, which an aggregate's outer object
    //! holds; when not aggregated it is also the controlling unknown.
    class CInnerUnknown final : public IUnknown {
      public:
        explicit CInnerUnknown(CZAV* pOwner) : m_pOwner(pOwner) {}
        HRESULT QueryInterface(REFIID iid, void** object) override;
        ULONG AddRef() override;
        ULONG Release() override;

      private:
        CZAV* m_pOwner;
    };

    CZAV(IUnknown* outer, DeviceFactory makeDevice);
    ~CZAV();
    CZAV(const CZAV&) = delete;
    CZAV& operator=(const CZAV&) = delete;

    HRESULT FinalConstruct();
    void FinalRelease();

    //! S_OK when the status record holds ZAV_S_OK, else its code with an error object.
    HRESULT Report() const;
    //! An error of the call itself, with its own message; the status record is untouched.
    static HRESULT ReportImmediate(int32_t code);
    //! E_OUTOFMEMORY for a result that cannot be allocated.
    static HRESULT ReportNoMemory();
    //! The container's ambient UserMode; true without a site or a readable boolean.
    bool IsUserMode() const;
    //! Puts the placeholder in place of the current device.
    void UsePlaceholder();

    std::unique_ptr<IDevice> m_pDevice;  // never null after construction
    DeviceStatus m_status;               // the device holds a pointer to it

    DeviceFactory m_makeDevice;
    CInnerUnknown m_innerUnknown;
    IUnknown* m_pControllingUnknown;  // the outer object, or m_innerUnknown
    std::atomic<ULONG> m_nRefs{0};
    CComPtr<IOleClientSite> m_spClientSite;
    SIZEL m_sizeExtent = kExtent;
    SIZEL m_sizeNatural = kExtent;
    bool m_bAutoSize = true;
    bool m_bRequiresSave = false;
};
