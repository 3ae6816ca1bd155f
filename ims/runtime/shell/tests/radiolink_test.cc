// The shell's RIL control over the real driver: devmgr loads Radiolink, the simulated modem
// serves COM6's far end with its ISIM and packet-data contexts, and the shell reaches the driver
// through the RIL proxy as on the device. Covered: the ISIM read (identities in their TLV form),
// IMS AKA whose RES and AUTS agree with osmo-auc-gen (Debian libosmocore-utils), the 10 s time-out
// of a card without ISIM and of an authentication the modem leaves unanswered, the context list
// with its reversed address and the engine's resulting address (a loopback one the host can bind),
// the activation list, and a synchronous command from inside a notification callback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hardware/modem/host/com_line.h"
#include "hardware/modem/isim.h"
#include "hardware/modem/modem.h"
#include "ims/runtime/shell/apn.h"
#include "ims/runtime/shell/host_services.h"
#include "ims/runtime/shell/log.h"
#include "ims/runtime/shell/platform.h"
#include "ims/runtime/shell/ril_ctrl.h"
#include "platform/devices/devices.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/telephony/ril.h"
#include "platform/testing/testing.h"

namespace ims::shell {
namespace {

std::string HexOf(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0xF]);
  }
  return out;
}

std::optional<std::string> BytesOf(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const std::string pair(hex.substr(i, 2));
    char* end = nullptr;
    const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
    if (end != pair.c_str() + 2) return std::nullopt;
    out.push_back(static_cast<char>(v));
  }
  return out;
}

// ---- the booted device ----------------------------------------------------------------------

class Process {
 public:
  explicit Process(const char16_t* image) {
    ok_ = CreateProcess(image, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info_) != FALSE;
  }
  ~Process() {
    if (!ok_) return;
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
      ::kill(static_cast<pid_t>(info_.dwProcessId), SIGTERM);
      if (WaitForSingleObject(info_.hProcess, 10000) == WAIT_TIMEOUT) {
        TerminateProcess(info_.hProcess, 9);
        WaitForSingleObject(info_.hProcess, 20000);
      }
    }
    CloseHandle(info_.hProcess);
    if (info_.hThread) CloseHandle(info_.hThread);
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  PROCESS_INFORMATION info_{};
};

