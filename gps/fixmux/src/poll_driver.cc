/*
 * Turns blocking calls into requests to the Velmo engine: a caller sends under mux_lock_, then
 * sleeps on a waiter until a reply or an event on a listener thread signals it. Control stores the
 * settings of the next fix in params_, GetPosition sends them, the reply lists the pending
 * command, and a later event that matches it fills the caller's report. The driver and command
 * states decide what may be sent, so StartDriver has to succeed before a position is asked for.
 * Callbacks that arise under the lock are queued and run after its release.
 */
#include "gps/fixmux/poll_driver.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <netdb.h>
#include <netinet/in.h>

#include "gps/fixmux/engine_convert.h"
#include "gps/fixmux/settings.h"
#include "gps/fixmux/src/log.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/net/dns.h"
#include "platform/registry/registry.h"

namespace gps::fixmux {

// 3 stands for no reset pending. WriteData sets the mode, and the poll cycle takes it and puts 3
// back.
std::atomic<DWORD> g_dwResetFixMode{3};

namespace {

using namespace gps::engine;

uint32_t Load32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Store32(void* p, uint32_t v) { std::memcpy(p, &v, 4); }

bool KnownSubKind(uint32_t v) {
  return v == 1 || v == 2 || v == 4 || v == 8 || v == 16 || v == 32 || v == 64;
}

// The position in this table is the index into callbacks_: code 23 uses slot 6, 27 slot 7 and 24
// slot 8.
constexpr DWORD kCallbackCodes[9] = {10, 11, 12, 13, 14, 15, 23, 27, 24};
constexpr size_t kServerIpMax = 23;
constexpr DWORD kWsaHostNotFound = 11001;
constexpr size_t kSecurityMax = 20;

int CallbackSlot(DWORD code) {
  for (int i = 0; i < 9; ++i)
    if (kCallbackCodes[i] == code) return i;
  return -1;
}

// The IPv4 address of a dotted text, network order (inet_addr); false when it is not one.
bool ParseDotted(const std::u16string& text, uint32_t* out) {
  // The first number goes to the lowest byte: parts 1, 2, 3, 4 give 0x04030201, which a
  // little-endian machine stores as the bytes 1, 2, 3, 4. Leading zeros are accepted and read as
  // decimal.
  uint32_t parts[4];
  size_t n = 0, i = 0;
  while (n < 4) {
    if (i >= text.size() || text[i] < u'0' || text[i] > u'9') return false;
    uint32_t v = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
      v = v * 10 + (text[i] - u'0');
      if (v > 255) return false;
      ++i;
    }
    parts[n++] = v;
    if (n < 4) {
      if (i >= text.size() || text[i] != u'.') return false;
      ++i;
    }
  }
  if (i != text.size()) return false;
  *out = parts[0] | parts[1] << 8 | parts[2] << 16 | parts[3] << 24;
  return true;
}

}  // namespace

// Writes out only when an address is found, in network order. If the registry names DNS servers,
// they alone are asked; the system resolver serves only when that value is absent.
DWORD ResolveServerUrl(const std::string& host, BYTE (&out)[4]) {
  const std::optional<std::u16string> servers = ReadSuplString(kDnsServersValue);
  if (servers) {
    // The device's name servers in turn: the first that knows the name answers.
    int error = platform::net::WSAHOST_NOT_FOUND;
    for (const std::string& server : platform::net::SplitServerList(platform::ToUtf8(*servers))) {
      std::vector<uint32_t> addresses;
      error = host.empty() ? platform::net::WSAHOST_NOT_FOUND
                           : platform::net::ResolveThrough(server, host, &addresses);
      if (error == 0 && !addresses.empty()) {
        const uint32_t a = addresses.front();  // most significant byte first
        const BYTE bytes[4] = {static_cast<BYTE>(a >> 24), static_cast<BYTE>(a >> 16), static_cast<BYTE>(a >> 8),
                               static_cast<BYTE>(a)};
        std::memcpy(out, bytes, 4);
        return 0;
      }
    }
    return static_cast<DWORD>(error);
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  // Only the address is used (the port comes from the settings): no service is asked.
  const int error = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (error != 0 || found == nullptr) return kWsaHostNotFound;
  std::memcpy(out, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, 4);
  freeaddrinfo(found);
  return 0;
}

// ---- state machine ------------------------------------------------------------------------------

bool EngineStateMachine::ValidateState(DWORD wanted, bool at_least) const {
  // at_least relies on the numeric order of the driver states. Either way the command channel has
  // to be ready. Callers hold mux_lock_ from this test to the send, so that no other request slips
  // in between.
  const DWORD drv = drv_, cmd = cmd_;
  Log("GPS: [CGPSPollDriverMux::ValidateState] Validating States = REQ DrvState:%u:, VmoCmdState:%u, CURR DrvState:%u\r\n",
      wanted, cmd, drv);
  return cmd == kCmdReady && (at_least ? drv >= wanted : drv == wanted);
}

// A refused send leaves the command state as it was. Pending matters beyond this class: OnCallback
// parks events while the state is kCmdSentPending, and OnReply replays them once it no longer is.
bool EngineStateMachine::SendCheck(uint32_t status, const char* what) {
  if (status == bsp::velmo::VELMO_STATUS_DONE) {
    cmd_ = kCmdSent;
    return true;
  }
  if (status == bsp::velmo::VELMO_STATUS_PENDING) {
    cmd_ = kCmdSentPending;
    return true;
  }
  Log("GPS: %s>>VmoStatus = %u\r\n", what, status);
  return false;
}

// ---- waiters ------------------------------------------------------------------------------------

PendingRequestList::~PendingRequestList() {
  for (auto& w : waiters_) CloseHandle(w.event);
}

uint32_t PendingRequestList::Create(bool deferred, bool marked, DWORD kind) {
  // The event resets itself and keeps a signal until someone waits, so a reply that arrives before
  // Wait is called is not lost.
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) return 0;
  std::lock_guard guard(lock_);
  uint32_t id = next_id_++;
  // 0 means no waiter to the callers, so it is skipped when the counter wraps: after 0xFFFFFFFF
  // comes 1.
  if (id == 0) id = next_id_++;
  waiters_.push_front(Waiter{id, event, 0, deferred, kind, marked, false});
  return id;
}

