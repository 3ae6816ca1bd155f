// The engine's look at received SIP text before any module: the limits on a message, a header
// line and the header count, the mandatory headers of a request, the 400 that names a missing
// one, and the limits' registry settings.
#include "ims/engine/sip_limits.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

// Builds SIP texts from one complete header block and checks what the scan, the answers and the
// log lines make of them, and how the limits are read. Message adds a start line and an ending to
// a header block, and Without cuts a single header out, so a case differs from a good request in
// one place. The scan reports separate results that the tests compare on their own: a verdict on
// the limits, the name of a missing header, the To tag and the Call-ID.
const std::string kHeaders =
    "Via: SIP/2.0/UDP 10.0.0.9:5070;branch=z9hG4bK-1\r\n"
    "From: <sip:bob@10.0.0.9>;tag=f1\r\n"
    "To: <sip:alice@10.0.0.2>\r\n"
    "Call-ID: c1@10.0.0.9\r\n"
    "CSeq: 1 MESSAGE\r\n"
    "Max-Forwards: 70\r\n";

// Adds a Content-Length line of its own, so the text has one header more than the caller passed,
// and ends with the blank line and no body.
std::string Message(const std::string& headers, const std::string& start = "MESSAGE sip:alice@10.0.0.2 SIP/2.0") {
  return start + "\r\n" + headers + "Content-Length: 0\r\n\r\n";
}

std::string Without(const std::string& name) {
  std::string h = kHeaders;
  const std::size_t at = h.find(name + ":");
  // Removes the line with its CRLF, hence the 2. A name that is not in the block makes erase
  // throw, so a misspelt case fails instead of testing the full block.
  return h.erase(at, h.find("\r\n", at) + 2 - at);
}

TEST(SipLimits, TheFirstMissingMandatoryHeaderOfARequestIsNamed) {
  struct Case {
    std::string text;
    const char* missing;
  };
  // The order of the check is not that of the text: with only Via present, To is named although
  // From stands before it in kHeaders.
  const Case cases[] = {
      {Message(kHeaders), ""},
      {Message(Without("Via")), "Via"},
      {Message(Without("To")), "To"},
      {Message(Without("From")), "From"},
      {Message(Without("Call-ID")), "Call-ID"},
      {Message(Without("CSeq")), "CSeq"},
      {Message(Without("Max-Forwards")), "Max-Forwards"},
      {Message("Via: SIP/2.0/UDP h;branch=z9hG4bK-2\r\n"), "To"},
      // Compact names and any case count; a blank before the colon too.
      {Message("v: SIP/2.0/UDP h\r\nt: <sip:a@h>\r\nf: <sip:b@h>\r\ni: x\r\ncseq: 1 MESSAGE\r\nMAX-FORWARDS : 70\r\n"), ""},
      // A folded line belongs to its header; the fold's text is no header name.
      {Message(Without("Call-ID") + "Subject: a\r\n Call-ID: folded\r\n"), "Call-ID"},
      // A response needs none of them here, and text that is no request line is the decoder's.
      {Message("Via: SIP/2.0/UDP h\r\n", "SIP/2.0 200 OK"), ""},
      {Message("", "\x01\x02 garbage"), ""},
      {Message("", "MESSAGE sip:alice@10.0.0.2 HTTP/1.1"), ""},
  };
  const ovx_sip_limits_st limits;
  for (const Case& c : cases) {
    const ovx_sip_scan_st scan = ovx_sip_scan_message(c.text, limits);
    // A missing header is no breach of a limit, so the verdict stays OK and only the name tells of
    // it.
    EXPECT_EQ(scan.verdict, OVX_SIP_SCAN_OK) << c.text;
    EXPECT_EQ(scan.missing, c.missing) << c.text;
  }
}

