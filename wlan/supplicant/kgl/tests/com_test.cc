// Objects: a created object starts with one reference held by the caller, the last Release
// destroys it through the count, QueryInterface answers E_NOTIMPL on every interface, a failed
// allocation raises with its status and place, counting is safe across threads.
#include <gtest/gtest.h>

#include <new>
#include <thread>
#include <vector>

#include "wlan/supplicant/kgl/com.h"

namespace {

// Shared by the tests and increased by ~CTest, so a test that reads it sets it to 0 first.
int g_destroyed = 0;

class ITestA : public IUnknown {
 public:
  virtual int A() = 0;
};
class ITestB : public IUnknown {
 public:
  virtual int B() = 0;
};

// Has two IUnknown bases, so a conversion to IUnknown must name ITestA or ITestB to be
// unambiguous.
class CTest : public CComObjectRootEx<CComMultiThreadModel>, public ITestA, public ITestB {
 public:
  ~CTest() { ++g_destroyed; }
  int A() override { return 1; }
  int B() override { return 2; }
};

class CUnallocatable : public CComObjectRootEx<CComMultiThreadModel>, public ITestA {
 public:
  // Being noexcept, a null result makes the new expression skip the constructor and yield null,
  // which simulates exhausted memory.
  static void* operator new(std::size_t, const std::nothrow_t&) noexcept { return nullptr; }
  static void operator delete(void* p) { ::operator delete(p); }
  int A() override { return 0; }
};

TEST(KglCom, CreateInstanceGivesOneReferenceAndTheThirdReleaseDestroys) {
  g_destroyed = 0;
  ITestA* a = nullptr;
  kglCreateInstance<CTest>(&a);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->A(), 1);
  EXPECT_EQ(a->AddRef(), 2u);
  // Both interfaces reach the same count.
  ITestB* b = static_cast<CComObject<CTest>*>(a);
  // b was reached through the full object type, which adjusts the address for the second base. The
  // count goes on from 2 to 3, so it is not kept per interface.
  EXPECT_EQ(b->AddRef(), 3u);
  EXPECT_EQ(b->Release(), 2u);
  EXPECT_EQ(a->Release(), 1u);
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_EQ(a->Release(), 0u);
  EXPECT_EQ(g_destroyed, 1);
}

TEST(KglCom, AddRefTwiceReleaseThreeTimes) {
  g_destroyed = 0;
  CComObject<CTest>* object = nullptr;
  kglCreateInstance<CTest>(&object);
  object->AddRef();
  object->AddRef();
  EXPECT_EQ(object->Release(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(g_destroyed, 1);
}

TEST(KglCom, QueryInterfaceIsNotImplementedAndWritesNothing) {
  CComObject<CTest>* object = nullptr;
  kglCreateInstance<CTest>(&object);
  const GUID any{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // A recognisable non-null value that is never dereferenced; it shows that the call does not even
  // clear the output.
  void* out = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(static_cast<ITestA*>(object)->QueryInterface(any, &out), E_NOTIMPL);
  EXPECT_EQ(out, reinterpret_cast<void*>(0x1234));
  // Asked again through the second base, which has its own vtable.
  EXPECT_EQ(static_cast<ITestB*>(object)->QueryInterface(GUID{}, &out), E_NOTIMPL);
  EXPECT_EQ(out, reinterpret_cast<void*>(0x1234));
  // The null output pointer does not change the answer, so E_NOTIMPL comes without a check of the
  // arguments.
  EXPECT_EQ(static_cast<ITestB*>(object)->QueryInterface(any, nullptr), E_NOTIMPL);
  object->Release();
}

TEST(KglCom, AllocationFailureRaisesWithStatusAndPlace) {
  // The null argument is reported ahead of the allocation, which would fail for this class as
  // well.
  EXPECT_EQ(CComObject<CUnallocatable>::CreateInstance(nullptr), E_POINTER);
  ITestA* a = reinterpret_cast<ITestA*>(0x99);
  try {
    kglCreateInstance<CUnallocatable>(&a);
    FAIL() << "no exception";
  } catch (const kglRunTimeException& e) {
    EXPECT_EQ(e.Status(), E_FAIL);
    EXPECT_STREQ(e.Trail(0).file, "kglcom");
    // The place is pinned as fixed values, so changing what the raise in kglCreateInstance passes
    // breaks this test.
    EXPECT_EQ(e.Trail(0).line, 150u);
    EXPECT_STREQ(e.Trail(0).message, "kglCreateInstance: Error on CreateInstance()");
  }
  // The caller's pointer keeps its old value when creation fails, so it must not be taken for an
  // object.
  EXPECT_EQ(a, reinterpret_cast<ITestA*>(0x99));
}

TEST(KglCom, ReleaseHeldInterface) {
  g_destroyed = 0;
  ITestA* held = nullptr;
  // A null held pointer is accepted and counts as no references left.
  EXPECT_EQ(ReleaseHeldInterface(&held), 0u);
  kglCreateInstance<CTest>(&held);
  held->AddRef();
  EXPECT_EQ(ReleaseHeldInterface(&held), 1u);
  EXPECT_NE(held, nullptr);  // left as it was
  // The pointer is not cleared by this last release either, so held must not be used from here on.
  EXPECT_EQ(ReleaseHeldInterface(&held), 0u);
  EXPECT_EQ(g_destroyed, 1);
}

// Each thread pairs its AddRef with a Release while the creator's reference keeps the count at 1
// or more, so none of them may destroy the object. A lost update would show as an early
// destruction or a final count other than 0.
TEST(KglCom, CountingAcrossThreads) {
  g_destroyed = 0;
  CComObject<CTest>* object = nullptr;
  kglCreateInstance<CTest>(&object);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([object] {
      for (int i = 0; i < 10000; ++i) {
        object->AddRef();
        object->Release();
      }
    });
  }
  // All threads must have finished before the count is checked and the last reference given up.
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(g_destroyed, 1);
}

}  // namespace
