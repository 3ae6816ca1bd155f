// The poll driver against the simulated GPS engine behind the scripted modem-API server: the
// engine state machine through start, fixes and stop, operations refused in the wrong state,
// the Control codes, the reset-sentence filter, and the records and tables of the engine.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gps/fixmux/engine_convert.h"
#include "gps/fixmux/engine_records.h"
#include "gps/fixmux/fixmux.h"
#include "gps/fixmux/poll_driver.h"
#include "gps/fixmux/settings.h"
#include "gps/fixmux/tests/peer_process.h"
#include "hardware/board/vmo_server.h"
#include "hardware/modem/gps_engine.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace gps::fixmux {
namespace {

using namespace gps::engine;

// Holds just enough to select the poll driver. PollInterval and the server values are left out so
// that ControlCodes can observe what the driver does without them.
constexpr char kPollKey[] = R"(REGEDIT4

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\GPS Intermediate Driver\Drivers]
"CurrentDriver"="Poll"

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\GPS Intermediate Driver\Drivers\Poll]
"InterfaceType"="Poll"
)";

// Waits (host clock, generous) until `done` holds.
template <typename F>
bool Eventually(F done) {
  // The unsigned difference of two tick counts stays right even when the counter wraps. After 10
  // seconds the result is false and not an endless wait, so the caller's ASSERT can report the
  // failure.
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > 10000) return false;
    platform::SleepMs(1);
  }
  return true;
}

// Joins a driver to a simulated engine through an in-process server. server_ is declared before
// engine_ and driver_ and so outlives both; nmea_ belongs to the fixture because the driver writes
// sentence text through an address stored in the report.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportText(kPollKey, &error), ERROR_SUCCESS) << error.message;
    engine_ = std::make_unique<modem::GpsEngine>(server_);
    // A short delay before the report keeps the tests quick while the report still arrives after
    // the request has been accepted.
    engine_->SetReportDelayMs(5);
    modem::GpsFix fix;
    fix.nmea = "$GPGGA,120000.00,4736.0000,N,12218.0000,W,1,08,0.9,10.0,M,-17.0,M,,*4C\r\n";
    engine_->SetFix(fix);
    HKEY key = nullptr;
    // The result is not checked: if the open fails, the key stays null, and the driver accepts a
    // null key.
    RegOpenKeyEx(HKEY_LOCAL_MACHINE, CurrentDriverKey().c_str(), 0, KEY_READ, &key);
    driver_ = std::make_unique<CGPSPollDriver>(key);
    // The driver has the key for the length of its constructor and must not keep it.
    if (key != nullptr) RegCloseKey(key);
  }
  // Teardown runs from the user to the used: the driver goes first, while the engine it talks to
  // still exists, and the registry store is closed last.
  void TearDown() override {
    driver_.reset();
    engine_.reset();
    platform::reg::CloseStore();
  }

  // Every report made here points at the same 256-byte buffer, so the text of one fix has to be
  // checked before the next GetPosition overwrites it.
  EnginePositionReport Report() {
    EnginePositionReport r{};
    r.nmea = reinterpret_cast<uintptr_t>(nmea_);
    r.nmea_capacity = sizeof nmea_;
    return r;
  }

  platform::testing::TestDevice device_;
  board::VmoServer server_;
  std::unique_ptr<modem::GpsEngine> engine_;
  std::unique_ptr<CGPSPollDriver> driver_;
  char nmea_[256] = {};
};

TEST_F(EngineTest, TheStateMachineFollowsTheSessionFromStartToStop) {
  // The constructor has already connected to the server; StartDriver then moves the state from
  // connected to ready.
  ASSERT_TRUE(driver_->Connected());
  EXPECT_EQ(driver_->Drv(), kDrvConnected);
  ASSERT_EQ(driver_->StartDriver(), 0u);
  EXPECT_EQ(driver_->Drv(), kDrvReady);
  // One StartDriver sends exactly one start request and one capabilities request.
  EXPECT_EQ(engine_->Requests(kReqStart), 1u);
  EXPECT_EQ(engine_->Requests(kReqCapabilities), 1u);
  const auto regs = server_.Registrations();
  ASSERT_EQ(regs.size(), 1u);
  // The driver registers once, with a single mask that covers the event classes, and sorts the
  // events itself.
  EXPECT_EQ(regs[0].callback_ids, std::vector<uint32_t>{kEventMask});

  // The first session's done event is held back, so its report stays the last thing in.
  engine_->SetBehaviour(kReqGetLocationInfo, modem::GpsBehaviour::kNoDone);
  EnginePositionReport report = Report();
  ASSERT_EQ(driver_->GetPosition(&report, nullptr), 0u);
  // GetPosition returns as soon as the report arrives. The state rests at kDrvReportIn because the
  // done event, which would bring it back to ready, has not come.
  EXPECT_EQ(driver_->Drv(), kDrvReportIn);
  EXPECT_EQ(report.valid, 1u);
  EXPECT_EQ(report.error, 0u);
  EXPECT_EQ(report.degrees, 1u);
  EXPECT_DOUBLE_EQ(report.latitude, 47.6);
  EXPECT_DOUBLE_EQ(report.longitude, -122.3);
  EXPECT_EQ(report.source, 1u);  // engine 3
  EXPECT_EQ(std::string(nmea_, report.nmea_length).substr(0, 6), "$GPGGA");
  const auto sent = server_.RequestsWithId(kReqGetLocationInfo);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].block.size(), sizeof(LocationRecord));
  // Word(n) is the 32-bit word at byte 4 * n of the block, so words 0, 2 and 5 are the bytes at 0,
  // 8 and 20 that LocationRecordBytes looks at too.
  EXPECT_EQ(sent[0].Word(0), 7u);
  EXPECT_EQ(sent[0].Word(2), 3u);  // operation mode 1 -> 3
  EXPECT_EQ(sent[0].Word(5), 0xFFFFFFFFu);
  // The command counts as pending until the session's done event, even though its report has been
  // delivered.
  EXPECT_EQ(driver_->PendingCommands(), 1u);

  // Asked again while the report is in: the next fix waits for the session's done event, which
  // sends the next GetLocationInfo instead of waking the caller.
  engine_->SetBehaviour(kReqGetLocationInfo, modem::GpsBehaviour::kNormal);
  EnginePositionReport second = Report();
  // 99 is not a result the call is expected to give, so a result that was never written cannot
  // pass for success.
  DWORD result = 99;
  // GetPosition blocks, and the event that lets it go on has to be sent from this thread.
  std::thread caller([&] { result = driver_->GetPosition(&second, nullptr); });
  ASSERT_TRUE(Eventually([&] { return driver_->Drv() == kDrvNextFixWanted; }));
  // Still one request: the engine is not asked again while the first session is open.
  EXPECT_EQ(server_.RequestsWithId(kReqGetLocationInfo).size(), 1u);
  // Sub-event 2 of the position class is the end of a session; sub-event 1 carries a report.
  ASSERT_TRUE(engine_->SendEvent(kEvPosition, 2, 1, {}));
  caller.join();
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(server_.RequestsWithId(kReqGetLocationInfo).size(), 2u);
  EXPECT_EQ(second.valid, 1u);
  // The second session's done event may arrive after the caller has its report, so the return to
  // ready has to be waited for.
  EXPECT_TRUE(Eventually([&] { return driver_->Drv() == kDrvReady; }));
  EXPECT_EQ(driver_->WaiterCount(), 0u);
  EXPECT_EQ(driver_->PendingCommands(), 0u);

  driver_->DeInitDriver();
  EXPECT_EQ(driver_->Drv(), kDrvStopped);
  EXPECT_EQ(engine_->Requests(kReqDeinit), 1u);
  // Stopped: it starts again.
  ASSERT_EQ(driver_->StartDriver(), 0u);
  EXPECT_EQ(driver_->Drv(), kDrvReady);
}

