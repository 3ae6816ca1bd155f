// clipplay FILE [WAV]: plays a local media file through Engine.dll as the voicemail viewer does
// (load, play to the end, stop), printing each progress message ("progress,<ms>,<duration ms>",
// "end" for the end notification), and writes the sound played as a WAV file. The file plays in
// a private device of its own with the source filter and the audio decoder registered, in real
// time.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "media/codec/engine/engine.h"
#include "platform/com/com.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/media/wav_file.h"
#include "platform/registry/registry.h"
#include "tools/cli/cli.h"

namespace {

namespace fs = std::filesystem;

// Set by NotifyProc and read by the message loop in Play. DispatchMessage runs the procedure on
// the loop's own thread, so a plain bool is enough.
bool g_ended = false;

LRESULT NotifyProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != media::engine::kProgressMessage) return DefWindowProc(hwnd, message, wparam, lparam);
  // All bits set in wparam marks the end of the clip; any other value is the position in
  // milliseconds, with the duration in lparam.
  if (wparam == static_cast<WPARAM>(-1)) {
    std::printf("end\n");
    g_ended = true;
  } else {
    std::printf("progress,%lu,%ld\n", static_cast<unsigned long>(wparam), static_cast<long>(lparam));
  }
  return 0;
}

template <typename T>
T Bind(HMODULE module, const char* name) {
  // An export that is not found gives null; Play tests all six pointers together before it calls
  // any of them.
  return reinterpret_cast<T>(GetProcAddress(module, name));
}

// Copies the clip into the device, registers what playback needs, drives the engine through its
// exports until the end message, and copies the recorded sound out to wav. Returns an exit code. A
// Device must exist before the call.
int Play(const tools::cli::App& app, const fs::path& file, const fs::path& wav) {
  // The clip goes into the device's file store under its own name.
  const fs::path copy = platform::Device::Current().FileRoot() / file.filename();
  std::error_code ec;
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) return app.Fail("cannot copy " + file.string());
  const std::string base = file.filename().string();
  const std::u16string name = u"\\" + std::u16string(base.begin(), base.end());
  // Takes the text from the last dot on, or nothing if there is none, and the loop below lowers A
  // to Z: "\Clip.AMR" gives ".amr".
  std::u16string ext = name.substr(name.rfind(u'.') == std::u16string::npos ? name.size() : name.rfind(u'.'));
  for (char16_t& c : ext) c = static_cast<char16_t>(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c);

  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return app.Fail("COM does not start");
  platform::com::RegisterServerModule(u"\\Windows\\Clipsource.dll");
  platform::com::RegisterServerModule(u"\\Windows\\Tonedecode.dll");
  // Ties the clip's extension to the source filter's class. This and the two module registrations
  // stand before the engine loads the file.
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\DirectShow\\Extensions\\" + ext, u"Source Filter",
                             u"{C4EF1AB7-F52D-4E83-8C74-0C512FB7EA43}");
  HMODULE engine_module = LoadLibrary(u"\\Windows\\Engine.dll");
  if (engine_module == nullptr) return app.Fail("Engine.dll does not load");
  auto get = Bind<decltype(&GetAudioEngine)>(engine_module, "GetAudioEngine");
  auto init = Bind<decltype(&Audio_Init)>(engine_module, "Audio_Init");
  auto load = Bind<decltype(&Audio_LoadFile)>(engine_module, "Audio_LoadFile");
  auto play = Bind<decltype(&Audio_Play)>(engine_module, "Audio_Play");
  auto stop = Bind<decltype(&Audio_Stop)>(engine_module, "Audio_Stop");
  auto destroy = Bind<decltype(&DestroyAudioEngine)>(engine_module, "DestroyAudioEngine");
  if (get == nullptr || init == nullptr || load == nullptr || play == nullptr || stop == nullptr || destroy == nullptr) {
    return app.Fail("Engine.dll lacks an export");
  }
  WNDCLASS wc{};
  wc.lpfnWndProc = NotifyProc;
  wc.lpszClassName = u"ClipplayNotify";
  RegisterClass(&wc);
  // A window of no size and without the visible style; it exists to receive the engine's messages.
  HWND notify = CreateWindowEx(0, u"ClipplayNotify", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  void* engine = get();
  int result = tools::cli::kExitOk;
  init(engine, u"\\Windows", nullptr, nullptr);
  const int duration = load(engine, name.c_str(), notify, 0);
  std::printf("duration: %d ms\n", duration);
  // A negative duration means the load failed, and play is then not called. Both failures still
  // pass through the cleanup below.
  if (duration < 0 || play(engine, 0, -1, 0, 1) != 1) {
    result = app.Fail("the file does not play");
  } else {
    // The engine's messages reach NotifyProc only while this loop runs. It ends after the end
    // message, or when GetMessage returns 0 for a quit message or a negative value for an error.
    MSG msg;
    while (!g_ended && GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
    stop(engine);
    // ec was clear after the first copy, or Play would have returned, and this call sets it anew.
    fs::copy_file(platform::media::PlayedWavFile(), wav, fs::copy_options::overwrite_existing, ec);
    if (ec) result = app.Fail("cannot write " + wav.string());
  }
  // The engine goes first, while the window it notifies and COM are still there.
  destroy(&engine);
  DestroyWindow(notify);
  CoUninitialize();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  tools::cli::App app("clipplay", "Plays a media file through the playback engine and writes what it played as WAV.");
  std::string file;
  std::string wav = "clipplay.wav";
  app.Parser().add_option("FILE", file, "The media file")->required()->check(CLI::ExistingFile);
  app.Parser().add_option("WAV", wav, "The WAV file of the sound played");
  if (auto code = app.Parse(argc, argv)) return *code;
  const fs::path folder = fs::temp_directory_path() / ("clipplay_" + std::to_string(::getpid()));
  int result = 0;
  {
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    const fs::path windows = n > 0 ? fs::path(std::string(exe, static_cast<size_t>(n))).parent_path() : fs::current_path();
    // The device lives in this inner block, so it is gone before its folder is removed. Play has
    // by then copied the WAV out to the user's path.
    platform::Device device(folder, windows);
    result = Play(app, fs::absolute(file), fs::absolute(wav));
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  return result;
}
