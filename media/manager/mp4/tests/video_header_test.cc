/*
 * Checks the bit reader and the video configuration parser against input whose right answer is
 * known beforehand. The input is bits assembled by a small writer that puts the most significant
 * bit first, fixed hexadecimal strings, or the first frame from ffmpeg's own encoders. The parser
 * tests hand the bytes to ParseVideoConfig with a zeroed VideoHeaderInfo and check the return code
 * before the sizes, since refused input has no sizes worth comparing. The encoder tests need an
 * ffmpeg program that the shell can find and a writable temporary directory; the other tests need
 * neither.
 */
#include "media/manager/mp4/video_header.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a header field by field, as the parser will read it. used_ counts bits, not bytes, so
// fields may straddle byte boundaries freely; unwritten low bits of the last byte stay zero.
class BitWriter {
 public:
  // Appends the low `bits` bits of value, highest first. Zero bits append nothing, and 32 is the
  // most a value can hold.
  BitWriter& Put(uint32_t value, uint32_t bits) {
    for (uint32_t i = bits; i-- > 0;) {
      // A byte is added only when the next bit needs it, so bytes_.back() exists by the time a bit
      // is set. With used_ at 10, the mask is 0x80 >> 2, the third bit of the second byte.
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i & 1) != 0) bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
      ++used_;
    }
    return *this;
  }
  // Stuffing to the byte boundary: a zero then ones.
  BitWriter& Stuff() {
    // k runs from 1 to 8 and is never 0: an already aligned stream gets a whole extra byte, 0x7F.
    // With 5 bits used in the last byte, k is 3 and the value is 3, written as 011.
    const uint32_t k = 8 - used_ % 8;
    return Put((1u << (k - 1)) - 1, k);
  }
  Bytes bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  uint32_t used_ = 0;
};

// Turns pairs of hex digits into bytes. A single digit left at the end is dropped, because the
// loop needs both characters of a pair.
Bytes Hex(const char* hex) {
  Bytes b;
  for (const char* p = hex; p[0] != '\0' && p[1] != '\0'; p += 2) {
    b.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
  }
  return b;
}

TEST(BitReaderTest, ReadsPastTheEndAsZeros) {
  alignas(4) uint8_t data[8] = {0xAB, 0xCD, 0xEF, 0, 0, 0, 0, 0};
  // Start 0 gives the reader a 4-byte aligned pointer and start 1 an unaligned one; both must
  // behave alike.
  for (uint32_t start : {0u, 1u}) {
    SCOPED_TRACE(start);
    std::copy(data, data + 3, data + start);
    data[start] = 0xAB;
    data[start + 1] = 0xCD;
    data[start + 2] = 0xEF;
    BitReader r;
    BitReader_Reset(&r);
    BitReader_Init(&r, data + start, 3);
    EXPECT_EQ(BitReader_Peek(&r, 4), 0xAu);
    EXPECT_EQ(r.zero_bytes_served, 0u);
    // The read wants four bytes and only three belong to the reader, so the lowest byte comes out
    // as zero. The counter is then expected at 8, although just one of those zero bytes shows in
    // the result.
    EXPECT_EQ(BitReader_Read(&r, 32), 0xABCDEF00u);
    EXPECT_EQ(r.zero_bytes_served, 8u);
    EXPECT_EQ(BitReader_Read(&r, 32), 0u);
  }
}

TEST(BitReaderTest, WordsTailAndUnalignedHead) {
  alignas(4) const uint8_t data[12] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44};
  // From every alignment and with reads that cross the word, tail and head boundaries, the bits
  // come out in order.
  for (uint32_t start = 0; start < 4; ++start) {
    SCOPED_TRACE(start);
    // The expected bits, one per element and highest first, are worked out without the reader, so
    // an error in it cannot hide in the expectation.
    std::vector<int> bits;
    for (uint32_t i = start; i < 12; ++i) {
      for (int k = 7; k >= 0; --k) bits.push_back(data[i] >> k & 1);
    }
    BitReader r;
    BitReader_Reset(&r);
    BitReader_Init(&r, data + start, 12 - start);
    // The steps add up to 94 bits and then repeat. From start 0 there are 96 bits, so the ninth
    // step is cut from 4 to 2; from start 3 there are 72, so the seventh is cut from 3 to 1.
    const uint32_t steps[] = {4, 12, 1, 15, 32, 7, 3, 20};
    size_t done = 0;
    for (uint32_t i = 0; done < bits.size(); ++i) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(steps[i % 8], bits.size() - done));
      uint32_t want = 0;
      for (uint32_t k = 0; k < n; ++k) want = want << 1 | bits[done + k];
      // Peeking must not consume anything: the read that follows has to return the same bits.
      EXPECT_EQ(BitReader_Peek(&r, n), want) << done;
      EXPECT_EQ(BitReader_Read(&r, n), want) << done;
      done += n;
    }
    // Taking exactly the last bit does not count as running past the end. The single bit read
    // after it does, and brings the counter to 8.
    EXPECT_EQ(r.zero_bytes_served, 0u);
    EXPECT_EQ(BitReader_Read(&r, 1), 0u);
    EXPECT_EQ(r.zero_bytes_served, 8u);
  }
}

