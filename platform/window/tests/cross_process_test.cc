// Windows and messages between two processes of one device; the second is window_peer.
//
// Scenarios: find-window by class and/or title across processes, and the peer's window gone after
// it closes; send and post both ways, with the posts kept in order; copy-data across processes with
// the receiver's buffer released after the call; a re-entrant send (the peer sends back while the
// test waits); a sender released with a failure when the peer is killed during the call; one
// registered-message number for both processes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/testing/testing.h"
#include "platform/window/tests/peer_messages.h"
#include "platform/window/tests/test_window.h"

namespace {

using namespace window_test;
using namespace window_peer;

class CrossProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(peer_.pid(), 0);
    ASSERT_TRUE(Eventually([&] { return (peerWindow_ = FindWindow(kPeerClass, nullptr)) != nullptr; }));
    hwnd_ = MakeWindow(class_, &recorder_, u"test host");
  }
  void TearDown() override { DestroyWindow(hwnd_); }

  platform::testing::TestDevice device_;
  platform::testing::DeviceProcess peer_{device_.Folder(), WINDOW_PEER, {"peer title"}};
  ScopedClass class_{u"CrossProcessTestHost"};
  Recorder recorder_;
  HWND hwnd_ = nullptr;
  HWND peerWindow_ = nullptr;
};

