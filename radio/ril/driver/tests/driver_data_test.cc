// Data mode of the driver against the simulated modem over an in-process line.
//
// Tested: a packet-data dial answered CONNECT puts the port into data mode (result OK, CONNECT
// broadcast, bytes both ways, bytes that came with the CONNECT kept as user data); a command
// queued in data mode interrupts the connection ("+++", the command, "ATO") and data flows on; a
// failed "ATO" and a dropped carrier end data mode (call-state broadcast) and commands go on; an
// escape the modem never answers sends no command and ends in the critical error; an urgent
// command wakes the loop at once; a quiet connection is checked with "AT"; a lost line.
// The simulated modem's escape guard time is 0 here (the guard itself is tested with the
// modem): the driver writes "+++" as soon as it interrupts.
// Not tested here: the COM entry points and a client in another process (ril_device_test).
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "radio/ril/core/notifications.h"
#include "radio/ril/driver/api_ids.h"
#include "radio/ril/driver/driver.h"
#include "radio/ril/driver/tests/link_harness.h"

namespace ril {
namespace {

using harness::kLongWait;
using harness::ModemLine;

bool WaitUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongWait);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

using harness::LinkPort;

class DataModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_->SetDword(Root::kLocalMachine, kKeyRil, "DataModeCmdDelay", 10);
    settings_->SetDword(Root::kLocalMachine, kKeyRil, "TimeoutDTRDrop", kLongWait);
    timing_.line_pause_ms = 0;
    timing_.escape_wait_ms = kLongWait;
  }
  // `rules` answer before the first command arrives (a scenario's rules are set as it plays).
  void Start(const std::string& scenario = {}, uint32_t guard_fiftieths = 0,
             std::vector<modem::Interpreter::Rule> rules = {}) {
    modem_ = std::make_unique<modem::Modem>(ModemLine(link_));
    modem_->SetDataPeer([this](std::string_view bytes) {
      std::lock_guard lock(peer_mutex_);
      peer_ += bytes;
    });
    modem_->WithInterpreter([&](modem::Interpreter& i) {
      i.Feed("ATS12=" + std::to_string(guard_fiftieths) + "+CFUN=1\r");
      for (auto& rule : rules) i.AddRule(rule);
    });
    int bad = 0;
    ASSERT_TRUE(modem_->LoadScenario(scenario, bad)) << bad;
    modem_->Start();
    driver_ = std::make_unique<RilDriver>(settings_, std::make_unique<LinkPort>(link_), timing_);
    if (trace_) driver_->OnTrace(trace_);
    ASSERT_TRUE(driver_->StartInit());
    ASSERT_TRUE(driver_->WaitForReadyState(kReadyInitialised, kLongWait));
    handle_ = driver_->Open();
    ASSERT_TRUE(harness::InitNotifications(*driver_, handle_, u"data-test"));
    data_ = driver_->GetDataPort();
  }
  void TearDown() override {
    if (driver_) driver_->Stop();
    if (modem_) modem_->Stop();
  }

  // Installed on the driver before it starts (its threads call it).
  std::function<void(std::string_view)> trace_;
  uint32_t Queue(const std::string& text, uint32_t api_id = kNoApiId, uint32_t options = 0) {
    uint32_t id = 0;
    EXPECT_TRUE(driver_->QueueCmd(handle_, text, options, api_id, nullptr, std::nullopt, id));
    return id;
  }
  // Waits for a record of `code` (already taken, or the next ones) or for the result of command
  // `id`; the records taken stay in the history.
  std::optional<std::pair<uint32_t, std::string>> WaitRecord(uint32_t code, uint32_t id = 0) {
    if (!id && std::find(history_.begin(), history_.end(), code) != history_.end()) {
      return std::make_pair(code, std::string());
    }
    auto rec = harness::WaitForRecord(*driver_, handle_, [&](const harness::Record& r) {
      history_.push_back(r.code);
      return (id && r.id == id) || (!id && r.code == code);
    });
    if (!rec) return std::nullopt;
    return std::make_pair(rec->code, rec->data);
  }
  // Reads user data through the gate until `want` has come.
  std::string ReadData(const std::string& want) {
    std::string got;
    WaitUntil([&] {
      char buf[256];
      if (!data_->UserEnter()) return true;
      int32_t n = data_->Read(buf, sizeof buf);
      data_->UserLeave();
      if (n > 0) got.append(buf, static_cast<size_t>(n));
      return got.find(want) != std::string::npos;
    });
    return got;
  }
  int32_t WriteData(const std::string& bytes) {
    if (!data_->UserEnter()) return -1;
    int32_t n = data_->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    data_->UserLeave();
    return n;
  }
  std::string Peer() {
    std::lock_guard lock(peer_mutex_);
    return peer_;
  }
  bool InTranscript(const std::string& line) {
    auto t = modem_->Transcript();
    return std::find(t.begin(), t.end(), line) != t.end();
  }
  // Dials a packet-data call and waits until the port carries user data.
  void Dial() {
    uint32_t id = Queue("ATD*99***1#\r", 113);
    auto result = WaitRecord(0, id);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->first, kResultOk);
    ASSERT_TRUE(WaitUntil([&] { return data_->Online(); }));
  }

  modem::Link link_;
  std::shared_ptr<MemorySettings> settings_ = std::make_shared<MemorySettings>();
  Timing timing_;
  std::unique_ptr<modem::Modem> modem_;
  std::unique_ptr<RilDriver> driver_;
  std::shared_ptr<ClientHandle> handle_;
  std::shared_ptr<DataPort> data_;
  std::mutex peer_mutex_;
  std::string peer_;
  std::vector<uint32_t> history_;
};

