// Classes, windows, queues, post and send, timers of this process.

#include "platform/window/window.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_map>

#include "platform/window/src/core.h"
#include "platform/window/src/marshal.h"
#include "platform/window/src/directory.h"
#include "platform/window/src/host.h"
#include "platform/window/src/transport.h"

namespace platform::window_internal {
namespace {

using window_host::kNoDeadline;
using window_host::NowMs;
using window_host::SetError;

// Size of a window created with CW_USEDEFAULT: the phone's portrait screen.
constexpr int kDefaultWidth = 240;
constexpr int kDefaultHeight = 320;
// Ids chosen by SetTimer for timers without a window start here, away from the small ids that
// programs pick for their window timers.
constexpr UINT_PTR kFirstThreadTimerId = 0x7FFF0000;

// Guarded by Process::mutex. The windows count goes up with creation and down when a window leaves
// the map, and UnregisterClass refuses while it is above zero.
struct WindowClass {
  std::u16string name;
  ATOM atom = 0;
  WNDCLASS info{};
  int windows = 0;
};

// hwnd, windowClass and queue are fixed at creation and read without a lock; the fields that
// change later are guarded by Process::mutex. Holders of the shared pointer may keep the record
// after the window has left the map.
struct Window {
  HWND hwnd = nullptr;
  std::shared_ptr<WindowClass> windowClass;
  std::shared_ptr<ThreadQueue> queue;
  HWND parent = nullptr;
  std::u16string title;
  DWORD style = 0;
  DWORD exStyle = 0;
  RECT rect{};
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  // The window's own copy of the class procedure, so replacing it through GWL_WNDPROC affects this
  // window alone.
  WNDPROC proc = nullptr;
  std::vector<std::uint8_t> extra;
  HINSTANCE instance = nullptr;
  std::uint64_t created = 0;
  // Set at the start of DestroyTree and not reset. It ends a nested DestroyWindow early and hides
  // the window from ChildrenOf while its procedure can still be called.
  bool destroying = false;
};

// All windows, classes and queues of the process. Never destroyed: the transport's reader thread
// serves other processes until this process ends.
class Process {
 public:
  static Process& Get() {
    static Process& process = *new Process;
    return process;
  }

  // Guards the maps, the counters except the atomic one, and the changing fields of windows and
  // classes. It is not recursive and window procedures call back into this code, so release it
  // before calling one. Queue mutexes are taken after it is released, not inside it.
  std::mutex mutex;
  std::unordered_map<std::uint32_t, std::shared_ptr<Window>> windows;
  std::vector<std::shared_ptr<WindowClass>> classes;
  // Weak, because the thread's holder and its windows own the queue; this map just finds it by
  // thread id.
  std::unordered_map<DWORD, std::weak_ptr<ThreadQueue>> queues;
  std::uint32_t nextSerial = 1;
  ATOM nextAtom = 0xC000;
  // Atomic because SetTimer draws from it under a queue's mutex, without the process mutex.
  std::atomic<UINT_PTR> nextThreadTimerId{kFirstThreadTimerId};

  // Finds windows of this process alone and gives null for those of others. It takes the mutex, so
  // callers must not hold it. A window under destruction is still found until WM_NCDESTROY has
  // been handled.
  std::shared_ptr<Window> Find(HWND hwnd) {
    if (hwnd == nullptr || HwndProcess(hwnd) != window_host::HostPid()) return nullptr;
    std::lock_guard lock(mutex);
    const auto it = windows.find(HwndSerial(hwnd));
    return it == windows.end() ? nullptr : it->second;
  }

  // Takes no lock; the caller must hold the mutex. A pointer value below 0x10000 is a class atom
  // and not an address: 0xC000 is compared with the atoms, and the memory it seems to point to is
  // not read.
  std::shared_ptr<WindowClass> FindClass(const char16_t* name) {
    const auto value = reinterpret_cast<std::uintptr_t>(name);
    for (const auto& c : classes) {
      if (value < 0x10000 ? c->atom == value : SameName(c->name, name)) return c;
    }
    return nullptr;
  }

  std::shared_ptr<ThreadQueue> Queue(DWORD threadId) {
    std::lock_guard lock(mutex);
    const auto it = queues.find(threadId);
    return it == queues.end() ? nullptr : it->second.lock();
  }
};

// Goes up when a WM_COPYDATA message is queued or about to be served on the sender's thread, and
// down when Serve is done with it. CopyDataBuffersInUse reports it.
std::atomic<std::size_t> copyDataInUse{0};

// The caller holds q.mutex. Fetch sleeps until version differs from the value it saw, so a change
// to the queue that skips this call may go unnoticed.
void Bump(ThreadQueue& q) {
  ++q.version;
  q.changed.notify_all();
}

// Called when the clock changes: sleeping threads wake and work out their timer deadlines again.
// The queues are collected first so that the process mutex is free before a queue's mutex is
// taken.
void WakeAllQueues() {
  auto& p = Process::Get();
  std::vector<std::shared_ptr<ThreadQueue>> all;
  {
    std::lock_guard lock(p.mutex);
    for (const auto& [id, weak] : p.queues) {
      if (auto q = weak.lock()) all.push_back(std::move(q));
    }
  }
  for (const auto& q : all) {
    std::lock_guard lock(q->mutex);
    Bump(*q);
  }
}

// Fails every send still queued for the thread and forgets its windows (a thread that ends takes
// its windows with it; their procedures are not called any more).
void EndQueue(const std::shared_ptr<ThreadQueue>& q) {
  auto& p = Process::Get();
  {
    std::lock_guard lock(p.mutex);
    for (auto it = p.windows.begin(); it != p.windows.end();) {
      if (it->second->queue == q) {
        --it->second->windowClass->windows;
        it = p.windows.erase(it);
      } else {
        ++it;
      }
    }
    p.queues.erase(q->ThreadId());
  }
  std::deque<std::shared_ptr<SentMessage>> pending;
  {
    std::lock_guard lock(q->mutex);
    // Cleared under the queue's mutex, the same one PostLocal, DeliverSend and SendImpl hold while
    // they test it, so nothing can be added after the swap below.
    q->alive = false;
    pending.swap(q->sent);
    q->posted.clear();
    q->timers.clear();
  }
  // Replies run without the queue's mutex, because a reply to a local sender locks that sender's
  // own queue.
  for (const auto& s : pending) {
    if (s->reply) s->reply(0, ERROR_INVALID_WINDOW_HANDLE);
  }
  directory::Publish();
}

struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    if (queue) EndQueue(queue);
  }
};

// Its destructor runs when the thread ends, which is how a queue and its windows are cleaned up
// without a call from the program.
thread_local QueueHolder currentQueue;

// Copies the procedure under the lock and calls it without, since the procedure may create,
// destroy or subclass windows and needs the mutex itself.
LRESULT CallProc(const std::shared_ptr<Window>& w, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc;
  {
    std::lock_guard lock(Process::Get().mutex);
    proc = w->proc;
  }
  return proc != nullptr ? proc(w->hwnd, msg, wParam, lParam) : DefWindowProc(w->hwnd, msg, wParam, lParam);
}

bool OnCurrentThread(const Window& w) { return w.queue->ThreadId() == window_host::CurrentThreadId(); }

