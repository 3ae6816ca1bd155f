/*
 * Compares SIP and tel addresses, From and To headers and the keys that identify a call, mostly
 * through tables of text pairs that are parsed first and then compared. The comparisons build on
 * one another: headers compare their addresses and tags, and call keys compare their local and
 * remote headers. Return conventions differ, so they must be checked per function: tel comparison
 * gives 0 for a match, while header comparison returns 1 for having run and puts the verdict in an
 * output argument. The last tests cover inserting header parameters and building addresses from
 * parts.
 */
#include <gtest/gtest.h>

#include "ims/sip/codec.h"
#include "ims/sip/message.h"
#include "ims/sip_toolkit/compare.h"
#include "ims/sip_toolkit/tests/ua_fixture.h"

namespace sip::testing {
namespace {

// EXPECT is used because ASSERT needs a function that returns void. After a parse failure the test
// carries on with whatever the parser left in the result, which starts as null.
Ref<SipAddrSpec> addr(const std::string& text) {
  Ref<SipAddrSpec> a;
  Error e = 0;
  EXPECT_EQ(sip_parseAddrSpec(text, &a, &e), 1) << text;
  return a;
}

SipHeader header(std::uint32_t type, const std::string& line) {
  SipHeader h;
  Error e = 0;
  EXPECT_EQ(sip_parseHeaderFromString(line, type, &h, &e), 1) << line;
  return h;
}

// An escape is worked out by arithmetic on its two characters. In "%61" that is 16 * 6 + 1 = 97,
// the letter a. For "%zz" each z counts as 122 - 32 - 55 = 35, giving 16 * 35 + 35 = 595, which is
// cut to the byte 83, the letter S.
TEST(PercentDecode, TurnsEachEscapeIntoOneByte) {
  struct Case {
    std::string in;
    // Limits the length of the output: "abcdef" with 3 gives "abc". The function returns 1 even
    // when it cuts the text, so a caller can't learn of the loss from the result.
    std::size_t max;
    std::string out;
  } cases[] = {
      {"%61lice", 200, "alice"},
      {"a%2Fb%2fc", 200, "a/b/c"},
      {"abc%", 200, "abc%"},    // too short to be an escape: copied, nothing read past the end
      {"abc%4", 200, "abc%4"},
      {"%zz", 200, std::string(1, static_cast<char>((16 * ('z' - 32 - 55) + ('z' - 32 - 55)) & 0xFF))},
      {"abcdef", 3, "abc"},
      {"", 200, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(uak_fn_uaPercentDecode(c.in, &out, c.max), 1);
    EXPECT_EQ(out, c.out) << c.in;
  }
  std::string longText(300, 'x'), out;
  uak_fn_uaPercentDecode(longText, &out, kCompareTextMax);
  EXPECT_EQ(out.size(), kCompareTextMax);
  EXPECT_EQ(uak_fn_uaIsAllDigits("0123"), 1);
  // Empty text passes, since it holds no character that isn't a digit. A caller that needs a
  // number must check for emptiness itself.
  EXPECT_EQ(uak_fn_uaIsAllDigits(""), 1);
  EXPECT_EQ(uak_fn_uaIsAllDigits("12a"), 0);
}

TEST(AddressComparison, Table) {
  struct Case {
    const char* a;
    const char* b;
    // With params 0 a transport on one side is ignored; with 1 the parameters must agree in name
    // and value, though not in order, and "lr" differs from "lr=1". Lenient works in one
    // direction: a port that appears on b alone is accepted, while 5070 on a alone still makes the
    // addresses different.
    std::uint32_t params, lenient;
    // kAddrUserContained is a third outcome for equal hosts where one user part lies within the
    // other, as alice does in alice2, whichever side is longer. Code that tests for plain equality
    // must not take it as a match.
    int result;
  } cases[] = {
      {"sip:%61lice@Example.COM", "sip:alice@example.com", 0, 0, kAddrEqual},
      {"sip:alice@example.com", "sip:alice2@example.com", 0, 0, kAddrUserContained},
      {"sip:alice2@example.com", "sip:alice@example.com", 0, 0, kAddrUserContained},
      {"sip:bob@example.com", "sip:alice@example.com", 0, 0, kAddrDifferent},
      {"sip:alice@example.com", "sip:alice@example.org", 0, 0, kAddrDifferent},
      {"sip:example.com", "sip:example.com", 0, 0, kAddrEqual},
      {"sip:example.com", "sip:alice@example.com", 0, 0, kAddrDifferent},
      {"sip:alice@example.com", "sip:alice@example.com:5060", 0, 0, kAddrEqual},
      {"sip:alice@example.com:5060", "sip:alice@example.com", 0, 0, kAddrEqual},
      {"sip:alice@example.com", "sip:alice@example.com:5070", 0, 0, kAddrDifferent},
      {"sip:alice@example.com", "sip:alice@example.com:5070", 0, 1, kAddrEqual},
      {"sip:alice@example.com:5070", "sip:alice@example.com", 0, 1, kAddrDifferent},
      {"sips:alice@example.com", "sips:alice@example.com", 0, 0, kAddrDifferent},
      {"sip:alice@example.com", "sips:alice@example.com", 0, 0, kAddrDifferent},
      {"sip:alice@example.com;transport=tcp", "sip:alice@example.com", 1, 0, kAddrDifferent},
      {"sip:alice@example.com;transport=tcp", "sip:alice@example.com", 0, 0, kAddrEqual},
      {"sip:alice@example.com;transport=tcp;lr", "sip:alice@example.com;LR;transport=tcp", 1, 0, kAddrEqual},
      {"sip:alice@example.com;transport=tcp", "sip:alice@example.com;transport=udp", 1, 0, kAddrDifferent},
      {"sip:alice@example.com;lr", "sip:alice@example.com;lr=1", 1, 0, kAddrDifferent},
      {"tel:+1-555-0100", "tel:+1-555-0100", 0, 0, kAddrEqual},
      {"tel:+1-555-0100", "tel:+1-555-0101", 0, 0, kAddrDifferent},
      {"tel:5550100", "tel:+5550100", 0, 0, kAddrDifferent},
      {"TEL:+1-555-0100", "tel:+1-555-0100", 0, 0, kAddrEqual},
      {"im:alice@example.com", "im:ALICE@example.com", 0, 0, kAddrEqual},
      {"im:alice@example.com", "im:bob@example.com", 0, 0, kAddrDifferent},
      {"mailto:a@example.com", "MAILTO:A@EXAMPLE.COM", 0, 0, kAddrEqual},
      {"tel:+15550100", "sip:+15550100@example.com;user=phone", 0, 0, kAddrDifferent},
  };
  for (const Case& c : cases) {
    Ref<SipAddrSpec> a = addr(c.a), b = addr(c.b);
    Uak_st_error err;
    EXPECT_EQ(uak_fn_uaCompareSipAddrSpec(a.get(), b.get(), c.params, c.lenient, &err), c.result)
        << c.a << " / " << c.b << " params " << c.params << " lenient " << c.lenient;
  }
}

// A result of 0 means equal and 1 means different. An isub on the first side alone makes global
// numbers differ but is accepted for local ones, so swapping the arguments can change the answer.
TEST(TelComparison, GlobalAndLocalNumbers) {
  auto tel = [](const std::string& t) {
    Ref<SipTelUrl> u;
    Error e = 0;
    EXPECT_EQ(sip_getTelUrlFromAddrSpec(addr(t).get(), &u, &e), 1) << t;
    return u;
  };
  Uak_st_error err;
  EXPECT_EQ(uak_fn_uaCompareTelUri(tel("tel:+358-555-1234567").get(), tel("tel:+358-555-1234567").get(), &err), 0);
  EXPECT_EQ(uak_fn_uaCompareTelUri(tel("tel:+358-555-1234567").get(), tel("tel:+358-555-1234568").get(), &err), 1);
  EXPECT_EQ(uak_fn_uaCompareTelUri(tel("tel:+358-555-1234567;isub=12").get(), tel("tel:+358-555-1234567").get(), &err), 1);
  EXPECT_EQ(uak_fn_uaCompareTelUri(tel("tel:7042").get(), tel("tel:7042").get(), &err), 0);
  EXPECT_EQ(uak_fn_uaCompareTelUri(tel("tel:7042").get(), tel("tel:+7042").get(), &err), 1);
  // A local-number text on A's side only counts as a match; on B's side only it does not.
  EXPECT_EQ(uak_fn_uaCompareTelUri(tel("tel:7042;isub=9").get(), tel("tel:7042").get(), &err), 0);
  EXPECT_EQ(uak_fn_uaCompareTelUri(tel("tel:7042").get(), tel("tel:7042;isub=9").get(), &err), 1);
  // A null number also gives 1, the same as a real difference; the error code is what tells the
  // two apart.
  EXPECT_EQ(uak_fn_uaCompareTelUri(nullptr, tel("tel:7042").get(), &err), 1);
  EXPECT_EQ(err.code, kErrInvalidParam);
  // Without an error object the result is -1, so a caller that tests for nonzero would read it as
  // a difference.
  EXPECT_EQ(uak_fn_uaCompareTelUri(tel("tel:7042").get(), tel("tel:7042").get(), nullptr), -1);
}

TEST(TelComparison, PostDialAndServiceProviderTexts) {
  const struct {
    const char* uri;
    // A postd that is present but has no value is expected to look the same as one that is absent.
    // The upper-case TSP in the second row shows that parameter names are matched without regard
    // to case.
    const char* postd;  // null: absent
    const char* tsp;
  } rows[] = {
      {"tel:+1-555-0100;postd=pp22;tsp=carrier.example.net", "pp22", "carrier.example.net"},
      {"tel:+1-555-0100;isub=12;TSP=other.example.net", nullptr, "other.example.net"},
      {"tel:7042;postd;phone-context=example.com", nullptr, nullptr},  // postd without a value
      {"tel:7042", nullptr, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.uri);
    Ref<SipTelUrl> u;
    Error e = 0;
    ASSERT_EQ(sip_getTelUrlFromAddrSpec(addr(r.uri).get(), &u, &e), 1);
    // A parsed number sits in either global or local, depending on the leading plus, and the
    // getters take whichever part is set.
    const SipTelNumber* n = u->global ? u->global.get() : u->local.get();
    ASSERT_NE(n, nullptr);
    // Pairing each expected text with its getter runs the same checks on both, including the
    // failure for an absent text.
    for (const auto& [want, get] : {std::pair{r.postd, &uak_fn_uaTelGetText5}, std::pair{r.tsp, &uak_fn_uaTelGetText6}}) {
      Uak_st_error err;
      const std::string* text = nullptr;
      if (want == nullptr) {
        EXPECT_EQ(get(n, &text, &err), 0);
        EXPECT_EQ(err.code, kErrDoesNotExist);
        continue;
      }
      ASSERT_EQ(get(n, &text, &err), 1);
      EXPECT_EQ(*text, want);
    }
  }
  Uak_st_error err;
  const std::string* text = nullptr;
  // A null number gives kErrInvalidParam, which keeps a bad call apart from a text that is merely
  // absent, reported as kErrDoesNotExist.
  EXPECT_EQ(uak_fn_uaTelGetText5(nullptr, &text, &err), 0);
  EXPECT_EQ(err.code, kErrInvalidParam);
}

TEST(TelComparison, AccessorsAndAreaSpecifiers) {
  // Builds the number directly, without the parser, so that the area specifiers are exactly the
  // ones listed.
  auto local = [](std::vector<std::string> areas) {
    Ref<SipTelUrl> u = make<SipTelUrl>();
    u->local = make<SipTelNumber>();
    u->local->number = "7042";
    u->local->areaSpecifiers = std::move(areas);
    return u;
  };
  Ref<SipTelUrl> a = local({"Example.com", "+1-555"});
  Uak_st_error err;
  // Starts at 9 so that the expected 2 has to come from the call.
  std::uint32_t count = 9;
  ASSERT_EQ(uak_fn_uaTelGetListCount(a->local.get(), &count, &err), 1);
  EXPECT_EQ(count, 2u);
  const std::string* item = nullptr;
  ASSERT_EQ(uak_fn_uaTelGetListItem(a->local.get(), 1, &item, &err), 1);
  EXPECT_EQ(*item, "+1-555");
  // Indexes start at 0, so with two entries 2 is the first one past the end.
  EXPECT_EQ(uak_fn_uaTelGetListItem(a->local.get(), 2, &item, &err), 0);
  EXPECT_EQ(err.code, kErrDoesNotExist);
  EXPECT_EQ(uak_fn_uaTelGetListCount(nullptr, &count, &err), 0);
  EXPECT_EQ(err.code, kErrInvalidParam);
  Ref<SipParam> p = make<SipParam>();
  p->name = "foo";
  a->local->params.push_back(p);
  ASSERT_EQ(uak_fn_uaTelGetParamCount(a->local.get(), &count, &err), 1);
  EXPECT_EQ(count, 1u);
  Ref<SipParam> got;
  ASSERT_EQ(uak_fn_uaTelGetParamItem(a->local.get(), 0, &got, &err), 1);
  // The getter hands back the stored object itself, not a copy, so a change made through it would
  // show in the number.
  EXPECT_EQ(got.get(), p.get());
  EXPECT_EQ(uak_fn_uaTelGetParamItem(a->local.get(), 1, &got, &err), 0);
  EXPECT_EQ(err.code, kErrDoesNotExist);
  // The numbers compared below are built without parameters, so foo is removed to leave the area
  // specifiers as the one thing that can differ.
  a->local->params.clear();
  // Area specifiers compare without regard to case and order; the counts must agree.
  EXPECT_EQ(uak_fn_uaCompareTelUri(a.get(), local({"+1-555", "example.COM"}).get(), &err), 0);
  // One entry against two differs by count alone. The next case has equal counts but example.net
  // in place of Example.com, so the entries themselves must be compared too.
  EXPECT_EQ(uak_fn_uaCompareTelUri(a.get(), local({"+1-555"}).get(), &err), 1);
  EXPECT_EQ(uak_fn_uaCompareTelUri(a.get(), local({"+1-555", "example.net"}).get(), &err), 1);
}

// The user part of a SIP URL is treated as a telephone number and set against a tel URI, with 0
// for a match. This needs user=phone on the first address: without it, or with a tel URI in first
// place, the result is 1 even for the same number.
TEST(TelComparison, SipUrlWithUserPhoneAgainstTel) {
  Uak_st_error err;
  EXPECT_EQ(uak_fn_uaCompareSipTelAddrSpec(addr("sip:+15550100@example.com;user=phone").get(),
                                           addr("tel:+15550100").get(), &err), 0);
  EXPECT_EQ(uak_fn_uaCompareSipTelAddrSpec(addr("sip:+15550100@example.com;user=PHONE").get(),
                                           addr("tel:+15550101").get(), &err), 1);
  EXPECT_EQ(uak_fn_uaCompareSipTelAddrSpec(addr("sip:+15550100@example.com").get(), addr("tel:+15550100").get(), &err), 1);
  EXPECT_EQ(uak_fn_uaCompareSipTelAddrSpec(addr("tel:+15550100").get(), addr("tel:+15550100").get(), &err), 1);
  // A user part that would not fit the 200-character tel text is refused, not cut or overrun.
  std::string longUser(196, '1');
  EXPECT_EQ(uak_fn_uaCompareSipTelAddrSpec(addr("sip:" + longUser + "@example.com;user=phone").get(),
                                           addr("tel:" + longUser).get(), &err), 1);
  EXPECT_EQ(err.code, kErrBufferOverflow);
  std::string fits(195, '1');
  EXPECT_EQ(uak_fn_uaCompareSipTelAddrSpec(addr("sip:" + fits + "@example.com;user=phone").get(),
                                           addr("tel:" + fits).get(), &err), 0);
}

// Built on the toolkit fixture because header comparison reads compareMode from the toolkit's
// shared data.
class HeaderComparison : public ToolkitTest {};

TEST_F(HeaderComparison, FromAndToInFullUriAndTagOnlyModes) {
  struct Case {
    std::uint32_t type;
    const char* a;
    const char* b;
    // Lenient lets two To headers match although their tags differ. Even without it a To tag on a
    // alone is accepted, whereas one on b alone lowers the result to kHdrUriOnly; a From gets no
    // such allowance.
    std::uint32_t lenient;
    // The expected results for compareMode 1 and 0. In mode 0 just the tags count, so alice and
    // bob with the same tag give 1. In mode 1 other parameters matter as well: their values ignore
    // case unless quoted, and one found on a alone does no harm.
    std::uint32_t full, tagOnly;
  } cases[] = {
      {SipHdrTypeFrom, "<sip:alice@example.com>;tag=1", "<sip:alice@example.com>;tag=1", 0, kHdrMatch, 1},
      {SipHdrTypeFrom, "<sip:alice@example.com>;tag=1", "<sip:alice@example.com>;tag=2", 0, kHdrUriOnly, 0},
      {SipHdrTypeFrom, "<sip:alice@example.com>", "<sip:alice@example.com>", 0, kHdrMatch, 1},
      {SipHdrTypeFrom, "<sip:alice@example.com>;tag=1", "<sip:alice@example.com>", 0, kHdrUriOnly, 0},
      {SipHdrTypeFrom, "<sip:alice@example.com>;tag=1", "<sip:alice2@example.com>;tag=1", 0, kHdrUserContained, 1},
      {SipHdrTypeFrom, "<sip:alice@example.com>;tag=1", "<sip:bob@example.com>;tag=1", 0, kHdrNoMatch, 1},
      {SipHdrTypeTo, "<sip:bob@example.com>;tag=1", "<sip:bob@example.com>", 0, kHdrMatch, 1},
      {SipHdrTypeTo, "<sip:bob@example.com>", "<sip:bob@example.com>;tag=1", 0, kHdrUriOnly, 0},
      {SipHdrTypeTo, "<sip:bob@example.com>;tag=2", "<sip:bob@example.com>;tag=1", 1, kHdrMatch, 1},
      {SipHdrTypeFrom, "<sip:a@example.com>;tag=1;x=Abc", "<sip:a@example.com>;tag=1;X=aBC", 0, kHdrMatch, 1},
      {SipHdrTypeFrom, "<sip:a@example.com>;tag=1;x=\"Abc\"", "<sip:a@example.com>;tag=1;x=\"aBC\"", 0, kHdrNoMatch, 1},
      {SipHdrTypeFrom, "<sip:a@example.com>;tag=1;x=1", "<sip:a@example.com>;tag=1", 0, kHdrMatch, 1},
  };
  for (std::uint32_t mode : {1u, 0u}) {
    uak_toolkitData()->compareMode = mode;
    for (const Case& c : cases) {
      SipHeader a = header(c.type, std::string(headerInfo(c.type).fullName) + ": " + c.a);
      SipHeader b = header(c.type, std::string(headerInfo(c.type).fullName) + ": " + c.b);
      // 99 is a value that no row expects, so a result left unwritten would fail the check.
      std::uint32_t result = 99;
      ASSERT_EQ(uak_fn_uaCompareSipHeaderFromTo(&a, &b, &result, c.lenient, &err_), 1) << c.a;
      EXPECT_EQ(result, mode ? c.full : c.tagOnly) << "mode " << mode << ": " << c.a << " / " << c.b;
    }
  }
}

TEST_F(HeaderComparison, CallObjectKeysReportARemoteMismatch) {
  Ref<Uak_st_callObjectKey> a = make<Uak_st_callObjectKey>(), b = make<Uak_st_callObjectKey>();
  a->localHeader = header(SipHdrTypeFrom, "From: <sip:alice@example.com>;tag=1");
  b->localHeader = header(SipHdrTypeFrom, "From: <sip:alice@example.com>;tag=1");
  a->remoteHeader = header(SipHdrTypeTo, "To: <sip:bob@example.com>;tag=x");
  b->remoteHeader = header(SipHdrTypeFrom, "From: <sip:bob@example.com>;tag=y");
  std::uint32_t result = 9;
  // The function returns 1 in all three cases here, so a caller must read the result and the error
  // code. A difference in the remote header sets kErrKeyMismatch.
  EXPECT_EQ(uak_fn_uaCompareCallObjectKeyHeaders(a.get(), b.get(), &result, 0, &err_), 1);
  EXPECT_EQ(err_.code, kErrKeyMismatch);
  EXPECT_EQ(result, kHdrUriOnly);
  // With the tags equal the keys match although one remote header is a To and the other a From:
  // the header type itself is not compared. The error code also returns to kErrNone.
  b->remoteHeader = header(SipHdrTypeFrom, "From: <sip:bob@example.com>;tag=x");
  EXPECT_EQ(uak_fn_uaCompareCallObjectKeyHeaders(a.get(), b.get(), &result, 0, &err_), 1);
  EXPECT_EQ(err_.code, kErrNone);
  EXPECT_EQ(result, kHdrMatch);
  // A different local party gives kHdrNoMatch but no error code, which leaves kErrKeyMismatch as a
  // sign of the remote side.
  b->localHeader = header(SipHdrTypeFrom, "From: <sip:carol@example.com>;tag=1");
  EXPECT_EQ(uak_fn_uaCompareCallObjectKeyHeaders(a.get(), b.get(), &result, 0, &err_), 1);
  EXPECT_EQ(err_.code, kErrNone);
  EXPECT_EQ(result, kHdrNoMatch);
}

TEST_F(HeaderComparison, MessageOfTransactionAndCallLegKey) {
  Ref<SipMessage> m = decode(request("INFO", 4));
  EXPECT_EQ(uak_fn_uaIsMessageOfTransaction(m.get(), "z9hG4bK-1", nullptr, 0, &err_), 1);
  EXPECT_EQ(uak_fn_uaIsMessageOfTransaction(m.get(), "z9hG4bK-2", nullptr, 0, &err_), 0);
  // Method and CSeq agree, yet the answer is 0: they identify a transaction just for a message
  // whose Via has no branch.
  EXPECT_EQ(uak_fn_uaIsMessageOfTransaction(m.get(), nullptr, "INFO", 4, &err_), 0);  // has a branch
  std::string noBranch = request("INFO", 4);
  // The 17 is the length of ";branch=z9hG4bK-1", 8 for the name part and 9 for the value; it must
  // change together with that text.
  noBranch.replace(noBranch.find(";branch=z9hG4bK-1"), 17, "");
  Ref<SipMessage> nb = decode(noBranch);
  EXPECT_EQ(uak_fn_uaIsMessageOfTransaction(nb.get(), nullptr, "INFO", 4, &err_), 1);
  EXPECT_EQ(uak_fn_uaIsMessageOfTransaction(nb.get(), nullptr, "INFO", 5, &err_), 0);

  Ref<Uak_st_callObject> co = newCall();
  ASSERT_EQ(uak_fn_uaGenerateCallLegKey(m.get(), co->commonInfo.get(), &err_), 1);
  EXPECT_EQ(co->commonInfo->key->callId, "c1@192.0.2.1");
  EXPECT_EQ(co->commonInfo->key->localViaBranch, "z9hG4bK-1");
  EXPECT_EQ(co->commonInfo->key->localHeader.type, SipHdrTypeFrom);
  EXPECT_EQ(co->commonInfo->key->remoteHeader.body->addrSpec->url->user, "bob");
}

TEST(HeaderParams, InsertAtIndexOrAtTheEnd) {
  Uak_st_error err;
  std::vector<std::string> values{"z9hG4bKabc"};
  SipHeader via = header(SipHdrTypeVia, "Via: SIP/2.0/UDP 192.0.2.1;rport;received=192.0.2.9");
  // Index 0 puts the branch ahead of rport and received. The 99 used below is past the end and
  // appends, so a large index is a way to add at the end.
  ASSERT_EQ(uak_ivk_uaInsertHeaderParam(&via, "branch", &values, 0, &err), 1);
  ASSERT_EQ(via.body->params.size(), 3u);
  EXPECT_EQ(via.body->params[0]->name, "branch");
  EXPECT_EQ(via.body->params[0]->values[0], "z9hG4bKabc");
  ASSERT_EQ(uak_ivk_uaInsertHeaderParam(&via, "x", &values, 99, &err), 1);
  EXPECT_EQ(via.body->params.back()->name, "x");
  SipHeader cseq = header(SipHdrTypeCseq, "CSeq: 1 INVITE");
  // A CSeq header takes no parameters here: the call reports success but adds nothing.
  ASSERT_EQ(uak_ivk_uaInsertHeaderParam(&cseq, "x", &values, 0, &err), 1);
  EXPECT_TRUE(cseq.body->params.empty());
  EXPECT_EQ(uak_ivk_uaInsertHeaderParam(&via, nullptr, &values, 0, &err), 0);
  EXPECT_EQ(err.code, kErrInvalidParam);
}

TEST(AddrSpecFromParts, SchemesGiveUrlsOrOtherUris) {
  Uak_st_error err;
  Ref<SipAddrSpec> a;
  ASSERT_EQ(uak_ivk_uaMakeAddrSpecFromConstituents(&a, "alice@example.com", 5070, "sip", &err), 1);
  EXPECT_EQ(a->kind, SipAddrSip);
  EXPECT_EQ(a->url->user, "alice");
  EXPECT_EQ(a->url->host, "example.com");
  EXPECT_EQ(*a->url->port, 5070);
  // Port 0 stands for no port and leaves the field unset, and text without an @ becomes the host
  // alone.
  ASSERT_EQ(uak_ivk_uaMakeAddrSpecFromConstituents(&a, "example.com", 0, "sips", &err), 1);
  EXPECT_EQ(a->kind, SipAddrSips);
  EXPECT_FALSE(a->url->port);
  ASSERT_EQ(uak_ivk_uaMakeAddrSpecFromConstituents(&a, "+15550100", 0, "tel", &err), 1);
  EXPECT_EQ(a->kind, SipAddrOther);
  EXPECT_EQ(a->uri, "tel:+15550100");
  // A null scheme takes the text as a complete URI, with no prefix added. A null text, by
  // contrast, is an error.
  ASSERT_EQ(uak_ivk_uaMakeAddrSpecFromConstituents(&a, "urn:x", 0, nullptr, &err), 1);
  EXPECT_EQ(a->uri, "urn:x");
  EXPECT_EQ(uak_ivk_uaMakeAddrSpecFromConstituents(&a, nullptr, 0, "sip", &err), 0);
  EXPECT_EQ(err.code, kErrInvalidParam);
}

}  // namespace
}  // namespace sip::testing
