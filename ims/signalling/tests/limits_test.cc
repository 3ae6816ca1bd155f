// The limits on received SIP text and the mandatory headers of a request, applied on the
// incoming road before the toolkit and any module: a request without one of them is answered
// 400 naming it; a message over a limit is dropped (datagram) or its connection cut (stream).
#include <string>

#include "ims/engine/sip_limits.h"
#include "ims/signalling/tests/harness.h"
#include "ims/signalling/tests/sip_text.h"
#include "ims/sip_toolkit/transaction.h"
#include "platform/registry/registry.h"

namespace {

std::size_t Count(const std::string& text, const std::string& what);

class LimitsTest : public SignallingHarness {
 public:
  void SetUp() override {
    SignallingHarness::SetUp();
    // A failure here leaves SetUp at once, so no application is added without a configuration.
    ASSERT_EQ(InitCfg(), OVX_SUCCESS);
    AddApp(1, false, {"MESSAGE", "OPTIONS"});
  }
  // Messages the toolkit has decoded so far: a message the engine stops never gets there.
  std::size_t Decoded() const { return Count(Log(), "[SSA] SIP MESSAGE SUCCESSFULLY DECODED"); }
};

// How often `what` stands in `text`.
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search resumes one character after the last hit, so overlapping hits count too: "aa"
  // stands twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The request as a new transaction: its branch and Call-ID made its own.
std::string Fresh(std::string text, const std::string& id) {
  // The 15 characters replaced are exactly "branch=z9hG4bK-", so "m0" gives "branch=z9hG4bK-m0-"
  // followed by the old rest. The z9hG4bK start has to stay, as SIP requires it of a branch.
  // Without such a branch in the text, find() gives npos and replace() throws.
  text.replace(text.find("branch=z9hG4bK-"), 15, "branch=z9hG4bK-" + id + "-");
  // Here 9 is the length of "Call-ID: "; the compact "i:" would not be found, so the request must
  // carry the full name.
  text.replace(text.find("Call-ID: "), 9, "Call-ID: " + id + ".");
  return text;
}

// The request with the header line that starts with `name` taken out.
std::string Without(std::string text, const std::string& name) {
  // The CRLF in front ties the name to the start of a header line and the colon to its end, so
  // "To" matches neither the request line nor a longer name.
  const std::size_t at = text.find("\r\n" + name + ":");
  if (at == std::string::npos) return text;
  const std::size_t end = text.find("\r\n", at + 2);
  // The cut runs from the CRLF before the line up to the one that ends it, which then closes the
  // previous line, so the blank line after the headers stays whole.
  return text.erase(at, end - at);
}

// One complete request sets the baseline, then six headers are left out in turn over UDP and TCP,
// twelve rounds in all. An unchanged decode count proves that the request stopped before the
// toolkit.
TEST_F(LimitsTest, RequestWithoutAMandatoryHeaderIsAnswered400NamingItAndGoesNoFurther) {
  // With every header the MESSAGE goes on to the toolkit and is answered there (404: no line
  // serves the user).
  std::size_t decoded = Decoded();
  ASSERT_EQ(Deliver(Request("MESSAGE")), OVX_SUCCESS);
  EXPECT_EQ(Decoded(), decoded + 1);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].text.find("Missing"), std::string::npos) << sent_[0].text;
  struct Case {
    const char* header;
    const char* reason;
  };
  const Case cases[] = {
      {"To", "400 Missing To Header"},           {"From", "400 Missing From Header"},
      {"CSeq", "400 Missing CSeq Header"},       {"Call-ID", "400 Missing Call-ID Header"},
      {"Max-Forwards", "400 Missing Max-Forwards Header"}, {"Via", "400 Missing Via Header"},
  };
  for (const Case& c : cases) {
    for (bool stream : {false, true}) {
      SCOPED_TRACE(std::string(c.header) + (stream ? " over TCP" : " over UDP"));
      modules_.clear();
      sent_.clear();
      consumed_.clear();
      closed_.clear();
      if (stream) {
        ASSERT_EQ(ConnEvent(OVX_NW_API_OPEN_CONN_IND, 61), OVX_SUCCESS);
      }
      const std::string text = Without(Request("MESSAGE", "sip:alice@10.0.0.2", "", stream ? "TCP" : "UDP"), c.header);
      decoded = Decoded();
      ASSERT_EQ(Deliver(text, stream, 61), OVX_SUCCESS);
      EXPECT_EQ(Decoded(), decoded) << "the toolkit never sees it";
      EXPECT_TRUE(modules_.empty());
      ASSERT_EQ(sent_.size(), 1u);
      const std::string& answer = sent_[0].text;
      // rfind() from position 0 can match only at the very start, so this compares the whole
      // status line including its CRLF.
      EXPECT_EQ(answer.rfind("SIP/2.0 " + std::string(c.reason) + "\r\n", 0), 0u) << answer;
      // The headers it had go back as received; the To gets a tag; no body.
      for (const char* h : {"Via", "From", "Call-ID", "CSeq"}) {
        // Both sides are true for a header the request had and false for the one left out. With To
        // or Max-Forwards left out, all four must come back.
        EXPECT_EQ(answer.find(std::string("\r\n") + h + ":") != std::string::npos, std::string(h) != c.header)
            << h << " in\n" << answer;
      }
      if (std::string(c.header) != "To") {
        EXPECT_NE(answer.find("\r\nTo: <sip:alice@10.0.0.2>;tag="), std::string::npos);
      }
      EXPECT_NE(answer.find("\r\nContent-Length: 0\r\n\r\n"), std::string::npos);
      if (stream) {
        EXPECT_EQ(sent_[0].transport, 2);
        EXPECT_EQ(sent_[0].fd, 61u);
        ASSERT_EQ(consumed_.size(), 1u) << "the bytes go, the connection stays";
        EXPECT_EQ(consumed_[0].second, text.size());
        EXPECT_TRUE(closed_.empty());
        // The next TCP round opens 61 again, so this one has to end with its close event.
        ASSERT_EQ(ConnEvent(OVX_NW_API_CLOSE_CONN_IND, 61), OVX_SUCCESS);
      } else {
        EXPECT_EQ(sent_[0].transport, 1);
        // This holds for the request without a Via too, where there is no Via to take the address
        // from.
        EXPECT_EQ(sent_[0].host, "10.0.0.9");
        EXPECT_EQ(sent_[0].port, 5070);
      }
    }
  }
  EXPECT_NE(Log().find("[SSA]:MESSAGE request without its Call-ID header, answered 400"), std::string::npos);
}

