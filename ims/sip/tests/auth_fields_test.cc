// Credentials, challenges and typed Contact parameters.
#include <gtest/gtest.h>

#include "ims/sip/codec.h"
#include "ims/sip/fields.h"
#include "ims/sip/message.h"

namespace sip {
namespace {

// Parses one header line for the tests, Contact and From lines included. It returns a value, so
// the fatal ASSERT macros cannot be used; a failed parse is reported with its line and the test
// runs on.
SipHeader parsedAuth(const char* line, std::uint32_t type) {
  SipHeader h;
  Error err = 0;
  EXPECT_TRUE(sip_parseHeaderFromString(line, type, &h, &err)) << line;
  return h;
}

// The cookie's trailing '=' must not be taken for the sign between a parameter's name and value.
// In the header the whole cookie is the name of a single parameter without values.
TEST(Credentials, BasicCookieComesBackWhole) {
  Error err = 0;
  SipHeader auth = parsedAuth("Authorization: Basic QWxhZGRpbjpvcGVu=", SipHdrTypeAuthorization);
  Ref<SipCredential> c;
  ASSERT_TRUE(sip_getCredentialFromAuthorizationHdr(&auth, &c, &err));
  EXPECT_EQ(c->kind, SipCredentialBasic);
  EXPECT_EQ(c->cookie, "QWxhZGRpbjpvcGVu=");
  // Starts as Digest with a parameter of its own, to show that setting a credential replaces both
  // scheme and parameters.
  SipHeader other = parsedAuth("Proxy-Authorization: Digest username=\"x\"", SipHdrTypeProxyAuthorization);
  ASSERT_TRUE(sip_setCredentialInAuthorizationHdr(&other, c.get(), &err));
  EXPECT_EQ(other.body->text, auth.body->text);
  ASSERT_EQ(other.body->params.size(), 1u);
  EXPECT_EQ(other.body->params[0]->name, auth.body->params[0]->name);
  EXPECT_TRUE(other.body->params[0]->values.empty());
}

TEST(Credentials, SchemeIsCopiedNotShared) {
  Error err = 0;
  SipHeader auth = parsedAuth("Authorization: Digest username=\"alice\",realm=\"ims\",nonce=\"n1\"",
                          SipHdrTypeAuthorization);
  Ref<SipCredential> c;
  ASSERT_TRUE(sip_getCredentialFromAuthorizationHdr(&auth, &c, &err));
  EXPECT_EQ(c->kind, SipCredentialScheme);
  Ref<SipAuthScheme> s;
  ASSERT_TRUE(sip_getAuthSchemeFromCredential(c.get(), &s, &err));
  // The credential and `s` hold the same scheme record, so changes made through `s` show up in
  // `c`. The parameters inside are copies of the header's, as the next checks prove.
  EXPECT_EQ(s->refCount, 2);
  std::string_view scheme;
  ASSERT_TRUE(sip_getSchemeFromAuthScheme(s.get(), &scheme, &err));
  EXPECT_EQ(scheme, "Digest");
  ASSERT_EQ(s->params.size(), 3u);
  EXPECT_NE(s->params[0].get(), auth.body->params[0].get());
  EXPECT_EQ(auth.body->params[0]->refCount, 1);
  // Quotes are part of the stored value. Changing the copy must leave the header's "alice" as it
  // was.
  s->params[0]->values[0] = "\"bob\"";
  EXPECT_EQ(auth.body->params[0]->values[0], "\"alice\"");

  auto p = make<SipParam>();
  p->name = "qop";
  // The scheme has three parameters, so index 5 is out of range. The refused insert must not keep
  // a reference: the count stays 1, and becomes 2 once the insert at 1 succeeds.
  EXPECT_FALSE(sip_insertParamAtIndexInAuthScheme(s.get(), p, 5, &err));
  EXPECT_EQ(err, kErrInvalidIndex);
  EXPECT_EQ(p->refCount, 1);
  ASSERT_TRUE(sip_insertParamAtIndexInAuthScheme(s.get(), p, 1, &err));
  EXPECT_EQ(p->refCount, 2);

  SipHeader out = parsedAuth("Authorization: Basic abc", SipHdrTypeAuthorization);
  ASSERT_TRUE(sip_setCredentialInAuthorizationHdr(&out, c.get(), &err));
  EXPECT_EQ(out.body->text, "Digest");
  // Three parsed parameters plus the inserted qop. It was added through `s` yet arrives through
  // `c`, and the old Basic cookie is gone.
  ASSERT_EQ(out.body->params.size(), 4u);
  EXPECT_EQ(out.body->params[1]->name, "qop");
  EXPECT_EQ(p->refCount, 2);  // the header holds its own copy

  // A null credential is a valid request: it empties the scheme and the parameters.
  ASSERT_TRUE(sip_setCredentialInAuthorizationHdr(&out, nullptr, &err));
  EXPECT_TRUE(out.body->text.empty());
  EXPECT_TRUE(out.body->params.empty());
}

TEST(Credentials, KindsAndTypesAreChecked) {
  Error err = 0;
  // This header carries a challenge, not credentials, so each getter must refuse the other's
  // header type.
  SipHeader www = parsedAuth("WWW-Authenticate: Digest realm=\"ims\",nonce=\"abc\"", SipHdrTypeWwwAuthenticate);
  Ref<SipCredential> c;
  EXPECT_FALSE(sip_getCredentialFromAuthorizationHdr(&www, &c, &err));
  EXPECT_EQ(err, kErrInvalidType);
  Ref<SipAuthScheme> s;
  ASSERT_TRUE(sip_getChallengeFromAuthenticateHdr(&www, &s, &err));
  EXPECT_EQ(s->scheme, "Digest");
  EXPECT_EQ(s->params.size(), 2u);
  SipHeader auth = parsedAuth("Authorization: Basic abc", SipHdrTypeAuthorization);
  EXPECT_FALSE(sip_getChallengeFromAuthenticateHdr(&auth, &s, &err));
  EXPECT_EQ(err, kErrInvalidType);
  // The header type is right but no scheme is left, which has its own error code.
  auth.body->text.clear();
  EXPECT_FALSE(sip_getCredentialFromAuthorizationHdr(&auth, &c, &err));
  EXPECT_EQ(err, kErrDoesNotExist);

  auto basic = make<SipCredential>();
  basic->kind = SipCredentialBasic;
  // The kind decides which part of a credential may be used: a Basic one neither takes nor gives a
  // scheme.
  EXPECT_FALSE(sip_setAuthSchemeInCredential(basic.get(), s, &err));
  EXPECT_EQ(err, kErrInvalidType);
  EXPECT_FALSE(sip_getAuthSchemeFromCredential(basic.get(), &s, &err));
  EXPECT_EQ(err, kErrInvalidType);
  EXPECT_FALSE(sip_setCredentialInAuthorizationHdr(&auth, basic.get(), &err));  // no cookie
  ASSERT_TRUE(sip_setBasicInCredential(basic.get(), "Zm9v", &err));
  ASSERT_TRUE(sip_setCredentialInAuthorizationHdr(&auth, basic.get(), &err));
  EXPECT_EQ(auth.body->text, "Basic");
  std::uint32_t kind = 9;
  ASSERT_TRUE(sip_getCredentialKind(basic.get(), &kind, &err));
  EXPECT_EQ(kind, SipCredentialBasic);
  // A fresh credential has no kind set and is refused; the header must keep the Basic scheme set
  // before.
  auto none = make<SipCredential>();
  EXPECT_FALSE(sip_setCredentialInAuthorizationHdr(&auth, none.get(), &err));
  EXPECT_EQ(auth.body->text, "Basic");
}

TEST(ContactParams, Typing) {
  SipHeader contact = parsedAuth(
      "Contact: <sip:a@10.0.0.1>;expires=3600;q=0.5;+sip.instance=\"<urn:x>\";lr;"
      "expires=\"Thu, 01 Dec 1994 16:00:00 GMT\";expires=soon;q",
      SipHdrTypeContact);
  // The plain Contact type passed in comes back as the more exact type for a header with an
  // address.
  ASSERT_EQ(contact.type, SipHdrTypeContactAddress);
  // One row per parameter index of the line above. Index 5 is an expires value that is neither
  // number nor date, 6 a q without value, and 7 lies past the end. Expires rows expect empty text
  // because the value sits in `expires`.
  const struct {
    std::uint32_t index;
    bool ok;
    std::uint32_t kind;
    const char* text;
  } cases[] = {
      {0, true, SipContactParamExpires, ""},
      {1, true, SipContactParamQ, "0.5"},
      {2, true, SipContactParamExtension, "+sip.instance=\"<urn:x>\""},
      {3, true, SipContactParamFlag, "lr"},
      {4, true, SipContactParamExpires, ""},
      {5, false, 0, ""},
      {6, false, 0, ""},
      {7, false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    Ref<SipContactParam> p;
    Error err = 0;
    ASSERT_EQ(sip_getContactParamAtIndexFromContactHdr(&contact, &p, c.index, &err), c.ok ? 1 : 0);
    if (!c.ok) {
      EXPECT_FALSE(p);
      continue;
    }
    EXPECT_EQ(p->kind, c.kind);
    EXPECT_EQ(p->text, c.text);
  }
  Ref<SipContactParam> p;
  Error err = 0;
  ASSERT_TRUE(sip_getContactParamAtIndexFromContactHdr(&contact, &p, 0, &err));
  // `number` tells the form of the value: here a count of seconds, kept in `extra`; for index 4 a
  // date.
  EXPECT_EQ(p->expires->number, kFormDelta);
  EXPECT_EQ(p->expires->extra, 3600u);
  ASSERT_TRUE(sip_getContactParamAtIndexFromContactHdr(&contact, &p, 4, &err));
  EXPECT_EQ(p->expires->number, kFormDate);
  ASSERT_TRUE(p->expires->date);
  // Thursday is 3, so weekdays count from Monday as 0.
  EXPECT_EQ(p->expires->date->weekday, 3u);
  EXPECT_EQ(p->expires->date->dayPart->year, 1994);
  // A From header has parameters too, but they are not Contact parameters, so the type is refused.
  SipHeader from = parsedAuth("From: <sip:a@h>;tag=1", SipHdrTypeFrom);
  EXPECT_FALSE(sip_getContactParamAtIndexFromContactHdr(&from, &p, 0, &err));
  EXPECT_EQ(err, kErrInvalidType);
}

}  // namespace
}  // namespace sip
