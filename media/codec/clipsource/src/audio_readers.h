// The readers of audio-only files whose frames reach the filter unchanged: AMR and AMR-WB over
// amr_reader.dll, ADTS AAC over aac_reader.dll, QCELP and EVRC in QCP files over qcp_reader.dll. Both libraries' first seven entries have the
// same order and shape (open, largest frame, read, close, media details, time for sample,
// sample for time) on their own file handle type, so one base class runs them.
#pragma once

#include <memory>

#include "media/codec/clipsource/id3map.h"
#include "media/codec/clipsource/reader.h"
#include "media/codec/clipsource/src/creader.h"
#include "platform/media/audio_readers.h"

namespace clipsource {

// What differs between the libraries: names, messages and result codes.
struct FrameReaderNames {
  const char16_t* library;
  const char* load_message;
  std::vector<const char*> entries;
  const char* init_message;
  const char* functions_message;
  const char* open_message;     // "%s" is the error, then the file name
  const char* details_message;  // "%s" is the error
  const char* no_reader;
  const char* time_message;
  HRESULT read_failure;
};

enum FrameEntry { kEntryOpen, kEntryMaxSize, kEntryRead, kEntryClose, kEntryDetails, kEntryTimeForSample,
                  kEntrySampleForTime };

class CFrameFileRdr : public CZYLAVRdr {
 public:
  explicit CFrameFileRdr(const FrameReaderNames& names) : names_(names) {}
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

 protected:
  // The library's open of `name`; 0 and the handle, or its error.
  virtual int OpenInLibrary(const WCHAR* name, void** file) = 0;
  // After the largest frame is known: the stream header (AAC) and the like.
  virtual HRESULT AfterOpen() { return S_OK; }
  // Fills m_info from the media details; false for an unknown codec.
  virtual bool Describe(const DrMediaDetails& details) = 0;
  virtual void AfterDescribe() {}
  virtual void BeforeClose() {}
  // The library's entries on the open file.
  virtual int LibMaxSize() = 0;
  virtual int LibRead(DrReadRequest* request) = 0;
  virtual int LibClose() = 0;
  virtual int LibDetails(DrMediaDetails* details) = 0;
  virtual int LibSampleForTime(uint32_t time_ms, uint32_t* index) = 0;
  HRESULT Fail(HRESULT result);

  const FrameReaderNames& names_;
  void* file_ = nullptr;
  uint32_t largest_ = 0;
  uint32_t frames_ = 0;
  uint32_t ms_per_frame_ = 0;
  std::unique_ptr<CLibraryReader> loader_;
};

// The entries with the library's own handle type.
template <typename File>
class CLibraryFrameRdr : public CFrameFileRdr {
 protected:
  using CFrameFileRdr::CFrameFileRdr;
  File* file() const { return static_cast<File*>(file_); }
  int LibMaxSize() override { return loader_->Entry<int (*)(File*)>(kEntryMaxSize)(file()); }
  int LibRead(DrReadRequest* request) override {
    return loader_->Entry<int (*)(File*, DrReadRequest*)>(kEntryRead)(file(), request);
  }
  int LibClose() override { return loader_->Entry<int (*)(File*)>(kEntryClose)(file()); }
  int LibDetails(DrMediaDetails* details) override {
    return loader_->Entry<int (*)(File*, DrMediaDetails*)>(kEntryDetails)(file(), details);
  }
  int LibSampleForTime(uint32_t time_ms, uint32_t* index) override {
    return loader_->Entry<int (*)(File*, uint32_t, uint32_t*)>(kEntrySampleForTime)(file(), time_ms, index);
  }
};

class CZYLAMRRdr : public CLibraryFrameRdr<DrAmrFile> {
 public:
  CZYLAMRRdr();
  ~CZYLAMRRdr() override;

 protected:
  int OpenInLibrary(const WCHAR* name, void** file) override;
  bool Describe(const DrMediaDetails& details) override;
};

class CZYLQCPRdr : public CLibraryFrameRdr<DrQcpFile> {
 public:
  CZYLQCPRdr();
  ~CZYLQCPRdr() override;

 protected:
  int OpenInLibrary(const WCHAR* name, void** file) override;
  bool Describe(const DrMediaDetails& details) override;
};

class CZYLAACRdr : public CLibraryFrameRdr<DrAacFile> {
 public:
  CZYLAACRdr();
  ~CZYLAACRdr() override;
  HRESULT GetAudioMaxSampleSize(uint32_t* size) override;
  uint32_t GetAudioConfigSize() override;
  HRESULT GetAudioConfig(uint8_t* buffer, uint32_t size) override;
  HRESULT GetAudioDecoderConfigData(uint8_t* buffer, uint32_t* size) override;
  int HasContentInfo() override;
  int GetContentInfo(uint32_t index, WCHAR* buffer) override;

 protected:
  int OpenInLibrary(const WCHAR* name, void** file) override;
  HRESULT AfterOpen() override;
  bool Describe(const DrMediaDetails& details) override;
  void AfterDescribe() override;
  void BeforeClose() override;

 private:
  HRESULT InitID3Info();
  DrAacOpenParams params_{};
  std::unique_ptr<ID3Map> content_;
};

}  // namespace clipsource
