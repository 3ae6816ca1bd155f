// A visible top-level window of the test's own, the parent of the displays a test makes.
#pragma once

#include <gtest/gtest.h>

#include "platform/window/window.h"

namespace streamtest {

inline HWND MakeParentWindow(const char16_t* class_name) {
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = class_name;
  RegisterClass(&wc);
  HWND window = CreateWindowEx(0, class_name, u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(window, nullptr);
  return window;
}

}  // namespace streamtest
