// Frameforge (\Windows\Frameforge.dll): the video-telephony codec interface. It gives the media
// manager the camera, H.263 and MPEG-4 encoding and decoding, the near and far video displays
// with overlay icons, and AMR speech to the loudspeaker and from the microphone.
//
// Every export returns a tagErrorID. The library's state (settings, camera, displays, the
// display lock, the drawing objects) is process-wide with one user at a time. Handles are the
// library's records: displays, encoders and decoders are made by their create/open exports and
// freed by the matching destroy/close. A handle that is not live (never made, or freed) counts
// as a null handle.
//
// Threads: the caller's (every export), the camera library's frame-callback thread, the near
// display's drawing thread (started by VT_BeginCamera, joined by VT_EndCamera) and the far
// display's drawing thread (started by VT_OpenVideoDecoder, joined by VT_CloseVideoDecoder).
// Pictures pass between them through the displays' slots under one display lock.
//
// It does not do: the media manager's capture pacing, RTP packetising or jitter buffering.
#pragma once

#include <cstddef>
#include <cstdint>

enum tagErrorID : int32_t {
  VT_SUCCESS = 0,
  VT_FAILED = 1,         // a needed object is missing, a device or codec call failed, no memory
  VT_CREATE_FAILED = 2,  // an AMR codec instance could not be created
  VT_INVALID_PARAM = 3,  // a null pointer argument, a length <= 0, an index or level out of range
};

// ---- context and camera -----------------------------------------------------------------------

enum tagCAMParam : int32_t {
  CAM_PARAM_BRIGHTNESS = 0,  // value: level 1..5
  CAM_PARAM_ZOOM = 1,        // value: level 0..2
};

struct tagSRCVIDATTRIBUT {
  uint16_t x;
  uint16_t y;
  uint16_t source_width;
  uint16_t source_height;
  uint16_t encode_width;
  uint16_t encode_height;
};
static_assert(sizeof(tagSRCVIDATTRIBUT) == 12);

tagErrorID VT_InitCodec(void** codec);
tagErrorID VT_DeinitCodec(void* codec);
tagErrorID VT_EnableAEC(int on);
tagErrorID VT_LoadCameraLib();
tagErrorID VT_ReleaseCameraLib();
tagErrorID VT_InitCamera(int camera);  // 1 outer (main), 2 inner
tagErrorID VT_BeginCamera(void* near_display);
tagErrorID VT_EndCamera();
tagErrorID VT_DeInitCamera();
tagErrorID VT_SetCameraParam(tagCAMParam id, void* value);  // value: int*
tagErrorID VT_GetCameraParam(tagCAMParam id, void* value);
tagErrorID VT_GetSrcVideoAttribut(tagSRCVIDATTRIBUT* attributes);
tagErrorID VT_SetSrcVideoAttribut(tagSRCVIDATTRIBUT* attributes);

// ---- displays ---------------------------------------------------------------------------------

enum tagDisplayMode : int32_t {
  DISP_NEAR = 2,  // the own camera; may be mirrored
  DISP_FAR = 3,   // received video; any other value behaves so too
};

struct tagDisplayArea {
  uint16_t width;
  uint16_t height;
  uint16_t x;
  uint16_t y;
  int32_t orientation;  // 0 portrait, 1 and 2 the two landscape orientations
  int32_t bShow;
};
static_assert(sizeof(tagDisplayArea) == 16);

// An overlay icon: R, G, B bytes per pixel and a mask byte per pixel (non-zero = opaque); y
// counts from 1 (0 also means the top row).
struct tagIconData {
  int32_t width;
  int32_t height;
  const uint8_t* image;
  int32_t image_stride;
  const uint8_t* mask;
  int32_t mask_stride;
  int32_t x;
  int32_t y;
};

// `parent` is the window (HWND) the display's child window is made in.
tagErrorID VT_CreateVideoDisplayEx(void** display, tagDisplayMode mode, unsigned long reserved,
                                   void* parent);
tagErrorID VT_CreateVideoDisplay(void** display, tagDisplayMode mode, unsigned long reserved);
tagErrorID VT_DestroyVideoDisplay(void* display);
tagErrorID VT_ShowHideDisplay(void* display, int show);
tagErrorID VT_SetDisplayArea(void* display, tagDisplayArea* area);
tagErrorID VT_GetDisplayArea(void* display, tagDisplayArea* area);
tagErrorID VT_SetMirrorDisplay(void* display, int on);
// `path`: a PNG image shown in place of the camera; null freezes the current picture.
tagErrorID VT_SetMuteVideo(void* display, int on, const char16_t* path);
tagErrorID VT_CommitIconArray(void* display, int count);
tagErrorID VT_SetIcon(void* display, int index, tagIconData* icon);
tagErrorID VT_SetIconFlick(void* display, int index, int on);
tagErrorID VT_SetIconStayTime(void* display, int index, int seconds);
tagErrorID VT_SetIconShow(void* display, int index, int show);
tagErrorID VT_SetWndHandleForDispIcon(void* display, void* window);
tagErrorID MID_SetDisFPS(void* display, uint32_t fps);
tagErrorID MID_GetDisFPS(void* display, uint32_t* fps);

