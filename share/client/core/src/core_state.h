// The core's private context and the builders of its messages; shared by the core's sources.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "ims/api/codec.h"
#include "platform/fsm/state_machine.h"
#include "share/client/core/config.h"
#include "share/client/core/core.h"
#include "share/client/core/gui_msg.h"

struct vs_cs_call_data_st {
  vs_counted_text_st address;
  uint8_t address_type = 0;
  uint8_t present = 0;
  uint8_t incoming = 0;
};

struct vs_registered_id_st {
  vs_counted_text_st uri;
  uint8_t type = 0;
  uint8_t registered = 0;
};

struct vs_cache_entry_st {
  std::string address;
  uint8_t type = 0;
};

enum class vs_cfg_event : uint32_t {
  kIntReq,
  kExitReq,
  kAppAddCfm,
  kNwActivateCfm,
  kEventInd,
  kRegisterCfm,
  kRegisterStatusInd,
  kRegister,
  kTimerExpired,
  kConfProfileReq,
  kRefreshNw,
  kDeregister,
  kCount
};

struct vs_cfg_event_ctx_st {
  vs_core_handle_st* core = nullptr;
  const ovx_api_msg_st* api = nullptr;      // the API message of this dispatch, if any
  const uint8_t* gui = nullptr;             // the bridge message of this dispatch, if any
  uint32_t gui_length = 0;
  uint32_t timer_ms = VS_CFG_RESPONSE_TIMER_MS;
  uint16_t* error = nullptr;
  int result = 1;
};

class vs_cfg_machine;
using vs_cfg_table = platform::fsm::Table<vs_cfg_machine, vs_cfg_state, vs_cfg_event,
                                          vs_cfg_event_ctx_st&>;

// The configuration machine: handlers of its table cells.
class vs_cfg_machine {
 public:
  explicit vs_cfg_machine(vs_core_handle_st* core);
  void Dispatch(vs_cfg_event event, vs_cfg_event_ctx_st& ev);
  // Runs cell (state, event): the state is set first.
  void Run(vs_cfg_state state, vs_cfg_event event, vs_cfg_event_ctx_st& ev);
  vs_cfg_state state() const { return fsm_.state(); }
  void SetState(vs_cfg_state next) { fsm_.SetState(next); }

  void Nothing(vs_cfg_event_ctx_st& ev);
  void AddApplication(vs_cfg_event_ctx_st& ev);
  void StopTimerOnExit(vs_cfg_event_ctx_st& ev);
  void AppAddCfm(vs_cfg_event_ctx_st& ev);
  void AppAddTimeout(vs_cfg_event_ctx_st& ev);
  void ActivateNetwork(vs_cfg_event_ctx_st& ev);
  void RemoveApplication(vs_cfg_event_ctx_st& ev);
  void NwActivateCfm(vs_cfg_event_ctx_st& ev);
  void NwActivateTimeout(vs_cfg_event_ctx_st& ev);
  void ExitWhileActivating(vs_cfg_event_ctx_st& ev);
  void Register(vs_cfg_event_ctx_st& ev);
  void DeactivateNetwork(vs_cfg_event_ctx_st& ev);
  void ExitInitialized(vs_cfg_event_ctx_st& ev);
  void RegisterCfm(vs_cfg_event_ctx_st& ev);
  void RegisterStatus(vs_cfg_event_ctx_st& ev);
  // The registration of the configuration's first public identity succeeded.
  void Registered(const vs_identity_st& first);
  void RegisterTimeout(vs_cfg_event_ctx_st& ev);
  void ExitWhileRegistering(vs_cfg_event_ctx_st& ev);
  void UpdateProfile(vs_cfg_event_ctx_st& ev);
  void Deregister(vs_cfg_event_ctx_st& ev);
  void ExitRegistered(vs_cfg_event_ctx_st& ev);
  void DeregisterCfm(vs_cfg_event_ctx_st& ev);

  bool StartTimer(vs_cfg_event_ctx_st& ev);
  void StopTimer();
  void NetworkRefresh(vs_cfg_event_ctx_st& ev);

