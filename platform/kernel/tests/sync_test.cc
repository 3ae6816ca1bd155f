// Events, mutexes, semaphores, waits and threads in one process, and the failures of bad input.
// Time-outs are driven by a manual clock; no test depends on real time passing.
#include <gtest/gtest.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/src/kernel_state.h"
#include "platform/testing/testing.h"

namespace {

using platform::UniqueHandle;

// The tests drive the kernel's Win32-style calls and check return values, last errors and the
// state left behind. Many waits use a time-out of 0, so they poll: an answer comes at once, though
// a successful poll may also consume the signal or take ownership. Where another thread matters,
// the test starts one, lets it record its result in a captured variable and joins it before the
// final checks. The last test does without the fixture: it forks a second process and works on a
// robust mutex in memory both processes map.
class SyncTest : public ::testing::Test {
 protected:
  // Built before a test's body and destroyed after it, so handles held in the body's locals are
  // closed while the device still exists.
  platform::testing::TestDevice device_;
};

TEST_F(SyncTest, EventStatesTable) {
  struct Row {
    const char* legend;
    BOOL manual;
    BOOL initial;
    DWORD first_wait;
    DWORD second_wait;
  };
  // The two waits tell the reset modes apart. With an auto-reset event created set, the first wait
  // consumes the signal and the second times out; a manual-reset event satisfies both.
  const Row rows[] = {
      {"manual, set stays set", TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {"auto, set releases one wait", FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {"manual, unset", TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {"auto, unset", FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.legend);
    UniqueHandle e(CreateEvent(nullptr, row.manual, row.initial, nullptr));
    ASSERT_TRUE(e);
    EXPECT_EQ(WaitForSingleObject(e.get(), 0), row.first_wait);
    EXPECT_EQ(WaitForSingleObject(e.get(), 0), row.second_wait);
    // Nobody waits between these two calls, so even the auto-reset event is still set when the
    // reset clears it.
    ASSERT_TRUE(SetEvent(e.get()));
    ASSERT_TRUE(ResetEvent(e.get()));
    EXPECT_EQ(WaitForSingleObject(e.get(), 0), WAIT_TIMEOUT);
  }
}

TEST_F(SyncTest, PulseReleasesPresentWaitersOnly) {
  for (BOOL manual : {TRUE, FALSE}) {
    SCOPED_TRACE(manual ? "manual" : "auto");
    UniqueHandle e(CreateEvent(nullptr, manual, FALSE, nullptr));
    ASSERT_TRUE(PulseEvent(e.get()));
    EXPECT_EQ(WaitForSingleObject(e.get(), 0), WAIT_TIMEOUT) << "nobody waited: nothing kept";
    std::atomic<bool> released{false};
    std::thread waiter([&] {
      // The flag turns true only after the wait has returned, so the loop below may pulse again in
      // between. Such an extra pulse finds no waiter and leaves nothing behind.
      released = WaitForSingleObject(e.get(), INFINITE) == WAIT_OBJECT_0;
    });
    // A pulse before the waiter is inside its wait is lost, so pulse until it is released.
    while (!released.load()) {
      ASSERT_TRUE(PulseEvent(e.get()));
      Sleep(1);
    }
    waiter.join();
    EXPECT_EQ(WaitForSingleObject(e.get(), 0), WAIT_TIMEOUT) << "a pulse leaves the event unset";
  }
}

TEST_F(SyncTest, EventDataTravelsWithTheEvent) {
  UniqueHandle e(CreateEvent(nullptr, FALSE, FALSE, u"StateChange"));
  UniqueHandle other(OpenEvent(EVENT_ALL_ACCESS, FALSE, u"StateChange"));
  ASSERT_TRUE(other);
  // Written through the creator's handle and read through the one opened by name: the value
  // belongs to the object, not to the handle.
  ASSERT_TRUE(SetEventData(e.get(), 4));
  EXPECT_EQ(GetEventData(other.get()), 4u);
  EXPECT_EQ(WaitForSingleObject(other.get(), 0), WAIT_TIMEOUT) << "data does not signal";
}

TEST_F(SyncTest, MutexOwnershipAndRecursion) {
  // Created already owned by this thread, which counts as one acquisition. The wait below makes it
  // two, so exactly two releases succeed and the third fails.
  UniqueHandle m(CreateMutex(nullptr, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(m.get(), 0), WAIT_OBJECT_0) << "the owner enters again";
  DWORD other_result = 0;
  BOOL other_release = TRUE;
  DWORD other_error = 0;
  std::thread([&] {
    other_result = WaitForSingleObject(m.get(), 0);
    other_release = ReleaseMutex(m.get());
    // The last error is kept per thread, so it has to be read here, before the thread ends.
    other_error = GetLastError();
  }).join();
  EXPECT_EQ(other_result, WAIT_TIMEOUT);
  EXPECT_FALSE(other_release);
  EXPECT_EQ(other_error, static_cast<DWORD>(ERROR_NOT_OWNER));
  EXPECT_TRUE(ReleaseMutex(m.get()));
  EXPECT_TRUE(ReleaseMutex(m.get()));
  EXPECT_FALSE(ReleaseMutex(m.get())) << "released as often as taken";
  // The thread takes the free mutex and ends without releasing it. Its own wait still reports a
  // normal success; the abandonment shows up in the next wait.
  std::thread([&] { other_result = WaitForSingleObject(m.get(), 0); }).join();
  EXPECT_EQ(other_result, WAIT_OBJECT_0) << "free again: taken, then left by an ending thread";
  // An abandoned result also grants ownership, which is why the release that follows succeeds.
  // That release returns the mutex to normal, so the next taker sees WAIT_OBJECT_0.
  EXPECT_EQ(WaitForSingleObject(m.get(), 0), WAIT_ABANDONED_0);
  EXPECT_TRUE(ReleaseMutex(m.get()));
  std::thread([&] { other_result = WaitForSingleObject(m.get(), 0); }).join();
  EXPECT_EQ(other_result, WAIT_OBJECT_0) << "abandonment is reported once";
}

TEST_F(SyncTest, MutexOfAnEndedCreateThreadIsAbandoned) {
  UniqueHandle m(CreateMutex(nullptr, FALSE, nullptr));
  // Lives on this test's stack and is passed by address; the infinite wait on the thread below
  // keeps it alive for as long as the thread reads it.
  struct Arg {
    HANDLE mutex;
  } arg{m.get()};
  UniqueHandle t(CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        // The exit code carries the wait's result out: 7 if the thread got the mutex, 1 if not.
        // Without that check, a thread that never owned the mutex could not explain a missing
        // abandonment.
        return WaitForSingleObject(static_cast<Arg*>(p)->mutex, 0) == WAIT_OBJECT_0 ? 7 : 1;
      },
      &arg, 0, nullptr));
  ASSERT_EQ(WaitForSingleObject(t.get(), INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t.get(), &code));
  EXPECT_EQ(code, 7u);
  // The event at index 0 stays unset, so only the mutex at index 1 can end the wait. The index is
  // added to WAIT_ABANDONED_0 just as it would be to WAIT_OBJECT_0.
  HANDLE both[] = {CreateEvent(nullptr, TRUE, FALSE, nullptr), m.get()};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_ABANDONED_0 + 1);
  CloseHandle(both[0]);
}

TEST_F(SyncTest, SemaphoreCountsAndLimit) {
  // Starts at 1 with a maximum of 2. One wait takes it to 0, the release of 2 reports the previous
  // count 0 and fills it to 2, and one more would make 3.
  UniqueHandle s(CreateSemaphore(nullptr, 1, 2, nullptr));
  EXPECT_EQ(WaitForSingleObject(s.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s.get(), 0), WAIT_TIMEOUT);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(s.get(), 2, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(ReleaseSemaphore(s.get(), 1, &previous));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  // The refused release added nothing: exactly two waits succeed before the count is 0 again.
  EXPECT_EQ(WaitForSingleObject(s.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s.get(), 0), WAIT_TIMEOUT);
}

TEST_F(SyncTest, WaitManyReportsTheFirstSignalledIndex) {
  UniqueHandle a(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle b(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle c(CreateSemaphore(nullptr, 0, 5, nullptr));
  HANDLE set[] = {a.get(), b.get(), c.get()};
  EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 0), WAIT_TIMEOUT);
  ReleaseSemaphore(c.get(), 1, nullptr);
  // Only the semaphore is signalled, hence index 2. The successful wait also takes its count from
  // 1 back to 0, so it must be released again for the next step.
  EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 0), WAIT_OBJECT_0 + 2);
  SetEvent(b.get());
  ReleaseSemaphore(c.get(), 1, nullptr);
  // Both b and c are signalled now, and the lower index wins.
  EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 0), WAIT_OBJECT_0 + 1);
}

