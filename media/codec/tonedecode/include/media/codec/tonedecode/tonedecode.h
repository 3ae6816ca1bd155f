// `Tonedecode`, "ZYL Audio Decode Transform": compressed audio (AAC with SBR, AMR-NB, AMR-WB,
// EVRC, QCELP, RealAudio) in, 16-bit PCM out in blocks of 200 ms, through outside decoder
// libraries loaded by name when an input type is accepted.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/kernel/types.h"
#include "platform/media/media_types.h"
#include "platform/media/wave.h"

namespace tonedecode {

inline constexpr CLSID CLSID_Tonedecode = {0x30F82E17, 0x17B4, 0x4AD7, {0x98, 0x87, 0x2F, 0x9C, 0x24, 0x9B, 0x1C, 0x2F}};
inline constexpr DWORD kMerit = 0x200000;

// The audio subtypes the source filter offers and the decoder accepts.
inline constexpr GUID MEDIASUBTYPE_AacSbr = {0xF7C3456F, 0x1C81, 0x43C1, {0x85, 0xB3, 0x34, 0xD4, 0x30, 0x88, 0x69, 0x01}};
inline constexpr GUID MEDIASUBTYPE_AacSbr2 = {0x366F7D20, 0x54F6, 0x4190, {0xA6, 0x8C, 0x0C, 0xF2, 0x89, 0xAC, 0x64, 0x07}};
inline constexpr GUID MEDIASUBTYPE_AmrNb = {0xD3E73EDD, 0xDEB1, 0x41BE, {0x91, 0x2B, 0xC7, 0x6F, 0xAF, 0xBA, 0x11, 0xCF}};
inline constexpr GUID MEDIASUBTYPE_AmrWb = {0x14039CD0, 0x16D3, 0x496E, {0xA0, 0x40, 0x3A, 0xC3, 0xE1, 0x1F, 0xF3, 0x55}};
inline constexpr GUID MEDIASUBTYPE_Evrc = {0x25CC8C8F, 0xF93B, 0x4480, {0x96, 0x8D, 0xB6, 0x46, 0xB8, 0xBE, 0x29, 0x5C}};
// Accepted as input, but not registered and refused by CheckTransform.
inline constexpr GUID MEDIASUBTYPE_Evrc2 = {0x3B56FD2A, 0x4F73, 0x47BA, {0x94, 0x55, 0xE7, 0xCD, 0xCC, 0x17, 0xC9, 0x28}};
inline constexpr GUID MEDIASUBTYPE_Qcelp = {0x70394030, 0xAC5C, 0x417B, {0xAD, 0x9A, 0x99, 0x8A, 0xAA, 0x65, 0xB9, 0x7C}};
inline constexpr GUID MEDIASUBTYPE_RealAudio = {0xF2818661, 0x8380, 0x40A1, {0xA7, 0xDB, 0x90, 0x2F, 0x76, 0x38, 0xA9, 0x85}};
// The two format types besides FORMAT_WaveFormatEx that the input may carry.
inline constexpr GUID FORMAT_ZylAudio1 = {0x04168D3D, 0x4E38, 0x46A8, {0x88, 0x84, 0xFB, 0xC3, 0x62, 0xA8, 0x27, 0xFD}};
inline constexpr GUID FORMAT_ZylAudio2 = {0xF9C3BFF1, 0x9A02, 0x4A14, {0xA2, 0x25, 0xC7, 0xB0, 0x8D, 0x4F, 0x6E, 0x3B}};

inline constexpr uint32_t AUDDEC_PARAM_SAMPLE_RATE = 0x80000004;
inline constexpr uint32_t AUDDEC_PARAM_CHANNELS = 0x80000005;
inline constexpr uint32_t AUDDEC_PARAM_BITS = 0x80000006;
inline constexpr uint32_t AUDDEC_PARAM_FORMAT = 0x80000007;
inline constexpr uint32_t AUDDEC_PARAM_FRAME_BYTES = 0x80000008;

// What AUDDEC_PARAM_FORMAT answers.
struct AudioDecoderFormat {
  uint32_t sample_rate;
  uint32_t channels;
  uint32_t bits;
  uint32_t block_align;
  uint32_t avg_bytes;
};
static_assert(sizeof(AudioDecoderFormat) == 20);

// One codec's decoder over its outside library.
class CAudioDecoder {
 public:
  virtual ~CAudioDecoder() = default;
  // Loads the library, binds the entries, creates and resets the decoder; closes again on
  // failure.
  virtual bool Open() = 0;
  virtual bool Close() = 0;
  // One frame: *in_length becomes the bytes consumed, *out_length the PCM bytes produced.
  virtual bool Decode(const uint8_t* in, uint32_t* in_length, uint8_t* out, uint32_t* out_length) = 0;
  // `value` points to a u32, or to an AudioDecoderFormat for AUDDEC_PARAM_FORMAT.
  virtual bool GetParam(uint32_t id, void* value) = 0;
  virtual bool AfterCreate() { return true; }
  virtual bool FrameSizeHook() { return true; }