// While a data dial waits for its answer, a second data dial queued behind it is answered NO
// CARRIER without reaching the modem, and a voice dial queued behind it makes the first dial's
// answer CALLABORTED (the voice dial then goes out). Without the voice dial the answer stands.
TEST_F(DataModeTest, DataDialInHandAnswersOtherDataDialsAndYieldsToACall) {
  struct Row {
    const char* legend;
    bool voice_dial;
    uint32_t first_result;
  };
  const Row rows[] = {
      {"a second data dial only", false, kResultError},
      {"a second data dial and a voice dial", true, kResultCallAborted},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.legend);
    modem::Interpreter::Rule hold;
    hold.prefix = "ATD*99***1#";
    hold.kind = modem::Interpreter::Rule::Kind::kSilence;
    hold.once = true;
    Start({}, 0, {hold});
    uint32_t first = Queue("ATD*99***1#\r", 113, kOptDataCall);
    ASSERT_TRUE(WaitUntil([&] { return InTranscript("ATD*99***1#"); }));
    uint32_t second = Queue("ATD*99***2#\r", 113, kOptDataCall);
    auto refused = WaitRecord(0, second);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->first, kResultNoCarrier);
    uint32_t voice = row.voice_dial ? Queue("ATD0123;\r", kNoApiId, kOptPriority8) : 0;
    modem_->SendUnsolicited("ERROR");
    auto answered = WaitRecord(0, first);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->first, row.first_result);
    if (voice) EXPECT_TRUE(WaitRecord(0, voice));
    EXPECT_FALSE(InTranscript("ATD*99***2#"));
    TearDown();
    driver_.reset();
    modem_.reset();
    history_.clear();
  }
}

TEST_F(DataModeTest, ConnectEntersDataModeAndBytesPassBothWays) {
  Start();
  Dial();
  EXPECT_NE(std::find(history_.begin(), history_.end(), kNotifyConnect), history_.end());
  EXPECT_TRUE(data_->InDataMode());
  ASSERT_TRUE(modem_->SendData("hello\r\nOK\r\n"));
  // AT-looking text is user data now: none of it reaches the parsers.
  EXPECT_EQ(ReadData("OK\r\n"), "hello\r\nOK\r\n");
  EXPECT_EQ(WriteData(std::string("ping\x7e\x00pong", 10)), 10);
  ASSERT_TRUE(WaitUntil([&] { return Peer().size() == 10; }));
  EXPECT_EQ(Peer(), std::string("ping\x7e\x00pong", 10));
  EXPECT_GT(data_->Rate(DataPort::Direction::kWrite), 0u);
}

TEST_F(DataModeTest, BytesThatCameWithTheConnectAreUserData) {
  // A modem that starts the data right behind its CONNECT, in the same read. The scripted answer
  // leaves the carrier line off: the data-mode loop must not look at it before the data is read.
  settings_->SetDword(Root::kLocalMachine, kKeyRil, "DataModeCmdDelay", kLongWait);
  Start({}, 0, {{"ATD*99", modem::Interpreter::Rule::Kind::kReply, "1\r\x7e\xff\x7d\x23" "EARLY", 0, true}});
  Dial();
  EXPECT_EQ(ReadData("EARLY"), "\x7e\xff\x7d\x23" "EARLY");
}

