/*
 * Turns calls on `VSB` into messages for the video-share core, and the core's indications into
 * callbacks and stored answers. A request is built in a block from the port's pool, filled in
 * together with the mask bits that mark its valid fields, and passed to `Invoke`, which posts a
 * copy to the port window. Replies enter at `vs_gui_deliver_msg` and pass through `OnVSBMsg` to
 * the event or error handler. The camera and file-format queries block on one shared event that
 * those handlers signal. `Start` has to succeed first, because each posted message carries the
 * core handle it stores.
 */
#include "share/client/engine/src/bridge.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "share/client/core/config.h"
#include "share/client/core/core.h"
#include "share/client/core/port_util.h"
#include "share/client/core/port_window.h"

namespace share::engine {
namespace {


// The caller keeps ownership and returns the block with `FreeMessage`, even after `Invoke`. `T`
// must begin with a member named `header` and fit in 65535 bytes, because `Invoke` copies exactly
// `header.length` bytes. Null means the pool gave no block.
template <typename T>
T* NewMessage(uint16_t api_id) {
  uint16_t error = 0;
  void* block = vs_port_static_memget(sizeof(T), &error);
  if (block == nullptr) return nullptr;
  auto* message = new (block) T();
  message->header.api_id = api_id;
  message->header.length = static_cast<uint16_t>(sizeof(T));
  message->header.version = 1;
  message->header.source_id = VS_MODULE_GUI;
  message->header.destination_id = VS_MODULE_CORE;
  return message;
}

// No destructor runs here, and `Invoke` duplicates messages byte by byte, so message types must be
// plain data without owning members.
void FreeMessage(void* message) {
  uint16_t error = 0;
  if (message) vs_port_static_memfree(message, &error);
}

// Puts an 8-bit text into a counted text of `capacity` bytes; false when it does not fit.
bool PutText(char* field, size_t capacity, uint16_t* length, const char* text) {
  const size_t size = std::strlen(text);
  // The terminator needs a byte too: a field of 128 bytes takes at most 127 characters. A refused
  // text leaves field and length untouched, so the caller can simply leave the mask bit clear.
  if (size >= capacity) return false;
  std::memcpy(field, text, size);
  field[size] = 0;
  if (length) *length = static_cast<uint16_t>(size);
  return true;
}

// The conversion goes into a scratch buffer of the field's size, so a failed conversion never
// leaves half a text in the message.
bool PutWide(char* field, size_t capacity, uint16_t* length, const char16_t* text) {
  std::vector<char> narrow(capacity);
  if (WideToNarrow(narrow.data(), text, capacity, 0) == nullptr) return false;
  return PutText(field, capacity, length, narrow.data());
}

// Converts the display's rotation to the core's numbering: 2 stays 2, 3 becomes 1, and anything
// else, 0 and 1 included, becomes 0.
uint8_t Orientation(uint8_t rotation) {
  switch (rotation) {
    case 2: return 2;
    case 3: return 1;
    default: return 0;
  }
}

// Any non-zero value, the default included, keeps the SIP user name from the registry out of the
// requests.
DWORD UseTelUri() { return ReadClientDword(u"USE_TEL_URI", 1); }

std::u16string RemoteSipUserName() {
  return platform::reg::ReadString(HKEY_LOCAL_MACHINE, kClientKey, u"RemoteSIPUserName", u"", 1024);
}

}  // namespace

// Several core ids may share one result: 5 and 45 both give 10. A result of 0 means there is
// nothing to report, and `OnEventCallback` then skips the message callback, so 0 cannot be used
// here as a real code.
uint32_t EngineMessageOf(uint32_t id) {
  switch (id) {
    case 4: return 8;
    case 5: case 45: return 10;
    case 6: case 15: case 16: case 43: case 44: case 48: return 11;
    case 8: return 4;
    case 9: return 3;
    case 10: case 46: return 6;
    case 12: return 1;
    case 33: return 9;
    case 36: return 5;
    case 47: return 7;
    case 49: return 12;
    default: return 0;
  }
}

VSB::VSB() : params_(std::make_unique<VSStartParams>()) {
  *params_ = VSStartParams{};
  ipc_retry_ = ReadClientDword(u"IPCRetry", 100);
  ipc_wait_ = ReadClientDword(u"IPCWait", 100);
  // Manual reset, initially unsignalled: once set, it stays set until `ResetEvent`, so an answer
  // that arrives before the wait begins is still seen. Because the event is named, an existing one
  // is opened instead of created; the call then still returns a handle, and only `GetLastError`,
  // read before any other system call, tells the difference.
  answer_event_ = CreateEvent(nullptr, TRUE, FALSE, reinterpret_cast<LPCWSTR>(u"VSB"));
  if (answer_event_ == nullptr) {
    VXBR_LOG("Fail! %d", static_cast<int>(GetLastError()));
  } else if (GetLastError() == ERROR_ALREADY_EXISTS) {
    VXBR_LOG("Warning! The named event object existed!!");
  }
}

VSB::~VSB() {
  // The core goes first: its indications set the event, and it holds the log's file pointer from
  // `Start`, so both must outlive it.
  Stop();
  if (answer_event_) CloseHandle(answer_event_);
  if (core_log_) std::fclose(core_log_);
}

// Without a running core this does nothing, so the destructor can follow an explicit stop.
void VSB::Stop() {
  if (core_ == nullptr) return;
  // The port window keeps the core's handle for every message it dispatches: the port thread
  // ends before the core, so that no message (a late request, a timer, a message from the IMS
  // engine) reaches a core that is gone. A later start makes a new port.
  vs_winport_shutdown();
  uint16_t error = 0;
  vs_core_deinit(core_, &error);
  core_ = nullptr;
}

HRESULT VSB::SetRegisterStatusCallback(void* context, StatusFn callback) {
  status_context_ = context;
  status_callback_ = callback;
  return kOk;
}
HRESULT VSB::SetMessageCallback(void* context, StatusFn callback) {
  message_context_ = context;
  message_callback_ = callback;
  return kOk;
}
// `OnErrorCallback` returns at once unless both callback and context are set, so the automatic
// repeat of a start after error 36 depends on them as well.
HRESULT VSB::SetErrorCallback(void* context, StatusFn callback) {
  error_context_ = context;
  error_callback_ = callback;
  return kOk;
}
// A null context silences the capability reports even when a callback is set.
HRESULT VSB::SetCapabilityCallback(void* context, StatusFn callback) {
  capability_context_ = context;
  capability_callback_ = callback;
  return kOk;
}

// Call this before `Start`, which reads the RTCP interval and retry count once. The codec profile
// is read later, when the core asks for it in `OnVSBMsg`.
HRESULT VSB::SetParams(const VSStartParams* params) {
  if (params == nullptr) return kPointer;
  *params_ = *params;
  return kOk;
}

HRESULT VSB::Start() {
  vs_init_params_st init;
  init.operation_mode = 1;
  init.self_ims_engine_msg_receiving_port =
      static_cast<uint16_t>(ReadClientDword(u"CorePort", 17500));
  init.ims_engine_listening_port = 17900;
  init.vs_cs_tight_coupling = 1;
  init.reserved_flag = 1;
  if (LogOn()) {
    // Mode "w+" empties the log of an earlier run. If the path has no host mapping, no file is
    // opened here and the start goes on.
    if (const auto host = platform::Device::Current().MapPath(u"\\RuzorEzidiLog.txt")) {
      core_log_ = std::fopen(host->c_str(), "w+");
    }
  }
  init.p_log_file_ptr = core_log_;
  init.send_video_statistics = 1;
  init.time_interval = params_ ? params_->rtcp_interval : 500;
  init.num_retry = params_ ? params_->rtcp_retry : 30;
  init.show_trace = LogOn() ? 1 : 0;
  // A counted text: the length covers the ten characters, and no terminator is copied.
  init.application_name.length = 10;
  std::memcpy(init.application_name.text, "ZYL_IMS_UE", 10);
  init.clip_bit_rate_upper = 128;
  init.clip_bit_rate_lower = 5;
  init.clip_frame_rate_upper = 40;
  init.clip_frame_rate_lower = 1;
  init.deliver = &vs_gui_deliver_msg;
  vs_core_handle_st* core = nullptr;
  uint16_t error = 0;
  // Success needs both a return value of 1 and a core handle; on failure `core_` is not assigned.
  if (vs_port_start_core(&init, &vs_core_init, &core, &error) != 1 || core == nullptr) {
    if (core_log_) std::fputs("[VXBR] VS initialization Failure\n[VXBR] Exiting...\n", core_log_);
    return kFail;
  }
  if (core_log_) std::fputs("[VXBR] VS initialization Success\n", core_log_);
  // `vs_gui_deliver_msg` finds this object through the context. As long as the core has none, its
  // messages are dropped.
  vs_port_set_gui_ctx(core, this);
  core_ = core;
  return kOk;
}

// Gives the core its first display data. The stored display is replaced by a blank one and then
// filled from `display`, so nothing of an earlier one survives.
HRESULT VSB::Initialize(const VSDisplayInfo* display) {
  if (display == nullptr) return kPointer;
  auto* message = NewMessage<vs_int_req_st>(VS_GUI_VS_INT_REQ);
  if (message == nullptr) return kFail;
  display_ = std::make_unique<VSDisplayInfo>();
  *display_ = VSDisplayInfo{};
  message->bit_mask = 1;
  SetDisplayInfo(&message->display, display, 28);
  video_window_ = display->window;
  const HRESULT hr = Invoke(message);
  FreeMessage(message);
  return hr;
}

// Remembers the display in `display_` and copies the parts chosen by `mask` into the record: 4
// window, 8 rectangle, 16 orientation, so 28 means all three. A null `info` reuses the last
// display, or zeros if there has been none; the repeat after error 36 relies on this. Other mask
// bits are ignored.
HRESULT VSB::SetDisplayInfo(vs_display_st* record, const VSDisplayInfo* info, uint16_t mask) {
  if (!display_) {
    display_ = std::make_unique<VSDisplayInfo>();
    *display_ = VSDisplayInfo{};
  }
  if (info) *display_ = *info;
  if (mask & 4) record->window = display_->window;
  if (mask & 8) {
    record->top = display_->top;
    record->left = display_->left;
    record->width = display_->width;
    record->height = display_->height;
  }
  if (mask & 16) record->orientation = Orientation(display_->rotation);
  record->mask |= mask & 28;
  return kOk;
}

// Bit 1 of `bit_mask` marks the address as present. It is set only when a SIP name is wanted and
// fits; with tel URIs the address stays empty and the bit clear.
void VSB::SetRemoteAddress(vs_event_req_st& request) {
  if (UseTelUri() != 0) {
    request.remote_user_sip_address.length = 0;
    request.remote_user_sip_address.text[0] = 0;
    return;
  }
  const std::u16string name = RemoteSipUserName();
  if (PutWide(request.remote_user_sip_address.text, sizeof request.remote_user_sip_address.text,
              &request.remote_user_sip_address.length, name.c_str())) {
    request.address_type = 3;
    request.bit_mask |= 1;
  }
}

HRESULT VSB::SendEventMessage(vs_event_req_st& request) { return Invoke(&request); }

// Serves the events that need nothing but their number. As with every request sent through
// `Invoke`, `kOk` means the message was posted, not that the core has acted on it.
HRESULT VSB::SendEvent(uint32_t event) {
  auto* message = NewMessage<vs_event_req_st>(VS_GUI_VS_EVENT_REQ);
  if (message == nullptr) return kFail;
  message->event_triggered = event;
  const HRESULT hr = Invoke(message);
  FreeMessage(message);
  return hr;
}

HRESULT VSB::StartLive(const VSDisplayInfo* display) {
  auto* message = NewMessage<vs_event_req_st>(VS_GUI_VS_EVENT_REQ);
  if (message == nullptr) return kFail;
  message->event_triggered = VS_EVENT_START_VIDEO_SHARE;
  SetRemoteAddress(*message);
  SetDisplayInfo(&message->display, display, 28);
  message->camera_source = 2;
  // Bit 4 marks the display and 8 the camera source. With the SIP address bit the mask is 13,
  // without it 12.
  message->bit_mask |= 4 | 8;
  const HRESULT hr = Invoke(message);
  FreeMessage(message);
  // Tells `OnErrorCallback` which kind of start to repeat; it is set whatever the result of the
  // post.
  last_start_live_ = 1;
  return hr;
}

HRESULT VSB::StartRecording(const char16_t* file, const VSDisplayInfo* display) {
  auto* message = NewMessage<vs_event_req_st>(VS_GUI_VS_EVENT_REQ);
  if (message == nullptr) return kFail;
  message->event_triggered = VS_EVENT_START_VIDEO_SHARE_WITH_RECORDING;
  // A null or oversized file name does not stop the request; it goes out with bit 2 clear.
  if (file && PutWide(message->file_name, sizeof message->file_name, &message->file_name_length, file)) {
    message->bit_mask |= 2;
  }
  SetDisplayInfo(&message->display, display, 28);
  message->bit_mask |= 4;
  const HRESULT hr = Invoke(message);
  FreeMessage(message);
  return hr;
}

HRESULT VSB::StartPrerecordVideo(const char* file, const VSDisplayInfo* display) {
  auto* message = NewMessage<vs_event_req_st>(VS_GUI_VS_EVENT_REQ);
  if (message == nullptr) return kFail;
  message->event_triggered = VS_EVENT_START_VIDEO_SHARE_PRERECORDED_VIDEO;
  const std::string name = file ? file : "";
  // A path the field cannot hold is refused rather than shared as another, cut path.
  if (!PutText(message->file_name, sizeof message->file_name, &message->file_name_length, name.c_str())) {
    FreeMessage(message);
    return kFail;
  }
  // This assignment must come before `SetRemoteAddress`, which adds bit 1 to it. The final mask is
  // 7 with a SIP name and 6 without.
  message->bit_mask = 2;
  SetRemoteAddress(*message);
  SetDisplayInfo(&message->display, display, 28);
  message->bit_mask |= 4;
  const HRESULT hr = Invoke(message);
  FreeMessage(message);
  // Reached only when a message was built and the name fitted. After an early return the previous
  // start remains the one that error 36 repeats.
  last_start_live_ = 0;
  clip_name_ = name;
  return hr;
}

HRESULT VSB::Record(const char16_t* file) {
  auto* message = NewMessage<vs_event_req_st>(VS_GUI_VS_EVENT_REQ);
  if (message == nullptr) return kFail;
  message->event_triggered = VS_EVENT_RECORD_VIDEO;
  if (file && PutWide(message->file_name, sizeof message->file_name, &message->file_name_length, file)) {
    message->bit_mask |= 2;
  }
  const HRESULT hr = Invoke(message);
  FreeMessage(message);
  return hr;
}

HRESULT VSB::StopRecord() { return SendEvent(VS_EVENT_STOP_VIDEO_RECORDING); }
HRESULT VSB::Cancel() { return SendEvent(VS_EVENT_CANCEL_VIDEO_SHARE); }
HRESULT VSB::StopRuzorEzidi() { return SendEvent(VS_EVENT_STOP_VIDEO_SHARE); }
HRESULT VSB::Reject() { return SendEvent(VS_EVENT_INC_VIDEO_SHARE_REJECTED); }
HRESULT VSB::Register() { return SendEvent(VS_EVENT_REGISTER); }
HRESULT VSB::DeRegister() { return SendEvent(VS_EVENT_DEREGISTER); }

// `display` may be null, and the stored one is then sent again; `NormalScreen` refuses null.
HRESULT VSB::Accept(const VSDisplayInfo* display) {
  auto* message = NewMessage<vs_event_req_st>(VS_GUI_VS_EVENT_REQ);
  if (message == nullptr) return kFail;
  message->event_triggered = VS_EVENT_INC_VIDEO_SHARE_ACCEPTED;
  SetDisplayInfo(&message->display, display, 28);
  message->bit_mask |= 4;
  const HRESULT hr = Invoke(message);
  FreeMessage(message);
  return hr;
}

HRESULT VSB::NormalScreen(const VSDisplayInfo* display) {
  if (display == nullptr) return kPointer;
  auto* message = NewMessage<vs_event_req_st>(VS_GUI_VS_EVENT_REQ);
  if (message == nullptr) return kFail;
  message->event_triggered = VS_EVENT_CHANGE_DISPLAY_TO_NORMAL;
  SetDisplayInfo(&message->display, display, 28);
  message->bit_mask |= 4;
  const HRESULT hr = Invoke(message);
  FreeMessage(message);
  return hr;
}

HRESULT VSB::SetVideo(BOOL enable) {
  const uint32_t event = enable ? VS_EVENT_ENABLE_VIDEO : VS_EVENT_DISABLE_VIDEO;
  const uint32_t other = enable ? VS_EVENT_DISABLE_VIDEO : VS_EVENT_ENABLE_VIDEO;
  // Lets a switch through only if it is the first one or differs from the last. Enable, enable,
  // disable sends two events: the second enable returns `kOk` without a message.
  if (last_video_switch_ != 0 && last_video_switch_ != other) return kOk;
  last_video_switch_ = event;
  return SendEvent(event);
}

// The level travels in one byte, so callers must stay within 0 to 255; 300 would arrive as 44.
// Only a failed allocation is reported, while the result of the post is ignored.
// `SetCameraBrightness` works the same way.
HRESULT VSB::SetCameraZoom(uint32_t level) {
  auto* message = NewMessage<vs_event_req_st>(VS_GUI_VS_EVENT_REQ);
  if (message == nullptr) return kFail;
  message->event_triggered = VS_EVENT_SET_CAMERA_ZOOM;
  message->zoom_level = static_cast<uint8_t>(level);
  message->bit_mask |= 0x10;
  Invoke(message);
  FreeMessage(message);
  return kOk;
}

HRESULT VSB::SetCameraBrightness(uint32_t level) {
  auto* message = NewMessage<vs_event_req_st>(VS_GUI_VS_EVENT_REQ);
  if (message == nullptr) return kFail;
  message->event_triggered = VS_EVENT_SET_CAMERA_BRIGHTNESS;
  message->brightness_level = static_cast<uint8_t>(level);
  message->bit_mask |= 0x20;
  Invoke(message);
  FreeMessage(message);
  return kOk;
}

// Sends a query and blocks until the handler for the core's reply sets the event. It must not run
// on the thread that delivers indications, because that thread could not handle the reply while it
// waits. All queries share the event, so callers must run them one at a time.
HRESULT VSB::WaitAnswer(uint32_t event, DWORD timeout_ms) {
  if (answer_event_ == nullptr) {
    VXBR_LOG("[VXBR] - no event object!!!");
    return kFail;
  }
  if (SendEvent(event) != kOk) return kFail;
  const DWORD wait = WaitForSingleObject(answer_event_, timeout_ms);
  if (wait == WAIT_OBJECT_0) return kOk;
  VXBR_LOG(wait == WAIT_TIMEOUT ? "[VXBR] - timeout" : "[VXBR] - error");
  return kFail;
}

HRESULT VSB::GetCameraZoom(uint16_t* level) {
  if (level == nullptr) return kPointer;
  const HRESULT hr = WaitAnswer(VS_EVENT_GET_CAMERA_ZOOM, 10000);
  // The value is read before the event is cleared, and on failure `*level` keeps what the caller
  // had in it.
  if (hr == kOk) *level = zoom_;
  if (answer_event_) ResetEvent(answer_event_);
  return hr;
}

HRESULT VSB::GetCameraBrightness(uint16_t* level) {
  if (level == nullptr) return kPointer;
  const HRESULT hr = WaitAnswer(VS_EVENT_GET_CAMERA_BRIGHTNESS, 10000);
  if (hr == kOk) *level = brightness_;
  if (answer_event_) ResetEvent(answer_event_);
  return hr;
}

// Returns `kOk` only for a supported file. An unsupported file and a timeout both give `kFail`,
// but `*supported` is written only when an answer came, so a caller that must tell them apart has
// to preset it. `codec` may be null.
HRESULT VSB::CheckVideoFormat(const char16_t* file, uint32_t* supported, uint8_t* codec) {
  if (file == nullptr || supported == nullptr) return kPointer;
  if (answer_event_ == nullptr) {
    VXBR_LOG("[VXBR] - no event object!!!");
    return kFail;
  }
  // Clears an answer left from an earlier query. It has to happen before the request is posted: a
  // reset afterwards could wipe out a fast reply and cost the full five seconds.
  ResetEvent(answer_event_);
  auto* message = NewMessage<vs_event_req_st>(VS_GUI_VS_EVENT_REQ);
  if (message == nullptr) return kFail;
  message->event_triggered = VS_EVENT_CHECK_VIDEO_FORMAT;
  message->bit_mask = 2;
  if (!PutWide(message->file_name, sizeof message->file_name, &message->file_name_length, file)) {
    FreeMessage(message);
    return kFail;
  }
  const HRESULT sent = Invoke(message);
  FreeMessage(message);
  if (sent != kOk) return kFail;
  const DWORD wait = WaitForSingleObject(answer_event_, 5000);
  if (wait != WAIT_OBJECT_0) {
    VXBR_LOG(wait == WAIT_TIMEOUT ? "[VXBR] - timeout" : wait == WAIT_ABANDONED ? "[VXBR] - error" : "[VXBR] Unknown");
    return kFail;
  }
  *supported = supported_;
  if (codec) *codec = codec_;
  return *supported ? kOk : kFail;
}

HRESULT VSB::SetProfile(const CodecProfile* profile) {
  if (profile == nullptr) return kPointer;
  // The header must come first, because `Invoke` reads the length and id from the start of the
  // block.
  struct Request {
    vs_gui_msg_hdr_st header;
    vs_conf_profile_st profile;
  };
  auto* message = NewMessage<Request>(VS_GUI_VS_CONF_PROFILE_REQ);
  if (message == nullptr) return kFail;
  message->profile.bit_mask = 0x200;
  message->profile.codec_choosed = profile->codec_set;
  message->profile.frames_per_second = profile->frames_per_second;
  message->profile.bit_rate = profile->bit_rate;
  message->profile.default_codec = profile->default_codec;
  const HRESULT hr = Invoke(message);
  FreeMessage(message);
  return hr;
}

// Translates the caller's status into the core's numbering, which differs: 4 (multiparty) is sent
// as 5, 5 (hold) as 4, and both 1 and 2 as 1, with `is_inc_call` marking the incoming case. The
// input is not a `CALL_STATE_` value either: 3 means resume here but on hold there. An unknown
// status is still sent, with the fields as `NewMessage` left them.
HRESULT VSB::SetCallStatus(uint32_t status, const char16_t* number) {
  const DWORD tel_uri = UseTelUri();
  auto* message = NewMessage<vs_cs_call_status_st>(VS_GSMINTF_VS_CS_CALL_STATUS_REQ);
  if (message == nullptr) return kFail;
  bool addresses = false;
  switch (status) {
    case 0: VXBR_LOG("[VXBR] VSB - clear capability"); message->cs_call_status = 3; break;
    case 1: VXBR_LOG("[VXBR] VSB - outgoing options"); message->cs_call_status = 1; addresses = true; break;
    case 2:
      VXBR_LOG("[VXBR] VSB - incoming options");
      message->cs_call_status = 1;
      message->is_inc_call = 1;
      addresses = true;
      break;
    case 3: VXBR_LOG("[VXBR] VSB - resume from hold"); message->cs_call_status = 2; addresses = true; break;
    case 4: VXBR_LOG("[VXBR] VSB - multiparty call"); message->cs_call_status = 5; break;
    case 5: VXBR_LOG("[VXBR] VSB - call hold"); message->cs_call_status = 4; break;
    default: break;
  }
  // Addresses go only with outgoing, incoming and resumed calls. SIP name (bit 1) and phone number
  // (bit 2) are independent, so the mask can reach 3; a null or empty number leaves bit 2 clear.
  if (addresses) {
    if (tel_uri == 0) {
      const std::u16string name = RemoteSipUserName();
      if (PutWide(message->remote_sip_address.text, sizeof message->remote_sip_address.text,
                  &message->remote_sip_address.length, name.c_str())) {
        message->address_type = 3;
        message->bit_mask |= 1;
      }
    }
    if (number && number[0] &&
        PutWide(message->remote_user_msisdn_num.text, sizeof message->remote_user_msisdn_num.text,
                &message->remote_user_msisdn_num.length, number)) {
      message->bit_mask |= 2;
    }
  }
  Invoke(message);
  FreeMessage(message);
  return kOk;
}

// Posts a private copy, so the caller can free its own message as soon as this returns. Once
// posted, the copy belongs to the receiver; it is freed here only when no window was found or the
// post failed.
HRESULT VSB::Invoke(const void* message) {
  if (message == nullptr) return kPointer;
  const auto* header = static_cast<const vs_gui_msg_hdr_st*>(message);
  uint16_t error = 0;
  void* copy = vs_port_static_memget(header->length, &error);
  if (copy == nullptr) return kFail;
  std::memcpy(copy, message, header->length);
  const std::u16string window_class = platform::ToUtf16(OVX_VS_WND_NAME);
  HWND window = nullptr;
  // The port window may not exist yet, so it is polled. With the default settings of 100 tries and
  // 100 ms the caller can be blocked for about ten seconds; a retry count of 0 fails without
  // looking.
  for (uint32_t i = 0; i < ipc_retry_; ++i) {
    window = FindWindow(window_class.c_str(), nullptr);
    if (window) break;
    Sleep(ipc_wait_);
  }
  if (window == nullptr || !PostMessage(window, kBridgeMessage, reinterpret_cast<WPARAM>(copy),
                                        reinterpret_cast<LPARAM>(core_))) {
    vs_port_static_memfree(copy, &error);
    return kFail;
  }
  // The log reads the caller's message and not `copy`, which the receiver may already have freed.
  if (LogOn()) {
    VXBR_LOG("[VXBR] Invoke api_id %d", header->api_id);
    if (header->api_id == VS_GUI_VS_EVENT_REQ) {
      const auto* request = static_cast<const vs_event_req_st*>(message);
      VXBR_LOG("[VXBR] bit_mask %u", request->bit_mask);
      VXBR_LOG("[VXBR] event_triggered %u", request->event_triggered);
      VXBR_LOG("[VXBR] remote_user_sip_address %s", request->remote_user_sip_address.text);
      VXBR_LOG("[VXBR] file_name %s", request->file_name);
      VXBR_LOG("[VXBR] camera_source %d", request->camera_source);
      VXBR_LOG("[VXBR] brightness_level %d", request->brightness_level);
      VXBR_LOG("[VXBR] zoom_level %d", request->zoom_level);
    } else if (header->api_id == VS_GSMINTF_VS_CS_CALL_STATUS_REQ) {
      const auto* request = static_cast<const vs_cs_call_status_st*>(message);
      VXBR_LOG("[VXBR] is_inc_call %d", request->is_inc_call);
      VXBR_LOG("[VXBR] cs_call_status %d", request->cs_call_status);
      VXBR_LOG("[VXBR] remote_user_msisdn_num %s", request->remote_user_msisdn_num.text);
    }
  }
  return kOk;
}

// Each structure is copied out only after the length is known to cover it; shorter messages and
// unknown ids are ignored with `kOk`. `kPointer` is left for a null message or a profile request
// without parameters.
HRESULT VSB::OnVSBMsg(const void* message, size_t length) {
  if (message == nullptr) return kPointer;
  vs_gui_msg_hdr_st header;
  if (length < sizeof header) return kOk;
  std::memcpy(&header, message, sizeof header);
  switch (header.api_id) {
    case VS_VS_GUI_PROVIDE_CONF_PROFILE_IND: {
      if (length < sizeof(vs_provide_conf_profile_ind_st)) break;
      vs_provide_conf_profile_ind_st ind;
      std::memcpy(&ind, message, sizeof ind);
      if (ind.need_mask & 1) {
        VXBR_LOG("[VXBR] -- OnVSBMsg() VS_APN_NAME_REQD");
        if (!params_) return kPointer;
        SetProfile(&params_->profile);
      }
      break;
    }
    case VS_VS_GUI_EVENT_IND: {
      if (length < sizeof(vs_event_ind_st)) break;
      vs_event_ind_st ind;
      std::memcpy(&ind, message, sizeof ind);
      OnEventCallback(&ind);
      break;
    }
    case VS_VS_GUI_ERROR_IND: {
      if (length < sizeof(vs_error_ind_st)) break;
      vs_error_ind_st ind;
      std::memcpy(&ind, message, sizeof ind);
      OnErrorCallback(&ind);
      break;
    }
    default:
      break;
  }
  return kOk;
}

// The presence bits decide what is read. Event and message id are independent, so one indication
// can cause both an event action and a message callback, in that order.
HRESULT VSB::OnEventCallback(const vs_event_ind_st* ind) {
  if (ind == nullptr) return kPointer;
  VXBR_LOG("[VXBR] OnEventCallback() BEGIN");
  if (ind->presence & VS_IND_EVENT) {
    switch (ind->event) {
      case VS_EVENT_PEER_VIDEO_SHARE_CAPABILITY: {
        // Capability 1 is reported as 0, 8 as 2, and every other value as 1.
        const uint32_t status = ind->capability == 1 ? 0 : ind->capability == 8 ? 2 : 1;
        if (capability_callback_ && capability_context_) capability_callback_(capability_context_, status);
        break;
      }
      case VS_EVENT_NEW_INC_CALL:
        if (core_log_) {
          if (ind->presence & VS_IND_CALLER_NAME) {
            // The precision stops the output at 127 characters even if the text has no terminator.
            std::fprintf(core_log_, "\n[VXBR] Remote User Name: %.*s", 127, ind->caller_name.text);
          }
          if (ind->presence & VS_IND_CALLER_ADDRESS) {
            std::fprintf(core_log_, "\n[VXBR] Remote User Address: %d %.*s", ind->caller_address_type, 127,
                         ind->caller_address.text);
          }
        }
        break;
      case VS_EVENT_RECORDING_MEMORY_FULL:
        VXBR_LOG("[VXBR] VSB - Memory full");
        if (error_callback_) error_callback_(error_context_, 5);
        break;
      case VS_EVENT_CAMERA_ZOOM:
        // The value is stored before the event is set, because the waiting thread reads it as soon
        // as it wakes. The brightness and format answers keep the same order.
        zoom_ = ind->zoom;
        if (answer_event_) SetEvent(answer_event_);
        break;
      case VS_EVENT_CAMERA_BRIGHTNESS:
        brightness_ = ind->brightness;
        if (answer_event_) SetEvent(answer_event_);
        break;
      case VS_EVENT_IS_VIDEO_FORMAT_SUPPORTED:
        supported_ = ind->clip_supported == 1 ? 1 : 0;
        // Bit 32 says that the codec field is filled. H.263 is tested first, so a clip with both
        // codec bits set (3) gives `codec_` 1.
        if (ind->clip_presence & 32) {
          if (ind->clip_codec & 1) {
            VXBR_LOG("[VXBR] VS_VIDEO_CODEC_H263");
            codec_ = 1;
          } else if (ind->clip_codec & 2) {
            VXBR_LOG("[VXBR] VS_VIDEO_CODEC_MP4VES");
            codec_ = 0;
          }
        }
        if (answer_event_) SetEvent(answer_event_);
        break;
      default:
        break;
    }
  }
  if (ind->presence & VS_IND_MSG_ID) {
    const uint32_t engine_message = EngineMessageOf(ind->msg_id);
    if (engine_message != 0 && message_callback_) message_callback_(message_context_, engine_message);
  }
  VXBR_LOG("[VXBR] OnEventCallback() END");
  return kOk;
}

HRESULT VSB::OnErrorCallback(const vs_error_ind_st* ind) {
  if (ind == nullptr || error_callback_ == nullptr || error_context_ == nullptr) return kPointer;
  switch (ind->error_id) {
    case 36:
      VXBR_LOG("[VXBR] OnErrorCallback() VS_ERROR_ADDRESS_NOT_PRESENT");
      // Repeats the last start with a null display, which makes `SetDisplayInfo` reuse the stored
      // one.
      if (last_start_live_) {
        StartLive(nullptr);
      } else {
        // `StartPrerecordVideo` assigns `clip_name_` itself, so it is given a separate copy.
        const std::string clip = clip_name_;
        StartPrerecordVideo(clip.c_str(), nullptr);
      }
      break;
    case 45:
      VXBR_LOG("[VXBR] OnErrorCallback() VS_ERROR_FAILURE_IN_SENDING_STOP_MEDIA_RECORD");
      error_callback_(error_context_, 2);
      break;
    case 52:
    case 60:
      VXBR_LOG(ind->error_id == 52 ? "[VXBR] OnErrorCallback() VS_ERROR_UNSUPPORTED_FILE_TYPE"
                                   : "[VXBR] OnErrorCallback() VS_ERROR_CODEC_NOT_SUPPORTED_BY_REMOTE_USER");
      // File type errors (52) are reported as 3 and codec errors (60) as 4. Both also count as a
      // "not supported" answer, so a pending `CheckVideoFormat` ends at once instead of running
      // into its timeout.
      error_callback_(error_context_, ind->error_id == 52 ? 3 : 4);
      supported_ = 0;
      if (answer_event_) SetEvent(answer_event_);
      break;
    default:
      break;
  }
  return kOk;
}

// The core's way back to the bridge; 1 means handled or dropped, 0 refused. `*error` is written
// only for a null message. `header.length` must be the message's true size, because that many
// bytes are copied and `OnVSBMsg` checks its structures against it.
int vs_gui_deliver_msg(vs_core_handle_st* core, const void* message, uint16_t* error) {
  if (message == nullptr) {
    if (error) *error = 1;
    return 0;
  }
  vs_gui_msg_hdr_st header;
  std::memcpy(&header, message, sizeof header);
  auto* bridge = static_cast<VSB*>(vs_port_get_gui_ctx(core));
  if (bridge == nullptr) return 1;
  std::vector<uint8_t> copy(static_cast<const uint8_t*>(message),
                            static_cast<const uint8_t*>(message) + header.length);
  return bridge->OnVSBMsg(copy.data(), copy.size()) == kPointer ? 0 : 1;
}

}  // namespace share::engine
