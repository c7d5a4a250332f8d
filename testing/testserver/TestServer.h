#pragma once

// The class served by the test server module, shared by the module and the activation tests.

#include "platform/com/ClassFactory.h"
#include "platform/com/ComTypes.h"
#include "platform/com/Guid.h"
#include "platform/com/Unknown.h"

inline constexpr CLSID CLSID_ZavTestObject{
    0x5A4D7E21, 0x3C0B, 0x4F6A, {0x9D, 0x12, 0x7B, 0x44, 0xE0, 0x1C, 0x5A, 0x93}};
inline constexpr IID IID_IZavTestObject{
    0x5A4D7E22, 0x3C0B, 0x4F6A, {0x9D, 0x12, 0x7B, 0x44, 0xE0, 0x1C, 0x5A, 0x93}};

inline constexpr const char* kZavTestProgId = "ZavTest.Object.1";
inline constexpr const char* kZavTestIndependentProgId = "ZavTest.Object";

//! What the test object lets a test observe.
struct IZavTestObject : IUnknown {
    //! How often IRunnableObject::Run was called on this object.
    virtual ULONG RunCount() = 0;
    //! Objects the module has created since it was loaded, this one included.
    virtual ULONG ObjectsCreated() = 0;

  protected:
    ~IZavTestObject() = default;
};
