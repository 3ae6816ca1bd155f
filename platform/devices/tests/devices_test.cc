// Device manager and device files.
//
// In process (DeviceManagerTest): loading from the .reg fixture (two prefixes of one module,
// Order, the do-not-load flag, Init answering 0, active keys), the calls with their buffers,
// byte counts and last errors, pointer-carrying records, run-time activation, power and the
// shutdown order. Across processes (DevmgrTest): the same calls from this process to `devmgr`,
// the caller's process id, the process-end notice when a client is killed, a driver crash that
// ends only devmgr, and a service DLL in `svchost`. Not covered: concurrent calls on one handle.
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/devices/device_manager.h"
#include "platform/devices/devices.h"
#include "platform/devices/src/manager_core.h"
#include "platform/devices/src/wire.h"
#include "platform/devices/tests/testdrv.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"

namespace {

using platform::devices::DeviceManager;
using platform::devices::ManagerKind;

// Reads the log anew on each call. A log that does not exist yet gives an empty list, so callers
// can poll for lines.
std::vector<std::string> Journal(const platform::testing::TestDevice& device) {
  std::ifstream in(device.Folder() / "testdrv.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The journal lines that start with one of the names, in order.
std::vector<std::string> Only(const std::vector<std::string>& lines, const std::string& word) {
  // The word may stand anywhere in a line, which lets tests filter by process id as well. Case
  // counts: "Init" does not pick up the "Deinit" lines.
  std::vector<std::string> out;
  for (const auto& line : lines)
    if (line.find(word) != std::string::npos) out.push_back(line);
  return out;
}

// Keeps a device file open for one scope. A failed open is kept as INVALID_HANDLE_VALUE, so that a
// test can check get(), and the destructor then closes nothing.
class Handle {
 public:
  explicit Handle(const char16_t* name)
      : handle_(CreateFile(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr)) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Sets up the test device and fills the registry from the .reg file. The destructor closes the
// registry store while the device member still exists, since members are destroyed after the
// destructor body.
struct Fixture {
  platform::testing::TestDevice device;
  Fixture() {
    platform::reg::ImportError error;
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // import is recorded and the test goes on.
    EXPECT_EQ(platform::reg::ImportFile(DEVICES_FIXTURE, &error), ERROR_SUCCESS) << error.message;
  }
  ~Fixture() { platform::reg::CloseStore(); }
};

// Runs the drivers inside the test process. TearDown destroys the manager before the fixture
// closes the registry store.
class DeviceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = std::make_unique<DeviceManager>();
    manager_->InstallInProcess();
    loaded_ = manager_->LoadAll();
  }
  void TearDown() override { manager_.reset(); }

  Fixture fixture_;
  std::unique_ptr<DeviceManager> manager_;
  size_t loaded_ = 0;
};

TEST_F(DeviceManagerTest, LoadsByOrderSkipsFlaggedAndAbsentDevices) {
  // Three Init lines but two loaded devices: the Init of TST4 runs, yet its device is not kept.
  EXPECT_EQ(loaded_, 2u);
  // Zulu (Order 10) before Alpha (Order 20) before Absent (30); Disabled (5) never runs.
  EXPECT_EQ(Only(Journal(fixture_.device), "Init"),
            (std::vector<std::string>{"TST1: Init 0", "TSX2: Init 0", "TST4: Init 0"}));
  auto devices = manager_->Devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].name, u"TST1:");
  EXPECT_EQ(devices[1].name, u"TSX2:");
  // The active key names the device and its key; the absent device leaves none.
  EXPECT_EQ(platform::reg::ReadString(HKEY_LOCAL_MACHINE, devices[0].active_key, u"Key", u""),
            u"Drivers\\BuiltIn\\Zulu");
  EXPECT_EQ(platform::reg::ReadString(HKEY_LOCAL_MACHINE, devices[1].active_key, u"Name", u""),
            u"TSX2:");
  HKEY active = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Drivers\\Active", 0, 0, &active), ERROR_SUCCESS);
  DWORD subkeys = 0;
  // Only the number of subkeys is asked for; the other results are passed as null.
  RegQueryInfoKey(active, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr);
  RegCloseKey(active);
  EXPECT_EQ(subkeys, 2u);
  for (const char16_t* absent : {u"TST3:", u"TST4:", u"TSX1:", u"TSX7:"}) {
    Handle h(absent);
    EXPECT_EQ(h.get(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  }
}

TEST_F(DeviceManagerTest, ShutdownDeinitialisesInReverseOrder) {
  // Called here rather than left to TearDown, so that the journal can be read while the fixture
  // still exists.
  manager_->Shutdown();
  EXPECT_EQ(Only(Journal(fixture_.device), "Deinit"),
            (std::vector<std::string>{"TSX2: Deinit", "TST1: Deinit"}));
}

TEST_F(DeviceManagerTest, PowerReachesEveryDriver) {
  // Power goes down in the reverse of the load order and comes up in the load order, so TST1,
  // loaded first, is down last and up first.
  platform::devices::SetPowerState(false);
  platform::devices::SetPowerState(true);
  EXPECT_EQ(Only(Journal(fixture_.device), "Power"),
            (std::vector<std::string>{"TSX2: PowerDown", "TST1: PowerDown", "TST1: PowerUp",
                                      "TSX2: PowerUp"}));
}

// The calls common to both routes; `expect_pid` is the caller's process id.
void CheckCalls(DWORD expect_pid) {
  // Shared by the in-process and the devmgr tests, which must already have TST1: running. An
  // ASSERT that fails here leaves only this helper, not the test that called it.
  Handle tst(u"TST1:");
  ASSERT_NE(tst.get(), INVALID_HANDLE_VALUE);
  char in[] = "round trip";
  char out[32] = {};
  // Starts at a value no call here returns, so a count that was never written shows up.
  DWORD returned = 99;
  ASSERT_TRUE(DeviceIoControl(tst.get(), testdrv::kEcho, in, sizeof in, out, sizeof out,
                              &returned, nullptr));
  // 11 bytes: the ten characters and the terminating zero, which makes `out` a complete string.
  EXPECT_EQ(returned, sizeof in);
  EXPECT_STREQ(out, "round trip");

  // One failing call for each row. error_in matters only with kFail, where it is the error number
  // the driver is told to set; the other rows leave it 0.
  struct Row {
    const char* legend;
    DWORD code;
    bool null_in;
    DWORD out_length;
    DWORD error_in;
    DWORD expected_error;
  } rows[] = {
      {"short output", testdrv::kEcho, false, 4, 0, ERROR_INSUFFICIENT_BUFFER},
      {"null input", testdrv::kEcho, true, 32, 0, ERROR_INVALID_PARAMETER},
      {"unknown code", 0x00229990, false, 32, 0, ERROR_NOT_SUPPORTED},
      {"driver sets 87", testdrv::kFail, false, 0, 87, 87},
      {"driver sets 122", testdrv::kFail, false, 0, 122, 122},
      {"driver sets 50", testdrv::kFail, false, 0, 50, 50},
      {"driver sets 31", testdrv::kFail, false, 0, 31, 31},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.legend);
    DWORD error_in = row.error_in;
    // kFail takes the 4-byte error number as its input, the other codes take the text. The
    // null-input row still passes the text's length, so a null pointer arrives with a length that
    // is not zero.
    void* input = row.code == testdrv::kFail ? static_cast<void*>(&error_in) : in;
    DWORD input_length = row.code == testdrv::kFail ? 4 : sizeof in;
    // Cleared so that the error of the row before cannot satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(tst.get(), row.code, row.null_in ? nullptr : input,
                                 input_length, out, row.out_length, &returned, nullptr));
    EXPECT_EQ(GetLastError(), row.expected_error);
  }

  // An answer written into the input record reaches the caller.
  BYTE record[8] = {};
  ASSERT_TRUE(DeviceIoControl(tst.get(), testdrv::kAnswerInInput, record, sizeof record,
                              nullptr, 0, nullptr, nullptr));
  // The call has no output buffer, so the answer can only come back through the record. The fifth
  // byte shows that the driver's four bytes did not run on.
  EXPECT_EQ(std::vector<BYTE>(record, record + 5), (std::vector<BYTE>{0xA0, 0xA1, 0xA2, 0xA3, 0}));

  // The driver reads the output buffer as the caller filled it; bytes it leaves alone come back
  // unchanged.
  struct SizedRow {
    const char* legend;
    DWORD size;
    BOOL ok;
    DWORD returned;
  } sized_rows[] = {
      {"fills 8 of 16", 8, TRUE, 8},
      {"fills all 16", 16, TRUE, 16},
      {"size past the buffer", 17, FALSE, 0},
  };
  for (const SizedRow& row : sized_rows) {
    SCOPED_TRACE(row.legend);
    BYTE sized[16];
    // The 0xEE fill marks untouched bytes, and the first four bytes then take the size the driver
    // is to read.
    std::memset(sized, 0xEE, sizeof sized);
    std::memcpy(sized, &row.size, 4);
    returned = 99;
    EXPECT_EQ(DeviceIoControl(tst.get(), testdrv::kSizedOutput, nullptr, 0, sized, sizeof sized,
                              &returned, nullptr),
              row.ok);
    EXPECT_EQ(returned, row.returned);
    DWORD size_word = 0;
    std::memcpy(&size_word, sized, 4);
    EXPECT_EQ(size_word, row.size);
    // For size 8, bytes 4 to 7 must be 0x5A and 8 to 15 still 0xEE. In the failing row `filled` is
    // 4, so all twelve bytes after the size must be 0xEE.
    DWORD filled = row.ok ? row.size : 4;
    for (DWORD i = 4; i < sizeof sized; ++i)
      ASSERT_EQ(sized[i], i < filled ? 0x5A : 0xEE) << "byte " << i;
  }

  DWORD pid = 0;
  ASSERT_TRUE(DeviceIoControl(tst.get(), testdrv::kCaller, nullptr, 0, &pid, sizeof pid,
                              &returned, nullptr));
  // Across processes this must still be the calling process, not the manager process the driver
  // runs in.
  EXPECT_EQ(pid, expect_pid);
  EXPECT_TRUE(DeviceIoControl(tst.get(), testdrv::kMapOutside, nullptr, 0, nullptr, 0, nullptr,
                              nullptr));

  // Power capabilities pass through to the driver.
  BYTE capabilities[48] = {};
  ASSERT_TRUE(DeviceIoControl(tst.get(), IOCTL_POWER_CAPABILITIES, nullptr, 0, capabilities,
                              sizeof capabilities, &returned, nullptr));
  EXPECT_EQ(returned, 48u);
  EXPECT_EQ(capabilities[0], 0x11);

  // Write, seek, read.
  const char data[] = "0123456789";
  DWORD written = 0;
  // The length of 10 leaves out the literal's terminating zero.
  ASSERT_TRUE(WriteFile(tst.get(), data, 10, &written, nullptr));
  EXPECT_EQ(written, 10u);
  EXPECT_EQ(SetFilePointer(tst.get(), 4, nullptr, FILE_BEGIN), 4u);
  char back[16] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(tst.get(), back, sizeof back, &read, nullptr));
  // From position 4 only six of the ten bytes are left, so a read of 16 succeeds with a count of
  // 6.
  EXPECT_EQ(std::string(back, read), "456789");
  // A move to before the start is refused.
  EXPECT_EQ(SetFilePointer(tst.get(), -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Records whose fields point to further caller memory. The pointed-to bytes must reach the driver
// and changes must come back, both in process and across processes, where the driver cannot use
// the caller's addresses.
void CheckPointerRecords() {
  Handle tst(u"TST1:");
  ASSERT_NE(tst.get(), INVALID_HANDLE_VALUE);
#pragma pack(push, 1)
  // Packed, because pointers are found by their offset in the record: here the pointer follows
  // three DWORDs directly, at byte 12, with no padding before it.
  struct BtFir {
    DWORD code, a, n;
    CallerPtr bytes;
  };
  struct Barring {
    DWORD code;
    CallerPtr old_password, new_password, again;
  };
  struct GpsState {
    WORD function, reserved0;
    DWORD reserved1;
    CallerPtr device;
  };
#pragma pack(pop)
  char payload[] = "\x01\x02pointed";
  // The 9 is the payload's length: two control bytes and the seven letters, without the
  // terminating zero.
  BtFir fir{3026, 1, 9, reinterpret_cast<uintptr_t>(payload)};
  char out[64] = {};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(tst.get(), testdrv::kRilDevSpecific, &fir, sizeof fir, out,
                              sizeof out, &returned, nullptr));
  EXPECT_EQ(std::string(out, returned), std::string(payload, 9));
  // Copied first because EXPECT_EQ takes its arguments by reference, and a reference cannot bind
  // to a packed field. Across processes the slot holds a server address during the call, so this
  // also checks that the caller's address was put back.
  CallerPtr kept = fir.bytes;
  EXPECT_EQ(kept, reinterpret_cast<uintptr_t>(payload)) << "the record keeps its pointer";

  fir.n = 5000;  // over the row's limit: refused before the driver runs
  EXPECT_FALSE(DeviceIoControl(tst.get(), testdrv::kRilDevSpecific, &fir, sizeof fir, out,
                               sizeof out, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // Three different texts, so that regions delivered in the wrong order would show in the answer.
  char old_pw[] = "1234", new_pw[] = "5678", again[] = "5679";
  Barring barring{4245, reinterpret_cast<uintptr_t>(old_pw), reinterpret_cast<uintptr_t>(new_pw),
                  reinterpret_cast<uintptr_t>(again)};
  ASSERT_TRUE(DeviceIoControl(tst.get(), testdrv::kRilDevSpecific, &barring, sizeof barring,
                              out, sizeof out, &returned, nullptr));
  EXPECT_EQ(std::string(out, returned), "1234|5678|5679|");

  // A pointer the rows do not describe is no caller memory for the driver.
  barring.again = 0;
  EXPECT_FALSE(DeviceIoControl(tst.get(), testdrv::kRilDevSpecific, &barring, sizeof barring,
                               out, sizeof out, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // An in-out region comes back changed.
  std::vector<BYTE> state(332);
  // The bytes count up and wrap after 255, so a shifted or shortened region would show as well.
  for (size_t i = 0; i < state.size(); ++i) state[i] = static_cast<BYTE>(i);
  GpsState call{4, 0, 0, reinterpret_cast<uintptr_t>(state.data())};
  ASSERT_TRUE(DeviceIoControl(tst.get(), testdrv::kGpsApiCall, &call, sizeof call, nullptr, 0,
                              nullptr, nullptr));
  // The driver adds one to each byte. The cast makes the expected value wrap too: byte 255 held
  // 255 and must now be 0.
  for (size_t i = 0; i < state.size(); ++i) ASSERT_EQ(state[i], static_cast<BYTE>(i + 1)) << i;
}

TEST_F(DeviceManagerTest, CallsReachTheDriverInProcess) { CheckCalls(GetCurrentProcessId()); }

TEST_F(DeviceManagerTest, PointerRecordsInProcess) { CheckPointerRecords(); }

// A module loaded here calls this process's COM ports and window system, not copies of its own.
TEST(HostExportTest, ModulesBindToTheProcessCopyOfSerialAndWindow) {
  Fixture fixture;
  HMODULE module = LoadLibrary(u"Testhost.dll");
  ASSERT_NE(module, nullptr) << GetLastError();
  using Address = void* (*)();
  auto comm_state = reinterpret_cast<Address>(GetProcAddress(module, "HostGetCommState"));
  auto find_window = reinterpret_cast<Address>(GetProcAddress(module, "HostFindWindow"));
  auto call = reinterpret_cast<BOOL (*)(HANDLE, DCB*)>(GetProcAddress(module, "HostCommState"));
  ASSERT_TRUE(comm_state && find_window && call);
  // The module reports the addresses it was bound to. They equal the ones taken here only when
  // both use the same copy of the function.
  EXPECT_EQ(comm_state(), reinterpret_cast<void*>(&GetCommState));
  EXPECT_EQ(find_window(), reinterpret_cast<void*>(&FindWindow));
  DCB dcb{};
  SetLastError(0);
  // This handle value was never opened, so the call must fail. The error set beneath the module's
  // call is then read here, which shows that both share one last-error value.
  EXPECT_FALSE(call(reinterpret_cast<HANDLE>(uintptr_t{0x1234}), &dcb));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  FreeLibrary(module);
}

// Checks the request coding alone, with no socket and no driver.
TEST(DeviceWireTest, OutputBufferTravelsWithTheRequest) {
  using namespace platform::devices;
  wire::Request request;
  request.op = wire::Op::kIoControl;
  request.arg0 = testdrv::kSizedOutput;
  request.out_length = 6;
  // Has to be exactly out_length bytes: Encode writes the vector as it is, while DecodeRequest
  // reads as many bytes as the head announces.
  request.out = {8, 0, 0, 0, 0xEE, 0xEF};
  request.flags = wire::kOutBytes;
  std::vector<uint8_t> frame = wire::Encode(request);
  auto decoded = wire::DecodeRequest(frame);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->out, request.out);
  EXPECT_EQ(decoded->flags, wire::kOutBytes);

  // Both frames start from the good one of 46 bytes, a 40-byte head and 6 output bytes. The first
  // loses its last byte, which leaves five where the head announces six.
  struct Row {
    const char* legend;
    std::vector<uint8_t> frame;
  } refused[] = {
      {"output bytes cut short", std::vector<uint8_t>(frame.begin(), frame.end() - 1)},
      {"output bytes and no output buffer", frame},
  };
  // The head starts the frame, so the field's offset in the struct is its offset in the frame. The
  // low byte comes first on a little-endian host, which makes this set kOutNull next to kOutBytes.
  refused[1].frame[offsetof(wire::RequestHead, flags)] |= wire::kOutNull;
  for (const Row& row : refused) {
    SCOPED_TRACE(row.legend);
    EXPECT_FALSE(wire::DecodeRequest(row.frame));
  }
}

TEST_F(DeviceManagerTest, HandleOfAnotherProcessIsRefused) {
  // Goes to the core directly, because only there can the caller's process id be chosen.
  auto& core = manager_->core();
  auto opened = core.Open(GetCurrentProcessId(), u"TST1:", GENERIC_READ, 0);
  ASSERT_TRUE(opened.ok);
  DWORD value = 0;
  // The next number only has to differ from this process's id; no such process needs to exist.
  auto r = core.IoControl(GetCurrentProcessId() + 1, opened.value, testdrv::kCaller, nullptr, 0,
                          &value, sizeof value, {});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(core.Close(GetCurrentProcessId() + 1, opened.value).ok);
  // Succeeds only if the refused Close from the other id left the handle open. The second Close
  // then fails because the handle is gone.
  EXPECT_TRUE(core.Close(GetCurrentProcessId(), opened.value).ok);
  EXPECT_FALSE(core.Close(GetCurrentProcessId(), opened.value).ok);
}

TEST_F(DeviceManagerTest, ActivateAndDeactivateAtRunTime) {
  EXPECT_EQ(ActivateDeviceEx(u"Drivers\\Runtime\\Missing", nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The last argument reaches the driver's Init as a number: 0x12344160 is the 305414496 expected
  // in the journal below.
  HANDLE device = ActivateDeviceEx(u"Drivers\\Runtime\\Extra", nullptr, 0,
                                   reinterpret_cast<LPVOID>(0x12344160));
  ASSERT_NE(device, nullptr);
  HANDLE file = CreateFile(u"TSX5:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(DeactivateDevice(device));
  // The open handle was closed by the deactivation; the name is gone.
  DWORD pid = 0;
  EXPECT_FALSE(DeviceIoControl(file, testdrv::kCaller, nullptr, 0, &pid, 4, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The caller's own handle outlives the device's side of it, so it still has to be closed once;
  // the second close fails.
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_FALSE(CloseHandle(file));
  EXPECT_EQ(CreateFile(u"TSX5:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  auto lines = Only(Journal(fixture_.device), "TSX5:");
  // The order matters: the file left open gets its Close before the device gets its Deinit.
  EXPECT_EQ(lines, (std::vector<std::string>{"TSX5: Init 305414496",
                                             "TSX5: Open " + std::to_string(GetCurrentProcessId()),
                                             "TSX5: Close " + std::to_string(GetCurrentProcessId()),
                                             "TSX5: Deinit"}));
  // The first deactivation used the device handle up.
  EXPECT_FALSE(DeactivateDevice(device));
}

// ---- across processes ----------------------------------------------------------------------

class Process {
 public:
  // Starts a program and owns its handles. info_ is meaningful only when ok() is true, so tests
  // check that first.
  Process(const char16_t* image, const char16_t* command_line) {
    ok_ = CreateProcess(image, command_line, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        nullptr, &info_) != FALSE;
  }
  // Kills a child that is still running, so a failed test leaves no process behind. After a start
  // that failed there is nothing to close.
  ~Process() {
    if (!ok_) return;
    Signal(SIGKILL);
    CloseHandle(info_.hProcess);
    if (info_.hThread) CloseHandle(info_.hThread);
  }
  bool ok() const { return ok_; }
  DWORD pid() const { return info_.dwProcessId; }
  void Signal(int number) {
    // A wait of zero only asks whether the process still runs, so no signal goes to the id of a
    // process that has ended. The second wait lets callers read the journal after the child's last
    // line, but gives up after 20 seconds.
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
      ::kill(static_cast<pid_t>(info_.dwProcessId), number);
      WaitForSingleObject(info_.hProcess, 20000);
    }
  }
  void Kill() { TerminateProcess(info_.hProcess, 9); WaitForSingleObject(info_.hProcess, 20000); }
  HANDLE handle() const { return info_.hProcess; }

 private:
  bool ok_ = false;
  PROCESS_INFORMATION info_{};
};

// Waits (bounded) until `name` opens; a manager process needs a moment to come up.
HANDLE OpenWhenUp(const char16_t* name) {
  // 500 tries 20 ms apart, so it gives up after about ten seconds.
  for (int i = 0; i < 500; ++i) {
    HANDLE h = CreateFile(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    Sleep(20);
  }
  return INVALID_HANDLE_VALUE;
}

// Polls for a complete line, not a part of one, because the driver writes it in another process at
// a time the test cannot know. It gives up after about ten seconds.
bool WaitForJournal(const platform::testing::TestDevice& device, const std::string& line) {
  for (int i = 0; i < 500; ++i) {
    auto lines = Journal(device);
    if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
    Sleep(20);
  }
  return false;
}

// Each test gets a devmgr process of its own. The fixture member is built before SetUp runs, so
// the registry is filled before devmgr starts, and TearDown ends devmgr before the store is
// closed.
class DevmgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devmgr_ = std::make_unique<Process>(u"devmgr.exe", nullptr);
    ASSERT_TRUE(devmgr_->ok());
    // Opening a device is the sign that devmgr is up. The probe is closed again so that the test
    // starts without an open handle.
    HANDLE probe = OpenWhenUp(u"TST1:");
    ASSERT_NE(probe, INVALID_HANDLE_VALUE);
    DeviceCloseHandle(probe);
  }
  void TearDown() override { devmgr_.reset(); }

  Fixture fixture_;
  std::unique_ptr<Process> devmgr_;
};

TEST_F(DevmgrTest, CallsFromAnotherProcess) { CheckCalls(GetCurrentProcessId()); }

TEST_F(DevmgrTest, PointerRecordsFromAnotherProcess) { CheckPointerRecords(); }

TEST_F(DevmgrTest, ProcessEndNoticeThenClose) {
  // Created before the client starts, so the client's CreateEvent opens this same event. It is
  // manual-reset and stays set, so the wait succeeds even if the client signals first.
  HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, u"devclient.ready");
  Process client(u"devclient.exe", u"TST1:");
  ASSERT_TRUE(client.ok());
  ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
  std::string pid = std::to_string(client.pid());
  // The client never closes its handle itself, so the Close line must come from the manager
  // noticing its end.
  client.Kill();
  ASSERT_TRUE(WaitForJournal(fixture_.device, "TST1: Close " + pid));
  // Filtered by the client's id because the probe in SetUp used the same device from this process.
  auto lines = Only(Journal(fixture_.device), " " + pid);
  EXPECT_EQ(lines, (std::vector<std::string>{"TST1: Open " + pid,
                                             "TST1: ProcessEnded " + pid + " flags 4",
                                             "TST1: Close " + pid}));
  CloseHandle(ready);
}

// A manager of this process that also serves: a client in another process comes and goes, and
// this process reaches its own socket with a name no device here serves. Neither that
// connection's end (at Stop) nor the other client's end closes this process's own handle.
TEST_F(DeviceManagerTest, ServingLeavesThisProcesssHandlesOpen) {
  ASSERT_TRUE(manager_->Serve(platform::devices::ManagerSocketPath(platform::devices::ManagerKind::kDrivers)));
  // Opened before the client comes and goes, and used again after Stop to show that neither event
  // closed it.
  Handle mine(u"TST1:");
  ASSERT_NE(mine.get(), INVALID_HANDLE_VALUE);
  HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, u"devclient.ready");
  Process client(u"devclient.exe", u"TST1:");
  ASSERT_TRUE(client.ok());
  ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
  CloseHandle(ready);
  EXPECT_EQ(CreateFile(u"TST9:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  const std::string pid = std::to_string(client.pid());
  client.Kill();
  ASSERT_TRUE(WaitForJournal(fixture_.device, "TST1: Close " + pid));
  // Ends the connection this process made to its own socket with the TST9: lookup. Stop joins the
  // connection threads, so whatever that end causes has happened before the checks below.
  manager_->Stop();
  DWORD caller = 0;
  EXPECT_TRUE(DeviceIoControl(mine.get(), testdrv::kCaller, nullptr, 0, &caller, sizeof caller, nullptr, nullptr));
  EXPECT_EQ(caller, GetCurrentProcessId());
  // Exactly one notice, for the killed client; a second line would mean that this process was
  // reported as ended too.
  EXPECT_EQ(Only(Journal(fixture_.device), "ProcessEnded"),
            (std::vector<std::string>{"TST1: ProcessEnded " + pid + " flags 4"}));
}

TEST_F(DevmgrTest, ActivationAndPowerReachDevmgr) {
  HANDLE device = ActivateDeviceEx(u"Drivers\\Runtime\\Extra", nullptr, 0, nullptr);
  ASSERT_NE(device, nullptr);
  // Still open when the device is deactivated below, which must succeed all the same.
  Handle extra(u"TSX5:");
  EXPECT_NE(extra.get(), INVALID_HANDLE_VALUE);
  platform::devices::SetPowerState(false);
  platform::devices::SetPowerState(true);
  EXPECT_TRUE(DeactivateDevice(device));
  auto power = Only(Journal(fixture_.device), "Power");
  // TSX5 was activated last, so it goes down first and comes up last, just like a device loaded at
  // start.
  EXPECT_EQ(power, (std::vector<std::string>{"TSX5: PowerDown", "TSX2: PowerDown",
                                             "TST1: PowerDown", "TST1: PowerUp", "TSX2: PowerUp",
                                             "TSX5: PowerUp"}));
}

TEST_F(DevmgrTest, StopDeinitialisesInReverseOrder) {
  // Signal waits for the process to end, so the Deinit lines are in the journal before it is read.
  devmgr_->Signal(SIGTERM);
  EXPECT_EQ(Only(Journal(fixture_.device), "Deinit"),
            (std::vector<std::string>{"TSX2: Deinit", "TST1: Deinit"}));
}

TEST_F(DevmgrTest, DriverCrashFailsClientsWithoutHanging) {
  Handle tst(u"TST1:");
  ASSERT_NE(tst.get(), INVALID_HANDLE_VALUE);
  // The driver runs inside devmgr, so its crash takes the socket's other end away while this call
  // waits for an answer. The call must fail, not block.
  EXPECT_FALSE(DeviceIoControl(tst.get(), testdrv::kCrash, nullptr, 0, nullptr, 0, nullptr,
                               nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_EQ(WaitForSingleObject(devmgr_->handle(), 20000), WAIT_OBJECT_0);
  DWORD pid = 0;
  // The old handle keeps failing in the same way, and the open below shows that no manager answers
  // for the name any more.
  EXPECT_FALSE(DeviceIoControl(tst.get(), testdrv::kCaller, nullptr, 0, &pid, 4, nullptr,
                               nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_EQ(CreateFile(u"TST1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
}

TEST(SvchostTest, ServiceAnswersItsIoctls) {
  Fixture fixture;
  Process svchost(u"svchost.exe", nullptr);
  ASSERT_TRUE(svchost.ok());
  HANDLE service = OpenWhenUp(u"TSV1:");
  // Has to be closed at the end of the test, as it is not held by a Handle.
  ASSERT_NE(service, INVALID_HANDLE_VALUE);
  DWORD status[2] = {};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(service, IOCTL_SERVICE_START, nullptr, 0, nullptr, 0, nullptr,
                              nullptr));
  // The service is already running after the first start, so a second one is refused with an error
  // of its own.
  EXPECT_FALSE(DeviceIoControl(service, IOCTL_SERVICE_START, nullptr, 0, nullptr, 0, nullptr,
                               nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
  ASSERT_TRUE(DeviceIoControl(service, IOCTL_SERVICE_STATUS, nullptr, 0, status, sizeof status,
                              &returned, nullptr));
  // Two DWORDs: the first is 1 while the service runs and 0 after the stop below, the second is
  // the value Init was given.
  EXPECT_EQ(returned, 8u);
  EXPECT_EQ(status[0], 1u);
  EXPECT_EQ(status[1], 7u) << "Init got the Context value";
  ASSERT_TRUE(DeviceIoControl(service, IOCTL_SERVICE_STOP, nullptr, 0, nullptr, 0, nullptr,
                              nullptr));
  ASSERT_TRUE(DeviceIoControl(service, IOCTL_SERVICE_STATUS, nullptr, 0, status, sizeof status,
                              &returned, nullptr));
  EXPECT_EQ(status[0], 0u);
  // Filled with ones so that the zeros must come from the service. The OR below is zero only when
  // both words are.
  DWORD keep[2] = {0xFFFFFFFF, 0xFFFFFFFF};
  ASSERT_TRUE(DeviceIoControl(service, IOCTL_SERVICE_QUERY_CAN_DEINIT, nullptr, 0, keep,
                              sizeof keep, nullptr, nullptr));
  EXPECT_EQ(keep[0] | keep[1], 0u);
  EXPECT_TRUE(DeviceCloseHandle(service));
}

}  // namespace
