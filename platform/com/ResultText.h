#pragma once

// Short English texts for result codes, for messages that a person reads.

#include <string>

#include "platform/com/ComTypes.h"

//! A short lower-case text for a result code of this layer ("access denied", "the class
//! registry cannot be written"). A code without a text of its own reads as
//! "error 0x8004440A" when it fails and as "success 0x00040000" when it succeeds.
std::string DescribeResult(HRESULT hr);
