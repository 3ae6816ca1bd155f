// Whole WPA2-Enterprise associations through the exported synchronous link with the access-point
// model as authenticator: its relay carries the supplicant's EAP over RADIUS to a real freeradius,
// the PMK comes from the Access-Accept's MS-MPPE keys, and the model runs the 4-way and group
// handshakes with it; pre-authentication against a second model and the roam it carries. One
// freeradius (Debian's configuration as tests/interop/wlan sets it up, passed by eapol_test first)
// serves every case, in a network namespace of the test's own (root), on its loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "hardware/wlan/access_point.h"
#include "hardware/wlan/authenticator.h"
#include "platform/kernel/clock.h"
#include "platform/testing/eventually.h"
#include "platform/testing/testing.h"
#include "records.h"
#include "tools/wlanhost/enroll.h"
#include "wlan/supplicant/api/link.h"
#include "wlan/supplicant/api/toolkit.h"
#include "wlan/supplicant/tls/tests/fixture_files.h"

namespace {

using hardware::wlan::AccessPoint;
using hardware::wlan::AccessPointConfig;
using hardware::wlan::Authenticator;
using hardware::wlan::AuthenticatorConfig;
using Bytes = std::vector<uint8_t>;
using Types = std::vector<uint32_t>;
namespace fs = std::filesystem;

constexpr char kUser[] = "alice", kPassword[] = "wonderland", kSecret[] = "testing123";

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// freeradius -X on the test's own loopback, for the whole program.
class Freeradius : public ::testing::Environment {
 public:
  void SetUp() override {
    if (::geteuid() != 0) {
      skip = "a network namespace of its own needs root";
      return;
    }
    for (const char* tool : {"freeradius", "eapol_test"}) {
      if (platform::testing::RunCommand(std::string("command -v ") + tool + " >/dev/null && echo yes") != "yes\n") {
        skip = std::string(tool) + " is not installed (scripts/packages.txt)";
        return;
      }
    }
    // Only this thread (the tests') and what it starts move into the namespace.
    if (::unshare(CLONE_NEWNET) != 0) {
      skip = std::string("network namespaces are refused here: ") + std::strerror(errno);
      return;
    }
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    const bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &lo) == 0 && (lo.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &lo) == 0);
    if (s >= 0) ::close(s);
    ASSERT_TRUE(up) << "cannot bring the namespace's loopback up";

    char folder[] = "/tmp/radius-relay-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    work = folder;
    // freeradius trusts the same certificate fixtures the link's client certificate comes from.
    fs::create_directory_symlink(cert_test::FixtureDir(), work / "pki");
    int status = 0;
    const std::string raddb = platform::testing::RunCommand(
        "python3 " WLAN_INTEROP_SCRIPT " --freeradius-folder " + work.string() + " 2>&1", &status);
    ASSERT_EQ(status, 0) << raddb;
    log = work / "freeradius.log";
    pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test, even one that aborts
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(out, 2);
      const std::string folder_arg = raddb.substr(0, raddb.find('\n'));
      ::execlp("freeradius", "freeradius", "-X", "-d", folder_arg.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    bool ended = false;
    ASSERT_TRUE(platform::testing::Eventually(
        [&] {
          ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
          return ended || ReadText(log).find("Ready to process requests") != std::string::npos;
        },
        60000))
        << "freeradius not ready:\n" << ReadText(log);
    if (ended) pid = -1;
    ASSERT_FALSE(ended) << "freeradius ended:\n" << ReadText(log);
    // eapol_test passes the set-up (PEAP with MS-CHAP-V2) first, so that a fault of the set-up
    // is not taken for the relay's.
    const fs::path conf = work / "eapol_test.conf";
    std::ofstream(conf) << "network={\n key_mgmt=IEEE8021X\n eap=PEAP\n identity=\"" << kUser << "\"\n password=\"" << kPassword
                        << "\"\n ca_cert=\"" << (work / "pki" / "tls_root.pem").string()
                        << "\"\n phase2=\"auth=MSCHAPV2\"\n phase1=\"tls_disable_tlsv1_0=0 peapver=0\"\n"
                           " openssl_ciphers=\"DEFAULT@SECLEVEL=0\"\n eapol_flags=0\n}\n";
    const std::string out = platform::testing::RunCommand(
        "eapol_test -c " + conf.string() + " -a 127.0.0.1 -p 1812 -s " + kSecret + " -r0 -t 20 2>&1", &status);
    ASSERT_EQ(status, 0) << "eapol_test did not pass the freeradius set-up:\n" << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    ready = true;
  }
  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ignored;
    if (!work.empty()) fs::remove_all(work, ignored);
  }

  std::string skip;
  bool ready = false;
  fs::path work, log;
  pid_t pid = -1;
};