TEST_F(SyncTest, TimeOutFollowsTheManualClock) {
  platform::ManualClock clock;
  UniqueHandle e(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  // A marker that differs from the wait results checked here, so "not returned yet" can be told
  // from a time-out.
  std::atomic<DWORD> result{0xDEAD};
  std::atomic<DWORD> tid{0};
  std::thread waiter([&] {
    tid = GetCurrentThreadId();
    result = WaitForSingleObject(e.get(), 10000);
  });
  while (tid.load() == 0) std::this_thread::yield();
  // The clock may move only once the thread is blocked. If it advanced earlier, the 10000 ms would
  // be counted from the later time and the two steps below, 9999 + 1, would not reach the
  // deadline.
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(tid.load()));
  clock.Advance(9999);
  // Gives a waiter that was woken too early a chance to run and store its result before the check.
  Sleep(0);
  EXPECT_EQ(result.load(), 0xDEADu) << "still waiting 1 ms before the deadline";
  clock.Advance(1);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_TIMEOUT);
}

TEST_F(SyncTest, SetWakesAWaitingThread) {
  UniqueHandle e(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  std::atomic<DWORD> result{0xDEAD};
  std::thread waiter([&] { result = WaitForSingleObject(e.get(), INFINITE); });
  // No handshake is needed: if the set comes before the wait, the auto-reset event stays set until
  // the wait consumes it.
  SetEvent(e.get());
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
}

TEST_F(SyncTest, ThreadCreatedSuspendedRunsAfterResume) {
  std::atomic<int> ran{0};
  DWORD id = 0;
  UniqueHandle t(CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        static_cast<std::atomic<int>*>(p)->store(1);
        // Ends the thread here with code 5, so the lambda needs no return statement.
        ExitThread(5);
      },
      &ran, CREATE_SUSPENDED, &id));
  ASSERT_TRUE(t);
  EXPECT_NE(id, 0u);
  // A thread handle is signalled when the thread ends; a suspended thread has not ended, so the
  // poll times out and the exit code reads STILL_ACTIVE.
  EXPECT_EQ(WaitForSingleObject(t.get(), 0), WAIT_TIMEOUT);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t.get(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(ran.load(), 0);
  EXPECT_TRUE(CeSetThreadPriority(t.get(), 146));
  EXPECT_EQ(CeGetThreadPriority(t.get()), 146);
  // Returns the suspend count from before the call. It was 1, so it drops to 0 and the thread
  // starts.
  EXPECT_EQ(ResumeThread(t.get()), 1u);
  EXPECT_EQ(WaitForSingleObject(t.get(), INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_TRUE(GetExitCodeThread(t.get(), &code));
  EXPECT_EQ(code, 5u);
}

TEST_F(SyncTest, PriorityScalesTable) {
  struct Row {
    int relative;
    int absolute;
  };
  // Relative priorities map onto the lowest part of the absolute scale, 248 to 255, where a larger
  // number means less urgent. Each row sets the relative value and reads it back on both scales.
  for (const Row row : {Row{THREAD_PRIORITY_TIME_CRITICAL, 248}, Row{THREAD_PRIORITY_NORMAL, 251},
                        Row{THREAD_PRIORITY_IDLE, 255}}) {
    SCOPED_TRACE(row.relative);
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), row.relative));
    EXPECT_EQ(CeGetThreadPriority(GetCurrentThread()), row.absolute);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), row.relative);
  }
  // The absolute call reaches the whole range from 0 to 255, so 256 is the first value refused.
  EXPECT_TRUE(CeSetThreadPriority(GetCurrentThread(), 0));
  EXPECT_EQ(CeGetThreadPriority(GetCurrentThread()), 0);
  EXPECT_FALSE(CeSetThreadPriority(GetCurrentThread(), 256));
  EXPECT_EQ(CeGetThreadPriority(GetCurrentThread()), 0) << "a refused priority changes nothing";
}