// The fields MakeVol writes, with defaults that describe a layer the parser accepts: 176 by 144,
// no optional parts. A test changes only what it is about.
struct Vol {
  bool layer_identifier = false;
  // Written to the stream only when layer_identifier is set, yet any value other than 1 changes
  // the layout further down, so the two must be set together.
  uint32_t verid = 1;
  uint32_t aspect = 1;
  bool control = false;
  uint32_t chroma = 1;
  bool vbv = false;
  uint32_t bit_rate = 0;
  uint32_t shape = 0;
  uint32_t resolution = 15;
  bool fixed_rate = false;
  uint32_t increment = 1;
  // Must follow resolution by hand: it is the width that holds 0 to resolution - 1, at least 1.
  // Resolution 15 needs 4 bits and 30 needs 5.
  uint32_t increment_bits = 4;
  uint32_t width = 176, height = 144;
  uint32_t sprite = 0;
  uint32_t quant_type = 0;
  bool complexity = false;  // complexity estimation header present
  uint32_t resync_disable = 1;
  uint32_t partitioned = 0;
  uint32_t rvlc = 0;
};

// Writes a bare video object layer, beginning at its start code with no sequence header before it.
// The order and width of the fields are the bitstream syntax itself; one bit too many or too few
// shifts everything after it. The lone Put(1, 1) calls between numbers are mostly marker bits,
// which keep long runs of zeros from imitating a start code.
Bytes MakeVol(const Vol& v) {
  BitWriter w;
  w.Put(0x120, 32).Put(0, 1).Put(1, 8).Put(v.layer_identifier, 1);
  if (v.layer_identifier) w.Put(v.verid, 4).Put(1, 3);
  w.Put(v.aspect, 4);
  if (v.aspect == 15) w.Put(12, 8).Put(11, 8);
  w.Put(v.control, 1);
  if (v.control) {
    w.Put(v.chroma, 2).Put(1, 1).Put(v.vbv, 1);
    if (v.vbv) {
      // The 30-bit rate travels as two 15-bit halves with a marker after each. 0x12345 splits into
      // 2 and 0x2345.
      w.Put(v.bit_rate >> 15, 15).Put(1, 1).Put(v.bit_rate & 0x7FFF, 15).Put(1, 1);
      w.Put(0, 15).Put(1, 1).Put(0, 3).Put(0, 11).Put(1, 1).Put(0, 15).Put(1, 1);
    }
  }
  w.Put(v.shape, 2).Put(1, 1).Put(v.resolution, 16).Put(1, 1).Put(v.fixed_rate, 1);
  if (v.fixed_rate) w.Put(v.increment, v.increment_bits);
  w.Put(1, 1).Put(v.width, 13).Put(1, 1).Put(v.height, 13).Put(1, 1);
  // The sprite field is one bit wide in version 1 and two bits in later versions, which also carry
  // the extra bit written on the next line.
  w.Put(0, 1).Put(1, 1).Put(v.sprite, v.verid == 1 ? 1 : 2).Put(0, 1).Put(v.quant_type, 1);
  if (v.verid != 1) w.Put(0, 1);
  // The stream holds a disable flag, hence the negation: 1 means no estimation header follows.
  w.Put(!v.complexity, 1);
  if (v.complexity) {
    // Method 0, shape disabled, texture set 1 enabled with 4 flags, marker, set 2 disabled,
    // motion compensation enabled with 6 flags, marker.
    w.Put(0, 2).Put(1, 1).Put(0, 1).Put(0xF, 4).Put(1, 1).Put(1, 1).Put(0, 1).Put(0x3F, 6).Put(1, 1);
  }
  w.Put(v.resync_disable, 1).Put(v.partitioned, 1);
  // The reversible code flag exists only in partitioned layers, so rvlc has no effect while
  // partitioned is 0.
  if (v.partitioned) w.Put(v.rvlc, 1);
  w.Put(0, 1).Stuff();
  return w.bytes();
}