// Owned by GoogleTest.
Freeradius* const g_freeradius =
    static_cast<Freeradius*>(::testing::AddGlobalTestEnvironment(new Freeradius));

// A method as the identity sets it up, and what the relay and the host see of it.
struct Method {
  const char* name;
  uint32_t type;
  uint32_t inner;          // PEAP's inner EAP type, or TTLS's inner protocol (1 PAP)
  bool certificate;        // EAP-TLS: the enrolled user certificate instead of the password
  const char* identity;    // the outer identity, as the relay's User-Name
  // EAP-MS-CHAP-V2's keys start with the client's receive key (MS-MPPE-Send-Key, 16 bytes), then
  // its send key; the others' 64 bytes are MS-MPPE-Recv-Key then -Send-Key, as an authenticator
  // (hostapd, this model) takes them.
  bool send_key_first;
  Types records;           // from the port up to the group message's key
};

const Method kMethods[] = {
    {"EAP-TLS", 13, 0, true, "alice", false, {1, 15, 14, 1, 6, 6, 1, 3, 17, 10, 6}},
    {"PEAP with MS-CHAP-V2", 25, 26, false, "alice", false, {1, 15, 14, 1, 6, 6, 1, 3, 17, 10, 6}},
    {"EAP-TTLS with PAP", 21, 1, false, "anonymous", false, {1, 15, 14, 1, 6, 6, 1, 3, 17, 10, 6}},
    {"EAP-MS-CHAP-V2", 26, 0, false, "alice", true, {1, 15, 1, 6, 6, 1, 3, 17, 10, 6}},
};

struct Installed {
  uint32_t index;
  Bytes bssid, key;
};

class RadiusRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_freeradius->skip.empty()) GTEST_SKIP() << g_freeradius->skip;
    ASSERT_TRUE(g_freeradius->ready) << "freeradius did not start";
  }
  void TearDown() override { Close(); }

  void Open(const Method& m, const char* password = kPassword, bool asynchronous = false) {
    Close();
    ASSERT_EQ(YBSTK_CreateContext(&context_), 0u);
    YBSTK_CONTEXT_Initialize(context_);
    YBSTK_CONTEXT_CreateIdentity(context_, &identity_);
    YBSTK_IDENTITY_SetUserNameA(identity_, kUser);
    if (m.certificate) {
      const auto hash = EnrollUserCertificate(kUser, (cert_test::FixtureDir() / "tls_root.pem").string() + "," +
                                                         (cert_test::FixtureDir() / "tls_root.key").string());
      ASSERT_TRUE(hash.has_value());
      YBSTK_IDENTITY_SetUserCertificate(identity_, hash->data());
    } else {
      YBSTK_IDENTITY_SetPasswordA(identity_, password);
    }
    YBSTK_IDENTITY_SetEapTypes(identity_, &m.type, 1);
    if (m.type == 25) YBSTK_IDENTITY_SetPeapInnerEapTypes(identity_, &m.inner, 1);
    if (m.type == 21) YBSTK_IDENTITY_SetTtlsInnerAuthProtocol(identity_, m.inner);
    YBSTK_IDENTITY_Initialize(identity_);
    if (asynchronous) {
      YBSTK_CONTEXT_CreateLinkAsynchronousA(context_, &link_);
    } else {
      YBSTK_CONTEXT_CreateLinkSynchronousA(context_, &link_);
    }
    ASSERT_NE(link_, nullptr);
    host_ = RecordingHost{};
    keys_.clear();
    pmkid_lists_.clear();
    sent_ = types_ = 0;
    YBSTK_LINK_SetCallbackA(link_, &RecordingHost::Callback, reinterpret_cast<uintptr_t>(&host_));
    host_.extra = [this](YbSuppCallbackRecord* r) {
      if (r->type == 14 || r->type == 30) reinterpret_cast<YbRecordServerChain*>(r)->trust = 0;
      if (r->type == 6) {
        auto* k = reinterpret_cast<YbRecordKey*>(r);
        keys_.push_back({k->key_index, Bytes(k->bssid, k->bssid + 6), Bytes(k->key, k->key + k->key_length)});
      }
      if (r->type == 20) {
        auto* list = reinterpret_cast<YbRecordPmkidList*>(r);
        pmkid_lists_.emplace_back();
        for (uint32_t i = 0; i < list->count; ++i) pmkid_lists_.back().emplace_back(list->items + 22 * i, list->items + 22 * i + 6);
      }
    };
    YBSTK_LINK_Initialize(link_);
    YBSTK_LINK_SetIdentity(link_, identity_);
  }
  void Close() {
    if (loop_.joinable()) {
      YBSTK_LINK_Terminate(link_);
      loop_.join();
    }
    if (link_ != nullptr) YBSTK_Release(reinterpret_cast<kglRefCount*>(link_));
    if (identity_ != nullptr) YBSTK_Release(reinterpret_cast<kglRefCount*>(identity_));
    if (context_ != nullptr) YBSTK_Release(reinterpret_cast<kglRefCount*>(context_));
    link_ = nullptr;
    identity_ = nullptr;
    context_ = nullptr;
  }

  static AccessPointConfig KeyConfig(uint8_t last) {
    AccessPointConfig c;
    c.akm = 0x000FAC01;
    c.bssid[5] = last;
    return c;
  }
  static AuthenticatorConfig RelayConfig(const AccessPointConfig& c, uint16_t port = 1812) {
    AuthenticatorConfig a;
    a.server.port = port;
    a.server.secret = kSecret;
    a.bssid = c.bssid;
    a.station = c.station;
    a.ssid = kSsid;
    return a;
  }
  void PortUp(const AccessPointConfig& c) {
    ASSERT_EQ(YBSTK_LINK_SetNetworkInfoA(link_, NetworkInfo(c)), 0u);
    YBSTK_LINK_PortUp(link_);
  }
  // The network as the station associated with it, kept for the port up.
  const YBSTK_NETWORK_INFO* NetworkInfo(const AccessPointConfig& c) {
    element_ = AccessPoint(c).Beacon();
    YBSTK_NETWORK_INFO& info = info_;
    info = {};
    info.length = sizeof info;
    info.association_mode = 4;
    info.ieee8021x_enabled = 1;
    info.key_management = 2;
    info.encryption = 3;
    std::memcpy(info.own_address, c.station.data(), 6);
    std::memcpy(info.bssid, c.bssid.data(), 6);
    info.ssid = reinterpret_cast<const uint8_t*>(kSsid);
    info.ssid_length = sizeof kSsid - 1;
    info.own_ie = info.ap_ie = element_.data();
    info.own_ie_length = info.ap_ie_length = static_cast<uint32_t>(element_.size());
    return &info;
  }
  uint32_t Process() {
    uint32_t timeout = 0;
    YBSTK_LINK_Process(link_, &timeout);
    return timeout;
  }
  std::vector<Bytes> Sent() {
    std::vector<Bytes> out;
    for (; sent_ < host_.records.size(); ++sent_) {
      const SeenRecord& r = host_.records[sent_];
      if (r.type == 8 || r.type == 25) out.push_back(r.frame);
    }
    return out;
  }
  void Give(const Bytes& frame, const uint8_t* source) {
    if (source == nullptr) {
      YBSTK_LINK_ReceiveEapol(link_, frame.data(), static_cast<uint32_t>(frame.size()));
    } else {
      YBSTK_LINK_ReceivePreauthEapol(link_, source, frame.data(), static_cast<uint32_t>(frame.size()));
    }
  }
  // Carries frames between the link and the relay, starting with what the link has sent, until
  // neither has more to say. `source`: a pre-authentication's candidate address.
  void Relay(Authenticator& relay, const uint8_t* source = nullptr) {
    std::vector<Bytes> outgoing = Sent();
    for (int round = 0; round < 100 && !outgoing.empty(); ++round) {
      std::vector<Bytes> incoming;
      for (const Bytes& f : outgoing) {
        for (Bytes& answer : relay.Receive(f.data(), f.size())) incoming.push_back(std::move(answer));
      }
      for (const Bytes& f : incoming) Give(f, source);
      outgoing = Sent();
    }
  }
  // The 4-way and group handshakes with the model; false at the first message that fails.
  bool Handshakes(AccessPoint& ap) {
    Sent();
    Give(ap.Message1(), nullptr);
    auto sent = Sent();
    if (sent.size() != 1 || !ap.ReceiveMessage2(sent[0].data(), sent[0].size(), element_)) return false;
    Give(ap.Message3(), nullptr);
    sent = Sent();
    if (sent.size() != 1 || !ap.ReceiveMessage4(sent[0].data(), sent[0].size())) return false;
    Give(ap.GroupMessage(), nullptr);
    sent = Sent();
    return sent.size() == 1 && ap.ReceiveGroupAck(sent[0].data(), sent[0].size());
  }
  // Port up, EAP through the relay to freeradius, then the handshakes with the PMK the relay got;
  // the installed keys against the model's.
  void Associate(const AccessPointConfig& base, Authenticator& relay, bool send_key_first = false) {
    PortUp(base);
    clock_.Advance(2000);
    Process();  // the first EAPOL-Start
    Relay(relay);
    ASSERT_EQ(relay.result(), Authenticator::Result::kAccepted) << relay.Error();
    AccessPointConfig c = base;
    const Bytes& msk = relay.Msk();
    if (send_key_first) {
      ASSERT_EQ(msk.size(), 32u);
      c.pmk.assign(msk.begin() + 16, msk.end());
      c.pmk.insert(c.pmk.end(), msk.begin(), msk.begin() + 16);
    } else {
      ASSERT_EQ(msk.size(), 64u) << relay.Error();
      c.pmk = relay.Pmk();
    }
    AccessPoint ap(c);
    const size_t first = keys_.size();
    ASSERT_TRUE(Handshakes(ap));
    ASSERT_EQ(keys_.size(), first + 3);
    EXPECT_EQ(keys_[first].index, 0xE0000000u);
    EXPECT_EQ(keys_[first].key, Bytes(ap.Ptk().begin() + 32, ap.Ptk().begin() + 48));
    EXPECT_EQ(keys_[first].bssid, Bytes(c.bssid.begin(), c.bssid.end()));
    EXPECT_EQ(keys_[first + 1].key, ap.Gtk());
    EXPECT_EQ(keys_.back().key, ap.Gtk());
  }
  ybrelonSuppLink& Link() { return static_cast<ybSuppLinkImp*>(link_)->Link(); }
  Types Fresh() { return host_.TypesSince(&types_); }

  static constexpr char kSsid[] = "enterprise";
  platform::testing::TestDevice device_;
  platform::ManualClock clock_;
  ybrelonSuppContext* context_ = nullptr;
  ybrelonSuppIdentity* identity_ = nullptr;
  ybSuppLink* link_ = nullptr;
  RecordingHost host_;
  std::vector<Installed> keys_;
  std::vector<std::vector<Bytes>> pmkid_lists_;
  Bytes element_;
  YBSTK_NETWORK_INFO info_{};
  size_t sent_ = 0, types_ = 0;
  std::thread loop_;
};

