// The basic controls' classes and the key state they share with the dialog manager.
#pragma once

#include "platform/kernel/types.h"

namespace platform::ui {

// Registers BUTTON, STATIC and EDIT for the process.
void RegisterControlClasses();
// Key state of the process as seen in WM_KEYDOWN/WM_KEYUP.
void NoteKey(UINT message, WPARAM key);
bool ShiftDown();

}  // namespace platform::ui