// Blocks without a time limit and takes the waiter out of the list afterwards, so an id can be
// waited on once. An unknown id returns kWaitTimeout.
DWORD PendingRequestList::Wait(uint32_t id) {
  HANDLE event = nullptr;
  {
    std::lock_guard guard(lock_);
    auto it = std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.id == id; });
    if (it == waiters_.end()) return kWaitTimeout;
    event = it->event;
  }
  // The list lock is not held here, since Signal needs it to wake this thread.
  WaitForSingleObject(event, INFINITE);
  std::lock_guard guard(lock_);
  // Looked up anew because the list may have changed during the wait; nobody else may remove this
  // entry while its owner waits.
  auto it = std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.id == id; });
  const DWORD result = it->result;
  CloseHandle(it->event);
  waiters_.erase(it);
  return result;
}

// The first signal wins; a second one or an unknown id is ignored and returns 0. A late engine
// answer after ReleasePosition therefore cannot change the result already stored.
DWORD PendingRequestList::Signal(uint32_t id, DWORD result) {
  std::lock_guard guard(lock_);
  auto it = std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.id == id; });
  if (it == waiters_.end() || it->signalled) return 0;
  it->result = result;
  it->signalled = true;
  Log("GPS: [CGPSPollDriverMux::Signal] - Signal the Response/Event Received.\r\n");
  return SetEvent(it->event) ? 0 : kErrSignalRefused;
}

// For waiters whose request was not sent, so nobody waits on them. An unknown id, 0 included, does
// nothing.
void PendingRequestList::Remove(uint32_t id) {
  std::lock_guard guard(lock_);
  auto it = std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.id == id; });
  if (it == waiters_.end()) return;
  CloseHandle(it->event);
  waiters_.erase(it);
}

uint32_t PendingRequestList::FindKind(DWORD kind) const {
  std::lock_guard guard(lock_);
  for (const auto& w : waiters_)
    if (w.kind == kind && !w.signalled) return w.id;
  return 0;
}

// Marking claims the waiter, so a later call cannot pick it again; kind replaces the one it was
// created with.
uint32_t PendingRequestList::MarkFirstUnmarked(DWORD kind) {
  std::lock_guard guard(lock_);
  for (auto& w : waiters_) {
    if (!w.marked && !w.signalled) {
      w.marked = true;
      w.kind = kind;
      return w.id;
    }
  }
  return 0;
}

size_t PendingRequestList::Size() const {
  std::lock_guard guard(lock_);
  return waiters_.size();
}

const PendingCommand* PendingCommandList::Find(uint32_t command_class, uint32_t want1,
                                               uint32_t want2) const {
  // One common bit in each mask is enough: a mask2 of 5 matches an event mask of 4. The pointer
  // ends with the entry, so callers copy the waiter id before they remove it.
  for (const auto& c : commands_)
    if (c.command_class == command_class && (c.mask1 & want1) != 0 && (c.mask2 & want2) != 0)
      return &c;
  return nullptr;
}

void PendingCommandList::Remove(const PendingCommand* command) {
  commands_.remove_if([&](const PendingCommand& c) { return &c == command; });
}

void PendingCommandList::RemoveClass(uint32_t command_class) {
  commands_.remove_if([&](const PendingCommand& c) { return c.command_class == command_class; });
}

// ---- the listener ---------------------------------------------------------------------------------

class CGPSPollDriver::Mux : public bsp::velmo::VelmoListener {
 public:
  explicit Mux(CGPSPollDriver* driver) : d_(driver) {}
  void OnReply(const bsp::velmo::ReplyRecord& reply) override;
  void OnCallback(const bsp::velmo::VelmoCallbackMessage& message, const uint8_t* payload) override;

 private:
  // `DrvState` becomes `drv` (0 keeps it), the channel ready; unless ok and not final the waiter
  // gets 0 or 22.
  void CompleteRequest(uint32_t waiter, bool ok, bool final, DWORD drv);
  void Handle(const bsp::velmo::ReplyRecord& reply);
  void OnCommand(uint32_t waiter, const ResponseCommand& r);
  void OnEvent(uint32_t event_class, const EventHeader& head, const uint8_t* data, size_t length);
  CGPSPollDriver* d_;
};

// The channel becomes ready in every case, also when an accepted command still awaits its events,
// so that another request, such as the end of the session, can go out meanwhile.
void CGPSPollDriver::Mux::CompleteRequest(uint32_t waiter, bool ok, bool final, DWORD drv) {
  if (drv != 0) d_->state_.SetDrv(drv);
  d_->state_.MakeReady();
  if (ok && !final) return;
  d_->waiters_.Signal(waiter, ok ? 0 : kErrBadCommand);
}

void CGPSPollDriver::Mux::OnReply(const bsp::velmo::ReplyRecord& reply) {
  std::lock_guard guard(d_->mux_lock_);
  Handle(reply);
  // If Handle itself sent a follow-up that is still pending, the parked events wait for its
  // answer.
  if (d_->state_.Cmd() == kCmdSentPending || d_->parked_.empty()) return;
  std::vector<ParkedEvent> parked;
  // Emptied before the replay, which runs in order of arrival. The parked classes queue no
  // callbacks, so nothing has to be run here after the lock is released.
  parked.swap(d_->parked_);
  for (const ParkedEvent& e : parked) OnEvent(e.event_class, e.head, e.data.data(), e.data.size());
}

