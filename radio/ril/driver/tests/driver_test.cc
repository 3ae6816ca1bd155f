// The driver against the simulated modem over an in-process line.
//
// Tested: the exact stage-0 initialisation transcript; the SIM-ready sequence up to the
// phonebook (with a PIN); results by command id; +CME ERROR mapping; time-out with escape and
// the resend limit; unsolicited results reaching every set-up handle and none that is not set
// up; the AT log with a PIN command; a closed handle never receives anything; the IOCTL input
// checks and GetNextNotification's bounds.
// Not tested here: data mode (driver_data_test.cc), the device manager.
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <unistd.h>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/kernel/kernel.h"
#include "radio/ril/core/notifications.h"
#include "radio/ril/core/records.h"
#include "radio/ril/driver/driver.h"
#include "radio/ril/driver/api_ids.h"
#include "radio/ril/driver/ioctl_codes.h"
#include "radio/ril/driver/src/family_context.h"
#include "radio/ril/driver/tests/link_harness.h"

namespace ril {
namespace {

using harness::kLongWait;
using harness::LinkPort;
using harness::ModemLine;
using harness::NextRecord;
using harness::Record;
using harness::ReopenablePort;

// The error word of a failed result (0 when it carries none).
uint32_t ErrorOf(const Record& r) {
  uint32_t error = 0;
  if (r.data.size() >= 4) std::memcpy(&error, r.data.data(), 4);
  return error;
}

class Client {
 public:
  Client(RilDriver& driver) : driver_(driver), handle_(driver.Open()) {}
  ~Client() {
    if (handle_) driver_.Close(handle_);
  }
  bool SetUp() {
    return harness::InitNotifications(driver_, handle_);
  }
  uint32_t Call(uint32_t index, const void* in = nullptr, uint32_t in_size = 0) {
    uint32_t out = 0;
    auto r = driver_.IoControl(handle_, 0x03000000 + 4 * index, static_cast<const uint8_t*>(in), in_size,
                               reinterpret_cast<uint8_t*>(&out), 4);
    EXPECT_TRUE(r.ok) << index;
    return out;
  }
  // Next record, growing the buffer as the driver asks.
  std::optional<Record> Next(uint32_t timeout_ms = kLongWait) { return NextRecord(driver_, handle_, timeout_ms); }
  // Waits for a record that satisfies `match`, skipping others.
  std::optional<Record> WaitFor(const std::function<bool(const Record&)>& match, uint32_t timeout_ms = kLongWait) {
    return harness::WaitForRecord(driver_, handle_, match, &history_, timeout_ms);
  }
  // Takes every record queued now into the history, without waiting.
  void Drain() {
    while (handle_->QueuedRecords() > 0) {
      auto rec = Next(0);
      if (!rec) break;
      history_.push_back(*rec);
    }
  }
  // Every record taken so far, in order.
  const std::vector<Record>& history() const { return history_; }
  std::optional<Record> Result(uint32_t id) {
    return WaitFor([id](const Record& r) { return r.id == id; });
  }
  std::shared_ptr<ClientHandle>& handle() { return handle_; }

 private:
  RilDriver& driver_;
  std::shared_ptr<ClientHandle> handle_;
  std::vector<Record> history_;
};

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = std::make_shared<MemorySettings>();
    // Commands keep the driver's own time-outs: only a command the scenario leaves unanswered
    // times out.
    timing_ = harness::QuickPollTiming();
  }
  void Start(const std::string& scenario = {}) {
    modem_ = std::make_unique<modem::Modem>(ModemLine(link_));
    int bad = 0;
    ASSERT_TRUE(modem_->LoadScenario(scenario, bad)) << bad;
    modem_->Start();
    driver_ = std::make_unique<RilDriver>(settings_, std::make_unique<LinkPort>(link_), timing_);
    if (before_start_) before_start_(*driver_);
    ASSERT_TRUE(driver_->StartInit());
  }
  void TearDown() override {
    if (driver_) driver_->Stop();
    if (modem_) modem_->Stop();
  }
  void WaitInitialised() { ASSERT_TRUE(driver_->WaitForReadyState(kReadyInitialised, kLongWait)); }
  // Ends one row's driver and modem, so that the next row of a table starts afresh.
  void EndRun() {
    TearDown();
    driver_.reset();
    modem_.reset();
  }

  modem::Link link_;
  std::shared_ptr<MemorySettings> settings_;
  Timing timing_;
  std::function<void(RilDriver&)> before_start_;
  std::unique_ptr<modem::Modem> modem_;
  std::unique_ptr<RilDriver> driver_;
};

TEST_F(DriverTest, StageZeroTranscriptIsExact) {
  Start();
  WaitInitialised();
  ASSERT_TRUE(modem_->WaitTranscript(17, kLongWait));
  std::vector<std::string> got = modem_->Transcript();
  ASSERT_EQ(got.size(), 17u);
  std::vector<std::string> expected = {
      "ATZE0S0=0Q0V0X3&C1&D1",
      "AT+GTKC=2;+CMEE=1;+CRC=1;+CR=1;+CREG=1;+FCLASS=0;+CMGF=0;+CSCS=\"HEX\";+CSSN=0,1;+CLIP=1;+COLP=0;"
      "+CCWA=1;+CMUT=0;+CLIR=0;+CNMI=1,2,2,2,0;+CGREG=1;+CUSD=1;+CPPP=1",
      "AT@v;+RADIOVER",
      "AT@ZYLCSQ=1;+ENCSQ=1",
      "AT@ZYLDIS=1;@ZYLSAP=1",
      "AT+CREG=2",
      "AT+ZYLmaskW1=0,0",
      "AT+CGEQREQ=1,4,0,0,0,0,2,0,\"0E0\",\"0E0\",3,0,0",
      "AT+ZYLNV=1,12,6",
      "AT+HSDPA=1",
      "AT+ZYLCTZR=0",
      "AT+ZYLCNIV=0",
      "AT+ZYLAGPS=5",
      "AT",
      "AT+CGAATT=2,1,0",
      "AT+BANDSET=0",
  };
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]) << i;
  EXPECT_EQ(got[16].rfind("AT@SYSTEMTIME=", 0), 0u);
  EXPECT_TRUE(driver_->State() & kStateInitialised);
}

TEST_F(DriverTest, RegistrySettingsShapeTheChain) {
  settings_->SetDword(Root::kLocalMachine, kKeyBuiltIn, "MSCMode", 9);
  settings_->SetDword(Root::kLocalMachine, kKeyBuiltIn, "HSDPACat", 7);
  settings_->SetDword(Root::kLocalMachine, kKeyBuiltIn, "EnDTM", 5);
  settings_->SetDword(Root::kLocalMachine, kKeyCallprefs, "QOSTrafficClass", 9);
  settings_->SetString(Root::kLocalMachine, kKeyRil, "TmpInitString", "+CSCS=\"GSM\"|");
  settings_->SetString(Root::kLocalMachine, "SOFTWARE\\ZYL\\SUPL AGPS", "ServerIP", "10.1.2.3|+CFUN=0");
  settings_->SetDword(Root::kLocalMachine, "SOFTWARE\\ZYL\\SUPL AGPS", "ServerPort", 7275);
  Start();
  WaitInitialised();
  auto t = modem_->Transcript();
  EXPECT_EQ(t[0], "AT+CSCS=\"GSM\"");
  EXPECT_FALSE(settings_->GetString(Root::kLocalMachine, kKeyRil, "TmpInitString"));
  EXPECT_NE(std::find(t.begin(), t.end(), "AT+ZYLNV=1,12,6"), t.end());
  EXPECT_NE(std::find(t.begin(), t.end(), "AT+CGEQREQ=1,4,0,0,0,0,2,0,\"0E0\",\"0E0\",3,0,0"), t.end());
  // An address with a '|' cannot add a command to the chain.
  EXPECT_EQ(std::find(t.begin(), t.end(), "AT+CFUN=0"), t.end());
  for (const auto& line : t) EXPECT_EQ(line.find("AGPSADDRESS"), std::string::npos) << line;
}

TEST_F(DriverTest, StageOneChainOrder) {
  Start();
  WaitInitialised();
  ASSERT_TRUE(modem_->WaitTranscript(17, kLongWait));
  size_t before = modem_->Transcript().size();
  EXPECT_EQ(driver_->Flags().rx_gain, 0u);
  ASSERT_TRUE(driver_->SendComInitString(1));
  // Stage 1 also resets the kept audio gains.
  EXPECT_EQ(driver_->Flags().rx_gain, 200u);
  EXPECT_EQ(driver_->Flags().tx_gain, 200u);
  ASSERT_TRUE(modem_->WaitTranscript(before + 4, kLongWait));
  auto t = modem_->Transcript();
  EXPECT_EQ(std::vector<std::string>(t.begin() + static_cast<long>(before), t.begin() + static_cast<long>(before) + 4),
            (std::vector<std::string>{"ATE0", "AT+CLIP=1", "AT+CLIR=0", "AT"}));
  EXPECT_FALSE(driver_->SendComInitString(2));
  EXPECT_EQ(driver_->CriticalErrors().back(), 0xA008u);
}

TEST_F(DriverTest, SimReadySequenceWithPin) {
  Start("sim pin\n");
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  uint32_t on = 2;
  uint32_t id = client.Call(kIndexSetEquipmentState, &on, 4);
  ASSERT_GT(id, 0u);
  auto result = client.Result(id);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, kResultOk);
  ASSERT_TRUE(driver_->WaitForReadyState(kReadySimAnswered, kLongWait));
  EXPECT_FALSE(driver_->ReadyState() & kReadyUnlocked);

  uint8_t unlock[516] = {};
  std::memcpy(unlock, "1234", 4);
  uint32_t uid = client.Call(kIndexUnlockPhone, unlock, sizeof unlock);
  auto unlocked = client.Result(uid);
  ASSERT_TRUE(unlocked);
  EXPECT_EQ(unlocked->code, kResultOk);
  ASSERT_TRUE(driver_->WaitForReadyState(kReadyUnlocked | kReadyIndications | kReadyPhonebook, kLongWait));
  auto t = modem_->Transcript();
  auto pos = [&](const std::string& cmd) { return std::find(t.begin(), t.end(), cmd) - t.begin(); };
  EXPECT_LT(pos("AT+CFUN=1"), pos("AT+CPIN?"));
  EXPECT_LT(pos("AT+SIMTYPE"), pos("AT+CNMI=1,2,2,2,0"));
  EXPECT_LT(pos("AT+CNMI=1,2,2,2,0"), pos("AT+CIMI"));
  EXPECT_LT(pos("AT+CSCB=1"), pos("AT+CPBS=\"SM\""));
  EXPECT_LT(pos("AT+CPBS=\"SM\""), pos("AT+CPBS?"));
  // The identity is kept sealed, never in the clear.
  auto stored = settings_->GetString(Root::kLocalMachine, kKeyBuiltIn, "StoredIMSI");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find("001010123456789"), std::string::npos);
  EXPECT_EQ(settings_->Unseal(*stored).value_or(""), "001010123456789");
  // The ready states reached every client as notifications.
  auto ready = client.WaitFor([](const Record& r) {
    return r.code == kNotifyRadioEquipmentStateChanged && FromBlob<RilReadyStateRecord>(r.data).ready_state & kReadyPhonebook;
  });
  EXPECT_TRUE(ready);
}

TEST_F(DriverTest, CmeErrorReachesTheClient) {
  Start("on AT+CIMI cme 11\n");
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  uint32_t id = client.Call(kIndexGetUserIdentity);
  auto r = client.Result(id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, kResultError);
  EXPECT_EQ(ErrorOf(*r), 0x8100010au);
  uint32_t last = 0;
  auto res = driver_->IoControl(client.handle(), 0x03000238, nullptr, 0, reinterpret_cast<uint8_t*>(&last), 4);
  EXPECT_TRUE(res.ok);
  EXPECT_EQ(last, 0x2000Bu);
}

// A command whose answer never comes ends with its error, and the next command goes through. The
// modem restarting while the command waits ends it at once with the cancelled error (not its
// time-out after six sends); a silent modem gets six sends, each after an escape, and the series
// of time-outs ends there (a later answer resets it).
TEST_F(DriverTest, ACommandWithoutItsAnswerEndsAndTheNextGoesThrough) {
  struct Row {
    const char* name;
    uint32_t timeout_ms;
    const char* scenario;
    uint32_t error;
    long sends, escapes;
    uint32_t critical;
    uint32_t next;  // a command the modem answers
  };
  const Row rows[] = {
      {"modem restart", 60000, "once AT+CIMI silence\nwait AT+CIMI\ninject AT-Command Interpreter ready\n",
       kErrCancelled, 1, 0, 0x8018u, kIndexGetUserIdentity},
      {"silent modem", 60, "on AT+CIMI silence\n", kErrTimeout, 6, 6, 0xA007u, kIndexGetPhoneLockedState},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    settings_->SetDword(Root::kLocalMachine, kKeyRil + "\\APIInfo\\63", "Timeout", row.timeout_ms);
    Start(row.scenario);
    {
      Client client(*driver_);
      ASSERT_TRUE(client.SetUp());
      WaitInitialised();
      auto r = client.Result(client.Call(kIndexGetUserIdentity));
      ASSERT_TRUE(r);
      EXPECT_EQ(r->code, kResultError);
      EXPECT_EQ(ErrorOf(*r), row.error);
      auto t = modem_->Transcript();
      EXPECT_EQ(std::count(t.begin(), t.end(), "AT+CIMI"), row.sends);
      EXPECT_EQ(std::count(t.begin(), t.end(), "aT"), row.escapes);
      auto errors = driver_->CriticalErrors();
      EXPECT_NE(std::find(errors.begin(), errors.end(), row.critical), errors.end());
      auto next = client.Result(client.Call(row.next));
      ASSERT_TRUE(next);
      EXPECT_EQ(next->code, kResultOk);
    }
    EndRun();
  }
}

