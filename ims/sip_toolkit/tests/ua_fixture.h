// Helpers of the user-agent toolkit tests: decoding message texts and a toolkit set up per test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ims/sip/codec.h"
#include "ims/sip/model.h"
#include "ims/sip_toolkit/call_object.h"
#include "ims/sip_toolkit/tests/hooks_double.h"

namespace sip::testing {

inline Ref<SipMessage> decode(std::string text) {
  Ref<SipMessage> m;
  std::uint32_t options = 0;
  Error err = 0;
  std::size_t len = text.size();
  EXPECT_EQ(sip_decodeMessage(text.data(), &m, &options, len, nullptr, &err), 1) << text;
  return m;
}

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

class ToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Hooks::Get().Reset();
    Uak_st_toolkitInit init;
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
