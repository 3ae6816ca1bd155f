// The fixture of the Frameforge tests: one device for the process, the simulated camera's
// controls, the registry settings, a parent window, and ffmpeg/ffprobe as peers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "hardware/camera/camera_library.h"
#include "media/codec/frameforge/src/internal.h"
#include "media/codec/frameforge/frameforge.h"

namespace frameforge::testing {

// The simulated camera's controls, from the camera library the way Frameforge loads it.
struct SimCamera {
  decltype(&SimCamera_Reset) reset;
  decltype(&SimCamera_SetManual) set_manual;
  decltype(&SimCamera_Deliver) deliver;
  decltype(&SimCamera_Fail) fail;
  decltype(&SimCamera_Properties) properties;
  decltype(&SimCamera_LastBegin) last_begin;
  decltype(&SimCamera_FramesDelivered) frames_delivered;
  decltype(&SimCamera_ActiveSensor) active_sensor;
};
SimCamera& Camera();

class FrameforgeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a DWORD under SOFTWARE\ZYL\Frameforge; VT_InitCodec reads it.
  static void SetSetting(const char16_t* name, uint32_t value);
  // A display in the test's parent window, shown at the area.
  void* MakeDisplay(tagDisplayMode mode, tagDisplayArea area);
  // Loads the camera library, initialises camera `id` (manual frames) and begins it on a near
  // display of 176 x 144 at (0, 0) with the orientation; the picture pacing is 1 ms.
  void* StartCamera(int id, int orientation = 0);
  // The near display's current video slot.
  std::vector<uint8_t> SlotOf(void* display, SlotKind kind = SlotKind::kVideo);

  std::vector<void*> displays_;
  HWND parent_ = nullptr;
};

// A scratch folder of the test, removed with the process's device.
std::filesystem::path Scratch(const std::string& name);
// Runs a shell command; returns its standard output, or "" with `ok` false on failure.
std::string Run(const std::string& command, bool* ok = nullptr);
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::filesystem::path& path);

}  // namespace frameforge::testing
