#pragma once

// The server module: counts the objects and locks that keep the library in use, holds the
// type library for the objects' dispatch and class information, and knows its own file.

#include <atomic>
#include <string>

#include "platform/com/ComTypes.h"
#include "platform/com/TypeInfo.h"

class CZAVLIBModule {
  public:
    //! The one module of the library.
    static CZAVLIBModule& Instance();

    //! An object or a server lock begins or ends.
    void Lock() { ++m_nLocks; }
    void Unlock() { --m_nLocks; }
    LONG GetLockCount() const { return m_nLocks.load(); }

    //! The type information of `guid` (the interface IZAV or the class ZAV) from the
    //! library's type library, with one reference for the caller.
    HRESULT GetTypeInfo(REFGUID guid, ITypeInfo** info);

    //! The absolute path of the loaded library file; empty when it cannot be found.
    static std::string ModulePath();

  private:
    CZAVLIBModule() = default;

    std::atomic<LONG> m_nLocks{0};
};
