// Processes of one device: start by CE path, exit codes, enumeration, termination, and named
// objects shared with (and cleaned up after) a second process.
//
// The second process is kernel_helper.exe from \Windows; see its header for the actions.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/proc_stat.h"
#include "platform/testing/testing.h"

namespace {

using platform::UniqueHandle;

// Starts kernel_helper.exe as a second process of the same device and checks what crosses the
// process boundary: exit codes, named objects, queues and the driver globals. Start launches one
// helper action and hands its process handle to the caller; RunToEnd also waits for the end and
// returns the exit code. Where a helper has to reach a certain state first, the test creates a
// named event before starting it and waits until the helper sets that event. The helper only opens
// such events, so creating them afterwards would make it fail. The last tests cover failed starts
// and loading modules by their CE names.
class ProcessTest : public ::testing::Test {
 protected:
  // Starts the helper with `command_line`; returns its process handle.
  UniqueHandle Start(const char16_t* command_line, DWORD* pid = nullptr) {
    // The checks here are EXPECT and not ASSERT, because a fatal gtest assertion can only be used
    // in a function that returns void.
    PROCESS_INFORMATION info{};
    EXPECT_TRUE(CreateProcess(u"\\Windows\\kernel_helper.exe", command_line, nullptr, nullptr,
                              FALSE, 0, nullptr, nullptr, nullptr, &info));
    // Nothing uses the first thread's handle, so it is closed at once; the process handle goes to
    // the caller, who owns it.
    CloseHandle(info.hThread);
    if (pid != nullptr) *pid = info.dwProcessId;
    return UniqueHandle(info.hProcess);
  }
  // Waits without a limit, so it suits only actions that end by themselves; a hold-mutex or
  // hold-event helper would block it forever.
  DWORD RunToEnd(const char16_t* command_line) {
    UniqueHandle p = Start(command_line);
    EXPECT_EQ(WaitForSingleObject(p.get(), INFINITE), WAIT_OBJECT_0);
    // A preset that no test expects, so a failed query cannot pass for a real exit code.
    DWORD code = 0xDEAD;
    EXPECT_TRUE(GetExitCodeProcess(p.get(), &code));
    return code;
  }

