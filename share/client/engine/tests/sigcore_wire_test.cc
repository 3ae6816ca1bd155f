// The engine with the real IMS engine program: the engine starts \Windows\Sigcore.exe in a
// device with Radiolink in devmgr and the simulated modem (the ISIM's identities, packet data on
// a loopback address of the device's own); kamailio beside it on the next address is the
// registrar, the P-CSCF and the far phone of the voice call (ims_core.cfg); tshark captures what
// the two addresses send each other. The SIP on the wire is read back from the capture: the
// registration with its reg-event subscription and the capability query of the voice call.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/text.h"
#include "radio/ril/radiolink/tests/booted_radio.h"
#include "share/client/engine/tests/engine_fixture.h"
#include "share/client/engine/tests/test_util.h"
#include "tools/phone/launcher.h"
#include "tools/phone/network.h"

namespace share::engine {
namespace {

using namespace share::engine::testing;

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

uint16_t FreeLoopbackPort() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  const bool bound = bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                     getsockname(s, reinterpret_cast<sockaddr*>(&at), &length) == 0;
  close(s);
  return bound ? ntohs(at.sin_port) : 0;
}

// One SIP message of the capture: who sent it and its text.
struct WireMessage {
  std::string from;
  std::string to;
  std::string text;

  std::string StartLine() const { return text.substr(0, text.find("\r\n")); }
  bool IsRequest(const std::string& method) const { return text.rfind(method + " ", 0) == 0; }
  // The values of every header line `name` (compact forms are not used by either side).
  std::vector<std::string> Headers(const std::string& name) const {
    std::vector<std::string> values;
    std::istringstream lines(Head());
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string key = line.substr(0, colon);
      if (strcasecmp(key.c_str(), name.c_str()) != 0) continue;
      values.push_back(line.substr(line.find_first_not_of(' ', colon + 1)));
    }
    return values;
  }
  std::string Head() const { return text.substr(0, text.find("\r\n\r\n")); }
  std::vector<std::string> BodyLines() const {
    std::vector<std::string> lines;
    const size_t at = text.find("\r\n\r\n");
    if (at == std::string::npos) return lines;
    std::istringstream body(text.substr(at + 4));
    for (std::string line; std::getline(body, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) lines.push_back(line);
    }
    return lines;
  }
};

bool Has(const std::vector<std::string>& values, const std::string& wanted) {
  return std::find(values.begin(), values.end(), wanted) != values.end();
}

bool AnyContains(const std::vector<std::string>& values, const std::string& part) {
  return std::any_of(values.begin(), values.end(), [&](const std::string& v) { return v.find(part) != std::string::npos; });
}

// What the core asks every outgoing share request (capability OPTIONS, share INVITE) to carry:
// the request line to the call's number, its own identity, the accepted encoding and language,
// the Contact's feature tag and the share's SDP attributes, not send-only.
void ExpectShareRequest(const WireMessage& m, const std::string& start_line, const std::string& accept_contact) {
  EXPECT_EQ(m.StartLine(), start_line) << m.text;
  EXPECT_TRUE(AnyContains(m.Headers("From"), "<sip:alice@ims.example>")) << m.text;
  EXPECT_TRUE(Has(m.Headers("Accept-Contact"), accept_contact)) << m.text;
  EXPECT_TRUE(Has(m.Headers("Accept-Encoding"), "text/plain")) << m.text;
  EXPECT_TRUE(Has(m.Headers("Accept-Language"), "en")) << m.text;
  EXPECT_TRUE(AnyContains(m.Headers("Contact"), ";+g.3gpp.cs-voice")) << m.text;
  const auto sdp = m.BodyLines();
  EXPECT_TRUE(Has(sdp, "a=application:com.gsma.rts")) << m.text;
  EXPECT_TRUE(Has(sdp, "a=type:videolive")) << m.text;
  EXPECT_FALSE(Has(sdp, "a=sendonly")) << m.text;
}

