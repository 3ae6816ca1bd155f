// SDP list inserters, header-order counts, substring search and digest text.
#include <gtest/gtest.h>

#include <cstring>

#include "ims/sip/model_helpers.h"
#include "ims/sip/tests/helpers.h"

namespace sip {
namespace {

// Checks the small model helpers: substring search, digest text, SDP inserts by position and
// header-order counts. Search returns the offset of the first match, or npos when the needle is
// longer than the text. Digest bytes become two lower-case hex digits each, so 0x01, 0xa0, 0x00
// give "01a000".
TEST(ModelHelpers, SearchAndDigest) {
  EXPECT_EQ(sip_findSubstring("aab", "ab"), 1u);
  EXPECT_EQ(sip_findSubstring("\r\nl: 0", "\r\nl:"), 0u);
  EXPECT_EQ(sip_findSubstring("xx\r\nl:", "\r\nl:"), 2u);
  EXPECT_EQ(sip_findSubstring("abc", "abcd"), std::string_view::npos);
  std::uint8_t ff[16];
  std::memset(ff, 0xff, sizeof ff);
  EXPECT_EQ(sip_digestToHex(ff), std::string(32, 'f'));
  std::uint8_t d[16] = {0x01, 0xa0};
  EXPECT_EQ(sip_digestToHex(d).substr(0, 6), "01a000");
}

TEST(ModelHelpers, ListsAndOrder) {
  Error err = 0;
  auto sdp = make<SdpMessage>();
  ASSERT_TRUE(sdp_insertBandwidthAtIndex(sdp.get(), "AS:64", 0, &err));
  // Inserting at 0 again pushes AS:64 back, so CT:128 comes first.
  ASSERT_TRUE(sdp_insertBandwidthAtIndex(sdp.get(), "CT:128", 0, &err));
  EXPECT_FALSE(sdp_insertPhoneAtIndex(sdp.get(), "+1", 1, &err));
  EXPECT_EQ(err, kErrInvalidIndex);
  EXPECT_FALSE(sdp_insertPhoneAtIndex(nullptr, "+1", 0, &err));
  EXPECT_EQ(err, kErrInvalidParam);
  EXPECT_EQ(sdp->bandwidths, (std::vector<std::string>{"CT:128", "AS:64"}));

  auto msg = test::decode("OPTIONS sip:a@h SIP/2.0\r\nCall-ID: x\r\n\r\n", &err);
  ASSERT_TRUE(msg);
  // A count of 0 is refused for an existing order entry; 2 is accepted and stored in that entry.
  EXPECT_FALSE(sip_setHeaderOrderCount(msg.get(), 0, 0, &err));
  EXPECT_EQ(err, kErrInvalidParam);
  ASSERT_TRUE(sip_setHeaderOrderCount(msg.get(), 0, 2, &err));
  EXPECT_EQ(msg->headerOrder[0]->count, 2u);
  EXPECT_TRUE(sip_isHeaderPlacedFirst(SipHdrTypeRoute));
  EXPECT_FALSE(sip_isHeaderPlacedFirst(SipHdrTypeVia));
  // The message has a Call-ID, but a single header only answers to index 0, so 1 is refused.
  EXPECT_FALSE(sip_checkSingleHeader(msg->slots[SipHdrTypeCallId][0].get(), 1, &err));
  EXPECT_EQ(err, kErrInvalidIndex);
}

}  // namespace
}  // namespace sip
