// Windows and messages within one process.
//
// Scenarios: class registration and its failures; window records (title, parent, visibility,
// rectangle, slots); destruction order and messages to windows that are gone; post/send ordering
// between threads; re-entrant sends; a nested modal loop dispatching posted messages and timers;
// copy-data copied into the receiver; send time-out under the manual clock; senders released when
// the target window or thread goes; messages kept through a long block; message boxes.
// Not here: timers in detail (timer_test.cc), other processes (cross_process_test.cc).

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/testing/testing.h"
#include "platform/window/src/core.h"
#include "platform/window/tests/test_window.h"

namespace {

using namespace window_test;

// These private message numbers start above WM_USER, so the default procedure gives them no
// meaning. A test's handler decides what they do, and the log checks can pick them out.
constexpr UINT kPing = WM_USER + 1;
constexpr UINT kPong = WM_USER + 2;
constexpr UINT kPrompt = WM_USER + 3;
constexpr UINT kEnd = WM_USER + 4;

// Members are built in declaration order and destroyed in reverse, so the device exists for the
// whole life of the class registration. A test that needs other extra bytes or a class of its own
// adds a local ScopedClass.
class WindowTest : public ::testing::Test {
 protected:
  platform::testing::TestDevice device_;
  ScopedClass class_{u"WindowTestClass"};
};

// Number of sends waiting in the queue of the thread that owns hwnd.
std::size_t SendsWaiting(const std::shared_ptr<platform::window_internal::ThreadQueue>& q) {
  // Sending threads add to the queue while the test thread polls it, so the size is read under the
  // queue's lock. The count can be out of date once the lock is released. Callers rely on it
  // because the owning thread is not serving its queue at that moment, so a waiting send stays
  // there.
  std::lock_guard lock(q->mutex);
  return q->sent.size();
}

TEST_F(WindowTest, ClassRegistrationFailsAsThePlatformDoes) {
  ASSERT_NE(class_.atom(), 0);
  WNDCLASS wc{};
  wc.lpfnWndProc = RecordingProc;
  wc.lpszClassName = u"windowtestclass";  // names compare without regard to case
  // Clears the error first, so that the value checked below must come from the second
  // registration.
  SetLastError(0);
  EXPECT_EQ(RegisterClass(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));

  EXPECT_EQ(CreateWindow(u"NoSuchClass", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
  EXPECT_FALSE(UnregisterClass(u"NoSuchClass", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));

  Recorder r;
  const HWND hwnd = MakeWindow(class_, &r);
  ASSERT_NE(hwnd, nullptr);
  // The live window keeps its class registered. The refused call must also leave the class usable,
  // which the creation by atom below depends on.
  EXPECT_FALSE(UnregisterClass(class_.name(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
  // A window is created from the class's atom as well as its name.
  const HWND byAtom = CreateWindow(reinterpret_cast<const char16_t*>(static_cast<std::uintptr_t>(class_.atom())),
                                   u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, &r);
  // The atom travels as a small integer in place of the name pointer, so CreateWindow must tell
  // the two apart before it reads a string.
  EXPECT_NE(byAtom, nullptr);
  EXPECT_TRUE(DestroyWindow(byAtom));
  EXPECT_TRUE(DestroyWindow(hwnd));
}

TEST_F(WindowTest, WindowRecordsHoldWhatWasSet) {
  Recorder r;
  const HWND parent = MakeWindow(class_, &r, u"RIZARA", nullptr, 0x8000080);
  ASSERT_NE(parent, nullptr);
  const HWND child = MakeWindow(class_, &r, u"child", parent, WS_CHILD | WS_VISIBLE);
  ASSERT_NE(child, nullptr);

  EXPECT_EQ(GetParent(child), parent);
  EXPECT_EQ(GetParent(parent), nullptr);
  char16_t text[16];
  // The returned length leaves out the terminator: 6 for RIZARA. With a buffer of 4 the next call
  // has room for 3 characters and the terminator.
  EXPECT_EQ(GetWindowText(parent, text, 16), 6);
  EXPECT_EQ(std::u16string(text), u"RIZARA");
  EXPECT_EQ(GetWindowText(parent, text, 4), 3);  // cut to the buffer, terminated
  EXPECT_EQ(std::u16string(text), u"RIZ");
  EXPECT_TRUE(SetWindowText(parent, u"renamed"));
  EXPECT_EQ(GetWindowTextLength(parent), 7);
  // The class name has 15 characters, so with its terminator it exactly fills the 16 elements of
  // text.
  EXPECT_EQ(GetClassName(parent, text, 16), 15);

  // Hidden until shown; a visible child of a hidden parent is not visible.
  EXPECT_FALSE(IsWindowVisible(parent));
  EXPECT_FALSE(IsWindowVisible(child));
  // ShowWindow returns whether the window was visible before the call, not whether it worked:
  // false for the first show, true for the hide that follows. The child had WS_VISIBLE from its
  // creation, so showing the parent is enough to make it visible.
  EXPECT_FALSE(ShowWindow(parent, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_TRUE(ShowWindow(parent, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(parent));
  // Showing and hiding change the visibility bit of the style. The mask checks that the bits given
  // at creation came through both changes.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLong(parent, GWL_STYLE)) & 0x8000080u, 0x8000080u);

  EXPECT_TRUE(MoveWindow(parent, 10, 20, 100, 50, TRUE));
  RECT rect{};
  ASSERT_TRUE(GetWindowRect(parent, &rect));
  EXPECT_EQ(rect.left, 10);
  EXPECT_EQ(rect.top, 20);
  // The right and bottom edges are position plus size: 10 + 100 = 110 and 20 + 50 = 70.
  EXPECT_EQ(rect.right, 110);
  EXPECT_EQ(rect.bottom, 70);
  // SWP_NOMOVE makes the two zeros for the position count for nothing, so just the size changes. A
  // client rectangle starts at 0,0, so its right and bottom are the width and height themselves.
  EXPECT_TRUE(SetWindowPos(parent, nullptr, 0, 0, 30, 40, SWP_NOMOVE | SWP_NOZORDER));
  ASSERT_TRUE(GetClientRect(parent, &rect));
  EXPECT_EQ(rect.right, 30);
  EXPECT_EQ(rect.bottom, 40);
  bool sized = false;
  // WM_SIZE carries the height in the high word and the width in the low word, here 40 * 65536 +
  // 30 = 2621470. The parent and the child share this recorder, so the handle is compared as well.
  for (const auto& s : r.Log()) sized |= s.hwnd == parent && s.message == WM_SIZE && s.lParam == ((40 << 16) | 30);
  EXPECT_TRUE(sized);

  // The LONG slot keeps 32 bits; the Ptr slot keeps a pointer.
  const HWND plain = CreateWindow(class_.name(), u"", 0, 0, 0, 0, 0, nullptr, nullptr,
                                 reinterpret_cast<HINSTANCE>(0x1000), nullptr);
  EXPECT_EQ(GetWindowLongPtr(plain, GWLP_HINSTANCE), 0x1000);
  // SetWindowLong returns the value it replaces: first the initial 0, then 7. Storing -2 checks
  // that the sign survives the trip through the 32-bit slot.
  EXPECT_EQ(SetWindowLong(plain, GWL_USERDATA, 7), 0);
  EXPECT_EQ(SetWindowLong(plain, GWL_USERDATA, -2), 7);
  EXPECT_EQ(GetWindowLong(plain, GWL_USERDATA), -2);
  int object = 0;
  SetWindowLongPtr(plain, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&object));
  EXPECT_EQ(GetWindowLongPtr(plain, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&object));
  // Zero is also a legal slot value, so the last error is what tells a bad index from a slot that
  // holds 0.
  EXPECT_EQ(GetWindowLong(plain, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));  // the class has no extra bytes

  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(parent, &pid), GetCurrentThreadId());
  EXPECT_EQ(pid, GetCurrentProcessId());
  // The slot holds the address of a local int. It is cleared before DestroyWindow sends messages
  // to the procedure.
  SetWindowLongPtr(plain, GWLP_USERDATA, 0);
  EXPECT_TRUE(DestroyWindow(plain));
  // Destroying the parent takes the child with it, so the child needs no call of its own.
  EXPECT_TRUE(DestroyWindow(parent));
}

TEST_F(WindowTest, ExtraBytesOfTheClassAreWindowSlots) {
  // The third argument asks for 16 extra bytes per window. Slot indexes are byte offsets into
  // them: the LONG at 4 covers bytes 4 to 7 and the pointer-sized value at 8 covers 8 to 15, so
  // the two do not overlap and both start as 0. A read of 8 bytes at 12 would end at 20, past 16.
  ScopedClass withExtra(u"WindowTestExtra", RecordingProc, 16);
  Recorder r;
  const HWND hwnd = MakeWindow(withExtra, &r);
  EXPECT_EQ(SetWindowLong(hwnd, 4, 0x12345678), 0);
  EXPECT_EQ(GetWindowLong(hwnd, 4), 0x12345678);
  EXPECT_EQ(SetWindowLongPtr(hwnd, 8, -5), 0);
  EXPECT_EQ(GetWindowLongPtr(hwnd, 8), -5);
  EXPECT_EQ(GetWindowLongPtr(hwnd, 12), 0);  // 8 bytes from 12 pass the end
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  DestroyWindow(hwnd);
}

TEST_F(WindowTest, CreationCanBeRefusedByTheProcedure) {
  Recorder r;
  r.OnMessage([](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
    // Returning -1 from WM_CREATE is how a procedure refuses the window, and CreateWindow then
    // returns null.
    if (msg == WM_CREATE) return -1;
    return std::nullopt;
  });
  EXPECT_EQ(MakeWindow(class_, &r), nullptr);
  // So is a window that its procedure destroys while it is being created.
  r.OnMessage([](HWND hwnd, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
    // The handler gives no refusal here, so CreateWindow has to notice by itself that the window
    // went away during the message.
    if (msg == WM_CREATE) DestroyWindow(hwnd);
    return std::nullopt;
  });
  EXPECT_EQ(MakeWindow(class_, &r), nullptr);
  // The refused window was taken down again: its class can go.
  ScopedClass other(u"WindowTestRefused");
  EXPECT_EQ(MakeWindow(other, &r), nullptr);
  // Unregistering fails while a window of the class exists, so success shows that the failed
  // creation left none behind.
  EXPECT_TRUE(UnregisterClass(other.name(), nullptr));
}

TEST_F(WindowTest, DestroyTakesChildrenAndLeavesAHandleThatFailsEverywhere) {
  Recorder parentLog;
  Recorder childLog;
  const HWND parent = MakeWindow(class_, &parentLog);
  const HWND child = MakeWindow(class_, &childLog, u"", parent, WS_CHILD);
  // The post and the timer are left pending on purpose, so that destroying the window has
  // something to clear away.
  PostMessage(parent, kPing, 0, 0);
  SetTimer(parent, 1, 100, nullptr);

  // The default procedure answers WM_CLOSE by destroying the window.
  SendMessage(parent, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  // The close request goes to the parent alone. The child is taken down as part of the parent's
  // destruction and so sees WM_DESTROY without a WM_CLOSE.
  EXPECT_EQ(parentLog.Messages(), (std::vector<UINT>{WM_CLOSE, WM_DESTROY}));
  EXPECT_EQ(childLog.Messages(), (std::vector<UINT>{WM_DESTROY}));
  EXPECT_EQ(Pump(), 0);  // its posted message went with it

  // The calls report failure in different ways, some by FALSE and some by a zero result or id.
  // Each lambda turns its own convention into true for failed, so that one loop can check them
  // together.
  struct Row {
    const char* call;
    std::function<bool()> fails;
  };
  const Row rows[] = {
      {"PostMessage", [&] { return !PostMessage(parent, kPing, 0, 0); }},
      {"SendMessage", [&] { return SendMessage(parent, kPing, 0, 0) == 0; }},
      {"SendMessageTimeout", [&] {
         // Starting at 1 shows that the failing call itself writes 0 to the result.
         DWORD_PTR result = 1;
         return !SendMessageTimeout(parent, kPing, 0, 0, SMTO_NORMAL, 100, &result) && result == 0;
       }},
      {"SendNotifyMessage", [&] { return !SendNotifyMessage(parent, kPing, 0, 0); }},
      {"SetTimer", [&] { return SetTimer(parent, 1, 100, nullptr) == 0; }},
      {"KillTimer", [&] { return !KillTimer(parent, 1); }},
      {"SetWindowText", [&] { return !SetWindowText(parent, u"x"); }},
      {"ShowWindow", [&] { return !ShowWindow(parent, SW_SHOW); }},
      {"DestroyWindow", [&] { return !DestroyWindow(parent); }},
      {"GetWindowRect", [&] { RECT rc; return !GetWindowRect(parent, &rc); }},
      {"GetWindowThreadProcessId", [&] { return GetWindowThreadProcessId(parent, nullptr) == 0; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.call);
    // Without this reset, a call that forgot to set the error would pass on the value left by the
    // row before it.
    SetLastError(0);
    EXPECT_TRUE(row.fails());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  }
  // Handles are not reused: a new window does not answer to the old handle.
  const HWND next = MakeWindow(class_, &parentLog);
  // If a handle were reused, code still holding the old one would reach an unrelated window.
  EXPECT_NE(next, parent);
  EXPECT_NE(next, child);
  DestroyWindow(next);
}

TEST_F(WindowTest, ChildrenAndSiblingsInCreationOrder) {
  Recorder log;
  const HWND parent = MakeWindow(class_, &log);
  const HWND a = MakeWindow(class_, &log, u"a", parent, WS_CHILD);
  const HWND b = MakeWindow(class_, &log, u"b", parent, WS_CHILD);
  // a1 is created between b and c but under a different parent. This shows that sibling links
  // follow the parent and not the overall order of creation.
  const HWND a1 = MakeWindow(class_, &log, u"a1", a, WS_CHILD);
  const HWND c = MakeWindow(class_, &log, u"c", parent, WS_CHILD);
  EXPECT_EQ(GetWindow(parent, GW_CHILD), a);
  EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
  EXPECT_EQ(GetWindow(c, GW_HWNDNEXT), nullptr);
  EXPECT_EQ(GetWindow(b, GW_HWNDPREV), a);
  EXPECT_EQ(GetWindow(b, GW_HWNDFIRST), a);
  EXPECT_EQ(GetWindow(a, GW_HWNDLAST), c);
  EXPECT_EQ(GetWindow(a1, GW_HWNDNEXT), nullptr);
  EXPECT_EQ(GetWindow(c, GW_CHILD), nullptr);
  std::vector<HWND> seen;
  // The callback has no captures, so it converts to a plain function pointer, and the vector
  // reaches it through the LPARAM. Returning TRUE keeps the enumeration going.
  EnumChildWindows(parent, [](HWND hwnd, LPARAM p) {
    reinterpret_cast<std::vector<HWND>*>(p)->push_back(hwnd);
    return TRUE;
  }, reinterpret_cast<LPARAM>(&seen));
  // The walk goes depth first: a1 comes straight after its parent a and before a's sibling b,
  // although b was created earlier.
  EXPECT_EQ(seen, (std::vector<HWND>{a, a1, b, c}));
  DestroyWindow(b);
  // Removing b from the middle must join its neighbours, so a now leads to c.
  EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), c);
  DestroyWindow(parent);
  // a was destroyed with its parent. The null result alone looks like a window without children,
  // as for c above, so the error is checked too.
  EXPECT_EQ(GetWindow(a, GW_CHILD), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(WindowTest, OnlyTheOwningThreadDestroysAWindow) {
  Recorder r;
  const HWND hwnd = MakeWindow(class_, &r);
  std::thread([&] {
    EXPECT_FALSE(DestroyWindow(hwnd));
    // The last error belongs to the calling thread, so it has to be read inside the lambda and not
    // after the join.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }).join();
  EXPECT_TRUE(IsWindow(hwnd));
  DestroyWindow(hwnd);
}

TEST_F(WindowTest, SendsAreServedBeforePostsAndPostsKeepTheirOrder) {
  Recorder r;
  r.OnMessage([](HWND, UINT msg, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    if (msg == kPong) return static_cast<LRESULT>(wParam * 2);
    return std::nullopt;
  });
  const HWND hwnd = MakeWindow(class_, &r);
  // Takes the main thread's queue, because this thread owns the window and the other thread's send
  // will wait there.
  const auto q = platform::window_internal::CurrentQueue();
  LRESULT answer = 0;
  std::thread other([&] {
    // The three posts return at once, and then the send blocks. Once one send is seen waiting, the
    // posts are known to be in the queue already, which fixes the order for the checks below.
    for (WPARAM i = 0; i < 3; ++i) EXPECT_TRUE(PostMessage(hwnd, kPing, i, 0));
    answer = SendMessage(hwnd, kPong, 21, 0);
  });
  ASSERT_TRUE(Eventually([&] { return SendsWaiting(q) == 1; }));
  PostMessage(hwnd, kPing, 3, 0);
  MSG msg{};
  std::vector<WPARAM> order;
  // GetMessage serves the waiting send by calling the procedure before it returns the first post.
  // A send does not come out as a MSG, so order collects posts alone and the loop ends after four.
  while (order.size() < 4 && GetMessage(&msg, nullptr, 0, 0) > 0) {
    order.push_back(msg.wParam);
    DispatchMessage(&msg);
  }
  other.join();
  // The handler doubles wParam, 21 * 2 = 42. The answer is read after the join, when the other
  // thread has finished writing it.
  EXPECT_EQ(answer, 42);
  const auto log = r.Log();
  std::vector<std::pair<UINT, WPARAM>> seen;
  for (const auto& s : log) {
    if (s.message == kPing || s.message == kPong) seen.emplace_back(s.message, s.wParam);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<UINT, WPARAM>>{{kPong, 21}, {kPing, 0}, {kPing, 1}, {kPing, 2}, {kPing, 3}}));
  DestroyWindow(hwnd);
}

TEST_F(WindowTest, PostsFromManyThreadsKeepEachThreadsOrder) {
  Recorder r;
  const HWND hwnd = MakeWindow(class_, &r);
  constexpr int kThreads = 4;
  constexpr WPARAM kEach = 500;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    // Captures by value, since a reference to t would read the loop variable while the loop is
    // changing it.
    posters.emplace_back([=] {
      for (WPARAM i = 0; i < kEach; ++i) PostMessage(hwnd, kPing, i, t);
    });
  }
  for (auto& p : posters) p.join();
  EXPECT_EQ(Pump(), kThreads * static_cast<int>(kEach));
  std::vector<WPARAM> next(kThreads, 0);
  for (const auto& s : r.Log()) {
    if (s.message != kPing) continue;
    // wParam is the poster's own counter and lParam its thread number, so next holds the count
    // expected from each poster. Threads may interleave freely, but a lost, doubled or swapped
    // message within one thread breaks the sequence.
    EXPECT_EQ(s.wParam, next[static_cast<std::size_t>(s.lParam)]++);
  }
  DestroyWindow(hwnd);
}

TEST_F(WindowTest, AThreadBlockedInASendServesSendsMadeToIt) {
  // main: window A. helper thread: window B. A -> B (kPing), B -> A (kPong), A -> B (kPrompt) while
  // both threads are blocked in sends.
  Recorder a;
  Recorder b;
  const HWND hwndA = MakeWindow(class_, &a);
  // Atomic because the owner thread stores the handle while the main thread polls for it and later
  // uses it.
  std::atomic<HWND> hwndB{nullptr};
  a.OnMessage([&](HWND, UINT msg, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    if (msg == kPong) return SendMessage(hwndB, kPrompt, wParam + 1, 0) + 100;
    return std::nullopt;
  });
  b.OnMessage([&](HWND, UINT msg, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    if (msg == kPing) return SendMessage(hwndA, kPong, wParam + 1, 0) + 1000;
    if (msg == kPrompt) {
      // The prompt comes from the main thread while this thread is itself blocked in its send of
      // kPong, so it is handled as a send from another thread.
      EXPECT_TRUE(InSendMessage());
      return static_cast<LRESULT>(wParam * 10);
    }
    return std::nullopt;
  });
  std::thread owner([&] {
    hwndB = MakeWindow(class_, &b);
    MSG msg{};
    while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
    DestroyWindow(hwndB);
  });
  ASSERT_TRUE(Eventually([&] { return hwndB.load() != nullptr; }));
  // The value goes 1, then 2 with kPong, then 3 with kPrompt. The answers come back as 3 * 10 =
  // 30, then 30 + 100 = 130, then 130 + 1000 = 1130.
  EXPECT_EQ(SendMessage(hwndB, kPing, 1, 0), 1000 + 100 + 30);
  // WM_QUIT makes the owner's GetMessage return 0. The owner then leaves its loop and destroys the
  // window itself, as the owning thread must.
  PostThreadMessage(GetWindowThreadProcessId(hwndB, nullptr), WM_QUIT, 0, 0);
  owner.join();
  // Messages are logged on arrival, so kPrompt follows kPing although kPing has not yet returned
  // at that point.
  EXPECT_EQ(b.Messages(), (std::vector<UINT>{kPing, kPrompt, WM_DESTROY}));
  DestroyWindow(hwndA);
}

TEST_F(WindowTest, NestedModalLoopDispatchesPostedMessagesAndTimers) {
  platform::ManualClock clock;
  Recorder r;
  bool promptOpen = false;
  std::vector<UINT> insidePrompt;
  r.OnMessage([&](HWND hwnd, UINT msg, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    // The flag is set further down, inside the kPrompt case, so the prompt's own message is not
    // part of this list.
    if (promptOpen) insidePrompt.push_back(msg);
    switch (msg) {
      case kPrompt: {
        // A prompt runs the thread's loop until its answer comes.
        promptOpen = true;
        MSG m{};
        while (promptOpen && GetMessage(&m, nullptr, 0, 0) > 0) DispatchMessage(&m);
        return 7;
      }
      case kPing:
        // Moves the manual clock by exactly the timer's interval. The timer set before the prompt
        // therefore falls due inside the nested loop.
        clock.Advance(100);
        return 0;
      case WM_TIMER:
        // For WM_TIMER, wParam is the timer's id, 106 here. Killing it stops it from firing again
        // when the clock moves later.
        KillTimer(hwnd, wParam);
        PostMessage(hwnd, kEnd, 0, 0);
        return 0;
      case kEnd:
        // The nested loop tests this flag after it dispatches kEnd, so it stops without waiting
        // for another message.
        promptOpen = false;
        return 0;
      default:
        return std::nullopt;
    }
  });
  const HWND hwnd = MakeWindow(class_, &r);
  SetTimer(hwnd, 106, 100, nullptr);
  PostMessage(hwnd, kPing, 0, 0);
  // A send to a window of the same thread calls the procedure directly, so the prompt opens while
  // kPing is still queued. It is left to the nested loop to deliver kPing.
  EXPECT_EQ(SendMessage(hwnd, kPrompt, 0, 0), 7);
  EXPECT_EQ(insidePrompt, (std::vector<UINT>{kPing, WM_TIMER, kEnd}));
  clock.Advance(1000);
  EXPECT_EQ(Pump(), 0);
  DestroyWindow(hwnd);
}

TEST_F(WindowTest, CopyDataReachesTheReceiverAsACopyValidDuringTheCall) {
  Recorder r;
  std::vector<std::uint8_t> received;
  const void* receivedAt = nullptr;
  std::size_t inUseDuringCall = 0;
  ULONG_PTR id = 0;
  r.OnMessage([&](HWND, UINT msg, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
    if (msg != WM_COPYDATA) return std::nullopt;
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    const auto* bytes = static_cast<const std::uint8_t*>(cds->lpData);
    // The data is valid only during the call, so the bytes are copied out here. The address is
    // kept just to be compared later and is not read through.
    received.assign(bytes, bytes + cds->cbData);
    receivedAt = cds->lpData;
    id = cds->dwData;
    // Sampled inside the handler, where one buffer must be in use. The checks after the send
    // expect the count to be back at 0.
    inUseDuringCall = platform::CopyDataBuffersInUse();
    return 1;
  });
  std::atomic<HWND> hwnd{nullptr};
  std::thread owner([&] {
    hwnd = MakeWindow(class_, &r);
    MSG msg{};
    while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
    DestroyWindow(hwnd);
  });
  ASSERT_TRUE(Eventually([&] { return hwnd.load() != nullptr; }));
  std::vector<std::uint8_t> sent(3000);
  // The cast keeps the low byte, for example 37 * 7 = 259 becomes 3. Neighbouring bytes differ, so
  // a shifted copy would not compare equal.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7);
  for (const bool otherThread : {true, false}) {
    SCOPED_TRACE(otherThread ? "from another thread" : "from the owner's thread");
    COPYDATASTRUCT cds{2, static_cast<DWORD>(sent.size()), sent.data()};
    received.clear();
    if (otherThread) {
      EXPECT_EQ(SendMessage(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 1);
    } else {
      // A window made on this thread turns the send into a direct call. The receiver must get a
      // copy even then, although the sender's own pointer could be read.
      ScopedClass local(u"WindowTestCopyLocal");
      const HWND mine = MakeWindow(local, &r);
      EXPECT_EQ(SendMessage(mine, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 1);
      DestroyWindow(mine);
    }
    EXPECT_EQ(received, sent);
    EXPECT_NE(receivedAt, static_cast<const void*>(sent.data()));
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(inUseDuringCall, 1u);
    EXPECT_EQ(platform::CopyDataBuffersInUse(), 0u);
  }
  // A post returns before the receiver has run, so the sender's data could be gone by then. The
  // message is therefore refused for posting.
  EXPECT_FALSE(PostMessage(hwnd, WM_COPYDATA, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MESSAGE_SYNC_ONLY));
  PostThreadMessage(GetWindowThreadProcessId(hwnd, nullptr), WM_QUIT, 0, 0);
  owner.join();
}

TEST_F(WindowTest, SendTimesOutOnTheHostClock) {
  platform::ManualClock clock;
  Recorder r;
  const HWND hwnd = MakeWindow(class_, &r);
  const auto q = platform::window_internal::CurrentQueue();
  // The non-zero starting values of result and ok show that the timed-out call wrote or returned
  // the zeros itself.
  DWORD_PTR result = 99;
  LRESULT ok = 1;
  DWORD error = 0;
  std::thread sender([&] {
    ok = SendMessageTimeout(hwnd, kPing, 0, 0, SMTO_NORMAL, 1000, &result);
    error = GetLastError();
  });
  // The send has to be waiting before the clock moves. Otherwise its 1000 ms would count from the
  // later time and the advances below would not reach the limit.
  ASSERT_TRUE(Eventually([&] { return SendsWaiting(q) == 1; }));
  clock.Advance(999);
  // 999 + 1 = 1000 ms, so the limit is met exactly and not passed.
  clock.Advance(1);
  sender.join();
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_TIMEOUT));
  // The message is still handled when the owner looks at its queue; its answer is dropped.
  Pump();
  EXPECT_EQ(r.Messages(), (std::vector<UINT>{kPing}));
  DestroyWindow(hwnd);
}

TEST_F(WindowTest, SendersAreReleasedWhenTheWindowOrItsThreadGoes) {
  Recorder r;
  const HWND hwnd = MakeWindow(class_, &r);
  const auto q = platform::window_internal::CurrentQueue();
  LRESULT answer = 5;
  DWORD error = 0;
  std::thread sender([&] {
    answer = SendMessage(hwnd, kPing, 0, 0);
    error = GetLastError();
  });
  ASSERT_TRUE(Eventually([&] { return SendsWaiting(q) == 1; }));
  // The window goes while the send still waits in its queue. The sender must be released with an
  // error, or the join below would hang.
  DestroyWindow(hwnd);
  Pump();
  sender.join();
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));

  // A thread that ends without serving its queue fails the sends waiting in it.
  std::atomic<HWND> other{nullptr};
  std::shared_ptr<platform::window_internal::ThreadQueue> otherQueue;
  std::atomic<bool> leave{false};
  std::thread owner([&] {
    otherQueue = platform::window_internal::CurrentQueue();
    // The queue pointer is stored before the atomic handle. The main thread reads otherQueue after
    // it has seen a non-null handle, so it finds the pointer complete.
    other = MakeWindow(class_, &r);
    while (!leave) std::this_thread::yield();
  });
  ASSERT_TRUE(Eventually([&] { return other.load() != nullptr; }));
  std::thread sender2([&] {
    answer = SendMessage(other, kPing, 0, 0);
    error = GetLastError();
  });
  ASSERT_TRUE(Eventually([&] { return SendsWaiting(otherQueue) == 1; }));
  // The owner leaves without pumping or destroying its window, so the end of the thread has to do
  // both jobs: fail the waiting send and take the window down.
  leave = true;
  owner.join();
  sender2.join();
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(IsWindow(other));
}

TEST_F(WindowTest, MessagesQueuedDuringALongBlockAreDeliveredInOrder) {
  platform::ManualClock clock;
  Recorder r;
  const HWND hwnd = MakeWindow(class_, &r);
  SetTimer(hwnd, 1, 5000, nullptr);
  const UINT status = RegisterWindowMessage(u"CONNMGR_STATUS_CHANGE_NOTIFICATION_MSG");
  // The owner is busy for four hours (a start sequence waiting for a connection) while others post.
  std::thread poster([&] {
    // wParam numbers the posts 0 to 99 across two kinds of message, so the check below sees one
    // order for both and not one order per kind.
    for (WPARAM i = 0; i < 100; ++i) PostMessage(hwnd, i % 2 == 0 ? kPing : status, i, 0);
  });
  poster.join();
  clock.Advance(4 * 60 * 60 * 1000);
  // Posted after the clock has moved, when the timer is already due, and it must still be
  // delivered ahead of WM_TIMER.
  PostMessage(hwnd, status, 100, 0);
  Pump();
  std::vector<WPARAM> order;
  int timers = 0;
  for (const auto& s : r.Log()) {
    if (s.message == kPing || s.message == status) order.push_back(s.wParam);
    if (s.message == WM_TIMER) {
      ++timers;
      EXPECT_EQ(order.size(), 101u);  // the timer comes after every posted message
    }
  }
  ASSERT_EQ(order.size(), 101u);
  for (WPARAM i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
  // The 14,400,000 ms hold 2880 intervals of 5000 ms, yet one WM_TIMER arrives.
  EXPECT_EQ(timers, 1);  // missed intervals are not made up for
  DestroyWindow(hwnd);
}

TEST_F(WindowTest, QuitEndsTheLoopAfterThePostedMessages) {
  Recorder r;
  const HWND hwnd = MakeWindow(class_, &r);
  PostMessage(hwnd, kPing, 0, 0);
  PostQuitMessage(3);
  // Posted after the quit request and still delivered before it: quitting waits until the queue
  // holds no more posted messages.
  PostMessage(hwnd, kPing, 1, 0);
  MSG msg{};
  int dispatched = 0;
  BOOL got;
  // The result is kept because 0 and -1 both end the loop but mean different things, a quit and an
  // error.
  while ((got = GetMessage(&msg, nullptr, 0, 0)) > 0) {
    DispatchMessage(&msg);
    ++dispatched;
  }
  EXPECT_EQ(got, 0);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_EQ(dispatched, 2);
  // A filter window that does not exist is an error, not a wait.
  EXPECT_EQ(GetMessage(&msg, reinterpret_cast<HWND>(0x1234), 0, 0), -1);
  DestroyWindow(hwnd);
}

TEST_F(WindowTest, RegisteredMessagesHaveOneNumberPerName) {
  const UINT a = RegisterWindowMessage(u"CONNMGR_STATUS_CHANGE_NOTIFICATION_MSG");
  const UINT b = RegisterWindowMessage(u"ZYL_STK_WND_MSG");
  // Registered names get numbers from a range of their own, so they cannot collide with private
  // numbers based on WM_USER.
  EXPECT_GE(a, WM_REGISTERED_FIRST);
  EXPECT_GE(b, WM_REGISTERED_FIRST);
  EXPECT_NE(a, b);
  EXPECT_EQ(RegisterWindowMessage(u"connmgr_status_change_notification_msg"), a);
  EXPECT_EQ(RegisterWindowMessage(u""), 0u);
}

TEST_F(WindowTest, BroadcastPostsReachEveryTopLevelWindow) {
  Recorder a;
  Recorder b;
  Recorder owned;
  const HWND hwndA = MakeWindow(class_, &a);
  const HWND hwndB = MakeWindow(class_, &b);
  // The child logs into the same recorder as its parent. If the broadcast reached it too, b would
  // show the message twice.
  const HWND child = MakeWindow(class_, &b, u"", hwndB, WS_CHILD);
  // A pop-up owned by the child (a dialog over a window's control) is top-level as well.
  const HWND popup = MakeWindow(class_, &owned, u"", child, WS_POPUP);
  const UINT changed = RegisterWindowMessage(u"WindowTestSettingChanged");
  EXPECT_TRUE(PostMessage(HWND_BROADCAST, changed, 1, 2));
  Pump();
  EXPECT_EQ(a.Messages(), (std::vector<UINT>{changed}));
  EXPECT_EQ(b.Messages(), (std::vector<UINT>{changed}));  // the child is not top-level
  EXPECT_EQ(owned.Messages(), (std::vector<UINT>{changed}));
  EXPECT_TRUE(SendNotifyMessage(HWND_BROADCAST, changed, 3, 4));
  Pump();
  EXPECT_EQ(owned.Messages(), (std::vector<UINT>{changed, changed}));
  EXPECT_EQ(b.Messages(), (std::vector<UINT>{changed, changed}));
  // Goes from the innermost window outwards, because destroying hwndB first would take the child
  // along and leave a dead handle for a later call.
  DestroyWindow(popup);
  DestroyWindow(child);
  DestroyWindow(hwndB);
  DestroyWindow(hwndA);
}

TEST_F(WindowTest, FindWindowAndEnumWindowsSeeTopLevelWindowsNewestFirst) {
  ScopedClass engine(u"Corvane IMS 8C964A6F-E1CD-4575-B73A-2050608B362A");
  Recorder r;
  const HWND first = MakeWindow(engine, &r, u"one");
  const HWND second = MakeWindow(engine, &r, u"two");
  const HWND child = MakeWindow(engine, &r, u"three", second, WS_CHILD);
  // Both windows match the class, and the search returns the one created last.
  EXPECT_EQ(FindWindow(engine.name(), nullptr), second);
  EXPECT_EQ(FindWindow(engine.name(), u"one"), first);
  EXPECT_EQ(FindWindow(nullptr, u"one"), first);
  EXPECT_EQ(FindWindow(nullptr, u"three"), nullptr);  // children are not top-level
  EXPECT_EQ(FindWindow(u"Corvane VS 68E0C62D-A444-41aa-8035-E4AC025CF536", nullptr), nullptr);
  std::vector<HWND> all;
  EnumWindows([](HWND hwnd, LPARAM data) -> BOOL {
    reinterpret_cast<std::vector<HWND>*>(data)->push_back(hwnd);
    return TRUE;
  }, reinterpret_cast<LPARAM>(&all));
  // The process may hold other top-level windows, so the count is a lower bound. Newest first puts
  // these two at the front whatever follows them.
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0], second);
  EXPECT_EQ(all[1], first);
  EXPECT_EQ(std::find(all.begin(), all.end(), child), all.end());
  DestroyWindow(second);
  // With the newer window gone, the same search falls back to the older one.
  EXPECT_EQ(FindWindow(engine.name(), nullptr), first);
  DestroyWindow(first);
}

TEST_F(WindowTest, ForegroundChangesAreToldToBothWindows) {
  Recorder a;
  Recorder b;
  const HWND hwndA = MakeWindow(class_, &a);
  const HWND hwndB = MakeWindow(class_, &b);
  EXPECT_TRUE(SetForegroundWindow(hwndA));
  EXPECT_EQ(GetForegroundWindow(), hwndA);
  EXPECT_TRUE(SetForegroundWindow(hwndB));
  EXPECT_EQ(GetForegroundWindow(), hwndB);
  // Keeps just the WM_ACTIVATE entries and returns their wParam, which says whether the window
  // gained or lost activation. The logs are read without a Pump, so these messages must arrive as
  // sends during SetForegroundWindow.
  const auto activations = [](Recorder& r) {
    std::vector<WPARAM> out;
    for (const auto& s : r.Log()) {
      if (s.message == WM_ACTIVATE) out.push_back(s.wParam);
    }
    return out;
  };
  EXPECT_EQ(activations(a), (std::vector<WPARAM>{WA_ACTIVE, WA_INACTIVE}));
  EXPECT_EQ(activations(b), (std::vector<WPARAM>{WA_ACTIVE}));
  DestroyWindow(hwndB);
  // Losing the foreground window leaves none; hwndA is not brought forward in its place.
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  EXPECT_FALSE(SetForegroundWindow(hwndB));
  DestroyWindow(hwndA);
}

class MessageBoxTest : public WindowTest {
 protected:
  // The list of boxes shown is kept for the process, so boxes from an earlier test would upset the
  // counts and indexes checked here.
  void SetUp() override { platform::ClearMessageBoxesShown(); }
  // A responder may hold references to locals of the test body, which are gone by now. It must be
  // removed before another box can call it.
  void TearDown() override { platform::SetMessageBoxResponder(nullptr); }
};

TEST_F(MessageBoxTest, WithoutResponderTheDefaultButtonAnswers) {
  struct Row {
    UINT type;
    int answer;
  };
  const Row rows[] = {
      {MB_OK, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_YESNO, IDYES},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
      {MB_RETRYCANCEL, IDRETRY},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    // With no responder the call does not wait: it returns the button that the type marks as
    // default. MB_DEFBUTTON3 on Yes, No, Cancel picks the third, so the answer is IDCANCEL.
    EXPECT_EQ(MessageBox(nullptr, u"text", u"caption", row.type), row.answer);
  }
  const auto shown = platform::MessageBoxesShown();
  ASSERT_EQ(shown.size(), std::size(rows));
  EXPECT_EQ(shown[0].text, u"text");
  EXPECT_EQ(shown[0].caption, u"caption");
  EXPECT_EQ(shown[1].answer, IDCANCEL);
}

TEST_F(MessageBoxTest, WithoutResponderTheDevicesScriptAnswers) {
  {
    // The inner block closes the file, so the rules are written out before the first box looks for
    // them.
    std::ofstream script(platform::MessageBoxScriptPath());
    // A rule is a caption, a tab and the number of the answer: 2 is IDCANCEL and 7 is IDNO. The
    // first line has no tab and the IMS rule has no number, so neither can give an answer.
    script << "broken line\nQueue\t2\nIMS\tx\n*\t7\n";
  }
  EXPECT_EQ(MessageBox(nullptr, u"fail", u"Queue", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(MessageBox(nullptr, u"De-registered", u"IMS", MB_YESNO), IDNO);  // bad rule skipped, "*" applies
  platform::SetMessageBoxResponder([](const platform::MessageBoxRecord&) { return IDRETRY; });
  // The script would answer this caption with IDCANCEL, so IDRETRY can only come from the
  // responder.
  EXPECT_EQ(MessageBox(nullptr, u"fail", u"Queue", MB_RETRYCANCEL), IDRETRY);  // a responder comes first
}

TEST_F(MessageBoxTest, AnOpenBoxKeepsTheThreadsWindowsServedUntilAnswered) {
  Recorder r;
  std::uint64_t openBox = 0;
  platform::SetMessageBoxResponder([&](const platform::MessageBoxRecord& box) {
    // The handler below needs this id to answer the box. The responder runs before the box starts
    // to wait, so the id is set by the time kEnd is dispatched.
    openBox = box.id;
    return 0;  // leave it open
  });
  r.OnMessage([&](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (msg == kEnd) {
      // Runs inside the loop of the open box, on the same thread. Answering here is what lets the
      // MessageBox call below return.
      EXPECT_TRUE(platform::AnswerMessageBox(openBox, IDOK));
    }
    return std::nullopt;
  });
  const HWND hwnd = MakeWindow(class_, &r);
  // Both messages are queued before the box opens, and nothing but the box's own loop can deliver
  // them.
  PostMessage(hwnd, kPing, 0, 0);
  PostMessage(hwnd, kEnd, 0, 0);
  EXPECT_EQ(MessageBox(nullptr, u"De-registered", u"IMS", MB_OK), IDOK);
  EXPECT_EQ(r.Messages(), (std::vector<UINT>{kPing, kEnd}));
  EXPECT_FALSE(platform::AnswerMessageBox(openBox, IDOK));  // answered already

  // Answered from another thread while the box's thread waits in it.
  std::thread answerer([] {
    std::uint64_t id = 0;
    ASSERT_TRUE(Eventually([&] {
      for (const auto& b : platform::MessageBoxesShown()) {
        // An answer of 0 marks a box that is still open. The caption check passes over the first
        // box, which is already in the list.
        if (b.caption == u"Queue" && b.answer == 0) id = b.id;
      }
      return id != 0;
    }));
    EXPECT_TRUE(platform::AnswerMessageBox(id, IDCANCEL));
  });
  // The responder is still installed and returns 0 again, so this call waits until the answerer
  // thread finds the box.
  EXPECT_EQ(MessageBox(nullptr, u"fail", u"Queue", MB_OKCANCEL), IDCANCEL);
  answerer.join();
  const auto shown = platform::MessageBoxesShown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, u"De-registered");
  EXPECT_EQ(shown[1].answer, IDCANCEL);

  // Every box is in the device's log.
  std::ifstream log(platform::MessageBoxLogPath());
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  // The fields are caption, text, type and answer. This box has MB_OK = 0 and IDOK = 1; the next
  // has MB_OKCANCEL = 1 and IDCANCEL = 2.
  EXPECT_NE(text.find("\tIMS\tDe-registered\t0\t1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\tQueue\tfail\t1\t2\n"), std::string::npos) << text;
  DestroyWindow(hwnd);
}

}  // namespace
