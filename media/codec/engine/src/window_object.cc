/*
 * Ties a window to a C++ object and routes its messages to handler tables. Create passes the
 * object as the creation parameter, WindowProc stores it in the window's user data at WM_CREATE,
 * and later messages find it there. Dispatch searches the object's own table, then the base one,
 * and what neither handles goes to DefWindowProc. Destroy cuts that link before the window goes.
 */
#include "media/codec/engine/src/window_object.h"

namespace media::engine {

namespace {

// WM_COMMAND goes by command id through the same tables.
LRESULT OnCommand(CWindowObject*, WPARAM, LPARAM) { return 0; }

const CWindowObject::MessageEntry kBaseTable[] = {
    {CWindowObject::kMessage, WM_COMMAND, OnCommand},
    {CWindowObject::kEnd, 0, nullptr},
};

}  // namespace

CWindowObject::~CWindowObject() { Destroy(); }

// Points at the end entry, so an object without its own table adds nothing and the lookup moves on
// to the base table.
const CWindowObject::MessageEntry* CWindowObject::MessageTable() const { return kBaseTable + 1; }

bool CWindowObject::Create(const std::u16string& class_name, HINSTANCE instance) {
  if (window_ != nullptr) return true;
  // A live window of the class means the registration is in use and must stay.
  if (FindWindow(class_name.c_str(), nullptr) == nullptr) {
    UnregisterClass(class_name.c_str(), instance);
    WNDCLASS wc{};
    wc.style = 0x000B;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = class_name.c_str();
    RegisterClass(&wc);
  }
  class_name_ = class_name;
  instance_ = instance;
  window_ = CreateWindowEx(0, class_name.c_str(), u"", 0, 0, 0, 0, 0, nullptr, nullptr, instance, this);
  return window_ != nullptr;
}

void CWindowObject::Destroy() {
  StopTimer();
  if (window_ == nullptr) return;
  HWND window = window_;
  window_ = nullptr;
  // Messages sent during DestroyWindow then find no object and get default handling.
  SetWindowLongPtr(window, GWLP_USERDATA, 0);
  DestroyWindow(window);
  if (FindWindow(class_name_.c_str(), nullptr) == nullptr) UnregisterClass(class_name_.c_str(), instance_);
}

void CWindowObject::Show(int command) const {
  if (window_ != nullptr) ShowWindow(window_, command);
}

BOOL CWindowObject::Post(UINT message, WPARAM wparam, LPARAM lparam) const {
  return window_ != nullptr ? PostMessage(window_, message, wparam, lparam) : FALSE;
}

LRESULT CWindowObject::Send(UINT message, WPARAM wparam, LPARAM lparam) const {
  return window_ != nullptr ? SendMessage(window_, message, wparam, lparam) : 0;
}

void CWindowObject::StartTimer(UINT_PTR id, UINT period_ms) {
  if (window_ == nullptr) return;
  StopTimer();
  // Only a timer that really started is remembered; 0 means none, so an id of 0 could not be
  // stopped.
  timer_ = SetTimer(window_, id, period_ms, nullptr) != 0 ? id : 0;
}

void CWindowObject::StopTimer() {
  if (window_ != nullptr && timer_ != 0) KillTimer(window_, timer_);
  timer_ = 0;
}

bool CWindowObject::Dispatch(Kind kind, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  for (const MessageEntry* table : {MessageTable(), kBaseTable}) {
    for (const MessageEntry* e = table; e->kind != kEnd; ++e) {
      if (e->kind == kind && e->message == message) {
        *result = e->handler(this, wparam, lparam);
        return true;
      }
    }
    if (table == kBaseTable) break;
  }
  return false;
}

LRESULT CWindowObject::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CREATE) {
    auto* create = reinterpret_cast<const CREATESTRUCT*>(lparam);
    SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return 0;
  }
  auto* self = reinterpret_cast<CWindowObject*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  LRESULT result = 0;
  if (self != nullptr) {
    // The low 16 bits are the command id: 0x00010064 looks up command 100. Without a match the
    // message is tried as a plain WM_COMMAND.
    if (message == WM_COMMAND && self->Dispatch(kCommand, static_cast<UINT>(wparam & 0xFFFF), wparam, lparam, &result)) {
      return result;
    }
    if (self->Dispatch(kMessage, message, wparam, lparam, &result)) return result;
  }
  return DefWindowProc(hwnd, message, wparam, lparam);
}

}  // namespace media::engine
