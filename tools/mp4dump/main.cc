// mp4dump FILE...: the box tree, the tracks, the decoder configuration and every sample of each
// track of a 3GP/MP4 clip. Sample lines follow ffprobe's csv packet order
// ("packet,pts,dts,size,pos,flags") so that the two can be compared line by line; with
// --packets only the first video track's sample lines are printed.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/manager/mp4/query.h"
#include "media/manager/mp4/track.h"
#include "platform/kernel/device.h"
#include "tools/cli/cli.h"

namespace {

namespace fs = std::filesystem;

// Reads a big-endian 32-bit value, so 00 00 01 02 gives 258. The top two bytes are widened to
// unsigned before the shift, which keeps a first byte of 0x80 or more out of a signed int's sign
// bit. The caller must have four bytes left at p.
uint32_t BE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | p[2] << 8 | p[3];
}

// Where the children of a container start, or 0 for a leaf.
uint32_t ChildStart(const char* type) {
  // Offsets count from the start of the box, so 8 skips just the size and type fields.
  static const char* kContainers[] = {"moov", "trak", "mdia", "minf", "dinf", "stbl", "edts", "udta"};
  for (const char* c : kContainers) {
    if (std::memcmp(type, c, 4) == 0) return 8;
  }
  // Here a version and flags word and an entry count, four bytes each, come between the header and
  // the first entry.
  if (std::memcmp(type, "stsd", 4) == 0) return 16;
  // A video sample entry has 78 bytes of fixed fields after its 8-byte header, and boxes such as
  // the decoder configuration follow at 86.
  if (std::memcmp(type, "mp4v", 4) == 0 || std::memcmp(type, "s263", 4) == 0 ||
      std::memcmp(type, "avc1", 4) == 0) {
    return 86;
  }
  if (std::memcmp(type, "mp4s", 4) == 0) return 16;
  return 0;
}

// Walks the boxes lying in [start, end) and recurses into containers. A box is accepted only if it
// fits in what is left, so at never passes end and the unsigned end - at cannot wrap. Fewer than 8
// trailing bytes cannot hold a header and are passed over without a message.
void PrintTree(const std::vector<uint8_t>& file, uint64_t start, uint64_t end, int depth) {
  uint64_t at = start;
  while (end - at >= 8) {
    uint64_t size = BE32(&file[at]);
    char type[5] = {};
    std::memcpy(type, &file[at + 4], 4);
    // A size of 0 means that the box runs to the end of the range around it.
    if (size == 0) size = end - at;
    if (size < 8 || size > end - at) {
      std::printf("%*s%s @ %llu: bad size %llu\n", depth * 2, "", type, static_cast<unsigned long long>(at),
                  static_cast<unsigned long long>(size));
      return;
    }
    std::printf("%*s%s @ %llu size %llu\n", depth * 2, "", type, static_cast<unsigned long long>(at),
                static_cast<unsigned long long>(size));
    const uint32_t child = ChildStart(type);
    // A box shorter than its fixed fields is printed as a leaf. An avc1 box of 40 bytes, for
    // example, would otherwise start its children at 86, beyond its own end, and the subtraction
    // in the nested call would wrap.
    if (child != 0 && size >= child) PrintTree(file, at + child, at + size, depth + 1);
    at += size;
  }
}

const char* KindName(uint32_t kind) {
  static const char* kNames[] = {"video", "audio", "hint", "scene", "object"};
  return kind < 5 ? kNames[kind] : "?";
}

// The family is tested before the object type, so 0xC2 selects H.263 only outside family 1.
// Whatever is left is printed as AVC.
void PrintConfig(const MP4DecoderConfig& c) {
  if (c.family == 1) {
    std::printf("  config: ES object type 0x%02X stream type %u size %ux%u bit rate max %u avg %u, decoder-specific",
                c.object_type, c.es.stream_type, c.es.width, c.es.height, c.es.max_bit_rate, c.es.avg_bit_rate);
    for (uint8_t b : c.es.decoder_specific) std::printf(" %02X", b);
    std::printf("\n");
  } else if (c.object_type == 0xC2) {
    std::printf("  config: H.263 size %ux%u level %u profile %u bit rate avg %u max %u\n", c.h263.width,
                c.h263.height, c.h263.level, c.h263.profile, c.h263.avg_bit_rate, c.h263.max_bit_rate);
  } else {
    std::printf("  config: AVC profile %u level %u size %ux%u, %u SPS (%u bytes), %u PPS (%u bytes)\n", c.avc.profile,
                c.avc.level, c.avc.width, c.avc.height, c.avc.sps_count, c.avc.sps_total, c.avc.pps_count,
                c.avc.pps_total);
  }
}