// Runs a message sent from another thread on its window's thread and answers the sender.
void Serve(const std::shared_ptr<SentMessage>& s, bool fromOtherThread = true) {
  // The window may have been destroyed while the message was queued, so it is looked up again here
  // and the sender gets an error instead of a call.
  const auto w = Process::Get().Find(s->hwnd);
  if (w == nullptr || !OnCurrentThread(*w)) {
    if (s->payload == Payload::kCopyData) --copyDataInUse;
    if (s->reply) s->reply(0, ERROR_INVALID_WINDOW_HANDLE);
    return;
  }
  LPARAM lParam = s->lParam;
  WPARAM wParam = s->wParam;
  COPYDATASTRUCT copy{};
  std::unique_ptr<marshal::Copies> copies;
  // Limited to messages from other processes; within this process the pointer in lParam is usable
  // as it is.
  if (s->remote && (s->payload == Payload::kRecord || (lParam != 0 && marshal::AnyLayoutFor(s->message)))) {
    std::u16string className;
    {
      std::lock_guard lock(Process::Get().mutex);
      className = w->windowClass->name;
    }
    const auto layout = marshal::FindLayout(className, s->message);
    // A pointer of another process, or copies this class does not expect, are refused here rather
    // than read by the procedure; the same number for a class without a layout is a plain message.
    if (layout || s->payload == Payload::kRecord) {
      // A layout without packed data, or packed data without a layout, leaves copies null and
      // takes the error path below.
      if (layout && s->payload == Payload::kRecord) copies = marshal::Materialize(*layout, s->wParam, s->data);
      if (copies == nullptr) {
        if (s->reply) s->reply(0, ERROR_INVALID_PARAMETER);
        return;
      }
      lParam = copies->lParam();
      // For a text-out message a larger wParam from the sender reaches the procedure as
      // kMaxTextChars.
      if (layout->kind == MessageLayout::Kind::kTextOut) wParam = std::min<WPARAM>(wParam, marshal::kMaxTextChars);
    }
  }
  switch (s->payload) {
    case Payload::kCopyData:
      // The structure lives on this stack frame and points into s->data, so the receiver may use
      // it during the call but must copy what it wants to keep.
      copy = {s->copyId, static_cast<DWORD>(s->data.size()), s->data.empty() ? nullptr : s->data.data()};
      lParam = reinterpret_cast<LPARAM>(&copy);
      break;
    case Payload::kText:
      // The text ends in a zero character: MakeSent copies the terminator, and DeliverSend adds
      // one where a peer left it out.
      lParam = reinterpret_cast<LPARAM>(s->data.data());
      break;
    case Payload::kNone:
    case Payload::kRecord:
      break;
  }
  const int serving = fromOtherThread ? 1 : 0;
  {
    std::lock_guard lock(w->queue->mutex);
    // A counter and not a flag, as the procedure may send a message itself and serve further sends
    // while it waits. A call on the sender's own thread adds 0, so InSendMessage does not report
    // it.
    w->queue->servingSends += serving;
  }
  const LRESULT result = CallProc(w, s->message, wParam, lParam);
  {
    std::lock_guard lock(w->queue->mutex);
    w->queue->servingSends -= serving;
  }
  if (s->payload == Payload::kCopyData) {
    // Swapping with an empty vector really frees the memory, which clear() need not do. It happens
    // before the reply, so a sender that has its answer finds the buffer already released.
    std::vector<std::uint8_t>().swap(s->data);
    --copyDataInUse;
  }
  // Must come before the reply, because the reply to another process reads s->answer.
  if (copies != nullptr) s->answer = copies->Reply();
  if (s->reply) s->reply(result, 0);
}

// Serves sends made to the calling thread until done() or the deadline; used by a sender waiting
// for its answer.
bool WaitServing(const std::shared_ptr<ThreadQueue>& q, std::uint64_t deadlineMs,
                 const std::function<bool()>& done) {
  // Serving while waiting is what lets two threads send to each other without both blocking.
  // done() runs with q->mutex held, the mutex under which Complete sets the result.
  for (;;) {
    std::shared_ptr<SentMessage> next;
    {
      std::unique_lock lock(q->mutex);
      const bool ready = window_host::WaitUntil(q->changed, lock, deadlineMs,
                                                [&] { return done() || !q->sent.empty(); });
      if (!ready) return false;
      // Checked before the queue, so a sender whose answer is in returns at once and leaves
      // remaining sends for later.
      if (done()) return true;
      // Taken off the queue under the lock and served after it is released, since the procedure
      // may post to this same queue.
      next = std::move(q->sent.front());
      q->sent.pop_front();
    }
    Serve(next);
  }
}

// Waits, serving sends made meanwhile, for the answer of a send; false with the last error set on
// time-out (after `onTimeout`) or when the send failed.
bool AwaitAnswer(const std::shared_ptr<ThreadQueue>& q, std::uint64_t deadlineMs,
                 const std::shared_ptr<Completion>& completion, LRESULT* result,
                 const std::function<void()>& onTimeout = {}) {
  if (!WaitServing(q, deadlineMs, [&] { return completion->done; })) {
    // Lets a send to another process drop its pending entry. A local send needs nothing, as its
    // reply shares ownership of the completion and a late answer is written there without effect.
    if (onTimeout) onTimeout();
    SetError(ERROR_TIMEOUT);
    return false;
  }
  std::lock_guard lock(q->mutex);
  if (completion->error != 0) {
    SetError(completion->error);
    return false;
  }
  *result = completion->result;
  return true;
}

// For a window here this builds a snapshot of all local windows and picks one; for others it asks
// the directory. The result is a copy and may be out of date by the time it is used.
std::optional<WindowInfo> AnyWindow(HWND hwnd) {
  if (hwnd == nullptr) return std::nullopt;
  if (HwndProcess(hwnd) != platform::window_host::HostPid()) return directory::RemoteWindow(hwnd);
  for (auto& w : LocalWindows()) {
    if (w.hwnd == hwnd) return w;
  }
  return std::nullopt;
}

// Copies the data behind WM_COPYDATA and WM_SETTEXT into the message, so the sender may time out
// and free its buffer while the message is still queued. Pointers in other messages are passed on
// as numbers.
std::shared_ptr<SentMessage> MakeSent(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto s = std::make_shared<SentMessage>();
  s->hwnd = hwnd;
  s->message = msg;
  s->wParam = wParam;
  s->lParam = lParam;
  if (msg == WM_COPYDATA && lParam != 0) {
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    s->payload = Payload::kCopyData;
    s->copyId = cds->dwData;
    if (cds->cbData > 0 && cds->lpData != nullptr) {
      const auto* bytes = static_cast<const std::uint8_t*>(cds->lpData);
      s->data.assign(bytes, bytes + cds->cbData);
    }
  } else if (msg == WM_SETTEXT && lParam != 0) {
    const auto* text = reinterpret_cast<const char16_t*>(lParam);
    const std::u16string_view view(text);
    s->payload = Payload::kText;
    // One more for the terminator: a two-character text takes 6 bytes.
    s->data.resize((view.size() + 1) * sizeof(char16_t));
    std::memcpy(s->data.data(), text, s->data.size());
  }
  return s;
}