  platform::testing::TestDevice device_;
};

TEST_F(ProcessTest, ExitCodeOfAnEndedProcess) {
  EXPECT_EQ(RunToEnd(u"exit 42"), 42u);
}

TEST_F(ProcessTest, AnExitHandlerClosesAForeignHandleAfterStaticDestruction) {
  // Exit handlers run in reverse order of registration. The helper registers its handler before
  // its first handle range, so whatever that range registers for teardown is torn down before the
  // handler closes the handle. Code 0 needs both a successful CloseHandle and a closer that ran;
  // otherwise the handler exits with 8.
  EXPECT_EQ(RunToEnd(u"close-at-exit"), 0u);
}

TEST_F(ProcessTest, SecondProcessSeesAlreadyExists) {
  EXPECT_EQ(RunToEnd(u"mutex CD5FE4A9-FEB4-45f5-84BE-F7F6EB23C6C2"), 0u) << "alone: new";
  // The first helper's mutex went away when that process ended. This one stays open, so the second
  // helper finds the name in use and exits with 183.
  UniqueHandle mine(CreateMutex(nullptr, FALSE, u"CD5FE4A9-FEB4-45f5-84BE-F7F6EB23C6C2"));
  EXPECT_EQ(RunToEnd(u"mutex CD5FE4A9-FEB4-45f5-84BE-F7F6EB23C6C2"), 183u);
}

TEST_F(ProcessTest, EventSetInAnotherProcessWakesAWait) {
  // Must exist before the helper starts, since set-event opens the name and does not create it.
  UniqueHandle e(CreateEvent(nullptr, TRUE, FALSE, u"RIL"));
  UniqueHandle p = Start(u"set-event RIL");
  EXPECT_EQ(WaitForSingleObject(e.get(), INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(p.get(), INFINITE), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(p.get(), &code);
  EXPECT_EQ(code, 0u);
}

TEST_F(ProcessTest, QueueAcrossProcessesWithFullWaitAndNoReaderDrop) {
  // One slot of 268 bytes, the same shape the helper asks for. The read end is opened before the
  // writer starts because an allow-broken write fails when there is no reader.
  MSGQUEUEOPTIONS ro{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, 1, 268, TRUE};
  UniqueHandle reader(CreateMsgQueue(u"ZYL_IMS_MQ", &ro));
  // Five records through one slot: the writer waits while the slot is full.
  UniqueHandle writer = Start(u"write-queue ZYL_IMS_MQ 5");
  for (int r = 0; r < 5; ++r) {
    SCOPED_TRACE(r);
    std::vector<BYTE> record(268);
    DWORD got = 0, flags = 0;
    ASSERT_TRUE(ReadMsgQueue(reader.get(), record.data(), 268, &got, INFINITE, &flags));
    EXPECT_EQ(got, 268u);
    // Each byte of record r holds r, so the first and last bytes show both the order of the
    // records and that each arrived in full.
    EXPECT_EQ(record[0], r);
    EXPECT_EQ(record[267], r);
  }
  ASSERT_EQ(WaitForSingleObject(writer.get(), INFINITE), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(writer.get(), &code);
  EXPECT_EQ(code, 0u);
  // Takes away the only read end, so the next helper's single write fails and its last error
  // becomes the exit code.
  reader.reset();
  EXPECT_EQ(RunToEnd(u"write-queue ZYL_IMS_MQ 1"), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED))
      << "no reader: the write returns at once";
  // And the other way round: a record written here is read there.
  MSGQUEUEOPTIONS wo{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, 1, 268, FALSE};
  UniqueHandle out(CreateMsgQueue(u"ZYL_VXBR_MQ", &wo));
  UniqueHandle remote_reader = Start(u"read-queue ZYL_VXBR_MQ 2");
  for (int r = 0; r < 2; ++r) {
    std::vector<BYTE> record(268, static_cast<BYTE>(r));
    // The reader may not have opened its end yet; an allow-broken write then drops.
    while (!WriteMsgQueue(out.get(), record.data(), 268, INFINITE, 0)) {
      // Only the missing reader may be retried. A dropped record has to be written again, because
      // the helper waits without a limit for exactly two records.
      ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
      Sleep(1);
    }
  }
  ASSERT_EQ(WaitForSingleObject(remote_reader.get(), INFINITE), WAIT_OBJECT_0);
  GetExitCodeProcess(remote_reader.get(), &code);
  EXPECT_EQ(code, 0u);
}

TEST_F(ProcessTest, KilledProcessLeavesNoNameAndAbandonsItsMutex) {
  // Auto-reset, so the first wait uses up the signal and the same event can announce the second
  // helper.
  UniqueHandle ready(CreateEvent(nullptr, FALSE, FALSE, u"Ready"));
  DWORD pid = 0;
  UniqueHandle holder = Start(u"hold-mutex VOICEPATHREQUEST Ready", &pid);
  // The helper sets the event only after it owns the mutex; without this wait OpenMutex could run
  // before the name exists.
  ASSERT_EQ(WaitForSingleObject(ready.get(), INFINITE), WAIT_OBJECT_0);
  UniqueHandle m(OpenMutex(MUTEX_ALL_ACCESS, FALSE, u"VOICEPATHREQUEST"));
  ASSERT_TRUE(m);
  EXPECT_EQ(WaitForSingleObject(m.get(), 0), WAIT_TIMEOUT) << "owned by the holder";
  UniqueHandle event_holder = Start(u"hold-event Debug_Log_Event Ready");
  ASSERT_EQ(WaitForSingleObject(ready.get(), INFINITE), WAIT_OBJECT_0);

  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0) << "killed from outside the kernel";
  // The dead owner never released the mutex. The wait reports that and still passes ownership to
  // this thread, which is why ReleaseMutex succeeds.
  EXPECT_EQ(WaitForSingleObject(m.get(), INFINITE), WAIT_ABANDONED_0);
  EXPECT_TRUE(ReleaseMutex(m.get()));
  EXPECT_EQ(WaitForSingleObject(holder.get(), INFINITE), WAIT_OBJECT_0);

  ASSERT_TRUE(TerminateProcess(event_holder.get(), 9));
  // There is no wait after TerminateProcess, so the name must be gone by the time that call
  // returns.
  EXPECT_EQ(OpenEvent(EVENT_ALL_ACCESS, FALSE, u"Debug_Log_Event"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(event_holder.get(), &code));
  EXPECT_EQ(code, 9u);
}

// A process's first thread can end before the others (it returned through pthread_exit, or it was
// the first of a killed process's threads to go): /proc shows it as a zombie while the process
// still runs, and its parent cannot wait for it yet. It ends when its last thread does, with that
// thread's code, or the crash code when it was killed.
TEST_F(ProcessTest, AProcessWhoseFirstThreadEndedRunsOnUntilItsLastThreadEnds) {
  UniqueHandle ready(CreateEvent(nullptr, TRUE, FALSE, u"Ready"));
  UniqueHandle go(CreateEvent(nullptr, TRUE, FALSE, u"Go"));
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "last thread exits");
    // Both events are manual-reset and would stay signalled from the first round, which would let
    // the second helper's last thread exit at once.
    ResetEvent(ready.get());
    ResetEvent(go.get());
    DWORD pid = 0;
    UniqueHandle p = Start(u"leader-exits Ready Go 7", &pid);
    ASSERT_EQ(WaitForSingleObject(ready.get(), INFINITE), WAIT_OBJECT_0);
    bool leader_gone = false;
    // The helper sets Ready just before its first thread ends, so the zombie state may show a
    // little later. The loop allows up to 2000 * 10 ms = 20 s.
    for (int i = 0; i < 2000 && !leader_gone; ++i) {
      const auto stat = platform::ReadProcStat(static_cast<int>(pid));
      leader_gone = stat && stat->state == 'Z';
      if (!leader_gone) Sleep(10);
    }
    ASSERT_TRUE(leader_gone);
    // A zombie first thread must not be taken for the end of the process: the handle stays
    // unsignalled and the code stays STILL_ACTIVE.
    EXPECT_EQ(WaitForSingleObject(p.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(p.get(), &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    if (killed) {
      ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    } else {
      SetEvent(go.get());
    }
    EXPECT_EQ(WaitForSingleObject(p.get(), INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(p.get(), &code));
    // 7 is the code from the command line, passed to _exit by the second thread. A process killed
    // by a signal has no code of its own and reports 0xC0000005.
    EXPECT_EQ(code, killed ? 0xC0000005u : 7u);
  }
}

TEST_F(ProcessTest, DriverGlobalsAndInterruptLockAcrossProcesses) {
  // Has to equal the count in the two command lines, since the expected total is 3 * 3000 = 9000.
  constexpr int kRounds = 3000;
  auto* word = static_cast<volatile uint32_t*>(platform::DriverGlobals()) + 1;
  UniqueHandle a = Start(u"bump-globals 3000");
  UniqueHandle b = Start(u"bump-globals 3000");
  for (int i = 0; i < kRounds; ++i) {
    // Held for one increment at a time, so the three processes can interleave between rounds but
    // not between a read and its write.
    platform::InterruptGuard guard;
    *word = *word + 1;
  }
  ASSERT_EQ(WaitForSingleObject(a.get(), INFINITE), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(b.get(), INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(*word, 3u * kRounds) << "no increment lost: one lock for all processes";
}

TEST_F(ProcessTest, EnumerateByImageNameAndTerminate) {
  UniqueHandle ready(CreateEvent(nullptr, FALSE, FALSE, u"Ready"));
  DWORD pid = 0;
  UniqueHandle p = Start(u"hold-event Sigcore Ready", &pid);
  ASSERT_EQ(WaitForSingleObject(ready.get(), INFINITE), WAIT_OBJECT_0);
  // Returns the id of the first process with the helper's image name, or 0 once the list ends.
  // Each call takes a new snapshot, so the second one sees the termination.
  auto find = [&]() -> DWORD {
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32 entry{};
    // The structure's size has to be filled in before Process32First is called.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot.get(), &entry); more;
         more = Process32Next(snapshot.get(), &entry)) {
      if (std::u16string_view(entry.szExeFile) == u"kernel_helper.exe") return entry.th32ProcessID;
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    return 0;
  };
  const DWORD found = find();
  ASSERT_EQ(found, pid);
  // A second handle to the same process: terminating through it signals `p` as well.
  UniqueHandle by_id(OpenProcess(PROCESS_ALL_ACCESS, FALSE, found));
  ASSERT_TRUE(by_id);
  ASSERT_TRUE(TerminateProcess(by_id.get(), 3));
  EXPECT_EQ(WaitForSingleObject(p.get(), INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(find(), 0u) << "gone from the list";
}

TEST_F(ProcessTest, StartFailuresTable) {
  struct Row {
    const char* legend;
    const char16_t* path;
    DWORD error;
  };
  // A device name has no host file behind it and counts as not found, while an empty or null path
  // is a bad argument.
  const Row rows[] = {
      {"no such program", u"\\Windows\\NoSuch.exe", ERROR_FILE_NOT_FOUND},
      {"a device name", u"COM1:", ERROR_FILE_NOT_FOUND},
      {"empty", u"", ERROR_INVALID_PARAMETER},
      {"null", nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.legend);
    PROCESS_INFORMATION info{};
    EXPECT_FALSE(CreateProcess(row.path, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               nullptr, &info));
    EXPECT_EQ(GetLastError(), row.error);
  }
}

TEST_F(ProcessTest, ModuleByCeNameAndExport) {
  HMODULE m = LoadLibrary(u"kernel_test_module.dll");
  ASSERT_NE(m, nullptr);
  // Another spelling and a full path give the same handle and raise its load count to 2.
  EXPECT_EQ(LoadLibrary(u"\\WINDOWS\\Kernel_Test_Module.DLL"), m) << "case-insensitive, counted";
  using Answer = int (*)();
  auto answer = reinterpret_cast<Answer>(GetProcAddress(m, "KernelTestAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(GetProcAddressW(m, u"NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  char16_t name[MAX_PATH];
  ASSERT_GT(GetModuleFileName(m, name, MAX_PATH), 0u);
  EXPECT_EQ(std::u16string_view(name), u"\\Windows\\kernel_test_module.dll");
  // Looking the module up does not count as a load: two FreeLibrary calls use up the two loads,
  // and the third fails.
  EXPECT_EQ(GetModuleHandle(u"kernel_test_module.dll"), m);
  char16_t short_buffer[4];
  // A name that does not fit still returns a count, 3 for a buffer of 4, so only the last error
  // shows that it was cut.
  EXPECT_EQ(GetModuleFileName(m, short_buffer, 4), 3u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_FALSE(FreeLibrary(m)) << "freed as often as loaded";
  EXPECT_EQ(LoadLibrary(u"Missing.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
