#include "ResultText.h"

#include <cstdio>

#include "Activation.h"
#include "Ole.h"

namespace {

struct ResultText {
    HRESULT hr;
    const char* text;
};

constexpr ResultText kTexts[] = {
    {S_OK, "success"},
    {S_FALSE, "success (false)"},
    {E_NOTIMPL, "not implemented"},
    {E_NOINTERFACE, "no such interface"},
    {E_POINTER, "invalid pointer"},
    {E_FAIL, "unspecified failure"},
    {E_UNEXPECTED, "unexpected failure"},
    {E_OUTOFMEMORY, "out of memory"},
    {E_ACCESSDENIED, "access denied"},
    {E_INVALIDARG, "invalid argument"},
    {CLASS_E_NOAGGREGATION, "the class cannot be aggregated"},
    {CLASS_E_CLASSNOTAVAILABLE, "the module does not serve the class"},
    {REGDB_E_READREGDB, "the class registry cannot be read"},
    {REGDB_E_WRITEREGDB, "the class registry cannot be written"},
    {REGDB_E_KEYMISSING, "no such registry key"},
    {REGDB_E_INVALIDVALUE, "no such registry value, or a value of the wrong type"},
    {REGDB_E_CLASSNOTREG, "the class is not registered"},
    {CO_E_NOTINITIALIZED, "the thread is not initialised"},
    {SELFREG_E_TYPELIB, "the type library cannot be registered"},
    {SELFREG_E_CLASS, "the classes cannot be registered"},
    {DISP_E_MEMBERNOTFOUND, "no such member"},
    {DISP_E_TYPEMISMATCH, "type mismatch"},
    {DISP_E_UNKNOWNNAME, "unknown name"},
    {DISP_E_BADVARTYPE, "invalid variant type"},
    {DISP_E_EXCEPTION, "the member raised an exception"},
    {DISP_E_BADINDEX, "index out of range"},
    {DISP_E_ARRAYISLOCKED, "the array is locked"},
    {DISP_E_BADPARAMCOUNT, "wrong number of arguments"},
    {CO_E_DLLNOTFOUND, "the server module cannot be loaded"},
    {CO_E_ERRORINDLL, "the server module has no class-object entry point"},
    {CO_E_CLASSSTRING, "the ProgID is not registered or names no class"},
    {STG_E_READFAULT, "the stream ends too early"},
    {STG_E_MEDIUMFULL, "the stream cannot grow"},
    {STG_E_INVALIDFUNCTION, "invalid stream operation"},
};

}  // namespace

std::string DescribeResult(HRESULT hr) {
    for (const ResultText& entry : kTexts) {
        if (entry.hr == hr) {
            return entry.text;
        }
    }
    char text[32];
    std::snprintf(text, sizeof text, "%s 0x%08X", FAILED(hr) ? "error" : "success",
                  static_cast<unsigned>(hr));
    return text;
}
