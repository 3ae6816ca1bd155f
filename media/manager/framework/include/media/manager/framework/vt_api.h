// The codec interface library's entries that the codec-library wrappers (pal.h) call, with the
// records they pass. Every entry returns a tagErrorID: 0 is success; the wrappers turn anything
// else into -1 and rely on nothing more of it.
//
// The framework links these by name. Until the codec interface library is part of the build,
// the recording stand-in (vt_recorder.h) provides them.
#pragma once

#include <cstdint>

enum tagErrorID : int { VT_SUCCESS = 0, VT_FAILED = 1, VT_CREATE_FAILED = 2, VT_INVALID_PARAM = 3 };
enum tagCAMParam : int { CAM_PARAM_PROPERTY = 0, CAM_PARAM_ZOOM = 1 };
enum tagVOPType : int { VOP_P = 0, VOP_I = 1 };
// Enumerations and the callback type as the library declares them, so that the entries link by
// their decorated names.
enum tagDisplayMode : int {};
using VideoEncodeCallback = int (*)(void* instance, unsigned char* bytes, int length, int* table,
                                    int count, tagVOPType type);

struct tagVEncOption {
  int codec_mode;  // 0..3
  void* display;   // the near display whose pictures are encoded
  int bit_rate;    // bit/s
  int frame_rate_x100;
  int setting;     // handed to the MPEG-4 encoder unchanged
};

struct tagVideoDecOption {
  int codec;  // 1 MPEG-4, 2 H.263
  uint16_t width;
  uint16_t height;
  void* display;  // the far display the pictures go to
};

struct tagSRCVIDATTRIBUT {
  uint16_t x, y;
  uint16_t source_width, source_height;  // 352 x 288, the camera's capture size
  uint16_t output_width, output_height;
};

// The library's order: size first, then the position.
struct tagDisplayArea {
  uint16_t width, height, left, top;
  uint32_t flags;  // orientation
  uint32_t extra;  // shown
};

struct tagIconData {
  uint32_t width, height;
  uint8_t* pixels;
  uint32_t stride;
  uint8_t* mask;
  uint32_t mask_stride;
  uint32_t left, top;
};

struct tagCameraProperty {
  int id;
  int value;
};

tagErrorID VT_LoadCameraLib();
tagErrorID VT_ReleaseCameraLib();
tagErrorID VT_InitCamera(int camera);
tagErrorID VT_DeInitCamera();
tagErrorID VT_BeginCamera(void* display);
tagErrorID VT_EndCamera();
tagErrorID VT_SetCameraParam(tagCAMParam id, void* value);
tagErrorID VT_SetSrcVideoAttribut(tagSRCVIDATTRIBUT* attribute);
tagErrorID VT_InitCodec(void** out);
tagErrorID VT_DeinitCodec(void* codec);
tagErrorID VT_OpenVideoEncoder(void** out, tagVEncOption* option, VideoEncodeCallback frame_callback);
tagErrorID VT_StartVideoEncoder(void* encoder);
tagErrorID VT_StopVideoEncoder(void* encoder);
tagErrorID VT_EncodeVideoPacket(void* encoder, unsigned char* out, int* length, int* packet_offsets,
                                int* packet_count, int force_key_frame, tagVOPType* type);
tagErrorID VT_SetVideoEncodeParam(void* encoder, int id, void* value);
tagErrorID VT_GetMPEG4ConfigInfo(tagVEncOption* option, unsigned char* out, long* length);
tagErrorID VT_CloseVideoEncoder(void* encoder);
tagErrorID VT_OpenVideoDecoder(void** out, tagVideoDecOption* option);
tagErrorID VT_StartVideoDecoder(void* decoder);
tagErrorID VT_StopVideoDecoder(void* decoder);
tagErrorID VT_DecodeVideoPacket(void* decoder, unsigned char* data, int length, int* out1, int* out2);
tagErrorID VT_SetMPEG4ConfigInfo(void* decoder, unsigned char* bytes, int length);
tagErrorID VT_CloseVideoDecoder(void* decoder);
tagErrorID VT_CreateVideoDisplayEx(void** out, tagDisplayMode mode, unsigned long flags, void* parent);
tagErrorID VT_DestroyVideoDisplay(void* display);
tagErrorID VT_SetDisplayArea(void* display, tagDisplayArea* area);
tagErrorID VT_ShowHideDisplay(void* display, int show);
tagErrorID VT_SetMirrorDisplay(void* display, int mirror);
tagErrorID VT_SetMuteVideo(void* display, int mute, const char16_t* image_path);
tagErrorID VT_SetIcon(void* display, int index, tagIconData* icon);
tagErrorID VT_SetIconShow(void* display, int index, int show);
tagErrorID VT_SetIconStayTime(void* display, int index, int time);
tagErrorID VT_SetIconFlick(void* display, int index, int flicker);
tagErrorID VT_CommitIconArray(void* display, int count);
