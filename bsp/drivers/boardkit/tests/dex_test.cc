// DEX1: loaded by an in-process device manager from its registry key, over the simulated board
// and its data-exchange responder.
//
// Covered: the IOCTL table (command posted, argument, result and last error of every code, short
// and missing buffers), a command the modem refuses, regulator on and off and the published mask,
// the cached status words, a modem that never answers (poll limit, the next command still goes
// through), the raw command's checks (its size, its command range, a client of another process
// refused), the restart handshake with its eight events in order, and the restart that gets no
// state-3 interrupt (21 waits of 200 ms on the manual clock, later commands refused).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bsp/boardkit/dex.h"
#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "hardware/board/areas.h"
#include "hardware/board/dex_responder.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/devices/device_manager.h"
#include "platform/devices/devices.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

using namespace bsp::dex;
using board::DexAnswer;
using board::DexRule;

// Polls of one command before it times out: far beyond the responder's answer time (which
// includes waking its thread), and short enough that a silent modem costs well under a second.
constexpr DWORD kTestPollLimit = 1000000;

// Each test gets a fresh registry, slot table, responder and device manager, and talks to the
// driver through dex_. The responder plays the modem: its rules decide how a posted command is
// answered, and Posted() lists what the driver sent.
class DexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(BOARDKIT_REG, &error), ERROR_SUCCESS) << error.message;
    // Written after the import, so that the imported file cannot replace it, and before LoadAll
    // brings up the driver that uses it.
    bsp::RegSetDword(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\DEX", u"PollLimit", kTestPollLimit);
    board::ResetDexSlotTable(4);
    responder_.emplace();
    // The default answer is success with the response 0x1234, the value that the status word rows
    // and the raw command expect back.
    responder_->SetDefault(DexRule{DexAnswer::kDone, true, 0x1234, 0});
    manager_ = std::make_unique<platform::devices::DeviceManager>();
    manager_->InstallInProcess();
    ASSERT_GE(manager_->LoadAll(), 1u);
    dex_ = CreateFile(u"DEX1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(dex_, INVALID_HANDLE_VALUE);
  }
  // Takes things down in the reverse order of SetUp: the handle before the manager that serves it,
  // and the manager with its driver before the responder that answers the driver.
  void TearDown() override {
    if (dex_ != INVALID_HANDLE_VALUE) CloseHandle(dex_);
    manager_.reset();
    responder_.reset();
    platform::reg::CloseStore();
  }

  struct Call {
    BOOL ok;
    DWORD error;
  };
  // Clears the last error before the call, so that a failure cannot show the error of an earlier
  // one. On success `error` is 0 whatever the thread's last error holds, so a row can compare both
  // members.
  Call Ioctl(DWORD code, void* in, DWORD in_length, void* out = nullptr, DWORD out_length = 0) {
    SetLastError(0);
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(dex_, code, in, in_length, out, out_length, &returned, nullptr);
    return {ok, ok ? 0 : GetLastError()};
  }
  // Reads a word of the shared area that starts at 0xAC041000. The restart tests watch offsets
  // 0x248 and 0x24C this way.
  uint32_t Word(uint32_t offset) { return board::LoadAreaWord(0xAC041000 + offset); }

  platform::testing::TestDevice device_;
  std::optional<board::DexResponder> responder_;
  std::unique_ptr<platform::devices::DeviceManager> manager_;
  HANDLE dex_ = INVALID_HANDLE_VALUE;
};

