// Second process of the cross-process window tests. Creates a top-level window of class
// "WindowPeer" titled with argv[1] and serves it until the window is closed. Its procedure, by
// message (wParam/lParam as the test sends them):
//   kEcho       returns wParam + lParam
//   WM_COPYDATA returns a checksum of the bytes; the copy's id must be 2 and only one copy live
//   kInUse      returns the copy-data buffers this process still holds
//   kCallBack   sends kCalledBack (lParam) to window wParam and returns its answer + 1
//   kBlock      tells window wParam with kBlocked (a notification) and never returns
//   kRegister   returns the number of the registered message "WindowPeerMessage"
//   kPostBack   posts kPostedBack (lParam) to window wParam
//   kRecord     fills the Record (peer_messages.h); returns 1
//   kItems      returns the characters of the wParam items' texts, 1000 for each string index
//   kPeerOnly   returns 7 (the layout is known only here: a sender's bare pointer is refused)
//   WM_CLOSE    destroys the window, which ends the loop
// and a thread message kPostBack (wParam = window) posts kPostedBack (lParam + 1000) back.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/kernel/text.h"
#include "platform/window/tests/peer_messages.h"
#include "platform/window/window.h"

namespace {

using namespace window_peer;

LRESULT PeerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kEcho:
      return static_cast<LRESULT>(wParam) + lParam;
    case WM_COPYDATA: {
      const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      if (cds->dwData != 2 || platform::CopyDataBuffersInUse() != 1) return -1;
      return Checksum(static_cast<const std::uint8_t*>(cds->lpData), cds->cbData);
    }
    case kInUse:
      return static_cast<LRESULT>(platform::CopyDataBuffersInUse());
    case kCallBack:
      return SendMessage(reinterpret_cast<HWND>(wParam), kCalledBack, static_cast<WPARAM>(lParam), 0) + 1;
    case kBlock:
      SendNotifyMessage(reinterpret_cast<HWND>(wParam), kBlocked, static_cast<WPARAM>(::getpid()), 0);
      for (;;) ::pause();
    case kRegister:
      return RegisterWindowMessage(u"WindowPeerMessage");
    case kPostBack:
      PostMessage(reinterpret_cast<HWND>(wParam), kPostedBack, static_cast<WPARAM>(lParam), 0);
      return 0;
    case kRecord: {
      auto* r = reinterpret_cast<Record*>(lParam);
      r->out = r->in * 2;
      char16_t title[64] = {};
      GetWindowText(hwnd, title, 64);
      const std::u16string answer = std::u16string(r->name) + u"@" + title;
      const auto n = std::min<std::size_t>(answer.size(), static_cast<std::size_t>(r->answerChars - 1));
      answer.copy(r->answer, n);
      r->answer[n] = 0;
      return 1;
    }
    case kItems: {
      const auto* items = reinterpret_cast<const Item*>(lParam);
      LRESULT total = 0;
      for (WPARAM i = 0; i < wParam; ++i) {
        const auto v = reinterpret_cast<std::uintptr_t>(items[i].text);
        total += v <= 0xFFFF ? 1000 : static_cast<LRESULT>(std::u16string_view(items[i].text).size()) + items[i].id;
      }
      return total;
    }
    case kPeerOnly:
      return 7;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

int main(int argc, char** argv) {
  WNDCLASS wc{};
  wc.lpfnWndProc = PeerProc;
  wc.lpszClassName = kPeerClass;
  if (RegisterClass(&wc) == 0) return 2;
  RegisterRecordLayouts();
  platform::RegisterMessageLayout(kPeerClass, kPeerOnly, {platform::MessageLayout::Kind::kTextIn, 0, false, {}});
  // kEcho's number has a layout for another class: for this one it stays a plain message.
  platform::RegisterMessageLayout(u"SomeOtherClass", kEcho, {platform::MessageLayout::Kind::kTextIn, 0, false, {}});
  const std::u16string title = platform::ToUtf16(argc > 1 ? argv[1] : "peer");
  if (CreateWindow(kPeerClass, title.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr) == nullptr) return 3;
  MSG msg{};
  while (GetMessage(&msg, nullptr, 0, 0) > 0) {
    if (msg.hwnd == nullptr && msg.message == kPostBack) {
      PostMessage(reinterpret_cast<HWND>(msg.wParam), kPostedBack, static_cast<WPARAM>(msg.lParam + 1000), 0);
    }
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  return static_cast<int>(msg.wParam);
}
