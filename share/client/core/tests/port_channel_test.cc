// The port's window channel against an engine window of the engine's class on a thread of its
// own: copy-data in and out, the bridge's message, one-shot timers, engine restarts.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ims/api/codec.h"
#include "platform/kernel/clock.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"
#include "share/client/core/port_util.h"
#include "share/client/core/port_window.h"

namespace {

// Widens each char to one char16_t without decoding, so the result is right only for plain ASCII
// text such as the window class name. An empty text gives an empty string.
std::u16string Wide(const char* text) {
  std::u16string out;
  for (const char* p = text; *p != '\0'; ++p) out.push_back(static_cast<char16_t>(*p));
  return out;
}

// Polls on real time, not on the manual clock: 2000 rounds with a 2 ms sleep give a condition at
// least 4 seconds to come true. The last call covers a change during the final sleep. The
// predicate runs on the test's thread, so a lock it takes must not already be held by the caller.
bool WaitFor(const std::function<bool()>& ready) {
  for (int i = 0; i < 2000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return ready();
}

// What the core's handlers saw, filled on the port thread.
struct Seen {
  // Guards the members below: the port thread writes them while the test thread polls them.
  std::mutex lock;
  std::vector<std::vector<uint8_t>> api;
  std::vector<std::string> gui;
  int timers = 0;
  // Kept only to compare its address with g_timer.
  vs_timer_rec_st* last_timer = nullptr;
};
// The handlers are plain functions with no pointer to the fixture, so they find the test's record
// here. They don't check for null, so it has to be set before the port can deliver anything and
// cleared only after the port window is shut down.
Seen* g_seen = nullptr;

void OnTimer(vs_timer_rec_st* timer) {
  std::lock_guard<std::mutex> l(g_seen->lock);
  ++g_seen->timers;
  g_seen->last_timer = timer;
}

// Copies the encoded bytes, so the test can compare them after the handler has returned and the
// port's buffer may be gone.
int OnApi(vs_core_handle_st*, const uint8_t* encoded, uint32_t length, uint16_t*) {
  std::lock_guard<std::mutex> l(g_seen->lock);
  g_seen->api.emplace_back(encoded, encoded + length);
  return 1;
}

// Reads the message as a NUL-terminated string, so a test has to post a block that includes the
// terminator.
int OnGui(vs_core_handle_st*, const void* message, uint16_t*) {
  std::lock_guard<std::mutex> l(g_seen->lock);
  g_seen->gui.emplace_back(static_cast<const char*>(message));
  return 1;
}

// A core of the port's own: a handle, a context and the port context.
vs_core_ctx_st g_ctx;
vs_core_handle_st g_core;
vs_timer_rec_st g_timer;
bool g_init_fails = false;

// Rebuilds the global context, handle and timer record on each successful start, so nothing
// carries over from one test to the next. The handle is filled before vs_port_init gets it. *core
// is written only on success; a failing init leaves the caller's pointer as it was.
int FakeCoreInit(const vs_init_params_st* init, vs_core_handle_st** core, uint16_t* error) {
  if (g_init_fails) return 0;
  g_ctx = {};
  g_core = {};
  g_core.ctx = &g_ctx;
  g_core.show_trace = init->show_trace;
  g_core.log_file = init->p_log_file_ptr;
  // The timer record points back at the core, and the context points at the record. OnTimer is
  // expected to receive exactly this record.
  g_timer = {VS_TIMER_CFG_MACHINE, 0, &g_core};
  g_ctx.cfg_timer = &g_timer;
  // The port context that vs_port_init creates lands in g_ctx.port_ctx, where TearDown picks it up
  // for vs_port_deinit.
  if (vs_port_init(&g_core, OnTimer, OnApi, OnGui, &g_ctx.port_ctx, error) != 1) return 0;
  *core = &g_core;
  return 1;
}

// A window of the engine's class on its own thread, keeping every copy-data it gets.
class Engine {
 public:
  Engine() { Start(); }
  ~Engine() { Stop(); }

  void Start() {
    // Set before the thread starts, because the static window procedure finds its object through
    // current_. The newest Engine takes over, so two of them can't receive side by side.
    current_ = this;
    // The window is created on the thread that runs the message loop, since a window's messages
    // are handled by the thread that created it.
    thread_ = std::thread([this] {
      const std::u16string name = Wide(OVX_IMS_WND_NAME);
      WNDCLASS wc{};
      wc.lpfnWndProc = Proc;
      wc.lpszClassName = name.c_str();
      RegisterClass(&wc);
      hwnd_ = CreateWindow(name.c_str(), u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      // GetMessage returns 0 once WM_QUIT arrives, which ends the loop. The class is then
      // unregistered, so a later Engine can register the same name again.
      MSG msg;
      while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
      UnregisterClass(name.c_str(), nullptr);
    });
    // A send looks for the engine's window, so the constructor must not return before the window
    // exists.
    ASSERT_TRUE(WaitFor([this] { return hwnd_.load() != nullptr; }));
  }
  // WM_CLOSE reaches DefWindowProc, which destroys the window; WM_DESTROY then posts the quit
  // message and the thread ends. The close is posted because a window can be destroyed only by its
  // own thread. A second call, as from the destructor after an explicit Stop, finds no joinable
  // thread and returns.
  void Stop() {
    if (!thread_.joinable()) return;
    PostMessage(hwnd_.load(), WM_CLOSE, 0, 0);
    thread_.join();
    hwnd_ = nullptr;
  }
  HWND hwnd() const { return hwnd_.load(); }
  struct Copy {
    ULONG_PTR id;
    WPARAM sender;
    std::vector<uint8_t> bytes;
  };
  // Returns a copy taken under the lock, so the test can look at it while the window thread goes
  // on adding.
  std::vector<Copy> Received() {
    std::lock_guard<std::mutex> l(lock_);
    return received_;
  }

 private:
  static LRESULT Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COPYDATA) {
      const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      const auto* data = static_cast<const uint8_t*>(cds->lpData);
      std::lock_guard<std::mutex> l(current_->lock_);
      // The pointer in a WM_COPYDATA message is valid only while the message is handled, so the
      // bytes are copied here. wparam holds the window that the sender named as its own.
      current_->received_.push_back({cds->dwData, wparam, {data, data + cds->cbData}});
      return 0;
    }
    if (message == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
  }

  static inline Engine* current_ = nullptr;
  std::thread thread_;
  std::atomic<HWND> hwnd_{nullptr};
  std::mutex lock_;
  std::vector<Copy> received_;
};

std::unique_ptr<ovx_api_msg_st> TerminateRequest(uint16_t call_id, uint8_t reason) {
  auto msg = std::make_unique<ovx_api_msg_st>(
      ovx_clib_make_api_msg(OVX_TERMINATE_CALL_REQ, 10, 6, call_id, 7));
  // Relies on ovx_clib_make_api_msg having chosen the terminate payload from the API id; std::get
  // throws if the variant holds another type.
  auto& req = std::get<ovx_terminate_call_req_st>(msg->payload);
  req.bit_mask = 1;
  req.reason = reason;
  return msg;
}

ovx_encoded_msg Encoded(const ovx_api_msg_st& msg) {
  ovx_encoded_msg out;
  uint32_t length = 0;
  uint16_t error = 0;
  EXPECT_EQ(ovx_clib_encode_api_msg(&msg, out, length, error), 1);
  // The encoder reports the used length separately. Trimming the buffer makes size() equal to it,
  // which matters because SendCopyData passes size() on as the length.
  out.resize(length);
  return out;
}

class PortChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handlers' target is set before the core starts, because messages may arrive from then
    // on.
    g_seen = &seen_;
    g_init_fails = false;
    init_.show_trace = 0;
    uint16_t error = 0;
    ASSERT_EQ(vs_port_start_core(&init_, FakeCoreInit, &core_, &error), 1);
    ASSERT_EQ(core_, &g_core);
    // The port window belongs to another thread, so its existence is waited for rather than
    // assumed when the start call returns.
    ASSERT_TRUE(WaitFor([] { return vs_winport_window() != nullptr; }));
    port_ = vs_winport_window();
  }
  // The window goes first, so that no message reaches a handler while the port context is being
  // released or after g_seen has become null.
  void TearDown() override {
    vs_winport_shutdown();
    uint16_t error = 0;
    vs_port_deinit(g_ctx.port_ctx, &error);
    g_ctx.port_ctx = nullptr;
    g_seen = nullptr;
  }

