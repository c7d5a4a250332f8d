#pragma once

// Everything a client of our component object model includes: result codes, identifiers,
// strings, variants, safe arrays, error objects, dispatch and type information, activation
// and the embedding interfaces.

#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ComTypes.h"
#include "platform/com/Dispatch.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Guid.h"
#include "platform/com/Ole.h"
#include "platform/com/ResultText.h"
#include "platform/com/SafeArray.h"
#include "platform/com/TypeInfo.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
