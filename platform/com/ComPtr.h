#pragma once

// An owning interface pointer: holds one reference and releases it when it goes.

#include <utility>

#include "platform/com/Guid.h"
#include "platform/com/Unknown.h"

template <typename T>
class CComPtr {
  public:
    CComPtr() = default;
    //! Takes a new reference to `p`.
    explicit CComPtr(T* p) : m_p(p) {
        if (m_p != nullptr) {
            m_p->AddRef();
        }
    }
    CComPtr(const CComPtr& other) : CComPtr(other.m_p) {}
    CComPtr(CComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    CComPtr& operator=(CComPtr other) noexcept {
        std::swap(m_p, other.m_p);
        return *this;
    }
    ~CComPtr() { Release(); }

    //! Takes over a reference the caller already owns (an out-parameter's result).
    static CComPtr Adopt(T* p) {
        CComPtr result;
        result.m_p = p;
        return result;
    }

    void Release() {
        if (T* p = std::exchange(m_p, nullptr)) {
            p->Release();
        }
    }
    //! Hands the reference to the caller.
    T* Detach() { return std::exchange(m_p, nullptr); }

    //! For out-parameters: releases what is held and gives the slot to fill.
    T** operator&() {
        Release();
        return &m_p;
    }
    //! The same slot for out-parameters typed void**.
    void** Out() {
        Release();
        return reinterpret_cast<void**>(&m_p);
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    //! Queries another interface of the object into `other`.
    template <typename U>
    HRESULT QueryInterface(REFIID iid, CComPtr<U>& other) const {
        return m_p->QueryInterface(iid, other.Out());
    }

  private:
    T* m_p = nullptr;
};