  // Sends copy-data to the port window as `sender` would.
  void SendCopyData(HWND sender, ULONG_PTR id, const ovx_encoded_msg& bytes) {
    // SendMessage returns only after the port window has handled the message, so the struct and
    // the bytes need to live no longer than this call. The sender travels in wParam, which is what
    // the port can judge it by.
    COPYDATASTRUCT cds{id, static_cast<DWORD>(bytes.size()), const_cast<uint8_t*>(bytes.data())};
    SendMessage(port_, WM_COPYDATA, reinterpret_cast<WPARAM>(sender),
                reinterpret_cast<LPARAM>(&cds));
  }
  // Takes the lock itself, so calling it with seen_.lock held would deadlock; the tests lock only
  // after their wait is over.
  size_t ApiCount() {
    std::lock_guard<std::mutex> l(seen_.lock);
    return seen_.api.size();
  }

  // The device and the clock are members, so they exist before SetUp starts the port and outlive
  // TearDown.
  platform::testing::TestDevice device_;
  platform::ManualClock clock_;
  Seen seen_;
  vs_init_params_st init_;
  vs_core_handle_st* core_ = nullptr;
  HWND port_ = nullptr;
};

TEST_F(PortChannel, TheEnginesCopyDataThreeReachesTheCoreWithTheReceivedLength) {
  Engine engine;
  const ovx_encoded_msg wire = Encoded(*TerminateRequest(0x2001, 20));
  SendCopyData(engine.hwnd(), VS_COPYDATA_FROM_ENGINE, wire);
  ASSERT_TRUE(WaitFor([&] { return ApiCount() == 1; }));
  std::lock_guard<std::mutex> l(seen_.lock);
  // Comparing whole vectors catches a wrong length as well as a changed byte.
  EXPECT_EQ(seen_.api[0], std::vector<uint8_t>(wire.begin(), wire.end()));
}