TEST(SipLimits, VerdictsAtAndPastEachLimit) {
  ovx_sip_limits_st limits;
  limits.max_message = 400;
  // Counted without the line end: line(60) is 5 characters of name and blank plus 55 of filler,
  // and its CRLF comes on top.
  limits.max_header_line = 60;
  limits.max_headers = 9;
  auto line = [](std::size_t length) { return "X-L: " + std::string(length - 5, 'a') + "\r\n"; };
  struct Case {
    const char* what;
    std::string text;
    ovx_sip_scan_verdict verdict;
  };
  // The size rows pad the body up to 400 and 401 bytes, so the body counts too. An unended line of
  // 3 + 50 = 53 bytes is merely incomplete, but one of 3 + 58 = 61 is already too long without its
  // end having arrived.
  const Case cases[] = {
      {"a line at the limit", Message(line(60)), OVX_SIP_SCAN_OK},
      {"a line past it", Message(line(61)), OVX_SIP_SCAN_LINE_TOO_LONG},
      {"a start line past it", Message("", "MESSAGE sip:" + std::string(60, 'u') + " SIP/2.0"),
       OVX_SIP_SCAN_LINE_TOO_LONG},
      {"headers at the limit", Message("A: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\nE: 5\r\nF: 6\r\nG: 7\r\nH: 8\r\n"), OVX_SIP_SCAN_OK},
      {"headers past it", Message("A: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\nE: 5\r\nF: 6\r\nG: 7\r\nH: 8\r\nI: 9\r\n"),
       OVX_SIP_SCAN_TOO_MANY_HEADERS},
      {"a message at the limit", Message("") + std::string(400 - Message("").size(), 'b'), OVX_SIP_SCAN_OK},
      {"a message past it", Message("") + std::string(401 - Message("").size(), 'b'), OVX_SIP_SCAN_TOO_LARGE},
      {"a header section without its end", "MESSAGE sip:a@h SIP/2.0\r\nVia: x\r\n", OVX_SIP_SCAN_INCOMPLETE},
      {"an unended line within the limit", "MESSAGE sip:a@h SIP/2.0\r\nX: " + std::string(50, 'z'),
       OVX_SIP_SCAN_INCOMPLETE},
      {"an unended line past it", "MESSAGE sip:a@h SIP/2.0\r\nX: " + std::string(58, 'z'), OVX_SIP_SCAN_LINE_TOO_LONG},
  };
  for (const Case& c : cases) EXPECT_EQ(ovx_sip_scan_message(c.text, limits).verdict, c.verdict) << c.what;
}

TEST(SipLimits, TheAnswerToARequestWithoutAHeaderCarriesWhatItHad) {
  const std::string request = Message(Without("Max-Forwards"));
  const std::string answer = ovx_sip_missing_header_response(request, "Max-Forwards");
  const std::string head = "SIP/2.0 400 Missing Max-Forwards Header\r\n"
                           "Via: SIP/2.0/UDP 10.0.0.9:5070;branch=z9hG4bK-1\r\n"
                           "From: <sip:bob@10.0.0.9>;tag=f1\r\n"
                           "To: <sip:alice@10.0.0.2>;tag=";
  // The tag's value is left open: the answer is compared up to "tag=" and again from the line end
  // after it. The strict size check further down demands at least one character between the two.
  ASSERT_EQ(answer.rfind(head, 0), 0u) << answer;
  const std::string tail = "\r\nCall-ID: c1@10.0.0.9\r\nCSeq: 1 MESSAGE\r\nContent-Length: 0\r\n\r\n";
  ASSERT_GT(answer.size(), head.size() + tail.size());
  EXPECT_EQ(answer.substr(answer.size() - tail.size()), tail) << answer;
  EXPECT_EQ(ovx_sip_missing_header_response(request, "Max-Forwards"), answer) << "a repeat gets the same tag";
  // A To with a tag keeps it.
  std::string tagged = kHeaders;
  // 24 is the length of the replaced To line without its CRLF.
  tagged.replace(tagged.find("To: <sip:alice@10.0.0.2>"), 24, "To: <sip:alice@10.0.0.2>;tag=t9");
  const std::string again = ovx_sip_missing_header_response(Message(tagged), "Max-Forwards");
  EXPECT_NE(again.find("\r\nTo: <sip:alice@10.0.0.2>;tag=t9\r\n"), std::string::npos) << again;
}

// The overload answer: the request's Via, From, To (tagged), Call-ID and CSeq, then Retry-After.
TEST(SipLimits, TheOverloadAnswerCarriesRetryAfter) {
  // The 7 must reappear as the Retry-After value, between CSeq and Content-Length.
  const std::string answer = ovx_sip_overload_response(Message(kHeaders), 7);
  ASSERT_EQ(answer.rfind("SIP/2.0 503 Service Unavailable\r\nVia: SIP/2.0/UDP 10.0.0.9:5070;branch=z9hG4bK-1\r\n", 0), 0u)
      << answer;
  const std::string tail = "\r\nCall-ID: c1@10.0.0.9\r\nCSeq: 1 MESSAGE\r\nRetry-After: 7\r\nContent-Length: 0\r\n\r\n";
  ASSERT_GT(answer.size(), tail.size());
  EXPECT_EQ(answer.substr(answer.size() - tail.size()), tail) << answer;
  EXPECT_NE(answer.find("\r\nTo: <sip:alice@10.0.0.2>;tag="), std::string::npos) << answer;
}