TEST(VideoHeaderTest, ConfigurationWithSequenceAndObjectHeaders) {
  const Bytes config = Hex("000001B008000001B50900000100000001200086C4002A82C2090A21");
  VideoHeaderInfo info{};
  ASSERT_EQ(ParseVideoConfig(config.data(), static_cast<uint32_t>(config.size()), &info), 0);
  EXPECT_EQ(info.stream_kind, kVideoStreamMpeg4);
  EXPECT_EQ(info.width, 176);
  EXPECT_EQ(info.height, 144);
  EXPECT_EQ(info.aligned_width, 176);
  EXPECT_EQ(info.aligned_height, 144);
  EXPECT_EQ(info.bit_rate, 0u);
  // 1 is expected where a sequence header supplied the profile and level. A bare layer gives 0 and
  // an H.263 picture 2 in the tests below.
  EXPECT_EQ(info.profile_level_source, 1u);
  EXPECT_EQ(info.level, 0u);
  EXPECT_EQ(info.resync_marker_disabled, 0u);
  EXPECT_EQ(info.data_partitioned, 0u);
}

TEST(VideoHeaderTest, VideoObjectLayers) {
  struct Case {
    const char* legend;
    Vol vol;
    int code;
    uint32_t width, height, bit_rate;
  };
  // Starts from the default layer and applies one change, so each row differs from the plain one
  // only where its legend says.
  auto with = [](auto change) {
    Vol v;
    change(v);
    return v;
  };
  // An increment read with the wrong width would shift the size fields, so the 5-bit and 1-bit
  // rows detect it through width and height. The rate is in units of 400 bits per second: 320
  // gives 128000. Sizes in rows with code -1 are not compared.
  const Case cases[] = {
      {"plain", Vol{}, 0, 176, 144, 0},
      {"resolution 30 reads a 5-bit increment",
       with([](Vol& v) { v.resolution = 30; v.fixed_rate = true; v.increment = 2; v.increment_bits = 5; }), 0, 176, 144, 0},
      {"resolution 1 reads a 1-bit increment",
       with([](Vol& v) { v.resolution = 1; v.fixed_rate = true; v.increment = 1; v.increment_bits = 1; }), 0, 176, 144, 0},
      {"zero increment", with([](Vol& v) { v.fixed_rate = true; v.increment = 0; }), -1, 176, 144, 0},
      {"vbv bit rate 320", with([](Vol& v) { v.control = true; v.vbv = true; v.bit_rate = 320; }), 0, 176, 144, 128000},
      {"vbv bit rate across both halves",
       with([](Vol& v) { v.control = true; v.vbv = true; v.bit_rate = 0x12345; }), 0, 176, 144, 0x12345 * 400},
      {"odd size aligned up", with([](Vol& v) { v.width = 170; v.height = 130; }), 0, 170, 130, 0},
      {"extended pixel aspect", with([](Vol& v) { v.aspect = 15; }), 0, 176, 144, 0},
      {"complexity estimation header", with([](Vol& v) { v.complexity = true; }), 0, 176, 144, 0},
      {"version 2 layer", with([](Vol& v) { v.layer_identifier = true; v.verid = 2; }), 0, 176, 144, 0},
      {"sprite", with([](Vol& v) { v.sprite = 1; }), -1, 0, 0, 0},
      {"quant type 1", with([](Vol& v) { v.quant_type = 1; }), -1, 0, 0, 0},
      {"binary shape", with([](Vol& v) { v.shape = 1; }), -1, 0, 0, 0},
      {"4:2:2 chroma", with([](Vol& v) { v.control = true; v.chroma = 2; }), -1, 0, 0, 0},
      {"zero resolution", with([](Vol& v) { v.resolution = 0; }), -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    const Bytes b = MakeVol(c.vol);
    VideoHeaderInfo info{};
    ASSERT_EQ(ParseVideoConfig(b.data(), static_cast<uint32_t>(b.size()), &info), c.code);
    // Checked for refused rows too: once a layer has been reached, the kind stays MPEG-4 even if a
    // field in it is refused.
    EXPECT_EQ(info.stream_kind, kVideoStreamMpeg4);
    if (c.code != 0) continue;
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    // Rounds up to a multiple of 16: 170 becomes 176, 130 becomes 144, and 176 stays as it is.
    EXPECT_EQ(info.aligned_width, (c.width + 15) & ~15u);
    EXPECT_EQ(info.aligned_height, (c.height + 15) & ~15u);
    EXPECT_EQ(info.bit_rate, c.bit_rate);
    EXPECT_EQ(info.profile_level_source, 0u);
  }
}

TEST(VideoHeaderTest, ResyncAndPartitionFlags) {
  Vol v;
  v.resync_disable = 0;
  v.partitioned = 1;
  v.rvlc = 1;
  const Bytes b = MakeVol(v);
  VideoHeaderInfo info{};
  ASSERT_EQ(ParseVideoConfig(b.data(), static_cast<uint32_t>(b.size()), &info), 0);
  EXPECT_EQ(info.resync_marker_disabled, 0u);
  EXPECT_EQ(info.data_partitioned, 1u);
  EXPECT_EQ(info.reversible_vlc, 1u);
}

// Writes an H.263 picture header with room for one wrong value at a time. The start code is 22
// bits, sixteen zeros and then 100000.
Bytes H263Picture(uint32_t format, uint32_t advanced_prediction = 0, uint32_t quant = 8) {
  BitWriter w;
  w.Put(0x20, 22).Put(5, 8).Put(1, 1).Put(0, 1).Put(0, 3).Put(format, 3).Put(0, 1);
  w.Put(0, 2).Put(advanced_prediction, 1).Put(0, 1).Put(quant, 5).Put(0, 1);
  // One byte of extra information, announced by a 1 bit and closed by a 0 bit, so the header also
  // exercises that optional part.
  w.Put(1, 1).Put(0xAA, 8).Put(0, 1).Put(0, 8);
  return w.bytes();
}

TEST(VideoHeaderTest, H263PictureHeaders) {
  struct Case {
    const char* legend;
    Bytes bytes;
    int code;
    uint32_t kind, width, height;
  } cases[] = {
      {"sub-QCIF", H263Picture(1), 0, kVideoStreamH263, 128, 96},
      {"QCIF", H263Picture(2), 0, kVideoStreamH263, 176, 144},
      {"CIF", H263Picture(3), 0, kVideoStreamH263, 352, 288},
      {"4CIF", H263Picture(4), 0, kVideoStreamH263, 704, 576},
      {"16CIF", H263Picture(5), 0, kVideoStreamH263, 1408, 1152},
      {"format 6", H263Picture(6), -1, kVideoStreamUnknown, 0, 0},
      {"advanced prediction", H263Picture(2, 1), -1, kVideoStreamUnknown, 0, 0},
      {"zero quantiser", H263Picture(2, 0, 0), -1, kVideoStreamUnknown, 0, 0},
      {"24 zero bits without a picture start code", Bytes{0, 0, 0, 0x55, 0x55}, -1, kVideoStreamUnknown, 0, 0},
      {"garbage", Bytes{0x47, 0x11, 0x22, 0x33}, -1, kVideoStreamUnknown, 0, 0},
  };
  // Unlike a refused MPEG-4 layer, a refused picture leaves the kind unknown, even where the start
  // code was right, as with format 6.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    VideoHeaderInfo info{};
    ASSERT_EQ(ParseVideoConfig(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &info), c.code);
    EXPECT_EQ(info.stream_kind, c.kind);
    if (c.code != 0) continue;
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.aligned_width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.aligned_height, c.height);
    EXPECT_EQ(info.profile_level_source, 2u);
  }
  VideoHeaderInfo info{};
  // A null pointer with a length, and a valid pointer with length 0, are each refused with -1.
  EXPECT_EQ(ParseVideoConfig(nullptr, 4, &info), -1);
  const uint8_t one = 0;
  EXPECT_EQ(ParseVideoConfig(&one, 0, &info), -1);
}

