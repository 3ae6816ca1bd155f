// Call control end to end: a client through the RIL proxy, the driver with its call family and
// the simulated modem on an in-process line. One table of steps through dial, DTMF, a waiting
// call, hold, release, hang-up and the line switch: the exact command line the modem receives,
// the result record byte for byte where it matters, the notification, the ZYLPhoneInfo counters
// and the bits of the shared call-state word.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/kernel/kernel.h"
#include "radio/ril/in_process/in_process_device.h"
#include "platform/telephony/ril.h"
#include "radio/ril/core/notifications.h"
#include "radio/ril/core/records.h"
#include "radio/ril/driver/tests/link_harness.h"
#include "radio/ril/driver/tests/proxy_link.h"
#include "radio/ril/families/family/address.h"

namespace ril {
namespace {

using harness::kLongWait;
using harness::LinkPort;
using harness::ModemLine;

// Appends the raw bytes of each word in host order, so an expected record can be compared byte for
// byte. The explicit length of 4 keeps zero bytes: on a little-endian host Dwords({4}) is 04 00 00
// 00.
std::string Dwords(std::initializer_list<uint32_t> words) {
  std::string out;
  for (uint32_t w : words) out.append(reinterpret_cast<const char*>(&w), 4);
  return out;
}

// Reads the shared call-state word straight from the driver's globals at offset 0x164. Building it
// from single bytes, lowest first, makes the result independent of alignment and host byte order.
uint32_t CallState() {
  auto* bytes = static_cast<const uint8_t*>(platform::DriverGlobals()) + 0x164;
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i) word |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return word;
}

// Counterpart of CallState with the same byte order. It replaces all 32 bits rather than merging,
// so a test must pass every bit it wants to find set afterwards.
void SetCallState(uint32_t word) {
  auto* bytes = static_cast<uint8_t*>(platform::DriverGlobals()) + 0x164;
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
}

// Copies the records out instead of casting, because the string's buffer promises no alignment for
// RilCallInfo. The division drops an incomplete record at the end, and the empty check keeps
// memcpy away from the null pointer an empty vector may return.
std::vector<RilCallInfo> Calls(const std::string& data) {
  std::vector<RilCallInfo> calls(data.size() / sizeof(RilCallInfo));
  if (!calls.empty()) std::memcpy(calls.data(), data.data(), calls.size() * sizeof(RilCallInfo));
  return calls;
}

// Keeps only the low byte of each unit, which is enough for the digits compared here. The text
// must end in a zero unit, as there is no length limit.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

class CallsLinkTest : public harness::ProxyLinkTest {
 protected:
  void SetUp() override {
    // The value has to exist and be 0 for "#31#" to be taken off the number and turned into the
    // suffix "I"; without it the prefix would be dialled as it stands. It is written before
    // Start() so that it is in place when the link comes up.
    settings_->SetDword(Root::kCurrentUser, "ControlPanel\\Phone", "Features", 0);
    Start();
  }
  // Reads a counter as the driver published it in the registry. A missing value yields 99, so a
  // counter that was never written fails a comparison with 0 instead of passing it.
  uint32_t Info(const char* name) {
    return settings_->GetDword(Root::kCurrentUser, "ControlPanel\\Phone\\ZYLPhoneInfo", name).value_or(99);
  }
};

TEST_F(CallsLinkTest, CallThroughItsStates) {
  // One row of the scenario. The rows share one driver and one modem and build on each other, so a
  // row cannot be moved or removed without checking those after it.
  struct Step {
    const char* legend;
    // Runs only when the loop reaches the row, so a lambda that changes the modem or the call
    // state does so after the earlier steps have been answered.
    std::function<platform::RilHresult(platform::HRIL)> call;
    const char* line;             // the command line the modem receives, if any
    uint32_t result;              // the result kind
    // With 0 the loop does not look at notifications for the row; it does not prove that none was
    // raised.
    uint32_t notification;        // a notification the step raises, or 0
    std::string notification_data;
    // Runs last, once the answer and any expected notification have arrived; nullptr skips it.
    std::function<void(const std::string& data)> check;
  };
  // Compares the five voice counters with the registry. Uses EXPECT so that one wrong counter does
  // not hide the others.
  auto counters = [this](uint32_t voice, uint32_t in, uint32_t out, uint32_t active, uint32_t held) {
    EXPECT_EQ(Info("VoiceCallCount"), voice);
    EXPECT_EQ(Info("VoiceInCallCount"), in);
    EXPECT_EQ(Info("VoiceOutCallCount"), out);
    EXPECT_EQ(Info("VoiceActiveCallCount"), active);
    EXPECT_EQ(Info("VoiceCallOnHoldCount"), held);
  };
  // The calls evolve down the table: the dial creates call 1, the hold row adds call 2 and swaps,
  // the release row drops call 2, and the hang-up ends call 1. Releasing call 4, which is not in
  // the last list, therefore takes the USSD form with "14" instead of AT+CHLD.
  const Step steps[] = {
      {"dial with the restrict prefix", [](auto r) { return platform::RIL_Dial(r, "#31#0123456789", 1, 0); },
       "ATD0123456789I;", kResultOk, kNotifyConnect, Dwords({16, 1, 1, 0}), nullptr},
      {"call list after the dial", platform::RIL_GetCallList, "AT+CLCC", kResultOk, 0, {},
       [&](const std::string& data) {
         auto calls = Calls(data);
         ASSERT_EQ(calls.size(), 1u);
         EXPECT_EQ(calls[0].size, 1072u);
         EXPECT_EQ(calls[0].params, 0x3Fu);
         EXPECT_EQ(calls[0].call_id, 1u);
         // Direction 2 is outgoing and status 1 is active. The number comes back without "#31#",
         // because the prefix was removed before the dial command was built.
         EXPECT_EQ(calls[0].direction, 2u);
         EXPECT_EQ(calls[0].status, 1u);
         EXPECT_EQ(calls[0].call_type, 1u);
         EXPECT_EQ(Narrow(calls[0].address.address), "0123456789");
         counters(1, 0, 1, 1, 0);
       }},
      {"DTMF", [](auto r) { return platform::RIL_SendDTMF(r, "12#", 0); }, "AT+VTS=1;+VTS=2;+VTS=#", kResultOk, 0,
       {}, nullptr},
      {"line status in a call", platform::RIL_GetLineStatus, "AT+CPAS", kResultOk, 0, {},
       [](const std::string& data) { EXPECT_EQ(data, Dwords({4})); }},
      {"hold the call, take the waiting one", [this](auto r) {
         // The waiting call is added here and not before the loop, since the earlier list row
         // expects exactly one call.
         modem_->WithInterpreter([](modem::Interpreter& m) { m.AddCall(1, 4, "+4930555"); });
         return platform::RIL_ManageCalls(r, 4, 0);
       },
       "AT+CHLD=2", kResultOk, kNotifyCallStateChanged, {}, nullptr},
      {"call list with a held call", platform::RIL_GetCallList, "AT+CLCC", kResultOk, 0, {},
       [&](const std::string& data) {
         // After the swap call 1 is held (status 2) and the incoming call 2 is active (status 1).
         // The leading "+" of its number is carried by the address type, so the text holds digits
         // only.
         auto calls = Calls(data);
         ASSERT_EQ(calls.size(), 2u);
         EXPECT_EQ(calls[0].status, 2u);
         EXPECT_EQ(calls[1].call_id, 2u);
         EXPECT_EQ(calls[1].direction, 1u);
         EXPECT_EQ(calls[1].status, 1u);
         EXPECT_EQ(calls[1].address.type, kAddrInternational);
         EXPECT_EQ(Narrow(calls[1].address.address), "4930555");
         counters(2, 1, 1, 1, 1);
       }},
      {"release call 2", [](auto r) { return platform::RIL_ManageCalls(r, 3, 2); }, "AT+CHLD=12", kResultOk,
       kNotifyCallStateChanged, {}, nullptr},
      {"release an absent call goes out as USSD", [](auto r) { return platform::RIL_ManageCalls(r, 3, 4); },
       "AT+CUSD=1,\"14\",15", kResultOk, 0, {}, nullptr},
      {"transfer without a ringing call", [](auto r) {
         // Type 145 stands for the "+", so the command carries the bare digits plus the type. The
         // row expects an error result and still requires the line in the transcript: the refusal
         // comes after the command was sent.
         RilAddress address;
         StringToRilAddress("+4930123", 145, address);
         return platform::RIL_TransferCall(r, &address, nullptr);
       },
       "AT+CTFR=\"4930123\",145", kResultError, 0, {}, nullptr},
      {"hang up", [](auto r) {
         // Seeds 0xA0220. Hanging up must clear 0x20, 0x20000 and 0x80000 and leave the unrelated
         // 0x200, which the check of this row reads back.
         SetCallState(0x20 | 0x20000 | 0x80000 | 0x200);
         return platform::RIL_Hangup(r);
       },
       "ATH", kResultOk, kNotifyDisconnect, Dwords({1}), [](const std::string&) { EXPECT_EQ(CallState(), 0x200u); }},
      {"empty call list", platform::RIL_GetCallList, "AT+CLCC", kResultOk, 0, {},
       [&](const std::string& data) {
         EXPECT_TRUE(data.empty());
         counters(0, 0, 0, 0, 0);
       }},
      {"switch to line 2", [](auto r) { return platform::RIL_SetCurrentAddressId(r, 1); }, "AT+ALS=1", kResultOk,
       0x0001000C, Dwords({1}), nullptr},
      {"read the line", platform::RIL_GetCurrentAddressId, "AT+ALS?", kResultOk, 0, {},
       [this](const std::string& data) {
         EXPECT_EQ(data, Dwords({1}));
         // The line is also stored in the registry, from where the call family can restore it
         // later.
         EXPECT_EQ(settings_->GetDword(Root::kLocalMachine, "Drivers\\BuiltIn\\RIL", "CurrentAddressId"), 1u);
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.legend);
    // Both positions are taken before the request. "AT+CLCC" and the call-state notification occur
    // in several rows, and without a starting point an earlier one would satisfy this row.
    size_t lines = modem_->Transcript().size();
    size_t notes = NotificationCount();
    auto [code, data] = Await(step.call(ril_));
    EXPECT_EQ(code, step.result);
    if (step.line) {
      auto transcript = modem_->Transcript();
      // A failed ASSERT here ends the whole test, since the following rows would run on a wrong
      // state.
      ASSERT_GT(transcript.size(), lines);
      // Searches everything sent since the step began rather than the last line, because one
      // request may send several commands; a dial, for example, is preceded by an internal call
      // list.
      EXPECT_NE(std::find(transcript.begin() + static_cast<long>(lines), transcript.end(), step.line),
                transcript.end());
    }
    if (step.notification) {
      auto note = AwaitNotification(step.notification, notes);
      ASSERT_TRUE(note);
      // Compares the full payload, so a row that leaves its data empty demands a notification
      // without data.
      EXPECT_EQ(*note, step.notification_data);
    }
    // An ASSERT inside a check leaves only that lambda; the loop then goes on with the next row.
    if (step.check) step.check(data);
  }
}

// Takes the UTF-16 text that starts at byte 12 of the notification, low byte first, up to a zero
// unit or the end of the data. The bound i + 1 < size never reads half a unit, and fewer than 14
// bytes give an empty text. The casts to uint8_t prevent sign extension of bytes above 0x7F.
std::u16string NotificationText(const std::string& data) {
  std::u16string text;
  for (size_t i = 12; i + 1 < data.size(); i += 2) {
    char16_t ch = static_cast<char16_t>(static_cast<uint8_t>(data[i]) | static_cast<uint8_t>(data[i + 1]) << 8);
    if (!ch) break;
    text.push_back(ch);
  }
  return text;
}

// A network that refuses "AT+CHLD=2" with +CME ERROR 3 while a call waits has taken the waiting
// call all the same: the client gets OK and the call-state notification. Without a waiting call
// in the last list the refusal stands.
TEST_F(CallsLinkTest, RefusedSwapIsAnsweredOkOnlyWhileACallWaits) {
  struct Row {
    const char* legend;
    bool waiting;
    uint32_t result;
    std::string data;
  };
  // The order matters: the first row needs a single call, and the call added by the second row is
  // not removed again.
  const Row rows[] = {
      {"no call waits", false, kResultError, Dwords({0x81000704})},
      {"a call waits", true, kResultOk, {}},
  };
  modem_->WithInterpreter([](modem::Interpreter& m) { m.AddCall(0, 0, "0123456789"); });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.legend);
    modem_->WithInterpreter([&](modem::Interpreter& m) {
      if (row.waiting) m.AddCall(1, 4, "+4930555");
      modem::Interpreter::Rule refuse;
      refuse.prefix = "AT+CHLD=2";
      refuse.kind = modem::Interpreter::Rule::Kind::kCme;
      refuse.code = 3;
      // Each row installs its own refusal for its single swap, so nothing is left over to affect a
      // later command.
      refuse.once = true;
      m.AddRule(refuse);
    });
    // Not just a check: this request refreshes the last list, from which the driver decides how to
    // treat the refusal. It has to run after AddCall and before ManageCalls.
    auto list = Await(platform::RIL_GetCallList(ril_));
    ASSERT_EQ(list.first, kResultOk);
    ASSERT_EQ(Calls(list.second).size(), row.waiting ? 2u : 1u);
    size_t notes = NotificationCount();
    auto [code, data] = Await(platform::RIL_ManageCalls(ril_, 4, 0));
    EXPECT_EQ(code, row.result);
    EXPECT_EQ(data, row.data);
    if (row.waiting) EXPECT_TRUE(AwaitNotification(kNotifyCallStateChanged, notes));
  }
}

