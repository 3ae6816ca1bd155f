// Codec-library wrappers against the recording stand-in: argument mapping (camera choice, zoom
// and property ranges, frame rate x 100, codec mode, mirror), result mapping and null handles,
// the encoded-frame header, the combined wrappers' call order and their undo on failure, and
// the share icon from the registry and two bitmap files.
#include "media/manager/framework/pal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "media/manager/framework/vt_recorder.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

using Calls = std::vector<std::string>;

// The recorder is shared by all tests and keeps the library calls as text, in order. It is reset
// before each test so that the exact call lists compared below hold nothing from an earlier one.
class PalTest : public ::testing::Test {
 protected:
  void SetUp() override { mfw::vt::Reset(); }
  // An arbitrary non-null value. The tests compare it or pass it on but do not dereference it.
  void* handle_ = reinterpret_cast<void*>(0x1000);
};

TEST_F(PalTest, ArgumentMapping) {
  // Camera 7 reaches the library as 1 and camera 0 as 2, so the number is translated, not
  // forwarded.
  EXPECT_EQ(PAL_InitCamera(7), 0);
  EXPECT_EQ(PAL_InitCamera(0), 0);
  EXPECT_EQ(PAL_SetCameraProperty(6, 1), -1);
  EXPECT_EQ(PAL_SetCameraProperty(0, 1), -1);
  EXPECT_EQ(PAL_SetCameraProperty(3, 9), 0);
  // Zoom and camera properties share one library call. Its first argument is 1 for zoom and 0 for
  // a property, as the recorded (1,2) and (0,3,9) show.
  EXPECT_EQ(PAL_SetZoom(3), -1);
  EXPECT_EQ(PAL_SetZoom(2), 0);
  EXPECT_EQ(PAL_SetMirrorDisplay(handle_, 2), 0);
  EXPECT_EQ(PAL_SetMirrorDisplay(handle_, 1), 0);
  EXPECT_EQ(PAL_SetSourceSize(176, 144), 0);
  // The wrapper takes the position before the size, while the library takes the size first: 1, 2,
  // 176, 144 arrives as 176, 144, 1, 2.
  EXPECT_EQ(PAL_SetDisplayArea(handle_, 1, 2, 176, 144, 5, 6), 0);
  // Eleven wrapper calls leave eight entries. Properties 6 and 0 and zoom 3 were refused before
  // reaching the library.
  EXPECT_EQ(mfw::vt::Calls(),
            (Calls{"VT_InitCamera(1)", "VT_InitCamera(2)", "VT_SetCameraParam(0,3,9)",
                   "VT_SetCameraParam(1,2)", "VT_SetMirrorDisplay(0)", "VT_SetMirrorDisplay(1)",
                   "VT_SetSrcVideoAttribut(352x288->176x144)", "VT_SetDisplayArea(176,144,1,2,5,6)"}));
}

TEST_F(PalTest, FrameRateReachesTheLibraryTimesHundred) {
  void* encoder = nullptr;
  ASSERT_EQ(PAL_OpenVideoEncoder(&encoder, 15, 64000, 7, 3, handle_), 0);
  EXPECT_NE(encoder, nullptr);
  const tagVEncOption option = mfw::vt::TheRecorder().last_encoder_option;
  EXPECT_EQ(option.frame_rate_x100, 1500);
  EXPECT_EQ(option.codec_mode, 0) << "mode 7 is not 0..3";
  EXPECT_EQ(option.bit_rate, 64000);
  EXPECT_EQ(option.setting, 3);
  EXPECT_EQ(option.display, handle_) << "the library's layout: the display pointer second";
  int rate = 15;
  // The scaled value is written back through the caller's pointer, so rate is 1500 afterwards. A
  // caller must set the variable again before reusing it, or the scaling applies twice.
  ASSERT_EQ(SetVideoEncodeParams(encoder, 0, &rate), 0);
  EXPECT_EQ(rate, 1500);
  int bit_rate = 48000;
  // Parameter 1, the bit rate, is passed on unscaled, unlike parameter 0.
  ASSERT_EQ(SetVideoEncodeParams(encoder, 1, &bit_rate), 0);
  EXPECT_EQ(mfw::vt::Calls().back(), "VT_SetVideoEncodeParam(1,48000)");
  // Index 0 is the call that opened the encoder.
  EXPECT_EQ(mfw::vt::Calls()[1], "VT_SetVideoEncodeParam(0,1500)");
}