TEST_F(DriverTest, UnsolicitedResultsReachEverySetUpClient) {
  // The modem reports only after the handles are set up: it waits for their first command.
  Start("wait AT+CPIN?\ninject +CREG: 5\n");
  Client a(*driver_), b(*driver_), silent(*driver_);
  ASSERT_TRUE(a.SetUp());
  ASSERT_TRUE(b.SetUp());
  a.Call(kIndexGetPhoneLockedState);
  for (Client* c : {&a, &b}) {
    auto rec = c->WaitFor([](const Record& r) { return r.code == kNotifyRegStatusChanged; });
    ASSERT_TRUE(rec);
    uint32_t status = 0;
    std::memcpy(&status, rec->data.data(), 4);
    EXPECT_EQ(status, 5u);
  }
  EXPECT_EQ(silent.handle()->QueuedRecords(), 0u);
}

TEST_F(DriverTest, AtLogNeverShowsThePin) {
  Start("sim pin\n");
  Client logger(*driver_);
  ASSERT_TRUE(logger.SetUp());
  WaitInitialised();
  uint32_t on = 1;
  uint32_t id = logger.Call(kIndexSetAtLogging, &on, 4);
  auto ok = logger.Result(id);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->code, kResultOk);
  uint8_t unlock[516] = {};
  std::memcpy(unlock, "1234", 4);
  uint32_t uid = logger.Call(kIndexUnlockPhone, unlock, sizeof unlock);
  ASSERT_TRUE(logger.Result(uid));
  uint32_t qid = logger.Call(kIndexGetPhoneLockedState);
  // The log records of a command and of its answer are queued before its result.
  ASSERT_TRUE(logger.Result(qid));
  logger.Drain();
  std::vector<std::string> log;
  for (const Record& rec : logger.history()) {
    if (rec.code == kNotifyAtLog) log.push_back(FromBlob<RilAtLogRecord>(rec.data).text);
  }
  EXPECT_NE(std::find(log.begin(), log.end(), "AT+CPIN"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "<Suppressed>"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "AT+CPIN?<cr>"), log.end());
  for (const auto& line : log) EXPECT_EQ(line.find("1234"), std::string::npos) << line;
}

TEST_F(DriverTest, ClosedHandleReceivesNothingAndAtLogEnds) {
  Start("on AT+CIMI reply \\r\\n001010123456789\\r\\n0\\r\n");
  auto client = std::make_unique<Client>(*driver_);
  ASSERT_TRUE(client->SetUp());
  WaitInitialised();
  uint32_t on = 1;
  client->Call(kIndexSetAtLogging, &on, 4);
  std::weak_ptr<ClientHandle> weak = client->handle();
  client->Call(kIndexGetUserIdentity);
  client.reset();  // closes with the command still queued
  Client other(*driver_);
  ASSERT_TRUE(other.SetUp());
  uint32_t id = other.Call(kIndexGetUserIdentity);
  ASSERT_TRUE(other.Result(id));
  EXPECT_TRUE(weak.expired());
}

TEST_F(DriverTest, IoctlInputChecks) {
  Start();
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  auto& h = client.handle();
  uint8_t in[8] = {};
  uint32_t out = 0;
  auto call = [&](uint32_t code, const uint8_t* i, uint32_t n, uint32_t out_size = 4) {
    return driver_->IoControl(h, code, i, n, reinterpret_cast<uint8_t*>(&out), out_size).ok;
  };
  EXPECT_FALSE(call(0x03000024, in, 8));          // index 9 needs exactly 4 bytes
  EXPECT_TRUE(call(0x03000024, in, 4));
  EXPECT_EQ(out, kHrInvalidArg);                  // the network family refuses format 0
  EXPECT_FALSE(call(0x03000024, in, 4, 3));       // output below 4 bytes
  EXPECT_TRUE(call(0x03000204, nullptr, 0));      // index 129: null input reaches the handler
  EXPECT_FALSE(call(0x03000204, in, 4));
  EXPECT_FALSE(call(0x0300022C, in, 8));          // index 139 needs null or 16 bytes
  EXPECT_FALSE(call(0x0300000C, nullptr, 0));     // index 3
  EXPECT_FALSE(call(0x03000174, in, 8));          // index 93 reads a 28-byte header
  std::vector<uint8_t> version(4220);
  EXPECT_FALSE(driver_->IoControl(h, 0x0300029C, nullptr, 0, version.data(), 4219).ok);
  auto v = driver_->IoControl(h, 0x0300029C, nullptr, 0, version.data(), 4220);
  EXPECT_TRUE(v.ok);
  EXPECT_EQ(v.actual, 4220u);
  // A PIN that is not digits never reaches the modem.
  uint8_t unlock[516] = {};
  std::memcpy(unlock, "1\"\r", 3);
  EXPECT_TRUE(call(0x03000130, unlock, sizeof unlock));
  EXPECT_EQ(out, kHrInvalidArg);
  // Raw AT text is refused unless the device enables the AT tool.
  uint8_t raw[16] = {51, 0, 0, 0, 'A', 'T', '+', 'C', 'F', 'U', 'N', '=', '0', '\r'};
  EXPECT_TRUE(call(0x030001A4, raw, 14));
  EXPECT_EQ(out, kHrFail);
}

TEST_F(DriverTest, NextNotificationStaysInsideTheOutput) {
  // The client is set up before the driver starts, so that the start-up's broadcasts cannot
  // pass it by before it listens.
  std::optional<Client> listening;
  bool set_up = false;
  before_start_ = [&](RilDriver& d) {
    listening.emplace(d);
    set_up = listening->SetUp();
  };
  Start();
  ASSERT_TRUE(set_up);
  Client& client = *listening;
  // The start-up's one ready-state broadcast (initialised; the SIM answers nothing more here)
  // comes last: the record below must be the only one queued.
  ASSERT_TRUE(client.WaitFor([](const Record& r) {
    return r.code == kNotifyRadioEquipmentStateChanged && FromBlob<RilReadyStateRecord>(r.data).ready_state & kReadyInitialised;
  }));
  client.handle()->Notify(0x1234, 0, std::string(24, 'x'));
  // The caller claims a 4096-byte buffer but passes 16 bytes: the record must not be written.
  uint8_t out[16] = {};
  uint32_t claimed = 4096;
  std::memcpy(out, &claimed, 4);
  auto r = driver_->IoControl(client.handle(), 0x03000014, nullptr, 0, out, sizeof out);
  EXPECT_TRUE(r.ok);
  uint32_t needed = 0;
  std::memcpy(&needed, out + 4, 4);
  EXPECT_EQ(needed, 40u);
  EXPECT_EQ(client.handle()->QueuedRecords(), 1u);
  auto rec = client.Next();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->code, 0x1234u);
  EXPECT_EQ(rec->data.size(), 24u);
}

class ReopenTest : public DriverTest {
 protected:
  void TearDown() override {
    DriverTest::TearDown();
    if (second_modem_) second_modem_->Stop();
  }
  modem::Link second_link_;
  std::unique_ptr<modem::Modem> second_modem_;
  std::mutex trace_mutex_;
  std::vector<std::string> trace_;
};

// The modem goes away and comes back on the same port: the driver opens the port again, runs the
// stage-0 chain on the new modem and serves commands there.
TEST_F(ReopenTest, LostPortIsReopenedAndTheModemInitialisedAgain) {
  modem_ = std::make_unique<modem::Modem>(ModemLine(link_));
  int bad = 0;
  ASSERT_TRUE(modem_->LoadScenario("on AT+CGMR silence\n", bad));
  modem_->Start();
  auto port = std::make_unique<ReopenablePort>(link_);
  ReopenablePort* reopenable = port.get();
  driver_ = std::make_unique<RilDriver>(settings_, std::move(port), timing_);
  driver_->OnTrace([this](std::string_view line) {
    std::lock_guard lock(trace_mutex_);
    trace_.emplace_back(line);
  });
  ASSERT_TRUE(driver_->StartInit());
  WaitInitialised();
  ASSERT_TRUE(modem_->WaitTranscript(17, kLongWait));
  // A command that the lost modem never answers.
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  uint32_t lost = 0;
  ASSERT_TRUE(driver_->QueueCmd(client.handle(), "AT+CGMR\r", 0, 83, nullptr, std::nullopt, lost));
  ASSERT_TRUE(modem_->WaitTranscript(18, kLongWait));
  link_.Drop();
  second_modem_ = std::make_unique<modem::Modem>(ModemLine(second_link_));
  ASSERT_TRUE(second_modem_->LoadScenario("", bad));
  second_modem_->Start();
  reopenable->Replace(second_link_);
  ASSERT_TRUE(second_modem_->WaitTranscript(17, kLongWait));
  auto t = second_modem_->Transcript();
  EXPECT_EQ(t[0], "ATZE0S0=0Q0V0X3&C1&D1");
  EXPECT_EQ(t[13], "AT");
  // Its client hears at once that it is lost; the new modem never sees it.
  auto lost_result = client.Result(lost);
  ASSERT_TRUE(lost_result);
  EXPECT_EQ(lost_result->code, kResultError);
  uint32_t cancelled = kErrCancelled;
  EXPECT_EQ(lost_result->data, std::string(reinterpret_cast<const char*>(&cancelled), 4));
  ASSERT_TRUE(driver_->WaitForReadyState(kReadyInitialised, kLongWait));
  auto r = client.Result(client.Call(kIndexGetEquipmentState));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, kResultOk);
  t = second_modem_->Transcript();
  EXPECT_NE(std::find(t.begin(), t.end(), "AT+CFUN?"), t.end());
  EXPECT_EQ(std::find(t.begin(), t.end(), "AT+CGMR"), t.end());
  std::lock_guard lock(trace_mutex_);
  EXPECT_NE(std::find(trace_.begin(), trace_.end(), "<RIL>Modem port reopened: initialising the modem again\r\n"),
            trace_.end());
}

// The modem goes away after the command thread took a command and before it went: the command
// goes to the new modem once the new modem's initialisation chain has run, and is answered there.
TEST_F(ReopenTest, ACommandTakenForTheLostModemGoesToTheNewOneAfterItsChain) {
  modem_ = std::make_unique<modem::Modem>(ModemLine(link_));
  int bad = 0;
  ASSERT_TRUE(modem_->LoadScenario("", bad));
  modem_->Start();
  second_modem_ = std::make_unique<modem::Modem>(ModemLine(second_link_));
  ASSERT_TRUE(second_modem_->LoadScenario("", bad));
  second_modem_->Start();
  auto port = std::make_unique<ReopenablePort>(link_);
  ReopenablePort* reopenable = port.get();
  driver_ = std::make_unique<RilDriver>(settings_, std::move(port), timing_);
  driver_->OnTrace([this](std::string_view line) {
    std::lock_guard lock(trace_mutex_);
    trace_.emplace_back(line);
  });
  auto reopened = [this] {
    std::lock_guard lock(trace_mutex_);
    return std::find(trace_.begin(), trace_.end(), "<RIL>Modem port reopened: initialising the modem again\r\n") !=
           trace_.end();
  };
  driver_->OnCommandTakenForTest([&](const std::string& text) {
    if (text != "AT+CGMR\r") return;
    link_.Drop();
    reopenable->Replace(second_link_);
    for (int waited = 0; !reopened() && waited < 10000; waited += 5) platform::SleepMs(5);
  });
  ASSERT_TRUE(driver_->StartInit());
  WaitInitialised();
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  uint32_t id = 0;
  ASSERT_TRUE(driver_->QueueCmd(client.handle(), "AT+CGMR\r", 0, 83, nullptr, std::nullopt, id));
  auto result = client.Result(id);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, kResultOk);
  ASSERT_TRUE(reopened());
  auto t = second_modem_->Transcript();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t[0], "ATZE0S0=0Q0V0X3&C1&D1");
  auto sent = std::find(t.begin(), t.end(), "AT+CGMR");
  ASSERT_NE(sent, t.end());
  EXPECT_GT(sent - t.begin(), 13);
}