TEST(SipLimits, SettingsComeFromTheRegistryAndTheMessageSizeStaysWithinTheBuffer) {
  platform::testing::TestDevice device;
  const ovx_sip_limits_st defaults;
  EXPECT_EQ(defaults.max_message, OVX_NW_RCV_BUFFER_SIZE - 1);
  const ovx_sip_limits_st none = ovx_sip_read_limits();
  EXPECT_EQ(none.max_message, defaults.max_message);
  EXPECT_EQ(none.max_header_line, defaults.max_header_line);
  EXPECT_EQ(none.max_headers, defaults.max_headers);
  // A failed write ends only this lambda and not the test. Values stay in the registry, so later
  // reads also see the earlier settings.
  auto set = [](const char16_t* name, DWORD value) {
    ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\IMS", name, value), ERROR_SUCCESS);
  };
  set(u"SipMaxMessageSize", 1000000);
  set(u"SipMaxHeaderLine", 200);
  set(u"SipMaxHeaders", 0);
  // One read shows three treatments: 1000000 is cut to the buffer's limit, 200 is taken as it is,
  // and 0 counts as not set.
  ovx_sip_limits_st read = ovx_sip_read_limits();
  EXPECT_EQ(read.max_message, defaults.max_message) << "never past the receive buffer";
  EXPECT_EQ(read.max_header_line, 200u);
  EXPECT_EQ(read.max_headers, defaults.max_headers) << "0 keeps the default";
  set(u"SipMaxMessageSize", 1500);
  set(u"SipMaxHeaders", 20);
  read = ovx_sip_read_limits();
  EXPECT_EQ(read.max_message, 1500u);
  EXPECT_EQ(read.max_headers, 20u);
  // The transaction cap and the overload answer's delay (at most an hour).
  EXPECT_EQ(read.max_transactions, defaults.max_transactions);
  EXPECT_EQ(read.retry_after_s, defaults.retry_after_s);
  set(u"SipMaxTransactions", 64);
  set(u"SipRetryAfter", 100000);
  // 64 is taken as it stands, while 100000 seconds are cut to 3600. The two limits checked next
  // have not been written yet and keep their defaults.
  read = ovx_sip_read_limits();
  EXPECT_EQ(read.max_transactions, 64u);
  EXPECT_EQ(read.retry_after_s, 3600u);
  EXPECT_EQ(read.max_pending_invites, defaults.max_pending_invites);
  EXPECT_EQ(read.max_calls_per_line, defaults.max_calls_per_line);
  set(u"SipMaxPendingInvites", 5);
  set(u"SipMaxCallsPerLine", 3);
  read = ovx_sip_read_limits();
  EXPECT_EQ(read.max_pending_invites, 5u);
  EXPECT_EQ(read.max_calls_per_line, 3u);
}

// A new call's INVITE is told by its To without a tag; the Call-ID tells its retransmission.
TEST(SipLimits, TheScanTellsTheToTagAndTheCallId) {
  struct Case {
    const char* to;
    bool tag;
  };
  // Only a parameter of the header itself counts as its tag. Inside angle brackets it belongs to
  // the URI and inside quotes to the display name; without brackets it is the header's. The name
  // is matched whole and in any case, so TAG counts and tagx does not.
  const Case cases[] = {
      {"To: <sip:alice@10.0.0.2>", false},
      {"To: <sip:alice@10.0.0.2;tag=uri-param>", false},
      {"To: \"A;tag=x\" <sip:alice@10.0.0.2>", false},
      {"To: <sip:alice@10.0.0.2>;tag=a1", true},
      {"t: <sip:alice@10.0.0.2> ; TAG = a1", true},
      {"To: sip:alice@10.0.0.2;tag=a1", true},
      {"To: <sip:alice@10.0.0.2>;tagx=1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    std::string headers = Without("To") + c.to + "\r\n";
    const ovx_sip_scan_st scan = ovx_sip_scan_message(Message(headers, "INVITE sip:alice@10.0.0.2 SIP/2.0"), {});
    EXPECT_EQ(scan.to_tag, c.tag);
    EXPECT_EQ(scan.call_id, "c1@10.0.0.9");
  }
  // Compact name, two blanks before the value and one after it: the value must come out trimmed.
  std::string compact = Without("Call-ID") + "i:  x-7@host \r\n";
  EXPECT_EQ(ovx_sip_scan_message(Message(compact), {}).call_id, "x-7@host");
}

TEST(SipLimits, LogLinesSayWhichLimitAndByHowMuch) {
  ovx_sip_limits_st limits;
  limits.max_header_line = 60;
  // The line is 3 + 70 = 73 bytes without its end, the number the log line must show.
  ovx_sip_scan_st scan = ovx_sip_scan_message(Message("X: " + std::string(70, 'a') + "\r\n"), limits);
  EXPECT_EQ(ovx_sip_limit_log_line(scan, 0, limits), "[SIP LIMIT]: header line of 73 bytes exceeds the limit of 60 bytes");
  // The verdict is set by hand to reach the other texts. The message size comes from the second
  // argument and the line length from the scan, so 0 will do where no size is printed.
  scan.verdict = OVX_SIP_SCAN_TOO_LARGE;
  EXPECT_EQ(ovx_sip_limit_log_line(scan, 20000, limits),
            "[SIP LIMIT]: message of 20000 bytes exceeds the limit of 10239 bytes");
  scan.verdict = OVX_SIP_SCAN_TOO_MANY_HEADERS;
  EXPECT_EQ(ovx_sip_limit_log_line(scan, 0, limits), "[SIP LIMIT]: more than 128 header lines");
}

}  // namespace
