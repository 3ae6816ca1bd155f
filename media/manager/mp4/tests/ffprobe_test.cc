// Clips made by ffmpeg at test time, read sample by sample and compared with what ffprobe says
// about the same files; AtomicParsley adds 3GPP user-data strings.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "media/manager/mp4/query.h"
#include "media/manager/mp4/track.h"
#include "media/manager/mp4/video_header.h"
#include "platform/testing/testing.h"

namespace {

namespace fs = std::filesystem;

// Returns what the shell command prints to standard output. A non-zero exit status fails the test
// without stopping it and shows the command; a pipe that cannot be opened gives an empty string.
std::string Output(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << cmd;
  return out;
}

// Times are in units of the stream's time base, and pos is the packet's byte offset in the file,
// which is what the reader's file_offset is compared with.
struct ProbedPacket {
  long long pts, dts, size, pos;
  bool key;
};

struct Probe {
  std::vector<ProbedPacket> packets;
  std::map<std::string, std::string> stream;  // key=value lines of the video stream
};

// One ffprobe run per clip: the video stream's fields and its packets.
Probe ProbeClip(const fs::path& clip) {
  Probe probe;
  std::istringstream in(Output("ffprobe -v error -select_streams v -show_streams -show_entries "
                               "packet=pts,dts,size,pos,flags " + clip.string()));
  std::string line;
  ProbedPacket p{};
  bool in_packet = false;
  while (std::getline(in, line)) {
    if (line == "[PACKET]") {
      // Starting from zeros keeps a field missing from one packet from taking the value of the
      // packet before.
      p = ProbedPacket{};
      in_packet = true;
      continue;
    }
    if (line == "[/PACKET]") {
      probe.packets.push_back(p);
      in_packet = false;
      continue;
    }
    const size_t eq = line.find('=');
    // Section marks such as [STREAM] have no equals sign and are passed over; only the packet
    // marks above change the state.
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (!in_packet) {
      // Lines outside a packet are taken as stream fields, and emplace keeps the first value if a
      // key comes twice.
      probe.stream.emplace(key, value);
    } else if (key == "flags") {
      // The flags field starts with K for a key frame, as in "K__".
      p.key = !value.empty() && value[0] == 'K';
    } else if (key == "pts" || key == "dts" || key == "size" || key == "pos") {
      // std::stoll throws on text such as N/A, so these four fields must be numeric in every
      // packet.
      const long long v = std::stoll(value);
      (key == "pts" ? p.pts : key == "dts" ? p.dts : key == "size" ? p.size : p.pos) = v;
    }
  }
  return probe;
}

// The args are ffmpeg output options, and entry is the four-character sample entry the clip should
// carry; it also selects the branch in CheckDecoderConfig.
struct ClipSpec {
  const char* name;
  const char* args;
  const char* entry;
};

// The clips vary the codec, the place of the movie header (+faststart puts it before the media
// data), a delayed start and a second track. Key-frame intervals of 10 or 15 in about 30 frames
// give each clip both sync and non-sync samples, and -bf 0 turns off B-frames.
const ClipSpec kClips[] = {
    {"h263.3gp", "-map 0:v -s 176x144 -c:v h263 -g 15", "s263"},
    {"mpeg4.3gp", "-map 0:v -s 176x144 -c:v mpeg4 -bf 0 -g 15", "mp4v"},
    {"h264.mp4", "-map 0:v -s 176x144 -c:v libx264 -bf 0 -g 15 -pix_fmt yuv420p", "avc1"},
    {"faststart.3gp", "-map 0:v -s 176x144 -c:v h263 -g 10 -movflags +faststart", "s263"},
    {"empty_edit.3gp", "-map 0:v -s 128x96 -c:v h263 -g 15 -output_ts_offset 0.5 -use_editlist 1", "s263"},
    {"with_audio.3gp", "-map 0:v -map 1:a -s 176x144 -c:v mpeg4 -bf 0 -g 15 -c:a aac -ar 8000", "mp4v"},
};

class FfprobeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes running at the same time out of each other's clips.
    dir_ = new fs::path(fs::temp_directory_path() / ("mp4_clips_" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }

  // Makes the named clips in one ffmpeg run (each output maps its own streams).
  static void Make(std::initializer_list<std::string> names) {
    // Input 0 is a test picture at 15 frames a second and input 1 a sine tone at 8000 Hz; the -map
    // options in kClips refer to these numbers.
    std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=rate=15 -f lavfi -i sine=r=8000";
    for (const ClipSpec& c : kClips) {
      if (std::find(names.begin(), names.end(), c.name) == names.end()) continue;
      // Two seconds at 15 frames a second make about 30 packets, well above the 20 that the
      // comparison demands.
      cmd += std::string(" -t 2 ") + c.args + " " + (*dir_ / c.name).string();
    }
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  // The clip copied into the device and parsed.
  MP4File* Parse(const std::string& name) {
    // The parser opens the file by a device path, a backslash and the name, so the clip must first
    // be under the device's file root.
    fs::create_directories(device_.device().FileRoot());
    fs::copy_file(*dir_ / name, device_.device().FileRoot() / name, fs::copy_options::overwrite_existing);
    MP4File* f = nullptr;
    EXPECT_EQ(gMP4Parser_Open(&f, ("\\" + name).c_str()), 0) << name;
    // The fixture keeps the handle and closes it, so tests must not close the file themselves.
    files_.push_back(f);
    return f;
  }
  ~FfprobeTest() override {
    // The destructor body runs before the members are destroyed, so device_ still exists while the
    // files are closed.
    for (MP4File* f : files_) gMP4Parser_Close(f);
  }

  uint32_t VideoTrackId(MP4File* f) {
    uint32_t ids[8] = {}, count = 0;
    EXPECT_EQ(gMP4Reader_ListTracks(f, kMP4TrackVideo, ids, &count), 0);
    EXPECT_EQ(count, 1u);
    // The array starts zeroed, so with no track found this returns 0 after the failed expectation.
    return ids[0];
  }

  // Shared by the whole suite: created before its first test and removed with all clips after its
  // last.
  static fs::path* dir_;
  platform::testing::TestDevice device_;
  std::vector<MP4File*> files_;
};

fs::path* FfprobeTest::dir_ = nullptr;

void CheckDecoderConfig(const ClipSpec& c, const MP4DecoderConfig& config,
                        std::map<std::string, std::string>& stream) {
  // The map is taken by non-const reference because operator[] inserts missing keys; a missing
  // width would then be an empty string, on which std::stoi throws.
  const uint16_t width = static_cast<uint16_t>(std::stoi(stream["width"]));
  const uint16_t height = static_cast<uint16_t>(std::stoi(stream["height"]));
  const std::string entry = c.entry;
  if (entry == "s263") {
    EXPECT_EQ(config.family, 2);
    EXPECT_EQ(config.object_type, 0xC2);
    EXPECT_EQ(config.h263.width, width);
    EXPECT_EQ(config.h263.height, height);
    EXPECT_EQ(config.h263.level, 10);
  } else if (entry == "mp4v") {
    EXPECT_EQ(config.family, 1);
    EXPECT_EQ(config.object_type, 0x20);
    EXPECT_EQ(config.es.stream_type, 4);
    EXPECT_EQ(config.es.width, width);
    EXPECT_EQ(config.es.height, height);
    ASSERT_FALSE(config.es.decoder_specific.empty());
    VideoHeaderInfo vh{};
    // The size is checked a second time from the video header inside the decoder-specific bytes,
    // so these must be parseable as well as present.
    ASSERT_EQ(ParseVideoConfig(config.es.decoder_specific.data(),
                               static_cast<uint32_t>(config.es.decoder_specific.size()), &vh), 0);
    EXPECT_EQ(vh.width, width);
    EXPECT_EQ(vh.height, height);
    EXPECT_EQ(config.es.sl_config, (std::vector<uint8_t>{2}));
  } else {
    EXPECT_EQ(config.family, 2);
    EXPECT_EQ(config.object_type, 0x7F);
    EXPECT_EQ(config.avc.width, width);
    EXPECT_EQ(config.avc.level, std::stoi(stream["level"]));
    EXPECT_EQ(config.avc.profile, 100) << "High";
    // The field stores the length size less one, so 3 means that each NAL unit has a 4-byte length
    // before it.
    EXPECT_EQ(config.avc.nal_length_minus_one, 3);
    ASSERT_EQ(config.avc.sps_count, 1);
    ASSERT_EQ(config.avc.pps_count, 1);
    // Bytes 0 and 1 hold the set's 16-bit length, so byte 2 is the NAL header. Its low five bits
    // give the type: 7 for a sequence parameter set, 8 for a picture parameter set.
    EXPECT_EQ(config.avc.sps[2] & 0x1F, 7);
    EXPECT_EQ(config.avc.pps[2] & 0x1F, 8);
    // The total counts the two length bytes too: with 0 and 25 in them it must be 27.
    EXPECT_EQ(config.avc.sps_total, (config.avc.sps[0] << 8 | config.avc.sps[1]) + 2);
  }
}

// Sample by sample (offset, size, decoding and composition time, sync flag), then the queries
// against the stream's fields, for every clip.
TEST_F(FfprobeTest, ClipsAgreeWithFfprobe) {
  Make({"h263.3gp", "mpeg4.3gp", "h264.mp4", "faststart.3gp", "empty_edit.3gp", "with_audio.3gp"});
  for (const ClipSpec& c : kClips) {
    SCOPED_TRACE(c.name);
    MP4File* f = Parse(c.name);
    ASSERT_NE(f, nullptr);
    Probe probe = ProbeClip(*dir_ / c.name);
    const std::vector<ProbedPacket>& packets = probe.packets;
    // Without a minimum, an empty probe would let the loop below pass with nothing compared; the
    // fixed index 3 further down needs it too.
    ASSERT_GE(packets.size(), 20u);
    const uint32_t id = VideoTrackId(f);
    MP4Box* track = nullptr;
    ASSERT_EQ(gMP4Reader_OpenTrack(f, &track, id, kMP4TrackCacheBudget), 0);
    std::vector<uint8_t> data(1 << 16);
    for (size_t i = 0; i < packets.size(); ++i) {
      SCOPED_TRACE(i + 1);
      MP4Sample s;
      // Sample numbers start at 1 while packets are indexed from 0.
      s.sample_number = static_cast<uint32_t>(i + 1);
      s.data = data.data();
      s.data_capacity = static_cast<uint32_t>(data.size());
      ASSERT_EQ(gMP4Reader_ReadSample(track, &s), 0);
      // The offsets can be compared directly because the parsed file is a byte-for-byte copy of
      // the probed clip.
      EXPECT_EQ(s.file_offset, packets[i].pos);
      EXPECT_EQ(s.size, packets[i].size);
      EXPECT_EQ(s.decoding_time, packets[i].dts);
      EXPECT_EQ(s.composition_time, packets[i].pts);
      uint32_t sync = 0;
      ASSERT_EQ(gMP4Reader_IsSyncSample(track, s.sample_number, &sync), 0);
      EXPECT_EQ(sync != 0, packets[i].key);
    }
    MP4Sample past;
    // One past the last sample must be refused with kOutOfRange.
    past.sample_number = static_cast<uint32_t>(packets.size() + 1);
    EXPECT_EQ(gMP4Reader_ReadSample(track, &past), mp4::kOutOfRange);
    // For 30 packets this asks for samples 1, 16, 4 and 30, so the lookup has to go backwards as
    // well as forwards.
    for (size_t i : {size_t{0}, packets.size() / 2, size_t{3}, packets.size() - 1}) {
      uint32_t dts = 0, cts = 0;
      ASSERT_EQ(gMP4Reader_GetSampleTime(track, static_cast<uint32_t>(i + 1), &dts, &cts), 0);
      EXPECT_EQ(dts, packets[i].dts);
    }

    auto& stream = probe.stream;
    // ffprobe prints the id in hexadecimal, such as 0x1, and base 16 accepts that prefix.
    EXPECT_EQ(id, std::stoul(stream["id"], nullptr, 16));
    EXPECT_EQ(stream["codec_tag_string"], c.entry);
    MP4TrackInfo info;
    ASSERT_EQ(gMP4Reader_GetTrackInfo(f, id, &info), 0);
    EXPECT_EQ(info.kind, kMP4TrackVideo);
    EXPECT_EQ(info.sample_count, std::stoul(stream["nb_frames"]));
    // A media time scale of 15360 would have to show up as a time base of "1/15360".
    EXPECT_EQ("1/" + std::to_string(info.media_time_scale), stream["time_base"]);
    MP4DecoderConfig config;
    ASSERT_EQ(gMP4Reader_GetDecoderConfig(f, id, &config, 1), 0);
    CheckDecoderConfig(c, config, stream);
    // Sample descriptions count from 1, and a second one must be reported as missing.
    EXPECT_EQ(gMP4Reader_GetDecoderConfig(f, id, &config, 2), mp4::kNoTable);
    float rate = 0;
    ASSERT_EQ(gMP4Reader_GetFrameRate(track, &rate), 0);
    EXPECT_FLOAT_EQ(rate, 15.0f);
    long long total = 0;
    for (const ProbedPacket& p : packets) total += p.size;
    float bits = 0;
    ASSERT_EQ(gMP4Reader_GetBitRate(track, &bits), 0);
    // Over the last decoding time without any edit delay.
    const double seconds =
        static_cast<double>(packets.back().dts - packets.front().dts) / info.media_time_scale;
    // Thirty packets at 15 frames a second span 29 / 15, about 1.93 seconds, from first to last
    // decoding time. The tolerance is relative, one part in ten thousand, as the reader returns a
    // float.
    EXPECT_NEAR(bits, total * 8 / seconds, total * 8 / seconds * 1e-4);
    EXPECT_EQ(gMP4Reader_CloseTrack(track), 0);
    MP4MovieInfo movie;
    ASSERT_EQ(gMP4Reader_GetMovieInfo(f, &movie), 0);
    // This is the movie's own time scale, separate from the media time scale checked above.
    EXPECT_EQ(movie.time_scale, 1000u);
  }
}

TEST_F(FfprobeTest, TrackCountsWithAudio) {
  Make({"with_audio.3gp"});
  MP4File* f = Parse("with_audio.3gp");
  ASSERT_NE(f, nullptr);
  MP4TrackCounts counts{};
  ASSERT_EQ(gMP4Reader_CountTracks(f, &counts), 0);
  EXPECT_EQ(counts.all, 2u);
  EXPECT_EQ(counts.video, 1u);
  EXPECT_EQ(counts.audio, 1u);
  // The counts are added up so that one expectation covers the three kinds that must be absent.
  EXPECT_EQ(counts.hint + counts.object + counts.scene, 0u);
  uint32_t ids[4] = {}, n = 0;
  ASSERT_EQ(gMP4Reader_ListTracks(f, kMP4TrackAudio, ids, &n), 0);
  ASSERT_EQ(n, 1u);
  MP4TrackInfo info;
  ASSERT_EQ(gMP4Reader_GetTrackInfo(f, ids[0], &info), 0);
  EXPECT_EQ(info.kind, kMP4TrackAudio);
  MP4DecoderConfig config;
  EXPECT_EQ(gMP4Reader_GetDecoderConfig(f, ids[0], &config, 1), mp4::kNoTable)
      << "audio entries are not kept";
}

TEST_F(FfprobeTest, UserDataStringsFromAtomicParsley) {
  Make({"h263.3gp"});
  // Tagging rewrites the file in place, so it works on a copy and leaves h263.3gp as ffmpeg made
  // it.
  const fs::path clip = *dir_ / "titled.3gp";
  fs::copy_file(*dir_ / "h263.3gp", clip, fs::copy_options::overwrite_existing);
  Output("AtomicParsley " + clip.string() +
         " --3gp-title 'Share clip' --3gp-author Tester --3gp-copyright ZYL --overWrite");
  const std::string tree = Output("AtomicParsley " + clip.string() + " -T 1");
  // Checks that the tool wrote the title, so a tagging failure is not mistaken for a parser
  // failure.
  ASSERT_NE(tree.find("Atom titl"), std::string::npos) << tree;
  MP4File* f = Parse("titled.3gp");
  ASSERT_NE(f, nullptr);
  auto* udta = MP4Body<MP4UdtaRecord>(MP4Body<MP4MoovRecord>(f->moov.get())->udta.get());
  ASSERT_NE(udta, nullptr);
  auto text = [](const MP4BoxPtr& box) {
    auto* t = MP4Body<MP4TextRecord>(box.get());
    // A missing box gives "(none)", so the comparison fails with readable text instead of
    // dereferencing null.
    return t == nullptr ? std::string("(none)") : std::string(t->text.begin(), t->text.end());
  };
  // The stored text keeps its terminating zero, which must be appended by hand because building a
  // string from a literal stops before it.
  EXPECT_EQ(text(udta->titl), std::string("Share clip") + '\0');
  EXPECT_EQ(text(udta->auth), std::string("Tester") + '\0');
  EXPECT_EQ(text(udta->cprt), std::string("ZYL") + '\0');
  // "eng" as three packed 5-bit letters.
  EXPECT_EQ(MP4Body<MP4TextRecord>(udta->titl.get())->language,
            ('e' - 0x60) << 10 | ('n' - 0x60) << 5 | ('g' - 0x60));
  MP4Box* track = nullptr;
  ASSERT_EQ(gMP4Reader_OpenTrack(f, &track, VideoTrackId(f), kMP4TrackCacheBudget), 0);
  // The tagged file is probed, not the original, because added user data can move the media data.
  // Finding the last sample at the probed position shows that the reader follows the offsets of
  // the rewritten file.
  const std::vector<ProbedPacket> packets = ProbeClip(clip).packets;
  MP4Sample s;
  s.sample_number = static_cast<uint32_t>(packets.size());
  ASSERT_EQ(gMP4Reader_ReadSample(track, &s), 0);
  EXPECT_EQ(s.file_offset, packets.back().pos);
  gMP4Reader_CloseTrack(track);
}

}  // namespace
