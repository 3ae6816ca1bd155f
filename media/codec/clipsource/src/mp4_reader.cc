// The MP4/3GP reader over mp4_reader.dll: the first audio and the first video track, their codec
// codes, the decoder configuration blocks the source filter appends to its media types, and
// the clip's 3GPP asset texts.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "media/codec/clipsource/src/mp4_reader.h"

#include "media/codec/clipsource/file_access.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/kernel/tick_log.h"
#include "platform/media/video_codecs.h"

namespace clipsource {

namespace {

using platform::DebugTickPrintf;

// These values index the loader's resolved functions, so their order must match kMp4Entries
// exactly: kOpen is 0 for "gOpenMP4File", kDecoderCfg is 17 for "gGetDecoderCfg". A new entry has
// to go into both lists at the same place.
enum Mp4Entry {
  kOpen, kCloseFile, kMovieInfo, kNumTracks, kTrackInfo, kTrackIds, kOpenSession, kCloseSession, kMaxSize,
  kTotalSamples, kRead, kTimeOfSample, kSampleForTime, kIsSync, kNextSync, kRemainingSync, kReadChunk, kDecoderCfg,
};

// The loader is unusable if one of these is missing, so a function the library may lack does not
// belong here; InitID3Info looks its own up through OptionalEntry.
const std::vector<const char*> kMp4Entries = {
    "gOpenMP4File",       "gCloseMP4File",         "gGetMovieInfo",          "gGetNumTraks",
    "gGetMediaTrackInfo", "gGetTrakIds",           "gOpenTrakSession",       "gCloseTrakSession",
    "gGetMaxSampleSize",  "gGetTotalSamplesInTrak", "gReadSample",           "gGetTimeOfSampleNum",
    "gGetSampleNumForTime", "gIsSyncPoint",        "gGetNextSyncPoint",      "gGetRemainingSyncSampleCnt",
    "gReadChunk",         "gGetDecoderCfg"};

// Hands the library the guarded wrappers, so its file access obeys the power and card checks. The
// table is static, so its address stays valid for as long as a movie is open.
const Mp4FileTable& Mp4Table() {
  static const Mp4FileTable table{ClipFileOpen, ClipFileSeek, ClipFileRead, ClipFileClose};
  return table;
}

using OpenFn = int (*)(Mp4Movie**, const WCHAR*, const Mp4FileTable*);
using MovieFn = int (*)(Mp4Movie*);
using MovieInfoFn = int (*)(Mp4Movie*, Mp4MovieRecord**);
using TrackInfoFn = int (*)(Mp4Movie*, uint32_t, Mp4TrackRecord**);
using TrackIdsFn = int (*)(Mp4Movie*, uint32_t, uint32_t*, uint32_t*);
using OpenSessionFn = int (*)(Mp4Movie*, Mp4Session**, uint32_t);
using SessionFn = int (*)(Mp4Session*);
using SessionCountFn = int (*)(Mp4Session*, uint32_t*);
using ReadFn = int (*)(Mp4Session*, Mp4SampleRequest*);
using TimeOfSampleFn = int (*)(Mp4Session*, uint32_t, uint32_t*);
using SampleForTimeFn = int (*)(Mp4Session*, uint32_t*, uint32_t*);
using IsSyncFn = int (*)(Mp4Session*, uint32_t, int*);
using NextSyncFn = int (*)(Mp4Session*, uint32_t*, int);
using DecoderCfgFn = int (*)(Mp4Movie*, uint32_t, Mp4DecoderRecord**);
using StreamInfoFn = int (*)(const uint8_t*, int, VideoStreamInfo*);

}  // namespace

CZYLMP4Rdr::CZYLMP4Rdr() { m_info.dwFileType = kFileMp4; }

CZYLMP4Rdr::~CZYLMP4Rdr() { CZYLMP4Rdr::Close(); }

HRESULT CZYLMP4Rdr::Open(const WCHAR* name) {
  // Tested before Close, so a null or empty name leaves a clip that is already open untouched.
  if (name == nullptr || name[0] == 0) {
    DebugTickPrintf("Invalid file name!");
    return kErrNotFound;
  }
  Close();
  loader_.reset(new (std::nothrow) CLibraryReader(u"mp4_reader.dll", "Cannot load mp4_reader.dll", kMp4Entries,
                                                  &Mp4Table()));
  if (loader_ == nullptr) {
    DebugTickPrintf("Cannot init the MP4 reader");
    return kErrOpenFailed;
  }
  if (!loader_->Initialized()) {
    DebugTickPrintf("Cannot init the MP4 reader functions.");
    return Fail();
  }
  int rc = loader_->Entry<OpenFn>(kOpen)(&movie_, name, &Mp4Table());
  if (rc != 0 || movie_ == nullptr) {
    DebugTickPrintf("OpenMP4File() Fail: Ox%X, %s", static_cast<unsigned>(rc), platform::ToUtf8(name).c_str());
    // Cleared so that Close, reached through Fail, does not hand the library a movie whose opening
    // it reported as failed.
    movie_ = nullptr;
    return Fail();
  }
  // The result is ignored on purpose of playback: a clip without readable texts still opens.
  InitID3Info();
  Mp4MovieRecord* movie_info = nullptr;
  rc = loader_->Entry<MovieInfoFn>(kMovieInfo)(movie_, &movie_info);
  if (rc != 0 || movie_info == nullptr) {
    DebugTickPrintf("GetMovieInfo() Fail: 0x%X", static_cast<unsigned>(rc));
    return Fail();
  }
  // Wipes what an earlier clip left behind. It has to precede the track setup, which sets the
  // has-audio and has-video marks and divides the duration stored here.
  m_info = AVFileInfo{};
  m_info.dwFileType = kFileMp4;
  m_info.dwDuration = movie_info->duration_ms;
  // The record belongs to the library and is given back through its own function, after the
  // duration has been copied.
  movie_info->release(movie_info);
  // With a duration of 0 each time lookup above zero would land on the last sample, so such a clip
  // is refused.
  if (m_info.dwDuration == 0) return Fail();
  uint32_t ids[16] = {};
  uint32_t count = 0;
  // Kind 1 asks for audio tracks and kind 0 for video; the first id of each is used. A track that
  // fails to set up is logged and dropped without failing the open, as the other may still play.
  if (loader_->Entry<TrackIdsFn>(kTrackIds)(movie_, 1, ids, &count) == 0 && count > 0) {
    const HRESULT hr = InitTrack(ids[0], &audio_);
    if (hr != S_OK) DebugTickPrintf("InitAudioSession() Fail: 0x%X", static_cast<unsigned>(hr));
  }
  // Reset so that a count left from the audio query cannot pass for a video track.
  count = 0;
  if (loader_->Entry<TrackIdsFn>(kTrackIds)(movie_, 0, ids, &count) == 0 && count > 0) {
    const HRESULT hr = InitTrack(ids[0], &video_);
    if (hr != S_OK) DebugTickPrintf("InitZovadUession() Fail: 0x%x", static_cast<unsigned>(hr));
  }
  if (audio_.session == nullptr && video_.session == nullptr) {
    DebugTickPrintf("No video and audio tracks in this clip.");
    return Fail();
  }
  return S_OK;
}

// Gives back whatever Open had acquired by the time it failed, since Close copes with any part
// being absent.
HRESULT CZYLMP4Rdr::Fail() {
  Close();
  return kErrOpenFailed;
}

// The session is closed through the loader's entry, so this must run before loader_ is reset.
// Resetting the track afterwards turns a second call into a no-op and zeroes its count and sizes.
void CZYLMP4Rdr::ReleaseTrack(Track* track) {
  if (track->config != nullptr) track->config->release(track->config, 0, 0, 0);
  if (track->session != nullptr && loader_ != nullptr) loader_->Entry<SessionFn>(kCloseSession)(track->session);
  *track = Track{};
}

HRESULT CZYLMP4Rdr::InitTrack(uint32_t id, Track* track) {
  // The kind is told by address, so callers must pass the member itself, not a copy.
  const bool audio = track == &audio_;
  HRESULT hr = SetUpTrack(id, audio, track);
  if (hr != S_OK) {
    // SetUpTrack returns from many points with the configuration or session already held; the
    // cleanup is gathered here so that those returns need none of their own.
    ReleaseTrack(track);
    (audio ? m_info.bHasAudio : m_info.bHasVideo) = 0;
  }
  return hr;
}

HRESULT CZYLMP4Rdr::SetUpTrack(uint32_t id, bool audio, Track* track) {
  (audio ? m_info.bHasAudio : m_info.bHasVideo) = 1;
  int rc = loader_->Entry<DecoderCfgFn>(kDecoderCfg)(movie_, id, &track->config);
  if (rc != 0 || track->config == nullptr) {
    DebugTickPrintf("GetDecoderConfig() Fail 0x%X", static_cast<unsigned>(rc));
    // Cleared after a failed call so that ReleaseTrack does not call release through it.
    track->config = nullptr;
    return kErrOpenFailed;
  }
  const uint8_t type = track->config->object_type;
  // Zero stands for "no match" until a table row fits: for video, object type 0x20 gives 2, 0xC2
  // gives 3 and 0x7F gives 4; another type is refused as unsupported.
  uint32_t code = 0;
  if (audio) {
    for (auto [object, c] : {std::pair<uint8_t, uint32_t>{0x40, kAudioAac}, {0xC0, kAudioAmrNb}, {0xC1, kAudioAmrWb},
                             {0xE0, kAudioEvrc}, {0xE1, kAudioQcelp}}) {
      if (type == object) code = c;
    }
  } else {
    for (auto [object, c] : {std::pair<uint8_t, uint32_t>{0x20, 2}, {0xC2, 3}, {0x7F, 4}}) {
      if (type == object) code = c;
    }
  }
  if (code == 0) {
    DebugTickPrintf("Format not support %u", static_cast<unsigned>(type));
    return VFW_E_UNSUPPORTED_STREAM;
  }
  track->id = id;
  rc = loader_->Entry<OpenSessionFn>(kOpenSession)(movie_, &track->session, id);
  if (rc != 0 || track->session == nullptr) {
    DebugTickPrintf("OpenTrackSession() Fail 0x%X", static_cast<unsigned>(rc));
    track->session = nullptr;
    return kErrOpenFailed;
  }
  rc = loader_->Entry<SessionCountFn>(kTotalSamples)(track->session, &track->count);
  if (rc != 0) {
    DebugTickPrintf("GetTotalSamplesInTrack() Fail 0x%X", static_cast<unsigned>(rc));
    return kErrOpenFailed;
  }
  uint32_t largest = 0;
  if (loader_->Entry<SessionCountFn>(kMaxSize)(track->session, &largest) != 0) return kErrOpenFailed;
  // The buffer size offered to callers is larger than the biggest stored sample: with 1000 bytes,
  // audio gets 2000 and video 3000.
  track->max_size = largest * (audio ? 2 : 3);
  // A track without samples takes the whole duration, which also avoids a division by zero; 10000
  // ms over 300 samples gives 33.
  track->ms_per_sample = track->count == 0 ? m_info.dwDuration : m_info.dwDuration / track->count;
  Mp4TrackRecord* info = nullptr;
  rc = loader_->Entry<TrackInfoFn>(kTrackInfo)(movie_, id, &info);
  if (rc != 0 || info == nullptr) {
    DebugTickPrintf("gGetMediaTrackInfo() Fail 0x%X", static_cast<unsigned>(rc));
    return kErrOpenFailed;
  }
  // The two values mean channels and sample rate for audio, width and height for video. They are
  // copied because the record is released next.
  const uint16_t a = info->value_a;
  const uint16_t b = info->value_b;
  info->release(info);
  if (audio) {
    m_info.dwAudioCodec = code;
    m_info.wBitsPerSample = 16;
    // The track record is believed for AAC only; the other audio codecs are set to mono with a
    // fixed rate, 16000 for kAudioAmrWb and 8000 for the rest.
    m_info.wChannels = code == kAudioAac ? a : 1;
    m_info.dwSampleRate = code == kAudioAac ? b : code == kAudioAmrWb ? 16000 : 8000;
    return S_OK;
  }
  m_info.dwVideoCodec = code;
  m_info.wWidth = a;
  m_info.wHeight = b;
  m_info.dwTotalFrames = track->count;
  // Code 4 keeps the size from the track record; codes 2 and 3 go on to check the stream itself.
  // The probe for 3 reads a sample, so the session and max_size must be set by now.
  if (code == 4) return S_OK;
  return ProbePictureSize(code);
}

// The picture size from the MPEG-4 configuration or from the first H.263 picture header.
HRESULT CZYLMP4Rdr::ProbePictureSize(uint32_t code) {
  // The library is needed for this one probe. Once it is loaded, failures are carried in hr
  // instead of returned at once, so that FreeLibrary at the end is reached.
  HMODULE library = LoadLibrary(u"mp4spvd.dll");
  if (library == nullptr) {
    DebugTickPrintf("Cannot load mp4spvd.dll");
    return kErrOpenFailed;
  }
  auto probe = reinterpret_cast<StreamInfoFn>(GetProcAddress(library, "gGetStreamInfo"));
  HRESULT hr = S_OK;
  if (probe == nullptr) {
    hr = kErrOpenFailed;
  } else if (code == 2) {
    VideoStreamInfo info{};
    const int rc = probe(video_.config->specific, static_cast<int>(video_.config->specific_size), &info);
    if (rc != 0) {
      DebugTickPrintf("gGetStreamInfo() Fail 0x%X", static_cast<unsigned>(rc));
      hr = kErrOpenFailed;
    } else {
      // The size sits as two 16-bit values at byte offsets 4 and 6 and is copied bytewise, which
      // needs no alignment. For code 2 it replaces the track record's size without comparison.
      std::memcpy(&m_info.wWidth, info.bytes + 4, 2);
      std::memcpy(&m_info.wHeight, info.bytes + 6, 2);
    }
  } else {
    std::vector<uint8_t> frame;
    // Goes in as the buffer's capacity and comes back as the number of bytes read, which is what
    // the probe is given.
    uint32_t length = video_.max_size;
    uint32_t time_ms = 0;
    VideoStreamInfo info{};
    if (!AllocateFor(&frame, video_.max_size)) {
      DebugTickPrintf("Memory not enough!");
      hr = kErrOpenFailed;
    } else if (HRESULT read = ReadZovadUource(1, frame.data(), &length, &time_ms); read != S_OK) {
      DebugTickPrintf("ReadZovadUource() Fail 0x%X", static_cast<unsigned>(read));
      hr = read;
    } else if (int rc = probe(frame.data(), static_cast<int>(length), &info); rc != 0) {
      DebugTickPrintf("gGetStreamInfo() Fail 0x%X", static_cast<unsigned>(rc));
      hr = kErrOpenFailed;
    } else {
      uint16_t w = 0;
      uint16_t h = 0;
      std::memcpy(&w, info.bytes + 4, 2);
      std::memcpy(&h, info.bytes + 6, 2);
      // The header's size wins if it fits inside the track record's in both directions, or if the
      // record has a side of 16 or less. With 176x144 recorded, a header of 128x96 is taken, while
      // 352x288 is logged and 176x144 stays; a recorded 0x0 gives way to any header.
      if ((w <= m_info.wWidth && h <= m_info.wHeight) || m_info.wWidth <= 16 || m_info.wHeight <= 16) {
        m_info.wWidth = w;
        m_info.wHeight = h;
      } else {
        const std::string line = "3gp file atom(w:" + std::to_string(m_info.wWidth) + ", h" +
                                 std::to_string(m_info.wHeight) + ") VOP header(w:" + std::to_string(w) +
                                 ", h:" + std::to_string(h) + ")\r\n";
        OutputDebugString(platform::ToUtf16(line).c_str());
      }
    }
  }
  FreeLibrary(library);
  return hr;
}

bool CZYLMP4Rdr::AllocateFor(std::vector<uint8_t>* buffer, uint32_t size) {
  try {
    // At least one byte is allocated, because an empty vector may give a null data pointer, which
    // Read refuses.
    buffer->assign(std::max<uint32_t>(size, 1), 0);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The order matters: the monitor stops first, then sessions and movie are closed through the
// library's entries, and only then does the loader unload it. With nothing open each step does
// nothing, so this also serves the destructor and the start of Open.
HRESULT CZYLMP4Rdr::Close() {
  UnpreparePlay();
  ReleaseTrack(&audio_);
  ReleaseTrack(&video_);
  if (movie_ != nullptr && loader_ != nullptr) loader_->Entry<MovieFn>(kCloseFile)(movie_);
  movie_ = nullptr;
  loader_.reset();
  content_.reset();
  return S_OK;
}

// Nothing is prepared here; the result just tells whether a movie is open.
HRESULT CZYLMP4Rdr::PreparePlay() { return movie_ != nullptr ? S_OK : kErrOpenFailed; }
HRESULT CZYLMP4Rdr::UnpreparePlay() { return StopPowerMonitor(); }

// Having no loader is not an error: the call then does nothing and still returns S_OK.
HRESULT CZYLMP4Rdr::StopPowerMonitor() {
  if (loader_ != nullptr) loader_->StopPowerMonitor();
  return S_OK;
}

HRESULT CZYLMP4Rdr::StartPowerMonitor() {
  if (loader_ != nullptr) loader_->StartPowerMonitor();
  return S_OK;
}

HRESULT CZYLMP4Rdr::GetAudioSampleCount(uint32_t* count) {
  if (count == nullptr) return kErrOpenFailed;
  *count = audio_.count;
  return S_OK;
}

HRESULT CZYLMP4Rdr::GetVideoFrameCount(uint32_t* count) {
  if (count == nullptr) return kErrOpenFailed;
  *count = video_.count;
  return S_OK;
}

HRESULT CZYLMP4Rdr::GetAudioMaxSampleSize(uint32_t* size) {
  if (size == nullptr) return kErrOpenFailed;
  *size = m_info.wChannels == 0 ? audio_.max_size : m_info.wChannels * audio_.max_size;
  return S_OK;
}

HRESULT CZYLMP4Rdr::GetVideoMaxSampleSize(uint32_t* size) {
  if (size == nullptr) return kErrOpenFailed;
  *size = video_.max_size;
  return S_OK;
}

HRESULT CZYLMP4Rdr::GetZovadUize(uint32_t* width, uint32_t* height) {
  if (width == nullptr || height == nullptr) return kErrOpenFailed;
  *width = m_info.wWidth;
  *height = m_info.wHeight;
  return S_OK;
}

HRESULT CZYLMP4Rdr::Read(const Track& track, uint32_t index, uint8_t* buffer, uint32_t* length, uint32_t* time_ms) {
  if (buffer == nullptr || length == nullptr || time_ms == nullptr) return kErrOpenFailed;
  // Sample numbers start at 1, and the index is pulled into range instead of refused: of 300
  // samples, 0 reads the first and 500 the last. The inner max keeps the upper bound at 1 for an
  // empty track, as clamp needs its bounds in order.
  Mp4SampleRequest request{std::clamp<uint32_t>(index, 1, std::max<uint32_t>(track.count, 1)), *length, 0, 0, buffer};
  // On failure the caller's length and time stay as they were, because the library works on the
  // request and the results are copied out only after success.
  if (loader_->Entry<ReadFn>(kRead)(track.session, &request) != 0) return kErrOpenFailed;
  *length = request.length;
  *time_ms = request.time_ms;
  return S_OK;
}

HRESULT CZYLMP4Rdr::ReadAudioSource(uint32_t index, uint8_t* buffer, uint32_t* length, uint32_t* time_ms) {
  if (loader_ == nullptr || audio_.session == nullptr) {
    DebugTickPrintf("No MP4 Reader or no audio track!");
    return kErrOpenFailed;
  }
  return Read(audio_, index, buffer, length, time_ms);
}

HRESULT CZYLMP4Rdr::ReadZovadUource(uint32_t index, uint8_t* buffer, uint32_t* length, uint32_t* time_ms) {
  if (loader_ == nullptr || video_.session == nullptr) return kErrOpenFailed;
  return Read(video_, index, buffer, length, time_ms);
}

HRESULT CZYLMP4Rdr::GetAudioSampleForTime(uint32_t* time_ms, uint32_t* index) {
  if (time_ms == nullptr || index == nullptr) return kErrOpenFailed;
  if (loader_ == nullptr || audio_.session == nullptr) {
    DebugTickPrintf(m_info.bHasAudio == 0 ? "No Audio in this clip" : "No MP4 Reader or no audio track!");
    return kErrOpenFailed;
  }
  // A time at or past the end is lowered to the duration in the caller's variable too, and gives
  // the last sample. This and time 0 are answered without asking the library.
  if (*time_ms >= m_info.dwDuration) {
    *time_ms = m_info.dwDuration;
    *index = audio_.count;
    return S_OK;
  }
  if (*time_ms == 0) {
    *index = 1;
    return S_OK;
  }
  const int rc = loader_->Entry<SampleForTimeFn>(kSampleForTime)(audio_.session, time_ms, index);
  if (rc != 0) {
    DebugTickPrintf("GetSampleNumForTime() error. 0x%X", static_cast<unsigned>(rc));
    return kErrOpenFailed;
  }
  return S_OK;
}

// Follows the audio lookup at both ends, but takes the time by value, so the caller does not see
// it clamped or changed.
HRESULT CZYLMP4Rdr::GetZovadUampleForTime(uint32_t time_ms, uint32_t* index) {
  if (index == nullptr || loader_ == nullptr || video_.session == nullptr) return kErrOpenFailed;
  if (time_ms == 0) {
    *index = 1;
  } else if (time_ms < m_info.dwDuration) {
    if (loader_->Entry<SampleForTimeFn>(kSampleForTime)(video_.session, &time_ms, index) != 0) return kErrOpenFailed;
  } else {
    *index = video_.count;
  }
  return S_OK;
}

HRESULT CZYLMP4Rdr::GetZovadUampleTime(uint32_t index, uint32_t* time_ms) {
  if (time_ms == nullptr || loader_ == nullptr || video_.session == nullptr) return kErrOpenFailed;
  // Samples 0 and 1 both start at time 0. From the last sample on, the clip's duration is
  // returned: of 300 frames, 299 is looked up and 300 gives the duration, matching
  // GetZovadUampleForTime, which maps the end to the last frame.
  if (index < 2) {
    *time_ms = 0;
  } else if (index < video_.count) {
    if (loader_->Entry<TimeOfSampleFn>(kTimeOfSample)(video_.session, index, time_ms) != 0) return kErrOpenFailed;
  } else {
    *time_ms = m_info.dwDuration;
  }
  return S_OK;
}

HRESULT CZYLMP4Rdr::GetVideoNextKeySample(uint32_t index, uint32_t* key, uint32_t* time_ms, int forward) {
  if (key == nullptr || time_ms == nullptr || loader_ == nullptr || video_.session == nullptr) return kErrOpenFailed;
  // The search overwrites its argument with the sample found, so it works on a copy and *key
  // changes only when both calls succeed.
  uint32_t found = index;
  if (loader_->Entry<NextSyncFn>(kNextSync)(video_.session, &found, forward != 0 ? 1 : -1) != 0) return kErrOpenFailed;
  if (loader_->Entry<TimeOfSampleFn>(kTimeOfSample)(video_.session, found, time_ms) != 0) return kErrOpenFailed;
  *key = found;
  return S_OK;
}

HRESULT CZYLMP4Rdr::GetVideoKeySampleAtOrBefore(uint32_t index, uint32_t* key) {
  int sync = 0;
  // IsVideoKeySample also checks the loader and the session, so neither is tested again here.
  if (IsVideoKeySample(index, &sync) != S_OK || key == nullptr) return kErrOpenFailed;
  if (sync != 0) {
    *key = index;
    return S_OK;
  }
  uint32_t time_ms = 0;
  // From a sample that is no key the search runs backward, with direction -1; the time it reports
  // is not needed.
  return GetVideoNextKeySample(index, key, &time_ms, 0);
}

HRESULT CZYLMP4Rdr::IsVideoKeySample(uint32_t index, int* key) {
  if (key == nullptr || loader_ == nullptr || video_.session == nullptr) return kErrOpenFailed;
  return loader_->Entry<IsSyncFn>(kIsSync)(video_.session, index, key) == 0 ? S_OK : kErrOpenFailed;
}

// Zero tells the caller there is no configuration block, which is the answer for audio other than
// AAC.
uint32_t CZYLMP4Rdr::GetAudioConfigSize() {
  return m_info.dwAudioCodec == kAudioAac && audio_.config != nullptr ? audio_.config->specific_size : 0;
}

HRESULT CZYLMP4Rdr::GetAudioConfig(uint8_t* buffer, uint32_t size) {
  // A codec without a block gives E_NOTIMPL, so callers can tell it from the E_FAIL of a missing
  // block or a short buffer.
  if (m_info.dwAudioCodec != kAudioAac) return E_NOTIMPL;
  if (audio_.config == nullptr || buffer == nullptr || size < audio_.config->specific_size) return E_FAIL;
  std::memcpy(buffer, audio_.config->specific, audio_.config->specific_size);
  return S_OK;
}

// Meant to be called twice: with a null buffer to learn the size, then with a buffer and its
// capacity in *size. The second call leaves *size unchanged.
HRESULT CZYLMP4Rdr::GetAudioDecoderConfigData(uint8_t* buffer, uint32_t* size) {
  if (size == nullptr) return E_FAIL;
  if (buffer == nullptr) {
    *size = GetAudioConfigSize();
    return S_OK;
  }
  const HRESULT hr = GetAudioConfig(buffer, *size);
  if (hr != S_OK) DebugTickPrintf("GetAudioDecoderConfigData() Fail");
  return hr;
}

uint32_t CZYLMP4Rdr::GetVideoConfigSize() {
  const Mp4DecoderRecord* c = video_.config;
  if (c == nullptr) return 0;
  switch (m_info.dwVideoCodec) {
    case 2: return c->specific_size;
    // Code 3 has no block of its own: GetVideoConfig delivers the first frame instead, so the room
    // asked for is that of the largest sample.
    case 3: return video_.max_size;
    // Seven 4-byte words make the 28; blocks of 10 and 4 bytes give 42 in total.
    case 4: return 28u + c->first_length + c->second_length;
    default: return 0;
  }
}

HRESULT CZYLMP4Rdr::GetVideoConfig(uint8_t* buffer, uint32_t size) {
  const Mp4DecoderRecord* c = video_.config;
  const uint32_t code = m_info.dwVideoCodec;
  if (code != 2 && code != 3 && code != 4) return E_FAIL;
  // The error for a missing block or a short buffer depends on the codec: E_FAIL for code 4,
  // kErrNoMemory for 2 and 3.
  const HRESULT refused = code == 4 ? E_FAIL : kErrNoMemory;
  if (c == nullptr) {
    DebugTickPrintf("No Video Config Data");
    return refused;
  }
  if (buffer == nullptr || size < GetVideoConfigSize()) {
    DebugTickPrintf("Video Config Data not enough");
    return refused;
  }
  if (code == 2) {
    std::memcpy(buffer, c->specific, c->specific_size);
    return S_OK;
  }
  if (code == 3) {
    uint32_t length = size;
    uint32_t time_ms = 0;
    const HRESULT hr = ReadZovadUource(1, buffer, &length, &time_ms);
    if (hr != S_OK) DebugTickPrintf("GetH263ConfigData() Fail");
    return hr;
  }
  // Seven words (the first the address of the blocks behind them), then the two blocks.
  const uint8_t* blocks = buffer + 28;
  // The first word points into this very buffer, so a copy made elsewhere still refers to the old
  // place. For blocks of 10 and 4 bytes the next words are 14, 10, 4, 2, 2 and the value of
  // nal_length.
  const uint32_t words[7] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(blocks)),
                             uint32_t{c->first_length} + c->second_length,
                             c->first_length,
                             c->second_length,
                             2,
                             2,
                             c->nal_length};
  std::memcpy(buffer, words, sizeof(words));
  // Empty blocks are skipped because memcpy requires valid pointers even for zero bytes.
  if (c->first_length > 0) std::memcpy(buffer + 28, c->first, c->first_length);
  if (c->second_length > 0) std::memcpy(buffer + 28 + c->first_length, c->second, c->second_length);
  return S_OK;
}

HRESULT CZYLMP4Rdr::GetVideoDecoderConfigData(uint8_t* buffer, uint32_t* size) {
  if (size == nullptr) return E_FAIL;
  if (buffer == nullptr) {
    *size = GetVideoConfigSize();
    return S_OK;
  }
  const HRESULT hr = GetVideoConfig(buffer, *size);
  if (hr != S_OK) DebugTickPrintf("GetVideoDecoderConfigData() Fail");
  return hr;
}

// A 1 means that the asset lookup succeeded, not that a text was found; GetContentInfo still gives
// -1 for an empty slot.
int CZYLMP4Rdr::HasContentInfo() { return content_ != nullptr ? 1 : 0; }

int CZYLMP4Rdr::GetContentInfo(uint32_t index, WCHAR* buffer) {
  return content_ == nullptr ? -1 : content_->Get(index, buffer);
}

HRESULT CZYLMP4Rdr::InitID3Info() {
  content_.reset();
  using AssetFn = int (*)(Mp4Movie*, Mp4AssetRecord*);
  // Looked up by name as an optional entry, so a library without it still opens clips, just
  // without texts. The movie must already be open.
  auto assets = loader_->OptionalEntry<AssetFn>("gGetMovieAseetInfo");
  if (assets == nullptr) return kErrOpenFailed;
  content_.reset(new (std::nothrow) ID3Map);
  if (content_ == nullptr) {
    DebugTickPrintf("Cannot new ID3Map");
    return kErrOpenFailed;
  }
  // Zeroed first, so words the library does not fill stay null and are skipped below.
  Mp4AssetRecord record{};
  const int rc = assets(movie_, &record);
  if (rc != 0) {
    DebugTickPrintf("m_fnGetMovieAssetInfo() Fail: Ox%X", static_cast<unsigned>(rc));
    // Dropped again so that HasContentInfo reports 0 after a failed lookup.
    content_.reset();
    return kErrOpenFailed;
  }
  // Each pair maps a word of the record to a slot of the map: word 11 goes to slot 5, word 9 to
  // slot 1.
  for (auto [word, entry] : {std::pair<int, uint32_t>{1, 0}, {11, 5}, {9, 1}, {3, 4}}) {
    if (record.words[word] == nullptr) continue;
    // The record gives no lengths, so -1 lets the decoder find the end by the terminating zero. A
    // text that cannot be decoded is left out and the others are still stored.
    std::optional<std::u16string> text = DecodeContentText(record.words[word], -1);
    if (text) content_->Store(entry, text->c_str());
  }
  return S_OK;
}

}  // namespace clipsource