TEST_F(EngineTest, OperationsInTheWrongStateAnswer22AndSendNothing) {
  EnginePositionReport report = Report();
  // The driver is connected but not started, so there is no session to ask or to cancel.
  EXPECT_EQ(driver_->GetPosition(&report, nullptr), kErrBadCommand);
  EXPECT_EQ(driver_->CancelGetPosition(), kErrBadCommand);
  DWORD word = 0, returned = 0;
  // Code 1 has to send a request to the engine, unlike the codes in ControlCodes that work before
  // a start.
  EXPECT_FALSE(driver_->Control(1, nullptr, 0, &word, 4, &returned));
  EXPECT_TRUE(server_.RequestsWithId(kReqGetLocationInfo).empty());
  EXPECT_TRUE(server_.RequestsWithId(kReqMib).empty());

  ASSERT_EQ(driver_->StartDriver(), 0u);
  EXPECT_EQ(driver_->StartDriver(), kErrBadCommand);  // ready: not a start state
  EXPECT_EQ(engine_->Requests(kReqStart), 1u);

  // A command outstanding (VmoCmdState 5): start and position refused; cancel and stop go on.
  driver_->ForceState(kDrvReady, kCmdSent);
  // The driver state by itself would allow this call; the outstanding command is what refuses it.
  EXPECT_EQ(driver_->GetPosition(&report, nullptr), kErrBadCommand);
  // Stopped is a state from which a start is allowed, so this refusal too comes from the command
  // state.
  driver_->ForceState(kDrvStopped, kCmdSent);
  EXPECT_EQ(driver_->StartDriver(), kErrBadCommand);
  EXPECT_TRUE(server_.RequestsWithId(kReqGetLocationInfo).empty());
  // The state is forced again before each call, so that a change made by the previous one cannot
  // decide the outcome.
  driver_->ForceState(kDrvReady, kCmdSent);
  EXPECT_EQ(driver_->CancelGetPosition(), 0u);
  driver_->ForceState(kDrvReady, kCmdSent);
  driver_->DeInitDriver();
  EXPECT_EQ(driver_->Drv(), kDrvStopped);
}

TEST_F(EngineTest, RefusedAndFailedAnswersLeaveNoWaiter) {
  engine_->SetBehaviour(kReqStart, modem::GpsBehaviour::kRefuse);
  EXPECT_EQ(driver_->StartDriver(), kErrBadCommand);
  EXPECT_EQ(driver_->WaiterCount(), 0u);  // the refused send's waiter is gone
  // A refused start leaves both states as they were, which is what makes another attempt possible.
  EXPECT_EQ(driver_->Drv(), kDrvConnected);
  EXPECT_EQ(driver_->Cmd(), kCmdReady);

  engine_->SetBehaviour(kReqStart, modem::GpsBehaviour::kStatusBad);
  EXPECT_EQ(driver_->StartDriver(), kErrBadCommand);
  EXPECT_EQ(driver_->Drv(), kDrvConnected);

  engine_->SetBehaviour(kReqStart, modem::GpsBehaviour::kNormal);
  // The request itself succeeds here and the engine answers it with a status other than 1, which
  // fails the start just as a refusal does.
  engine_->SetStartStatus(5);
  EXPECT_EQ(driver_->StartDriver(), kErrBadCommand);
  engine_->SetStartStatus(1);
  engine_->SetBehaviour(kReqCapabilities, modem::GpsBehaviour::kRefuse);
  EXPECT_EQ(driver_->StartDriver(), kErrBadCommand);
  // The start request had already succeeded when the capabilities request was refused, so the
  // driver stays at kDrvStarted and does not fall back to connected.
  EXPECT_EQ(driver_->Drv(), kDrvStarted);
  EXPECT_EQ(driver_->WaiterCount(), 0u);
}

TEST_F(EngineTest, StatusPendingCountsAsSent) {
  EngineStateMachine m;
  // SendCheck turns the status of a send into a command state. Both 1 and 11 mean that the request
  // is on its way, but they are kept apart as kCmdSent and kCmdSentPending.
  EXPECT_TRUE(m.SendCheck(11, "x"));
  EXPECT_EQ(m.Cmd(), kCmdSentPending);
  // A pending send blocks a further command in the same way as a completed one, until MakeReady.
  EXPECT_FALSE(m.ValidateState(3, true));
  m.MakeReady();
  EXPECT_TRUE(m.SendCheck(1, "x"));
  EXPECT_EQ(m.Cmd(), kCmdSent);
  m.MakeReady();
  // 2 is a failed send. The command state stays ready, since no answer will come to reset it.
  EXPECT_FALSE(m.SendCheck(2, "x"));
  EXPECT_EQ(m.Cmd(), kCmdReady);
}

