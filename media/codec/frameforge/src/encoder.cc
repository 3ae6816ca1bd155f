// Video encoder exports over the outside H.263 and MPEG-4 encoders.
#include <algorithm>
#include <cstring>

#include "media/codec/frameforge/src/internal.h"
#include "platform/kernel/clock.h"
#include "platform/media/video_codecs.h"

namespace frameforge {
namespace {

// State behind one opened encoder. VT_OpenVideoEncoder fills it and registers it in Encoders(),
// the other exports reach it through LiveEncoder, and VT_CloseVideoEncoder unregisters and deletes
// it. The stat_ fields cover only the current reporting window, while frame_number runs for the
// life of the handle.
struct VideoEncoderHandle {
  VideoEncoderObject* instance = nullptr;
  DisplayHandle* display = nullptr;
  uint32_t frame_number = 0;
  uint32_t stat_frames = 0;
  uint64_t stat_bytes = 0;
  uint32_t stat_time = 0;
  int bit_rate = 0;
  int frame_rate = 0;
  uint32_t mpeg4_setting = 0;
  // The picture handed to the encoder, made once per handle.
  std::vector<uint8_t> frame;

  ~VideoEncoderHandle() {
    if (instance != nullptr) instance->release(instance);
  }
};

// A function-local static, so the set is built on first use and shared by every export that takes
// a handle.
LiveSet& Encoders() {
  static LiveSet encoders;
  return encoders;
}

// Turns a caller's opaque pointer into a handle only while it is registered. Null here stands for
// unknown and already closed handles alike, so callers test for it before touching any field.
VideoEncoderHandle* LiveEncoder(void* handle) {
  auto* encoder = static_cast<VideoEncoderHandle*>(handle);
  return Encoders().Has(encoder) ? encoder : nullptr;
}

// The encode size of the camera record; QCIF while no camera record exists.
void EncodeSize(uint32_t* width, uint32_t* height) {
  // The camera record is shared, so its presence check and both reads happen under one lock.
  std::lock_guard lock(Lib().mutex);
  *width = kQcifWidth;
  *height = kQcifHeight;
  if (Lib().camera != nullptr) {
    *width = Lib().camera->attributes[4];
    *height = Lib().camera->attributes[5];
  }
}

// Fills the creation record for MPEG-4; entries not assigned below stay zero. The frame rate
// arrives in hundredths, so 1500 gives 15 in record[2] and 90 in record[4], six seconds' worth of
// frames.
void Mpeg4Record(const tagVEncOption& option, uint32_t record[kEncoderParameterCount]) {
  std::fill_n(record, kEncoderParameterCount, 0u);
  uint32_t width = 0;
  uint32_t height = 0;
  EncodeSize(&width, &height);
  const uint32_t fps = option.frame_rate / 100;
  // Height comes before width in this record.
  record[0] = height;
  record[1] = width;
  record[2] = fps;
  record[3] = option.bit_rate;
  record[4] = 6 * fps;
  record[5] = 1;
  record[6] = 0;
  record[7] = 1;
  record[8] = 1;
  record[11] = 2;
  record[12] = 31;
  record[13] = 1;
  record[14] = option.mpeg4_setting;
  Trace("GOV Length[%d]", static_cast<int>(record[4]));
}

// Same layout as Mpeg4Record, but the size is fixed at QCIF whatever the camera record says.
void H263Record(const tagVEncOption& option, uint32_t record[kEncoderParameterCount]) {
  std::fill_n(record, kEncoderParameterCount, 0u);
  const uint32_t fps = option.frame_rate / 100;
  record[0] = kQcifHeight;
  record[1] = kQcifWidth;
  record[2] = fps;
  record[3] = option.bit_rate;
  record[4] = 6 * fps;
  record[5] = 1;
  record[6] = 1;
  record[7] = 1;
  record[8] = 1;
  record[11] = 1;
  record[12] = 15;
  // The limit is inclusive: 64000 selects 10, 64001 selects 45.
  record[13] = option.bit_rate <= 64000 ? 10 : 45;
}

void Statistics(VideoEncoderHandle* e) {
  const uint32_t now = platform::TickCount();
  // Unsigned subtraction stays correct when the tick counter wraps between the two readings.
  const uint32_t elapsed = now - e->stat_time;
  if (elapsed <= 4999) return;
  // At least 5 here because of the early return, so the divisions below cannot hit zero. With 75
  // frames in 5200 ms, s is 5 and the trace shows 15 FPS.
  const uint32_t s = elapsed / 1000;
  Trace("Encode FPS[%d] Frames[%d] BitRate[%d] Data[%d]", static_cast<int>(e->stat_frames / s),
        static_cast<int>(e->stat_frames), static_cast<int>(e->stat_bytes * 8 / 1024 / s),
        static_cast<int>(e->stat_bytes));
  e->stat_frames = 0;
  e->stat_bytes = 0;
  e->stat_time = now;
}

}  // namespace
}  // namespace frameforge

using namespace frameforge;