// ---- video encoder ----------------------------------------------------------------------------

enum : uint32_t { VT_MP4_SP = 1, VT_H263_P0 = 2, VT_H263_P3 = 3 };

struct tagVEncOption {
  uint32_t codec;
  void* display;           // the near display whose pictures are encoded
  uint32_t bit_rate;       // bit/s
  uint32_t frame_rate;     // frames/s x 100
  uint32_t mpeg4_setting;  // handed to the MPEG-4 encoder unchanged
};

enum tagVOPType : int32_t { VT_VOP_I = 1, VT_VOP_P = 2 };
enum : int { VENC_PARAM_FRAMERATE = 0, VENC_PARAM_BITRATE = 1 };

// Accepted and never called.
using VideoEncodeCallback = int (*)(void* instance, unsigned char* bytes, int length, int* table,
                                    int count, tagVOPType type);

tagErrorID VT_OpenVideoEncoder(void** encoder, tagVEncOption* option,
                               VideoEncodeCallback callback);
// `length`: capacity in, bitstream length out. `table` gets packet count + 1 ints.
tagErrorID VT_EncodeVideoPacket(void* encoder, unsigned char* out, int* length, int* table,
                                int* count, int force_intra, tagVOPType* type);
tagErrorID VT_SetVideoEncodeParam(void* encoder, int id, void* value);  // value: int*
tagErrorID VT_GetVideoEncodeParam(void* encoder, int id, void* value);
tagErrorID VT_CloseVideoEncoder(void* encoder);
tagErrorID VT_GetMPEG4ConfigInfo(tagVEncOption* option, unsigned char* out, long* length);
tagErrorID VT_StartVideoEncoder(void* encoder);
tagErrorID VT_StopVideoEncoder(void* encoder);

// ---- video decoder ----------------------------------------------------------------------------

struct tagVideoDecOption {
  uint32_t codec;  // 1 MPEG-4 simple profile, 2 and 3 H.263
  uint16_t width;
  uint16_t height;
  void* display;  // the far display
};

tagErrorID VT_OpenVideoDecoder(void** decoder, tagVideoDecOption* option);
tagErrorID VT_SetMPEG4ConfigInfo(void* decoder, unsigned char* bytes, int length);
// `kind`: 1 intra-sized picture (more than 1024 bytes since the previous), 2 otherwise.
// `done`: 1 once the buffered pictures were decoded, 0 while waiting for more bytes.
tagErrorID VT_DecodeVideoPacket(void* decoder, unsigned char* bytes, int length, int* kind,
                                int* done);
tagErrorID VT_CloseVideoDecoder(void* decoder);
tagErrorID VT_GetVideoDecodeParam(void* decoder, int id, void* value);
tagErrorID VT_SetVideoDecodeParam(void* decoder, int id, void* value);
tagErrorID VT_StartVideoDecoder(void* decoder);
tagErrorID VT_StopVideoDecoder(void* decoder);

// ---- audio ------------------------------------------------------------------------------------

// `format` points to 3 (every call's bytes are one storage-format frame) or another value
// (interface format 2 frames, any number per call).
struct tagAudioDecOption {
  uint32_t reserved;
  const int* format;
};
// `settings` points to three ints: the format as above, the discontinuous-transmission flag,
// and the mode (0 = 4.75 .. 7 = 12.2 kbit/s).
struct tagAudioEncOption {
  uint32_t reserved;
  const int* settings;
};

tagErrorID VT_OpenAudioDecoder(void** decoder, tagAudioDecOption* option);
tagErrorID VT_DecodeAudio(void* decoder, unsigned char* bytes, int* length);
tagErrorID VT_CloseAudioDecoder(void* decoder);
tagErrorID VT_StartAudioDecoder(void* decoder);
tagErrorID VT_StopAudioDecoder(void* decoder);
tagErrorID VT_OpenAudioEncoder(void** encoder, tagAudioEncOption* option);
tagErrorID VT_StartAudioEncoder(void* encoder);
// One 20 ms frame per call; *length: the frame's bytes, 0 when nothing was captured.
tagErrorID VT_EncodeAudio(void* encoder, unsigned char* out, int* length);
tagErrorID VT_StopAudioEncoder(void* encoder);
tagErrorID VT_CloseAudioEncoder(void* encoder);