// The common path of SendMessage, SendMessageTimeout and SendNotifyMessage. Returns false with the
// last error set when the message could not be delivered or answered in time.
bool SendImpl(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, std::uint64_t timeoutMs, bool wait,
              LRESULT* result) {
  *result = 0;
  // The time-out runs from the call, not from when the message is queued.
  const std::uint64_t deadline = timeoutMs == kNoDeadline ? kNoDeadline : NowMs() + timeoutMs;
  auto& p = Process::Get();
  const DWORD pid = HwndProcess(hwnd);
  // Needed before anything is sent: it gives the answer a queue to wake and starts the transport
  // on the first use in this process.
  const auto q = CurrentQueue();
  if (pid == window_host::HostPid()) {
    const auto w = p.Find(hwnd);
    if (w == nullptr) {
      SetError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    // A window of the calling thread is called directly, past the queue, and the time-out plays no
    // part.
    if (OnCurrentThread(*w)) {
      if (msg == WM_COPYDATA && lParam != 0) {
        // The receiver gets a copy even on its own thread, so that no receiver can come to rely on
        // the sender's buffer outliving the call.
        auto s = MakeSent(hwnd, msg, wParam, lParam);
        ++copyDataInUse;
        LRESULT answer = 0;
        // Capturing the local by reference works because Serve calls the reply before it returns.
        s->reply = [&answer](LRESULT r, DWORD) { answer = r; };
        Serve(s, false);
        *result = answer;
        return true;
      }
      *result = CallProc(w, msg, wParam, lParam);
      return true;
    }
    auto s = MakeSent(hwnd, msg, wParam, lParam);
    if (s->payload == Payload::kCopyData) ++copyDataInUse;
    std::shared_ptr<Completion> completion;
    if (wait) {
      completion = std::make_shared<Completion>();
      completion->waiter = q;
      // Captures the completion by value, so it stays alive for a late answer after this call has
      // timed out.
      s->reply = [completion](LRESULT r, DWORD e) { Complete(completion, r, e); };
    }
    {
      std::lock_guard lock(w->queue->mutex);
      // Tested under the same lock that guards the push, so a message cannot enter a queue whose
      // thread has just ended and wait there unanswered.
      if (!w->queue->alive) {
        if (s->payload == Payload::kCopyData) --copyDataInUse;
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
      }
      w->queue->sent.push_back(s);
      Bump(*w->queue);
    }
    // Without wait, true means queued and not handled.
    return !wait || AwaitAnswer(q, deadline, completion, result);
  }
  if (pid == 0 || hwnd == HWND_BROADCAST) {
    SetError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  const auto s = MakeSent(hwnd, msg, wParam, lParam);
  std::optional<MessageLayout> layout;
  // A pointer means nothing in another process. If some class has a layout for this message
  // number, the target's class decides whether lParam is packed as a record or sent as a plain
  // number.
  if (lParam != 0 && s->payload == Payload::kNone && marshal::AnyLayoutFor(msg)) {
    if (const auto info = AnyWindow(hwnd)) layout = marshal::FindLayout(info->className, msg);
    if (layout) {
      auto packed = marshal::Pack(*layout, wParam, lParam);
      if (!packed) {
        SetError(ERROR_INVALID_PARAMETER);
        return false;
      }
      s->payload = Payload::kRecord;
      s->data = std::move(*packed);
    }
  }
  std::shared_ptr<Completion> completion;
  if (wait) {
    completion = std::make_shared<Completion>();
    completion->waiter = q;
  }
  std::uint64_t requestId = 0;
  if (const DWORD error = transport::Send(pid, *s, completion, &requestId); error != 0) {
    SetError(error);
    return false;
  }
  if (!wait) return true;
  // After a time-out the pending entry is dropped, so the reader thread ignores the answer if it
  // still comes.
  if (!AwaitAnswer(q, deadline, completion, result, [&] { transport::Abandon(requestId); })) return false;
  if (layout) {
    std::vector<std::uint8_t> answer;
    {
      // The reader thread stored the data under this mutex through Complete.
      std::lock_guard lock(q->mutex);
      answer = std::move(completion->data);
    }
    // Brings the record the receiver answered with back to the caller's memory, which is why it
    // runs on the sender's thread while the call is still in progress.
    marshal::Unpack(*layout, wParam, lParam, answer);
  }
  return true;
}

// Returns an error code and leaves the last error alone, as it may run on the transport's reader
// thread for a sender elsewhere.
DWORD PostLocal(const std::shared_ptr<ThreadQueue>& q, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::lock_guard lock(q->mutex);
  if (!q->alive) return hwnd != nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_THREAD_ID;
  q->posted.push_back(MSG{hwnd, msg, wParam, lParam, window_host::TickCount(), {0, 0}});
  Bump(*q);
  return 0;
}

// A null filter accepts all windows, and a range of 0 to 0 accepts all messages. With min and max
// both WM_TIMER, just timer messages pass. A window filter does not extend to its children.
bool Matches(HWND filter, UINT min, UINT max, HWND hwnd, UINT msg) {
  if (filter != nullptr && filter != hwnd) return false;
  if (min == 0 && max == 0) return true;
  return msg >= min && msg <= max;
}

// One step of GetMessage/PeekMessage. 1: a message, 0: WM_QUIT, -1: bad filter, 2: nothing
// (only when not waiting).
int Fetch(MSG* out, HWND filter, UINT min, UINT max, bool remove, bool wait) {
  if (out == nullptr) {
    SetError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  const auto q = CurrentQueue();
  if (filter != nullptr) {
    const auto w = Process::Get().Find(filter);
    // A thread can read from its own queue only, so a filter window of another thread is refused.
    if (w == nullptr || w->queue != q) {
      SetError(ERROR_INVALID_WINDOW_HANDLE);
      return -1;
    }
  }
  for (;;) {
    std::shared_ptr<SentMessage> sent;
    {
      std::unique_lock lock(q->mutex);
      // Sends are served before anything else, even by a peek, because their senders are waiting.
      // After them come posted messages, then quit, then timers.
      if (!q->sent.empty()) {
        sent = std::move(q->sent.front());
        q->sent.pop_front();
      } else {
        const auto it = std::find_if(q->posted.begin(), q->posted.end(), [&](const MSG& m) {
          // WM_QUIT passes any filter, so a loop reading messages for one window still learns that
          // it should end.
          return m.message == WM_QUIT || Matches(filter, min, max, m.hwnd, m.message);
        });
        if (it != q->posted.end()) {
          *out = *it;
          if (remove) q->posted.erase(it);
          return out->message == WM_QUIT ? 0 : 1;
        }
        // Reached when no posted message matches, so the posted messages that pass the filter come
        // out ahead of the quit.
        if (q->quit) {
          *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, window_host::TickCount(), {0, 0}};
          if (remove) q->quit = false;
          return 0;
        }
        const std::uint64_t now = NowMs();
        Timer* due = nullptr;
        std::uint64_t next = kNoDeadline;
        for (auto& t : q->timers) {
          if (!Matches(filter, min, max, t.hwnd, WM_TIMER)) continue;
          // Picks the timer that has been due longest: at time 1000, one due at 900 goes before
          // one due at 950. If none is due, next holds the earliest deadline and limits the sleep
          // below.
          if (t.dueMs <= now && (due == nullptr || t.dueMs < due->dueMs)) due = &t;
          next = std::min(next, t.dueMs);
        }
        if (due != nullptr) {
          *out = MSG{due->hwnd, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc),
                     static_cast<DWORD>(now), {0, 0}};
          // Counts from now and not from the missed time, so late ticks merge: a 100 ms timer due
          // at 1000 but fetched at 1350 yields one message and is next due at 1450.
          if (remove) due->dueMs = now + due->elapseMs;
          return 1;
        }
        if (!wait) return 2;
        // Read while the lock is held, so a change made after the checks above gives another
        // version and is not slept through.
        const std::uint64_t version = q->version;
        window_host::WaitUntil(q->changed, lock, next, [&] { return q->version != version; });
        continue;
      }
    }
    // Runs with the queue unlocked; the loop then starts over, as the procedure may have posted
    // messages or changed timers.
    Serve(sent);
  }
}

// Order: WM_DESTROY to the window, then the whole sequence for its children, then WM_NCDESTROY.
// The window stays in the map throughout, so its procedure can still use the handle.
void DestroyTree(const std::shared_ptr<Window>& w) {
  auto& p = Process::Get();
  {
    std::lock_guard lock(p.mutex);
    w->destroying = true;
    w->style &= ~WS_VISIBLE;
  }
  CallProc(w, WM_DESTROY, 0, 0);
  std::vector<std::shared_ptr<Window>> children;
  {
    // Collected after WM_DESTROY, so children the handler has destroyed itself are not visited
    // again. They are copied out because the map changes during the recursion.
    std::lock_guard lock(p.mutex);
    for (const auto& [serial, c] : p.windows) {
      if (c->parent == w->hwnd && !c->destroying) children.push_back(c);
    }
  }
  for (const auto& c : children) DestroyTree(c);
  CallProc(w, WM_NCDESTROY, 0, 0);
  {
    std::lock_guard lock(p.mutex);
    // The count goes down just when this call removed the entry, so the class is not counted down
    // twice.
    if (p.windows.erase(HwndSerial(w->hwnd)) > 0) --w->windowClass->windows;
  }
  // After the map entry is gone new posts no longer find the window, so clearing the queue now
  // leaves nothing for a dead handle.
  std::lock_guard lock(w->queue->mutex);
  auto& posted = w->queue->posted;
  posted.erase(std::remove_if(posted.begin(), posted.end(), [&](const MSG& m) { return m.hwnd == w->hwnd; }),
               posted.end());
  auto& timers = w->queue->timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.hwnd == w->hwnd; }),
               timers.end());
  // A window of another thread (one the destroyed window owned): that thread may wait in a modal
  // loop whose messages and timers have just gone; an empty message lets the loop see its window
  // gone instead of waiting for good.
  if (!OnCurrentThread(*w) && w->queue->alive) {
    posted.push_back(MSG{nullptr, WM_NULL, 0, 0, window_host::TickCount(), {0, 0}});
    Bump(*w->queue);
  }
}