// Returns 0 or the first reader error. Lines printed before an error stay in the output, and a
// track that was opened is closed on either path.
int PrintSamples(MP4File* file, uint32_t id) {
  MP4Box* track = nullptr;
  if (int rc = gMP4Reader_OpenTrack(file, &track, id, kMP4TrackCacheBudget); rc != 0) return rc;
  MP4TrackInfo info;
  int rc = gMP4Reader_GetTrackInfo(file, id, &info);
  // Sample numbers start at 1. Testing rc first keeps info from being read when GetTrackInfo
  // failed.
  for (uint32_t n = 1; rc == 0 && n <= info.sample_count; ++n) {
    MP4Sample s;
    s.sample_number = n;
    uint32_t sync = 0;
    if ((rc = gMP4Reader_ReadSample(track, &s)) != 0 || (rc = gMP4Reader_IsSyncSample(track, n, &sync)) != 0) break;
    std::printf("packet,%u,%u,%u,%u,%s\n", s.composition_time, s.decoding_time, s.size, s.file_offset,
                sync ? "K_" : "__");
  }
  gMP4Reader_CloseTrack(track);
  return rc;
}

int Dump(const fs::path& host, int index, bool packets_only) {
  // The parser is given a device path, so the clip is linked into the device's file root under a
  // name made unique by its index.
  const fs::path link = platform::Device::Current().FileRoot() / ("clip" + std::to_string(index));
  std::error_code ec;
  fs::create_directories(link.parent_path(), ec);
  // The target is made absolute because a relative one would be resolved from the link's folder,
  // not the working directory. This call also overwrites ec, so a folder that could not be made
  // shows up as the link's failure.
  fs::create_symlink(fs::absolute(host), link, ec);
  if (ec) {
    std::fprintf(stderr, "mp4dump: %s: %s\n", host.c_str(), ec.message().c_str());
    return 1;
  }
  MP4File* file = nullptr;
  const std::string path = "\\clip" + std::to_string(index);
  if (int rc = gMP4Parser_Open(&file, path.c_str()); rc != 0) {
    std::fprintf(stderr, "mp4dump: %s: cannot parse (%d)\n", host.c_str(), rc);
    return 1;
  }
  MP4TrackCounts counts{};
  gMP4Reader_CountTracks(file, &counts);
  // The extra element keeps the vector from being empty for a clip without tracks.
  std::vector<uint32_t> ids(counts.all + 1);
  if (packets_only) {
    uint32_t n = 0;
    int rc = gMP4Reader_ListTracks(file, kMP4TrackVideo, ids.data(), &n);
    if (rc == 0 && n > 0) rc = PrintSamples(file, ids[0]);
    gMP4Parser_Close(file);
    return rc == 0 ? 0 : 1;
  }
  std::printf("%s\n", host.c_str());
  std::ifstream in(host, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  PrintTree(bytes, 0, bytes.size(), 1);
  MP4MovieInfo movie;
  if (gMP4Reader_GetMovieInfo(file, &movie) == 0) {
    std::printf("movie: time scale %u duration %u, %u tracks\n", movie.time_scale, movie.duration, counts.all);
  }
  int result = 0;
  for (uint32_t kind = 0; kind < 5; ++kind) {
    uint32_t n = 0;
    // A kind that cannot be listed is skipped and leaves the result alone; of the steps in this
    // loop, only a failure in PrintSamples sets it to 1.
    if (gMP4Reader_ListTracks(file, kind, ids.data(), &n) != 0) continue;
    for (uint32_t i = 0; i < n; ++i) {
      MP4TrackInfo info;
      if (gMP4Reader_GetTrackInfo(file, ids[i], &info) != 0) continue;
      std::printf("track %u: %s, %u samples, time scale %u, media duration %u\n", ids[i], KindName(kind),
                  info.sample_count, info.media_time_scale, info.media_duration);
      MP4DecoderConfig config;
      if (gMP4Reader_GetDecoderConfig(file, ids[i], &config, 1) == 0) PrintConfig(config);
      if (PrintSamples(file, ids[i]) != 0) result = 1;
    }
  }
  gMP4Parser_Close(file);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  tools::cli::App app("mp4dump", "Prints the boxes, tracks, decoder configuration and samples of 3GP/MP4 clips.");
  bool packets_only = false;
  std::vector<std::string> names;
  app.Parser().add_flag("--packets", packets_only, "Only the sample lines, in ffprobe's csv order");
  app.Parser().add_option("FILE", names, "Clips to read")->required()->check(CLI::ExistingFile);
  if (auto code = app.Parse(argc, argv)) return *code;
  const std::vector<fs::path> files(names.begin(), names.end());
  // The process id in the name keeps runs at the same time from sharing a folder.
  const fs::path folder = fs::temp_directory_path() / ("mp4dump_" + std::to_string(::getpid()));
  int result = 0;
  {
    // Dump reaches the device through Device::Current(), so the object spans the loop. The block
    // ends its life before the folder is removed.
    platform::Device device(folder, folder / "windows");
    // Or-ing the results lets the remaining clips be dumped after one fails, and still makes the
    // exit code 1.
    for (size_t i = 0; i < files.size(); ++i) result |= Dump(files[i], static_cast<int>(i), packets_only);
  }
  std::error_code ec;
  // Removing the tree deletes the symbolic links themselves and leaves the clips they point to.
  fs::remove_all(folder, ec);
  return result;
}
