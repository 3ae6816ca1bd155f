// Any file through the reader factory and the reader it picks (AMR, AAC with its ID3v2 texts,
// QCP), every sample read and every content entry fetched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "media/codec/clipsource/reader.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::testing::TestDevice device;
  // Held for the whole run: the fuzzer keeps counters of the libraries, which must not unload.
  static HMODULE libraries[] = {LoadLibrary(u"amr_reader.dll"), LoadLibrary(u"aac_reader.dll"),
                                LoadLibrary(u"qcp_reader.dll")};
  (void)libraries;
  {
    std::ofstream out(device.device().FileRoot() / "clip", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::unique_ptr<clipsource::CZYLAVRdr> reader;
  if (clipsource::CreateAVReader(u"\\clip", &reader) != S_OK) return 0;
  if (reader->Open(u"\\clip") != S_OK) return 0;
  clipsource::AVFileInfo info{};
  reader->GetFileInfo(&info);
  uint32_t count = 0;
  uint32_t largest = 0;
  reader->GetAudioSampleCount(&count);
  reader->GetAudioMaxSampleSize(&largest);
  if (count > size) std::abort();
  std::vector<uint8_t> buffer(largest);
  for (uint32_t i = 1; i <= count; ++i) {
    uint32_t length = largest;
    uint32_t time = 0;
    if (reader->ReadAudioSource(i, buffer.data(), &length, &time) == S_OK && length > largest) std::abort();
  }
  uint32_t config = 0;
  if (reader->GetAudioDecoderConfigData(nullptr, &config) == S_OK) {
    std::vector<uint8_t> block(config);
    reader->GetAudioDecoderConfigData(block.data(), &config);
  }
  for (uint32_t entry = 0; entry <= 10; ++entry) {
    int length = reader->GetContentInfo(entry, nullptr);
    if (length >= 0) {
      std::vector<WCHAR> text(static_cast<size_t>(length) + 1);
      if (reader->GetContentInfo(entry, text.data()) != length) std::abort();
    }
  }
  reader->Close();
  return 0;
}