std::shared_ptr<Window> LocalOrFail(HWND hwnd) {
  auto w = Process::Get().Find(hwnd);
  // Tells a window that exists in another process, which may not be changed from here, from a
  // handle that names nothing.
  if (w == nullptr) SetError(IsWindow(hwnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

// Stores the new rectangle under the lock, then reports only what changed. Moving keeps the size:
// {10, 10, 110, 60} moved to 20, 30 becomes {20, 30, 120, 80}. A negative size becomes 0.
void Resize(const std::shared_ptr<Window>& w, int x, int y, int cx, int cy, bool move, bool size) {
  bool moved = false;
  bool sized = false;
  {
    std::lock_guard lock(Process::Get().mutex);
    RECT r = w->rect;
    if (move) {
      const LONG width = r.right - r.left;
      const LONG height = r.bottom - r.top;
      r = {x, y, x + width, y + height};
    }
    if (size) {
      r.right = r.left + std::max(cx, 0);
      r.bottom = r.top + std::max(cy, 0);
    }
    moved = r.left != w->rect.left || r.top != w->rect.top;
    sized = (r.right - r.left) != (w->rect.right - w->rect.left) || (r.bottom - r.top) != (w->rect.bottom - w->rect.top);
    w->rect = r;
  }
  const auto pack = [](LONG lo, LONG hi) {
    // Low 16 bits of each value, the second in the upper half: 240 and 320 give 0x014000F0.
    // Masking keeps a negative coordinate from spilling into the other half.
    return static_cast<LPARAM>((static_cast<std::uint32_t>(hi & 0xFFFF) << 16) | static_cast<std::uint32_t>(lo & 0xFFFF));
  };
  // Sent after the lock is released, since the window procedure may take it.
  if (moved) SendMessage(w->hwnd, WM_MOVE, 0, pack(w->rect.left, w->rect.top));
  if (sized) SendMessage(w->hwnd, WM_SIZE, 0, pack(w->rect.right - w->rect.left, w->rect.bottom - w->rect.top));
  if (moved || sized) directory::Publish();
}

}  // namespace

void Complete(const std::shared_ptr<Completion>& completion, LRESULT result, DWORD error,
              std::vector<std::uint8_t> data) {
  // The waiting thread tests done under this mutex, so it sees either nothing or the full result.
  // The caller must not hold it already.
  std::lock_guard lock(completion->waiter->mutex);
  completion->done = true;
  completion->result = result;
  completion->error = error;
  completion->data = std::move(data);
  Bump(*completion->waiter);
}

std::shared_ptr<ThreadQueue> CurrentQueue() {
  if (currentQueue.queue) return currentQueue.queue;
  auto& p = Process::Get();
  static std::once_flag started;
  // The first thread in the process to need a queue starts the transport and the clock
  // notification; other threads arriving meanwhile wait until that is finished.
  std::call_once(started, [] {
    window_host::OnClockChanged(&WakeAllQueues);
    transport::Start();
  });
  currentQueue.queue = std::make_shared<ThreadQueue>(window_host::CurrentThreadId());
  {
    std::lock_guard lock(p.mutex);
    p.queues[currentQueue.queue->ThreadId()] = currentQueue.queue;
  }
  return currentQueue.queue;
}

// Shared by local posts and the transport's reader thread, hence the returned code in place of a
// last error. With a window given, threadId is ignored and the window's own queue is used.
DWORD DeliverPost(HWND hwnd, DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  auto& p = Process::Get();
  if (hwnd != nullptr) {
    const auto w = p.Find(hwnd);
    return w == nullptr ? ERROR_INVALID_WINDOW_HANDLE : PostLocal(w->queue, hwnd, message, wParam, lParam);
  }
  const auto q = p.Queue(threadId);
  return q == nullptr ? ERROR_INVALID_THREAD_ID : PostLocal(q, nullptr, message, wParam, lParam);
}

DWORD DeliverSend(std::shared_ptr<SentMessage> sent) {
  const auto w = Process::Get().Find(sent->hwnd);
  if (w == nullptr) return ERROR_INVALID_WINDOW_HANDLE;
  // Counted before queueing, as the window's thread may serve the message and count it down as
  // soon as the lock is released.
  if (sent->payload == Payload::kCopyData) ++copyDataInUse;
  if (sent->payload == Payload::kText &&
      (sent->data.size() % 2 != 0 || sent->data.size() < 2 || sent->data.end()[-1] != 0 || sent->data.end()[-2] != 0)) {
    // Repairs text from a peer that is not whole characters with a terminator: 5 bytes are cut to
    // 4 and two zero bytes follow, making 6. The procedure can then read it as a terminated
    // string.
    sent->data.resize(sent->data.size() / 2 * 2);
    sent->data.push_back(0);
    sent->data.push_back(0);
  }
  std::lock_guard lock(w->queue->mutex);
  if (!w->queue->alive) {
    if (sent->payload == Payload::kCopyData) --copyDataInUse;
    return ERROR_INVALID_WINDOW_HANDLE;
  }
  w->queue->sent.push_back(std::move(sent));
  Bump(*w->queue);
  return 0;
}

// Returns copies made under the lock, so callers can walk them and call window procedures freely.
// The order is that of the hash map, so callers that need one must sort.
std::vector<WindowInfo> LocalWindows() {
  auto& p = Process::Get();
  std::lock_guard lock(p.mutex);
  std::vector<WindowInfo> out;
  out.reserve(p.windows.size());
  for (const auto& [serial, w] : p.windows) {
    out.push_back({w->hwnd, w->parent, window_host::CurrentProcessId(), w->queue->ThreadId(), w->style, w->exStyle,
                   w->rect, w->created, w->windowClass->name, w->title});
  }
  return out;
}

std::vector<DWORD> LocalQueueThreads() {
  auto& p = Process::Get();
  std::lock_guard lock(p.mutex);
  std::vector<DWORD> out;
  for (const auto& [id, weak] : p.queues) {
    if (!weak.expired()) out.push_back(id);
  }
  return out;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  // Folds the letters a to z alone; other letters must match exactly.
  const auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::size_t CopyDataInUse() { return copyDataInUse.load(); }

}  // namespace platform::window_internal

using namespace platform::window_internal;
using platform::window_host::SetError;

ATOM RegisterClass(const WNDCLASS* wndClass) {
  // An address below 0x10000 would read as an atom in FindClass and so cannot serve as a name. The
  // extra bytes are limited to 4096 per window.
  if (wndClass == nullptr || wndClass->lpszClassName == nullptr ||
      reinterpret_cast<std::uintptr_t>(wndClass->lpszClassName) < 0x10000 || wndClass->lpszClassName[0] == 0 ||
      wndClass->cbWndExtra < 0 || wndClass->cbWndExtra > 4096) {
    SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& p = Process::Get();
  std::lock_guard lock(p.mutex);
  if (p.FindClass(wndClass->lpszClassName) != nullptr) {
    SetError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_shared<WindowClass>();
  c->name = wndClass->lpszClassName;
  c->atom = p.nextAtom++;
  c->info = *wndClass;
  // The caller's string may be gone after this call; the name member holds our own copy.
  c->info.lpszClassName = nullptr;
  p.classes.push_back(c);
  return c->atom;
}

// The instance is ignored, as class names are unique across the process. The count is tested under
// the same lock CreateWindowEx holds to raise it, so a class cannot vanish under a new window.
BOOL UnregisterClass(const char16_t* className, HINSTANCE) {
  auto& p = Process::Get();
  std::lock_guard lock(p.mutex);
  const auto c = className != nullptr ? p.FindClass(className) : nullptr;
  if (c == nullptr) {
    SetError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (c->windows > 0) {
    SetError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  p.classes.erase(std::find(p.classes.begin(), p.classes.end(), c));
  return TRUE;
}

namespace {

// maxCount includes the terminator: "Window" with room for 4 gives "Win" and returns 3. Without a
// buffer or room nothing is written.
int CopyOut(std::u16string_view text, char16_t* buffer, int maxCount) {
  if (buffer == nullptr || maxCount <= 0) return 0;
  const auto n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(maxCount - 1));
  std::copy_n(text.data(), n, buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}

}  // namespace

int GetClassName(HWND hwnd, char16_t* buffer, int maxCount) {
  const auto info = AnyWindow(hwnd);
  if (!info) {
    SetError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return CopyOut(info->className, buffer, maxCount);
}

HWND CreateWindowEx(DWORD exStyle, const char16_t* className, const char16_t* windowName, DWORD style, int x,
                    int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
  auto& p = Process::Get();
  // A parent must be a window of this process.
  if (parent != nullptr && p.Find(parent) == nullptr) {
    SetError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  const auto q = CurrentQueue();
  auto w = std::make_shared<Window>();
  {
    std::lock_guard lock(p.mutex);
    w->windowClass = className != nullptr ? p.FindClass(className) : nullptr;
    if (w->windowClass == nullptr) {
      SetError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    const bool child = (style & WS_CHILD) != 0;
    // CW_USEDEFAULT in x replaces y too, and in width replaces height too, whatever the caller
    // passed there.
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) {
      width = child ? 0 : kDefaultWidth;
      height = child ? 0 : kDefaultHeight;
    }
    w->hwnd = MakeHwnd(platform::window_host::HostPid(), p.nextSerial++);
    w->queue = q;
    w->parent = parent;
    w->title = windowName != nullptr ? windowName : u"";
    w->style = style;
    w->exStyle = exStyle;
    w->rect = {x, y, x + std::max(width, 0), y + std::max(height, 0)};
    w->id = reinterpret_cast<LONG_PTR>(menu);
    w->proc = w->windowClass->info.lpfnWndProc;
    w->extra.assign(static_cast<std::size_t>(w->windowClass->info.cbWndExtra), 0);
    w->instance = instance;
    w->created = directory::CreationStamp();
    ++w->windowClass->windows;
    // Entered before WM_NCCREATE is sent, so the procedure can already use the handle while the
    // window is being made.
    p.windows.emplace(HwndSerial(w->hwnd), w);
  }
  CREATESTRUCT cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                  windowName, className, exStyle};
  if (CallProc(w, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) == 0) {
    DestroyTree(w);
    // Set after the tree is destroyed, because procedures called on the way may change the last
    // error.
    SetError(ERROR_GEN_FAILURE);
    return nullptr;
  }
  if (CallProc(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyTree(w);
    SetError(ERROR_GEN_FAILURE);
    return nullptr;
  }
  // A procedure may destroy its window while handling WM_CREATE; the creation has failed then.
  if (p.Find(w->hwnd) == nullptr) {
    SetError(ERROR_GEN_FAILURE);
    return nullptr;
  }
  // Published once the procedure has accepted the window in both creation messages.
  directory::Publish();
  return w->hwnd;
}

HWND CreateWindow(const char16_t* className, const char16_t* windowName, DWORD style, int x, int y, int width,
                  int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
  return CreateWindowEx(0, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}

BOOL DestroyWindow(HWND hwnd) {
  const auto w = LocalOrFail(hwnd);
  if (w == nullptr) return FALSE;
  if (!OnCurrentThread(*w)) {
    SetError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  {
    std::lock_guard lock(Process::Get().mutex);
    // A procedure that calls DestroyWindow while handling WM_DESTROY ends here instead of starting
    // the destruction again.
    if (w->destroying) return TRUE;
  }
  // Cleared while the handle is still valid, so the directory does not go on naming a window that
  // is going away.
  if (directory::Foreground() == hwnd) directory::SetForeground(nullptr);
  DestroyTree(w);
  directory::Publish();
  return TRUE;
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SETTEXT: {
      const auto w = Process::Get().Find(hwnd);
      if (w == nullptr) return FALSE;
      {
        std::lock_guard lock(Process::Get().mutex);
        w->title = lParam != 0 ? reinterpret_cast<const char16_t*>(lParam) : u"";
      }
      directory::Publish();
      return TRUE;
    }
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
      const auto w = Process::Get().Find(hwnd);
      if (w == nullptr) return 0;
      std::u16string title;
      {
        std::lock_guard lock(Process::Get().mutex);
        // Copied out so that the caller's buffer is written without the lock held.
        title = w->title;
      }
      if (msg == WM_GETTEXTLENGTH) return static_cast<LRESULT>(title.size());
      return CopyOut(title, reinterpret_cast<char16_t*>(lParam), static_cast<int>(wParam));
    }
    default:
      return 0;
  }
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc != nullptr ? proc(hwnd, msg, wParam, lParam) : DefWindowProc(hwnd, msg, wParam, lParam);
}

BOOL ShowWindow(HWND hwnd, int command) {
  const auto w = LocalOrFail(hwnd);
  if (w == nullptr) return FALSE;
  // All commands other than SW_HIDE simply show the window; there is no minimized or maximized
  // state.
  const bool show = command != SW_HIDE;
  bool was = false;
  {
    std::lock_guard lock(Process::Get().mutex);
    was = (w->style & WS_VISIBLE) != 0;
    w->style = show ? (w->style | WS_VISIBLE) : (w->style & ~WS_VISIBLE);
  }
  // A call that changes nothing sends no message. The return value is the earlier visibility and
  // not success.
  if (was != show) {
    SendMessage(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    directory::Publish();
  }
  return was ? TRUE : FALSE;
}

BOOL IsWindow(HWND hwnd) { return AnyWindow(hwnd).has_value() ? TRUE : FALSE; }

BOOL IsWindowVisible(HWND hwnd) {
  // The window and its ancestors must all have WS_VISIBLE. The limit of 64 levels ends the walk
  // even if the parent links form a loop.
  for (int depth = 0; hwnd != nullptr && depth < 64; ++depth) {
    const auto info = AnyWindow(hwnd);
    if (!info || (info->style & WS_VISIBLE) == 0) return FALSE;
    hwnd = info->parent;
  }
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  const auto info = AnyWindow(hwnd);
  if (!info || rect == nullptr) {
    SetError(info ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = info->rect;
  return TRUE;
}

// Windows have no frame here, so the client area is the full size moved to the origin: {10, 20,
// 110, 70} gives {0, 0, 100, 50}.
BOOL GetClientRect(HWND hwnd, RECT* rect) {
  RECT r{};
  if (!GetWindowRect(hwnd, &r)) return FALSE;
  *rect = {0, 0, r.right - r.left, r.bottom - r.top};
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  const auto w = LocalOrFail(hwnd);
  if (w == nullptr) return FALSE;
  Resize(w, x, y, width, height, true, true);
  return TRUE;
}

// The insert-after window is ignored, as no stacking order is kept. Position and size change
// before visibility, and when both show and hide are asked for, the window ends up hidden.
BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
  const auto w = LocalOrFail(hwnd);
  if (w == nullptr) return FALSE;
  Resize(w, x, y, cx, cy, (flags & SWP_NOMOVE) == 0, (flags & SWP_NOSIZE) == 0);
  if ((flags & SWP_SHOWWINDOW) != 0) ShowWindow(hwnd, SW_SHOWNA);
  if ((flags & SWP_HIDEWINDOW) != 0) ShowWindow(hwnd, SW_HIDE);
  return TRUE;
}

HWND GetParent(HWND hwnd) {
  const auto info = AnyWindow(hwnd);
  if (!info) {
    SetError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return info->parent;
}

namespace {

// Children of `parent` in this process, oldest first (serials grow with creation).
std::vector<HWND> ChildrenOf(HWND parent) {
  // A null parent gives this process's top-level windows. Windows being destroyed are left out.
  auto& p = Process::Get();
  std::lock_guard lock(p.mutex);
  std::vector<std::pair<std::uint32_t, HWND>> found;
  for (const auto& [serial, w] : p.windows) {
    if (w->parent == parent && !w->destroying) found.emplace_back(serial, w->hwnd);
  }
  // The map has no order of its own; sorting the pairs compares the serials first.
  std::sort(found.begin(), found.end());
  std::vector<HWND> out;
  for (const auto& [serial, hwnd] : found) out.push_back(hwnd);
  return out;
}

// The pop-ups below `owner` in this process: a pop-up keeps its owner as its parent here, yet it
// is a top-level window that hears broadcasts.
void AddOwnedPopups(HWND owner, std::vector<HWND>* out) {
  // Descends through children that are not pop-ups as well, since these may own pop-ups further
  // down. The windows of other processes yield nothing here.
  for (HWND child : ChildrenOf(owner)) {
    if ((static_cast<DWORD>(GetWindowLong(child, GWL_STYLE)) & WS_POPUP) != 0) out->push_back(child);
    AddOwnedPopups(child, out);
  }
}

// The windows a broadcast reaches: every top-level window and the pop-ups of this process.
std::vector<HWND> BroadcastTargets() {
  // The full list is made before anything is sent, so windows created or destroyed by the
  // receivers do not disturb the walk.
  std::vector<HWND> top;
  EnumWindows([](HWND target, LPARAM data) -> BOOL {
    reinterpret_cast<std::vector<HWND>*>(data)->push_back(target);
    return TRUE;
  }, reinterpret_cast<LPARAM>(&top));
  std::vector<HWND> targets;
  for (HWND window : top) {
    targets.push_back(window);
    AddOwnedPopups(window, &targets);
  }
  return targets;
}

}  // namespace

// Knows just the windows of this process. At either end of the row the result is null without an
// error being set.
HWND GetWindow(HWND hwnd, UINT command) {
  const auto w = Process::Get().Find(hwnd);
  if (w == nullptr) {
    SetError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (command == GW_CHILD) {
    const auto children = ChildrenOf(hwnd);
    return children.empty() ? nullptr : children.front();
  }
  const auto siblings = ChildrenOf(w->parent);
  const auto it = std::find(siblings.begin(), siblings.end(), hwnd);
  // A window being destroyed is missing from its own row of siblings.
  if (it == siblings.end()) return nullptr;
  switch (command) {
    case GW_HWNDFIRST: return siblings.front();
    case GW_HWNDLAST: return siblings.back();
    case GW_HWNDNEXT: return it + 1 == siblings.end() ? nullptr : *(it + 1);
    case GW_HWNDPREV: return it == siblings.begin() ? nullptr : *(it - 1);
    default:
      SetError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
  if (proc == nullptr) return FALSE;
  std::vector<HWND> pending = ChildrenOf(parent);
  for (std::size_t i = 0; i < pending.size(); ++i) {
    // An earlier callback may have destroyed this window.
    if (!IsWindow(pending[i])) continue;
    if (!proc(pending[i], lParam)) return FALSE;
    const auto grandchildren = ChildrenOf(pending[i]);
    // Inserting right after the current entry visits descendants before the next sibling: with A
    // and B, where A has the child A1, the list becomes A, A1, B. The children are read after the
    // callback, so it sees ones it has just created.
    pending.insert(pending.begin() + static_cast<std::ptrdiff_t>(i) + 1, grandchildren.begin(), grandchildren.end());
  }
  return TRUE;
}

namespace {

// One slot of a window; width 4 or 8 for the offsets into the extra bytes. Returns false with the
// last error set for a bad window or index.
bool Slot(HWND hwnd, int index, std::size_t width, const LONG_PTR* set, LONG_PTR* old) {
  const auto w = Process::Get().Find(hwnd);
  if (w == nullptr) {
    // Another process's window: its styles can be read from the device directory.
    if (const auto info = AnyWindow(hwnd); info && set == nullptr && (index == GWL_STYLE || index == GWL_EXSTYLE)) {
      *old = static_cast<LONG_PTR>(index == GWL_STYLE ? info->style : info->exStyle);
      return true;
    }
    SetError(IsWindow(hwnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  bool published = false;
  {
    std::lock_guard lock(Process::Get().mutex);
    // Reads the old value and stores the new one under one lock, so two threads changing a slot
    // cannot both get the same old value.
    const auto swap = [&](auto& field) {
      *old = static_cast<LONG_PTR>(field);
      if (set != nullptr) field = static_cast<std::remove_reference_t<decltype(field)>>(*set);
    };
    switch (index) {
      case GWL_USERDATA:
        swap(w->userData);
        break;
      case GWL_ID:
        swap(w->id);
        break;
      case GWL_STYLE:
        swap(w->style);
        // The styles are part of what other processes read from the directory, so changing them
        // must be published, which happens after the lock is released.
        published = set != nullptr;
        break;
      case GWL_EXSTYLE:
        swap(w->exStyle);
        published = set != nullptr;
        break;
      case GWLP_HINSTANCE:
        *old = reinterpret_cast<LONG_PTR>(w->instance);
        if (set != nullptr) w->instance = reinterpret_cast<HINSTANCE>(*set);
        break;
      case GWL_WNDPROC:
        *old = reinterpret_cast<LONG_PTR>(w->proc);
        if (set != nullptr) w->proc = reinterpret_cast<WNDPROC>(*set);
        break;
      default: {
        // The whole value must fit: with 8 extra bytes and width 4, index 4 is the last one
        // allowed, as 5 + 4 exceeds 8.
        if (index < 0 || static_cast<std::size_t>(index) + width > w->extra.size()) {
          SetError(ERROR_INVALID_INDEX);
          return false;
        }
        std::uint8_t* at = w->extra.data() + index;
        if (width == 4) {
          std::int32_t v = 0;
          // memcpy because an index need not be aligned to the width.
          std::memcpy(&v, at, 4);
          *old = v;
          if (set != nullptr) {
            v = static_cast<std::int32_t>(*set);
            std::memcpy(at, &v, 4);
          }
        } else {
          LONG_PTR v = 0;
          std::memcpy(&v, at, sizeof v);
          *old = v;
          if (set != nullptr) std::memcpy(at, set, sizeof v);
        }
      }
    }
  }
  if (published) directory::Publish();
  // Clears the last error on success, so a caller that gets 0 can tell an old value of 0 from a
  // failure.
  SetError(0);
  return true;
}

}  // namespace

LONG SetWindowLong(HWND hwnd, int index, LONG value) {
  // Styles go through DWORD so that a set top bit, as in WS_POPUP, is not sign-extended into the
  // upper half.
  const LONG_PTR v = index == GWL_STYLE || index == GWL_EXSTYLE ? static_cast<LONG_PTR>(static_cast<DWORD>(value))
                                                                : static_cast<LONG_PTR>(value);
  LONG_PTR old = 0;
  return Slot(hwnd, index, 4, &v, &old) ? static_cast<LONG>(old) : 0;
}

// Returns 32 bits; pointers and other wide values need GetWindowLongPtr to come back whole.
LONG GetWindowLong(HWND hwnd, int index) {
  LONG_PTR old = 0;
  return Slot(hwnd, index, 4, nullptr, &old) ? static_cast<LONG>(old) : 0;
}

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
  LONG_PTR old = 0;
  return Slot(hwnd, index, sizeof(LONG_PTR), &value, &old) ? old : 0;
}

LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
  LONG_PTR old = 0;
  return Slot(hwnd, index, sizeof(LONG_PTR), nullptr, &old) ? old : 0;
}

// Goes through WM_SETTEXT, so the window's procedure decides and windows of other threads and
// processes work too. The call waits without a time-out for the answer.
BOOL SetWindowText(HWND hwnd, const char16_t* text) {
  LRESULT result = 0;
  if (!SendImpl(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text != nullptr ? text : u""),
                platform::window_host::kNoDeadline, true, &result)) {
    return FALSE;
  }
  return result != 0 ? TRUE : FALSE;
}

int GetWindowText(HWND hwnd, char16_t* buffer, int maxCount) {
  // A window of this process is asked by message and its procedure may answer as it likes. For one
  // elsewhere the published title is used, so the call does not wait for the other process.
  if (Process::Get().Find(hwnd) != nullptr) {
    return static_cast<int>(SendMessage(hwnd, WM_GETTEXT, static_cast<WPARAM>(std::max(maxCount, 0)),
                                        reinterpret_cast<LPARAM>(buffer)));
  }
  const auto info = AnyWindow(hwnd);
  if (!info) {
    SetError(ERROR_INVALID_WINDOW_HANDLE);
    if (buffer != nullptr && maxCount > 0) buffer[0] = 0;
    return 0;
  }
  return CopyOut(info->title, buffer, maxCount);
}

int GetWindowTextLength(HWND hwnd) {
  if (Process::Get().Find(hwnd) != nullptr) return static_cast<int>(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0));
  const auto info = AnyWindow(hwnd);
  if (!info) {
    SetError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return static_cast<int>(info->title.size());
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  const auto info = AnyWindow(hwnd);
  if (!info) {
    SetError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (processId != nullptr) *processId = info->processId;
  return info->threadId;
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  // Returns 0 for WM_QUIT and -1 for a bad argument, so a loop must test for a result above 0 and
  // not merely for a nonzero one.
  return Fetch(msg, hwnd, filterMin, filterMax, true, true);
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  const int r = Fetch(msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, false);
  // WM_QUIT, code 0 from Fetch, counts as a message here. Nothing waiting and a bad filter both
  // give FALSE.
  return r == 0 || r == 1 ? TRUE : FALSE;
}

BOOL WaitMessage() {
  MSG msg{};
  // Looks without removing, so the message that ends the wait is still there for the next
  // GetMessage. Sends served meanwhile do not end it.
  return Fetch(&msg, nullptr, 0, 0, false, true) >= 0 ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessage(const MSG* msg) {
  if (msg == nullptr) return 0;
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    // A timer set with a procedure carries it in lParam, filled in by Fetch, and skips the window
    // procedure.
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, platform::window_host::TickCount());
    return 0;
  }
  if (msg->hwnd == nullptr) return 0;
  const auto w = Process::Get().Find(msg->hwnd);
  if (w == nullptr) {
    SetError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The procedure must run on the window's own thread, so a message handed over to another thread
  // is refused.
  if (!OnCurrentThread(*w)) {
    SetError(ERROR_WINDOW_OF_OTHER_THREAD);
    return 0;
  }
  return CallProc(w, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exitCode) {
  const auto q = CurrentQueue();
  std::lock_guard lock(q->mutex);
  // Kept as a flag instead of a posted message, so messages already waiting are handled first. A
  // second call before it is fetched replaces the exit code.
  q->quit = true;
  q->quitCode = exitCode;
  Bump(*q);
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Its data belongs to the sender and has to last until the receiver is done, which a post cannot
  // promise.
  if (msg == WM_COPYDATA) {
    SetError(ERROR_MESSAGE_SYNC_ONLY);
    return FALSE;
  }
  if (hwnd == HWND_BROADCAST) {
    // Failures of single targets are ignored, and the broadcast itself succeeds.
    for (HWND target : BroadcastTargets()) PostMessage(target, msg, wParam, lParam);
    return TRUE;
  }
  if (hwnd == nullptr) return PostThreadMessage(platform::window_host::CurrentThreadId(), msg, wParam, lParam);
  const DWORD pid = HwndProcess(hwnd);
  const DWORD error = pid == platform::window_host::HostPid()
                          ? DeliverPost(hwnd, 0, msg, wParam, lParam)
                          : (pid == 0 ? ERROR_INVALID_WINDOW_HANDLE : transport::Post(pid, hwnd, 0, msg, wParam, lParam));
  if (error != 0) {
    SetError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COPYDATA) {
    SetError(ERROR_MESSAGE_SYNC_ONLY);
    return FALSE;
  }
  DWORD error = DeliverPost(nullptr, threadId, msg, wParam, lParam);
  // A thread unknown here may belong to another process. If the directory does not know it either,
  // the first error stands.
  if (error == ERROR_INVALID_THREAD_ID) {
    if (const auto pid = directory::ProcessOfThread(threadId)) {
      error = transport::Post(*pid, nullptr, threadId, msg, wParam, lParam);
    }
  }
  if (error != 0) {
    SetError(error);
    return FALSE;
  }
  return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // A failure also gives 0, with the last error set, so 0 alone does not show whether the message
  // was handled.
  SendImpl(hwnd, msg, wParam, lParam, platform::window_host::kNoDeadline, true, &result);
  return result;
}

LRESULT SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT, UINT timeoutMs,
                           DWORD_PTR* result) {
  LRESULT answer = 0;
  // The flags argument is ignored: the wait keeps serving incoming sends whatever the caller asked
  // for. On failure the result is set to 0.
  const bool ok = SendImpl(hwnd, msg, wParam, lParam, timeoutMs, true, &answer);
  if (result != nullptr) *result = static_cast<DWORD_PTR>(answer);
  return ok ? TRUE : FALSE;
}

BOOL SendNotifyMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (hwnd == HWND_BROADCAST) {
    for (HWND target : BroadcastTargets()) SendNotifyMessage(target, msg, wParam, lParam);
    return TRUE;
  }
  LRESULT result = 0;
  return SendImpl(hwnd, msg, wParam, lParam, 0, false, &result) ? TRUE : FALSE;
}

BOOL InSendMessage() {
  const auto q = CurrentQueue();
  std::lock_guard lock(q->mutex);
  // True while handling a send from another thread or process, including when such a send is
  // served inside a wait.
  return q->servingSends > 0 ? TRUE : FALSE;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  std::shared_ptr<ThreadQueue> q;
  if (hwnd != nullptr) {
    const auto w = LocalOrFail(hwnd);
    if (w == nullptr) return 0;
    // The timer goes into the queue of the window's thread, which may not be the calling one, and
    // its messages appear there.
    q = w->queue;
  } else {
    q = CurrentQueue();
  }
  elapseMs = std::clamp<UINT>(elapseMs, USER_TIMER_MINIMUM, 0x7FFFFFFF);
  std::lock_guard lock(q->mutex);
  if (!q->alive) {
    SetError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Setting a timer again with the same window and id restarts it with the new interval and does
  // not add a second one.
  auto it = std::find_if(q->timers.begin(), q->timers.end(),
                         [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  // Without a window the caller's id counts only if it names an existing timer. Otherwise a fresh
  // id is drawn, starting at 0x7FFF0000, and the caller must use the returned one.
  if (hwnd == nullptr && it == q->timers.end()) id = Process::Get().nextThreadTimerId++;
  const Timer timer{hwnd, id, elapseMs, proc, platform::window_host::NowMs() + elapseMs};
  if (it != q->timers.end()) {
    *it = timer;
  } else {
    q->timers.push_back(timer);
  }
  // Wakes a sleeping Fetch, whose deadline may be later than the new timer.
  Bump(*q);
  // 0 means failure, so a window timer with id 0 returns 1, though it is stored, and must be
  // stopped, under 0.
  return hwnd != nullptr ? (id != 0 ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  std::shared_ptr<ThreadQueue> q;
  if (hwnd != nullptr) {
    const auto w = LocalOrFail(hwnd);
    if (w == nullptr) return FALSE;
    q = w->queue;
  } else {
    q = CurrentQueue();
  }
  std::lock_guard lock(q->mutex);
  const auto it = std::find_if(q->timers.begin(), q->timers.end(),
                               [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == q->timers.end()) {
    SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Timer messages are made in Fetch and not queued, so none is left over. No wake-up is needed: a
  // sleeping thread at worst wakes at the old deadline and goes back to sleep.
  q->timers.erase(it);
  return TRUE;
}

UINT RegisterWindowMessage(const char16_t* name) {
  if (name == nullptr || name[0] == 0) {
    SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return directory::RegisterMessage(name);
}

namespace {

std::vector<WindowInfo> TopLevelWindows() {
  auto all = LocalWindows();
  auto remote = directory::RemoteWindows();
  all.insert(all.end(), remote.begin(), remote.end());
  all.erase(std::remove_if(all.begin(), all.end(), [](const WindowInfo& w) { return w.parent != nullptr; }),
            all.end());
  // Newest first across all processes, by creation stamp, so FindWindow returns the most recent
  // match.
  std::sort(all.begin(), all.end(), [](const WindowInfo& a, const WindowInfo& b) { return a.created > b.created; });
  return all;
}

}  // namespace

HWND FindWindow(const char16_t* className, const char16_t* windowName) {
  for (const auto& w : TopLevelWindows()) {
    // A null name matches all windows. Titles are compared like class names, ignoring the case of
    // a to z.
    if (className != nullptr && !SameName(w.className, className)) continue;
    if (windowName != nullptr && !SameName(w.title, windowName)) continue;
    return w.hwnd;
  }
  return nullptr;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
  if (proc == nullptr) {
    SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Walks a snapshot, so a callback may create or destroy windows, and a handle it receives may
  // already be gone. Stopping early still returns TRUE.
  for (const auto& w : TopLevelWindows()) {
    if (!proc(w.hwnd, lParam)) break;
  }
  return TRUE;
}

HWND GetForegroundWindow() {
  const HWND hwnd = directory::Foreground();
  // The directory may still name a window that has since gone; the caller gets null then.
  return IsWindow(hwnd) ? hwnd : nullptr;
}

BOOL SetForegroundWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) {
    SetError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const HWND old = GetForegroundWindow();
  if (old == hwnd) return TRUE;
  // Recorded before the messages go out, so a procedure handling WM_ACTIVATE already finds the new
  // window in front.
  directory::SetForeground(hwnd);
  // Sent as notifications, so a busy window of another thread does not hold up the caller. The old
  // window is told before the new one.
  if (old != nullptr) SendNotifyMessage(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
  SendNotifyMessage(hwnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
  return TRUE;
}

namespace platform {

std::size_t CopyDataBuffersInUse() { return window_internal::CopyDataInUse(); }

}  // namespace platform
