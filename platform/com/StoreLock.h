#pragma once

// The lock that serialises the writers of one class-registry store. Internal to the registry.

#include <string>

#include "platform/com/ComTypes.h"

namespace zav::reg {

//! The writers' lock of one store: a recursive mutex for the threads of this process and an
//! exclusive lock on "<target>.lock" for other processes, held from Acquire to destruction.
//! A thread that already holds the lock of a store takes it again without waiting.
class CStoreLock {
  public:
    CStoreLock() = default;
    ~CStoreLock();
    CStoreLock(const CStoreLock&) = delete;
    CStoreLock& operator=(const CStoreLock&) = delete;

    //! Waits for the lock of the store file `target`, creating its folder and lock file
    //! when missing. On failure (E_ACCESSDENIED or REGDB_E_WRITEREGDB, `error` naming
    //! `shownPath`) nothing is held.
    HRESULT Acquire(const std::string& target, const std::string& shownPath, std::string& error);

    struct State;  //!< per store file; defined in StoreFile.cpp

  private:
    State* m_state = nullptr;
};

}  // namespace zav::reg
