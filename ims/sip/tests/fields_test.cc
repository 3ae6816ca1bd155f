// Field accessors: argument checks, named parameters, reference counts of what they hand out.
#include <gtest/gtest.h>

#include "ims/sip/fields.h"
#include "ims/sip/tests/helpers.h"

namespace sip {
namespace {

// Parses one header line into a handle, which the tests then pass to the field accessors to check
// error codes, lookup by parameter name and reference counts. A line that doesn't parse marks the
// test as failed but still returns the handle, so later checks run on whatever it holds. The
// accessors report success by their return value and the reason for a refusal through the error
// slot.
SipHeader parsed(const char* line, std::uint32_t type) {
  SipHeader h;
  Error err = 0;
  EXPECT_TRUE(sip_parseHeaderFromString(line, type, &h, &err)) << line;
  return h;
}

TEST(Fields, HandleChecks) {
  Error err = 0;
  std::uint32_t n = 0;
  EXPECT_FALSE(sip_getNumFromCommonHdr(nullptr, &n, &err));
  EXPECT_EQ(err, kErrInvalidParam);
  // Type 45 is refused although the handle has a body; the next handle has a valid type but no
  // body and gets a different code.
  SipHeader bad{45, make<SipCommonHeader>()};
  EXPECT_FALSE(sip_getNumFromCommonHdr(&bad, &n, &err));
  EXPECT_EQ(err, kErrInvalidType);
  SipHeader empty{SipHdrTypeCseq, nullptr};
  EXPECT_FALSE(sip_getNumFromCommonHdr(&empty, &n, &err));
  EXPECT_EQ(err, kErrInvalidHeader);
  EXPECT_FALSE(sip_getNumFromCommonHdr(&empty, &n, nullptr));  // no error slot: refused at once
}

TEST(Fields, NamedParameters) {
  Error err = 0;
  // The upper-case TAG counts as a match for "tag", which gives two matches; lr has no value.
  SipHeader to = parsed("To: <sip:b@h>;TAG=x;lr;tag=y", SipHdrTypeTo);
  std::uint32_t n = 0;
  ASSERT_TRUE(sip_getParamCountByName(&to, "tag", &n, &err));
  EXPECT_EQ(n, 2u);
  // Asking for an absent parameter succeeds and leaves the output alone, so a caller must preset
  // it to tell the cases apart.
  std::string_view v = "untouched";
  ASSERT_TRUE(sip_getParamValueByName(&to, "absent", &v, &err));
  EXPECT_EQ(v, "untouched");
  EXPECT_FALSE(sip_getParamValueByName(&to, "lr", &v, &err));
  EXPECT_EQ(err, kErrDoesNotExist);
  ASSERT_TRUE(sip_getTagFromCommonHdr(to.body.get(), &v, &err));
  EXPECT_EQ(v, "x");
  EXPECT_FALSE(sip_setParamValueByName(&to, "lr", "1", &err));
  EXPECT_EQ(err, kErrInvalidIndex);
  ASSERT_TRUE(sip_setParamValueByName(&to, "expires", "60", &err));
  // Only the first match goes: x is removed and the lookup then finds y.
  ASSERT_TRUE(sip_deleteParamByName(&to, "tag", &err));
  ASSERT_TRUE(sip_getTagFromCommonHdr(to.body.get(), &v, &err));
  EXPECT_EQ(v, "y");
  EXPECT_FALSE(sip_deleteParamByName(&to, "nothing", &err));
  EXPECT_EQ(err, kErrDoesNotExist);
}

TEST(Fields, HandedOutRecordsAreCounted) {
  Error err = 0;
  SipHeader from = parsed("From: <sip:a@h:5062>;tag=1", SipHdrTypeFrom);
  Ref<SipAddrSpec> a;
  ASSERT_TRUE(sip_getAddrSpecFromCommonHdr(&from, &a, &err));
  // One reference belongs to the header and one to a.
  EXPECT_EQ(a->refCount, 2);
  Ref<SipParam> p;
  ASSERT_TRUE(sip_getParamAtIndexFromCommonHdr(&from, &p, 0, &err));
  EXPECT_EQ(p->refCount, 2);
  EXPECT_FALSE(sip_getParamAtIndexFromCommonHdr(&from, &p, 1, &err));
  EXPECT_EQ(err, kErrInvalidIndex);
  Ref<SipUrl> u;
  ASSERT_TRUE(sip_getUrlFromAddrSpec(a.get(), &u, &err));
  std::uint16_t port = 0;
  ASSERT_TRUE(sip_getPortFromUrl(u.get(), &port, &err));
  EXPECT_EQ(port, 5062);
  from = SipHeader{};  // the header goes; what was handed out stays valid
  EXPECT_EQ(a->refCount, 1);
  EXPECT_EQ(u->host, "h");
  auto msg = test::decode("SIP/2.0 486 Busy Here\r\nCall-ID: x\r\n\r\n", &err);
  ASSERT_TRUE(msg);
  Ref<SipStartLine> line;
  // The message is a response, so asking for its request line fails on type before the status line
  // is read.
  EXPECT_FALSE(sip_getReqLineFromSipReqMsg(msg.get(), &line, &err));
  EXPECT_EQ(err, kErrInvalidType);
  ASSERT_TRUE(sip_getStatusLineFromSipRespMsg(msg.get(), &line, &err));
  std::uint32_t code = 0;
  ASSERT_TRUE(sip_getCodeNumFromStatusLine(line.get(), &code, &err));
  EXPECT_EQ(code, 486u);
  EXPECT_EQ(line->text2, "Busy Here");
}

}  // namespace
}  // namespace sip
