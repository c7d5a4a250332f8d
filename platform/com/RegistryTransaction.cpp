/*
 * Runs a write to one store as Begin, changes through Tree(), then Commit or Rollback. Begin takes
 * the store lock and loads the file into m_tree. IsOpen rests only on m_lock, which Begin sets
 * last, so a failed lock or load leaves no transaction open.
 */
#include "platform/com/RegistryTransaction.h"

#include <utility>

#include "platform/com/RegistryStore.h"
#include "platform/com/StoreFile.h"
#include "platform/com/StoreLock.h"

namespace zav::reg {

CRegistryTransaction::CRegistryTransaction() = default;

CRegistryTransaction::~CRegistryTransaction() {
    // Drops the lock and any unsaved tree; a transaction still open is never saved here.
    Rollback();
}

RegResult CRegistryTransaction::Begin(RegistryScope scope) {
    // An earlier open transaction is ended first, and its unsaved changes are discarded.
    Rollback();
    m_error.clear();
    if (scope == RegistryScope::Merged) {
        m_error = "the merged view cannot be written";
        return E_INVALIDARG;
    }
    m_path = StorePath(scope);
    if (m_path.empty()) {
        m_error = "no registry store path (neither XDG_DATA_HOME nor HOME is set)";
        return E_FAIL;
    }
    // A linked store is written where its link points, so that the link stays a link.
    m_target = ResolveStoreLinks(m_path);
    auto lock = std::make_unique<CStoreLock>();
    if (const RegResult hr = lock->Acquire(m_target, m_path, m_error); hr != S_OK) {
        return hr;
    }
    if (const RegResult hr = LoadStore(m_path, m_tree, m_error); hr != S_OK) {
        return hr;
    }
    // Only now does the lock become the transaction's; on an earlier return the local pointer
    // frees it.
    m_lock = std::move(lock);
    return S_OK;
}

RegResult CRegistryTransaction::Commit() {
    if (!IsOpen()) {
        m_error = "no transaction is open";
        return E_FAIL;
    }
    const RegResult hr = SaveStore(m_target, m_path, m_tree, m_error);
    // Runs whether or not the save succeeded, so the lock is released in both cases.
    Rollback();
    return hr;
}

void CRegistryTransaction::Rollback() {
    m_lock.reset();
    m_tree = CRegistryTree();
}
}  // namespace zav::reg