TEST_F(LimitsTest, CompactFormsCountAndAnAckWithoutAHeaderGetsNoAnswer) {
  std::string compact = Request("MESSAGE");
  for (const auto& [full, brief] : {std::pair{"Via:", "v:"}, {"From:", "f:"}, {"To:", "t:"}, {"Call-ID:", "i:"}}) {
    // Only the first hit is replaced, and each name must be there or replace() throws. CSeq and
    // Max-Forwards stay as they are because SIP defines no compact form for them.
    compact.replace(compact.find(full), std::string(full).size(), brief);
  }
  std::size_t decoded = Decoded();
  ASSERT_EQ(Deliver(compact), OVX_SUCCESS);
  EXPECT_EQ(Decoded(), decoded + 1) << "compact names are the same headers";
  for (const auto& s : sent_) EXPECT_EQ(s.text.find("Missing"), std::string::npos) << s.text;
  modules_.clear();
  sent_.clear();
  decoded = Decoded();
  // SIP has no response to an ACK, so instead of a 400 the test looks for an unchanged decode
  // count and the log line.
  ASSERT_EQ(Deliver(Without(Request("ACK"), "Call-ID")), OVX_SUCCESS);
  EXPECT_EQ(Decoded(), decoded);
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(modules_.empty());
  EXPECT_NE(Log().find("[SSA]:ACK request without its Call-ID header, dropped"), std::string::npos);
}

