// The codec beside libosmocore: septet packing after every fill-bit count, time stamps with their
// zones, relative validity periods, TP addresses and cell-broadcast page headers.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

extern "C" {
#include <osmocom/core/talloc.h>
#include <osmocom/gsm/gsm0341.h>
#include <osmocom/gsm/protocol/gsm_04_11.h>
#include <osmocom/gsm/gsm0411_utils.h>
#include <osmocom/gsm/gsm_utils.h>
#include <osmocom/gsm/protocol/gsm_03_40.h>
#include <osmocom/gsm/protocol/gsm_03_41.h>
}

#include "radio/ril/families/sms/codec/codec.h"
#include "radio/ril/families/sms/codec/tests/test_util.h"

namespace ril::sms {
namespace {

using testing::Address;
using testing::Submit;

std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

TEST(SmsCodecOsmocore, SeptetsAfterEveryFillBitCount) {
  const std::string text = "The quick brown fox jumps over the lazy dog 0123456789";
  for (uint32_t h = 0; h <= 6; ++h) {
    RilMessage m = Submit(u"123", text);
    m.flags = kMsgFlagHeader;
    m.params |= kMsgParamHeader | kMsgParamHeaderLength;
    m.submit.header_length = h;
    for (uint32_t i = 0; i < h; ++i) m.submit.header[i] = static_cast<uint8_t>(0x70 + i);
    std::string hex;
    uint32_t tpdu = 0;
    ASSERT_EQ(BuildHexPduMessage(m, 1024, hex, tpdu), kOk);
    std::string pdu = HexToBytes(hex);
    // SC 00, first octet, MR, DA 03 91 21 F3, PID, DCS, UDL, UDHL, header, body.
    size_t ud = 1 + 1 + 1 + 4 + 2;
    auto udl = static_cast<uint8_t>(pdu[ud]);
    unsigned fill = (7 - (h + 1) * 8 % 7) % 7;
    uint8_t septets[256];
    for (size_t i = 0; i < text.size(); ++i) septets[i] = *UnicodeToGsm(static_cast<char16_t>(text[i]));
    uint8_t expected[256] = {};
    int octets = gsm_septet_pack(expected, septets, text.size(), static_cast<uint8_t>(fill));
    EXPECT_EQ(pdu.substr(ud + 2 + h), Bytes(expected, static_cast<size_t>(octets))) << "header " << h;
    EXPECT_EQ(udl, text.size() + ((h + 1) * 8 + 6) / 7) << "header " << h;
    // libosmocore decodes our user data (header included) to the same text, and so do we.
    char decoded[512] = {};
    gsm_7bit_decode_n_hdr(decoded, sizeof decoded, reinterpret_cast<const uint8_t*>(pdu.data() + ud + 1), udl, 1);
    EXPECT_EQ(std::string(decoded), text) << "header " << h;
    RilMessage back;
    ASSERT_EQ(ParseHexPduMessage(hex, false, true, back), kOk);
    EXPECT_EQ(MessageText(back), text) << "header " << h;
  }
  // Without a header: gsm_7bit_encode_n packs exactly as the record's septets are sent.
  RilMessage plain = Submit(u"123", "hellohello");
  uint8_t packed[64];
  int written = 0;
  gsm_7bit_encode_n(packed, sizeof packed, "hellohello", &written);
  EXPECT_EQ(Bytes(plain.submit.msg, static_cast<size_t>(written)), Bytes(packed, static_cast<size_t>(written)));
}

// libosmocore reads the time stamp's fields and leaves its zone octet aside: compared with the
// zone not trusted (and a device in UTC); the zone itself is checked in codec_test.cc.
TEST(SmsCodecOsmocore, TimeStamps) {
  DecodeOptions fields;
  fields.trust_time_zone = false;
  for (uint8_t zone : {0x00, 0x40, 0x8A}) {
    for (uint8_t year : {0x42, 0x02, 0x69}) {  // 2024, 2020, 1996: each has a 29 February
    uint8_t scts[7] = {year, 0x20, 0x92, 0x32, 0x03, 0x00, zone};
    time_t theirs = gsm340_scts(scts);
    RilSystemTime ours;
    ASSERT_TRUE(ParseTimeStamp(scts, 7, fields, ours));
    std::tm tm{};
    tm.tm_year = ours.year - 1900;
    tm.tm_mon = ours.month - 1;
    tm.tm_mday = ours.day;
    tm.tm_hour = ours.hour;
    tm.tm_min = ours.minute;
    tm.tm_sec = ours.second;
    EXPECT_EQ(timegm(&tm), theirs) << "zone " << int(zone);
    }
  }
  // Their encoder in UTC gives the octets that ours writes for the same time.
  time_t when = 1704067199;  // 2023-12-31 23:59:59 UTC
  uint8_t scts[7];
  setenv("TZ", "UTC", 1);
  tzset();
  gsm340_gen_scts(scts, when);
  RilSystemTime t{};
  t.year = 2023;
  t.month = 12;
  t.day = 31;
  t.hour = 23;
  t.minute = 59;
  t.second = 59;
  std::string out;
  EncodeTimeStamp(t, out);
  EXPECT_EQ(out, Bytes(scts, 7));
}

TEST(SmsCodecOsmocore, RelativeValidityPeriods) {
  for (uint32_t v = 0; v < 256; ++v) {
    uint8_t octet = static_cast<uint8_t>(v);
    unsigned long minutes = gsm340_validity_period(GSM340_TP_VPF_RELATIVE, &octet);
    RilSystemTime ours = ParseRelativeValidity(octet);
    EXPECT_EQ(ours.day * 1440ul + ours.hour * 60ul + ours.minute, minutes) << v;
    EXPECT_EQ(EncodeRelativeValidity(ours), octet) << v;
  }
}

TEST(SmsCodecOsmocore, TpAddresses) {
  struct Case {
    std::u16string number;
    uint8_t type, plan;
  } cases[] = {{u"4917612345", 1, 1}, {u"123", 0, 1}, {u"0123456789012345678", 2, 1}, {u"1", 1, 1}};
  for (const auto& c : cases) {
    uint8_t oa[32];
    std::string ascii(c.number.begin(), c.number.end());
    int n = gsm340_gen_oa(oa, sizeof oa, c.type, c.plan, ascii.c_str());
    ASSERT_GT(n, 0);
    std::string ours;
    ASSERT_EQ(EncodeAddress(Address(c.number, c.type, c.plan), false, ours), kOk);
    EXPECT_EQ(ours, Bytes(oa, static_cast<size_t>(n))) << ascii;
  }
}

TEST(SmsCodecOsmocore, BroadcastPageHeaders) {
  void* ctx = talloc_named_const(nullptr, 0, "cbs");
  struct Case {
    uint8_t scope;
    uint16_t code;
    uint8_t update;
    uint16_t id;
    uint8_t dcs, total, current;
    uint32_t ril_scope;
  } cases[] = {{0, 0x3FF, 15, 4370, 0x01, 3, 2, 1}, {1, 1, 0, 50, 0x0F, 1, 1, 3},
               {2, 0x155, 7, 0xFFFF, 0x11, 15, 15, 4}, {3, 0, 1, 221, 0x48, 0, 0, 2}};
  for (const auto& c : cases) {
    uint8_t data[4] = {0x41, 0x42, 0x43, 0x44};
    gsm341_ms_message* page = gsm0341_build_msg(ctx, c.scope, static_cast<uint8_t>(c.code & 0xFF) | 0,
                                                c.update, c.id, c.dcs, c.total, c.current, data, sizeof data);
    ASSERT_NE(page, nullptr);
    // gsm0341_build_msg takes an 8-bit code: the high bits of the serial come from it only.
    uint32_t code = static_cast<uint32_t>(page->serial.code_hi) << 4 | page->serial.code_lo;
    std::string hex = testing::Hex(Bytes(reinterpret_cast<const uint8_t*>(page), sizeof(gsm341_ms_message) + 4));
    RilMessage m;
    ASSERT_EQ(ParseCellBroadcastPdu(hex, m), kOk) << hex;
    EXPECT_EQ(m.broadcast.geo_scope, c.ril_scope) << hex;
    EXPECT_EQ(m.broadcast.msg_code, code) << hex;
    EXPECT_EQ(m.broadcast.update_number, c.update) << hex;
    EXPECT_EQ(m.broadcast.id, c.id) << hex;
    bool unset = c.total == 0 || c.current == 0;
    EXPECT_EQ(m.broadcast.total_pages, unset ? 1u : c.total) << hex;
    EXPECT_EQ(m.broadcast.page_number, unset ? 1u : c.current) << hex;
  }
  talloc_free(ctx);
}

}  // namespace
}  // namespace ril::sms
