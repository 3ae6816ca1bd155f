// Records of a decoded message come from one arena per message: records that outlive their
// message, lists that grow after the decode, failed decodes and nested scopes. The sanitizer
// build checks that nothing is used after it went and that every arena is given back.
#include <gtest/gtest.h>

#include <string>

#include "ims/sip/fields.h"
#include "ims/sip/tests/helpers.h"

namespace sip {
namespace {

constexpr const char* kInvite =
    "INVITE sip:bob@example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-one;rport,SIP/2.0/UDP 10.0.0.2;branch=z9hG4bK-two\r\n"
    "From: \"Alice\" <sip:alice@example.com>;tag=1928301774\r\n"
    "To: <sip:bob@example.com>\r\n"
    "Call-ID: a84b4c76e66710@pc33.example.com\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 31\r\n"
    "\r\n"
    "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\n";

TEST(RecordArena, RecordsOutliveTheirMessage) {
  Error err = 0;
  SipHeader from;
  Ref<SipMsgBody> body;
  {
    auto msg = test::decode(kInvite, &err);
    ASSERT_TRUE(msg) << err;
    ASSERT_TRUE(sip_getHeaderAtIndex(msg.get(), SipHdrTypeFrom, &from, 0, &err));
    body = msg->bodies.at(0);
  }
  // The message is gone; what was kept is whole and can still change (its lists grow outside
  // the arena, their old storage goes back to it).
  ASSERT_TRUE(from.body);
  EXPECT_EQ(from.body->text, "\"Alice\"");
  for (int i = 0; i < 8; ++i) {
    auto p = make<SipParam>();
    p->name = "p" + std::to_string(i);
    from.body->params.push_back(p);
  }
  EXPECT_EQ(from.body->params.at(0)->values[0], "1928301774");
  ASSERT_TRUE(body && body->sdp && body->sdp->origin);
  EXPECT_EQ(body->sdp->origin->address, "10.0.0.1");
  sip_freeSipHeader(&from);
  EXPECT_EQ(body->refCount, 1);
}

TEST(RecordArena, FailedDecodesAndNestedScopes) {
  Error err = 0;
  std::string cut(kInvite);
  cut.resize(cut.size() - 10);  // Content-Length past the end
  EXPECT_FALSE(test::decode(cut, &err));
  EXPECT_EQ(err, kErrInfoIncomplete);

  // A decode inside an open scope shares its arena; the records stay valid after both scopes.
  Ref<SipMessage> inner;
  {
    RecordArenaScope outer;
    auto made = make<SipParam>();
    inner = test::decode(kInvite, &err);
    ASSERT_TRUE(inner) << err;
    made->name = "kept";
    inner->startLine->params.push_back(made);
  }
  EXPECT_EQ(inner->startLine->params.at(0)->name, "kept");
  std::uint32_t n = 0;
  ASSERT_TRUE(sip_getHeaderCount(inner.get(), SipHdrTypeVia, &n, &err));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(test::encode(inner.get(), 0, &err).substr(0, 34), "INVITE sip:bob@example.com SIP/2.0");
}

}  // namespace
}  // namespace sip
