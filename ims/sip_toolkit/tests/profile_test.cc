/*
 * Checks how a user-agent profile is filled with default headers and transport data, and how
 * identifiers are formed from it. SetUp initialises a new profile for each test; the tests then
 * call the setters and look directly at the stored headers, lists and transport record. A setter
 * answers 1 on success and 0 on refusal, and the tests read the reason for a refusal from
 * err_.code. Call-IDs depend on that state too, since a transport address set earlier is appended
 * to them.
 */
#include <gtest/gtest.h>

#include <set>

#include "ims/sip/codec.h"
#include "ims/sip/text.h"
#include "ims/sip_toolkit/profile.h"
#include "ims/sip_toolkit/tests/ua_fixture.h"
#include "platform/kernel/clock.h"

namespace sip::testing {
namespace {

class ProfileTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    // A fatal failure here makes the test framework skip the test body, so the tests can use
    // profile_ without checking it again.
    ASSERT_EQ(uak_ivk_uaInitInitData(&profile_, &err_), 1);
  }
  Ref<Uak_st_initData> profile_;
};

// Encodes the header's address into a fixed 512-byte buffer. The body and its addrSpec must exist,
// and the return value runs up to the first NUL, so the text has to be terminated within the
// buffer.
std::string routeUri(const SipHeader& h) {
  char buf[512];
  TextWriter w(buf, sizeof buf);
  sip_encodeAddrSpec(w, h.body->addrSpec.get());
  return buf;
}

TEST_F(ProfileTest, PreloadedRouteUris) {
  // The scheme decides more than the prefix. A null scheme gives "sip:" and port 0 is left out,
  // while an explicit "sip" with port 0 writes the default, giving ":5060". A param is appended
  // after a semicolon.
  struct Case {
    const char* user;
    const char* host;
    std::uint16_t port;
    const char* param;
    const char* scheme;
    std::string uri;
  } cases[] = {
      {nullptr, "proxy.example.com", 0, nullptr, nullptr, "sip:proxy.example.com"},
      {nullptr, "proxy.example.com", 0, nullptr, "sip", "sip:proxy.example.com:5060"},
      {"pcscf", "proxy.example.com", 5070, "lr", "sip", "sip:pcscf@proxy.example.com:5070;lr"},
      {"ignored", "proxy.example.com", 5070, nullptr, "sips", "sips:ignored@proxy.example.com:5070"},
      {nullptr, "proxy.example.com", 0, "lr", nullptr, "sip:proxy.example.com;lr"},
  };
  for (const Case& c : cases) {
    // Stopping at the first refusal matters, because back() would otherwise be the route of the
    // preceding case, or undefined on an empty list.
    ASSERT_EQ(uak_ivk_uaAddDefaultPreLoadedRoute(profile_.get(), c.user, c.host, c.port, c.param, c.scheme, &err_), 1)
        << c.uri;
    EXPECT_EQ(routeUri(profile_->preloadedRoutes.back()), c.uri);
    EXPECT_EQ(profile_->preloadedRoutes.back().type, SipHdrTypeRoute);
  }
  // A host with a space and a closing bracket is refused before anything is appended, so the list
  // keeps the five routes of the table.
  EXPECT_EQ(uak_ivk_uaAddDefaultPreLoadedRoute(profile_.get(), nullptr, "bad host>", 0, nullptr, "sip", &err_), 0);
  EXPECT_EQ(err_.code, kErrProfileTransport);
  EXPECT_EQ(profile_->preloadedRoutes.size(), 5u);
}

