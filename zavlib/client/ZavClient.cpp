/*
 * Wraps the generator object for C++ callers. The constructor activates the object and keeps its
 * IZAV pointer, and each method forwards one interface call. Check turns any failing HRESULT into
 * a CZavError whose text comes from DescribeZavFailure. Array results arrive as variants, and
 * CopyArray copies them into vectors, so callers never touch a SAFEARRAY.
 */
#include "zavlib/client/ZavClient.h"

#include <algorithm>
#include <cstring>

#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Ole.h"
#include "platform/com/ResultText.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"

namespace {

// Only failure codes throw; a success code other than S_OK passes as success.
void Check(HRESULT hr) {
    if (FAILED(hr)) {
        throw CZavError(hr, DescribeZavFailure(hr));
    }
}

// Copies the elements of a one-dimensional array variant of the expected type.
template <typename T>
void CopyArray(const VARIANT& v, VARTYPE type, std::vector<T>& out) {
    out.clear();
    // A negative count means the variant does not hold the expected array, and out is already
    // empty at that point. RuntimeInfo, for example, expects VT_R4.
    const int64_t count = VectorLength(v, type);
    if (count < 0) {
        throw CZavError(E_UNEXPECTED, "the generator object returned no array of the right type");
    }
    void* data = nullptr;
    // If access fails, Check throws and out stays empty.
    Check(SafeArrayAccessData(v.parray, &data));
    const auto* first = static_cast<const T*>(data);
    out.assign(first, first + count);
    SafeArrayUnaccessData(v.parray);
}

}  // namespace

std::string DescribeZavFailure(HRESULT hr) {
    // The error object comes first because the generator object puts the code's message there.
    // Only without one do the result's own text and any activation reason serve.
    if (std::string description = TakeErrorDescription(); !description.empty()) {
        return description;
    }
    std::string text = DescribeResult(hr);
    if (const char* why = CoLastActivationError(); why != nullptr && *why != '\0') {
        text += std::string(": ") + why;
    }
    return text;
}

CZavClient::CZavClient() {
    CComPtr<IUnknown> unknown;
    // Activation, running and the interface query happen in this order, and the first failure
    // throws. A client that finishes construction therefore holds the pointer from a successful
    // query.
    Check(CoCreateInstance(CLSID_ZAV, nullptr, kClassContext, IID_IUnknown, unknown.Out()));
    Check(OleRun(unknown.Get()));
    Check(unknown.QueryInterface(IID_IZAV, m_zav));
}

int32_t CZavClient::RandInt32() {
    LONG value = 0;
    Check(m_zav->get_RandInt32(&value));
    return value;
}

double CZavClient::RandUniform() {
    double value = 0;
    Check(m_zav->get_RandUniform(&value));
    return value;
}

double CZavClient::RandNormal() {
    double value = 0;
    Check(m_zav->get_RandNormal(&value));
    return value;
}

void CZavClient::Clear() {
    Check(m_zav->Clear());
}

void CZavClient::Reset() {
    Check(m_zav->Reset());
}

std::string CZavClient::DeviceId() {
    CComBSTR id;
    Check(m_zav->get_DeviceId(id.Receive()));
    return id.ToUtf8();
}

std::vector<float> CZavClient::RuntimeInfo() {
    CVariant v;
    Check(m_zav->get_RuntimeInfo(&v));
    std::vector<float> floats;
    CopyArray(v.Get(), VT_R4, floats);
    return floats;
}

// On a failing call, Check throws before CopyArray, so `bytes` keeps its old contents; only a
// reply of the wrong type leaves it emptied.
void CZavClient::RandBytes(LONG length, std::vector<uint8_t>& bytes) {
    CVariant v;
    Check(m_zav->get_RandBytes(length, &v));
    CopyArray(v.Get(), VT_UI1, bytes);
}

std::vector<uint8_t> CZavClient::Diagnostics(LONG code) {
    CVariant v;
    Check(m_zav->Diagnostics(code, &v));
    std::vector<uint8_t> reply;
    CopyArray(v.Get(), VT_UI1, reply);
    return reply;
}
