// The video encoder exports: results, rate clamps, the MPEG-4 configuration, and camera
// pictures encoded to H.263 and MPEG-4 streams that ffprobe reads and ffmpeg decodes back to
// the camera's frame numbers.
#include <sstream>

#include "media/codec/frameforge/tests/fixture.h"
#include "hardware/camera/pattern.h"

namespace frameforge::testing {
namespace {

// Keeps the encoders a test opens through Open, so that TearDown can close them before the fixture
// destroys the displays they were opened on. An encoder opened by a direct call is not in the
// list, and the test must close it itself.
class EncoderTest : public FrameforgeTest {
 protected:
  // The camera with its whole field in the picture, so frame numbers read back.
  void* StartReadableCamera() {
    // The settings go in before StartCamera, because VT_InitCodec, which it calls, reads them from
    // the registry.
    SetSetting(u"IsMainCamHorizontal", 0);
    SetSetting(u"MainRotPortrait", 0);
    return StartCamera(1);
  }
  // The frame rate is given in hundredths, so the default 1500 asks for 15 frames/s. The handle is
  // stored even when the open fails; it is then null, which VT_CloseVideoEncoder accepts.
  void* Open(uint32_t codec, void* near, uint32_t bit_rate = 256000, uint32_t fps100 = 1500) {
    tagVEncOption option{codec, near, bit_rate, fps100, 400};
    void* encoder = nullptr;
    EXPECT_EQ(VT_OpenVideoEncoder(&encoder, &option, nullptr), VT_SUCCESS);
    encoders_.push_back(encoder);
    return encoder;
  }
  void TearDown() override {
    for (void* e : encoders_) VT_CloseVideoEncoder(e);
    FrameforgeTest::TearDown();
  }
  struct Frame {
    std::vector<uint8_t> bytes;
    // Starts at -1 so that a count the call never wrote differs from the 0 of a call without
    // output.
    int count = -1;
    int table[8] = {};
    tagVOPType type = static_cast<tagVOPType>(0);
  };
  Frame Encode(void* encoder, int force = 0) {
    Frame f;
    f.bytes.resize(20000);
    // Goes in as the room in the buffer and comes back as the number of bytes written.
    int length = static_cast<int>(f.bytes.size());
    EXPECT_EQ(VT_EncodeVideoPacket(encoder, f.bytes.data(), &length, f.table, &f.count, force,
                                   &f.type),
              VT_SUCCESS);
    // Without a packet the length says nothing about output, so the frame is left empty and
    // appends nothing to a stream.
    f.bytes.resize(f.count > 0 ? length : 0);
    return f;
  }
  std::vector<void*> encoders_;
};

// Stream facts from ffprobe: "width,height,frames".
std::string Probe(const std::filesystem::path& file, const std::string& format) {
  bool ok = false;
  // With -count_frames ffprobe decodes the whole stream, so the third number counts pictures
  // really read. The line ending and any trailing comma are then cut: "176,144,20" and a newline
  // become "176,144,20".
  std::string out = Run("ffprobe -v error -f " + format +
                            " -count_frames -select_streams v:0 -show_entries "
                            "stream=width,height,nb_read_frames -of csv=p=0 " +
                            file.string(),
                        &ok);
  EXPECT_TRUE(ok);
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

// The frame numbers in a stream, decoded by ffmpeg; errors of the decoder fail the test.
std::vector<int> DecodedNumbers(const std::filesystem::path& file, const std::string& format) {
  const auto yuv = Scratch("decoded.yuv");
  bool ok = false;
  // Run collects standard output only, so 2>&1 brings the decoder's messages into the string. At
  // -v error ffmpeg prints errors alone, so an empty string means it had none. -y replaces the
  // decoded.yuv of an earlier call.
  const std::string errors = Run("ffmpeg -v error -xerror -f " + format + " -i " + file.string() +
                                     " -f rawvideo -pix_fmt yuv420p -y " + yuv.string() + " 2>&1",
                                 &ok);
  EXPECT_TRUE(ok) << errors;
  EXPECT_EQ(errors, "");
  const auto bytes = ReadFile(yuv);
  std::vector<int> numbers;
  // Raw yuv420p has no headers: each 176 x 144 picture takes 176 * 144 * 3 / 2 = 38016 bytes, with
  // its luma plane first, and the next one follows directly. A part picture at the end is not
  // read.
  for (size_t at = 0; at + kQcifPicture <= bytes.size(); at += kQcifPicture) {
    numbers.push_back(hardware::camera::ReadFrameNumber(bytes.data() + at, 176, 144, 176));
  }
  return numbers;
}

TEST_F(EncoderTest, ResultsWithoutHandleBufferOrPicture) {
  uint8_t out[64] = {};
  int length = 64;
  // Set to 7 before each call, so that a 0 afterwards shows the call itself cleared it, on
  // failures too.
  int count = 7;
  tagVOPType type = VT_VOP_P;
  EXPECT_EQ(VT_EncodeVideoPacket(nullptr, out, &length, nullptr, &count, 0, &type), VT_FAILED);
  EXPECT_EQ(count, 0);
  void* near = MakeDisplay(DISP_NEAR, tagDisplayArea{176, 144, 0, 0, 0, 1});
  void* encoder = Open(VT_H263_P0, near);
  count = 7;
  EXPECT_EQ(VT_EncodeVideoPacket(encoder, nullptr, &length, nullptr, &count, 0, &type),
            VT_INVALID_PARAM);
  EXPECT_EQ(count, 0);
  // No room in the buffer is refused with the same result as no buffer.
  length = 0;
  count = 7;
  EXPECT_EQ(VT_EncodeVideoPacket(encoder, out, &length, nullptr, &count, 0, &type),
            VT_INVALID_PARAM);
  EXPECT_EQ(count, 0);
  // No picture stored yet: nothing is written.
  length = 64;
  count = 7;
  EXPECT_EQ(VT_EncodeVideoPacket(encoder, out, &length, nullptr, &count, 0, &type), VT_SUCCESS);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 64), std::vector<uint8_t>(64, 0));
  // An unknown codec makes no encoder: the open fails and gives no handle.
  tagVEncOption option{9, near, 64000, 1500, 0};
  // Starts as a non-null address, so that null afterwards proves the failed open wrote the handle.
  void* none = &option;
  EXPECT_EQ(VT_OpenVideoEncoder(&none, &option, nullptr), VT_FAILED);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(VT_CloseVideoEncoder(nullptr), VT_SUCCESS);
}

// Frame rates are set in hundredths but read back in whole frames, cut down and held to 1..30:
// 2999 gives 29, 9900 gives 30, and the 50 passed at the open gives 1. Bit rates use one unit both
// ways and are held to 16000..384000.
TEST_F(EncoderTest, RateClamps) {
  void* near = MakeDisplay(DISP_NEAR, tagDisplayArea{176, 144, 0, 0, 0, 1});
  void* encoder = Open(VT_MP4_SP, near, 64000, 50);  // 0.5 frames/s
  int value = 0;
  ASSERT_EQ(VT_GetVideoEncodeParam(encoder, VENC_PARAM_FRAMERATE, &value), VT_SUCCESS);
  EXPECT_EQ(value, 1);
  struct Row {
    int id;
    int asked;
    int used;
  };
  const Row rows[] = {
      {VENC_PARAM_FRAMERATE, 100, 1},     {VENC_PARAM_FRAMERATE, 199, 1},
      {VENC_PARAM_FRAMERATE, 200, 2},     {VENC_PARAM_FRAMERATE, 2999, 29},
      {VENC_PARAM_FRAMERATE, 3000, 30},   {VENC_PARAM_FRAMERATE, 9900, 30},
      {VENC_PARAM_BITRATE, 10000, 16000}, {VENC_PARAM_BITRATE, 16000, 16000},
      {VENC_PARAM_BITRATE, 16001, 16001}, {VENC_PARAM_BITRATE, 383999, 383999},
      {VENC_PARAM_BITRATE, 384000, 384000}, {VENC_PARAM_BITRATE, 500000, 384000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "id " << row.id << " value " << row.asked);
    int asked = row.asked;
    ASSERT_EQ(VT_SetVideoEncodeParam(encoder, row.id, &asked), VT_SUCCESS);
    ASSERT_EQ(VT_GetVideoEncodeParam(encoder, row.id, &value), VT_SUCCESS);
    EXPECT_EQ(value, row.used);
    // The encoder's frame rate also becomes the display's rate, so the display must report the
    // same clamped value.
    if (row.id == VENC_PARAM_FRAMERATE) {
      uint32_t fps = 0;
      ASSERT_EQ(MID_GetDisFPS(near, &fps), VT_SUCCESS);
      EXPECT_EQ(fps, static_cast<uint32_t>(row.used));
    }
  }
  value = 5;
  EXPECT_EQ(VT_SetVideoEncodeParam(encoder, 7, &value), VT_SUCCESS);
  // A null handle gives VT_INVALID_PARAM here, while VT_EncodeVideoPacket answers it with
  // VT_FAILED.
  EXPECT_EQ(VT_SetVideoEncodeParam(nullptr, 0, &value), VT_INVALID_PARAM);
  EXPECT_EQ(VT_GetVideoEncodeParam(nullptr, 0, &value), VT_INVALID_PARAM);
}

TEST_F(EncoderTest, Mpeg4ConfigurationIsTheStreamsVol) {
  void* near = StartReadableCamera();
  // Asks for H.263 on purpose: the call must rewrite the codec to VT_MP4_SP, as checked below.
  tagVEncOption option{VT_H263_P0, near, 128000, 1500, 400};
  // The 0xAA fill shows whether the call with too little room wrote a byte.
  std::vector<uint8_t> config(128, 0xAA);
  long length = 4;
  // Too small: untouched, with the real length.
  ASSERT_EQ(VT_GetMPEG4ConfigInfo(&option, config.data(), &length), VT_SUCCESS);
  EXPECT_EQ(option.codec, VT_MP4_SP);
  EXPECT_GT(length, 4);
  EXPECT_EQ(config, std::vector<uint8_t>(128, 0xAA));
  const long real = length;
  length = 128;
  ASSERT_EQ(VT_GetMPEG4ConfigInfo(&option, config.data(), &length), VT_SUCCESS);
  EXPECT_EQ(length, real);
  config.resize(static_cast<size_t>(length));
  // 00 00 01 B0 is the MPEG-4 start code of a visual object sequence.
  EXPECT_EQ(std::vector<uint8_t>(config.begin(), config.begin() + 4),
            (std::vector<uint8_t>{0, 0, 1, 0xB0}));
  long none = 9;
  EXPECT_EQ(VT_GetMPEG4ConfigInfo(nullptr, config.data(), &none), VT_FAILED);
  EXPECT_EQ(none, 0);
  // ffprobe reads the size from the configuration in front of an encoded picture.
  void* encoder = Open(VT_MP4_SP, near);
  // The delivery has to come before Encode, since an encoder with no stored picture succeeds with
  // a count of 0.
  ASSERT_EQ(Camera().deliver(1), 1);
  Frame f = Encode(encoder);
  ASSERT_EQ(f.count, 1);
  std::vector<uint8_t> stream = config;
  stream.insert(stream.end(), f.bytes.begin(), f.bytes.end());
  const auto file = Scratch("config.m4v");
  WriteFile(file, stream);
  EXPECT_EQ(Probe(file, "m4v"), "176,144,1");
}

// Each row takes one codec from the open to a decoded 20-picture stream. VT_H263_P3 is accepted,
// but the open changes it to VT_H263_P0.
TEST_F(EncoderTest, CameraPicturesBecomeStreamsThatDecodeToTheirFrameNumbers) {
  struct Row {
    uint32_t codec;
    const char* format;
    uint32_t codec_after_open;
  };
  const Row rows[] = {{VT_MP4_SP, "m4v", VT_MP4_SP},
                      {VT_H263_P0, "h263", VT_H263_P0},
                      {VT_H263_P3, "h263", VT_H263_P0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    void* near = StartReadableCamera();
    // Opened directly and not through Open, whose option is local, because the codec written back
    // is checked here.
    tagVEncOption option{row.codec, near, 256000, 1500, 400};
    void* encoder = nullptr;
    ASSERT_EQ(VT_OpenVideoEncoder(&encoder, &option, nullptr), VT_SUCCESS);
    EXPECT_EQ(option.codec, row.codec_after_open);
    uint32_t fps = 0;
    EXPECT_EQ(MID_GetDisFPS(near, &fps), VT_SUCCESS);
    EXPECT_EQ(fps, 15u);
    std::vector<uint8_t> stream;
    std::string types;
    for (int frame = 0; frame < 20; ++frame) {
      ASSERT_EQ(Camera().deliver(1), 1);
      Frame f = Encode(encoder, frame == 12 ? 1 : 0);
      ASSERT_EQ(f.count, 1);
      // With a single packet the table holds its start, 0, and its end, which equals the bytes
      // written.
      EXPECT_EQ(f.table[0], 0);
      EXPECT_EQ(f.table[1], static_cast<int>(f.bytes.size()));
      types += f.type == VT_VOP_I ? 'I' : (f.type == VT_VOP_P ? 'P' : '?');
      stream.insert(stream.end(), f.bytes.begin(), f.bytes.end());
    }
    EXPECT_EQ(types, "IPPPPPPPPPPPIPPPPPPP");
    const auto file = Scratch(std::string("camera.") + row.format);
    WriteFile(file, stream);
    EXPECT_EQ(Probe(file, row.format), "176,144,20");
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[i] = i;
    EXPECT_EQ(DecodedNumbers(file, row.format), expected);
    VT_CloseVideoEncoder(encoder);
    // Runs the fixture's cycle by hand between codecs. It resets the camera, so the numbers start
    // at 0 again and the same expected list fits each row.
    TearDown();
    SetUp();
  }
}

TEST_F(EncoderTest, MuteVideoSendsTheFrozenPicture) {
  void* near = StartReadableCamera();
  void* encoder = Open(VT_MP4_SP, near);
  std::vector<uint8_t> stream;
  for (int frame = 0; frame < 8; ++frame) {
    ASSERT_EQ(Camera().deliver(1), 1);
    // Mutes after picture 4 has been delivered but before it is encoded, so 4 is the picture that
    // freezes. The camera still delivers 5, 6 and 7, yet the stream repeats 4.
    if (frame == 4) {
      ASSERT_EQ(VT_SetMuteVideo(near, 1, nullptr), VT_SUCCESS);
    }
    Frame f = Encode(encoder);
    stream.insert(stream.end(), f.bytes.begin(), f.bytes.end());
  }
  const auto file = Scratch("mute.m4v");
  WriteFile(file, stream);
  EXPECT_EQ(DecodedNumbers(file, "m4v"), (std::vector<int>{0, 1, 2, 3, 4, 4, 4, 4}));
}

}  // namespace
}  // namespace frameforge::testing