TEST_F(RadiusRelay, EveryMethodAuthenticatesThroughTheModelAndInstallsItsKeys) {
  for (const Method& m : kMethods) {
    SCOPED_TRACE(m.name);
    Open(m);
    Fresh();
    Authenticator relay(RelayConfig(KeyConfig(1)));
    Associate(KeyConfig(1), relay, m.send_key_first);
    EXPECT_EQ(Fresh(), m.records);
    EXPECT_EQ(host_.Values(1), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(Link().state(), ybrelonSuppLink::kOpen);
    EXPECT_EQ(relay.Identity(), m.identity);
    EXPECT_EQ(relay.Radius().Dropped(), 0u);
    EXPECT_EQ(relay.Radius().Error(), "");
    EXPECT_GE(relay.Requests(), 2u);
  }
}

TEST_F(RadiusRelay, ARejectedPasswordOpensNothing) {
  Open(kMethods[2], "wonderlandx");  // EAP-TTLS with PAP: freeradius answers Access-Reject
  const AccessPointConfig c = KeyConfig(1);
  Authenticator relay(RelayConfig(c));
  PortUp(c);
  clock_.Advance(2000);
  Process();
  Relay(relay);
  EXPECT_EQ(relay.result(), Authenticator::Result::kRejected) << relay.Error();
  EXPECT_TRUE(relay.Msk().empty());
  // The model's EAP-Failure reached the link: no keys, no interface up, the port not open.
  EXPECT_EQ(host_.Count(6), 0u);
  EXPECT_EQ(host_.Count(3), 0u);
  EXPECT_NE(Link().state(), ybrelonSuppLink::kOpen);
  EXPECT_NE(Link().state(), ybrelonSuppLink::kKeyWait);
  const SeenRecord* held = nullptr;
  for (const SeenRecord& r : host_.records) {
    if (r.type == 2) held = &r;
  }
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->status_code, 0xA000u);
  EXPECT_EQ(held->authorized, 0u);
}