void CGPSPollDriver::Mux::Handle(const bsp::velmo::ReplyRecord& reply) {
  const uint32_t request = reply.request_id;
  // The waiter id that SendWith passed with the request comes back here and tells whom to wake.
  const uint32_t waiter = reply.server_word;
  const DWORD drv = d_->state_.Drv();
  // Once stopping, only the answers to start and stop count; others are dropped without waking
  // their waiter.
  if ((drv == kDrvStopping || drv == kDrvStopped) && request != kReqStart && request != kReqDeinit)
    return;
  if (reply.raw.status != 1 || !reply.region.mapped()) {
    CompleteRequest(waiter, false, true, 0);
    return;
  }
  const uint8_t* region = reply.region.view();
  switch (Load32(region)) {
    case kRespDriver: {
      const uint32_t status = Load32(region + 4);
      // Starting is a chain under one waiter: start, then capabilities, then the event
      // registration. StartDriver's single wait ends with the last step or the first failure.
      if (request == kReqStart) {
        if (status != 1) return CompleteRequest(waiter, false, true, 0);
        d_->state_.SetDrv(kDrvStarted);
        // Ready comes before the next send; afterwards it would wipe out the sent mark. mux_lock_
        // is already held and SendWith takes it again, so it has to be recursive.
        d_->state_.MakeReady();
        Log("GPS: >>GPS Get Capabilities Request = %s\r\n", "sent");
        if (d_->SendWith(waiter, kReqCapabilities, nullptr, 0) != 0) d_->waiters_.Signal(waiter, kErrBadCommand);
      } else if (request == kReqCapabilities) {
        if (status != 1) return CompleteRequest(waiter, false, true, 0);
        d_->state_.MakeReady();
        Log("GPS: Register for All Events = %s\r\n", "sent");
        const bool sent = d_->state_.ValidateState(kDrvStarted, true) &&
                          d_->state_.SendCheck(d_->client_->RegisterCallbackId(kEventMask), "Register for All Events");
        // A registration reported as pending counts as a failure; only one that is done at once
        // makes the driver ready.
        if (sent && d_->state_.Cmd() == kCmdSent) {
          CompleteRequest(waiter, true, true, kDrvReady);
        } else {
          CompleteRequest(waiter, false, true, 0);
        }
      } else if (request == kReqDeinit) {
        CompleteRequest(waiter, status == 1, true, status == 1 ? kDrvStopped : 0);
      } else {
        CompleteRequest(waiter, false, true, 0);
      }
      return;
    }
    case kRespCommand: {
      ResponseCommand r;
      std::memcpy(&r, region, sizeof r);
      OnCommand(waiter, r);
      return;
    }
    case kRespControl: {
      ResponseControl r;
      std::memcpy(&r, region, sizeof r);
      bool ok = false;
      switch (r.control_type) {
        case kCtlMib:
          ok = r.error == 0;
          // Kept before the waiter is woken, because Mib reads it right after its wait.
          if (ok) d_->mib_answer_ = r.sub_kind;
          break;
        case kCtlEndSession: case kCtlType2: case kCtl128: case kCtl256: case kCtl512: case kCtl1024: case kCtl2048:
          ok = r.error == 0;
          break;
        case kCtlSubKind:
          ok = KnownSubKind(r.sub_kind);
          break;
        default:
          break;
      }
      // drv is the state from the start of Handle: a driver at or above ready goes back to ready,
      // one below keeps its state, since 0 changes nothing.
      CompleteRequest(waiter, ok, true, drv >= kDrvReady ? kDrvReady : 0);
      return;
    }
    default:
      CompleteRequest(waiter, false, true, 0);
  }
}

void CGPSPollDriver::Mux::OnCommand(uint32_t waiter, const ResponseCommand& r) {
  const CommandRecord& c = r.command;
  auto accept = [&] {
    // From here on the waiter sleeps until an event matches these masks or the wait is released.
    d_->commands_.Append(PendingCommand{c.command_class, c.mask1, c.mask2, waiter});
    CompleteRequest(waiter, true, false, 0);
  };
  switch (c.command_class) {
    case kEvPosition:
      if (r.error != 0) {
        // The failure travels in the report; the waiter gets 0, so GetPosition returns 0 and its
        // caller has to look at the report.
        if (d_->report_ != nullptr) FailReport(d_->report_, MapTableB(r.error));
        CompleteRequest(waiter, true, true, kDrvReady);
      } else if (c.mask1 & 1) {
        accept();
      } else {
        CompleteRequest(waiter, false, true, kDrvReady);
      }
      return;
    case kEvSession:
    case kEvMode: {
      // A session needs bit 0 of mask1, a mode exactly one known bit. Otherwise the error is
      // mapped, and one that maps to 0 still counts as success.
      const bool ok = c.command_class == kEvSession ? (r.error == 0 && (c.mask1 & 1) != 0)
                                                    : (r.error == 0 && KnownSubKind(c.mask1));
      if (ok) return accept();
      const uint32_t mapped = c.command_class == kEvSession ? MapTableB(r.error) : MapTableA(r.error);
      CompleteRequest(waiter, mapped == 0, true, kDrvReady);
      return;
    }
    default:
      CompleteRequest(waiter, true, true, kDrvReady);
  }
}

