// The object model over a sample class built the way every class of the library is: interfaces
// on CComObject, thin methods in the guard calling Do functions of an implementation base, a
// counted reference to the creator. Covered: QueryInterface, the lifetime rules, the guard's
// status for each outcome and exception kind, the trail records it adds, null out pointers,
// the owner accessor and the handle holders.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <vector>

#include "wlan/supplicant/cert/object_model.h"
#include "wlan/supplicant/kgl/com.h"

namespace {

// Each value picks one way for DoRun to end, so a single method can drive the guard through a
// result, a refusal, each of the library's exceptions used here and foreign exceptions.
enum class Outcome { kDone, kNotDone, kRange, kOutOfMemory, kSequence, kTargetMissing, kUnsupported,
                     kUnavailable, kRunTime, kStdBadAlloc, kStdRuntime, kInt };

class IYbSample : public IUnknown {
 public:
  virtual HRESULT Run(Outcome outcome, uint32_t* length) = 0;
  virtual HRESULT IsGood(VARIANT_BOOL* good) = 0;
  virtual HRESULT get_Parent(IYbSample** parent) = 0;
};
// Has the same Run signature as IYbSample but no relation to it, so one override in CYbSample
// serves both interfaces.
class IYbSample_V1 : public IUnknown {
 public:
  virtual HRESULT Run(Outcome outcome, uint32_t* length) = 0;
};

// The counters are global because a destroyed object can no longer be asked. SetUp clears them,
// since tests in one process share them.
int g_bodies = 0;
int g_destroyed = 0;

class ybSampleImpl {
 protected:
  bool DoRun(Outcome outcome, uint32_t* length) {
    ++g_bodies;
    switch (outcome) {
      case Outcome::kDone:
        *length = 20;
        return true;
      case Outcome::kNotDone:
        return false;
      // The raising cases need no break: control leaves them by an exception.
      case Outcome::kRange:
        kglRaise(kglRangeException("range"), __LINE__, "ybSample");
      case Outcome::kOutOfMemory:
        kglRaise(kglOutOfMemoryException("oom"), __LINE__, "ybSample");
      case Outcome::kSequence:
        kglRaise(kglSequenceException("seq"), __LINE__, "ybSample");
      case Outcome::kTargetMissing:
        kglRaise(kglTargetDoesNotExistException("missing"), __LINE__, "ybSample");
      case Outcome::kUnsupported:
        kglRaise(kglUnsupportedPlatformException("platform"), __LINE__, "ybSample");
      case Outcome::kUnavailable:
        kglRaise(kglUnavailableResourceException("busy"), __LINE__, "ybSample");
      case Outcome::kRunTime:
        // This exception carries a status of its own. GuardStatusPerOutcome checks that the caller
        // gets S_FALSE and not this value.
        kglRaise<kglRunTimeException>("rt", static_cast<HRESULT>(0x80090001u), __LINE__, "ybSample");
      case Outcome::kStdBadAlloc:
        throw std::bad_alloc();
      case Outcome::kStdRuntime:
        throw std::runtime_error("std");
      case Outcome::kInt:
        throw 7;
    }
    return false;
  }

