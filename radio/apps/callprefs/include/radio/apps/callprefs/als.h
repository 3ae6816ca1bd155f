// What the ALS page is made of besides its page procedure: the ring-tone preview through the
// platform's event-sound object, and the owner-drawn bitmap buttons of its play and stop.
// Threading: the page's (UI) thread.
#pragma once


#include "platform/kernel/types.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/window/window.h"

namespace callprefs {

// One process-wide event-sound object, created once (COM initialised free-threaded on the
// calling thread). Without the object, playing and stopping do nothing.
namespace ringtone_preview {
void Create();
bool Exists();
// Starts the file; true when the object took it.
bool Play(const char16_t* path);
void Stop();
// Lets the object go (when the module unloads).
void Release();
}  // namespace ringtone_preview

// A push button drawn from bitmaps: normal and pressed images (and a third one, loaded and not
// drawn), posting WM_COMMAND (its id, code 0x401, the button's window) to its parent when a press
// ends: released, or the pointer moved off it. At most 20 are
// attached in the process at a time; the End key (0x73) posts a quit message to the thread.
class BitmapButton {
 public:
  static constexpr WORD kClickCode = 0x401;

  // Loads the six images (an id of 0 gives none) and draws with the second three. The buttons
  // play no click sound.
  BitmapButton(HINSTANCE instance, HWND parent, UINT normal, UINT pressed, UINT third, UINT normal2, UINT pressed2,
               UINT third2);
  ~BitmapButton();
  BitmapButton(const BitmapButton&) = delete;
  BitmapButton& operator=(const BitmapButton&) = delete;

  // Subclasses `window`; false (the window left alone) when 20 buttons are attached already.
  bool Attach(HWND window);
  bool pressed() const { return pressed_; }

 private:
  static LRESULT SubclassProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void Press();
  void Release();
  void Paint();
  void PostClick();
  void Redraw();

  HWND window_ = nullptr;
  WNDPROC previous_ = nullptr;
  int id_ = 0;
  HWND parent_;
  HBITMAP current_ = nullptr;
  HBITMAP normal_ = nullptr;
  HBITMAP pressed_image_ = nullptr;
  HBITMAP third_ = nullptr;
  HBITMAP loaded_[6] = {};
  bool pressed_ = false;
  DWORD notify_ = 2;  // bit 0: post the click on press; bit 1: on release
};

}  // namespace callprefs