// The call-state word is shared with the headset driver, which sets and clears its own bit
// (0x200) a byte at a time while the RIL changes the call bits: none of its changes is lost.
TEST_F(DriverTest, CallStateChangesKeepTheBitsOfOtherDrivers) {
  Start();
  DriverFamilyContext context(*driver_);
  auto* headset_byte = static_cast<uint8_t*>(platform::DriverGlobals()) + 0x164 + 1;
  std::atomic<bool> done{false};
  int lost = 0;
  std::thread headset([&] {
    for (int i = 0; i < 20000; ++i) {
      __atomic_fetch_or(headset_byte, 0x02, __ATOMIC_SEQ_CST);
      if (!(context.CallState() & 0x200)) ++lost;
      __atomic_fetch_and(headset_byte, static_cast<uint8_t>(~0x02), __ATOMIC_SEQ_CST);
      if (context.CallState() & 0x200) ++lost;
    }
    done = true;
  });
  while (!done) {
    context.ChangeCallState(0, 0x10);
    context.ChangeCallState(0x10, 0);
  }
  headset.join();
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(context.CallState() & 0x210, 0u);
}

TEST_F(DriverTest, CommandIdsWrap) {
  Start();
  driver_->SetNextCommandIdForTest(INT32_MAX);
  EXPECT_EQ(driver_->NextCommandId(), static_cast<uint32_t>(INT32_MAX));
  EXPECT_EQ(driver_->NextCommandId(), 1u);
}

TEST_F(DriverTest, DroppedPortEndsInErrorsNotHangs) {
  settings_->SetDword(Root::kLocalMachine, kKeyRil + "\\APIInfo\\63", "Timeout", 50);
  Start("wait AT@SYSTEMTIME\ndelay 100\ndrop\n");
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  ASSERT_TRUE(modem_->WaitScenarioDone(kLongWait));
  uint32_t id = client.Call(kIndexGetUserIdentity);
  auto r = client.Result(id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, kResultError);
}

TEST_F(DriverTest, EmergencyModeFlushesOthers) {
  Start();
  Client a(*driver_), b(*driver_);
  ASSERT_TRUE(a.SetUp());
  ASSERT_TRUE(b.SetUp());
  WaitInitialised();
  EXPECT_TRUE(driver_->IoControl(a.handle(), 0x03000008, nullptr, 0, nullptr, 0).ok);
  EXPECT_FALSE(driver_->IoControl(b.handle(), 0x03000008, nullptr, 0, nullptr, 0).ok);
  EXPECT_EQ(driver_->Open(), nullptr);
  EXPECT_EQ(b.Call(kIndexGetUserIdentity), kHrInvalidArg);
  driver_->Close(a.handle());
  a.handle().reset();
  EXPECT_TRUE(b.WaitFor([](const Record& r) { return r.code == kNotifyEmergencyModeExited; }));
}

// While another client holds the emergency state, the caller-id and dialled-id presentation
// switches still go to the modem; the hide-id switch beside them is refused (E_FAIL).
TEST_F(DriverTest, PresentationSwitchesPassTheEmergencyState) {
  Start();
  Client a(*driver_), b(*driver_);
  ASSERT_TRUE(a.SetUp());
  ASSERT_TRUE(b.SetUp());
  WaitInitialised();
  ASSERT_TRUE(driver_->IoControl(a.handle(), 0x03000008, nullptr, 0, nullptr, 0).ok);
  struct Row {
    uint32_t index;
    const char* line;  // sent to the modem, or null when refused
  };
  const Row rows[] = {{18, "AT+CLIP=1"}, {22, "AT+COLP=1"}, {20, nullptr}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    uint32_t on = 2;  // presentation on: "=1"
    uint32_t id = b.Call(row.index, &on, 4);
    if (!row.line) {
      EXPECT_EQ(id, kHrFail);
      continue;
    }
    ASSERT_LT(id, 0x80000000u);
    auto r = b.Result(id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, kResultOk);
    auto t = modem_->Transcript();
    EXPECT_NE(std::find(t.begin(), t.end(), row.line), t.end());
  }
}

}  // namespace
}  // namespace ril

namespace ril {
namespace {

// Several clients queue commands at once while the modem reports registration changes: each
// client gets exactly its own results, and every one sees the broadcasts.
TEST_F(DriverTest, SeveralClientsAtOnce) {
  Start("wait AT+CPIN?\ninject +CREG: 1\ninject +CREG: 5\ninject +CREG: 1\n");
  constexpr int kClients = 4;
  constexpr int kCommands = 8;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Client>(*driver_));
    ASSERT_TRUE(clients.back()->SetUp());
  }
  WaitInitialised();
  std::vector<std::thread> threads;
  std::vector<int> ok(kClients, 0);
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < kCommands; ++k) {
        uint32_t id = clients[i]->Call(k % 2 ? 74 : 75);
        auto r = clients[i]->Result(id);
        if (r && r->code == kResultOk) ++ok[i];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ok[i], kCommands);
    for (const Record& r : clients[i]->history()) {
      if (r.id != 0) {
        EXPECT_LT(r.id, 1000u);
      }
    }
  }
  for (auto& c : clients) {
    auto registrations = [&] {
      return std::count_if(c->history().begin(), c->history().end(),
                           [](const Record& r) { return r.code == kNotifyRegStatusChanged; });
    };
    while (registrations() < 3 && c->WaitFor([](const Record& r) { return r.code == kNotifyRegStatusChanged; })) {
    }
    c->Drain();
    EXPECT_EQ(registrations(), 3);
  }
}

}  // namespace
}  // namespace ril

namespace ril {
namespace {

TEST(PhoneInfo, PublishesChangesOnly) {
  auto settings = std::make_shared<MemorySettings>();
  PhoneInfoStore store(settings);
  const std::string key = "ControlPanel\\Phone\\ZYLPhoneInfo";
  EXPECT_TRUE(store.Set(kSignalQuality, 5));
  EXPECT_FALSE(store.Set(kSignalQuality, 5));
  EXPECT_FALSE(settings->GetDword(Root::kCurrentUser, key, "SignalQuality"));
  EXPECT_TRUE(store.Set(kVoiceCallCount, 3));
  EXPECT_EQ(settings->GetDword(Root::kCurrentUser, key, "VoiceCallCount").value_or(0), 3u);
  store.ResetAll();
  EXPECT_EQ(settings->GetDword(Root::kCurrentUser, key, "VoiceCallCount").value_or(9), 0u);
  EXPECT_EQ(store.Get(kSignalQuality), 0u);
  EXPECT_FALSE(store.Set(kPhoneInfoItems, 1));
}

TEST_F(DriverTest, RadioOnWithoutSimReportsSimStatus) {
  Start("on AT+CFUN=1 cme 10\n");
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  uint32_t on = 2;
  uint32_t id = client.Call(kIndexSetEquipmentState, &on, 4);
  auto r = client.Result(id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, kResultOk);
  auto status = client.WaitFor([](const Record& rec) { return rec.code == kNotifySimStatusChanged; });
  ASSERT_TRUE(status);
  uint32_t value = 0;
  std::memcpy(&value, status->data.data(), 4);
  EXPECT_EQ(value, 2u);  // no SIM
}

TEST_F(DriverTest, ChainSegmentRetriesAfterError) {
  settings_->SetString(Root::kLocalMachine, kKeyRil, "ComInitString", "+COPS=0\\3,20\\|+COPS=1\\3,20|");
  Start("on AT+COPS=0 error\n");
  WaitInitialised();
  ASSERT_TRUE(modem_->WaitTranscript(22, kLongWait));
  auto t = modem_->Transcript();
  // One send and three retries; a suffix without its closing backslash is part of the command.
  EXPECT_EQ(std::count(t.begin(), t.end(), "AT+COPS=0"), 4);
  EXPECT_EQ(std::count(t.begin(), t.end(), "AT+COPS=1\\3,20"), 1);
}

TEST_F(DriverTest, RegistrationUpdatesSearchingIndicator) {
  Start("wait AT+CPIN?\ninject +CREG: 2\ninject +CREG: 1\n");
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  client.Call(kIndexGetPhoneLockedState);
  auto first = client.WaitFor([](const Record& r) { return r.code == kNotifyRegStatusChanged; });
  ASSERT_TRUE(first);
  auto second = client.WaitFor([](const Record& r) { return r.code == kNotifyRegStatusChanged; });
  ASSERT_TRUE(second);
  EXPECT_EQ(driver_->PhoneInfo().Get(kSearching), 0u);
}

}  // namespace
}  // namespace ril

#include "radio/ril/driver/sync_command.h"

namespace ril {
namespace {

class SignalReader : public SyncCommandContext {
 public:
  uint32_t rssi = 0;

 protected:
  uint32_t Parse(const std::string& response) override {
    unsigned value = 0;
    if (std::sscanf(response.c_str(), "+CSQ: %u", &value) != 1) return kHrFail;
    rssi = value;
    return 0;
  }
};

TEST_F(DriverTest, SyncCommandReturnsTheParsedResult) {
  Start();
  WaitInitialised();
  SignalReader reader;
  EXPECT_EQ(reader.Execute(*driver_, ""), kHrInvalidArg);
  EXPECT_EQ(reader.Execute(*driver_, "AT+CSQ\r"), 0u);
  EXPECT_EQ(reader.rssi, 20u);
}

TEST_F(DriverTest, SyncCommandEndsWhenTheDriverStops) {
  Start("on AT+CSQ silence\n");
  WaitInitialised();
  SignalReader reader;
  std::atomic<uint32_t> result{0};
  std::thread caller([&] { result = reader.Execute(*driver_, "AT+CSQ\r"); });
  ASSERT_TRUE(modem_->WaitTranscript(18, kLongWait));
  driver_->Stop();
  caller.join();
  EXPECT_EQ(result.load(), kErrCancelled);
}

}  // namespace
}  // namespace ril

