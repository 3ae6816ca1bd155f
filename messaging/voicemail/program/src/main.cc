// \Windows\voicemail.exe: the voicemail list and player, one instance at a time. Its window
// answers the device's probe.
#include <memory>
#include <string>

#include "messaging/voicemail/framework/global.h"
#include "messaging/voicemail/framework/resources.h"
#include "messaging/voicemail/framework/settings.h"
#include "messaging/voicemail/framework/window.h"
#include "messaging/voicemail/program/msg_list.h"
#include "platform/kernel/kernel.h"
#include "platform/ui/probe/probe.h"

namespace {

using namespace messaging::voicemail;

constexpr size_t kTitleChars = 99;
constexpr UINT kOwnFormat = 40791;
constexpr UINT kOwnArgument = 40920;

// The program's own strings serve when they hold the format pair; otherwise the string module.
void SetUpResources(ResourceLoader& loader, HINSTANCE instance) {
  std::u16string text;
  if (FormatPair(instance, kOwnFormat, kOwnArgument, &text) == 1) {
    loader.AttachStringModule(instance);
  } else {
    loader.SetNames(StringModuleName(), u"MMSRes.dll");
  }
}

int Run(HINSTANCE instance) {
  VKD_Global* global = VKD_Global::GetGlobal();
  global->instance = instance;
  global->resources = std::make_unique<ResourceLoader>();
  SetUpResources(*global->resources, instance);
  std::u16string title = StringSetting(kVoiceMailTypeName);
  if (title.size() > kTitleChars) title.resize(kTitleChars);
  if (HWND running = FindWindow(kMainClass, title.c_str()); running != nullptr) {
    // The host's set-foreground brings the owned pop-ups with the window (no low bit needed).
    SetForegroundWindow(running);
    return 0;
  }
  int result = 0;
  {
    MsgLstDlg main_window;
    if (main_window.Create(kMainClass, title.c_str(), WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                           CW_USEDEFAULT, instance, nullptr, nullptr, nullptr)) {
      // A program's new window is the one the user works with.
      SetForegroundWindow(main_window.hwnd());
      MSG msg{};
      while (GetMessage(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
      }
      result = static_cast<int>(msg.wParam);
    }
  }
  global->resources->Release();
  global->resources.reset();
  VKD_Global::UninitAudioInstance();
  VKD_Global::UninitAudioNotifyInstance();
  VKD_Global::UnloadEngineModule();
  global->message_store = nullptr;
  VKD_Global::DestroyGlobal();
  return result;
}

}  // namespace

int main() {
  platform::ui::StartProbe();
  const int result = Run(GetModuleHandle(nullptr));
  platform::ui::StopProbe();
  return result;
}