TEST_F(LimitsTest, MessagesOverALimitAreDroppedAndTheirStreamIsCutOff) {
  // The log texts below spell out 4096 and 128, so this test holds only while the harness starts
  // with those limits.
  const ovx_sip_limits_st& limits = Ssa()->limits;
  // The 8 characters of "X-Long: " come on top of the 4096 letters, giving the 4104 of the log;
  // the closing CRLF is not counted.
  const std::string long_line = "X-Long: " + std::string(limits.max_header_line, 'a') + "\r\n";
  std::string many;
  // These lines alone reach the limit, and the request's own headers push the count over it.
  for (std::size_t i = 0; i < limits.max_headers; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
  struct Case {
    const char* what;
    std::string text;
    const char* log;
  };
  // In the folded case "X-Folded: a" gives 11, the CRLF inside the fold 2 and the leading space 1;
  // with the 4096 letters that makes 4110. A folded header thus counts as one line, its inner CRLF
  // included.
  const Case cases[] = {
      {"a long header line", Request("MESSAGE", "sip:alice@10.0.0.2", long_line),
       "[SIP LIMIT]: header line of 4104 bytes exceeds the limit of 4096 bytes"},
      {"a folded header that grows too long",
       Request("MESSAGE", "sip:alice@10.0.0.2", "X-Folded: a\r\n " + std::string(limits.max_header_line, 'b') + "\r\n"),
       "[SIP LIMIT]: header line of 4110 bytes exceeds the limit of 4096 bytes"},
      {"too many headers", Request("MESSAGE", "sip:alice@10.0.0.2", many), "[SIP LIMIT]: more than 128 header lines"},
  };
  for (const Case& c : cases) {
    for (bool stream : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (stream ? " over TCP" : " over UDP"));
      modules_.clear();
      sent_.clear();
      closed_.clear();
      if (stream) {
        ASSERT_EQ(ConnEvent(OVX_NW_API_OPEN_CONN_IND, 62), OVX_SUCCESS);
      }
      // A datagram's entry ends in ", dropped", while for a stream the closing notice has to
      // follow on the very next line.
      const std::string line = std::string(c.log) + (stream ? "\n[SSA]:Stream breaks the message limits" : ", dropped");
      const std::size_t before = Count(Log(), line);
      const std::size_t decoded = Decoded();
      ASSERT_EQ(Deliver(c.text, stream, 62), OVX_SUCCESS);
      EXPECT_EQ(Decoded(), decoded);
      EXPECT_TRUE(modules_.empty());
      EXPECT_TRUE(sent_.empty());
      EXPECT_EQ(Count(Log(), line), before + 1) << line;
      if (stream) {
        EXPECT_EQ(closed_, std::vector<ovx_u16>{62});
        // The cut has to remove the node as well, since the loop opens 62 again with no close
        // event in between.
        EXPECT_EQ(OpenNodes(), 0u);
      }
    }
  }
  // A line at the limit still goes through.
  const std::size_t decoded = Decoded();
  // Name and value together now make 8 + 4088 = 4096, which shows that the limit itself is
  // allowed.
  const std::string fits = "X-Long: " + std::string(limits.max_header_line - 8, 'a') + "\r\n";
  ASSERT_EQ(Deliver(Fresh(Request("MESSAGE", "sip:alice@10.0.0.2", fits), "fits")), OVX_SUCCESS);
  EXPECT_EQ(Decoded(), decoded + 1);
}

TEST_F(LimitsTest, AHeaderWithoutEndCutsTheConnectionBeforeTheBufferFills) {
  ASSERT_EQ(ConnEvent(OVX_NW_API_OPEN_CONN_IND, 63), OVX_SUCCESS);
  const std::string start = "MESSAGE sip:alice@10.0.0.2 SIP/2.0\r\nVia: SIP/2.0/TCP 10.0.0.9:5070;branch=z9hG4bK-1\r\nX-Endless: ";
  // Still within the line limit: the stream waits for more.
  ASSERT_EQ(Deliver(start + std::string(1000, 'z'), true, 63), OVX_SUCCESS);
  EXPECT_TRUE(closed_.empty());
  // Nothing was consumed, so the bytes come again from the front of the stream, now with an
  // unfinished last line of 11 + 4096 = 4107 characters.
  ASSERT_EQ(Deliver(start + std::string(Ssa()->limits.max_header_line, 'z'), true, 63), OVX_SUCCESS);
  EXPECT_EQ(closed_, std::vector<ovx_u16>{63});
  EXPECT_TRUE(consumed_.empty());
  EXPECT_NE(Log().find("[SSA]:Stream breaks the message limits, closing the connection"), std::string::npos);
}

