// Library-wide state, the trace facility, the settings and the camera exports.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "media/codec/frameforge/src/internal.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/media/imaging.h"
#include "platform/registry/registry.h"

namespace frameforge {

// Holds the process-wide camera state and runs capture from start to end. VT_InitCodec reads the
// settings and VT_LoadCameraLib resolves the camera entry points; VT_InitCamera and VT_BeginCamera
// fail without them. During capture the camera library hands frames to CameraPreviewCallback,
// which converts, crops, scales and rotates them into the near display's video slot, while
// NearDrawThread draws that display at its frame rate. Locks are taken in the order
// callback_mutex, library mutex, display lock, and the library mutex is released while a thread
// that needs it is joined.
Library& Lib() {
  static Library library;
  return library;
}

// Formats into a 512-byte buffer, so a longer message is cut at 511 characters. The finished text
// is passed on as a %s argument, which keeps percent signs in it from being read as format
// directives.
void Trace(const char* format, ...) {
  char message[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  platform::DebugPrintf("%02u:%02u:%02u.%03u VT: %s", now.wHour, now.wMinute, now.wSecond,
                        now.wMilliseconds, message);
}

// Brackets a scope in the trace with + and - lines. The name pointer is kept for the destructor,
// so it must outlive the scope; the callers here pass string literals.
TraceScope::TraceScope(const char* name) : name_(name) { Trace("+ %s", name_); }
TraceScope::~TraceScope() { Trace("- %s", name_); }

// Handles come back from callers as raw pointers. The set records the addresses of objects that
// still exist, so a stale handle is recognised by its address without reading the memory behind
// it.
void LiveSet::Add(const void* p) {
  std::lock_guard lock(mutex_);
  live_.insert(p);
}
void LiveSet::Remove(const void* p) {
  std::lock_guard lock(mutex_);
  live_.erase(p);
}
// The answer holds only at the moment of the call, because the mutex is released on return. A
// caller that goes on to use the object needs another lock against its removal, as StoreSlot has
// with the display lock.
bool LiveSet::Has(const void* p) const {
  if (p == nullptr) return false;
  std::lock_guard lock(mutex_);
  return live_.count(p) != 0;
}

// Starts each setting at its built-in default and lets a matching registry value replace it. A
// missing key, a missing value or one that is not a four-byte REG_DWORD leaves the default, so the
// function cannot fail. VT_InitCodec calls it, so a registry change has no effect until that runs
// again.
CameraRegSetting ReadSettings() {
  // The row number is the index by which the settings are read elsewhere, so rows must stay in the
  // order of the Setting values. The crop rows must also remain adjacent width and height pairs,
  // because the frame callback computes their index from the zoom level.
  static constexpr struct {
    const char16_t* name;
    uint32_t fallback;
    bool boolean;
  } kValues[kSettingCount] = {
      {u"CamDrvSrcWidth", 320, false},     {u"CamDrvSrcHeight", 240, false},
      {u"EncSrcWidth", 176, false},        {u"EncSrcheight", 144, false},
      {u"DisableMainSensor", 0, true},     {u"DisableZovadUensor", 0, true},
      {u"MainCamSrcWidth", 320, false},    {u"MainCamSrcHeight", 240, false},
      {u"InnerCamSrcWidth", 320, false},   {u"InnerCamSrcHeight", 240, false},
      {u"IsInnerCamHorizontal", 1, true},  {u"IsMainCamHorizontal", 1, true},
      {u"CorpSizeZ1W", 320, false},        {u"CorpSizeZ1H", 240, false},
      {u"CorpSizeZ2W", 320, false},        {u"CorpSizeZ2H", 240, false},
      {u"CorpSizeZ3W", 320, false},        {u"CorpSizeZ3H", 240, false},
      {u"MainRotPortrait", 1, false},      {u"InnerRotPortrait", 1, false},
      {u"MainRotLandScapeL", 1, false},    {u"InnerRotLandScapeL", 1, false},
      {u"MainRotLandScapeR", 1, false},    {u"InnerRotLandScapeR", 1, false},
  };
  CameraRegSetting settings{};
  HKEY key = nullptr;
  const bool open =
      RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\Frameforge", 0, KEY_READ, &key) ==
      ERROR_SUCCESS;
  for (int i = 0; i < kSettingCount; ++i) {
    settings.value[i] = kValues[i].fallback;
    if (!open) continue;
    DWORD type = 0;
    DWORD data = 0;
    // Set anew on every pass because the query overwrites it with the length it found.
    DWORD size = sizeof data;
    if (RegQueryValueEx(key, kValues[i].name, nullptr, &type, reinterpret_cast<BYTE*>(&data),
                        &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof data) {
      // Booleans are reduced to 0 or 1: a stored 5 becomes 1 for IsMainCamHorizontal but stays 5
      // for EncSrcWidth.
      settings.value[i] = kValues[i].boolean ? (data != 0 ? 1 : 0) : data;
    }
  }
  if (open) RegCloseKey(key);
  return settings;
}

namespace {

// The build number: days since 2000 and the hour of the build, folded into 16 bits.
uint16_t BuildNumber() {
  static constexpr const char* kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const char* date = __DATE__;  // "Mmm dd yyyy"
  // The position in the packed month string divided by three gives a month counted from 0: Mar is
  // found at 6 and yields 2.
  const int month = static_cast<int>((std::strstr(kMonths, std::string(date, 3).c_str()) - kMonths) / 3);
  const int day = std::atoi(date + 4);
  const int year = std::atoi(date + 7);
  const int hour = std::atoi(__TIME__);
  // Months count as 31 days and years as 372, so the numbers have gaps. Jan 2 2001 at 03 hours
  // gives (372 + 0 + 2) * 24 + 3 = 8979. The cast keeps the low 16 bits, so the number wraps after
  // a little over seven years.
  return static_cast<uint16_t>(((year - 2000) * 372 + month * 31 + day) * 24 + hour);
}

// Waits on the host clock until `ms` have passed since `start_us` or the camera stops.
void PaceFrame(uint64_t start_us, uint32_t ms) {
  Library& lib = Lib();
  // The predicate reads lib.camera, which this mutex guards. EndCapture clears begun under the
  // same mutex and notifies lib.wake, which ends the wait early.
  std::unique_lock lock(lib.mutex);
  platform::WaitUntil(lock, lib.wake, start_us + uint64_t{ms} * 1000, [&] {
    return lib.camera == nullptr || !lib.camera->begun.load();
  });
}

// The raw camera pointer stays valid because EndCapture joins this thread before TakeCamera frees
// the record. In the same way ForgetNearDisplay ends capture before it clears near_display.
void NearDrawThread(CameraState* camera) {
  TraceScope scope("NearDrawThread");
  while (camera->begun.load()) {
    const uint64_t t0 = platform::MonotonicUs();
    DisplayHandle* display = camera->near_display;
    // CurrentSlot is asked on every pass, so turning mute on switches the picture with the next
    // draw.
    DrawSlot(display, CurrentSlot());
    ++camera->drawn_frames;
    // A stored rate of 0 counts as 1, which avoids a division by zero. A rate of 10 gives 100 ms
    // per frame, measured from before the draw, so drawing time is not added to it.
    const uint32_t fps = std::max<uint32_t>(display->fps.load(), 1);
    PaceFrame(t0, 1000 / fps);
  }
}

// Passes a copy because the camera library takes the value by pointer. A result other than 1 is
// only traced, so a property the camera refuses does not stop VT_BeginCamera.
void SetProperty(Library& lib, int id, int value) {
  int v = value;
  const int result = lib.camera_set(id, &v);
  if (result != 1) {
    Trace("SetCameraProperty failed: PropertyID=0x%X, value=0x%X, nRet=0x%X", id, value, result);
  }
}

// Ends capture: the near drawing thread is joined and the camera library's thread has ended
// when it returns. Called with `lock` held; releases it while joining.
void EndCapture(Library& lib, std::unique_lock<std::mutex>& lock) {
  CameraState* camera = lib.camera.get();
  // Cleared before the wake-up, so that the drawing loop and a frame callback waiting in PaceFrame
  // find the stop when they wake.
  camera->begun = false;
  lib.wake.notify_all();
  // Moving the thread object out under the lock leaves near_draw empty, so a second caller cannot
  // join the same thread.
  std::thread near_draw = std::move(camera->near_draw);
  const CameraEndFn end = lib.camera_end;
  // The drawing thread and the frame callback both take this mutex, so holding it during the join
  // or the camera library's end call could deadlock. The record may be gone when the lock is held
  // again; a caller that still needs lib.camera must test it anew.
  lock.unlock();
  if (near_draw.joinable()) near_draw.join();
  const bool ended = end != nullptr && end() != 0;
  lock.lock();
  if (!ended) Trace("VTAV: Camera End Fail");
}

// Frees the camera record once no frame callback is inside it. The callback lock comes first,
// as in the callback; `lock` (the library lock) is held again on return.
void TakeCamera(Library& lib, std::unique_lock<std::mutex>& lock) {
  // Taking callback_mutex while still holding the library mutex would reverse the callback's order
  // and could deadlock.
  lock.unlock();
  std::lock_guard callback_lock(lib.callback_mutex);
  lock.lock();
  lib.camera.reset();
}

}  // namespace

// Turns one camera frame into the near display's picture. The chroma is rearranged inside the
// caller's buffer, a centred window is scaled to the encode size, and the result is rotated and
// stored. A refused frame leaves the previous picture in the slot.
void CameraPreviewCallback(uint8_t* frame, uint32_t length) {
  Library& lib = Lib();
  if (frame == nullptr || length == 0) {
    // Keeps a camera that delivers empty frames from calling back in a tight loop.
    platform::SleepMs(10);
    return;
  }
  // Held to the end of the function, this lock keeps the record alive after the library mutex is
  // released below, because TakeCamera needs it to free the record.
  std::lock_guard callback_lock(lib.callback_mutex);
  CameraState* camera = nullptr;
  DisplayHandle* display = nullptr;
  CameraRegSetting settings{};
  {
    std::lock_guard lock(lib.mutex);
    if (lib.camera == nullptr || lib.settings == nullptr || !lib.camera->begun.load()) return;
    camera = lib.camera.get();
    // Copied because VT_DeinitCodec can free the settings as soon as the mutex is released.
    settings = *lib.settings;
    display = camera->near_display;
  }
  if (display == nullptr) return;
  const uint64_t t0 = platform::MonotonicUs();
  // Entries 2 and 3 are the source size, 4 and 5 the encode size, as VT_BeginCamera fills them.
  // Odd source sizes are refused below because 4:2:0 halves both directions; a 320x240 frame needs
  // at least 115200 bytes.
  const int sw = camera->attributes[2];
  const int sh = camera->attributes[3];
  // A frame shorter than the configured source is not this camera's: refuse it.
  if (sw <= 0 || sh <= 0 || sw % 2 != 0 || sh % 2 != 0 ||
      length < static_cast<uint32_t>(sw * sh * 3 / 2)) {
    Trace("AVCam : frame of %u bytes does not fit %dx%d", length, sw, sh);
    return;
  }
  if (camera->scratch.size() < static_cast<size_t>(sw * sh / 2)) {
    Trace("AVCam : pBuffer is NULL");
  } else {
    Nv21ToI420InPlace(frame, sw, sh, camera->scratch.data());
  }
  if (camera->yuv.empty()) {
    Trace("AVCam : CameraPreviewCallback g_pYUVtBuf fail");
    return;
  }
  if (camera->scaled.empty()) {
    Trace("AVCam : CameraPreviewCallback g_ptmpBuf fail");
    return;
  }
  int o = 0;
  {
    // VT_SetDisplayArea writes the orientation under this lock. One reading serves the whole
    // frame, so target size and rotation agree even if it changes meanwhile.
    std::lock_guard display_lock(DisplayLock());
    o = display->orientation;
  }
  const bool horizontal =
      settings.value[camera->camera == 1 ? kIsMainCamHorizontal : kIsInnerCamHorizontal] != 0;
  if (o < 0 || o > 2) return;
  // Decides whether the target has the encode size as it stands or with its sides exchanged. With
  // orientation 0 and the default horizontal setting of 1, straight is false, so 176x144 becomes a
  // 144x176 target before rotation.
  const bool straight = (o == 0 && !horizontal) || (o != 0 && horizontal);
  const int ew = camera->attributes[4];
  const int eh = camera->attributes[5];
  const int dw = straight ? ew : eh;
  const int dh = straight ? eh : ew;
  if (dw <= 0 || dh <= 0 || static_cast<size_t>(dw * dh * 3 / 2) > camera->scaled.size()) {
    Trace("AVCam : encode size %dx%d does not fit", dw, dh);
    return;
  }
  // Crop sizes lie in width and height pairs per zoom level, so zoom 1 reads kCropZ1W + 2, the Z2
  // pair. The cap keeps the index inside the three pairs.
  const uint32_t zoom = std::min<uint32_t>(camera->zoom.load(), 2);
  int cw = static_cast<int>(settings.value[kCropZ1W + 2 * zoom]);
  int ch = static_cast<int>(settings.value[kCropZ1H + 2 * zoom]);
  if (!straight) std::swap(cw, ch);
  // The window is centred in the source size taken at begin, and kept inside it.
  const int bw = camera->attributes_at_begin[2];
  const int bh = camera->attributes_at_begin[3];
  // A window larger than the source shrinks to it, and 0 or a value that turns negative as int
  // becomes 2. Source sizes are positive and even, so the upper bound is at least 2, as std::clamp
  // requires. A 160x120 window in a 320x240 source starts at 80,60.
  cw = std::clamp(cw, 2, std::min(bw, sw));
  ch = std::clamp(ch, 2, std::min(bh, sh));
  const int cx = (std::min(bw, sw) - cw) / 2;
  const int cy = (std::min(bh, sh) - ch) / 2;
  const auto src = platform::media::ContiguousYuv(frame, static_cast<uint16_t>(sw),
                                                  static_cast<uint16_t>(sh));
  const auto dst = platform::media::ContiguousYuv(camera->scaled.data(), static_cast<uint16_t>(dw),
                                                  static_cast<uint16_t>(dh));
  if (!platform::media::CroppedScale(src, cx, cy, cw, ch, dst)) {
    Trace("AVCam : crop %dx%d at %d,%d to %dx%d failed", cw, ch, cx, cy, dw, dh);
    return;
  }
  // Row 0 is for camera 1 and row 1 for the other; the column is the display orientation, which
  // the range check above limits to 0, 1 and 2.
  static constexpr Setting kRotation[2][3] = {
      {kMainRotPortrait, kMainRotLandscapeL, kMainRotLandscapeR},
      {kInnerRotPortrait, kInnerRotLandscapeL, kInnerRotLandscapeR}};
  const uint32_t code = settings.value[kRotation[camera->camera == 1 ? 0 : 1][o]];
  RotateI420(camera->scaled.data(), dw, dh, static_cast<int>(code), camera->yuv.data());
  StoreSlot(display, camera->yuv.data(), static_cast<uint32_t>(dw * dh * 3 / 2), SlotKind::kVideo);
  // Waiting here with callback_mutex held slows the camera library to the display's frame rate.
  const uint32_t fps = std::max<uint32_t>(display->fps.load(), 1);
  PaceFrame(t0, 1000 / fps);
}

// Detaches a display that is about to be destroyed; a camera using another display is left alone.
// Capture must end first, because the drawing thread uses near_display on every pass.
void ForgetNearDisplay(DisplayHandle* display) {
  Library& lib = Lib();
  std::unique_lock lock(lib.mutex);
  if (lib.camera == nullptr || lib.camera->near_display != display) return;
  if (lib.camera->begun.load()) EndCapture(lib, lock);
  // EndCapture released the mutex for a while, so the record may be gone by now.
  if (lib.camera != nullptr) lib.camera->near_display = nullptr;
}

}  // namespace frameforge

using namespace frameforge;

// The codec argument is ignored: nothing is written through it, and the state belongs to the
// process, not to a handle.
tagErrorID VT_InitCodec(void** /*codec*/) {
  Library& lib = Lib();
  Trace("Frameforge build %u", BuildNumber());
  std::unique_lock lock(lib.mutex);
  // A camera record left over from an earlier session is freed rather than forgotten, after its
  // capture has ended.
  if (lib.camera != nullptr) {
    if (lib.camera->begun.load()) EndCapture(lib, lock);
    TakeCamera(lib, lock);
  }
  lib.aec = false;
  lib.settings = std::make_unique<CameraRegSetting>(ReadSettings());
  return VT_SUCCESS;
}

// Drops only the settings; a camera record stays until VT_DeInitCamera or the next VT_InitCodec.
// Without settings the frame callback returns before it touches the frame.
tagErrorID VT_DeinitCodec(void* /*codec*/) {
  std::lock_guard lock(Lib().mutex);
  Lib().settings.reset();
  return VT_SUCCESS;
}

tagErrorID VT_EnableAEC(int /*on*/) { return VT_SUCCESS; }

// Loads the camera module under its first name, or the second if that fails. A module already
// loaded is kept, and only the lookups run again.
tagErrorID VT_LoadCameraLib() {
  TraceScope scope("AVD:LoadCamLib");
  Library& lib = Lib();
  std::lock_guard lock(lib.mutex);
  if (lib.camera_module == nullptr) {
    lib.camera_module = LoadLibrary(u"ZYLCamera1.dll");
    if (lib.camera_module == nullptr) lib.camera_module = LoadLibrary(u"ZYLCamera.dll");
  }
  if (lib.camera_module == nullptr) return VT_FAILED;
  lib.camera_init = reinterpret_cast<CameraInitFn>(GetProcAddress(lib.camera_module, "Camera_Init"));
  lib.camera_begin =
      reinterpret_cast<CameraBeginFn>(GetProcAddress(lib.camera_module, "Camera_Begin"));
  lib.camera_end = reinterpret_cast<CameraEndFn>(GetProcAddress(lib.camera_module, "Camera_End"));
  lib.camera_deinit =
      reinterpret_cast<CameraDeinitFn>(GetProcAddress(lib.camera_module, "Camera_Deinit"));
  lib.camera_get =
      reinterpret_cast<CameraGetPropertyFn>(GetProcAddress(lib.camera_module, "Camera_GetProperty"));
  lib.camera_set =
      reinterpret_cast<CameraSetPropertyFn>(GetProcAddress(lib.camera_module, "Camera_SetProperty"));
  const bool all = lib.camera_init != nullptr && lib.camera_begin != nullptr &&
                   lib.camera_end != nullptr && lib.camera_deinit != nullptr &&
                   lib.camera_get != nullptr && lib.camera_set != nullptr;
  // The entry points are set all together or not at all, so testing one pointer, as VT_InitCamera
  // does with camera_init, vouches for the others. The module itself stays loaded.
  if (!all) {
    lib.camera_init = nullptr;
    lib.camera_begin = nullptr;
    lib.camera_end = nullptr;
    lib.camera_deinit = nullptr;
    lib.camera_get = nullptr;
    lib.camera_set = nullptr;
  }
  return all ? VT_SUCCESS : VT_FAILED;
}

// Success is reported even when a camera record keeps the module loaded; to unload it,
// VT_DeInitCamera must come first.
tagErrorID VT_ReleaseCameraLib() {
  TraceScope scope("AVD:FreeLib");
  Library& lib = Lib();
  std::lock_guard lock(lib.mutex);
  // The library's code must stay while a camera record still uses it.
  if (lib.camera_module != nullptr && lib.camera == nullptr) {
    FreeLibrary(lib.camera_module);
    lib.camera_module = nullptr;
    lib.camera_init = nullptr;
    lib.camera_begin = nullptr;
    lib.camera_end = nullptr;
    lib.camera_deinit = nullptr;
    lib.camera_get = nullptr;
    lib.camera_set = nullptr;
  }
  return VT_SUCCESS;
}

// Opens the camera and builds the record with the buffers the frame callback needs. If a record
// exists, the call succeeds and keeps it, even when a different camera number is asked for.
tagErrorID VT_InitCamera(int camera) {
  TraceScope scope("Cam: VT_InitCamera");
  Library& lib = Lib();
  std::lock_guard lock(lib.mutex);
  if (lib.camera != nullptr) {
    Trace("Camera Already Init");
    return VT_SUCCESS;
  }
  if (lib.camera_init == nullptr || lib.settings == nullptr) {
    Trace("Cam: VT_InitCamera Init Fail.");
    return VT_FAILED;
  }
  // Filled in locally and published only at the end, so a failed Camera_Init leaves lib.camera
  // null.
  auto record = std::make_unique<CameraState>();
  int code = camera;
  TraceScope init_scope("AVD:CAMInit");
  if (lib.camera_init(camera, &code) == 0) {
    Trace("Cam: VT_InitCamera Init Fail.");
    return VT_FAILED;
  }
  Trace("Cam: Camera_Init code %d", code);
  record->initialised = true;
  record->camera = static_cast<uint32_t>(camera);
  record->yuv.assign(kSlotBytes, 0);
  record->scaled.assign(kQcifPicture, 0);
  const CameraRegSetting& s = *lib.settings;
  record->scratch.assign(static_cast<size_t>(s.value[kCamDrvSrcWidth]) * s.value[kCamDrvSrcHeight] / 2, 0);
  lib.camera = std::move(record);
  return VT_SUCCESS;
}

// Starts capture into a near display. The attributes, display and frame rate are set before the
// camera starts, since frames can arrive at once; the drawing thread comes last, so a failed start
// leaves no thread behind.
tagErrorID VT_BeginCamera(void* near_display) {
  TraceScope scope("AVD:CamBegin");
  Library& lib = Lib();
  DisplayHandle* display = LiveDisplay(near_display);
  if (display == nullptr) {
    Trace("VDEC: hDisplay is NULL: %d", 0);
    return VT_FAILED;
  }
  std::lock_guard lock(lib.mutex);
  CameraState* camera = lib.camera.get();
  if (camera == nullptr || lib.settings == nullptr || lib.camera_begin == nullptr) {
    return VT_FAILED;
  }
  if (!camera->initialised) {
    Trace("AVCam:Camera dose Not Init");
    return VT_FAILED;
  }
  if (camera->begun.load()) {
    Trace("AVCam:Camera already begin");
    return VT_SUCCESS;
  }
  const CameraRegSetting& s = *lib.settings;
  camera->attributes[0] = 0;
  camera->attributes[1] = 0;
  // Attributes are 16 bits wide, so only the low 16 bits of each setting are kept.
  camera->attributes[2] = static_cast<uint16_t>(s.value[kCamDrvSrcWidth]);
  camera->attributes[3] = static_cast<uint16_t>(s.value[kCamDrvSrcHeight]);
  camera->attributes[4] = static_cast<uint16_t>(s.value[kEncSrcWidth]);
  camera->attributes[5] = static_cast<uint16_t>(s.value[kEncSrcHeight]);
  std::copy(std::begin(camera->attributes), std::end(camera->attributes),
            camera->attributes_at_begin);
  camera->near_display = display;
  SetProperty(lib, 12, 1);
  SetProperty(lib, 9, 4);
  camera->drawn_frames = 0;
  // Each start sets the display to 10 frames per second, replacing a rate set earlier.
  MID_SetDisFPS(display, 10);
  const bool main = camera->camera == 1;
  CameraBeginParams params{};
  params.kind = 2;
  params.source_width = s.value[main ? kMainCamSrcWidth : kInnerCamSrcWidth];
  params.source_height = s.value[main ? kMainCamSrcHeight : kInnerCamSrcHeight];
  // The edges are inclusive: a 320x240 source gives 319 and 239.
  params.crop_right = params.source_width - 1;
  params.crop_bottom = params.source_height - 1;
  const bool horizontal = s.value[main ? kIsMainCamHorizontal : kIsInnerCamHorizontal] != 0;
  // A horizontal camera gets the height first, so 320x240 is passed as 239 and 319, otherwise as
  // 319 and 239.
  const uint32_t first = horizontal ? s.value[kCamDrvSrcHeight] : s.value[kCamDrvSrcWidth];
  const uint32_t second = horizontal ? s.value[kCamDrvSrcWidth] : s.value[kCamDrvSrcHeight];
  params.output_first_minus_1 = first - 1;
  params.output_second_minus_1 = second - 1;
  params.callback = CameraPreviewCallback;
  params.kind_tail = 2;
  // The camera's frames start while this lock is held: the callback waits for it, then sees
  // begun set.
  camera->begun = true;
  if (lib.camera_begin(&params) == 0) {
    // Clearing begun lets a later call try again.
    camera->begun = false;
    Trace("AVCam:Camera begin Fail");
    return VT_FAILED;
  }
  if (!main) {
    const bool mirror = display->mirror;
    // VT_SetMirrorDisplay takes the library lock for the camera state: apply it directly.
    std::lock_guard display_lock(DisplayLock());
    display->mirror = mirror;
    if (display->backend != nullptr) {
      display->backend->mirror = mirror ? 1 : 0;
      display->backend->companion = 0;
    }
  }
  // The thread's loop tests begun at once, so it must already be set here.
  camera->near_draw = std::thread(NearDrawThread, camera);
  return VT_SUCCESS;
}

// Stops frames and drawing but keeps the record, so VT_BeginCamera can start it again without
// VT_InitCamera.
tagErrorID VT_EndCamera() {
  TraceScope scope("AVD:CAMEnd");
  Library& lib = Lib();
  std::unique_lock lock(lib.mutex);
  CameraState* camera = lib.camera.get();
  if (camera == nullptr) return VT_FAILED;
  if (!camera->begun.load()) {
    Trace("AVCam: VT_EndCamera camera dose not begin.");
    return VT_FAILED;
  }
  if (!camera->initialised) {
    Trace("AVCam:Camera dose not init Could not End Camera");
    return VT_FAILED;
  }
  EndCapture(lib, lock);
  return VT_SUCCESS;
}

// Ends capture if it runs, closes the camera and frees the record. A failing Camera_Deinit is only
// traced, and the record is freed all the same.
tagErrorID VT_DeInitCamera() {
  TraceScope scope("AVD:CAMDeinit");
  Library& lib = Lib();
  std::unique_lock lock(lib.mutex);
  if (lib.camera == nullptr) return VT_FAILED;
  if (lib.camera->begun.load()) EndCapture(lib, lock);
  if (lib.camera == nullptr) return VT_FAILED;
  if (!lib.camera->initialised) {
    Trace("MIDCam:camera does not Init");
    return VT_FAILED;
  }
  if (lib.camera_deinit == nullptr || lib.camera_deinit() == 0) Trace("MIDCam: Camera Deinit Fail");
  TakeCamera(lib, lock);
  return VT_SUCCESS;
}

// Reads value as an int before looking at the id, so it must point to one whatever the id. An id
// without a case below is accepted and ignored.
tagErrorID VT_SetCameraParam(tagCAMParam id, void* value) {
  Library& lib = Lib();
  if (value == nullptr) return VT_FAILED;
  const int level = *static_cast<int*>(value);
  std::lock_guard lock(lib.mutex);
  switch (id) {
    // Needs a running capture, because the value goes straight to the camera and is not remembered
    // here.
    case CAM_PARAM_BRIGHTNESS: {
      TraceScope scope("AVD:CAMSetPro");
      CameraState* camera = lib.camera.get();
      if (camera == nullptr || lib.camera_set == nullptr) return VT_FAILED;
      if (!camera->begun.load()) {
        Trace("AVCam:Camera not begin");
        return VT_FAILED;
      }
      if (level < 1 || level > 5) return VT_INVALID_PARAM;
      // Outer camera: 1, 3, 5, 7 and, at the top level, the sensor's maximum 10.
      int v = camera->camera != 1 ? level : (level == 5 ? 10 : 2 * level - 1);
      if (lib.camera_set(5, &v) != 1) {
        Trace("AVCam:Camera set fail");
        return VT_FAILED;
      }
      return VT_SUCCESS;
    }
    case CAM_PARAM_ZOOM: {
      TraceScope scope("Set Cam Param Zoom");
      TraceScope zoom_scope("SetCamZoom");
      if (lib.camera == nullptr) {
        Trace("Camera Veraible is NULL");
        return VT_FAILED;
      }
      if (level < 0 || level > 2) {
        Trace("Zomm[%d] Out of Range", level);
        return VT_INVALID_PARAM;
      }
      // Only stored: the frame callback reads it for its next frame, so zoom can be set before
      // capture begins.
      lib.camera->zoom = static_cast<uint32_t>(level);
      return VT_SUCCESS;
    }
  }
  return VT_SUCCESS;
}

// The camera is checked before the pointer, so a null pointer without a camera gives VT_FAILED,
// not VT_INVALID_PARAM.
tagErrorID VT_GetSrcVideoAttribut(tagSRCVIDATTRIBUT* attributes) {
  Library& lib = Lib();
  std::lock_guard lock(lib.mutex);
  if (lib.camera == nullptr) return VT_FAILED;
  if (attributes == nullptr) return VT_INVALID_PARAM;
  const uint16_t* a = lib.camera->attributes;
  *attributes = tagSRCVIDATTRIBUT{a[0], a[1], a[2], a[3], a[4], a[5]};
  return VT_SUCCESS;
}

// The entries that do nothing and report success.
namespace {
tagErrorID Nothing() { return VT_SUCCESS; }
}  // namespace

tagErrorID VT_GetCameraParam(tagCAMParam, void*) { return Nothing(); }
tagErrorID VT_SetSrcVideoAttribut(tagSRCVIDATTRIBUT*) { return Nothing(); }
tagErrorID VT_GetVideoDecodeParam(void*, int, void*) { return Nothing(); }
tagErrorID VT_SetVideoDecodeParam(void*, int, void*) { return Nothing(); }
tagErrorID VT_SetWndHandleForDispIcon(void*, void*) { return Nothing(); }
tagErrorID VT_StartVideoDecoder(void*) { return Nothing(); }
tagErrorID VT_StopVideoDecoder(void*) { return Nothing(); }
tagErrorID VT_StartVideoEncoder(void*) { return Nothing(); }
tagErrorID VT_StopVideoEncoder(void*) { return Nothing(); }
tagErrorID VT_StartAudioDecoder(void*) { return Nothing(); }
tagErrorID VT_StopAudioDecoder(void*) { return Nothing(); }
