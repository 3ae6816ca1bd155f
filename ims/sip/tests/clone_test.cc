// Deep copies: equal content, nothing shared, source counts unchanged.
#include <gtest/gtest.h>

#include <string>

#include "ims/sip/clone.h"
#include "ims/sip/tests/helpers.h"

namespace sip {
namespace {

// A request whose multipart body holds a message fragment with an SDP body of its own.
std::string nestedRequest() {
  const std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
      "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
  // The length is computed from the SDP text, so that the two cannot drift apart when the SDP is
  // edited.
  const std::string fragment = "INVITE sip:c@ims.example SIP/2.0\r\nContent-Type: application/sdp\r\n"
                               "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
  // The line end before the closing delimiter belongs to the delimiter, so it is not counted in
  // the fragment's own Content-Length.
  const std::string body = "--XX\r\nContent-Type: message/sipfrag\r\n\r\n" + fragment + "\r\n--XX--\r\n";
  return "MESSAGE sip:b@ims.example SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1\r\n"
         "From: \"A\" <sip:a@ims.example>;tag=1\r\n"
         "To: <sip:b@ims.example>\r\n"
         "Call-ID: c1\r\n"
         "CSeq: 1 MESSAGE\r\n"
         "Expires: Thu, 01 Dec 1994 16:00:00 GMT\r\n"
         "Content-Type: multipart/mixed;boundary=XX\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Encoded text is the measure of equal content in these tests: two messages match when they are
// written alike.
std::string text(SipMessage* m) {
  Error err = 0;
  return test::encode(m, 0, &err);
}

TEST(Clone, MessageToAnyDepth) {
  Error err = 0;
  auto src = test::decode(nestedRequest(), &err);
  ASSERT_TRUE(src) << err;
  const std::string before = text(src.get());
  // A plain pointer is used so that the test itself adds no reference to the fragment.
  SipMessage* fragment = src->bodies.at(0)->fragment.get();
  ASSERT_TRUE(fragment);
  const auto fragmentCount = fragment->refCount;

  Ref<SipMessage> dst;
  // The target starts as a response, so the kind check below proves that the copy overwrites it.
  ASSERT_TRUE(sip_initSipMessage(&dst, SipMessageResponse, &err));
  ASSERT_TRUE(sip_copySipMessage(dst.get(), src.get(), &err));
  EXPECT_EQ(err, kErrNone);
  EXPECT_EQ(dst->kind, SipMessageRequest);
  EXPECT_EQ(text(dst.get()), before);
  // An unchanged count means that the copy did not take a reference to the source's fragment.
  EXPECT_EQ(fragment->refCount, fragmentCount);

  SipMessage* copied = dst->bodies.at(0)->fragment.get();
  ASSERT_TRUE(copied);
  EXPECT_NE(copied, fragment);
  ASSERT_EQ(copied->bodies.size(), 1u);
  ASSERT_TRUE(copied->bodies[0]->sdp);
  EXPECT_NE(copied->bodies[0]->sdp.get(), fragment->bodies[0]->sdp.get());
  // Three changes at different depths of the copy: the SDP inside the fragment, a header parameter
  // and the day part of a date. If one of these objects were shared, the source's text would
  // differ from the snapshot.
  copied->bodies[0]->sdp->media.at(0)->port = 5000;
  dst->slots[SipHdrTypeFrom][0]->params[0]->values[0] = "changed";
  dst->slots[SipHdrTypeExpires][0]->date->dayPart->year = 2000;
  EXPECT_EQ(text(src.get()), before);
}

TEST(Clone, Refusals) {
  Error err = 0;
  SipHeader src{SipHdrTypeExpiresDelta, make<SipCommonHeader>()};
  // The form in number decides how the value is read. An unknown form is refused, and the target
  // handle stays empty.
  src.body->number = kFormUnknown;
  SipHeader dst;
  EXPECT_FALSE(sip_cloneSipHeader(&dst, &src, &err));
  EXPECT_EQ(err, kErrInvalidType);
  EXPECT_EQ(dst.type, SipHdrTypeNone);
  src.body->number = kFormDelta;
  src.body->extra = 60;
  ASSERT_TRUE(sip_cloneSipHeader(&dst, &src, &err));
  EXPECT_EQ(dst.type, SipHdrTypeExpiresDelta);
  EXPECT_EQ(dst.body->extra, 60u);
  EXPECT_NE(dst.body.get(), src.body.get());
  // A handle with a type but no body is an invalid header, not an empty one to copy.
  SipHeader noBody{SipHdrTypeCallId, nullptr};
  EXPECT_FALSE(sip_cloneSipHeader(&dst, &noBody, &err));
  EXPECT_EQ(err, kErrInvalidHeader);

  auto a = make<SipAddrSpec>();
  // A kind outside the known ones is refused with kErrInvalidType. For a message, below, the same
  // situation gives kErrInvalidParam.
  a->kind = 3;
  auto b = make<SipAddrSpec>();
  EXPECT_FALSE(sip_cloneSipAddrSpec(b.get(), a.get(), &err));
  EXPECT_EQ(err, kErrInvalidType);
  EXPECT_FALSE(sip_cloneSipParam(nullptr, nullptr, &err));
  EXPECT_EQ(err, kErrInvalidParam);
  auto m = make<SipMessage>();
  m->kind = 2;
  auto d = make<SipMessage>();
  EXPECT_FALSE(sip_copySipMessage(d.get(), m.get(), &err));
  EXPECT_EQ(err, kErrInvalidParam);
}

TEST(Clone, ParametersAndUrls) {
  Error err = 0;
  Ref<SipAddrSpec> a;
  ASSERT_TRUE(sip_parseAddrSpec("sips:u:pw@[::1]:5061;transport=tcp;lr?h=1", &a, &err));
  auto b = make<SipAddrSpec>();
  // The target already holds another form of address, so the clone has to clear the old text as
  // well as fill in the URL.
  b->kind = SipAddrOther;
  b->uri = "old";
  ASSERT_TRUE(sip_cloneSipAddrSpec(b.get(), a.get(), &err));
  EXPECT_EQ(b->kind, SipAddrSips);
  EXPECT_TRUE(b->uri.empty());
  ASSERT_TRUE(b->url);
  EXPECT_NE(b->url.get(), a->url.get());
  EXPECT_EQ(b->url->port, a->url->port);
  EXPECT_EQ(b->url->host, "[::1]");
  // The two parameters are transport, with a value, and lr, without one.
  ASSERT_EQ(b->url->params.size(), 2u);
  EXPECT_NE(b->url->params[0].get(), a->url->params[0].get());
  // The source's list remains the sole owner of its parameter; a shared one would count 2.
  EXPECT_EQ(a->url->params[0]->refCount, 1);
  EXPECT_EQ(b->url->headers, "h=1");
}

}  // namespace
}  // namespace sip
