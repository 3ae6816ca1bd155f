// The rows of the voicemail list: what a row shows of its message (sender, subject, date or
// time, size, icon) and how the list's owner draws it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "messaging/voicemail/store/message.h"
#include "platform/ui/commctrl/commctrl.h"

namespace messaging::voicemail {

inline constexpr UINT kUnknownSenderText = 40257;  // put into "[%s]"
inline constexpr UINT kSizeFormatText = 40850;     // formatted with the size in kilobytes

struct RowTexts {
  std::u16string sender;
  std::u16string subject;
  std::u16string when;
  std::u16string size;
};

// The subject as a row shows it: every line break a space.
std::u16string RowText(std::u16string_view text);

// The texts of `message`'s row: `time` (seconds since 1970, as the list sorts) shows the time of
// day when its local date is `today`'s, else the date; the strings come from `strings`.
RowTexts TextsOfRow(const StoreMessage& message, int64_t time, const SYSTEMTIME& today, HINSTANCE strings);

// The image module's icon of the row: by priority and read flag for a voicemail, 419 otherwise.
UINT RowIcon(const StoreMessage& message, std::u16string_view voicemail_class);

struct RowLook {
  HBITMAP background = nullptr;  // the list's background (null: the window colour)
  HFONT font = nullptr;
  HMODULE images = nullptr;      // where the icon comes from (null: no icon)
  int rows = 0;                  // rows in the list
};
// Draws one row (WM_DRAWITEM of the list) off screen and copies it to the list; the last row's
// area runs to the bottom of the list.
void DrawRow(const DRAWITEMSTRUCT& item, const RowTexts& texts, UINT icon, const RowLook& look);

// The 10-point row font (the stock font at the screen's density).
HFONT CreateRowFont(HDC dc);

// The part of the list below its last row, painted with the background (VMM_PAINTLIST).
void PaintBelowRows(HWND list, HBITMAP background);

}  // namespace messaging::voicemail
