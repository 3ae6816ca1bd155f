/*
 * Sets up the simulated device, camera and windows that the tests run on, and runs outside
 * commands for them. One device lasts for the whole test run, while the camera, display state,
 * registry key and parent window are renewed around each test. The camera's controls are bound by
 * name on first use and shared by the process. Tests store their settings first, then start the
 * camera, which also creates the near display, and TearDown undoes this in order.
 */
#include "media/codec/frameforge/tests/fixture.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/display/surface.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace frameforge::testing {
namespace {

// GoogleTest runs SetUp before the first test and TearDown after the last. Device() dereferences
// the pointer, so it may be called only between the two.
class DeviceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { device_ = std::make_unique<platform::testing::TestDevice>(); }
  void TearDown() override { device_.reset(); }
  static platform::testing::TestDevice& Device() { return *device_; }

 private:
  static inline std::unique_ptr<platform::testing::TestDevice> device_;
};

// Registered during static initialisation, ahead of the test run. GoogleTest owns the environment
// and deletes it, so nothing here may.
[[maybe_unused]] auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new DeviceEnvironment);

LRESULT ParentProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return DefWindowProc(hwnd, msg, wparam, lparam);
}

}  // namespace

SimCamera& Camera() {
  // Filled once, on the first call, which must come after the device exists. The library is not
  // freed here, so the function pointers stay usable in later tests.
  static SimCamera camera = [] {
    HMODULE module = LoadLibrary(u"ZYLCamera.dll");
    EXPECT_NE(module, nullptr);
    SimCamera c{};
    auto get = [&](const char* name) { return GetProcAddress(module, name); };
    // Each cast takes its type from the declaration in the camera header, so a changed signature
    // carries over to the callers.
    c.reset = reinterpret_cast<decltype(c.reset)>(get("SimCamera_Reset"));
    c.set_manual = reinterpret_cast<decltype(c.set_manual)>(get("SimCamera_SetManual"));
    c.deliver = reinterpret_cast<decltype(c.deliver)>(get("SimCamera_Deliver"));
    c.fail = reinterpret_cast<decltype(c.fail)>(get("SimCamera_Fail"));
    c.properties = reinterpret_cast<decltype(c.properties)>(get("SimCamera_Properties"));
    c.last_begin = reinterpret_cast<decltype(c.last_begin)>(get("SimCamera_LastBegin"));
    c.frames_delivered =
        reinterpret_cast<decltype(c.frames_delivered)>(get("SimCamera_FramesDelivered"));
    c.active_sensor = reinterpret_cast<decltype(c.active_sensor)>(get("SimCamera_ActiveSensor"));
    return c;
  }();
  return camera;
}

void FrameforgeTest::SetUp() {
  Camera().reset();
  platform::display::testing::Reset();
  WNDCLASS wc{};
  wc.lpfnWndProc = ParentProc;
  wc.lpszClassName = u"FrameforgeTestParent";
  // Runs before each test with its result ignored: the class may still be registered from an
  // earlier one. The window check below catches a class that is really absent.
  RegisterClass(&wc);
  parent_ = CreateWindowEx(0, u"FrameforgeTestParent", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr,
                           nullptr, nullptr, nullptr);
  ASSERT_NE(parent_, nullptr);
}

// The camera stops before the displays it feeds are destroyed, and the displays go before their
// parent window. Deleting the registry key keeps one test's settings out of the next.
void FrameforgeTest::TearDown() {
  VT_EndCamera();
  VT_DeInitCamera();
  for (void* display : displays_) VT_DestroyVideoDisplay(display);
  VT_ReleaseCameraLib();
  VT_DeinitCodec(nullptr);
  RegDeleteKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\Frameforge");
  DestroyWindow(parent_);
  Camera().reset();
}

void FrameforgeTest::SetSetting(const char16_t* name, uint32_t value) {
  HKEY key = nullptr;
  // Opens the key if it is there already, so several settings can be stored one after another. A
  // failed ASSERT leaves only this function; the test itself goes on.
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\Frameforge", 0, nullptr, 0,
                           KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD data = value;
  ASSERT_EQ(RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                          sizeof data),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void* FrameforgeTest::MakeDisplay(tagDisplayMode mode, tagDisplayArea area) {
  void* display = nullptr;
  // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(VT_CreateVideoDisplayEx(&display, mode, 0, parent_), VT_SUCCESS);
  EXPECT_EQ(VT_SetDisplayArea(display, &area), VT_SUCCESS);
  displays_.push_back(display);
  return display;
}

void* FrameforgeTest::StartCamera(int id, int orientation) {
  // Manual mode is set before the camera begins, so pictures arrive only when a test calls
  // deliver. The rate of 1000 set at the end gives the 1 ms pacing.
  Camera().set_manual(1);
  EXPECT_EQ(VT_InitCodec(nullptr), VT_SUCCESS);
  EXPECT_EQ(VT_LoadCameraLib(), VT_SUCCESS);
  EXPECT_EQ(VT_InitCamera(id), VT_SUCCESS);
  void* near = MakeDisplay(DISP_NEAR, tagDisplayArea{176, 144, 0, 0, orientation, 1});
  EXPECT_EQ(VT_BeginCamera(near), VT_SUCCESS);
  EXPECT_EQ(MID_SetDisFPS(near, 1000), VT_SUCCESS);
  return near;
}

std::vector<uint8_t> FrameforgeTest::SlotOf(void* display, SlotKind kind) {
  std::vector<uint8_t> bytes(kSlotBytes);
  // Cut to the size CopySlot returns, so a result of 0 gives an empty vector.
  bytes.resize(CopySlot(static_cast<DisplayHandle*>(display), bytes.data(),
                        static_cast<uint32_t>(bytes.size()), kind));
  return bytes;
}

std::filesystem::path Scratch(const std::string& name) {
  const auto folder = DeviceEnvironment::Device().Folder() / "scratch";
  std::filesystem::create_directories(folder);
  return folder / name;
}

std::string Run(const std::string& command, bool* ok) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (ok != nullptr) *ok = false;
    return out;
  }
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // The pipe is read to its end before the wait, so a command with much output cannot block on a
  // full pipe. Output is returned even when the command fails, which lets callers show its
  // messages.
  const int status = ::pclose(pipe);
  if (ok != nullptr) *ok = status == 0;
  return out;
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  // Replaces an existing file. The stream closes on return, so a command run next sees all the
  // bytes.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty vector.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace frameforge::testing