void CGPSPollDriver::Mux::OnCallback(const bsp::velmo::VelmoCallbackMessage& message,
                                     const uint8_t* payload) {
  if (payload == nullptr) return;
  EventHeader head;
  std::memcpy(&head, payload, sizeof head);
  std::vector<DeferredCallback> calls;
  {
    std::lock_guard guard(d_->mux_lock_);
    // The engine answers a command before it sends the command's events, but the two come on
    // different reader threads: an event that overtook the answer listing its command waits
    // for that answer.
    const uint32_t c = message.callback_id;
    // An abort is looked up under the position class, whose command it ends.
    if ((c == kEvPosition || c == kEvSession || c == kEvMode || c == kEvAbort) &&
        d_->state_.Cmd() == kCmdSentPending &&
        d_->commands_.Find(c == kEvAbort ? kEvPosition : c, 0xFFFFFFFFu, head.mask) == nullptr) {
      // The payload is copied because the replay happens after this call has returned. Beyond
      // kParkedMax parked events, further ones are dropped.
      if (d_->parked_.size() < kParkedMax)
        d_->parked_.push_back(ParkedEvent{c, head, std::vector<uint8_t>(payload + sizeof head, payload + kRegionBytes)});
      return;
    }
    const DWORD drv = d_->state_.Drv();
    if (drv == kDrvStopping || drv == kDrvStopped) return;
    OnEvent(message.callback_id, head, payload + sizeof head, kEventDataMax);
    calls.swap(d_->deferred_);
  }
  // The worker's callbacks take the driver lock, which callers hold before the mux lock.
  d_->RunCallbacks(std::move(calls));
}

// Runs with mux_lock_ held, for fresh and parked events alike. An event whose command is not
// pending is ignored for the position, session, mode and abort classes; the other classes go to
// the registered callbacks.
void CGPSPollDriver::Mux::OnEvent(uint32_t event_class, const EventHeader& head, const uint8_t* data,
                                  size_t length) {
  const uint32_t sub = head.sub_event;
  switch (event_class) {
    case kEvPosition: {
      const PendingCommand* c = d_->commands_.Find(kEvPosition, 0xFFFFFFFFu, head.mask);
      if (c == nullptr) return;
      const uint32_t waiter = c->waiter;
      if (sub == 1) {
        // The report ends the wait, but the command stays pending until sub 2. If GetPosition
        // comes in between, it sets kDrvNextFixWanted, and sub 2 sends the next request instead of
        // going back to ready.
        if (d_->state_.Drv() == kDrvPositionRequested && d_->report_ != nullptr) {
          FillReport(data, length, d_->report_);
          d_->state_.SetDrv(kDrvReportIn);
        } else {
          if (d_->report_ != nullptr) FailReport(d_->report_, 31);
          d_->state_.SetDrv(kDrvReady);
        }
        d_->waiters_.Signal(waiter, 0);
      } else if (sub == 2) {
        d_->commands_.Remove(c);
        if (d_->state_.Drv() == kDrvNextFixWanted) {
          d_->RequestNextFix();
        } else {
          d_->state_.SetDrv(kDrvReady);
          d_->waiters_.Signal(waiter, 0);
        }
      }
      return;
    }
    case kEvSession: {
      const PendingCommand* c = d_->commands_.Find(kEvSession, 0xFFFFFFFFu, head.mask);
      if (c == nullptr || sub != 1) return;
      const uint32_t waiter = c->waiter;
      d_->state_.SetDrv(kDrvStopping);
      d_->state_.MakeReady();
      d_->commands_.Remove(c);
      Log("GPS: DeInit Driver Request = %s\r\n", "sent");
      // During DeInitDriver the busy mark lets the same waiter go on to the stop request, whose
      // answer then signals it. Otherwise, or if that send fails, the driver returns to ready and
      // the waiter gets 0.
      if (!d_->state_.Busy() || d_->SendWith(waiter, kReqDeinit, nullptr, 0) != 0) {
        d_->state_.SetDrv(kDrvReady);
        d_->waiters_.Signal(waiter, 0);
      }
      return;
    }
    case kEvMode: {
      const PendingCommand* c = d_->commands_.Find(kEvMode, 0xFFFFFFFFu, head.mask);
      if (c == nullptr) return;
      if (head.mask == 4 && sub == 1) d_->fix_mode_word_ = Load32(data) == 3 ? 1 : 0;
      const uint32_t waiter = c->waiter;
      d_->commands_.Remove(c);
      d_->waiters_.Signal(waiter, kErrBadCommand);
      return;
    }
    case kEvLink: {
      uint8_t out[28];
      if (ConvertLink(data, length, out)) d_->Callback(10, out, sizeof out);
      return;
    }
    case kEvEngineState: {
      if (sub == 1) {
        uint8_t out[kEngineStateOutBytes];
        if (ConvertEngineState(data, length, out)) d_->Callback(11, out, sizeof out);
      } else if (sub == 2) {
        uint8_t out[kEngineState2OutBytes];
        if (ConvertEngineState2(data, length, out)) d_->Callback(11, out, sizeof out);
      } else if (KnownSubKind(sub)) {
        // The remaining kinds pass no event data on: the record is zero except for the kind in its
        // first word, so kind 4 gives a first word of 4.
        uint8_t out[kEngineStateOutBytes] = {};
        Store32(out, sub);
        d_->Callback(11, out, sizeof out);
      }
      return;
    }
    case kEvStatus:
      if (sub == 1 || sub == 2) {
        const uint32_t words[3] = {sub, sub, head.mask};
        d_->Callback(12, words, sizeof words);
      }
      return;
    case kEvAbort: {
      const PendingCommand* c = d_->commands_.Find(kEvPosition, 0xFFFFFFFFu, head.mask);
      if (c == nullptr || (sub != 1 && sub != 2)) return;
      if (d_->report_ != nullptr) FailReport(d_->report_, sub == 1 ? 0x20000000u : 1235u);
      const uint32_t waiter = c->waiter;
      d_->commands_.Remove(c);
      d_->state_.SetDrv(kDrvReady);
      d_->waiters_.Signal(waiter, 0);
      return;
    }
    case kEvNetwork:
      if (sub == 1 || sub == 2) {
        const uint32_t code = sub == 1 ? 1231 : 1246;
        d_->Callback(13, &code, sizeof code);
      }
      return;
    case kEvSatellite:
      if (sub == 1) {
        SatelliteOut out;
        if (ConvertSatellites(data, length, &out)) d_->Callback(15, &out, sizeof out);
      }
      return;
    case kEvAssist1: case kEvAssist2: case kEvAssist3: case kEvAssist4: {
      uint8_t out[kAssistanceOutBytes];
      size_t size = 0;
      if (!ConvertAssistance(sub, data, length, out, &size)) return;
      d_->Callback(sub == 4 ? 27 : sub == 8 ? 24 : 23, out, static_cast<DWORD>(size));
      return;
    }
    default:
      return;
  }
}

