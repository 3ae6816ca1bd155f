// The window-object framework of the players: an object that owns a window of its own class
// and dispatches the window's messages through its table of handlers, chained to the base
// table; with show, post, send and timer operations that act only while the window exists.
#pragma once

#include <string>

#include "platform/window/window.h"

namespace media::engine {

class CWindowObject {
 public:
  using Handler = LRESULT (*)(CWindowObject* self, WPARAM wparam, LPARAM lparam);
  enum Kind : int { kMessage = 1, kEnd = 2, kCommand = 3 };
  struct MessageEntry {
    Kind kind;
    UINT message;  // the command id for kCommand
    Handler handler;
  };

  CWindowObject() = default;
  virtual ~CWindowObject();
  CWindowObject(const CWindowObject&) = delete;
  CWindowObject& operator=(const CWindowObject&) = delete;

  // Registers `class_name` anew unless a window of that class exists, and creates the window
  // (hidden, no parent) with this object as its creation parameter.
  bool Create(const std::u16string& class_name, HINSTANCE instance);
  // Destroys the window; the object stays.
  void Destroy();

  HWND Window() const { return window_; }
  void Show(int command) const;
  BOOL Post(UINT message, WPARAM wparam, LPARAM lparam) const;
  LRESULT Send(UINT message, WPARAM wparam, LPARAM lparam) const;
  void StartTimer(UINT_PTR id, UINT period_ms);
  void StopTimer();

  void* engine = nullptr;
  HWND notify = nullptr;
  uint32_t duration_ms = 0;

 protected:
  // The object's own table, ending with a kEnd entry; the base table follows it.
  virtual const MessageEntry* MessageTable() const;

 private:
  static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  bool Dispatch(Kind kind, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);

  HWND window_ = nullptr;
  UINT_PTR timer_ = 0;
  std::u16string class_name_;
  HINSTANCE instance_ = nullptr;
};

}  // namespace media::engine
