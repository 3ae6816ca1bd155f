// qcp_writer.dll, drqcelpenc.dll and amr.enc loaded by name: their packets and files as ffprobe
// and ffmpeg read them, and what a disk that fills up leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "media/codec/recorder_codecs/recorder_codecs.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace {

using platform::testing::RunCommand;

// Loads the three codec libraries by name into a test device, binds their entries, and drives them
// as a recorder would: create, feed frames, finalize. QCP output passes through file callbacks
// whose writes stop at a settable size, so a full disk can be played out in the middle of a packet
// or of the header. The tests check return codes and exact file sizes, then let ffmpeg or ffprobe
// judge the files from outside. That size limit is a global which starts at 0, so a test must set
// it before it writes a QCP file.
template <typename T>
void BindCodec(HMODULE module, const char* name, T* slot) {
  *slot = reinterpret_cast<T>(GetProcAddress(module, name));
  ASSERT_NE(*slot, nullptr) << name;
}

// Host files of at most `g_room` bytes: a write past it is cut there, as on a disk that fills.
long g_room = 0;
void* RoomOpen(const char* path, const char* mode) { return std::fopen(path, mode); }
int RoomSeek(void* s, long offset, int origin) { return std::fseek(static_cast<FILE*>(s), offset, origin); }
size_t RoomRead(void* b, size_t size, size_t count, void* s) { return std::fread(b, size, count, static_cast<FILE*>(s)); }
// Follows the fwrite contract: the return value counts whole elements, so with size 1 a cut write
// reports the bytes that fitted. The limit is checked against the current position and not the
// file's length, so the writer can still seek back and patch its header after the room has run
// out.
size_t RoomWrite(const void* b, size_t size, size_t count, void* s) {
  auto* f = static_cast<FILE*>(s);
  const long at = std::ftell(f);
  const size_t bytes = size * count;
  // With room 561 and the position at 544, a 35-byte packet gets 17 bytes through. The first test
  // keeps g_room - at from going negative, which as a size_t would become a huge allowance.
  const size_t fits = at >= g_room ? 0 : std::min<size_t>(bytes, static_cast<size_t>(g_room - at));
  const size_t written = std::fwrite(b, 1, fits, f);
  std::fflush(f);
  return written == bytes ? count : written / size;
}
int RoomClose(void* s) { return std::fclose(static_cast<FILE*>(s)); }
long RoomTell(void* s) { return std::ftell(static_cast<FILE*>(s)); }
constexpr QcpFileAccess kRoomAccess = {RoomOpen, RoomSeek, RoomRead, RoomWrite, RoomClose, RoomTell};

// Octet 4 maps to 34 bytes, which with the octet itself makes the 35-byte packets of the encoder.
// The five rates count octet 0 too, a packet of no further bytes; the zeros after it lie beyond
// rate_count and the writer ignores them.
QcpFormatRecord Format() {
  QcpFormatRecord f{};
  f.version = 1;
  f.codec_version = 1;
  std::strcpy(f.codec_name, "Qcelp 13K");
  f.average_bps = 13000;
  f.packet_size = 35;
  f.block_size = 160;
  f.sample_rate = 8000;
  f.sample_size = 16;
  f.rate_count = 5;
  const uint8_t octets[8] = {4, 3, 2, 1, 0};
  const uint8_t sizes[8] = {34, 16, 7, 3, 0};
  std::memcpy(f.rate_octets, octets, 8);
  std::memcpy(f.rate_sizes, sizes, 8);
  f.variable_rate = 1;
  return f;
}

// The sine's RMS is about amplitude / 1.414, which decides the encoder's choice: 12000 gives some
// 8485, above its threshold of 1000, and 300 gives about 212, below it. The amplitude must fit in
// 16 bits.
std::vector<int16_t> Tone(size_t samples, double amplitude) {
  std::vector<int16_t> pcm(samples);
  for (size_t i = 0; i < samples; ++i) pcm[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 440 * i / 8000.0));
  return pcm;
}

class RecorderCodecsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writer_ = LoadLibrary(u"qcp_writer.dll");
    encoder_ = LoadLibrary(u"drqcelpenc.dll");
    amr_ = LoadLibrary(u"amr.enc");
    ASSERT_NE(writer_, nullptr);
    ASSERT_NE(encoder_, nullptr);
    ASSERT_NE(amr_, nullptr);
    // The slot's type comes from the header's declaration through decltype, so a changed signature
    // there carries over to the calls here. A failed bind returns from BindCodec alone; SetUp goes
    // on, but gtest then skips the test body.
    BindCodec(writer_, "DrQcpCreateFile", &create_file_);
    BindCodec(writer_, "DrQcpWriteSample", &write_sample_);
    BindCodec(writer_, "DrQcpFinalizeFile", &finalize_);
    BindCodec(encoder_, "QCELPENC_CreateEncoder", &create_encoder_);
    BindCodec(encoder_, "QCELPENC_EncodeFrame", &encode_frame_);
    BindCodec(encoder_, "QCELPENC_DeleteEncoder", &delete_encoder_);
    BindCodec(amr_, "AAT_Pcm2Amr_RT_Start", &amr_start_);
    BindCodec(amr_, "AAT_Pcm2Amr_RT_Encode", &amr_encode_);
    BindCodec(amr_, "AAT_Pcm2Amr_RT_End", &amr_end_);
  }
  // gtest runs this even after SetUp failed, so a handle may still be null.
  void TearDown() override {
    for (HMODULE m : {writer_, encoder_, amr_}) {
      if (m != nullptr) FreeLibrary(m);
    }
  }
  std::string Host(const std::string& name) const { return (device_.Folder() / "fs" / name).string(); }
  // ffmpeg's decoded samples of a host file, and what it said at -v error.
  static size_t DecodedSamples(const std::string& file, std::string* errors) {
    // Error text goes to a file beside the input, because stdout carries the raw PCM and a message
    // mixed into it would change the sample count.
    const std::string said = file + ".errors";
    const std::string raw = RunCommand("ffmpeg -v error -i '" + file + "' -f s16le -acodec pcm_s16le - 2>'" + said + "'");
    *errors = RunCommand("cat '" + said + "'");
    // Two bytes a sample, which equals the number of sample instants as the files are mono.
    return raw.size() / 2;
  }
  // `frames` packets of the tone encoded and written; the writer's results in order.
  std::vector<int> WriteQcp(const std::string& file, int frames) {
    void* encoder = nullptr;
    void* writer = nullptr;
    const QcpFormatRecord format = Format();
    EXPECT_EQ(create_encoder_(&encoder, 4, 4, 4), 0);
    EXPECT_EQ(create_file_(&writer, file.c_str(), &format, &kRoomAccess), 0);
    const std::vector<int16_t> pcm = Tone(160 * static_cast<size_t>(frames), 12000);
    std::vector<int> results;
    for (int f = 0; f < frames && writer != nullptr; ++f) {
      uint8_t packet[35];
      int word = 0;
      int length = 0;
      EXPECT_EQ(encode_frame_(encoder, pcm.data() + 160 * f, &word, packet, &length), 0);
      EXPECT_EQ(length, 35);
      EXPECT_EQ(word, 4);
      results.push_back(write_sample_(writer, packet));
    }
    // Finalizing also runs after failed writes: it patches the sizes of the packets that did get
    // through, closes the file and frees the writer.
    if (writer != nullptr) finalize_(writer);
    delete_encoder_(encoder);
    return results;
  }

  platform::testing::TestDevice device_;
  HMODULE writer_ = nullptr;
  HMODULE encoder_ = nullptr;
  HMODULE amr_ = nullptr;
  decltype(&DrQcpCreateFile) create_file_ = nullptr;
  decltype(&DrQcpWriteSample) write_sample_ = nullptr;
  decltype(&DrQcpFinalizeFile) finalize_ = nullptr;
  decltype(&QCELPENC_CreateEncoder) create_encoder_ = nullptr;
  decltype(&QCELPENC_EncodeFrame) encode_frame_ = nullptr;
  decltype(&QCELPENC_DeleteEncoder) delete_encoder_ = nullptr;
  decltype(&AAT_Pcm2Amr_RT_Start) amr_start_ = nullptr;
  decltype(&AAT_Pcm2Amr_RT_Encode) amr_encode_ = nullptr;
  decltype(&AAT_Pcm2Amr_RT_End) amr_end_ = nullptr;
};

TEST_F(RecorderCodecsTest, QcelpPacketsFollowTheLevelAtFullRateOnly) {
  void* encoder = nullptr;
  // Each triple has one rate that isn't 4, in turn the highest, the lowest and the first, so each
  // of the three checks is met alone.
  for (const auto& rates : {std::vector<int>{3, 4, 4}, {4, 1, 4}, {4, 4, 2}}) {
    EXPECT_EQ(create_encoder_(&encoder, rates[0], rates[1], rates[2]), -1);
    EXPECT_EQ(encoder, nullptr);
  }
  ASSERT_EQ(create_encoder_(&encoder, 4, 4, 4), 0);
  const std::vector<int16_t> loud = Tone(160, 12000);
  const std::vector<int16_t> quiet = Tone(160, 300);
  uint8_t a[35];
  uint8_t b[35];
  int length = 0;
  // A null word pointer is allowed; the encoder just skips that output.
  ASSERT_EQ(encode_frame_(encoder, loud.data(), nullptr, a, &length), 0);
  ASSERT_EQ(encode_frame_(encoder, quiet.data(), nullptr, b, &length), 0);
  EXPECT_EQ(a[0], 4);
  EXPECT_EQ(b[0], 4);
  EXPECT_NE(std::memcmp(a, b, 35), 0);
  EXPECT_EQ(encode_frame_(encoder, nullptr, nullptr, a, &length), -1);
  EXPECT_EQ(encode_frame_(nullptr, loud.data(), nullptr, a, &length), -1);
  delete_encoder_(encoder);
}

