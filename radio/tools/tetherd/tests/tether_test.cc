// Tetherd's interpreter as a computer sees it: the computer is the far end of the PC port's pty,
// the radio is the RIL driver with the simulated modem in this process, and the data channels
// are ptys ("COM1:" to "COM3:", `PDP` "COM") whose far ends play the network's side of the
// call. Driver and program share the device registry, so the `ChannelID` the program writes is
// the one the driver reads. The dial script of `chat` (ppp) runs against the port as a real
// dialler would.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <cstring>
#include <cstdio>
#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hardware/modem/modem.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_io.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/telephony/ril.h"
#include "platform/telephony/ril_codes.h"
#include "platform/telephony/ril_records.h"
#include "platform/testing/testing.h"
#include "radio/ril/driver/tests/link_harness.h"
#include "radio/ril/host/registry_settings.h"
#include "radio/ril/in_process/in_process_device.h"
#include "radio/tools/tetherd/at_commands.h"
#include "radio/tools/tetherd/tether.h"

extern char** environ;

namespace tetherd {
namespace {

using platform::serial::FarEnd;
using ril::harness::kLongWait;

void SetDword(const char16_t* key, const char16_t* name, DWORD value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
  RegSetValueEx(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(k);
}
void SetString(const char16_t* key, const char16_t* name, const std::u16string& value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
  RegSetValueEx(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                static_cast<DWORD>((value.size() + 1) * 2));
  RegCloseKey(k);
}
std::optional<DWORD> GetDword(const char16_t* key, const char16_t* name) {
  HKEY k = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return std::nullopt;
  DWORD value = 0, size = sizeof value, type = 0;
  LONG rc = RegQueryValueEx(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  return value;
}

// Switches the radio on through the program's own client.
class EquipmentOn : public radio::tools::BB_CRilCmd {
 public:
  using BB_CRilCmd::BB_CRilCmd;
  platform::RilHresult Execute() {
    return Run([](platform::HRIL ril) { return platform::RIL_SetEquipmentState(ril, ril::kEquipmentStateFull); }, kLongWait);
  }
};

struct Seen {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<bool> link;
  int remote_disconnects = 0;
  int no_channel = 0;
  std::vector<uint32_t> ready;
  int hangups = 0;
};

class TetherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDword(u"Drivers\\BuiltIn\\RIL", u"EnableACI", 1);
    // Commands during the data call interrupt it at once (no quiet time before the escape).
    SetDword(u"Software\\Microsoft\\RIL", u"DataModeCmdDelay", 20);
    SetString(kTetherdKey, u"PDP", u"COM");
    SetDword(u"Comm\\Cellular\\RIL", u"Contexts", 3);
    SetString(kTetherdKey, u"Model", u"Tetherphone");
    computer_ = FarEnd::Create(u"COM5");
    ASSERT_NE(computer_, nullptr);
    for (int n = 1; n <= 3; ++n) {
      channels_.push_back(FarEnd::Create(u"COM" + platform::ToUtf16(std::to_string(n))));
      ASSERT_NE(channels_.back(), nullptr);
    }
  }

  // Starts modem, driver and program; `scenario` holds the modem's rules from its start.
  void Start(bool launched = false, std::string_view scenario = {}) {
    modem_ = std::make_unique<modem::Modem>(ril::harness::ModemLine(link_));
    modem_->WithInterpreter([](modem::Interpreter& i) { i.set_escape_guard_ms(0); });
    if (!scenario.empty()) {
      int bad = 0;
      ASSERT_TRUE(modem_->LoadScenario(scenario, bad)) << bad;
    }
    modem_->Start();
    driver_ = std::make_unique<ril::RilDriver>(std::make_shared<ril::RegistrySettings>(),
                                               std::make_unique<ril::harness::LinkPort>(link_),
                                               ril::harness::QuickPollTiming());
    ASSERT_TRUE(driver_->StartInit());
    ASSERT_TRUE(driver_->WaitForReadyState(ril::kReadyInitialised, kLongWait));
    device_io_ = std::make_shared<ril::InProcessRilDevice>(*driver_);
    platform::RIL_SetDeviceIo(device_io_);
    TetherHooks hooks;
    hooks.link = [this](bool up) { Note([&] { seen_.link.push_back(up); }); };
    hooks.remote_disconnect = [this] { Note([&] { ++seen_.remote_disconnects; }); };
    hooks.no_channel = [this] { Note([&] { ++seen_.no_channel; }); };
    hooks.radio_ready = [this](uint32_t bits) { Note([&] { seen_.ready.push_back(bits); }); };
    hooks.hung_up = [this] { Note([&] { ++seen_.hangups; }); };
    tether_ = std::make_unique<Tether>(hooks);
    tether_->launched = launched;
    ASSERT_EQ(tether_->radio.Init(0x80810000), 0);
    EquipmentOn on(tether_->radio);
    ASSERT_EQ(on.Execute(), 1);
    ASSERT_NE(tether_->pc.OpenPort(u"COM5:", CBR_115200), nullptr);
  }

  void TearDown() override {
    tether_.reset();
    platform::RIL_SetDeviceIo(nullptr);
    if (driver_) driver_->Stop();
    if (modem_) modem_->Stop();
    channels_.clear();
    computer_.reset();
    platform::reg::CloseStore();
  }

  template <typename F>
  void Note(F change) {
    {
      std::lock_guard lock(seen_.mutex);
      change();
    }
    seen_.cv.notify_all();
  }

  // Reads from a far end until `expected` has come (or the wait ends); returns what came.
  static std::string ReadUntil(FarEnd& end, std::string_view expected) {
    std::string got;
    while (got.find(expected) == std::string::npos) {
      std::string more = end.Read(kLongWait);
      if (more.empty()) break;
      got += more;
    }
    return got;
  }
  std::string Ask(std::string_view line, std::string_view until) {
    EXPECT_TRUE(computer_->Write(line));
    return ReadUntil(*computer_, until);
  }

  bool Sent(const std::string& line) {
    auto t = modem_->Transcript();
    return std::find(t.begin(), t.end(), line) != t.end();
  }
  bool SentPrefix(const std::string& prefix) {
    for (const std::string& line : modem_->Transcript()) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  std::string Log() {
    auto path = platform::Device::Current().MapPath(u"\\Temp\\Tetherd.log");
    std::ifstream in(*path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  platform::testing::TestDevice device_;
  std::unique_ptr<FarEnd> computer_;
  std::vector<std::unique_ptr<FarEnd>> channels_;
  modem::Link link_;
  std::unique_ptr<modem::Modem> modem_;
  std::unique_ptr<ril::RilDriver> driver_;
  std::shared_ptr<ril::InProcessRilDevice> device_io_;
  std::unique_ptr<Tether> tether_;
  Seen seen_;
};

TEST_F(TetherTest, CommandLinesInNormalMode) {
  Start();
  struct Row {
    const char* legend;
    std::string line;
    std::string answer;
  };
  const std::vector<Row> rows = {
      {"bare AT", "AT\r", "\r\nOK\r\n"},
      {"only CR", "\r", "\r\nOK\r\n"},
      {"ATZ", "ATZ\r", "\r\nOK\r\n"},
      {"ATD without T does not dial", "ATD*99#\r", "\r\nOK\r\n"},
      {"chained commands stop here", "AT+CSQ;+CFUN=0\r", "\r\nERROR\r\n"},
      {"a PIN the driver refuses as raw text", "AT+CPIN=\"1234\"\r", "4\r"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Ask(row.line, row.answer), row.answer) << row.legend;
  }
  // Dropped lines answer nothing: the next answer is that of the next line.
  ASSERT_TRUE(computer_->Write("hello\r"));
  ASSERT_TRUE(computer_->Write(std::string("\x01\x02\xff\0\r", 5)));
  ASSERT_TRUE(computer_->Write(std::string(300, 'A') + "T+CSQ\r"));
  EXPECT_EQ(Ask("AT\r", "\r\nOK\r\n"), "\r\nOK\r\n");
  // A line sent a character at a time, as diallers do.
  for (char c : std::string("ATZ\r")) ASSERT_TRUE(computer_->Write(std::string(1, c)));
  EXPECT_EQ(ReadUntil(*computer_, "\r\nOK\r\n"), "\r\nOK\r\n");

  // Forwarded upper-cased, the modem's answer passed through without the driver's terminator.
  // The driver's text as it stands (its result codes are numeric: "0" is OK).
  std::string answer = Ask("at+cgmi\r", "0\r");
  EXPECT_NE(answer.find("Simulated"), std::string::npos) << answer;
  EXPECT_EQ(answer.find('\0'), std::string::npos);
  EXPECT_TRUE(Sent("AT+CGMI"));
  // Two lines in one read are two commands; the second is not on the list and stays here.
  std::string two = Ask("AT+CREG?\rAT+CFUN=0\r", "\r\nOK\r\n");
  EXPECT_NE(two.find("+CREG:"), std::string::npos) << two;
  EXPECT_EQ(two.rfind("\r\nOK\r\n"), two.size() - 6) << two;
  EXPECT_TRUE(Sent("AT+CREG?"));
  EXPECT_FALSE(Sent("AT+CFUN=0"));
  EXPECT_FALSE(SentPrefix("AT+CSQ;"));
  EXPECT_FALSE(SentPrefix("AT+CPIN=\"1234"));
  // The log holds the exchange, the PIN masked.
  std::string log = Log();
  EXPECT_NE(log.find("at+cgmi\r"), std::string::npos);
  EXPECT_NE(log.find("AT+CPIN"), std::string::npos);
  EXPECT_EQ(log.find("1234"), std::string::npos);
}

TEST_F(TetherTest, LaunchedModeAnswersLocally) {
  Start(true);
  EXPECT_EQ(Ask("AT+GMI\r", "OK\r\n"), "ZYL\r\nOK\r\n");
  EXPECT_EQ(Ask("AT+GMM\r", "OK\r\n"), "Tetherphone\r\nOK\r\n");
  EXPECT_EQ(Ask("AT+CGDCONT=1,\"IP\",\"apn.Home\"\r", "OK\r\n"), "\r\nOK\r\n");
  EXPECT_FALSE(SentPrefix("AT+CGDCONT"));
  {
    std::lock_guard lock(tether_->context_lock);
    EXPECT_TRUE(tether_->pc_context_given);
    EXPECT_EQ(tether_->pc_context.context_id, 1u);
    EXPECT_EQ(platform::ToUtf8(tether_->pc_context.access_point), "apn.Home");
  }
  EXPECT_EQ(Ask("AT+CGDCONT=1,\"IP\",\"" + std::string(40, 'a') + "\"\r", "\r\n"), "\r\nERROR\r\n");
  // The capability request the driver does not serve.
  EXPECT_EQ(Ask("AT+GCAP\r", "\r\n"), "\r\nERROR\r\n");
  std::string signal = Ask("AT+CSQ\r", "OK\r\n");
  EXPECT_TRUE(signal.size() > 6 && signal.find(',') != std::string::npos && signal.rfind("\r\nOK\r\n") == signal.size() - 6)
      << signal;
  EXPECT_FALSE(SentPrefix("AT+GMI"));
  // The revision from the board's version block, the battery from the power status.
  platform::SetKernelIoHandler(kIoctlVersionBlock, [](DWORD, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                                                      LPDWORD returned) -> BOOL {
    if (in_size != 2 || *static_cast<uint16_t*>(in) != 0x1000 || out_size != 260) return FALSE;
    auto* block = static_cast<char16_t*>(out);
    const char16_t revision[] = u"ZYL-1.02.03-build7";  // longer than the 15 characters kept
    std::memcpy(block + 22, revision, sizeof revision);
    *returned = 260;
    return TRUE;
  });
  EXPECT_EQ(Ask("AT+GMR\r", "OK\r\n"), "ZYL-1.02.03-bui\r\nOK\r\n");
  platform::SetKernelIoHandler(kIoctlVersionBlock, {});
  std::string battery = Ask("AT+CBC\r", "OK\r\n");
  EXPECT_NE(battery.find(','), std::string::npos) << battery;
  EXPECT_EQ(battery.rfind("\r\nOK\r\n"), battery.size() - 6) << battery;
}

// ATDT*99***3#, the third channel's port busy: the second is taken and dialled as *99***2#.
// CONNECT, the relay both ways byte for byte ("+++" inside other bytes is data), then the
// computer's "+++" hangs up.
TEST_F(TetherTest, PacketDialRelaysAndHangsUpOnTheExactEscape) {
  Start();
  radio::tools::BB_CComm busy;
  ASSERT_NE(busy.OpenPort(u"COM3:", CBR_115200), nullptr);
  EXPECT_EQ(Ask("ATDT*99***3#\r", "\r\nCONNECT\r\n"), "\r\nCONNECT\r\n");
  EXPECT_TRUE(SentPrefix("AT+CGDCONT=2,"));
  EXPECT_TRUE(Sent("ATD*99***2#"));
  EXPECT_EQ(tether_->channel_id, 2u);
  EXPECT_EQ(GetDword(kTetherdKey, u"ChannelID"), 2u);
  EXPECT_EQ(GetDword(kTetherdKey, u"Connected"), 1u);
  EXPECT_TRUE(tether_->pc.InDataMode());

  FarEnd& network = *channels_[1];
  std::string up;
  for (int i = 0; i < 256; ++i) up.push_back(static_cast<char>(i));
  up += "a+++b";
  ASSERT_TRUE(computer_->Write(up));
  EXPECT_EQ(ReadUntil(network, up), up);
  std::string down = "\x7e\xff\x03\xc0\x21" + std::string("\0\r\n+++ATH\r", 10);
  ASSERT_TRUE(network.Write(down));
  EXPECT_EQ(ReadUntil(*computer_, down), down);
  // "ATH0\r\n" is 6 bytes: data too.
  ASSERT_TRUE(computer_->Write("ATH0\r\n"));
  EXPECT_EQ(ReadUntil(network, "ATH0\r\n"), "ATH0\r\n");

  EXPECT_EQ(Ask("+++", "\r\n"), "\r\nOK\r\n");
  EXPECT_FALSE(tether_->pc.InDataMode());
  EXPECT_TRUE(Sent("AT+CGACT=0,2"));
  EXPECT_FALSE(GetDword(kTetherdKey, u"ChannelID"));
  EXPECT_FALSE(GetDword(kTetherdKey, u"Connected"));
  EXPECT_FALSE(tether_->data.IsOpen());
  {
    // The controller hears of it after the answer.
    std::unique_lock lock(seen_.mutex);
    EXPECT_TRUE(seen_.cv.wait_for(lock, std::chrono::milliseconds(kLongWait), [&] { return seen_.link.size() == 2; }));
    EXPECT_EQ(seen_.link, (std::vector<bool>{true, false}));
  }
  // The radio's report for the context after the local hang-up does not stop the service;
  // one for another context, or another state, never counts; a later one is the network's.
  const uint32_t ended[] = {2, 0};
  const uint32_t other[] = {1, 0};
  const uint32_t up_state[] = {2, 1};
  tether_->radio.DeliverNotification(kNotifyDataChannelState, ended, sizeof ended);
  tether_->radio.DeliverNotification(kNotifyDataChannelState, other, sizeof other);
  tether_->radio.DeliverNotification(kNotifyDataChannelState, up_state, sizeof up_state);
  {
    std::lock_guard lock(seen_.mutex);
    EXPECT_EQ(seen_.remote_disconnects, 0);
  }
  tether_->radio.DeliverNotification(kNotifyDataChannelState, ended, sizeof ended);
  {
    std::lock_guard lock(seen_.mutex);
    EXPECT_EQ(seen_.remote_disconnects, 1);
  }
  // A disconnect report asks the radio for the activated contexts; none is left.
  const uint32_t reason[] = {2};
  tether_->radio.DeliverNotification(0x00010003, reason, sizeof reason);
  std::unique_lock lock(seen_.mutex);
  EXPECT_TRUE(seen_.cv.wait_for(lock, std::chrono::milliseconds(kLongWait), [&] { return seen_.link.size() == 3; }));
  EXPECT_EQ(seen_.link, (std::vector<bool>{true, false, false}));
  EXPECT_TRUE(Sent("AT+CGACT?"));
}

// The network ends the call (the modem's NO CARRIER): the radio's disconnect report, then the
// activated-context list, tell the controller that the link is down.
TEST_F(TetherTest, ANetworkHangupEndsTheLink) {
  Start();
  EXPECT_EQ(Ask("ATDT*99***1#\r", "\r\nCONNECT\r\n"), "\r\nCONNECT\r\n");
  ASSERT_TRUE(modem_->WaitOnline(true, kLongWait));
  modem_->HangUpData();
  std::unique_lock lock(seen_.mutex);
  EXPECT_TRUE(seen_.cv.wait_for(lock, std::chrono::milliseconds(kLongWait), [&] { return seen_.link.size() >= 2; }));
  ASSERT_GE(seen_.link.size(), 2u);
  EXPECT_TRUE(seen_.link.front());
  EXPECT_FALSE(seen_.link.back());
}

// ATDT*99#1 does not end in '#': a circuit-switched data call of that text on "<PDP>9:", with the
// default bearer set and voice call waiting asked for (to be switched off for the call).
TEST_F(TetherTest, ACircuitDialSetsTheBearerAndDialsTheText) {
  auto port9 = FarEnd::Create(u"COM9");
  ASSERT_NE(port9, nullptr);
  // The network refuses the call, so that the dial ends at once.
  Start(false, "on ATD*99#1 error\n");
  EXPECT_EQ(Ask("ATDT*99#1\r", "\r\n"), "\r\nERROR\r\n");
  EXPECT_TRUE(SentPrefix("AT+CBST=7,0,1"));
  EXPECT_TRUE(SentPrefix("AT+CCWA"));
  EXPECT_TRUE(SentPrefix("ATD*99#1"));
  EXPECT_FALSE(SentPrefix("AT+CGDCONT"));
  EXPECT_EQ(tether_->channel_id, 0u);
  EXPECT_EQ(tether_->channel_index, 3u);
  EXPECT_EQ(tether_->radio.ContextSetState(), 2u);
}

TEST_F(TetherTest, ADialTheRadioRejectsLeavesNoChannelId) {
  Start(false, "on ATD*99***3# error\n");
  SetDword(kTetherdKey, u"ChannelID", 7);
  EXPECT_EQ(Ask("ATDT*99***1#\r", "\r\n"), "\r\nERROR\r\n");
  EXPECT_TRUE(Sent("ATD*99***3#"));
  EXPECT_FALSE(GetDword(kTetherdKey, u"ChannelID"));
  EXPECT_FALSE(GetDword(kTetherdKey, u"Connected"));
  EXPECT_FALSE(tether_->pc.InDataMode());
}

// Without a `PDP` prefix the channel is the driver's to name, and Radiolink does not answer
// the free-channel query: every packet dial fails with the warning.
TEST_F(TetherTest, WithoutAPrefixAPacketDialFindsNoChannel) {
  SetString(kTetherdKey, u"PDP", u"");
  Start();
  EXPECT_EQ(Ask("ATDT*99#\r", "\r\n"), "\r\nERROR\r\n");
  EXPECT_FALSE(SentPrefix("ATD"));
  // The driver's 0 at its start is "none".
  EXPECT_EQ(GetDword(kTetherdKey, u"ChannelID").value_or(0), 0u);
  std::lock_guard lock(seen_.mutex);
  EXPECT_EQ(seen_.no_channel, 1);
}

// The preset access point goes into the context the dial sets, unless the computer gave one;
// with `Multi-NAI` each dial marks `TetherdDUN`.
TEST_F(TetherTest, ThePresetAccessPointAndMultiNaiGoIntoTheDial) {
  Start();
  {
    std::lock_guard lock(tether_->context_lock);
    tether_->preset_apn = u"apn.example";
  }
  tether_->multi_nai = true;
  EXPECT_EQ(Ask("ATDT*99***1#\r", "\r\nCONNECT\r\n"), "\r\nCONNECT\r\n");
  EXPECT_TRUE(SentPrefix("AT+CGDCONT=3,\"IP\",\"apn.example\""));
  EXPECT_EQ(GetDword(kTetherdKey, u"TetherdDUN"), 1u);
  EXPECT_EQ(Ask("+++", "\r\n"), "\r\nOK\r\n");
  std::lock_guard lock(seen_.mutex);
  EXPECT_EQ(seen_.hangups, 1);
}

// In Bluetooth mode the platform's dial-up profile placed the call: once the phone's own data
// link is up, a hang-up ends context 1 and the call.
TEST_F(TetherTest, ABluetoothHangupEndsContextOneAndTheCall) {
  Start();
  tether_->bluetooth_mode = true;
  EXPECT_FALSE(tether_->radio.Hangup());
  EXPECT_FALSE(SentPrefix("AT+CGACT=0,1"));
  EXPECT_FALSE(SentPrefix("ATH") || SentPrefix("AT+CHUP"));
  tether_->phone_data_link = true;
  tether_->radio.Hangup();
  EXPECT_TRUE(SentPrefix("AT+CGACT=0,1"));
  EXPECT_TRUE(SentPrefix("ATH") || SentPrefix("AT+CHUP"));
}

// The radio's ready state goes to the controller as its bits 0x2 and 0x8; a radio that went
// away reads 0, one that came back is asked for its state.
TEST_F(TetherTest, TheRadiosReadyStateReachesTheController) {
  Start();
  {
    std::lock_guard lock(seen_.mutex);
    seen_.ready.clear();
  }
  ril::RilReadyStateRecord record;
  record.ready_state = 0x1F;
  tether_->radio.DeliverNotification(0x00800001, &record, sizeof record);
  record.params = 0;
  tether_->radio.DeliverNotification(0x00800001, &record, sizeof record);
  tether_->radio.DeliverNotification(0x00800001, &record, 8);
  const uint32_t gone = 0, back = 1;
  tether_->radio.DeliverNotification(0x00800002, &gone, sizeof gone);
  {
    std::lock_guard lock(seen_.mutex);
    EXPECT_EQ(seen_.ready, (std::vector<uint32_t>{0xA, 0}));
  }
  tether_->radio.DeliverNotification(0x00800002, &back, sizeof back);
  std::unique_lock lock(seen_.mutex);
  EXPECT_TRUE(seen_.cv.wait_for(lock, std::chrono::milliseconds(kLongWait), [&] { return seen_.ready.size() >= 3; }));
  ASSERT_GE(seen_.ready.size(), 3u);
  EXPECT_EQ(seen_.ready[2] & ~0xAu, 0u);
}

// The data phase: PPP's LCP and IPCP negotiation frames, built by scapy and framed as
// asynchronous HDLC, cross the relay both ways byte for byte. A pppd pair would need /dev/ppp,
// which this kernel does not give (the reason is printed).
TEST_F(TetherTest, HdlcFramedLcpAndIpcpCrossTheRelayByteForByte) {
  int status = -1;
  const std::string lines = platform::testing::RunCommand("/usr/bin/python3 " TETHERD_PPP_FRAMES " 2>&1", &status);
  if (status != 0 && lines.find("No module named 'scapy'") != std::string::npos) {
    GTEST_SKIP() << "scapy (package python3-scapy) is not installed";
  }
  ASSERT_EQ(status, 0) << lines;
  const int ppp = open("/dev/ppp", O_RDWR);
  if (ppp < 0) {
    std::printf("pppd pair skipped: /dev/ppp: %s\n", std::strerror(errno));
  } else {
    close(ppp);
  }
  Start();
  EXPECT_EQ(Ask("ATDT*99***1#\r", "\r\nCONNECT\r\n"), "\r\nCONNECT\r\n");
  FarEnd& network = *channels_[tether_->channel_id - 1];
  int frames = 0;
  // The frames are the script's "up HEX" and "down HEX" lines; scapy may warn on the same
  // output (an interface of another test that went away while it looked).
  std::istringstream in(lines);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string direction, hex;
    if (!(fields >> direction >> hex) || (direction != "up" && direction != "down")) continue;
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    FarEnd& from = direction == "up" ? *computer_ : network;
    FarEnd& to = direction == "up" ? network : *computer_;
    ASSERT_TRUE(from.Write(bytes));
    EXPECT_EQ(ReadUntil(to, bytes), bytes) << direction << " " << hex;
    ++frames;
  }
  EXPECT_EQ(frames, 6);
  EXPECT_TRUE(tether_->pc.InDataMode());
}

// The dial script of chat, as a computer's dial-up networking sends it, against the port.
TEST_F(TetherTest, ChatRunsItsDialScriptToConnect) {
  if (access("/usr/sbin/chat", X_OK) != 0) GTEST_SKIP() << "chat (package ppp) is not installed";
  Start();
  // chat reads its stdin blocking; the far end is not used while it runs.
  const int flags = fcntl(computer_->fd(), F_GETFL);
  ASSERT_EQ(fcntl(computer_->fd(), F_SETFL, flags & ~O_NONBLOCK), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, computer_->fd(), 0);
  posix_spawn_file_actions_adddup2(&actions, computer_->fd(), 1);
  const char* argv[] = {"chat", "-v", "-s", "-t", "60", "", "AT", "OK", "ATE0V1", "OK", "AT&FE0V1&D2&C1S0=0", "OK",
                        "ATDT*99***1#", "CONNECT", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, "/usr/sbin/chat", &actions, nullptr, const_cast<char* const*>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  fcntl(computer_->fd(), F_SETFL, flags);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(Sent("ATD*99***3#"));
  EXPECT_TRUE(tether_->pc.InDataMode());
  EXPECT_EQ(GetDword(kTetherdKey, u"ChannelID"), 3u);
  ASSERT_TRUE(computer_->Write("ATH\r"));
  std::string rest = ReadUntil(*computer_, "\r\nOK\r\n");
  EXPECT_NE(rest.find("\r\nOK\r\n"), std::string::npos) << rest;
  EXPECT_FALSE(tether_->pc.InDataMode());
}

}  // namespace
}  // namespace tetherd
