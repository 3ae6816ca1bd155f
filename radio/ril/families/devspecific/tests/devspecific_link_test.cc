// Device-specific requests, audio and continuous DTMF end to end: a client through the RIL proxy,
// the driver with its families and the simulated modem on an in-process line. One table of
// requests with the exact command line the modem receives and the result record byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "platform/kernel/kernel.h"
#include "radio/ril/in_process/in_process_device.h"
#include "platform/telephony/ril.h"
#include "radio/ril/driver/tests/link_harness.h"
#include "radio/ril/driver/tests/proxy_link.h"

namespace ril {
namespace {

using harness::kLongWait;
using harness::LinkPort;
using harness::ModemLine;

// Builds an expected result in the same memory layout the driver writes. The bytes are appended by
// length, so zero bytes inside a word survive.
std::string Dwords(std::initializer_list<uint32_t> words) {
  std::string out;
  for (uint32_t w : words) out.append(reinterpret_cast<const char*>(&w), 4);
  return out;
}

// Fills up fixed-size text results with zeros; a text longer than size would be cut.
std::string Padded(std::string text, size_t size) {
  text.resize(size, '\0');
  return text;
}

// The tail is appended without padding or terminator. A test that wants a terminated text has to
// pass a string with an explicit length, such as 5 for 0A0B and its zero.
std::vector<uint8_t> Record(std::initializer_list<uint32_t> words, std::string_view tail = {}) {
  std::vector<uint8_t> r(words.size() * 4);
  size_t i = 0;
  for (uint32_t w : words) std::memcpy(r.data() + 4 * i++, &w, 4);
  r.insert(r.end(), tail.begin(), tail.end());
  return r;
}

// Writes the 8-byte slot form that the pointer-carrying codes expect. The driver reads through the
// pointer, so the pointed-to data must still be alive when the request is made.
void AppendPointer(std::vector<uint8_t>& r, const void* p) {
  uint64_t v = reinterpret_cast<uintptr_t>(p);
  r.insert(r.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 8);
}

class DevSpecificLinkTest : public harness::ProxyLinkTest {
 protected:
  // The settings are in place before the driver starts. Without EnableACI set to 1, the raw AT
  // text of code 51 would be refused.
  void SetUp() override {
    settings_->SetDword(Root::kLocalMachine, "Drivers\\BuiltIn\\RIL", "EnableDTMFSupport", 1);
    settings_->SetDword(Root::kLocalMachine, "Drivers\\BuiltIn\\RIL", "EnableACI", 1);
    Start();
  }
  // The record is taken by value because the API wants writable memory. Anything the driver writes
  // into it is lost, so code 113 is tested with a direct call instead.
  platform::RilHresult Dev(std::vector<uint8_t> record) {
    return platform::RIL_DevSpecific(ril_, record.data(), static_cast<uint32_t>(record.size()));
  }
};

// The steps share one driver and one simulated modem and run in order, so queries see what earlier
// steps set: band 5 is stored before it is read back, and the same goes for tuning, HSDPA, field
// test mode, SD log and muting. Moving or removing a step can change the expected result of a
// later one.
TEST_F(DevSpecificLinkTest, RequestsThroughTheModem) {
  // An empty data string demands an empty result, whereas nullopt leaves the result unchecked. A
  // null line skips the search in the modem's transcript.
  struct Step {
    const char* legend;
    std::function<platform::RilHresult()> call;
    const char* line;  // the command line the modem receives, if any
    uint32_t result;
    std::optional<std::string> data;
  };
  // Declared outside the table because the steps pass the addresses of these arrays, which must be
  // valid when the calls run.
  const char old_password[] = "1234", new_password[] = "0000";
  const uint8_t fir[] = {0x0A, 0xFF};
  // Building the table sends nothing: the calls are lambdas, run one at a time by the loop below.
  const Step steps[] = {
      {"modem version", [&] { return Dev(Record({1})); }, "AT$V0", kResultOk, Padded("SIM-1.0 build 7", 260)},
      {"ADC", [&] { return Dev(Record({2})); }, "AT%A0", kResultOk, Dwords({0x1A2F})},
      {"talk", [&] { return Dev(Record({17, 1})); }, "AT@talk?1", kResultOk, Dwords({0x1F})},
      {"attach settings", [&] { return Dev(Record({53})); }, "AT+CGAATT?", kResultOk, std::nullopt},
      {"band set", [&] { return Dev(Record({106, 5})); }, "AT+BANDSET=5", kResultOk, ""},
      {"band query", [&] { return Dev(Record({107})); }, "AT+BANDSET?", kResultOk, Dwords({5})},
      {"audio tune set", [&] { return Dev(Record({104, 1, 2, 3, 4}, std::string("0A0B\0", 5))); },
       "AT@AudioTune=1,2,3,4,0A0B", kResultOk, ""},
      {"audio tune query", [&] { return Dev(Record({103, 1, 2})); }, "AT@AudioTune?1,2", kResultOk,
       Dwords({103, 1, 2, 3, 4}) + Padded("0A0B", 512)},
      {"HSDPA off", [&] { return Dev(Record({126, 0})); }, "AT+HSDPA=0", kResultOk, ""},
      {"HSDPA query", [&] { return Dev(Record({127})); }, "AT+HSDPA?", kResultOk, Dwords({0})},
      {"field test mode", [&] { return Dev(Record({130, 4, 5})); }, "AT$FTM=4,5", kResultOk, ""},
      {"field test query", [&] { return Dev(Record({131})); }, "AT$FTM?", kResultOk, Dwords({4})},
      {"band capability", [&] { return Dev(Record({162, 1})); }, "AT+QBANDCAP=1", kResultOk,
       Dwords({16, 1, 0x3FF, 0x10})},
      {"band range", [&] { return Dev(Record({163})); }, "AT+QBANDCAP=?", kResultOk, Dwords({0x27})},
      {"SD log on", [&] { return Dev(Record({200, 1, 3, 0})); }, "AT@SDLOG=1,3", kResultOk, ""},
      {"SD log query", [&] { return Dev(Record({200, 2})); }, "AT@SDLOG?", kResultOk, Dwords({1})},
      {"UART switch query", [&] { return Dev(Record({201, 2})); }, "AT@UARTSWITCH?", kResultOk, Dwords({0})},
      {"SIM expiry", [&] { return Dev(Record({112})); }, "AT+VKK_SIM_EXPIRED", kResultOk, Dwords({0})},
      {"toolkit event list", [&] { return Dev(Record({121})); }, "AT+GEVL", kResultOk, Padded("05 07", 260)},
      {"toolkit envelope", [&] { return Dev(Record({122}, std::string("D307\0", 5))); }, "AT+GTKE=D307", kResultOk,
       ""},
      {"raw AT text", [&] { return Dev(Record({51}, std::string("AT+CSQ\r\0", 8))); }, "AT+CSQ", kResultOk,
       std::nullopt},
      {"Bluetooth filter through a pointer",
       [&] {
         // Three words and one pointer make the 20 bytes that code 3026 requires. The 2 counts
         // bytes, and the modem line shows 4 because it counts hexadecimal digits.
         std::vector<uint8_t> r = Record({3026, 9, 2});
         AppendPointer(r, fir);
         return Dev(r);
       },
       "AT@ZYL_BTFIR=9,4,0AFF", kResultOk, ""},
      {"barring password through pointers",
       [&] {
         // The network's barring programmes are the SIM side's; here the modem accepts the change.
         modem_->WithInterpreter([](modem::Interpreter& m) {
           m.AddRule({"AT+CPWD=\"AB\"", modem::Interpreter::Rule::Kind::kOk, {}, 0, true});
         });
         // One word and three pointers make the required 28 bytes; the new password is given
         // twice.
         std::vector<uint8_t> r = Record({4245});
         for (const char* p : {old_password, new_password, new_password}) AppendPointer(r, p);
         return Dev(r);
       },
       "AT+CPWD=\"AB\",\"1234\",\"0000\",\"0000\"", kResultOk, ""},
      {"continuous tone start", [&] { return Dev(Record({4247, '5', 1})); }, "AT$VTS=5,1", kResultOk, ""},
      {"continuous tone stop", [&] { return Dev(Record({4247, '5', 0})); }, "AT$VTS=5,0", kResultOk, ""},
      {"the key's echo is not sent", [&] { return platform::RIL_SendDTMF(ril_, "5", 0); }, nullptr, kResultOk, ""},
      {"mute", [&] { return platform::RIL_SetAudioMuting(ril_, true); }, "AT+CMUT=1", kResultOk, ""},
      {"muting query", [&] { return platform::RIL_GetAudioMuting(ril_); }, "AT+CMUT?", kResultOk, Dwords({1})},
      {"devices unmute", [&] {
         uint32_t devices[4] = {16, 2, 0, 1};
         return platform::RIL_SetAudioDevices(ril_, devices);
       },
       "AT+CMUT=0", kResultOk, ""},
      {"gain after the second initialisation set",
       [&] {
         driver_->SendComInitString(1);
         return platform::RIL_GetAudioGain(ril_);
       },
       nullptr,
       kResultOk, Dwords({16, 3, 0xC8C8C8C8, 0xC8C8C8C8})},
      {"system type", [&] { return platform::RIL_GetCurrentSystemType(ril_); }, "AT", kResultOk, Dwords({0x08})},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.legend);
    // Remembers the transcript's length before the call, so that a line left by an earlier step
    // cannot satisfy this one.
    size_t lines = modem_->Transcript().size();
    // Waits for the result before looking at the transcript, by which time the command must have
    // reached the modem.
    auto [code, data] = Await(step.call());
    EXPECT_EQ(code, step.result);
    if (step.line) {
      auto transcript = modem_->Transcript();
      // Searches all new lines instead of comparing the next one, because the driver's own
      // start-up commands can fall in between. The min keeps the start iterator in range should
      // the transcript have become shorter.
      EXPECT_NE(std::find(transcript.begin() + static_cast<long>(std::min(lines, transcript.size())), transcript.end(),
                          step.line),
                transcript.end());
    }
    if (step.data) {
      EXPECT_EQ(data, *step.data);
    }
  }
  modem_->WithInterpreter([](modem::Interpreter& m) {
    // Each entry is the key followed by 1 for start or 0 for stop, so both continuous tone steps
    // arrived, in that order.
    EXPECT_EQ(m.vendor().tones, (std::vector<std::string>{"51", "50"}));
    EXPECT_EQ(m.vendor().bt_fir, "0AFF");
    EXPECT_EQ(m.vendor().mute, 0u);
    // The ordinary tone request for the same key succeeded but must not have produced a command of
    // its own.
    EXPECT_EQ(std::count(m.Transcript().begin(), m.Transcript().end(), "AT+VTS=5"), 0);
  });
  // Left by the HSDPA step: sending 0 stores the inverse value 1.
  EXPECT_EQ(settings_->GetDword(Root::kLocalMachine, "Software\\OEM\\RIL", "DisH"), 1u);
}

// Covers the requests that end without a modem command: one answered inside the caller's record,
// and several refused before anything is queued.
TEST_F(DevSpecificLinkTest, PhoneInformationAndRefusals) {
  // Code 113 fills the caller's record in place; the IOCTL answers 0 and no result follows.
  driver_->PhoneInfo().Set(1, 3);
  // Asks for 20 items, more than the record can hold, to show that the count is cut to 14.
  std::vector<uint8_t> record = Record({113, 20});
  // The filler differs from the expected values, so a field the driver did not write would show up
  // in the checks.
  record.resize(68, 0xEE);
  EXPECT_EQ(platform::RIL_DevSpecific(ril_, record.data(), 68), 0);
  uint32_t count = 0, voice = 0;
  std::memcpy(&count, record.data() + 64, 4);
  // Item 1 lies at 8 + 4 * 1 = 12 and must hold the 3 set above.
  std::memcpy(&voice, record.data() + 12, 4);
  EXPECT_EQ(count, 14u);
  EXPECT_EQ(voice, 3u);

  // The SIM start runs beside the requests: let it finish (its last step is the phonebook) so
  // that every line after this point is one of ours.
  ASSERT_TRUE(driver_->WaitForReadyState(kReadyPhonebook, kLongWait));
  // Everything in the transcript beyond this length counts as a failure at the end of the test.
  size_t lines = modem_->Transcript().size();
  struct Refused {
    std::vector<uint8_t> record;
    platform::RilHresult hr;
  };
  // Each record stops at a different check: 0 and 4248 are served by nobody, 17 lacks its second
  // word, 200 has a mode above 2, and the raw text carries a PIN. The record for 89 is exactly 32
  // bytes with a data length of 0, so it passes the size checks and is refused for its command,
  // 214.
  const Refused refused[] = {
      {Record({0}), static_cast<platform::RilHresult>(0x80004001)},
      {Record({4248}), static_cast<platform::RilHresult>(0x80004001)},
      {Record({17}), platform::kRilEFail},
      {Record({200, 3}), platform::kRilEInvalidArg},
      {Record({89, 0xF, 214, 1, 0, 0, 15, 0}), platform::kRilEInvalidArg},
      {Record({51}, std::string("AT+CPIN=\"1234\"\r\0", 16)), platform::kRilEInvalidArg},
  };
  for (const Refused& r : refused) {
    // The table is const but the API takes a writable record, so each call gets its own copy.
    std::vector<uint8_t> in = r.record;
    EXPECT_EQ(platform::RIL_DevSpecific(ril_, in.data(), static_cast<uint32_t>(in.size())), r.hr);
  }
  // The second word is 0 here and the call is refused as invalid; with 2 in that place it gets as
  // far as the missing wave device.
  uint32_t gain[4] = {16, 0, 0, 0};
  EXPECT_EQ(platform::RIL_SetAudioGain(ril_, gain), platform::kRilEInvalidArg);
  // Without a wave device the volume cannot be set.
  gain[1] = 2;
  gain[3] = 0xCC000000;
  EXPECT_EQ(platform::RIL_SetAudioGain(ril_, gain), platform::kRilEFail);
  // Nothing reached the modem.
  auto transcript = modem_->Transcript();
  // Prints each unexpected line, so a failure shows which request got through to the modem.
  for (size_t i = lines; i < transcript.size(); ++i) ADD_FAILURE() << transcript[i];
}

}  // namespace
}  // namespace ril
