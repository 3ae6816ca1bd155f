// Test doubles of the adapter's callbacks that the transaction layer calls. They record every
// send and timeout report and run the layer's timers on the host clock: `RunDue` fires, in due
// order, every timer whose time has come on the host clock (a ManualClock in the
// unit tests, the real clock in the runs against sipp).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ims/sip_toolkit/hooks.h"

namespace sip::testing {

struct SentText {
  std::string text;
  std::uint32_t transport = 0;
  std::string address;
  std::uint16_t port = 0;
  std::int32_t socket = -1;  // the stream descriptor the toolkit recorded, -1 for none
  std::uint64_t atMs = 0;
  Uak_st_callObject* callObject = nullptr;
};

struct TimeoutReport {
  Uak_st_callObject* callObject = nullptr;
  Uak_st_overlapTransInfo* overlapTxn = nullptr;
  std::uint32_t timerId = 0;
  void* appContext = nullptr;
  std::uint64_t atMs = 0;
};

// One call of the adapter's dialog callbacks.
struct CallbackEvent {
  std::string name;  // the callback's name without "uak_cbk_ua"
  Uak_st_callObject* callObject = nullptr;
  Uak_st_callObject* mainCallObject = nullptr;  // forked responses: the main call object
  Uak_st_overlapTransInfo* overlap = nullptr;
  Uak_st_eventContext* ev = nullptr;
  std::uint32_t overrideFlag = 0;  // the call object's flag while the callback ran
};

struct StartedTimer {
  std::uint32_t durationMs = 0;
  std::uint32_t kind = 0;
};

class Hooks {
 public:
  static Hooks& Get();

  // Forgets everything, drops pending timers without firing them (their data is the caller's to
  // have released through the layer beforehand) and restores the default send result.
  void Reset();

  // Fires due timers until none is due; returns how many fired.
  int RunDue();
  // Milliseconds to the next timer, or -1 without one.
  std::int64_t NextDueInMs() const;
  std::size_t PendingTimers() const { return timers_.size(); }
  std::size_t LiveHandles() const { return handles_; }

  std::vector<SentText> sent;
  std::vector<TimeoutReport> timeouts;
  std::vector<StartedTimer> started;
  std::vector<std::pair<std::int32_t, std::uint32_t>> closedSockets;
  std::vector<void*> freedAppData;
  // Session-timer expiries reported; `onSessionTimeout` may set the two outputs.
  std::vector<Uak_st_callObject*> sessionTimeouts;
  std::function<int(std::uint32_t* refresh, std::uint32_t* release)> onSessionTimeout;
  // Decides the result of each send (default: 1); may deliver the text for real.
  std::function<int(const SentText&)> onSend;
  // Dialog callbacks in order; `onCallback` decides each result (default: 1).
  std::vector<CallbackEvent> callbacks;
  std::function<int(const CallbackEvent&)> onCallback;
  // Timer starts refused (as when the adapter's timer blocks are all taken).
  bool refuseTimers = false;
  // Runs inside the timeout report (for looking at the call object then).
  std::function<void(const TimeoutReport&)> onTimeout;
  // Host names the resolver knows besides address texts (name, address); "unresolvable" fails.
  std::map<std::string, std::string> hostNames;
  // Stream sockets: what the doubles opened, which are connected, whether a connect succeeds.
  std::vector<std::int32_t> openedSockets;
  std::vector<std::int32_t> connectedSockets;
  bool connectSucceeds = true;
  // Real sockets instead of the recorded ones (the test agent): open, connect, is-connected.
  std::function<std::int32_t()> onOpenSocket;
  std::function<int(std::int32_t, const std::string&, std::uint16_t)> onConnect;
  std::function<int(std::int32_t)> onIsConnected;
  // Tel URL destinations: the address and port every tel lookup fills (empty: the lookup fails).
  std::string telAddress;
  std::uint16_t telPort = 0;

  int Callback(const char* name, Uak_st_callObject* call, Uak_st_overlapTransInfo* overlap, Uak_st_eventContext* ev,
               Uak_st_callObject* main = nullptr);

  // The doubles' bodies.
  int Send(Uak_st_callObject* call, const char* text, std::size_t len, Uak_st_transportInfo* dest,
           std::uint32_t transport);
  int Start(std::uint32_t durationMs, std::uint32_t kind, void* data, Uak_fn_timerExpiry expiry,
            Uak_st_timerHandle* out);
  int Stop(Uak_st_timerHandle h, void** data);
  void Free(Uak_st_timerHandle h);
  int Timeout(Uak_st_callObject* call, Uak_st_overlapTransInfo* overlap, std::uint32_t id, void* app);
  std::int32_t OpenSocket();

 private:
  struct Pending {
    std::uint64_t dueUs = 0;
    void* data = nullptr;
    Uak_fn_timerExpiry expiry = nullptr;
  };
  std::map<Uak_st_timerHandle, Pending> timers_;
  Uak_st_timerHandle nextHandle_ = 1;
  std::size_t handles_ = 0;
  std::int32_t nextSocket_ = 100;
};

}  // namespace sip::testing
