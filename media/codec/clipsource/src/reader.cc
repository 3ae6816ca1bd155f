/*
 * Picks the reader for a clip by its content and supplies format answers that readers share.
 * CreateAVReader has SniffFile look at the start of the file, hopping over leading ID3 tags, and
 * builds the reader for the type found; opening it is left to the caller. GetFileInfo and
 * GetAudioFormat answer from m_info, so they are meaningful once a reader has filled it.
 */
#include <climits>
#include <cstring>
#include <new>

#include "media/codec/clipsource/reader.h"
#include "media/codec/clipsource/src/audio_readers.h"
#include "media/codec/clipsource/src/mp4_reader.h"
#include "platform/kernel/tick_log.h"
#include "platform/kernel/text.h"
#include "platform/media/file_source.h"

namespace clipsource {

HRESULT CZYLAVRdr::GetFileInfo(AVFileInfo* info) {
  if (info == nullptr) {
    platform::DebugTickPrintf("Invalid Param!");
    return kErrOpenFailed;
  }
  std::memcpy(info, &m_info, sizeof(AVFileInfo));
  return S_OK;
}

HRESULT CZYLAVRdr::GetAudioFormat(uint8_t* format) {
  if (format == nullptr || m_info.bHasAudio == 0) return kErrOpenFailed;
  WAVEFORMATEX wave{};
  wave.wFormatTag = 1;
  wave.nChannels = m_info.wChannels;
  wave.nSamplesPerSec = m_info.dwSampleRate;
  wave.wBitsPerSample = m_info.wBitsPerSample;
  // With 1 channel, 16 bits and 8000 Hz the block is 2 bytes and the byte rate 16000.
  wave.nBlockAlign = static_cast<WORD>(m_info.wChannels * (m_info.wBitsPerSample / 8));
  wave.nAvgBytesPerSec = m_info.dwSampleRate * wave.nBlockAlign;
  wave.cbSize = 0;
  std::memcpy(format, &wave, kWaveFormatBytes);
  return S_OK;
}

HRESULT SniffFile(const WCHAR* name, uint32_t* kind) {
  ZYLFileOps ops{};
  SetupFileSourcePointers(&ops);
  void* file = ops.fopen != nullptr ? ops.fopen(name, u"rb") : nullptr;
  if (file == nullptr) {
    platform::DebugTickPrintf("Cannot open %s", platform::ToUtf8(name).c_str());
    return kErrNotFound;
  }
  uint64_t offset = 0;
  HRESULT result = VFW_E_UNSUPPORTED_STREAM;
  for (;;) {
    uint8_t bytes[kSniffBytes] = {};
    // fseek takes a long, so an offset beyond LONG_MAX has to be refused before the cast.
    if (offset > static_cast<uint64_t>(LONG_MAX) || ops.fseek(file, static_cast<long>(offset), 0) != 0) {
      result = kErrNotFound;
      break;
    }
    size_t read = ops.fread(bytes, 1, sizeof(bytes), file);
    if (read == 0) {
      result = kErrNotFound;
      break;
    }
    SniffResult sniff = SniffContent(bytes, read);
    // A tag of size 0 would not move the offset and the loop would read the same bytes again, so
    // it ends as unsupported instead.
    if (sniff.kind == SniffResult::kId3 && sniff.next_offset > 0) {
      offset += sniff.next_offset;
      continue;
    }
    if (sniff.kind == SniffResult::kType) {
      *kind = sniff.type;
      result = S_OK;
    } else {
      platform::DebugTickPrintf("File format not support!");
    }
    break;
  }
  ops.fclose(file);
  return result;
}

HRESULT CreateAVReader(const WCHAR* name, std::unique_ptr<CZYLAVRdr>* reader) {
  if (name == nullptr || name[0] == 0) {
    platform::DebugTickPrintf("Invalid Input file name!");
    return kErrNotFound;
  }
  // The caller's slot must be empty, or the reset below would destroy a reader still in use.
  if (reader == nullptr || *reader != nullptr) {
    platform::DebugTickPrintf("Invalid ppAVReader pointer!");
    return kErrOpenFailed;
  }
  uint32_t kind = 0;
  HRESULT result = SniffFile(name, &kind);
  if (result != S_OK) return result;
  switch (kind) {
    case kFileAmr:
      reader->reset(new (std::nothrow) CZYLAMRRdr);
      break;
    case kFileAac:
      reader->reset(new (std::nothrow) CZYLAACRdr);
      break;
    case kFileQcp:
      reader->reset(new (std::nothrow) CZYLQCPRdr);
      break;
    case kFileMp4:
      reader->reset(new (std::nothrow) CZYLMP4Rdr);
      break;
    // The sniffer also recognises AVI, MIDI and RealMedia, but they have no case above and end as
    // unsupported.
    default:
      platform::DebugTickPrintf("File format not support!");
      return VFW_E_UNSUPPORTED_STREAM;
  }
  if (*reader == nullptr) {
    platform::DebugTickPrintf("Cannot alloc CZYLAVRdr object!");
    return VFW_E_UNSUPPORTED_STREAM;
  }
  return S_OK;
}

}  // namespace clipsource
