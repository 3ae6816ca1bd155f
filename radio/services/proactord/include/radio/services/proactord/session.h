// The toolkit service's session: proactive commands from the RIL dispatcher, the menu, and the
// "AP15:" device protocol of the user interface.
//
// Commands: SET UP MENU (the menu is kept, logged, answered OK and announced with WM_STK_MENU),
// SELECT ITEM (announced; the user interface's IOCTL_STK_SELECT_ITEM answers it; without a user
// interface to show it the SIM gets "no response from user"). Every other type is answered at
// once with "command beyond terminal's capabilities" (0x30), a malformed command with the result
// its parse gives: no command is left without its terminal response.
//
// IOCTLs (CTL_CODE(0x8015, ...)): GET_MENU, GET_MENU_SIZE, GET_MENU_ITEM_NEXT_ACTION,
// SET_UI_WINDOW, SELECT_ITEM, UI_DONE and the test entry DEBUG_INJECT (0xFFFFFFFF), which only a
// trusted caller may use. Every buffer is checked against what the code needs; a short one or
// another code answers FALSE.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/kernel/types.h"
#include "radio/services/proactord/command.h"
#include "radio/services/proactord/menu.h"
#include "radio/services/stk/dispatch.h"
#include "radio/services/stk/ril_func.h"

namespace proactord {

constexpr DWORD IOCTL_STK_GET_MENU = 0x8015A004;
constexpr DWORD IOCTL_STK_GET_MENU_SIZE = 0x8015A008;
constexpr DWORD IOCTL_STK_GET_MENU_ITEM_NEXT_ACTION = 0x8015A00C;
constexpr DWORD IOCTL_STK_SET_UI_WINDOW = 0x8015A200;
constexpr DWORD IOCTL_STK_SELECT_ITEM = 0x8015A204;
constexpr DWORD IOCTL_STK_UI_DONE = 0x8015A220;
constexpr DWORD IOCTL_STK_DEBUG_INJECT = 0xFFFFFFFF;
constexpr uint32_t WM_STK_MENU = 0x400 + 1;

// Select actions of the user interface.
enum SelectAction : uint8_t { kChosen = 0, kHelp = 1, kBackward = 2, kEndedByUser = 3, kNoResponse = 4 };

// What the session asks of the service.
class SessionHost {
 public:
  virtual ~SessionHost() = default;
  // Posts `message` with the record size to the user interface (or starts it with "%d+%d");
  // false when no user interface could be reached.
  virtual bool PostToUi(uint32_t message, uint32_t size) = 0;
  virtual void Trace(std::u16string_view line) = 0;
  // A SET UP MENU came (the shortcut carries its title); `removed` when the SIM took it away.
  virtual void OnSetUpMenu(const std::u16string& title, bool removed) {
    (void)title;
    (void)removed;
  }
};

class CStkSession : public stk::CRilStkHandler {
 public:
  CStkSession(stk::CStkFunc& func, SessionHost& host) : func_(func), host_(host) {}

  void OnStkCommand(const void* data, uint32_t size) override;
  void OnStkSessionEnd() override;

  BOOL IoControl(DWORD code, const BYTE* in, DWORD in_size, BYTE* out, DWORD out_size, DWORD* actual,
                 bool trusted);

  uint32_t MenuRecordSize();
  bool MenuPresent() const { return menu_present_.load(); }
  uint32_t UiWindow() const { return ui_window_.load(); }

 private:
  void Respond(uint8_t result);
  BOOL SelectItem(uint8_t index, uint8_t action);

  stk::CStkFunc& func_;
  SessionHost& host_;
  // Commands come on the RIL thread, IOCTLs on the host's: one lock for the session's state and
  // the responses it sends.
  std::mutex mutex_;
  ProactiveCommand current_;
  bool pending_ = false;  // the current command still waits for its terminal response
  CStkMenu menu_;
  std::atomic<bool> menu_present_{false};
  std::atomic<uint32_t> ui_window_{0};
};

}  // namespace proactord
