// The escape table and the overlay requests of MdpDisplay.
#include <cstring>

#include "bsp/bsplib/driver_globals.h"
#include "bsp/display/screenpath/display.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"

namespace screenpath {
namespace {

constexpr ULONG kMinusOne = static_cast<ULONG>(-1);
// Refuses an unknown rotation angle; the power management escapes use kMinusOne for their
// failures.
constexpr ULONG kMinusTwo = static_cast<ULONG>(-2);
constexpr uint32_t kGxVersion = 100;
constexpr ULONG kGxBytes = 132;
constexpr ULONG kRawBytes = 24;
constexpr ULONG kVideoPowerBytes = 12;
constexpr ULONG kPowerCapsBytes = 48;

// Escape buffers belong to the caller and need not be aligned for T, hence the byte copy.
template <typename T>
T Read(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void EscapeWrite(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

bool LcdOn() { return bsp::Load(bsp::Globals().DisplayOnFlag) != 0; }

// The raw window's address as the 32-bit records carry it (its low 32 bits on this host, as in
// the driver globals).
uint32_t Address32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Serves QUERYESCSUPPORT alone; Escape does not consult it. The overlay, refresh, frame-rate and
// key light codes are carried out although the query answers 0 for them, so a new code needs a
// case in Escape, and one here only if it is to be advertised.
bool Supported(uint32_t code) {
  switch (code) {
    case GETVFRAMEPHYSICAL:
    case GETVFRAMELEN:
    case SETPOWERMANAGEMENT:
    case GETPOWERMANAGEMENT:
    case DRVESC_SETSCREENROTATION:
    case DRVESC_GETSCREENROTATION:
    case DRVESC_SET_FLAG_100004:
    case GETGXINFO:
    case GETRAWFRAMEBUFFER:
    case IOCTL_POWER_CAPABILITIES:
    case IOCTL_POWER_GET:
    case IOCTL_POWER_SET:
    case IOCTL_POWER_QUERY:
      return true;
    default:
      return false;
  }
}

// One button as GxInfo writes it: 2 + 2 + 4 + 4 = 12 bytes.
struct GxButton {
  uint16_t portrait, landscape;
  uint32_t x, y;
};
constexpr GxButton kButtons[8] = {
    {38, 37, 130, 270}, {40, 39, 130, 310}, {37, 40, 110, 290}, {39, 38, 150, 290},
    {112, 112, 60, 270}, {113, 113, 200, 270}, {193, 193, 60, 310}, {13, 13, 130, 290},
};

}  // namespace

ULONG MdpDisplay::DrvEscape(ULONG code, ULONG cj_in, const void* in, ULONG cj_out, void* out) {
  // A length without a buffer is a length alone: the buffer is not there.
  const uint8_t* input = static_cast<const uint8_t*>(in);
  uint8_t* output = static_cast<uint8_t*>(out);
  // Nothing is dispatched before start-up has finished, so the handlers below may use tasks_ and
  // primary_ without testing them.
  if (!ready_) return 0;
  return Escape(code, cj_in, input, output ? cj_out : 0, output);
}

ULONG MdpDisplay::Escape(ULONG code, ULONG cj_in, const uint8_t* in, ULONG cj_out, uint8_t* out) {
  // The handlers that read the buffer use this length, which is 0 without a buffer. The raw cj_in
  // is still needed, because the rotation and key light codes carry their value in the length
  // itself.
  const ULONG in_bytes = in ? cj_in : 0;
  switch (code) {
    case QUERYESCSUPPORT:
      return in_bytes >= 4 && Supported(Read<uint32_t>(in)) ? 1 : 0;
    case GETVFRAMEPHYSICAL:
      if (cj_out < 4) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      // This code takes no input; given some, it clears the result and fails.
      if (cj_in != 0) {
        EscapeWrite<uint32_t>(out, 0);
        return 0;
      }
      EscapeWrite<uint32_t>(out, Address32(primary_->Buffer()));
      return 1;
    case GETVFRAMELEN:
      if (cj_out < 4) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      EscapeWrite<uint32_t>(out, static_cast<uint32_t>(mode_.lPitch) * static_cast<uint32_t>(m_nScreenHeight));
      return 1;
    case SETPOWERMANAGEMENT:
      return SetPowerManagement(in_bytes, in);
    case GETPOWERMANAGEMENT:
      return GetPowerManagement(cj_out, out);
    case DRVESC_SETSCREENROTATION:
      // The angle is the input length.
      return SetRotation(static_cast<int>(cj_in)) ? 0 : kMinusTwo;
    case DRVESC_GETSCREENROTATION:
      // The answer is the angle added to 0x700, so angle 4 reads as 0x704.
      if (cj_out >= 4) EscapeWrite<uint32_t>(out, 0x700u | static_cast<uint32_t>(m_iRotate));
      return 0;
    case DRVESC_SET_FLAG_100004:
      return 1;
    case DRVESC_OVERLAY_ENABLE: {
      if (in_bytes < sizeof(OverlayRequest)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      OverlayRequest request;
      std::memcpy(&request, in, sizeof request);
      // Held until the request thread has answered or the wait has run out. Enabling and disabling
      // share one request code and one completion event, so they must run one at a time.
      rex::CritSect guard(&overlay_lock_);
      return OverlayEnable(request);
    }
    case DRVESC_OVERLAY_UPDATE: {
      OverlayRequest request{};
      const bool have = in_bytes >= sizeof request;
      if (have) std::memcpy(&request, in, sizeof request);
      // An update posts nothing to the request thread, so it does without the overlay lock. Layer
      // 2 fails the layer test in OverlayUpdate and leaves just the refresh.
      if (!have) request.layer = 2;  // no layer: only the refresh
      return OverlayUpdate(request);
    }
    case DRVESC_OVERLAY_DISABLE: {
      // No input at all means the whole overlay mode; a description that is present but too short
      // is an error.
      if (in_bytes != 0 && in_bytes < sizeof(OverlayRequest)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      OverlayRequest request{};
      if (in_bytes != 0) std::memcpy(&request, in, sizeof request);
      rex::CritSect guard(&overlay_lock_);
      return OverlayDisable(in_bytes != 0 ? &request : nullptr);
    }
    case IOCTL_AUTO_ADJUST_FPS:
      return AutoAdjustFps(in_bytes, in);
    case DRVESC_REFRESH_100014:
      tasks_->RefreshSchedule(0);
      return 1;
    case GETGXINFO:
      return GxInfo(cj_out, out);
    case GETRAWFRAMEBUFFER:
      return RawFrameBuffer(cj_out, out);
    case DRVESC_SET_KEYLIGHT:
      return SetKeyLight(cj_in != 0);
    case IOCTL_POWER_CAPABILITIES:
    case IOCTL_POWER_GET:
    case IOCTL_POWER_SET:
    case IOCTL_POWER_QUERY:
      return PowerIoctl(code, cj_out, out);
    default:
      return 0;
  }
}

// The record must be 12 bytes by the caller's length and also by its own first word, but the
// failures differ: a short length gives -1 and an error code, a small first word gives 0. The
// state is the word at offset 8, where 1 and 2 both become power setting 1, and 3 and 4 both
// become 4.
ULONG MdpDisplay::SetPowerManagement(ULONG cj_in, const uint8_t* in) {
  if (cj_in < kVideoPowerBytes) {
    platform::DebugPrintf("Invalid parameter to SETPOWERMANAGEMENT\r\n");
    SetLastError(ERROR_INVALID_PARAMETER);
    return kMinusOne;
  }
  if (Read<uint32_t>(in) < kVideoPowerBytes) return 0;
  const uint32_t state = Read<uint32_t>(in + 8);
  if (state == 1 || state == 2) {
    tasks_->SetDisplayPower(1);
    return 1;
  }
  if (state == 3 || state == 4) {
    tasks_->SetDisplayPower(4);
    return 1;
  }
  return kMinusOne;
}

ULONG MdpDisplay::GetPowerManagement(ULONG cj_out, uint8_t* out) {
  if (cj_out < kVideoPowerBytes) {
    platform::DebugPrintf("Invalid parameter to GETPOWERMANAGEMENT\r\n");
    SetLastError(ERROR_INVALID_PARAMETER);
    return kMinusOne;
  }
  EscapeWrite<uint32_t>(out, kVideoPowerBytes);
  EscapeWrite<uint32_t>(out + 4, 0);
  // The power state is folded into two answers: 0 reads as 1 and every other state as 4.
  EscapeWrite<uint32_t>(out + 8, tasks_->PowerState() == 0 ? 1 : 4);
  return 1;
}

ULONG MdpDisplay::GxInfo(ULONG cj_out, uint8_t* out) {
  // The output buffer is input too: its first word must already hold the version the caller
  // expects, or nothing is written.
  if (cj_out < kGxBytes || Read<uint32_t>(out) != kGxVersion) return 0;
  uint8_t record[kGxBytes] = {};
  EscapeWrite<uint32_t>(record, kGxVersion);
  EscapeWrite<uint32_t>(record + 4, Address32(frames_.Raw()));
  EscapeWrite<uint32_t>(record + 8, 480);
  EscapeWrite<uint32_t>(record + 12, 240);
  EscapeWrite<uint32_t>(record + 16, 320);
  EscapeWrite<uint32_t>(record + 20, 16);
  EscapeWrite<uint32_t>(record + 24, 0xA0);
  for (size_t i = 0; i < 8; ++i) {
    // The buttons follow a 28-byte head, and 28 + 8 * 12 = 124, so the last 8 of the 132 bytes
    // stay zero from the initialiser.
    uint8_t* b = record + 28 + i * 12;
    EscapeWrite<uint16_t>(b, kButtons[i].portrait);
    EscapeWrite<uint16_t>(b + 2, kButtons[i].landscape);
    EscapeWrite<uint32_t>(b + 4, kButtons[i].x);
    EscapeWrite<uint32_t>(b + 8, kButtons[i].y);
  }
  std::memcpy(out, record, sizeof record);
  return 1;
}

// The row length agrees with the other fields: 240 pixels of 2 bytes are 480. The fields fill the
// 24 bytes exactly.
ULONG MdpDisplay::RawFrameBuffer(ULONG cj_out, uint8_t* out) {
  if (cj_out < kRawBytes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  EscapeWrite<uint16_t>(out, 1);
  EscapeWrite<uint16_t>(out + 2, 16);
  EscapeWrite<uint32_t>(out + 4, Address32(frames_.Raw()));
  EscapeWrite<uint32_t>(out + 8, 2);
  EscapeWrite<uint32_t>(out + 12, 480);
  EscapeWrite<uint32_t>(out + 16, 240);
  EscapeWrite<uint32_t>(out + 20, 320);
  return 1;
}

ULONG MdpDisplay::AutoAdjustFps(ULONG cj_in, const uint8_t* in) {
  if (cj_in != 4) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  uint32_t& count = bsp::Globals().DisplayPowerLockCount;
  uint32_t now = 0;
  // Non-zero input releases one hold and zero takes one, so inputs 0, 0, 1 leave the count one
  // higher than before.
  if (Read<uint32_t>(in) != 0) {
    // An unmatched release stops at 0: a wrapped count would keep the 25 ms refresh for ever.
    uint32_t seen = __atomic_load_n(&count, __ATOMIC_SEQ_CST);
    do {
      // A failed exchange reloads seen, so the new value is worked out again from the current
      // count. At 0 the loop ends without writing.
      now = seen == 0 ? 0 : seen - 1;
    } while (seen != 0 && !__atomic_compare_exchange_n(&count, &seen, now, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
  } else {
    now = __atomic_add_fetch(&count, 1u, __ATOMIC_SEQ_CST);
  }
  platform::DebugPrintf("IOCTL_AUTO_ADJUST_FPS(%d)...\r\n", static_cast<int>(now));
  return 1;
}

ULONG MdpDisplay::SetKeyLight(bool on) {
  key_light_ = on;
  // Under the refresh lock: the power thread switches the panel holding it.
  rex::CritSect guard(&tasks_->Shared().refresh_lock);
  // Both the global flag and the display tasks must say the panel is on before the light is
  // switched; otherwise the wish goes to RecordKeyLight.
  if (LcdOn() && tasks_->PanelOn()) tasks_->Devices().ThePanel().SetKeyLight(on);
  else tasks_->Devices().ThePanel().RecordKeyLight(on);
  return 1;
}

ULONG MdpDisplay::PowerIoctl(ULONG code, ULONG cj_out, uint8_t* out) {
  if (code == IOCTL_POWER_CAPABILITIES) {
    // DrvEscape turns a missing buffer into length 0, so the length tests here also keep a null
    // pointer from being used.
    if (cj_out != kPowerCapsBytes) return 0;
    std::memset(out, 0, kPowerCapsBytes);
    out[0] = 0x0F;
    return 1;
  }
  if (cj_out != 4) return 0;
  if (code == IOCTL_POWER_GET) {
    EscapeWrite<uint32_t>(out, tasks_->PowerState());
    return 1;
  }
  // Setting and querying read the state from the output buffer, where getting writes it. A query
  // accepts 0 to 4 and changes nothing.
  const uint32_t state = Read<uint32_t>(out);
  if (state > 4) return 0;
  if (code == IOCTL_POWER_QUERY) return 1;
  // State 0 becomes setting 1, state 1 becomes 2, and states 2 to 4 all become 4.
  tasks_->SetDisplayPower(state == 0 ? 1 : state == 1 ? 2 : 4);
  return 1;
}

// A set is followed by a get, so *state comes back as the state the display tasks report, which
// can differ from the one asked for. If the set is refused, *state is left as it was.
bool MdpDisplay::PowerRequest(DWORD code, int* state) {
  if (state == nullptr || !ready_ || (code != IOCTL_POWER_GET && code != IOCTL_POWER_SET)) return false;
  uint8_t word[4];
  EscapeWrite<uint32_t>(word, static_cast<uint32_t>(*state));
  if (code == IOCTL_POWER_SET && PowerIoctl(IOCTL_POWER_SET, 4, word) != 1) return false;
  PowerIoctl(IOCTL_POWER_GET, 4, word);
  *state = static_cast<int>(Read<uint32_t>(word));
  return true;
}

// ---- Overlays ------------------------------------------------------------------------------------

BOOL MdpDisplay::OverlayEnable(const OverlayRequest& request) {
  // Stores the layer's image, posts the request and waits; the request thread then registers that
  // image with the display processor. The caller holds overlay_lock_.
  display::DisplaySharedBlock& shared = tasks_->Shared();
  // The full-screen request and its rectangle are the refresh lock's, which is never taken inside
  // the update-request lock.
  mdp::MdpImage full_screen;
  uint32_t rect_x, rect_y, rect_width, rect_height;
  {
    rex::CritSect refresh(&shared.refresh_lock);
    full_screen = shared.full_screen;
    rect_x = shared.rect_x;
    rect_y = shared.rect_y;
    rect_width = shared.rect_width;
    rect_height = shared.rect_height;
  }
  // Stays held while Post waits, so CarryOut must not take this lock: both sides would then stand
  // still until the time limit.
  rex::CritSect guard(&shared.update_lock);
  if (!LcdOn()) {
    platform::DebugPrintf("Lcm is off, do NOT enable overlay\r\n");
    return FALSE;
  }
  const std::optional<mdp::MdpImage> image = OverlayImage(request);
  if (!image) return FALSE;
  {
    std::lock_guard lock(layer_mu_);
    // The base is described only when the mode is about to start. A second layer joins the base
    // already there, and its key does not change it.
    if (!overlay_mode_) {
      base_image_ = full_screen;
      base_image_.plane0 = display::kFramePhys;
      base_image_.flags = mdp::kFlagKey;
      base_image_.key = request.key;
      base_image_.crop_left = rect_x;
      // Inclusive edges: a rectangle at 0 with width 240 ends at 239.
      base_image_.crop_right = rect_x + rect_width - 1;
      base_image_.crop_top = rect_y;
      base_image_.crop_bottom = rect_y + rect_height - 1;
      base_image_.x = rect_x;
      base_image_.y = rect_y;
      base_image_.line_length = rect_width;
    }
    layers_[request.layer].image = *image;
  }
  const uint32_t code = request.layer == 1 ? 2 : 3;
  if (!Post(code)) return FALSE;
  // OverlayWork skips the layer until this is set, which happens only after the request thread has
  // answered.
  layers_[request.layer].enabled = true;
  return TRUE;
}

ULONG MdpDisplay::OverlayUpdate(const OverlayRequest& request) {
  rex::CritSect guard(&tasks_->Shared().update_lock);
  if (request.layer <= 1) {
    if (const std::optional<mdp::MdpImage> image = OverlayImage(request)) {
      std::lock_guard lock(layer_mu_);
      Layer& layer = layers_[request.layer];
      // The key given on enabling survives; an update replaces the rest of the image.
      const uint32_t key = layer.image.key;
      layer.image = *image;
      layer.image.key = key;
      // The registered image is not touched here. The flag asks OverlayWork to replace it when it
      // next composes.
      layer.changed = true;
    }
  }
  // The refresh is scheduled even when the description was refused, and the escape still returns
  // 1.
  Refresh();
  return 1;
}

// With a description, one layer goes, and the whole mode follows if no other layer is enabled:
// with both on, disabling layer 1 posts 4 and stops; disabling layer 0 next posts 5 and then 1.
// The enabled flags can be tested right after Post because the request thread clears them before
// it signals completion.
BOOL MdpDisplay::OverlayDisable(const OverlayRequest* request) {
  rex::CritSect guard(&tasks_->Shared().update_lock);
  if (request != nullptr) {
    if (request->layer > 1 || !layers_[request->layer].enabled) return FALSE;
    if (!Post(request->layer == 1 ? 4 : 5)) return FALSE;
    if (layers_[0].enabled || layers_[1].enabled) return TRUE;
  }
  if (!overlay_mode_) return request != nullptr ? TRUE : FALSE;
  return Post(1);
}

BOOL MdpDisplay::Post(uint32_t code) {
  // The code is stored before the signal because the thread reads it on waking. There is just this
  // one slot, so the caller must hold overlay_lock_.
  request_code_ = code;
  SetEvent(request_event_);
  return WaitRequestComplete(code);
}

BOOL MdpDisplay::WaitRequestComplete(uint32_t code) {
  const DWORD result = WaitForSingleObject(complete_event_, options_.overlay_wait_ms);
  if (result == WAIT_OBJECT_0) {
    platform::DebugPrintf("WaitRequestComplete(%d) complete!\r\n", static_cast<int>(code));
    return TRUE;
  }
  if (result != WAIT_TIMEOUT) {
    platform::DebugPrintf("WaitRequestComplete(%d) fail! (dwRtn=0x%x)\r\n", static_cast<int>(code),
                          static_cast<unsigned>(result));
    return FALSE;
  }
  platform::DebugPrintf("WaitRequestComplete(%d) timeout!\r\n", static_cast<int>(code));
  rex::CritSect guard(&request_lock_);
  // The thread may have finished between the time-out and taking the lock; that completion is
  // consumed here and counts as success. Otherwise late_ tells the thread to drop its signal,
  // which the next request would mistake for its own.
  if (WaitForSingleObject(complete_event_, 0) == WAIT_OBJECT_0) return TRUE;
  late_ = true;
  return FALSE;
}

bool MdpDisplay::TakeStaleCompletion() { return WaitForSingleObject(complete_event_, 0) == WAIT_OBJECT_0; }

void MdpDisplay::RequestThread() {
  const HANDLE handles[2] = {request_event_, stop_event_};
  for (;;) {
    // If both events are set, the request has the lower index and is carried out first. The stop
    // event stays set and ends the next wait.
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0 + 1) return;
    if (result != WAIT_OBJECT_0) {
      platform::DebugPrintf("Fail to wait the request(%d)!\r\n", static_cast<int>(result));
      continue;
    }
    const uint32_t code = request_code_;
    if (options_.on_request) options_.on_request(code);
    CarryOut(code);
    platform::DebugPrintf("Request(%d) complete!\r\n", static_cast<int>(code));
    // Pairs with the time-out path of WaitRequestComplete. Both decide under this lock, so a
    // completion is either signalled or dropped.
    rex::CritSect guard(&request_lock_);
    if (late_) late_ = false;
    else SetEvent(complete_event_);
  }
}

bool MdpDisplay::RegisterBase() {
  mdp::Mdp* engine = Engine();
  if (engine == nullptr) return false;
  mdp::MdpImage base;
  {
    std::lock_guard lock(layer_mu_);
    // Copied under the lock and registered outside it, so the escapes are not held up by the
    // display processor.
    base = base_image_;
  }
  base_handle_ = engine->RegisterImage(base);
  return base_handle_ != 0;
}

void MdpDisplay::CarryOut(uint32_t code) {
  static const char* const kNames[] = {"", "OVERLAY_DISABLE...\r\n", "OVERLAY_ENABLE_LAYER1...\r\n",
                                       "OVERLAY_ENABLE_LAYER0...\r\n", "OVERLAY_DISABLE_LAYER1...\r\n",
                                       "OVERLAY_DISABLE_LAYER0...\r\n"};
  if (code < 1 || code > 5) return;
  platform::DebugPrintf("%s", kNames[code]);
  mdp::Mdp* engine = Engine();
  if (engine == nullptr) return;
  auto clear = [](Layer& layer) {
    layer.enabled = false;
    layer.changed = false;
    layer.handle = 0;
  };
  switch (code) {
    case 1:
      // The overlay layers and the base go; the cursor (destination 0 too) stays.
      engine->RemoveLayer(0, 0);
      engine->RemoveLayer(0, 1);
      if (base_handle_ != 0) engine->RemoveImage(base_handle_);
      overlay_mode_ = false;
      base_handle_ = 0;
      clear(layers_[0]);
      clear(layers_[1]);
      break;
    case 2:
    case 3: {
      Layer& layer = layers_[code == 2 ? 1 : 0];
      // Enabling a layer that is already registered starts afresh; without this removal the old
      // image would stay behind with its handle lost.
      if (layer.handle != 0) engine->RemoveImage(layer.handle);
      mdp::MdpImage image;
      {
        std::lock_guard lock(layer_mu_);
        image = layer.image;
      }
      layer.handle = engine->RegisterImage(image);
      layer.changed = false;
      // The first layer also brings in the base. The mode is switched on after both registrations,
      // because OverlayWork begins composing as soon as it sees overlay_mode_.
      if (!overlay_mode_) {
        RegisterBase();
        overlay_mode_ = true;
      }
      break;
    }
    case 4:
      // The base and the mode stay, as the other layer may still be shown; OverlayDisable posts
      // code 1 itself when none is left.
      engine->RemoveLayer(0, 1);
      clear(layers_[1]);
      break;
    case 5:
      engine->RemoveLayer(0, 0);
      clear(layers_[0]);
      break;
  }
}

// Returns false outside overlay mode or without a display processor, and true once it has taken
// charge of the frame, even if the base could not be registered.
bool MdpDisplay::OverlayWork() {
  if (!overlay_mode_) return false;
  mdp::Mdp* engine = Engine();
  if (engine == nullptr) return false;
  for (Layer& layer : layers_) {
    if (!layer.enabled) continue;
    mdp::MdpImage image;
    {
      std::lock_guard lock(layer_mu_);
      image = layer.image;
    }
    // An enabled layer with no handle has failed to register, so it is tried again on each
    // composition.
    if (layer.handle == 0) {
      layer.handle = engine->RegisterImage(image);
    } else if (layer.changed.exchange(false)) {
      layer.handle = engine->ReplaceImage(image, layer.handle);
    }
  }
  // A base that could not be registered is tried again here; without it this frame is not
  // composed.
  if (base_handle_ == 0 && !RegisterBase()) return true;
  mdp::MdpImage base;
  {
    std::lock_guard lock(layer_mu_);
    base = base_image_;
  }
  // The layers are brought up to date first, so this one update request, made from the base,
  // composes the frame with their current images.
  tasks_->Shared().last_result = engine->UpdateSync(base);
  return true;
}

}  // namespace screenpath