TEST_F(PortChannel, OtherIdsAndOtherSendersAreIgnored) {
  Engine engine;
  const ovx_encoded_msg wire = Encoded(*TerminateRequest(0x2001, 1));
  // Four sends that must be dropped come first and the valid one last. All go through the same
  // window in order, so the arrival of the valid message shows that the others were already
  // handled.
  SendCopyData(engine.hwnd(), VS_COPYDATA_TO_ENGINE, wire);
  SendCopyData(engine.hwnd(), 4, wire);
  // A window of another class, and no window at all, may not speak for the engine.
  SendCopyData(port_, VS_COPYDATA_FROM_ENGINE, wire);
  SendCopyData(nullptr, VS_COPYDATA_FROM_ENGINE, wire);
  SendCopyData(engine.hwnd(), VS_COPYDATA_FROM_ENGINE, wire);
  ASSERT_TRUE(WaitFor([&] { return ApiCount() == 1; }));
  // A count of 1 could still grow if a refused message had only been delayed, so the port gets
  // another 50 ms of real time before the final check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ApiCount(), 1u);
}

TEST_F(PortChannel, SendsReachTheEngineAsCopyDataTwoAndSurviveAnEngineRestart) {
  Engine engine;
  uint16_t error = 0;
  ASSERT_EQ(vs_port_send_api_msg(core_, TerminateRequest(0x2005, 40), &error), 1);
  // Read without a wait: copy-data is sent synchronously, so the engine's window procedure has
  // stored the message by the time the send returns.
  auto got = engine.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, VS_COPYDATA_TO_ENGINE);
  // The port has to name its own window as the sender.
  EXPECT_EQ(reinterpret_cast<HWND>(got[0].sender), port_);
  std::unique_ptr<ovx_api_msg_st> decoded;
  ASSERT_EQ(ovx_clib_decode_api_msg(decoded, got[0].bytes.data(),
                                    static_cast<uint32_t>(got[0].bytes.size()), error), 1);
  EXPECT_EQ(decoded->header.api_id, OVX_TERMINATE_CALL_REQ);
  EXPECT_EQ(decoded->header.call_id, 0x2005);
  EXPECT_EQ(std::get<ovx_terminate_call_req_st>(decoded->payload).reason, 40);

  // The engine goes and comes back with a new window: the next send finds the new one.
  engine.Stop();
  // A new object starts with an empty record, so the count of 1 below covers only the message sent
  // after the restart.
  Engine restarted;
  ASSERT_EQ(vs_port_send_api_msg(core_, TerminateRequest(0x2006, 1), &error), 1);
  ASSERT_EQ(restarted.Received().size(), 1u);
}