// The window the share's preview is shown in.
class VideoWindow {
 public:
  VideoWindow() {
    WNDCLASS window_class{};
    window_class.lpfnWndProc = &DefWindowProc;
    window_class.lpszClassName = u"EngineWireVideo";
    RegisterClass(&window_class);
    window_ = CreateWindow(u"EngineWireVideo", u"", 0, 0, 0, 176, 144, nullptr, nullptr, nullptr, nullptr);
  }
  ~VideoWindow() {
    DestroyWindow(window_);
    UnregisterClass(u"EngineWireVideo", nullptr);
  }
  VideoWindow(const VideoWindow&) = delete;
  VideoWindow& operator=(const VideoWindow&) = delete;
  HWND window() const { return window_; }

 private:
  HWND window_ = nullptr;
};

class SigcoreWire : public ril_test::BootedRadioTest {
 protected:
  void BeforeBoot() override {
    network_ = phone::SimulatedNetworkAddress(device_.Folder());
    registrar_ = phone::RegistrarAddress(network_);
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(SIGCORE_REG, &error), ERROR_SUCCESS) << error.message;
    WriteDword(u"Software\\Microsoft\\RIL", u"DataModeCmdDelay", 20);
    WriteString(u"Software\\ZYL\\IMS", u"ServerIP", platform::ToUtf16(registrar_));
    WriteDword(kClientKey, u"CorePort", FreeLoopbackPort());
    WriteDword(kClientKey, u"Enable_Log", 1);
    WriteDword(kVsDataKey, u"VS_ServiceONOFF", 1);
    WriteDword(kVsDataKey, u"VS_VideoCodecFormat", 0);  // H.263 the default codec

    const auto folder = device_.Folder() / "network";
    std::filesystem::create_directories(folder);
    const auto db = folder / "db";
    std::error_code ec;
    std::filesystem::copy("/usr/share/kamailio/dbtext/kamailio", db, std::filesystem::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << "no db_text tables of kamailio's: " << ec.message();
    std::ofstream(folder / "kamailio.cfg") << phone::RegistrarConfig(FileText(IMS_CORE_CFG), registrar_,
                                                                     phone::kRegistrarPort, db.string());
    auto kamailio = phone::RegistrarCommand(folder / "kamailio.cfg", folder);
    kamailio.front() = phone::FindProgram("kamailio").string();
    ASSERT_FALSE(kamailio.front().empty()) << "kamailio is not installed";
    kamailio_log_ = folder / "kamailio.log";
    ASSERT_TRUE(kamailio_.Start(kamailio, kamailio_log_));
    ASSERT_TRUE(WaitReal([&] {
      const auto ports = phone::BoundPorts(FileText("/proc/net/udp"), registrar_, false);
      return std::find(ports.begin(), ports.end(), phone::kRegistrarPort) != ports.end() || !kamailio_.Running();
    }));
    ASSERT_TRUE(kamailio_.Running()) << FileText(kamailio_log_);
    // The home domain resolves to the registrar, as the launcher's DNS server answers.
    auto dns = phone::DnsCommand(registrar_, phone::kDnsPort, registrar_);
    dns.front() = phone::FindProgram("dnsmasq").string();
    ASSERT_FALSE(dns.front().empty()) << "dnsmasq is not installed";
    ASSERT_TRUE(dns_.Start(dns, folder / "dnsmasq.log"));
    ASSERT_TRUE(WaitReal([&] {
      const auto ports = phone::BoundPorts(FileText("/proc/net/udp"), registrar_, false);
      return std::find(ports.begin(), ports.end(), phone::kDnsPort) != ports.end() || !dns_.Running();
    }));
    ASSERT_TRUE(dns_.Running()) << FileText(folder / "dnsmasq.log");
    WriteString(u"Software\\ZYL\\IMS", u"DnsServers",
                platform::ToUtf16(registrar_ + ":" + std::to_string(phone::kDnsPort)));

    // The capture: only what the device's and the registrar's addresses send.
    capture_ = folder / "sip.pcapng";
    tshark_log_ = folder / "tshark.log";
    const std::string filter = "udp and host " + network_ + " and host " + registrar_;
    ASSERT_TRUE(tshark_.Start({phone::FindProgram("tshark").string(), "-i", "lo", "-f", filter, "-w", capture_.string()},
                              tshark_log_));
    ASSERT_TRUE(WaitReal([&] {
      return FileText(tshark_log_).find("Capturing on") != std::string::npos || !tshark_.Running();
    }));
    ASSERT_TRUE(tshark_.Running()) << FileText(tshark_log_);
  }

