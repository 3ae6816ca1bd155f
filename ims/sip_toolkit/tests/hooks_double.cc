/*
 * Stands in for the adapter's callbacks: it notes what the toolkit asks for and answers from state
 * the test has set. Each `uak_cbk_ua` function works on the one shared `Hooks` instance, and where
 * an `on...` function is set it decides the result or looks on. Timers sit in a map and do not
 * fire by themselves, so a test has to move its clock or wait and then call `RunDue`. Because the
 * instance outlives a single test, `Reset` has to separate one test's records from the next.
 */
#include "ims/sip_toolkit/tests/hooks_double.h"

#include <arpa/inet.h>

#include "ims/sip_toolkit/call_object.h"
#include "platform/kernel/clock.h"

namespace sip::testing {

// Built on first use and kept until the process ends, so records, hooks and pending timers carry
// over between tests unless `Reset` is called.
Hooks& Hooks::Get() {
  static Hooks h;
  return h;
}

// `nextHandle_` is deliberately absent from the resets below: handles go on rising, so a handle
// kept from before the reset cannot match a timer started after it. Socket numbers do start again
// at 100.
void Hooks::Reset() {
  sent.clear();
  timeouts.clear();
  started.clear();
  closedSockets.clear();
  freedAppData.clear();
  sessionTimeouts.clear();
  onSessionTimeout = nullptr;
  onSend = nullptr;
  callbacks.clear();
  onCallback = nullptr;
  onTimeout = nullptr;
  refuseTimers = false;
  hostNames.clear();
  openedSockets.clear();
  connectedSockets.clear();
  connectSucceeds = true;
  onOpenSocket = nullptr;
  onConnect = nullptr;
  onIsConnected = nullptr;
  telAddress.clear();
  telPort = 0;
  nextSocket_ = 100;
  timers_.clear();
  handles_ = 0;
}

// Fires one timer per pass and then reads the clock and scans again. A timer that an expiry
// starts, or one that comes due while an expiry runs, is therefore handled in the same call.
int Hooks::RunDue() {
  int fired = 0;
  for (;;) {
    std::uint64_t now = platform::MonotonicUs();
    auto due = timers_.end();
    // The strict comparison settles ties: the map runs in rising handle order, so of two timers
    // with the same due time the one started first wins. With handles 3 and 5 both due at 2000 and
    // the clock at 2500, 3 fires first.
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
      if (it->second.dueUs <= now && (due == timers_.end() || it->second.dueUs < due->second.dueUs)) due = it;
    if (due == timers_.end()) return fired;
    // The entry is copied and erased before the expiry runs, because the expiry may start or stop
    // timers and so change the map. A `Stop` on the timer's own handle from inside its expiry
    // finds nothing and returns 0.
    Pending p = due->second;
    timers_.erase(due);
    p.expiry(p.data);
    ++fired;
  }
}

// Scans for the earliest due time, since the map is ordered by handle and not by time.
std::int64_t Hooks::NextDueInMs() const {
  if (timers_.empty()) return -1;
  std::uint64_t first = UINT64_MAX;
  for (const auto& [h, p] : timers_) first = std::min(first, p.dueUs);
  std::uint64_t now = platform::MonotonicUs();
  // Rounds up, so that a caller who sleeps for the result does not wake before the timer is due: 1
  // us left gives 1 ms, 1000 us gives 1 and 1001 us gives 2. The test for an overdue timer comes
  // first because the unsigned subtraction would wrap.
  return first <= now ? 0 : static_cast<std::int64_t>((first - now + 999) / 1000);
}

// Builds the full record before asking `onSend`, and keeps it whatever the result, so refused
// sends appear in `sent` too.
int Hooks::Send(Uak_st_callObject* call, const char* text, std::size_t len, Uak_st_transportInfo* dest,
                std::uint32_t transport) {
  SentText s;
  // The length decides how much is copied, so the text needs no terminating zero.
  s.text.assign(text, len);
  s.transport = transport;
  // Without a destination the record keeps its defaults: empty address, port 0 and socket -1.
  if (dest) {
    s.address = dest->address;
    s.port = dest->port;
    s.socket = dest->socket;
  }
  s.atMs = platform::MonotonicMs();
  s.callObject = call;
  int result = onSend ? onSend(s) : 1;
  // Stored only after `onSend` has returned, so the hook does not yet find this message in `sent`.
  // The move also has to follow the hook, which reads the record.
  sent.push_back(std::move(s));
  return result;
}

int Hooks::Start(std::uint32_t durationMs, std::uint32_t kind, void* data, Uak_fn_timerExpiry expiry,
                 Uak_st_timerHandle* out) {
  // A refused start leaves no trace: nothing is recorded, no handle is used up and `*out` is not
  // written.
  if (refuseTimers) return 0;
  Uak_st_timerHandle h = nextHandle_++;
  // The duration is widened before the multiplication, as 32 bits of microseconds would overflow
  // after about 71 minutes. A duration of 32000 ms becomes due 32000000 us from now.
  timers_[h] = Pending{platform::MonotonicUs() + std::uint64_t{durationMs} * 1000, data, expiry};
  started.push_back({durationMs, kind});
  // Counts handles given out and not yet freed, which is separate from the pending timers: firing
  // or stopping a timer removes it from the map, but its handle counts until `Free`.
  ++handles_;
  *out = h;
  return 1;
}

// Hands the timer's data back so that the caller can release it. For a handle that has fired, was
// stopped or never existed it returns 0 and leaves `*data` alone.
int Hooks::Stop(Uak_st_timerHandle h, void** data) {
  auto it = timers_.find(h);
  if (it == timers_.end()) return 0;
  *data = it->second.data;
  timers_.erase(it);
  return 1;
}

void Hooks::Free(Uak_st_timerHandle h) {
  // Handles begin at 1, so 0 means no timer. The second test keeps the unsigned count from
  // wrapping below zero.
  if (h != 0 && handles_ > 0) --handles_;
}

int Hooks::Timeout(Uak_st_callObject* call, Uak_st_overlapTransInfo* overlap, std::uint32_t id, void* app) {
  timeouts.push_back({call, overlap, id, app, platform::MonotonicMs()});
  // The report is stored first, so the hook already sees it as the last entry of `timeouts`.
  if (onTimeout) onTimeout(timeouts.back());
  return 1;
}

// Common path of the dialog callbacks. Unlike `Send`, it stores the event before calling the hook,
// so `onCallback` finds the current event at the end of `callbacks`.
int Hooks::Callback(const char* name, Uak_st_callObject* call, Uak_st_overlapTransInfo* overlap,
                    Uak_st_eventContext* ev, Uak_st_callObject* main) {
  CallbackEvent e;
  e.name = name;
  e.callObject = call;
  e.mainCallObject = main;
  e.overlap = overlap;
  e.ev = ev;
  // Copied by value now because the event holds only a pointer to the call object, whose flag may
  // change later. A missing call object or `commonInfo` gives 0.
  e.overrideFlag = call && call->commonInfo ? call->commonInfo->overrideFlag : 0;
  callbacks.push_back(e);
  return onCallback ? onCallback(e) : 1;
}

// Only hands out the next number; no descriptor is opened in the system.
std::int32_t Hooks::OpenSocket() {
  std::int32_t fd = nextSocket_++;
  openedSockets.push_back(fd);
  return fd;
}

}  // namespace sip::testing