TEST_F(EngineTest, EndStatusesAndAbortsReachTheReport) {
  ASSERT_EQ(driver_->StartDriver(), 0u);
  // Pairs the status with which the engine ends a session with the error the caller finds in the
  // report: 42 and 0 count as success, and 7 becomes 1231, as MapTableC gives it.
  struct Case {
    uint32_t end_status;
    uint32_t error;
  } cases[] = {{7, 1231}, {42, 0}, {0, 0}, {8, 31}, {11, 1460}};
  for (const Case& c : cases) {
    modem::GpsFix fix;
    fix.end_status = c.end_status;
    fix.nmea = "$GPGGA,,,,,,0,,,,,,,,*66\r\n";
    engine_->SetFix(fix);
    EnginePositionReport report = Report();
    // The call returns 0 even when the session failed. The outcome is in the report, so callers
    // have to look at `error` and `valid` as well.
    ASSERT_EQ(driver_->GetPosition(&report, nullptr), 0u);
    EXPECT_EQ(report.error, c.error) << c.end_status;
    EXPECT_EQ(report.valid, c.error == 0 ? 1u : 0u);
    // The next round must start from ready. While the report is still in, GetPosition would take
    // the path that waits for the previous session's done event.
    ASSERT_TRUE(Eventually([&] { return driver_->Drv() == kDrvReady; }));
  }
  engine_->SetBehaviour(kReqGetLocationInfo, modem::GpsBehaviour::kAbort);
  EnginePositionReport report = Report();
  ASSERT_EQ(driver_->GetPosition(&report, nullptr), 0u);
  // 1235 is ERROR_REQUEST_ABORTED. An abort releases the caller and also ends the command, so the
  // driver is ready at once and nothing stays pending.
  EXPECT_EQ(report.error, 1235u);
  EXPECT_EQ(driver_->Drv(), kDrvReady);
  EXPECT_EQ(driver_->PendingCommands(), 0u);
}

TEST_F(EngineTest, AReportOutsideARequestGivesError31) {
  ASSERT_EQ(driver_->StartDriver(), 0u);
  // The engine accepts the request and then sends nothing, so the caller stays blocked until the
  // test sends an event itself.
  engine_->SetBehaviour(kReqGetLocationInfo, modem::GpsBehaviour::kAcceptOnly);
  EnginePositionReport report = Report();
  DWORD result = 99;
  std::thread caller([&] { result = driver_->GetPosition(&report, nullptr); });
  // Both conditions are needed: the session is open and the answer to the request has been
  // handled. Forcing the state any earlier could be undone by that answer.
  ASSERT_TRUE(Eventually([&] { return driver_->PendingCommands() == 1 && driver_->Cmd() == kCmdReady; }));
  // The report comes while the driver is back in state 8: the waiting caller gets error 31.
  driver_->ForceState(kDrvReady, kCmdReady);
  // A record of full size, so that it is the state that turns the report into an error and not its
  // length.
  const std::vector<uint8_t> bytes(sizeof(EngineReport), 0);
  ASSERT_TRUE(engine_->SendEvent(kEvPosition, 1, 1, bytes));
  caller.join();
  // As with a failed session, the call itself succeeds and the error stands in the report.
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(report.error, 31u);
  EXPECT_EQ(report.valid, 0u);
  EXPECT_EQ(driver_->Drv(), kDrvReady);
  // Once the caller is gone nothing writes into its record.
  report.error = 0;
  ASSERT_TRUE(engine_->SendEvent(kEvAbort, 2, 1, {}));
  // The count falls to 0 when the abort is handled, so the check below looks at the record after
  // the event has had its chance to write.
  ASSERT_TRUE(Eventually([&] { return driver_->PendingCommands() == 0; }));
  EXPECT_EQ(report.error, 0u);
}

TEST_F(EngineTest, ASilentEngineIsReleasedAndCancelled) {
  ASSERT_EQ(driver_->StartDriver(), 0u);
  engine_->SetBehaviour(kReqGetLocationInfo, modem::GpsBehaviour::kSilent);
  EnginePositionReport report = Report();
  DWORD result = 99;
  std::thread caller([&] { result = driver_->GetPosition(&report, nullptr); });
  // The release must find the caller already waiting, which this state shows.
  ASSERT_TRUE(Eventually([&] { return driver_->Drv() == kDrvPositionRequested; }));
  // Wakes the caller without any answer from the engine. The session remains open on the engine's
  // side, and the cancel that follows ends it.
  driver_->ReleasePosition();
  caller.join();
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(driver_->CancelGetPosition(), 0u);
  EXPECT_EQ(engine_->LastControlType(), kCtlEndSession);
  EXPECT_EQ(driver_->Drv(), kDrvReady);
}