TEST(VideoHeaderTest, SequenceHeaderChecks) {
  struct Case {
    const char* legend;
    const char* hex;
    int code;
  } cases[] = {
      {"profile 0x21 refused", "000001B021000001B50900000100000001200086C4002A82C2090A21", -1},
      {"level 0x09 gives 11", "000001B009000001B50900000100000001200086C4002A82C2090A21", 0},
      {"user data skipped", "000001B008000001B2414243000001B50900000100000001200086C4002A82C2090A21", 0},
      {"user data up to the end", "000001B008000001B2414243", -1},
      {"visual object type 2 refused", "000001B008000001B51100000100000001200086C4002A82C2090A21", -1},
      {"bad stuffing", "000001B008000001B50800000100000001200086C4002A82C2090A21", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    const Bytes b = Hex(c.hex);
    VideoHeaderInfo info{};
    EXPECT_EQ(ParseVideoConfig(b.data(), static_cast<uint32_t>(b.size()), &info), c.code);
    if (c.code == 0) {
      EXPECT_EQ(info.width, 176);
      EXPECT_EQ(info.profile_level_source, 1u);
    } else {
      EXPECT_EQ(info.stream_kind, kVideoStreamUnknown);
    }
  }
  // The table compares no levels, so the 0x09 stream is parsed once more for it. The 0x08 stream
  // in the earlier test gives level 0.
  const Bytes b = Hex("000001B009000001B50900000100000001200086C4002A82C2090A21");
  VideoHeaderInfo info{};
  ASSERT_EQ(ParseVideoConfig(b.data(), static_cast<uint32_t>(b.size()), &info), 0);
  EXPECT_EQ(info.level, 11u);
}

// ffmpeg's encoders as the oracle: each case is one output of a single ffmpeg run.
struct Encoded {
  std::string args;
  Bytes bytes;
};

// Runs ffmpeg once with one output per case, named by its index, and reads the results back in the
// same order. The process id in the directory name keeps parallel runs apart. The ASSERT ends only
// this function; the callers would then find empty bytes, which the parser refuses.
void EncodeAll(std::vector<Encoded>& cases, const char* extension) {
  const auto dir = std::filesystem::temp_directory_path() / ("mp4_vh_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=rate=15";
  for (size_t i = 0; i < cases.size(); ++i) {
    cmd += " -frames:v 1 " + cases[i].args + " " + (dir / (std::to_string(i) + extension)).string();
  }
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::ifstream in(dir / (std::to_string(i) + extension), std::ios::binary);
    cases[i].bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::remove_all(dir);
}

TEST(EncodedStreamTest, H263AtItsFiveFormats) {
  // These are the five sizes that baseline H.263 can name by a format number.
  const struct {
    const char* size;
    uint16_t w, h;
  } formats[] = {{"128x96", 128, 96}, {"176x144", 176, 144}, {"352x288", 352, 288},
                 {"704x576", 704, 576}, {"1408x1152", 1408, 1152}};
  std::vector<Encoded> encoded;
  for (const auto& f : formats) encoded.push_back({std::string("-s ") + f.size + " -c:v h263 -f h263", {}});
  EncodeAll(encoded, ".h263");
  for (size_t i = 0; i < encoded.size(); ++i) {
    SCOPED_TRACE(formats[i].size);
    const Bytes& b = encoded[i].bytes;
    VideoHeaderInfo info{};
    ASSERT_EQ(ParseVideoConfig(b.data(), static_cast<uint32_t>(b.size()), &info), 0);
    EXPECT_EQ(info.stream_kind, kVideoStreamH263);
    EXPECT_EQ(info.width, formats[i].w);
    EXPECT_EQ(info.height, formats[i].h);
  }
}

TEST(EncodedStreamTest, Mpeg4WithPartitionsAndResyncMarkers) {
  const struct {
    const char* args;
    uint16_t w, h;
    uint32_t resync_disabled, partitioned;
  } cases[] = {
      {"-s 176x144 -c:v mpeg4 -threads 1", 176, 144, 1, 0},
      {"-s 320x240 -c:v mpeg4 -ps 500", 320, 240, 0, 0},
      {"-s 174x142 -c:v mpeg4 -ps 500 -data_partitioning 1", 174, 142, 0, 1},
  };
  std::vector<Encoded> encoded;
  for (const auto& c : cases) encoded.push_back({std::string(c.args) + " -f m4v", {}});
  EncodeAll(encoded, ".m4v");
  for (size_t i = 0; i < encoded.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.args);
    const Bytes& b = encoded[i].bytes;
    VideoHeaderInfo info{};
    ASSERT_EQ(ParseVideoConfig(b.data(), static_cast<uint32_t>(b.size()), &info), 0);
    EXPECT_EQ(info.stream_kind, kVideoStreamMpeg4);
    EXPECT_EQ(info.width, c.w);
    EXPECT_EQ(info.height, c.h);
    EXPECT_EQ(info.aligned_width, (c.w + 15) & ~15);
    EXPECT_EQ(info.resync_marker_disabled, c.resync_disabled);
    EXPECT_EQ(info.data_partitioned, c.partitioned);
    EXPECT_EQ(info.profile_level_source, 1u);
  }
}

}  // namespace
