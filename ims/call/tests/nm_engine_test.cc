// The running engine with the network manager on scripted platform-wrapper functions: the
// engine's own packet-data activation at start-up goes through the network manager and opens
// the SIP server, which answers an OPTIONS over loopback.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <string>

#include "ims/call/call.h"
#include "ims/call/src/nm.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/pltfm_records.h"
#include "ims/signalling/modules.h"
#include "ims/call/tests/loopback_platform.h"
#include "ims/signalling/tests/engine_runner.h"
#include "platform/testing/testing.h"

namespace {

using ovx_test::loopback_platform;

class NmEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ovx_call_install_modules();
    ovx_signalling_install_modules();
    ovx_nm_install_module(loopback_platform());
    const std::string error = engine_.Start(device_.Folder());
    ASSERT_TRUE(error.empty()) << error;
  }
  void TearDown() override {
    engine_.Stop();
    if (HasFailure()) std::cerr << engine_.Log();
  }

  platform::testing::TestDevice device_;
  EngineRunner engine_;
};

TEST_F(NmEngineTest, TheEnginesActivationOpensTheSipServer) {
  const auto* nm =
      static_cast<const ovx_nm_glb_data_st*>(engine_.glb()->glb_data->module_data[OVX_INT_MODULE_NM]);
  ASSERT_NE(nm, nullptr);
  EXPECT_EQ(nm->nw.context_id, 1);
  EXPECT_EQ(nm->device.home_domain, "127.0.0.1");

  const std::string answer = OptionsAnswer(engine_.sip_port(), 10000);
  ASSERT_FALSE(answer.empty()) << "no SIP server after the engine's activation";
  EXPECT_EQ(answer.rfind("SIP/2.0 503", 0), 0u) << answer;
  EXPECT_NE(engine_.Log().find("[NM]: packet-data context 1 up"), std::string::npos);
}

}  // namespace
