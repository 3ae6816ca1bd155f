// How the basic controls draw themselves (WM_PAINT), from a snapshot of their state.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/window/window.h"

namespace platform::ui {

enum class ControlKind { kButton, kStatic, kEdit, kListBox, kComboBox };

struct ControlLook {
  ControlKind kind = ControlKind::kButton;
  DWORD style = 0;
  std::u16string text;
  bool enabled = true;
  bool focused = false;
  bool pushed = false;
  WPARAM check = 0;
  HANDLE icon = nullptr;
  HANDLE image = nullptr;
  HANDLE font = nullptr;
  std::vector<std::u16string> rows;
  int selected = -1;
  int top = 0;
  std::size_t selStart = 0;
  std::size_t selEnd = 0;
  char16_t passwordChar = 0;
};

void PaintControl(HWND hwnd, const ControlLook& look);

// Height of a list box row.
inline constexpr int kListRowHeight = 16;
// Side of the box of a check box or radio button.
inline constexpr int kCheckBoxSide = 12;

}  // namespace platform::ui