// ---- the driver ---------------------------------------------------------------------------------

CGPSPollDriver::CGPSPollDriver(HKEY driver_key)
    : controller_(std::make_unique<bsp::velmo::VelmoController>()),
      mux_(std::make_unique<Mux>(this)),
      client_(std::make_unique<bsp::velmo::VelmoClient>(kProgram, mux_.get())) {
  // Only a client that the controller accepted counts as connected, and only then does the
  // destructor remove it.
  if (controller_->AddClient(client_.get()) == bsp::velmo::VELMO_STATUS_DONE) {
    state_.SetDrv(kDrvConnected);
    connected_ = true;
  }
  Configure(driver_key);
}

CGPSPollDriver::~CGPSPollDriver() {
  if (connected_) controller_->RemoveClient(client_.get());
  // The controller is destroyed while client_ and mux_ still exist.
  controller_.reset();
}

void CGPSPollDriver::Configure(HKEY driver_key) {
  CGPSDriverBase::Configure(driver_key);
  settings_.Configure(driver_key);
  initialized_ = true;
}

size_t CGPSPollDriver::PendingCommands() {
  std::lock_guard guard(mux_lock_);
  return commands_.Size();
}

void CGPSPollDriver::Callback(DWORD code, const void* record, DWORD size) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  // Queued as a copy, since the record often lies on the caller's stack. It runs when OnCallback
  // has left mux_lock_.
  deferred_.push_back(DeferredCallback{code, std::vector<uint8_t>(bytes, bytes + size)});
}

void CGPSPollDriver::RunCallbacks(std::vector<DeferredCallback> calls) {
  for (const auto& call : calls) {
    const int slot = CallbackSlot(call.code);
    if (slot < 0 || callbacks_[slot].callback == nullptr) continue;
    callbacks_[slot].callback(callbacks_[slot].context, call.code, call.record.data(),
                              static_cast<DWORD>(call.record.size()));
  }
}

// Arguments and send stay under one lock, so two threads cannot mix their arguments. The driver
// state is not checked here; that is up to the caller.
uint32_t CGPSPollDriver::SendWith(uint32_t waiter, uint32_t request, const void* payload, uint32_t length) {
  std::lock_guard guard(mux_lock_);
  client_->PrepareArgs(request, payload, length, waiter);
  return state_.SendCheck(client_->SendRequest(request), "request") ? 0 : kErrBadCommand;
}

// Check, waiter and send form one step under mux_lock_, which the listener needs too, so no answer
// is handled before the command state is set. The wait comes after the release, or the answer
// could not get in. Any error becomes kErrBadCommand.
DWORD CGPSPollDriver::SendAndWait(DWORD drv_wanted, bool at_least, uint32_t request, const void* payload,
                                  uint32_t length) {
  uint32_t waiter;
  {
    std::lock_guard guard(mux_lock_);
    if (!state_.ValidateState(drv_wanted, at_least)) return kErrBadCommand;
    waiter = waiters_.Create(false, false, kWaitDriver);
    if (waiter == 0) return kErrBadCommand;
    if (SendWith(waiter, request, payload, length) != 0) {
      // Nothing was sent: no answer will come for this waiter.
      waiters_.Remove(waiter);
      return kErrBadCommand;
    }
  }
  return waiters_.Wait(waiter) == 0 ? 0 : kErrBadCommand;
}

DWORD CGPSPollDriver::StartDriver() {
  {
    std::lock_guard guard(mux_lock_);
    const DWORD drv = state_.Drv();
    const bool allowed = (drv == kDrvConnected && connected_) || drv == kDrvStopped || drv == kDrvStopping ||
                         drv == kDrvZero;
    if (!allowed || state_.Cmd() != kCmdReady) return kErrBadCommand;
  }
  Log("GPS: Start Driver Request = %s\r\n", "sent");
  return SendAndWait(state_.Drv(), false, kReqStart, nullptr, 0);
}

engine::LocationRecord CGPSPollDriver::BuildLocationRecord() const {
  LocationRecord r{};
  r.seven = 7;
  r.one = 1;
  r.operation_mode = MapOperationMode(params_.operation_mode);
  r.number_of_fixes = params_.number_of_fixes;
  r.time_between_fixes = params_.time_between_fixes;
  r.server_present = params_.server_present;
  r.server_address = params_.server_address;
  r.server_port = params_.server_port;
  r.accuracy = params_.accuracy;
  r.performance = params_.performance;
  r.security_id = params_.security_id;
  r.security_length = std::min<BYTE>(params_.security_length, kSecurityMax);
  std::memcpy(r.security_data, params_.security_data, r.security_length);
  return r;
}