 private:
  vs_core_handle_st* core_;
  platform::fsm::StateMachine<vs_cfg_machine, vs_cfg_state, vs_cfg_event, vs_cfg_event_ctx_st&>
      fsm_;
};

// ---- the share call machine ----

enum class vs_call_state : uint32_t {
  VS_CALL_IDLE,
  VS_CALL_OPTIONS_SENT,
  VS_CALL_READY,
  VS_CALL_INVITING,
  VS_CALL_CONNECTED,
  VS_CALL_INVITED,
  kCount
};

// Events 0..32 of the call machine; 0 is no event.
enum class vs_call_event : uint32_t { kNone = 0, kCount = 33 };
constexpr vs_call_event vs_ce(uint32_t n) { return static_cast<vs_call_event>(n); }

// Capability values of the call context and of the capability report.
inline constexpr uint8_t VS_CAP_CAPABLE = 1;
inline constexpr uint8_t VS_CAP_NOT_CAPABLE = 2;
inline constexpr uint8_t VS_CAP_UNKNOWN = 3;
inline constexpr uint8_t VS_CAP_UNAVAILABLE = 4;
inline constexpr uint8_t VS_CAP_NO_ANSWER = 5;
inline constexpr uint8_t VS_CAP_FORBIDDEN = 7;
inline constexpr uint8_t VS_CAP_RESET = 8;

struct vs_call_ctx_st {
  uint16_t local_call_id = 0;
  uint16_t engine_call_id = OVX_NO_CALL_ID;
  vs_call_state state = vs_call_state::VS_CALL_IDLE;
  uint8_t capability = VS_CAP_UNKNOWN;
  uint8_t live = 0;
  uint8_t record = 0;
  uint8_t deferred_query = 0;
  std::string recording_path;  // empty: none
};

// Call-level values that outlive a share.
struct vs_call_values_st {
  vs_counted_text_st msisdn;
  uint8_t multiparty_seen = 0;
  uint8_t hold_seen = 0;
  uint8_t remote_codecs = 0;
  uint8_t capability_known = 0;
  uint8_t reject_in_progress = 0;
  uint8_t rejected_by_user = 0;
  uint8_t busy_reject = 0;
  uint8_t clip_check_pending = 0;  // a recorded-clip share waits for the clip-format answer
  std::string clip_path;           // the saved clip path; empty: none
};

struct vs_call_event_ctx_st {
  vs_core_handle_st* core = nullptr;
  uint32_t event = 0;
  const ovx_api_msg_st* api = nullptr;
  const vs_cs_call_status_st* status = nullptr;
  const vs_event_req_st* gui_event = nullptr;
  int result = 1;
};

class vs_call_machine;
using vs_call_table = platform::fsm::Table<vs_call_machine, vs_call_state, vs_call_event,
                                           vs_call_event_ctx_st&>;

class vs_call_machine {
 public:
  explicit vs_call_machine(vs_core_handle_st* core);
  // Maps, admits and dispatches one input; result of the handler, 1 when nothing ran.
  int Process(vs_call_event_ctx_st& ev);
  vs_call_state state() const;

