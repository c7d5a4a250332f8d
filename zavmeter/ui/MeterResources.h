#pragma once

#include <string>

//! The program's embedded resources (compiled in with glib-compile-resources): the page,
//! its script, its images and the documentation page, by path, such as "/PNG/START.PNG".
//! Returns false when there is no such resource.
bool MeterResource(const std::string& path, std::string& bytes);

//! The resource path of the meter's page and of the documentation page.
inline constexpr const char* kPageResource = "/HTML/ZAVmeter.htm";
inline constexpr const char* kDocumentationResource = "/HTML/ZAVmeterDoc.html";

//! Writes the documentation page, byte for byte, to `path` (replacing the file in one
//! step). False with a message on failure.
bool WriteDocumentationPage(const std::string& path, std::string& error);
