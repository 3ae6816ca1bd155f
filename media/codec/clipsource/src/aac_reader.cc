/*
 * Reads ADTS AAC clips by filling in the steps that CFrameFileRdr leaves to its subclasses. The
 * base's Open calls OpenInLibrary, AfterOpen, Describe and AfterDescribe in that order, and its
 * Close calls BeforeClose. On top of the frames, the class hands out the stream header as decoder
 * configuration and keeps the clip's ID3 texts in content_. An unreadable header fails the open,
 * while unreadable ID3 data leaves a playable clip without texts.
 */
#include <new>
#include <vector>

#include "media/codec/clipsource/file_access.h"
#include "media/codec/clipsource/src/audio_readers.h"
#include "platform/kernel/tick_log.h"
#include "platform/com/unknown.h"

namespace clipsource {

namespace {

// Continues the shared entry numbers, so kHeader is 7 and kId3 is 8. They index the name list in
// kAacNames, whose order must stay in step.
enum AacEntry { kHeader = kEntrySampleForTime + 1, kId3 };

constexpr uint32_t kOpenOptions = 0x80000;
constexpr uint32_t kConfigSlack = 16;

using HeaderFn = int (*)(DrAacFile*, uint8_t*, DrAacHeaderRecord*);
using Id3Fn = int (*)(DrAacFile*, DrId3Record*);

const FrameReaderNames kAacNames{
    u"aac_reader.dll",
    "Cannot load aac_reader.dll",
    {"gDrAacRdrOpenFile", "gDrAacRdrGetMaxSampleSize", "gDrAacRdrReadSample", "gDrAacRdrCloseFile",
     "gDrAacRdrGetMediaDetails", "gDrAacRdrGetTimeForSampleNum", "gDrAacRdrGetSampleNumForTime", "gDrAacRdrGetHeader",
     "PopulateId3Info"},
    "Cannot init the AAC reader",
    "Cannot init the AAC reader functions.",
    "AACReaderOpenFile() Fail: %u, %s",
    "AACReaderGetMediaDetails() Fail! %u",
    "No AAC Reader!",
    "AACGetSampleNumForTime() error. %u",
    kErrOpenFailed};

}  // namespace

CZYLAACRdr::CZYLAACRdr() : CLibraryFrameRdr(kAacNames) {}

// Close has to run here: once the base destructor is reached, the overrides of LibClose and
// BeforeClose are gone.
CZYLAACRdr::~CZYLAACRdr() { Close(); }

int CZYLAACRdr::OpenInLibrary(const WCHAR* name, void** file) {
  params_ = DrAacOpenParams{&WrapperTable(), kOpenOptions};
  DrAacFile* opened = nullptr;
  int result = loader_->Entry<int (*)(DrAacFile**, const WCHAR*, const DrAacOpenParams*)>(kEntryOpen)(
      &opened, name, &params_);
  *file = opened;
  return result;
}

// A trial read of the header into a scratch buffer that is then dropped; GetAudioConfig reads it
// again for the caller. It needs largest_, which Open sets just before: 768 gives a buffer of 784
// bytes.
HRESULT CZYLAACRdr::AfterOpen() {
  std::vector<uint8_t> scratch;
  try {
    scratch.assign(size_t{largest_} + kConfigSlack, 0);
  } catch (const std::bad_alloc&) {
    platform::DebugTickPrintf("Out of memory. Cannot alloc memory to reader AAC frame!");
    return kErrNoMemory;
  }
  DrAacHeaderRecord record{static_cast<uint32_t>(scratch.size()), scratch.data()};
  int result = loader_->Entry<HeaderFn>(kHeader)(file(), scratch.data(), &record);
  if (result != 0) {
    platform::DebugTickPrintf("gDrAacRdrGetHeader() Fail! 0x%X", static_cast<unsigned>(result));
    return kErrOpenFailed;
  }
  return S_OK;
}

bool CZYLAACRdr::Describe(const DrMediaDetails&) {
  // Rate and channels stay 0: the decoder takes them from the configuration block.
  m_info.dwFileType = kFileAac;
  m_info.dwAudioCodec = kAudioAac;
  return true;
}

// The result is logged and not passed on, so Open still succeeds.
void CZYLAACRdr::AfterDescribe() {
  HRESULT result = InitID3Info();
  if (result != S_OK) platform::DebugTickPrintf("InitID3Info() Fail! 0x%X", static_cast<unsigned>(result));
}

// Open also closes first, so the texts of a former clip do not outlive it.
void CZYLAACRdr::BeforeClose() { content_.reset(); }

HRESULT CZYLAACRdr::InitID3Info() {
  content_.reset();
  if (file_ == nullptr || loader_ == nullptr) {
    platform::DebugTickPrintf("AAC reader not ready or AAC file not opened");
    return kErrOpenFailed;
  }
  DrId3Record record{};
  int result = loader_->Entry<Id3Fn>(kId3)(file(), &record);
  if (result != 0) {
    platform::DebugTickPrintf("Cannot retrive ID3 info, 0x%X", static_cast<unsigned>(result));
    return kErrOpenFailed;
  }
  HRESULT outcome = S_OK;
  content_.reset(new (std::nothrow) ID3Map);
  if (content_ == nullptr) {
    platform::DebugTickPrintf("Cannot new ID3Map");
    outcome = kErrNoMemory;
  } else {
    // The texts keep the library's own indices. A null text counts as stored, so a missing tag
    // field is no error; a failed Store lets the loop go on, but the whole map is dropped below.
    for (uint32_t word : {0u, 2u, 1u, 4u, 10u}) {
      if (!content_->Store(word, record.text[word])) outcome = kErrNoMemory;
    }
  }
  // Must follow the loop, because Store reads the record's texts; it also runs when memory ran
  // out.
  if (record.release != nullptr) record.release(&record);
  if (outcome != S_OK) content_.reset();
  return outcome;
}

// Describe leaves wChannels at 0, so the answer is largest_ itself. Were a count set, it would
// multiply: 2 channels and 768 give 1536.
HRESULT CZYLAACRdr::GetAudioMaxSampleSize(uint32_t* size) {
  if (size == nullptr) return kErrOpenFailed;
  *size = m_info.wChannels == 0 ? largest_ : m_info.wChannels * largest_;
  return S_OK;
}

uint32_t CZYLAACRdr::GetAudioConfigSize() { return largest_ + kConfigSlack; }

HRESULT CZYLAACRdr::GetAudioConfig(uint8_t* buffer, uint32_t size) {
  // The buffer must hold the full GetAudioConfigSize(), even if the header turns out shorter.
  if (buffer == nullptr || size < GetAudioConfigSize() || file_ == nullptr) return E_FAIL;
  DrAacHeaderRecord record{size, buffer};
  int result = loader_->Entry<HeaderFn>(kHeader)(file(), buffer, &record);
  if (result != 0) {
    platform::DebugTickPrintf("gDrAacRdrGetHeader() Fail! 0x%X", static_cast<unsigned>(result));
    return E_FAIL;
  }
  return S_OK;
}

// Meant for two calls: a null buffer asks for the size, then *size is taken as the capacity of the
// buffer passed.
HRESULT CZYLAACRdr::GetAudioDecoderConfigData(uint8_t* buffer, uint32_t* size) {
  if (size == nullptr) return E_POINTER;
  if (buffer == nullptr) {
    *size = GetAudioConfigSize();
    return S_OK;
  }
  HRESULT result = GetAudioConfig(buffer, *size);
  if (result != S_OK) platform::DebugTickPrintf("GetAudioDecoderConfigData() Fail");
  return result;
}

int CZYLAACRdr::HasContentInfo() { return content_ != nullptr && content_->Count() > 0 ? 1 : 0; }

int CZYLAACRdr::GetContentInfo(uint32_t index, WCHAR* buffer) {
  return content_ == nullptr ? -1 : content_->Get(index, buffer);
}

}  // namespace clipsource