TEST_F(RadiusRelay, PreauthenticationWithASecondModelGivesThePmksaOfARoamWithoutEap) {
  Open(kMethods[1]);
  ASSERT_EQ(YBSTK_LINK_SetRoamTimeoutMs(link_, 5000), 0u);
  Authenticator first(RelayConfig(KeyConfig(1)));
  Associate(KeyConfig(1), first);

  // The candidate list names the second model; its pre-authentication runs through its own relay.
  const AccessPointConfig b = KeyConfig(2);
  Authenticator second(RelayConfig(b));
  std::vector<uint8_t> bytes(8 + 12);
  auto* list = reinterpret_cast<YBSTK_PMKID_CANDIDATE_LIST*>(bytes.data());
  list->count = 1;
  YBSTK_PMKID_CANDIDATE candidate{};
  std::memcpy(candidate.bssid, b.bssid.data(), 6);
  candidate.flags = 1;
  std::memcpy(bytes.data() + 8, &candidate, sizeof candidate);
  Sent();
  Fresh();
  YBSTK_LINK_ReceivePMKIDCandidateListEvent(link_, list);
  clock_.Advance(20);
  Process();  // the pre-authenticator's EAPOL-Start (record 25)
  Relay(second, b.bssid.data());
  ASSERT_EQ(second.result(), Authenticator::Result::kAccepted) << second.Error();
  const Bytes b_address(b.bssid.begin(), b.bssid.end());
  ASSERT_FALSE(pmkid_lists_.empty());
  const auto& map = pmkid_lists_.back();
  EXPECT_NE(std::find(map.begin(), map.end(), b_address), map.end());
  for (const SeenRecord& r : host_.records) {
    if (r.type == 25 || r.type == 26 || r.type == 30) EXPECT_EQ(r.preauth, b_address);
  }

  // The roam: the second model's message 1 names the PMKSA of its own RADIUS PMK; no EAP runs.
  Fresh();
  keys_.clear();
  PortUp(b);
  AccessPointConfig roam = b;
  roam.pmk = second.Pmk();
  roam.pmkid = AccessPoint::Pmkid(roam.pmk, roam.bssid, roam.station);
  AccessPoint ap(roam);
  ASSERT_TRUE(Handshakes(ap));
  ASSERT_EQ(keys_.size(), 3u);
  EXPECT_EQ(keys_[0].key, Bytes(ap.Ptk().begin() + 32, ap.Ptk().begin() + 48));
  EXPECT_EQ(keys_[0].bssid, b_address);
  EXPECT_EQ(Fresh(), (Types{23, 1, 1, 6, 6, 1, 3, 17, 10, 6}));
  EXPECT_EQ(host_.Count(15), 1u);  // the first association's EAP only
}