TEST_F(EngineTest, ControlCodes) {
  // The length stored is larger than the 20 bytes the security data can have; code 39 reports it
  // cut to 20.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSuplKey, u"SecurityDataLen", 30);
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSuplKey, u"SecurityData", u"0a1bZ");
  DWORD out = 0, returned = 0;
  EXPECT_TRUE(driver_->Control(39, nullptr, 0, &out, 4, &returned));
  EXPECT_EQ(out & 0xFF, 20u);
  const uint32_t two[2] = {10, 2000};
  // Code 6 takes two 32-bit words. A size of 4 covers the first alone and is refused, although the
  // pointer is good.
  EXPECT_FALSE(driver_->Control(6, two, 4, nullptr, 0, nullptr));
  EXPECT_TRUE(driver_->Control(6, two, 8, nullptr, 0, nullptr));
  EXPECT_EQ(driver_->Params().number_of_fixes, 10u);
  // The fill value shows which bytes the call wrote.
  uint8_t packed[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_TRUE(driver_->Control(40, nullptr, 0, packed, 4, &returned));
  EXPECT_EQ(returned, 4u);
  // The registry holds the data as hexadecimal text. "0a" and "1b" become the bytes 0x0A and 0x1B,
  // placed from the third byte on, and the caller's 4 bytes have no room for another pair.
  EXPECT_EQ(packed[2], 0x0A);
  EXPECT_EQ(packed[3], 0x1B);  // "Z" counts as 0, padded: 0x00 would be the third pair
  out = 7;
  EXPECT_FALSE(driver_->Control(34, nullptr, 0, &out, 4, &returned));
  // Without a ServerIP the call fails and also clears the output, so the 7 put there beforehand
  // must be gone.
  EXPECT_EQ(out, 0u);
  char16_t url[2] = {u'x', u'x'};
  EXPECT_FALSE(driver_->Control(36, nullptr, 0, url, 4, &returned));
  // A failed read of the address text still leaves the caller a terminated, empty string.
  EXPECT_EQ(url[0], u'\0');
  // PollInterval absent: the default of the driver's settings, not back-to-back polling.
  EXPECT_TRUE(driver_->Control(2, nullptr, 0, &out, 4, &returned));
  EXPECT_EQ(out, 1000u);

  const char ip[] = "10.1.2.3";
  EXPECT_TRUE(driver_->Control(35, ip, sizeof ip, nullptr, 0, &returned));
  // The input of 9 bytes includes the terminator; the count returned is the 8 characters of the
  // address.
  EXPECT_EQ(returned, 8u);
  EXPECT_TRUE(driver_->Control(34, nullptr, 0, &out, 4, &returned));
  // The four bytes lie in memory in the order of the address, 0A 01 02 03, which a little-endian
  // word reads as 0x0302010A.
  EXPECT_EQ(out, 0x0302010Au);
  const char long_ip[] = "123.123.123.123.123.123.1";  // 25 characters
  EXPECT_FALSE(driver_->Control(35, long_ip, sizeof long_ip, nullptr, 0, &returned));
  // The refused text left the earlier address in the registry.
  EXPECT_EQ(*ReadSuplString(u"ServerIP"), u"10.1.2.3");

  // The second byte is the length and the data follows it, 2 + 20 = 22 bytes. A length of 21 would
  // run past the end and is refused; 3 is accepted.
  uint8_t security[22] = {5, 21};
  EXPECT_FALSE(driver_->Control(9, security, sizeof security, nullptr, 0, nullptr));
  security[1] = 3;
  security[2] = 0xAB;
  EXPECT_TRUE(driver_->Control(9, security, sizeof security, nullptr, 0, nullptr));
  // What a control sets is kept by the driver and shows up in each location record built from then
  // on.
  EXPECT_EQ(driver_->BuildLocationRecord().security_length, 3);
  EXPECT_EQ(driver_->BuildLocationRecord().security_data[0], 0xAB);

  uint8_t server[652] = {};
  // Bit 0 of byte 4 says that the address and the port are to be taken over.
  server[4] = 1;
  server[10] = 0x2F;  // port 0x132F
  server[11] = 0x13;
  server[12] = 192;
  server[13] = 168;
  server[14] = 0;
  server[15] = 1;
  EXPECT_TRUE(driver_->Control(3, server, sizeof server, nullptr, 0, nullptr));
  EXPECT_EQ(driver_->Params().server_address, 0xC0A80001u);
  EXPECT_EQ(driver_->Params().server_port, 0x132Fu);
  server[4] = 2;  // bit 0 clear: unchanged
  server[12] = 1;
  // The call succeeds although it changes nothing, so its result does not tell whether an address
  // was taken over.
  EXPECT_TRUE(driver_->Control(3, server, sizeof server, nullptr, 0, nullptr));
  EXPECT_EQ(driver_->Params().server_address, 0xC0A80001u);

  // The caller's numbers and the engine's differ: 1 and 3 change places, 2 and 6 stay, 257 and 260
  // become 8 and 11. A mode that is not listed, such as 99, is sent as 1.
  struct Mode {
    uint32_t in, out;
  } modes[] = {{1, 3}, {2, 2}, {3, 1}, {6, 6}, {257, 8}, {260, 11}, {99, 1}};
  for (const Mode& m : modes) {
    EXPECT_TRUE(driver_->Control(5, &m.in, 4, nullptr, 0, nullptr));
    EXPECT_EQ(driver_->BuildLocationRecord().operation_mode, m.out) << m.in;
  }
  // Codes that the driver does not handle fail even when they come with an output buffer of a
  // usual size.
  for (DWORD code : {0u, 16u, 19u, 42u}) EXPECT_FALSE(driver_->Control(code, nullptr, 0, &out, 4, &returned));
}

