/*
 * Implements the codec library's VT_ entries without camera, codec or display work. An entry
 * formats its arguments as text and passes them to Record, which appends the call to one
 * process-wide log and picks the result. Entries with out parameters then fill them with made-up
 * handles or data, and several keep a copy of the option struct they were given. A test sets
 * results with FailNext, drives the code that calls the library, then reads the log through Calls.
 */
#include "media/manager/framework/vt_recorder.h"

#include <cstdio>
#include <cstring>

namespace mfw::vt {

// Built on the first call, which C++ makes thread-safe for a local static. The reference comes
// back without the mutex held.
Recorder& TheRecorder() {
  static Recorder recorder;
  return recorder;
}

// The encoder's length and packet count and the last_ copies keep their values across a reset.
void Reset() {
  Recorder& r = TheRecorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.calls.clear();
  r.results.clear();
  r.next_vop = VOP_I;
}

std::vector<std::string> Calls() {
  Recorder& r = TheRecorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  // The copy is made under the lock, so the caller can walk it while other threads go on logging.
  return r.calls;
}

// The name must be exactly the string the entry passes to Record, such as "VT_InitCodec". One
// result is held per name, so a second call before the entry runs replaces the first.
void FailNext(const std::string& name, tagErrorID result) {
  Recorder& r = TheRecorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.results[name] = result;
}

}  // namespace mfw::vt

namespace {

// Records "name(args)" and answers the result set for the name (once).
tagErrorID Record(const char* name, const std::string& args = "") {
  // Takes the mutex itself, and std::mutex is not recursive, so an entry must not hold it when
  // calling here.
  mfw::vt::Recorder& r = mfw::vt::TheRecorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Logged before the result is looked up, so a refused call shows in the log too.
  r.calls.push_back(std::string(name) + "(" + args + ")");
  auto it = r.results.find(name);
  if (it == r.results.end()) return VT_SUCCESS;
  const tagErrorID result = it->second;
  // Erasing makes the result one-shot: the next call of the same name succeeds again.
  r.results.erase(it);
  return result;
}

std::string N(long v) { return std::to_string(v); }

// The handle is the address of a string literal: non-null, never freed, and not to be written
// through. Repeated opens through one entry give the same address.
void* Handle(const char* kind) { return const_cast<char*>(kind); }

}  // namespace

tagErrorID VT_LoadCameraLib() { return Record("VT_LoadCameraLib"); }
tagErrorID VT_ReleaseCameraLib() { return Record("VT_ReleaseCameraLib"); }
tagErrorID VT_InitCamera(int camera) { return Record("VT_InitCamera", N(camera)); }
tagErrorID VT_DeInitCamera() { return Record("VT_DeInitCamera"); }
tagErrorID VT_BeginCamera(void* display) { return Record("VT_BeginCamera", display ? "display" : "null"); }
tagErrorID VT_EndCamera() { return Record("VT_EndCamera"); }

tagErrorID VT_SetCameraParam(tagCAMParam id, void* value) {
  std::string args = N(id);
  // The id decides what value points at: an int for zoom, otherwise a tagCameraProperty. Zoom 3
  // logs "VT_SetCameraParam(1,3)"; property 2 set to 5 logs "VT_SetCameraParam(0,2,5)".
  if (id == CAM_PARAM_ZOOM) {
    args += "," + N(*static_cast<int*>(value));
  } else {
    auto* p = static_cast<tagCameraProperty*>(value);
    args += "," + N(p->id) + "," + N(p->value);
  }
  return Record("VT_SetCameraParam", args);
}

tagErrorID VT_SetSrcVideoAttribut(tagSRCVIDATTRIBUT* a) {
  mfw::vt::TheRecorder().last_source = *a;
  return Record("VT_SetSrcVideoAttribut", N(a->source_width) + "x" + N(a->source_height) + "->" +
                                              N(a->output_width) + "x" + N(a->output_height));
}

tagErrorID VT_InitCodec(void** out) {
  const tagErrorID r = Record("VT_InitCodec");
  *out = r == VT_SUCCESS ? Handle("codec") : nullptr;
  return r;
}

tagErrorID VT_DeinitCodec(void*) { return Record("VT_DeinitCodec"); }

tagErrorID VT_OpenVideoEncoder(void** out, tagVEncOption* o, VideoEncodeCallback callback) {
  mfw::vt::TheRecorder().last_encoder_option = *o;
  // The setting is logged before the frame rate, unlike the struct's order. Mode 1, 64000 bit/s,
  // setting 0 and rate 1500 with a display and no callback give
  // "VT_OpenVideoEncoder(1,64000,0,1500,display,null)".
  const tagErrorID r = Record("VT_OpenVideoEncoder", N(o->codec_mode) + "," + N(o->bit_rate) + "," + N(o->setting) +
                                                         "," + N(o->frame_rate_x100) + "," + (o->display ? "display" : "0") +
                                                         (callback ? ",callback" : ",null"));
  *out = r == VT_SUCCESS ? Handle("encoder") : nullptr;
  return r;
}

tagErrorID VT_StartVideoEncoder(void*) { return Record("VT_StartVideoEncoder"); }
tagErrorID VT_StopVideoEncoder(void*) { return Record("VT_StopVideoEncoder"); }