// The frames an asynchronous link's loop thread sends, handed to the test's thread.
struct FrameQueue {
  void Push(const Bytes& frame) {
    std::lock_guard<std::mutex> lock(mutex);
    frames.push_back(frame);
    ready.notify_one();
  }
  // The next frame, or nothing after `limit_ms` of real time.
  std::optional<Bytes> Pop(int limit_ms = 30000) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!ready.wait_for(lock, std::chrono::milliseconds(limit_ms), [&] { return !frames.empty(); })) return std::nullopt;
    Bytes f = std::move(frames.front());
    frames.pop_front();
    return f;
  }
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Bytes> frames;
};

TEST_F(RadiusRelay, AnAsynchronousLinkAuthenticatesThroughTheModelOnItsLoopThread) {
  Open(kMethods[1], kPassword, true);
  FrameQueue queue;
  // Called on the loop thread; the records themselves are read once the loop has ended.
  auto keep = host_.extra;
  host_.extra = [&](YbSuppCallbackRecord* r) {
    keep(r);
    if (r->type == 8) {
      auto* t = reinterpret_cast<YbRecordTransmit*>(r);
      queue.Push(Bytes(t->frame, t->frame + t->length));
    }
  };
  loop_ = std::thread([this] { YBSTK_LINK_Thread(link_); });
  const AccessPointConfig base = KeyConfig(1);
  Authenticator relay(RelayConfig(base));
  ASSERT_EQ(YBSTK_LINK_SetNetworkInfoA(link_, NetworkInfo(base)), 0u);
  YBSTK_LINK_PortUp(link_);
  // The authenticator opens at the association, as an access point does.
  const Bytes identity = relay.Start();
  YBSTK_LINK_ReceiveEapol(link_, identity.data(), static_cast<uint32_t>(identity.size()));
  while (relay.result() == Authenticator::Result::kRunning) {
    const auto frame = queue.Pop();
    ASSERT_TRUE(frame.has_value()) << "the link sent nothing more after " << relay.Requests()
                                   << " requests; the relay: " << relay.Error();
    for (const Bytes& f : relay.Receive(frame->data(), frame->size())) {
      YBSTK_LINK_ReceiveEapol(link_, f.data(), static_cast<uint32_t>(f.size()));
    }
  }
  ASSERT_EQ(relay.result(), Authenticator::Result::kAccepted) << relay.Error();
  AccessPointConfig c = base;
  c.pmk = relay.Pmk();
  AccessPoint ap(c);
  auto give = [&](const Bytes& f) { YBSTK_LINK_ReceiveEapol(link_, f.data(), static_cast<uint32_t>(f.size())); };
  // EAPOL-Key frames only from here on: the EAP exchange has ended.
  give(ap.Message1());
  auto reply = queue.Pop();
  ASSERT_TRUE(reply && ap.ReceiveMessage2(reply->data(), reply->size(), element_));
  give(ap.Message3());
  reply = queue.Pop();
  ASSERT_TRUE(reply && ap.ReceiveMessage4(reply->data(), reply->size()));
  give(ap.GroupMessage());
  reply = queue.Pop();
  ASSERT_TRUE(reply && ap.ReceiveGroupAck(reply->data(), reply->size()));
  YBSTK_LINK_Terminate(link_);
  loop_.join();
  ASSERT_EQ(keys_.size(), 3u);
  EXPECT_EQ(keys_[0].key, Bytes(ap.Ptk().begin() + 32, ap.Ptk().begin() + 48));
  EXPECT_EQ(keys_[1].key, ap.Gtk());
  EXPECT_EQ(keys_[2].key, ap.Gtk());
  // Open (4) until the termination's idle (1).
  EXPECT_EQ(host_.Values(1), (std::vector<uint32_t>{1, 2, 3, 4, 1}));
}