// Builds the handle in a unique_ptr, so each early return frees it, and gives it to the caller
// only once the encoder exists and the handle is registered.
tagErrorID VT_OpenVideoEncoder(void** out, tagVEncOption* option, VideoEncodeCallback /*cb*/) {
  if (out == nullptr || option == nullptr) return VT_INVALID_PARAM;
  auto e = std::make_unique<VideoEncoderHandle>();
  e->bit_rate = static_cast<int>(option->bit_rate);
  e->mpeg4_setting = option->mpeg4_setting;
  e->frame_rate = static_cast<int>(option->frame_rate / 100);
  e->display = LiveDisplay(option->display);
  if (e->display != nullptr) MID_SetDisFPS(e->display, static_cast<uint32_t>(e->frame_rate));
  Trace("VideoEnc Set FPS[%d] BitRate[%d]", e->frame_rate, e->bit_rate);
  if (e->frame_rate <= 1) {
    Trace("VENC: FrameRate less than 1");
    e->frame_rate = 1;
  }
  // The downgrade is written into the caller's option, which therefore shows the codec really
  // used.
  if (option->codec == VT_H263_P3) {
    Trace("VENC: H263 Video Encoder dose not support H.263 P3. Force Video Encoder Setting to H.263 P0");
    option->codec = VT_H263_P0;
  }
  uint32_t record[kEncoderParameterCount];
  // Starts as a failure, so a codec that matches neither branch is refused below.
  int created = 1;
  if (option->codec == VT_MP4_SP) {
    Trace("VENC: Open VT_MP4_SP");
    Mpeg4Record(*option, record);
    created = gCreateMPEG4VideoEncoder(&e->instance, record);
  } else if (option->codec == VT_H263_P0) {
    Trace("VENC: Open  VT_H263_P0");
    H263Record(*option, record);
    created = gCreateH263VideoEncoder(&e->instance, record);
  }
  if (created != 0 || e->instance == nullptr) {
    // A handle without an encoder could only ever report failures: refuse the open instead.
    e->instance = nullptr;
    Trace("VENC: Open Video Encoder Fail");
    *out = nullptr;
    return VT_FAILED;
  }
  e->instance->set_parameter(e->instance, 5, 1);
  e->instance->set_parameter(e->instance, 57, 1);
  {
    std::lock_guard lock(Lib().mutex);
    // The camera's near display, when there is one, replaces the display named in the option, and
    // pictures are then read from it.
    if (Lib().camera != nullptr && Lib().camera->near_display != nullptr) {
      e->display = Lib().camera->near_display;
    }
  }
  Trace("VENC:Open Video Encoder SUCCESS");
  e->frame.assign(kSlotBytes, 0);
  e->stat_time = platform::TickCount();
  Encoders().Add(e.get());
  *out = e.release();
  return VT_SUCCESS;
}

// Encodes the current display picture into out. *length is the buffer capacity on entry and the
// encoded size afterwards. VT_SUCCESS alone does not mean data was produced: a missing picture and
// an encoder error both return it with *count at 0.
tagErrorID VT_EncodeVideoPacket(void* handle, unsigned char* out, int* length, int* table,
                                int* count, int force_intra, tagVOPType* type) {
  VideoEncoderHandle* e = LiveEncoder(handle);
  auto no_packets = [&] {
    if (count != nullptr) *count = 0;
  };
  if (e == nullptr) {
    Trace("VENC: HANDLE is NULL");
    no_packets();
    return VT_FAILED;
  }
  if (out == nullptr) {
    Trace("VENC: BitStream Buffer is NULL");
    no_packets();
    return VT_INVALID_PARAM;
  }
  if (length == nullptr || *length <= 0) {
    Trace("VENC: Encode Packet Buffer Length Incorrect.");
    no_packets();
    return VT_INVALID_PARAM;
  }
  if (e->instance == nullptr || e->frame.empty()) {
    Trace("VENC: Buffer or Data is NULL");
    return VT_FAILED;
  }
  const uint32_t picture =
      CopySlot(e->display, e->frame.data(), static_cast<uint32_t>(e->frame.size()), CurrentSlot());
  // No picture is available yet, which is not an error; *length keeps the caller's value, so
  // *count is what tells.
  if (picture == 0) {
    no_packets();
    return VT_SUCCESS;
  }
  // Matches neither type tested below, so *type is left alone unless the encoder reports 0 or 1.
  int vop = -1;
  const int result = e->instance->encode(e->instance, e->frame.data(), static_cast<int>(picture),
                                         static_cast<int>(e->frame_number), force_intra, out,
                                         length, &vop);
  if (result != 0) {
    Trace("VENC: Video Encode Error[%x]", static_cast<unsigned>(result));
    no_packets();
    *length = 0;
  } else {
    int packets = 0;
    e->instance->get_parameter(e->instance, kVencPacketCount, &packets, sizeof packets);
    if (count != nullptr) *count = packets;
    // The table takes one entry more than there are packets: 3 packets fill 4 ints, and even 0
    // packets fill one. The caller's array must have room for that.
    if (table != nullptr && packets >= 0) {
      e->instance->get_parameter(e->instance, kVencPacketTable, table,
                                 static_cast<int>((packets + 1) * sizeof(int)));
    }
    if (type != nullptr && vop == 0) *type = VT_VOP_I;
    if (type != nullptr && vop == 1) *type = VT_VOP_P;
    // Advances only on success, so the picture after a failed one is encoded under the same
    // number.
    ++e->frame_number;
    ++e->stat_frames;
    e->stat_bytes += static_cast<uint64_t>(*length);
  }
  Statistics(e);
  return VT_SUCCESS;
}

