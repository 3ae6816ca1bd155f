// A clip of arbitrary bytes: parsed, then every track opened and every sample of it located,
// read (into a bounded buffer), timed and checked for sync, with the queries on each track.
// Nothing may crash, hang, leak or read or write outside its buffers.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "media/manager/mp4/query.h"
#include "media/manager/mp4/track.h"
#include "platform/kernel/device.h"

namespace {

// Stores the input as a clip under a temporary device folder, because the parser opens its file by
// path, then walks the tracks it finds. Track ids are collected from the parsed movie box first,
// and each one is then opened, queried sample by sample and closed. Results of the queries are
// mostly ignored: a failed one must simply leave the next able to run.
platform::Device& FuzzDevice() {
  static const auto folder = std::filesystem::temp_directory_path() / "mp4_fuzz_device";
  static platform::Device device(folder, folder / "windows");
  return device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto root = FuzzDevice().FileRoot();
  std::filesystem::create_directories(root);
  {
    // The enclosing block closes the stream, so the bytes are flushed before the parser opens the
    // file.
    std::ofstream out(root / "clip.3gp", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  MP4File* file = nullptr;
  if (gMP4Parser_Open(&file, "\\clip.3gp") != 0) return 0;
  MP4TrackCounts counts{};
  MP4MovieInfo movie;
  gMP4Reader_GetMovieInfo(file, &movie);
  auto* moov = MP4Body<MP4MoovRecord>(file->moov.get());
  std::vector<uint32_t> ids;
  if (gMP4Reader_CountTracks(file, &counts) == 0 && moov != nullptr) {
    for (const auto& trak : moov->traks) {
      auto* t = MP4Body<MP4TrakRecord>(trak.get());
      // Any box may be absent in a damaged clip, so a track without a header is left out.
      auto* tkhd = t == nullptr ? nullptr : MP4Body<MP4TkhdRecord>(t->tkhd.get());
      if (tkhd != nullptr) ids.push_back(tkhd->track_id);
    }
  }
  std::vector<uint8_t> buffer(4096);
  for (uint32_t id : ids) {
    MP4TrackInfo info;
    MP4DecoderConfig config;
    gMP4Reader_GetTrackInfo(file, id, &info);
    gMP4Reader_GetDecoderConfig(file, id, &config, 1);
    MP4Box* track = nullptr;
    if (gMP4Reader_OpenTrack(file, &track, id, 1024) != 0) continue;
    float rate = 0;
    gMP4Reader_GetFrameRate(track, &rate);
    gMP4Reader_GetBitRate(track, &rate);
    // The count comes from the clip itself, so it is capped to bound the run. The loop goes one
    // further: 3 samples are asked for as 1 to 4, the last being past the end.
    const uint32_t count = std::min<uint32_t>(info.sample_count, 2000);
    for (uint32_t n = 1; n <= count + 1; ++n) {
      MP4Sample s;
      s.sample_number = n;
      s.data = buffer.data();
      s.data_capacity = static_cast<uint32_t>(buffer.size());
      gMP4Reader_ReadSample(track, &s);
      uint32_t flag = 0, dts = 0, cts = 0, found = n;
      gMP4Reader_IsSyncSample(track, n, &flag);
      gMP4Reader_GetSampleTime(track, n, &dts, &cts);
      gMP4Reader_FindSyncSample(track, &found, n % 2);
      // Starts from the decode time just returned, so the lookup is tried with a time taken from
      // the clip.
      uint32_t t = dts, sample = 0;
      gMP4Reader_TimeToSample(track, &t, &sample);
    }
    gMP4Reader_CloseTrack(track);
  }
  gMP4Parser_Close(file);
  return 0;
}