  void SetUp() override {
    ril_test::BootedRadioTest::SetUp();
    if (HasFatalFailure()) return;
    modem_->WithInterpreter([&](modem::Interpreter& i) {
      i.set_escape_guard_ms(0);
      i.isim().impi = "alice@ims.example";
      i.isim().domain = "ims.example";
      i.isim().impu = "sip:alice@ims.example";
      i.packet_data().network_address = network_;
    });
    notify_ = std::make_unique<NotifyWindow>();
  }

  void TearDown() override {
    if (engine_) EXPECT_EQ(ReleaseVSEngine(&engine_), VSE_OK);
    notify_.reset();
    tshark_.Stop();
    dns_.Stop();
    kamailio_.Stop();
    ril_test::BootedRadioTest::TearDown();
  }

  // Waits on real time, bounded at 60 s (far above a loaded run), without pumping.
  template <typename Done>
  static bool WaitReal(Done done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // Pumps the test thread's messages (the engine's window and timers live on it) until `done`,
  // bounded at 90 s: Sigcore's start reads the ISIM and brings up packet data first.
  template <typename Done>
  static bool Pump(Done done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      PumpMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  uint32_t EngineState() {
    uint32_t state = 0, stage = 0, ready = 0;
    engine_->GetEngineStatus(&state, &stage, &ready);
    return state;
  }
  uint32_t ServiceReady() {
    uint32_t state = 0, stage = 0, ready = 0;
    engine_->GetEngineStatus(&state, &stage, &ready);
    return ready;
  }
  // The SIP messages captured so far, in order (tshark reads the file the capture writes).
  std::vector<WireMessage> Wire() {
    const std::string out = platform::testing::RunCommand("tshark -r " + capture_.string() +
                                                          " -T fields -e ip.src -e ip.dst -e udp.payload 2>/dev/null");
    std::vector<WireMessage> messages;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      WireMessage m;
      std::string hex;
      fields >> m.from >> m.to >> hex;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) m.text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      if (m.text.rfind("SIP/2.0 ", 0) == 0 || m.text.find(" SIP/2.0\r\n") != std::string::npos) messages.push_back(m);
    }
    return messages;
  }
  // The first request `method` the device sent, waited for (the capture is written as it goes).
  bool SentRequest(const std::string& method, WireMessage* found) {
    return WaitReal([&] {
      for (const auto& m : Wire()) {
        if (m.from == network_ && m.IsRequest(method)) {
          *found = m;
          return true;
        }
      }
      return false;
    });
  }
  // The final answer to `request` (same Call-ID and CSeq) from the registrar.
  bool Answer(const WireMessage& request, WireMessage* found) {
    const auto call = request.Headers("Call-ID"), cseq = request.Headers("CSeq");
    return WaitReal([&] {
      for (const auto& m : Wire()) {
        if (m.from == registrar_ && m.text.rfind("SIP/2.0 ", 0) == 0 && m.Headers("Call-ID") == call &&
            m.Headers("CSeq") == cseq && m.text.compare(8, 1, "1") != 0) {
          *found = m;
          return true;
        }
      }
      return false;
    });
  }
  // What a failure shows: the SIP seen, the device's debug output, the IMS engine's log and
  // kamailio's.
  std::string Logs() {
    std::string wire;
    for (const auto& m : Wire()) wire += m.from + " > " + m.to + ": " + m.StartLine() + "\n";
    const auto engine_log = platform::Device::Current().MapPath(u"\\ovx_logs.txt");
    return "--- SIP\n" + wire + "--- debug.log\n" + Log() + "\n--- ovx_logs.txt\n" +
           (engine_log ? FileText(*engine_log) : std::string()) + "\n--- kamailio\n" + FileText(kamailio_log_);
  }

