// The ALS page's ring-tone preview and bitmap buttons (radio/apps/callprefs/als.h).
#include "radio/apps/callprefs/als.h"

#include <array>
#include <utility>

#include "platform/com/com.h"
#include "platform/kernel/kernel.h"
#include "platform/ossvcs/event_sound.h"
#include "platform/ui/gdi/draw.h"
#include "platform/ui/resources/resources.h"

namespace callprefs {
namespace {

namespace os = platform::ossvcs;

constexpr DWORD kPreviewVolume = 0xFFFF;
constexpr DWORD kPlayFlags = 1;
constexpr DWORD kStopHow = 0;

// One object serves the whole process. This pointer holds the reference that Create obtains and
// Release gives up; the other functions treat null as "no preview" and do nothing.
os::IEventSound* g_preview = nullptr;

}  // namespace

namespace ringtone_preview {

// May be called again at no cost, since an existing object is kept. When creation fails the
// pointer stays null, so Exists and Play answer false until a later call succeeds.
void Create() {
  if (g_preview != nullptr) return;
  // A thread that already chose apartments keeps its model; the object is created either way.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  void* object = nullptr;
  if (CoCreateInstance(os::kEventSoundClass, nullptr, CLSCTX_INPROC_SERVER, os::kEventSoundInterface, &object) ==
      S_OK) {
    g_preview = static_cast<os::IEventSound*>(object);
  }
}

bool Exists() { return g_preview != nullptr; }

// True means that SetSoundFile accepted the path. Volume and playback are only requested after
// that.
bool Play(const char16_t* path) {
  if (g_preview == nullptr) return false;
  HANDLE done = CreateEvent(nullptr, FALSE, FALSE, u"MyIEventSound2Event");
  void* object = nullptr;
  bool started = false;
  if (g_preview->QueryInterface(os::kEventSoundInterface, &object) == S_OK) {
    auto* sound = static_cast<os::IEventSound*>(object);
    // The same object is used for each preview, so the previous file is closed before the next one
    // is set.
    sound->Close();
    started = sound->SetSoundFile(path) == S_OK;
    if (started) {
      sound->SetVolume(kPreviewVolume);
      sound->Play(done, kPlayFlags);
    }
    // Gives back only the reference that QueryInterface added; g_preview keeps its own for the
    // next preview.
    sound->Release();
  }
  if (done != nullptr) CloseHandle(done);
  return started;
}

// Closes the file but keeps the object, so Play can follow without another Create.
void Stop() {
  if (g_preview == nullptr) return;
  g_preview->Stop(kStopHow);
  g_preview->Close();
}

void Release() {
  if (g_preview == nullptr) return;
  std::exchange(g_preview, nullptr)->Release();
}

}  // namespace ringtone_preview

namespace {

constexpr UINT kWmMouseMove = 0x0200;
constexpr UINT kWmLButtonDblClk = 0x0203;
constexpr WPARAM kEndKey = 0x73;
constexpr size_t kMostButtons = 20;

// The buttons attached in the process, found by their window.
std::array<std::pair<HWND, BitmapButton*>, kMostButtons> g_buttons{};

// Identifier 0 stands for "no image" and gives null, which Paint and the destructor both skip.
HBITMAP Load(HINSTANCE instance, UINT id) {
  return id == 0 ? nullptr : LoadBitmap(instance, MAKEINTRESOURCE(id));
}

}  // namespace

// The second set is loaded twice: once into loaded_ with the first set, and once into normal_,
// pressed_image_ and third_. These are separate handles, which is why the destructor deletes both
// groups. The button starts with the normal2 image.
BitmapButton::BitmapButton(HINSTANCE instance, HWND parent, UINT normal, UINT pressed, UINT third, UINT normal2,
                           UINT pressed2, UINT third2)
    : parent_(parent) {
  const UINT ids[6] = {normal, pressed, third, normal2, pressed2, third2};
  for (int i = 0; i < 6; ++i) loaded_[i] = Load(instance, ids[i]);
  normal_ = Load(instance, normal2);
  pressed_image_ = Load(instance, pressed2);
  third_ = Load(instance, third2);
  current_ = normal_;
}

BitmapButton::~BitmapButton() {
  for (auto& entry : g_buttons) {
    if (entry.second == this) {
      // A window that outlives its button gets its old procedure back; otherwise its messages
      // would still reach SubclassProc, find no entry and end in DefWindowProc.
      if (IsWindow(entry.first)) SetWindowLongPtr(entry.first, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
      entry = {};
    }
  }
  for (HBITMAP bitmap : loaded_) {
    if (bitmap != nullptr) DeleteObject(bitmap);
  }
  for (HBITMAP bitmap : {normal_, pressed_image_, third_}) {
    if (bitmap != nullptr) DeleteObject(bitmap);
  }
}

// Fails on a null window or when all 20 places are taken. The table entry is filled before the
// procedure is replaced, so the first message through SubclassProc already finds its button.
bool BitmapButton::Attach(HWND window) {
  auto free = g_buttons.end();
  for (auto it = g_buttons.begin(); it != g_buttons.end(); ++it) {
    if (it->first == nullptr) {
      free = it;
      break;
    }
  }
  if (free == g_buttons.end() || window == nullptr) return false;
  *free = {window, this};
  window_ = window;
  id_ = static_cast<int>(GetWindowLongPtr(window, GWLP_ID));
  previous_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BitmapButton::SubclassProc)));
  return true;
}

