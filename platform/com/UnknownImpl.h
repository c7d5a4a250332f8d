#pragma once

// IUnknown as the objects of this layer and of its servers implement it: QueryInterface
// over a list of the interfaces an object implements, and an atomic reference count that
// deletes the object with its last reference.
//
//     class CMemoryStream final
//         : public CUnknownImpl<ComInterface<IStream, IID_IStream, IID_ISequentialStream>> {
//         ... the methods of IStream ...
//     };
//
// Objects that count in another way (class objects that live as long as their module,
// objects inside another object's lifetime) derive from CQueryInterfaceImpl and write their
// AddRef and Release themselves; an aggregatable object uses CInterfaceMap's look-up from its
// own inner unknown.

#include <atomic>
#include <tuple>

#include "platform/com/ComTypes.h"
#include "platform/com/Guid.h"
#include "platform/com/Unknown.h"

//! One interface an object implements, with the identifiers it answers by it: the
//! interface's own and those of the bases it serves, e.g.
//! ComInterface<IStream, IID_IStream, IID_ISequentialStream>.
template <class Interface, const IID&... iids>
struct ComInterface {
    using Type = Interface;
    static bool Answers(REFIID iid) { return ((iid == iids) || ...); }
};

//! An atomic reference count that starts with its creator's reference.
class CRefCount {
  public:
    //! The references after adding one.
    ULONG Add() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    //! The references left after dropping one; the owner deletes the object at zero.
    ULONG Drop() { return m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1; }

  private:
    std::atomic<ULONG> m_refs{1};
};

//! Derives from the listed interfaces and finds them by identifier.
template <class... Entries>
class CInterfaceMap : public Entries::Type... {
  protected:
    //! The first listed interface: the object's identity, handed out for IUnknown.
    using Primary = typename std::tuple_element_t<0, std::tuple<Entries...>>::Type;

    CInterfaceMap() = default;
    ~CInterfaceMap() = default;

    //! The interface `iid` of this object, without a reference; IUnknown is the primary
    //! interface (one pointer for every query). Null when the object does not answer `iid`.
    void* FindInterface(REFIID iid) {
        if (iid == IID_IUnknown) {
            return static_cast<Primary*>(this);
        }
        void* found = nullptr;
        (void)(FindIn<Entries>(iid, found) || ...);
        return found;
    }

  private:
    //! Sets `found` to this object's `Entry` interface when that answers `iid`.
    template <class Entry>
    bool FindIn(REFIID iid, void*& found) {
        if (!Entry::Answers(iid)) {
            return false;
        }
        found = static_cast<typename Entry::Type*>(this);
        return true;
    }
};

//! QueryInterface over the listed interfaces; the reference it adds is the derived class's
//! AddRef.
template <class... Entries>
class CQueryInterfaceImpl : public CInterfaceMap<Entries...> {
  public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = this->FindInterface(iid);
        if (*object == nullptr) {
            return E_NOINTERFACE;
        }
        static_cast<typename CQueryInterfaceImpl::Primary*>(this)->AddRef();
        return S_OK;
    }

  protected:
    CQueryInterfaceImpl() = default;
    ~CQueryInterfaceImpl() = default;
};

//! The whole IUnknown of an object made with new: QueryInterface over the listed
//! interfaces, and a count that starts with the creator's reference and deletes the object
//! with the last one.
template <class... Entries>
class CUnknownImpl : public CQueryInterfaceImpl<Entries...> {
  public:
    ULONG AddRef() override { return m_refs.Add(); }
    ULONG Release() override {
        const ULONG left = m_refs.Drop();
        if (left == 0) {
            delete this;
        }
        return left;
    }

  protected:
    CUnknownImpl() = default;
    virtual ~CUnknownImpl() = default;

  private:
    CRefCount m_refs;
};
