// The same exchanges through tshark: the EAPOL-Key frames of a 4-way and a group handshake,
// framed as 802.11 by scapy, dissect without a malformed field, and the group key tshark decrypts
// from the passphrase equals the one the station was asked to install.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "hardware/wlan/access_point.h"
#include "station.h"
#include "wlan/supplicant/keys/handshake.h"

namespace {

using hardware::wlan::AccessPoint;
using hardware::wlan::AccessPointConfig;
using keys_test::Bytes;
using keys_test::Station;

// Plays a full handshake between a simulated access point and the real key handler, then has an
// outside tool judge it. The test logs each frame as a text line, a Python script turns the log
// into a capture, and tshark reads that capture twice: once for dissection results, once for
// derived keys. The passphrase and SSID feed both the PMK given to the handler and tshark's key
// option, so both sides derive their keys independently from the same input. The fixture owns the
// temporary directory that holds the log and the capture.
constexpr const char* kPassphrase = "tshark checks this";
constexpr const char* kSsid = "keys-interop";

std::string Hex(const Bytes& b) {
  std::string s;
  char x[3];
  for (uint8_t v : b) {
    std::snprintf(x, sizeof x, "%02x", v);
    s += x;
  }
  return s;
}

// Takes the digits in pairs, and an odd last digit is ignored: "0a1" gives the single byte 0x0a.
// std::stoi throws when a pair does not start with a hex digit.
Bytes Unhex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string Mac(const hardware::wlan::Address& a) {
  char s[18];
  std::snprintf(s, sizeof s, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  return s;
}

// Returns what the command wrote to its standard output, joining lines longer than the buffer from
// several reads. The exit status is dropped and a failed popen gives an empty string, so callers
// notice a failure only through missing output.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

struct Flavour {
  const char* name;
  bool rsn;
  uint8_t version;
  uint32_t cipher;
};

class TsharkDecryption : public ::testing::TestWithParam<Flavour> {
 protected:
  void SetUp() override {
    // The skip returns before a directory is made. TearDown still runs then, finds dir_ empty and
    // removes nothing.
    if (std::system("command -v tshark >/dev/null && /usr/bin/python3 -c 'import scapy' 2>/dev/null") != 0) {
      GTEST_SKIP() << "tshark or python3-scapy missing";
    }
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/keys_tshark_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    // Setting KEYS_KEEP_PCAP to any value, even an empty one, keeps the directory for inspection.
    if (!dir_.empty() && std::getenv("KEYS_KEEP_PCAP") == nullptr) std::system(("rm -rf " + dir_).c_str());
  }
  std::string dir_;
};

TEST_P(TsharkDecryption, GroupKeyEqualsTheInstalledOne) {
  const Flavour f = GetParam();
  AccessPointConfig c;
  c.rsn = f.rsn;
  c.descriptor_version = f.version;
  c.pairwise = c.group = f.cipher;
  c.akm = f.rsn ? 0x000FAC02 : 0x0050F202;
  c.pmk = AccessPoint::PmkFromPassphrase(kPassphrase, kSsid);
  AccessPoint ap(c);
  // Declared before the handler, which is given its address, so that it is destroyed after the
  // handler.
  Station station;
  std::unique_ptr<ybrelonSupplicantKeyRsnWpaBase> handler;
  if (f.rsn) {
    handler = std::make_unique<ybrelonSupplicantKeyRSN>(&station);
  } else {
    handler = std::make_unique<ybrelonSupplicantKeyWPA>(&station);
  }
  const Bytes element = ap.Beacon();
  handler->Reset();
  handler->SetAddresses(c.bssid.data(), c.station.data());
  handler->SetSupplicantElements(element.data(), element.size());
  handler->SetAuthenticatorElements(element.data(), element.size());
  handler->SetPmk(c.pmk.data(), c.pmk.size());

  std::ofstream log(dir_ + "/frames.txt");
  // Delivers one access point frame and returns the station's answer. Both log lines carry the
  // BSSID first and the station second, so only the leading word tells the direction. An absent
  // answer is logged with empty hex and returned empty.
  auto from_ap = [&](const Bytes& frame) {
    log << "ap " << Mac(c.bssid) << ' ' << Mac(c.station) << ' ' << Hex(frame) << '\n';
    EXPECT_EQ(handler->ReceiveMessage(frame.data(), frame.size()), 1);
    Bytes answer = station.TakeFrame();
    log << "sta " << Mac(c.bssid) << ' ' << Mac(c.station) << ' ' << Hex(answer) << '\n';
    return answer;
  };
  Bytes m2 = from_ap(ap.Message1());
  ASSERT_TRUE(ap.ReceiveMessage2(m2.data(), m2.size(), element));
  Bytes m4 = from_ap(ap.Message3());
  ASSERT_TRUE(ap.ReceiveMessage4(m4.data(), m4.size()));
  Bytes ack = from_ap(ap.GroupMessage());
  ASSERT_TRUE(ap.ReceiveGroupAck(ack.data(), ack.size()));
  // Closing flushes the stream; without it the script could read an incomplete log.
  log.close();
  // The last install request is the one compared, as the group message is the final exchange.
  const Bytes installed = station.installs.back().key;
  ASSERT_EQ(installed, ap.Gtk());

  const std::string pcap = dir_ + "/frames.pcap";
  ASSERT_EQ(std::system(("/usr/bin/python3 " KEYS_TEST_DIR "/eapol_pcap.py " + dir_ + "/frames.txt " + pcap + " " +
                         kSsid)
                            .c_str()),
            0);
  // The single quotes keep the shell from splitting the passphrase at its spaces and from removing
  // the double quotes that tshark's table entry needs.
  const std::string options = std::string(" -2 -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wpa-pwd\",\"") +
                              kPassphrase + ":" + kSsid + "\"'";
  const std::string checks = Output("tshark -n -r " + pcap + options +
                                    " -Y eapol -T fields -E separator=, -e eapol.keydes.type -e _ws.malformed"
                                    " -e _ws.expert 2>/dev/null");
  std::istringstream lines(checks);
  std::string line;
  int frames = 0;
  while (std::getline(lines, line)) {
    ++frames;
    // The first column is the descriptor type; the two empty ones after it mean no malformed field
    // and no expert note.
    EXPECT_EQ(line, f.rsn ? "2,," : "254,,") << "malformed field or expert note";
  }
  // Three exchanges, each logging a message and its answer, make six frames.
  EXPECT_EQ(frames, 6) << checks;
  // The keys tshark derived from the passphrase, and the GTK it decrypted (RSN) or the key data
  // of the WPA group message that its KEK opens through OpenSSL's RC4.
  const std::string keys = Output("tshark -n -r " + pcap + options +
                                  " -Y 'eapol and wlan.analysis.kek' -T fields -E separator=, -e wlan.analysis.kck"
                                  " -e wlan.analysis.kek -e wlan.rsn.ie.gtk_kde.gtk -e eapol.keydes.key_iv"
                                  " -e wlan_rsna_eapol.keydes.data 2>/dev/null");
  std::istringstream key_lines(keys);
  // Each matching frame yields a line, and only the last one is kept for the comparison.
  std::string last;
  while (std::getline(key_lines, line)) last = line;
  std::vector<std::string> field;
  std::istringstream parts(last);
  // std::getline yields no part after a trailing comma, so "a,b,c,d," splits into four. The count
  // of five below therefore also requires the last column, the key data, to be filled.
  for (std::string part; std::getline(parts, part, ',');) field.push_back(part);
  ASSERT_EQ(field.size(), 5u) << keys;
  const Bytes ptk(handler->ConfirmedPtk().begin(), handler->ConfirmedPtk().end());
  // The PTK starts with the 16-byte KCK, followed by the 16-byte KEK.
  EXPECT_EQ(field[0], Hex(Bytes(ptk.begin(), ptk.begin() + 16)));
  EXPECT_EQ(field[1], Hex(Bytes(ptk.begin() + 16, ptk.begin() + 32)));
  if (f.rsn) {
    EXPECT_EQ(field[2], Hex(installed));
  } else {
    Bytes rc4_key = Unhex(field[3]);
    const Bytes kek = Unhex(field[1]);
    // The RC4 key is the frame's IV followed by the KEK, in that order.
    rc4_key.insert(rc4_key.end(), kek.begin(), kek.end());
    EXPECT_EQ(hardware::wlan::Rc4(rc4_key, Unhex(field[4]), 256), installed);
  }
}

// The generator turns each name into part of the test's name, so names must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(Flavours, TsharkDecryption,
                         ::testing::Values(Flavour{"RsnCcmp", true, 2, 0x000FAC04},
                                           Flavour{"WpaTkip", false, 1, 0x0050F202}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