TEST_F(EngineTest, ControlsThatWaitForTheEngine) {
  ASSERT_EQ(driver_->StartDriver(), 0u);
  engine_->SetMibValue(0x1234);
  DWORD out = 0, returned = 0;
  // The call returns after the engine's answer is in, so the value can be checked at once.
  EXPECT_TRUE(driver_->Control(1, nullptr, 0, &out, 4, &returned));
  EXPECT_EQ(out, 0x1234u);
  const auto mib = server_.RequestsWithId(kReqMib);
  ASSERT_EQ(mib.size(), 1u);
  EXPECT_EQ(mib[0].Word(6), 4u);  // the item
  const uint32_t c21[2] = {0x1FF, 77};
  EXPECT_TRUE(driver_->Control(21, c21, 8, nullptr, 0, nullptr));
  const auto control = server_.RequestsWithId(kReqControl);
  ASSERT_EQ(control.size(), 1u);
  EXPECT_EQ(control[0].Word(0), kCtl512);
  // The first input word is cut to its low byte, so 0x1FF is sent as 0xFF; the second goes out
  // whole.
  EXPECT_EQ(control[0].Word(3), 0xFFu);
  EXPECT_EQ(control[0].Word(4), 77u);
  EXPECT_TRUE(driver_->Control(25, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(engine_->LastControlType(), kCtl256);
}

// What the registered engine callbacks received.
struct Recorded {
  // The driver delivers events on another thread than the one that checks them, so every access to
  // `calls` while events may arrive takes this lock.
  std::mutex lock;
  std::vector<std::pair<DWORD, std::vector<uint8_t>>> calls;
  // The registration holds a plain function pointer and a context pointer, so the entry is static
  // and gets its object back through `self`.
  static void Entry(void* self, DWORD code, const void* record, DWORD size) {
    auto* r = static_cast<Recorded*>(self);
    const auto* bytes = static_cast<const uint8_t*>(record);
    std::lock_guard guard(r->lock);
    // Copies the record, so that the checks do not depend on the driver's buffer after the
    // callback has returned.
    r->calls.emplace_back(code, std::vector<uint8_t>(bytes, bytes + size));
  }
  // Takes the lock itself. The mutex is not recursive, so it must not be called by a thread that
  // holds the lock already.
  size_t Count() {
    std::lock_guard guard(lock);
    return calls.size();
  }
};

TEST_F(EngineTest, EventsReachTheirCallbacksConverted) {
  Recorded recorded;
  const EngineCallbackRegistration registration{&Recorded::Entry, &recorded};
  // Registering before StartDriver means that no event of the session can arrive without a
  // receiver.
  for (DWORD code : kEngineCallbackCodes)
    ASSERT_TRUE(driver_->Control(code, &registration, sizeof registration, nullptr, 0, nullptr));
  const EngineCallbackRegistration none{nullptr, nullptr};
  // A registration without a function is refused. The next line shows that code 10 can still be
  // registered, even over an existing entry.
  EXPECT_FALSE(driver_->Control(10, &none, sizeof none, nullptr, 0, nullptr));
  ASSERT_TRUE(driver_->Control(10, &registration, sizeof registration, nullptr, 0, nullptr));
  ASSERT_EQ(driver_->StartDriver(), 0u);

  std::vector<uint8_t> satellites(sizeof(EngineSatellites) + 4 * 8, 0);
  EngineSatellites head{1, 2, 3, 4, {}};
  std::memcpy(satellites.data(), &head, sizeof head);
  // Four pairs, (0,0), (5,0), (0,0) and (12,40). The two empty ones are to be dropped in the
  // conversion.
  const uint32_t pairs[8] = {0, 0, 5, 0, 0, 0, 12, 40};
  std::memcpy(satellites.data() + sizeof head, pairs, sizeof pairs);
  std::vector<uint8_t> state(kEngineStateBytes, 0);
  std::vector<uint8_t> assistance(sizeof(EngineAssistance), 0);
  const uint16_t validity[3] = {7, 8, 9};
  const uint8_t link[] = {1, 0, 0, 0, 9, 40, 'a', 'b'};  // length 40 clipped to what is there
  // Names an event by class and sub-event with its payload, then the callback code it must reach
  // and the size of the converted record. Several classes share a code: 11, 13 and 23 appear more
  // than once.
  struct Case {
    uint32_t event_class, sub;
    std::vector<uint8_t> data;
    DWORD code;
    size_t size;
  } cases[] = {
      {kEvStatus, 1, {}, 12, 12},
      {kEvNetwork, 1, {}, 13, 4},
      {kEvNetwork, 2, {}, 13, 4},
      {kEvSatellite, 1, satellites, 15, kSatelliteOutBytes},
      {kEvEngineState, 1, state, 11, kEngineStateOutBytes},
      {kEvEngineState, 2, std::vector<uint8_t>(kEngineState2Bytes, 0), 11, kEngineState2OutBytes},
      {kEvAssist1, 1, assistance, 23, kAssistanceOutBytes},
      {kEvAssist3, 2, {1, 0, 0, 0}, 23, kAssistanceOutBytes},
      {kEvAssist2, 4, std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(validity),
                                          reinterpret_cast<const uint8_t*>(validity) + 6), 27, 12},
      {kEvAssist4, 8, assistance, 24, kTimeInjectionOutBytes},
      {kEvLink, 0, std::vector<uint8_t>(link, link + sizeof link), 10, 28},
  };
  size_t expected = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(engine_->SendEvent(c.event_class, c.sub, 7, c.data));
    ++expected;
    // One event at a time: waiting for its call makes calls.back() belong to this case, and later
    // calls[i] to row i of the table.
    ASSERT_TRUE(Eventually([&] { return recorded.Count() == expected; })) << std::hex << c.event_class;
    // Taken after the wait, because Count needs the same lock.
    std::lock_guard guard(recorded.lock);
    EXPECT_EQ(recorded.calls.back().first, c.code) << std::hex << c.event_class;
    EXPECT_EQ(recorded.calls.back().second.size(), c.size) << std::hex << c.event_class;
  }
  std::lock_guard guard(recorded.lock);
  uint32_t w[3];
  std::memcpy(w, recorded.calls[0].second.data(), 12);
  EXPECT_EQ(w[0], 1u);
  EXPECT_EQ(w[2], 7u);  // (sub-event, sub-event, mask)
  std::memcpy(w, recorded.calls[1].second.data(), 4);
  // The two network sub-events share the callback code, and the error number in the record tells
  // them apart: 1231 for sub-event 1 and 1246 for sub-event 2.
  EXPECT_EQ(w[0], 1231u);
  std::memcpy(w, recorded.calls[2].second.data(), 4);
  EXPECT_EQ(w[0], 1246u);
  SatelliteOut sat;
  std::memcpy(&sat, recorded.calls[3].second.data(), sizeof sat);
  // (5,0) has moved to slot 0 and (12,40) to slot 1, so slots do not match the positions in the
  // engine's list.
  EXPECT_EQ(sat.first_words[0], 5u);
  EXPECT_EQ(sat.first_words[1], 12u);
  EXPECT_EQ(sat.second_words[1], 40u);
  std::memcpy(w, recorded.calls[8].second.data(), 12);
  // The three 16-bit values, 6 bytes, were widened to 32 bits each, which gives the 12 bytes in
  // the table.
  EXPECT_EQ(w[2], 9u);
  // The length of 40 comes out as 22, the 28 bytes of the record less the six in front of the
  // data.
  EXPECT_EQ(recorded.calls[10].second[5], 22);
}

