// The card-reader mode end to end: a SIM-access server's requests through the RIL proxy, the
// driver and the simulated modem, whose SIM model answers the APDUs from its files; tshark's SIM
// dissector reads the round trips as GSMTAP-SIM frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <unistd.h>
#include <functional>
#include <thread>
#include <vector>

#include "radio/ril/driver/tests/proxy_link.h"
#include "radio/ril/families/data/card_reader.h"

namespace ril {
namespace {


std::vector<uint8_t> Code(uint32_t code) {
  std::vector<uint8_t> r(4);
  std::memcpy(r.data(), &code, 4);
  return r;
}

// Code 43's record: the APDU in the 260-byte area, its length at offset 264.
std::vector<uint8_t> Apdu(const std::vector<uint8_t>& apdu, uint32_t length) {
  std::vector<uint8_t> r = Code(43);
  r.resize(card_reader::kApduRecord);
  std::memcpy(r.data() + 4, apdu.data(), std::min<size_t>(apdu.size(), card_reader::kApduArea));
  std::memcpy(r.data() + 264, &length, 4);
  return r;
}
std::vector<uint8_t> Apdu(const std::vector<uint8_t>& apdu) { return Apdu(apdu, static_cast<uint32_t>(apdu.size())); }

uint32_t Dword(const std::string& blob) {
  uint32_t v = 0xFFFFFFFF;
  if (blob.size() == 4) std::memcpy(&v, blob.data(), 4);
  return v;
}

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

class CardReaderLinkTest : public harness::ProxyLinkTest {
 protected:
  void SetUp() override {
    Options options;
    options.modem = [](modem::Interpreter& m) {
      // EF AD: transparent, four bytes; the SIM asks for its PIN when it is reset.
      m.sim().files[0x6FAD] = {0, Bytes({0x00, 0x00, 0x00, 0x02})};
      m.sim().facility_locks["SC"] = 1;
      m.sim().lock = modem::SimCard::Lock::kPin;
    };
    Start(options);
    ASSERT_EQ(Await(platform::RIL_UnlockPhone(ril_, "1234", nullptr)).first, kResultOk);
  }

  platform::RilHresult Dev(std::vector<uint8_t> record) {
    return platform::RIL_DevSpecific(ril_, record.data(), static_cast<uint32_t>(record.size()));
  }
  std::pair<uint32_t, std::string> Run(std::vector<uint8_t> record) { return Await(Dev(std::move(record))); }

  static bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(harness::kLongWait);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  static std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    return out;
  }