// caller_lock, if given, is held once on entry and on every return, and is free during the wait. A
// return of 0 says that the wait ended normally, not that a fix exists: an abort and
// ReleasePosition give 0 as well.
DWORD CGPSPollDriver::GetPosition(EnginePositionReport* report, std::recursive_mutex* caller_lock) {
  Log("GPS: +++[GetPosition] IN\r\n");
  uint32_t waiter = 0;
  {
    std::lock_guard guard(mux_lock_);
    if (!state_.ValidateState(kDrvReady, true)) {
      Log("GPS: ---[GetPosition] OUT\r\n");
      return kErrBadCommand;
    }
    report_ = report;
    if (state_.Drv() == kDrvReportIn) {
      // The last report is in but its command has not ended: nothing is sent now, and the end
      // event makes OnEvent call RequestNextFix for this waiter.
      state_.SetDrv(kDrvNextFixWanted);
      waiter = waiters_.Create(false, false, kWaitNextFix);
    } else {
      waiter = waiters_.Create(false, false, kWaitPosition);
      const LocationRecord record = BuildLocationRecord();
      if (waiter == 0 || SendWith(waiter, kReqGetLocationInfo, &record, sizeof record) != 0) {
        waiters_.Remove(waiter);
        Log("GPS: ---[GetPosition] OUT\r\n");
        return kErrBadCommand;
      }
      state_.SetDrv(kDrvPositionRequested);
    }
  }
  if (waiter == 0) return kErrBadCommand;
  // Released and later retaken with mux_lock_ free, which keeps the order: driver lock first, then
  // mux lock.
  if (caller_lock != nullptr) caller_lock->unlock();
  const DWORD result = waiters_.Wait(waiter);
  {
    // A late answer or event (an abort after a release) must not write into a record its
    // caller no longer waits on.
    std::lock_guard guard(mux_lock_);
    if (report_ == report) report_ = nullptr;
  }
  if (caller_lock != nullptr) caller_lock->lock();
  Log("GPS: ---[GetPosition] OUT\r\n");
  return result == 0 ? 0 : kErrBadCommand;
}

// Called from OnEvent with mux_lock_ held, after GetPosition left a next-fix waiter. That waiter
// gets the new request, and if the send fails it is woken with the error instead of sleeping on.
DWORD CGPSPollDriver::RequestNextFix() {
  std::lock_guard guard(mux_lock_);
  const uint32_t waiter = waiters_.MarkFirstUnmarked(kWaitNextFix);
  if (waiter == 0) return kErrBadCommand;
  const LocationRecord record = BuildLocationRecord();
  state_.MakeReady();
  const uint32_t sent = SendWith(waiter, kReqGetLocationInfo, &record, sizeof record);
  if (sent != 0) {
    state_.SetDrv(kDrvReady);
    waiters_.Signal(waiter, kErrBadCommand);
    return sent;
  }
  state_.SetDrv(kDrvPositionRequested);
  return 0;
}

// Ends the wait of GetPosition without telling the engine. The driver state stays, so a following
// CancelGetPosition still sees an open request and ends the session.
void CGPSPollDriver::ReleasePosition() {
  std::lock_guard guard(mux_lock_);
  uint32_t waiter = waiters_.FindKind(kWaitPosition);
  if (waiter == 0) waiter = waiters_.FindKind(kWaitNextFix);
  if (waiter == 0) return;
  Log("GPS: [CGPSPollDriver::ReleasePosition] SIGNAL NOW(context=0x%x\r\n", waiter);
  waiters_.Signal(waiter, 0);
  // With its command gone, a later event of the abandoned request finds no match.
  commands_.RemoveClass(kEvPosition);
}

DWORD CGPSPollDriver::EngineControl(uint32_t type, const void* payload, uint16_t length, DWORD drv_wanted) {
  std::vector<uint8_t> block(sizeof(ControlBlock) + length);
  // The payload follows the header directly, and the last field holds its offset, or 0 when there
  // is none.
  ControlBlock head{type, length, 0, static_cast<uint32_t>(length ? sizeof(ControlBlock) : 0)};
  std::memcpy(block.data(), &head, sizeof head);
  if (length != 0) std::memcpy(block.data() + sizeof head, payload, length);
  return SendAndWait(drv_wanted, true, kReqControl, block.data(), static_cast<uint32_t>(block.size()));
}

DWORD CGPSPollDriver::CancelGetPosition() {
  DWORD drv;
  {
    std::lock_guard guard(mux_lock_);
    // Forces the channel ready, since a request whose answer is still out would make ValidateState
    // refuse the end of the session.
    state_.MakeReady();
    drv = state_.Drv();
  }
  if (drv >= kDrvPositionRequested) {
    const uint32_t one = 1;
    return EngineControl(kCtlEndSession, &one, 4, kDrvPositionRequested);
  }
  return drv == kDrvReady ? 0 : kErrBadCommand;
}

void CGPSPollDriver::DeInitDriver() {
  {
    std::lock_guard guard(mux_lock_);
    state_.MakeReady();
    state_.SetBusy(true);
  }
  if (state_.Drv() >= kDrvPositionRequested) {
    ReleasePosition();
    const uint32_t one = 1;
    EngineControl(kCtlEndSession, &one, 4, kDrvPositionRequested);
  }
  // An engine that ends the session without stopping leaves the driver ready: stop it too.
  if (state_.Drv() == kDrvReady) {
    Log("GPS: DeInit Driver Request = %s\r\n", "sent");
    SendAndWait(kDrvReady, false, kReqDeinit, nullptr, 0);
  }
  state_.SetBusy(false);
}

DWORD CGPSPollDriver::Mib(uint32_t item, uint32_t value, uint32_t* answer) {
  MibRequest m{};
  m.one = 1;
  m.item_size = 16;
  m.count = 1;
  m.item_offset = offsetof(MibRequest, item);
  m.item = MibItem{1, 4, item, static_cast<uint32_t>(offsetof(MibRequest, data))};
  m.data = value;
  const DWORD result = SendAndWait(kDrvStarted, true, kReqMib, &m, sizeof m);
  if (result == 0 && answer != nullptr) *answer = mib_answer_;
  return result;
}