TEST_F(RecorderCodecsTest, QcpFileIsReadByFfprobeAndDecodedByFfmpeg) {
  g_room = 1 << 20;
  const std::string file = Host("tone.qcp");
  // An odd number of frames is needed here: 25 * 35 = 875 bytes is odd and brings out the pad
  // byte, for a file of 194 + 875 + 1 = 1070 bytes. An even number would leave the padding
  // untested.
  EXPECT_EQ(WriteQcp(file, 25), std::vector<int>(25, 0));
  EXPECT_EQ(std::filesystem::file_size(file), 194u + 25 * 35 + 1) << "the data chunk padded to an even size";
  EXPECT_EQ(RunCommand("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of default=nw=1 '" + file + "'"),
            "codec_name=qcelp\nsample_rate=8000\nchannels=1\n");
  std::string errors;
  EXPECT_EQ(DecodedSamples(file, &errors), 25u * 160);
  EXPECT_EQ(errors, "");

  void* writer = nullptr;
  const QcpFormatRecord format = Format();
  const std::string long_path(300, 'a');
  // 300 characters exceed the writer's limit of 259, so the path is refused before the open
  // callback is called. The next call passes that check and fails in fopen instead.
  EXPECT_EQ(create_file_(&writer, long_path.c_str(), &format, &kRoomAccess), -1);
  EXPECT_EQ(create_file_(&writer, Host("no such folder/x.qcp").c_str(), &format, &kRoomAccess), -1);
  EXPECT_EQ(writer, nullptr);
  EXPECT_EQ(write_sample_(nullptr, nullptr), -1);
  EXPECT_EQ(finalize_(nullptr), -1);
}

// Room for the header and ten packets and a half: the eleventh packet fails and so does every
// later one, and the file reads as the ten whole packets.
TEST_F(RecorderCodecsTest, AFullDiskLeavesTheWholePacketsReadable) {
  // That is 561 bytes. Ten packets end at 544 and the eleventh is cut after 17 bytes, which marks
  // the writer as failed, so later packets are refused without a write.
  g_room = 194 + 10 * 35 + 17;
  const std::string file = Host("full.qcp");
  std::vector<int> expected(10, 0);
  expected.resize(15, -1);
  EXPECT_EQ(WriteQcp(file, 15), expected);
  std::string errors;
  // The patched header counts ten packets and 350 bytes, so the 17 stray bytes lie outside the
  // data chunk and ffmpeg decodes 10 * 160 samples without complaint.
  EXPECT_EQ(DecodedSamples(file, &errors), 1600u);
  EXPECT_EQ(errors, "");

  g_room = 100;  // not even the header
  void* writer = nullptr;
  const QcpFormatRecord format = Format();
  EXPECT_EQ(create_file_(&writer, Host("none.qcp").c_str(), &format, &kRoomAccess), -1);
}

// PCM in pieces of any size: whole frames are written as they come, the rest at the end.
TEST_F(RecorderCodecsTest, AmrFileOfEveryPieceOfPcm) {
  void* encoder = amr_start_(u"\\memo.amr");
  ASSERT_NE(encoder, nullptr);
  const std::vector<int16_t> pcm = Tone(8000, 12000);
  const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  size_t at = 0;
  // A frame is 320 bytes of PCM. The first piece completes none, the second brings the total to
  // 640 and so two frames, and the empty piece must be accepted without effect. The sum is 15990
  // bytes: 49 frames and 310 bytes left over.
  for (size_t piece : {100u, 540u, 3200u, 0u, 12150u}) {
    EXPECT_EQ(amr_encode_(encoder, bytes + at, static_cast<int>(piece), 0, 0), 0);
    at += piece;
  }
  EXPECT_EQ(at, 16000u - 10) << "five samples short of 50 frames";
  EXPECT_EQ(std::filesystem::file_size(Host("memo.amr")), 6u + 49 * 32);
  EXPECT_EQ(amr_encode_(encoder, nullptr, 10, 0, 0), -1);
  // Ending the stream completes the fiftieth frame from the 310 leftover bytes, which is why the
  // file grows by 32 bytes and decodes to a full 8000 samples.
  EXPECT_EQ(amr_end_(encoder), 0);
  EXPECT_EQ(std::filesystem::file_size(Host("memo.amr")), 6u + 50 * 32);
  std::string errors;
  EXPECT_EQ(DecodedSamples(Host("memo.amr"), &errors), 8000u);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(amr_start_(u"\\no such folder\\memo.amr"), nullptr);
  EXPECT_EQ(amr_start_(nullptr), nullptr);
  EXPECT_EQ(amr_end_(nullptr), -1);
}

}  // namespace
