// The toolkit service's session fed arbitrary bytes: the first byte picks the command router (the
// rest as a proactive command, then the menu fetched) or an "AP15:" IOCTL (a code from the next
// four bytes or the table, input and output buffers of any size, trusted or not), or the toolkit
// event router. The user interface answers every command that waits at once, with an answer the
// input picks. Nothing may read or write past a buffer; every command must leave a terminal
// response behind.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/testing/testing.h"
#include "radio/services/proactord/session.h"

namespace {

using namespace proactord;

class Host : public SessionHost {
 public:
  bool PostToUi(uint32_t message, uint32_t) override {
    // Only the commands that wait are answered (others are posted under the session's lock).
    const bool waits = message == WM_STK_DISPLAYTEXT || message == WM_STK_GETINPUT || message == WM_STK_GETINKEY ||
                       message == WM_STK_SETUPCALL;
    if (!reachable || !session || !waits) return reachable;
    // The answer of the user interface for the command that waits, and its record fetched.
    uint8_t in[8] = {answer, answer, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> record(2048);
    DWORD actual = 0;
    const DWORD fetch = message == WM_STK_DISPLAYTEXT ? IOCTL_STK_GET_DISPLAYTEXT
                        : message == WM_STK_GETINPUT  ? IOCTL_STK_GET_GETINPUT
                        : message == WM_STK_GETINKEY  ? IOCTL_STK_GET_GETINKEY
                                                      : IOCTL_STK_GET_SETUPCALL;
    session->IoControl(fetch, nullptr, 0, record.data(), static_cast<DWORD>(record.size()), &actual, false);
    const DWORD code = message == WM_STK_DISPLAYTEXT ? IOCTL_STK_DISPLAYTEXT_RESPONSE
                       : message == WM_STK_GETINPUT  ? IOCTL_STK_GETINPUT_RESPONSE
                       : message == WM_STK_GETINKEY  ? IOCTL_STK_GETINKEY_RESPONSE
                                                     : IOCTL_STK_SETUPCALL_RESPONSE;
    session->IoControl(code, in, sizeof in, nullptr, 0, &actual, false);
    return true;
  }
  void Trace(std::u16string_view) override {}
  bool reachable = true;
  uint8_t answer = 0;
  CStkSession* session = nullptr;
};

constexpr DWORD kCodes[] = {IOCTL_STK_GET_MENU,         IOCTL_STK_GET_MENU_SIZE,
                            IOCTL_STK_GET_MENU_ITEM_NEXT_ACTION, IOCTL_STK_SET_UI_WINDOW,
                            IOCTL_STK_SELECT_ITEM,      IOCTL_STK_UI_DONE,
                            IOCTL_STK_DEBUG_INJECT,     IOCTL_STK_GET_DISPLAYTEXT,
                            IOCTL_STK_GET_GETINPUT,     IOCTL_STK_GET_DISPLAYTEXT_IMAGE,
                            IOCTL_STK_GETINPUT_RESPONSE, IOCTL_STK_SETUPCALL_RESPONSE,
                            IOCTL_STK_DISPLAYTEXT_RESPONSE, IOCTL_STK_GETINKEY_RESPONSE,
                            IOCTL_STK_UI_EVENT,         IOCTL_STK_GET_SENDDTMF};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto device = std::make_unique<platform::testing::TestDevice>();
  if (size < 2) return 0;
  stk::CStkFunc func(false);
  Host host;
  host.reachable = data[0] & 0x80;
  host.answer = static_cast<uint8_t>(data[0] >> 3);
  stk::StkEventSignal events;
  CStkSession session(func, host, &events, SessionPauses{0, 0, 0, 0, 0});
  host.session = &session;
  // A menu to work on first.
  static const uint8_t kMenu[] = {0xD0, 0x1B, 0x81, 0x03, 0x01, 0x25, 0x00, 0x82, 0x02, 0x81, 0x82,
                                  0x85, 0x04, 'M',  'e',  'n',  'u',  0x8F, 0x04, 0x01, 'A',  'b',
                                  'c',  0x8F, 0x04, 0x02, 'D',  'e',  'f'};
  session.OnStkCommand(kMenu, sizeof kMenu);
  const uint8_t* rest = data + 1;
  size_t left = size - 1;
  if ((data[0] & 1) == 0) {
    std::vector<uint8_t> copy(rest, rest + left);
    if (data[0] & 0x40) {
      session.OnStkEvent(copy.data(), static_cast<uint32_t>(copy.size()));
      session.ProcessEvents(func);
    } else {
      session.OnStkCommand(copy.data(), static_cast<uint32_t>(copy.size()));
    }
    std::vector<uint8_t> record(session.MenuRecordSize());
    DWORD actual = 0;
    if (!session.IoControl(IOCTL_STK_GET_MENU, nullptr, 0, record.data(),
                           static_cast<DWORD>(record.size()), &actual, false) ||
        actual != record.size()) {
      __builtin_trap();
    }
    return 0;
  }
  DWORD code = kCodes[(data[0] >> 1) % std::size(kCodes)];
  if (left >= 5 && rest[0] == 0xFF) {
    std::memcpy(&code, rest + 1, 4);
    rest += 5;
    left -= 5;
  }
  // A size byte, that many input bytes, then the output size.
  size_t in_size = left > 1 ? rest[0] % (left - 1) : 0;
  std::vector<uint8_t> in;
  if (left > 0) in.assign(rest + 1, rest + 1 + in_size);
  std::vector<uint8_t> out(left > 1 + in_size ? rest[1 + in_size] : 0);
  DWORD actual = 0;
  session.IoControl(code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()),
                    out.empty() ? nullptr : out.data(), static_cast<DWORD>(out.size()), &actual, (data[0] & 0x40) != 0);
  if (actual > out.size()) __builtin_trap();
  return 0;
}