  // The engine started with the real Sigcore: registered, then a voice call to +15551234 whose
  // capability query the far phone answers, so that a share is available. The OPTIONS and its
  // answer are handed back.
  void RegisterAndQueryTheCall(WireMessage* options, WireMessage* capabilities) {
    ASSERT_EQ(CreateVSEngine(notify_->window(), WM_VSE_NOTIFY, &engine_), VSE_OK);
    // Sigcore reports its service ready, the engine starts the core, which registers; the
    // engine's service is ready once the core has heard the registration's outcome.
    ASSERT_TRUE(Pump([&] { return ServiceReady() == 1; })) << Logs();
    // A voice call to +15551234 connects: the modem lists it, the dialer's values say so; the
    // core asks the far phone for its capabilities with the number the call list gave.
    modem_->WithInterpreter([](modem::Interpreter& i) { i.AddCall(0, 0, "+15551234"); });
    WriteDword(kPhoneInfoKey, u"CallType1", 0);
    WriteDword(kPhoneInfoKey, u"TotalCallCount", 1);
    WriteDword(kPhoneInfoKey, u"CallStatus1", 5);
    ASSERT_TRUE(SentRequest("OPTIONS", options)) << Logs();
    ASSERT_TRUE(Answer(*options, capabilities)) << Logs();
    // The far phone's answer reaches the core through Sigcore: the share becomes available.
    ASSERT_TRUE(Pump([&] { return EngineState() == VS_STATE_AVAILABLE; })) << Logs();
  }

  std::string network_, registrar_;
  std::filesystem::path kamailio_log_, capture_, tshark_log_;
  phone::BesideProcess kamailio_, dns_, tshark_;
  std::unique_ptr<NotifyWindow> notify_;
  VSCEngine* engine_ = nullptr;
};

TEST_F(SigcoreWire, TheRegistrationAndTheVoiceCallsCapabilityQueryOnTheWire) {
  WireMessage options, capabilities;
  RegisterAndQueryTheCall(&options, &capabilities);
  if (HasFatalFailure()) return;
  EXPECT_EQ(ReadDword(kVsDataKey, u"VS_ServiceReady"), 1u);

  WireMessage registration, registered, subscription;
  ASSERT_TRUE(SentRequest("REGISTER", &registration)) << Logs();
  ASSERT_TRUE(Answer(registration, &registered)) << registration.text;
  EXPECT_EQ(registered.StartLine(), "SIP/2.0 200 OK") << registered.text;
  EXPECT_TRUE(AnyContains(registration.Headers("To"), "<sip:alice@ims.example>")) << registration.text;
  EXPECT_TRUE(AnyContains(registration.Headers("Contact"), "@" + network_ + ":")) << registration.text;
  // What the core asks its REGISTER to carry: its User-Agent and the Contact's feature tag.
  EXPECT_TRUE(Has(registration.Headers("User-Agent"), "ZYL_IMS_UE")) << registration.text;
  EXPECT_TRUE(AnyContains(registration.Headers("Contact"), ";+g.3gpp.cs-voice")) << registration.text;
  ASSERT_TRUE(SentRequest("SUBSCRIBE", &subscription)) << Logs();
  EXPECT_TRUE(Has(subscription.Headers("Event"), "reg")) << subscription.text;

  // The call list's number as it was dialled, "+" included.
  ExpectShareRequest(options, "OPTIONS tel:+15551234 SIP/2.0", "*;+g.3gpp.cs-voice;explicit");
  EXPECT_TRUE(Has(options.Headers("P-Preferred-Identity"), "<sip:alice@ims.example>")) << options.text;
  EXPECT_TRUE(Has(options.Headers("Accept"), "application/sdp")) << options.text;
  EXPECT_EQ(capabilities.StartLine(), "SIP/2.0 200 OK");
  EXPECT_TRUE(AnyContains(capabilities.Headers("Contact"), "+g.3gpp.cs-voice")) << capabilities.text;
}