namespace ril {
namespace {

// The radio comes back (maker IOCTL) and the SIM asks for its PIN again: the kept PIN is
// entered once, and the AT log shows the command without it.
TEST_F(DriverTest, PinReentryAfterRadioBackKeepsThePinOutOfTheLog) {
  Start("sim pin\n");
  // A PIN that the IMSI and other traffic do not contain.
  modem_->WithInterpreter([](modem::Interpreter& m) { m.sim().pin = "2468"; });
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  uint32_t on = 2;
  ASSERT_TRUE(client.Result(client.Call(kIndexSetEquipmentState, &on, 4)));
  uint8_t unlock[516] = {};
  std::memcpy(unlock, "2468", 4);
  ASSERT_TRUE(client.Result(client.Call(kIndexUnlockPhone, unlock, sizeof unlock)));
  ASSERT_TRUE(driver_->WaitForReadyState(kReadyUnlocked, kLongWait));
  ASSERT_TRUE(client.Result(client.Call(kIndexSetAtLogging, &on, 4)));
  modem_->WithInterpreter([](modem::Interpreter& m) {
    m.sim().lock = modem::SimCard::Lock::kPin;
    m.AddRule({"AT+CFUN=1", modem::Interpreter::Rule::Kind::kCme, "", 11, true});
  });
  EXPECT_TRUE(driver_->IoControl(client.handle(), 0x03000318, nullptr, 0, nullptr, 0).ok);
  auto r = client.Result(client.Call(kIndexSetEquipmentState, &on, 4));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, kResultOk);
  // The re-entry is queued before the radio-on result; one more command behind it has its
  // result only after the re-entry and its log records are through.
  ASSERT_TRUE(client.Result(client.Call(kIndexGetPhoneLockedState)));
  client.Drain();
  auto t = modem_->Transcript();
  EXPECT_EQ(std::count(t.begin(), t.end(), "AT+CPIN=\"2468\""), 2);
  for (const Record& rec : client.history()) {
    if (rec.code == kNotifyAtLog) {
      EXPECT_EQ(std::string(FromBlob<RilAtLogRecord>(rec.data).text).find("2468"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace ril

namespace ril {
namespace {

// The SIM-ready sequence, the completion cases and the answers the command thread gives itself.
//
// Tested: the exact transcript from radio-on to a stable phonebook (emergency-number file,
// SIM state, indications, identity, cell broadcast, phonebook); the configured cell-broadcast
// set-up and its bound; the USIM phonebook layout; the identity check with the sealed stored
// identity; parking for a PIN; re-initialisation; the chain-end check; the completion rules by
// API id; the made-up answers for the message centre, the mailbox files and the forwarding files;
// the phonebook poll interval on the manual clock.
class SimReadyTest : public DriverTest {
 protected:
  // Radio on and wait until the phonebook is ready; the commands from radio-on on.
  std::vector<std::string> RadioOnUntilReady(Client& client) {
    uint32_t on = 2;
    EXPECT_TRUE(client.Result(client.Call(kIndexSetEquipmentState, &on, 4)));
    EXPECT_TRUE(driver_->WaitForReadyState(kReadyPhonebook, kLongWait));
    auto t = modem_->Transcript();
    auto from = std::find(t.begin(), t.end(), "AT+CFUN=1");
    return {from, t.end()};
  }
  // Queues a command of the client with a parser that keeps the answer text.
  uint32_t Queue(Client& client, const std::string& text, uint32_t options, uint32_t api_id) {
    uint32_t id = 0;
    EXPECT_TRUE(driver_->QueueCmd(client.handle(), text, options, api_id,
                                  [](const std::string& answer, std::string& blob) {
                                    blob = answer;
                                    return 0u;
                                  },
                                  std::nullopt, id));
    return id;
  }
  static bool Contains(const std::vector<std::string>& t, const std::string& line) {
    return std::find(t.begin(), t.end(), line) != t.end();
  }
};

TEST_F(SimReadyTest, TranscriptFromRadioOnToPhonebook) {
  Start();
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  auto t = RadioOnUntilReady(client);
  // The emergency-number file is transparent: its header, then one read of its 6 bytes. After the
  // identity the operator-name readers look for EF CSP, the service table and the CPHS operator
  // name (this SIM has none of them).
  std::vector<std::string> expected = {
      "AT+CFUN=1", "AT+CRSM=192,28599", "AT+CRSM=176,28599,0,0,6", "AT+CPIN?", "AT+SIMTYPE",
      "AT+CNMI=1,2,2,2,0", "AT+CIMI", "AT+CRSM=192,28437,0,0,15", "AT+CRSM=192,28472,0,0,15",
      "AT+CRSM=192,28436,0,0,15", "AT+CSCB=1", "AT+CPBS=\"SM\"", "AT+CPBS?", "AT+CPBS?",
  };
  EXPECT_EQ(t, expected);
  EXPECT_EQ(driver_->EmergencyNumbers(), (std::vector<std::string>{"112", "911"}));
  EXPECT_EQ(driver_->ReadyState(), 0x1Fu);
}

TEST_F(SimReadyTest, EmergencyNumbersFromARecordFile) {
  Start();
  // A USIM file: records of 3 BCD bytes, an alpha identifier and a category.
  modem_->WithInterpreter([](modem::Interpreter& m) {
    m.sim().files[0x6FB7] = {5, std::string("\x11\xF2\xFF\x41\x00\x99\xF9\xFF\x41\x00", 10)};
  });
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  auto t = RadioOnUntilReady(client);
  EXPECT_TRUE(Contains(t, "AT+CRSM=178,28599,1,4,5"));
  EXPECT_TRUE(Contains(t, "AT+CRSM=178,28599,2,4,5"));
  EXPECT_EQ(driver_->EmergencyNumbers(), (std::vector<std::string>{"112", "999"}));
}

TEST_F(SimReadyTest, LockedSimReadsNoEmergencyFileAndStillComesUp) {
  Start("sim pin\n");
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  uint32_t on = 2;
  ASSERT_TRUE(client.Result(client.Call(kIndexSetEquipmentState, &on, 4)));
  ASSERT_TRUE(driver_->WaitForReadyState(kReadySimAnswered, kLongWait));
  uint8_t unlock[516] = {};
  std::memcpy(unlock, "1234", 4);
  ASSERT_TRUE(client.Result(client.Call(kIndexUnlockPhone, unlock, sizeof unlock)));
  ASSERT_TRUE(driver_->WaitForReadyState(kReadyPhonebook, kLongWait));
  auto t = modem_->Transcript();
  EXPECT_EQ(std::count_if(t.begin(), t.end(),
                          [](const std::string& l) {
                            return l.rfind("AT+CRSM=", 0) == 0 && l.find(",28599") != std::string::npos;
                          }),
            1);
  EXPECT_TRUE(driver_->EmergencyNumbers().empty());
}

TEST_F(SimReadyTest, CellBroadcastSetUpFromTheSettings) {
  const std::string key = "ControlPanel\\CellBroadcast";
  struct Row {
    const char* name;
    std::vector<std::pair<const char*, uint32_t>> values;
    std::vector<std::pair<uint32_t, uint32_t>> items;  // {Number, bChecked}
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"nothing configured", {}, {}, {"AT+CSCB=1"}},
      {"enabled without channels", {{"Enable", 1}, {"CH0", 0}, {"TotalItems", 0}}, {}, {"AT+CSCB=1"}},
      {"channel 0 and two checked items",
       {{"Enable", 1}, {"CH0", 1}, {"Language", 1}, {"TotalItems", 3}},
       {{50, 1}, {60, 0}, {4370, 1}},
       {"AT+CSCB=1", "AT+CSCB=0,\"0,50,4370\",\"1\";+CSAS"}},
      // A language outside 0-15 is the unspecified one (15); items beyond those stored are not
      // read.
      {"TotalItems far above the table",
       {{"Enable", 1}, {"CH0", 0}, {"Language", 40}, {"TotalItems", 100000}},
       {{919, 1}},
       {"AT+CSCB=1", "AT+CSCB=0,\"919\",\"15\";+CSAS"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    settings_ = std::make_shared<MemorySettings>();
    for (const auto& [name, value] : row.values) settings_->SetDword(Root::kCurrentUser, key, name, value);
    for (size_t n = 0; n < row.items.size(); ++n) {
      std::string item = key + "\\item" + std::to_string(n);
      settings_->SetDword(Root::kCurrentUser, item, "Number", row.items[n].first);
      settings_->SetDword(Root::kCurrentUser, item, "bChecked", row.items[n].second);
    }
    Start();
    {
      Client client(*driver_);
      ASSERT_TRUE(client.SetUp());
      WaitInitialised();
      auto t = RadioOnUntilReady(client);
      std::vector<std::string> got;
      for (const auto& line : t) {
        if (line.rfind("AT+CSCB", 0) == 0) got.push_back(line);
      }
      EXPECT_EQ(got, row.expected);
    }
    EndRun();
  }
}

TEST_F(SimReadyTest, UsimPhonebookLayout) {
  settings_->SetDword(Root::kLocalMachine, kKeyBuiltIn, "EnableTransferToPHSM", 1);
  Start();
  // One reference record: group A8 with the phonebook, the index and the e-mail files.
  std::string record("\xA8\x0F\xC0\x03\x4F\x3A\x01\xC4\x03\x4F\x3B\x02\xCA\x03\x4F\x3C\x03", 17);
  record.resize(32, '\xFF');
  modem_->WithInterpreter([&](modem::Interpreter& m) {
    m.sim().type = 2;
    m.sim().usim_files[0x4F30] = {32, record};
  });
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  auto t = RadioOnUntilReady(client);
  auto pos = [&](const std::string& cmd) { return std::find(t.begin(), t.end(), cmd) - t.begin(); };
  EXPECT_LT(pos("AT+CSCB=1"), pos("AT+PHSM=192,0,0,0,15"));
  EXPECT_LT(pos("AT+PHSM=192,0,0,0,15"), pos("AT+PHSM=178,0,1,4,32"));
  EXPECT_LT(pos("AT+PHSM=178,0,1,4,32"), pos("AT+CPBS=\"SM\""));
  EXPECT_EQ(driver_->SimType(), 2u);
  // The SIM family's table: the reference file, then each file with its +PHSM index.
  sim::PhonebookTable table = driver_->UsimPhonebookFiles();
  ASSERT_EQ(table.count, 4u);
  const std::pair<uint16_t, uint16_t> expected[] = {{0x4F30, 0}, {0x4F3A, 50}, {0x4F3B, 6}, {0x4F3C, 2}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(table.entries[i].file_id, expected[i].first);
    EXPECT_EQ(table.entries[i].index, expected[i].second);
  }
  EXPECT_TRUE(table.complete);
}

TEST_F(SimReadyTest, UsimPhonebookWithTooManyRecordsReadsNone) {
  settings_->SetDword(Root::kLocalMachine, kKeyBuiltIn, "EnableTransferToPHSM", 1);
  Start();
  modem_->WithInterpreter([](modem::Interpreter& m) {
    m.sim().type = 2;
    m.sim().usim_files[0x4F30] = {16, std::string(5 * 16, '\xFF')};
  });
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  auto t = RadioOnUntilReady(client);
  EXPECT_TRUE(Contains(t, "AT+PHSM=192,0,0,0,15"));
  EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const std::string& l) { return l.rfind("AT+PHSM=178", 0) == 0; }), 0);
}

TEST_F(SimReadyTest, IdentityCheckKeepsTheStoredIdentitySealed) {
  const std::string imsi = "001010123456789";
  struct Row {
    const char* name;
    std::optional<std::string> stored;  // as the registry holds it; "seal:" seals the rest
    std::optional<uint32_t> sim_changed;
  };
  const Row rows[] = {
      {"nothing stored", std::nullopt, 0},
      {"same SIM", "seal:001010123456789", 0},
      {"other SIM", "seal:001019999999999", 1},
      {"stored in the clear by an earlier build", "001010123456789", 0},
      {"altered value", "memseal:zz", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    settings_ = std::make_shared<MemorySettings>();
    if (row.stored) {
      std::string value = *row.stored;
      if (value.rfind("seal:", 0) == 0) value = *settings_->Seal(value.substr(5));
      settings_->SetString(Root::kLocalMachine, kKeyBuiltIn, "StoredIMSI", value);
    }
    Start();
    {
      Client client(*driver_);
      ASSERT_TRUE(client.SetUp());
      WaitInitialised();
      RadioOnUntilReady(client);
    }
    EXPECT_EQ(settings_->GetDword(Root::kLocalMachine, kKeyBuiltIn, "SIMChanged"), row.sim_changed);
    auto stored = settings_->GetString(Root::kLocalMachine, kKeyBuiltIn, "StoredIMSI");
    ASSERT_TRUE(stored);
    EXPECT_NE(*stored, imsi);
    EXPECT_EQ(settings_->Unseal(*stored).value_or(""), imsi);
    EndRun();
  }
}

TEST_F(SimReadyTest, ParkedCommandRunsAgainAfterThePinWait) {
  Event release(true);
  std::atomic<uint32_t> reason{0};
  before_start_ = [&](RilDriver& d) {
    d.OnPinWait([&](uint32_t r) {
      reason = r;
      release.Wait(kLongWait);
    });
  };
  Start("once AT+CIMI cme 11\nonce AT+CGMI cme 16\n");
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  // Incorrect password is not a reason to wait: the error reaches the client at once.
  uint32_t refused = Queue(client, "AT+CGMI\r", kOptMayWaitForPin, 93);
  auto r = client.Result(refused);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, kResultError);
  // PIN required: parked; the result comes only after the wait, from the second run.
  uint32_t parked = Queue(client, "AT+CIMI\r", kOptMayWaitForPin, 63);
  uint32_t behind = client.Call(kIndexGetPhoneLockedState);
  ASSERT_TRUE(client.Result(behind));
  for (const Record& rec : client.history()) EXPECT_NE(rec.id, parked);
  release.Set();
  auto second = client.Result(parked);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->code, kResultOk);
  EXPECT_EQ(reason.load(), 8u);
  auto t = modem_->Transcript();
  EXPECT_EQ(std::count(t.begin(), t.end(), "AT+CIMI"), 2);
}

TEST_F(SimReadyTest, WithoutPinPromptTheErrorIsDelivered) {
  Start("once AT+CIMI cme 11\n");
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  auto r = client.Result(Queue(client, "AT+CIMI\r", kOptMayWaitForPin, 63));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, kResultError);
}

TEST_F(SimReadyTest, ReinitialisationRunsStageOne) {
  Start();
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  ASSERT_TRUE(modem_->WaitTranscript(17, kLongWait));
  uint32_t id = Queue(client, "AT+CFUN=1,1\r", kOptReinit, 93);
  ASSERT_TRUE(client.Result(id));
  // An ordinary command waits for the end of the new chain.
  SignalReader reader;
  ASSERT_EQ(reader.Execute(*driver_, "AT+CSQ\r"), 0u);
  auto t = modem_->Transcript();
  ASSERT_GE(t.size(), 23u);
  EXPECT_EQ(std::vector<std::string>(t.begin() + 17, t.begin() + 23),
            (std::vector<std::string>{"AT+CFUN=1,1", "ATE0", "AT+CLIP=1", "AT+CLIR=0", "AT", "AT+CSQ"}));
  EXPECT_TRUE(driver_->State() & kStateInitialised);
  EXPECT_TRUE(driver_->ReadyState() & kReadyInitialised);
}

TEST_F(SimReadyTest, MessageSetUpRunningTwiceIsACriticalError) {
  Start();
  WaitInitialised();
  auto queue_setup = [&] {
    return driver_->QueueInternalCmd(kNoApiId, "AT\r", kOptIndications | kOptChainEnd, 20000, nullptr,
                                     std::nullopt, 0, 0, 0);
  };
  ASSERT_TRUE(queue_setup());
  SignalReader reader;  // a command behind it: its answer means the set-up has completed
  ASSERT_EQ(reader.Execute(*driver_, "AT+CSQ\r"), 0u);
  auto errors = driver_->CriticalErrors();
  EXPECT_EQ(std::count(errors.begin(), errors.end(), 0xA009u), 0);
  EXPECT_TRUE(driver_->State() & kStateIndications);
  ASSERT_TRUE(queue_setup());
  ASSERT_EQ(reader.Execute(*driver_, "AT+CSQ\r"), 0u);
  errors = driver_->CriticalErrors();
  EXPECT_EQ(std::count(errors.begin(), errors.end(), 0xA009u), 1);
}

TEST_F(SimReadyTest, CompletionRulesByApiId) {
  struct Row {
    const char* name;
    const char* scenario;
    const char* text;
    uint32_t options;
    uint32_t api_id;
    uint32_t result;                        // the client's result code
    std::optional<uint32_t> notification;   // broadcast to every client
  };
  const Row rows[] = {
      // The NO CARRIER is the call's end, not the hang-up's answer: the OK after it is.
      {"hang-up sees NO CARRIER, then OK", "on ATH reply 3\\r0\\r\n", "ATH\r", kOptPriority8, 27, kResultOk,
       kNotifyDisconnect},
      {"USSD cancelled", "", "AT+CUSD=2\r", 0, 24, kResultOk, kNotifyUssdEnded},
      {"SIM access mode", "on AT@CR ok\n", "AT@CR\r", kOptSimAccessMode, 93, kResultOk, kNotifyRadioPresenceChanged},
      {"SIM gone", "on AT+CSQ cme 10\n", "AT+CSQ\r", 0, 93, kResultError, kNotifySimNotAccessible},
      {"caller-id setting", "", "AT+CLIP=1\r", 0, 18, kResultOk, 0x80000030},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start(row.scenario);
    {
      Client client(*driver_), other(*driver_);
      ASSERT_TRUE(client.SetUp());
      ASSERT_TRUE(other.SetUp());
      WaitInitialised();
      auto r = client.Result(Queue(client, row.text, row.options, row.api_id));
      ASSERT_TRUE(r);
      EXPECT_EQ(r->code, row.result);
      if (row.notification) {
        EXPECT_TRUE(other.WaitFor([&](const Record& rec) { return rec.code == *row.notification; }));
      }
    }
    EndRun();
  }
}

TEST_F(SimReadyTest, RadioOffClearsTheVoicemailIndicators) {
  settings_->SetDword(Root::kLocalMachine, kKeyBuiltIn, "EnableClearVMIWhenNoSIM", 1);
  const std::string line1 = "System\\State\\Messages\\vmail\\Line1\\Unread";
  settings_->SetDword(Root::kCurrentUser, line1, "Count", 3);
  Start();
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  EXPECT_EQ(driver_->Board().radio, 1u);
  uint32_t on = 2, off = 5;
  ASSERT_TRUE(client.Result(client.Call(kIndexSetEquipmentState, &on, 4)));
  EXPECT_EQ(settings_->GetDword(Root::kCurrentUser, line1, "Count"), 3u);
  ASSERT_TRUE(client.Result(client.Call(kIndexSetEquipmentState, &off, 4)));
  EXPECT_EQ(settings_->GetDword(Root::kCurrentUser, line1, "Count"), 0u);
  // Radio off clears the ready state, and every client hears it.
  EXPECT_EQ(driver_->ReadyState(), 0u);
  client.Drain();
  auto last_ready = std::find_if(client.history().rbegin(), client.history().rend(),
                                 [](const Record& r) { return r.code == kNotifyRadioEquipmentStateChanged; });
  ASSERT_NE(last_ready, client.history().rend());
  EXPECT_EQ(FromBlob<RilReadyStateRecord>(last_ready->data).ready_state, 0u);
  EXPECT_EQ(driver_->Board().radio, 0u);
  // Every command sent while the radio was on kept the board awake for the command thread.
  EXPECT_EQ(driver_->Board().keep_awake.requester, RilDriver::kKeepAwakeCommandThread);
}

// A network that refuses to cancel barring when none is set: the cancel ends OK only while the
// cache says nothing of its group is barred, and only on that network.
TEST_F(SimReadyTest, BarringCancelOnANetworkThatRefusesItWhenNothingIsBarred) {
  settings_->SetDword(Root::kLocalMachine, kKeyBuiltIn, "EnableMervoDECallBarring", 1);
  settings_->SetString(Root::kLocalMachine, kKeyBuiltIn, "BarringCancelNetworks", "99999,00101");
  Start("on AT+CLCK=\"AG\",0 cme 3\non AT+CLCK=\"AC\",0 cme 3\n");
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  RadioOnUntilReady(client);  // the identity 00101... is known now
  auto run = [&](const std::string& text, uint32_t api, ResponseParser parse = nullptr) {
    uint32_t id = 0;
    EXPECT_TRUE(driver_->QueueCmd(client.handle(), text, 0, api, std::move(parse), std::nullopt, id));
    auto r = client.Result(id);
    return r ? r->code : 0u;
  };
  // Reading OI as barred (status 2) fills the cache.
  EXPECT_EQ(run("AT+CLCK=\"OI\",2,\r", 69,
                [](const std::string&, std::string& blob) {
                  uint32_t enabled = 2;
                  blob.assign(reinterpret_cast<const char*>(&enabled), 4);
                  return 0u;
                }),
            kResultOk);
  EXPECT_EQ(run("AT+CLCK=\"AG\",0,\"1234\"\r", 70), kResultError);
  EXPECT_EQ(run("AT+CLCK=\"AC\",0,\"1234\"\r", 70), kResultOk);  // nothing incoming barred
  // Setting AO on clears OI; then AO off leaves nothing outgoing.
  EXPECT_EQ(run("AT+CLCK=\"AO\",1,\"1234\"\r", 70), kResultOk);
  EXPECT_EQ(run("AT+CLCK=\"AG\",0,\"1234\"\r", 70), kResultError);
  EXPECT_EQ(run("AT+CLCK=\"AO\",0,\"1234\"\r", 70), kResultOk);
  EXPECT_EQ(run("AT+CLCK=\"AG\",0,\"1234\"\r", 70), kResultOk);
}

TEST_F(SimReadyTest, BarringCancelErrorStaysOnOtherNetworks) {
  settings_->SetDword(Root::kLocalMachine, kKeyBuiltIn, "EnableMervoDECallBarring", 1);
  Start("on AT+CLCK=\"AG\",0 cme 3\n");
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  RadioOnUntilReady(client);
  uint32_t id = 0;
  ASSERT_TRUE(driver_->QueueCmd(client.handle(), "AT+CLCK=\"AG\",0,\"1234\"\r", 0, 70, nullptr, std::nullopt, id));
  auto r = client.Result(id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, kResultError);
}

TEST_F(SimReadyTest, FailedHideIdQueryForgetsTheLastSetting) {
  settings_->SetDword(Root::kLocalMachine, kKeyRil, "LastCLIR", 1);
  Start("on AT+CLIR? error\n");
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  ASSERT_TRUE(client.Result(Queue(client, "AT+CLIR?\r", 0, 12)));
  EXPECT_EQ(settings_->GetDword(Root::kLocalMachine, kKeyRil, "LastCLIR"), 0u);
  size_t before = modem_->Transcript().size();
  EXPECT_EQ(driver_->Flags().rx_gain, 0u);
  ASSERT_TRUE(driver_->SendComInitString(1));
  // Stage 1 also resets the kept audio gains.
  EXPECT_EQ(driver_->Flags().rx_gain, 200u);
  EXPECT_EQ(driver_->Flags().tx_gain, 200u);
  ASSERT_TRUE(modem_->WaitTranscript(before + 3, kLongWait));
  EXPECT_EQ(modem_->Transcript()[before + 2], "AT+CLIR=0");
}

TEST_F(SimReadyTest, MessageCentreSettingRefusedByTheDevice) {
  settings_->SetDword(Root::kLocalMachine, kKeyBuiltIn, "DisallowSCAModify", 1);
  Start();
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  auto r = client.Result(Queue(client, "AT+CSCA=\"+123\"\r", 0, 54));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, kResultOk);
  EXPECT_FALSE(Contains(modem_->Transcript(), "AT+CSCA=\"+123\""));
}

TEST_F(SimReadyTest, MailboxFilesFromTheRegistry) {
  settings_->SetDword(Root::kLocalMachine, kKeyBuiltIn, "EnableGetVmailFromRegistry", 1);
  settings_->SetString(Root::kLocalMachine, kKeyBuiltIn, "VoiceMailNumber", "+3312345");
  Start();
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  auto read = [&](const std::string& text, uint32_t api) {
    auto r = client.Result(Queue(client, text, 0, api));
    EXPECT_TRUE(r);
    return r ? *r : Record{};
  };
  Record header = read("AT+CRSM=192,28439,0,0,15\r", 82);
  EXPECT_EQ(header.code, kResultOk);
  EXPECT_NE(header.data.find("+CRSM: 144,0,000000306F17040011F44401020118"), std::string::npos);
  Record line1 = read("AT+CRSM=178,28439,1,4,24\r", 81);
  EXPECT_EQ(line1.code, kResultOk);
  // Alpha "VOICE MAIL", then length 5, international, 33 12 34 5F in swapped nibbles.
  EXPECT_NE(line1.data.find("564F494345204D41494C" "0591" "332143F5FFFFFFFFFFFFFFFF"), std::string::npos)
      << line1.data;
  EXPECT_EQ(read("AT+CRSM=178,28615,2,4,26\r", 81).code, kResultError);
  // Writing line 1 stores the number the record holds.
  std::string record = "564F494345204D41494C" "0481" "0770F8FFFFFFFFFFFFFFFFFF";
  EXPECT_EQ(read("AT+CRSM=220,28439,1,4,24," + record + "\r", 81).code, kResultOk);
  EXPECT_EQ(settings_->GetString(Root::kLocalMachine, kKeyBuiltIn, "VoiceMailNumber").value_or(""), "70078");
  for (const auto& line : modem_->Transcript()) EXPECT_EQ(line.find("AT+CRSM"), std::string::npos) << line;
}

TEST_F(SimReadyTest, ForwardingFilesFromTheKeptState) {
  settings_->SetDword(Root::kLocalMachine, kKeyBuiltIn, "EnableRecordCFUState", 1);
  settings_->SetDword(Root::kLocalMachine, kKeyBuiltIn, "CFU_State", 2);
  settings_->SetString(Root::kLocalMachine, kKeyBuiltIn, "StoredIMSI", *settings_->Seal("001010123456789"));
  HANDLE cfu_update = CreateEvent(nullptr, FALSE, FALSE, u"RIL_CFU_UPDATE_EVENT");
  ASSERT_NE(cfu_update, nullptr);
  Start("on AT+CRSM=192,28619 cme 4\n");
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  RadioOnUntilReady(client);  // the identity check matches the kept identity
  uint32_t id = 0;
  ASSERT_TRUE(driver_->QueueCmd(client.handle(), "AT+CRSM=192,28619,0,0,15\r", 0, 82, nullptr, std::nullopt, id));
  auto status = client.Result(id);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, kResultOk);
  uint32_t record[5] = {};
  ASSERT_EQ(status->data.size(), sizeof record);
  std::memcpy(record, status->data.data(), sizeof record);
  EXPECT_EQ(std::vector<uint32_t>(record, record + 5), (std::vector<uint32_t>{20, 7, 3, 1, 16}));
  // From now on the files are answered from the kept state (2: line 2 forwarded).
  auto line2 = client.Result(Queue(client, "AT+CRSM=178,28619,2,4,16\r", 0, 81));
  ASSERT_TRUE(line2);
  EXPECT_NE(line2->data.find("+CRSM: 144,0,FF01FFFF"), std::string::npos);
  auto again = client.Result(Queue(client, "AT+CRSM=192,28619,0,0,15\r", 0, 82));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->code, kResultOk);
  auto t = modem_->Transcript();
  EXPECT_EQ(std::count(t.begin(), t.end(), "AT+CRSM=192,28619,0,0,15"), 1);
  EXPECT_FALSE(Contains(t, "AT+CRSM=178,28619,2,4,16"));
  // The restore told the programs that show the forwarding state, once.
  EXPECT_EQ(WaitForSingleObject(cfu_update, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(cfu_update, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(cfu_update);
}

TEST_F(SimReadyTest, EventReportNamesSecretCommandsByApiOnly) {
  Start("sim pin\n");
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  uint8_t unlock[516] = {};
  std::memcpy(unlock, "2468", 4);
  ASSERT_TRUE(client.Result(client.Call(kIndexUnlockPhone, unlock, sizeof unlock)));
  bool api_entry = false;
  for (const EventEntry& e : driver_->Events().Entries()) {
    EXPECT_EQ(e.data.find("2468"), std::string::npos);
    if (e.id == kEventCommandApi) api_entry = true;
  }
  EXPECT_TRUE(api_entry);
  auto entries = driver_->Events().Entries();
  EXPECT_NE(std::find_if(entries.begin(), entries.end(),
                         [](const EventEntry& e) { return e.id == kEventCommandText && e.data == "AT<cr>"; }),
            entries.end());
}

}  // namespace
}  // namespace ril

#include "platform/kernel/clock.h"

namespace ril {
namespace {

// The phonebook poll waits its 3000 ms on the host clock: on the manual clock the second poll
// goes out only when the test has moved the clock by the whole interval.
// The modem announces a restart while the driver restores the session of one it had within
// the last 10 s: every queued command and the one in hand end with the lost link and the
// restore starts again. From 10 s on the announcement is an ordinary
// restart: the command in hand ends as cancelled and the queued one goes to the modem.
TEST_F(DriverTest, RestartAgainWithinTenSecondsCleansTheQueue) {
  platform::ManualClock clock;
  Start("on AT+CFUN? silence\n");
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  struct Row {
    const char* legend;
    uint32_t after_ms;
    uint32_t in_hand_error;
    uint32_t queued_result;
    int restores;  // 0xA009 raised by the announcement
  };
  const Row rows[] = {
      {"9999 ms after the restart", 9999, kErrDataLinkLost, kResultError, 1},
      {"10000 ms after the restart", 10000, kErrCancelled, kResultOk, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.legend);
    driver_->RaiseCriticalError(0xA009);
    SignalReader reader;  // behind the restore: its answer means the restore has gone out
    ASSERT_EQ(reader.Execute(*driver_, "AT+CSQ\r"), 0u);
    clock.Advance(row.after_ms);
    auto errors = driver_->CriticalErrors();
    auto restores_before = std::count(errors.begin(), errors.end(), 0xA009u);
    size_t lines = modem_->Transcript().size();
    uint32_t in_hand = client.Call(kIndexGetEquipmentState);
    // The query is in hand once the modem has it (the SIM start may send others meanwhile).
    bool in_modem = false;
    for (size_t count = lines + 1; !in_modem && modem_->WaitTranscript(count, kLongWait); ++count) {
      auto t = modem_->Transcript();
      in_modem = std::find(t.begin() + static_cast<long>(lines), t.end(), "AT+CFUN?") != t.end();
    }
    ASSERT_TRUE(in_modem);
    uint32_t queued = client.Call(kIndexGetUserIdentity);
    modem_->SendUnsolicited("AT-Command Interpreter ready");
    auto r1 = client.Result(in_hand);
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->code, kResultError);
    EXPECT_EQ(ErrorOf(*r1), row.in_hand_error);
    // The queued command may be answered before the one in hand.
    std::optional<Record> r2;
    for (const Record& rec : client.history()) {
      if (rec.id == queued) r2 = rec;
    }
    if (!r2) r2 = client.Result(queued);
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->code, row.queued_result);
    if (row.queued_result == kResultError) {
      EXPECT_EQ(ErrorOf(*r2), kErrDataLinkLost);
    }
    ASSERT_EQ(reader.Execute(*driver_, "AT+CSQ\r"), 0u);
    errors = driver_->CriticalErrors();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), 0xA009u) - restores_before, row.restores);
  }
}

