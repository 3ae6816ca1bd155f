// The other process of the registry's cross-process tests.
//
//   registry_probe watch <ready event> <subkey> <value>
//       watches HKLM\<subkey> <value>, sets <ready event>, and exits with the first DWORD the
//       callback delivers (1000 when none comes within 30 s).
//   registry_probe write <subkey> <value> <number>
//       sets the DWORD and exits 0.
//   registry_probe hammer <ready event> <count>
//       rewrites <count> values of HKLM\Hammer, all to one generation number per import, until
//       it is killed; sets <ready event> after the first import.
#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"

namespace {

HANDLE g_delivered = nullptr;
std::atomic<DWORD> g_value{1000};

void OnChange(HREGNOTIFY, DWORD, const PBYTE data, const UINT size) {
  if (size != sizeof(DWORD)) return;
  DWORD value;
  __builtin_memcpy(&value, data, sizeof value);
  g_value = value;
  SetEvent(g_delivered);
}

void SignalReady(const char* name) {
  HANDLE ready = OpenEvent(EVENT_MODIFY_STATE, FALSE, platform::ToUtf16(name).c_str());
  if (ready == nullptr) ExitProcess(2);
  SetEvent(ready);
  CloseHandle(ready);
}

int Watch(const char* ready, const char* subkey, const char* value) {
  g_delivered = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HREGNOTIFY notify;
  if (RegistryNotifyCallback(HKEY_LOCAL_MACHINE, platform::ToUtf16(subkey).c_str(),
                             platform::ToUtf16(value).c_str(), &OnChange, 0, nullptr,
                             &notify) != S_OK) {
    return 3;
  }
  SignalReady(ready);
  WaitForSingleObject(g_delivered, 30000);
  const DWORD result = g_value;
  RegistryCloseNotification(notify);
  return static_cast<int>(result);
}

int Hammer(const char* ready, int count) {
  for (DWORD generation = 1;; ++generation) {
    std::string text = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Hammer]\n";
    for (int i = 0; i < count; ++i) {
      text += "\"v" + std::to_string(i) + "\"=dword:" + std::to_string(generation) + "\n";
    }
    if (platform::reg::ImportText(text) != ERROR_SUCCESS) return 4;
    if (generation == 1) SignalReady(ready);
  }
}

}  // namespace

int Run(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "watch" && argc == 5) return Watch(argv[2], argv[3], argv[4]);
  if (mode == "write" && argc == 5) {
    return platform::reg::WriteDword(HKEY_LOCAL_MACHINE, platform::ToUtf16(argv[2]),
                                     platform::ToUtf16(argv[3]),
                                     static_cast<DWORD>(std::strtoul(argv[4], nullptr, 0)));
  }
  if (mode == "hammer" && argc == 4) return Hammer(argv[2], std::atoi(argv[3]));
  return 100;
}

int main(int argc, char** argv) {
  const int code = Run(argc, argv);
  platform::reg::CloseStore();
  ExitProcess(static_cast<UINT>(code));
}