TEST_F(PalTest, ResultsAndNullHandles) {
  mfw::vt::FailNext("VT_OpenVideoDecoder", VT_INVALID_PARAM);
  void* decoder = nullptr;
  EXPECT_EQ(PAL_OpenVideoDecoder(&decoder, 0x201, 176, 144, nullptr), -1);
  // FailNext affects one call, so the same arguments now succeed. This also shows that the -1
  // above came from the library's result, not from an argument check.
  EXPECT_EQ(PAL_OpenVideoDecoder(&decoder, 0x201, 176, 144, nullptr), 0);
  EXPECT_EQ(mfw::vt::TheRecorder().last_decoder_option.width, 176);
  // Clears the two decoder calls, so that the empty list below speaks for the null handles alone.
  mfw::vt::Reset();
  EXPECT_EQ(PAL_StartVideoDecoder(nullptr), -1);
  EXPECT_EQ(PAL_CloseVideoEncoder(nullptr), -1);
  EXPECT_EQ(PAL_ShowHideDisplay(nullptr, 1), -1);
  EXPECT_EQ(PAL_DecodeVideoPacket(nullptr, nullptr, 0, nullptr, nullptr), -1);
  EXPECT_TRUE(mfw::vt::Calls().empty()) << "no call for a null handle";
  EXPECT_EQ(PAL_Unsupported(), -1);
  mfw::vt::FailNext("VT_DeInitCamera");
  EXPECT_EQ(PAL_DeinitCameraAndCodec(handle_), -1);
  EXPECT_EQ(mfw::vt::Calls(), (Calls{"VT_DeInitCamera()"})) << "the first failure ends it";
}

TEST_F(PalTest, EncodedFrameHeader) {
  // The extra 256 bytes cover the up to 63 bytes lost to rounding up and the 4 bytes by which the
  // buffer is then shifted.
  std::vector<uint8_t> memory(kPalFrameBufferSize + 256);
  MFW_MediaBuffer buffer{};
  // Adding 63 and clearing the low six bits rounds up to a multiple of 64. An address already on a
  // boundary stays as it is.
  uint8_t* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(memory.data()) + 63) & ~uintptr_t{63});
  buffer.data = aligned + 4;  // 60 bytes of padding to the next boundary
  mfw::vt::TheRecorder().encoded_length = 300;
  mfw::vt::TheRecorder().packet_count = 3;
  ASSERT_EQ(PAL_EncodeFrame(handle_, &buffer, 0), 0);
  // The offset counts from buffer.data, not from the aligned header: 60 bytes of padding plus 4840
  // bytes of header room make 4900.
  EXPECT_EQ(buffer.offset, 60u + 4840);
  EXPECT_EQ(buffer.length, 300u);
  EXPECT_EQ(buffer.second, kMfwKeyFrame) << "an I frame";
  const auto* header = reinterpret_cast<const uint32_t*>(aligned + 64);
  EXPECT_EQ(header[0], 300u);
  uint16_t vop = 0;
  // The frame type takes two bytes at offset 4 of the header. Copying just those leaves the other
  // half of that word out of the comparison.
  std::memcpy(&vop, aligned + 64 + 4, 2);
  EXPECT_EQ(vop, VOP_I);
  EXPECT_EQ(header[2], 3u);
  // The offset table starts at word 6. With three packets it ends at word 9, which holds the total
  // length, so packet i runs from word 6 + i to word 7 + i.
  EXPECT_EQ(header[6], 0u);
  EXPECT_EQ(header[9], 300u) << "count + 1 packet offsets";
  EXPECT_EQ(aligned[64 + 4840], 0xA5) << "the bitstream follows the header room";
  // The library is offered what is left of the buffer after padding and header room: 50604 - 4900
  // = 45704 bytes.
  EXPECT_EQ(mfw::vt::Calls().back(), "VT_EncodeVideoPacket(" + std::to_string(50604 - 4900) + ",0)");

  mfw::vt::TheRecorder().next_vop = VOP_P;
  ASSERT_EQ(PAL_EncodeFrame(handle_, &buffer, 0), 0);
  EXPECT_EQ(buffer.second, 0);
  ASSERT_EQ(PAL_EncodeFrame(handle_, &buffer, 1), 0);
  EXPECT_EQ(buffer.second, kMfwKeyFrame) << "forced";
  EXPECT_EQ(PAL_EncodeFrame(nullptr, &buffer, 0), -1);
}