TEST_F(ProfileTest, FromTakesSipTelAndImButNoOtherScheme) {
  ASSERT_EQ(uak_ivk_uaSetDefaultFrom(profile_.get(), "Alice", "alice@example.com", 0, "sip", &err_), 1);
  EXPECT_EQ(profile_->from.body->addrSpec->url->user, "alice");
  EXPECT_EQ(profile_->from.body->text, "\"Alice\"");
  // Quotes inside the display name gain a backslash. The angle brackets and the semicolon stay as
  // they are, since within a quoted string they do not end the name.
  ASSERT_EQ(uak_ivk_uaSetDefaultFrom(profile_.get(), "A \"x\" <b>;c", "alice@example.com", 0, "sip", &err_), 1);
  EXPECT_EQ(profile_->from.body->text, "\"A \\\"x\\\" <b>;c\"");
  ASSERT_EQ(uak_ivk_uaSetDefaultFrom(profile_.get(), nullptr, "+15550100", 0, "tel", &err_), 1);
  EXPECT_EQ(profile_->from.body->addrSpec->uri, "tel:+15550100");
  ASSERT_EQ(uak_ivk_uaSetDefaultFrom(profile_.get(), nullptr, "alice@example.com", 0, "im", &err_), 1);
  // A refused scheme also empties From: the body left by the successful "im" call just above is
  // gone afterwards.
  EXPECT_EQ(uak_ivk_uaSetDefaultFrom(profile_.get(), nullptr, "a@example.com", 0, "mailto", &err_), 0);
  EXPECT_EQ(err_.code, kErrInvalidScheme);
  EXPECT_FALSE(profile_->from.body);
  // Letters in a tel number are reported with the same code as an unknown scheme, whereas a
  // missing address is reported as a bad parameter.
  EXPECT_EQ(uak_ivk_uaSetDefaultFrom(profile_.get(), nullptr, "555-01xx", 0, "tel", &err_), 0);
  EXPECT_EQ(err_.code, kErrInvalidScheme);
  EXPECT_EQ(uak_ivk_uaSetDefaultFrom(profile_.get(), nullptr, nullptr, 0, "sip", &err_), 0);
  EXPECT_EQ(err_.code, kErrInvalidParam);

  ASSERT_EQ(uak_ivk_uaAddDefaultContact(profile_.get(), nullptr, "alice@192.0.2.1", 5060, "sip", &err_), 1);
  // Contacts accumulate in a list, so a refusal leaves the earlier entry in place, unlike From,
  // which is cleared.
  EXPECT_EQ(uak_ivk_uaAddDefaultContact(profile_.get(), nullptr, "x", 0, "ftp", &err_), 0);
  ASSERT_EQ(profile_->contacts.size(), 1u);
  EXPECT_EQ(profile_->contacts[0].type, SipHdrTypeContactAddress);
}

TEST_F(ProfileTest, ExtraHeadersGatherValuesByName) {
  ASSERT_EQ(uak_ivk_uaAddDefaultHeader(profile_.get(), "Allow", "INVITE", 1, &err_), 1);
  // Names are matched without regard to case, so this adds a second value to the existing entry.
  // The first spelling, "Allow", is kept, and passing 0 here does not take back the "yes" flag set
  // by the first call.
  ASSERT_EQ(uak_ivk_uaAddDefaultHeader(profile_.get(), "ALLOW", "BYE", 0, &err_), 1);
  ASSERT_EQ(uak_ivk_uaAddDefaultHeader(profile_.get(), "User-Agent", "phone/1.0", 0, &err_), 1);
  ASSERT_EQ(profile_->extraHeaders.size(), 2u);
  const SipParam& allow = *profile_->extraHeaders[0].param;
  EXPECT_EQ(allow.name, "Allow");
  ASSERT_EQ(allow.values.size(), 2u);
  EXPECT_EQ(allow.values[1], "BYE");
  EXPECT_EQ(profile_->extraHeaders[0].flag, "yes");
  EXPECT_EQ(profile_->extraHeaders[1].flag, "");
  Uak_st_configExtraHeaders copy;
  ASSERT_EQ(uak_ivk_uaCloneConfigExtraHeaders(&copy, &profile_->extraHeaders[0], &err_), 1);
  // The clone gets a parameter object of its own, so later changes to one side's parameter do not
  // show in the other.
  EXPECT_NE(copy.param.get(), profile_->extraHeaders[0].param.get());
  EXPECT_EQ(copy.param->values[1], "BYE");
  EXPECT_EQ(copy.flag, "yes");
}

TEST_F(ProfileTest, TransportRegistrarAndTo) {
  EXPECT_EQ(uak_ivk_uaSetDefaultTransport(profile_.get(), nullptr, 5060, &err_), 0);
  ASSERT_EQ(uak_ivk_uaSetDefaultTransport(profile_.get(), "192.0.2.1", 5062, &err_), 1);
  // A null address is accepted for the registrar although the transport setter refuses it, and the
  // call leaves the transport record untouched.
  ASSERT_EQ(uak_ivk_uaSetDefaultRegistrar(profile_.get(), nullptr, 5060, &err_), 1);
  EXPECT_EQ(profile_->transport->address, "192.0.2.1");
  EXPECT_EQ(profile_->transport->port, 5062);
  Ref<Uak_st_transportInfo> t = make<Uak_st_transportInfo>();
  ASSERT_EQ(uak_ivk_uaCloneTransportInfo(t.get(), profile_->transport.get(), &err_), 1);
  EXPECT_EQ(t->address, "192.0.2.1");
  EXPECT_EQ(t->port, 5062);

  Ref<Uak_st_callObject> co = newCall();
  ASSERT_EQ(uak_ivk_uaSetTo(co.get(), "Bob", "bob@example.com", 5070, "sip", &err_), 1);
  EXPECT_EQ(co->commonInfo->to.type, SipHdrTypeTo);
  EXPECT_EQ(co->commonInfo->to.body->text, "\"Bob\"");
  EXPECT_EQ(*co->commonInfo->to.body->addrSpec->url->port, 5070);
}