  void Invalid(vs_call_event_ctx_st& ev);
  void Nothing(vs_call_event_ctx_st& ev);
  void CsCallUp(vs_call_event_ctx_st& ev);              // A
  void CsCallReleasedIdle(vs_call_event_ctx_st& ev);    // B
  void RemoteOptions(vs_call_event_ctx_st& ev);         // E
  void NetworkStatus(vs_call_event_ctx_st& ev);         // G
  void CsCallReleased(vs_call_event_ctx_st& ev);        // J
  void CapabilityAnswer(vs_call_event_ctx_st& ev);      // K
  void RefreshCapability(vs_call_event_ctx_st& ev);     // O
  void HoldReady(vs_call_event_ctx_st& ev);             // P
  void MultipartyReady(vs_call_event_ctx_st& ev);       // Q
  void ResumedReady(vs_call_event_ctx_st& ev);          // R
  void CsCallUpInShare(vs_call_event_ctx_st& ev);       // S
  void CsCallReleasedInShare(vs_call_event_ctx_st& ev); // T
  void HoldInShare(vs_call_event_ctx_st& ev);           // AA
  void MultipartyInShare(vs_call_event_ctx_st& ev);     // AB
  void LateCapabilityAnswer(vs_call_event_ctx_st& ev);  // AC
  void CsCallUpInvited(vs_call_event_ctx_st& ev);       // AM
  void CsCallReleasedInvited(vs_call_event_ctx_st& ev); // AN
  void HoldInvited(vs_call_event_ctx_st& ev);           // AP
  void MultipartyInvited(vs_call_event_ctx_st& ev);     // AQ
  void CancelShare(vs_call_event_ctx_st& ev);           // W
  void RemoteTerminated(vs_call_event_ctx_st& ev);      // X
  void SecondIncoming(vs_call_event_ctx_st& ev);        // Y
  void ModifyOffered(vs_call_event_ctx_st& ev);         // Z
  void RemoteAlerted(vs_call_event_ctx_st& ev);         // U
  void StartShareIdle(vs_call_event_ctx_st& ev);        // C
  void StartShareReady(vs_call_event_ctx_st& ev);       // M
  void ShareConnected(vs_call_event_ctx_st& ev);        // V
  void IncomingIdle(vs_call_event_ctx_st& ev);          // D
  void CameraSourceOutside(vs_call_event_ctx_st& ev);   // F
  void CheckClip(vs_call_event_ctx_st& ev);             // H
  void ClipFormatAnswer(vs_call_event_ctx_st& ev);      // I
  void IncomingQuerying(vs_call_event_ctx_st& ev);      // L
  void IncomingReady(vs_call_event_ctx_st& ev);         // N
  void IncomingConnected(vs_call_event_ctx_st& ev);     // AD
  void MediaControl(vs_call_event_ctx_st& ev);          // AE
  void RecordError(vs_call_event_ctx_st& ev);           // AF
  void GetStatistics(vs_call_event_ctx_st& ev);         // AG
  void StatisticsAnswer(vs_call_event_ctx_st& ev);      // AH
  void ClipEnded(vs_call_event_ctx_st& ev);             // AI
  void MediaManagerError(vs_call_event_ctx_st& ev);     // AJ
  void RecordAnswer(vs_call_event_ctx_st& ev);          // AK
  void DisplayAnswer(vs_call_event_ctx_st& ev);         // AL
  void UserAnswer(vs_call_event_ctx_st& ev);            // AO

  void SetState(vs_call_state next);

 private:
  bool StoreParty(vs_call_event_ctx_st& ev);
  void StartShare(vs_call_event_ctx_st& ev);
  void CapabilityStart(vs_call_event_ctx_st& ev, bool leave_idle_on_failure);
  bool CapabilityQuery();
  bool CapabilityReport(bool reset);
  void ClearVoiceCall();
  bool Terminate(uint8_t reason, uint16_t call_id);
  bool Reject(uint16_t call_id);
  void BackToStandby();
  // The share ends for a change of the voice call (hold, multiparty): `seen` records which.
  void EndShareForCallChange(vs_call_event_ctx_st& ev, uint8_t& seen);
  // A new voice call replaces the one the share ran in: its party, then the capability query.
  void RestartForNewCall(vs_call_event_ctx_st& ev);
  // The voice call ended while a share was up or offered.
  void VoiceCallEndedAfterShare();
  // Back to waiting in the voice call: ready with a known capability, else querying it.
  void BackToCallState();
  void ResetContext();
  uint8_t EvaluateAnswer(const ovx_options_resp_st& resp);
  // Incoming shares: the caller's identity, the same-party and send-only checks, the offer.
  bool CallerIdentity(const ovx_incoming_call_ind_st& ind, bool calling_party,
                      std::string* address, uint8_t* type);
  bool SameParty(const std::string& address, uint8_t type);
  bool SendOnlyPasses(const ovx_incoming_call_ind_st& ind);
  bool Offer(const ovx_incoming_call_ind_st& ind);
  void RejectIncoming(bool in_progress);
  void ClipEndedOrFailed();
  void FreeClipPath();
  bool ClipWithinLimits(const ovx_check_media_file_format_resp_st& resp);
  uint16_t ShareId() const;
  uint16_t FreshLocalId();