LRESULT BitmapButton::SubclassProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  for (const auto& [hwnd, button] : g_buttons) {
    if (hwnd == window && button != nullptr) return button->Handle(message, wparam, lparam);
  }
  return DefWindowProc(window, message, wparam, lparam);
}

LRESULT BitmapButton::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      Paint();
      return 0;
    case WM_LBUTTONDOWN:
    case kWmLButtonDblClk:
      Press();
      return 0;
    case WM_LBUTTONUP:
      Release();
      return 0;
    case kWmMouseMove: {
      RECT rect{};
      GetClientRect(window_, &rect);
      // The coordinates are signed 16-bit values: a low word of 0xFFFB is -5, left of the button,
      // and not 65531.
      const int x = static_cast<short>(lparam & 0xFFFF);
      const int y = static_cast<short>((lparam >> 16) & 0xFFFF);
      if (pressed_ && (x < rect.left || x >= rect.right || y < rect.top || y >= rect.bottom)) Release();
      return 0;
    }
    case WM_KEYUP:
      if (wparam == kEndKey) {
        PostQuitMessage(0);
        return 0;
      }
      break;
    default:
      break;
  }
  return CallWindowProc(previous_, window_, message, wparam, lparam);
}

// Bit 0 of notify_ posts the click on press and bit 1 on release, so a value of 3 posts two for
// one tap.
void BitmapButton::Press() {
  current_ = pressed_image_;
  pressed_ = true;
  Redraw();
  if (notify_ & 1) PostClick();
}

void BitmapButton::Release() {
  // Clearing the flag here means that a button-up after the press has already ended posts no
  // second click.
  const bool was_pressed = std::exchange(pressed_, false);
  current_ = normal_;
  Redraw();
  if ((notify_ & 2) && was_pressed) PostClick();
}

void BitmapButton::Paint() {
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(window_, &paint);
  if (dc != nullptr && current_ != nullptr) {
    RECT rect{};
    GetClientRect(window_, &rect);
    BITMAP info{};
    GetObject(current_, sizeof info, &info);
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(source, current_);
    StretchBlt(dc, 0, 0, rect.right - rect.left, rect.bottom - rect.top, source, 0, 0, info.bmWidth, info.bmHeight,
               SRCCOPY);
    // A bitmap still selected into a device context cannot be deleted, so the old object goes back
    // before the context is destroyed.
    SelectObject(source, old);
    DeleteDC(source);
  }
  // Runs even when there is no image, because BeginPaint and EndPaint must pair.
  EndPaint(window_, &paint);
}

void BitmapButton::PostClick() {
  // Laid out like a control notification: code in the high word, control identifier in the low
  // word, window in lparam. Posting lets the button finish its own message first.
  PostMessage(parent_, WM_COMMAND, (static_cast<WPARAM>(kClickCode) << 16) | static_cast<WORD>(id_),
              reinterpret_cast<LPARAM>(window_));
}

void BitmapButton::Redraw() {
  InvalidateRect(window_, nullptr, TRUE);
  UpdateWindow(window_);
}

}  // namespace callprefs
