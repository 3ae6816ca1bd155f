// The MP4/3GP reader (3GP, 3G2, MP4) over the outside parser library mp4_reader.dll, with the
// picture-size probe of mp4spvd.dll.
#pragma once

#include <memory>
#include <vector>

#include "media/codec/clipsource/id3map.h"
#include "media/codec/clipsource/reader.h"
#include "media/codec/clipsource/src/creader.h"
#include "platform/media/mp4_reader.h"

namespace clipsource {

// Two Track records, one for sound and one for pictures, sit beside a single movie handle, so the
// same private helpers can serve both kinds of stream. The movie, the sessions and the decoder
// records are raw pointers that no destructor frees by itself; they have to be released explicitly
// while the library is still loaded.
class CZYLMP4Rdr : public CZYLAVRdr {
 public:
  CZYLMP4Rdr();
  ~CZYLMP4Rdr() override;
  HRESULT Open(const WCHAR* name) override;
  HRESULT Close() override;
  HRESULT PreparePlay() override;
  HRESULT UnpreparePlay() override;
  HRESULT GetAudioSampleCount(uint32_t* count) override;
  HRESULT GetAudioMaxSampleSize(uint32_t* size) override;
  HRESULT ReadAudioSource(uint32_t index, uint8_t* buffer, uint32_t* length, uint32_t* time_ms) override;
  HRESULT GetAudioSampleForTime(uint32_t* time_ms, uint32_t* index) override;
  uint32_t GetAudioConfigSize() override;
  HRESULT GetAudioConfig(uint8_t* buffer, uint32_t size) override;
  // The pins call this and its video twin with a null buffer just to learn the size, which they
  // add to the largest sample size for the connection.
  HRESULT GetAudioDecoderConfigData(uint8_t* buffer, uint32_t* size) override;
  HRESULT GetVideoFrameCount(uint32_t* count) override;
  HRESULT GetVideoMaxSampleSize(uint32_t* size) override;
  HRESULT GetZovadUize(uint32_t* width, uint32_t* height) override;
  HRESULT ReadZovadUource(uint32_t index, uint8_t* buffer, uint32_t* length, uint32_t* time_ms) override;
  // The filter passes forward as 1 when late video looks for a key frame to skip to, and as 0 when
  // a seek needs the key frame to start decoding from.
  HRESULT GetVideoNextKeySample(uint32_t index, uint32_t* key, uint32_t* time_ms, int forward) override;
  HRESULT GetZovadUampleForTime(uint32_t time_ms, uint32_t* index) override;
  HRESULT GetZovadUampleTime(uint32_t index, uint32_t* time_ms) override;
  HRESULT GetVideoKeySampleAtOrBefore(uint32_t index, uint32_t* key) override;
  uint32_t GetVideoConfigSize() override;
  HRESULT GetVideoConfig(uint8_t* buffer, uint32_t size) override;
  HRESULT IsVideoKeySample(uint32_t index, int* key) override;
  HRESULT GetVideoDecoderConfigData(uint8_t* buffer, uint32_t* size) override;
  HRESULT StopPowerMonitor() override;
  HRESULT StartPowerMonitor() override;
  int HasContentInfo() override;
  // Called twice by the filter: a null buffer asks for the length, where a negative result means
  // there is no such entry, then a buffer one WCHAR longer takes the text.
  int GetContentInfo(uint32_t index, WCHAR* buffer) override;

 private:
  struct Track {
    Mp4DecoderRecord* config = nullptr;  // the library's, released through its own function
    uint32_t id = 0;
    Mp4Session* session = nullptr;
    uint32_t count = 0;
    uint32_t max_size = 0;  // audio twice, video three times the library's largest sample
    uint32_t ms_per_sample = 0;
  };

  HRESULT Fail();
  HRESULT InitTrack(uint32_t id, Track* track);
  HRESULT SetUpTrack(uint32_t id, bool audio, Track* track);
  HRESULT ProbePictureSize(uint32_t code);
  void ReleaseTrack(Track* track);
  HRESULT Read(const Track& track, uint32_t index, uint8_t* buffer, uint32_t* length, uint32_t* time_ms);
  HRESULT InitID3Info();
  static bool AllocateFor(std::vector<uint8_t>* buffer, uint32_t size);

  // Declared first and so destroyed last, after content_ and the tracks.
  std::unique_ptr<CLibraryReader> loader_;
  Mp4Movie* movie_ = nullptr;
  Track audio_;
  Track video_;
  std::unique_ptr<ID3Map> content_;
};

}  // namespace clipsource