// Sends each row through the driver and compares the result, the last error and what reached the
// responder. A command that carries an argument has 0x100 set over its number, so the VREG row
// with command 21 expects 0x115; the plain on/off rows expect the bare number, such as 2 for WLAN
// on and 3 for WLAN off.
TEST_F(DexTest, IoctlTable) {
  const uint8_t on = 1, off = 0;
  uint32_t four = 0x77;
  DexVregSwitch vreg{1, 0x4};
  // The row for this record expects 0x8 as the command's argument; the 2850 travels apart from it,
  // as the responder's `voltage`.
  DexVregVoltage voltage{0x8, 2850};
  uint8_t eight[8] = {};
  struct Row {
    const char* legend;
    DWORD code;
    const void* in;
    DWORD in_length;
    DWORD out_length;
    BOOL ok;
    DWORD error;
    int command;  // posted command word, -1: nothing posted
    uint32_t argument;
  } rows[] = {
      {"WLAN on", IOCTL_DEX_ONOFF_PMIC_WLAN, &on, 1, 0, TRUE, 0, 2, 0},
      {"WLAN off", IOCTL_DEX_ONOFF_PMIC_WLAN, &off, 1, 0, TRUE, 0, 3, 0},
      {"vibrator rail", IOCTL_DEX_ONOFF_PMIC_VIBRATOR, &on, 1, 0, TRUE, 0, 4, 0},
      {"SIR", IOCTL_DEX_ONOFF_PMIC_SIR, &off, 1, 0, TRUE, 0, 7, 0},
      {"main camera", IOCTL_DEX_ONOFF_PMIC_MAIN_CAMERA, &on, 1, 0, TRUE, 0, 8, 0},
      {"second camera", IOCTL_DEX_ONOFF_PMIC_2ND_CAMERA, &on, 1, 0, TRUE, 0, 10, 0},
      {"microSD", IOCTL_DEX_ONOFF_PMIC_MICROSD, &off, 1, 0, TRUE, 0, 13, 0},
      {"LCM", IOCTL_DEX_ONOFF_PMIC_LCM, &on, 1, 0, TRUE, 0, 14, 0},
      {"MDDI", IOCTL_DEX_ONOFF_PMIC_MDDI, &off, 1, 0, TRUE, 0, 17, 0},
      {"BT", IOCTL_DEX_ONOFF_PMIC_BT, &on, 1, 0, TRUE, 0, 18, 0},
      {"motor", IOCTL_DEX_ONOFF_VIBRATOR_MOTOR, &off, 1, 0, TRUE, 0, 24, 0},
      {"on/off without input", IOCTL_DEX_ONOFF_PMIC_BT, nullptr, 0, 0, FALSE, 87, -1, 0},
      {"VREG on", IOCTL_DEX_ONOFF_PMIC_VREG, &vreg, 8, 0, TRUE, 0, 0x100 | 21, 0x4},
      {"VREG short", IOCTL_DEX_ONOFF_PMIC_VREG, &vreg, 7, 0, FALSE, 87, -1, 0},
      {"audio path", IOCTL_DEX_SET_AUDIO_PATH, &four, 4, 0, TRUE, 0, 0x100 | 25, 0x77},
      {"audio path of 8 bytes", IOCTL_DEX_SET_AUDIO_PATH, eight, 8, 0, FALSE, 87, -1, 0},
      {"voltage", IOCTL_DEX_SET_PMIC_VREG_VOLTAGE, &voltage, 8, 0, TRUE, 0, 0x100 | 26, 0x8},
      {"voltage short", IOCTL_DEX_SET_PMIC_VREG_VOLTAGE, &voltage, 4, 0, FALSE, 87, -1, 0},
      {"USB D+", IOCTL_DEX_SET_USB_DPLUS, &four, 4, 0, TRUE, 0, 0x100 | 27, 0x77},
      {"audio setting", IOCTL_DEX_UPDATE_AUDIO_SETTING, &four, 4, 0, TRUE, 0, 0x100 | 28, 0x77},
      {"vocoder", IOCTL_DEX_REGISTER_VOCODER_PCM, &four, 4, 0, TRUE, 0, 0x100 | 30, 0x77},
      {"vocoder off", IOCTL_DEX_DEREGISTER_VOCODER_PCM, &four, 4, 0, TRUE, 0, 0x100 | 31, 0x77},
      {"clock on", IOCTL_DEX_SET_CLOCK_ON, &four, 4, 0, TRUE, 0, 0x100 | 32, 0x77},
      {"clock off", IOCTL_DEX_SET_CLOCK_OFF, &four, 4, 0, TRUE, 0, 0x100 | 33, 0x77},
      {"clock of 3 bytes", IOCTL_DEX_SET_CLOCK_OFF, &four, 3, 0, FALSE, 87, -1, 0},
      {"word 1", IOCTL_DEX_GET_MODEM_WORD1, nullptr, 0, 4, TRUE, 0, 133, 0},
      {"word 5", IOCTL_DEX_GET_MODEM_WORD5, nullptr, 0, 4, TRUE, 0, 137, 0},
      {"word 1 into 3 bytes", IOCTL_DEX_GET_MODEM_WORD1, nullptr, 0, 3, FALSE, 122, -1, 0},
      {"word 6", IOCTL_DEX_GET_MODEM_WORD6, nullptr, 0, 4, TRUE, 0, 144, 0},
      {"word 7", IOCTL_DEX_GET_MODEM_WORD7, nullptr, 0, 4, TRUE, 0, 161, 0},
      {"word 7 into 2 bytes", IOCTL_DEX_GET_MODEM_WORD7, nullptr, 0, 2, FALSE, 122, -1, 0},
      {"unknown code", 0x90000074, nullptr, 0, 0, FALSE, 87, -1, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.legend);
    // The posted list grows over the whole test, so a row is judged by how much it adds and not by
    // the total.
    const size_t before = responder_->Posted().size();
    uint8_t out[8] = {};
    uint8_t in[16] = {};
    // The rows hold const pointers while Ioctl takes a writable one, hence the copy. The longest
    // input is 8 bytes, so it fits in 16.
    if (row.in) std::memcpy(in, row.in, row.in_length);
    const Call call = Ioctl(row.code, row.in ? in : nullptr, row.in_length,
                            row.out_length ? out : nullptr, row.out_length);
    EXPECT_EQ(call.ok, row.ok);
    EXPECT_EQ(call.error, row.error);
    const auto posted = responder_->Posted();
    // A refused request must fail before the driver posts anything: the modem never sees a command
    // with a short or missing buffer.
    if (row.command < 0) {
      EXPECT_EQ(posted.size(), before);
      continue;
    }
    // An assertion that ends the test, because back() on the next lines needs a new entry to look
    // at.
    ASSERT_EQ(posted.size(), before + 1);
    EXPECT_EQ(posted.back().command_word, static_cast<uint32_t>(row.command));
    EXPECT_EQ(posted.back().argument, row.argument);
    // The accepted rows with an output buffer all read a modem word, so they must return the
    // responder's default response.
    if (row.out_length == 4) {
      uint32_t value = 0;
      std::memcpy(&value, out, 4);
      EXPECT_EQ(value, 0x1234u);
    }
  }
  EXPECT_EQ(responder_->Posted()[16].voltage, 2850u) << "millivolts go out before the command";
  EXPECT_EQ(bsp::Load(bsp::Globals().TcxoVoteWord), 0u) << "the vote is dropped after each call";
}

