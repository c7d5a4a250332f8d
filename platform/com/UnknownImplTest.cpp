/*
 * Tests the IUnknown implementation of UnknownImpl.h through two objects: one that takes
 * CUnknownImpl's atomic count and deletes itself, and one that derives from CQueryInterfaceImpl
 * and counts by itself. The tests check which identifiers QueryInterface answers and with which
 * pointer, that each successful query adds a reference and each failed one adds none, and that the
 * count starts at the creator's one. They also check that concurrent AddRef/Release pairs leave
 * the count unchanged and that the last Release reports 0 and destroys the object.
 */
#include "platform/com/UnknownImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/com/ClassFactory.h"
#include "platform/com/OleObject.h"
#include "platform/com/Persist.h"
#include "platform/com/Stream.h"

namespace {

// An object with two interfaces, one of which also answers for its base; it tells when it
// is destroyed.
class CTwoInterfaces final
    : public CUnknownImpl<ComInterface<IStream, IID_IStream, IID_ISequentialStream>,
                          ComInterface<IPersist, IID_IPersist>> {
  public:
    explicit CTwoInterfaces(bool* destroyed) : m_pDestroyed(destroyed) {}

    HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Seek(int64_t, DWORD, uint64_t*) override { return E_NOTIMPL; }
    HRESULT SetSize(uint64_t) override { return E_NOTIMPL; }
    HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }

  private:
    // Private, so the object can only go away through Release, and the flag is set only when the
    // count reaches zero.
    ~CTwoInterfaces() override { *m_pDestroyed = true; }

    // Points at the test's local flag, which must outlive the object.
    bool* m_pDestroyed;
};

// An object that counts in its own way, as a class object of a module does.
class CModuleCounted final
    : public CQueryInterfaceImpl<ComInterface<IClassFactory, IID_IClassFactory>> {
  public:
    // A plain counter: the object lives on the stack, so Release never deletes, and the test reads
    // m_locks to see whose AddRef QueryInterface called.
    ULONG AddRef() override { return ++m_locks; }
    ULONG Release() override { return --m_locks; }
    HRESULT CreateInstance(IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT LockServer(BOOL) override { return E_NOTIMPL; }

    ULONG m_locks = 0;
};

TEST(UnknownImplTest, AnswersTheListedIdentifiersWithTheirInterfaces) {
    bool destroyed = false;
    auto* object = new CTwoInterfaces(&destroyed);
    IStream* const stream = object;
    IPersist* const persist = object;
    struct Case {
        const IID& iid;
        void* expected;
    };
    // IID_IUnknown expects the IStream pointer because IStream is the first listed interface, the
    // Primary that FindInterface hands out for identity.
    const Case cases[] = {
        {IID_IUnknown, stream},  {IID_IStream, stream},     {IID_ISequentialStream, stream},
        {IID_IPersist, persist}, {IID_IOleObject, nullptr}, {IID_IPersistStreamInit, nullptr},
    };
    for (const Case& c : cases) {
        // A non-null sentinel, so the E_NOINTERFACE cases prove that QueryInterface writes null
        // rather than leaving the slot as it was.
        void* found = &destroyed;  // overwritten in every case
        // Asked through the second interface: the answers do not depend on the one asked.
        const HRESULT hr = persist->QueryInterface(c.iid, &found);
        EXPECT_EQ(hr, c.expected != nullptr ? S_OK : E_NOINTERFACE) << StringFromGUID(c.iid);
        EXPECT_EQ(found, c.expected) << StringFromGUID(c.iid);
        if (found != nullptr) {
            // Drops the reference that the successful query added, so the count is back at the
            // creator's one after each case.
            static_cast<IUnknown*>(found)->Release();
        }
    }
    EXPECT_EQ(persist->QueryInterface(IID_IStream, nullptr), E_POINTER);
    EXPECT_FALSE(destroyed);
    // Release returns the references left; 0 here means the six queries were all balanced.
    EXPECT_EQ(stream->Release(), 0u);  // the creator's reference was the only one left
    EXPECT_TRUE(destroyed);
}

TEST(UnknownImplTest, CountsFromTheCreatorsReferenceAndDeletesWithTheLast) {
    bool destroyed = false;
    IStream* stream = new CTwoInterfaces(&destroyed);
    // Creation leaves the count at 1, so this AddRef returns 2.
    EXPECT_EQ(stream->AddRef(), 2u);
    void* persist = nullptr;
    // A successful query adds one: the count is now 3.
    ASSERT_EQ(stream->QueryInterface(IID_IPersist, &persist), S_OK);
    // Back to 2, then 1 after releasing the IPersist reference taken by the query.
    EXPECT_EQ(stream->Release(), 2u);
    EXPECT_EQ(static_cast<IPersist*>(persist)->Release(), 1u);
    EXPECT_FALSE(destroyed);

    // References taken and dropped on several threads at once all count.
    std::vector<std::thread> threads;
    // Four threads each do 10000 AddRef/Release pairs; with an atomic count every pair nets zero,
    // so the count ends at 1 and the object is never deleted midway.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([stream] {
            for (int i = 0; i < 10000; ++i) {
                stream->AddRef();
                stream->Release();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(destroyed);
    // The creator's reference is the last one: Release returns 0 and destroys the object.
    EXPECT_EQ(stream->Release(), 0u);
    EXPECT_TRUE(destroyed);
}

TEST(UnknownImplTest, AnObjectThatCountsItselfGetsItsOwnAddRefFromQueryInterface) {
    CModuleCounted object;
    void* found = nullptr;
    ASSERT_EQ(object.QueryInterface(IID_IClassFactory, &found), S_OK);
    EXPECT_EQ(found, static_cast<IClassFactory*>(&object));
    // 1 rather than 0 shows that QueryInterface called CModuleCounted's own AddRef through the
    // Primary interface.
    EXPECT_EQ(object.m_locks, 1u);
    EXPECT_EQ(object.QueryInterface(IID_IStream, &found), E_NOINTERFACE);
    EXPECT_EQ(found, nullptr);
    // A failed query adds no reference.
    EXPECT_EQ(object.m_locks, 1u);
}

}  // namespace