TEST_F(PalTest, ProbeTearsDownAlsoOnFailure) {
  // No capacity is passed to the probe, yet it tells the library 128. A caller's array must
  // therefore hold at least 128 bytes, even though 18 are filled here.
  uint8_t bytes[128];
  uint16_t length = 0;
  ASSERT_EQ(PAL_ProbeMPEG4Config(15, 64000, 1, 0, bytes, &length), 0);
  EXPECT_EQ(length, 18);
  EXPECT_EQ(bytes[3], 0xB0);
  // The teardown mirrors the setup: display, camera, codec. The source size and display area have
  // no undo call of their own.
  const Calls expected{"VT_InitCodec()", "VT_InitCamera(1)", "VT_CreateVideoDisplayEx(2,0)",
                       "VT_SetSrcVideoAttribut(352x288->176x144)", "VT_SetDisplayArea(176,144,30,30,0,0)",
                       "VT_GetMPEG4ConfigInfo(128)", "VT_DestroyVideoDisplay()", "VT_DeInitCamera()",
                       "VT_DeinitCodec()"};
  EXPECT_EQ(mfw::vt::Calls(), expected);
  mfw::vt::Reset();
  mfw::vt::FailNext("VT_GetMPEG4ConfigInfo");
  EXPECT_EQ(PAL_ProbeMPEG4Config(15, 64000, 1, 0, bytes, &length), -1);
  // The full list must appear again, including the three teardown calls after the failing one.
  // Otherwise a failed probe would leave the camera and codec initialised.
  EXPECT_EQ(mfw::vt::Calls(), expected);
}

TEST_F(PalTest, RestartCameraUndoesAFailureAfterInit) {
  // The running camera is ended and deinitialised before the new one is initialised, and the
  // source size is set before capture begins.
  ASSERT_EQ(PAL_RestartCamera(handle_, 176, 144, 2), 0);
  EXPECT_EQ(mfw::vt::Calls(), (Calls{"VT_EndCamera()", "VT_DeInitCamera()", "VT_InitCamera(2)",
                                     "VT_SetSrcVideoAttribut(352x288->176x144)",
                                     "VT_BeginCamera(display)"}));
  mfw::vt::Reset();
  mfw::vt::FailNext("VT_BeginCamera");
  EXPECT_EQ(PAL_RestartCamera(handle_, 176, 144, 1), -1);
  // On success VT_BeginCamera comes last. A deinitialisation in that place is the undo, not the
  // one near the start of the sequence.
  EXPECT_EQ(mfw::vt::Calls().back(), "VT_DeInitCamera()");
}

class ShareIconTest : public PalTest {
 protected:
  // A 24-bit bitmap of 2 x 2 pixels whose bottom row is written first, as bitmap files are.
  void WriteBitmap(const std::string& name, uint8_t tag) {
    // The headers take 14 + 40 = 54 bytes. A row of two pixels has 6 bytes and is padded to 8,
    // since bitmap rows are multiples of four, so the file has 70 bytes.
    std::vector<uint8_t> file(54 + 2 * 8, 0);
    file[0] = 'B';
    file[1] = 'M';
    // The header fields are little-endian and the values are below 256, so setting the lowest byte
    // of each is enough. They are the pixel offset, info header size, width, height, planes and
    // bits per pixel.
    file[10] = 54;
    file[14] = 40;
    file[18] = 2;
    file[22] = 2;
    file[26] = 1;
    file[28] = 24;
    const uint8_t bottom[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t top[6] = {tag, 8, 9, 10, 11, 12};
    std::memcpy(&file[54], bottom, 6);
    // The second stored row begins at 54 + 8 = 62, after the padding of the first.
    std::memcpy(&file[62], top, 6);
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the wrapper reads it. The "fs" directory must already exist, since opening a stream does not
    // create it.
    std::ofstream(device_.Folder() / "fs" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  void WriteValues(bool with_flicker) {
    const std::u16string key = u"Software\\ZYL\\RuzorEzidi\\Icon";
    platform::reg::WriteString(HKEY_LOCAL_MACHINE, key, u"Icon", u"\\icon.bmp");
    platform::reg::WriteString(HKEY_LOCAL_MACHINE, key, u"Mask", u"\\mask.bmp");
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, key, u"Top", 10);
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, key, u"Left", 20);
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, key, u"StayTime", 3000);
    if (with_flicker) platform::reg::WriteDword(HKEY_LOCAL_MACHINE, key, u"Flicker", 1);
  }
  platform::testing::TestDevice device_;
};

