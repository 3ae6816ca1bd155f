// The codec context and the camera: settings, the camera library's calls and results, and the
// frame path (NV21 to I420, crop and scale by zoom, rotation) pixel-exact against ffmpeg.
//
// Not covered here: the display side of the near picture (display_test.cc).
#include <cstring>

#include "media/codec/frameforge/tests/fixture.h"
#include "hardware/camera/pattern.h"
#include "platform/kernel/clock.h"
#include "platform/media/imaging.h"

namespace frameforge::testing {
namespace {

using hardware::camera::ReadFrameNumber;
using hardware::camera::RenderNv21;
using hardware::camera::Sensor;

class CameraTest : public FrameforgeTest {};

TEST_F(CameraTest, SettingsHaveTheirDefaultsAndBooleansReadAsOneOrZero) {
  CameraRegSetting defaults = ReadSettings();
  EXPECT_EQ(defaults.value[kCamDrvSrcWidth], 320u);
  EXPECT_EQ(defaults.value[kEncSrcHeight], 144u);
  EXPECT_EQ(defaults.value[kIsMainCamHorizontal], 1u);
  EXPECT_EQ(defaults.value[kCropZ3H], 240u);
  EXPECT_EQ(defaults.value[kInnerRotLandscapeR], 1u);
  SetSetting(u"IsMainCamHorizontal", 5);
  SetSetting(u"IsInnerCamHorizontal", 0);
  SetSetting(u"DisableZovadUensor", 7);
  SetSetting(u"EncSrcheight", 120);
  SetSetting(u"CorpSizeZ2W", 200);
  const CameraRegSetting read = ReadSettings();
  EXPECT_EQ(read.value[kIsMainCamHorizontal], 1u);
  EXPECT_EQ(read.value[kIsInnerCamHorizontal], 0u);
  EXPECT_EQ(read.value[kDisableInnerSensor], 1u);
  EXPECT_EQ(read.value[kEncSrcHeight], 120u);
  EXPECT_EQ(read.value[kCropZ2W], 200u);
  EXPECT_EQ(read.value[kCropZ2H], 240u);  // missing: default
}

TEST_F(CameraTest, LifecycleResults) {
  EXPECT_EQ(VT_InitCodec(nullptr), VT_SUCCESS);
  EXPECT_EQ(VT_BeginCamera(nullptr), VT_FAILED);
  EXPECT_EQ(VT_EndCamera(), VT_FAILED);     // no record
  EXPECT_EQ(VT_DeInitCamera(), VT_FAILED);  // no record
  EXPECT_EQ(VT_InitCamera(1), VT_FAILED);   // library not loaded
  EXPECT_EQ(VT_LoadCameraLib(), VT_SUCCESS);
  Camera().fail(1, 0, 0);
  EXPECT_EQ(VT_InitCamera(1), VT_FAILED);
  EXPECT_EQ(VT_InitCamera(2), VT_SUCCESS);
  EXPECT_EQ(Camera().active_sensor(), 2);
  EXPECT_EQ(VT_InitCamera(1), VT_SUCCESS);  // already initialised: no change
  EXPECT_EQ(Camera().active_sensor(), 2);
  EXPECT_EQ(VT_EndCamera(), VT_FAILED);     // not begun
  void* near = MakeDisplay(DISP_NEAR, tagDisplayArea{176, 144, 0, 0, 0, 1});
  Camera().fail(0, 1, 0);
  EXPECT_EQ(VT_BeginCamera(near), VT_FAILED);
  Camera().set_manual(1);
  EXPECT_EQ(VT_BeginCamera(near), VT_SUCCESS);
  EXPECT_EQ(VT_BeginCamera(near), VT_SUCCESS);  // already begun
  EXPECT_EQ(VT_EndCamera(), VT_SUCCESS);
  EXPECT_EQ(VT_EndCamera(), VT_FAILED);
  EXPECT_EQ(VT_DeInitCamera(), VT_SUCCESS);
  EXPECT_EQ(Camera().active_sensor(), 0);
  EXPECT_EQ(VT_DeInitCamera(), VT_FAILED);
}

TEST_F(CameraTest, BeginSetsPropertiesAndSendsTheBeginRecord) {
  SetSetting(u"MainCamSrcWidth", 640);
  SetSetting(u"MainCamSrcHeight", 480);
  void* near = StartCamera(1);
  int ids[8] = {};
  int values[8] = {};
  ASSERT_EQ(Camera().properties(ids, values, 8), 2);
  EXPECT_EQ(ids[0], 12);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(ids[1], 9);
  EXPECT_EQ(values[1], 4);
  CameraBeginParams params{};
  ASSERT_TRUE(Camera().last_begin(&params));
  EXPECT_EQ(params.kind, 2);
  EXPECT_EQ(params.source_width, 640u);
  EXPECT_EQ(params.source_height, 480u);
  EXPECT_EQ(params.crop_left, 0u);
  EXPECT_EQ(params.crop_right, 639u);
  EXPECT_EQ(params.crop_bottom, 479u);
  // Horizontal sensor: the output dimensions are (height, width) of the driver size.
  EXPECT_EQ(params.output_first_minus_1, 239u);
  EXPECT_EQ(params.output_second_minus_1, 319u);
  EXPECT_EQ(params.kind_tail, 2);
  tagSRCVIDATTRIBUT attributes{};
  EXPECT_EQ(VT_GetSrcVideoAttribut(nullptr), VT_INVALID_PARAM);
  ASSERT_EQ(VT_GetSrcVideoAttribut(&attributes), VT_SUCCESS);
  EXPECT_EQ(attributes.source_width, 320);
  EXPECT_EQ(attributes.source_height, 240);
  EXPECT_EQ(attributes.encode_width, 176);
  EXPECT_EQ(attributes.encode_height, 144);
  uint32_t fps = 0;
  EXPECT_EQ(MID_GetDisFPS(near, &fps), VT_SUCCESS);
  EXPECT_EQ(fps, 1000u);
}

TEST_F(CameraTest, BrightnessAndZoomLevels) {
  struct Row {
    int camera;
    int level;
    tagErrorID result;
    int property;  // value of property 5, or -1 for none set
  };
  const Row rows[] = {
      {1, 1, VT_SUCCESS, 1}, {1, 3, VT_SUCCESS, 5},  {1, 4, VT_SUCCESS, 7},
      {1, 5, VT_SUCCESS, 10}, {2, 5, VT_SUCCESS, 5}, {2, 1, VT_SUCCESS, 1},
      {1, 0, VT_INVALID_PARAM, -1}, {1, 6, VT_INVALID_PARAM, -1}, {2, 6, VT_INVALID_PARAM, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "camera " << row.camera << " level " << row.level);
    StartCamera(row.camera);
    int level = row.level;
    EXPECT_EQ(VT_SetCameraParam(CAM_PARAM_BRIGHTNESS, &level), row.result);
    int ids[8] = {};
    int values[8] = {};
    const int n = Camera().properties(ids, values, 8);
    if (row.property < 0) {
      EXPECT_EQ(n, 2);
    } else {
      ASSERT_EQ(n, 3);
      EXPECT_EQ(ids[2], 5);
      EXPECT_EQ(values[2], row.property);
    }
    TearDown();
    SetUp();
  }
  EXPECT_EQ(VT_SetCameraParam(CAM_PARAM_BRIGHTNESS, nullptr), VT_FAILED);
  int level = 2;
  EXPECT_EQ(VT_SetCameraParam(CAM_PARAM_ZOOM, &level), VT_FAILED);  // no camera record
  StartCamera(1);
  EXPECT_EQ(VT_SetCameraParam(CAM_PARAM_ZOOM, &level), VT_SUCCESS);
  EXPECT_EQ(Lib().camera->zoom.load(), 2u);
  level = 3;
  EXPECT_EQ(VT_SetCameraParam(CAM_PARAM_ZOOM, &level), VT_INVALID_PARAM);
  EXPECT_EQ(Lib().camera->zoom.load(), 2u);
  level = 7;
  EXPECT_EQ(VT_SetCameraParam(static_cast<tagCAMParam>(9), &level), VT_SUCCESS);
  VT_EndCamera();
  level = 2;
  EXPECT_EQ(VT_SetCameraParam(CAM_PARAM_BRIGHTNESS, &level), VT_FAILED);  // not begun
}

// ---- frame path against ffmpeg ------------------------------------------------------------

std::vector<uint8_t> Ffmpeg(const std::vector<uint8_t>& in, const std::string& in_format,
                            int width, int height, const std::string& filter) {
  const auto src = Scratch("ffmpeg_in.yuv");
  const auto dst = Scratch("ffmpeg_out.yuv");
  WriteFile(src, in);
  bool ok = false;
  Run("ffmpeg -loglevel error -y -f rawvideo -pix_fmt " + in_format + " -s " +
          std::to_string(width) + "x" + std::to_string(height) + " -i " + src.string() +
          (filter.empty() ? "" : " -vf " + filter) + " -f rawvideo -pix_fmt yuv420p " +
          dst.string(),
      &ok);
  EXPECT_TRUE(ok);
  return ReadFile(dst);
}

TEST(FramePath, Nv21ToI420IsBitExactWithFfmpeg) {
  auto frame = RenderNv21(Sensor::kOuter, 320, 240, 0x5A);
  const auto expected = Ffmpeg(frame, "nv21", 320, 240, "");
  std::vector<uint8_t> scratch(320 * 240 / 2);
  Nv21ToI420InPlace(frame.data(), 320, 240, scratch.data());
  EXPECT_EQ(frame, expected);
}

TEST(FramePath, RotationsAreBitExactWithFfmpeg) {
  struct Row {
    int code;
    const char* filter;
  };
  const Row rows[] = {{0, "null"}, {1, "transpose=2"}, {2, "hflip,vflip"}, {3, "transpose=1"}};
  auto picture = RenderNv21(Sensor::kInner, 144, 176, 77);
  std::vector<uint8_t> scratch(144 * 176 / 2);
  Nv21ToI420InPlace(picture.data(), 144, 176, scratch.data());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.filter);
    std::vector<uint8_t> out(picture.size(), 0xEE);
    RotateI420(picture.data(), 144, 176, row.code, out.data());
    EXPECT_EQ(out, Ffmpeg(picture, "yuv420p", 144, 176, row.filter));
  }
  std::vector<uint8_t> untouched(picture.size(), 0xEE);
  RotateI420(picture.data(), 144, 176, 4, untouched.data());
  EXPECT_EQ(untouched, std::vector<uint8_t>(picture.size(), 0xEE));
}