TEST_F(PortChannel, AMessageTheCodecRefusesIsNotSent) {
  Engine engine;
  auto msg = TerminateRequest(0x2001, 1);
  // A zero header length is what makes the encoder refuse the message; its error code has to come
  // back through the send call unchanged.
  msg->header.api_length = 0;
  uint16_t error = 0;
  EXPECT_EQ(vs_port_send_api_msg(core_, std::move(msg), &error), 0);
  EXPECT_EQ(error, OVX_CLIB_ERR_LENGTH_OR_ID);
  EXPECT_TRUE(engine.Received().empty());
}

TEST_F(PortChannel, WithoutAnEngineWindowASendFailsAfterTheLookupsRunOut) {
  std::atomic<bool> done{false};
  // The port's pause between lookups runs on the manual clock, which stands still unless someone
  // advances it. The send blocks this thread, so a second one has to move the time on.
  std::thread ticker([&] {
    while (!done) {
      clock_.Advance(VS_ENGINE_LOOKUP_SLEEP_MS);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const uint64_t start = platform::MonotonicMs();
  uint16_t error = 0;
  EXPECT_EQ(vs_port_send_api_msg(core_, TerminateRequest(0x2001, 1), &error), 0);
  done = true;
  ticker.join();
  // Only a lower bound is checked, because the ticker keeps advancing while the port thread or
  // this one is not running. The start time comes from the same platform clock that the ticker
  // moves.
  EXPECT_GE(platform::MonotonicMs() - start,
            uint64_t{VS_ENGINE_LOOKUP_TRIES} * VS_ENGINE_LOOKUP_SLEEP_MS);
}

TEST_F(PortChannel, TimersFireOnceAndHandTheCoreItsTimerRecord) {
  uint16_t error = 0;
  // A pointer to 0 and a null pointer both select VS_DEFAULT_TIMER_ID, which is why the second
  // start below hits the same timer.
  const uint32_t zero = 0;
  ASSERT_EQ(vs_port_start_timer(1000, &zero, &error), 1);
  // The same id again replaces the first timer and starts it from now.
  clock_.Advance(600);
  ASSERT_EQ(vs_port_start_timer(1000, nullptr, &error), 1);
  // The manual clock is now at 1200 ms. The first start was due at 1000, the restart at 600 + 1000
  // = 1600, so a timer that had not been replaced would have fired by now.
  clock_.Advance(600);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  {
    // The inner block releases the lock before WaitFor, whose predicate takes it again.
    std::lock_guard<std::mutex> l(seen_.lock);
    EXPECT_EQ(seen_.timers, 0);
  }
  // Reaches 1600 ms, exactly the due time of the restarted timer.
  clock_.Advance(400);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> l(seen_.lock);
    return seen_.timers == 1;
  }));
  // Five more periods would pass here if the timer repeated.
  clock_.Advance(5000);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  std::lock_guard<std::mutex> l(seen_.lock);
  EXPECT_EQ(seen_.timers, 1);
  EXPECT_EQ(seen_.last_timer, &g_timer);
  // The one-shot timer was stopped when it fired.
  EXPECT_EQ(vs_port_stop_timer(VS_DEFAULT_TIMER_ID, &error), 0);
}