TEST_F(CallsLinkTest, SupplementaryServicesAndUssdMenu) {
  // The dialer's "*43*89#" sends call waiting for line 2; the query reports line 2 as voice.
  settings_->SetString(Root::kLocalMachine, "Drivers\\BuiltIn\\RIL", "MMI_String_from_Dialer", "*43*89#");
  size_t lines = modem_->Transcript().size();
  ASSERT_EQ(Await(platform::RIL_SetCallWaitingStatus(ril_, 0, 2)).first, kResultOk);
  EXPECT_TRUE(Sent("AT+CCWA=1,1,89", lines));
  // The dialer's string is used up by the request, so a later call-waiting request does not
  // inherit the 89.
  EXPECT_FALSE(settings_->GetString(Root::kLocalMachine, "Drivers\\BuiltIn\\RIL", "MMI_String_from_Dialer"));
  modem_->WithInterpreter([](modem::Interpreter& m) { EXPECT_TRUE(m.services().call_waiting[89]); });
  auto waiting = Await(platform::RIL_GetCallWaitingSettings(ril_, 0));
  EXPECT_EQ(waiting.first, kResultOk);
  EXPECT_EQ(waiting.second, Dwords({1}));
  EXPECT_TRUE(Sent("AT+CCWA=1,2", lines));
  // Hiding the number: the network provisions it, so the request goes out.
  auto hide = Await(platform::RIL_GetHideIdSettings(ril_));
  // The first word, 16, is the size of the record in bytes: four words of four bytes.
  EXPECT_EQ(hide.second, Dwords({16, 3, 3, 2}));
  ASSERT_EQ(Await(platform::RIL_SetHideIdStatus(ril_, 2)).first, kResultOk);
  EXPECT_TRUE(Sent("AT+CLIR=1", lines));

  // The USSD menu: the request in the GSM alphabet as hex, the network's question, the reply.
  ASSERT_EQ(Await(platform::RIL_SetATLogging(ril_, true)).first, kResultOk);
  // AT logging is already on at this point, so the log entries checked at the end cover the whole
  // USSD exchange.
  size_t notes = NotificationCount();
  ASSERT_EQ(Await(platform::RIL_SendSupServiceData(ril_, u"*100#")).first, kResultOk);
  // Two hex digits per character: "*" is 2A, "1" is 31, each "0" is 30 and "#" is 23.
  EXPECT_TRUE(Sent("AT+CUSD=1,\"2A31303023\",15", lines));
  auto question = AwaitNotification(0x80000005, notes);
  ASSERT_TRUE(question);
  EXPECT_EQ(NotificationText(*question), u"Balance menu: 1 Credit");
  // Taken again so that the wait below cannot return the menu question in place of the answer.
  notes = NotificationCount();
  ASSERT_EQ(Await(platform::RIL_SendSupServiceData(ril_, u"1")).first, kResultOk);
  auto answer = AwaitNotification(kNotifySupServiceData, notes);
  ASSERT_TRUE(answer);
  EXPECT_EQ(NotificationText(*answer), u"Credit 10.00");
  modem_->WithInterpreter([](modem::Interpreter& m) {
    EXPECT_EQ(m.UssdRequests(), (std::vector<std::string>{"*100#", "1"}));
  });
  // The AT log shows neither request nor answer of the secret command.
  std::vector<std::string> logged;
  {
    // The recorded notifications are shared under this mutex. The texts are copied out so that the
    // checks below run without holding it.
    std::lock_guard lock(seen_.mutex);
    for (const auto& [code, data] : seen_.notifications) {
      // The logged text starts at byte 8. A record of exactly 8 bytes gives an empty string, since
      // c_str() ends in a zero.
      if (code == kNotifyAtLog && data.size() >= 8) logged.emplace_back(data.c_str() + 8);
    }
  }
  // Proves that the exchange reached the log at all; otherwise the search below would also succeed
  // on an empty log.
  EXPECT_NE(std::find(logged.begin(), logged.end(), "<Suppressed>"), logged.end());
  // "2A3130" is the start of the encoded request, so even a shortened copy of it would be found.
  for (const std::string& line : logged) EXPECT_EQ(line.find("2A3130"), std::string::npos) << line;
}