// Nothing is written to the engine: all bytes are reported as written, and a $PSRF101 or $PSRF104
// sentence just sets the reset mode that the poll cycle takes up.
DWORD CGPSPollDriver::WriteData(const void* bytes, DWORD size, DWORD* written) {
  if (written != nullptr) *written = size;
  if (bytes == nullptr) return 0;
  std::string_view text(static_cast<const char*>(bytes), size);
  if (text.substr(0, 2) == "\r\n") text.remove_prefix(2);
  if ((text.substr(0, 8) == "$PSRF101" || text.substr(0, 8) == "$PSRF104") && size >= 6) {
    // Counted from the end, the last field sits before the checksum: in a sentence ending in 4*10
    // plus CR and LF, the sixth character from the end is 4, which sets mode 4. A character not
    // listed below keeps the current mode.
    const char field = static_cast<const char*>(bytes)[size - 6];
    DWORD mode = g_dwResetFixMode;
    if (field == '1') mode = 3;
    else if (field == '2' || field == '3') mode = 5;
    else if (field == '4' || field == '8') mode = 4;
    g_dwResetFixMode = mode;
    Log("GPS: [CGPSPollDriverBase::WriteData] Reset mode = %u\r\n", mode);
  }
  return 0;
}

// Takes no lock, so the NMEA thread can block here. Each failure is reported as error 55; zero
// bytes read is a success, which that thread treats as no data.
BOOL CGPSPollDriver::ReadData(void* buffer, DWORD size, DWORD* read) {
  if (read != nullptr) *read = 0;
  if (smd_port_ == nullptr) {
    Log("GPS: [CGPSPollDriverBase::ReadData] ERROR: ZYLGPS.hSMDPort is NULL.\r\n");
    SetLastError(55);
    return FALSE;
  }
  DWORD got = 0;
  if (!ReadFile(smd_port_, buffer, size, &got, nullptr)) {
    Log("GPS: [CGPSPollDriverBase::ReadData] ERROR: ReadData Failed!! GLE = 0x%08x\r\n", GetLastError());
    SetLastError(55);
    return FALSE;
  }
  if (read != nullptr) *read = got;
  return TRUE;
}

