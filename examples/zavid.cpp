// zavid.cpp: prints the generator's identity and ten random bytes.
#include <cstdio>
#include <string>

#include "Com.h"
#include "IZAV.h"

// The text of the thread's error object, or "".
static std::string LastError() {
    CComPtr<IErrorInfo> info;
    BSTR text = nullptr;
    // No error object, a failed description or a null text each give "", so the printed line then
    // ends right after the code.
    if (GetErrorInfo(0, &info) != S_OK || FAILED(info->GetDescription(&text)) || !text) {
        return "";
    }
    std::string result = Utf16ToUtf8(text);
    // The caller owns the text that GetDescription returns, so it is freed once it has been
    // copied.
    SysFreeString(text);
    return result;
}

int main() {
    CoInitialize(nullptr);
    CLSID clsid;
    CComPtr<IZAV> zav;
    HRESULT hr = CLSIDFromProgID(u"ZAVLIB.ZAV", &clsid);
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IZAV, zav.Out());
    }
    if (FAILED(hr)) {
        std::printf("cannot create ZAVLIB.ZAV: %s\n", DescribeResult(hr).c_str());
        return 1;
    }
    OleRun(zav.Get());
    BSTR id = nullptr;
    hr = zav->get_DeviceId(&id);
    // Printed whether the call succeeded or failed: the code in eight hex digits, then the
    // thread's error text.
    std::printf("DeviceId \"%s\": 0x%08X %s\n", Utf16ToUtf8(id).c_str(), unsigned(hr),
                LastError().c_str());
    SysFreeString(id);
    VARIANT bytes;
    // Starting empty lets the VariantClear below run on both branches.
    VariantInit(&bytes);
    hr = zav->get_RandBytes(10, &bytes);
    if (SUCCEEDED(hr)) {
        unsigned char* data = nullptr;
        SafeArrayAccessData(bytes.parray, reinterpret_cast<void**>(&data));
        for (int i = 0; i < 10; ++i) {
            std::printf("%02X ", data[i]);
        }
        std::printf("\n");
        SafeArrayUnaccessData(bytes.parray);
    } else {
        std::printf("RandBytes: 0x%08X %s\n", unsigned(hr), LastError().c_str());
    }
    VariantClear(&bytes);
    // Released before CoUninitialize so the object ends while the runtime is still up.
    zav.Release();
    CoUninitialize();
}