TEST_F(CallsLinkTest, RefusedRequestsQueueNothing) {
  size_t lines = modem_->Transcript().size();
  // A record shorter than the dial record, a dial field without terminator, DTMF that would add
  // a command, a call command outside 1..8.
  uint8_t out[4] = {};
  // Opens the driver directly as a second client, which allows malformed records and lets the
  // emergency state belong to someone other than ril_.
  auto handle = driver_->Open();
  EXPECT_FALSE(driver_->IoControl(handle, 0x03000084, out, 4, out, 4).ok);
  // Exactly the size of a dial record (256 address bytes, type, options), so it passes the length
  // check and fails only on the missing terminator. The control call itself succeeds and the error
  // code comes back in the output buffer.
  std::vector<uint8_t> unterminated(264, '1');
  ASSERT_TRUE(driver_->IoControl(handle, 0x03000084, unterminated.data(), 264, out, 4).ok);
  uint32_t hr;
  std::memcpy(&hr, out, 4);
  EXPECT_EQ(hr, 0x80070057u);
  // The proxy returns the error at once instead of a request id, so there is no answer to await.
  EXPECT_EQ(platform::RIL_SendDTMF(ril_, "1;+CFUN=0", 0), platform::kRilEInvalidArg);
  EXPECT_EQ(platform::RIL_ManageCalls(ril_, 9, 0), platform::kRilEInvalidArg);
  // The emergency state refuses every other client with E_FAIL.
  ASSERT_TRUE(driver_->IoControl(handle, 0x03000008, nullptr, 0, nullptr, 0).ok);
  EXPECT_EQ(platform::RIL_Dial(ril_, "0123456789", 1, 0), platform::kRilEFail);
  EXPECT_EQ(platform::RIL_GetCallList(ril_), platform::kRilEFail);
  driver_->Close(handle);
  auto transcript = modem_->Transcript();
  for (size_t i = lines; i < transcript.size(); ++i) {
    for (const char* refused : {"ATD", "AT+VTS", "AT+CHLD", "AT+CLCC"}) {
      // rfind with position 0 tests only the start of the line, and 0 would mean that the line
      // begins with a refused command. Other commands may appear in the transcript.
      EXPECT_NE(transcript[i].rfind(refused, 0), 0u) << transcript[i];
    }
  }
}

}  // namespace
}  // namespace ril
