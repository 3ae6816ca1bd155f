// Parameter records, addresses and URLs, header numbers.
#include <gtest/gtest.h>

#include "ims/sip/codec.h"
#include "ims/sip/fields.h"
#include "ims/sip/message.h"

namespace sip {
namespace {

// Exercises the accessors for parameters, address records and header numbers, checking both the
// returned flag and the error code of a refused call. Texts are parsed into counted records,
// members are read or changed, and later reads show what a call left behind. Each test builds its
// own records, so the tests share nothing and run in any order.
TEST(ParamFields, ValuesKeepTheirOrder) {
  Error err = 0;
  auto p = make<SipParam>();
  ASSERT_TRUE(sip_setNameInSipParam(p.get(), "codecs", &err));
  ASSERT_TRUE(sip_insertValueAtIndexInSipParam(p.get(), "b", 0, &err));
  // Index 0 is taken, so b moves to 1; index 2 then equals the count, and c is appended.
  ASSERT_TRUE(sip_insertValueAtIndexInSipParam(p.get(), "a", 0, &err));
  ASSERT_TRUE(sip_insertValueAtIndexInSipParam(p.get(), "c", 2, &err));
  // With three values, 4 lies beyond the append position 3; the count read next shows that z was
  // not stored.
  EXPECT_FALSE(sip_insertValueAtIndexInSipParam(p.get(), "z", 4, &err));
  EXPECT_EQ(err, kErrInvalidIndex);
  std::uint32_t n = 0;
  ASSERT_TRUE(sip_getValueCountFromSipParam(p.get(), &n, &err));
  ASSERT_EQ(n, 3u);
  const char* want[] = {"a", "b", "c"};
  for (std::uint32_t i = 0; i < n; ++i) {
    std::string_view v;
    ASSERT_TRUE(sip_getValueAtIndexFromSipParam(p.get(), i, &v, &err));
    EXPECT_EQ(v, want[i]);
  }
  std::string_view name;
  ASSERT_TRUE(sip_getNameFromSipParam(p.get(), &name, &err));
  EXPECT_EQ(name, "codecs");
  EXPECT_FALSE(sip_getNameFromSipParam(nullptr, &name, &err));
  EXPECT_EQ(err, kErrInvalidParam);
}

TEST(ParamFields, AddressKinds) {
  Error err = 0;
  Ref<SipAddrSpec> sips;
  ASSERT_TRUE(sip_getAddrSpecFromString("sips:a@h;transport=tls;lr?x=1", &sips, &err));
  // The setter refuses a sips address, although the getter below hands out its URL.
  EXPECT_FALSE(sip_setUrlInAddrSpec(sips.get(), make<SipUrl>(), &err));
  EXPECT_EQ(err, kErrInvalidType);
  Ref<SipUrl> url;
  ASSERT_TRUE(sip_getUrlFromAddrSpec(sips.get(), &url, &err));
  std::string_view v;
  EXPECT_FALSE(sip_getUriFromAddrSpec(sips.get(), &v, &err));
  EXPECT_EQ(err, kErrInvalidType);
  ASSERT_TRUE(sip_getHeaderFromUrl(url.get(), &v, &err));
  EXPECT_EQ(v, "x=1");
  std::uint32_t n = 0;
  ASSERT_TRUE(sip_getUrlParamCountFromUrl(url.get(), &n, &err));
  EXPECT_EQ(n, 2u);
  // Removing transport=tls moves lr down to index 0.
  ASSERT_TRUE(sip_deleteUrlParamAtIndexInUrl(url.get(), 0, &err));
  Ref<SipParam> p;
  ASSERT_TRUE(sip_getUrlParamAtIndexFromUrl(url.get(), &p, 0, &err));
  EXPECT_EQ(p->name, "lr");
  // One count belongs to the URL's list and one to p: the getter shares the record instead of
  // copying it.
  EXPECT_EQ(p->refCount, 2);

  Ref<SipAddrSpec> tel;
  ASSERT_TRUE(sip_getAddrSpecFromString("tel:+1234", &tel, &err));
  ASSERT_TRUE(sip_getAddrTypeFromAddrSpec(tel.get(), &n, &err));
  EXPECT_EQ(n, SipAddrOther);
  ASSERT_TRUE(sip_setUriInAddrSpec(tel.get(), "tel:+5678", &err));
  ASSERT_TRUE(sip_getUriFromAddrSpec(tel.get(), &v, &err));
  EXPECT_EQ(v, "tel:+5678");
  EXPECT_FALSE(sip_getAddrSpecFromString("sip:@h", &tel, &err));
  EXPECT_EQ(err, kErrParser);
}

TEST(ParamFields, HeaderNumbersAndParameters) {
  Error err = 0;
  SipHeader h;
  ASSERT_TRUE(sip_parseHeaderFromString("Expires: 60", SipHdrTypeExpires, &h, &err));
  // Both headers hold the same body, so 120 set through delta replaces the 60 seen through h.
  SipHeader delta{SipHdrTypeExpiresDelta, h.body};
  ASSERT_TRUE(sip_setValueInExpiresHdr(&delta, 120, &err));
  EXPECT_EQ(h.body->extra, 120u);
  SipHeader cseq{SipHdrTypeCseq, make<SipCommonHeader>()};
  EXPECT_FALSE(sip_setValueInExpiresHdr(&cseq, 1, &err));
  EXPECT_EQ(err, kErrInvalidType);
  auto p = make<SipParam>();
  p->name = "expires";
  EXPECT_FALSE(sip_impp_setParamAtIndexInSubscriptionStateHdr(&cseq, p, 1, &err));
  // Index 1 is past the end of the empty list, and the refused call kept no reference.
  EXPECT_EQ(p->refCount, 1);
  ASSERT_TRUE(sip_impp_setParamAtIndexInSubscriptionStateHdr(&cseq, p, 0, &err));
  EXPECT_EQ(p->refCount, 2);
}

}  // namespace
}  // namespace sip