TEST_F(CrossProcessTest, FindWindowSeesThePeersWindowByClassAndTitle) {
  EXPECT_EQ(FindWindow(nullptr, u"peer title"), peerWindow_);
  EXPECT_EQ(FindWindow(u"windowpeer", u"peer title"), peerWindow_);
  EXPECT_EQ(FindWindow(kPeerClass, u"other title"), nullptr);
  EXPECT_TRUE(IsWindow(peerWindow_));
  EXPECT_FALSE(IsWindowVisible(peerWindow_));
  DWORD pid = 0;
  EXPECT_NE(GetWindowThreadProcessId(peerWindow_, &pid), 0u);
  EXPECT_NE(pid, GetCurrentProcessId());
  char16_t text[32];
  EXPECT_EQ(GetWindowText(peerWindow_, text, 32), 10);
  EXPECT_EQ(std::u16string(text), u"peer title");
  std::pair<HWND, bool> listed{peerWindow_, false};
  EnumWindows([](HWND hwnd, LPARAM data) -> BOOL {
    auto* found = reinterpret_cast<std::pair<HWND, bool>*>(data);
    if (hwnd == found->first) found->second = true;
    return TRUE;
  }, reinterpret_cast<LPARAM>(&listed));
  EXPECT_TRUE(listed.second);

  // The peer's title can be changed from here; the new one is what every process sees.
  EXPECT_TRUE(SetWindowText(peerWindow_, u"renamed"));
  EXPECT_EQ(FindWindow(nullptr, u"renamed"), peerWindow_);

  EXPECT_EQ(SendMessage(peerWindow_, WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(peer_.Wait(), 0);
  EXPECT_EQ(FindWindow(kPeerClass, nullptr), nullptr);
  EXPECT_FALSE(IsWindow(peerWindow_));
  SetLastError(0);
  EXPECT_EQ(SendMessage(peerWindow_, kEcho, 1, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(PostMessage(peerWindow_, kEcho, 1, 2));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(CrossProcessTest, SendAndPostWorkBothWaysAndPostsKeepTheirOrder) {
  EXPECT_EQ(SendMessage(peerWindow_, kEcho, 40, 2), 42);
  for (LPARAM i = 0; i < 50; ++i) {
    ASSERT_TRUE(PostMessage(peerWindow_, kPostBack, reinterpret_cast<WPARAM>(hwnd_), i));
  }
  // The send goes after the posts in the peer's queue only by when the peer reads it; once it is
  // answered, every post before it has been read too (the peer serves one thread in order).
  EXPECT_EQ(SendMessage(peerWindow_, kEcho, 0, 0), 0);
  std::vector<WPARAM> order;
  ASSERT_TRUE(Eventually([&] {
    MSG msg{};
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == kPostedBack) order.push_back(msg.wParam);
    }
    return order.size() == 50;
  }));
  for (WPARAM i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
}

TEST_F(CrossProcessTest, ThreadMessagesReachThePeersThread) {
  const DWORD peerThread = GetWindowThreadProcessId(peerWindow_, nullptr);
  ASSERT_TRUE(PostThreadMessage(peerThread, kPostBack, reinterpret_cast<WPARAM>(hwnd_), 5));
  MSG msg{};
  ASSERT_TRUE(Eventually([&] { return PeekMessage(&msg, hwnd_, kPostedBack, kPostedBack, PM_REMOVE) != 0; }));
  EXPECT_EQ(msg.wParam, 1005u);
  EXPECT_FALSE(PostThreadMessage(0x7FFFFFF0, kPostBack, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

TEST_F(CrossProcessTest, CopyDataIsCopiedIntoThePeerAndReleasedAfterTheCall) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{268}, std::size_t{300000}}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 1);
    COPYDATASTRUCT cds{2, static_cast<DWORD>(size), size > 0 ? data.data() : nullptr};
    EXPECT_EQ(SendMessage(peerWindow_, WM_COPYDATA, reinterpret_cast<WPARAM>(hwnd_), reinterpret_cast<LPARAM>(&cds)),
              Checksum(data.data(), size));
    EXPECT_EQ(SendMessage(peerWindow_, kInUse, 0, 0), 0);
  }
}

TEST_F(CrossProcessTest, PointerCarryingMessagesTravelAsCopiesAndComeBack) {
  RegisterRecordLayouts();
  char16_t answer[32];
  std::fill(std::begin(answer), std::end(answer), u'#');
  Record r{21, 0, u"alice", answer, 32};
  EXPECT_EQ(SendMessage(peerWindow_, kRecord, 0, reinterpret_cast<LPARAM>(&r)), 1);
  EXPECT_EQ(r.out, 42);
  EXPECT_EQ(std::u16string(answer), u"alice@peer title");
  // The caller's pointers stay its own; the peer's copies went with the call.
  EXPECT_EQ(r.answer, answer);
  EXPECT_EQ(std::u16string(r.name), u"alice");

  // A buffer too small gets the start of the text, terminated, and nothing past its size.
  std::fill(std::begin(answer), std::end(answer), u'#');
  r.answerChars = 6;
  EXPECT_EQ(SendMessage(peerWindow_, kRecord, 0, reinterpret_cast<LPARAM>(&r)), 1);
  EXPECT_EQ(std::u16string(answer), u"alice");
  EXPECT_EQ(answer[6], u'#');

  // Arrays of records, texts and string indexes mixed.
  const Item items[] = {{1, u"ab"}, {2, reinterpret_cast<const char16_t*>(std::uintptr_t{7})}, {3, u"cdef"}};
  EXPECT_EQ(SendMessage(peerWindow_, kItems, 3, reinterpret_cast<LPARAM>(items)), 2 + 1 + 1000 + 4 + 3);

  // WM_GETTEXT fills the caller's buffer, cut to its size.
  char16_t title[5] = {u'#', u'#', u'#', u'#', u'#'};
  EXPECT_EQ(SendMessage(peerWindow_, WM_GETTEXT, 4, reinterpret_cast<LPARAM>(title)), 3);
  EXPECT_EQ(std::u16string(title), u"pee");
  EXPECT_EQ(title[4], u'#');
}

TEST_F(CrossProcessTest, APointerTheReceiverCannotUseIsRefused) {
  // The peer knows kPeerOnly's layout and this process does not: the bare pointer is refused
  // instead of read in the peer.
  const char16_t text[] = u"x";
  SetLastError(0);
  EXPECT_EQ(SendMessage(peerWindow_, kPeerOnly, 0, reinterpret_cast<LPARAM>(text)), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Without a pointer the message is a plain one.
  EXPECT_EQ(SendMessage(peerWindow_, kPeerOnly, 0, 0), 7);
  // A number that another class has a layout for is a plain message for a class without one.
  platform::RegisterMessageLayout(u"SomeOtherClass", kEcho, {platform::MessageLayout::Kind::kTextIn, 0, false, {}});
  EXPECT_EQ(SendMessage(peerWindow_, kEcho, 40, 2), 42);
  // The peer still serves.
  EXPECT_EQ(SendMessage(peerWindow_, kEcho, 1, 2), 3);
}

TEST_F(CrossProcessTest, APeerSendingBackWhileTheTestWaitsIsServed) {
  recorder_.OnMessage([](HWND, UINT msg, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    if (msg == kCalledBack) return static_cast<LRESULT>(wParam * 3);
    return std::nullopt;
  });
  EXPECT_EQ(SendMessage(peerWindow_, kCallBack, reinterpret_cast<WPARAM>(hwnd_), 14), 43);
  EXPECT_EQ(recorder_.Messages(), (std::vector<UINT>{kCalledBack}));
}

TEST_F(CrossProcessTest, ASenderIsReleasedWhenThePeerIsKilledDuringTheCall) {
  // The peer tells us it is blocked (a notification, served while we wait in the send); we kill it
  // then, and the send must come back with a failure.
  recorder_.OnMessage([&](HWND, UINT msg, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    if (msg == kBlocked) {
      EXPECT_EQ(static_cast<pid_t>(wParam), peer_.pid());
      ::kill(peer_.pid(), SIGKILL);
      return 0;
    }
    return std::nullopt;
  });
  SetLastError(0);
  EXPECT_EQ(SendMessage(peerWindow_, kBlock, reinterpret_cast<WPARAM>(hwnd_), 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(recorder_.Messages(), (std::vector<UINT>{kBlocked}));
  const int status = peer_.Wait();
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(IsWindow(peerWindow_));
  EXPECT_EQ(FindWindow(kPeerClass, nullptr), nullptr);
}

TEST_F(CrossProcessTest, RegisteredMessagesAreOneNumberForTheDevice) {
  const UINT before = RegisterWindowMessage(u"SomethingElse");
  const UINT peers = static_cast<UINT>(SendMessage(peerWindow_, kRegister, 0, 0));
  EXPECT_GE(peers, WM_REGISTERED_FIRST);
  EXPECT_NE(peers, before);
  EXPECT_EQ(RegisterWindowMessage(u"WINDOWPEERMESSAGE"), peers);
}

}  // namespace
