/*
 * Null-tolerant wrappers over AddRef and Release that forward to the interface and return 0 for a
 * null pointer.
 */
#include "platform/com/Unknown.h"

ULONG ComAddRef(IUnknown* p) {
    return p != nullptr ? p->AddRef() : 0;
}

ULONG ComRelease(IUnknown* p) {
    return p != nullptr ? p->Release() : 0;
}
