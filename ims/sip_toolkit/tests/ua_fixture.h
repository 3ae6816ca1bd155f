// Helpers of the user-agent toolkit tests: decoding message texts and a toolkit set up per test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ims/sip/codec.h"
#include "ims/sip/model.h"
#include "ims/sip_toolkit/call_object.h"
#include "ims/sip_toolkit/tests/hooks_double.h"

namespace sip::testing {

// Writes SIP requests and responses as text, decodes them, checks the form of generated
// identifiers and runs a toolkit around a test. Text from request() or response() goes to
// decode(), which marks the test failed and shows the text when decoding does not return 1, yet
// still returns its Ref. Both builders use the same Call-ID, From tag and Via branch, so their
// messages belong together. ToolkitTest resets the hooks before it starts the toolkit, and shuts
// the toolkit down after the test.
inline Ref<SipMessage> decode(std::string text) {
  Ref<SipMessage> m;
  std::uint32_t options = 0;
  Error err = 0;
  std::size_t len = text.size();
  EXPECT_EQ(sip_decodeMessage(text.data(), &m, &options, len, nullptr, &err), 1) << text;
  return m;
}

// `extra` lands just before Content-Length, so it must be whole header lines that end in CRLF. A
// `cseqMethod` makes the CSeq method differ from the one in the request line.
inline std::string request(const std::string& method, std::uint32_t cseq, const std::string& extra = "",
                           const std::string& cseqMethod = "") {
  return method + " sip:bob@192.0.2.2 SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK-1\r\n"
         "From: <sip:alice@192.0.2.1>;tag=a1\r\n"
         "To: <sip:bob@192.0.2.2>\r\n"
         "Call-ID: c1@192.0.2.1\r\n"
         "CSeq: " + std::to_string(cseq) + " " + (cseqMethod.empty() ? method : cseqMethod) + "\r\n" + extra +
         "Content-Length: 0\r\n\r\n";
}

inline std::string response(std::uint32_t code, const std::string& method, std::uint32_t cseq = 1,
                            const std::string& extra = "") {
  return "SIP/2.0 " + std::to_string(code) + " Reason\r\n"
         "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK-1\r\n"
         "From: <sip:alice@192.0.2.1>;tag=a1\r\n"
         "To: <sip:bob@192.0.2.2>;tag=b1\r\n"
         "Call-ID: c1@192.0.2.1\r\n"
         "CSeq: " + std::to_string(cseq) + " " + method + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

// Whether `s` is prefix, digits, "-", digits, suffix: the form of generated identifiers.
inline bool idForm(std::string_view s, std::string_view prefix, std::string_view suffix = "") {
  // The 3 is the shortest middle part, such as "4-7"; testing the length first keeps the
  // subtraction below from wrapping.
  if (s.size() < prefix.size() + suffix.size() + 3 || !s.starts_with(prefix) || !s.ends_with(suffix)) return false;
  std::string_view mid = s.substr(prefix.size(), s.size() - prefix.size() - suffix.size());
  std::size_t dash = mid.find('-');
  // Refuses "-7", "12" and "12-"; a second dash, as in "1-2-3", fails the digit check below.
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == mid.size()) return false;
  for (std::size_t i = 0; i < mid.size(); ++i)
    if (i != dash && (mid[i] < '0' || mid[i] > '9')) return false;
  return true;
}

// Whether the message text has a header line that is `start`, an identifier, `end`.
inline bool hasIdLine(const std::string& text, std::string_view start, std::string_view idPrefix,
                      std::string_view end = "") {
  // A hit that is not followed by an identifier does not end the search, which resumes one
  // character later.
  for (std::size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
    std::size_t eol = text.find("\r\n", at + start.size());
    std::string_view line(text.data() + at + start.size(), (eol == std::string::npos ? text.size() : eol) - at - start.size());
    if (idForm(line, idPrefix, end)) return true;
  }
  return false;
}

class ToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Hooks::Get().Reset();
    Uak_st_toolkitInit init;
    // A failure here skips the test body, but TearDown still runs.
    ASSERT_EQ(uak_ivk_uaInitToolkit(&init, &err_), 1);
  }
  void TearDown() override { uak_ivk_uaDeInitToolkit(); }

  Ref<Uak_st_callObject> newCall() {
    Ref<Uak_st_callObject> co;
    EXPECT_EQ(uak_ivk_uaInitCall(&co, &err_), 1);
    return co;
  }

  Uak_st_error err_;
};

}  // namespace sip::testing