TEST_F(DriverTest, PhonebookPollIntervalOnTheManualClock) {
  platform::ManualClock clock;
  timing_.phonebook_poll_ms = 3000;
  Start();
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  uint32_t on = 2;
  ASSERT_TRUE(client.Result(client.Call(kIndexSetEquipmentState, &on, 4)));
  auto polls = [&] {
    auto t = modem_->Transcript();
    return std::count(t.begin(), t.end(), "AT+CPBS?");
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongWait);
  while (polls() < 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(polls(), 1);
  // The clock moves in steps of 500 ms; the second poll may go out only once the whole interval
  // has passed on it (6 steps, 7 when the pause began after the first step).
  int steps = 0;
  while (polls() < 2 && steps < 20) {
    clock.Advance(500);
    ++steps;
    auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (polls() < 2 && std::chrono::steady_clock::now() < settle) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  EXPECT_GE(steps, 6);
  ASSERT_TRUE(driver_->WaitForReadyState(kReadyPhonebook, kLongWait));
  EXPECT_EQ(polls(), 2);
}

// While the SIM is locked the indication set-up is tried again every 10000 ms on the host clock,
// also when the PIN is entered during the pause.
TEST_F(DriverTest, LockedSimPollsTheIndicationsEveryTenSeconds) {
  platform::ManualClock clock;
  timing_.indication_poll_ms = Timing{}.indication_poll_ms;
  Start("sim pin\n");
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  uint32_t on = 2;
  ASSERT_TRUE(client.Result(client.Call(kIndexSetEquipmentState, &on, 4)));
  auto sent = [&](const char* command) {
    auto t = modem_->Transcript();
    return std::find(t.begin(), t.end(), command) != t.end();
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongWait);
  while (!sent("AT+SIMTYPE") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(sent("AT+SIMTYPE"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  uint8_t unlock[516] = {};
  std::memcpy(unlock, "1234", 4);
  auto unlocked = client.Result(client.Call(kIndexUnlockPhone, unlock, sizeof unlock));
  ASSERT_TRUE(unlocked);
  EXPECT_EQ(unlocked->code, kResultOk);
  int steps = 0;
  while (!sent("AT+CNMI=1,2,2,2,0") && steps < 40) {
    clock.Advance(500);
    ++steps;
    auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (!sent("AT+CNMI=1,2,2,2,0") && std::chrono::steady_clock::now() < settle) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Not before the whole pause has passed on the clock (20 steps); a loaded machine may need a
  // step or two more to notice.
  EXPECT_TRUE(sent("AT+CNMI=1,2,2,2,0"));
  EXPECT_GE(steps, 20);
}

// The clock command carries the device's local time, read from the host clock: on a manual clock
// set to 4 March 2026 05:06:07 UTC (and no time zone on the device) it says so.
TEST_F(DriverTest, ClockCommandTakesTheDeviceTimeFromTheHostClock) {
  constexpr int64_t kSecond = 10000000;
  platform::ManualClock clock(platform::ManualClock::kDefaultStart100ns +
                              (62 * 86400 + 5 * 3600 + 6 * 60 + 7) * kSecond);
  Start();
  WaitInitialised();
  ASSERT_TRUE(modem_->WaitTranscript(17, kLongWait));
  EXPECT_EQ(modem_->Transcript()[16], "AT@SYSTEMTIME=5,6,7,2026,3,4");
}

}  // namespace
}  // namespace ril

namespace ril {
namespace {

// The maker's audio-table dump command sets the named event of the tool that collects the dump,
// only when the device enables it.
TEST_F(DriverTest, AudioTableDumpCommandSetsItsEventWhenEnabled) {
  struct Case {
    uint32_t enabled;
    const char* text;
    bool signalled;
  };
  const Case cases[] = {{1, "AT@AC\r", true}, {0, "AT@AC\r", false}, {1, "AT+CSQ\r", false}};
  settings_->SetDword(Root::kLocalMachine, kKeyBuiltIn, "EnableACI", 1);
  Start();
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, u"AUDIOTABLEDUMP");
  ASSERT_NE(event, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    settings_->SetDword(Root::kLocalMachine, kKeyBuiltIn, "AUDIOTABLEDUMP", c.enabled);
    ResetEvent(event);
    std::vector<uint8_t> in(4 + std::strlen(c.text) + 1, 0);
    const uint32_t code = 51;
    std::memcpy(in.data(), &code, 4);
    std::memcpy(in.data() + 4, c.text, std::strlen(c.text));
    uint32_t id = client.Call(kIndexDevSpecific, in.data(), static_cast<uint32_t>(in.size()));
    ASSERT_TRUE(client.Result(id));
    EXPECT_EQ(WaitForSingleObject(event, 0) == WAIT_OBJECT_0, c.signalled);
  }
  CloseHandle(event);
}

std::string Dword(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// A NO CARRIER while a command waits is the end of a call. Only the commands that place or answer
// a call, and USSD, take it as their answer; others see the disconnect broadcast and still wait
// for their own final result.
TEST_F(SimReadyTest, NoCarrierDuringACommandByItsOptions) {
  struct Row {
    const char* name;
    const char* scenario;
    const char* text;
    uint32_t options;
    uint32_t api_id;
    uint32_t result;
    const char* answer;  // the text the command's parser saw
    bool disconnect;
  };
  const Row rows[] = {
      {"other command: dropped, its OK follows", "on AT+CSQ reply 3\\r\\r\\n+CSQ: 20,99\\r\\n0\\r\n", "AT+CSQ\r", 0,
       103, kResultOk, "\r\n+CSQ: 20,99\r\n0\r", true},
      {"answering: a made-up OK", "on ATA reply 3\\r\n", "ATA\r", kOptAnswerCall, 34, kResultOk, "0\r", true},
      {"data call: delivered", "on ATD reply 3\\r\n", "ATD*99#\r", kOptDataCall, 33, kResultNoCarrier, nullptr, false},
      {"USSD: delivered", "on AT+CUSD reply 3\\r\n", "AT+CUSD=1,\"*100#\"\r", 0, kApiSendUssd, kResultNoCarrier,
       nullptr, false},
      // The CONNECT opens the page exchange; the far end hangs up under it.
      {"fax phase: delivered after its CONNECT, the call's end broadcast", "on AT+FDT reply 1\\r3\\r\n", "AT+FDT\r",
       kOptFaxPhase, 93, kResultNoCarrier, nullptr, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start(row.scenario);
    {
      Client client(*driver_), other(*driver_);
      ASSERT_TRUE(client.SetUp());
      ASSERT_TRUE(other.SetUp());
      WaitInitialised();
      auto r = client.Result(Queue(client, row.text, row.options, row.api_id));
      ASSERT_TRUE(r);
      EXPECT_EQ(r->code, row.result);
      if (row.answer) {
        EXPECT_EQ(r->data, row.answer);
      }
      other.Drain();
      bool disconnect = false;
      for (const Record& rec : other.history()) {
        disconnect = disconnect || (rec.code == kNotifyDisconnect && rec.data == Dword(kDisconnectNoCarrier));
      }
      EXPECT_EQ(disconnect, row.disconnect);
    }
    EndRun();
  }
}

// The PIN handlers' state kept by the reader: the follow-up command saved for after the PIN goes
// out once, right behind the PIN's OK; the lock state follows the unlock's OK and the PUK errors.
TEST_F(SimReadyTest, PinAnswerReleasesTheFollowUpAndSetsTheLockState) {
  Start("on AT+CPIN= ok\non AT+CGSN cme 12\non AT+CGMR cme 18\n");
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  driver_->Flags().SaveFollowUp("AT+CLCK=\"SC\",2\r", FamilyFlags::kFollowUpAfterPin);
  // An OK to a command that is not a PIN command leaves it saved.
  ASSERT_TRUE(client.Result(Queue(client, "AT+CSQ\r", 0, 103)));
  EXPECT_EQ(driver_->Flags().cached_lock_state, 0u);
  ASSERT_TRUE(client.Result(Queue(client, "AT+CPIN=\"1234\"\r", kOptPin | kOptSecret, kApiUnlock)));
  EXPECT_EQ(driver_->Flags().cached_lock_state, 1u);
  ASSERT_TRUE(client.Result(Queue(client, "AT+CPIN=\"1234\"\r", kOptPin | kOptSecret, kApiUnlock)));
  auto t = modem_->Transcript();
  auto first_pin = std::find(t.begin(), t.end(), "AT+CPIN=\"1234\"");
  ASSERT_NE(first_pin, t.end());
  ASSERT_NE(first_pin + 1, t.end());
  EXPECT_EQ(*(first_pin + 1), "AT+CLCK=\"SC\",2");
  EXPECT_EQ(std::count(t.begin(), t.end(), "AT+CLCK=\"SC\",2"), 1);
  // The PUK errors tell the lock state as well.
  auto puk = client.Result(Queue(client, "AT+CGSN\r", 0, 83));
  ASSERT_TRUE(puk);
  EXPECT_EQ(puk->code, kResultError);
  EXPECT_EQ(driver_->Flags().cached_lock_state, 3u);
  ASSERT_TRUE(client.Result(Queue(client, "AT+CGMR\r", 0, 83)));
  EXPECT_EQ(driver_->Flags().cached_lock_state, 8u);
  // Saved with another mark, the follow-up stays saved.
  driver_->Flags().SaveFollowUp("AT+CLCK=\"PN\",2\r", 2);
  ASSERT_TRUE(client.Result(Queue(client, "AT+CPIN=\"1234\"\r", kOptPin | kOptSecret, kApiUnlock)));
  ASSERT_TRUE(client.Result(Queue(client, "AT\r", 0, 83)));
  t = modem_->Transcript();
  EXPECT_EQ(std::count(t.begin(), t.end(), "AT+CLCK=\"PN\",2"), 0);
  EXPECT_TRUE(driver_->Flags().TakeFollowUp(2));
}

// Records the key events the driver sends; the other services do nothing.
class KeyBoard : public BoardServices {
 public:
  bool SendLedRequest(const LedRequest& request, uint32_t&) override {
    std::lock_guard lock(mutex_);
    leds_.push_back(request.code);
    return true;
  }
  std::vector<uint32_t> Leds() {
    std::lock_guard lock(mutex_);
    return leds_;
  }
  bool StartProgram(const std::u16string&, const std::u16string&, uint32_t&) override { return true; }
  void ShowMessageBox(const std::u16string&, const std::u16string&) override {}
  bool SendKey(uint8_t key, bool up, uint32_t&) override {
    std::lock_guard lock(mutex_);
    keys_.emplace_back(key, up);
    cv_.notify_all();
    return true;
  }
  std::vector<std::pair<uint8_t, bool>> WaitForKeys(size_t count) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(kLongWait), [&] { return keys_.size() >= count; });
    return keys_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<uint8_t, bool>> keys_;
  std::vector<uint32_t> leds_;
};

// 0x03000348 broadcasts the disconnect and writes it to the radio trace; 0x03000314 (the radio is
// gone) clears the radio byte, marks the radio off and asks for the "not registered" indicator.
TEST_F(DriverTest, DisconnectAndRadioGoneIoctls) {
  auto board = std::make_shared<KeyBoard>();
  before_start_ = [&](RilDriver& d) { d.SetBoard(board); };
  Start();
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  auto call = [&](uint32_t code) { return driver_->IoControl(client.handle(), code, nullptr, 0, nullptr, 0).ok; };
  // Without the radio trace open the write does nothing.
  ASSERT_TRUE(call(kIoctlDisconnect));
  std::filesystem::path trace = std::filesystem::temp_directory_path() /
                                ("radio_trace_" + std::to_string(::getpid()) + ".txt");
  std::filesystem::remove(trace);
  ASSERT_TRUE(driver_->OpenRadioTrace(trace.string()));
  ASSERT_TRUE(call(kIoctlDisconnect));
  int disconnects = 0;
  EXPECT_TRUE(client.WaitFor([&](const Record& rec) {
    disconnects += rec.code == kNotifyDisconnect && rec.data == Dword(2);
    return disconnects == 2;
  }));
  std::ifstream in(trace, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(trace);
  EXPECT_TRUE(std::regex_match(text, std::regex("[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2} RIL_NOTIFY_DISCONNECT\r\n"))) << text;

  EXPECT_EQ(driver_->Board().radio, 1u);
  ASSERT_TRUE(call(kIoctlRadioGone));
  EXPECT_TRUE(client.WaitFor(
      [](const Record& rec) { return rec.code == kNotifyRadioPresenceChanged && rec.data == Dword(0); }));
  EXPECT_EQ(driver_->Board().radio, 0u);
  EXPECT_TRUE(driver_->RadioOff());
  ASSERT_FALSE(board->Leds().empty());
  EXPECT_EQ(board->Leds().back(), kLedOff);
}

TEST_F(SimReadyTest, DroppedDataCallPressesTheEndKeyOnce) {
  auto board = std::make_shared<KeyBoard>();
  before_start_ = [&](RilDriver& d) { d.SetBoard(board); };
  Start("once ATD reply 0\\r\nwait ATD\ndelay 100\nsend 3\\r\ndelay 100\nsend 3\\r\n");
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  auto r = client.Result(Queue(client, "ATD*99#\r", kOptDataCall, 33));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, kResultOk);
  ASSERT_TRUE(modem_->WaitScenarioDone(kLongWait));
  // Both NO CARRIERs are disconnects; only the first ends the data call the command placed.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(client.WaitFor([](const Record& rec) {
      return rec.code == kNotifyDisconnect && rec.data == Dword(kDisconnectNoCarrier);
    }));
  }
  auto keys = board->WaitForKeys(2);
  using Key = std::pair<uint8_t, bool>;
  EXPECT_EQ(keys, (std::vector<Key>{{kVirtualKeyEnd, false}, {kVirtualKeyEnd, true}}));
}

TEST_F(DriverTest, EmergencyModeAnswersTheQueuedCommandsOfOthers) {
  Start("on AT+CSQ silence\n");
  Client a(*driver_), b(*driver_);
  ASSERT_TRUE(a.SetUp());
  ASSERT_TRUE(b.SetUp());
  WaitInitialised();
  ASSERT_TRUE(modem_->WaitTranscript(17, kLongWait));
  // The command thread waits for an answer that never comes; the next commands stay queued.
  uint32_t busy = 0, queued1 = 0, queued2 = 0;
  ASSERT_TRUE(driver_->QueueCmd(b.handle(), "AT+CSQ\r", 0, 103, nullptr, std::nullopt, busy));
  ASSERT_TRUE(modem_->WaitTranscript(18, kLongWait));
  ASSERT_TRUE(driver_->QueueCmd(b.handle(), "AT+CGSN\r", 0, 83, nullptr, std::nullopt, queued1));
  ASSERT_TRUE(driver_->QueueCmd(a.handle(), "AT+CGMR\r", 0, 83, nullptr, std::nullopt, queued2));
  EXPECT_TRUE(driver_->IoControl(a.handle(), kIoctlEmergencyHandle, nullptr, 0, nullptr, 0).ok);
  for (auto [client, id] : {std::pair{&b, queued1}, std::pair{&a, queued2}}) {
    auto r = client->Result(id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, kResultError);
    EXPECT_EQ(r->data, Dword(kErrCancelled));
  }
  for (Client* c : {&a, &b}) {
    EXPECT_TRUE(c->WaitFor([](const Record& rec) { return rec.code == kNotifyEmergencyModeEntered; }));
  }
  // The command in hand is not the queue's: it is not answered by the flush.
  b.Drain();
  for (const Record& rec : b.history()) EXPECT_NE(rec.id, busy);
  EXPECT_EQ(modem_->Transcript().size(), 18u);
}

// The driver version record, field by field.
TEST_F(DriverTest, DriverVersionRecord) {
  Start();
  Client client(*driver_);
  std::vector<uint8_t> rec(4220, 0xEE);
  auto r = driver_->IoControl(client.handle(), kIoctlDriverVersion, nullptr, 0, rec.data(), 4220);
  ASSERT_TRUE(r.ok);
  auto word = [&](size_t offset) {
    uint32_t v;
    std::memcpy(&v, rec.data() + offset, 4);
    return v;
  };
  // A zero-padded WCHAR[260] field as narrow text; the padding must be zeros.
  auto text = [&](size_t offset) {
    std::string out;
    size_t i = 0;
    for (; i < 260; ++i) {
      char16_t ch;
      std::memcpy(&ch, rec.data() + offset + 2 * i, 2);
      if (!ch) break;
      out.push_back(static_cast<char>(ch));
    }
    for (; i < 260; ++i) {
      char16_t ch;
      std::memcpy(&ch, rec.data() + offset + 2 * i, 2);
      EXPECT_EQ(ch, 0) << offset;
    }
    return out;
  };
  EXPECT_EQ(word(0), 4220u);
  EXPECT_EQ(text(4), "Microsoft Windows CE: Major version (0x0005) Minor version (0x0002) Build (19209) "
                     "(Mar 20 2008 19:44:05)");
  struct Entry {
    const char* name;
    uint32_t first, second;
  };
  const Entry entries[] = {{"VersioningEx", 1, 1},       {"API Routines", 4, 1}, {"Notification Classes", 1, 1},
                           {"Result Codes", 1, 1},       {"Notification Codes", 2, 1}, {"Error Classes", 1, 1},
                           {"Error Codes", 3, 1}};
  size_t offset = 4 + 520;
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(text(offset), e.name);
    EXPECT_EQ(word(offset + 520), e.first);
    EXPECT_EQ(word(offset + 524), e.second);
    offset += 528;
  }
  EXPECT_EQ(offset, 4220u);
}

// The maker's codes that set a flag, answer a value or queue a command, and the rows outside
// the 0x03000xxx range.
TEST_F(DriverTest, MakerIoctls) {
  std::vector<std::string> trace;
  std::mutex trace_mutex;
  settings_->SetDword(Root::kLocalMachine, kKeyBuiltIn, "RadioFlags", kDebugTraceIoctl);
  before_start_ = [&](RilDriver& d) {
    d.OnTrace([&](std::string_view line) {
      std::lock_guard lock(trace_mutex);
      trace.emplace_back(line);
    });
  };
  Start();
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  auto& h = client.handle();
  uint32_t one = 1;
  auto call = [&](uint32_t code, const void* in, uint32_t in_size, void* out = nullptr, uint32_t out_size = 0) {
    return driver_->IoControl(h, code, static_cast<const uint8_t*>(in), in_size, static_cast<uint8_t*>(out),
                              out_size);
  };
  FamilyFlags& flags = driver_->Flags();
  struct FlagRow {
    uint32_t code;
    std::atomic<bool>* flag;
    bool needs_input;
  };
  for (const FlagRow& row : {FlagRow{kIoctlArmToolkitDial, &flags.toolkit_dial, true},
                             FlagRow{kIoctlArmQuickHangup, &flags.quick_hangup, true},
                             FlagRow{kIoctlArmCancelUssd, &flags.cancel_ussd, false}}) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(call(row.code, nullptr, 0).ok, !row.needs_input);
    EXPECT_EQ(row.flag->load(), !row.needs_input);
    EXPECT_TRUE(call(row.code, &one, 4).ok);
    EXPECT_TRUE(row.flag->load());
  }

  flags.current_plmn = 26201;
  uint32_t out = 0;
  auto plmn = call(kIoctlCurrentPlmn, nullptr, 0, &out, 4);
  EXPECT_TRUE(plmn.ok);
  EXPECT_EQ(plmn.actual, 4u);
  EXPECT_EQ(out, 26201u);
  EXPECT_FALSE(call(kIoctlCurrentPlmn, nullptr, 0, &out, 3).ok);

  // Data port names: by type, the configured one, and the auxiliary port.
  auto port_name = [&](uint32_t code, const uint32_t* type, uint32_t chars) -> std::optional<std::u16string> {
    std::vector<char16_t> name(chars, u'#');
    auto r = call(code, type, type ? 4 : 0, name.data(), chars * 2);
    if (!r.ok) return std::nullopt;
    EXPECT_EQ(name[r.actual], u'\0');
    return std::u16string(name.data(), r.actual);
  };
  uint32_t type2 = 2, type7 = 7;
  EXPECT_EQ(port_name(kIoctlDataPortName, &type2, 16), u"SMD2:");
  EXPECT_EQ(port_name(kIoctlDataPortName, &type7, 16), u"SMD1:");
  settings_->SetString(Root::kLocalMachine, kKeyRil, "DataPort", "COM7:XYZ");
  EXPECT_EQ(port_name(kIoctlDataPortName, &type7, 16), u"COM7:X");
  EXPECT_EQ(port_name(kIoctlDataPortName, &type2, 6), std::nullopt);
  EXPECT_EQ(port_name(kIoctlDataPortName, nullptr, 16), std::nullopt);
  EXPECT_EQ(port_name(kIoctlAuxDataPortName, nullptr, 16), u"SMD9:");

  // The audio path queues its command and still answers FALSE.
  ASSERT_TRUE(modem_->WaitTranscript(17, kLongWait));
  size_t sent = modem_->Transcript().size();
  EXPECT_FALSE(call(kIoctlAudioPath, nullptr, 0).ok);
  flags.rx_gain = 100;
  uint32_t path = 3;
  EXPECT_FALSE(call(kIoctlAudioPath, &path, 4).ok);
  ASSERT_TRUE(modem_->WaitTranscript(sent + 1, kLongWait));
  EXPECT_EQ(modem_->Transcript()[sent], "AT@AUDIOSET=3,0,0,2");

  // Registration reports: the network family's switches answer S_OK (the three commands go out
  // only with the radio on).
  for (uint32_t code : {kIoctlDisableRegistrationReports, kIoctlEnableRegistrationReports}) {
    out = 0xFFFFFFFF;
    EXPECT_TRUE(call(code, nullptr, 0, &out, 4).ok);
    EXPECT_EQ(out, 0u);
  }

  std::lock_guard lock(trace_mutex);
  EXPECT_NE(std::find(trace.begin(), trace.end(), "[RILErr] Set audio path(invalid params)!\r\n"), trace.end());
  char expected[64];
  std::snprintf(expected, sizeof expected, "<RIL_IOCTL>RIL hand=0x%X,dwCode=0x%X\r\n",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(h.get())), static_cast<unsigned>(kIoctlAudioPath));
  EXPECT_NE(std::find(trace.begin(), trace.end(), expected), trace.end());
}