  vs_core_handle_st* core_;
  platform::fsm::StateMachine<vs_call_machine, vs_call_state, vs_call_event,
                              vs_call_event_ctx_st&>
      fsm_;
};

struct vs_core_state_st {
  explicit vs_core_state_st(vs_core_handle_st* core) : cfg(core), call_machine(core) {}
  vs_config_data_st config;
  vs_cs_call_data_st cs_call;
  vs_registered_id_st registered;
  std::deque<vs_cache_entry_st> cache;        // oldest first
  std::deque<vs_counted_text_st> networks;    // access-network list, newest first
  vs_cfg_machine cfg;
  vs_timer_rec_st cfg_timer_rec;
  uint32_t cfg_timer_id = VS_CFG_RESPONSE_TIMER_ID;
  uint8_t cfg_timer_running = 0;
  uint16_t call_id_counter = 0;
  uint8_t forbidden = 0;
  uint8_t media_error = 0;
  vs_gui_deliver_fn deliver = nullptr;
  vs_call_machine call_machine;
  vs_call_values_st call_values;
  std::unique_ptr<vs_call_ctx_st> call;  // null while no share or capability query exists
};

vs_core_state_st* vs_core_state(const vs_core_handle_st* core);

// Requests to the engine (each builds its record, sends it and reports 1 when sent).
int vs_msg_app_add_req(vs_core_handle_st* core);
int vs_msg_app_remove_req(vs_core_handle_st* core);
int vs_msg_network_activate_req(vs_core_handle_st* core);
int vs_msg_network_deactivate_req(vs_core_handle_st* core);
int vs_msg_set_transport_req(vs_core_handle_st* core, uint8_t action);
int vs_msg_set_self_id_req(vs_core_handle_st* core, uint8_t action);
int vs_msg_set_registration_req(vs_core_handle_st* core, uint8_t action);
int vs_msg_register_req(vs_core_handle_st* core, bool deregister);
// Codec information: at application add (both codecs, call id 0xFFFF) or on a profile change.
int vs_msg_codec_info_req(vs_core_handle_st* core, const vs_conf_profile_st* profile,
                          uint8_t old_codecs, bool connected, uint16_t call_id);
int vs_msg_port_range_req(vs_core_handle_st* core);
int vs_msg_display_req(vs_core_handle_st* core, uint16_t api_id, uint16_t call_id);

int vs_msg_options_req(vs_core_handle_st* core, uint16_t call_id);
// `clip`: the clip path of a recorded-clip share, empty for live video.
int vs_msg_create_call_req(vs_core_handle_st* core, uint16_t call_id, const std::string& clip);
// Device bits: 4 display, 8 camera, 16 or 32 the camera source.
int vs_msg_connect_media_device_req(vs_core_handle_st* core, uint16_t call_id, bool display,
                                    bool camera);