tagErrorID VT_EncodeVideoPacket(void*, unsigned char* out, int* length, int* offsets, int* count,
                                int force, tagVOPType* type) {
  mfw::vt::Recorder& rec = mfw::vt::TheRecorder();
  // On entry *length is the room in out, and it is logged before being overwritten with the size
  // produced. A refused call leaves all outputs untouched.
  const tagErrorID r = Record("VT_EncodeVideoPacket", N(*length) + "," + N(force));
  if (r != VT_SUCCESS) return r;
  const int n = rec.encoded_length < *length ? rec.encoded_length : *length;
  std::memset(out, 0xA5, static_cast<size_t>(n));
  *length = n;
  *count = rec.packet_count;
  // Writes packet_count + 1 offsets, the last being the total length, so the caller's array needs
  // that extra place. With n = 100 and 3 packets they are 0, 33, 66, 100. packet_count is the
  // divisor and must not be 0.
  for (int i = 0; i <= rec.packet_count; ++i) offsets[i] = i * n / rec.packet_count;
  *type = rec.next_vop;
  return r;
}

tagErrorID VT_SetVideoEncodeParam(void*, int id, void* value) {
  return Record("VT_SetVideoEncodeParam", N(id) + "," + N(*static_cast<int*>(value)));
}

tagErrorID VT_GetMPEG4ConfigInfo(tagVEncOption* o, unsigned char* out, long* length) {
  mfw::vt::TheRecorder().last_encoder_option = *o;
  const tagErrorID r = Record("VT_GetMPEG4ConfigInfo", N(*length));
  if (r != VT_SUCCESS) return r;
  static const unsigned char kVol[18] = {0x00, 0x00, 0x01, 0xB0, 0x08, 0x00, 0x00, 0x01, 0xB5,
                                         0x09, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20};
  // A shorter buffer gets only the first bytes: room for 10 copies 10 and sets *length to 10.
  const long n = *length < 18 ? *length : 18;
  std::memcpy(out, kVol, static_cast<size_t>(n));
  *length = n;
  return r;
}

tagErrorID VT_CloseVideoEncoder(void*) { return Record("VT_CloseVideoEncoder"); }

tagErrorID VT_OpenVideoDecoder(void** out, tagVideoDecOption* o) {
  mfw::vt::TheRecorder().last_decoder_option = *o;
  const tagErrorID r = Record("VT_OpenVideoDecoder", N(o->codec) + "," + N(o->width) + "x" + N(o->height));
  *out = r == VT_SUCCESS ? Handle("decoder") : nullptr;
  return r;
}

tagErrorID VT_StartVideoDecoder(void*) { return Record("VT_StartVideoDecoder"); }
tagErrorID VT_StopVideoDecoder(void*) { return Record("VT_StopVideoDecoder"); }

tagErrorID VT_DecodeVideoPacket(void*, unsigned char*, int length, int* out1, int* out2) {
  // Either pointer may be null. Both are written before the result is known, so a refused call
  // sets them as well.
  if (out1) *out1 = 0;
  if (out2) *out2 = 1;
  return Record("VT_DecodeVideoPacket", N(length));
}

tagErrorID VT_SetMPEG4ConfigInfo(void*, unsigned char*, int length) {
  return Record("VT_SetMPEG4ConfigInfo", N(length));
}

tagErrorID VT_CloseVideoDecoder(void*) { return Record("VT_CloseVideoDecoder"); }

tagErrorID VT_CreateVideoDisplayEx(void** out, tagDisplayMode mode, unsigned long flags, void*) {
  const tagErrorID r = Record("VT_CreateVideoDisplayEx", N(mode) + "," + N(static_cast<long>(flags)));
  *out = r == VT_SUCCESS ? Handle("display") : nullptr;
  return r;
}

tagErrorID VT_DestroyVideoDisplay(void*) { return Record("VT_DestroyVideoDisplay"); }

tagErrorID VT_SetDisplayArea(void*, tagDisplayArea* a) {
  // Copied before Record runs, so last_area also reflects a call that is refused.
  mfw::vt::TheRecorder().last_area = *a;
  return Record("VT_SetDisplayArea", N(a->width) + "," + N(a->height) + "," + N(a->left) + "," +
                                         N(a->top) + "," + N(a->flags) + "," + N(a->extra));
}

tagErrorID VT_ShowHideDisplay(void*, int show) { return Record("VT_ShowHideDisplay", N(show)); }
tagErrorID VT_SetMirrorDisplay(void*, int mirror) { return Record("VT_SetMirrorDisplay", N(mirror)); }
tagErrorID VT_SetMuteVideo(void*, int mute, const char16_t*) { return Record("VT_SetMuteVideo", N(mute)); }

tagErrorID VT_SetIcon(void*, int index, tagIconData* icon) {
  // A shallow copy: pixels and mask still point at the caller's memory and are valid only as long
  // as it is.
  mfw::vt::TheRecorder().last_icon = *icon;
  return Record("VT_SetIcon", N(index) + "," + N(icon->width) + "x" + N(icon->height) + "," +
                                  N(icon->left) + "," + N(icon->top));
}

tagErrorID VT_SetIconShow(void*, int index, int show) { return Record("VT_SetIconShow", N(index) + "," + N(show)); }
tagErrorID VT_SetIconStayTime(void*, int index, int time) { return Record("VT_SetIconStayTime", N(index) + "," + N(time)); }
tagErrorID VT_SetIconFlick(void*, int index, int flicker) { return Record("VT_SetIconFlick", N(index) + "," + N(flicker)); }
tagErrorID VT_CommitIconArray(void*, int count) { return Record("VT_CommitIconArray", N(count)); }
