// The configuration module's application and network requests on the signalling harness, with
// a scriptable network manager double (2367, 2369, 2370, 2372) and a recorder of the answers
// sent straight to a requester's routing.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "ims/signalling/cfg_network.h"
#include "ims/signalling/tests/harness.h"

class CfgNetTest : public SignallingHarness {
 public:
  void SetUp() override;
  void TearDown() override;

  // The request as the application's current API message through module 7's entry.
  ovx_return_t Send(ovx_api_msg_st msg);
  // An add request: name, Allow entries, source module 2.
  ovx_api_msg_st AddReq(const std::string& name, std::vector<std::string> allow);
  ovx_api_msg_st ActivateReq(ovx_u32 app_id, const std::string& apn);
  ovx_api_msg_st DeactivateReq(ovx_u32 app_id, ovx_u32 context_id);
  ovx_api_msg_st RemoveReq(ovx_u32 app_id);
  // Adds an application and returns its id (0 on failure).
  ovx_u32 Add(const std::string& name, std::vector<std::string> allow = {"INVITE", "MESSAGE"});
  // A platform event (2378).
  ovx_return_t Event(ovx_u32 value);
  // The answers of an api id to the application (in order).
  std::vector<ovx_api_msg_st> Answers(ovx_u16 api_id) const;
  std::vector<ovx_u32> EventsTo(ovx_u32 app_id) const;
  ovx_nw_info_st& Network() { return Cfg()->networks.at(0); }
  ovx_u32 OpenServerSockets();
  // Timers of module 7 go to its entry, the adapter's to the adapter.
  void DeliverTimer(ovx_internal_msg_st* m, ovx_u8 owner) override;
  // The engine's own activation (2324) of the APN.
  ovx_return_t EngineActivate(const std::string& apn);

  // The network manager double's script and record.
  std::set<ovx_u16> nm_fail_;
  std::vector<std::pair<ovx_u16, std::string>> nm_calls_;  // message id, APN or context id
  ovx_nm_pdp_info_st pdp_;
  ovx_nm_device_params_st device_;
  std::vector<ovx_api_msg_st> direct_;  // answers sent straight to a routing
  ovx_u32 lines_ = 0;  // line records of the start-up (0: the default parameters')
};