void SetDword(const char16_t* key_path, const char16_t* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, key_path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

std::string RunTool(const std::string& command) { return platform::testing::RunCommand(command + " 2>&1"); }
std::string Field(const std::string& output, const std::string& field) {
  const size_t at = output.find("\n" + field + ":\t");
  if (at == std::string::npos) return {};
  const size_t begin = at + field.size() + 3;
  return output.substr(begin, output.find('\n', begin) - begin);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class ShellRadiolinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(RADIOLINK_REG, &error), ERROR_SUCCESS) << error.message;
    for (const char16_t* name : {u"CPINPollInterval", u"IndicationSettleTime", u"IndicationPollInterval",
                                 u"PhonebookPollInterval"}) {
      SetDword(u"Software\\Microsoft\\RIL", name, 50);
    }
    // The data-mode loop looks for commands every 20 ms.
    SetDword(u"Software\\Microsoft\\RIL", u"DataModeCmdDelay", 20);
    far_end_ = platform::serial::FarEnd::Create(u"COM6");
    ASSERT_TRUE(far_end_);
    modem_ = std::make_unique<modem::Modem>(modem::ComLine(far_end_, std::make_shared<std::atomic<bool>>(false)));
    modem_->WithInterpreter([](modem::Interpreter& i) {
      i.set_escape_guard_ms(0);
      i.isim().impi = "alice@ims.example";
      i.isim().domain = "ims.example";
      i.isim().impu = "sip:alice@ims.example";
    });
    modem_->Start();
    devmgr_ = std::make_unique<Process>(u"devmgr.exe");
    ASSERT_TRUE(devmgr_->ok());
    ASSERT_TRUE(WaitForLog("Radiolink: ready")) << Log();
    SetLogEnabled(1);
    // devmgr names the device once the driver's start has returned.
    ASSERT_TRUE(WaitForDevice()) << Log();
    owned_link_ = MakeProxyRilLink();
    ril_ = std::make_unique<RILCtrl>(*owned_link_);
    ASSERT_TRUE(ril_->Initialized());
    isim_ = std::make_unique<ISIM>(*ril_);
  }
  void TearDown() override {
    isim_.reset();
    ril_.reset();
    owned_link_.reset();
    SetLogEnabled(0);
    devmgr_.reset();
    if (modem_) modem_->Stop();
    modem_.reset();
    far_end_.reset();
    platform::reg::CloseStore();
  }

  std::string Log() const {
    std::ifstream in(device_.Folder() / "debug.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool WaitForLog(const std::string& fragment) const {
    for (int i = 0; i < 1500; ++i) {
      if (Log().find(fragment) != std::string::npos) return true;
      Sleep(20);
    }
    return false;
  }
  static bool WaitForDevice() {
    for (int i = 0; i < 1500; ++i) {
      HANDLE h = CreateFile(u"RIL1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return true;
      }
      Sleep(20);
    }
    return false;
  }
  std::string Captured() const {
    std::string out;
    for (const std::string& line : capture_.Lines()) out += line + "\n";
    return out;
  }
  bool Sent(const std::string& line) {
    const auto t = modem_->Transcript();
    return std::find(t.begin(), t.end(), line) != t.end();
  }
  size_t SentCount(const std::string& prefix) {
    const auto t = modem_->Transcript();
    return static_cast<size_t>(std::count_if(t.begin(), t.end(), [&](const std::string& line) {
      return line.compare(0, prefix.size(), prefix) == 0;
    }));
  }
  // Runs `work` under a manual clock: once `answered` holds (real time, bounded) and the worker
  // waits, the clock passes the shell's 10 s time-out.
  template <typename Work, typename Answered>
  auto PastTimeout(Work work, Answered answered) {
    platform::ManualClock clock;
    std::promise<DWORD> thread_id;
    auto id = thread_id.get_future();
    auto done = std::async(std::launch::async, [&] {
      thread_id.set_value(GetCurrentThreadId());
      return work();
    });
    const DWORD tid = id.get();
    bool ready = false;
    for (int i = 0; i < 1500 && !(ready = answered()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(ready);
    const uint64_t start = platform::MonotonicMs();
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      if (platform::testing::WaitUntilBlocked(tid)) clock.Advance(RILCtrl::kWaitMs);
      done.wait_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(platform::MonotonicMs() - start, RILCtrl::kWaitMs);
    return done.get();
  }

  platform::testing::TestDevice device_;
  std::shared_ptr<platform::serial::FarEnd> far_end_;
  std::unique_ptr<modem::Modem> modem_;
  std::unique_ptr<Process> devmgr_;
  platform::DebugCapture capture_;
  std::unique_ptr<RilLink> owned_link_;
  std::unique_ptr<RILCtrl> ril_;
  std::unique_ptr<ISIM> isim_;
};

TEST_F(ShellRadiolinkTest, IsimReadStoresTheThreeIdentities) {
  ASSERT_EQ(GetISIMInformation(ril_.get()), S_OK) << Captured();
  const IsimBlock block = isim_->GetParameters();
  EXPECT_EQ(block.isimPresent, 1u);
  EXPECT_STREQ(block.privateId, "alice@ims.example");
  EXPECT_STREQ(block.homeDomain, "ims.example");
  EXPECT_STREQ(block.publicIds[0], "sip:alice@ims.example");
  EXPECT_EQ(block.publicIdCount, 1u);
  // The sizes the GET RESPONSE answers gave: 19 and 13 bytes, a 64-byte record.
  EXPECT_EQ(ril_->EFSize(0), 19u);
  EXPECT_EQ(ril_->EFSize(1), 13u);
  EXPECT_EQ(ril_->EFSize(2), 64u);
  for (const char* line : {"AT+ISIMS", "AT+ISIMR=192,1,0,0,15", "AT+ISIMR=192,2,0,0,15", "AT+ISIMR=192,3,0,0,15",
                           "AT+ISIMR=176,1,0,0,19", "AT+ISIMR=176,2,0,0,13", "AT+ISIMR=178,3,1,4,64"}) {
    EXPECT_TRUE(Sent(line)) << line;
  }
  EXPECT_TRUE(capture_.Contains("[Sigcore] RILCtrl: RIL_ResultCallback(): ISIMEF0: alice@ims.example"));
}

// File answers the read refuses: another tag than 0x80, an empty value, an error status.
TEST_F(ShellRadiolinkTest, IsimReadFailsOnABadFileAnswer) {
  struct Case {
    const char* name;
    const char* answer;
  };
  const Case cases[] = {
      {"tag 0x81", "\r\n+ISIMR: 144,0,81116C69636540696D732E6578616D706C6500\r\n\r\nOK\r\n"},
      {"empty value", "\r\n+ISIMR: 144,0,8000\r\n\r\nOK\r\n"},
      {"status words only", "\r\n+ISIMR: 106,130\r\n\r\nOK\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.Clear();
    modem_->WithInterpreter([&](modem::Interpreter& i) {
      i.AddRule({"AT+ISIMR=176,1,", modem::Interpreter::Rule::Kind::kReply, c.answer, 0, true});
    });
    EXPECT_EQ(GetISIMInformation(ril_.get()), E_FAIL);
    EXPECT_TRUE(capture_.Contains("[Sigcore] RILCtrl: ISIMEF0(): Read from EF 0 failed")) << Captured();
    EXPECT_TRUE(capture_.Contains("[Sigcore] Platform - GetISIMInformation(): ISIMEF0() failed"));
    EXPECT_FALSE(capture_.Contains("ISIMEF1(): Waiting"));  // the read stops there
  }
}

TEST_F(ShellRadiolinkTest, NoIsimTimesOutAfterTenSeconds) {
  modem_->WithInterpreter([](modem::Interpreter& i) { i.isim().present = false; });
  capture_.Clear();
  // The zero answer comes, and the wait still ends by its time-out.
  EXPECT_EQ(PastTimeout([&] { return GetISIMInformation(ril_.get()); },
                        [&] { return capture_.Contains("[Sigcore] RILCtrl: RIL_ResultCallback() END"); }),
            E_FAIL);
  EXPECT_TRUE(capture_.Contains("Sigcore] RILCtrl: QueryISIM(): QueryISIM command timeout"));
  EXPECT_TRUE(capture_.Contains("[Sigcore] Platform - GetISIMInformation(): QueryISIM() failed"));
  EXPECT_FALSE(Sent("AT+ISIMR=192,1,0,0,15"));
  EXPECT_EQ(isim_->GetParameters().isimPresent, 0u);
}

AkaChallenge ChallengeOf(const std::string& rand_hex, const std::string& autn_hex) {
  AkaChallenge c{};
  const std::string rand = *BytesOf(rand_hex), autn = *BytesOf(autn_hex);
  c.rand.length = static_cast<uint32_t>(rand.size());
  c.autn.length = static_cast<uint32_t>(autn.size());
  std::memcpy(c.rand.data, rand.data(), rand.size());
  std::memcpy(c.autn.data, autn.data(), autn.size());
  return c;
}

TEST_F(ShellRadiolinkTest, AkaAgreesWithOsmoAucGen) {
  // A RAND whose RES holds a zero byte: the RES is taken by its length, not as text.
  const modem::Block16 k = modem::IsimCard{}.k, opc = modem::IsimCard{}.opc;
  modem::Block16 rand{};
  for (int seed = 0; seed < 4096; ++seed) {
    rand[0] = static_cast<uint8_t>(seed);
    rand[1] = static_cast<uint8_t>(seed >> 8);
    const auto out = modem::Milenage(k, opc, rand, {}, {0x80, 0x00});
    if (std::find(out.res.begin(), out.res.end(), 0) != out.res.end() && out.res[7] != 0) break;
  }
  const std::string rand_hex = Lower(HexOf(rand.data(), rand.size()));
  const std::string key = " -3 -a milenage -k " + Lower(HexOf(k.data(), 16)) + " -o " + Lower(HexOf(opc.data(), 16)) +
                          " -r " + rand_hex;
  const std::string gen = RunTool("osmo-auc-gen" + key + " -s 77 -f 8000");
  const std::string res = Field(gen, "RES");
  ASSERT_EQ(res.size(), 16u) << gen;
  bool zero = false;
  for (size_t i = 0; i < res.size(); i += 2) zero = zero || res.compare(i, 2, "00") == 0;
  ASSERT_TRUE(zero) << res;
  const AkaChallenge challenge = ChallengeOf(rand_hex, Field(gen, "AUTN"));

  AkaResponse response{};
  ASSERT_EQ(isim_->RunAKAProcedure(challenge, &response), S_OK);
  EXPECT_EQ(response.status, AKA_SUCCESS) << Captured();
  EXPECT_EQ(Lower(HexOf(response.res.data, response.res.length)), res);
  EXPECT_EQ(response.ck.length, 0u);
  EXPECT_EQ(response.ik.length, 0u);
  EXPECT_TRUE(capture_.Contains("[Sigcore] RILCtrl - First byte contains 0XDB, should return AKA success"));

  // The same challenge again: the card's SQN is 77, so a synchronisation failure whose AUTS
  // osmo-auc-gen resolves to that SQN.
  ASSERT_EQ(isim_->RunAKAProcedure(challenge, &response), S_OK);
  ASSERT_EQ(response.status, AKA_SQNERROR) << Captured();
  ASSERT_EQ(response.auts.length, 14u);
  EXPECT_EQ(response.res.length, 0u);
  const std::string resync = RunTool("osmo-auc-gen" + key + " -A " + Lower(HexOf(response.auts.data, 14)));
  EXPECT_EQ(Field(resync, "SQN.MS"), "77") << resync;

  // After a success, an authentication that the modem leaves unanswered is not one.
  const std::string next = RunTool("osmo-auc-gen" + key + " -s 78 -f 8000");
  ASSERT_EQ(isim_->RunAKAProcedure(ChallengeOf(rand_hex, Field(next, "AUTN")), &response), S_OK);
  ASSERT_EQ(response.status, AKA_SUCCESS);
  modem_->WithInterpreter([](modem::Interpreter& i) {
    i.AddRule({"AT+ISIMA", modem::Interpreter::Rule::Kind::kSilence, "", 0, false});
  });
  const std::string last = RunTool("osmo-auc-gen" + key + " -s 79 -f 8000");
  const size_t sent = SentCount("AT+ISIMA=");
  EXPECT_EQ(PastTimeout([&] { return isim_->RunAKAProcedure(ChallengeOf(rand_hex, Field(last, "AUTN")), &response); },
                        [&] { return SentCount("AT+ISIMA=") > sent; }),
            S_OK);
  EXPECT_EQ(response.status, AKA_UNAUTHERROR);
  EXPECT_EQ(response.res.length, 0u);
  EXPECT_TRUE(capture_.Contains("[Sigcore] RILCtrl: ISIMAuthentication(): ISIMAuthentication command timeout"));
}

// The device's connection manager dials the entry that the access-point switch provisions.
void DialTheImsEntry(std::unique_ptr<ConnectionManager>& connections) {
  std::unique_ptr<ConfigManager> config = MakeRegistryConfigManager();
  ASSERT_EQ(config->ProcessConfigXml(BuildApnDocument("IMS", true, "ims"), nullptr), 0);
  connections = MakeHostConnectionManager();
  Guid entry{};
  ASSERT_TRUE(connections->MapConnectionGuid(u"IMS", &entry));
  ConnectionInfo info{};
  info.cbSize = sizeof info;
  info.dwParams = CONNMGR_PARAM_GUIDDESTNET;
  info.guidDestNet = entry;
  uint64_t handle = 0;
  uint32_t status = 0;
  ASSERT_TRUE(connections->EstablishConnectionSync(info, 15000, &handle, &status));
  EXPECT_EQ(status, CONNMGR_STATUS_CONNECTED);
}

TEST_F(ShellRadiolinkTest, ContextAddressListAndActivation) {
  std::unique_ptr<ConnectionManager> connections;
  ASSERT_NO_FATAL_FAILURE(DialTheImsEntry(connections));
  ASSERT_TRUE(Sent("AT+CGDCONT=1,\"IP\",\"ims\",,,"));
  ASSERT_TRUE(Sent("ATD*99***1#"));

  // The modem lists the network's 10.2.3.4 as 4.3.2.10; the engine gets it turned round.
  ASSERT_EQ(ril_->GetContextInfo(), S_OK) << Captured();
  EXPECT_EQ(ril_->GetContextAddress(), u"4.3.2.10");
  EXPECT_EQ(ril_->GetContextId(), 1u);
  Platform platform(Services{}, isim_.get(), ril_.get(), nullptr, nullptr);
  std::string address;
  ASSERT_EQ(platform.GetPDPAddress(&address), S_OK);
  EXPECT_EQ(address, "10.2.3.4");
  EXPECT_TRUE(capture_.Contains("[Sigcore] Platform: GetPDPAddress(): Got IP Address: 10.2.3.4"));
  EXPECT_EQ(ril_->GetGPRSActivatedList(), S_OK);

  // Activation completes without the modem; deactivation is sent.
  EXPECT_EQ(ril_->SetContextActivate(1, true), S_OK);
  EXPECT_FALSE(Sent("AT+CGACT=1,1"));

  // The network ends the call: the context is no longer active.
  modem_->HangUpData();
  ASSERT_TRUE(modem_->WaitOnline(false, 30000));
  for (int i = 0; i < 1500 && ril_->GetGPRSActivatedList() == S_OK; ++i) Sleep(20);
  EXPECT_TRUE(capture_.Contains("[Sigcore] RILCtrl: GetGPRSActivatedList(): Context not activated"));
  EXPECT_EQ(ril_->SetContextActivate(1, false), S_OK) << Captured();
  EXPECT_TRUE(Sent("AT+CGACT=0,1"));
}

// The simulated device's network gives a loopback address (the launcher's --pdp-address): it
// reaches the engine as it stands and the host can bind it, as the engine's SIP server does.
TEST_F(ShellRadiolinkTest, ALoopbackContextAddressIsOneTheHostCanBind) {
  modem_->WithInterpreter([](modem::Interpreter& i) { i.packet_data().network_address = "127.61.7.9"; });
  std::unique_ptr<ConnectionManager> connections;
  ASSERT_NO_FATAL_FAILURE(DialTheImsEntry(connections));
  ASSERT_EQ(ril_->GetContextInfo(), S_OK) << Captured();
  EXPECT_EQ(ril_->GetContextAddress(), u"9.7.61.127");
  Platform platform(Services{}, isim_.get(), ril_.get(), nullptr, nullptr);
  std::string address;
  ASSERT_EQ(platform.GetPDPAddress(&address), S_OK);
  EXPECT_EQ(address, "127.61.7.9");
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  ASSERT_EQ(inet_pton(AF_INET, address.c_str(), &at.sin_addr), 1);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
  close(fd);
}

// A notification callback (the network monitor's) issues a synchronous command: its result comes
// on the proxy's result thread while the notification thread waits.
TEST_F(ShellRadiolinkTest, SynchronousCommandInsideANotificationCallback) {
  struct Seen {
    RILCtrl* ril;
    std::promise<std::pair<HRESULT, std::u16string>> done;
    std::atomic<bool> once{false};
  } seen{ril_.get(), {}, {}};
  ril_->SetNetworkCallback(&seen, [](void* owner, uint32_t code, const void*, uint32_t) {
    auto* s = static_cast<Seen*>(owner);
    if (code != kRilNotifyRegStatusChanged || s->once.exchange(true)) return;
    const HRESULT hr = s->ril->GetContextInfo();
    s->done.set_value({hr, s->ril->GetContextAddress()});
  });
  auto outcome = seen.done.get_future();
  modem_->SendUnsolicited("+CREG: 5");
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(30)), std::future_status::ready) << Log();
  const auto [hr, address] = outcome.get();
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(address, u"");  // context 1 is defined but not active: no address yet
  ril_->SetNetworkCallback(nullptr, nullptr);
}

}  // namespace
}  // namespace ims::shell
