/*
 * Checks how message bodies get into a SIP message and out again. Bodies gather in a transaction's
 * msgBodies list, uak_ivk_uaSetAllMsgBody writes that list into lastMessage, and the tests render
 * the message as text, two of them decoding it back. The calls return 1 on success and 0 on
 * refusal, with the reason left in an error record. The last test needs no call object and works
 * on the bandwidth list of a single SDP media.
 */
#include <gtest/gtest.h>

#include "ims/sip_toolkit/bodies.h"
#include "ims/sip_toolkit/makers.h"
#include "ims/sip_toolkit/offer_answer.h"
#include "ims/sip_toolkit/tests/form_fixture.h"

namespace sip::testing {
namespace {

using BodiesTest = FormTest;

// Content-Length is counted from the body given, so a caller can change the SDP without the header
// going out of step.
std::string inviteWithSdp(const std::string& body) {
  return "INVITE sip:a@h SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKx\r\nFrom: <sip:b@h>;tag=1\r\nTo: <sip:a@h>\r\n"
         "Call-ID: c\r\nCSeq: 1 INVITE\r\nContent-Type: application/sdp\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Gets its SDP by decoding a whole INVITE around it. The result is an empty Ref when decoding
// fails or finds no body, so the caller must test it before use.
Ref<SdpMessage> sdp(const std::string& owner) {
  Ref<SipMessage> m = decode(inviteWithSdp("v=0\r\no=" + owner +
                                           " 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n"
                                           "m=audio 49170 RTP/AVP 0\r\n"));
  return m && !m->bodies.empty() ? m->bodies[0]->sdp : Ref<SdpMessage>();
}

TEST_F(BodiesTest, OneSdpBodyOrAMultipartWithTheBoundary) {
  ASSERT_EQ(uak_ivk_uaMakeCall(co_.get(), &err_), 1);
  Ref<SdpMessage> offer = sdp("alice");
  ASSERT_TRUE(offer);
  ASSERT_EQ(uak_ivk_uaSetSdpInTransaction(co_->uacTransaction.get(), offer, &err_), 1);
  ASSERT_EQ(uak_ivk_uaSetSdpInTransaction(co_->uacTransaction.get(), offer, &err_), 1);  // replaces, not adds
  ASSERT_EQ(co_->uacTransaction->msgBodies.size(), 1u);
  ASSERT_EQ(uak_ivk_uaSetAllMsgBody(co_->uacTransaction.get(), nullptr, &err_), 1) << err_.text;
  std::string one = text(co_->uacTransaction->lastMessage.get());
  EXPECT_NE(one.find("\r\nContent-Type: application/sdp\r\n"), std::string::npos) << one;
  // The blank line followed at once by v=0 shows that a single body is written bare, with no
  // boundary line before it.
  EXPECT_NE(one.find("\r\n\r\nv=0\r\no=alice "), std::string::npos) << one;

  Ref<SipMsgBody> isup;
  // The zero byte at index 1 would cut short a copy that took the data for a C string; the size of
  // 4 checked below rules that out.
  const std::uint8_t raw[] = {0x01, 0x00, 0x49, 0xff};
  ASSERT_EQ(uak_ivk_uaCreateMessageBodyFromBuffer(&isup, "APPLICATION/ISUP", raw, sizeof raw, 0, &err_), 1);
  EXPECT_EQ(isup->kind, SipBodyIsup);
  EXPECT_EQ(isup->raw->buffer.size(), 4u);
  co_->uacTransaction->msgBodies.push_back(isup);
  // This runs over the same lastMessage as before. The count of 2 after decoding shows that the
  // SDP written by the first run was replaced, not kept beside the new parts.
  ASSERT_EQ(uak_ivk_uaSetAllMsgBody(co_->uacTransaction.get(), nullptr, &err_), 1) << err_.text;
  std::string multi = text(co_->uacTransaction->lastMessage.get());
  EXPECT_NE(multi.find("\r\nContent-Type: multipart/mixed;boundary=OVXMsgBodyBoundary\r\n"), std::string::npos) << multi;
  EXPECT_NE(multi.find("\r\nMime-Version: 1.0\r\n"), std::string::npos) << multi;
  EXPECT_NE(multi.find("--OVXMsgBodyBoundary\r\nContent-Type: application/sdp\r\n"), std::string::npos) << multi;
  EXPECT_NE(multi.find("--OVXMsgBodyBoundary\r\nContent-Type: application/isup\r\n"), std::string::npos) << multi;
  // Read back, the message holds the two bodies.
  Ref<SipMessage> back = decode(multi);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->bodies.size(), 2u);
  EXPECT_EQ(back->bodies[0]->kind, SipBodySdp);
  EXPECT_EQ(back->bodies[1]->kind, SipBodyIsup);
}

TEST_F(BodiesTest, StoreCheckAndRefusal) {
  Ref<SipMessage> inv = decode(inviteWithSdp("v=0\r\no=b 1 1 IN IP4 h\r\ns=-\r\nc=IN IP4 192.0.2.9\r\nt=0 0\r\nm=audio 0 RTP/AVP 0\r\n"));
  ASSERT_TRUE(inv);
  ASSERT_EQ(inv->bodies.size(), 1u);
  List<SipMsgBody> stored;
  ASSERT_EQ(uak_fn_uaStoreAllMsgBodies(inv.get(), &stored, &err_), 1);
  EXPECT_EQ(stored.size(), inv->bodies.size());
  // The audio port in this SDP is 0, yet the INVITE still counts as one that carried SDP.
  ASSERT_EQ(uak_fn_uaCheckSdpInInvite(co_.get(), 0, inv.get(), &err_), 1);
  EXPECT_EQ(co_->commonInfo->inviteHadSdp, 1u);
  Ref<SipMessage> plain = decode(request("INVITE", 1));
  // The same call object is used again, so the 1 left by the first INVITE has to be written back
  // to 0.
  ASSERT_EQ(uak_fn_uaCheckSdpInInvite(co_.get(), 0, plain.get(), &err_), 1);
  EXPECT_EQ(co_->commonInfo->inviteHadSdp, 0u);

  co_->uasTransaction->lastMessage = decode(response(200, "MESSAGE"));
  co_->uasTransaction->msgBodies.push_back(make<SipMsgBody>());
  // One entry in the list is enough for the refusal here: the message to fill is a 200 answering
  // MESSAGE.
  EXPECT_EQ(uak_ivk_uaSetAllMsgBody(co_->uasTransaction.get(), nullptr, &err_), 0);
  EXPECT_EQ(err_.code, kErrBodyNotAllowed);
}

TEST_F(BodiesTest, UnknownBodyReadBackWithItsBytesOnlyFromAnUnknownBody) {
  ASSERT_EQ(uak_ivk_uaMakeCall(co_.get(), &err_), 1);
  Ref<SipMsgBody> unknown, isup;
  // The zero at index 2 and the 0xfe at the end show that the bytes pass through encoding and
  // decoding by length: all 5 must return.
  const std::uint8_t raw[] = {'<', 'x', 0x00, '>', 0xfe};
  ASSERT_EQ(uak_ivk_uaCreateMessageBodyFromBuffer(&isup, "application/isup", raw, 2, 0, &err_), 1);
  ASSERT_EQ(uak_ivk_uaCreateMessageBodyFromBuffer(&unknown, "application/x-phone-data", raw, sizeof raw, 1, &err_), 1);
  co_->uacTransaction->msgBodies.push_back(isup);
  co_->uacTransaction->msgBodies.push_back(unknown);
  ASSERT_EQ(uak_ivk_uaSetAllMsgBody(co_->uacTransaction.get(), nullptr, &err_), 1) << err_.text;
  Ref<SipMessage> back = decode(text(co_->uacTransaction->lastMessage.get()));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->bodies.size(), 2u);
  Ref<SipRawBody> got;
  // 99 differs from the real length of 5, so the check below passes only if the call writes it.
  std::size_t length = 99;
  ASSERT_EQ(uak_ivk_uaGetUnknownBodyFromSipMessage(back.get(), 1, &got, &length, &err_), 1) << err_.text;
  ASSERT_TRUE(got);
  EXPECT_EQ(length, sizeof raw);
  EXPECT_EQ(got->buffer, std::vector<std::uint8_t>(raw, raw + sizeof raw));
  // An ISUP body is not an unknown one: 0, and the error record is not touched.
  err_.code = 7;
  // Emptied so that the later check can tell that the refused call put nothing in it.
  got.reset();
  EXPECT_EQ(uak_ivk_uaGetUnknownBodyFromSipMessage(back.get(), 0, &got, &length, &err_), 0);
  EXPECT_EQ(err_.code, 7u);
  EXPECT_FALSE(got);
  // With two bodies the valid indexes are 0 and 1. Unlike the ISUP case, an index past the end
  // does set the error code, which is how a caller can tell the two zeros apart.
  EXPECT_EQ(uak_ivk_uaGetUnknownBodyFromSipMessage(back.get(), 2, &got, &length, &err_), 0);
  EXPECT_EQ(err_.code, kErrBodyManipulation);
}

TEST(SdpBandwidth, InsertedAtItsIndexAndRefusedPastTheCount) {
  Ref<SdpMedia> m;
  Uak_st_error err;
  ASSERT_EQ(uak_ivk_uaFormSdpMedia("video", 5004, 0, nullptr, "96", nullptr, nullptr, nullptr, "AS:128", nullptr,
                                   nullptr, &m, &err), 1);
  Error code = kErrNone;
  // The media starts with AS:128 alone, so index 1 equals the count and appends. Index 0 then puts
  // RS:0 in front and moves the other two up.
  ASSERT_EQ(uak_ivk_uaInsertBandwidthInSdpMedia(m.get(), "TIAS:120000", 1, &code), 1);
  ASSERT_EQ(uak_ivk_uaInsertBandwidthInSdpMedia(m.get(), "RS:0", 0, &code), 1);
  EXPECT_EQ(m->bandwidths, (std::vector<std::string>{"RS:0", "AS:128", "TIAS:120000"}));
  // Index 4 is past the count of 3, and the list must stay as it was.
  EXPECT_EQ(uak_ivk_uaInsertBandwidthInSdpMedia(m.get(), "RR:0", 4, &code), 0);
  EXPECT_EQ(code, kErrInvalidIndex);
  EXPECT_EQ(uak_ivk_uaInsertBandwidthInSdpMedia(nullptr, "RR:0", 0, &code), 0);
  EXPECT_EQ(code, kErrInvalidParam);
  EXPECT_EQ(m->bandwidths.size(), 3u);
}

}  // namespace
}  // namespace sip::testing
