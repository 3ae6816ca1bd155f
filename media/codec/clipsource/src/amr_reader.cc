/*
 * Runs the open, read, seek and close shared by the audio-only readers, and adds the AMR reader on
 * top. Open loads the library, opens the file, learns the largest frame, lets the subclass check
 * the header, then fills m_info from the media details. Failures after loading go through Fail,
 * which closes whatever was opened. Library calls go through loader_ with the handle in file_, so
 * the two must be valid together. Frames count from 1, and their times come from one average frame
 * length.
 */
#include <new>
#include <string>
#include <vector>

#include "media/codec/clipsource/file_access.h"
#include "media/codec/clipsource/src/audio_readers.h"
#include "platform/kernel/tick_log.h"
#include "platform/kernel/text.h"

namespace clipsource {

namespace {

const FrameReaderNames kAmrNames{
    u"amr_reader.dll",
    "Cannot load amr_reader.dll",
    {"gDrAmrOpenFile", "gDrAmrGetMaxSampleSize", "gDrAmrReadSample", "gDrAmrCloseFile", "gDrAmrGetMediaDetails",
     "gDrAmrGetTimeForSampleNum", "gDrAmrGetSampleNumForTime"},
    "Cannot init the AMR reader",
    "Cannot init the AMR reader functions.",
    "gDrAmrOpenFile() Fail: 0x%X, %s",
    "gDrAmrGetMediaDetails() Fail! 0x%X",
    "No AMR Reader!",
    "gDrAmrGetSampleNumForTime() error. %u",
    kErrNotFound};

}  // namespace

// Lets Open undo its work and return the code in one statement; Close copes with a half-finished
// open.
HRESULT CFrameFileRdr::Fail(HRESULT result) {
  Close();
  return result;
}

HRESULT CFrameFileRdr::Open(const WCHAR* name) {
  if (name == nullptr || name[0] == 0) {
    platform::DebugTickPrintf("Invalid file name!");
    return kErrNotFound;
  }
  // Reopening a reader first releases the former file and library.
  Close();
  loader_.reset(new (std::nothrow) CLibraryReader(names_.library, names_.load_message, names_.entries, &WrapperTable()));
  if (loader_ == nullptr) {
    platform::DebugTickPrintf("%s", names_.init_message);
    return kErrOpenFailed;
  }
  if (!loader_->Initialized()) {
    platform::DebugTickPrintf("%s", names_.functions_message);
    return Fail(kErrOpenFailed);
  }
  int result = OpenInLibrary(name, &file_);
  if (result != 0 || file_ == nullptr) {
    platform::DebugTickPrintf(names_.open_message, static_cast<unsigned>(result), platform::ToUtf8(name).c_str());
    // Clearing the handle keeps Close from calling LibClose on a file that did not open.
    file_ = nullptr;
    return Fail(kErrOpenFailed);
  }
  // Has to precede AfterOpen, where the AAC reader sizes its header buffer from largest_.
  largest_ = static_cast<uint32_t>(LibMaxSize());
  HRESULT header = AfterOpen();
  if (header != S_OK) return Fail(header);
  DrMediaDetails details{};
  result = LibDetails(&details);
  if (result != 0) {
    platform::DebugTickPrintf(names_.details_message, static_cast<unsigned>(result));
    return Fail(kErrOpenFailed);
  }
  // Cleared before Describe, so fields that the subclass leaves alone read as 0 and not as the
  // last clip's values.
  m_info = AVFileInfo{};
  m_info.dwDuration = details.duration_ms;
  m_info.bReserved8 = 1;
  m_info.bHasAudio = 1;
  m_info.wBitsPerSample = 16;
  if (!Describe(details)) return Fail(kErrOpenFailed);
  // A count of 0 becomes 1, which keeps the division below from dividing by zero.
  frames_ = details.frame_count == 0 ? 1 : details.frame_count;
  // An average in whole milliseconds: 10000 ms over 500 frames gives 20, so frame 3 starts at 40.
  // The remainder is dropped, so 1000 ms over 3 frames gives 333 and the last frame starts at 666.
  ms_per_frame_ = m_info.dwDuration / frames_;
  if (m_info.dwDuration == 0) {
    platform::DebugTickPrintf("The play duration is less than 0");
    return Fail(kErrOpenFailed);
  }
  AfterDescribe();
  return S_OK;
}

// The order matters: monitoring stops first, the subclass drops its data, and the file closes
// while loader_ still exists, since LibClose calls through it. A repeated call finds file_ null
// and skips LibClose.
HRESULT CFrameFileRdr::Close() {
  UnpreparePlay();
  BeforeClose();
  if (file_ != nullptr && loader_ != nullptr && loader_->Initialized()) LibClose();
  file_ = nullptr;
  loader_.reset();
  return S_OK;
}

// frames_ keeps its value after Close, so file_ is what tells an open clip from a closed one.
HRESULT CFrameFileRdr::PreparePlay() { return file_ != nullptr && frames_ != 0 ? S_OK : kErrOpenFailed; }

HRESULT CFrameFileRdr::UnpreparePlay() { return StopPowerMonitor(); }

HRESULT CFrameFileRdr::StopPowerMonitor() {
  if (loader_ != nullptr) loader_->StopPowerMonitor();
  return S_OK;
}

HRESULT CFrameFileRdr::StartPowerMonitor() {
  if (loader_ != nullptr) loader_->StartPowerMonitor();
  return S_OK;
}

HRESULT CFrameFileRdr::GetAudioSampleCount(uint32_t* count) {
  if (count == nullptr) return kErrOpenFailed;
  *count = frames_;
  return S_OK;
}

HRESULT CFrameFileRdr::GetAudioMaxSampleSize(uint32_t* size) {
  if (size == nullptr) return kErrOpenFailed;
  *size = largest_;
  return S_OK;
}

HRESULT CFrameFileRdr::ReadAudioSource(uint32_t index, uint8_t* buffer, uint32_t* length, uint32_t* time_ms) {
  if (file_ == nullptr) {
    platform::DebugTickPrintf("%s", names_.no_reader);
    return names_.read_failure;
  }
  if (buffer == nullptr || length == nullptr || time_ms == nullptr) return names_.read_failure;
  // Out-of-range indices are clamped, not refused: with 500 frames, 0 reads frame 1 and 900 reads
  // frame 500. Reading past the end therefore repeats the last frame, and callers must stop at
  // GetAudioSampleCount.
  if (index == 0) index = 1;
  if (index > frames_) index = frames_;
  // *length goes in as the buffer's size and comes back as the library's length; a failed read
  // leaves it unchanged.
  DrReadRequest request{index, *length, buffer};
  if (LibRead(&request) != 0) return names_.read_failure;
  *length = request.length;
  // Frame 1 starts the clip: a frame's time is where it begins.
  *time_ms = (index - 1) * ms_per_frame_;
  return S_OK;
}

HRESULT CFrameFileRdr::GetAudioSampleForTime(uint32_t* time_ms, uint32_t* index) {
  if (time_ms == nullptr || index == nullptr) return kErrOpenFailed;
  if (file_ == nullptr) {
    platform::DebugTickPrintf("%s", names_.no_reader);
    return kErrOpenFailed;
  }
  // A time at or past the end gives the last frame and is cut to the duration: in a 10000 ms clip,
  // 12000 becomes 10000. Earlier times are left as the caller gave them, not moved to the frame's
  // start.
  if (*time_ms >= m_info.dwDuration) {
    *index = frames_;
    *time_ms = m_info.dwDuration;
    return S_OK;
  }
  if (*time_ms == 0) {
    *index = 1;
    return S_OK;
  }
  int result = LibSampleForTime(*time_ms, index);
  if (result != 0) {
    platform::DebugTickPrintf(names_.time_message, static_cast<unsigned>(result));
    return kErrOpenFailed;
  }
  return S_OK;
}

CZYLAMRRdr::CZYLAMRRdr() : CLibraryFrameRdr(kAmrNames) {}

// Closes while this class's LibClose can still be reached; the base destructor could no longer
// call it.
CZYLAMRRdr::~CZYLAMRRdr() { Close(); }

int CZYLAMRRdr::OpenInLibrary(const WCHAR* name, void** file) {
  DrAmrFile* opened = nullptr;
  int result = loader_->Entry<int (*)(DrAmrFile**, const WCHAR*, const DrFileTable*)>(kEntryOpen)(
      &opened, name, &WrapperTable());
  *file = opened;
  return result;
}

// Channels and rate follow from the codec alone: mono, at 8000 Hz for AMR-NB and 16000 Hz for
// AMR-WB. Any other codec returns false, which makes Open fail.
bool CZYLAMRRdr::Describe(const DrMediaDetails& details) {
  m_info.dwFileType = kFileAmr;
  m_info.wChannels = 1;
  if (details.codec_id == kDrCodecAmrNb) {
    m_info.dwAudioCodec = kAudioAmrNb;
    m_info.dwSampleRate = 8000;
  } else if (details.codec_id == kDrCodecAmrWb) {
    m_info.dwAudioCodec = kAudioAmrWb;
    m_info.dwSampleRate = 16000;
  } else {
    platform::DebugTickPrintf("Either AMR nor AWB codec");
    return false;
  }
  return true;
}

}  // namespace clipsource
