/*
 * Adapts the VT_ camera, codec and display calls to the framework, folding their results into 0 or
 * kFail and checking handles and ranges before many of them. Handles come from the init, open and
 * create functions and are passed back by the caller, as nothing is stored here. PAL_EncodeFrame
 * puts a frame header and bitstream into one media buffer, and PAL_ProbeMPEG4Config sets up a
 * temporary codec, camera and display just to obtain configuration bytes. The share icon functions
 * load bitmaps named in the registry and hand their pixels to the caller until they are cleared.
 */
#include "media/manager/framework/pal.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "media/manager/framework/codes.h"
#include "media/manager/framework/osal.h"
#include "platform/kernel/device.h"
#include "platform/registry/registry.h"

namespace {

int Wrap(tagErrorID result) { return result == VT_SUCCESS ? 0 : mfw::kFail; }

// A mode outside 0 to 3 falls back to 0. The rate is passed on in hundredths, so 15 becomes 1500.
tagVEncOption EncoderOption(int rate, int bit_rate, int mode, int setting, void* display) {
  return {mode >= 0 && mode <= 3 ? mode : 0, display, bit_rate, rate * 100, setting};
}

tagSRCVIDATTRIBUT SourceAttribute(int width, int height) {
  return {0, 0, 352, 288, static_cast<uint16_t>(width), static_cast<uint16_t>(height)};
}

uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

int PAL_LoadCameraLib() { return Wrap(VT_LoadCameraLib()); }
int PAL_ReleaseCameraLib() { return Wrap(VT_ReleaseCameraLib()); }
// Any nonzero argument selects camera 1 and zero selects camera 2. PAL_RestartCamera, by contrast,
// passes its camera number on unchanged.
int PAL_InitCamera(int outer) { return Wrap(VT_InitCamera(outer ? 1 : 2)); }
int PAL_DeInitCamera() { return Wrap(VT_DeInitCamera()); }
int PAL_BeginCamera(void* display) { return Wrap(VT_BeginCamera(display)); }
int PAL_EndCamera() { return Wrap(VT_EndCamera()); }

int PAL_SetZoom(int level) {
  if (level < 0 || level > 2) return mfw::kFail;
  return Wrap(VT_SetCameraParam(CAM_PARAM_ZOOM, &level));
}

int PAL_SetCameraProperty(int id, int value) {
  if (id < 1 || id > 5) return mfw::kFail;
  tagCameraProperty property{id, value};
  return Wrap(VT_SetCameraParam(CAM_PARAM_PROPERTY, &property));
}

int PAL_InitCodec(void** out) {
  if (out == nullptr) return mfw::kFail;
  *out = nullptr;
  return Wrap(VT_InitCodec(out));
}

int PAL_OpenVideoEncoder(void** out, int rate, int bit_rate, int mode, int setting, void* display) {
  if (out == nullptr) return mfw::kFail;
  tagVEncOption option = EncoderOption(rate, bit_rate, mode, setting, display);
  return Wrap(VT_OpenVideoEncoder(out, &option, nullptr));
}

int PAL_StartVideoEncoder(void* e) { return e ? Wrap(VT_StartVideoEncoder(e)) : mfw::kFail; }
int PAL_StopVideoEncoder(void* e) { return e ? Wrap(VT_StopVideoEncoder(e)) : mfw::kFail; }
int PAL_CloseVideoEncoder(void* e) { return e ? Wrap(VT_CloseVideoEncoder(e)) : mfw::kFail; }

int PAL_OpenVideoDecoder(void** out, int codec, int width, int height, void* display) {
  if (out == nullptr) return mfw::kFail;
  tagVideoDecOption option{codec, static_cast<uint16_t>(width), static_cast<uint16_t>(height), display};
  return Wrap(VT_OpenVideoDecoder(out, &option));
}

int PAL_StartVideoDecoder(void* d) { return d ? Wrap(VT_StartVideoDecoder(d)) : mfw::kFail; }
int PAL_StopVideoDecoder(void* d) { return d ? Wrap(VT_StopVideoDecoder(d)) : mfw::kFail; }
int PAL_CloseVideoDecoder(void* d) { return d ? Wrap(VT_CloseVideoDecoder(d)) : mfw::kFail; }

int PAL_DecodeVideoPacket(void* d, uint8_t* data, int length, int* out1, int* out2) {
  return d ? Wrap(VT_DecodeVideoPacket(d, data, length, out1, out2)) : mfw::kFail;
}

int PAL_SetMPEG4ConfigInfo(void* d, uint8_t* bytes, int length) {
  return d ? Wrap(VT_SetMPEG4ConfigInfo(d, bytes, length)) : mfw::kFail;
}

int PAL_CreateVideoDisplay(void** out, int mode, unsigned long flags, void* parent) {
  if (out == nullptr) return mfw::kFail;
  return Wrap(VT_CreateVideoDisplayEx(out, static_cast<tagDisplayMode>(mode), flags, parent));
}

int PAL_DestroyVideoDisplay(void* d) { return d ? Wrap(VT_DestroyVideoDisplay(d)) : mfw::kFail; }
int PAL_ShowHideDisplay(void* d, int show) { return d ? Wrap(VT_ShowHideDisplay(d, show)) : mfw::kFail; }

int PAL_SetMirrorDisplay(void* d, int value) {
  // Only the value 1 turns mirroring on; any other number is passed as 0.
  return d ? Wrap(VT_SetMirrorDisplay(d, value == 1 ? 1 : 0)) : mfw::kFail;
}

int PAL_SetDisplayArea(void* d, int left, int top, int width, int height, uint32_t flags, uint16_t extra) {
  if (d == nullptr) return mfw::kFail;
  // The structure takes size before position, the reverse of the parameter order, and each of
  // these four values is narrowed to 16 bits.
  tagDisplayArea area{static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                      static_cast<uint16_t>(left), static_cast<uint16_t>(top), flags, extra};
  return Wrap(VT_SetDisplayArea(d, &area));
}

int PAL_SetMuteVideo(void* d, int mute, const char16_t* image_path) {
  return d ? Wrap(VT_SetMuteVideo(d, mute, image_path)) : mfw::kFail;
}

int PAL_SetSourceSize(int width, int height) {
  tagSRCVIDATTRIBUT attribute = SourceAttribute(width, height);
  return Wrap(VT_SetSrcVideoAttribut(&attribute));
}

// Shuts down in the reverse order of PAL_InitCodecAndCamera. If the camera does not stop, the
// codec is left as it is.
int PAL_DeinitCameraAndCodec(void* codec) {
  if (VT_DeInitCamera() != VT_SUCCESS) return mfw::kFail;
  return Wrap(VT_DeinitCodec(codec));
}

int PAL_InitCodecAndCamera(void** out) {
  if (out == nullptr) return mfw::kFail;
  if (VT_InitCodec(out) != VT_SUCCESS) return mfw::kFail;
  return Wrap(VT_InitCamera(1));
}

int PAL_Unsupported() { return mfw::kFail; }

int PAL_GetNalContext(NAL_Context** out) { return NAL_GetContext(out); }

int PAL_GetMPEG4Config(int rate, int bit_rate, int mode, int setting, void* display, uint8_t* out,
                       uint16_t* length) {
  if (out == nullptr || length == nullptr) return mfw::kFail;
  tagVEncOption option = EncoderOption(rate, bit_rate, mode, setting, display);
  // The bytes arrive in a local buffer first, so out and length stay unchanged on failure. The
  // caller's buffer should hold kPalMpeg4ConfigMax bytes, the largest size that can be copied.
  unsigned char bytes[kPalMpeg4ConfigMax];
  // Goes in as the capacity of bytes and is read afterwards as the size produced, hence the range
  // check before the copy.
  long n = kPalMpeg4ConfigMax;
  if (VT_GetMPEG4ConfigInfo(&option, bytes, &n) != VT_SUCCESS) return mfw::kFail;
  if (n < 0 || n > static_cast<long>(kPalMpeg4ConfigMax)) return mfw::kFail;
  std::memcpy(out, bytes, static_cast<size_t>(n));
  *length = static_cast<uint16_t>(n);
  return 0;
}

// Each resource is released at the level that acquired it, so display, camera and codec go in
// reverse order whichever step fails. The result stays kFail unless PAL_GetMPEG4Config is reached
// and succeeds.
int PAL_ProbeMPEG4Config(int rate, int a, int mode, int b, uint8_t* out, uint16_t* length) {
  void* codec = nullptr;
  if (VT_InitCodec(&codec) != VT_SUCCESS) return mfw::kFail;
  int result = mfw::kFail;
  if (VT_InitCamera(1) == VT_SUCCESS) {
    void* display = nullptr;
    if (VT_CreateVideoDisplayEx(&display, static_cast<tagDisplayMode>(2), 0, nullptr) == VT_SUCCESS) {
      tagSRCVIDATTRIBUT source = SourceAttribute(176, 144);
      tagDisplayArea area{176, 144, 30, 30, 0, 0};
      if (VT_SetSrcVideoAttribut(&source) == VT_SUCCESS &&
          VT_SetDisplayArea(display, &area) == VT_SUCCESS) {
        result = PAL_GetMPEG4Config(rate, a, mode, b, display, out, length);
      }
      VT_DestroyVideoDisplay(display);
    }
    VT_DeInitCamera();
  }
  VT_DeinitCodec(codec);
  return result;
}

// Needs a buffer of kPalFrameBufferSize bytes at data. The header starts at the first 64-byte
// boundary and the bitstream follows kPalFrameHeaderRoom bytes later; offset in the buffer points
// to the bitstream, not to the header.
int PAL_EncodeFrame(void* encoder, MFW_MediaBuffer* buffer, int force_key_frame) {
  if (encoder == nullptr || buffer == nullptr || buffer->data == nullptr) return mfw::kFail;
  const uintptr_t data = reinterpret_cast<uintptr_t>(buffer->data);
  // Rounds up to a multiple of 64: 0x1010 + 63 = 0x104F, which masks to 0x1040, so 48 bytes are
  // skipped. An aligned address stays where it is.
  const uintptr_t header_address = (data + 63) & ~uintptr_t{63};
  auto* header = reinterpret_cast<uint32_t*>(header_address);
  const uint32_t offset = static_cast<uint32_t>(header_address - data) + kPalFrameHeaderRoom;
  buffer->offset = offset;
  buffer->length = kPalFrameBufferSize - offset;
  // Holds the room left for the bitstream on entry and is taken as the encoded size after the
  // call.
  int length = static_cast<int>(buffer->length);
  int count = 0;
  tagVOPType vop = VOP_P;
  auto* bitstream = reinterpret_cast<unsigned char*>(header_address + kPalFrameHeaderRoom);
  // The encoder receives the address of header word 6, at byte 24, so that word is not filled in
  // below.
  if (VT_EncodeVideoPacket(encoder, bitstream, &length, reinterpret_cast<int*>(header + 6), &count,
                           force_key_frame, &vop) != VT_SUCCESS) {
    return mfw::kFail;
  }
  header[0] = static_cast<uint32_t>(length);
  const uint16_t type = static_cast<uint16_t>(vop);
  // Copies just two bytes, at 4 and 5; bytes 6 and 7 of the header keep their earlier contents.
  std::memcpy(reinterpret_cast<uint8_t*>(header) + 4, &type, sizeof type);
  header[2] = static_cast<uint32_t>(count);
  header[5] = OSAL_Milliseconds();
  buffer->length = static_cast<uint32_t>(length);
  // A forced key frame is flagged as one even if the encoder reports another type.
  buffer->second = vop == VOP_I || force_key_frame ? kMfwKeyFrame : 0;
  return 0;
}

int SetVideoEncodeParams(void* encoder, int id, int* value) {
  if (encoder == nullptr || value == nullptr) return mfw::kFail;
  if (id == 0) {
    MFW_TRACE("Framerate set to %d\n", *value);
    *value *= 100;
  } else if (id == 1) {
    MFW_TRACE("Bitrate set to %d\n", *value);
  }
  return Wrap(VT_SetVideoEncodeParam(encoder, id, value));
}

int PAL_RestartCamera(void* display, int width, int height, int camera) {
  // The results of these two calls are ignored, so a restart also goes ahead when the camera was
  // not running.
  VT_EndCamera();
  VT_DeInitCamera();
  if (VT_InitCamera(camera) != VT_SUCCESS) return mfw::kFail;
  tagSRCVIDATTRIBUT source = SourceAttribute(width, height);
  // The source size is set after the camera is initialised and before it begins. If either step
  // fails, the camera is shut down again.
  if (VT_SetSrcVideoAttribut(&source) != VT_SUCCESS || VT_BeginCamera(display) != VT_SUCCESS) {
    VT_DeInitCamera();
    return mfw::kFail;
  }
  return 0;
}

// Loads an uncompressed 24-bit BMP into a malloc'ed block that the caller must free. The outputs
// are written only on success, and width, height and stride must not be null, since only path and
// pixels are checked.
int PAL_LoadBitmap(const char16_t* path, bool swap, uint8_t** pixels, uint32_t* width,
                   uint32_t* height, uint32_t* stride) {
  if (path == nullptr || pixels == nullptr) return mfw::kFail;
  auto host = platform::Device::Current().MapPath(path);
  if (!host) return mfw::kFail;
  std::ifstream in(*host, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened reads as empty and is turned away here. The 54 bytes cover all
  // header fields read below.
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return mfw::kFail;
  const uint32_t data_offset = ReadLe32(&file[10]);
  const uint32_t info_size = ReadLe32(&file[14]);
  const int32_t w = static_cast<int32_t>(ReadLe32(&file[18]));
  const int32_t h = static_cast<int32_t>(ReadLe32(&file[22]));
  const uint16_t bits = static_cast<uint16_t>(file[28] | file[29] << 8);
  const uint32_t compression = ReadLe32(&file[30]);
  // Negative heights, which BMP uses for top-down images, are refused. The 4096 limit also keeps
  // the 32-bit row calculation from overflowing.
  if (info_size < 40 || bits != 24 || compression != 0 || w <= 0 || h <= 0 || w > 4096 || h > 4096) {
    return mfw::kFail;
  }
  // Rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes, and (15 + 3) & ~3 gives
  // 16. The padding is kept in the result, so callers must step by stride.
  const uint32_t row = (static_cast<uint32_t>(w) * 3 + 3) & ~3u;
  // Computed in 64 bits, because a large data_offset from the file could wrap a 32-bit sum and
  // pass the size check.
  const uint64_t needed = uint64_t{data_offset} + uint64_t{row} * static_cast<uint32_t>(h);
  if (data_offset < 54 || needed > file.size()) return mfw::kFail;
  auto* out = static_cast<uint8_t*>(std::malloc(size_t{row} * static_cast<uint32_t>(h)));
  if (out == nullptr) return mfw::kFail;
  // The file's rows run bottom-up; the icon's run top-down.
  for (int32_t y = 0; y < h; ++y) {
    // With a height of 3, target row 0 is taken from file row 2.
    const uint8_t* source = &file[data_offset + size_t{row} * static_cast<uint32_t>(h - 1 - y)];
    uint8_t* target = out + size_t{row} * static_cast<uint32_t>(y);
    std::memcpy(target, source, row);
    if (swap) {
      // Exchanges the first and third byte of each pixel, turning the file's blue-green-red order
      // into red-green-blue.
      for (int32_t x = 0; x < w; ++x) std::swap(target[3 * x], target[3 * x + 2]);
    }
  }
  *pixels = out;
  *width = static_cast<uint32_t>(w);
  *height = static_cast<uint32_t>(h);
  *stride = row;
  return 0;
}

// Reads and checks all registry values before touching the display, so a missing or wrongly typed
// value changes nothing there. On success the caller owns both pixel blocks and returns them
// through PAL_ClearShareIcon.
int PAL_SetShareIcon(void* display, uint8_t** icon_pixels, uint8_t** mask_pixels) {
  if (display == nullptr || icon_pixels == nullptr || mask_pixels == nullptr) return mfw::kFail;
  const std::u16string key = u"Software\\ZYL\\RuzorEzidi\\Icon";
  HKEY handle = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, 0, &handle) != ERROR_SUCCESS) return mfw::kFail;
  char16_t icon_path[31] = {};
  char16_t mask_path[31] = {};
  DWORD words[4] = {};
  // The order matters: words[0] to words[3] are used below as top, left, stay time and flicker.
  const char16_t* word_names[4] = {u"Top", u"Left", u"StayTime", u"Flicker"};
  bool ok = true;
  for (auto [name, target] : {std::pair{u"Icon", icon_path}, std::pair{u"Mask", mask_path}}) {
    // 60 bytes are 30 characters of the 31 in the zeroed array, so the last one stays zero and
    // ends the string even if the stored value has no terminator.
    DWORD size = 60;  // bytes, the terminator included
    DWORD type = 0;
    ok = ok && RegQueryValueEx(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(target), &size) ==
                   ERROR_SUCCESS && type == REG_SZ;
  }
  for (int i = 0; i < 4 && ok; ++i) {
    DWORD size = sizeof(DWORD);
    DWORD type = 0;
    ok = RegQueryValueEx(handle, word_names[i], nullptr, &type, reinterpret_cast<BYTE*>(&words[i]), &size) ==
             ERROR_SUCCESS && type == REG_DWORD;
  }
  // Closed before ok is tested, so the key is released on both paths.
  RegCloseKey(handle);
  if (!ok) return mfw::kFail;
  if (VT_CommitIconArray(display, 6) != VT_SUCCESS) return mfw::kFail;
  tagIconData icon{};
  uint32_t mask_width = 0, mask_height = 0;
  if (PAL_LoadBitmap(icon_path, true, &icon.pixels, &icon.width, &icon.height, &icon.stride) != 0) {
    return mfw::kFail;
  }
  if (PAL_LoadBitmap(mask_path, false, &icon.mask, &mask_width, &mask_height, &icon.mask_stride) != 0) {
    // The icon's pixels are already loaded at this point and would be lost if only the mask
    // failed.
    std::free(icon.pixels);
    return mfw::kFail;
  }
  icon.top = words[0];
  icon.left = words[1];
  if (VT_SetIcon(display, 1, &icon) != VT_SUCCESS ||
      VT_SetIconStayTime(display, 1, static_cast<int>(words[2])) != VT_SUCCESS ||
      VT_SetIconFlick(display, 1, static_cast<int>(words[3])) != VT_SUCCESS) {
    std::free(icon.pixels);
    std::free(icon.mask);
    return mfw::kFail;
  }
  *icon_pixels = icon.pixels;
  *mask_pixels = icon.mask;
  return 0;
}

int PAL_ClearShareIcon(void* display, uint8_t* icon_pixels, uint8_t* mask_pixels) {
  // The icon is hidden before its pixels are freed. Without a display the result is kFail, but
  // both blocks are still released; null pointers are fine for free.
  const int r = display ? Wrap(VT_SetIconShow(display, 1, 0)) : mfw::kFail;
  std::free(icon_pixels);
  std::free(mask_pixels);
  return r;
}
