#include "MeterResources.h"

#include <gio/gio.h>

extern "C" GResource* zavmeter_get_resource();

namespace {

constexpr const char* kRoot = "/zavmeter";

}  // namespace

bool MeterResource(const std::string& path, std::string& bytes) {
    GBytes* data = g_resource_lookup_data(zavmeter_get_resource(), (kRoot + path).c_str(),
                                          G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (data == nullptr) {
        return false;
    }
    gsize size = 0;
    const auto* p = static_cast<const char*>(g_bytes_get_data(data, &size));
    bytes.assign(p, size);
    g_bytes_unref(data);
    return true;
}

bool WriteDocumentationPage(const std::string& path, std::string& error) {
    std::string page;
    if (!MeterResource(kDocumentationResource, page)) {
        error = "The documentation page is missing from this program.";
        return false;
    }
    // Written to a new file that then takes the name: a file or link of someone else
    // under that name in a shared temporary folder is never written through.
    GError* failure = nullptr;
    if (!g_file_set_contents(path.c_str(), page.data(), static_cast<gssize>(page.size()),
                             &failure)) {
        error = failure->message;
        g_error_free(failure);
        return false;
    }
    return true;
}
