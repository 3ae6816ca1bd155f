// The RIL driver against a careless or hostile client: raw AT lines that smuggle a PIN past the
// filter by chaining it after another command, and a client that turns notifications on and
// never reads them; and against a modem that restarts during a data call.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "radio/ril/driver/api_ids.h"
#include "radio/ril/driver/driver.h"
#include "radio/ril/driver/settings.h"
#include "radio/ril/driver/tests/link_harness.h"

namespace ril {
namespace {

using harness::LinkPort;
using harness::ModemLine;

TEST(SecretCommandTest, EveryCommandOfAChainedLineIsLookedAt) {
  struct Case {
    const char* line;
    bool secret;
  };
  const Case cases[] = {
      {"AT+CPIN=\"1234\"\r", true},
      {"at+cpin=\"1234\"\r", true},
      {"AT+CMEE=1;+CPIN=\"1234\"\r", true},
      {"ATE0+CPIN=\"1234\"\r", true},
      {"ATE0+cpin2=\"1234\"\r", true},
      {"AT+CSQ;+CLCK=\"SC\",0,\"1234\"\r", true},
      {"AT+CMEE=1;+CPWD=\"SC\",\"1234\",\"4321\"\r", true},
      {"AT + CPIN = \"1234\"\r", true},
      {"AT+CPINR=\"SIM PIN\"\r", true},
      {"AT+CPIN?\r", false},
      {"AT+CMEE=1;+CSQ\r", false},
      {"ATE0V1\r", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CarriesSecret(c.line), c.secret) << c.line;
}

// Every spelling a modem reads as a command carrying a PIN, PUK or password, and where the AT log
// cuts it (the command's name is shown, nothing from its secret on).
TEST(SecretCommandTest, EverySpellingTheModemReadsIsFound) {
  struct Case {
    const char* line;
    const char* shown;  // nullptr: no secret
  };
  const Case cases[] = {
      {"AT+CPIN\t=\"1234\"\r", "AT+CPIN\t"},
      {"AT+C\tPIN=\"1234\"\r", "AT+C\tPIN"},
      {"AT+CPX\bIN=\"1234\"\r", "AT+CPX\bIN"},
      {"at+cpwd=\"P2\",\"1234\",\"4321\"\r", "at+cpwd"},
      {"AT+CSIM=26,\"0020000108313233342FFFFFFFF\"\r", "AT+CSIM"},
      {"AT+CSIM=42,\"002400011031323334FFFFFFFF35363738FFFFFFFF\"\r", "AT+CSIM"},
      {"AT+CSIM=42,\"002C000110...\"\r", "AT+CSIM"},
      {"AT+CGLA=1,26,\"0028000108313233342FFFFFFFF\"\r", "AT+CGLA"},
      {"ATD**04*1234*5678*5678#;\r", "ATD"},
      {"atd**042*1234*5678*5678#\r", "atd"},
      {"ATD**05*12345678*1234*1234#\r", "ATD"},
      {"ATE0DT**052*12345678*1234*1234#\r", "ATE0D"},
      {"ATD*33*0000#\r", "ATD"},
      {"ATD**03*330*0000*1111*1111#\r", "ATD"},
      {"AT+CUSD=1,\"**04*1234*5678*5678#\",15\r", "AT+CUSD"},
      {"AT+CUSD=1,\"2A2A30342A313233342A353637382A3536373823\",15\r", "AT+CUSD"},
      {"AT+CUSD=1,\"002A002A00300035002A0031\",72\r", "AT+CUSD"},
      {"AT+CSQ\rAT+CPIN=\"1234\"\r", "AT+CSQ\rAT+CPIN"},
      {"AT+CSIM=10,\"00A4000C02\"\r", nullptr},
      {"ATD*#33#\r", nullptr},
      {"ATD+4912345678;\r", nullptr},
      {"AT+CUSD=1,\"*100#\",15\r", nullptr},
      {"AT+CMGS=\"+CPIN=\"\r", nullptr},
      {"AT&D2\r", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::optional<size_t> at = SecretStart(c.line);
    if (!c.shown) {
      EXPECT_FALSE(at);
      continue;
    }
    ASSERT_TRUE(at);
    std::string_view line(c.line);
    EXPECT_EQ(line.substr(0, std::min(line.find('='), *at)), c.shown);
  }
}

// The charge meter settings carry the PIN2, a master reset the phone lock code and a packet-data
// context's authentication its password; their queries and test commands carry nothing.
TEST(SecretCommandTest, ChargeMeterMasterResetAndContextPasswordsAreFound) {
  struct Case {
    const char* line;
    size_t at;  // 0: no secret
  };
  const Case cases[] = {
      {"AT+CACM=\"1234\"\r", 7},
      {"AT+CAOC=0;+camm=500,\"1234\"\r", 15},
      {"AT+CPUC=\"EUR\",\"0.20\",\"1234\"\r", 7},
      {"AT+CMAR=\"0000\"\r", 7},
      {"AT+CGAUTH=1,1,\"user\",\"secret\"\r", 9},
      {"AT+CAOC=0;+CACM?;+CAMM?;+CPUC?\r", 0},
      {"AT+CAMM=?\r", 0},
      {"AT+CLCK=?\r", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SecretStart(c.line).value_or(0), c.at);
  }
}

// A modem that restarts while the port carries a packet-data call: the port still reports the
// carrier it last saw, only its writes and reads fail. The driver must end the connection when its
// escape cannot be written, open the port again once the modem is back, and answer commands there.
TEST(LostModemTest, ADataCallsModemThatRestartsIsOpenedAgainAndAnswers) {
  auto settings = std::make_shared<MemorySettings>();
  settings->SetDword(Root::kLocalMachine, kKeyRil, "DataModeCmdDelay", 10);
  Timing timing = harness::QuickTiming();
  modem::Link link;
  modem::Link second_link;
  modem::Modem first(ModemLine(link));
  first.WithInterpreter([](modem::Interpreter& i) { i.Feed("ATS12=0+CFUN=1\r"); });
  int bad = 0;
  ASSERT_TRUE(first.LoadScenario({}, bad)) << bad;
  first.Start();
  modem::Modem second(ModemLine(second_link));
  ASSERT_TRUE(second.LoadScenario({}, bad)) << bad;
  auto port = std::make_unique<harness::ReopenablePort>(link);
  harness::ReopenablePort* reopenable = port.get();
  RilDriver driver(settings, std::move(port), timing);
  ASSERT_TRUE(driver.StartInit());
  ASSERT_TRUE(driver.WaitForReadyState(kReadyInitialised, harness::kLongWait));
  auto handle = driver.Open();
  ASSERT_TRUE(harness::InitNotifications(driver, handle, u"lost-modem"));
  auto result = [&](uint32_t id) {
    return harness::WaitForRecord(driver, handle, [id](const harness::Record& r) { return r.id == id; });
  };
  uint32_t dial = 0;
  ASSERT_TRUE(driver.QueueCmd(handle, "ATD*99***1#\r", 0, 113, nullptr, std::nullopt, dial));
  auto dialled = result(dial);
  ASSERT_TRUE(dialled);
  ASSERT_EQ(dialled->code, kResultOk);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(harness::kLongWait);
  while (!driver.GetDataPort()->Online()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  link.Drop();
  first.Stop();
  second.Start();
  reopenable->Replace(second_link);
  // The command that meets the lost modem fails, cancelled or timed out (its client hears of the
  // loss at once), and the port is opened again: the new modem hears from the driver and answers.
  auto error = [](uint32_t code) { return std::string(reinterpret_cast<const char*>(&code), 4); };
  uint32_t lost = 0;
  ASSERT_TRUE(driver.QueueCmd(handle, "AT+CSQ\r", 0, kNoApiId, nullptr, std::nullopt, lost));
  auto r = result(lost);
  ASSERT_TRUE(r);
  if (r->code != kResultOk) {
    EXPECT_EQ(r->code, kResultError);
    EXPECT_TRUE(r->data == error(kErrCancelled) || r->data == error(kErrTimeout));
  }
  ASSERT_TRUE(second.WaitTranscript(1, harness::kLongWait));
  uint32_t csq = 0;
  ASSERT_TRUE(driver.QueueCmd(handle, "AT+CSQ\r", 0, kNoApiId, nullptr, std::nullopt, csq));
  r = result(csq);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, kResultOk);
  const auto t = second.Transcript();
  EXPECT_NE(std::find(t.begin(), t.end(), "AT+CSQ"), t.end());
  driver.Close(handle);
  driver.Stop();
  second.Stop();
}

// A store that counts sealing and can refuse it.
class SealCountingSettings : public MemorySettings {
 public:
  std::optional<std::string> Seal(const std::string& clear) override {
    ++sealed;
    if (refuse) return std::nullopt;
    return MemorySettings::Seal(clear);
  }
  std::optional<std::string> Unseal(const std::string& text) override {
    ++unsealed;
    return MemorySettings::Unseal(text);
  }
  int sealed = 0;
  int unsealed = 0;
  bool refuse = false;
};

// The kept PIN is held only sealed: sealed once when kept, unsealed each time it is sent again;
// an empty PIN (a failed PIN answer) or one that cannot be sealed keeps nothing.
TEST(KeptPinTest, HeldSealedOnly) {
  auto settings = std::make_shared<SealCountingSettings>();
  modem::Link link;
  RilDriver driver(settings, std::make_unique<LinkPort>(link));
  driver.StoreCachedPin("1234");
  EXPECT_EQ(settings->sealed, 1);
  EXPECT_EQ(driver.CachedPin(), "1234");
  EXPECT_EQ(driver.CachedPin(), "1234");
  EXPECT_EQ(settings->unsealed, 2);
  driver.StoreCachedPin("");
  EXPECT_FALSE(driver.CachedPin());
  settings->refuse = true;
  driver.StoreCachedPin("5678");
  EXPECT_FALSE(driver.CachedPin());
}

class RawAtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_->SetDword(Root::kLocalMachine, kKeyBuiltIn, "EnableACI", 1);
    const Timing t = harness::QuickPollTiming();
    modem_ = std::make_unique<modem::Modem>(ModemLine(link_));
    int bad = 0;
    ASSERT_TRUE(modem_->LoadScenario({}, bad)) << bad;
    modem_->Start();
    driver_ = std::make_unique<RilDriver>(settings_, std::make_unique<LinkPort>(link_), t);
    ASSERT_TRUE(driver_->StartInit());
    handle_ = driver_->Open();
    ASSERT_TRUE(harness::InitNotifications(*driver_, handle_));
  }
  void TearDown() override {
    if (handle_) driver_->Close(handle_);
    driver_->Stop();
    modem_->Stop();
  }
  // DevSpecific 51 with the raw line: the command id, or the refusal's HRESULT.
  uint32_t Raw(const std::string& line) {
    std::vector<uint8_t> in(4 + line.size() + 1, 0);
    const uint32_t code = 51;
    std::memcpy(in.data(), &code, 4);
    std::memcpy(in.data() + 4, line.data(), line.size());
    uint32_t out = 0;
    auto r = driver_->IoControl(handle_, 0x03000000 + 4 * 105, in.data(),
                                static_cast<uint32_t>(in.size()), reinterpret_cast<uint8_t*>(&out), 4);
    EXPECT_TRUE(r.ok);
    return out;
  }

  modem::Link link_;
  std::shared_ptr<MemorySettings> settings_ = std::make_shared<MemorySettings>();
  std::unique_ptr<modem::Modem> modem_;
  std::unique_ptr<RilDriver> driver_;
  std::shared_ptr<ClientHandle> handle_;
};

TEST_F(RawAtTest, ChainedPinLinesAreRefused) {
  for (const char* line : {"AT+CMEE=1;+CPIN=\"1234\"\r", "ATE0+CPIN=\"1234\"\r",
                           "ATE0;+clck=\"SC\",0,\"1234\"\r"})
    EXPECT_EQ(Raw(line), kHrInvalidArg) << line;
  EXPECT_NE(Raw("AT+CMEE=1;+CSQ\r"), kHrInvalidArg);
}

TEST_F(RawAtTest, SecretsInOtherSpellingsAreRefused) {
  for (const char* line : {"AT+CPIN\t=\"1234\"\r", "AT+CSIM=26,\"0020000108313233342FFFFFFFF\"\r",
                           "ATD**04*1234*5678*5678#\r", "ATD**042*1234*5678*5678#\r",
                           "ATD**05*12345678*1234*1234#\r", "ATD**052*12345678*1234*1234#\r",
                           "AT+CUSD=1,\"**05*12345678*1234*1234#\",15\r"}) {
    EXPECT_EQ(Raw(line), kHrInvalidArg) << line;
  }
  EXPECT_NE(Raw("AT+CUSD=1,\"*100#\",15\r"), kHrInvalidArg);
}

// A client that never reads keeps the newest records; the oldest go and are counted.
TEST_F(RawAtTest, UnreadRecordsAreBoundedOldestDropped) {
  const size_t extra = 10;
  const size_t total = ClientHandle::kMaxQueuedRecords + extra;
  for (size_t i = 0; i < total; ++i) {
    const uint32_t n = static_cast<uint32_t>(i);
    handle_->Notify(0x00400005, 0, std::string(reinterpret_cast<const char*>(&n), 4));
  }
  EXPECT_EQ(handle_->QueuedRecords(), ClientHandle::kMaxQueuedRecords);
  // At least the excess (the driver may have queued records of its own meanwhile).
  EXPECT_GE(handle_->DroppedRecords(), extra);
  // The newest record is the last one queued.
  std::vector<uint32_t> numbers;
  uint8_t out[64];
  uint32_t written = 0;
  while (handle_->GetNextNotification(out, sizeof out, written)) {
    uint32_t n = 0;
    uint32_t code = 0;
    std::memcpy(&code, out + 8, 4);
    if (code != 0x00400005 || written != 20) continue;
    std::memcpy(&n, out + 16, 4);
    numbers.push_back(n);
  }
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.back(), total - 1);
  EXPECT_EQ(numbers.front(), total - numbers.size());
}

}  // namespace
}  // namespace ril
