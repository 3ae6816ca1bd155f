// Decoder, encoder and header access.
//
// Covered: header name recognition (full and compact), field parsers (URIs, parameters, dates,
// quoting, comma splitting, folding), the header-order list through insert/delete, encoder forms
// (received, full, compact, merge, one per line, Content-Length), multipart and sipfrag bodies,
// decoder errors, bounded output, 32-bit numbers, string primitives.
// Not covered here: the corpus and the tshark check (corpus_test.cc).
#include <gtest/gtest.h>

#include <cstring>

#include "ims/sip/tests/helpers.h"

namespace sip {
namespace {

using test::decode;
using test::encode;

// Feeds literal message texts to the decoder, checks the slots, handles and header-order entries
// that come out, and writes messages back to compare the text. Many tests are tables whose rows
// are named through SCOPED_TRACE, so a failure shows its row. This INVITE is shared by several
// tests and mixes full and compact names, two values on one line, a quoted comma, a repeated
// header and a fold. Its length of 99 matches no body: inviteWithBody puts in the real one, while
// the encoder forms test decodes the text as it is with a lenient length.
const char kInvite[] =
    "INVITE sip:bob@example.com SIP/2.0\r\n"
    "v: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKa,SIP/2.0/UDP 10.0.0.2;branch=z9hG4bKb\r\n"
    "Max-Forwards: 70\r\n"
    "f: \"Alice, A.\" <sip:alice@example.com>;tag=1928\r\n"
    "To: <sip:bob@example.com>\r\n"
    "i: a84b4c76e66710\r\n"
    "CSeq: 2147483647 INVITE\r\n"
    "Contact: \"x,y\" <sip:alice@10.0.0.1>;expires=60, <sip:a2@10.0.0.1>\r\n"
    "Supported: timer\r\n"
    "Supported: 100rel\r\n"
    "Subject: lunch\r\n"
    "\tplans\r\n"
    "Content-Type: application/sdp\r\n"
    "l: 99\r\n"
    "\r\n";

// The media line has a port count and the last attribute has no value, so both optional parts are
// covered in the two states.
const char kSdp[] =
    "v=0\r\n"
    "o=- 1 1 IN IP4 10.0.0.1\r\n"
    "s=-\r\n"
    "c=IN IP4 10.0.0.1\r\n"
    "t=0 0\r\n"
    "m=audio 49170/2 RTP/AVP 0 96\r\n"
    "a=rtpmap:96 AMR/8000\r\n"
    "a=sendonly\r\n";

std::string inviteWithBody() {
  std::string t = kInvite;
  // Replaces the five characters of the length line with the true size of the SDP. If that line is
  // ever changed in the INVITE, find returns npos and replace throws std::out_of_range.
  t.replace(t.find("l: 99"), 5, "l: " + std::to_string(std::strlen(kSdp)));
  return t + kSdp;
}

TEST(Recogniser, FullAndCompactNames) {
  // The names v and V give the same type, but x and X do not: x is type 32 and X falls to 40, the
  // type that other unknown names such as Subject also get.
  struct Row {
    const char* name;
    std::uint32_t type;
    std::uint32_t compact;  // 9 = left as it was
  } rows[] = {
      {"Via", 38, 0},        {"v", 38, 1},        {"V", 38, 1},          {"call-id", 3, 0}, {"i", 3, 1},
      {"m", 6, 1},           {"CONTACT", 6, 0},   {"c", 10, 9},          {"t", 36, 9},      {"u", 1, 9},
      {"x", 32, 1},          {"X", 40, 9},        {"k", 34, 1},          {"l", 9, 1},       {"e", 8, 1},
      {"o", 12, 1},          {"r", 27, 1},        {"b", 26, 1},          {"f", 18, 1},      {"RSeq", 31, 0},
      {"WWW-Authenticate", 39, 0}, {"Retry-After", 43, 0}, {"Expires", 15, 0}, {"Subject", 40, 9},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The value 9 is written neither for a full name (0) nor for a compact one (1), so it shows
    // when the function leaves the variable alone. It does so for t, c, u and the unknown names,
    // which means that a caller has to initialise it.
    std::uint32_t compact = 9;
    EXPECT_EQ(sip_getHeaderTypeFromName(r.name, &compact), r.type);
    EXPECT_EQ(compact, r.compact);
  }
}

TEST(Parsers, HeaderValues) {
  // Types are given as plain numbers, in the numbering of the header type constants. The CSeq rows
  // mark the range of the number: 4294967295 is accepted, 4294967296 does not fit in 32 bits and
  // is refused.
  struct Row {
    const char* legend;
    std::uint32_t type;
    const char* value;
    bool ok;
    // The written form may differ from the input: the blank between a quoted name and its bracket
    // is dropped, and so is the one after a comma between digest parameters.
    const char* reencoded;  // value written back, when ok
  } rows[] = {
      // valid
      {"contact star", 6, "*", true, "*"},
      {"contact quoted name", 6, "\"Bob\" <sip:bob@h>;expires=60", true, "\"Bob\"<sip:bob@h>;expires=60"},
      {"cseq", 11, "101 INVITE", true, "101 INVITE"},
      {"cseq 2^31-1", 11, "2147483647 INVITE", true, "2147483647 INVITE"},
      {"cseq 2^32-1", 11, "4294967295 BYE", true, "4294967295 BYE"},
      {"via", 38, "SIP/2.0/UDP h:5060;branch=z9hG4bK1;rport", true, "SIP/2.0/UDP h:5060;branch=z9hG4bK1;rport"},
      {"digest", 39, "Digest realm=\"a,b\", nonce=\"n\"", true, "Digest realm=\"a,b\",nonce=\"n\""},
      {"basic", 2, "Basic QWxhZGRpbjpvcGVu", true, "Basic QWxhZGRpbjpvcGVu"},
      {"content type", 10, "multipart/mixed;boundary=\"x y\"", true, "multipart/mixed;boundary=\"x y\""},
      {"accept q", 16, "application/sdp;q=0.5", true, "application/sdp;q=0.5"},
      {"expires delta", 15, "3600", true, "3600"},
      {"expires date", 13, "Thu, 01 Dec 1994 16:00:00 GMT", true, "Thu, 01 Dec 1994 16:00:00 GMT"},
      {"retry comment", 43, "120 (in (a) meeting);duration=60", true, "120 (in (a) meeting);duration=60"},
      {"ipv6 url", 18, "<sip:u:pw@[2001:db8::1]:5061;transport=tcp?h=v>;tag=x", true,
       "<sip:u:pw@[2001:db8::1]:5061;transport=tcp?h=v>;tag=x"},
      {"tel uri", 36, "<tel:+1-201-555-0123>", true, "<tel:+1-201-555-0123>"},
      {"rack", 24, "776656 1 INVITE", true, "776656 1 INVITE"},
      {"session expires", 32, "1800;refresher=uac", true, "1800;refresher=uac"},
      {"empty supported", 34, "", true, ""},
      {"timestamp", 35, "54.3 0.2", true, "54.3 0.2"},
      // invalid
      {"cseq digits only", 11, "101", false, nullptr},
      {"cseq letter", 11, "1a1 INVITE", false, nullptr},
      {"cseq past 32 bits", 11, "4294967296 INVITE", false, nullptr},
      {"content length past 32 bits", 9, "99999999999", false, nullptr},
      {"quoted name no brackets", 18, "\"A\" sip:a@h", false, nullptr},
      {"text after >", 18, "<sip:a@h> x;tag=1", false, nullptr},
      {"via one slash", 38, "SIP/2.0 h", false, nullptr},
      {"port too big", 18, "<sip:a@h:70000>", false, nullptr},
      {"url starts with at", 18, "<sip:@h>", false, nullptr},
      {"media without slash", 10, "text", false, nullptr},
      {"two q parts", 16, "a/b;q=1;q=2", false, nullptr},
      {"lower-case weekday", 13, "thu, 01 Dec 1994 16:00:00 GMT", false, nullptr},
      {"open comment", 43, "120 (never closed", false, nullptr},
      {"scheme without params", 39, "Digest", false, nullptr},
      {"empty require", 29, "", false, nullptr},
      {"trailing separator", 18, "<sip:a@h>;tag=1;", false, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.legend);
    SipHeader h;
    Error err = 0;
    // The result is compared with 1 or 0 exactly, not just as true or false.
    ASSERT_EQ(sip_parseHeaderByType(r.value, r.type, &h, &err), r.ok ? 1 : 0);
    if (!r.ok) {
      // A refused value must leave the handle empty, with neither type nor body, so that no
      // half-parsed header can be used.
      EXPECT_EQ(h.type, SipHdrTypeNone);
      EXPECT_FALSE(h.body);
      continue;
    }
    char buf[256];
    TextWriter w(buf, sizeof buf);
    // Uses the type from the handle and not the one from the row, because parsing can narrow it: a
    // Contact of * becomes SipHdrTypeContactStar.
    sip_encodeHeaderValue(w, h.type, *h.body);
    EXPECT_EQ(w.view(), r.reencoded);
  }
}

TEST(Parsers, FieldsOfOneUrl) {
  SipHeader h;
  Error err = 0;
  ASSERT_TRUE(sip_parseHeaderByType("\"Al\" <sips:al:pw@[::1]:5061;lr;x=1?s=y>;tag=9", SipHdrTypeTo, &h, &err));
  // A reference into the header's body, valid as long as the handle keeps that body.
  const SipUrl& u = *h.body->addrSpec->url;
  EXPECT_EQ(h.body->addrSpec->kind, SipAddrSips);
  // The display name keeps its quotes, so the encoder can write it back unchanged.
  EXPECT_EQ(h.body->text, "\"Al\"");
  EXPECT_EQ(u.user, "al");
  EXPECT_EQ(u.password, "pw");
  // The brackets stay part of the host. They also keep the colons of the address apart from the
  // one before the port.
  EXPECT_EQ(u.host, "[::1]");
  EXPECT_EQ(u.port, 5061);
  ASSERT_EQ(u.params.size(), 2u);
  // A parameter without an equals sign, here lr, is kept with an empty list of values.
  EXPECT_TRUE(u.params[0]->values.empty());
  EXPECT_EQ(u.params[1]->values[0], "1");
  // What follows the question mark is stored as one text and not split into names and values.
  EXPECT_EQ(u.headers, "s=y");
  // The tag stands after the closing bracket, so it belongs to the header; the two inside the
  // brackets belong to the URL.
  ASSERT_EQ(h.body->params.size(), 1u);
  EXPECT_EQ(h.body->params[0]->name, "tag");
}

TEST(Parsers, Date) {
  Ref<SipDate> d;
  Error err = 0;
  ASSERT_TRUE(sip_parseDate("Thu, 01 Dec 1994 16:00:00 GMT", &d, &err));
  // Weekdays count from Monday as 0, which makes Thursday 3.
  EXPECT_EQ(d->weekday, 3u);
  EXPECT_EQ(d->dayPart->day, 1);
  // Months count from 0, so December is 11, while the day of the month is stored as written.
  EXPECT_EQ(d->dayPart->month, 11u);
  EXPECT_EQ(d->dayPart->year, 1994);
  EXPECT_EQ(d->timePart->hour, 16);
  // Month names are matched with their case: dec is refused where Dec was accepted.
  EXPECT_FALSE(sip_parseDate("Thu, 01 dec 1994 16:00:00 GMT", &d, &err));
}

TEST(Decoder, SplitsQuotesFoldsAndKeepsOrder) {
  Error err = 0;
  auto msg = decode(inviteWithBody(), &err);
  ASSERT_TRUE(msg) << err;
  std::uint32_t n = 0;
  ASSERT_TRUE(sip_getHeaderCount(msg.get(), SipHdrTypeVia, &n, &err));
  // Both values come from one text line that was split at its comma.
  EXPECT_EQ(n, 2u);
  ASSERT_TRUE(sip_getHeaderCount(msg.get(), SipHdrTypeContact, &n, &err));
  EXPECT_EQ(n, 2u);  // the comma inside quotes does not split
  SipHeader h;
  ASSERT_TRUE(sip_getHeaderAtIndex(msg.get(), SipHdrTypeContact, &h, 0, &err));
  // The lookup uses the general Contact type, but the handle returns with the narrower address
  // type.
  EXPECT_EQ(h.type, SipHdrTypeContactAddress);
  EXPECT_EQ(h.body->text, "\"x,y\"");
  ASSERT_TRUE(sip_getHeaderAtIndex(msg.get(), SipHdrTypeCseq, &h, 0, &err));
  EXPECT_EQ(h.body->number, 2147483647u);
  // Subject has no type of its own here and is found in the extension slot.
  ASSERT_TRUE(sip_getHeaderAtIndex(msg.get(), SipHdrTypeExtension, &h, 0, &err));
  EXPECT_EQ(h.body->text2, "lunch  \tplans");  // the fold's line end read as blanks
  // The header-order list: one line per text line, with its form and value count.
  struct Line {
    // The first entry, for example, is the v line: type 38, compact name, two values. The two
    // Supported lines stay separate entries of one value, although their values share a slot.
    std::uint32_t type, compact, count;
  } want[] = {{38, 1, 2}, {19, 0, 1}, {18, 1, 1}, {36, 0, 1}, {3, 1, 1}, {11, 0, 1},
              {6, 0, 2},  {34, 0, 1}, {34, 0, 1}, {40, 0, 1}, {10, 0, 1}, {9, 1, 1}};
  // Fatal on purpose of the loop below, which indexes both lists by the same counter.
  ASSERT_EQ(msg->headerOrder.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(msg->headerOrder[i]->type, want[i].type);
    EXPECT_EQ(msg->headerOrder[i]->compact, want[i].compact);
    EXPECT_EQ(msg->headerOrder[i]->count, want[i].count);
  }
  ASSERT_EQ(msg->bodies.size(), 1u);
  const SdpMessage& sdp = *msg->bodies[0]->sdp;
  ASSERT_EQ(sdp.media.size(), 1u);
  // The text 49170/2 is split into the port and the port count.
  EXPECT_EQ(sdp.media[0]->port, 49170u);
  EXPECT_EQ(sdp.media[0]->portCount, 2u);
  EXPECT_EQ(sdp.media[0]->attrs[0]->value, "96 AMR/8000");
  EXPECT_FALSE(sdp.media[0]->attrs[1]->value);
}

TEST(Decoder, Errors) {
  struct Row {
    const char* legend;
    std::string text;
    std::uint32_t options;
    // The codes separate three cases: kErrIncomplete when the text ends before the message does or
    // announces a type without a body, kErrInfoIncomplete when the body is shorter than its
    // Content-Length (10 announced, 4 present), and kErrParser for malformed text, which includes
    // a header cut before its line end.
    Error err;
  } rows[] = {
      {"blank buffer", "\r\n\r\n", 0, kErrIncomplete},
      {"start line only", "OPTIONS sip:a@h SIP/2.0\r\n", 0, kErrIncomplete},
      {"bad status code", "SIP/2.0 99 Low\r\nCall-ID: x\r\n\r\n", 0, kErrParser},
      {"code 1000", "SIP/2.0 1000 High\r\nCall-ID: x\r\n\r\n", 0, kErrParser},
      {"version", "INVITE sip:a@h HTTP/1.1\r\nCall-ID: x\r\n\r\n", 0, kErrParser},
      {"two Call-IDs", "BYE sip:a@h SIP/2.0\r\nCall-ID: x\r\ni: y\r\n\r\n", 0, kErrParser},
      {"empty Call-ID", "BYE sip:a@h SIP/2.0\r\nCall-ID:\r\n\r\n", 0, kErrParser},
      {"short body", "SIP/2.0 200 OK\r\nContent-Type: a/b\r\nContent-Length: 10\r\n\r\nabcd", 0,
       kErrInfoIncomplete},
      {"type without body", "SIP/2.0 200 OK\r\nContent-Type: a/b\r\n\r\n", 0, kErrIncomplete},
      {"no colon", "BYE sip:a@h SIP/2.0\r\nCall-ID x\r\n\r\n", 0, kErrParser},
      {"cut in a header", "BYE sip:a@h SIP/2.0\r\nCall-ID: x", 0, kErrParser},
      {"bad sdp", "SIP/2.0 200 OK\r\nc: application/sdp\r\nl: 4\r\n\r\nx=0\n", 0, kErrParser},
      {"request line into the next header", "INVITE sip:a@h SIP/2.0Via: SIP/2.0/UDP h\r\nCall-ID: x\r\n\r\n", 0,
       kErrParser},
      {"request version 2.1", "INVITE sip:a@h SIP/2.1\r\nCall-ID: x\r\n\r\n", 0, kErrParser},
      {"Via without sent-by", "BYE sip:a@h SIP/2.0\r\nVia: SIP / 2.0 / UDP\r\nCall-ID: x\r\n\r\n", 0, kErrParser},
      {"Via protocol of two parts", "BYE sip:a@h SIP/2.0\r\nVia: SIP/2.0 h\r\nCall-ID: x\r\n\r\n", 0, kErrParser},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.legend);
    // Set to no error before the call, so the code compared below must come from this row's
    // decoding.
    Error err = kErrNone;
    EXPECT_FALSE(decode(r.text, &err, r.options));
    EXPECT_EQ(err, r.err);
  }
}

// Blanks that the grammar allows around the separators of Via and RAck, and a request version
// in any case.
TEST(Decoder, AcceptsTheBlanksTheGrammarAllows) {
  Error err = kErrNone;
  // The first Via has blanks around the slashes, the colon, the semicolons and the equals sign;
  // the second uses tabs instead. The method of the RAck follows its two numbers after several
  // blanks.
  auto msg = decode(
      "PRACK sip:a@h sip/2.0\r\n"
      "Via: SIP / 2.0 / UDP host : 5060 ; branch = z9hG4bKsws ; rport\r\n"
      "Via:\tSIP/2.0/TCP\th2\r\n"
      "Call-ID: x\r\nCSeq: 2 PRACK\r\nRAck:  1   1  INVITE\r\n\r\n",
      &err);
  ASSERT_TRUE(msg) << err;
  const SipCommonHeader& via = *msg->slots[SipHdrTypeVia][0];
  // The protocol and the sent-by are stored as received, with their inner blanks. A comparison of
  // these fields must allow for that.
  EXPECT_EQ(via.text, "SIP / 2.0 / UDP");
  EXPECT_EQ(via.text2, "host : 5060");
  ASSERT_EQ(via.params.size(), 2u);
  // Parameters are treated differently: blanks around their names and values are removed.
  EXPECT_EQ(via.params[0]->name, "branch");
  EXPECT_EQ(via.params[0]->values[0], "z9hG4bKsws");
  EXPECT_EQ(via.params[1]->name, "rport");
  EXPECT_EQ(msg->slots[SipHdrTypeVia][1]->text, "SIP/2.0/TCP");
  EXPECT_EQ(msg->slots[SipHdrTypeVia][1]->text2, "h2");
  const SipCommonHeader& rack = *msg->slots[SipHdrTypeRAck][0];
  // The two numbers of the RAck go to number and number2, the method to text.
  EXPECT_EQ(rack.number, 1u);
  EXPECT_EQ(rack.number2, 1u);
  EXPECT_EQ(rack.text, "INVITE");
  // Written again, the Via keeps its received protocol and sent-by text.
  std::string text = encode(msg.get(), 0, &err);
  // The encoder sets its own separators between parameters, so the blanks around the semicolons
  // and equals signs are gone.
  EXPECT_NE(text.find("Via: SIP / 2.0 / UDP host : 5060;branch=z9hG4bKsws;rport\r\n"), std::string::npos) << text;
  EXPECT_TRUE(decode(text, &err)) << text;
}

// Inside a quoted string or a comment a backslash escapes the next byte: an escaped quote does
// not end the string, and a comma or bracket after it does not split or end the value.
TEST(Decoder, QuotedPairsStayInsideTheirString) {
  Error err = kErrNone;
  // After C++ escaping, the From name ends in an escaped backslash, an escaped quote and then the
  // real closing quote. The Contact has a comma and brackets between escaped quotes, and the
  // Server comment has an escaped closing bracket.
  auto msg = decode(
      "OPTIONS sip:a@h SIP/2.0\r\n"
      "From: \"J Rosenberg \\\\\\\"\" <sip:jdrosen@example.com>;tag=98asjd8\r\n"
      "Contact: \"a \\\"b, <c>\\\" d\" <sip:x@h>, <sip:y@h>\r\n"
      "Server: x/1.0 (one \\) two, three)\r\n"
      "Call-ID: x\r\n\r\n",
      &err);
  ASSERT_TRUE(msg) << err;
  const SipCommonHeader& from = *msg->slots[SipHdrTypeFrom][0];
  // The escapes are kept in the stored text and not resolved, so writing it back needs no new
  // escaping.
  EXPECT_EQ(from.text, "\"J Rosenberg \\\\\\\"\"");
  ASSERT_EQ(from.params.size(), 1u);
  EXPECT_EQ(from.params[0]->values[0], "98asjd8");
  // One comma splits, the one after the first address. The comma within the quoted name does not.
  ASSERT_EQ(msg->slots[SipHdrTypeContact].size(), 2u);
  EXPECT_EQ(msg->slots[SipHdrTypeContact][0]->text, "\"a \\\"b, <c>\\\" d\"");
  EXPECT_EQ(msg->slots[SipHdrTypeContact][1]->addrSpec->url->user, "y");
  std::string text = encode(msg.get(), 0, &err);
  EXPECT_NE(text.find("From: \"J Rosenberg \\\\\\\"\"<sip:jdrosen@example.com>;tag=98asjd8\r\n"), std::string::npos)
      << text;
  // Decoding the written text again shows that the escapes were still intact after one round.
  EXPECT_TRUE(decode(text, &err)) << text;
  // A backslash before the line end escapes nothing: the string stays open and the value is refused.
  EXPECT_FALSE(decode("OPTIONS sip:a@h SIP/2.0\r\nFrom: \"J \\\r\nCall-ID: x\r\n\r\n", &err));
}

// The short tortuous INVITE of RFC 4475 (3.1.1.1): folded, spaced and case-mixed headers.
TEST(Decoder, ShortTortuousInvite) {
  // These lines add up to 150 bytes, the Content-Length given in the headers below. An edit here
  // must change that number too, since a body shorter than announced is refused without the
  // lenient option.
  std::string body =
      "v=0\r\no=mhandley 29739 7272939 IN IP4 192.0.2.3\r\ns=-\r\nc=IN IP4 192.0.2.4\r\nt=0 0\r\n"
      "m=audio 49217 RTP/AVP 0 12\r\nm=video 3227 RTP/AVP 31\r\na=rtpmap:31 LPC\r\n";
  Error err = kErrNone;
  auto msg = decode(
      "INVITE sip:vivekg@chair-dnrc.example.com;unknownparam SIP/2.0\r\n"
      "TO :\r\n sip:vivekg@chair-dnrc.example.com ;   tag    = 1918181833n\r\n"
      "from   : \"J Rosenberg \\\\\\\"\"       <sip:jdrosen@example.com>\r\n  ;\r\n  tag = 98asjd8\r\n"
      "MaX-fOrWaRdS: 0068\r\n"
      "Call-ID: wsinv.ndaksdj@192.0.2.1\r\n"
      "Content-Length   : 150\r\n"
      "cseq: 0009\r\n  INVITE\r\n"
      "Via  : SIP  /   2.0\r\n /UDP\r\n    192.0.2.2;branch=390skdjuw\r\n"
      "s :\r\n"
      "NewFangledHeader:   newfangled value\r\n continued newfangled value\r\n"
      "UnknownHeaderWithUnusualValue: ;;,,;;,;\r\n"
      "Content-Type: application/sdp\r\n"
      "Route:\r\n <sip:services.example.com;lr;unknownwith=value;unknown-no-value>\r\n"
      "v:  SIP  / 2.0  / TCP     spindle.example.com   ;\r\n  branch  =   z9hG4bK9ikj8  ,\r\n"
      " SIP  /    2.0   / UDP  192.168.255.111   ; branch=\r\n z9hG4bK30239\r\n"
      "m:\"Quoted string \\\"\\\"\" <sip:jdrosen@example.com> ; newparam =\r\n      newvalue ;\r\n"
      "  secondparam ; q = 0.33\r\n\r\n" +
          body,
      &err);
  ASSERT_TRUE(msg) << err;
  // The value is found although the header is folded before it and has blanks around its equals
  // sign.
  EXPECT_EQ(msg->slots[SipHdrTypeTo][0]->params[0]->values[0], "1918181833n");
  EXPECT_EQ(msg->slots[SipHdrTypeFrom][0]->params[0]->values[0], "98asjd8");
  // Leading zeros do not change the base: 0068 is read as decimal 68, and 0009 below as 9.
  EXPECT_EQ(msg->slots[SipHdrTypeMaxForwards][0]->number, 68u);
  EXPECT_EQ(msg->slots[SipHdrTypeCseq][0]->number, 9u);
  EXPECT_EQ(msg->slots[SipHdrTypeCseq][0]->text, "INVITE");
  const auto& vias = msg->slots[SipHdrTypeVia];
  // One value comes from the Via line and two from the later v line. They share a slot, in the
  // order of the text, although other headers stand between them.
  ASSERT_EQ(vias.size(), 3u);
  EXPECT_EQ(vias[0]->text2, "192.0.2.2");
  EXPECT_EQ(vias[1]->params[0]->values[0], "z9hG4bK9ikj8");
  EXPECT_EQ(vias[2]->text2, "192.168.255.111");
  // The fold falls between the equals sign and the value, and must not become part of it.
  EXPECT_EQ(vias[2]->params[0]->values[0], "z9hG4bK30239");
  const SipCommonHeader& contact = *msg->slots[SipHdrTypeContact][0];
  // The parameters are newparam, secondparam and q. The last one is stored like the others, by
  // name and text.
  ASSERT_EQ(contact.params.size(), 3u);
  EXPECT_EQ(contact.params[0]->values[0], "newvalue");
  EXPECT_EQ(contact.params[2]->name, "q");
  EXPECT_EQ(contact.params[2]->values[0], "0.33");
  ASSERT_EQ(msg->bodies.size(), 1u);
  EXPECT_EQ(msg->bodies[0]->sdp->media.size(), 2u);
}

TEST(Decoder, OptionsLeftoverAndDroppedLines) {
  Error err = 0;
  std::string left;
  // Ten bytes are announced and four are there. With the lenient option the body is simply the
  // four bytes.
  auto m = decode("SIP/2.0 200 OK\r\nContent-Type: a/b\r\nContent-Length: 10\r\n\r\nabcd", &err,
                  kDecodeLenientLength);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->bodies[0]->raw->buffer.size(), 4u);
  // A length of 0 ends the first message at its blank line, and the bytes after it are handed back
  // as the start of the next one.
  m = decode("OPTIONS sip:a@h SIP/2.0\r\nl: 0\r\n\r\nOPTIONS sip:b@h SIP/2.0\r\n", &err, 0, &left);
  ASSERT_TRUE(m);
  EXPECT_EQ(left, "OPTIONS sip:b@h SIP/2.0\r\n");
  // Bare line ends after a message are consumed and not returned, so a caller does not mistake
  // them for another message.
  m = decode("OPTIONS sip:a@h SIP/2.0\r\nl: 0\r\n\r\n\r\n\r\n", &err, 0, &left);
  ASSERT_TRUE(m);
  EXPECT_EQ(left, "");
  // WWW-Authenticate is a response header: dropped from a request, with no order entry.
  m = decode("OPTIONS sip:a@h SIP/2.0\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\nl: 0\r\n\r\n", &err);
  ASSERT_TRUE(m);
  // The one entry left is the length line.
  EXPECT_EQ(m->headerOrder.size(), 1u);
  // No blank line ends this text, which would be kErrIncomplete without the option, as in the
  // error table above.
  EXPECT_TRUE(decode("NOTIFY sip:a@h SIP/2.0\r\n", &err, kDecodeStartLineOnly));
}

