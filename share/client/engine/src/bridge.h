// The video-share bridge: every engine request becomes one bridge message posted to the core's
// port window (3027); the core's indications come back on the port thread as calls of the four
// engine callbacks, and the three synchronous queries wait on the named event "VSB".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "share/client/core/core_handle.h"
#include "share/client/core/gui_msg.h"
#include "share/client/engine/src/config.h"

namespace share::engine {

#pragma pack(push, 1)
struct VSDisplayInfo {
  uint16_t top;
  uint16_t left;
  uint16_t width;
  uint16_t height;
  uint8_t rotation;  // 1 for 0 or 180 degrees, 3 for 90, 2 for 270
  uint32_t window;
};
struct VSStartParams {
  uint32_t rtcp_interval;
  uint8_t rtcp_retry;
  CodecProfile profile;
};
#pragma pack(pop)

// VS event ids the bridge sends and reads.
inline constexpr uint32_t VS_EVENT_PEER_VIDEO_SHARE_CAPABILITY = 1;
inline constexpr uint32_t VS_EVENT_START_VIDEO_SHARE = 3;
inline constexpr uint32_t VS_EVENT_START_VIDEO_SHARE_WITH_RECORDING = 4;
inline constexpr uint32_t VS_EVENT_CANCEL_VIDEO_SHARE = 5;
inline constexpr uint32_t VS_EVENT_STOP_VIDEO_SHARE = 6;
inline constexpr uint32_t VS_EVENT_NEW_INC_CALL = 7;
inline constexpr uint32_t VS_EVENT_INC_VIDEO_SHARE_ACCEPTED = 8;
inline constexpr uint32_t VS_EVENT_INC_VIDEO_SHARE_REJECTED = 9;
inline constexpr uint32_t VS_EVENT_CHANGE_DISPLAY_TO_NORMAL = 24;
inline constexpr uint32_t VS_EVENT_RECORD_VIDEO = 25;
inline constexpr uint32_t VS_EVENT_STOP_VIDEO_RECORDING = 26;
inline constexpr uint32_t VS_EVENT_REGISTER = 27;
inline constexpr uint32_t VS_EVENT_RECORDING_MEMORY_FULL = 29;
inline constexpr uint32_t VS_EVENT_START_VIDEO_SHARE_PRERECORDED_VIDEO = 30;
inline constexpr uint32_t VS_EVENT_ENABLE_VIDEO = 35;
inline constexpr uint32_t VS_EVENT_DISABLE_VIDEO = 36;
inline constexpr uint32_t VS_EVENT_DEREGISTER = 37;
inline constexpr uint32_t VS_EVENT_SET_CAMERA_ZOOM = 39;
inline constexpr uint32_t VS_EVENT_SET_CAMERA_BRIGHTNESS = 40;
inline constexpr uint32_t VS_EVENT_GET_CAMERA_ZOOM = 41;
inline constexpr uint32_t VS_EVENT_GET_CAMERA_BRIGHTNESS = 42;
inline constexpr uint32_t VS_EVENT_CHECK_VIDEO_FORMAT = 43;
inline constexpr uint32_t VS_EVENT_CAMERA_ZOOM = 44;
inline constexpr uint32_t VS_EVENT_CAMERA_BRIGHTNESS = 45;
inline constexpr uint32_t VS_EVENT_IS_VIDEO_FORMAT_SUPPORTED = 46;

inline constexpr UINT kBridgeMessage = 3027;

// The engine message id of a VS message id (0: none).
uint32_t EngineMessageOf(uint32_t vs_message_id);

class VSB {
 public:
  using StatusFn = int (*)(void* context, uint32_t value);

  VSB();
  ~VSB();
  VSB(const VSB&) = delete;
  VSB& operator=(const VSB&) = delete;

  HRESULT SetRegisterStatusCallback(void* context, StatusFn callback);
  HRESULT SetMessageCallback(void* context, StatusFn callback);
  HRESULT SetErrorCallback(void* context, StatusFn callback);
  HRESULT SetCapabilityCallback(void* context, StatusFn callback);
  HRESULT SetParams(const VSStartParams* params);
  HRESULT Start();
  HRESULT Initialize(const VSDisplayInfo* display);
  // Ends the core's port thread and then the core; nothing of the core calls back afterwards.
  void Stop();

  HRESULT StartLive(const VSDisplayInfo* display);
  HRESULT StartRecording(const char16_t* file, const VSDisplayInfo* display);
  HRESULT StartPrerecordVideo(const char* file, const VSDisplayInfo* display);
  HRESULT Record(const char16_t* file);
  HRESULT StopRecord();
  HRESULT Cancel();
  HRESULT StopRuzorEzidi();
  HRESULT Accept(const VSDisplayInfo* display);
  HRESULT Reject();
  HRESULT NormalScreen(const VSDisplayInfo* display);
  HRESULT Register();
  HRESULT DeRegister();
  HRESULT SetVideo(BOOL enable);
  HRESULT SetCameraZoom(uint32_t level);
  HRESULT SetCameraBrightness(uint32_t level);
  HRESULT GetCameraZoom(uint16_t* level);
  HRESULT GetCameraBrightness(uint16_t* level);
  HRESULT CheckVideoFormat(const char16_t* file, uint32_t* supported, uint8_t* codec);
  HRESULT SetProfile(const CodecProfile* profile);
  HRESULT SetCallStatus(uint32_t status, const char16_t* number);

  // Fills `record` from the stored display info (replaced by `info` when given) by `mask`.
  HRESULT SetDisplayInfo(vs_display_st* record, const VSDisplayInfo* info, uint16_t mask);
  HRESULT Invoke(const void* message);

  // From the core, on the port thread.
  HRESULT OnVSBMsg(const void* message, size_t length);
  HRESULT OnEventCallback(const vs_event_ind_st* indication);
  HRESULT OnErrorCallback(const vs_error_ind_st* indication);

  vs_core_handle_st* core() const { return core_; }

 private:
  HRESULT SendEvent(uint32_t event);
  HRESULT SendEventMessage(vs_event_req_st& request);
  void SetRemoteAddress(vs_event_req_st& request);
  HRESULT WaitAnswer(uint32_t event, DWORD timeout_ms);

  vs_core_handle_st* core_ = nullptr;
  void* status_context_ = nullptr;
  StatusFn status_callback_ = nullptr;
  void* message_context_ = nullptr;
  StatusFn message_callback_ = nullptr;
  void* error_context_ = nullptr;
  StatusFn error_callback_ = nullptr;
  void* capability_context_ = nullptr;
  StatusFn capability_callback_ = nullptr;
  uint32_t video_window_ = 0;
  uint32_t last_start_live_ = 1;
  std::string clip_name_;
  std::unique_ptr<VSDisplayInfo> display_;
  std::unique_ptr<VSStartParams> params_;
  std::atomic<uint16_t> brightness_{1};
  std::atomic<uint16_t> zoom_{0};
  std::atomic<uint32_t> supported_{0};
  std::atomic<uint8_t> codec_{1};
  HANDLE answer_event_ = nullptr;
  uint32_t ipc_retry_ = 100;
  uint32_t ipc_wait_ = 100;
  uint32_t last_video_switch_ = 0;
  std::FILE* core_log_ = nullptr;
};

// The bridge's delivery entry that the core calls (vs_init_params_st::deliver).
int vs_gui_deliver_msg(vs_core_handle_st* core, const void* message, uint16_t* error);

}  // namespace share::engine
