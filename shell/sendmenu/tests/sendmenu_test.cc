// Sendmenu through its two exports, loaded as the camera program loads it: the items offered by
// the MMS client's switches, and the compose requests with their retry after the messaging
// application is closed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/msgstore/msgstore.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"

namespace {

using SendmenuFn = HRESULT (*)(DWORD*, const WCHAR**);
using CommandFn = HRESULT (*)(DWORD, const WCHAR*);
// The failure result of both compose paths, repeated here because the library keeps its own
// constant in an unnamed namespace.
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005u);
// The two switches are in the Context subkey, while the class, account and AlphaTag strings are
// one level up in `kUi`.
constexpr char16_t kContext[] = u"SOFTWARE\\Quillux\\Quillux MMS UA\\Config\\UI\\Context";
constexpr char16_t kUi[] = u"SOFTWARE\\Quillux\\Quillux MMS UA\\Config\\UI";

class SendmenuTest : public ::testing::Test {
 protected:
  // The recorded requests and the responder belong to the message store, not to the fixture, so
  // whatever an earlier test left is dropped before each test.
  void SetUp() override {
    module_ = LoadLibrary(u"Sendmenu.dll");
    ASSERT_NE(module_, nullptr);
    menu_ = reinterpret_cast<SendmenuFn>(GetProcAddress(module_, "Sendmenu"));
    command_ = reinterpret_cast<CommandFn>(GetProcAddress(module_, "doMMSCtxMenuCommand"));
    ASSERT_NE(menu_, nullptr);
    ASSERT_NE(command_, nullptr);
    platform::msgstore::ClearComposeRequests();
    platform::msgstore::SetComposeResponder(nullptr);
  }
  // The responders set by the retry test capture its locals by reference, so none may stay
  // installed after the test. `menu_` and `command_` point into the module and are unusable once
  // it is freed.
  void TearDown() override {
    platform::msgstore::SetComposeResponder(nullptr);
    FreeLibrary(module_);
  }
  // `alpha` set to false only skips the write and does not delete an AlphaTag written earlier, so
  // it gives a missing tag only on a device that has none yet.
  void Settings(DWORD via, DWORD album, bool alpha = true) {
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kContext, u"SendViaMMS", via);
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kContext, u"SendToMediaAlbum", album);
    platform::reg::WriteString(HKEY_LOCAL_MACHINE, kUi, u"MMSClassName", u"IPM.MMS");
    platform::reg::WriteString(HKEY_LOCAL_MACHINE, kUi, u"MMSAccountName", u"MMS");
    if (alpha) platform::reg::WriteString(HKEY_LOCAL_MACHINE, kUi, u"AlphaTag", u"+4412345");
  }

  platform::testing::TestDevice device_;
  HMODULE module_ = nullptr;
  SendmenuFn menu_ = nullptr;
  CommandFn command_ = nullptr;
};

TEST_F(SendmenuTest, ItemsFollowTheSwitches) {
  // The last row shows that a switch is on only when its value is exactly 1; 2 counts as off. It
  // follows a row with both items on, so it also shows that the old names are cleared.
  struct Row {
    DWORD via, album;
    DWORD flags[2];
    std::u16string names[2];
  } rows[] = {
      {0, 1, {0, 1}, {u"", u"Send to Media Album"}},
      {1, 0, {1, 0}, {u"Send via MMS", u""}},
      {1, 1, {1, 1}, {u"Send via MMS", u"Send to Media Album"}},
      {2, 0, {0, 0}, {u"", u""}},
  };
  for (const auto& row : rows) {
    Settings(row.via, row.album);
    // The 7s and null pointers show that both entries are filled in even for an item that is off:
    // its flag becomes 0 and its name an empty string, not null.
    DWORD flags[2] = {7, 7};
    const WCHAR* names[2] = {};
    EXPECT_EQ(menu_(flags, names), 0);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(flags[i], row.flags[i]) << row.via << row.album;
      ASSERT_NE(names[i], nullptr);
      // The names point into buffers inside the library that the next call overwrites, so they are
      // compared before the next row.
      EXPECT_EQ(std::u16string(names[i]), row.names[i]) << row.via << row.album;
    }
  }
}

