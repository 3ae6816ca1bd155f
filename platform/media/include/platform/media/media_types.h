// Media types and samples as the phone's filters exchange them: the major type, subtype and
// format type with the format block, and a sample's buffer, length, times (100 ns units) and
// marks (preroll, discontinuity, sync point).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/unknown.h"

using REFERENCE_TIME = int64_t;

inline constexpr GUID MEDIATYPE_Audio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MEDIATYPE_Video = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MEDIASUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MEDIASUBTYPE_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID FORMAT_WaveFormatEx = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = static_cast<HRESULT>(0x00040103);

struct CMediaType {
  GUID majortype{};
  GUID subtype{};
  GUID formattype{};
  bool bFixedSizeSamples = false;
  uint32_t lSampleSize = 0;
  std::vector<uint8_t> format;
};

struct CMediaSample {
  uint8_t* data = nullptr;
  long size = 0;    // bytes the buffer holds
  long actual = 0;  // bytes in use
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool times_set = false;
  bool preroll = false;
  bool discontinuity = false;
  bool sync_point = false;
};