  void SetPreroll(bool preroll) { preroll_ = preroll; }

 protected:
  bool preroll_ = false;
};

// The decoder for an input subtype and its format block (a WAVEFORMATEX and the codec's bytes
// after it); null for a subtype no codec takes or a block the codec refuses.
std::unique_ptr<CAudioDecoder> MakeDecoder(const GUID& subtype, const std::vector<uint8_t>& format);

// The transform: what a CTransformFilter-derived filter adds to its base.
class CAudioDecodeTransform {
 public:
  CAudioDecodeTransform() = default;
  ~CAudioDecodeTransform();
  CAudioDecodeTransform(const CAudioDecodeTransform&) = delete;
  CAudioDecodeTransform& operator=(const CAudioDecodeTransform&) = delete;

  HRESULT CheckInputType(const CMediaType& type);
  HRESULT CheckTransform(const CMediaType& in, const CMediaType& out) const;
  HRESULT GetMediaType(int position, CMediaType* type) const;
  // The allocator's grant (count, size) against what the output needs.
  HRESULT DecideBufferSize(long granted_count, long granted_size, long* wanted_size) const;
  // `out` comes with the input's times, as the base class sets them. S_OK: deliver `out`;
  // S_FALSE: nothing to deliver.
  HRESULT Transform(const CMediaSample& in, CMediaSample* out);
  HRESULT EndFlush();
  // At the end of the stream: the PCM still gathering leaves as a last, shorter block, stamped
  // from the start of the sample whose frame began it. S_FALSE when nothing waits.
  HRESULT Drain(CMediaSample* out);

  const WAVEFORMATEX& OutputFormat() const { return output_format_; }
  uint32_t FrameBytes() const { return frame_bytes_; }
  uint32_t BlockBytes() const { return block_bytes_; }
  uint32_t Fill() const { return fill_; }
  bool HasDecoder() const { return decoder_ != nullptr; }

 private:
  void DropDecoder();
  HRESULT Emit(const CMediaSample& in, CMediaSample* out, uint32_t length, bool own_times);

  std::unique_ptr<CAudioDecoder> decoder_;
  WAVEFORMATEX output_format_{};
  uint32_t frame_bytes_ = 0;
  std::vector<uint8_t> buffer_;
  uint32_t fill_ = 0;
  REFERENCE_TIME block_start_ = 0;
  uint32_t block_bytes_ = 0;
  bool drop_next_ = false;
};

// The object \Windows\Tonedecode.dll makes for CLSID_Tonedecode is a transform filter
// (IBaseFilter); this interface gives the transform's operations to callers without a graph.
inline constexpr IID IID_IAudioDecodeFilter = {0x6C1E2B7A, 0x3F4D, 0x4B21, {0x9E, 0x5A, 0x1D, 0x70, 0x8B, 0x2C, 0x44, 0x19}};
class IAudioDecodeFilter : public IUnknown {
 public:
  virtual HRESULT CheckInputType(const CMediaType& type) = 0;
  virtual HRESULT CheckTransform(const CMediaType& in, const CMediaType& out) = 0;
  virtual HRESULT GetMediaType(int position, CMediaType* type) = 0;
  virtual HRESULT Transform(const CMediaSample& in, CMediaSample* out) = 0;
  virtual HRESULT EndFlush() = 0;

 protected:
  ~IAudioDecodeFilter() = default;
};

}  // namespace tonedecode
