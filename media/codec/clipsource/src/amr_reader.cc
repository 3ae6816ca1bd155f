#include <new>
#include <string>
#include <vector>

#include "media/codec/clipsource/file_access.h"
#include "media/codec/clipsource/src/audio_readers.h"
#include "media/codec/clipsource/src/log.h"
#include "platform/kernel/text.h"

namespace clipsource {

namespace {

enum Entry { kOpen, kMaxSize, kRead, kClose, kDetails, kTimeForSample, kSampleForTime };

using OpenFn = int (*)(DrAmrFile**, const WCHAR*, const DrFileTable*);
using MaxSizeFn = int (*)(DrAmrFile*);
using ReadFn = int (*)(DrAmrFile*, DrReadRequest*);
using CloseFn = int (*)(DrAmrFile*);
using DetailsFn = int (*)(DrAmrFile*, DrMediaDetails*);
using SampleForTimeFn = int (*)(DrAmrFile*, uint32_t, uint32_t*);

}  // namespace

CZYLAMRRdr::~CZYLAMRRdr() { Close(); }

HRESULT CZYLAMRRdr::Fail(HRESULT result) {
  Close();
  return result;
}

HRESULT CZYLAMRRdr::Open(const WCHAR* name) {
  if (name == nullptr || name[0] == 0) {
    LogLine("Invalid file name!");
    return kErrNotFound;
  }
  Close();
  loader_.reset(new (std::nothrow) CLibraryReader(
      u"amr_reader.dll", "Cannot load amr_reader.dll",
      {"gDrAmrOpenFile", "gDrAmrGetMaxSampleSize", "gDrAmrReadSample", "gDrAmrCloseFile", "gDrAmrGetMediaDetails",
       "gDrAmrGetTimeForSampleNum", "gDrAmrGetSampleNumForTime"},
      &WrapperTable()));
  if (loader_ == nullptr) {
    LogLine("Cannot init the AMR reader");
    return kErrOpenFailed;
  }
  if (!loader_->Initialized()) {
    LogLine("Cannot init the AMR reader functions.");
    return Fail(kErrOpenFailed);
  }
  int result = loader_->Entry<OpenFn>(kOpen)(&file_, name, &WrapperTable());
  if (result != 0 || file_ == nullptr) {
    LogLine("gDrAmrOpenFile() Fail: 0x%X, %s", static_cast<unsigned>(result), platform::ToUtf8(name).c_str());
    file_ = nullptr;
    return Fail(kErrOpenFailed);
  }
  largest_ = static_cast<uint32_t>(loader_->Entry<MaxSizeFn>(kMaxSize)(file_));
  DrMediaDetails details{};
  result = loader_->Entry<DetailsFn>(kDetails)(file_, &details);
  if (result != 0) {
    LogLine("gDrAmrGetMediaDetails() Fail! 0x%X", static_cast<unsigned>(result));
    return Fail(kErrOpenFailed);
  }
  m_info = AVFileInfo{};
  m_info.dwFileType = kFileAmr;
  m_info.dwDuration = details.duration_ms;
  m_info.bReserved8 = 1;
  m_info.bHasAudio = 1;
  m_info.wChannels = 1;
  m_info.wBitsPerSample = 16;
  if (details.codec_id == kDrCodecAmrNb) {
    m_info.dwAudioCodec = kAudioAmrNb;
    m_info.dwSampleRate = 8000;
  } else if (details.codec_id == kDrCodecAmrWb) {
    m_info.dwAudioCodec = kAudioAmrWb;
    m_info.dwSampleRate = 16000;
  } else {
    LogLine("Either AMR nor AWB codec");
    return Fail(kErrOpenFailed);
  }
  frames_ = details.frame_count == 0 ? 1 : details.frame_count;
  ms_per_frame_ = m_info.dwDuration / frames_;
  if (m_info.dwDuration == 0) {
    LogLine("The play duration is less than 0");
    return Fail(kErrOpenFailed);
  }
  return S_OK;
}

HRESULT CZYLAMRRdr::Close() {
  UnpreparePlay();
  if (file_ != nullptr && loader_ != nullptr && loader_->Initialized()) loader_->Entry<CloseFn>(kClose)(file_);
  file_ = nullptr;
  loader_.reset();
  return S_OK;
}

HRESULT CZYLAMRRdr::PreparePlay() { return file_ != nullptr && frames_ != 0 ? S_OK : kErrOpenFailed; }

HRESULT CZYLAMRRdr::UnpreparePlay() { return StopPowerMonitor(); }

HRESULT CZYLAMRRdr::StopPowerMonitor() {
  if (loader_ != nullptr) loader_->StopPowerMonitor();
  return S_OK;
}

HRESULT CZYLAMRRdr::StartPowerMonitor() {
  if (loader_ != nullptr) loader_->StartPowerMonitor();
  return S_OK;
}

HRESULT CZYLAMRRdr::GetAudioSampleCount(uint32_t* count) {
  if (count == nullptr) return kErrOpenFailed;
  *count = frames_;
  return S_OK;
}

HRESULT CZYLAMRRdr::GetAudioMaxSampleSize(uint32_t* size) {
  if (size == nullptr) return kErrOpenFailed;
  *size = largest_;
  return S_OK;
}

HRESULT CZYLAMRRdr::ReadAudioSource(uint32_t index, uint8_t* buffer, uint32_t* length, uint32_t* time_ms) {
  if (file_ == nullptr) {
    LogLine("No AMR Reader!");
    return kErrNotFound;
  }
  if (buffer == nullptr || length == nullptr || time_ms == nullptr) return kErrNotFound;
  if (index == 0) index = 1;
  if (index > frames_) index = frames_;
  DrReadRequest request{index, *length, buffer};
  if (loader_->Entry<ReadFn>(kRead)(file_, &request) != 0) return kErrNotFound;
  *length = request.length;
  // Frame 1 starts the clip: a frame's time is where it begins.
  *time_ms = (index - 1) * ms_per_frame_;
  return S_OK;
}

HRESULT CZYLAMRRdr::GetAudioSampleForTime(uint32_t* time_ms, uint32_t* index) {
  if (time_ms == nullptr || index == nullptr) return kErrOpenFailed;
  if (file_ == nullptr) {
    LogLine("No AMR Reader!");
    return kErrOpenFailed;
  }
  if (*time_ms >= m_info.dwDuration) {
    *index = frames_;
    *time_ms = m_info.dwDuration;
    return S_OK;
  }
  if (*time_ms == 0) {
    *index = 1;
    return S_OK;
  }
  int result = loader_->Entry<SampleForTimeFn>(kSampleForTime)(file_, *time_ms, index);
  if (result != 0) {
    LogLine("gDrAmrGetSampleNumForTime() error. %u", static_cast<unsigned>(result));
    return kErrOpenFailed;
  }
  return S_OK;
}

}  // namespace clipsource
