/*
 * Adapts the QCP parser library to the shared frame reader: a table of entry names and messages
 * configures the base class, OpenInLibrary opens the file through the library, and Describe turns
 * the library's codec id into the clip's audio information.
 */
#include "media/codec/clipsource/file_access.h"
#include "media/codec/clipsource/src/audio_readers.h"
#include "platform/kernel/tick_log.h"

namespace clipsource {

namespace {

const FrameReaderNames kQcpNames{
    u"qcp_reader.dll",
    "Cannot load qcp_reader.dll",
    {"DrQcpOpenFile", "DrQcpGetMaxSampleSize", "DrQcpReadSample", "DrQcpCloseFile", "DrQcpGetMediaDetails",
     "DrQcpGetTimeForSampleNum", "DrQcpGetSampleNumForTime"},
    "Cannot init the QCP reader",
    "Cannot init the QCP reader functions.",
    "DrQcpOpenFile() Fail: 0x%X, %s",
    "DrQcpGetMediaDetails() Fail! 0x%X",
    "No QCP Reader!",
    "DrQcpGetSampleNumForTime() error. %u",
    kErrOpenFailed};

}  // namespace

CZYLQCPRdr::CZYLQCPRdr() : CLibraryFrameRdr(kQcpNames) {}

CZYLQCPRdr::~CZYLQCPRdr() { Close(); }

int CZYLQCPRdr::OpenInLibrary(const WCHAR* name, void** file) {
  // Starting from null means the caller gets a null handle if the library fails without writing
  // one.
  DrQcpFile* opened = nullptr;
  int result =
      loader_->Entry<int (*)(DrQcpFile**, const WCHAR*, const ZYLFileOps*)>(kEntryOpen)(&opened, name, &WrapperOps());
  *file = opened;
  return result;
}

bool CZYLQCPRdr::Describe(const DrMediaDetails& details) {
  m_info.dwFileType = kFileQcp;
  // Rate and channel count are fixed and not taken from details; the codec is what varies.
  m_info.dwSampleRate = 8000;
  m_info.wChannels = 1;
  if (details.codec_id == kDrCodecQcelp) {
    m_info.dwAudioCodec = kAudioQcelp;
  } else if (details.codec_id == kDrCodecEvrc) {
    m_info.dwAudioCodec = kAudioEvrc;
  } else {
    platform::DebugTickPrintf("Either QCP nor EVRC codec");
    return false;
  }
  return true;
}

}  // namespace clipsource
