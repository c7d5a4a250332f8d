/*
 * Implements one-dimensional safe arrays as heap blocks derived from SAFEARRAY, each with its
 * element storage in a vector. SafeArrayCreateVector allocates a block and hands out its base
 * pointer; SafeArrayDestroy turns that pointer back into the block and frees it, but refuses while
 * cLocks is nonzero. Lock and AccessData raise cLocks, and Unlock and UnaccessData lower it, so
 * each access must be undone before Destroy succeeds.
 */
#include "platform/com/SafeArray.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace {

// The descriptor handed out together with the storage it describes. Every SAFEARRAY in the
// process is the base of one of these, so the downcast in Owner() is sound.
struct SafeArrayBlock : SAFEARRAY {
    std::vector<std::byte> storage;
};

SafeArrayBlock* Owner(SAFEARRAY* psa) {
    return static_cast<SafeArrayBlock*>(psa);
}

// A size of 0 marks any type other than VT_UI1 and VT_R4 as unsupported, which creation rejects.
ULONG ElementSize(VARTYPE vt) {
    switch (vt) {
        case VT_UI1:
            return 1;
        case VT_R4:
            return 4;
        default:
            return 0;
    }
}

// Lock refuses a nesting deeper than 65535 with E_UNEXPECTED.
constexpr ULONG kMaxLocks = std::numeric_limits<USHORT>::max();

}  // namespace

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    const ULONG size = ElementSize(vt);
    if (size == 0 || lLbound != 0) {
        return nullptr;
    }
    try {
        auto block = std::make_unique<SafeArrayBlock>();
        // The count is widened to size_t before it is multiplied. resize zero-fills the bytes,
        // which is what makes a new vector zeroed.
        block->storage.resize(std::size_t{cElements} * size);
        block->cDims = 1;
        block->fFeatures = FADF_HAVEVARTYPE;
        block->cbElements = size;
        block->cLocks = 0;
        // An empty vector gets a null pvData instead of the data pointer of an empty vector.
        block->pvData = cElements != 0 ? block->storage.data() : nullptr;
        block->rgsabound[0] = SAFEARRAYBOUND{cElements, lLbound};
        block->vt = vt;
        // Ownership passes to the caller; only SafeArrayDestroy takes it back.
        return block.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (psa == nullptr) {
        return E_INVALIDARG;
    }
    if (psa->cLocks != 0) {
        return DISP_E_ARRAYISLOCKED;
    }
    // Deleting through the derived type frees the descriptor and its storage together.
    std::unique_ptr<SafeArrayBlock> owned(Owner(psa));
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
    if (ppsaOut == nullptr) {
        return E_INVALIDARG;
    }
    *ppsaOut = nullptr;
    // The output was already nulled, so this failure also leaves *ppsaOut null.
    if (psa == nullptr) {
        return E_INVALIDARG;
    }
    SAFEARRAY* copy =
        SafeArrayCreateVector(psa->vt, psa->rgsabound[0].lLbound, psa->rgsabound[0].cElements);
    // Every null from creation is reported as E_OUTOFMEMORY.
    if (copy == nullptr) {
        return E_OUTOFMEMORY;
    }
    // An empty source has null pvData and nothing to copy; the copy starts with no locks whatever
    // the source holds.
    if (psa->pvData != nullptr) {
        std::memcpy(copy->pvData, psa->pvData,
                    std::size_t{psa->rgsabound[0].cElements} * psa->cbElements);
    }
    *ppsaOut = copy;
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
    if (psa == nullptr) {
        return E_INVALIDARG;
    }
    if (psa->cLocks >= kMaxLocks) {
        return E_UNEXPECTED;
    }
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
    if (psa == nullptr) {
        return E_INVALIDARG;
    }
    if (psa->cLocks == 0) {
        return E_UNEXPECTED;
    }
    --psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (ppvData == nullptr) {
        return E_INVALIDARG;
    }
    *ppvData = nullptr;
    // The lock is taken through SafeArrayLock, so a null array or too many locks fail here and
    // *ppvData stays null.
    const HRESULT hr = SafeArrayLock(psa);
    if (SUCCEEDED(hr)) {
        *ppvData = psa->pvData;
    }
    return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
    return SafeArrayUnlock(psa);
}

UINT SafeArrayGetDim(SAFEARRAY* psa) {
    return psa != nullptr ? psa->cDims : 0;
}

UINT SafeArrayGetElemsize(SAFEARRAY* psa) {
    return psa != nullptr ? psa->cbElements : 0;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    if (psa == nullptr || pvt == nullptr) {
        return E_INVALIDARG;
    }
    *pvt = psa->vt;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
    if (psa == nullptr || plLbound == nullptr) {
        return E_INVALIDARG;
    }
    // Only dimension 1 exists.
    if (nDim != 1) {
        return DISP_E_BADINDEX;
    }
    *plLbound = psa->rgsabound[0].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
    if (psa == nullptr || plUbound == nullptr) {
        return E_INVALIDARG;
    }
    if (nDim != 1) {
        return DISP_E_BADINDEX;
    }
    // Summed in int64_t: lower bound 0 and 0 elements give 0 + 0 - 1 = -1 instead of wrapping in
    // unsigned arithmetic, and 3 elements give 2.
    const SAFEARRAYBOUND& bound = psa->rgsabound[0];
    *plUbound = static_cast<LONG>(static_cast<int64_t>(bound.lLbound) + bound.cElements - 1);
    return S_OK;
}
