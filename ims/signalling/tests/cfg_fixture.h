// The configuration requests on the registration manager's harness: a request of an
// application (any payload record) through module 7's entry, and readers of the answers.
#pragma once

#include <string>

#include "ims/signalling/src/cfg_handlers.h"
#include "ims/signalling/tests/regm_fixture.h"

class CfgRequestTest : public RegmTest {
 public:
  void SetUp() override {
    lines_ = 10;
    RegmTest::SetUp();
    // The SIP servers of the configured transport (both) are open.
    Cfg()->self_transport_mode = 2;
    Cfg()->per_mode_transport[0] = 0;
    Cfg()->per_mode_transport[1] = 1;
  }

  // The request `api` with the payload record; the header can be spoilt for the checks.
  template <class T>
  ovx_return_t Request(ovx_u16 api, const T& payload, ovx_u32 app = 1, ovx_u8 version = 1,
                       ovx_u8 destination = OVX_MODULE_OVX, ovx_u16 call_id = 0x1234) {
    ovx_api_msg_st msg = ovx_clib_make_api_msg(api, OVX_MODULE_PA, destination, call_id, app);
    msg.header.version = version;
    msg.payload = payload;
    return SendCfgMsg(msg);
  }

  // The last OVX_CONFIGURE_CFM (none: a record with api id 0).
  ovx_configure_cfm_st LastCfm() const {
    const auto a = Answers(OVX_CONFIGURE_CFM);
    return a.empty() ? ovx_configure_cfm_st{} : std::get<ovx_configure_cfm_st>(a.back()->payload);
  }

  ovx_line_data_st* Line(ovx_u8 id) {
    ovx_line_data_st* line = nullptr;
    ovx_u16 ecode = 0;
    return ovx_dbm_fetch_line_data(&glb_, id, &line, &ecode) == OVX_SUCCESS ? line : nullptr;
  }
  void FreeLine(ovx_u8 id) {
    ovx_u16 ecode = 0;
    (void)ovx_dbm_dealloc_line_data(&glb_, id, &ecode);
  }
};
