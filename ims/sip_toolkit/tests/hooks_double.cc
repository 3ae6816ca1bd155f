#include "ims/sip_toolkit/tests/hooks_double.h"

#include "platform/kernel/clock.h"

namespace sip::testing {

Hooks& Hooks::Get() {
  static Hooks h;
  return h;
}

void Hooks::Reset() {
  sent.clear();
  timeouts.clear();
  started.clear();
  closedSockets.clear();
  freedAppData.clear();
  sessionTimeouts.clear();
  onSessionTimeout = nullptr;
  onSend = nullptr;
  timers_.clear();
  handles_ = 0;
}

int Hooks::RunDue() {
  int fired = 0;
  for (;;) {
    std::uint64_t now = platform::MonotonicUs();
    auto due = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
      if (it->second.dueUs <= now && (due == timers_.end() || it->second.dueUs < due->second.dueUs)) due = it;
    if (due == timers_.end()) return fired;
    Pending p = due->second;
    timers_.erase(due);
    p.expiry(p.data);
    ++fired;
  }
}

std::int64_t Hooks::NextDueInMs() const {
  if (timers_.empty()) return -1;
  std::uint64_t first = UINT64_MAX;
  for (const auto& [h, p] : timers_) first = std::min(first, p.dueUs);
  std::uint64_t now = platform::MonotonicUs();
  return first <= now ? 0 : static_cast<std::int64_t>((first - now + 999) / 1000);
}

int Hooks::Send(Uak_st_callObject* call, const char* text, std::size_t len, Uak_st_transportInfo* dest,
                std::uint32_t transport) {
  SentText s;
  s.text.assign(text, len);
  s.transport = transport;
  if (dest) {
    s.address = dest->address;
    s.port = dest->port;
  }
  s.atMs = platform::MonotonicMs();
  s.callObject = call;
  int result = onSend ? onSend(s) : 1;
  sent.push_back(std::move(s));
  return result;
}

int Hooks::Start(std::uint32_t durationMs, std::uint32_t kind, void* data, Uak_fn_timerExpiry expiry,
                 Uak_st_timerHandle* out) {
  Uak_st_timerHandle h = nextHandle_++;
  timers_[h] = Pending{platform::MonotonicUs() + std::uint64_t{durationMs} * 1000, data, expiry};
  started.push_back({durationMs, kind});
  ++handles_;
  *out = h;
  return 1;
}

int Hooks::Stop(Uak_st_timerHandle h, void** data) {
  auto it = timers_.find(h);
  if (it == timers_.end()) return 0;
  *data = it->second.data;
  timers_.erase(it);
  return 1;
}

void Hooks::Free(Uak_st_timerHandle h) {
  if (h != 0 && handles_ > 0) --handles_;
}

int Hooks::Timeout(Uak_st_callObject* call, Uak_st_overlapTransInfo* overlap, std::uint32_t id, void* app) {
  timeouts.push_back({call, overlap, id, app, platform::MonotonicMs()});
  return 1;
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
  if (err) err->code = 2013;
  return 0;
}

void uak_cbk_uaFreeTimerHandle(Uak_st_timerHandle handle) { testing::Hooks::Get().Free(handle); }

int uak_cbk_uaTransactionTimeout(Uak_st_callObject* callObject, Uak_st_overlapTransInfo* overlapTxn,
                                 std::uint32_t timerId, void* appContext, Uak_st_error*) {
  return testing::Hooks::Get().Timeout(callObject, overlapTxn, timerId, appContext);
}

void uak_cbk_uaCloseSocket(std::int32_t socketFd, std::uint32_t socketKind) {
  testing::Hooks::Get().closedSockets.emplace_back(socketFd, socketKind);
}

void uak_cbk_uaFreeApplicationData(void* appData) { testing::Hooks::Get().freedAppData.push_back(appData); }

int uak_cbk_uaHandleSTTimeout(Uak_st_callObject* callObject, std::uint32_t* refresh, std::uint32_t* release,
                              Uak_st_error*) {
  testing::Hooks& h = testing::Hooks::Get();
  h.sessionTimeouts.push_back(callObject);
  return h.onSessionTimeout ? h.onSessionTimeout(refresh, release) : 1;
}

}  // namespace sip
