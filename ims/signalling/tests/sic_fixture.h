// The SIP interface controller in the engine's module table, with recording doubles of what it
// calls: the adapter (answers scripted per message id), the application side, the media
// manager interface, the configuration module and the registration manager. Timers run on the
// harness's manual clock.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ims/runtime/dbm.h"
#include "ims/runtime/port_context.h"
#include "ims/signalling/src/sic.h"
#include "ims/signalling/tests/harness.h"

// What the adapter double saw: the message id and, for requests with a context, its state then.
struct SicSsaCall {
  ovx_u16 msg_id = 0;
  ovx_u16 call_id = 0;
  ovx_u32 duration = 0;
  ovx_header_list_st headers;
  ovx_sic_options_answer_st answer;  // 2357
};

class SicTest : public SignallingHarness {
 public:
  void SetUp() override;
  void TearDown() override;

  ovx_sic_data_st* Data() { return ovx_sic_data(&glb_); }
  ovx_sic_ctx_st* Ctx(ovx_u16 call_id) { return ovx_sic_find_ctx(Data(), call_id); }
  ovx_u32 CtxInUse();

  ovx_return_t Send(ovx_u16 msg_id, void* payload);
  // Requests as the routing manager hands them on.
  ovx_return_t Subscribe(ovx_u16 call_id, const std::string& package, ovx_u32 duration, ovx_u32 bit_mask = 0);
  ovx_return_t Result(ovx_u16 call_id, ovx_u8 result, ovx_u32 code, ovx_u8 value_present = 0, ovx_u32 value = 0);
  ovx_return_t Notify(ovx_u16 call_id, ovx_u8 active, ovx_u8 term_class, ovx_u8 value_present = 0, ovx_u32 value = 0);
  // Expired timers go to this module or the adapter.
  void DeliverTimer(ovx_internal_msg_st* m, ovx_u8 owner) override;

  std::vector<ovx_u16> SsaIds() const;
  // Status values of the OVX_SUBSCRIPTION_STATUS_IND sent so far.
  std::vector<int> Statuses() const;
  const ovx_api_msg_st* LastApp(ovx_u16 api_id) const;
  template <typename T>
  const T& LastPayload(ovx_u16 api_id) const {
    const ovx_api_msg_st* m = LastApp(api_id);
    EXPECT_NE(m, nullptr) << "no API " << api_id;
    static const T empty{};
    if (m == nullptr) return empty;
    const T* p = std::get_if<T>(&m->payload);
    EXPECT_NE(p, nullptr);
    return p != nullptr ? *p : empty;
  }

  static SicTest* current;
  std::vector<SicSsaCall> ssa_;
  std::map<ovx_u16, ovx_u16> ssa_refuse_;  // msg id -> cause of a refusal
  std::vector<std::string> order_;         // "ssa:<id>" and "app:<api>" in call order
  std::vector<ovx_internal_msg_st> mmi_;
  std::vector<ovx_sic_media_caps_req_st> mmi_reqs_;
  std::vector<ovx_sic_subs_status_st> cfg_status_;
  // The registration manager: the aors asked about, and the events with their aor.
  std::vector<std::string> regm_asked_;
  std::vector<std::pair<std::string, ovx_sic_contact_event_st>> regm_;
  ovx_return_t regm_answer_ = OVX_SUCCESS;
  std::vector<std::string> regm_applied_;  // aors whose registration's contacts were looked at
  int regm_done_ = 0;                      // accepted documents
  bool server_open_ = true;
  bool network_active_ = true;
  bool app_configured_ = true;
  bool give_call_object_ = true;
};
