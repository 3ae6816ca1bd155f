// The readers of audio-only files whose frames reach the filter unchanged (AMR, AMR-WB).
#pragma once

#include <memory>

#include "media/codec/clipsource/reader.h"
#include "media/codec/clipsource/src/creader.h"
#include "platform/media/audio_readers.h"

namespace clipsource {

class CZYLAMRRdr : public CZYLAVRdr {
 public:
  ~CZYLAMRRdr() override;
  HRESULT Open(const WCHAR* name) override;
  HRESULT Close() override;
  HRESULT PreparePlay() override;
  HRESULT UnpreparePlay() override;
  HRESULT GetAudioSampleCount(uint32_t* count) override;
  HRESULT GetAudioMaxSampleSize(uint32_t* size) override;
  HRESULT ReadAudioSource(uint32_t index, uint8_t* buffer, uint32_t* length, uint32_t* time_ms) override;
  HRESULT GetAudioSampleForTime(uint32_t* time_ms, uint32_t* index) override;
  HRESULT StopPowerMonitor() override;
  HRESULT StartPowerMonitor() override;

 private:
  HRESULT Fail(HRESULT result);

  DrAmrFile* file_ = nullptr;
  uint32_t largest_ = 0;
  uint32_t frames_ = 0;
  uint32_t ms_per_frame_ = 0;
  std::unique_ptr<CLibraryReader> loader_;
};

}  // namespace clipsource