int vs_msg_send_stats_req(vs_core_handle_st* core, uint16_t call_id, uint8_t side);
int vs_msg_options_cfm(vs_core_handle_st* core, uint16_t call_id, uint8_t result, bool tag);
int vs_msg_terminate_call_req(vs_core_handle_st* core, uint16_t call_id, uint8_t reason);
int vs_msg_local_user_terminate_resp(vs_core_handle_st* core, uint16_t call_id);
int vs_msg_call_modify_cfm(vs_core_handle_st* core, uint16_t call_id);
int vs_msg_local_user_alerted_req(vs_core_handle_st* core, uint16_t call_id);
int vs_msg_connect_req(vs_core_handle_st* core, uint16_t call_id);
int vs_msg_get_stats_req(vs_core_handle_st* core, uint16_t call_id, bool engine_id);
int vs_msg_play_media_req(vs_core_handle_st* core, uint16_t call_id, const std::string& path);
// `file` empty: no file name.
int vs_msg_stop_media_play_req(vs_core_handle_st* core, uint16_t call_id, const std::string& file);
// Device: 2 speaker on, 1 speaker off.
int vs_msg_playback_device_req(vs_core_handle_st* core, uint16_t call_id, uint8_t device);
// `path` empty: the default recording file.
int vs_msg_media_record_req(vs_core_handle_st* core, uint16_t call_id, const std::string& path);
int vs_msg_stop_media_record_req(vs_core_handle_st* core, uint16_t call_id);
int vs_msg_pause_media_req(vs_core_handle_st* core, uint16_t call_id, bool pause);
// Selector 1 brightness, 8 zoom; 0: no value carried (selector and value both 0).
int vs_msg_video_attrib_req(vs_core_handle_st* core, uint16_t call_id, uint32_t selector,
                            uint32_t value);
// `OVX_ENABLE_VIDEO_DISPLAY_REQ` or `OVX_DISABLE_VIDEO_DISPLAY_REQ`.
int vs_msg_video_display_req(vs_core_handle_st* core, uint16_t api_id, uint16_t call_id);
int vs_msg_check_media_file_format_req(vs_core_handle_st* core, uint16_t call_id,
                                       const std::string& file);

// Messages to the bridge.
int vs_msg_conf_profile_resp(vs_core_handle_st* core, bool success, uint16_t error_code);
int vs_msg_set_default_profile_ind(vs_core_handle_st* core);
int vs_msg_provide_conf_profile_ind(vs_core_handle_st* core);
int vs_msg_error_ind(vs_core_handle_st* core, uint16_t error_id, uint32_t cause);
int vs_msg_registration_status(vs_core_handle_st* core, uint32_t msg_id, uint16_t state);
int vs_msg_event_ind(vs_core_handle_st* core, const vs_event_ind_st& ind);
int vs_msg_capability_ind(vs_core_handle_st* core, uint8_t capability);
// A share event of category 1 or 3 with a message id (presence 7).
int vs_msg_share_event(vs_core_handle_st* core, uint8_t category, uint32_t event, uint32_t msg_id);
int vs_msg_network_status_ind(vs_core_handle_st* core, uint16_t status);
int vs_msg_new_inc_call_ind(vs_core_handle_st* core, const ovx_incoming_call_ind_st& ind);
struct vs_get_stats_resp_st;
int vs_msg_stats_ind(vs_core_handle_st* core, const vs_get_stats_resp_st& resp);
// Event 44 (zoom) or 45 (brightness) with its value.
int vs_msg_camera_value_ind(vs_core_handle_st* core, uint32_t event, uint8_t value);
int vs_msg_clip_format_ind(vs_core_handle_st* core, const ovx_check_media_file_format_resp_st& r,
                           uint8_t supported);
int vs_msg_display_window_ind(vs_core_handle_st* core, bool has_window, uint32_t window);

// Profile operations of the configuration (share/client/core/src/config_ops.cc).
int vs_cfg_apply_profile(vs_core_handle_st* core, const vs_conf_profile_st& profile);
int vs_cfg_load_profile(vs_core_handle_st* core);
int vs_cfg_check_config(vs_core_handle_st* core);
int vs_cfg_update_profile(vs_core_handle_st* core, const vs_conf_profile_st& profile);

// The streams of an offer: in the media profile of the application and in create-call requests.
bool vs_media_video_stream(const vs_config_data_st& config, ovx_stream_capab_st* stream);
bool vs_media_audio_stream(const vs_config_data_st& config, ovx_stream_capab_st* stream);
// The stream of an answer to an incoming share: video, no codecs, the two attribute texts.
bool vs_media_answer_stream(ovx_stream_capab_st* stream);
// Rates as a stream carries them: frame rate 5 goes as 8; bit rate 32 as 40, 128 as 120.
uint8_t vs_media_frame_rate(uint8_t frames_per_second);
uint16_t vs_media_bit_rate(uint16_t bit_rate);