TEST_F(EngineTest, UnlistedEventsAndBadRecordsCallNothing) {
  Recorded recorded;
  const EngineCallbackRegistration registration{&Recorded::Entry, &recorded};
  for (DWORD code : kEngineCallbackCodes)
    ASSERT_TRUE(driver_->Control(code, &registration, sizeof registration, nullptr, 0, nullptr));
  ASSERT_EQ(driver_->StartDriver(), 0u);
  // Sub-event 3 of the status class, unknown classes, an event without a payload region, a
  // position event with no command pending: nothing is called, nothing changes.
  ASSERT_TRUE(engine_->SendEvent(kEvStatus, 3, 0, {}));
  ASSERT_TRUE(engine_->SendEvent(0x1000200, 1, 0, {}));
  // Large enough to be read as a report, but with no command pending it must neither wake anyone
  // nor move the state.
  ASSERT_TRUE(engine_->SendEvent(kEvPosition, 1, 1, std::vector<uint8_t>(200, 0xFF)));
  ASSERT_TRUE(engine_->SendEvent(kEvAssist1, 16, 0, {}));
  ASSERT_TRUE(server_.SendCallback(1, kEvNetwork, 0, {}, 0, false));
  // Bytes that do not form an event at all, followed by a reply that no request is waiting for.
  std::vector<uint8_t> raw(60, 0xEE);
  ASSERT_TRUE(server_.SendRawCallback(1, raw));
  ASSERT_TRUE(server_.SendRawReply(1, std::vector<uint8_t>(64, 0)));
  // A marker behind them: once it is in, the others were handled before it.
  ASSERT_TRUE(engine_->SendEvent(kEvNetwork, 1, 0, {}));
  // The count must be exactly 1. A call made for any of the events before the marker would have
  // raised it earlier.
  ASSERT_TRUE(Eventually([&] { return recorded.Count() == 1; }));
  EXPECT_EQ(recorded.calls[0].first, 13u);
  EXPECT_EQ(driver_->Drv(), kDrvReady);
  EXPECT_EQ(driver_->Cmd(), kCmdReady);
}

TEST(ResetFilter, WrittenResetSentencesSetTheResetMode) {
  // Sentences as an application would write them to the receiver. The last field before the
  // checksum decides: for PSRF101 a 1 gives mode 3 and a 2 gives mode 5, while both PSRF104 rows
  // give 4. 99 marks the sentences that must leave the mode alone, and the first row shows that
  // leading line breaks are skipped.
  struct Case {
    const char* text;
    DWORD mode;
  } cases[] = {
      {"\r\n$PSRF101,0,0,0,0,0,0,12,1*15\r\n", 3},
      {"$PSRF101,0,0,0,0,0,0,12,2*16\r\n", 5},
      {"$PSRF104,0,0,0,0,0,0,12,8*1A\r\n", 4},
      {"$PSRF104,0,0,0,0,0,0,12,4*16\r\n", 4},
      {"$PSRF100,0,9600,8,1,0*0C\r\n", 99},
      {"$PSRF101,0,0,0,0,0,0,12,7*13\r\n", 99},
  };
  platform::testing::TestDevice device;
  board::VmoServer server;
  // The driver is not started; the filter works on written text alone.
  CGPSPollDriver driver(nullptr);
  for (const Case& c : cases) {
    // Set before each sentence, so that a mode left by the previous case cannot pass for a result.
    g_dwResetFixMode = 99;
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(std::strlen(c.text));
    EXPECT_EQ(driver.WriteData(c.text, size, &written), 0u);
    // Every sentence is reported as written in full, whether or not the filter recognised it.
    EXPECT_EQ(written, size);
    EXPECT_EQ(g_dwResetFixMode.load(), c.mode) << c.text;
  }
  // The mode is a global of the process, so the marker 99 must not be left for tests that run
  // later.
  g_dwResetFixMode = 3;
  platform::reg::CloseStore();
}

TEST(ResolveServerUrl, AHostNameGivesItsAddressInNetworkOrder) {
  BYTE out[4] = {9, 9, 9, 9};
  ASSERT_EQ(ResolveServerUrl("localhost", out), 0u);
  EXPECT_EQ(out[0], 127);
  EXPECT_EQ(out[3], 1);
  BYTE untouched[4] = {9, 9, 9, 9};
  EXPECT_NE(ResolveServerUrl("", untouched), 0u);
  // A failed lookup leaves the caller's buffer as it was.
  EXPECT_EQ(untouched[0], 9);
}

