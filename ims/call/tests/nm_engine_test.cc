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
#include "ims/signalling/tests/engine_runner.h"
#include "platform/testing/testing.h"

namespace {

void set(ovx_pltfm_counted_st* f, const char* text) {
  std::memset(f, 0, sizeof *f);
  f->length = static_cast<uint16_t>(std::strlen(text));
  std::memcpy(f->text, text, f->length);
}

template <typename Record>
int give(uint8_t* status, uint8_t* resp, size_t resp_size, const Record& r) {
  if (resp_size < OVX_PLTFM_API_HEADER_SIZE + sizeof r) return 0;
  std::memcpy(resp + OVX_PLTFM_API_HEADER_SIZE, &r, sizeof r);
  *status = 1;
  return 1;
}

// A device with ISIM identities and a packet-data context on 127.0.0.1.
ovx_nm_pltfm_st loopback_platform() {
  ovx_nm_pltfm_st p;
  p.init = [](const uint8_t*, size_t, uint8_t* status, uint8_t*, size_t, ovx_nm_pltfm_event_cbk_fn) {
    *status = 1;
    return 1;
  };
  p.get_device_params = [](const uint8_t*, size_t, uint8_t* status, uint8_t* resp, size_t size) {
    ovx_pltfm_device_params_st d{};
    d.access_type = 3;
    set(&d.home_domain, "127.0.0.1");
    set(&d.private_id, "alice");
    d.public_id_count = 1;
    set(&d.public_ids[0], "sip:alice@127.0.0.1");
    return give(status, resp, size, d);
  };
  p.activate_pdp = [](const uint8_t*, size_t, uint8_t* status, uint8_t* resp, size_t size) {
    ovx_pltfm_activate_rsp_st a{};
    a.pdp_present = 1;
    set(&a.pdp_address, "127.0.0.1");
    a.pcscf_present = 1;
    set(&a.pcscf_address, "127.0.0.1");
    return give(status, resp, size, a);
  };
  return p;
}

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