TEST_F(PortChannel, AStoppedTimerAndATimerMessageOfIdZeroReachNoHandler) {
  uint16_t error = 0;
  const uint32_t id = 1;
  ASSERT_EQ(vs_port_start_timer(100, &id, &error), 1);
  // Stopping a running timer returns 1; the test above gets 0 for one that has already fired.
  EXPECT_EQ(vs_port_stop_timer(1, &error), 1);
  // Posts a timer message by hand, with an id that no started timer has.
  PostMessage(port_, WM_TIMER, 0, 0);
  clock_.Advance(1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard<std::mutex> l(seen_.lock);
  EXPECT_EQ(seen_.timers, 0);
}

TEST_F(PortChannel, BridgeMessagesReachTheCoreNamedInTheMessage) {
  uint16_t error = 0;
  // Six bytes hold the five letters and the terminator that OnGui reads up to.
  void* block = vs_port_static_memget(6, &error);
  std::memcpy(block, "hello", 6);
  // The block goes in wParam and the core in lParam. PostMessage returns before the port has read
  // the block, so the test must not touch or release it from here on.
  ASSERT_TRUE(PostMessage(port_, VS_WM_GUI_MSG, reinterpret_cast<WPARAM>(block),
                          reinterpret_cast<LPARAM>(core_)));
  // A null block must be dropped before OnGui, which would build a string from it without a check.
  ASSERT_TRUE(PostMessage(port_, VS_WM_GUI_MSG, 0, reinterpret_cast<LPARAM>(core_)));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> l(seen_.lock);
    return seen_.gui.size() == 1;
  }));
  std::lock_guard<std::mutex> l(seen_.lock);
  EXPECT_EQ(seen_.gui[0], "hello");
}

TEST_F(PortChannel, TheBridgeIsKeptAsTheGuiContext) {
  // Only the address of this variable matters: the port has to hand back the pointer it was given.
  int bridge = 0;
  EXPECT_EQ(vs_port_get_gui_ctx(core_), nullptr);
  vs_port_set_gui_ctx(core_, &bridge);
  EXPECT_EQ(vs_port_get_gui_ctx(core_), &bridge);
  EXPECT_EQ(vs_port_get_gui_ctx(nullptr), nullptr);
}

// Stands outside the fixture, whose SetUp demands a successful start. vs_port_init never runs
// here, so there is no port context to release.
TEST(PortStart, AFailingCoreInitGivesNoCoreButTheWindowStays) {
  platform::testing::TestDevice device;
  g_init_fails = true;
  vs_init_params_st init;
  // Starts out non-null on purpose. FakeCoreInit leaves it alone when it fails, so the null
  // expected below has to come from vs_port_start_core.
  vs_core_handle_st* core = &g_core;
  uint16_t error = 0;
  EXPECT_EQ(vs_port_start_core(&init, FakeCoreInit, &core, &error), 0);
  EXPECT_EQ(core, nullptr);
  ASSERT_TRUE(WaitFor([] { return vs_winport_window() != nullptr; }));
  EXPECT_TRUE(IsWindow(vs_winport_window()));
  EXPECT_FALSE(IsWindowVisible(vs_winport_window()));
  vs_winport_shutdown();
  EXPECT_EQ(vs_winport_window(), nullptr);
  // The flag is global, so it is put back for whatever test runs next.
  g_init_fails = false;
}

}  // namespace
