// The clip-information component \Windows\ClipInfo.dll ({46E80774-C70A-4C94-99DA-8F1F468914DB}):
// what an MP4/3GP clip holds (picture size, duration, whether it has audio and video) and its
// first picture at a given size, read through mp4_reader.dll and the device's file access.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/kernel/types.h"

namespace platform::media {

inline constexpr CLSID CLSID_ClipInfo = {0x46E80774, 0xC70A, 0x4C94, {0x99, 0xDA, 0x8F, 0x1F, 0x46, 0x89, 0x14, 0xDB}};
inline constexpr IID IID_IClipInfo = {0x5A138CD9, 0x3884, 0x4A91, {0x81, 0x1F, 0x9A, 0x61, 0x5B, 0xC9, 0x8A, 0x97}};

// Words of the clip record.
enum ClipInfoWord { kClipRecordBytes = 0, kClipWidth = 1, kClipHeight = 2, kClipDurationMs = 3, kClipHasAudio = 4,
                    kClipHasVideo = 5 };

class IClipInfo : public IUnknown {
 public:
  // The first four methods are kept for the maker's use: E_NOTIMPL.
  virtual HRESULT Reserved1() = 0;
  virtual HRESULT Reserved2() = 0;
  virtual HRESULT Reserved3() = 0;
  virtual HRESULT Reserved4() = 0;
  // The first picture of the clip scaled to *width x *height (both even), as RGB565 rows of
  // ((width x 16 + 31) / 32) x 4 bytes, top row first, into `pixels`; without `pixels` only
  // *bits_per_pixel (16) is reported.
  virtual HRESULT GetFirstFrame(const WCHAR* path, uint8_t* pixels, int* width, int* height,
                                int* bits_per_pixel) = 0;
  // Six words (ClipInfoWord): 24, width, height, duration in ms, audio present, video present.
  virtual HRESULT GetClipInfo(const WCHAR* path, uint32_t* record) = 0;

 protected:
  ~IClipInfo() = default;
};

}  // namespace platform::media
