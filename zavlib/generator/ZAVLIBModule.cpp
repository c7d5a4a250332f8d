#include "zavlib/generator/ZAVLIBModule.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "zavlib/generator/TypeLibrary.h"

namespace {

// Built on first use and kept for the life of the process, as the objects' type
// information may be handed out to clients at any time.
ITypeLib* SharedTypeLib() {
    static ITypeLib* const s_lib = [] {
        ITypeLib* lib = nullptr;
        return SUCCEEDED(CreateTypeLibFromData(&ZavTypeLibData(), &lib)) ? lib : nullptr;
    }();
    return s_lib;
}

}  // namespace

CZAVLIBModule& CZAVLIBModule::Instance() {
    static CZAVLIBModule s_module;
    return s_module;
}

HRESULT CZAVLIBModule::GetTypeInfo(REFGUID guid, ITypeInfo** info) {
    if (info == nullptr) {
        return E_POINTER;
    }
    *info = nullptr;
    ITypeLib* lib = SharedTypeLib();
    return lib != nullptr ? lib->GetTypeInfoOfGuid(guid, info) : E_OUTOFMEMORY;
}

std::string CZAVLIBModule::ModulePath() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&CZAVLIBModule::ModulePath), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute(info.dli_fname, ec);
    return ec ? std::string() : path.lexically_normal().string();
}