TEST_F(SyncTest, NamedObjectsTable) {
  UniqueHandle first(CreateEvent(nullptr, TRUE, FALSE, u"Connection"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // Asks for an initially set event under a name already in use. The call returns a handle to the
  // existing object and ignores the requested initial state; only the last error tells the caller
  // that nothing new was made.
  UniqueHandle second(CreateEvent(nullptr, FALSE, TRUE, u"Connection"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ASSERT_TRUE(second);
  EXPECT_EQ(WaitForSingleObject(first.get(), 0), WAIT_TIMEOUT) << "second create keeps the state";
  SetEvent(second.get());
  EXPECT_EQ(WaitForSingleObject(first.get(), 0), WAIT_OBJECT_0) << "same object";

  // Events and mutexes share one set of names, so a name held by one type cannot be used to create
  // the other.
  EXPECT_EQ(CreateMutex(nullptr, FALSE, u"Connection"), nullptr) << "name taken by an event";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(OpenEvent(EVENT_ALL_ACCESS, FALSE, u"connection"), nullptr) << "names keep case";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // The name lives as long as any handle to the object, so both must be closed before the open
  // below can fail.
  first.reset();
  second.reset();
  EXPECT_EQ(OpenEvent(EVENT_ALL_ACCESS, FALSE, u"Connection"), nullptr)
      << "the name went with its last handle";
}

TEST_F(SyncTest, BadInputFailsAndChangesNothing) {
  UniqueHandle e(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle m(CreateMutex(nullptr, FALSE, nullptr));
  // Created set on purpose: a wait that still reached the object through the stale handle would
  // return WAIT_OBJECT_0, not WAIT_FAILED.
  const HANDLE closed = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(closed);
  const HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x12345678));
  const std::u16string too_long(MAX_PATH + 1, u'x');
  struct Row {
    const char* legend;
    bool ok;
    DWORD error;
  };
  HANDLE pair[] = {e.get(), bogus};
  // The calls run in row order while this array is built, and the loop below only reports the
  // stored outcomes. The infinite waits must be refused at once, since a wait that really began on
  // these handles would hang the test.
  const Row rows[] = {
      {"set of a closed handle", SetEvent(closed) == FALSE, ERROR_INVALID_HANDLE},
      {"wait on a closed handle", WaitForSingleObject(closed, INFINITE) == WAIT_FAILED,
       ERROR_INVALID_HANDLE},
      {"wait on a made-up handle", WaitForSingleObject(bogus, INFINITE) == WAIT_FAILED,
       ERROR_INVALID_HANDLE},
      {"one bad handle of two", WaitForMultipleObjects(2, pair, FALSE, INFINITE) == WAIT_FAILED,
       ERROR_INVALID_HANDLE},
      {"no handles", WaitForMultipleObjects(0, pair, FALSE, 0) == WAIT_FAILED,
       ERROR_INVALID_PARAMETER},
      {"null handle array", WaitForMultipleObjects(1, nullptr, FALSE, 0) == WAIT_FAILED,
       ERROR_INVALID_PARAMETER},
      {"event call on a mutex", SetEvent(m.get()) == FALSE, ERROR_INVALID_HANDLE},
      {"mutex call on an event", ReleaseMutex(e.get()) == FALSE, ERROR_INVALID_HANDLE},
      {"name too long", CreateEvent(nullptr, TRUE, FALSE, too_long.c_str()) == nullptr,
       ERROR_FILENAME_EXCED_RANGE},
      {"open without a name", OpenEvent(EVENT_ALL_ACCESS, FALSE, nullptr) == nullptr,
       ERROR_INVALID_PARAMETER},
      {"semaphore above its maximum", CreateSemaphore(nullptr, 3, 2, nullptr) == nullptr,
       ERROR_INVALID_PARAMETER},
      {"close twice", CloseHandle(closed) == FALSE, ERROR_INVALID_HANDLE},
      {"exit code into null", GetExitCodeThread(GetCurrentThread(), nullptr) == FALSE,
       ERROR_INVALID_PARAMETER},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.legend);
    EXPECT_TRUE(row.ok);
  }
  // The last errors of a few of them, checked one call at a time.
  EXPECT_FALSE(SetEvent(closed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForMultipleObjects(0, pair, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CreateEvent(nullptr, TRUE, FALSE, too_long.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(WaitForSingleObject(e.get(), 0), WAIT_TIMEOUT) << "the good event is untouched";
}

TEST_F(SyncTest, LastErrorIsPerThread) {
  SetLastError(ERROR_ALREADY_EXISTS);
  std::thread([] {
    // A new thread starts with ERROR_SUCCESS and does not inherit its creator's value; what it
    // sets afterwards stays its own.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    SetLastError(ERROR_TIMEOUT);
  }).join();
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
}

TEST_F(SyncTest, CriticalSectionIsRecursive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  // The count follows nested entries by the owner, so two enters need two leaves before another
  // thread can get in.
  EXPECT_EQ(cs.LockCount, 2u);
  BOOL other = TRUE;
  std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(other);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread([&] {
    other = TryEnterCriticalSection(&cs);
    // The section belongs to the thread that entered it, so the leave must happen in this thread,
    // before the section is deleted.
    if (other) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(other);
  DeleteCriticalSection(&cs);
}

// The object table's lock is shared by the device's processes. An unlock wakes one waiter; when
// that waiter's process is killed before it takes the lock, the wake-up is lost with it. Here the
// holder, another process, frees the lock as such an unlock leaves it (the word 0, nobody woken):
// the waiter still takes it.
TEST(SharedTableLock, AWaiterWhoseWakeUpWasLostTakesTheFreeLock) {
  struct Shared {
    pthread_mutex_t mutex;
    std::atomic<int> stage;
  };
  // Mapped shared and before the fork, so parent and child work on the same mutex and stage rather
  // than on private copies.
  void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* shared = new (memory) Shared{};
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&shared->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  // The mutex's lock word inside glibc's structure. It holds the owner's thread id, plus
  // FUTEX_WAITERS while someone sleeps on it, and 0 when free.
  auto* word = reinterpret_cast<std::atomic<unsigned>*>(&shared->mutex.__data.__lock);

  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    pthread_mutex_lock(&shared->mutex);
    shared->stage = 1;
    while (shared->stage != 2) usleep(1000);
    // Frees the lock without the futex wake that pthread_mutex_unlock would issue. With the
    // owner's id gone from the word, the kernel does not treat the mutex as held by a dying owner
    // when the process exits, so that wakes nobody either.
    word->store(0);
    // Leaves the forked child at once, without running the test framework's remaining tests or
    // exit handlers a second time.
    _exit(0);
  }
  const auto wait_for = [](auto done) {
    // Up to 10000 sleeps of 1 ms, so at least ten seconds before giving up. The condition is
    // evaluated once more on return, so a success after the last sleep still counts.
    for (int i = 0; i < 10000 && !done(); ++i) usleep(1000);
    return done();
  };
  ASSERT_TRUE(wait_for([&] { return shared->stage == 1; }));
  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    // Must return 0, a plain acquisition, not the EOWNERDEAD a robust mutex gives after its owner
    // died holding it.
    EXPECT_EQ(platform::LockSharedMutex(&shared->mutex), 0);
    taken = true;
    pthread_mutex_unlock(&shared->mutex);
  });
  // The waiter sleeps on the held lock once the word carries the waiters bit.
  EXPECT_TRUE(wait_for([&] { return (word->load() & FUTEX_WAITERS) != 0; }));
  // Sent only after the waiters bit was seen; freeing the lock earlier would let the waiter take
  // it without ever sleeping.
  shared->stage = 2;
  int status = 0;
  EXPECT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(wait_for([&] { return taken.load(); }));
  // Only after a failure: wakes the sleeper by hand so it looks at the word again and the join
  // below does not hang. The plain FUTEX_WAKE, without the private flag, matches a mutex shared
  // between processes.
  if (!taken) syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
  waiter.join();
  pthread_mutex_destroy(&shared->mutex);
  munmap(memory, sizeof(Shared));
}

}  // namespace
