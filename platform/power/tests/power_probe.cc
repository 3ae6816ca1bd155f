// \Windows\power_probe.dll: a stream driver (prefix PWP) for the power tests. It starts at D1,
// answers IOCTL_POWER_GET with its state, takes every IOCTL_POWER_SET (answering D4 for D3, as
// devices without D3 do) and reports the states it was sent with IOCTL_PWP_HISTORY.
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr DWORD IOCTL_PWP_HISTORY = 0x80002000;

std::mutex g_mutex;
int g_state = 1;
std::vector<int> g_history;

}  // namespace

extern "C" DWORD_PTR PWP_Init(LPCWSTR, LPCVOID) { return 1; }
extern "C" BOOL PWP_Deinit(DWORD_PTR) { return TRUE; }
extern "C" DWORD_PTR PWP_Open(DWORD_PTR, DWORD, DWORD) { return 1; }
extern "C" BOOL PWP_Close(DWORD_PTR) { return TRUE; }

extern "C" BOOL PWP_IOControl(DWORD_PTR, DWORD code, PBYTE, DWORD, PBYTE out, DWORD out_length,
                              PDWORD actual) {
  std::lock_guard lock(g_mutex);
  switch (code) {
    case IOCTL_POWER_GET:
    case IOCTL_POWER_SET: {
      if (out == nullptr || out_length < sizeof(int)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      if (code == IOCTL_POWER_SET) {
        int wanted = 0;
        std::memcpy(&wanted, out, sizeof wanted);
        g_history.push_back(wanted);
        g_state = wanted == 3 ? 4 : wanted;
      }
      std::memcpy(out, &g_state, sizeof g_state);
      if (actual) *actual = sizeof g_state;
      return TRUE;
    }
    case IOCTL_PWP_HISTORY: {
      const DWORD bytes = static_cast<DWORD>(g_history.size() * sizeof(int));
      if (out == nullptr || out_length < bytes) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      if (bytes != 0) std::memcpy(out, g_history.data(), bytes);
      if (actual) *actual = bytes;
      return TRUE;
    }
    default:
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
  }
}