  // Each round trip (command APDU and response) as a GSMTAP-SIM frame through tshark: the
  // instruction and the status words it finds are the APDU's and the response's, nothing malformed.
  static void ExpectDissected(const std::vector<std::string>& round_trips) {
    if (RunCommand("command -v tshark").empty() || RunCommand("command -v text2pcap").empty()) {
      ADD_FAILURE() << "tshark and text2pcap (scripts/packages.txt) are needed";
      return;
    }
    const auto dir = std::filesystem::temp_directory_path() / ("card_reader_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream dump(dir / "frames.txt");
    for (const std::string& trip : round_trips) {
      // GSMTAP version 2, header 4 words, type 4 (SIM); the rest of the header 0.
      std::string frame = std::string("\x02\x04\x04", 3) + std::string(13, '\0') + trip;
      dump << "0000";
      for (unsigned char b : frame) dump << ' ' << std::hex << std::setw(2) << std::setfill('0') << int(b);
      dump << "\n";
    }
    dump.close();
    RunCommand("text2pcap -q -u 4729,4729 " + (dir / "frames.txt").string() + " " + (dir / "frames.pcap").string());
    const std::string out = RunCommand("tshark -n -r " + (dir / "frames.pcap").string() +
                                       " -T fields -E separator='|' -e gsm_sim.apdu.ins -e gsm_sim.apdu.sw"
                                       " -e _ws.malformed 2>/dev/null");
    std::filesystem::remove_all(dir);
    std::istringstream lines(out);
    std::string line;
    size_t i = 0;
    for (; std::getline(lines, line) && i < round_trips.size(); ++i) {
      const std::string& trip = round_trips[i];
      char expected[32];
      std::snprintf(expected, sizeof expected, "0x%02x|0x%02x%02x|", static_cast<uint8_t>(trip[1]),
                    static_cast<uint8_t>(trip[trip.size() - 2]), static_cast<uint8_t>(trip.back()));
      EXPECT_EQ(line, expected) << i;
    }
    EXPECT_EQ(i, round_trips.size());
  }

  // The position of `line` in the modem's transcript from `from` on, or -1.
  long Position(const std::string& line, size_t from = 0) {
    auto transcript = modem_->Transcript();
    for (size_t i = from; i < transcript.size(); ++i) {
      if (transcript[i] == line) return static_cast<long>(i);
    }
    return -1;
  }

  // The lines come in this order from `from` on.
  void ExpectInOrder(const std::vector<std::string>& lines, size_t from) {
    long last = static_cast<long>(from) - 1;
    for (const std::string& line : lines) {
      long at = Position(line, static_cast<size_t>(last + 1));
      EXPECT_GT(at, last) << line << " missing or out of order";
      if (at > last) last = at;
    }
  }
};

TEST_F(CardReaderLinkTest, EnterPassApdusLeave) {
  // Leaving before entering is refused and sends nothing; the modem has not been back yet.
  EXPECT_EQ(Dev(Code(42)), platform::kRilEFail);
  EXPECT_FALSE(Sent("AT@CR=0"));
  EXPECT_EQ(Dword(Run(Code(101)).second), 0u);

  // Entry: the radio leaves the network, 5 s pass on the caller's thread, the card reader starts.
  const size_t before = modem_->Transcript().size();
  const size_t notes = NotificationCount();
  const auto start = std::chrono::steady_clock::now();
  const platform::RilHresult enter = Dev(Code(41));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(CardReaderFamily::kEntryPauseMs));
  ASSERT_EQ(Await(enter).first, kResultOk);
  ExpectInOrder({"AT+CREG=0", "AT+CGREG=0", "AT+CGACT=0", "AT+CFUN=0", "AT@CR"}, before);
  std::optional<std::string> gone = AwaitNotification(kNotifyRadioPresenceChanged, notes);
  ASSERT_TRUE(gone);
  EXPECT_EQ(Dword(*gone), 0u);

  // APDUs: SELECT EF AD, GET RESPONSE, READ BINARY; an unknown instruction; status words only.
  struct Case {
    std::vector<uint8_t> apdu;
    const char* line;
    std::string response;
  };
  const Case cases[] = {
      {{0xA0, 0xA4, 0x00, 0x00, 0x02, 0x6F, 0xAD}, "AT@APDU=A0A40000026FAD", Bytes({0x9F, 0x0F})},
      {{0xA0, 0xC0, 0x00, 0x00, 0x0F}, "AT@APDU=A0C000000F",
       Bytes({0, 0, 0, 4, 0x6F, 0xAD, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0x90, 0x00})},
      {{0xA0, 0xB0, 0x00, 0x00, 0x04}, "AT@APDU=A0B0000004", Bytes({0, 0, 0, 2, 0x90, 0x00})},
      {{0xA0, 0xA4, 0x00, 0x00, 0x02, 0x6F, 0x99}, "AT@APDU=A0A40000026F99", Bytes({0x94, 0x04})},
      {{0xA0, 0x12, 0x00, 0x00, 0x00}, "AT@APDU=A012000000", Bytes({0x6D, 0x00})},
      {{0x80, 0xB0, 0x00, 0x00, 0x04}, "AT@APDU=80B0000004", Bytes({0x6E, 0x00})},
  };
  std::vector<std::string> round_trips;
  for (const Case& c : cases) {
    auto [code, data] = Run(Apdu(c.apdu));
    EXPECT_EQ(code, kResultOk) << c.line;
    EXPECT_EQ(data, c.response) << c.line;
    EXPECT_TRUE(Sent(c.line)) << c.line;
    round_trips.push_back(std::string(c.apdu.begin(), c.apdu.end()) + data);
  }
  // tshark's SIM dissector reads the first four round trips (GSM instructions) as we do.
  ExpectDissected({round_trips.begin(), round_trips.begin() + 4});
  // A length beyond the 260-byte area is refused before anything goes out.
  EXPECT_EQ(Dev(Apdu({0xA0, 0xB0}, card_reader::kApduArea + 1)), platform::kRilEInvalidArg);
  // An answer that is not hexadecimal fails the command.
  modem_->WithInterpreter([](modem::Interpreter& m) {
    m.AddRule({"AT@APDU=00", modem::Interpreter::Rule::Kind::kReply, "\r\n@APDU: 9G00\r\n\r\nOK\r\n", 0, true});
  });
  EXPECT_NE(Run(Apdu({0x00, 0xB0, 0x00, 0x00, 0x00})).first, kResultOk);