TEST_F(ShareIconTest, IconFromTheRegistry) {
  std::filesystem::create_directories(device_.Folder() / "fs");
  WriteBitmap("icon.bmp", 7);
  WriteBitmap("mask.bmp", 7);
  WriteValues(true);
  uint8_t* icon = nullptr;
  uint8_t* mask = nullptr;
  ASSERT_EQ(PAL_SetShareIcon(handle_, &icon, &mask), 0);
  // Left comes before Top in the library call, hence 20,10.
  EXPECT_EQ(mfw::vt::Calls(), (Calls{"VT_CommitIconArray(6)", "VT_SetIcon(1,2x2,20,10)",
                                     "VT_SetIconStayTime(1,3000)", "VT_SetIconFlick(1,1)"}));
  const tagIconData data = mfw::vt::TheRecorder().last_icon;
  EXPECT_EQ(data.stride, 8u);
  // The rows are turned over as well: the file's last row comes first in memory. Its first pixel
  // 7, 8, 9 becomes 9, 8, 7.
  const uint8_t icon_top[6] = {9, 8, 7, 12, 11, 10};  // the file's top row, bytes 0 and 2 swapped
  EXPECT_EQ(std::memcmp(icon, icon_top, 6), 0);
  const uint8_t mask_top[6] = {7, 8, 9, 10, 11, 12};
  EXPECT_EQ(std::memcmp(mask, mask_top, 6), 0) << "the mask keeps its bytes";
  const uint8_t icon_bottom[6] = {3, 2, 1, 6, 5, 4};
  // The second row starts one stride, 8 bytes, into the buffer.
  EXPECT_EQ(std::memcmp(icon + 8, icon_bottom, 6), 0);
  // Both buffers came from PAL_SetShareIcon and are handed back here; the test does not free them
  // itself.
  ASSERT_EQ(PAL_ClearShareIcon(handle_, icon, mask), 0);
  EXPECT_EQ(mfw::vt::Calls().back(), "VT_SetIconShow(1,0)");
}

TEST_F(ShareIconTest, MissingFlickerSetsNoIcon) {
  std::filesystem::create_directories(device_.Folder() / "fs");
  WriteBitmap("icon.bmp", 7);
  WriteBitmap("mask.bmp", 7);
  WriteValues(false);
  uint8_t* icon = nullptr;
  uint8_t* mask = nullptr;
  EXPECT_EQ(PAL_SetShareIcon(handle_, &icon, &mask), -1);
  // Not even VT_CommitIconArray was recorded, so the registry values are checked before the
  // library is touched.
  EXPECT_TRUE(mfw::vt::Calls().empty());
}

TEST_F(ShareIconTest, BadBitmapsAreRefused) {
  std::filesystem::create_directories(device_.Folder() / "fs");
  WriteValues(true);
  WriteBitmap("mask.bmp", 7);
  // The file has the right two-byte signature but just 8 bytes, less than the 54 bytes of headers.
  // The mask is valid, so the refusal is due to the icon.
  std::ofstream(device_.Folder() / "fs" / "icon.bmp") << "BM short";
  uint8_t* icon = nullptr;
  uint8_t* mask = nullptr;
  EXPECT_EQ(PAL_SetShareIcon(handle_, &icon, &mask), -1);
  // The bitmaps are loaded after the icon array is committed, so that call remains in the record
  // although no icon is set.
  EXPECT_EQ(mfw::vt::Calls(), (Calls{"VT_CommitIconArray(6)"}));
}

}  // namespace