  // Counted, so an object keeps its creator alive for as long as it lives itself.
  ybCreatorRef<IYbSample> creator_;
};

// IUnknown is inherited twice, once through each interface, while the reference count exists once.
// AddRef and Release through either interface therefore act on the same count.
class CYbSample : public CComObjectRootEx<CComMultiThreadModel>,
                  public IYbSample,
                  public ybSampleImpl,
                  public IYbSample_V1 {
 public:
  ~CYbSample() { ++g_destroyed; }

  // The guard turns true into S_OK and false into S_FALSE. The pointer passed last is the one it
  // tests for null before running the body, which may therefore write through it unchecked. The
  // length is cleared only when DoRun returns false; an exception skips that step.
  HRESULT Run(Outcome outcome, uint32_t* length) override {
    return ybGuardedMethod(
        "YbSample", __LINE__,
        [&] {
          if (DoRun(outcome, length)) return true;
          *length = 0;
          return false;
        },
        length);
  }
  // This body returns a status instead of a bool, and the guard has to tell the two apart: S_OK is
  // 0, which read as a bool would mean failure.
  HRESULT IsGood(VARIANT_BOOL* good) override {
    return ybGuardedMethod(
        "YbSample", __LINE__,
        [&] {
          *good = VARIANT_TRUE;
          return S_OK;
        },
        good);
  }
  // Hands out a new reference that the caller must release. Without a creator it still returns
  // S_OK, with a null pointer.
  HRESULT get_Parent(IYbSample** parent) override { return ybGetOwner(creator_.Get(), parent); }

  void SetCreator(IYbSample* creator) { creator_.Reset(creator); }
};

class ObjectModel : public ::testing::Test {
 protected:
  void SetUp() override {
    g_bodies = 0;
    g_destroyed = 0;
  }
};

TEST_F(ObjectModel, QueryInterfaceOnEveryInterfaceLeavesTheOutPointer) {
  CComObject<CYbSample>* object = nullptr;
  kglCreateInstance<CYbSample>(&object);
  const IID iid{0xA1B2C3D4, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  int marker = 0;
  void* out = &marker;
  EXPECT_EQ(static_cast<IYbSample*>(object)->QueryInterface(iid, &out), E_NOTIMPL);
  EXPECT_EQ(static_cast<IYbSample_V1*>(object)->QueryInterface(IID{}, &out), E_NOTIMPL);
  // The pointer keeps its old value instead of being set to null, as COM callers would usually
  // expect, so only the status may be relied on.
  EXPECT_EQ(out, &marker);
  EXPECT_EQ(object->Release(), 0u);
}

// The object starts with a count of 1. The calls take it to 2, 3, 2, 1 and 0, alternating between
// the interfaces to show that they share it.
TEST_F(ObjectModel, TheThirdReleaseDestroys) {
  IYbSample* sample = nullptr;
  kglCreateInstance<CYbSample>(&sample);
  EXPECT_EQ(sample->AddRef(), 2u);
  IYbSample_V1* v1 = static_cast<CComObject<CYbSample>*>(sample);
  EXPECT_EQ(v1->AddRef(), 3u);
  EXPECT_EQ(sample->Release(), 2u);
  EXPECT_EQ(v1->Release(), 1u);
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_EQ(sample->Release(), 0u);
  EXPECT_EQ(g_destroyed, 1);
}

TEST_F(ObjectModel, GuardStatusPerOutcome) {
  IYbSample* sample = nullptr;
  kglCreateInstance<CYbSample>(&sample);
  struct Row {
    const char* legend;
    Outcome outcome;
    HRESULT status;
    uint32_t length;
  };
  const Row rows[] = {
      {"done", Outcome::kDone, S_OK, 20},
      {"not done clears the length", Outcome::kNotDone, S_FALSE, 0},
      // Every exception gives 1, never the exception's own status.
      {"range", Outcome::kRange, S_FALSE, 99},
      {"out of memory", Outcome::kOutOfMemory, S_FALSE, 99},
      {"sequence", Outcome::kSequence, S_FALSE, 99},
      {"target missing", Outcome::kTargetMissing, S_FALSE, 99},
      {"unsupported platform", Outcome::kUnsupported, S_FALSE, 99},
      {"unavailable", Outcome::kUnavailable, S_FALSE, 99},
      {"run time with a status", Outcome::kRunTime, S_FALSE, 99},
      {"std::bad_alloc", Outcome::kStdBadAlloc, S_FALSE, 99},
      {"std::runtime_error", Outcome::kStdRuntime, S_FALSE, 99},
      {"int", Outcome::kInt, S_FALSE, 99},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.legend);
    // The filler 99 separates three cases: 20 was written by the body, 0 by the refusal path, and
    // 99 means that an exception left before either.
    uint32_t length = 99;
    EXPECT_EQ(sample->Run(r.outcome, &length), r.status);
    EXPECT_EQ(length, r.length);
  }
  VARIANT_BOOL good = VARIANT_FALSE;
  EXPECT_EQ(sample->IsGood(&good), S_OK);
  // VARIANT_TRUE is -1 in 16 bits, so all bits must be set; a plain 1 would not do.
  EXPECT_EQ(static_cast<uint16_t>(good), 0xFFFFu);
  sample->Release();
}

TEST_F(ObjectModel, NullOutPointerIsCheckedBeforeTheBody) {
  IYbSample* sample = nullptr;
  kglCreateInstance<CYbSample>(&sample);
  EXPECT_EQ(sample->Run(Outcome::kDone, nullptr), E_POINTER);
  // The body would raise for this outcome, but E_POINTER instead of S_FALSE shows that it was not
  // entered. The count of 0 below confirms it for both calls of Run.
  EXPECT_EQ(sample->Run(Outcome::kRange, nullptr), E_POINTER);
  EXPECT_EQ(sample->IsGood(nullptr), E_POINTER);
  EXPECT_EQ(sample->get_Parent(nullptr), E_POINTER);
  EXPECT_EQ(g_bodies, 0);
  sample->Release();
}

TEST_F(ObjectModel, GuardRecordsAndTheLevelLimit) {
  kglRangeException e("r");
  // Level 0 holds the message given at construction, so the guard's records start at 1 and four of
  // them fill the trail.
  for (uint32_t level = 1; level <= 4; ++level) {
    ybAddGuardRecord(e, "YbCert", 100 + level);
    EXPECT_EQ(e.LevelCount(), level);
    EXPECT_STREQ(e.Trail(level).file, "YbCert");
    EXPECT_EQ(e.Trail(level).line, 100 + level);
    EXPECT_STREQ(e.Trail(level).message, "Exception Handled");
  }
  // The fifth record finds no free level: it replaces the fourth, with a message that says so, and
  // the count stays at 4. Earlier levels keep their content.
  ybAddGuardRecord(e, "YbCertStore", 7);
  EXPECT_EQ(e.LevelCount(), 4u);
  EXPECT_STREQ(e.Trail(4).file, "YbCertStore");
  EXPECT_EQ(e.Trail(4).line, 7u);
  EXPECT_STREQ(e.Trail(4).message, "!!! exception levels exceeded !!!");
  EXPECT_STREQ(e.Trail(3).message, "Exception Handled");
  EXPECT_STREQ(e.Trail(0).message, "r");
}

class CUnallocatable : public CComObjectRootEx<CComMultiThreadModel>, public IYbSample_V1 {
 public:
  // Imitates a lack of memory by returning null, which is how the nothrow form reports failure.
  // Being declared in the class, it hides the global forms for this class and what derives from
  // it.
  static void* operator new(std::size_t, const std::nothrow_t&) noexcept { return nullptr; }
  static void operator delete(void* p) { ::operator delete(p); }
  HRESULT Run(Outcome, uint32_t*) override { return S_OK; }
};

// The failed allocation surfaces as an exception inside the guard, which makes it S_FALSE. The out
// pointer is never assigned.
TEST_F(ObjectModel, CreationFailureInsideAMethodReturnsOne) {
  IYbSample_V1* made = nullptr;
  EXPECT_EQ(ybGuard("YbCertLib", 1, [&] {
              kglCreateInstance<CUnallocatable>(&made);
              return true;
            }),
            S_FALSE);
  EXPECT_EQ(made, nullptr);
}

TEST_F(ObjectModel, ObjectsHoldTheirCreatorAlive) {
  CComObject<CYbSample>* parent = nullptr;
  kglCreateInstance<CYbSample>(&parent);
  CComObject<CYbSample>* child = nullptr;
  kglCreateInstance<CYbSample>(&child);
  // The reference runs from child to parent only. One in each direction would form a cycle, and
  // neither count could reach 0.
  child->SetCreator(parent);
  EXPECT_EQ(parent->Release(), 1u);  // the child's reference keeps it
  EXPECT_EQ(g_destroyed, 0);

  IYbSample* got = nullptr;
  // The parent's count goes from 1 to 2 here and back to 1 with the release below.
  EXPECT_EQ(child->get_Parent(&got), S_OK);
  EXPECT_EQ(got, static_cast<IYbSample*>(parent));
  EXPECT_EQ(got->Release(), 1u);

  IYbSample* none = reinterpret_cast<IYbSample*>(0x1);
  // The parent was given no creator, so the answer is S_OK with null, written over the filler.
  EXPECT_EQ(static_cast<IYbSample*>(parent)->get_Parent(&none), S_OK);
  EXPECT_EQ(none, nullptr);

  EXPECT_EQ(child->Release(), 0u);
  EXPECT_EQ(g_destroyed, 2);  // the child, then the parent it held
}

struct FakeHandle {};
std::vector<std::pair<FakeHandle*, unsigned>> g_freed;

// Recorders stand in for the platform's release functions: each call leaves the handle and the
// flag it was given, so the tests can see whether, in what order and how a holder freed it.
struct FreeOne {
  static void Free(FakeHandle* h) { g_freed.push_back({h, 0}); }
};
struct FreeWithFlags {
  static void Free(FakeHandle* h, unsigned flags) { g_freed.push_back({h, flags}); }
};

TEST(HandleHolders, FreeOnlyWhatTheyShould) {
  FakeHandle a, b, c, d;
  g_freed.clear();
  {
    // A holder that was never given a handle must not call Free, which is why only one entry is
    // expected below.
    ybCapiHandle<FakeHandle*, FreeOne> empty;
    ybCapiHandle<FakeHandle*, FreeOne> held;
    held.handle = &a;
  }
  ASSERT_EQ(g_freed.size(), 1u);
  EXPECT_EQ(g_freed[0].first, &a);

  g_freed.clear();
  {
    ybCapiProviderHandle<FakeHandle*, FreeWithFlags> must_free;
    must_free.handle = &b;
    ybCapiProviderHandle<FakeHandle*, FreeWithFlags> not_ours;
    not_ours.handle = &c;
    // Clearing release marks a handle that belongs to someone else. The other holder leaves the
    // member at its default and does free.
    not_ours.release = 0;
  }
  ASSERT_EQ(g_freed.size(), 1u);
  EXPECT_EQ(g_freed[0], (std::pair<FakeHandle*, unsigned>{&b, 0}));

  g_freed.clear();
  {
    ybCapiStoreHandle<FakeHandle*, FreeWithFlags> plain;
    plain.handle = &c;
    ybCapiStoreHandle<FakeHandle*, FreeWithFlags> forced;
    forced.handle = &d;
    // The value is passed on as the flag of the close call, so this holder records 1 and the plain
    // one 0.
    forced.force_close = 1;
  }
  ASSERT_EQ(g_freed.size(), 2u);
  // Destroyed in reverse order of construction.
  EXPECT_EQ(g_freed[0], (std::pair<FakeHandle*, unsigned>{&d, 1}));
  EXPECT_EQ(g_freed[1], (std::pair<FakeHandle*, unsigned>{&c, 0}));

  g_freed.clear();
  ybCapiHandle<FakeHandle*, FreeOne> reset;
  reset.handle = &a;
  // Reset frees the handle and sets it to null, so neither a second Reset nor the destructor frees
  // it again.
  reset.Reset();
  EXPECT_EQ(reset.handle, nullptr);
  reset.Reset();
  EXPECT_EQ(g_freed.size(), 1u);
}

}  // namespace