// A modem that refuses is reported in two ways. The on/off and clock codes fail with
// ERROR_GEN_FAILURE, while the raw command's call succeeds and the refusal is found in the
// record's `done`.
TEST_F(DexTest, RefusedCommandsFail) {
  platform::DebugCapture capture;
  responder_->SetDefault(DexRule{DexAnswer::kRefused, false, 0, 0});
  uint8_t on = 1;
  EXPECT_EQ(Ioctl(IOCTL_DEX_ONOFF_PMIC_VIBRATOR, &on, 1).error,
            static_cast<DWORD>(ERROR_GEN_FAILURE));
  uint32_t clock = 3;
  EXPECT_EQ(Ioctl(IOCTL_DEX_SET_CLOCK_ON, &clock, 4).error, static_cast<DWORD>(ERROR_GEN_FAILURE));
  EXPECT_TRUE(capture.Contains("TASK_SET_CLOCK_ON = [0x3] FAILED"));
  // The record starts with nonzero markers. `done` must come back as 0, so the driver has written
  // it, and `response` must keep its 9, so a refused command leaves it alone.
  DexCommandRequest request{9, 40, 1, 1, 5, 9};
  const Call call = Ioctl(IOCTL_DEX_SEND_COMMAND, &request, sizeof request);
  EXPECT_TRUE(call.ok) << "the raw command reports through its record";
  EXPECT_EQ(request.done, 0u);
  EXPECT_EQ(request.response, 9u);
  EXPECT_TRUE(capture.Contains("ERROR : DEXCMD_STATUS_COMMAND_ERROR"));
  // The trace prints the command in hexadecimal: 40 appears as 28.
  EXPECT_TRUE(capture.Contains("ERROR:DexCmdFail(28)"));
}

