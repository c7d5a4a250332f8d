#pragma once

// Every write to a class-registry store goes through a transaction: load the store, change it
// in memory, save it in one atomic replacement of the file. Writers of one store are
// serialised: the threads of a process by a mutex, processes by a lock on the file
// "<store>.lock" beside the store. A store that is a symbolic link is written through to the
// file it names, whose mode is kept.

#include <memory>
#include <string>

#include "platform/com/RegistryPaths.h"
#include "platform/com/RegistryTree.h"

namespace zav::reg {

class CStoreLock;

//! Load, change, save: a set of changes to one store written in one atomic save. The store
//! stays locked against its other writers, in this process and in others, from Begin to
//! Commit or Rollback (the lock is recursive within a thread, so a thread must not write the
//! same store outside its own open transaction: Commit would replace that write).
class CRegistryTransaction {
  public:
    CRegistryTransaction();
    ~CRegistryTransaction();
    CRegistryTransaction(const CRegistryTransaction&) = delete;
    CRegistryTransaction& operator=(const CRegistryTransaction&) = delete;

    //! Locks and loads the store of `scope` (User or Machine; Merged is E_INVALIDARG). A
    //! missing store file is an empty tree; an unreadable or corrupt one is REGDB_E_READREGDB
    //! and no transaction is open. A lock that cannot be taken (the folder or the lock file
    //! cannot be created) is E_ACCESSDENIED or REGDB_E_WRITEREGDB.
    RegResult Begin(RegistryScope scope);
    //! Writes the tree to a new file next to the store and renames it over the store (over
    //! the file a linked store names, with that file's mode).
    //! E_ACCESSDENIED when the folder is not writable, REGDB_E_WRITEREGDB on other failures;
    //! the store file is unchanged then. The transaction ends either way.
    RegResult Commit();
    //! Ends the transaction without saving.
    void Rollback();

    bool IsOpen() const { return m_lock != nullptr; }
    CRegistryTree& Tree() { return m_tree; }
    const std::string& Path() const { return m_path; }
    const std::string& LastError() const { return m_error; }

  private:
    std::unique_ptr<CStoreLock> m_lock;
    CRegistryTree m_tree;
    std::string m_path;
    std::string m_target;  //!< the file that is replaced: the store, or what its link names
    std::string m_error;
};

}  // namespace zav::reg