TEST_F(ProfileTest, IdentifiersCarry32RandomBitsInTheirForms) {
  // The clock must be in place before the tag is made. It stands still, so the time read
  // afterwards equals the one embedded in the tag.
  platform::ManualClock clock;
  std::string tag, branch;
  ASSERT_EQ(uak_fn_uaGenerateTag(profile_->tagPrefix, &tag, &err_), 1);
  ASSERT_EQ(uak_fn_uaGenerateBranchSuffix(&branch, &err_), 1);
  ASSERT_TRUE(idForm(tag, "OVX_")) << tag;
  std::uint32_t c = 0;
  uak_fn_uaGetTimeSince1970(&c);
  // Takes the digits between "OVX_" and the dash. In "OVX_1234-ab" the dash is at index 8, so 8 -
  // 4 = 4 characters are taken from index 4, giving "1234".
  EXPECT_EQ(tag.substr(4, tag.find('-') - 4), std::to_string(c));
  EXPECT_TRUE(idForm(branch, "")) << branch;

  // Call-IDs: clock "-" random without a transport address; "@" and the address with one.
  std::string id = uak_fn_uaFormCallIdValue(profile_.get(), nullptr);
  EXPECT_TRUE(idForm(id, "")) << id;
  ASSERT_EQ(uak_ivk_uaSetDefaultTransport(profile_.get(), "192.0.2.1", 5060, &err_), 1);
  id = uak_fn_uaFormCallIdValue(profile_.get(), nullptr);
  EXPECT_TRUE(idForm(id, "", "@192.0.2.1")) << id;

  // The clock stands still here, so only the random part tells identifiers apart: with 32 bits
  // from the kernel, 64 draws repeat nothing and reach above 16 bits.
  std::set<std::uint32_t> values;
  std::uint32_t high = 0;
  for (int i = 0; i < 64; ++i) {
    std::uint32_t r = 0;
    ASSERT_EQ(uak_fn_uaGetRandomValue(&r), 1);
    values.insert(r);
    // Gathers the upper halves of the draws; it stays zero if no value exceeds 16 bits. A chance
    // repeat among 64 draws is very unlikely: 2016 pairs against 2^32 values.
    high |= r >> 16;
  }
  EXPECT_EQ(values.size(), 64u);
  EXPECT_NE(high, 0u);

  // A prefix of 178 characters is too long for a tag and must be refused with an error code.
  std::string longPrefix(178, 'p');
  EXPECT_EQ(uak_fn_uaGenerateTag(longPrefix, &tag, &err_), 0);
  EXPECT_EQ(err_.code, kErrTagGeneration);
}

TEST_F(ProfileTest, FixedValuesOfThePlatformGlue) {
  std::uint32_t mf = 0;
  ASSERT_EQ(uak_fn_uaGetMaxForwards(nullptr, &mf, &err_), 1);
  EXPECT_EQ(mf, 70u);
  std::string prefix;
  ASSERT_EQ(uak_fn_uaSetDefaultTagPrefix(&prefix), 1);
  EXPECT_EQ(prefix, "OVX");
  platform::ManualClock clock(platform::ManualClock::kDefaultStart100ns);
  std::uint32_t c = 0;
  ASSERT_EQ(uak_fn_uaGetTimeSince1970(&c), 1);
  // Both operands are cut to 32 bits first, so the subtraction wraps modulo 2^32 before the
  // division by 10 turns 100 ns steps into microseconds. A difference of 25 steps gives 2, and the
  // result cannot exceed 429496729.
  std::uint64_t diff100 = static_cast<std::uint32_t>(platform::ManualClock::kDefaultStart100ns) -
                          static_cast<std::uint32_t>(116444736000000000ull);
  EXPECT_EQ(c, static_cast<std::uint32_t>(static_cast<std::uint32_t>(diff100) / 10));
}

}  // namespace
}  // namespace sip::testing
