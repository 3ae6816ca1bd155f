// camview [out.png] [frames] [mpeg4|h263]: runs a video-share picture path on a private device
// and writes the screen as PNG: the near display (outer camera with an icon) at the bottom,
// the far display (the camera's pictures encoded, then decoded) at the top.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hardware/camera/camera_library.h"
#include "media/codec/frameforge/frameforge.h"
#include "platform/display/surface.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/window/window.h"
#include "tools/cli/cli.h"

namespace {

LRESULT Proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) { return DefWindowProc(hwnd, msg, w, l); }

// Opens the key, or creates it when it is not there yet, writes one DWORD and closes it again. An
// error is not reported, and the run then goes on without the new value.
void Set(const char16_t* name, DWORD value) {
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\Frameforge", 0, nullptr, 0,
                     KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }
}

int Fail(const char* what) {
  std::fprintf(stderr, "camview: %s failed\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  tools::cli::App app("camview", "Writes the screen of a video-share picture path as PNG.");
  std::string out = "camview.png";
  int frames = 30;
  std::string codec = "mpeg4";
  // Names without dashes are positional in CLI11 and fill up in the order they are added here, so
  // a codec can be given only after a file and a frame count.
  app.Parser().add_option("out", out, "PNG file to write");
  app.Parser().add_option("frames", frames, "Frames to run through the path")->check(CLI::Range(3, 10000));
  app.Parser().add_option("codec", codec, "Video codec")->check(CLI::IsMember({"mpeg4", "h263"}));
  if (auto code = app.Parse(argc, argv)) return *code;
  const bool h263 = codec == "h263";
  // The whole sensor field in the picture, so the frame numbers can be read.
  Set(u"IsMainCamHorizontal", 0);
  Set(u"MainRotPortrait", 0);

  WNDCLASS wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = u"CamviewMain";
  RegisterClass(&wc);
  HWND parent = CreateWindowEx(0, u"CamviewMain", u"camview", WS_VISIBLE, 0, 0, 240, 320, nullptr,
                               nullptr, nullptr, nullptr);
  if (VT_InitCodec(nullptr) != VT_SUCCESS || VT_LoadCameraLib() != VT_SUCCESS) {
    return Fail("camera library");
  }
  HMODULE camera = LoadLibrary(u"ZYLCamera.dll");
  // The controls are found by name at run time. Taking the pointer types from the declared
  // functions keeps these casts in step with the header.
  auto manual = reinterpret_cast<decltype(&SimCamera_SetManual)>(
      GetProcAddress(camera, "SimCamera_SetManual"));
  auto deliver =
      reinterpret_cast<decltype(&SimCamera_Deliver)>(GetProcAddress(camera, "SimCamera_Deliver"));
  if (manual == nullptr || deliver == nullptr) return Fail("camera controls");
  manual(1);
  void* near = nullptr;
  void* far = nullptr;
  // Both pictures are 176 by 144 and centred across the 240-pixel window: (240 - 176) / 2 = 32.
  // The far one covers rows 10 to 153 and the near one rows 170 to 313, so they do not overlap and
  // both fit in 320 rows.
  tagDisplayArea near_area{176, 144, 32, 170, 0, 1};
  tagDisplayArea far_area{176, 144, 32, 10, 0, 1};
  // The chain stops at its first failure and its order matters: the two create calls fill in the
  // handles that the later calls use, and the camera begins once both areas are set.
  if (VT_InitCamera(1) != VT_SUCCESS ||
      VT_CreateVideoDisplayEx(&near, DISP_NEAR, 0, parent) != VT_SUCCESS ||
      VT_CreateVideoDisplayEx(&far, DISP_FAR, 0, parent) != VT_SUCCESS ||
      VT_SetDisplayArea(near, &near_area) != VT_SUCCESS ||
      VT_SetDisplayArea(far, &far_area) != VT_SUCCESS || VT_BeginCamera(near) != VT_SUCCESS) {
    return Fail("camera and displays");
  }
  std::vector<uint8_t> image(16 * 16 * 3);
  // Each pixel takes three bytes. The third is not written and stays 0 from the vector, so every
  // pixel is 255, 200, 0.
  for (size_t i = 0; i < image.size(); i += 3) {
    image[i] = 255;
    image[i + 1] = 200;
  }
  std::vector<uint8_t> mask(16 * 16, 1);
  // The icon holds pointers into image and mask, so both vectors must outlive its use; they live
  // until main returns. A row of the image is 16 * 3 = 48 bytes.
  tagIconData icon{16, 16, image.data(), 48, mask.data(), 16, 152, 5};
  VT_CommitIconArray(near, 1);
  VT_SetIcon(near, 0, &icon);

  // The encoder's option names the near display and the decoder's the far one. This is what
  // carries the camera's picture from the bottom of the screen to the top.
  tagVEncOption option{h263 ? VT_H263_P0 : VT_MP4_SP, near, 256000, 1500, 400};
  std::vector<unsigned char> config(128);
  // Goes in as the room in config and is handed to the decoder below as the length of the
  // configuration. H.263 skips both steps.
  long config_length = 128;
  if (!h263 && VT_GetMPEG4ConfigInfo(&option, config.data(), &config_length) != VT_SUCCESS) {
    return Fail("MPEG-4 configuration");
  }
  void* encoder = nullptr;
  void* decoder = nullptr;
  tagVideoDecOption dec{h263 ? 3u : 1u, 176, 144, far};
  if (VT_OpenVideoEncoder(&encoder, &option, nullptr) != VT_SUCCESS ||
      VT_OpenVideoDecoder(&decoder, &dec) != VT_SUCCESS) {
    return Fail("codecs");
  }
  if (!h263) VT_SetMPEG4ConfigInfo(decoder, config.data(), static_cast<int>(config_length));
  std::vector<unsigned char> packet(32768);
  for (int i = 0; i < frames; ++i) {
    deliver(1);
    // Set again on every pass because the encoder gets it by pointer: the room in packet goes in,
    // and the same variable then gives the decoder its packet length.
    int length = static_cast<int>(packet.size());
    int table[4];
    int count = 0;
    tagVOPType type{};
    VT_EncodeVideoPacket(encoder, packet.data(), &length, table, &count, 0, &type);
    int kind = 0;
    int done = 0;
    // A pass that leaves count at 0 has nothing to decode, so the far display gets no new picture
    // from it.
    if (count > 0) VT_DecodeVideoPacket(decoder, packet.data(), length, &kind, &done);
    // Integer division gives 66 ms, about 15 passes a second; the default 30 frames take roughly
    // two seconds.
    Sleep(1000 / 15);
  }
  Sleep(300);  // both drawing threads draw their last pictures
  // The screen is written while both displays still exist. The result is kept until after the
  // teardown, so that a failed write still closes everything. The codecs go before the camera and
  // the displays they were opened with.
  const bool written = platform::display::DeviceScreen().WritePng(out);
  VT_CloseVideoDecoder(decoder);
  VT_CloseVideoEncoder(encoder);
  VT_EndCamera();
  VT_DeInitCamera();
  VT_DestroyVideoDisplay(near);
  VT_DestroyVideoDisplay(far);
  VT_ReleaseCameraLib();
  VT_DeinitCodec(nullptr);
  DestroyWindow(parent);
  if (!written) return Fail("writing the PNG");
  std::printf("%s\n", out.c_str());
  return 0;
}