TEST(Decoder, RequestWithAContentLengthPastTheDatagramIsFlagged) {
  const std::string head = "INVITE sip:bob@example.com SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKc\r\n"
                           "From: <sip:a@h>;tag=1\r\nTo: <sip:bob@example.com>\r\nCall-ID: cut\r\n"
                           "CSeq: 1 INVITE\r\nContent-Type: application/sdp\r\nContent-Length: 200\r\n\r\n";
  // Thirty bytes, against the 200 announced in the headers.
  const std::string body = "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\n";
  const struct {
    const char* legend;
    std::string text;
    std::uint32_t options;
    bool decoded;
    bool flagged;
  } rows[] = {
      {"without the option: a failure", head + body, 0, false, false},
      {"with it: the request, flagged", head + body, kDecodeShortBodyRequest, true, true},
      {"with it and no body bytes at all", head, kDecodeShortBodyRequest, true, true},
      {"a response stays a failure",
       "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKc\r\nFrom: <sip:a@h>;tag=1\r\n"
       "To: <sip:b@h>;tag=2\r\nCall-ID: cut\r\nCSeq: 1 INVITE\r\nContent-Length: 50\r\n\r\nv=0\r\n",
       kDecodeShortBodyRequest, false, false},
      {"a length that fits is not flagged",
       "OPTIONS sip:a@h SIP/2.0\r\nContent-Type: a/b\r\nContent-Length: 4\r\n\r\nabcd",
       kDecodeShortBodyRequest | kDecodeBodyCutShort, true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.legend);
    std::string text = r.text;
    Ref<SipMessage> msg;
    // The options are read and written: the decoder reports a cut body by setting
    // kDecodeBodyCutShort in them. They are copied for each row, and the decoder is called
    // directly so that the changed value can be read.
    std::uint32_t options = r.options;
    Error err = 0;
    const int ok = sip_decodeMessage(text.data(), &msg, &options, text.size(), nullptr, &err);
    EXPECT_EQ(ok, r.decoded ? 1 : 0);
    // The last row passes the flag in already set and expects it cleared, so a flag left from an
    // earlier call cannot be taken for a result.
    EXPECT_EQ((options & kDecodeBodyCutShort) != 0, r.flagged);
    if (!r.decoded) {
      // A failure hands out no message, not even the headers that were read before it.
      EXPECT_FALSE(msg);
      EXPECT_EQ(err, kErrInfoIncomplete);
      continue;
    }
    ASSERT_TRUE(msg);
    if (r.flagged) {
      // A flagged request comes without a body: the bytes that did arrive are not stored as a
      // partial one.
      EXPECT_TRUE(msg->bodies.empty());
      ASSERT_EQ(msg->slots[SipHdrTypeCallId].size(), 1u);
      // The header keeps the announced 200 and is not corrected to the bytes that arrived.
      EXPECT_EQ(msg->slots[SipHdrTypeContentLength][0]->number, 200u);
    }
  }
}