// The device's name servers: dnsmasq on a loopback port holds supl.test (and nothing else of
// .test); a server that does not answer is passed over for the next.
TEST(ResolveServerUrl, TheDevicesNameServersAreAskedInTurn) {
  platform::testing::TestDevice device;
  const std::string port = testing::UnusedUdpPort();
  const std::string dead = "127.0.0.1:" + testing::UnusedUdpPort();
  const auto dns = testing::StartNameServer(port);
  ASSERT_TRUE(dns->ok());
  // Changes the list in the registry between lookups. ResolveServerUrl picks it up on its next
  // call, with nothing to restart.
  auto set_servers = [](const std::string& list) {
    ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSuplKey, kDnsServersValue, platform::ToUtf16(list)),
              ERROR_SUCCESS);
  };
  // The dead server comes first, so a success proves that the lookup went on to the second.
  set_servers(dead + ", 127.0.0.1:" + port);
  BYTE out[4] = {9, 9, 9, 9};
  // Any value but 0 will do, so that the loop is entered.
  DWORD rc = 1;
  // dnsmasq answers once it has bound its port (real time, a limit only).
  for (int i = 0; i < 200 && rc != 0; ++i) {
    rc = ResolveServerUrl("supl.test", out);
    if (rc != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(rc, 0u);
  // The address comes from the name server's own entry for supl.test and shows that the answer was
  // not made elsewhere.
  EXPECT_EQ(std::vector<BYTE>(out, out + 4), (std::vector<BYTE>{127, 0, 0, 5}));
  // The two errors differ in meaning: 11001 (host not found) is also given for an empty name and
  // an empty server list, while 11002 (try again) means that servers were asked and none answered.
  struct Case {
    const char* what;
    std::string servers;
    std::string name;
    DWORD error;
  };
  const Case cases[] = {
      {"a name the server does not know", "127.0.0.1:" + port, "nobody.test", 11001},
      {"no name", "127.0.0.1:" + port, "", 11001},
      {"no server answers", dead, "supl.test", 11002},
      {"an empty list", "", "supl.test", 11001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_servers(c.servers);
    BYTE untouched[4] = {9, 9, 9, 9};
    EXPECT_EQ(ResolveServerUrl(c.name, untouched), c.error);
    EXPECT_EQ(untouched[0], 9);
  }
  platform::reg::CloseStore();
}

// ---- records ------------------------------------------------------------------------------

TEST(EngineRecords, Tables) {
  // MapTableC translates the end status of a session; the first three values are the ones
  // EndStatusesAndAbortsReachTheReport sees in its reports.
  EXPECT_EQ(MapTableC(7), 1231u);
  EXPECT_EQ(MapTableC(42), 0u);
  EXPECT_EQ(MapTableC(0), 0u);
  EXPECT_EQ(MapTableC(3), 0x20000000u);
  EXPECT_EQ(MapTableC(15), 58u);
  EXPECT_EQ(MapTableA(1), 14u);
  EXPECT_EQ(MapTableA(4), 5u);
  // 87 is ERROR_INVALID_PARAMETER, here for 2 in table A and for 99 in table B.
  EXPECT_EQ(MapTableA(2), 87u);
  EXPECT_EQ(MapTableB(25), 1244u);
  EXPECT_EQ(MapTableB(17), 5u);
  EXPECT_EQ(MapTableB(99), 87u);
  EXPECT_EQ(MapPositionSource(1), 3u);
  EXPECT_EQ(MapPositionSource(7), 7u);
  // The opposite direction of the operation modes in ControlCodes, where 260 is sent as 11; 1 and
  // 3 are exchanged there as well.
  EXPECT_EQ(MapPositionSource(11), 260u);
  EXPECT_EQ(MapPositionSource(12), 0u);
}

TEST(EngineRecords, SatellitePairsSkipEmptyOnesAndStopAtTwelve) {
  std::vector<uint8_t> in(sizeof(EngineSatellites));
  // The fourth field is the number of pairs that follow, 4 here.
  EngineSatellites head{11, 22, 3, 4, {}};
  std::memcpy(in.data(), &head, sizeof head);
  for (uint32_t w : {0u, 0u, 5u, 0u, 0u, 0u, 12u, 40u}) {
    in.resize(in.size() + 4);
    std::memcpy(in.data() + in.size() - 4, &w, 4);
  }
  SatelliteOut out;
  ASSERT_TRUE(ConvertSatellites(in.data(), in.size(), &out));
  EXPECT_EQ(out.first, 3u);
  EXPECT_EQ(out.word0, 11u);
  EXPECT_EQ(out.first_words[0], 5u);
  // A pair is dropped when both words are 0. One with a single 0, like (5,0), is kept.
  EXPECT_EQ(out.second_words[0], 0u);
  EXPECT_EQ(out.first_words[1], 12u);
  EXPECT_EQ(out.second_words[1], 40u);
  // Slots behind the last pair are cleared, so a reader can stop at the first empty one.
  EXPECT_EQ(out.first_words[2], 0u);
  // A count beyond the pairs present reads only those present; more than 12 keep 12.
  head.count = 200;
  // The header claims 200 pairs, the buffer has 20 and the output has room for 12, so both limits
  // are put to use.
  std::vector<uint8_t> many(sizeof head + 20 * 8, 1);
  std::memcpy(many.data(), &head, sizeof head);
  ASSERT_TRUE(ConvertSatellites(many.data(), many.size(), &out));
  EXPECT_EQ(out.first_words[11], 0x01010101u);
}

TEST(EngineRecords, ReportCopiesTheTextWithinTheCallersBuffer) {
  // The buffer is filled with 'N' first and the header is copied over its start, which leaves 200
  // characters of text behind it.
  std::vector<uint8_t> in(sizeof(EngineReport) + 200, 'N');
  EngineReport r{};
  r.nmea_length = 200;
  r.double_flag = 0;
  // With double_flag at 0 the eight bytes of a coordinate are a 64-bit integer. It is converted
  // without scaling, and `degrees` stays 0 to tell the caller so. The fields are byte arrays,
  // hence the memcpy.
  const int64_t lat = 4760000000, lon = -12230000000;
  std::memcpy(r.latitude, &lat, 8);
  std::memcpy(r.longitude, &lon, 8);
  r.source = 7;
  r.word10 = 0xABCD;
  r.extra_length = 30;  // clipped to 23
  std::memcpy(in.data(), &r, sizeof r);
  char buffer[128];
  EnginePositionReport report{};
  report.nmea = reinterpret_cast<uintptr_t>(buffer);
  report.nmea_capacity = sizeof buffer;
  ASSERT_TRUE(FillReport(in.data(), in.size(), &report));
  // The 200 characters are cut to the 128 the caller has room for.
  EXPECT_EQ(report.nmea_length, 128u);
  EXPECT_DOUBLE_EQ(report.latitude, 4760000000.0);
  EXPECT_DOUBLE_EQ(report.longitude, -12230000000.0);
  EXPECT_EQ(report.degrees, 0u);
  EXPECT_EQ(report.source, 7u);
  EXPECT_EQ(report.later[20], 23);
  // A text length beyond the bytes given reads only those given.
  r.nmea_length = 4000;
  std::memcpy(in.data(), &r, sizeof r);
  char big[4096];
  report.nmea = reinterpret_cast<uintptr_t>(big);
  report.nmea_capacity = sizeof big;
  ASSERT_TRUE(FillReport(in.data(), in.size(), &report));
  EXPECT_EQ(report.nmea_length, 200u);
  // One byte less than the fixed part is refused, and the report says so with error 31, so a
  // caller that looks at the report alone still sees the failure.
  EXPECT_FALSE(FillReport(in.data(), sizeof(EngineReport) - 1, &report));
  EXPECT_EQ(report.error, 31u);
}

TEST(EngineRecords, EngineStateRecordsByFlags) {
  std::vector<uint8_t> in(kEngineStateBytes, 0);
  const uint32_t word0 = 0x11223344;
  std::memcpy(in.data(), &word0, 4);
  // Byte 4 of the input holds the flags; three of them are set, and the byte itself is passed on.
  in[4] = 0x01 | 0x08 | 0x40;
  std::memcpy(in.data() + 5, "hello", 6);
  in[646] = 3;
  in[647] = 'a';
  in[324] = 'Z';
  in[711] = 9;
  in[732] = 200;  // clipped to 20
  uint8_t out[kEngineStateOutBytes];
  ASSERT_TRUE(ConvertEngineState(in.data(), in.size(), out));
  uint32_t w;
  std::memcpy(&w, out + 4, 4);
  EXPECT_EQ(w, word0);
  // The output begins with an extra word, so the early fields move up by 4: byte 4 to 8, 5 to 9
  // and 324 to 328. The later ones move down by 26: 646 to 620, 711 to 685 and 732 to 706.
  EXPECT_EQ(out[8], in[4]);
  EXPECT_STREQ(reinterpret_cast<char*>(out + 9), "hello");
  EXPECT_EQ(out[620], 3);
  EXPECT_EQ(out[621], 'a');
  EXPECT_EQ(out[684], 3);
  EXPECT_EQ(out[328], 'Z');
  EXPECT_EQ(out[685], 9);
  // The length byte is rewritten with the clipped value, so a reader of the record cannot be led
  // past the 20 bytes.
  EXPECT_EQ(out[706], 20);
  EXPECT_FALSE(ConvertEngineState(in.data(), kEngineStateBytes - 1, out));

  std::vector<uint8_t> in2(kEngineState2Bytes, 0);
  in2[4] = 0x5A;
  in2[24] = 2;
  in2[25] = 'q';
  in2[76] = 0x77;
  uint8_t out2[kEngineState2OutBytes];
  ASSERT_TRUE(ConvertEngineState2(in2.data(), in2.size(), out2));
  // The first word of the output is set by the conversion and the input follows whole, each byte 4
  // further on: 24 becomes 28 and 76 becomes 80.
  EXPECT_EQ(out2[0], 1);
  EXPECT_EQ(out2[8], 0x5A);
  EXPECT_EQ(out2[28], 2);
  EXPECT_EQ(out2[29], 'q');
  EXPECT_EQ(out2[80], 0x77);
}

TEST(EngineRecords, AssistanceRecords) {
  EngineAssistance a{};
  a.word0 = 5;
  std::memset(a.texts[0], 'x', sizeof a.texts[0]);  // no terminator: clipped to 255
  std::memcpy(a.texts[2], "utc", 4);
  a.word772 = 1;
  a.word776 = 2;
  uint8_t out[kAssistanceOutBytes];
  size_t size = 0;
  ASSERT_TRUE(ConvertAssistance(1, reinterpret_cast<uint8_t*>(&a), sizeof a, out, &size));
  EXPECT_EQ(size, 784u);
  AssistanceOut r;
  std::memcpy(&r, out, sizeof r);
  EXPECT_EQ(r.type, 1u);
  EXPECT_EQ(std::strlen(r.texts[0]), 255u);
  EXPECT_STREQ(r.texts[2], "utc");
  EXPECT_EQ(r.word776, 2u);
  // Sub-event 8 takes the same input but gives a shorter record, 772 bytes against 784, so callers
  // must use the returned size and not that of the buffer.
  ASSERT_TRUE(ConvertAssistance(8, reinterpret_cast<uint8_t*>(&a), sizeof a, out, &size));
  EXPECT_EQ(size, 772u);
  const uint16_t three[3] = {1, 2, 65535};
  ASSERT_TRUE(ConvertAssistance(4, reinterpret_cast<const uint8_t*>(three), 6, out, &size));
  uint32_t widened[3];
  std::memcpy(widened, out, 12);
  // 65535 has its top bit set as a 16-bit value; it must be widened as unsigned and not turn into
  // -1.
  EXPECT_EQ(widened[2], 65535u);
  // Sub-event 16 has no conversion, which is why UnlistedEventsAndBadRecordsCallNothing can send
  // it without a call.
  EXPECT_FALSE(ConvertAssistance(16, reinterpret_cast<uint8_t*>(&a), sizeof a, out, &size));
  EXPECT_FALSE(ConvertAssistance(1, reinterpret_cast<uint8_t*>(&a), sizeof a - 1, out, &size));
}

TEST(EngineRecords, LocationRecordBytes) {
  platform::testing::TestDevice device;
  CGPSPollDriver driver(nullptr);  // no VMO1: served
  // Building the record needs neither a connection nor a driver key, so this pins down the default
  // settings.
  const LocationRecord r = driver.BuildLocationRecord();
  uint8_t bytes[88];
  std::memcpy(bytes, &r, sizeof bytes);
  // Three little-endian words, 7, 1 and 3. The 3 is the default operation mode 1 after its
  // translation.
  const uint8_t expected_head[] = {7, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(bytes, expected_head, sizeof expected_head));
  uint32_t w;
  std::memcpy(&w, bytes + 20, 4);
  EXPECT_EQ(w, 0xFFFFFFFFu);
  std::memcpy(&w, bytes + 36, 4);
  // 4911 is 0x132F, stored low byte first in the record.
  EXPECT_EQ(w, 4911u);
  std::memcpy(&w, bytes + 56, 4);
  EXPECT_EQ(w, 50u);
  EXPECT_EQ(bytes[60], 2);
  EXPECT_FALSE(driver.Connected());
  EXPECT_EQ(driver.Drv(), kDrvCreated);
  // Without a server the driver stays in its first state, from which a start is refused with the
  // usual error and no wait.
  EXPECT_EQ(driver.StartDriver(), kErrBadCommand);
  platform::reg::CloseStore();
}

}  // namespace
}  // namespace gps::fixmux
