// What the media manager relies on: the 33 entries it imports with their types, the empty
// entries that report success, and a session in its calling order - camera to the near
// display, encoder, decoder to the far display, an icon - ending in a PNG of the screen.
#include <type_traits>

#include "media/codec/frameforge/tests/fixture.h"
#include "hardware/camera/pattern.h"
#include "platform/kernel/clock.h"
#include "platform/display/surface.h"

namespace frameforge::testing {
namespace {

// Pins an interface at three levels: signatures while compiling, return codes of entries called
// with null handles, then one long run through the live pipeline. Same() takes F explicitly and
// deduces G from the function's address, so a signature that differs by a single parameter type
// stops the build. In the session, handles tie the stages together: the near display feeds the
// encoder, whose packets go straight to the decoder, which fills the far display. Each stage
// therefore needs the handles made before it, and closing starts with the codecs and ends with the
// displays and the library.
template <typename F, typename G>
constexpr bool Same(G) {
  return std::is_same_v<F*, G>;
}

static_assert(Same<tagErrorID()>(&VT_LoadCameraLib));
static_assert(Same<tagErrorID()>(&VT_ReleaseCameraLib));
static_assert(Same<tagErrorID(int)>(&VT_InitCamera));
static_assert(Same<tagErrorID()>(&VT_DeInitCamera));
static_assert(Same<tagErrorID(void*)>(&VT_BeginCamera));
static_assert(Same<tagErrorID()>(&VT_EndCamera));
static_assert(Same<tagErrorID(tagCAMParam, void*)>(&VT_SetCameraParam));
static_assert(Same<tagErrorID(tagSRCVIDATTRIBUT*)>(&VT_SetSrcVideoAttribut));
static_assert(Same<tagErrorID(void**)>(&VT_InitCodec));
static_assert(Same<tagErrorID(void*)>(&VT_DeinitCodec));
static_assert(Same<tagErrorID(void**, tagVEncOption*, VideoEncodeCallback)>(&VT_OpenVideoEncoder));
static_assert(Same<tagErrorID(void*)>(&VT_StartVideoEncoder));
static_assert(Same<tagErrorID(void*)>(&VT_StopVideoEncoder));
static_assert(Same<tagErrorID(void*, unsigned char*, int*, int*, int*, int, tagVOPType*)>(
    &VT_EncodeVideoPacket));
static_assert(Same<tagErrorID(void*, int, void*)>(&VT_SetVideoEncodeParam));
// The length is a long here but an int in the packet entries, and is_same allows no conversion
// between them, so callers need a long variable for this call.
static_assert(Same<tagErrorID(tagVEncOption*, unsigned char*, long*)>(&VT_GetMPEG4ConfigInfo));
static_assert(Same<tagErrorID(void*)>(&VT_CloseVideoEncoder));
static_assert(Same<tagErrorID(void**, tagVideoDecOption*)>(&VT_OpenVideoDecoder));
static_assert(Same<tagErrorID(void*)>(&VT_StartVideoDecoder));
static_assert(Same<tagErrorID(void*)>(&VT_StopVideoDecoder));
static_assert(Same<tagErrorID(void*, unsigned char*, int, int*, int*)>(&VT_DecodeVideoPacket));
static_assert(Same<tagErrorID(void*, unsigned char*, int)>(&VT_SetMPEG4ConfigInfo));
static_assert(Same<tagErrorID(void*)>(&VT_CloseVideoDecoder));
static_assert(Same<tagErrorID(void**, tagDisplayMode, unsigned long, void*)>(
    &VT_CreateVideoDisplayEx));
static_assert(Same<tagErrorID(void*)>(&VT_DestroyVideoDisplay));
static_assert(Same<tagErrorID(void*, tagDisplayArea*)>(&VT_SetDisplayArea));
static_assert(Same<tagErrorID(void*, int)>(&VT_ShowHideDisplay));
static_assert(Same<tagErrorID(void*, int)>(&VT_SetMirrorDisplay));
static_assert(Same<tagErrorID(void*, int, const char16_t*)>(&VT_SetMuteVideo));
static_assert(Same<tagErrorID(void*, int, tagIconData*)>(&VT_SetIcon));
static_assert(Same<tagErrorID(void*, int, int)>(&VT_SetIconShow));
static_assert(Same<tagErrorID(void*, int, int)>(&VT_SetIconStayTime));
static_assert(Same<tagErrorID(void*, int, int)>(&VT_SetIconFlick));
static_assert(Same<tagErrorID(void*, int)>(&VT_CommitIconArray));

class ContractTest : public FrameforgeTest {};

// Null handles and null pointers must give success here, unlike the working entries, where
// decoder_test.cc and display_test.cc expect errors for null. VT_GetCameraParam and VT_EnableAEC
// have no signature check above, so this call is what covers them.
TEST_F(ContractTest, EmptyEntriesReportSuccess) {
  tagSRCVIDATTRIBUT attributes{0, 0, 352, 288, 176, 144};
  EXPECT_EQ(VT_SetSrcVideoAttribut(&attributes), VT_SUCCESS);
  EXPECT_EQ(VT_StartVideoEncoder(nullptr), VT_SUCCESS);
  EXPECT_EQ(VT_StopVideoEncoder(nullptr), VT_SUCCESS);
  EXPECT_EQ(VT_StartVideoDecoder(nullptr), VT_SUCCESS);
  EXPECT_EQ(VT_StopVideoDecoder(nullptr), VT_SUCCESS);
  EXPECT_EQ(VT_GetCameraParam(CAM_PARAM_ZOOM, nullptr), VT_SUCCESS);
  EXPECT_EQ(VT_EnableAEC(1), VT_SUCCESS);
  EXPECT_EQ(VT_InitCodec(nullptr), VT_SUCCESS);
  EXPECT_EQ(VT_DeinitCodec(nullptr), VT_SUCCESS);
}

TEST_F(ContractTest, SessionInTheMediaManagersOrderEndsOnTheScreen) {
  // The settings cover the main and the inner camera because the session opens both, and they are
  // written before the first VT_InitCamera.
  SetSetting(u"IsMainCamHorizontal", 0);
  SetSetting(u"MainRotPortrait", 0);
  SetSetting(u"InnerRotPortrait", 0);
  SetSetting(u"IsInnerCamHorizontal", 0);
  Camera().set_manual(1);
  void* codec = nullptr;
  ASSERT_EQ(VT_InitCodec(&codec), VT_SUCCESS);
  ASSERT_EQ(VT_LoadCameraLib(), VT_SUCCESS);
  ASSERT_EQ(VT_InitCamera(1), VT_SUCCESS);
  void* near = nullptr;
  void* far = nullptr;
  ASSERT_EQ(VT_CreateVideoDisplayEx(&near, DISP_NEAR, 0, parent_), VT_SUCCESS);
  ASSERT_EQ(VT_CreateVideoDisplayEx(&far, DISP_FAR, 0, parent_), VT_SUCCESS);
  // Width, height, x and y come first. Far covers rows 10 to 153 and near rows 170 to 313, both in
  // columns 32 to 207, so they never overlap and a screen pixel shows which display drew it.
  tagDisplayArea near_area{176, 144, 32, 170, 0, 1};
  tagDisplayArea far_area{176, 144, 32, 10, 0, 1};
  ASSERT_EQ(VT_SetDisplayArea(near, &near_area), VT_SUCCESS);
  ASSERT_EQ(VT_SetDisplayArea(far, &far_area), VT_SUCCESS);
  ASSERT_EQ(VT_ShowHideDisplay(near, 1), VT_SUCCESS);
  ASSERT_EQ(VT_ShowHideDisplay(far, 1), VT_SUCCESS);
  ASSERT_EQ(VT_BeginCamera(near), VT_SUCCESS);
  EXPECT_EQ(VT_SetMirrorDisplay(near, 0), VT_FAILED);  // the outer camera does not mirror
  std::vector<uint8_t> green(12 * 12 * 3, 0);
  for (size_t i = 1; i < green.size(); i += 3) green[i] = 255;
  std::vector<uint8_t> mask(12 * 12, 1);
  // Strides are in bytes: 12 pixels of 3 bytes give 36 for the image, and 12 for the mask with one
  // byte per pixel. The icon's y counts from 1, so y = 5 puts its top on row 4 and it covers
  // columns 150 to 161 and rows 4 to 15 of the display.
  tagIconData icon{12, 12, green.data(), 36, mask.data(), 12, 150, 5};
  // The array has to be committed first: VT_SetIcon fails without one, and an index must be below
  // the committed count, so a count of 1 allows index 0 only.
  ASSERT_EQ(VT_CommitIconArray(near, 1), VT_SUCCESS);
  ASSERT_EQ(VT_SetIcon(near, 0, &icon), VT_SUCCESS);
  ASSERT_EQ(VT_SetIconShow(near, 0, 1), VT_SUCCESS);
  ASSERT_EQ(VT_SetIconStayTime(near, 0, 0), VT_SUCCESS);
  // Blinking must be off, since a blinking icon is missing for 20 draws at a stretch and the pixel
  // check below would depend on timing.
  ASSERT_EQ(VT_SetIconFlick(near, 0, 0), VT_SUCCESS);
  tagSRCVIDATTRIBUT attributes{0, 0, 352, 288, 176, 144};
  ASSERT_EQ(VT_SetSrcVideoAttribut(&attributes), VT_SUCCESS);

  tagVEncOption option{VT_MP4_SP, near, 128000, 1000, 400};
  std::vector<uint8_t> config(128);
  // Goes in as the buffer's capacity and comes back as the number of header bytes, which is what
  // the decoder is given.
  long config_length = 128;
  ASSERT_EQ(VT_GetMPEG4ConfigInfo(&option, config.data(), &config_length), VT_SUCCESS);
  void* encoder = nullptr;
  ASSERT_EQ(VT_OpenVideoEncoder(&encoder, &option, nullptr), VT_SUCCESS);
  ASSERT_EQ(VT_StartVideoEncoder(encoder), VT_SUCCESS);
  tagVideoDecOption dec_option{1, 176, 144, far};
  void* decoder = nullptr;
  ASSERT_EQ(VT_OpenVideoDecoder(&decoder, &dec_option), VT_SUCCESS);
  ASSERT_EQ(VT_SetMPEG4ConfigInfo(decoder, config.data(), static_cast<int>(config_length)),
            VT_SUCCESS);
  ASSERT_EQ(VT_StartVideoDecoder(decoder), VT_SUCCESS);
  // As large as the decoder's receive ring. A longer packet would overrun the ring, which empties
  // it while the call still reports success.
  alignas(64) unsigned char out[16384];
  for (int frame = 0; frame < 12; ++frame) {
    // One new camera picture per pass, delivered before the encode call, keeps the loop index
    // equal to the frame number drawn in the picture.
    ASSERT_EQ(Camera().deliver(1), 1);
    // Reset on every pass because the encoder replaces the capacity with the packet's size, which
    // the decode call then uses.
    int length = sizeof out;
    int table[4];
    int count = 0;
    tagVOPType type{};
    ASSERT_EQ(VT_EncodeVideoPacket(encoder, out, &length, table, &count, frame == 0, &type),
              VT_SUCCESS);
    ASSERT_EQ(count, 1);
    int kind = 0;
    int done = 0;
    ASSERT_EQ(VT_DecodeVideoPacket(decoder, out, length, &kind, &done), VT_SUCCESS);
    // The rate changes after frame 6 is encoded, so frames 7 to 11 show that encoder and decoder
    // carry on across the change without being reopened.
    if (frame == 6) {
      int rate = 64000;
      ASSERT_EQ(VT_SetVideoEncodeParam(encoder, VENC_PARAM_BITRATE, &rate), VT_SUCCESS);
    }
  }
  // The far display shows frame 9 (the last two wait in the decoder), the near one frame 11.
  const auto far_picture = SlotOf(far);
  // An assertion rather than an expectation, since SlotOf can return an empty vector and the next
  // line reads a whole 176 x 144 picture from it.
  ASSERT_EQ(far_picture.size(), kQcifPicture);
  // Packet n completes picture n - 2: the third packet yields frame 0, so the twelfth, frame 11,
  // yields frame 9.
  EXPECT_EQ(hardware::camera::ReadFrameNumber(far_picture.data(), 176, 144, 176), 9);
  // Both drawing threads put their pictures and the icon on the screen.
  const auto& screen = platform::display::DeviceScreen();
  // Drawing runs on other threads, so this polls for up to 400 x 5 ms, about two seconds, and
  // leaves as soon as both pixels are there. Running out of time is not a failure in itself; the
  // expectations below report it.
  for (int i = 0; i < 400 && (screen.Pixel(32 + 88, 10 + 72) == 0 ||
                              screen.Pixel(32 + 155, 170 + 8) != 0x07E0);
       ++i) {
    platform::SleepMs(5);
  }
  EXPECT_NE(screen.Pixel(32 + 88, 10 + 72), 0);    // far: centre of the pattern
  EXPECT_NE(screen.Pixel(32 + 88, 170 + 72), 0);   // near
  // Column 155 and row 8 lie inside the icon. 0x07E0 is full green with no red or blue in RGB565,
  // and the comparison is exact.
  EXPECT_EQ(screen.Pixel(32 + 155, 170 + 8), 0x07E0);  // the icon on the near display
  // Left of column 32 and above row 10, so neither display area reaches it.
  EXPECT_EQ(screen.Pixel(5, 5), 0);                // outside both
  EXPECT_TRUE(screen.WritePng(Scratch("session.png")));

  // Codecs close before the displays are destroyed, because each was opened with a display handle.
  ASSERT_EQ(VT_StopVideoDecoder(decoder), VT_SUCCESS);
  ASSERT_EQ(VT_CloseVideoDecoder(decoder), VT_SUCCESS);
  ASSERT_EQ(VT_StopVideoEncoder(encoder), VT_SUCCESS);
  ASSERT_EQ(VT_CloseVideoEncoder(encoder), VT_SUCCESS);
  // A camera switch, then the end of the session.
  ASSERT_EQ(VT_EndCamera(), VT_SUCCESS);
  ASSERT_EQ(VT_DeInitCamera(), VT_SUCCESS);
  // The near display stays alive across the switch and is handed to the second camera, so the same
  // handle that refused mirroring earlier now accepts it.
  ASSERT_EQ(VT_InitCamera(2), VT_SUCCESS);
  ASSERT_EQ(VT_BeginCamera(near), VT_SUCCESS);
  EXPECT_EQ(VT_SetMirrorDisplay(near, 1), VT_SUCCESS);
  ASSERT_EQ(VT_EndCamera(), VT_SUCCESS);
  ASSERT_EQ(VT_DeInitCamera(), VT_SUCCESS);
  // Destroying frees the handle, and later calls with it return VT_INVALID_PARAM, so this waits
  // until the camera has ended.
  ASSERT_EQ(VT_DestroyVideoDisplay(near), VT_SUCCESS);
  ASSERT_EQ(VT_DestroyVideoDisplay(far), VT_SUCCESS);
  ASSERT_EQ(VT_ReleaseCameraLib(), VT_SUCCESS);
  ASSERT_EQ(VT_DeinitCodec(codec), VT_SUCCESS);
}

}  // namespace
}  // namespace frameforge::testing
