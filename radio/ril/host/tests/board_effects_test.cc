// Side effects of parsed results on the board and the shell, over the simulated modem and the
// host layer: the LED request reaching a test "LED1:" device in an in-process device manager,
// programs of the device's \Windows started (a test program stands in for them under their
// names), and the "Radio Fatal" box recorded through the message-box responder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "hardware/board/bus.h"
#include "platform/devices/device_manager.h"
#include "platform/devices/devices.h"
#include "platform/kernel/api_sets.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"
#include "radio/ril/core/notifications.h"
#include "radio/ril/driver/board.h"
#include "radio/ril/driver/driver.h"
#include "radio/ril/driver/ioctl_codes.h"
#include "radio/ril/driver/tests/link_harness.h"

namespace ril {
namespace {

namespace fs = std::filesystem;

using harness::kLongWait;
using harness::LinkPort;
using harness::ModemLine;
using harness::NextRecord;

// test_led.cc answers its read-back on this same number, so the two constants must change
// together.
constexpr DWORD kIoctlReadBack = 0x00220008;

// Polls `done` in real time until it holds or the bound runs out.
bool Eventually(const std::function<bool()>& done) {
  // The deadline is on steady_clock, which a platform::ManualClock in a test does not drive, so
  // polling still ends there. The condition is checked before the time, so one that already holds
  // returns true without a sleep.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongWait);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// What a test may change about the device before Start builds it. An empty programs list leaves
// the Windows folder without the programs the driver starts, and radio_flags of 0 means that
// RadioFlags is not written at all, rather than written as 0.
struct Rig {
  bool led_device = true;
  std::vector<std::string> programs = {"ZYLMessage.exe", "rs.exe"};
  uint32_t radio_flags = 0;
};

// Tests call Start themselves instead of relying on SetUp, because the scenario has to be loaded
// before the modem runs and the registry entry has to exist before the device manager loads its
// drivers.
class BoardEffectsTest : public ::testing::Test {
 protected:
  // Returns void because the fatal ASSERT macros need it. A failed one leaves Start early with
  // some members still null, which is why TearDown checks the handle, the driver and the modem
  // before using them.
  void Start(const std::string& scenario, const Rig& setup = {}) {
    char folder_template[] = "/tmp/rileffects.XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    folder_ = folder_template;
    fs::path windows = folder_ / "Windows";
    fs::create_directories(windows);
    fs::path built = platform::testing::WindowsFolder();
    fs::create_symlink(built / "Testled.dll", windows / "Testled.dll");
    // Each name is a link to the one test binary, which writes the file name from its argv[0]. The
    // text in started.txt therefore shows under which name it was started.
    for (const std::string& program : setup.programs) {
      fs::create_symlink(built / "started_program.exe", windows / program);
    }
    device_ = std::make_unique<platform::Device>(folder_, windows);
    if (setup.led_device) {
      // Prefix "LED" with index 1 makes the device name "LED1:", the one LedRequests opens. The
      // import has to come before LoadAll, which is then expected to load this single driver, or
      // none without the entry.
      fs::path reg = folder_ / "led.reg";
      std::ofstream(reg) << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\TestLed]\n"
                            "\"Dll\"=\"Testled.dll\"\n\"Prefix\"=\"LED\"\n\"Index\"=dword:00000001\n";
      ASSERT_EQ(platform::reg::ImportFile(reg), ERROR_SUCCESS);
    }
    manager_ = std::make_unique<platform::devices::DeviceManager>();
    manager_->InstallInProcess();
    ASSERT_EQ(manager_->LoadAll(), setup.led_device ? 1u : 0u);
    platform::ClearMessageBoxesShown();
    // The responder reads box_answer_ when a box is shown, so a test can set it before Start. It
    // captures the fixture, so TearDown has to take it out again.
    platform::SetMessageBoxResponder([this](const platform::MessageBoxRecord&) { return box_answer_; });

    modem_ = std::make_unique<modem::Modem>(ModemLine(link_));
    int bad = 0;
    ASSERT_TRUE(modem_->LoadScenario(scenario, bad)) << bad;
    if (setup.radio_flags) settings_->SetDword(Root::kLocalMachine, kKeyBuiltIn, "RadioFlags", setup.radio_flags);
    Timing t;
    // The pauses are set to zero to keep the tests short, while the escape wait gets the long
    // bound.
    t.line_pause_ms = 0;
    t.escape_wait_ms = kLongWait;
    t.ready_settle_ms = 0;
    driver_ = std::make_unique<RilDriver>(settings_, std::make_unique<LinkPort>(link_), t);
    // The board and the trace sink are set before StartInit, so side effects and trace lines from
    // the initialisation are not missed. The sink locks because Trace() copies the text from the
    // test's thread.
    driver_->SetBoard(HostBoardServices());
    driver_->OnTrace([this](std::string_view line) {
      std::lock_guard lock(trace_mutex_);
      trace_ += line;
    });
    modem_->Start();
    ASSERT_TRUE(driver_->StartInit());
    handle_ = driver_->Open();
    ASSERT_TRUE(harness::InitNotifications(*driver_, handle_));
  }
  // Takes things down from the client inwards: the handle is closed while its driver still runs,
  // then the driver stops before the modem it talks to. The registry store is closed and the
  // device released before the folder beneath them is deleted.
  void TearDown() override {
    if (handle_) driver_->Close(handle_);
    if (driver_) driver_->Stop();
    if (modem_) modem_->Stop();
    platform::SetMessageBoxResponder(nullptr);
    manager_.reset();
    platform::reg::CloseStore();
    device_.reset();
    if (!folder_.empty()) fs::remove_all(folder_);
  }
  // The IOCTL code is the base plus four times the function index, so index 2 gives 0x03000008.
  // For a command the returned value is its id; it stays 0 if the driver writes nothing.
  uint32_t Call(uint32_t index) {
    uint32_t out = 0;
    driver_->IoControl(handle_, 0x03000000 + 4 * index, nullptr, 0, reinterpret_cast<uint8_t*>(&out), 4);
    return out;
  }
  // Waits for the notification `code`, taking every record before it.
  bool WaitForCode(uint32_t code) {
    // A command's result carries the id that its call returned, as SwitchOn relies on, so asking
    // for id 0 keeps a result with the same code from being taken for the notification.
    auto is_code = [code](const harness::Record& r) { return r.code == code && r.id == 0; };
    return harness::WaitForRecord(*driver_, handle_, is_code).has_value();
  }
  // The requests "LED1:" has been passed so far, with the IOCTL each came by.
  struct PassedRequest {
    uint32_t ioctl;
    LedRequest request;
  };
  // Reading back does not empty the device's store, so each call returns the whole list from the
  // start, oldest first.
  std::vector<PassedRequest> LedRequests() {
    HANDLE led = CreateFile(u"LED1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(led, INVALID_HANDLE_VALUE);
    constexpr size_t kRecord = 4 + sizeof(LedRequest);
    // Room for 64 records. The test device refuses a buffer smaller than what it holds instead of
    // filling part of it, so a test that passes more requests than this needs a larger one.
    std::vector<uint8_t> bytes(kRecord * 64);
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(led, kIoctlReadBack, nullptr, 0, bytes.data(), static_cast<DWORD>(bytes.size()),
                                &returned, nullptr));
    CloseHandle(led);
    std::vector<PassedRequest> requests(returned / kRecord);
    // A record is the 4-byte IOCTL code followed directly by the request. With 20-byte requests a
    // record takes 24 bytes, so 48 returned bytes make two, the second starting at offset 24.
    // Copying avoids reading the structures in place from a byte buffer.
    for (size_t i = 0; i < requests.size(); ++i) {
      std::memcpy(&requests[i].ioctl, bytes.data() + i * kRecord, 4);
      std::memcpy(&requests[i].request, bytes.data() + i * kRecord + 4, sizeof(LedRequest));
    }
    return requests;
  }
  // Gives an empty string while started.txt does not exist, which the tests take as no program
  // started yet.
  std::string Started() {
    std::ifstream in(device_->FileRoot() / "started.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string Trace() {
    std::lock_guard lock(trace_mutex_);
    return trace_;
  }

  fs::path folder_;
  std::unique_ptr<platform::Device> device_;
  std::unique_ptr<platform::devices::DeviceManager> manager_;
  // The answer given to a message box; 0 leaves the box open until AnswerMessageBox is called.
  int box_answer_ = IDOK;
  // Declared ahead of modem_ and driver_, whose ends are built on it, so it is destroyed after
  // them. TearDown stops those two but does not destroy them.
  modem::Link link_;
  // The driver is handed this same object, so RadioFlags is set here and not in the registry that
  // led.reg is imported into.
  std::shared_ptr<MemorySettings> settings_ = std::make_shared<MemorySettings>();
  std::unique_ptr<modem::Modem> modem_;
  std::unique_ptr<RilDriver> driver_;
  std::shared_ptr<ClientHandle> handle_;
  std::mutex trace_mutex_;
  std::string trace_;
};

// Full function with the SIM door: the door switch (GPIO 92) read through the host board, the
// detection armed in CPLD group 2 through its shadow word, the door message started.
class SimDoorTest : public BoardEffectsTest {
 protected:
  // RIL_SetEquipmentState(2): the command's result code.
  uint32_t SwitchOn() {
    const uint32_t state = 2;
    // The call returns at once with the command's id, and the outcome follows as a record with
    // that id. If no such record comes within the wait, the result is 0.
    uint32_t id = 0;
    driver_->IoControl(handle_, 0x03000000 + 4 * kIndexSetEquipmentState, reinterpret_cast<const uint8_t*>(&state), 4,
                       reinterpret_cast<uint8_t*>(&id), 4);
    auto result = harness::WaitForRecord(*driver_, handle_, [id](const harness::Record& r) { return r.id == id; });
    return result ? result->code : 0;
  }
  // Position of the first exact match in the transcript. A line that is absent gives the
  // transcript's size, so a result below the size means it was sent, and one equal to the size
  // means it was not.
  size_t Index(const std::string& line) {
    std::vector<std::string> t = modem_->Transcript();
    return static_cast<size_t>(std::find(t.begin(), t.end(), line) - t.begin());
  }
  // The shadow word is global to the process and Start does not set it, so each test that checks
  // it writes its own starting value first.
  static uint32_t Group2Shadow() { return bsp::Globals().CpldShadow[2]; }
};

TEST_F(SimDoorTest, AnOpenDoorKeepsTheRadioOffAndTellsTheUser) {
  Start("");
  ASSERT_TRUE(driver_->WaitForReadyState(kReadyInitialised, kLongWait));
  for (DWORD set : {SH_WMGR, SH_SHELL, SH_GDI}) ASSERT_TRUE(platform::SetApiReady(set, true));
  board::SetSimDoor(true);
  // Bit 0 is clear here, and it is the bit that arming sets in the closed-door test. Finding 0x6
  // afterwards therefore shows that the detection was not armed.
  bsp::Globals().CpldShadow[2] = 0x6;
  // The command reports success although the radio stays off; the open door shows in the program
  // started, the trace and RadioOff().
  EXPECT_EQ(SwitchOn(), kResultOk);
  ASSERT_TRUE(Eventually([&] { return !Started().empty(); }));
  EXPECT_EQ(Started(), "ZYLMessage.exe 6\n");
  std::vector<std::string> t = modem_->Transcript();
  EXPECT_LT(Index("AT+CFUN=0"), t.size());
  EXPECT_EQ(Index("AT+CFUN=1"), t.size());
  EXPECT_EQ(Index("AT+GTKC=2"), t.size());
  // The detection stays as it was.
  EXPECT_EQ(Group2Shadow(), 0x6u);
  EXPECT_TRUE(driver_->RadioOff());
  EXPECT_NE(Trace().find("<RIL>SIM door open"), std::string::npos);
}

TEST_F(SimDoorTest, AClosedDoorArmsTheDetectionThenSwitchesTheRadioOn) {
  Start("");
  ASSERT_TRUE(driver_->WaitForReadyState(kReadyInitialised, kLongWait));
  // The board starts with the door closed.
  bsp::Globals().CpldShadow[2] = 0x6;
  board::ClearWriteLog();
  // Index finds the first match, so requiring the toolkit line at or after this mark also shows
  // that it was not sent during initialisation.
  size_t before = modem_->Transcript().size();
  EXPECT_EQ(SwitchOn(), kResultOk);
  // Shadow 0x6 becomes 0x7, and its low half goes to group 2's register (byte offset 4).
  EXPECT_EQ(Group2Shadow(), 0x7u);
  std::vector<board::BusWrite> writes = board::WriteLog();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back().address, 0xBD000004u);
  EXPECT_EQ(writes.back().value, 0x7u);
  EXPECT_EQ(writes.back().width, 2u);
  size_t toolkit = Index("AT+GTKC=2"), radio = Index("AT+CFUN=1");
  std::vector<std::string> t = modem_->Transcript();
  ASSERT_LT(radio, t.size());
  EXPECT_GE(toolkit, before);
  EXPECT_LT(toolkit, radio);
  EXPECT_FALSE(driver_->RadioOff());
  EXPECT_EQ(Started(), "");
  // A GPIO past the banks reads low; a group outside the table writes nothing.
  BOOL high = TRUE;
  // The variable starts as TRUE, so the second check shows that the failing call wrote FALSE and
  // did not just leave it alone.
  EXPECT_FALSE(bsp::GpioGetLevel(107, &high));
  EXPECT_FALSE(high);
  board::ClearWriteLog();
  bsp::CpldWriteGroup(5, 0x1, 1);
  EXPECT_TRUE(board::WriteLog().empty());
  EXPECT_EQ(Group2Shadow(), 0x7u);
}

// One modem line, the notification to wait for, and the code the last LED request must then carry.
struct LedCase {
  const char* line;
  uint32_t notification;
  uint32_t led;
};

class LedRequestTest : public BoardEffectsTest, public ::testing::WithParamInterface<LedCase> {};

TEST_P(LedRequestTest, IsPassedBeforeTheNotification) {
  const LedCase& c = GetParam();
  // The modem holds the line back until it sees AT+CPIN?, which the call below brings about. By
  // then Start has turned notifications on for the handle, so the one under test is not lost.
  Start(std::string("wait AT+CPIN?\ninject ") + c.line + "\n");
  Call(kIndexGetPhoneLockedState);
  ASSERT_TRUE(WaitForCode(c.notification));
  // The request went to the device before the notification was broadcast.
  std::vector<PassedRequest> requests = LedRequests();
  ASSERT_FALSE(requests.empty());
  // Looks at the last request because others may have been passed before the injected line.
  EXPECT_EQ(requests.back().ioctl, kIoctlSetLed);
  EXPECT_EQ(requests.back().request.code, c.led);
  EXPECT_EQ(requests.back().request.end, 0u);
}

// The LED manager follows its own codes by SETLED, the vibrator codes by SETVIBRATOR; others are
// not sent at all.
TEST(IndicatorIoctl, ByCode) {
  struct Case {
    uint32_t code;
    std::optional<uint32_t> ioctl;
  };
  // Refused codes sit next to accepted ones to pin the edges: 0x80002 is sent and 0x80003 is not,
  // 0x2000001 goes to the vibrator and 0x2000002 nowhere.
  const Case cases[] = {
      {0x20000, kIoctlSetLed},          {0x40008, kIoctlSetLed},   {0x80000, kIoctlSetLed},
      {0x80002, kIoctlSetLed},          {0x220002, kIoctlSetLed},  {0x800001, kIoctlSetLed},
      {0x2000000, kIoctlSetVibrator},   {0x2000001, kIoctlSetVibrator},
      {0x40001, std::nullopt},          {0x80003, std::nullopt},   {0x2000002, std::nullopt},
      {0, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(IndicatorIoctl(c.code), c.ioctl) << std::hex << c.code;
}

// Registration at home (1) and roaming (5) ask for the same code, while searching (2) asks for the
// LED to be off.
INSTANTIATE_TEST_SUITE_P(Results, LedRequestTest,
                         ::testing::Values(LedCase{"+CREG: 1", kNotifyRegStatusChanged, kLedRegistered},
                                           LedCase{"+CREG: 5", kNotifyRegStatusChanged, kLedRegistered},
                                           LedCase{"+CREG: 2", kNotifyRegStatusChanged, kLedOff},
                                           // The circuit side is not registered yet.
                                           LedCase{"+CGREG: 1", kNotifyGprsRegStatusChanged, kLedOff},
                                           LedCase{"+dload_entry", kNotifyRadioPresenceChanged, kLedOff}));

// With no registry entry there is no "LED1:" to open. The notification must arrive all the same,
// and the failure shows in the trace.
TEST_F(BoardEffectsTest, WithoutAnLedDeviceTheRequestFailsQuietly) {
  Start("wait AT+CPIN?\ninject +CREG: 1\n", Rig{.led_device = false});
  Call(kIndexGetPhoneLockedState);
  ASSERT_TRUE(WaitForCode(kNotifyRegStatusChanged));
  EXPECT_NE(Trace().find("<RIL>SendLedRequest(0x80001) failed"), std::string::npos) << Trace();
}

TEST_F(BoardEffectsTest, DisplayStateStartsTheMessageProgramAfterThreeSeconds) {
  // Created before Start so that the manual clock is already in place when the driver sets up its
  // delay.
  platform::ManualClock clock;
  Start("wait AT+CPIN?\ninject @ZYLDIS: F2\n");
  Call(kIndexGetPhoneLockedState);
  ASSERT_TRUE(WaitForCode(kNotifyDisplayStatus));
  EXPECT_EQ(Started(), "");
  // Nothing may start at the notification itself; the three seconds pass on the manual clock. The
  // program then runs as a real process, so its output is still polled for in real time.
  clock.Advance(3000);
  ASSERT_TRUE(Eventually([&] { return !Started().empty(); }));
  EXPECT_EQ(Started(), "ZYLMessage.exe 7\n");
}

TEST_F(BoardEffectsTest, FullMessageStoreStartsTheMessageProgramWithoutArguments) {
  Start("once AT+CPIN? cms 208\n");
  uint32_t id = Call(kIndexGetPhoneLockedState);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(Eventually([&] { return !Started().empty(); }));
  // The line ends right after the name, unlike the open door's " 6" and the display state's " 7",
  // so no argument was passed.
  EXPECT_EQ(Started(), "ZYLMessage.exe\n");
}

TEST_F(BoardEffectsTest, ModemRestartAfterInitialisationStartsTheRestartProgram) {
  Start("wait AT+CPIN?\ninject AT-Command Interpreter ready\n");
  // The injected line must find the driver initialised to count as a restart, so the call that
  // releases it waits for that state.
  ASSERT_TRUE(Eventually([&] { return driver_->State() & kStateInitialised; }));
  Call(kIndexGetPhoneLockedState);
  ASSERT_TRUE(Eventually([&] { return !Started().empty(); }));
  EXPECT_EQ(Started(), "rs.exe\n");
}

TEST_F(BoardEffectsTest, AMissingMessageProgramIsTraced) {
  Start("once AT+CPIN? cms 208\n", Rig{.programs = {}});
  Call(kIndexGetPhoneLockedState);
  // Error 2 is ERROR_FILE_NOT_FOUND: the Windows folder has no entry of that name.
  EXPECT_TRUE(Eventually([&] { return Trace().find("<RIL>Cannot start ZYLMessage.exe, error 2\r\n") != std::string::npos; }))
      << Trace();
}

TEST_F(BoardEffectsTest, AMissingRestartProgramIsTracedAndCritical) {
  Start("wait AT+CPIN?\ninject AT-Command Interpreter ready\n", Rig{.programs = {}});
  ASSERT_TRUE(Eventually([&] { return driver_->State() & kStateInitialised; }));
  Call(kIndexGetPhoneLockedState);
  ASSERT_TRUE(Eventually([&] {
    auto errors = driver_->CriticalErrors();
    return std::find(errors.begin(), errors.end(), 0xA007u) != errors.end();
  }));
  // Checked without polling, so the trace line has to be written by the time the critical error is
  // listed.
  EXPECT_NE(Trace().find("<RIL>Cannot start rs.exe, error 2\r\n"), std::string::npos) << Trace();
}

// The modem answers the command with a full message store and announces its restart right
// behind it, often in the same read: both programs start.
TEST_F(BoardEffectsTest, FullMessageStoreRightBeforeAModemRestartStartsBothPrograms) {
  Start("once AT+CPIN? cms 208\nwait AT+CPIN?\ninject AT-Command Interpreter ready\n");
  ASSERT_TRUE(Eventually([&] { return driver_->State() & kStateInitialised; }));
  Call(kIndexGetPhoneLockedState);
  // Each program is searched for by itself because the two starts may be written in either order.
  ASSERT_TRUE(Eventually([&] { return Started().find("ZYLMessage.exe\n") != std::string::npos; })) << Started();
  ASSERT_TRUE(Eventually([&] { return Started().find("rs.exe\n") != std::string::npos; })) << Started();
}

TEST_F(BoardEffectsTest, FatalModemLineShowsTheRadioFatalBoxWithoutHoldingTheReader) {
  box_answer_ = 0;  // the box stays open until the test answers it
  Start("wait AT+CPIN?\ninject [WCDMA] FATAL: rrc.c 1234\ninject [WCDMA] FATAL: again\ninject +CREG: 1\n",
        Rig{.radio_flags = 0x1});
  Call(kIndexGetPhoneLockedState);
  // The registration after the lines arrives while the box is still open; the second fatal line
  // finds it open and shows none of its own.
  ASSERT_TRUE(WaitForCode(kNotifyRegStatusChanged));
  std::vector<platform::MessageBoxRecord> boxes;
  // The assignment inside the condition keeps the snapshot that ended the wait, and the checks
  // below use that one.
  ASSERT_TRUE(Eventually([&] { return !(boxes = platform::MessageBoxesShown()).empty(); }));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"Radio Fatal");
  // The box leaves out the "[WCDMA] " prefix, which the trace keeps.
  EXPECT_EQ(boxes[0].text, u"FATAL: rrc.c 1234");
  EXPECT_EQ(boxes[0].answer, 0);
  EXPECT_NE(Trace().find("<RIL>Radio Fatal box already open\r\n"), std::string::npos) << Trace();
  EXPECT_TRUE(platform::AnswerMessageBox(boxes[0].id, IDOK));
  // The answer is recorded some time after AnswerMessageBox returns, hence the polling.
  EXPECT_TRUE(Eventually([&] { return platform::MessageBoxesShown()[0].answer == IDOK; }));
}

TEST_F(BoardEffectsTest, FatalModemLineShowsNoBoxWithoutTheDebugFlag) {
  Start("wait AT+CPIN?\ninject [WCDMA] FATAL: rrc.c 1234\ninject +CREG: 1\n");
  Call(kIndexGetPhoneLockedState);
  ASSERT_TRUE(WaitForCode(kNotifyRegStatusChanged));
  EXPECT_TRUE(platform::MessageBoxesShown().empty());
  // Without the flag the line still reaches the trace, prefix included.
  EXPECT_NE(Trace().find("[WCDMA] FATAL: rrc.c 1234\r\n"), std::string::npos);
}

}  // namespace
}  // namespace ril
