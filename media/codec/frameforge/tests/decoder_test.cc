// The video decoder exports: the start-code scanners, the receive ring (waiting, overrun, cut
// without a boundary), picture kinds, size changes announced by the stream (accepted up to
// the picture buffer, refused beyond), streams in random pieces against ffmpeg's packet
// boundaries, and the far display's drawing thread.
#include <algorithm>
#include <random>
#include <sstream>

#include "media/codec/frameforge/tests/fixture.h"
#include "hardware/camera/pattern.h"
#include "platform/kernel/clock.h"
#include "platform/display/surface.h"
#include "media/codec/frameforge/src/scanner.h"

namespace frameforge::testing {
namespace {

// ---- scanners -------------------------------------------------------------------------------

struct ScanRow {
  const char* legend;
  ScanKind kind;
  std::vector<uint8_t> bytes;
  int boundary;
  int code;
};

TEST(Scanner, Table) {
  using B = std::vector<uint8_t>;
  const ScanRow rows[] = {
      // MPEG-4
      {"VOP then VOP", ScanKind::kMpeg4, B{0, 0, 1, 0xB6, 9, 9, 0, 0, 1, 0xB6, 7, 7}, 6, 1},
      {"headers belong before the first VOP", ScanKind::kMpeg4,
       B{0, 0, 1, 0xB0, 1, 0, 0, 1, 0x20, 5, 0, 0, 1, 0xB6, 3, 3, 3}, 10, 1},
      {"GOV at the start keeps the first VOP", ScanKind::kMpeg4,
       B{0, 0, 1, 0xB3, 1, 0, 0, 1, 0xB6, 5, 0, 0, 1, 0xB6, 3, 3, 3}, 10, 1},
      {"GOV later is a boundary", ScanKind::kMpeg4, B{0, 0, 1, 0xB6, 9, 0, 0, 1, 0xB3, 1, 1}, 5, 1},
      {"VOS and VO-end boundaries", ScanKind::kMpeg4, B{0, 0, 1, 0xB6, 9, 0, 0, 1, 0xB1, 1, 1}, 5, 1},
      {"user data goes on", ScanKind::kMpeg4, B{0, 0, 1, 0xB6, 9, 0, 0, 1, 0xB2, 1, 1, 1}, -1, 0},
      {"zero run", ScanKind::kMpeg4, B{0, 0, 1, 0xB6, 9, 0, 0, 0, 0, 1, 1}, 5, 0},
      {"00 00 02", ScanKind::kMpeg4, B{0, 0, 1, 0xB6, 9, 0, 0, 2, 0, 1, 1}, 5, 0},
      {"00 00 00 01 goes on", ScanKind::kMpeg4, B{0, 0, 1, 0xB6, 9, 0, 0, 0, 1, 0x22, 1}, -1, 0},
      {"last examined position is n - 4", ScanKind::kMpeg4, B{0, 0, 1, 0xB6, 9, 0, 0, 1, 0xB6},
       5, 1},
      {"too short to examine", ScanKind::kMpeg4, B{0, 0, 1, 0xB6, 9, 0, 0, 1}, -1, 0},
      {"no start code", ScanKind::kMpeg4, B(64, 0xFF), -1, 0},
      // H.263
      {"picture then picture", ScanKind::kH263, B{0, 0, 0x80, 2, 9, 9, 0, 0, 0x82, 1, 1}, 6, 1},
      {"VOS at the start keeps the first picture", ScanKind::kH263,
       B{0, 0, 1, 0xB0, 1, 0, 0, 0x80, 5, 5, 0, 0, 0x81, 3, 3}, 10, 1},
      {"GOB start", ScanKind::kH263, B{0, 0, 0x80, 2, 9, 0, 0, 0x88, 1, 1}, 5, 0},
      {"zero run", ScanKind::kH263, B{0, 0, 0x80, 2, 9, 0, 0, 0, 0, 1}, 5, 0},
      {"other codes go on", ScanKind::kH263, B{0, 0, 0x80, 2, 9, 0, 0, 0x40, 0, 1, 1}, -1, 0},
  };
  for (const ScanRow& row : rows) {
    SCOPED_TRACE(row.legend);
    int code = -5;
    EXPECT_EQ(ScanBoundary(row.kind, row.bytes.data(), static_cast<int>(row.bytes.size()), &code),
              row.boundary);
    if (row.boundary >= 0) {
      EXPECT_EQ(code, row.code);
    }
  }
}

// ---- decoding -------------------------------------------------------------------------------

std::vector<uint8_t> FfmpegStream(const std::string& size, int frames, const std::string& codec,
                                  const std::string& format, const std::string& source = "testsrc") {
  std::string name = "ffmpeg_" + size + "_" + codec + "." + format;
  std::replace(name.begin(), name.end(), ' ', '_');
  const auto file = Scratch(name);
  bool ok = false;
  Run("ffmpeg -v error -y -f lavfi -i " + source + (source.find('=') == std::string::npos ? "=" : ":") + "size=" + size + ":rate=15 -frames:v " +
          std::to_string(frames) + " -threads 1 -c:v " + codec + " -bf 0 -g 5 -f " + format + " " +
          file.string(),
      &ok);
  EXPECT_TRUE(ok);
  return ReadFile(file);
}

class DecoderTest : public FrameforgeTest {
 protected:
  VideoDecoderHandle* Open(uint32_t codec, void* far = nullptr) {
    tagVideoDecOption option{codec, 176, 144, far};
    void* decoder = nullptr;
    EXPECT_EQ(VT_OpenVideoDecoder(&decoder, &option), VT_SUCCESS);
    decoder_ = static_cast<VideoDecoderHandle*>(decoder);
    return decoder_;
  }
  void TearDown() override {
    VT_CloseVideoDecoder(decoder_);
    FrameforgeTest::TearDown();
  }
  tagErrorID Feed(const uint8_t* bytes, size_t n, int* kind = nullptr, int* done = nullptr) {
    int k = -1;
    int d = -1;
    const tagErrorID result = VT_DecodeVideoPacket(decoder_, const_cast<uint8_t*>(bytes),
                                                   static_cast<int>(n), kind ? kind : &k,
                                                   done ? done : &d);
    return result;
  }
  tagErrorID Feed(const std::vector<uint8_t>& bytes, int* kind = nullptr, int* done = nullptr) {
    return Feed(bytes.data(), bytes.size(), kind, done);
  }
  VideoDecoderHandle* decoder_ = nullptr;
};

TEST_F(DecoderTest, ExportResults) {
  int kind = 0;
  int done = 0;
  uint8_t byte = 0;
  EXPECT_EQ(VT_DecodeVideoPacket(nullptr, &byte, 1, &kind, &done), VT_INVALID_PARAM);
  EXPECT_EQ(VT_SetMPEG4ConfigInfo(nullptr, &byte, 1), VT_INVALID_PARAM);
  EXPECT_EQ(VT_CloseVideoDecoder(nullptr), VT_SUCCESS);
  tagVideoDecOption big{1, 640, 480, nullptr};
  void* decoder = &big;
  EXPECT_EQ(VT_OpenVideoDecoder(&decoder, &big), VT_INVALID_PARAM);
  tagVideoDecOption unknown{7, 176, 144, nullptr};
  EXPECT_EQ(VT_OpenVideoDecoder(&decoder, &unknown), VT_FAILED);
  EXPECT_EQ(decoder, nullptr);
  Open(1);
  EXPECT_EQ(VT_DecodeVideoPacket(decoder_, nullptr, 5, &kind, &done), VT_INVALID_PARAM);
  EXPECT_EQ(VT_DecodeVideoPacket(decoder_, &byte, -1, &kind, &done), VT_INVALID_PARAM);
  EXPECT_EQ(VT_SetMPEG4ConfigInfo(decoder_, &byte, 0), VT_INVALID_PARAM);
}

TEST_F(DecoderTest, BytesWithoutStartCodeWaitUntil8192AreBuffered) {
  Open(1);
  const std::vector<uint8_t> junk(4096, 0x5A);
  int done = -1;
  ASSERT_EQ(Feed(junk, nullptr, &done), VT_SUCCESS);
  EXPECT_EQ(done, 0);
  ASSERT_EQ(Feed(junk.data(), 4095, nullptr, &done), VT_SUCCESS);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(decoder_->fill, 8191u);
  EXPECT_EQ(decoder_->head, 0u);
  // One byte more: all 8192 bytes are offered as one picture (which does not decode).
  done = -1;
  ASSERT_EQ(Feed(junk.data(), 1, nullptr, &done), VT_SUCCESS);
  EXPECT_EQ(decoder_->head, 8192u);
  EXPECT_EQ(decoder_->fill, 8192u);
}

TEST_F(DecoderTest, OverrunEmptiesTheRing) {
  Open(1);
  std::vector<uint8_t> piece(100, 0x11);
  ASSERT_EQ(Feed(piece), VT_SUCCESS);
  ASSERT_EQ(decoder_->fill, 100u);
  std::vector<uint8_t> huge(16385, 0x22);
  int done = 7;
  ASSERT_EQ(Feed(huge, nullptr, &done), VT_SUCCESS);
  EXPECT_EQ(done, 7);  // not written
  EXPECT_EQ(decoder_->fill, 0u);
  EXPECT_EQ(decoder_->head, 0u);
  // Exactly the ring's size fits once the ring is empty.
  std::vector<uint8_t> whole(16384, 0x22);
  ASSERT_EQ(Feed(whole, nullptr, &done), VT_SUCCESS);
  EXPECT_EQ(decoder_->fill, 16384u);
}

// The pictures of a raw stream, cut where ffmpeg's parser puts its packets.
std::vector<size_t> FfmpegCuts(const std::filesystem::path& file, const std::string& format) {
  bool ok = false;
  std::istringstream out(Run("ffprobe -v error -f " + format +
                                 " -show_entries packet=pos -of csv=p=0 " + file.string(),
                             &ok));
  EXPECT_TRUE(ok);
  std::vector<size_t> cuts;
  for (std::string line; std::getline(out, line);) {
    if (!line.empty()) cuts.push_back(std::stoul(line));
  }
  return cuts;
}

TEST_F(DecoderTest, PictureKindFollowsTheBytesSinceThePreviousPicture) {
  const auto stream = FfmpegStream("176x144", 5, "mpeg4 -q:v 31", "m4v");
  const auto file = Scratch("kind.m4v");
  WriteFile(file, stream);
  const auto cuts = FfmpegCuts(file, "m4v");
  ASSERT_EQ(cuts.size(), 5u);
  Open(1);
  std::vector<std::vector<uint8_t>> pieces;
  for (size_t i = 0; i < cuts.size(); ++i) {
    pieces.emplace_back(stream.begin() + cuts[i],
                        i + 1 < cuts.size() ? stream.begin() + cuts[i + 1] : stream.end());
  }
  // User data after a picture pads it to an exact size and stays in its piece.
  auto pad = [](std::vector<uint8_t>& v, size_t size) {
    ASSERT_LT(v.size() + 4, size);
    const std::vector<uint8_t> user{0, 0, 1, 0xB2};
    v.insert(v.end(), user.begin(), user.end());
    v.resize(size, 'x');
  };
  pad(pieces[3], 1025);
  pad(pieces[4], 1024);
  // A picture is decoded once the next one has started and been cut off in turn: the calls
  // that bring pictures 3 and 4 each decode one picture, with the bytes of that call counted.
  const uint32_t expected_pictures[5] = {0, 0, 1, 2, 3};
  const int expected_kind[5] = {0, 0, 1, 1, 2};
  for (size_t i = 0; i < pieces.size(); ++i) {
    SCOPED_TRACE(i);
    int kind = 0;
    int done = -1;
    ASSERT_EQ(Feed(pieces[i], &kind, &done), VT_SUCCESS);
    EXPECT_EQ(decoder_->pictures, expected_pictures[i]);
    if (i >= 2) {
      EXPECT_EQ(kind, expected_kind[i]);
    }
  }
}

TEST_F(DecoderTest, StreamSizeChangeTo352x288IsFollowed) {
  struct Row {
    uint32_t codec;
    const char* name;
    const char* format;
  };
  const Row rows[] = {{1, "mpeg4", "m4v"}, {3, "h263", "h263"}, {2, "h263", "h263"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + std::string(" codec ") + std::to_string(row.codec));
    void* far = MakeDisplay(DISP_FAR, tagDisplayArea{176, 144, 0, 0, 0, 1});
    Open(row.codec, far);
    const auto qcif = FfmpegStream("176x144", 3, row.name, row.format);
    const auto cif = FfmpegStream("352x288", 4, row.name, row.format);
    ASSERT_EQ(Feed(qcif), VT_SUCCESS);
    EXPECT_EQ(decoder_->width, 176u);
    for (size_t at = 0; at < cif.size(); at += 1000) {
      ASSERT_EQ(Feed(cif.data() + at, std::min<size_t>(1000, cif.size() - at)), VT_SUCCESS);
    }
    EXPECT_EQ(decoder_->width, 352u);
    EXPECT_EQ(decoder_->height, 288u);
    // Two pictures of the first stream and two of the second: the last picture before the
    // change goes with the old decoder, the last one of the second stream waits for its end.
    EXPECT_EQ(decoder_->pictures, 4u);
    EXPECT_EQ(SlotOf(far).size(), kQcifPicture);
    VT_CloseVideoDecoder(decoder_);
    decoder_ = nullptr;
  }
}

TEST_F(DecoderTest, StreamSizeBeyondThePictureBufferIsRefused) {
  void* far = MakeDisplay(DISP_FAR, tagDisplayArea{176, 144, 0, 0, 0, 1});
  Open(1, far);
  const auto vga = FfmpegStream("640x480", 3, "mpeg4", "m4v");
  for (size_t at = 0; at < vga.size(); at += 1000) {
    ASSERT_EQ(Feed(vga.data() + at, std::min<size_t>(1000, vga.size() - at)), VT_SUCCESS);
  }
  EXPECT_EQ(decoder_->width, 176u);
  EXPECT_EQ(decoder_->height, 144u);
  const uint32_t before = decoder_->pictures;
  // The decoder still takes a stream that fits.
  const auto qcif = FfmpegStream("176x144", 3, "mpeg4", "m4v");
  ASSERT_EQ(Feed(qcif), VT_SUCCESS);
  // Each call stops at a picture that does not decode: the rest of the refused stream goes.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Feed(nullptr, 0), VT_SUCCESS);
  EXPECT_GT(decoder_->pictures, before);
  EXPECT_EQ(decoder_->width, 176u);
}

TEST_F(DecoderTest, EncodedCameraStreamInRandomPiecesShowsItsFramesInOrder) {
  struct Row {
    uint32_t enc_codec;
    uint32_t dec_codec;
    const char* format;
  };
  const Row rows[] = {{VT_MP4_SP, 1, "m4v"}, {VT_H263_P0, 3, "h263"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    SetSetting(u"IsMainCamHorizontal", 0);
    SetSetting(u"MainRotPortrait", 0);
    void* near = StartCamera(1);
    tagVEncOption option{row.enc_codec, near, 256000, 1500, 400};
    void* encoder = nullptr;
    ASSERT_EQ(VT_OpenVideoEncoder(&encoder, &option, nullptr), VT_SUCCESS);
    std::vector<uint8_t> stream;
    if (row.dec_codec == 1) {
      stream.resize(128);
      long length = 128;
      ASSERT_EQ(VT_GetMPEG4ConfigInfo(&option, stream.data(), &length), VT_SUCCESS);
      stream.resize(static_cast<size_t>(length));
    }
    for (int frame = 0; frame < 30; ++frame) {
      ASSERT_EQ(Camera().deliver(1), 1);
      std::vector<uint8_t> out(20000);
      int length = static_cast<int>(out.size());
      int table[4];
      int count = 0;
      tagVOPType type{};
      ASSERT_EQ(VT_EncodeVideoPacket(encoder, out.data(), &length, table, &count, 0, &type),
                VT_SUCCESS);
      stream.insert(stream.end(), out.begin(), out.begin() + length);
    }
    VT_CloseVideoEncoder(encoder);
    const auto file = Scratch(std::string("pieces.") + row.format);
    WriteFile(file, stream);

    // The cut points of the decoder's scanner are ffmpeg's packet starts (for MPEG-4 plus the
    // first picture, which ffmpeg keeps with the headers before it).
    std::vector<size_t> cuts;
    for (size_t at = 0;;) {
      int code = 0;
      const int b = ScanBoundary(row.dec_codec == 3 ? ScanKind::kH263 : ScanKind::kMpeg4,
                                 stream.data() + at, static_cast<int>(stream.size() - at), &code);
      cuts.push_back(at);
      if (b < 0) break;
      at += static_cast<size_t>(b);
    }
    // ffmpeg keeps pieces without a picture (headers) with the picture after them.
    std::vector<size_t> merged;
    for (size_t i = 0; i < cuts.size(); ++i) {
      if (!merged.empty() && row.dec_codec == 1) {
        const size_t from = merged.back();
        bool picture = false;
        for (size_t j = from; j + 3 < cuts[i]; ++j) {
          picture |= stream[j] == 0 && stream[j + 1] == 0 && stream[j + 2] == 1 &&
                     stream[j + 3] == 0xB6;
        }
        if (!picture) continue;
      }
      merged.push_back(cuts[i]);
    }
    EXPECT_EQ(merged, FfmpegCuts(file, row.format));

    void* far = MakeDisplay(DISP_FAR, tagDisplayArea{176, 144, 0, 150, 0, 1});
    Open(row.dec_codec, far);
    std::mt19937 random(row.dec_codec);
    std::vector<int> seen;
    for (size_t at = 0; at < stream.size();) {
      const size_t n = std::min<size_t>(stream.size() - at, 1 + random() % 700);
      ASSERT_EQ(Feed(stream.data() + at, n), VT_SUCCESS);
      at += n;
      const auto picture = SlotOf(far);
      if (picture.empty()) continue;
      const int number = hardware::camera::ReadFrameNumber(picture.data(), 176, 144, 176);
      if (seen.empty() || seen.back() != number) seen.push_back(number);
    }
    // Every number seen is later than the one before; the last picture waits for its end.
    ASSERT_FALSE(seen.empty());
    std::string list;
    for (int n : seen) list += std::to_string(n) + " ";
    SCOPED_TRACE(list);
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
    // The last two pictures wait: one for its end, one for the start after it.
    EXPECT_EQ(seen.back(), 27);
    EXPECT_EQ(decoder_->pictures, 28u);
    // The far display's thread has drawn the pictures onto the screen.
    for (int i = 0; i < 200 && platform::display::testing::BlitCount() == 0; ++i) {
      platform::SleepMs(5);
    }
    EXPECT_GT(platform::display::testing::BlitCount(), 0);
    VT_CloseVideoDecoder(decoder_);
    decoder_ = nullptr;
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace frameforge::testing
