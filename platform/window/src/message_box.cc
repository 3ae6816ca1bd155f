// Message boxes of a headless device: answered by the process's responder, recorded, logged.

#include <array>
#include <mutex>

#include "platform/kernel/kernel.h"
#include "platform/window/src/core.h"
#include "platform/window/src/directory.h"
#include "platform/window/src/host.h"

namespace platform {
namespace {

struct MessageBoxes {
  std::mutex mutex;
  MessageBoxResponder responder;
  std::vector<MessageBoxRecord> shown;
  std::uint64_t nextId = 1;

  static MessageBoxes& Get() {
    static MessageBoxes boxes;
    return boxes;
  }

  MessageBoxRecord* Find(std::uint64_t id) {
    for (auto& r : shown) {
      if (r.id == id) return &r;
    }
    return nullptr;
  }
};

// The button a box takes when nobody answers it: its default button.
int DefaultAnswer(UINT type) {
  static constexpr std::array<std::array<int, 3>, 6> kButtons{{
      {IDOK, IDOK, IDOK},
      {IDOK, IDCANCEL, IDCANCEL},
      {IDABORT, IDRETRY, IDIGNORE},
      {IDYES, IDNO, IDCANCEL},
      {IDYES, IDNO, IDNO},
      {IDRETRY, IDCANCEL, IDCANCEL},
  }};
  const UINT buttons = type & MB_TYPEMASK;
  const UINT choice = ((type & MB_DEFMASK) >> 8) % 3;
  return buttons < kButtons.size() ? kButtons[buttons][choice] : IDOK;
}

int AnswerOf(std::uint64_t id) {
  auto& boxes = MessageBoxes::Get();
  std::lock_guard lock(boxes.mutex);
  const auto* record = boxes.Find(id);
  return record != nullptr ? record->answer : 0;
}

}  // namespace

void SetMessageBoxResponder(MessageBoxResponder responder) {
  auto& boxes = MessageBoxes::Get();
  std::lock_guard lock(boxes.mutex);
  boxes.responder = std::move(responder);
}

std::vector<MessageBoxRecord> MessageBoxesShown() {
  auto& boxes = MessageBoxes::Get();
  std::lock_guard lock(boxes.mutex);
  return boxes.shown;
}

void ClearMessageBoxesShown() {
  auto& boxes = MessageBoxes::Get();
  std::lock_guard lock(boxes.mutex);
  std::erase_if(boxes.shown, [](const MessageBoxRecord& r) { return r.answer != 0; });
}

BOOL AnswerMessageBox(std::uint64_t id, int answer) {
  auto& boxes = MessageBoxes::Get();
  MessageBoxRecord copy;
  {
    std::lock_guard lock(boxes.mutex);
    auto* record = boxes.Find(id);
    if (record == nullptr || record->answer != 0 || answer <= 0) return FALSE;
    record->answer = answer;
    copy = *record;
  }
  window_internal::directory::LogMessageBox(copy);
  // Wakes the box's loop; from the box's own thread the loop looks again after each message.
  if (copy.threadId != window_host::CurrentThreadId()) PostThreadMessage(copy.threadId, WM_NULL, 0, 0);
  return TRUE;
}

std::string MessageBoxLogPath() { return window_internal::directory::MessageBoxLogPath(); }
std::string MessageBoxScriptPath() { return window_internal::directory::MessageBoxScriptPath(); }

}  // namespace platform

int MessageBox(HWND owner, const char16_t* text, const char16_t* caption, UINT type) {
  using platform::MessageBoxes;
  auto& boxes = MessageBoxes::Get();
  // The box's loop needs the thread's queue before anyone can answer it.
  platform::window_internal::CurrentQueue();
  platform::MessageBoxRecord record;
  record.owner = owner;
  record.text = text != nullptr ? text : u"";
  record.caption = caption != nullptr ? caption : u"Error";
  record.type = type;
  record.processId = platform::window_host::CurrentProcessId();
  record.threadId = platform::window_host::CurrentThreadId();
  platform::MessageBoxResponder responder;
  {
    std::lock_guard lock(boxes.mutex);
    record.id = boxes.nextId++;
    boxes.shown.push_back(record);
    responder = boxes.responder;
  }
  OutputDebugString((u"MessageBox: " + record.caption + u": " + record.text).c_str());
  int immediate = 0;
  if (responder) {
    immediate = responder(record);
  } else {
    immediate = platform::window_internal::directory::ScriptedAnswer(record.caption);
    if (immediate == 0) immediate = platform::DefaultAnswer(type);
  }
  if (immediate > 0) {
    platform::AnswerMessageBox(record.id, immediate);
    return immediate;
  }
  record.answer = 0;
  platform::window_internal::directory::LogMessageBox(record);
  // Modal loop: the thread's windows keep getting their messages and timers while the box is open.
  int answer = 0;
  MSG msg{};
  while ((answer = platform::AnswerOf(record.id)) == 0) {
    if (GetMessage(&msg, nullptr, 0, 0) <= 0) {
      // A quit message ends the box and goes on to the thread's own loop.
      PostQuitMessage(static_cast<int>(msg.wParam));
      platform::AnswerMessageBox(record.id, IDCANCEL);
      return IDCANCEL;
    }
    DispatchMessage(&msg);
  }
  return answer;
}