tagErrorID VT_SetVideoEncodeParam(void* handle, int id, void* value) {
  VideoEncoderHandle* e = LiveEncoder(handle);
  if (e == nullptr || value == nullptr) return VT_INVALID_PARAM;
  // Read before the id is examined, so value must point to a readable int even for ids that are
  // ignored.
  const int v = *static_cast<int*>(value);
  if (id == VENC_PARAM_FRAMERATE) {
    // Converts hundredths to whole frames and clamps to 1..30: 1500 gives 15, 150 gives 1, 4500
    // gives 30.
    const int fps = v / 100 < 2 ? 1 : (v / 100 < 30 ? v / 100 : 30);
    Trace("VEnc: SetFrameRate = %d After Chk = %d", v, fps);
    // The encoder must accept the value before the handle records it, so VT_GetVideoEncodeParam
    // keeps reporting the old rate after a refusal.
    if (e->instance == nullptr || e->instance->set_parameter(e->instance, kVencFrameRate, fps) != 0) {
      return VT_FAILED;
    }
    e->frame_rate = fps;
    if (e->display != nullptr) MID_SetDisFPS(e->display, static_cast<uint32_t>(fps));
    return VT_SUCCESS;
  }
  if (id == VENC_PARAM_BITRATE) {
    // Clamps to 16000..384000, so a request for 500000 becomes 384000.
    const int rate = v <= 16000 ? 16000 : (v < 384000 ? v : 384000);
    Trace("VEnc: SetBitRate = %d After Chk = %d", v, rate);
    if (e->instance == nullptr || e->instance->set_parameter(e->instance, kVencBitRate, rate) != 0) {
      return VT_FAILED;
    }
    e->bit_rate = rate;
    return VT_SUCCESS;
  }
  return VT_SUCCESS;
}

// Reports the stored, clamped values. The frame rate comes back in whole frames, so setting 1500
// reads back as 15. An unknown id succeeds and leaves *value unchanged.
tagErrorID VT_GetVideoEncodeParam(void* handle, int id, void* value) {
  VideoEncoderHandle* e = LiveEncoder(handle);
  if (e == nullptr || value == nullptr) return VT_INVALID_PARAM;
  if (id == VENC_PARAM_FRAMERATE) *static_cast<int*>(value) = e->frame_rate;
  if (id == VENC_PARAM_BITRATE) *static_cast<int*>(value) = e->bit_rate;
  return VT_SUCCESS;
}

tagErrorID VT_CloseVideoEncoder(void* handle) {
  VideoEncoderHandle* e = LiveEncoder(handle);
  if (e == nullptr) return VT_SUCCESS;
  // Unregistered before deletion, so LiveEncoder stops finding the pointer before its memory goes;
  // closing the same handle again then just returns success.
  Encoders().Remove(e);
  delete e;
  return VT_SUCCESS;
}

// Creates a temporary encoder just to read its configuration bytes, and needs no open handle. The
// caller's option is switched to VT_MP4_SP on the way.
tagErrorID VT_GetMPEG4ConfigInfo(tagVEncOption* option, unsigned char* out, long* length) {
  auto fail = [&] {
    Trace("AV:MPEGEnc GetConfig Fail");
    if (length != nullptr) *length = 0;
    return VT_FAILED;
  };
  if (option == nullptr || out == nullptr || length == nullptr) return fail();
  option->codec = VT_MP4_SP;
  uint32_t record[kEncoderParameterCount];
  Mpeg4Record(*option, record);
  VideoEncoderObject* instance = nullptr;
  if (gCreateMPEG4VideoEncoder(&instance, record) != 0 || instance == nullptr) return fail();
  int config = 0;
  bool ok = instance->get_parameter(instance, kVencConfigLength, &config, sizeof config) == 0 &&
            config > 0;
  // A buffer that is too small skips the copy but still succeeds with the needed size: for a
  // 40-byte configuration and *length of 20, out is untouched and *length becomes 40. Callers must
  // compare the two.
  if (ok && config <= *length) {
    ok = instance->get_parameter(instance, kVencConfigBytes, out, config) == 0;
  }
  // Released before the result is checked, so failure and success both free the temporary encoder.
  instance->release(instance);
  if (!ok) return fail();
  *length = config;
  return VT_SUCCESS;
}