TEST(FramePath, CroppedScaleOfAWholeWindowIsACropInFfmpeg) {
  // A window scaled to its own size is a plain crop: bit-exact with ffmpeg's crop filter.
  auto frame = RenderNv21(Sensor::kOuter, 320, 240, 9);
  std::vector<uint8_t> scratch(320 * 240 / 2);
  Nv21ToI420InPlace(frame.data(), 320, 240, scratch.data());
  std::vector<uint8_t> out(200 * 160 * 3 / 2);
  ASSERT_TRUE(platform::media::CroppedScale(platform::media::ContiguousYuv(frame.data(), 320, 240),
                                            60, 40, 200, 160,
                                            platform::media::ContiguousYuv(out.data(), 200, 160)));
  EXPECT_EQ(out, Ffmpeg(frame, "yuv420p", 320, 240, "crop=200:160:60:40"));
}

// The picture the camera path must leave in the near display: the pattern turned to I420,
// the centred crop window scaled to the destination, then rotated.
// `rw` x `rh` is the size the sensor renders; the library reads the bytes as sw x sh.
std::vector<uint8_t> Expected(Sensor sensor, int rw, int rh, int sw, int sh, uint32_t frame,
                              int cw, int ch, int dw, int dh, int code) {
  auto nv21 = RenderNv21(sensor, rw, rh, frame);
  std::vector<uint8_t> scratch(sw * sh / 2);
  Nv21ToI420InPlace(nv21.data(), sw, sh, scratch.data());
  std::vector<uint8_t> scaled(dw * dh * 3 / 2);
  EXPECT_TRUE(platform::media::CroppedScale(
      platform::media::ContiguousYuv(nv21.data(), static_cast<uint16_t>(sw), static_cast<uint16_t>(sh)),
      (sw - cw) / 2, (sh - ch) / 2, cw, ch,
      platform::media::ContiguousYuv(scaled.data(), static_cast<uint16_t>(dw), static_cast<uint16_t>(dh))));
  std::vector<uint8_t> out(scaled.size());
  RotateI420(scaled.data(), dw, dh, code, out.data());
  return out;
}