TEST_F(DriverTest, SerialStatisticsAndEntryCheck) {
  std::atomic<int32_t> entry{0};
  before_start_ = [&](RilDriver& d) { d.OnEntryCheck([&] { return entry.load(); }); };
  Start();
  Client a(*driver_), b(*driver_);
  ASSERT_TRUE(a.SetUp());
  ASSERT_TRUE(b.SetUp());
  WaitInitialised();
  uint32_t stats[4] = {7, 0, 0, 0};
  auto statistics = [&](Client& c) {
    return driver_->IoControl(c.handle(), kIoctlSerialPortStatistics, nullptr, 0, reinterpret_cast<uint8_t*>(stats),
                              sizeof stats);
  };
  auto s = statistics(b);
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.actual, 16u);
  EXPECT_EQ(stats[0], 7u);
  EXPECT_EQ(stats[1], 3u);
  ASSERT_TRUE(driver_->IoControl(a.handle(), kIoctlEmergencyHandle, nullptr, 0, nullptr, 0).ok);
  EXPECT_FALSE(statistics(b).ok);
  EXPECT_TRUE(statistics(a).ok);
  entry = -1;
  EXPECT_FALSE(statistics(a).ok);
  uint32_t out = 0;
  EXPECT_FALSE(driver_->IoControl(a.handle(), IoctlOfIndex(kIndexGetUserIdentity), nullptr, 0,
                                  reinterpret_cast<uint8_t*>(&out), 4).ok);
}