TEST_F(DataModeTest, CommandInDataModeInterruptsTheConnectionAndDataGoesOn) {
  Start();
  Dial();
  uint32_t id = Queue("AT+CSQ\r");
  auto result = WaitRecord(0, id);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->first, kResultOk);
  ASSERT_TRUE(WaitUntil([&] { return InTranscript("ATO"); }));
  auto t = modem_->Transcript();
  auto csq = std::find(t.begin(), t.end(), "AT+CSQ");
  ASSERT_NE(csq, t.end());
  EXPECT_EQ(*(csq + 1), "ATO");
  // The "+++" never reached the peer as data, and the connection carries data again.
  ASSERT_TRUE(WaitUntil([&] { return data_->Online(); }));
  EXPECT_EQ(Peer(), "");
  ASSERT_TRUE(modem_->SendData("after"));
  EXPECT_EQ(ReadData("after"), "after");
  EXPECT_EQ(WriteData("up"), 2);
  ASSERT_TRUE(WaitUntil([&] { return Peer() == "up"; }));
  // The CONNECT that answered ATO is not news for the clients.
  EXPECT_EQ(std::count(history_.begin(), history_.end(), kNotifyConnect), 1);
}

// A signal query while the port carries user data gets the last signal answer again, without
// leaving the connection; with no answer kept it interrupts the connection as any command does.
TEST_F(DataModeTest, SignalQueryInDataModeGetsTheLastAnswer) {
  Start();
  Dial();
  driver_->KeepSignalAnswer("\r\n+CSQ: 17,3\r\n");
  uint32_t id = 0;
  ASSERT_TRUE(driver_->QueueCmd(handle_, "AT+CSQ\r", 0, kApiSignalQuality,
                                [](const std::string& text, std::string& blob) {
                                  blob = text;
                                  return 0u;
                                },
                                std::nullopt, id));
  auto result = WaitRecord(0, id);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->first, kResultOk);
  EXPECT_EQ(result->second, "\r\n+CSQ: 17,3\r\n");
  EXPECT_FALSE(InTranscript("AT+CSQ"));
  EXPECT_FALSE(InTranscript("ATO"));
  EXPECT_TRUE(data_->Online());
}

TEST_F(DataModeTest, DroppedCarrierEndsDataModeAndCommandsGoOn) {
  Start();
  Dial();
  modem_->HangUpData();
  ASSERT_TRUE(WaitRecord(kNotifyCallStateChanged));
  EXPECT_FALSE(data_->InDataMode());
  // NO CARRIER reaches the reader once it reads the port again (maybe before the call-state
  // broadcast).
  ASSERT_TRUE(WaitRecord(kNotifyDisconnect));
  uint32_t id = Queue("AT+CSQ\r");
  auto result = WaitRecord(0, id);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->first, kResultOk);
  EXPECT_EQ(WriteData("late"), -1);
}

// The modem restarted by itself: the contexts it had are gone, so the restore leaves none active.
TEST_F(DataModeTest, ModemRestartLeavesNoContextActive) {
  Start();
  modem_->SendUnsolicited("+PCD: 1,1");
  ASSERT_TRUE(WaitRecord(kNotifyPacketContextState));
  ASSERT_EQ(driver_->DataContextState(1), 3u);
  driver_->RaiseCriticalError(0xA009);
  EXPECT_EQ(driver_->DataContextState(1), 0u);
}

// The connection ends (NO CARRIER) while a command has it waiting in command mode: its context
// went with it, so a deactivation of that context afterwards is answered by the modem's OK at
// once instead of waiting for an end report that will never come.
TEST_F(DataModeTest, ContextThatWentWithTheConnectionIsDeactivatedAtOnce) {
  Start({}, 0, {{"AT+CSQ", modem::Interpreter::Rule::Kind::kReply, "3\r0\r", 0, true}});
  uint32_t id = 0;
  ASSERT_TRUE(driver_->QueueCmd(handle_, "ATD*99***1#\r", 0, 113, nullptr, std::nullopt, id, 0, {}, 0, 1));
  auto dialled = WaitRecord(0, id);
  ASSERT_TRUE(dialled);
  ASSERT_EQ(dialled->first, kResultOk);
  ASSERT_TRUE(WaitUntil([&] { return data_->Online(); }));
  ASSERT_EQ(driver_->DataContextState(1), 3u);
  auto csq = WaitRecord(0, Queue("AT+CSQ\r"));
  ASSERT_TRUE(csq);
  EXPECT_EQ(driver_->DataContextState(1), 0u);
  ASSERT_TRUE(driver_->QueueCmd(handle_, "AT+CGACT=0,1\r", kOptContextDeactivation, kNoApiId, nullptr,
                                std::nullopt, id, 0, {}, 0, 1));
  auto deactivated = WaitRecord(0, id);
  ASSERT_TRUE(deactivated);
  EXPECT_EQ(deactivated->first, kResultOk);
}

