// Helpers of the engine's tests: registry set-up, waiting for a condition while pumping this
// thread's messages, and CE-path files of the test device.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/window/window.h"

namespace share::engine::testing {

// Drains the queue without waiting: PeekMessage returns zero once no message is left, where
// GetMessage would block the test.
inline void PumpMessages() {
  MSG msg{};
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
}

// Pumps this thread's messages until `done` holds; false after 20 s of real time.
inline bool PumpUntil(const std::function<bool()>& done) {
  // The steady clock keeps the limit unaffected by changes to the system time. The condition is
  // tested before the limit, so one that already holds returns true without pumping.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    PumpMessages();
    // The short sleep lets other threads work instead of spinning on the condition.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The default fallback lets a test tell a missing value from a stored 0.
inline DWORD ReadDword(std::u16string_view key, std::u16string_view value, DWORD fallback = 0xDEADBEEF) {
  return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, key, value, fallback);
}

inline void WriteDword(std::u16string_view key, std::u16string_view value, DWORD data) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, key, value, data);
}

inline void WriteString(std::u16string_view key, std::u16string_view value, std::u16string_view text) {
  HKEY handle = nullptr;
  // The copies supply the terminating zero that the registry calls need and a string_view does not
  // promise.
  const std::u16string k(key), v(value), t(text);
  RegCreateKeyEx(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(k.c_str()), 0, nullptr, 0, 0, nullptr, &handle, nullptr);
  // The size is in bytes and counts the terminator: "abc" gives (3 + 1) * 2 = 8.
  RegSetValueEx(handle, reinterpret_cast<LPCWSTR>(v.c_str()), 0, REG_SZ, reinterpret_cast<const BYTE*>(t.c_str()),
                static_cast<DWORD>((t.size() + 1) * 2));
  RegCloseKey(handle);
}

inline void DeleteValue(std::u16string_view key, std::u16string_view value) {
  HKEY handle = nullptr;
  const std::u16string k(key), v(value);
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(k.c_str()), 0, 0, &handle) != ERROR_SUCCESS) return;
  RegDeleteValue(handle, reinterpret_cast<LPCWSTR>(v.c_str()));
  RegCloseKey(handle);
}

inline std::filesystem::path HostPath(std::u16string_view ce) {
  return *platform::Device::Current().MapPath(ce);
}

inline void TouchFile(std::u16string_view ce) {
  const auto host = HostPath(ce);
  // ofstream creates the file but not its folders, so they must exist first.
  std::filesystem::create_directories(host.parent_path());
  std::ofstream(host) << "x";
}

inline std::u16string Today() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", now.wYear, now.wMonth, now.wDay);
  // Widens just the eight digits, without the terminator; month 3, day 7 ends in "0307".
  return std::u16string(text, text + 8);
}

}  // namespace share::engine::testing