namespace sip {

int uak_cbk_uaSendMsgOnNetwork(Uak_st_callObject* callObject, const char* text, std::size_t len,
                               Uak_st_transportInfo* dest, std::uint32_t transport, Uak_st_error*) {
  return testing::Hooks::Get().Send(callObject, text, len, dest, transport);
}

int uak_cbk_uaStartTimer(std::uint32_t durationMs, std::uint32_t kind, void* timerData, void*,
                         Uak_fn_timerExpiry expiry, Uak_st_timerHandle* outHandle, Uak_st_error*) {
  return testing::Hooks::Get().Start(durationMs, kind, timerData, expiry, outHandle);
}

int uak_cbk_uaStopTimer(Uak_st_timerHandle handle, void** outTimerData, Uak_st_error* err) {
  if (testing::Hooks::Get().Stop(handle, outTimerData)) return 1;
  // The code is set only when the stop fails, and only if the caller passed an error object.
  if (err) err->code = 2013;
  return 0;
}

void uak_cbk_uaFreeTimerHandle(Uak_st_timerHandle handle) { testing::Hooks::Get().Free(handle); }

int uak_cbk_uaTransactionTimeout(Uak_st_callObject* callObject, Uak_st_overlapTransInfo* overlapTxn,
                                 std::uint32_t timerId, void* appContext, Uak_st_error*) {
  return testing::Hooks::Get().Timeout(callObject, overlapTxn, timerId, appContext);
}

// Only notes the close. `connectedSockets` stays as it is, so `uak_cbk_uaIsConnected` still
// reports such a socket as connected.
void uak_cbk_uaCloseSocket(std::int32_t socketFd, std::uint32_t socketKind) {
  testing::Hooks::Get().closedSockets.emplace_back(socketFd, socketKind);
}

void uak_cbk_uaFreeApplicationData(void* appData) { testing::Hooks::Get().freedAppData.push_back(appData); }

int uak_cbk_uaHandleSTTimeout(Uak_st_callObject* callObject, std::uint32_t* refresh, std::uint32_t* release,
                              Uak_st_error*) {
  testing::Hooks& h = testing::Hooks::Get();
  h.sessionTimeouts.push_back(callObject);
  // Without a hook the two outputs are not written and the result is 1.
  return h.onSessionTimeout ? h.onSessionTimeout(refresh, release) : 1;
}

int uak_cbk_uaNewCallReceived(Uak_st_callObject* co, Uak_st_overlapTransInfo* o, Uak_st_eventContext* ev, Uak_st_error*) {
  return testing::Hooks::Get().Callback("NewCallReceived", co, o, ev);
}
int uak_cbk_uaReInviteReceived(Uak_st_callObject* co, Uak_st_overlapTransInfo* o, Uak_st_eventContext* ev, Uak_st_error*) {
  return testing::Hooks::Get().Callback("ReInviteReceived", co, o, ev);
}
int uak_cbk_uaCallAcknowledged(Uak_st_callObject* co, Uak_st_overlapTransInfo* o, Uak_st_eventContext* ev, Uak_st_error*) {
  return testing::Hooks::Get().Callback("CallAcknowledged", co, o, ev);
}
int uak_cbk_uaReInviteAcknowledged(Uak_st_callObject* co, Uak_st_overlapTransInfo* o, Uak_st_eventContext* ev, Uak_st_error*) {
  return testing::Hooks::Get().Callback("ReInviteAcknowledged", co, o, ev);
}
int uak_cbk_uaFailedCallAcknowledged(Uak_st_callObject* co, Uak_st_overlapTransInfo* o, Uak_st_eventContext* ev, Uak_st_error*) {
  return testing::Hooks::Get().Callback("FailedCallAcknowledged", co, o, ev);
}
int uak_cbk_uaCallAccepted(Uak_st_callObject* co, Uak_st_overlapTransInfo* o, Uak_st_eventContext* ev, Uak_st_error*) {
  return testing::Hooks::Get().Callback("CallAccepted", co, o, ev);
}
int uak_cbk_uaReInviteAccepted(Uak_st_callObject* co, Uak_st_overlapTransInfo* o, Uak_st_eventContext* ev, Uak_st_error*) {
  return testing::Hooks::Get().Callback("ReInviteAccepted", co, o, ev);
}
int uak_cbk_uaCallRedirected(Uak_st_callObject* co, Uak_st_overlapTransInfo* o, Uak_st_eventContext* ev, Uak_st_error*) {
  return testing::Hooks::Get().Callback("CallRedirected", co, o, ev);
}
int uak_cbk_uaCallFailed(Uak_st_callObject* co, Uak_st_overlapTransInfo* o, Uak_st_eventContext* ev, Uak_st_error*) {
  return testing::Hooks::Get().Callback("CallFailed", co, o, ev);
}
int uak_cbk_uaReInviteFailed(Uak_st_callObject* co, Uak_st_overlapTransInfo* o, Uak_st_eventContext* ev, Uak_st_error*) {
  return testing::Hooks::Get().Callback("ReInviteFailed", co, o, ev);
}
int uak_cbk_uaRPRReceived(Uak_st_callObject* co, Uak_st_overlapTransInfo* o, Uak_st_eventContext* ev, Uak_st_error*) {
  return testing::Hooks::Get().Callback("RPRReceived", co, o, ev);
}
int uak_cbk_uaInProgress(Uak_st_callObject* co, Uak_st_overlapTransInfo* o, Uak_st_eventContext* ev, Uak_st_error*) {
  return testing::Hooks::Get().Callback("InProgress", co, o, ev);
}
int uak_cbk_uaOverlapTransactionReceived(Uak_st_callObject* co, Uak_st_overlapTransInfo* o, Uak_st_eventContext* ev, Uak_st_error*) {
  return testing::Hooks::Get().Callback("OverlapTransactionReceived", co, o, ev);
}
int uak_cbk_uaOverlapTransactionCompleted(Uak_st_callObject* co, Uak_st_overlapTransInfo* o, Uak_st_eventContext* ev, Uak_st_error*) {
  return testing::Hooks::Get().Callback("OverlapTransactionCompleted", co, o, ev);
}
// From here to `uak_cbk_uaUnknownMethodReceived` the event context comes before the overlap
// record, the reverse of the callbacks above. The arguments are swapped back to match `Callback`.
int uak_cbk_uaTransactionReceived(Uak_st_callObject* co, Uak_st_eventContext* ev, Uak_st_overlapTransInfo* o, Uak_st_error*) {
  return testing::Hooks::Get().Callback("TransactionReceived", co, o, ev);
}
int uak_cbk_uaTransactionCompleted(Uak_st_callObject* co, Uak_st_eventContext* ev, Uak_st_overlapTransInfo* o, Uak_st_error*) {
  return testing::Hooks::Get().Callback("TransactionCompleted", co, o, ev);
}
int uak_cbk_uaStrayRequestReceived(Uak_st_callObject* co, Uak_st_eventContext* ev, Uak_st_overlapTransInfo* o, Uak_st_error*) {
  return testing::Hooks::Get().Callback("StrayRequestReceived", co, o, ev);
}
int uak_cbk_uaUnknownMethodReceived(Uak_st_callObject* co, Uak_st_eventContext* ev, Uak_st_overlapTransInfo* o, Uak_st_error*) {
  return testing::Hooks::Get().Callback("UnknownMethodReceived", co, o, ev);
}
// This callback and the four after it have no overlap parameter, so their events record a null
// overlap.
int uak_cbk_uaCallTerminateRequest(Uak_st_callObject* co, Uak_st_eventContext* ev, Uak_st_error*) {
  return testing::Hooks::Get().Callback("CallTerminateRequest", co, nullptr, ev);
}
int uak_cbk_uaCancelReceived(Uak_st_callObject* co, Uak_st_eventContext* ev, Uak_st_error*) {
  return testing::Hooks::Get().Callback("CancelReceived", co, nullptr, ev);
}
int uak_cbk_uaCallTerminated(Uak_st_callObject* co, Uak_st_eventContext* ev, Uak_st_error*) {
  return testing::Hooks::Get().Callback("CallTerminated", co, nullptr, ev);
}
int uak_cbk_uaByeRejected(Uak_st_callObject* co, Uak_st_eventContext* ev, Uak_st_error*) {
  return testing::Hooks::Get().Callback("ByeRejected", co, nullptr, ev);
}
int uak_cbk_uaCancelCompleted(Uak_st_callObject* co, Uak_st_eventContext* ev, Uak_st_error*) {
  return testing::Hooks::Get().Callback("CancelCompleted", co, nullptr, ev);
}
// The fork is recorded as the event's call object, so `overrideFlag` is taken from the fork and
// not from the main call.
int uak_cbk_uaForkedResponseReceived(Uak_st_callObject* fork, Uak_st_callObject* main, Uak_st_overlapTransInfo* o,
                                     Uak_st_eventContext* ev, Uak_st_error*) {
  return testing::Hooks::Get().Callback("ForkedResponseReceived", fork, o, ev, main);
}

// Looks in the test's table first, so an entry there wins even over a literal address. After that
// only IPv4 or IPv6 address texts pass, unchanged; no real name lookup takes place.
int uak_cbk_uaResolveHostName(const char* host, std::string* out, Uak_st_error* err) {
  testing::Hooks& h = testing::Hooks::Get();
  std::string name = host ? host : "";
  if (auto it = h.hostNames.find(name); it != h.hostNames.end()) {
    *out = it->second;
    return 1;
  }
  // Sixteen bytes hold an IPv6 address, the larger of the two forms. The bytes are discarded, as
  // only the parse result matters.
  unsigned char buf[16];
  if (inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1) {
    *out = name;
    return 1;
  }
  if (err) err->code = 2013;
  return 0;
}

// Ignores the URL and gives the same address and port to each lookup. Other fields of `dest` are
// not touched.
int uak_cbk_uaDoDestinationLookup(const SipTelUrl*, Uak_st_transportInfo* dest, Uak_st_error*) {
  testing::Hooks& h = testing::Hooks::Get();
  if (h.telAddress.empty() || !dest) return 0;
  dest->address = h.telAddress;
  dest->port = h.telPort;
  return 1;
}

int uak_cbk_uaIsConnected(std::int32_t socketFd) {
  if (testing::Hooks::Get().onIsConnected) return testing::Hooks::Get().onIsConnected(socketFd);
  for (std::int32_t fd : testing::Hooks::Get().connectedSockets)
    if (fd == socketFd) return 1;
  return 0;
}

std::int32_t uak_cbk_uaOpenSocket(std::uint32_t) {
  // Sockets opened through the hook are not added to `openedSockets`.
  if (testing::Hooks::Get().onOpenSocket) return testing::Hooks::Get().onOpenSocket();
  return testing::Hooks::Get().OpenSocket();
}

int uak_cbk_uaConnectSocket(std::int32_t socketFd, std::uint32_t, const char* address, std::uint16_t port) {
  testing::Hooks& h = testing::Hooks::Get();
  // The hook replaces the recorded behaviour entirely: `connectSucceeds` is not consulted and
  // `connectedSockets` not filled, so a test that sets `onConnect` needs `onIsConnected` as well.
  // A null address is turned into an empty text because a `std::string` cannot be built from null.
  if (h.onConnect) return h.onConnect(socketFd, address ? address : "", port);
  if (!h.connectSucceeds) return 0;
  h.connectedSockets.push_back(socketFd);
  return 1;
}

}  // namespace sip