// The network ends the connection and a command comes before the data-mode loop has looked at the
// carrier again: the connection has ended, and the context with it, before the command goes out,
// so a deactivation of that context is answered at once instead of being held for an end report
// that the command's own thread would have to notice.
TEST_F(DataModeTest, ACommandAfterTheCarrierWentRunsOnceTheConnectionHasEnded) {
  // The loop looks at the carrier only after a command wakes it (one with option 0x8 at once).
  settings_->SetDword(Root::kLocalMachine, kKeyRil, "DataModeCmdDelay", 10 * kLongWait);
  Start();
  uint32_t id = 0;
  ASSERT_TRUE(driver_->QueueCmd(handle_, "ATD*99***1#\r", 0, 113, nullptr, std::nullopt, id, 0, {}, 0, 1));
  auto dialled = WaitRecord(0, id);
  ASSERT_TRUE(dialled);
  ASSERT_EQ(dialled->first, kResultOk);
  ASSERT_TRUE(WaitUntil([&] { return data_->Online(); }));
  ASSERT_EQ(driver_->DataContextState(1), 3u);
  modem_->HangUpData();
  ASSERT_TRUE(modem_->WaitOnline(false, kLongWait));
  ASSERT_TRUE(driver_->QueueCmd(handle_, "AT+CGACT=0,1\r", kOptContextDeactivation | uint32_t{kOptPriority8}, kNoApiId,
                                nullptr, std::nullopt, id, 0, {}, 0, 1));
  auto deactivated = WaitRecord(0, id);
  ASSERT_TRUE(deactivated);
  EXPECT_EQ(deactivated->first, kResultOk);
  EXPECT_FALSE(data_->InDataMode());
  EXPECT_EQ(driver_->DataContextState(1), 0u);
  EXPECT_TRUE(InTranscript("AT+CGACT=0,1"));
  EXPECT_FALSE(InTranscript("ATO"));
}

// The connection ends (NO CARRIER) just after a command of an interruption was answered, before
// or during the way back to it: its context went with it, and a deactivation is answered at once.
TEST_F(DataModeTest, NoCarrierAfterAnInterruptionsCommandEndsTheConnectionsContext) {
  Start({}, 0, {{"AT+CSQ", modem::Interpreter::Rule::Kind::kReply, "0\r3\r", 0, true}});
  uint32_t id = 0;
  ASSERT_TRUE(driver_->QueueCmd(handle_, "ATD*99***1#\r", 0, 113, nullptr, std::nullopt, id, 0, {}, 0, 1));
  auto dialled = WaitRecord(0, id);
  ASSERT_TRUE(dialled);
  ASSERT_EQ(dialled->first, kResultOk);
  ASSERT_TRUE(WaitUntil([&] { return data_->Online(); }));
  ASSERT_EQ(driver_->DataContextState(1), 3u);
  auto csq = WaitRecord(0, Queue("AT+CSQ\r"));
  ASSERT_TRUE(csq);
  EXPECT_EQ(csq->first, kResultOk);
  ASSERT_TRUE(WaitUntil([&] { return driver_->DataContextState(1) == 0u; }));
  ASSERT_TRUE(driver_->QueueCmd(handle_, "AT+CGACT=0,1\r", kOptContextDeactivation, kNoApiId, nullptr,
                                std::nullopt, id, 0, {}, 0, 1));
  auto deactivated = WaitRecord(0, id);
  ASSERT_TRUE(deactivated);
  EXPECT_EQ(deactivated->first, kResultOk);
}