// The user starts a live share in the voice call: the core asks Sigcore for the share's call and
// the INVITE goes to the call's number; the far phone is busy (486), which clears the share.
TEST_F(SigcoreWire, ALiveSharesInviteOnTheWire) {
  WireMessage options, capabilities;
  RegisterAndQueryTheCall(&options, &capabilities);
  if (HasFatalFailure()) return;
  VideoWindow video;
  VSStartInfo info{};
  ASSERT_EQ(engine_->StartZovadUharing(0, &info, video.window(), nullptr, FALSE), VSE_OK);
  WireMessage invite, busy;
  ASSERT_TRUE(SentRequest("INVITE", &invite)) << Logs();
  ExpectShareRequest(invite, "INVITE tel:+15551234 SIP/2.0", "*;+g.3gpp.cs-voice=TRUE");
  EXPECT_TRUE(Has(invite.Headers("User-Agent"), "ZYL_IMS_UE")) << invite.text;
  EXPECT_TRUE(Has(invite.Headers("P-Preferred-Identity"), "<sip:alice@ims.example>")) << invite.text;
  // The offer: one video stream with both codecs, H.263 at its level (the media manager's; the
  // client's level 45 is in the codec information it configures); no audio, the share is sent
  // without.
  const auto sdp = invite.BodyLines();
  const struct {
    const char* part;
    bool present;
  } offer[] = {{"a=rtpmap:96 H263-2000/90000", true}, {"a=rtpmap:98 MP4V-ES/90000", true},
               {"a=fmtp:96 PROFILE=0;LEVEL=10", true}, {"m=audio", false}, {"AMR", false}};
  for (const auto& o : offer) EXPECT_EQ(AnyContains(sdp, o.part), o.present) << o.part << "\n" << invite.text;
  EXPECT_EQ(std::count_if(sdp.begin(), sdp.end(), [](const std::string& l) { return l.rfind("m=video ", 0) == 0; }), 1)
      << invite.text;
  ASSERT_TRUE(Answer(invite, &busy)) << Logs();
  EXPECT_EQ(busy.StartLine(), "SIP/2.0 486 Busy Here") << busy.text;
  // The share was reported started; the busy far phone ends it (remote end, reason 2) and the
  // share is available again.
  const auto ended = [&] {
    const auto codes = notify_->Codes();
    return std::find(codes.begin(), codes.end(), VSE_N_ABORT) != codes.end();
  };
  ASSERT_TRUE(Pump(ended)) << Logs();
  auto seen = notify_->Seen();
  const auto start = std::find_if(seen.begin(), seen.end(), [](const Notification& n) { return n.code == VSE_N_MO_START; });
  ASSERT_NE(start, seen.end()) << Logs();
  std::vector<uint32_t> after;
  for (auto n = start; n != seen.end(); ++n) after.push_back(n->code);
  std::string all;
  for (const auto& n : seen) all += std::to_string(n.code) + " ";
  EXPECT_EQ(after, (std::vector<uint32_t>{VSE_N_MO_START, VSE_N_STATUS_CHANGE, VSE_N_ABORT})) << "all: " << all << Logs();
  EXPECT_EQ(seen.back().block.PARAM.vsAbort.reason, 2u);
  EXPECT_EQ(EngineState(), VS_STATE_AVAILABLE);
}

// The far phone's share into the voice call, played by sipp from the registrar's address: its
// INVITE with a send-only video offer from the call's number; the answer, the ACK, and after a
// while the far phone's BYE.
// A request of the far phone inside its call.
std::string FarInDialog(const std::string& method, int cseq, const char* retrans) {
  return std::string("  <send") + retrans + "><![CDATA[\n" + method +
         " sip:alice@[remote_ip]:[remote_port] SIP/2.0\n"
         "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
         "From: <tel:+15551234>;tag=[pid]far\n"
         "To: <sip:alice@ims.example>[peer_tag_param]\n"
         "Call-ID: [call_id]\n"
         "CSeq: " + std::to_string(cseq) + " " + method + "\n"
         "Max-Forwards: 70\n"
         "Content-Length: 0\n\n"
         "]]></send>\n";
}

std::string IncomingShareScenario() {
  return R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="incoming share">
  <send retrans="500"><![CDATA[
INVITE sip:alice@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]
From: <tel:+15551234>;tag=[pid]far
To: <sip:alice@ims.example>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:far@[local_ip]:[local_port]>;+g.3gpp.cs-voice
Accept-Contact: *;+g.3gpp.cs-voice=TRUE
Max-Forwards: 70
Content-Type: application/sdp
Content-Length: [len]

v=0
o=far 1 1 IN IP4 [local_ip]
s=-
c=IN IP4 [local_ip]
t=0 0
m=video 7000 RTP/AVP 96
a=rtpmap:96 H263-2000/90000
a=sendonly
a=application:com.gsma.rts
a=type:videolive
]]></send>
  <recv response="100" optional="true"/>
  <recv response="180" optional="true"/>
  <recv response="183" optional="true"/>
  <recv response="200"/>
)" + FarInDialog("ACK", 1, "") +
         "  <pause milliseconds=\"1000\"/>\n" + FarInDialog("BYE", 2, " retrans=\"500\"") +
         "  <recv response=\"200\"/>\n</scenario>\n";
}