  // Card-reader status, SIM off and on, reset.
  EXPECT_EQ(Dword(Run(Code(49)).second), 0xD0u);
  EXPECT_EQ(Run(Code(45)).first, kResultOk);
  EXPECT_EQ(Dword(Run(Code(49)).second), 0x50u);
  EXPECT_EQ(Run(Code(46)).first, kResultOk);
  EXPECT_EQ(Run(Code(47)).first, kResultOk);
  ExpectInOrder({"AT@CRS", "AT@SIMOFF", "AT@CRS", "AT@SIMON", "AT@RSIM"}, before);
  EXPECT_EQ(Dword(Run(Code(101)).second), 0u);

  // Leaving: "AT@CR=0" first, then the restore; the radio is present and on again, the PIN goes
  // in again (the card asked for it after its reset), and the modem's "+CRREADY" sets code 101.
  const size_t leave_from = modem_->Transcript().size();
  const size_t leave_notes = NotificationCount();
  ASSERT_EQ(Run(Code(42)).first, kResultOk);
  std::optional<std::string> back = AwaitNotification(kNotifyRadioPresenceChanged, leave_notes);
  ASSERT_TRUE(back);
  EXPECT_EQ(Dword(*back), 1u);
  std::vector<std::string> on = AwaitNotifications(kNotifyRadioEquipmentStateChanged, leave_notes, 1);
  ASSERT_FALSE(on.empty());
  // The PIN goes behind the radio's switch-on.
  EXPECT_TRUE(WaitFor([&] { return Sent("AT+CPIN=\"1234\"", leave_from); }));
  ExpectInOrder({"AT@CR=0", "AT+GTKC=2", "AT+CREG=2", "AT+CGREG=1", "AT+CFUN=1", "AT+CPIN=\"1234\""}, leave_from);
  EXPECT_EQ(Dword(Run(Code(101)).second), 1u);
  modem_->WithInterpreter([](modem::Interpreter& m) {
    EXPECT_FALSE(m.card_reader().active);
    EXPECT_TRUE(m.radio_on());
  });
  // Out of card-reader mode, leaving again is refused.
  EXPECT_EQ(Dev(Code(42)), platform::kRilEFail);
  // The modem's restart report (critical error 0x8018) clears the radio-ready flag.
  modem_->SendUnsolicited("AT-Command Interpreter ready");
  EXPECT_TRUE(WaitFor([&] { return Dword(Run(Code(101)).second) == 0; }));
  auto errors = driver_->CriticalErrors();
  EXPECT_NE(std::find(errors.begin(), errors.end(), 0x8018u), errors.end());
}

TEST_F(CardReaderLinkTest, RefusedEntryKeepsTheModeOff) {
  modem_->WithInterpreter([](modem::Interpreter& m) { m.AddRule({"AT@CR", modem::Interpreter::Rule::Kind::kError, "", 0, false}); });
  EXPECT_NE(Run(Code(41)).first, kResultOk);
  EXPECT_EQ(Dev(Code(42)), platform::kRilEFail);
  EXPECT_EQ(Dev(Code(43)), platform::kRilEFail);  // shorter than its record
}

}  // namespace
}  // namespace ril