TEST_F(DataModeTest, OnlineThatFailsThreeTimesEndsDataMode) {
  Start({}, 0, {{"ATO", modem::Interpreter::Rule::Kind::kReply, "3\r", 0, false}});
  Dial();
  uint32_t id = Queue("AT+CSQ\r");
  ASSERT_TRUE(WaitRecord(0, id));
  ASSERT_TRUE(WaitRecord(kNotifyCallStateChanged));
  EXPECT_FALSE(data_->InDataMode());
  auto t = modem_->Transcript();
  EXPECT_EQ(std::count(t.begin(), t.end(), "ATO"), 3);
}

TEST_F(DataModeTest, UnansweredEscapeSendsNoCommandAndEndsInTheCriticalError) {
  settings_->SetDword(Root::kLocalMachine, kKeyRil, "TimeoutDTRDrop", 20);
  settings_->SetDword(Root::kLocalMachine, kKeyRil, "MaxTimeouts", 3);
  // A guard time of 5.1 s: no "+++" the driver writes counts as an escape.
  Start({}, 255);
  Dial();
  Queue("AT+CSQ\r");
  ASSERT_TRUE(WaitUntil([&] {
    auto errors = driver_->CriticalErrors();
    return std::find(errors.begin(), errors.end(), 0xA007u) != errors.end();
  }));
  EXPECT_FALSE(InTranscript("AT+CSQ"));
  EXPECT_FALSE(InTranscript("ATO"));
  EXPECT_TRUE(data_->InDataMode());
}

// Escapes that keep failing raise the critical error every time, but its trace line and event go
// out at most five times per window: a dead modem does not flood the log.
TEST_F(DataModeTest, RepeatedCriticalErrorsAreRateLimited) {
  settings_->SetDword(Root::kLocalMachine, kKeyRil, "TimeoutDTRDrop", 5);
  settings_->SetDword(Root::kLocalMachine, kKeyRil, "MaxTimeouts", 1);
  // The driver's threads may still trace after this body: the count outlives it.
  auto traced = std::make_shared<std::atomic<int>>(0);
  trace_ = [traced](std::string_view line) {
    if (line.find("dwEventId=40967,") != std::string_view::npos) ++*traced;
  };
  Start({}, 255);
  const auto start = std::chrono::steady_clock::now();
  Dial();
  Queue("AT+CSQ\r");
  ASSERT_TRUE(WaitUntil([&] {
    auto errors = driver_->CriticalErrors();
    return std::count(errors.begin(), errors.end(), 0xA007u) >= 8;
  }));
  // Five reports for each 10 s the errors took (one window on a quiet machine).
  const auto took = std::chrono::steady_clock::now() - start;
  const auto windows = std::chrono::duration_cast<std::chrono::seconds>(took).count() / 10 + 1;
  EXPECT_GE(traced->load(), 1);
  EXPECT_LE(traced->load(), 5 * windows);
}

TEST_F(DataModeTest, UrgentDataCommandWakesTheLoopAtOnce) {
  // Without option 0x8 a command would wait out this delay; with it the loop wakes at once.
  settings_->SetDword(Root::kLocalMachine, kKeyRil, "DataModeCmdDelay", 10 * kLongWait);
  Start();
  Dial();
  uint32_t id = Queue("AT+CSQ\r", kNoApiId, kOptPriority8);
  auto result = WaitRecord(0, id);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->first, kResultOk);
}

TEST_F(DataModeTest, QuietConnectionIsCheckedWithAnAt) {
  settings_->SetDword(Root::kLocalMachine, kKeyRil, "MaxDataModeTimeWithoutCmd", 0);
  Start();
  Dial();
  // The check may already have run when the dial's result arrives: the lines after the dial.
  ASSERT_TRUE(WaitUntil([&] { return InTranscript("ATO"); }));
  auto t = modem_->Transcript();
  auto dial = std::find(t.begin(), t.end(), "ATD*99***1#");
  ASSERT_NE(dial, t.end());
  ASSERT_GT(t.end() - dial, 2);
  EXPECT_EQ(dial[1], "AT");
  EXPECT_EQ(dial[2], "ATO");
}

TEST_F(DataModeTest, LostLineEndsDataMode) {
  Start();
  Dial();
  link_.Drop();
  ASSERT_TRUE(WaitRecord(kNotifyCallStateChanged));
  EXPECT_FALSE(data_->InDataMode());
  EXPECT_EQ(WriteData("x"), -1);
}

}  // namespace
}  // namespace ril
