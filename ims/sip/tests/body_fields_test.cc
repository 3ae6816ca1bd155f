// Start-line setters, Session-Expires and Replaces shortcuts, bodies, MIME headers, SDP lines.
#include <gtest/gtest.h>

#include <string>

#include "ims/sip/fields.h"
#include "ims/sip/tests/helpers.h"

namespace sip {
namespace {

// Exercises single-field setters and getters on objects that are mostly built by hand with make,
// then checks stored values, error codes and reference counts. The helper here parses one header
// line into a handle; its expectation is non-fatal, so after a failed parse the caller still gets
// a handle and runs on. The start-line test is the one that also goes through the decoder and
// encoder, to show that a replaced request line reaches the written text. Within a test the same
// Error variable is reused, so an error code is compared directly after the call that set it.
SipHeader parsed(const char* line, std::uint32_t type) {
  SipHeader h;
  Error err = 0;
  EXPECT_TRUE(sip_parseHeaderFromString(line, type, &h, &err)) << line;
  return h;
}

TEST(BodyFields, StartLines) {
  Error err = 0;
  auto msg = test::decode("INVITE sip:b@h SIP/2.0\r\nCall-ID: x\r\n\r\n", &err);
  ASSERT_TRUE(msg);
  auto line = make<SipStartLine>();
  // The message is a request, so a status line is refused. The count of 1 after it shows that the
  // refused setter kept no reference to the line.
  EXPECT_FALSE(sip_setStatusLineInSipRespMsg(msg.get(), line, &err));
  EXPECT_EQ(err, kErrInvalidType);
  EXPECT_EQ(line->refCount, 1);
  // The method, the version and the address are filled in before the line is handed to the
  // message.
  ASSERT_TRUE(sip_setStr1InStartLine(line.get(), "BYE", &err));
  ASSERT_TRUE(sip_setStr2InStartLine(line.get(), "SIP/2.0", &err));
  Ref<SipAddrSpec> uri;
  ASSERT_TRUE(sip_parseAddrSpec("sip:c@h2", &uri, &err));
  ASSERT_TRUE(sip_setAddrSpecInReqLine(line.get(), uri, &err));
  ASSERT_TRUE(sip_setReqLineInSipReqMsg(msg.get(), line, &err));
  // One reference is held by the local handle and one by the message: the setter shares the line
  // object instead of copying it.
  EXPECT_EQ(line->refCount, 2);
  // The new line replaces the INVITE line in full, while the Call-ID header after it stays as
  // decoded.
  EXPECT_EQ(test::encode(msg.get(), 0, &err), "BYE sip:c@h2 SIP/2.0\r\nCall-ID: x\r\n\r\n");
  std::string_view v;
  ASSERT_TRUE(sip_getStr1FromStartLine(line.get(), &v, &err));
  EXPECT_EQ(v, "BYE");
  Ref<SipAddrSpec> back;
  ASSERT_TRUE(sip_getAddrSpecFromReqLine(line.get(), &back, &err));
  EXPECT_EQ(back, uri);
}

TEST(BodyFields, Shortcuts) {
  Error err = 0;
  SipHeader se = parsed("Session-Expires: 1800;refresher=uac", SipHdrTypeSessionExpires);
  std::string out;
  ASSERT_TRUE(sip_getRefresherFromSessionExpiresHdr(&se, &out, &err));
  EXPECT_EQ(out, "uac");
  // Without the parameter the getter fails, so a caller can tell a missing refresher from an empty
  // one.
  SipHeader plain = parsed("Session-Expires: 1800", SipHdrTypeSessionExpires);
  EXPECT_FALSE(sip_getRefresherFromSessionExpiresHdr(&plain, &out, &err));
  EXPECT_EQ(err, kErrDoesNotExist);
  SipHeader rep = parsed("Replaces: abc@h;to-tag=t1", SipHdrTypeReplaces);
  ASSERT_TRUE(sip_getToTagFromReplacesHdr(&rep, &out, &err));
  EXPECT_EQ(out, "t1");
  // A missing from-tag reports kErrNoMemory, while a missing refresher above reports
  // kErrDoesNotExist. Callers cannot test for absence with one code.
  EXPECT_FALSE(sip_getFromTagFromReplacesHdr(&rep, &out, &err));
  EXPECT_EQ(err, kErrNoMemory);
}

TEST(BodyFields, BodiesAndMimeHeaders) {
  Error err = 0;
  auto body = make<SipMsgBody>();
  // The kind must be set first: the ISUP setter compares it and refuses a body of another kind.
  body->kind = SipBodyUnknown;
  EXPECT_FALSE(sip_setIsupInMsgBody(body.get(), make<SipRawBody>(), &err));
  EXPECT_EQ(err, kErrInvalidType);
  body->kind = SipBodyIsup;
  auto raw = make<SipRawBody>();
  // The zero byte in the middle shows that the value is taken by length and not as a C string; all
  // three bytes must arrive.
  const std::uint8_t bytes[] = {0x01, 0x00, 0x7f};
  ASSERT_TRUE(sip_setIsupBodyValue(raw.get(), bytes, sizeof bytes, &err));
  ASSERT_TRUE(sip_setIsupInMsgBody(body.get(), raw, &err));
  EXPECT_EQ(body->raw->buffer.size(), 3u);

  auto mime = make<SipMimeHeader>();
  SipHeader out;
  // A MIME header object starts with no content type, and asking for it is an error instead of an
  // empty result.
  EXPECT_FALSE(sip_getContentTypeFromMimeHdr(mime.get(), &out, &err));
  EXPECT_EQ(err, kErrDoesNotExist);
  SipHeader ct = parsed("Content-Type: application/isup", SipHdrTypeContentType);
  SipHeader cd = parsed("Content-Disposition: signal;handling=optional", SipHdrTypeContentDisposition);
  // The setter checks the type of the header it is given, so a Content-Disposition cannot land in
  // the content type field.
  EXPECT_FALSE(sip_setContentTypeInMimeHdr(mime.get(), &cd, &err));
  EXPECT_EQ(err, kErrInvalidHeader);
  ASSERT_TRUE(sip_setContentTypeInMimeHdr(mime.get(), &ct, &err));
  ASSERT_TRUE(sip_setContentDispositionInMimeHdr(mime.get(), &cd, &err));
  // Null is refused here, but the content type setter further down accepts null and clears its
  // field. The two setters differ on purpose of the test, so keep both checks.
  EXPECT_FALSE(sip_setContentDispositionInMimeHdr(mime.get(), nullptr, &err));
  EXPECT_EQ(err, kErrInvalidParam);
  ASSERT_TRUE(sip_getContentTypeFromMimeHdr(mime.get(), &out, &err));
  EXPECT_EQ(out.type, SipHdrTypeContentType);
  // The getter's handle refers to the same body object that was set, so a change through one
  // handle is seen through the other.
  EXPECT_EQ(out.body, ct.body);
  ASSERT_TRUE(sip_setContentTypeInMimeHdr(mime.get(), nullptr, &err));
  EXPECT_FALSE(mime->contentType);
  ASSERT_TRUE(sip_setMimeHeaderInMsgBody(body.get(), mime, &err));

  auto msg = make<SipMessage>();
  msg->bodies.push_back(body);
  std::uint32_t n = 0;
  ASSERT_TRUE(sip_getMsgBodyCount(msg.get(), &n, &err));
  EXPECT_EQ(n, 1u);
  // The variable that held the count now receives the kind of body 0.
  ASSERT_TRUE(sip_getMsgBodyTypeAtIndex(msg.get(), 0, &n, &err));
  EXPECT_EQ(n, SipBodyIsup);
  // Index 1 equals the count, which makes it the first index out of range.
  EXPECT_FALSE(sip_getMsgBodyTypeAtIndex(msg.get(), 1, &n, &err));
  EXPECT_EQ(err, kErrInvalidIndex);
}

TEST(BodyFields, SdpLines) {
  Error err = 0;
  auto media = make<SdpMedia>();
  const std::string attr = "a=rtpmap:97 AMR/8000";
  ASSERT_TRUE(sip_insertSdpAttrFromString(media.get(), attr, 0, &err));
  // Inserting at index 0 pushes the rtpmap attribute to index 1. The line end in the input is
  // accepted and does not become part of the name.
  ASSERT_TRUE(sip_insertSdpAttrFromString(media.get(), "a=sendrecv\r\n", 0, &err));
  ASSERT_EQ(media->attrs.size(), 2u);
  EXPECT_EQ(media->attrs[0]->name, "sendrecv");
  // An attribute without a colon has no value at all, which differs from an empty one.
  EXPECT_FALSE(media->attrs[0]->value);
  EXPECT_EQ(media->attrs[1]->value, "97 AMR/8000");
  // The parser must leave the caller's string as it was.
  EXPECT_EQ(attr, "a=rtpmap:97 AMR/8000");
  // The prefix is checked: a connection line is not taken as an attribute.
  EXPECT_FALSE(sip_insertSdpAttrFromString(media.get(), "c=IN IP4 1.2.3.4", 0, &err));
  EXPECT_EQ(err, kErrInvalidParam);
  // The text is valid, but the list holds two attributes, so index 3 would leave a gap.
  EXPECT_FALSE(sip_insertSdpAttrFromString(media.get(), "a=x", 3, &err));
  EXPECT_EQ(err, kErrInvalidIndex);
  ASSERT_TRUE(sip_insertSdpConnectionFromString(media.get(), "c=IN IP6 ::1", 0, &err));
  ASSERT_EQ(media->connections.size(), 1u);
  EXPECT_EQ(media->connections[0]->addrType, "IP6");
  // The colons of an IPv6 address are plain text in a connection line and must survive.
  EXPECT_EQ(media->connections[0]->address, "::1");
  ASSERT_TRUE(sdp_setPortCountInMedia(media.get(), 2, &err));
  EXPECT_EQ(media->portCount, 2u);
}

}  // namespace
}  // namespace sip
