// The fixed-dialing dialog (402) that the More page's Settings button (217) opens, with its PIN2,
// PUK2 and number dialogs.
#pragma once

#include "platform/ui/dialog/dialog.h"

namespace callprefs {

INT_PTR FdnDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
// Runs dialog 402 modally over `owner`.
void OpenFdnDialog(HWND owner);

}  // namespace callprefs
