// zavread.cpp: writes N random bytes of the generator to standard output.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Com.h"
#include "IZAV.h"
#include "ZavGeneration.h"

// The text of a failed call: the description of the error object it left, else the
// code's own text.
static std::string ErrorText(HRESULT hr) {
    const std::string description = TakeErrorDescription();
    return description.empty() ? DescribeResult(hr) : description;
}

static int Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "zavread: %s: %s\n", what, ErrorText(hr).c_str());
    return 1;
}

static int ReadBytes(unsigned long long count) {
    CComPtr<IZAV> zav;
    HRESULT hr = CoCreateInstance(CLSID_ZAV, nullptr, CLSCTX_ALL, IID_IZAV, zav.Out());
    if (SUCCEEDED(hr)) {
        hr = OleRun(zav.Get());
    }
    if (FAILED(hr)) {
        return Fail("cannot create the generator object", hr);
    }

    // One call reads at most the largest read of the device's generation.
    CComBSTR id;
    hr = zav->get_DeviceId(id.Receive());
    if (FAILED(hr)) {
        return Fail("DeviceId", hr);
    }
    const int32_t largest = LargestReadOfDevice(id.ToUtf8());

    while (count > 0) {
        const LONG length =
            count < static_cast<unsigned>(largest) ? static_cast<LONG>(count) : largest;
        CVariant bytes;
        hr = zav->get_RandBytes(length, &bytes);
        if (FAILED(hr)) {
            return Fail("RandBytes", hr);
        }
        void* data = nullptr;
        SafeArrayAccessData(bytes.Get().parray, &data);
        const size_t written = std::fwrite(data, 1, static_cast<size_t>(length), stdout);
        SafeArrayUnaccessData(bytes.Get().parray);
        if (written != static_cast<size_t>(length)) {
            std::perror("zavread: cannot write");
            return 1;
        }
        count -= static_cast<unsigned long long>(length);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    char* end = nullptr;
    const unsigned long long count = argc == 2 ? std::strtoull(argv[1], &end, 10) : 0;
    if (argc != 2 || end == argv[1] || *end != '\0') {
        std::fprintf(stderr, "usage: zavread BYTES\n");
        return 2;
    }
    CoInitialize(nullptr);
    const int status = ReadBytes(count);  // the object is released before the runtime ends
    CoUninitialize();
    return status;
}
