// The codec list of a clip to be shared: the clip's first video track, probed through the 3GP
// reader, over clips that ffmpeg makes.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "media/manager/mediaflow/tests/harness.h"
#include "platform/testing/testing.h"

namespace mediaflow::test {
namespace {

namespace fs = std::filesystem;

// Checks the answers to two requests about a media file: the codec list for sharing it and the
// file-format check. ffmpeg makes the clips once for the suite, in a temporary directory named
// after the process id, and SetUp copies them into the device's file root before each test. Probe
// builds the codec-list request and the last test builds its own; both get their answer through
// harness_.One. An ffmpeg with H.263, MPEG-4 and AAC encoders must be on the path.
class ClipProbe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("mediaflow_clips_" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    const std::string d = dir_->string() + "/";
    // The first run writes two files from one source, two seconds of H.263 and one second of
    // MPEG-4; the durations expected in the format table come from these -t values. The cif clip
    // has a larger picture and 10 frames a second, and the audio clip has no video track.
    const std::string cmd =
        "ffmpeg -v error -y -f lavfi -i testsrc=rate=15:size=176x144 -t 2 -c:v h263 " + d + "h263.3gp "
        "-c:v mpeg4 -bf 0 -t 1 " + d + "mpeg4.3gp && ffmpeg -v error -y -f lavfi -i testsrc=rate=10:size=352x288 "
        "-t 1 -c:v h263 " + d + "cif.3gp && ffmpeg -v error -y -f lavfi -i sine=r=8000 -t 1 -c:a aac " + d +
        "audio.3gp";
    // The && chain stops at the first ffmpeg that fails, so one exit status covers all three runs.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override {
    for (const char* name : {"h263.3gp", "mpeg4.3gp", "cif.3gp", "audio.3gp"}) {
      fs::copy_file(*dir_ / name, device_.device().FileRoot() / name, fs::copy_options::overwrite_existing);
    }
    // The same MPEG-4 clip under the names the file-format check judges by their extension.
    for (const char* name : {"mpeg4.MP4", "mpeg4.avi", "two.dots.3gp"}) {
      fs::copy_file(*dir_ / "mpeg4.3gp", device_.device().FileRoot() / name, fs::copy_options::overwrite_existing);
    }
  }
  // Offers one video stream with id 3 and a sendonly line, which the H.263 test expects back
  // unchanged. std::get throws if the answer carries another payload type, and that fails the
  // test.
  ovx_get_codec_list_resp_st Probe(const std::string& path) {
    ovx_api_msg_st m = Request(OVX_GET_CODEC_LIST_REQ);
    auto& req = std::get<ovx_get_codec_list_req_st>(m.payload);
    req.bit_mask = 0x02;
    req.file.text = path;
    ovx_stream_capab_st s;
    s.stream_id = 3;
    s.stream_type = OVX_STREAM_TYPE_VIDEO;
    s.bit_mask = OVX_CAPAB_ATTRIBS;
    s.attribs.lines = {{"sendonly"}};
    req.streams.streams = {s};
    const ovx_api_msg_st a = harness_.One(m);
    return std::get<ovx_get_codec_list_resp_st>(a.payload);
  }
  static fs::path* dir_;
  // Declared before harness_, so it is built first and destroyed last.
  platform::testing::TestDevice device_;
  Harness harness_;
};
fs::path* ClipProbe::dir_ = nullptr;

TEST_F(ClipProbe, H263ClipGivesH2632000WithItsFrameRate) {
  const ovx_get_codec_list_resp_st r = Probe("\\h263.3gp");
  EXPECT_EQ(r.result, 1);
  ASSERT_EQ(r.streams.streams.size(), 1u);
  const ovx_stream_capab_st& s = r.streams.streams[0];
  EXPECT_EQ(s.stream_id, 3);
  EXPECT_EQ(s.stream_type, OVX_STREAM_TYPE_VIDEO);
  EXPECT_EQ(s.video.bit_mask, 0x06);
  // The 15 is the rate given to testsrc when the clip was made.
  EXPECT_EQ(s.video.value_02, 15);
  EXPECT_EQ(s.video.value_04, 128);
  ASSERT_EQ(s.attribs.lines.size(), 1u);
  EXPECT_EQ(s.attribs.lines[0].text, "sendonly");
  ASSERT_EQ(s.codecs.codecs.size(), 1u);
  const ovx_codec_attrib_st& c = s.codecs.codecs[0];
  EXPECT_EQ(c.name.text, "H263-2000");
  EXPECT_EQ(c.codec_number, 96);
  EXPECT_EQ(c.video.value_01, 90000u);
  EXPECT_EQ(c.video.picture.width, 176);
  EXPECT_EQ(c.video.picture.height, 144);
  ASSERT_EQ(c.attribs.lines.size(), 2u);
  EXPECT_EQ(c.attribs.lines[0].text, "PROFILE=0");
}

TEST_F(ClipProbe, Mpeg4ClipGivesItsDecoderConfiguration) {
  const ovx_get_codec_list_resp_st r = Probe("\\mpeg4.3gp");
  EXPECT_EQ(r.result, 1);
  ASSERT_EQ(r.streams.streams.size(), 1u);
  const ovx_codec_attrib_st& c = r.streams.streams[0].codecs.codecs.at(0);
  EXPECT_EQ(c.name.text, "MP4V-ES");
  EXPECT_EQ(c.codec_number, 98);
  ASSERT_EQ(c.attribs.lines.size(), 2u);
  EXPECT_EQ(c.attribs.lines[0].text, "profile-level-id=1");
  const std::string& config = c.attribs.lines[1].text;
  // Seven characters of "config=" and eight digits of start code make 15; the strict comparison
  // requires more configuration to follow them.
  ASSERT_GT(config.size(), 7u + 8u);
  EXPECT_EQ(config.substr(0, 15), "config=000001b0") << "the visual object sequence start code";
  EXPECT_EQ(config.find_first_not_of("0123456789abcdef", 7), std::string::npos);
}

TEST_F(ClipProbe, ClipsThatCannotBeSharedAreRefused) {
  for (const char* path : {"\\cif.3gp", "\\audio.3gp", "\\missing.3gp", "rtsp://127.0.0.1/clip.sdp", ""}) {
    SCOPED_TRACE(path);
    const ovx_get_codec_list_resp_st r = Probe(path);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.error_cause, kCauseFailure);
  }
}

