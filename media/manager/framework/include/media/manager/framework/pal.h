// The codec-library wrappers: the media manager reaches the camera, the video encoder and
// decoder and the display only through these. Each turns the library's result into the
// framework's: 0 stays 0, anything else becomes -1; wrappers that take a handle return -1 for a
// null handle without calling the library. The combined wrappers undo what they made before
// they return -1.
//
// Threading: no state of their own; they run on their caller's thread (the library serialises
// itself).
#pragma once

#include <cstdint>

#include "media/manager/framework/nal.h"
#include "media/manager/framework/pool.h"
#include "media/manager/framework/vt_api.h"

// The encoded-frame header sits at the first 64-byte boundary at or after a buffer's data
// address, the bitstream 4840 bytes after it; a frame buffer holds 50604 bytes from its data
// address (plus up to 63 of alignment).
inline constexpr uint32_t kPalFrameHeaderRoom = 4840;
inline constexpr uint32_t kPalFrameBufferSize = 50604;
inline constexpr uint32_t kPalMpeg4ConfigMax = 128;

int PAL_LoadCameraLib();
int PAL_ReleaseCameraLib();
int PAL_InitCamera(int outer);  // nonzero: the outer camera (1), zero: the inner one (2)
int PAL_DeInitCamera();
int PAL_BeginCamera(void* display);
int PAL_EndCamera();
int PAL_SetZoom(int level);                  // 0, 1 or 2
int PAL_SetCameraProperty(int id, int value);  // ids 1..5
int PAL_InitCodec(void** out);
int PAL_OpenVideoEncoder(void** out, int rate, int bit_rate, int mode, int setting, void* display);
int PAL_StartVideoEncoder(void* encoder);
int PAL_StopVideoEncoder(void* encoder);
int PAL_CloseVideoEncoder(void* encoder);
int PAL_OpenVideoDecoder(void** out, int codec, int width, int height, void* display);
int PAL_StartVideoDecoder(void* decoder);
int PAL_StopVideoDecoder(void* decoder);
int PAL_CloseVideoDecoder(void* decoder);
int PAL_DecodeVideoPacket(void* decoder, uint8_t* data, int length, int* out1, int* out2);
int PAL_SetMPEG4ConfigInfo(void* decoder, uint8_t* bytes, int length);
int PAL_CreateVideoDisplay(void** out, int mode, unsigned long flags, void* parent);
int PAL_DestroyVideoDisplay(void* display);
int PAL_ShowHideDisplay(void* display, int show);
int PAL_SetMirrorDisplay(void* display, int value);  // mirrors only for exactly 1
int PAL_SetDisplayArea(void* display, int left, int top, int width, int height, uint32_t flags,
                       uint16_t extra);
int PAL_SetMuteVideo(void* display, int mute, const char16_t* image_path);
int PAL_SetSourceSize(int width, int height);
int PAL_DeinitCameraAndCodec(void* codec);
int PAL_InitCodecAndCamera(void** out);
int PAL_Unsupported();  // always -1
int PAL_GetNalContext(NAL_Context** out);

// At most 128 bytes of MPEG-4 VOL configuration for an encoder set-up into `out` (128 bytes).
int PAL_GetMPEG4Config(int rate, int bit_rate, int mode, int setting, void* display, uint8_t* out,
                       uint16_t* length);
// The same with a temporary codec context, outer camera and display, torn down again.
int PAL_ProbeMPEG4Config(int rate, int a, int mode, int b, uint8_t* out, uint16_t* length);
// Encodes one frame into a media buffer whose data address is the frame area (see above).
int PAL_EncodeFrame(void* encoder, MFW_MediaBuffer* buffer, int force_key_frame);
// Parameter 0 is the frame rate (multiplied by 100 in place), 1 the bit rate.
int SetVideoEncodeParams(void* encoder, int id, int* value);
// Ends and de-initialises the camera, then starts `camera` again on `display` with a new output
// size; a failure after the re-initialisation de-initialises it.
int PAL_RestartCamera(void* display, int width, int height, int camera);

// The share icon from HKLM "Software\ZYL\RuzorEzidi\Icon" ("Icon", "Mask", "Top", "Left",
// "StayTime", "Flicker"); -1 when a value is missing, a bitmap cannot be read, or a call fails.
// The pixel buffers are handed to the caller, who gives them back with PAL_ClearShareIcon.
int PAL_SetShareIcon(void* display, uint8_t** icon_pixels, uint8_t** mask_pixels);
int PAL_ClearShareIcon(void* display, uint8_t* icon_pixels, uint8_t* mask_pixels);

// A 24-bit uncompressed bitmap file (device path) as top-down rows of `stride` bytes; with
// `swap` the first and third byte of every pixel change places. -1 for anything else.
int PAL_LoadBitmap(const char16_t* path, bool swap, uint8_t** pixels, uint32_t* width,
                   uint32_t* height, uint32_t* stride);
