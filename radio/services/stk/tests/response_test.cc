// Terminal responses and envelopes: the documented bytes, and tshark's gsm_sim and etsi_cat
// dissectors reading them inside GSMTAP-SIM frames (TERMINAL RESPONSE 80 14, ENVELOPE 80 C2)
// with no malformed-packet report (the last, empty field is the expert information). This
// tshark dissects the menu selection envelope only as far as its tag.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/hex.h"
#include "platform/testing/testing.h"
#include "radio/services/stk/response.h"

namespace stk {
namespace {

using platform::testing::BytesOfHex;

std::string UpperHex(const std::vector<uint8_t>& bytes) {
  return platform::testing::HexOf(bytes.data(), bytes.size(), platform::testing::HexCase::kUpper);
}

CTlvCmdDetail Command(const char* hex) {
  // The list outlives the returned object, so the parsed bytes stay in memory for the rest of the
  // run. When the list grows, the inner vectors are moved and their bytes keep their addresses.
  static std::vector<std::vector<uint8_t>> keep;
  keep.push_back(BytesOfHex(hex));
  CTlvCmdDetail cmd;
  EXPECT_EQ(cmd.Parse(keep.back()), kTlvOk);
  return cmd;
}

// tshark's fields for one APDU (class 80, `ins`, data, status 90 00) in a GSMTAP-SIM frame.
std::string Dissect(uint8_t ins, const std::vector<uint8_t>& data, const std::string& fields) {
  // mkdtemp writes the final name over the X's, so this must be a writable array. On failure the
  // empty result matches no expected row.
  char folder[] = "/tmp/stk-tshark-XXXXXX";
  if (!mkdtemp(folder)) return {};
  std::filesystem::path dir = folder;
  // The second byte counts the header in 32-bit words: 4 x 4 = these 16 bytes.
  std::vector<uint8_t> frame = BytesOfHex("02040400000000000000000000000000");  // GSMTAP v2, type SIM
  // The length is a single byte, so the data must not exceed 255 bytes.
  frame.insert(frame.end(), {0x80, ins, 0x00, 0x00, static_cast<uint8_t>(data.size())});
  frame.insert(frame.end(), data.begin(), data.end());
  frame.insert(frame.end(), {0x90, 0x00});
  {
    // text2pcap reads a hex dump: an offset, where 0000 starts a packet, then the bytes. The inner
    // scope closes the file, so all of it is written before the command below opens it.
    std::ofstream out(dir / "apdu.txt");
    out << "0000";
    for (uint8_t c : frame) out << ' ' << platform::testing::HexOf(&c, 1);
    out << "\n";
  }
  // -u puts a dummy UDP header with GSMTAP's port 4729 before the frame, by which tshark picks the
  // dissector. Fields come out tab-separated in the order of the -e options.
  std::string found = platform::testing::RunCommand(
      "text2pcap -q -u 4729,4729 " + (dir / "apdu.txt").string() + " " + (dir / "apdu.pcap").string() +
      " && tshark -r " + (dir / "apdu.pcap").string() + " -T fields " + fields +
      " -e _ws.expert 2>/dev/null");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return found;
}

TEST(StkResponse, RecordsFromCommandDetails) {
  CTlvCmdDetail cmd = Command("8103052400");
  // {0, 1} turns a plain OK into "icon not shown"; {1, 1} below leaves it alone, and so does a
  // result other than OK, such as 0x10.
  RilSimToolkitRsp r = ResponseRecord(cmd, ApplyIconRule(kResultOk, {0, 1}));
  EXPECT_EQ(r.size, 32u);
  EXPECT_EQ(r.params, 0x1Fu);
  EXPECT_EQ(r.id, 5u);
  EXPECT_EQ(r.tag, 0x81u);
  EXPECT_EQ(r.type, 0x24u);
  EXPECT_EQ(r.response, kResultOkIconNotShown);
  EXPECT_EQ(ApplyIconRule(kResultOk, {1, 1}), kResultOk);
  EXPECT_EQ(ApplyIconRule(0x10, {0, 1}), 0x10);
  RilSimToolkitRsp info = ResponseRecordWithInfo(cmd, 0x20, 0x04);
  // Additional information adds one more parameter bit: 0x1F | 0x20 = 0x3F.
  EXPECT_EQ(info.params, 0x3Fu);
  EXPECT_EQ(info.additional, 4u);
}

TEST(StkResponse, TextStringItems) {
  // The first argument is the command qualifier, which picks the coding byte: 0x00 gives 04 with a
  // byte per character, 0x08 gives 00 with packed septets, 0x02 gives 08 with UCS2. Empty input
  // still carries its coding byte, hence length 1.
  EXPECT_EQ(UpperHex(InputTextItem(0x00, u"")), "8D0104");
  EXPECT_EQ(UpperHex(InputTextItem(0x00, u"12")), "8D03043132");
  EXPECT_EQ(UpperHex(InputTextItem(0x08, u"Hello")), "8D0600C8329BFD06");
  EXPECT_EQ(UpperHex(InputTextItem(0x02, u"A")), "8D03080041");
  // 70 UCS2 characters: 141 value bytes, two-byte length.
  std::vector<uint8_t> long_text = InputTextItem(0x02, std::u16string(70, u'x'));
  ASSERT_EQ(long_text.size(), 3u + 141u);
  // The first 8D is the tag; the second is the length, 141, announced by 81 because it exceeds
  // 127.
  EXPECT_EQ(UpperHex({long_text.begin(), long_text.begin() + 4}), "8D818D08");

  // Unlike input text, an empty key answer has no coding byte. With qualifier 0x04 the answer is a
  // yes/no value, 01 or 00; without it "Y" is sent as the character 0x59.
  EXPECT_EQ(UpperHex(KeyTextItem(0x00, u"")), "8D00");
  EXPECT_EQ(UpperHex(KeyTextItem(0x04, u"Y")), "8D020401");
  EXPECT_EQ(UpperHex(KeyTextItem(0x04, u"N")), "8D020400");
  EXPECT_EQ(UpperHex(KeyTextItem(0x00, u"Y")), "8D020459");
  EXPECT_EQ(UpperHex(KeyTextItem(0x02, u"\u0416")), "8D03080416");
  EXPECT_EQ(UpperHex(ItemIdentifierItem(1)), "900101");
}

TEST(StkResponse, EnvelopesByteForByte) {
  // The second byte counts what follows. In the first row 0x0A = 3 (event 99) + 4 (devices 82) + 3
  // (9C). Asking for help in the menu selection appends 1500, so its length goes from 7 to 9.
  struct Row {
    std::vector<uint8_t> bytes;
    const char* hex;
  } rows[] = {
      {EventMtCall(), "D60A990100820283819C0100"},
      {EventCallConnected(0x82), "D60A990101820282819C0180"},
      {EventCallDisconnected(0x82), "D60A990102820282819C0180"},
      {EventUserActivity(), "D607990104820282 81"},
      {EventBrowserTermination(), "D60A990108820282 81B40100"},
      {EventLanguageSelection(u"de"), "D60B990107820282 81AD026465"},
      {MenuSelection(5, false), "D30782020181900105"},
      {MenuSelection(5, true), "D309820201819001051500"},
  };
  for (const auto& r : rows) {
    // Spaces in a row are only for reading and are dropped before the comparison.
    std::string want;
    for (const char* p = r.hex; *p; ++p)
      if (*p != ' ') want.push_back(*p);
    EXPECT_EQ(UpperHex(r.bytes), want);
  }
}

TEST(StkResponse, TsharkReadsTerminalResponses) {
  CTlvCmdDetail input = Command("8103012302");
  // Each row checks a different part of the joined bytes: the command details echoed back, the
  // source device 0x82, the result, and the item appended after it.
  struct Row {
    RilSimToolkitRsp record;
    std::vector<uint8_t> details;
    const char* fields;
    const char* expected;
  } rows[] = {
      {ResponseRecord(input, kResultOk), InputTextItem(0x02, u"Ab"),
       "-e etsi_cat.comp_tlv.cmd_type -e etsi_cat.comp_tlv.result -e etsi_cat.comp_tlv.text", "0x23\t0x00\tAb\t\n"},
      {ResponseRecord(Command("8103022400"), kResultOkIconNotShown), ItemIdentifierItem(7),
       "-e etsi_cat.comp_tlv.cmd_type -e etsi_cat.comp_tlv.result", "0x24\t0x04\t\n"},
      {ResponseRecordWithInfo(Command("8103031000"), 0x20, 0x04), {},
       "-e etsi_cat.comp_tlv.cmd_nr -e etsi_cat.comp_tlv.src_dev -e etsi_cat.comp_tlv.result", "0x03\t0x82\t0x20\t\n"},
      {ResponseRecord(Command("8103042204"), kResultOk), KeyTextItem(0x04, u"Y"),
       "-e etsi_cat.comp_tlv.cmd_qual -e etsi_cat.comp_tlv.text_encoding", "0x04\t0x04\t\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.expected);
    std::vector<uint8_t> apdu = TerminalResponseBytes(r.record, r.details);
    EXPECT_EQ(Dissect(0x14, apdu, r.fields), r.expected);
  }
}

TEST(StkResponse, TsharkReadsEnvelopes) {
  struct Row {
    std::vector<uint8_t> bytes;
    const char* fields;
    const char* expected;
  } rows[] = {
      {MenuSelection(5, true), "-e gsm_sim.cat.ber_tlv_tag", "0xd3\t\n"},
      {EventCallDisconnected(0x82), "-e etsi_cat.comp_tlv.event -e etsi_cat.comp_tlv.src_dev", "0x02\t0x82\t\n"},
      {EventLanguageSelection(u"en"), "-e etsi_cat.comp_tlv.event -e etsi_cat.comp_tlv.language", "0x07\ten\t\n"},
      {EventUserActivity(), "-e etsi_cat.comp_tlv.event -e etsi_cat.comp_tlv.dst_dev", "0x04\t0x81\t\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.expected);
    EXPECT_EQ(Dissect(0xC2, r.bytes, r.fields), r.expected);
  }
}

}  // namespace
}  // namespace stk
