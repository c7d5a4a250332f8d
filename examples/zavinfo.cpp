// zavinfo.cpp: prints the generator's identity and its 17 running statistics.
#include <cstdio>
#include <string>

#include "Com.h"
#include "IZAV.h"

// The text of a failed call: the description of the error object it left, else the
// code's own text.
static std::string ErrorText(HRESULT hr) {
    const std::string description = TakeErrorDescription();
    return description.empty() ? DescribeResult(hr) : description;
}

static int Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "zavinfo: %s: %s\n", what, ErrorText(hr).c_str());
    return 1;
}

static int PrintIdentity() {
    CComPtr<IZAV> zav;
    HRESULT hr = CoCreateInstance(CLSID_ZAV, nullptr, CLSCTX_ALL, IID_IZAV, zav.Out());
    if (SUCCEEDED(hr)) {
        hr = OleRun(zav.Get());
    }
    if (FAILED(hr)) {
        return Fail("cannot create the generator object", hr);
    }

    CComBSTR id;
    hr = zav->get_DeviceId(id.Receive());
    if (FAILED(hr)) {
        return Fail("DeviceId", hr);
    }
    std::printf("DeviceId        %s\n", id.ToUtf8().c_str());

    CVariant info;
    hr = zav->get_RuntimeInfo(&info);
    if (FAILED(hr)) {
        return Fail("RuntimeInfo", hr);
    }
    const int64_t count = VectorLength(info.Get(), VT_R4);
    void* data = nullptr;
    if (count < 0 || FAILED(SafeArrayAccessData(info.Get().parray, &data))) {
        return Fail("RuntimeInfo", E_UNEXPECTED);
    }
    const float* figures = static_cast<const float*>(data);
    for (int64_t i = 0; i < count; ++i) {
        std::printf("RuntimeInfo[%02d] %f\n", static_cast<int>(i), figures[i]);
    }
    SafeArrayUnaccessData(info.Get().parray);
    return 0;
}

int main() {
    CoInitialize(nullptr);
    const int status = PrintIdentity();  // the object is released before the runtime ends
    CoUninitialize();
    return status;
}