// The equipment-state query gives the 20-byte record, and its radio support decides whether
// commands that need the radio still go out.
TEST_F(DriverTest, EquipmentStateQueryKeepsTheRadioFlag) {
  Start("once AT+CFUN? reply \\r\\n+CFUN: 4\\r\\n0\\r\nonce AT+CFUN? reply \\r\\n+CFUN: 1\\r\\n0\\r\n");
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  auto state = [&] {
    auto r = client.Result(client.Call(kIndexGetEquipmentState));
    EXPECT_TRUE(r);
    std::vector<uint32_t> words(r ? r->data.size() / 4 : 0);
    if (r) std::memcpy(words.data(), r->data.data(), words.size() * 4);
    return words;
  };
  uint32_t ready = driver_->ReadyState();
  EXPECT_EQ(state(), (std::vector<uint32_t>{20, 7, kRadioSupportOff, 5, ready}));
  auto refused = client.Result(client.Call(kIndexGetUserIdentity));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, kResultError);
  EXPECT_EQ(refused->data, Dword(kErrRadioOff));
  EXPECT_EQ(state(), (std::vector<uint32_t>{20, 7, kRadioSupportOn, 2, ready}));
  auto identity = client.Result(client.Call(kIndexGetUserIdentity));
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->code, kResultOk);
}