TEST_F(CameraTest, CameraPictureIsPixelExactFromThePattern) {
  // A landscape sensor on a portrait screen: destination 144 x 176, turned by code 1 into the
  // 176 x 144 picture of the encoder. The driver delivers 240 x 320 frames, read as 320 x 240.
  struct Row {
    const char* legend;
    int zoom;
    int cw, ch;  // crop window after the swap
  };
  SetSetting(u"CorpSizeZ2W", 200);
  SetSetting(u"CorpSizeZ2H", 160);
  SetSetting(u"CorpSizeZ3W", 100);
  SetSetting(u"CorpSizeZ3H", 80);
  const Row rows[] = {
      {"zoom 0: window 240 x 320 clamped to the source", 0, 240, 240},
      {"zoom 1: window 160 x 200", 1, 160, 200},
      {"zoom 2: window 80 x 100", 2, 80, 100},
  };
  void* near = StartCamera(1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.legend);
    int zoom = row.zoom;
    ASSERT_EQ(VT_SetCameraParam(CAM_PARAM_ZOOM, &zoom), VT_SUCCESS);
    const int before = Camera().frames_delivered();
    ASSERT_EQ(Camera().deliver(1), 1);
    const auto picture = SlotOf(near);
    ASSERT_EQ(picture.size(), kQcifPicture);
    // The driver's frame is 240 x 320; the library reads it as 320 x 240 bytes.
    auto nv21 = RenderNv21(Sensor::kOuter, 240, 320, static_cast<uint32_t>(before));
    std::vector<uint8_t> scratch(320 * 240 / 2);
    Nv21ToI420InPlace(nv21.data(), 320, 240, scratch.data());
    std::vector<uint8_t> scaled(144 * 176 * 3 / 2);
    ASSERT_TRUE(platform::media::CroppedScale(platform::media::ContiguousYuv(nv21.data(), 320, 240),
                                              (320 - row.cw) / 2, (240 - row.ch) / 2, row.cw,
                                              row.ch,
                                              platform::media::ContiguousYuv(scaled.data(), 144, 176)));
    std::vector<uint8_t> expected(scaled.size());
    RotateI420(scaled.data(), 144, 176, 1, expected.data());
    EXPECT_EQ(picture, expected);
  }
}

