// The media reader facade of the source filter: the clip description `AVFileInfo`, the abstract
// reader `CZYLAVRdr` (1-based sample indices, times in milliseconds), content sniffing and the
// reader factory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/kernel/types.h"
#include "platform/media/wave.h"

namespace clipsource {

inline constexpr HRESULT kErrOpenFailed = static_cast<HRESULT>(0xC00D001Du);
inline constexpr HRESULT kErrNotFound = static_cast<HRESULT>(0xC00D11D2u);
inline constexpr HRESULT kErrNoMemory = static_cast<HRESULT>(0xC00D11B0u);
inline constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = static_cast<HRESULT>(0x80040265u);

enum FileType : uint32_t {
  kFileAvi = 1,
  kFileMp4 = 2,
  kFileMidi = 4,
  kFileQcp = 6,
  kFileAmr = 7,
  kFileAac = 8,
  kFileRealMedia = 14,
};

enum AudioCodec : uint32_t {
  kAudioPcm = 1,
  kAudioAac = 3,
  kAudioAmrNb = 4,
  kAudioAmrWb = 5,
  kAudioEvrc = 18,
  kAudioQcelp = 19,
  kAudioRealAudio = 21,
};

#pragma pack(push, 1)
struct AVFileInfo {
  uint32_t dwFileType;
  uint32_t dwDuration;
  uint8_t bReserved8;
  uint8_t bHasAudio;
  uint8_t bHasVideo;
  uint8_t padding;
  uint32_t dwAudioCodec;
  uint32_t dwSampleRate;
  uint16_t wChannels;
  uint16_t wBitsPerSample;
  uint32_t dwVideoCodec;
  uint32_t dwTotalFrames;
  uint16_t wWidth;
  uint16_t wHeight;
};
#pragma pack(pop)
static_assert(sizeof(AVFileInfo) == 36);

// Bytes of the WAVEFORMATEX that GetAudioFormat writes (the record without its tail padding).
inline constexpr size_t kWaveFormatBytes = 18;

// The reader class every container reader derives from; the slots keep their order and their
// names (the video slots as they have always been spelled).
class CZYLAVRdr {
 public:
  CZYLAVRdr() = default;
  virtual ~CZYLAVRdr() = default;
  CZYLAVRdr(const CZYLAVRdr&) = delete;
  CZYLAVRdr& operator=(const CZYLAVRdr&) = delete;

  virtual HRESULT Open(const WCHAR* name) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT GetFileInfo(AVFileInfo* info);
  virtual HRESULT PreparePlay() = 0;
  virtual HRESULT UnpreparePlay() = 0;
  virtual HRESULT GetAudioSampleCount(uint32_t* count) = 0;
  virtual HRESULT GetAudioMaxSampleSize(uint32_t* size) = 0;
  // `format` holds at least kWaveFormatBytes bytes.
  virtual HRESULT GetAudioFormat(uint8_t* format);
  virtual HRESULT ReadAudioSource(uint32_t index, uint8_t* buffer, uint32_t* length, uint32_t* time_ms) = 0;
  virtual HRESULT GetAudioSampleForTime(uint32_t* time_ms, uint32_t* index) = 0;
  virtual uint32_t GetAudioConfigSize() { return 0; }
  virtual HRESULT GetAudioConfig(uint8_t*, uint32_t) { return E_NOTIMPL; }
  virtual HRESULT GetAudioDecoderConfigData(uint8_t*, uint32_t*) { return E_NOTIMPL; }
  virtual HRESULT GetVideoFrameCount(uint32_t*) { return E_NOTIMPL; }
  virtual HRESULT GetVideoMaxSampleSize(uint32_t*) { return E_NOTIMPL; }
  virtual HRESULT GetZovadUize(uint32_t*, uint32_t*) { return E_NOTIMPL; }
  virtual HRESULT ReadZovadUource(uint32_t, uint8_t*, uint32_t*, uint32_t*) { return E_NOTIMPL; }
  virtual HRESULT GetVideoNextKeySample(uint32_t, uint32_t*, uint32_t*, int) { return E_NOTIMPL; }
  virtual HRESULT GetZovadUampleForTime(uint32_t, uint32_t*) { return E_NOTIMPL; }
  virtual HRESULT GetZovadUampleTime(uint32_t, uint32_t*) { return E_NOTIMPL; }
  virtual HRESULT GetVideoKeySampleAtOrBefore(uint32_t, uint32_t*) { return E_NOTIMPL; }
  virtual uint32_t GetVideoConfigSize() { return 0; }
  virtual HRESULT GetVideoConfig(uint8_t*, uint32_t) { return E_NOTIMPL; }
  virtual HRESULT IsVideoKeySample(uint32_t, int*) { return E_NOTIMPL; }
  virtual HRESULT GetVideoDecoderConfigData(uint8_t*, uint32_t*) { return E_NOTIMPL; }
  virtual HRESULT StopPowerMonitor() = 0;
  virtual HRESULT StartPowerMonitor() = 0;
  virtual int HasContentInfo() { return 0; }
  // The entry's length in characters (its text with the terminator into `buffer` when given),
  // -1 when absent.
  virtual int GetContentInfo(uint32_t, WCHAR*) { return -1; }

 protected:
  AVFileInfo m_info{};
};

// What the first bytes of a file say: a container kind, an ID3v2 tag to skip (`next_offset`
// bytes from the offset sniffed at), or nothing known.
struct SniffResult {
  enum Kind { kType, kId3, kUnsupported } kind = kUnsupported;
  uint32_t type = 0;
  uint32_t next_offset = 0;
};
inline constexpr size_t kSniffBytes = 128;
// `bytes` holds the (up to) 128 bytes read; bytes past `length` count as zero.
SniffResult SniffContent(const uint8_t* bytes, size_t length);

// The kind of file `name` (read through the file-source library, ID3v2 tags skipped): 0, or
// 0xC00D11D2 when it cannot be opened or read, 0x80040265 when its kind is unknown.
HRESULT SniffFile(const WCHAR* name, uint32_t* type);

// Opens `name` through the file-source library, sniffs it (skipping ID3v2 tags) and makes the
// reader of its kind, not yet opened. 0 and the reader, or the error code.
HRESULT CreateAVReader(const WCHAR* name, std::unique_ptr<CZYLAVRdr>* reader);

}  // namespace clipsource
