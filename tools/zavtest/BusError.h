#pragma once

#include <string_view>

//! From now on a SIGBUS, which is what touching a page of a mapped file beyond its new end
//! raises after the file shrank, writes `message` to stderr and ends the process at once
//! with `status`. Another call replaces the message.
void ExitOnBusError(std::string_view message, int status);