TEST_F(CameraTest, FrameNumbersReadBackWhenTheSensorMatchesTheDriverSize) {
  // Vertical mounting: the driver delivers 320 x 240 and the whole field reaches the picture.
  SetSetting(u"IsMainCamHorizontal", 0);
  SetSetting(u"MainRotPortrait", 0);
  void* near = StartCamera(1);
  for (int frame = 0; frame < 5; ++frame) {
    ASSERT_EQ(Camera().deliver(1), 1);
    const auto picture = SlotOf(near);
    ASSERT_EQ(picture.size(), kQcifPicture);
    EXPECT_EQ(picture, Expected(Sensor::kOuter, 320, 240, 320, 240, static_cast<uint32_t>(frame),
                                320, 240, 176, 144, 0));
    EXPECT_EQ(ReadFrameNumber(picture.data(), 176, 144, 176), frame);
  }
}

TEST_F(CameraTest, LandscapeScreenUsesTheLandscapeRotationOfTheInnerCamera) {
  SetSetting(u"InnerRotLandScapeL", 2);
  SetSetting(u"IsInnerCamHorizontal", 1);
  void* near = StartCamera(2, 1);
  ASSERT_EQ(Camera().deliver(1), 1);
  // Landscape and horizontal: the destination is the encode size itself, then a half turn.
  EXPECT_EQ(SlotOf(near), Expected(Sensor::kInner, 240, 320, 320, 240, 0, 320, 240, 176, 144, 2));
}

TEST_F(CameraTest, DeinitWhileFramesFlowStopsBothThreadsFirst) {
  // The camera thread delivers at its own rate and the near display draws: de-initialising in
  // the middle must leave no thread inside the freed record (ASan and TSan watch this).
  EXPECT_EQ(VT_InitCodec(nullptr), VT_SUCCESS);
  EXPECT_EQ(VT_LoadCameraLib(), VT_SUCCESS);
  EXPECT_EQ(VT_InitCamera(1), VT_SUCCESS);
  void* near = MakeDisplay(DISP_NEAR, tagDisplayArea{176, 144, 0, 0, 0, 1});
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(VT_BeginCamera(near), VT_SUCCESS);
    MID_SetDisFPS(near, 200);
    while (Camera().frames_delivered() < 2 * (round + 1)) platform::SleepMs(5);
    if (round == 2) break;
    ASSERT_EQ(VT_EndCamera(), VT_SUCCESS);
  }
  EXPECT_EQ(VT_DeInitCamera(), VT_SUCCESS);
  const int delivered = Camera().frames_delivered();
  platform::SleepMs(100);
  EXPECT_EQ(Camera().frames_delivered(), delivered);
  EXPECT_EQ(Lib().camera, nullptr);
}

}  // namespace
}  // namespace frameforge::testing