TEST_F(SimReadyTest, MailboxAlphaWriteMarksTheOverride) {
  settings_->SetDword(Root::kLocalMachine, kKeyBuiltIn, "EnableOverrideVmailAlphaIdFromSIM", 1);
  Start("once AT+CRSM=220 error\n");
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  FamilyFlags& flags = driver_->Flags();
  // A refused write marks nothing; the writes of line 2 and then line 1 mark their line.
  ASSERT_TRUE(client.Result(Queue(client, "AT+CRSM=220,28615,2,4,30\r", 0, kApiMailboxAlphaLine2)));
  EXPECT_FALSE(flags.vmail_override_pending);
  ASSERT_TRUE(client.Result(Queue(client, "AT+CRSM=220,28615,2,4,30\r", 0, kApiMailboxAlphaLine2)));
  EXPECT_TRUE(flags.vmail_override_pending);
  EXPECT_EQ(flags.vmail_override_line, 2u);
  ASSERT_TRUE(client.Result(Queue(client, "AT+CRSM=220,28615,1,4,30\r", 0, kApiMailboxAlphaLine1)));
  EXPECT_EQ(flags.vmail_override_line, 1u);
}

// A family added to the driver serves its dispatch row through the context (its input rule
// checked first, the emergency check made for it) and sees every completed command.
class EchoFamily : public Family {
 public:
  const char* Name() const override { return "echo"; }
  void Configure(FamilyContext& context) override {
    configured = context.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "EchoSwitch").value_or(0);
  }
  std::span<const DispatchRow> Rows() const override { return kRows; }
  void OnCompleted(FamilyContext&, const CompletedCommand& command, Response& answer) override {
    if (command.api_id == kApi) completed.push_back(std::string(command.text) + (answer.IsOk() ? " ok" : " failed"));
  }

  static constexpr uint32_t kApi = 103;
  static uint32_t Handle(Family&, FamilyContext& context, const std::shared_ptr<ClientHandle>& handle,
                         const uint8_t* in, uint32_t) {
    uint32_t id = 0;
    std::string text = in[0] ? "AT+CSQ\r" : "AT+CBC\r";
    return context.QueueCmd(handle, text, 0, kApi, nullptr, std::nullopt, id) ? id : kHrFail;
  }
  static constexpr DispatchRow kRows[] = {{156, "EchoRequest", InputRule::kExact, 4, Handle}};

  uint32_t configured = 0;
  std::vector<std::string> completed;  // on the command thread; read after the result arrived
};

std::optional<Record> client_result(Client& client, const uint8_t* in) {
  uint32_t id = client.Call(156, in, 4);
  return client.Result(id);
}

TEST_F(DriverTest, FamilyRowsAndCompletion) {
  settings_->SetDword(Root::kLocalMachine, kKeyBuiltIn, "EchoSwitch", 7);
  auto owned = std::make_unique<EchoFamily>();
  EchoFamily* family = owned.get();
  before_start_ = [&](RilDriver& d) { d.AddFamily(std::move(owned)); };
  Start("on AT+CBC error\n");
  EXPECT_EQ(family->configured, 7u);
  Client a(*driver_), b(*driver_);
  ASSERT_TRUE(a.SetUp());
  ASSERT_TRUE(b.SetUp());
  WaitInitialised();
  uint32_t out = 0;
  uint8_t in[8] = {1};
  // Index 156 takes any input in the core's table (no family serves it); the family's row asks
  // for exactly 4 bytes.
  EXPECT_FALSE(driver_->IoControl(a.handle(), IoctlOfIndex(156), nullptr, 0, reinterpret_cast<uint8_t*>(&out), 4).ok);
  EXPECT_FALSE(driver_->IoControl(a.handle(), IoctlOfIndex(156), in, 8, reinterpret_cast<uint8_t*>(&out), 4).ok);
  auto ok = client_result(a, in);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->code, kResultOk);
  in[0] = 0;
  auto failed = client_result(a, in);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->code, kResultError);
  EXPECT_EQ(family->completed, (std::vector<std::string>{"AT+CSQ\r ok", "AT+CBC\r failed"}));
  ASSERT_TRUE(driver_->IoControl(b.handle(), kIoctlEmergencyHandle, nullptr, 0, nullptr, 0).ok);
  // The emergency state refuses a family's request with E_FAIL.
  EXPECT_TRUE(driver_->IoControl(a.handle(), IoctlOfIndex(156), in, 4, reinterpret_cast<uint8_t*>(&out), 4).ok);
  EXPECT_EQ(out, kHrFail);
}

// The event-report entries of the reader (logged-only responses, answers nobody waited for) and
// of the command's parser, and the maker's error 154 handed to the families.
TEST_F(SimReadyTest, EventReportEntriesOfTheReaderAndTheParser) {
  Start("once AT+CSQ reply \\r\\n+CSQ: 20,99\\r\\n0\\r\nonce AT+CSQ reply \\r\\n+CSQ: x\\r\\n0\\r\n"
        "on AT+CLCK reply \\r\\n+CLCK: 1\\r\\n0\\r\n"
        "once AT+CGSN cme 154\nwait AT+CGSN\ndelay 50\nsend 0\\r\ngarbage 0d0a2b434d53204552524f523a200d0a\n");
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  auto parse_signal = [](const std::string& text, std::string& blob) -> uint32_t {
    if (text.find("+CSQ: 20") == std::string::npos) return 0x80004005;
    blob = "20";
    return 0;
  };
  for (int i = 0; i < 2; ++i) {
    uint32_t id = 0;
    ASSERT_TRUE(driver_->QueueCmd(client.handle(), "AT+CSQ\r", 0, 103, parse_signal, std::nullopt, id));
    ASSERT_TRUE(client.Result(id));
  }
  uint32_t pin_id = 0;
  ASSERT_TRUE(driver_->QueueCmd(client.handle(), "AT+CLCK=\"SC\",2\r", kOptSecret, 77, parse_signal, std::nullopt,
                                pin_id));
  ASSERT_TRUE(client.Result(pin_id));
  uint32_t cgsn = 0;
  ASSERT_TRUE(driver_->QueueCmd(client.handle(), "AT+CGSN\r", 0, 83, nullptr, std::nullopt, cgsn));
  auto error = client.Result(cgsn);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->data, Dword(0x8100020e));
  EXPECT_EQ(driver_->Flags().maker_error_154, 0x1u);
  ASSERT_TRUE(modem_->WaitScenarioDone(kLongWait));
  auto has = [&](uint32_t id, const std::string& data) {
    for (const EventEntry& e : driver_->Events().Entries()) {
      if (e.id == id && e.data == data) return true;
    }
    return false;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongWait);
  while (!has(kEventLoggedResponse, "<cr><lf>+CMS ERROR: <cr><lf>") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(has(kEventParsedText, "<cr><lf>+CSQ: 20,99<cr><lf>0<cr>"));
  EXPECT_TRUE(has(kEventParseFailedText, "<cr><lf>+CSQ: x<cr><lf>0<cr>" + Dword(0x80004005)));
  EXPECT_TRUE(has(kEventParseFailedApi, Dword(77)));
  EXPECT_TRUE(has(kEventUnexpectedAnswer, "0<cr>"));
  EXPECT_TRUE(has(kEventLoggedResponse, "<cr><lf>+CMS ERROR: <cr><lf>"));
}

// A family whose SIM-ready step reads a SIM file synchronously, as the operator-name readers do.
// In its first pass it first turns the radio on again, so that the command thread starts a new
// pass, and ends the running one, while that one waits for its read queued behind.
class SecondPassFamily : public Family {
 public:
  const char* Name() const override { return "second-pass"; }
  void Configure(FamilyContext&) override {}
  void OnCompleted(FamilyContext&, const CompletedCommand&, Response&) override {}
  void OnSimReady(FamilyContext& context) override {
    if (passes++ == 0) context.QueueInternal(kApiEquipmentState, "AT+CFUN=1\r", kOptRadioOn, 10000, nullptr);
    uint32_t result = context.ExecuteSync("AT+CRSM=192,28599\r", [](const std::string&) { return 0u; });
    std::lock_guard lock(mutex);
    results.push_back(result);
    cv.notify_all();
  }
  // The results of the passes' reads, once there are `n` (bounded only to stop a broken run).
  std::vector<uint32_t> WaitForResults(size_t n) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::milliseconds(kLongWait), [&] { return results.size() >= n; });
    return results;
  }

  std::atomic<int> passes{0};
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<uint32_t> results;
};

// The command thread starting a new SIM-ready pass joins the running one; a read that pass waits
// for sits in the queue behind the radio-on, so the pass gives its read up instead of waiting for
// the joining thread. The new pass reads normally, and the driver stops.
TEST_F(SimReadyTest, NewPassEndsAPassWaitingForItsRead) {
  SecondPassFamily* family = nullptr;
  before_start_ = [&](RilDriver& d) {
    auto f = std::make_unique<SecondPassFamily>();
    family = f.get();
    d.AddFamily(std::move(f));
  };
  Start();
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  uint32_t on = 2;
  ASSERT_TRUE(client.Result(client.Call(kIndexSetEquipmentState, &on, 4)));
  EXPECT_EQ(family->WaitForResults(2), (std::vector<uint32_t>{kErrCancelled, 0}));
  EXPECT_TRUE(driver_->WaitForReadyState(kReadyPhonebook, kLongWait));
  driver_->Stop();
  EXPECT_EQ(family->passes, 2);
}

// The stop ends a SIM-ready pass that waits for a read still in the queue: the command in hand
// is one the modem never answers.
TEST_F(SimReadyTest, StopEndsAPassWaitingForAQueuedRead) {
  class WaitingFamily : public Family {
   public:
    const char* Name() const override { return "waiting"; }
    void Configure(FamilyContext&) override {}
    void OnCompleted(FamilyContext&, const CompletedCommand&, Response&) override {}
    void OnSimReady(FamilyContext& context) override {
      context.QueueInternal(kNoApiId, "AT+UNANSWERED\r", 0, 600000, nullptr);
      reading = true;
      result = context.ExecuteSync("AT+CRSM=192,28599\r", [](const std::string&) { return 0u; });
    }
    std::atomic<bool> reading{false};
    std::atomic<uint32_t> result{1};
  };
  auto wait_for_line = [this](const std::string& line) {
    for (std::vector<std::string> t = modem_->Transcript(); !Contains(t, line); t = modem_->Transcript()) {
      if (!modem_->WaitTranscript(t.size() + 1, kLongWait)) return false;
    }
    return true;
  };
  WaitingFamily* family = nullptr;
  before_start_ = [&](RilDriver& d) {
    auto f = std::make_unique<WaitingFamily>();
    family = f.get();
    d.AddFamily(std::move(f));
  };
  Start("on AT+UNANSWERED silence\n");
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  uint32_t on = 2;
  ASSERT_TRUE(client.Result(client.Call(kIndexSetEquipmentState, &on, 4)));
  ASSERT_TRUE(wait_for_line("AT+UNANSWERED"));
  driver_->Stop();
  EXPECT_TRUE(family->reading);
  // Dropped in the queue, or refused by the stopped queue when the stop came first.
  EXPECT_TRUE(family->result == kErrCancelled || family->result == kHrFail) << family->result;
}

// The SIM start's "AT+CPIN?" goes through the SIM family's lock-state answer, as a client's
// query does: SIMState, the last lock state and the SIM-state indicator of a blocked SIM.
TEST_F(SimReadyTest, SimStartLockStateIsTheFamilysAnswer) {
  Start("sim puk\n");
  Client client(*driver_);
  ASSERT_TRUE(client.SetUp());
  WaitInitialised();
  EXPECT_EQ(driver_->Flags().sim_state_indicator, 1u);
  uint32_t on = 2;
  ASSERT_TRUE(client.Result(client.Call(kIndexSetEquipmentState, &on, 4)));
  ASSERT_TRUE(driver_->WaitForReadyState(kReadySimAnswered, kLongWait));
  EXPECT_EQ(settings_->GetDword(Root::kLocalMachine, "Drivers\\BuiltIn\\RIL", "SIMState"), 3u);
  EXPECT_EQ(driver_->Flags().cached_lock_state, 3u);
  EXPECT_EQ(driver_->Flags().sim_state_indicator, 2u);
  EXPECT_FALSE(driver_->ReadyState() & kReadyUnlocked);
}

}  // namespace
}  // namespace ril
