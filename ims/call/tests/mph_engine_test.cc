// The running engine with the real HTTP handler: an application (imsctl) adds itself, then
// sends a GET through a lighttpd Digest realm; the engine answers the 401 and gives the
// application the 200 with lighttpd's body.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>

#include "ims/call/call.h"
#include "ims/call/nm.h"
#include "ims/call/tests/mph_fixture.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/pltfm_records.h"
#include "ims/signalling/modules.h"
#include "ims/call/tests/loopback_platform.h"
#include "ims/signalling/tests/engine_runner.h"
#include "platform/testing/testing.h"

namespace {

using ovx_test::loopback_platform;

class MphEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ovx_call_install_modules();
    ovx_signalling_install_modules();
    ovx_mph_install_module(ovx_ssa_compute_digest_response);
    // The network manager on a device whose packet-data context is on 127.0.0.1: the
    // configuration module takes applications once the network manager is there.
    ovx_nm_install_module(loopback_platform());
    const std::string error = engine_.Start(device_.Folder());
    ASSERT_TRUE(error.empty()) << error;
  }
  void TearDown() override {
    engine_.Stop();
    if (HasFailure()) std::cerr << engine_.Log();
  }
  std::string Imsctl(const std::string& args, int* status) {
    return platform::testing::RunCommand("PHONE_DEVICE=" + device_.Folder().string() + " " + IMSCTL + " " + args +
                                             " --engine-port " +
                                             std::to_string(engine_.app_port()) + " 2>&1",
                                         status);
  }

  platform::testing::TestDevice device_;
  EngineRunner engine_;
};

TEST_F(MphEngineTest, AnApplicationsGetThroughADigestRealmIsAnswered200) {
  Lighttpd server(device_.Folder() / "lighttpd");
  ASSERT_TRUE(server.running()) << "lighttpd did not start";
  const ovx_u16 app_port = FreeTcpPort();
  int status = -1;
  const std::string added = Imsctl("add --name http-client --port " + std::to_string(app_port), &status);
  ASSERT_EQ(status, 0) << added;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(added, m, std::regex("OVX_APP_ADD_CFM api 2 app ([0-9]+)"))) << added;
  const std::string app = m[1];
  const std::filesystem::path password = device_.Folder() / "password";
  std::ofstream(password) << "secret\n";
  const std::string out = Imsctl("http get http://127.0.0.1:" + std::to_string(server.port()) +
                                     "/echo.cgi --user alice --password-file " + password.string() + " --app " + app +
                                     " --port " + std::to_string(app_port) + " --wait 10000",
                                 &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("OVX_HTTP_CREATE_CONN_RESP"), std::string::npos) << out;
  EXPECT_NE(out.find("status 200"), std::string::npos) << out;
  EXPECT_NE(out.find("GET /echo.cgi"), std::string::npos) << out;
  EXPECT_NE(out.find("OVX_HTTP_CLOSE_CONN_RESP"), std::string::npos) << out;
}

}  // namespace