// While the store holds the cap's transactions a new request (not an ACK) is answered 503 with
// Retry-After and goes no further; once Timer J has ended them, requests are taken again and the
// log counts the refusals.
TEST_F(LimitsTest, RequestsBeyondTheTransactionCapAreAnswered503UntilTimerJEndsThem) {
  Ssa()->limits.max_transactions = 3;
  Ssa()->limits.retry_after_s = 9;
  const std::size_t before = sip::uak_fn_uaTxnStore().entries;
  // The store may already hold transactions, so the loop fills it up to three instead of sending a
  // fixed number; the bound of ten ends it if the requests open none.
  for (int i = 0; sip::uak_fn_uaTxnStore().entries < 3 && i < 10; ++i) {
    ASSERT_EQ(Deliver(Fresh(Request("MESSAGE"), "m" + std::to_string(i))), OVX_SUCCESS);
  }
  ASSERT_EQ(sip::uak_fn_uaTxnStore().entries, 3u) << "from " << before;
  const std::size_t decoded = Decoded();
  // These three refusals are the "3 requests" of the log line at the end; the ACK sent later must
  // not be counted.
  for (const char* method : {"MESSAGE", "OPTIONS", "INVITE"}) {
    SCOPED_TRACE(method);
    sent_.clear();
    modules_.clear();
    ASSERT_EQ(Deliver(Fresh(Request(method), std::string("full-") + method)), OVX_SUCCESS);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].text.rfind("SIP/2.0 503 Service Unavailable\r\n", 0), 0u) << sent_[0].text;
    EXPECT_NE(sent_[0].text.find("\r\nRetry-After: 9\r\n"), std::string::npos) << sent_[0].text;
    EXPECT_NE(sent_[0].text.find(std::string("\r\nCSeq: 1 ") + method + "\r\n"), std::string::npos) << sent_[0].text;
    EXPECT_TRUE(modules_.empty());
  }
  EXPECT_EQ(Decoded(), decoded) << "the toolkit never sees them";
  // An ACK is never answered.
  sent_.clear();
  ASSERT_EQ(Deliver(Fresh(Request("ACK"), "full-ack")), OVX_SUCCESS);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(sip::uak_fn_uaTxnStore().entries, 3u);
  EXPECT_EQ(Count(Log(), "[SIP LIMIT]: 3 transactions held, new requests answered 503"), 1u);
  EXPECT_EQ(Log().find("requests refused with 503"), std::string::npos) << "still full";
  // Timer J (32 s after each final response over UDP) ends them.
  Advance(32000);
  // 32 s is 64 times SIP's T1 of 500 ms, and the clock was moved by exactly that much.
  EXPECT_EQ(sip::uak_fn_uaTxnStore().entries, 0u);
  sent_.clear();
  ASSERT_EQ(Deliver(Fresh(Request("MESSAGE"), "after")), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].text.find("503"), std::string::npos) << sent_[0].text;
  EXPECT_NE(Log().find("[SIP LIMIT]: 3 requests refused with 503 while 3 transactions were held"), std::string::npos);
}

TEST_F(LimitsTest, LimitsComeFromTheRegistryAndTheMessageSizeStaysWithinTheBuffer) {
  const ovx_sip_limits_st defaults;
  EXPECT_EQ(defaults.max_message, OVX_NW_RCV_BUFFER_SIZE - 1);
  auto set = [](const char16_t* name, DWORD value) {
    // ASSERT_EQ needs a function returning void and on failure leaves only this lambda, so the
    // test itself would run on.
    ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\IMS", name, value), ERROR_SUCCESS);
  };
  set(u"SipMaxMessageSize", 1000000);
  set(u"SipMaxHeaderLine", 200);
  set(u"SipMaxHeaders", 8);
  set(u"SipMaxTransactions", 16);
  set(u"SipRetryAfter", 30);
  const ovx_sip_limits_st read = ovx_sip_read_limits();
  EXPECT_EQ(read.max_transactions, 16u);
  EXPECT_EQ(read.retry_after_s, 30u);
  // The 1000000 asked for is brought down to the default, while the other four values pass
  // unchanged.
  EXPECT_EQ(read.max_message, defaults.max_message) << "no larger than the receive buffer";
  EXPECT_EQ(read.max_header_line, 200u);
  EXPECT_EQ(read.max_headers, 8u);

  Ssa()->limits = read;
  std::size_t decoded = Decoded();
  // Two extra lines are refused and one passes, so the request brings seven of its own: 7 + 2 = 9
  // is over the limit of 8.
  ASSERT_EQ(Deliver(Request("MESSAGE", "sip:alice@10.0.0.2", "X-A: 1\r\nX-B: 2\r\n")), OVX_SUCCESS);
  EXPECT_EQ(Decoded(), decoded) << "eight header lines are the most";
  EXPECT_NE(Log().find("[SIP LIMIT]: more than 8 header lines, dropped"), std::string::npos);
  ASSERT_EQ(Deliver(Fresh(Request("MESSAGE", "sip:alice@10.0.0.2", "X-A: 1\r\n"), "eight")), OVX_SUCCESS);
  EXPECT_EQ(Decoded(), decoded + 1);

  set(u"SipMaxMessageSize", 400);
  Ssa()->limits = ovx_sip_read_limits();
  EXPECT_EQ(Ssa()->limits.max_message, 400u);
  decoded = Decoded();
  // The 300 characters of the body count towards the size, since the log must name the length of
  // the whole text.
  const std::string big = Request("MESSAGE", "sip:alice@10.0.0.2", "Content-Type: text/plain\r\n", "UDP", "",
                                  "c1@10.0.0.9", std::string(300, 'x'));
  ASSERT_EQ(Deliver(big), OVX_SUCCESS);
  EXPECT_EQ(Decoded(), decoded);
  EXPECT_NE(Log().find("[SIP LIMIT]: message of " + std::to_string(big.size()) +
                       " bytes exceeds the limit of 400 bytes, dropped"),
            std::string::npos);
}

}  // namespace
