// Tel URIs: recognising telephone addresses and reading their numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ims/sip/codec.h"

namespace sip {
namespace {

// Reads telephone and instant-message addresses from text in two steps: a general address parse,
// then recognition or conversion into a tel or im record. The helper here does the first step for
// the tables below and reports a text that fails it. It uses EXPECT because ASSERT cannot leave a
// function that returns a value. Tables pair each text with the expected fields or error code, and
// err starts at 0 for each row.
Ref<SipAddrSpec> addr(const char* text) {
  Ref<SipAddrSpec> a;
  Error err = 0;
  EXPECT_TRUE(sip_parseAddrSpec(text, &a, &err)) << text;
  return a;
}

TEST(TelUrl, Recognition) {
  // Either the scheme is tel, in any case and with blanks before the colon, or a SIP or SIPS URL
  // carries user=phone, also in any case. A bare user parameter does not count, nor does a scheme
  // that only begins with tel.
  const struct {
    const char* text;
    bool tel;
  } cases[] = {
      {"tel:+358-555-1234567", true},
      {"TEL \t:5551234", true},
      {"sip:+3585551234@ims.example;user=phone", true},
      {"sips:5551234@ims.example;USER=Phone", true},
      {"sip:5551234@ims.example;user=ip", false},
      {"sip:5551234@ims.example;user", false},
      {"telnet:host", false},
      {"mailto:a@b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Error err = 0;
    // The temporary Ref lives until the end of the full expression, so the raw pointer stays valid
    // during the call.
    EXPECT_EQ(sip_isTelUrl(addr(c.text).get(), &err), c.tel);
    EXPECT_EQ(err, c.tel ? kErrNone : kErrInvalidParam);
  }
  Error err = 0;
  EXPECT_FALSE(sip_isTelUrl(nullptr, &err));
  EXPECT_EQ(err, kErrInvalidParam);
}

TEST(TelUrl, Numbers) {
  // A leading plus selects the global number and is not stored. In
  // tel:+1AB2;isub=1411;postd=pp22;lr the isub value goes to its own field, which leaves two
  // parameters. The name must match whole: isubx stays an ordinary parameter.
  const struct {
    const char* text;
    bool global;
    const char* number;
    const char* isub;
    std::size_t params;
  } cases[] = {
      {"tel:+ 358-555-(123).4", true, "358-555-(123).4", "", 0},
      {"tel:5551234;phone-context=example.com", false, "5551234", "", 1},
      {"tel:+1AB2;isub=1411;postd=pp22;lr", true, "1AB2", "1411", 2},
      {"tel:+1234;isub=77", true, "1234", "77", 0},
      {"tel:1234;isubx", false, "1234", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Ref<SipTelUrl> url;
    Error err = 0;
    ASSERT_TRUE(sip_getTelUrlFromAddrSpec(addr(c.text).get(), &url, &err));
    EXPECT_EQ(err, kErrNone);
    const Ref<SipTelNumber>& num = c.global ? url->global : url->local;
    ASSERT_TRUE(num);
    EXPECT_FALSE(c.global ? url->local : url->global);
    EXPECT_EQ(num->number, c.number);
    EXPECT_EQ(num->isub, c.isub);
    EXPECT_EQ(num->params.size(), c.params);
    // The caller's Ref is the only holder; the conversion leaves no extra count behind.
    EXPECT_EQ(url->refCount, 1u);
  }
}

TEST(TelUrl, Refusals) {
  // The address parse accepts each of these texts, even a bare tel:, so the refusal comes from the
  // conversion. A malformed number gives the parser code, an address of another kind the parameter
  // code.
  const struct {
    const char* text;
    Error code;
  } cases[] = {
      {"tel:555 1234", kErrParser},    // blank inside the number
      {"tel:555x1234", kErrParser},    // not a phone digit
      {"tel:+", kErrParser},           // no number
      {"tel:", kErrParser},            // nothing after the scheme
      {"tel:1234;", kErrParser},       // separator without parameter
      {"mailto:a@b", kErrInvalidParam},
      {"sip:1234@h;user=phone", kErrInvalidParam},  // a SIP URL has no tel record
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Ref<SipTelUrl> url;
    Error err = 0;
    EXPECT_FALSE(sip_getTelUrlFromAddrSpec(addr(c.text).get(), &url, &err));
    EXPECT_EQ(err, c.code);
    EXPECT_FALSE(url);
  }
}

}  // namespace
}  // namespace sip

namespace sip {
namespace {

TEST(ImUrl, Recognition) {
  // Blanks or a tab may stand before the colon, but the scheme must be exactly im; a user named im
  // does not count.
  const struct {
    const char* text;
    bool im;
  } cases[] = {
      {"im  :alice@ims.example", true},
      {"IM\t:alice@ims.example", true},
      {"imx:alice@ims.example", false},
      {"sip:im@ims.example", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Error err = 0;
    EXPECT_EQ(sip_isImUrl(addr(c.text).get(), &err), c.im);
    EXPECT_EQ(err, c.im ? kErrNone : kErrInvalidParam);
  }
}

TEST(ImUrl, Reading) {
  // Escaped angle brackets, %3C and %3E, enclose the address, and text before them is the display
  // name. In the Bob row the routes between %3c and the colon are split at the comma and lose
  // their @ and blanks, and the two header fields after the question mark become the parameters.
  const struct {
    const char* text;
    const char* display;
    std::vector<std::string> routes;
    const char* user;
    const char* host;
    std::size_t params;
  } cases[] = {
      {"im:alice@ims.example", "", {}, "alice", "ims.example", 0},
      {"im:Alice%3C@gw.example:alice@ims.example%3E", "Alice", {"gw.example"}, "alice", "ims.example", 0},
      {"im:Bob %3c@a.example, @b.example:bob@ims.example%3e?subject=hi&priority=urgent",
       "Bob",
       {"a.example", "b.example"},
       "bob",
       "ims.example",
       2},
      {"im:%3Ccarol@ims.example%3E", "", {}, "carol", "ims.example", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Ref<SipImUrl> url;
    Error err = 0;
    ASSERT_TRUE(sip_getImUrlFromAddrSpec(addr(c.text).get(), &url, &err)) << err;
    EXPECT_EQ(url->displayName, c.display);
    EXPECT_EQ(url->routes, c.routes);
    EXPECT_EQ(url->user, c.user);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->params.size(), c.params);
  }
  // An opening %3C needs its %3E, and a header field needs a value. An address that is not im
  // gives kErrDoesNotExist here, whereas sip_isImUrl reports kErrInvalidParam for it.
  const struct {
    const char* text;
    Error code;
  } refusals[] = {
      {"im:alice", kErrParser},
      {"im:alice@", kErrParser},
      {"im:Alice%3Calice@ims.example", kErrParser},
      {"im:alice@ims.example?subject", kErrParser},
      {"sip:alice@ims.example", kErrDoesNotExist},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.text);
    Ref<SipImUrl> url;
    Error err = 0;
    EXPECT_FALSE(sip_getImUrlFromAddrSpec(addr(c.text).get(), &url, &err));
    EXPECT_EQ(err, c.code);
    EXPECT_FALSE(url);
  }
}

}  // namespace
}  // namespace sip