TEST(Encoder, Forms) {
  Error err = 0;
  struct Row {
    const char* legend;
    std::uint32_t options;
    // In the received form, names and line grouping follow the input. One per line splits the Via
    // and Contact values; merging does the reverse and joins the two Supported lines as k:
    // timer,100rel. Headers without a known compact name, such as CSeq, are written in full even
    // in the compact form.
    std::vector<std::string> lines;  // header lines expected, in order
  } rows[] = {
      {"received", 0,
       {"v: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKa,SIP/2.0/UDP 10.0.0.2;branch=z9hG4bKb", "Max-Forwards: 70",
        "f: \"Alice, A.\"<sip:alice@example.com>;tag=1928", "To: <sip:bob@example.com>", "i: a84b4c76e66710",
        "CSeq: 2147483647 INVITE", "Contact: \"x,y\"<sip:alice@10.0.0.1>;expires=60,<sip:a2@10.0.0.1>",
        "Supported: timer", "Supported: 100rel", "Subject: lunch  \tplans", "Content-Type: application/sdp",
        "l: 99"}},
      {"full, one per line", kEncodeFullNames | kEncodeOnePerLine,
       {"Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKa", "Via: SIP/2.0/UDP 10.0.0.2;branch=z9hG4bKb",
        "Max-Forwards: 70", "From: \"Alice, A.\"<sip:alice@example.com>;tag=1928", "To: <sip:bob@example.com>",
        "Call-ID: a84b4c76e66710", "CSeq: 2147483647 INVITE", "Contact: \"x,y\"<sip:alice@10.0.0.1>;expires=60",
        "Contact: <sip:a2@10.0.0.1>", "Supported: timer", "Supported: 100rel", "Subject: lunch  \tplans",
        "Content-Type: application/sdp", "Content-Length: 99"}},
      {"compact, merged, length", kEncodeCompactNames | kEncodeMerge | kEncodeContentLength,
       {"v: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKa,SIP/2.0/UDP 10.0.0.2;branch=z9hG4bKb", "Max-Forwards: 70",
        "f: \"Alice, A.\"<sip:alice@example.com>;tag=1928", "t: <sip:bob@example.com>", "i: a84b4c76e66710",
        "CSeq: 2147483647 INVITE", "m: \"x,y\"<sip:alice@10.0.0.1>;expires=60,<sip:a2@10.0.0.1>",
        "k: timer,100rel", "Subject: lunch  \tplans", "c: application/sdp", "l: 0"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.legend);
    // The text has no body behind its announced 99 bytes, so the lenient option is needed to
    // decode it, and the raw option keeps the missing SDP from being parsed.
    auto msg = decode(kInvite, &err, kDecodeRawBody | kDecodeLenientLength);
    ASSERT_TRUE(msg) << err;
    // With the bodies removed, the expected text ends at the blank line. It also explains the two
    // lengths: 99 is repeated as received, while the length option computes 0.
    msg->bodies.clear();
    std::string text = encode(msg.get(), r.options, &err);
    std::string want = "INVITE sip:bob@example.com SIP/2.0\r\n";
    for (const auto& l : r.lines) want += l + "\r\n";
    EXPECT_EQ(text, want + "\r\n");
  }
}

TEST(Encoder, ContentLengthFollowsTheBody) {
  Error err = 0;
  auto msg = decode(inviteWithBody(), &err);
  ASSERT_TRUE(msg);
  std::string text = encode(msg.get(), kEncodeContentLength, &err);
  // The search text spans the length line, the blank line and the first body line, so it also
  // proves that the length line is the last header.
  EXPECT_NE(text.find("\r\nl: " + std::to_string(std::strlen(kSdp)) + "\r\n\r\nv=0"), std::string::npos) << text;
  // The SDP was parsed into objects and written again, and must come out byte for byte the same.
  EXPECT_EQ(text.substr(text.size() - std::strlen(kSdp)), kSdp);
  // No body and no Content-Length line: a full-name line with 0 is added last.
  msg = decode("SIP/2.0 180 Ringing\r\nCall-ID: x\r\n\r\n", &err);
  ASSERT_TRUE(msg);
  EXPECT_EQ(encode(msg.get(), kEncodeContentLength, &err), "SIP/2.0 180 Ringing\r\nCall-ID: x\r\nContent-Length: 0\r\n\r\n");
}

TEST(Encoder, RefusesWhatDoesNotFit) {
  Error err = 0;
  auto msg = decode(inviteWithBody(), &err);
  ASSERT_TRUE(msg);
  std::string whole = encode(msg.get(), 0, &err);
  // The filler past the capacity reveals an overrun. The 64 spare bytes also keep buf[cap] inside
  // the vector for the largest capacity tried.
  std::vector<char> buf(whole.size() + 64, 'Z');
  // The last two capacities mark the limit: a buffer exactly as long as the text is refused, one
  // byte more is enough.
  for (std::size_t cap : {std::size_t{1}, std::size_t{40}, whole.size(), whole.size() + 1}) {
    SCOPED_TRACE(cap);
    std::size_t n = 99;
    int ok = sip_encodeMessage(msg.get(), 0, buf.data(), cap, &n, &err);
    EXPECT_EQ(ok, cap > whole.size() ? 1 : 0);
    EXPECT_EQ(err, cap > whole.size() ? kErrNone : kErrBufferOverflow);
    EXPECT_EQ(buf[cap], 'Z');  // nothing past the capacity
  }
  // One header longer than the 1000-byte buffer of the single-header access.
  std::string big = "BYE sip:a@h SIP/2.0\r\nCall-ID: " + std::string(1500, 'c') + "\r\n\r\n";
  msg = decode(big, &err);
  ASSERT_TRUE(msg);
  char one[1000];
  EXPECT_FALSE(sip_getHeaderAsString(msg.get(), SipHdrTypeCallId, 0, one, sizeof one, &err));
  EXPECT_EQ(err, kErrBufferOverflow);
  // On overflow the buffer is left as an empty string and not with a cut header in it.
  EXPECT_STREQ(one, "");
  std::size_t n = 0;
  // Full and compact names exclude each other, so asking for both is a parameter error and not a
  // matter of which one wins.
  EXPECT_FALSE(sip_encodeMessage(msg.get(), kEncodeFullNames | kEncodeCompactNames, buf.data(), buf.size(), &n, &err));
  EXPECT_EQ(err, kErrInvalidParam);
}

TEST(Bodies, MultipartAndSipfragRoundTrip) {
  // The line end before a delimiter belongs to the delimiter, so the fragment needs its own blank
  // line besides. The third part begins with the blank line at once and so has no headers.
  std::string body =
      "--b1\r\n"
      "Content-Type: application/sdp\r\n"
      "\r\n" +
      std::string(kSdp) +
      "\r\n--b1\r\n"
      "Content-Type: message/sipfrag\r\n"
      "\r\n"
      "SIP/2.0 200 OK\r\n"
      "\r\n"
      "\r\n--b1\r\n"
      "\r\n"
      "plain"
      "\r\n--b1--\r\n";
  for (const char* type : {"multipart/mixed", "multipart/related"}) {
    SCOPED_TRACE(type);
    // The boundary is quoted here but bare in the delimiters, so the decoder has to remove the
    // quotes before it compares.
    std::string text = "MESSAGE sip:a@h SIP/2.0\r\nContent-Type: " + std::string(type) +
                       ";boundary=\"b1\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    Error err = 0;
    auto msg = decode(text, &err);
    ASSERT_TRUE(msg) << err;
    const auto& parts = msg->bodies;  // the parts of a multipart message are its bodies
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0]->kind, SipBodySdp);
    EXPECT_EQ(parts[0]->mimeHeader->contentType->text, "application/sdp");
    EXPECT_EQ(parts[1]->kind, SipBodySipFrag);
    EXPECT_EQ(parts[1]->fragment->startLine->number, 200u);
    EXPECT_EQ(parts[2]->kind, SipBodyUnknown);
    // A part without headers gets no MIME header object, and its content is kept as a body of
    // unknown kind.
    EXPECT_FALSE(parts[2]->mimeHeader);
    // Quoted boundary, part headers and delimiters must all be written back exactly as they were
    // received.
    EXPECT_EQ(encode(msg.get(), 0, &err), text);
  }
}