// The far phone shares into the voice call: the engine offers it, the user accepts, the device
// answers on the wire, and the far phone's BYE ends the share.
TEST_F(SigcoreWire, AnIncomingShareIsAnsweredOnTheWire) {
  WireMessage options, capabilities;
  RegisterAndQueryTheCall(&options, &capabilities);
  if (HasFatalFailure()) return;
  const auto folder = device_.Folder() / "network";
  std::ofstream(folder / "incoming_share.xml") << IncomingShareScenario();
  phone::BesideProcess far;
  ASSERT_TRUE(far.Start({phone::FindProgram("sipp").string(), "-sf", (folder / "incoming_share.xml").string(), "-i",
                         registrar_, "-p", std::to_string(FreeLoopbackPort()), "-m", "1", "-timeout", "60s",
                         "-timeout_error", network_ + ":5060"},
                        folder / "sipp.log"));
  const auto seen = [&](uint32_t code) {
    const auto codes = notify_->Codes();
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  };
  ASSERT_TRUE(Pump([&] { return seen(VSE_N_MT_INVITE); })) << Logs();
  VideoWindow video;
  ASSERT_EQ(engine_->AcceptVSInvite(video.window(), nullptr), VSE_OK);
  ASSERT_TRUE(Pump([&] { return seen(VSE_N_DISCONNECTED) || seen(VSE_N_ABORT); })) << Logs();
  // Offered, accepted, connected, ended by the far phone.
  auto notes = notify_->Seen();
  const auto offered = std::find_if(notes.begin(), notes.end(), [](const Notification& n) { return n.code == VSE_N_MT_INVITE; });
  std::vector<uint32_t> after;
  for (auto n = offered; n != notes.end(); ++n) after.push_back(n->code);
  EXPECT_EQ(after, (std::vector<uint32_t>{VSE_N_MT_INVITE, VSE_N_MT_CONNECTING, VSE_N_STATUS_CHANGE, VSE_N_CONNECTED,
                                          VSE_N_STATUS_CHANGE, VSE_N_DISCONNECTED}))
      << Logs();
  EXPECT_EQ(EngineState(), VS_STATE_AVAILABLE);
  // The device's answer to the far phone's INVITE and to its BYE.
  WireMessage answer, bye_answer;
  ASSERT_TRUE(WaitReal([&] {
    for (const auto& m : Wire()) {
      if (m.from != network_ || m.StartLine() != "SIP/2.0 200 OK") continue;
      if (m.Headers("CSeq") == std::vector<std::string>{"1 INVITE"}) answer = m;
      if (m.Headers("CSeq") == std::vector<std::string>{"2 BYE"}) bye_answer = m;
    }
    return !answer.text.empty() && !bye_answer.text.empty();
  })) << Logs();
  EXPECT_TRUE(Has(answer.Headers("User-Agent"), "ZYL_IMS_UE")) << answer.text;
  // The feature tag once: the alert's and the answer's tags each go on their own message.
  const auto contact = answer.Headers("Contact");
  ASSERT_EQ(contact.size(), 1u) << answer.text;
  EXPECT_EQ(contact[0].find(";+g.3gpp.cs-voice"), contact[0].rfind(";+g.3gpp.cs-voice")) << answer.text;
  EXPECT_NE(contact[0].find(";+g.3gpp.cs-voice"), std::string::npos) << answer.text;
  const auto sdp = answer.BodyLines();
  EXPECT_TRUE(Has(sdp, "a=rtpmap:96 H263-2000/90000")) << answer.text;
  EXPECT_TRUE(Has(sdp, "a=recvonly")) << answer.text;
  EXPECT_EQ(std::count_if(sdp.begin(), sdp.end(), [](const std::string& l) { return l.rfind("m=video ", 0) == 0; }), 1)
      << answer.text;
  EXPECT_FALSE(AnyContains(sdp, "m=audio")) << answer.text;
}

}  // namespace
}  // namespace share::engine