// The file-format check (1083): format by the file name's extension (after its last dot), then
// the clip's first video track; result 1 only for 176 x 144 H.263 or MPEG-4.
TEST_F(ClipProbe, FileFormatCheckJudgesTheExtensionAndTheFirstVideoTrack) {
  struct Row {
    const char* path;
    uint8_t result, bits, format, frame_rate;
    uint16_t width, height, duration, codec;
  };
  // The MPEG-4 clip appears under three names to separate the two steps: two.dots.3gp gets its
  // format 8 from the extension and its codec 2 from the track, while mpeg4.avi gives only zeros.
  // The cif row fails but still reports its 352 x 288 picture. In the noext row the only dot is in
  // the directory name, which must not pass for an extension.
  const Row rows[] = {
      {"\\h263.3gp", 1, 0x01 | 0x02 | 0x04 | 0x10 | 0x20, 8, 15, 176, 144, 2, 1},
      {"\\mpeg4.MP4", 1, 0x01 | 0x02 | 0x04 | 0x10 | 0x20, 32, 15, 176, 144, 1, 2},
      {"\\cif.3gp", 0, 0x01 | 0x02 | 0x04 | 0x10 | 0x20, 8, 10, 352, 288, 1, 1},
      {"\\mpeg4.avi", 0, 0, 0, 0, 0, 0, 0, 0},
      {"\\two.dots.3gp", 1, 0x01 | 0x02 | 0x04 | 0x10 | 0x20, 8, 15, 176, 144, 1, 2},
      {"\\dir.x\\noext", 0, 0, 0, 0, 0, 0, 0, 0},
      {"\\missing.3gp", 0, 0, 0, 0, 0, 0, 0, 0},
      {"\\audio.3gp", 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    ovx_api_msg_st m = Request(OVX_CHECK_MEDIA_FILE_FORMAT_REQ);
    std::get<ovx_check_media_file_format_req_st>(m.payload).file.text = row.path;
    const ovx_api_msg_st a = harness_.One(m);
    // Checked before std::get, so an answer of another kind stops the test here with the row's
    // path in the trace.
    ASSERT_EQ(a.header.api_id, OVX_CHECK_MEDIA_FILE_FORMAT_RESP);
    const auto& r = std::get<ovx_check_media_file_format_resp_st>(a.payload);
    EXPECT_EQ(r.result, row.result);
    // The bit rate depends on the encoder that made the clip, so bit 0x08 is masked out and the
    // value is not compared.
    EXPECT_EQ(r.bit_mask & ~0x08, row.bits) << "bit rate aside";
    EXPECT_EQ(r.value_01, row.format);
    EXPECT_EQ(r.value_02, row.frame_rate);
    EXPECT_EQ(r.picture.width, row.width);
    EXPECT_EQ(r.picture.height, row.height);
    EXPECT_EQ(r.value_10, row.duration);
    EXPECT_EQ(r.value_20, row.codec);
  }
}

}  // namespace
}  // namespace mediaflow::test