// Found by fuzzing: an empty raw body made the writer copy from a null pointer.
TEST(Bodies, EmptyRawBodyIsWrittenAsNothing) {
  Error err = 0;
  auto msg = decode("MESSAGE sip:a@h SIP/2.0\r\nc: text/plain\r\nl: 0\r\n\r\n", &err);
  ASSERT_TRUE(msg) << err;
  auto body = make<SipMsgBody>();
  body->kind = SipBodyUnknown;
  // The raw body object exists, but its buffer is empty, so the computed length stays 0.
  body->raw = make<SipRawBody>();
  msg->bodies.push_back(body);
  // The recogniser does not report c as compact, so its line is written with the full name,
  // whereas the l line keeps its short one.
  EXPECT_EQ(encode(msg.get(), kEncodeContentLength, &err),
            "MESSAGE sip:a@h SIP/2.0\r\nContent-Type: text/plain\r\nl: 0\r\n\r\n");  // "c" is written in full
}

TEST(HeaderAccess, OrderFollowsInsertAndDelete) {
  Error err = 0;
  auto msg = decode("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP a\r\nCall-ID: x\r\n\r\n", &err);
  ASSERT_TRUE(msg);
  SipHeader via;
  ASSERT_TRUE(sip_parseHeaderFromString("Via: SIP/2.0/UDP b", SipHdrTypeVia, &via, &err));
  // The new handle is the sole owner until the header is inserted.
  EXPECT_EQ(via.body->refCount, 1);
  ASSERT_TRUE(sip_insertHeaderAtIndex(msg.get(), &via, 0, &err));
  EXPECT_EQ(via.body->refCount, 2);  // the handle and the message
  // The same body is inserted a second time. The slot now holds b, b and the original a, in that
  // order.
  ASSERT_TRUE(sip_insertHeaderAtIndex(msg.get(), &via, 1, &err));
  // Inserted values join the existing Via line: its count rises from 1 to 3, and no new entry
  // appears in the list.
  EXPECT_EQ(msg->headerOrder[0]->count, 3u);
  EXPECT_EQ(msg->headerOrder.size(), 2u);
  // With three values in the slot, index 5 lies beyond the end and is refused.
  EXPECT_FALSE(sip_insertHeaderAtIndex(msg.get(), &via, 5, &err));
  EXPECT_EQ(err, kErrInvalidIndex);
  SipHeader rseq;
  ASSERT_TRUE(sip_parseHeaderFromString("RSeq: 5", SipHdrTypeRSeq, &rseq, &err));
  ASSERT_TRUE(sip_insertHeaderAtIndex(msg.get(), &rseq, 0, &err));
  // A type that had no line yet gets a new entry at the end of the list.
  EXPECT_EQ(msg->headerOrder.back()->type, SipHdrTypeRSeq);
  EXPECT_FALSE(sip_insertHeaderAtIndex(msg.get(), &rseq, 0, &err));  // single slot taken
  EXPECT_EQ(err, kErrInvalidIndex);
  ASSERT_TRUE(sip_deleteHeaderAtIndex(msg.get(), SipHdrTypeRSeq, 0, &err));
  // Deleting gives up the message's reference, so the handle is the sole owner again. The order
  // entry goes too, because its last value is gone, and Call-ID is last once more.
  EXPECT_EQ(rseq.body->refCount, 1);
  EXPECT_EQ(msg->headerOrder.back()->type, SipHdrTypeCallId);
  std::uint32_t count = 0;
  // Asking for the count of a header that the message does not have is an error, not a count of 0.
  EXPECT_FALSE(sip_getHeaderCount(msg.get(), SipHdrTypeRoute, &count, &err));
  EXPECT_EQ(err, kErrInvalidType);
  SipHeader contact;
  ASSERT_TRUE(sip_parseHeaderFromString("m: *", SipHdrTypeContact, &contact, &err));
  EXPECT_EQ(contact.type, SipHdrTypeContactStar);
  // The name on the line must match the type asked for; Expires and Min-Expires are different
  // headers.
  EXPECT_FALSE(sip_checkHeaderNameForType("Expires: 5", SipHdrTypeMinExpires, &err));
  std::uint32_t type = 0;
  // The blank between the name and the colon is allowed and is not part of the name.
  ASSERT_TRUE(sip_getHeaderTypeFromString("Via : x", &type, &err));
  EXPECT_EQ(type, SipHdrTypeVia);
  char one[1000];
  ASSERT_TRUE(sip_getHeaderAsString(msg.get(), SipHdrTypeVia, 2, one, sizeof one, &err));
  // Index 2 is the Via that was decoded, moved back by the two insertions before it.
  EXPECT_STREQ(one, "Via: SIP/2.0/UDP a");
}