// Codes 3, 5, 6, 7 and 9 just store values for the next position request; 1, 4, 8, 20 to 22, 25
// and 26 wait for the engine; 2 and 28 to 41 use the registry; the rest register callbacks. A
// refused buffer size returns FALSE before anything is changed.
BOOL CGPSPollDriver::Control(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                             DWORD* returned) {
  auto ret = [&](DWORD n) {
    if (returned != nullptr) *returned = n;
  };
  auto out_word = [&](DWORD v) -> BOOL {
    if (out == nullptr || out_size != 4) return FALSE;
    Store32(out, v);
    ret(4);
    return TRUE;
  };
  const auto* bytes = static_cast<const uint8_t*>(in);
  switch (code) {
    case 1: {
      if (out == nullptr || out_size < 4) return FALSE;
      uint32_t value = 0;
      if (Mib(4, 0, &value) != 0) return FALSE;
      Store32(out, value);
      ret(4);
      return TRUE;
    }
    case 2:
      return out_word(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, CurrentDriverKey(), u"PollInterval", 1000));
    case 3: {
      if (bytes == nullptr || in_size != 652) return FALSE;
      const uint32_t flags = Load32(bytes + 4);
      uint16_t port;
      std::memcpy(&port, bytes + 10, 2);
      const uint32_t address = Load32(bytes + 12);
      // Flags 0, or bit 0 with a zero address, mean no server. Flags without bit 0, such as 2,
      // leave the stored server as it is and still return TRUE.
      if (flags == 0 || ((flags & 1) && address == 0)) {
        params_.server_present = 0;
        params_.server_address = 0;
        params_.server_port = 4911;
      } else if (flags & 1) {
        params_.server_present = 1;
        // Network order in the block, host order in params_: the bytes 1, 2, 3, 4 load as
        // 0x04030201 and become 0x01020304. The port is taken as it stands.
        params_.server_address = __builtin_bswap32(address);
        params_.server_port = port;
      }
      return TRUE;
    }
    case 4: {
      if (bytes == nullptr || in_size < 4) return FALSE;
      const uint32_t word = Load32(bytes);
      if (Mib(2, word == 1 ? 3 : 0, nullptr) != 0) return FALSE;
      RunCallbacks({DeferredCallback{14, std::vector<uint8_t>(bytes, bytes + 4)}});
      return TRUE;
    }
    case 5:
      if (bytes == nullptr || in_size != 4) return FALSE;
      params_.operation_mode = Load32(bytes);
      return TRUE;
    case 6:
      if (bytes == nullptr || in_size != 8) return FALSE;
      params_.number_of_fixes = Load32(bytes);
      params_.time_between_fixes = Load32(bytes + 4);
      return TRUE;
    case 7:
      if (bytes == nullptr || in_size != 8) return FALSE;
      params_.accuracy = Load32(bytes);
      // The field is one byte, so larger values are cut to 255; a plain cast would turn 300 into
      // 44.
      params_.performance = static_cast<BYTE>(std::min<uint32_t>(Load32(bytes + 4), 255));
      return TRUE;
    case 8: {
      if (bytes == nullptr || in_size != kType2RecordBytes) return FALSE;
      uint8_t record[kType2RecordBytes] = {};
      ConvertType2(bytes, record);
      return EngineControl(kCtlType2, record, sizeof record, kDrvReady) == 0;
    }
    case 9:
      // A length beyond the 20-byte field would overflow it.
      if (bytes == nullptr || in_size != 22 || bytes[1] > kSecurityMax) return FALSE;
      params_.security_id = bytes[0];
      params_.security_length = bytes[1];
      std::memset(params_.security_data, 0, sizeof params_.security_data);
      std::memcpy(params_.security_data, bytes + 2, bytes[1]);
      return TRUE;
    case 10: case 11: case 12: case 13: case 14: case 15: case 23: case 24: case 27: {
      if (bytes == nullptr || in_size != sizeof(EngineCallbackRegistration)) return FALSE;
      EngineCallbackRegistration r;
      std::memcpy(&r, bytes, sizeof r);
      // A null callback is stored too and so clears the slot, and the call returns FALSE. The case
      // labels are the nine codes of the table, so the slot is never -1.
      callbacks_[CallbackSlot(code)] = r;
      return r.callback != nullptr;
    }
    case 20: {
      if (bytes == nullptr || in_size != 12) return FALSE;
      uint8_t p[16] = {};
      // Copied field by field into a zeroed block, so bytes 10 and 11 of the caller's record do
      // not reach the engine; codes 21 and 22 leave out bytes in the same way.
      std::memcpy(p, bytes, 8);
      p[8] = bytes[8];
      p[9] = bytes[9];
      Store32(p + 12, 1);
      return EngineControl(kCtl128, p, sizeof p, kDrvReady) == 0;
    }
    case 21: {
      if (bytes == nullptr || in_size != 8) return FALSE;
      uint8_t p[8] = {};
      p[0] = bytes[0];
      std::memcpy(p + 4, bytes + 4, 4);
      return EngineControl(kCtl512, p, sizeof p, kDrvReady) == 0;
    }
    case 22: {
      if (bytes == nullptr || in_size != 24) return FALSE;
      uint8_t p[16] = {};
      std::memcpy(p, bytes, 12);
      p[12] = bytes[12];
      p[13] = bytes[13];
      return EngineControl(kCtl2048, p, sizeof p, kDrvReady) == 0;
    }
    case 25:
      return EngineControl(kCtl256, nullptr, 0, kDrvReady) == 0;
    case 26:
      return EngineControl(kCtl1024, nullptr, 0, kDrvReady) == 0;
    case 28: return out_word(ReadSuplDword(u"EnableAGPS"));
    case 29: return out_word(ReadSuplDword(u"GPSMode"));
    case 30: return out_word(ReadSuplDword(u"NumberFixes"));
    case 31: return out_word(ReadSuplDword(u"TimeBetweenFixes"));
    case 32: return out_word(ReadSuplDword(u"QoSAccuracy"));
    case 33: return out_word(ReadSuplDword(u"QosPerformance"));
    case 34: {
      if (out == nullptr || out_size != 4) return FALSE;
      const auto ip = ReadSuplString(u"ServerIP");
      uint32_t address = 0;
      if (!ip || !ParseDotted(*ip, &address)) {
        Store32(out, 0);
        ret(0);
        return FALSE;
      }
      Store32(out, address);
      // The count is the length of the text, not the four bytes written; on failure it is 0 and
      // the address is cleared.
      ret(static_cast<DWORD>(ip->size()));
      return TRUE;
    }
    case 35: {
      // The text is read within the caller's buffer up to its terminator; more than 23
      // characters (the stored field) are refused.
      if (bytes == nullptr || in_size == 0) return FALSE;
      const size_t limit = std::min<size_t>(in_size, kServerIpMax + 1);
      size_t n = 0;
      while (n < limit && bytes[n] != 0) ++n;
      if (n == limit) return FALSE;
      std::u16string text(bytes, bytes + n);
      if (WriteServerIp(text) != ERROR_SUCCESS) return FALSE;
      ret(static_cast<DWORD>(n));
      return TRUE;
    }
    case 36: {
      if (out == nullptr || out_size != 4) return FALSE;
      const auto url = ReadSuplString(u"ServerURL");
      if (!url) {
        std::memset(out, 0, 2);
        ret(0);
        return FALSE;
      }
      // At most two UTF-16 units fit, while the count gives the whole length; a caller can tell
      // from it that the URL was cut.
      std::memcpy(out, url->data(), std::min<size_t>(url->size() * 2, out_size));
      ret(static_cast<DWORD>(url->size()));
      return TRUE;
    }
    case 37: {
      if (out == nullptr || out_size != 4) return FALSE;
      const uint16_t port = static_cast<uint16_t>(ReadSuplDword(u"ServerPort"));
      std::memcpy(out, &port, 2);
      ret(4);
      return TRUE;
    }
    case 38:
    case 39: {
      if (out == nullptr || out_size != 4) return FALSE;
      DWORD v = ReadSuplDword(code == 38 ? u"SecurityDataID" : u"SecurityDataLen");
      // Cut to the 20 that code 9 accepts: a registry value of 40 becomes 20.
      if (code == 39) v = std::min<DWORD>(v, kSecurityMax);
      static_cast<uint8_t*>(out)[0] = static_cast<uint8_t>(v);
      ret(4);
      return TRUE;
    }
    case 40: {
      if (out == nullptr || out_size != 4) return FALSE;
      auto* o = static_cast<uint8_t*>(out);
      const auto hex = ReadSuplString(u"SecurityData");
      ret(4);
      if (!hex) return FALSE;
      // At most 20 digits count, and an odd number gets a 0 at the end: abc packs as 0xAB, 0xC0.
      // With four bytes to fill, 1a2b3c puts 0x1A and 0x2B at 2 and 3 and stops there.
      std::u16string digits = hex->substr(0, kSecurityMax);
      if (digits.size() % 2) digits.push_back(u'0');
      auto value = [](char16_t c) -> uint8_t {
        if (c >= u'0' && c <= u'9') return static_cast<uint8_t>(c - u'0');
        if (c >= u'a' && c <= u'f') return static_cast<uint8_t>(c - u'a' + 10);
        return 0;
      };
      // The packed bytes from the third byte on, as far as the caller's four bytes reach.
      for (size_t i = 0; i + 1 < digits.size() && 2 + i / 2 < out_size; i += 2)
        o[2 + i / 2] = static_cast<uint8_t>(value(digits[i]) << 4 | value(digits[i + 1]));
      return TRUE;
    }
    case 41: return out_word(ReadSuplDword(u"EnableReAiding"));
    default:
      return FALSE;
  }
}

}  // namespace gps::fixmux
