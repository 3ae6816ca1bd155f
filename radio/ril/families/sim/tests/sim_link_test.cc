// The SIM and forwarding families end to end: a client through the RIL proxy, the driver and
// the simulated SIM on an in-process line. PIN entry, change and PUK unblock (the AT log shows
// "<Suppressed>", never a PIN), facility locks, barring with a carrier rule, forwarding per
// reason and class with the indicator it keeps, restricted SIM access and record status, the
// emergency lists and the operator names of the SIM start.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "radio/ril/in_process/in_process_device.h"
#include "platform/telephony/ril.h"
#include "radio/ril/core/charset.h"
#include "radio/ril/core/notifications.h"
#include "radio/ril/core/records.h"
#include "radio/ril/driver/src/family_context.h"
#include "radio/ril/driver/tests/link_harness.h"
#include "radio/ril/driver/tests/proxy_link.h"
#include "radio/ril/families/family/address.h"
#include "radio/ril/families/forwarding/cfu.h"

namespace ril {
namespace {

using harness::kLongWait;
using harness::LinkPort;
using harness::ModemLine;

uint32_t Word(const std::string& data, size_t index) {
  uint32_t v = 0;
  if (data.size() >= index * 4 + 4) std::memcpy(&v, data.data() + index * 4, 4);
  return v;
}

std::string Multi(std::initializer_list<const char*> entries) {
  std::string out;
  for (const char* e : entries) out += std::string(e) + '\0';
  return out + '\0';
}

class SimLinkTest : public harness::ProxyLinkTest {
 protected:
  void SetUp() override {
    settings_->SetMultiString(Root::kLocalMachine, "Software\\OEM\\RIL", "GlobalEccList", Multi({"112"}));
    settings_->SetMultiString(Root::kLocalMachine, "Software\\OEM\\RIL", "ExtraECCList", Multi({"999"}));
    settings_->SetDword(Root::kLocalMachine, "Drivers\\BuiltIn\\RIL", "EnableBRASKCallBarring", 1);
    settings_->SetString(Root::kLocalMachine, "Drivers\\BuiltIn\\RIL", "BRASKHomeNetwork", "00101");
    Options options;
    options.modem = [](modem::Interpreter& m) {
      m.sim().lock = modem::SimCard::Lock::kPin;
      m.sim().ecc_readable_locked = true;
      // A linear file of 5 records of 32 bytes and a cyclic one.
      m.sim().files[0x6F3A] = {32, std::string(160, '\xFF')};
      m.sim().files[0x6F39] = {10, std::string(40, '\x00')};
      m.sim().cyclic_files = {0x6F39};
      m.sim().files[0x6F13] = {0, std::string("\x55", 1)};
    };
    options.at_logging = true;
    Start(options);
  }
  std::vector<std::string> AtLog() {
    std::lock_guard lock(seen_.mutex);
    std::vector<std::string> log;
    for (const auto& [code, data] : seen_.notifications) {
      if (code != kNotifyAtLog || data.size() < sizeof(RilAtLogRecord)) continue;
      RilAtLogRecord rec;
      std::memcpy(&rec, data.data(), sizeof rec);
      log.emplace_back(rec.text, std::min<size_t>(rec.length, 255));
    }
    return log;
  }
  void Unlock() {
    ASSERT_EQ(Await(platform::RIL_UnlockPhone(ril_, "1234", nullptr)).first, kResultOk);
    ASSERT_TRUE(driver_->WaitForReadyState(kReadyUnlocked, kLongWait));
  }
  template <typename Fn>
  void WithSim(Fn fn) {
    modem_->WithInterpreter([&](modem::Interpreter& m) { fn(m.sim()); });
  }
};

TEST_F(SimLinkTest, PinEntryChangeAndUnblock) {
  auto state = Await(platform::RIL_GetPhoneLockedState(ril_));
  EXPECT_EQ(state.first, kResultOk);
  EXPECT_EQ(Word(state.second, 0), 2u);
  EXPECT_EQ(settings_->GetDword(Root::kLocalMachine, "Drivers\\BuiltIn\\RIL", "SIMState"), 2u);
  // A wrong PIN fails and empties the keeper; a text with quotes never reaches the modem.
  EXPECT_EQ(Await(platform::RIL_UnlockPhone(ril_, "0000", nullptr)).first, kResultError);
  EXPECT_FALSE(driver_->CachedPin());
  EXPECT_EQ(platform::RIL_UnlockPhone(ril_, "1\";+CFUN=0;\"", nullptr), platform::kRilEInvalidArg);
  Unlock();
  EXPECT_EQ(driver_->CachedPin(), "1234");
  // Change the PIN: the keeper holds the new one, the SIM takes it.
  EXPECT_EQ(Await(platform::RIL_ChangeLockingPassword(ril_, 4, 1, "1234", "2468")).first, kResultOk);
  EXPECT_EQ(driver_->CachedPin(), "2468");
  std::string pin;
  WithSim([&](modem::SimCard& s) { pin = s.pin; });
  EXPECT_EQ(pin, "2468");
  // PIN2 through PUK2 while the SIM is ready: the three-argument form.
  EXPECT_EQ(Word(Await(platform::RIL_GetPhoneLockedState(ril_)).second, 0), 1u);
  EXPECT_EQ(Await(platform::RIL_ChangeLockingPassword(ril_, 5, 2, "87654321", "1357")).first, kResultOk);
  EXPECT_TRUE(Sent("AT+CPIN=\"87654321\",\"1357\",1"));
  // PUK unblock with a new PIN.
  WithSim([](modem::SimCard& s) { s.lock = modem::SimCard::Lock::kPuk; });
  size_t before = NotificationCount();
  EXPECT_EQ(Word(Await(platform::RIL_GetPhoneLockedState(ril_)).second, 0), 3u);
  // The lock state reaches every client as the SIM-status notification: 8 for SIM PUK (a READY
  // report of an earlier answer may still come first).
  bool puk_reported = false;
  for (size_t n = 1; n <= 4 && !puk_reported; ++n) {
    auto statuses = AwaitNotifications(kNotifySimStatusChanged, before, n);
    if (statuses.size() < n) break;
    puk_reported = Word(statuses.back(), 0) == 8u;
  }
  EXPECT_TRUE(puk_reported);
  EXPECT_EQ(Await(platform::RIL_UnlockPhone(ril_, "12345678", "9753")).first, kResultOk);
  EXPECT_EQ(driver_->CachedPin(), "9753");
  // The log records travel on the proxy's notification thread: wait for the last command's.
  auto has = [](const std::vector<std::string>& log, const char* line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  };
  // A last command with a text of its own: its log line comes after all the others.
  ASSERT_EQ(Await(platform::RIL_GetSimRecordStatus(ril_, 0x6F3A)).first, kResultOk);
  std::vector<std::string> log;
  for (int i = 0; i < 1000 && !has(log = AtLog(), "AT+CRSM=192,28474,0,0,15<cr>"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(has(log, "AT+CPIN"));
  EXPECT_TRUE(has(log, "AT+CPWD"));
  EXPECT_TRUE(has(log, "<Suppressed>"));
  for (const std::string& line : log) {
    for (const char* secret : {"1234", "2468", "9753", "12345678", "87654321", "1357"}) {
      EXPECT_EQ(line.find(std::string("\"") + secret), std::string::npos) << line;
    }
  }
}

// The last lock state is one copy, the driver's: the family's "+CPIN: " answers write it, and
// what the core learns (a PUK error) decides the family's PUK change as well.
TEST_F(SimLinkTest, OneLastLockState) {
  EXPECT_EQ(Word(Await(platform::RIL_GetPhoneLockedState(ril_)).second, 0), 2u);
  EXPECT_EQ(driver_->Flags().cached_lock_state, 2u);
  Unlock();
  EXPECT_EQ(Word(Await(platform::RIL_GetPhoneLockedState(ril_)).second, 0), 1u);
  EXPECT_EQ(driver_->Flags().cached_lock_state, 1u);
  // As a +CME ERROR: 12 to any command would tell the core.
  driver_->Flags().cached_lock_state = 3;
  size_t lines = modem_->Transcript().size();
  Await(platform::RIL_ChangeLockingPassword(ril_, 5, 2, "87654321", "1357"));
  EXPECT_TRUE(Sent("AT+CPIN=\"87654321\",\"1357\"", lines));
  EXPECT_FALSE(Sent("AT+CPIN=\"87654321\",\"1357\",1", lines));
}

TEST_F(SimLinkTest, LocksAndCounters) {
  Unlock();
  EXPECT_EQ(Await(platform::RIL_SetLockingStatus(ril_, 4, "1234", 2)).first, kResultOk);
  EXPECT_EQ(Word(Await(platform::RIL_GetLockingStatus(ril_, 4, nullptr)).second, 0), 2u);
  EXPECT_EQ(Await(platform::RIL_SetLockingStatus(ril_, 6, "0000", 2)).first, kResultError);
  EXPECT_EQ(Await(platform::RIL_SetLockingStatus(ril_, 6, "5678", 2)).first, kResultOk);
  EXPECT_EQ(Word(Await(platform::RIL_GetLockingStatus(ril_, 6, "5678")).second, 0), 2u);
  EXPECT_EQ(Await(platform::RIL_SetLockingStatus(ril_, 4, "1234", 1)).first, kResultOk);
  EXPECT_EQ(Word(Await(platform::RIL_GetLockingStatus(ril_, 4, nullptr)).second, 0), 1u);
  int pin2_attempts = 0;
  std::map<std::string, int> locks;
  WithSim([&](modem::SimCard& s) {
    pin2_attempts = s.pin2_attempts;
    locks = s.facility_locks;
  });
  EXPECT_EQ(pin2_attempts, 3);
  EXPECT_EQ(locks["FD"], 1);
  EXPECT_EQ(locks["SC"], 0);
  EXPECT_EQ(platform::RIL_GetLockingStatus(ril_, 2, nullptr), platform::kRilEInvalidArg);
}

TEST_F(SimLinkTest, BarringWithTheCarrierRule) {
  Unlock();
  // The carrier rule reads the SIM's identity, which the SIM start reads last.
  ASSERT_TRUE(driver_->WaitForReadyState(kReadyPhonebook, kLongWait));
  EXPECT_EQ(Await(platform::RIL_SetCallBarringStatus(ril_, 2, 1, "1234", 2)).first, kResultOk);
  EXPECT_TRUE(Sent("AT+CLCK=\"OI\",1,\"1234\",1"));
  auto query = Await(platform::RIL_GetCallBarringStatus(ril_, 2, 1, nullptr));
  EXPECT_EQ(Word(query.second, 0), 2u);
  // The network's OI is on and AO off: cancelling AO on the home network cancels OI.
  query = Await(platform::RIL_GetCallBarringStatus(ril_, 2, 0, nullptr));
  EXPECT_TRUE(Sent("AT+CLCK=\"OI\",2,"));
  EXPECT_EQ(Await(platform::RIL_SetCallBarringStatus(ril_, 1, 1, "1234", 1)).first, kResultOk);
  EXPECT_TRUE(Sent("AT+CLCK=\"OI\",0,\"1234\",1"));
  int oi = -1;
  WithSim([&](modem::SimCard& s) { oi = s.barring["OI"]; });
  EXPECT_EQ(oi, 0);
  EXPECT_EQ(Await(platform::RIL_ChangeCallBarringPassword(ril_, 7, "1234", "4321")).first, kResultOk);
  EXPECT_EQ(Await(platform::RIL_SetCallBarringStatus(ril_, 1, 1, "1234", 2)).first, kResultError);
}

TEST_F(SimLinkTest, ForwardingPerReasonAndClass) {
  Unlock();
  forwarding::ForwardingSettings add;
  add.params = forwarding::kParamAddress | forwarding::kParamClasses | forwarding::kParamDelay;
  add.info_classes = 1;
  add.delay = 30;
  ASSERT_TRUE(StringToRilAddress("+49301234", 145, add.address));
  EXPECT_EQ(Await(platform::RIL_AddCallForwarding(ril_, 3, &add)).first, kResultOk);
  EXPECT_TRUE(Sent("AT+CCFC=2,3,\"49301234\",145,1,,,30"));
  add.params = forwarding::kParamAddress | forwarding::kParamClasses;
  EXPECT_EQ(Await(platform::RIL_AddCallForwarding(ril_, 1, &add)).first, kResultOk);

  auto cfu = Await(platform::RIL_GetCallForwardingSettings(ril_, 1, 0));
  ASSERT_EQ(cfu.first, kResultOk);
  ASSERT_EQ(cfu.second.size(), sizeof(forwarding::ForwardingSettings));
  forwarding::ForwardingSettings r;
  std::memcpy(&r, cfu.second.data(), sizeof r);
  EXPECT_EQ(r.status, 2u);
  EXPECT_EQ(r.info_classes, 1u);
  EXPECT_EQ(r.address.address[0], u'4');
  EXPECT_EQ(settings_->GetDword(Root::kLocalMachine, "Drivers\\BuiltIn\\RIL", "CFU_State"), 1u);

  auto no_reply = Await(platform::RIL_GetCallForwardingSettings(ril_, 3, 1));
  ASSERT_EQ(no_reply.second.size(), sizeof r);
  std::memcpy(&r, no_reply.second.data(), sizeof r);
  EXPECT_EQ(r.delay, 30u);
  EXPECT_TRUE(r.params & forwarding::kParamDelay);

  // The dialer's string asks for the second line: class 89; nothing is on there.
  settings_->SetString(Root::kLocalMachine, "Drivers\\BuiltIn\\RIL", "MMI_String_from_Dialer", "*#21**89#");
  auto line2 = Await(platform::RIL_GetCallForwardingSettings(ril_, 1, 0));
  EXPECT_TRUE(Sent("AT+CCFC=0,2,,,89"));
  EXPECT_EQ(line2.first, kResultOk);
  EXPECT_FALSE(settings_->GetString(Root::kLocalMachine, "Drivers\\BuiltIn\\RIL", "MMI_String_from_Dialer"));

  EXPECT_EQ(Await(platform::RIL_SetCallForwardingStatus(ril_, 1, 1, 1)).first, kResultOk);
  EXPECT_TRUE(Sent("AT+CCFC=0,0,,,1"));
  EXPECT_EQ(Await(platform::RIL_GetCallForwardingSettings(ril_, 1, 0)).first, kResultOk);
  EXPECT_EQ(settings_->GetDword(Root::kLocalMachine, "Drivers\\BuiltIn\\RIL", "CFU_State"), 0u);
  EXPECT_EQ(Await(platform::RIL_RemoveCallForwarding(ril_, 2, 7)).first, kResultOk);
  EXPECT_TRUE(Sent("AT+CCFC=1,4"));
  EXPECT_EQ(platform::RIL_GetCallForwardingSettings(ril_, 9, 0), platform::kRilEInvalidArg);
}

TEST_F(SimLinkTest, RestrictedAccessAndRecordStatus) {
  Unlock();
  struct { uint32_t file; uint32_t type, count, size; } statuses[] = {
      {0x6F3A, 3, 5, 32}, {0x6F39, 2, 4, 10}, {0x6F13, 1, 0, 1}, {0x7F10, 5, 0, 0}, {0x3F00, 4, 0, 0},
  };
  for (const auto& s : statuses) {
    SCOPED_TRACE(s.file);
    auto r = Await(platform::RIL_GetSimRecordStatus(ril_, s.file));
    ASSERT_EQ(r.first, kResultOk);
    ASSERT_EQ(r.second.size(), 20u);
    EXPECT_EQ(Word(r.second, 2), s.type);
    EXPECT_EQ(Word(r.second, 3), s.count);
    EXPECT_EQ(Word(r.second, 4), s.size);
  }
  EXPECT_EQ(Await(platform::RIL_GetSimRecordStatus(ril_, 0x6F99)).first, kResultError);

  uint32_t params[6] = {24, 0xF, 0x6F3A, 2, 4, 32};
  std::string record(32, '\x11');
  EXPECT_EQ(Await(platform::RIL_SendRestrictedSimCmd(ril_, 5, params, record.data(), 32)).first, kResultOk);
  auto read = Await(platform::RIL_SendRestrictedSimCmd(ril_, 2, params, nullptr, 0));
  ASSERT_EQ(read.second.size(), 48u);
  EXPECT_EQ(Word(read.second, 2), 0x90u);
  EXPECT_EQ(read.second.substr(16), record);
  // Data longer than P3 is refused before it reaches the modem.
  EXPECT_EQ(platform::RIL_SendRestrictedSimCmd(ril_, 5, params, std::string(40, 'a').data(), 40),
            platform::kRilEInvalidArg);
  // The CPHS flags: line 1 on, the kept byte written.
  uint32_t cff[6] = {24, 0xF, 0x6F13, 0, 0, 1};
  EXPECT_EQ(Await(platform::RIL_SendRestrictedSimCmd(ril_, 4, cff, "\x0A", 1)).first, kResultOk);
  EXPECT_TRUE(Sent("AT+CRSM=214,28435,0,0,1,5A"));
  EXPECT_EQ(settings_->GetDword(Root::kLocalMachine, "Drivers\\BuiltIn\\RIL", "CFU_State"), 1u);
  // Mailbox writes blocked.
  settings_->SetDword(Root::kLocalMachine, "Software\\OEM\\Callprefs", "BlockWriteMBDN", 1);
  uint32_t mbdn[6] = {24, 0xF, 0x6FC7, 1, 4, 1};
  EXPECT_EQ(platform::RIL_SendRestrictedSimCmd(ril_, 5, mbdn, "\x01", 1), platform::kRilEFail);
}

// The device-specific SIM codes against the simulated SIM: the PIN counters after a wrong PIN
// (code 91) and parts of an image instance file (code 120, "+GIMG").
TEST_F(SimLinkTest, PinCountersAndImageReads) {
  EXPECT_EQ(Await(platform::RIL_UnlockPhone(ril_, "0000", nullptr)).first, kResultError);
  Unlock();
  uint32_t counters_code = 91;
  auto counters = Await(platform::RIL_DevSpecific(ril_, &counters_code, 4));
  ASSERT_EQ(counters.first, kResultOk);
  ASSERT_EQ(counters.second.size(), 16u);
  // The right PIN restored the PIN's three attempts; PIN2 and the PUKs were not touched.
  EXPECT_EQ(Word(counters.second, 0), 3u);
  EXPECT_EQ(Word(counters.second, 1), 3u);
  EXPECT_EQ(Word(counters.second, 2), 10u);
  std::string image;
  for (int i = 0; i < 300; ++i) image += static_cast<char>(i * 7);
  WithSim([&](modem::SimCard& sim) { sim.files[0x4F01] = {0, image}; });
  auto read = [&](uint32_t file, uint8_t p1, uint8_t p2, uint32_t length) {
    uint8_t rec[16] = {};
    uint32_t code = 120;
    std::memcpy(rec, &code, 4);
    std::memcpy(rec + 4, &file, 4);
    rec[8] = p1;
    rec[9] = p2;
    std::memcpy(rec + 12, &length, 4);
    return Await(platform::RIL_DevSpecific(ril_, rec, sizeof rec));
  };
  auto head = read(0x4F01, 0, 0, 8);
  ASSERT_EQ(head.first, kResultOk);
  EXPECT_EQ(head.second, image.substr(0, 8));
  EXPECT_TRUE(Sent("AT+GIMG=20225,0,0,8"));
  // From offset 256 the file holds 44 more bytes.
  auto tail = read(0x4F01, 1, 0, 200);
  ASSERT_EQ(tail.first, kResultOk);
  EXPECT_EQ(tail.second, image.substr(256));
  EXPECT_EQ(read(0x4F01, 2, 0, 8).first, kResultError);
  EXPECT_EQ(read(0x4F7F, 0, 0, 8).first, kResultError) << "an instance file the SIM does not hold";
}

// A SIM other than the stored one: once the phone is registered the driver asks the network for
// unconditional forwarding and writes the CPHS flags and "CFU_State".
TEST_F(SimLinkTest, ForwardingQueriedAfterASimChange) {
  // The first start stores the identity; a second driver on another SIM finds it changed.
  Unlock();
  ASSERT_TRUE(driver_->WaitForReadyState(kReadyPhonebook, kLongWait));
  EXPECT_FALSE(Sent("AT+CCFC=0,2"));
  Stop();
  Options other_sim;
  other_sim.modem = [](modem::Interpreter& m) {
    m.sim().imsi = "001019876543210";
    m.sim().forwarding[{0, 1}] = {true, true, "+4930777", 145, 20};
    m.sim().files[0x6F13] = {0, std::string("\x55", 1)};
  };
  Start(other_sim);
  ASSERT_TRUE(driver_->WaitForReadyState(kReadyPhonebook, kLongWait));
  EXPECT_FALSE(Sent("AT+CCFC=0,2"));
  // The network registers the phone.
  modem_->SendUnsolicited("+CREG: 1");
  bool written = false;
  for (int i = 0; i < 1500 && !written; ++i) {
    written = Sent("AT+CRSM=214,28435,0,0,1,5A");
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(written);
  EXPECT_EQ(settings_->GetDword(Root::kLocalMachine, "Drivers\\BuiltIn\\RIL", "SIMChanged"), 1u);
  EXPECT_TRUE(Sent("AT+CCFC=0,2"));
  EXPECT_EQ(settings_->GetDword(Root::kLocalMachine, "Drivers\\BuiltIn\\RIL", "CFU_State"), 1u);
  std::string cff;
  modem_->WithInterpreter([&](modem::Interpreter& m) { cff = m.sim().files[0x6F13].second; });
  EXPECT_EQ(cff, "\x5A");
}

TEST_F(SimLinkTest, EmergencyListsOfTheSimStart) {
  Unlock();
  // The list is written and the numbers go to the modem one command after another: wait for both.
  std::optional<std::string> list;
  std::vector<std::string> added;
  for (int i = 0; i < 500; ++i) {
    list = settings_->GetMultiString(Root::kLocalMachine, "Security\\ECall", "List");
    WithSim([&](modem::SimCard& s) { added = s.added_emergency_numbers; });
    if (list && list->find("911") != std::string::npos && added.size() >= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(list);
  // The configured list, the SIM's numbers, then the extra list.
  EXPECT_EQ(*list, Multi({"112", "112", "911", "999"}));
  EXPECT_EQ(added, (std::vector<std::string>{"112", "999"}));
}

// The operator-name readers at SIM ready read the simulated SIM's service profile, service table,
// EF PNN and EF OPL, keep them in the registry cache and say so (0x00400011); once the modem names
// the network numerically, the SIM's name for it is known.
class OperatorNameLinkTest : public harness::ProxyLinkTest {
 protected:
  void SetUp() override {
    Options options;
    options.modem = [](modem::Interpreter& m) {
      // EF CSP: no manual network selection (group C0, bit 0x80 clear), the second line (group 06).
      m.sim().files[0x6F15] = {0, std::string("\xC0\x00\x06\x80", 4)};
      // EF SST: PNN and OPL allocated and activated (octet 12).
      std::string sst(14, '\0');
      sst[12] = '\xD0';
      m.sim().files[0x6F38] = {0, sst};
      // EF PNN: "Test Net" / "TNet" in GSM 7-bit, then an unused record.
      std::string pnn = HexToBytes("430880D4F29C0E7296E9450584" "5467990E");
      pnn.resize(20, '\xFF');
      pnn += std::string(20, '\xFF');
      m.sim().files[0x6FC5] = {20, pnn};
      // EF OPL: 001 01 on every location area, name record 1.
      m.sim().files[0x6FC6] = {8, HexToBytes("00F1100000FFFE01")};
    };
    options.driver = [this](RilDriver& d) {
      d.OnTrace([this](std::string_view line) {
        std::lock_guard lock(trace_mutex_);
        trace_ += line;
      });
    };
    Start(options);
  }
  bool Traced(const std::string& text) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(trace_mutex_);
        if (trace_.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::mutex trace_mutex_;
  std::string trace_;
};

TEST_F(OperatorNameLinkTest, SimReadyReadsTheNamesAndTheNetworkIsNamed) {
  ASSERT_TRUE(driver_->WaitForReadyState(kReadyPhonebook, kLongWait));
  ASSERT_TRUE(AwaitNotification(0x00400011, 0));
  const std::string cache = "Comm\\Cellular\\Ril\\EONS.cache";
  EXPECT_EQ(settings_->GetDword(Root::kLocalMachine, cache, "CachedSIMType"), 1u);
  EXPECT_EQ(settings_->GetDword(Root::kLocalMachine, cache, "SIMSupportFlag"), 0x20006u);
  EXPECT_EQ(settings_->GetString(Root::kLocalMachine, cache + "\\opl\\1", "PLMN").value_or(""), "00101x");
  EXPECT_EQ(settings_->GetDword(Root::kLocalMachine, cache + "\\opl\\1", "end LAC"), 0xFFFEu);
  EXPECT_EQ(settings_->GetDword(Root::kLocalMachine, cache + "\\opl\\1", "index"), 1u);
  EXPECT_EQ(settings_->GetString(Root::kLocalMachine, cache + "\\pnn\\1", "long name").value_or(""), "Test Net");
  EXPECT_EQ(settings_->GetString(Root::kLocalMachine, cache + "\\pnn\\1", "short name").value_or(""), "TNet");
  EXPECT_FALSE(settings_->GetString(Root::kLocalMachine, cache + "\\pnn\\2", "long name"));
  // The service profile: the second line offered, manual selection not allowed.
  EXPECT_EQ(settings_->GetDword(Root::kLocalMachine, "Drivers\\BuiltIn\\RIL", "ALSService"), 1u);
  EXPECT_EQ(settings_->GetDword(Root::kLocalMachine, "Security\\Phone", "ManualDisable"), 1u);
  EXPECT_TRUE(Sent("AT+CRSM=176,28437,0,0,4"));
  EXPECT_TRUE(Sent("AT+CRSM=178,28614,1,4,8"));
  // The network by its numeric name.
  DriverFamilyContext context(*driver_);
  ASSERT_TRUE(context.QueueInternal(kNoApiId, "AT+COPS=3,2;+COPS?\r", 0, kLongWait, nullptr));
  EXPECT_TRUE(Traced("[RIL]EONS: 00101 is \"Test Net\" on the SIM\r\n"));
}

// A change of the whole SIM over the air (+COTA FFFF, which clients hear as -4) reads the names
// again; the new network name reaches the cache and the clients hear 0x00400011 once more.
TEST_F(OperatorNameLinkTest, WholeSimChangeOverTheAirReadsTheNamesAgain) {
  ASSERT_TRUE(driver_->WaitForReadyState(kReadyPhonebook, kLongWait));
  ASSERT_TRUE(AwaitNotification(0x00400011, 0));
  size_t from = NotificationCount();
  modem_->WithInterpreter([](modem::Interpreter& m) {
    std::string pnn = HexToBytes("430580D4F29C0E");  // "Test", no short name
    pnn.resize(20, '\xFF');
    m.sim().files[0x6FC5] = {20, pnn};
  });
  modem_->SendUnsolicited("+COTA: FFFF");
  auto change = AwaitNotification(0x00400008, from);
  ASSERT_TRUE(change);
  EXPECT_EQ(*change, std::string("\xFC\xFF\xFF\xFF", 4));
  ASSERT_TRUE(AwaitNotification(0x00400011, from));
  const std::string cache = "Comm\\Cellular\\Ril\\EONS.cache";
  EXPECT_EQ(settings_->GetString(Root::kLocalMachine, cache + "\\pnn\\1", "long name").value_or(""), "Test");
  EXPECT_FALSE(settings_->GetString(Root::kLocalMachine, cache + "\\pnn\\1", "short name"));
}

}  // namespace
}  // namespace ril
