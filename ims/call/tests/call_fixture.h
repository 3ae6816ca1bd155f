// A client with CM, CC and the MMI installed, a recording SIP adapter (module 8), a recording
// application side and a scripted media manager that answers the media-manager requests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ims/call/call.h"
#include "ims/runtime/dbm.h"
#include "platform/kernel/clock.h"

inline std::size_t Count(const std::vector<ovx_u16>& ids, ovx_u16 id) {
  return static_cast<std::size_t>(std::count(ids.begin(), ids.end(), id));
}

struct RecordedSsa {
  ovx_u16 msg_id = 0;
  ovx_u16 call_id = 0;
  std::vector<ovx_u8> bytes;
  ovx_cc_app_lists_st lists;
  // What the adapter reads of the call's record while it takes the request.
  ovx_u8 privacy_pending = 0;
  std::optional<ovx_cc_diversion_st> diversion;
};

class CallFixture : public ::testing::Test {
 public:
  static constexpr ovx_u16 kCallId = 7;
  static constexpr ovx_u32 kAppId = 3;

  void SetUp() override;
  void TearDown() override;

  // Application side.
  ovx_return_t SendApp(ovx_api_msg_st msg);
  ovx_return_t CreateCall(std::vector<ovx_stream_capab_st> streams = {}, ovx_u8 line = 0);
  ovx_return_t Terminate();
  // The application's answer to a terminate indication.
  ovx_return_t AnswerTerminateInd();
  // SIP adapter events for the call.
  ovx_return_t SsaEvent(ovx_u16 id, ovx_ssa_cc_event_st ev = {});
  // Media manager: a response to the call.
  ovx_return_t MmAnswer(ovx_api_msg_st resp);
  ovx_return_t AnswerGcl();
  ovx_return_t AnswerOpenChannel(ovx_u16 port = 40000);
  ovx_return_t AnswerCms();
  ovx_return_t AnswerCommit();
  ovx_return_t AnswerMms();
  ovx_return_t AnswerDms(ovx_u8 result = 1);
  // Incoming share: the SIP adapter makes the call context of the peer's INVITE and reports it.
  static constexpr const char* kSelf = "sip:alice@example.org";
  void AddLineUser(ovx_u8 line = 0, const char* user = kSelf);
  ovx_return_t IncomingInvite(std::vector<ovx_ssa_sdp_node_st> offer, const char* called = kSelf);
  ovx_return_t Alert(ovx_u8 early_media = 0, ovx_u8 reliable = 0);
  ovx_return_t AnswerCall();
  // Drives an incoming H.263 share to OVX_CC_06_CONNECTED (alert, answer, ACK).
  void ConnectIncoming();

  // Drives the call to OVX_CC_06_CONNECTED through the whole outgoing setup.
  void ConnectCall(std::vector<ovx_stream_capab_st> streams);

  // Modification of a connected share: the peer's re-INVITE with one SDP node, a video stream
  // of the peer on `port`, and the application's own modification (direction `mode`, 0 for
  // none, and the streams it deletes).
  ovx_return_t PeerOffer(ovx_ssa_sdp_node_st node);
  static ovx_ssa_sdp_node_st PeerVideo(ovx_u16 port, const char* codec = "H263-2000", ovx_u8 mode = 4);
  ovx_return_t Modify(ovx_u8 mode, std::vector<ovx_u8> deleted = {});

  ovx_cc_call_st* Call() { return ovx_cc_find_call(&glb_, call_id_); }
  ovx_u8 State() { return Call() != nullptr ? Call()->present_state : 0xFF; }
  std::vector<ovx_u16> MmIds() const;
  std::vector<ovx_u16> SsaIds() const;
  std::vector<ovx_u16> AppIds() const;
  const ovx_api_msg_st& LastMm() const { return mm_.back(); }
  std::size_t FreeCallContexts();
  std::size_t FreeTimerBlocks();

  static ovx_stream_capab_st Video(ovx_u8 id, const char* codec = "H263-2000", ovx_u8 pt = 96);
  static ovx_stream_capab_st Audio(ovx_u8 id, const char* codec = "AMR", ovx_u8 pt = 97);
  static ovx_ssa_sdp_node_st Answer(ovx_u8 id, ovx_u8 type, const char* codec, ovx_u8 pt, ovx_u8 mode = 4);

  ovx_return_t RecordSsa(ovx_internal_msg_st* msg);
  // Advances the manual clock, runs the timer list and delivers each expiry to the call manager
  // as the routing manager would (OVX_TIMER_MSG for module 3).
  void Advance(std::uint64_t ms);

  platform::ManualClock clock_;
  std::vector<ovx_timer_data_st*> expired_;

  ovx_glb_pdb_st glb_;
  std::size_t free_contexts_ = 0;
  std::size_t free_timers_ = 0;
  std::vector<ovx_api_msg_st> mm_;
  std::vector<ovx_api_msg_st> app_;
  std::vector<RecordedSsa> ssa_;
  bool ssa_fails_ = false;
  bool app_known_ = true;
  ovx_cc_app_conf_st app_conf_;
  // The call the fixture's requests, events and media answers name.
  ovx_u16 call_id_ = kCallId;
  // Extras of the next IncomingInvite's event (Replaces, Referred-By, P-Called-Party-ID).
  ovx_ssa_cc_event_st invite_extras_;
};
