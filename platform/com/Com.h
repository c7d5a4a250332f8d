#pragma once

// Everything a client of our component object model includes: result codes, identifiers,
// strings, variants, safe arrays, error objects, dispatch and type information, activation
// and the embedding interfaces.

#include "Activation.h"
#include "Bstr.h"
#include "ClassFactory.h"
#include "ComPtr.h"
#include "ComTypes.h"
#include "Dispatch.h"
#include "ErrorInfo.h"
#include "Guid.h"
#include "Ole.h"
#include "ResultText.h"
#include "SafeArray.h"
#include "TypeInfo.h"
#include "Unknown.h"
#include "Variant.h"
