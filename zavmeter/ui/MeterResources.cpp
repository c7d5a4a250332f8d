#include "zavmeter/ui/MeterResources.h"

#include <gio/gio.h>

#include <optional>

#include "platform/file/AtomicFile.h"

extern "C" GResource* zavmeter_get_resource();

namespace {

constexpr const char* kRoot = "/zavmeter";

//! A new file for every write, with the mode any new file gets.
constexpr zav::file::AtomicFileOptions kPageWrite{false, false, std::nullopt};

//! A file name as GLib shows it in a message.
std::string DisplayName(const std::string& path) {
    gchar* name = g_filename_display_name(path.c_str());
    std::string shown(name);
    g_free(name);
    return shown;
}

//! What went wrong, in the words GLib's g_file_set_contents uses for the same step.
std::string FailureMessage(const zav::file::CAtomicFile& file) {
    const std::string temp = "“" + DisplayName(file.TempPath()) + "”";
    const std::string why = file.ErrorText();
    switch (file.FailedStep()) {
        case zav::file::AtomicFileStep::Create:
            return "Failed to create file " + temp + ": " + why;
        case zav::file::AtomicFileStep::Write:
            return "Failed to write file " + temp + ": write() failed: " + why;
        case zav::file::AtomicFileStep::Sync:
            return "Failed to write file " + temp + ": fsync() failed: " + why;
        case zav::file::AtomicFileStep::Rename:
            return "Failed to rename file " + temp + " to “" + DisplayName(file.Target()) +
                   "”: g_rename() failed: " + why;
        case zav::file::AtomicFileStep::Close:
        case zav::file::AtomicFileStep::None:
            break;
    }
    return why;
}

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
    // under that name in a shared temporary folder is never written through. Not synced:
    // the page is written again at every click.
    zav::file::CAtomicFile file(path, kPageWrite);
    if (!file.Write(page)) {
        error = FailureMessage(file);
        return false;
    }
    return true;
}