// Bit 0x1 is set beforehand to stand for another regulator. Switching 0x4 on gives 0x1 | 0x4 = 0x5
// and switching it off gives 0x1 again, so the driver changes its own bit and keeps the rest of
// the mask.
TEST_F(DexTest, VregMaskFollowsOnAndOff) {
  bsp::Store(bsp::Globals().DexVregOnMask, 0x1u);
  DexVregSwitch on{1, 0x4}, off{0, 0x4};
  EXPECT_TRUE(Ioctl(IOCTL_DEX_ONOFF_PMIC_VREG, &on, 8).ok);
  EXPECT_EQ(bsp::Load(bsp::Globals().DexVregOnMask), 0x5u);
  EXPECT_TRUE(Ioctl(IOCTL_DEX_ONOFF_PMIC_VREG, &off, 8).ok);
  EXPECT_EQ(bsp::Load(bsp::Globals().DexVregOnMask), 0x1u);
  responder_->SetDefault(DexRule{DexAnswer::kSilent, false, 0, 0});
  EXPECT_EQ(Ioctl(IOCTL_DEX_ONOFF_PMIC_VREG, &on, 8).error, static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(Ioctl(IOCTL_DEX_ONOFF_PMIC_VREG, &off, 8).error, static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(bsp::Load(bsp::Globals().DexVregOnMask), 0x1u) << "whether or not the modem answered";
}

// Word 2 is asked for three times: with a silent modem it gives 0, with an answer 0x55, and after
// a refusal still 0x55. The call succeeds each time, so its caller cannot tell a cached value from
// a new one.
TEST_F(DexTest, StatusWordsKeepTheLastGoodValue) {
  // Neither 0 nor a response used here, so that the 0 expected below must have been written by the
  // driver.
  uint32_t value = 0xFFFF;
  responder_->SetDefault(DexRule{DexAnswer::kSilent, false, 0, 0});
  EXPECT_TRUE(Ioctl(IOCTL_DEX_GET_MODEM_WORD2, nullptr, 0, &value, 4).ok);
  EXPECT_EQ(value, 0u) << "nothing cached after Init";
  responder_->SetDefault(DexRule{DexAnswer::kDone, true, 0x55, 0});
  EXPECT_TRUE(Ioctl(IOCTL_DEX_GET_MODEM_WORD2, nullptr, 0, &value, 4).ok);
  EXPECT_EQ(value, 0x55u);
  responder_->SetDefault(DexRule{DexAnswer::kRefused, false, 0, 0});
  // Cleared so that the 0x55 expected next comes from the driver's cache and is not left over from
  // the call before.
  value = 0;
  EXPECT_TRUE(Ioctl(IOCTL_DEX_GET_MODEM_WORD2, nullptr, 0, &value, 4).ok);
  EXPECT_EQ(value, 0x55u);
  EXPECT_FALSE(Ioctl(IOCTL_DEX_GET_MODEM_WORD7, nullptr, 0, &value, 4).ok)
      << "words 6 and 7 report the failure";
}

TEST_F(DexTest, SilentModemTimesOutAndTheNextCommandGoesThrough) {
  platform::DebugCapture capture;
  // The rule covers command 2 alone, which is what WLAN on posts. The BT commands further down
  // still get the default answer.
  responder_->SetRule(2, DexRule{DexAnswer::kSilent, false, 0, 0});
  uint8_t on = 1;
  EXPECT_EQ(Ioctl(IOCTL_DEX_ONOFF_PMIC_WLAN, &on, 1).error, static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_TRUE(capture.Contains("ERROR : DEXCMD_STATUS_TIMEOUT"));
  // The poll count in the trace equals the PollLimit that SetUp wrote, which shows that the driver
  // took its limit from the registry.
  EXPECT_TRUE(capture.Contains("DEXCORE:loop=" + std::to_string(kTestPollLimit)));
  // Six commands are more than the 4 given to ResetDexSlotTable, so a slot kept by the timed-out
  // command, or by each later one, would have a chance to run the table dry.
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(Ioctl(IOCTL_DEX_ONOFF_PMIC_BT, &on, 1).ok) << "no slot is lost to the time-out";
  }
  // Every slot is back on the free list, none pending, none done, none posted.
  for (uint32_t header = 1; header < 4; ++header) {
    // 0xFFFFFFFF marks an empty list. The loop reads the words at 0xAC090004, 0xAC090008 and
    // 0xAC09000C and leaves out the first, the free list, which is not empty.
    EXPECT_EQ(board::LoadAreaWord(0xAC090000 + 4 * header), 0xFFFFFFFFu) << header;
  }
}

TEST_F(DexTest, DelayedAnswerIsWaitedFor) {
  // BT on posts command 18, so this rule makes just that answer late. The call must keep polling
  // and succeed; with a poll limit shorter than the delay it would end in ERROR_TIMEOUT.
  responder_->SetRule(18, DexRule{DexAnswer::kDone, false, 0, 20});
  uint8_t on = 1;
  EXPECT_TRUE(Ioctl(IOCTL_DEX_ONOFF_PMIC_BT, &on, 1).ok);
}

TEST_F(DexTest, RawCommandChecks) {
  // 0x100 is the first value that does not fit below the argument flag, so as a command number it
  // is refused with 87, ERROR_INVALID_PARAMETER.
  DexCommandRequest request{0, 0x100, 0, 0, 0, 0};
  EXPECT_EQ(Ioctl(IOCTL_DEX_SEND_COMMAND, &request, sizeof request).error, 87u);
  EXPECT_EQ(Ioctl(IOCTL_DEX_SEND_COMMAND, &request, 20).error, 87u);
  EXPECT_EQ(Ioctl(IOCTL_DEX_SEND_COMMAND, nullptr, 24).error, 87u);
  request = DexCommandRequest{0, 0x40, 1, 1, 7, 0};
  EXPECT_TRUE(Ioctl(IOCTL_DEX_SEND_COMMAND, &request, sizeof request).ok);
  EXPECT_EQ(request.done, 1u);
  EXPECT_EQ(request.response, 0x1234u);
  // The driver adds the argument flag itself: 0x40 | 0x100 = 0x140.
  EXPECT_EQ(responder_->Posted().back().command_word, 0x140u);

  // A client in another process reaches the driver through the device manager's socket.
  ASSERT_TRUE(manager_->Serve(platform::devices::ManagerSocketPath(platform::devices::ManagerKind::kDrivers)));
  PROCESS_INFORMATION info{};
  // 64 is 0x40, the command that has just succeeded in this process, so a refusal now can only be
  // due to where the caller runs. The client exits with the call's last error, or with 0 if the
  // driver accepted the command.
  ASSERT_TRUE(CreateProcess(u"\\Windows\\board_client.exe", u"send-command 64", nullptr, nullptr,
                            FALSE, 0, nullptr, nullptr, nullptr, &info));
  // Owns the process handle, so that it is closed even if an assertion below leaves the test
  // early.
  platform::UniqueHandle process(info.hProcess);
  CloseHandle(info.hThread);
  ASSERT_EQ(WaitForSingleObject(process.get(), INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  EXPECT_EQ(code, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Ends the serving of other processes before TearDown destroys the manager.
  manager_->Stop();
}

TEST_F(DexTest, PowerCapabilities) {
  uint8_t caps[48] = {};
  EXPECT_TRUE(Ioctl(IOCTL_POWER_CAPABILITIES, nullptr, 0, caps, sizeof caps).ok);
  // One bit for each supported power state: 0x11 is bit 0 for D0 and bit 4 for D4. That is why the
  // request for D2 below is answered with D4.
  EXPECT_EQ(caps[0], 0x11);
  uint32_t state = 2;
  EXPECT_TRUE(Ioctl(IOCTL_POWER_SET, nullptr, 0, &state, 4).ok);
  EXPECT_EQ(state, 4u) << "D2 is answered as D4";
}

// The restart call blocks until the modem is back or the driver gives up, so it runs on a thread
// of its own while the test plays the modem and moves the clock. Timed waits of the driver pass
// only when clock_ is advanced.
class DexRestartTest : public DexTest {
 protected:
  // The events are found by name, so the driver and the test share them. They are auto-reset and
  // start unsignalled: a wait that succeeds proves one signal and uses it up.
  std::vector<HANDLE> Events(const char16_t* const (&names)[4]) {
    std::vector<HANDLE> out;
    for (const char16_t* name : names) out.push_back(CreateEvent(nullptr, FALSE, FALSE, name));
    return out;
  }
  // Runs the restart IOCTL on its own thread.
  void StartRestart() {
    restart_ = std::thread([this] {
      // Stored before the blocking call: StartRestart spins until it is nonzero, and the tests
      // need it to see when this thread has blocked.
      tid_ = GetCurrentThreadId();
      result_ = Ioctl(IOCTL_DEX_RESTART_ARM9, nullptr, 0).ok;
      // Set after result_, so a test that sees done_ may also rely on the result.
      done_ = true;
    });
    while (tid_ == 0) std::this_thread::yield();
  }
  platform::ManualClock clock_;
  std::thread restart_;
  std::atomic<DWORD> tid_ = 0;
  std::atomic<bool> done_ = false;
  std::atomic<BOOL> result_ = FALSE;
};

TEST_F(DexRestartTest, HandshakeSetsItsEventsInOrder) {
  auto notify = Events(kRestartNotifyEvents);
  auto ready = Events(kRestartReadyEvents);
  StartRestart();
  for (HANDLE e : notify) EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(responder_->WaitPosted(1));
  EXPECT_EQ(responder_->Posted().back().command_word, 34u);
  // A zero timeout only looks at the event, so it needs no movement of the manual clock.
  for (HANDLE e : ready) EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << "not before ready";
  // The word at 0x24C is 1 while a restart is pending and returns to 0 once the modem reports
  // ready.
  EXPECT_EQ(Word(0x24C), 1u);
  responder_->ReportModemReady();
  for (HANDLE e : ready) EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(Word(0x248), 0u);
  EXPECT_EQ(Word(0x24C), 0u);
  // The thread must already be in its last timed wait before the clock moves. An advance made
  // earlier would not count towards that wait, and the join below would hang.
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(tid_));
  clock_.Advance(200);
  restart_.join();
  EXPECT_TRUE(result_);
  uint8_t on = 1;
  EXPECT_TRUE(Ioctl(IOCTL_DEX_ONOFF_PMIC_BT, &on, 1).ok) << "commands go out again";
  for (HANDLE e : notify) CloseHandle(e);
  for (HANDLE e : ready) CloseHandle(e);
}

TEST_F(DexRestartTest, NoReadyInterruptGivesUpAfter21Waits) {
  platform::DebugCapture capture;
  StartRestart();
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(tid_));
  // The manual clock moves in 100 ms steps with a pause after each, so that the request is
  // normally back in its next 200 ms wait before the clock moves on. A request that lags only
  // ends later, never earlier: it must not end before 21 waits (4200 ms).
  uint32_t elapsed = 0;
  // Runs up to 4100 ms, one step short of 21 x 200 = 4200 ms, and the request must still be
  // waiting after each step.
  while (elapsed < 4100) {
    clock_.Advance(100);
    elapsed += 100;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done_) << elapsed;
  }
  // Each step now allows up to 30 ms of real time for the request to finish and stops as soon as
  // it has. The bound of 20000 ms on the manual clock keeps the loop finite.
  while (!done_ && elapsed < 20000) {
    clock_.Advance(100);
    elapsed += 100;
    for (int i = 0; i < 30 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(done_);
  // Had the request ended by 4100 ms, the loop above would not have run and this would fail.
  EXPECT_GE(elapsed, 4200u);
  restart_.join();
  EXPECT_FALSE(result_);
  EXPECT_EQ(Word(0x24C), 1u) << "still pending";
  EXPECT_EQ(Word(0x248), 2u) << "the modem accepted the restart command";
  uint8_t on = 1;
  // While the restart is pending the driver refuses commands itself, with the same error as for a
  // refusal by the modem; the trace below tells the two apart.
  EXPECT_EQ(Ioctl(IOCTL_DEX_ONOFF_PMIC_BT, &on, 1).error, static_cast<DWORD>(ERROR_GEN_FAILURE));
  EXPECT_TRUE(capture.Contains("ERROR : DEXCMD_STATUS_COMMAND_ERROR due to ARM9 reset"));
  responder_->ReportModemReady();  // the late modem still ends the handshake
  // The word is cleared on another thread, so this polls in real time for about a second at least
  // before giving up.
  for (int i = 0; i < 1000 && Word(0x24C) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(Word(0x24C), 0u);
  EXPECT_TRUE(Ioctl(IOCTL_DEX_ONOFF_PMIC_BT, &on, 1).ok);
}

}  // namespace