TEST_F(SendmenuTest, ComposesTheFileAsAnMms) {
  Settings(1, 1);
  EXPECT_EQ(command_(1, u"\\My Documents\\My Pictures\\a.jpg"), 0);
  EXPECT_EQ(command_(2, u"\\My Documents\\My Pictures\\b.jpg"), 0);
  const auto requests = platform::msgstore::ComposeRequests();
  ASSERT_EQ(requests.size(), 2u);
  // The one flag set is MCF_ACCOUNT_IS_NAME: the account is given by its name, "MMS".
  EXPECT_EQ(requests[0].flags, 1u);
  // Type 1 leaves the recipient for the user to enter; type 2, below, takes it from AlphaTag.
  EXPECT_TRUE(requests[0].to.empty());
  EXPECT_TRUE(requests[0].cc.empty() && requests[0].bcc.empty() && requests[0].subject.empty() && requests[0].body.empty());
  EXPECT_EQ(requests[0].attachments, std::vector<std::u16string>{u"\\My Documents\\My Pictures\\a.jpg"});
  EXPECT_EQ(requests[0].account, u"MMS");
  EXPECT_EQ(requests[0].messageClass, u"IPM.MMS");
  EXPECT_EQ(requests[1].to, u"+4412345");
  EXPECT_EQ(requests[1].attachments, std::vector<std::u16string>{u"\\My Documents\\My Pictures\\b.jpg"});
}

TEST_F(SendmenuTest, RefusalsComposeNothing) {
  // Each call below has one reason to be refused. The class and account are valid at first,
  // because they are read before the type is looked at.
  Settings(0, 1, false);
  EXPECT_EQ(command_(2, u"\\a.jpg"), kFail);  // no AlphaTag
  EXPECT_EQ(command_(1, u"\\a.jpg"), kFail);  // switched off
  EXPECT_EQ(command_(3, u"\\a.jpg"), kFail);  // unknown type
  // With the tag present, type 2 gets past its own checks and reaches the one for a missing file.
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kUi, u"AlphaTag", u"+4412345");
  EXPECT_EQ(command_(2, nullptr), kFail);
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kUi, u"MMSClassName", 5);
  EXPECT_EQ(command_(2, u"\\a.jpg"), kFail);  // class not a string
  // 120 characters and the NUL take 242 bytes in UTF-16, so the query fails instead of handing
  // back a shortened class.
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kUi, u"MMSClassName", std::u16string(120, u'c'));
  EXPECT_EQ(command_(2, u"\\a.jpg"), kFail);  // longer than its 200 bytes
  EXPECT_TRUE(platform::msgstore::ComposeRequests().empty());
}

// The messaging application's main window, on a thread of its own that closes it on request.
class MessagingApp {
 public:
  // A window's messages go to the thread that created it, so the window is created and served on
  // the same thread. The constructor returns only when the window exists, so a test can find it at
  // once.
  MessagingApp() {
    thread_ = std::thread([this] {
      WNDCLASS wc{};
      wc.lpfnWndProc = DefWindowProc;
      wc.lpszClassName = u"Inbox.MainWnd";
      RegisterClass(&wc);
      HWND hwnd = CreateWindow(u"Inbox.MainWnd", u"Messaging", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
      window_ = hwnd;
      // WM_CLOSE makes DefWindowProc destroy the window. IsWindow then ends the loop before
      // another GetMessage, which would block because nobody posts WM_QUIT.
      MSG msg;
      while (IsWindow(hwnd) && GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
      UnregisterClass(u"Inbox.MainWnd", nullptr);
    });
    while (window_.load() == nullptr) std::this_thread::yield();
  }
  // Returns only after the window has been closed, so something else has to close it first; here
  // the command under test does.
  ~MessagingApp() { thread_.join(); }
  HWND window() const { return window_; }

 private:
  std::atomic<HWND> window_{nullptr};
  std::thread thread_;
};

TEST_F(SendmenuTest, AFailedComposeClosesTheMessagingApplicationAndTriesOnce) {
  Settings(1, 0);
  int calls = 0;
  std::atomic<bool> open_at_second{true};
  // The first compose fails, which makes the command post WM_CLOSE and look again every 50 ms
  // until the window is gone. The second call records whether it was still open by then.
  platform::msgstore::SetComposeResponder([&](const platform::msgstore::ComposeRequest&) {
    ++calls;
    if (calls == 2) open_at_second = FindWindow(u"Inbox.MainWnd", nullptr) != nullptr;
    // 0x12 is not negative, so it counts as success and must come back unchanged rather than as 0.
    return calls == 1 ? kFail : static_cast<HRESULT>(0x12);
  });
  {
    MessagingApp app;
    ASSERT_NE(FindWindow(u"Inbox.MainWnd", nullptr), nullptr);
    EXPECT_EQ(command_(1, u"\\a.jpg"), 0x12);
  }
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(open_at_second);

  // With no window to find, the closing loop ends in its first round without a wait, and the
  // second compose is still made.
  calls = 0;
  platform::msgstore::SetComposeResponder([&](const platform::msgstore::ComposeRequest&) {
    ++calls;
    return kFail;
  });
  EXPECT_EQ(command_(1, u"\\a.jpg"), kFail);  // no messaging application: the second answer
  EXPECT_EQ(calls, 2);
}

}  // namespace
