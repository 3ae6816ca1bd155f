// A flood of distinct SIP requests (OPTIONS, REGISTER, new calls' INVITEs) against the running
// engine (sipp on loopback, bounded in count): the engine holds no more transactions than its
// setting and answers every request beyond them with a stateless 503 carrying Retry-After, so its
// memory does not grow with the flood.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <string>

#include "ims/call/call.h"
#include "ims/call/nm.h"
#include "ims/call/tests/loopback_platform.h"
#include "ims/signalling/modules.h"
#include "ims/signalling/tests/engine_runner.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

using platform::testing::RunCommand;

constexpr DWORD kCap = 40;
constexpr DWORD kRetryAfter = 7;
constexpr int kRequests = 400;

// What sipp takes as the answer of a request other than INVITE.
std::string OtherAnswers() {
  return "  <recv response=\"503\" optional=\"true\" next=\"done\"/>\n"
         "  <recv response=\"405\" optional=\"true\" next=\"done\"/>\n"
         "  <recv response=\"404\" optional=\"true\" next=\"done\"/>\n"
         "  <recv response=\"200\"/>\n"
         "  <label id=\"done\"/>\n";
}

// A new call's INVITE: a provisional answer may come first; the final refusal is acknowledged,
// as a caller does, so that the engine's server transaction ends as it should.
std::string InviteAnswers() {
  std::string s = "  <recv response=\"100\" optional=\"true\"/>\n";
  for (const char* code : {"480", "486", "488", "404", "403"}) {
    s += std::string("  <recv response=\"") + code + "\" optional=\"true\" next=\"ack\"/>\n";
  }
  return s + "  <recv response=\"503\"/>\n  <label id=\"ack\"/>\n  <send><![CDATA[\n"
             "ACK sip:phone@[remote_ip]:[remote_port] SIP/2.0\n"
             "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
             "From: <sip:sipp@127.0.0.1>;tag=[pid]-[call_number]\n[last_To:]\nCall-ID: [call_id]\nCSeq: 1 ACK\n"
             "Max-Forwards: 70\nContent-Length: 0\n\n]]></send>\n";
}

class SipFloodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto [name, value] : {std::pair{u"SipMaxTransactions", kCap}, std::pair{u"SipRetryAfter", kRetryAfter}}) {
      ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\IMS", name, value), ERROR_SUCCESS);
    }
    // The engine's activation (the network manager on a loopback packet-data context) opens its
    // SIP server.
    ovx_call_install_modules();
    ovx_signalling_install_modules();
    ovx_nm_install_module(ovx_test::loopback_platform());
    const std::string error = engine_.Start(device_.Folder());
    ASSERT_TRUE(error.empty()) << error;
  }
  void TearDown() override {
    const std::string log = engine_.Log();
    engine_.Stop();
    if (HasFailure()) std::cerr << log.substr(log.size() > 20000 ? log.size() - 20000 : 0);
  }

  // sipp sends `kRequests` distinct `method` requests (a Call-ID and branch each) at 1000 a
  // second; every one must be answered.
  std::string Flood(const std::string& method) {
    const auto path = device_.Folder() / (method + ".xml");
    std::ofstream(path)
        << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"flood\">\n"
        << "  <send><![CDATA[\n"
        << method << " sip:phone@[remote_ip]:[remote_port] SIP/2.0\n"
        << "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
        << "From: <sip:sipp@127.0.0.1>;tag=[pid]-[call_number]\n"
        << "To: <sip:phone@127.0.0.1>\n"
        << "Call-ID: [call_id]\n"
        << "CSeq: 1 " << method << "\n"
        << "Max-Forwards: 70\n"
        << "Content-Length: 0\n\n]]></send>\n"
        << (method == "INVITE" ? InviteAnswers() : OtherAnswers())
        << "</scenario>\n";
    int status = -1;
    const std::string out =
        RunCommand("sipp -sf " + path.string() + " 127.0.0.1:" + std::to_string(engine_.sip_port()) +
                       " -i 127.0.0.1 -p 0 -m " + std::to_string(kRequests) + " -r 1000 -l 100 -t u1 -timeout 30s " +
                       "-timeout_error -nostdin -recv_timeout 5000 2>&1",
                   &status);
    EXPECT_EQ(status, 0) << method << "\n" << out;
    return out;
  }

  platform::testing::TestDevice device_;
  EngineRunner engine_;
};

// While the flood's transactions wait out their timers the engine holds `kCap` of them: the
// next distinct request gets the stateless 503 with Retry-After, with the request's Call-ID
// and CSeq (the log lines and Timer J on the manual clock: LimitsTest in ovx_signalling_test).
TEST_F(SipFloodTest, DistinctRequestsBeyondTheCapAreAnswered503WithRetryAfter) {
  for (const char* method : {"INVITE", "OPTIONS", "REGISTER"}) {
    SCOPED_TRACE(method);
    Flood(method);
    const std::string answer = OptionsAnswer(engine_.sip_port(), 5000);
    ASSERT_EQ(answer.rfind("SIP/2.0 503 Service Unavailable\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\nRetry-After: " + std::to_string(kRetryAfter) + "\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\r\nCall-ID: probe@127.0.0.1\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\r\nCSeq: 1 OPTIONS\r\n"), std::string::npos) << answer;
  }
}

}  // namespace
