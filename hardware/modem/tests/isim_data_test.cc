// The simulated modem's ISIM and packet-data contexts: Milenage against the published test set
// and against osmo-auc-gen (Debian libosmocore-utils), the card's AKA answers and SQN window,
// the ISIM files in their GET RESPONSE and TLV forms, and the context list with its reversed
// address.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "hardware/modem/interpreter.h"
#include "hardware/modem/isim.h"
#include "platform/testing/testing.h"

namespace modem {
namespace {

std::string Hex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0xF]);
  }
  return out;
}
template <size_t N>
std::string Hex(const std::array<uint8_t, N>& a) {
  return Hex(a.data(), N);
}

template <size_t N>
std::array<uint8_t, N> Bytes(const std::string& hex) {
  std::array<uint8_t, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Runs a command and returns what it printed; Field takes the value of its line "<field>:\t<value>".
std::string RunTool(const std::string& command) { return platform::testing::RunCommand(command + " 2>&1"); }
std::string Field(const std::string& output, const std::string& field) {
  const size_t at = output.find("\n" + field + ":\t");
  if (at == std::string::npos) return {};
  const size_t begin = at + field.size() + 3;
  return output.substr(begin, output.find('\n', begin) - begin);
}

// Test set 1 of the Milenage conformance data.
const Block16 kK = Bytes<16>("465b5ce8b199b49faa5f0a2ee238a6bc");
const Block16 kOp = Bytes<16>("cdc202d5123e20f62b6d676ac72cb318");
const Block16 kOpc = Bytes<16>("cd63cb71954a9f4e48a5994e37a02baf");
const Block16 kRand = Bytes<16>("23553cbe9637a89d218ae64dae47bf35");

TEST(Milenage, PublishedTestSet) {
  EXPECT_EQ(Hex(MilenageOpc(kK, kOp)), Hex(kOpc));
  const MilenageOutput m = Milenage(kK, kOpc, kRand, Bytes<6>("ff9bb4d0b607"), Bytes<2>("b9b9"));
  EXPECT_EQ(Hex(m.mac_a), "4a9ffac354dfafb3");
  EXPECT_EQ(Hex(m.mac_s), "01cfaf9ec4e871e9");
  EXPECT_EQ(Hex(m.res), "a54211d5e3ba50bf");
  EXPECT_EQ(Hex(m.ck), "b40ba9a3c58b2a05bbf0d987b21bf8cb");
  EXPECT_EQ(Hex(m.ik), "f769bcd751044604127672711c6d3441");
  EXPECT_EQ(Hex(m.ak), "aa689c648370");
  EXPECT_EQ(Hex(m.ak_s), "451e8beca43b");
}

class IsimTest : public ::testing::Test {
 protected:
  void SetUp() override { m.Feed("ATE0\r"); }
  // "AT+ISIMA=<n>,"<hex>"" for RAND and AUTN (hex text, 16 bytes each).
  std::string Authenticate(const std::string& rand, const std::string& autn) {
    const std::string text = Upper("10" + rand + "10" + autn);
    return m.Feed("AT+ISIMA=" + std::to_string(text.size()) + ",\"" + text + "\"\r");
  }
  // The answer bytes' hex of a +ISIMA line.
  static std::string AnswerHex(const std::string& out) {
    const size_t q = out.find('"');
    return q == std::string::npos ? std::string() : out.substr(q + 1, out.find('"', q + 1) - q - 1);
  }
  Interpreter m;
};

// The card answers what osmo-auc-gen's network side expects: RES, CK and IK equal; a replayed
// challenge is a synchronisation failure whose AUTS osmo-auc-gen accepts and resolves to the
// card's SQN; a challenge too far ahead is one too; a wrong MAC is an error.
TEST_F(IsimTest, AkaAgreesWithOsmoAucGen) {
  struct Case {
    const char* k;
    const char* opc;
    const char* rand;
    uint64_t sqn;
  };
  const Case cases[] = {
      {"465b5ce8b199b49faa5f0a2ee238a6bc", "cd63cb71954a9f4e48a5994e37a02baf", "23553cbe9637a89d218ae64dae47bf35", 32},
      {"000102030405060708090a0b0c0d0e0f", "101112131415161718191a1b1c1d1e1f", "00000000000000000000000000000000", 1},
      {"fec86ba6eb707ed08905757b1bb44b8f", "1006020f0a478bf6b699f15c062e42b3", "9f7c8d021accf4db213ccff0c7f71a6a", 7000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    m.isim().k = Bytes<16>(c.k);
    m.isim().opc = Bytes<16>(c.opc);
    m.isim().sqn_ms = c.sqn - 1;
    const std::string gen = RunTool(std::string("osmo-auc-gen -3 -a milenage -k ") + c.k + " -o " + c.opc + " -r " +
                                c.rand + " -s " + std::to_string(c.sqn) + " -f 8000");
    const std::string autn = Field(gen, "AUTN");
    ASSERT_EQ(autn.size(), 32u) << gen;
    const std::string out = Authenticate(c.rand, autn);
    const std::string answer = AnswerHex(out);
    ASSERT_EQ(answer.size(), 2 * 44u) << out;
    EXPECT_EQ(out.substr(0, 13), "\r\n+ISIMA: 88,");
    EXPECT_EQ(answer.substr(0, 4), "DB08");
    EXPECT_EQ(answer.substr(4, 16), Upper(Field(gen, "RES")));
    EXPECT_EQ(answer.substr(20, 2 + 32), "10" + Upper(Field(gen, "CK")));
    EXPECT_EQ(answer.substr(54, 2 + 32), "10" + Upper(Field(gen, "IK")));
    EXPECT_EQ(m.isim().sqn_ms, c.sqn);

    // The same challenge again: SQN not above the card's, so AUTS.
    const std::string again = AnswerHex(Authenticate(c.rand, autn));
    ASSERT_EQ(again.size(), 2 * 16u) << again;
    EXPECT_EQ(again.substr(0, 4), "DC0E");
    const std::string resync = RunTool(std::string("osmo-auc-gen -3 -a milenage -k ") + c.k + " -o " + c.opc + " -r " +
                                   c.rand + " -A " + again.substr(4));
    EXPECT_EQ(Field(resync, "SQN.MS"), std::to_string(c.sqn)) << resync;
  }

  // Far ahead of the window: a synchronisation failure too, the card's SQN unchanged.
  m.isim().k = kK;
  m.isim().opc = kOpc;
  m.isim().sqn_ms = 5;
  const std::string ahead = RunTool("osmo-auc-gen -3 -a milenage -k 465b5ce8b199b49faa5f0a2ee238a6bc -o "
                                "cd63cb71954a9f4e48a5994e37a02baf -r 23553cbe9637a89d218ae64dae47bf35 -s " +
                                std::to_string(5 + (1ull << 28) + 1));
  EXPECT_EQ(AnswerHex(Authenticate("23553cbe9637a89d218ae64dae47bf35", Field(ahead, "AUTN"))).substr(0, 4), "DC0E");
  EXPECT_EQ(m.isim().sqn_ms, 5u);

  // A wrong MAC: error, nothing accepted.
  std::string autn = Field(ahead, "AUTN");
  autn[31] = autn[31] == '0' ? '1' : '0';
  EXPECT_EQ(Authenticate("23553cbe9637a89d218ae64dae47bf35", autn), "\r\nERROR\r\n");
  EXPECT_EQ(m.isim().sqn_ms, 5u);
}

// The GSM triplets of the c2 and c3 conversions, as osmo-auc-gen's 3G authentication prints them.
TEST(Milenage, GsmTripletsAgreeWithOsmoAucGen) {
  for (const char* rand : {"000102030405060708090a0b0c0d0e0f", "23553cbe9637a89d218ae64dae47bf35",
                           "9f7c8d021accf4db213ccff0c7f71a6a"}) {
    SCOPED_TRACE(rand);
    const GsmTriplet t = MilenageGsm(kK, kOpc, Bytes<16>(rand));
    const std::string gen = RunTool(std::string("osmo-auc-gen -3 -a milenage -k 465b5ce8b199b49faa5f0a2ee238a6bc -o "
                                                "cd63cb71954a9f4e48a5994e37a02baf -r ") + rand);
    EXPECT_EQ(Hex(t.sres), Field(gen, "SRES")) << gen;
    EXPECT_EQ(Hex(t.kc), Field(gen, "Kc")) << gen;
  }
}

TEST_F(IsimTest, MalformedChallengesAreErrors) {
  const char* const lines[] = {
      "AT+ISIMA=4,\"1010\"\r",          // too short
      "AT+ISIMA=5,\"1010\"\r",          // length does not match
      "AT+ISIMA=4,\"ZZZZ\"\r",          // not hex
      "AT+ISIMA\r",                      // no arguments
      "AT+ISIMA=68,\"" "11" "00000000000000000000000000000000" "10" "00000000000000000000000000000000" "\"\r",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(m.Feed(line), "\r\nERROR\r\n");
  }
  m.isim().present = false;
  EXPECT_EQ(m.Feed("AT+ISIMS\r"), "\r\n+ISIMS: 0\r\n\r\nOK\r\n");
  EXPECT_EQ(m.Feed("AT+ISIMR=192,1,0,0,15\r"), "\r\nERROR\r\n");
}

TEST_F(IsimTest, FilesInGetResponseAndTlvForm) {
  m.Feed("ATV0\r");
  m.isim().impi = "alice@ims.example";  // 17 bytes: file of 19
  m.isim().domain = "ims.example";
  m.isim().impu = "sip:alice@ims.example";
  m.isim().impu_record_length = 32;
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"AT+ISIMS\r", "+ISIMS: 1\r\n0\r"},
      // size 19 (0x13), id 6F02, EF, transparent
      {"AT+ISIMR=192,1,0,0,15\r", "+ISIMR: 144,0,000000136F02040000000000020000\r\n0\r"},
      {"AT+ISIMR=192,3,0,0,15\r", "+ISIMR: 144,0,000000206F04040000000000020120\r\n0\r"},
      {"AT+ISIMR=176,1,0,0,19\r", "+ISIMR: 144,0,8011616C69636540696D732E6578616D706C65\r\n0\r"},
      {"AT+ISIMR=176,2,0,0,13\r", "+ISIMR: 144,0,800B696D732E6578616D706C65\r\n0\r"},
      {"AT+ISIMR=176,1,0,0,40\r", "+ISIMR: 103,19\r\n0\r"},
      {"AT+ISIMR=178,3,1,4,32\r",
       "+ISIMR: 144,0,80157369703A616C69636540696D732E6578616D706C65FFFFFFFFFFFFFFFFFF\r\n0\r"},
      {"AT+ISIMR=178,3,2,4,32\r", "+ISIMR: 148,2\r\n0\r"},
      {"AT+ISIMR=176,3,0,0,32\r", "+ISIMR: 105,0\r\n0\r"},
      {"AT+ISIMR=192,4,0,0,15\r", "+ISIMR: 148,4\r\n0\r"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(m.Feed(r.in), r.out);
  }
}

TEST(PacketData, ContextsAddressAndActivation) {
  Interpreter m;
  m.Feed("ATE0V0+CFUN=1\r");
  struct Row {
    const char* in;
    const char* out;
  };
  const Row before[] = {
      {"AT+CGDCONT=1,\"IP\",\"ims\",,0,0\r", "0\r"},
      {"AT+CGDCONT=2,\"IP\",\"internet\",\"1.2.3.4\",0,0\r", "0\r"},
      {"AT+CGDCONT?\r", "+CGDCONT: 1,\"IP\",\"ims\",\"\",0,0\r\n+CGDCONT: 2,\"IP\",\"internet\",\"1.2.3.4\",0,0\r\n0\r"},
      {"AT+CGACT?\r", "+CGACT: 1,0\r\n+CGACT: 2,0\r\n0\r"},
      {"AT+CGACT=1,3\r", "4\r"},
      {"AT+CGDCONT=0,\"IP\"\r", "4\r"},
  };
  for (const Row& r : before) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(m.Feed(r.in), r.out);
  }
  // The data call for context 1 activates it; the address is the network's, reversed.
  EXPECT_EQ(m.Feed("ATD*99***1#\r"), "1\r");
  m.Feed("+++", 5000);
  EXPECT_EQ(m.Tick(7000), "0\r");
  EXPECT_EQ(m.Feed("AT+CGDCONT?\r"),
            "+CGDCONT: 1,\"IP\",\"ims\",\"4.3.2.10\",0,0\r\n+CGDCONT: 2,\"IP\",\"internet\",\"1.2.3.4\",0,0\r\n0\r");
  EXPECT_EQ(m.Feed("AT+CGACT?\r"), "+CGACT: 1,1\r\n+CGACT: 2,0\r\n0\r");
  // The carrier's end deactivates it.
  EXPECT_EQ(m.Feed("ATH\r"), "0\r");
  EXPECT_EQ(m.Feed("AT+CGACT?\r"), "+CGACT: 1,0\r\n+CGACT: 2,0\r\n0\r");
  EXPECT_EQ(m.Feed("AT+CGACT=1,2\r"), "0\r");
  EXPECT_EQ(m.Feed("AT+CGACT?\r"), "+CGACT: 1,0\r\n+CGACT: 2,1\r\n0\r");
  EXPECT_EQ(m.Feed("AT+CGACT=0,2;+CGDCONT=2\r"), "0\r");
  EXPECT_EQ(m.Feed("AT+CGACT?\r"), "+CGACT: 1,0\r\n0\r");
}

}  // namespace
}  // namespace modem