// Between the relay and freeradius: every answer arrives first in forged or broken forms, then as
// sent. The relay must take only the genuine one.
class TamperingProxy {
 public:
  static constexpr int kForgeries = 5;

  TamperingProxy() {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    upstream_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    sockaddr_in server = a;
    server.sin_port = htons(1812);
    ::connect(upstream_, reinterpret_cast<sockaddr*>(&server), sizeof server);
    thread_ = std::thread([this] { Run(); });
  }
  ~TamperingProxy() {
    stop_ = true;
    thread_.join();
    ::close(socket_);
    ::close(upstream_);
  }

  uint16_t port = 0;

 private:
  // Re-signs a changed answer's Response Authenticator, so that only the change itself is wrong.
  static void Sign(Bytes& p, const Bytes& request_authenticator) {
    Bytes data = p;
    std::copy(request_authenticator.begin(), request_authenticator.end(), data.begin() + 4);
    data.insert(data.end(), kSecret, kSecret + sizeof kSecret - 1);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), p.data() + 4, &n, EVP_md5(), nullptr);
  }
  static size_t MessageAuthenticatorAt(const Bytes& p) {
    for (size_t pos = 20; pos + 2 <= p.size() && p[pos + 1] >= 2; pos += p[pos + 1]) {
      if (p[pos] == 80) return pos;
    }
    return 0;
  }
  std::vector<Bytes> Forgeries(const Bytes& answer, const Bytes& request_authenticator) {
    std::vector<Bytes> out;
    Bytes p = answer;
    p[4] ^= 1;  // the Response Authenticator
    out.push_back(p);
    p = answer;
    p[1] ^= 0x55;  // another request's identifier
    out.push_back(p);
    p = answer;
    p[2] = 0x0F;  // a length beyond the datagram
    out.push_back(p);
    const size_t mac = MessageAuthenticatorAt(answer);
    p = answer;
    p[mac + 2] ^= 1;  // the Message-Authenticator, the rest re-signed
    Sign(p, request_authenticator);
    out.push_back(p);
    p = answer;
    p.erase(p.begin() + static_cast<long>(mac), p.begin() + static_cast<long>(mac) + 18);  // none at all
    p[2] = static_cast<uint8_t>(p.size() >> 8);
    p[3] = static_cast<uint8_t>(p.size());
    Sign(p, request_authenticator);
    out.push_back(p);
    return out;
  }
  void Run() {
    sockaddr_in client{};
    std::map<uint8_t, Bytes> authenticators;
    uint8_t buffer[4096];
    while (!stop_) {
      pollfd p[2] = {{socket_, POLLIN, 0}, {upstream_, POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      if (p[0].revents & POLLIN) {
        socklen_t length = sizeof client;
        const ssize_t n = ::recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&client), &length);
        if (n >= 20) {
          authenticators[buffer[1]] = Bytes(buffer + 4, buffer + 20);
          ::send(upstream_, buffer, static_cast<size_t>(n), 0);
        }
      }
      if (p[1].revents & POLLIN) {
        const ssize_t n = ::recv(upstream_, buffer, sizeof buffer, 0);
        if (n < 20) continue;
        const Bytes answer(buffer, buffer + n);
        for (const Bytes& f : Forgeries(answer, authenticators[answer[1]])) {
          ::sendto(socket_, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
        }
        ::sendto(socket_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
      }
    }
  }

  int socket_ = -1, upstream_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(RadiusRelay, ForgedAndBrokenAnswersAreDroppedAndTheGenuineOnesTaken) {
  TamperingProxy proxy;
  Open(kMethods[1]);
  // One try with a long wait: no retransmission brings duplicates of the answers.
  AuthenticatorConfig config = RelayConfig(KeyConfig(1), proxy.port);
  config.server.retransmit_ms = 60000;
  config.server.tries = 1;
  Authenticator relay(config);
  Associate(KeyConfig(1), relay);
  EXPECT_EQ(Link().state(), ybrelonSuppLink::kOpen);
  // Every answer's forgeries were refused, each by its own check.
  EXPECT_EQ(relay.Radius().Dropped(), TamperingProxy::kForgeries * relay.Requests());
}

}  // namespace