TEST(Text, Base64KeepsZeroBytes) {
  // Zero bytes at the start and in the middle would cut the data short if it were handled as a
  // string.
  const std::uint8_t bin[] = {0x00, 0xff, 0x00, 0x10};
  char enc[16];
  // Four bytes make two groups of three, the second one padded, hence 8 characters. The returned
  // length does not count the terminator.
  ASSERT_EQ(sip_base64Encode(bin, sizeof bin, enc, sizeof enc), 8u);
  EXPECT_STREQ(enc, "AP8AEA==");
  std::uint8_t dec[8];
  ASSERT_EQ(sip_base64Decode(enc, dec, sizeof dec), 4);
  EXPECT_EQ(std::memcmp(dec, bin, 4), 0);
  EXPECT_EQ(sip_base64Encode(bin, 1, enc, 4), 0u);  // too small: needs 5
  // One byte gives four characters, and the terminator takes the fifth place.
  ASSERT_EQ(sip_base64Encode(bin, 1, enc, 5), 4u);
  EXPECT_STREQ(enc, "AA==");
  EXPECT_EQ(sip_base64Decode("QUJD", dec, sizeof dec), 3);
  // Decoding reports failure as -1, for a character outside the alphabet, for a length that is not
  // a multiple of four, and for a target that is too small. The last row would need 6 bytes and
  // has 3.
  EXPECT_EQ(sip_base64Decode("QU*D", dec, sizeof dec), -1);
  EXPECT_EQ(sip_base64Decode("QUJ", dec, sizeof dec), -1);
  EXPECT_EQ(sip_base64Decode("QUJDQUJD", dec, 3), -1);
}

TEST(Text, NumbersAndFormatting) {
  Error err = 0;
  EXPECT_EQ(sip_atoi("2147483647", &err), 2147483647);
  EXPECT_EQ(err, kErrNone);
  // The smallest int is written as a subtraction because the literal 2147483648 does not fit in an
  // int before the minus applies.
  EXPECT_EQ(sip_atoi(" -2147483648", &err), -2147483647 - 1);
  EXPECT_EQ(err, kErrNone);
  // One past the largest int: the result is -1, and the error code is what identifies the
  // overflow.
  EXPECT_EQ(sip_atoi("2147483648", &err), -1);
  EXPECT_EQ(err, kErrOverflow);
  char buf[8];
  // Seven characters and the terminator fill the eight bytes exactly, which still counts as
  // success.
  EXPECT_EQ(sip_snprintf(buf, sizeof buf, "%s", "1234567"), 1);
  // One character more is cut off and reported with 0, but the buffer still ends in a terminator.
  EXPECT_EQ(sip_snprintf(buf, sizeof buf, "%s", "12345678"), 0);
  EXPECT_STREQ(buf, "1234567");
}

}  // namespace
}  // namespace sip
