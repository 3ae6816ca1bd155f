/*
 * Runs SIP transactions: it matches messages to stored transactions and moves these through a
 * table-driven state machine. A message becomes a TxnEvent with a key; sendInTxn or receiveInTxn
 * finds or creates the transaction, and an Engine lets the table pick the handler, whose state
 * change may send text, start a timer or end the transaction. Expiries return through
 * uak_fn_uaTxnTimerExpiry, which resends or ends it. Transactions live in one process-wide table
 * or behind the adapter's hooks, so the table must be initialised or a lookup hook set before
 * messages can be matched.
 */
#include "ims/sip_toolkit/transaction.h"

#include "ims/sip_toolkit/call_object.h"
#include "ims/sip_toolkit/src/txn_store_ops.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

#include "ims/sip/codec.h"
#include "ims/sip/fields.h"
#include "ims/sip_toolkit/hooks.h"
#include "ims/sip_toolkit/receive.h"
#include "platform/fsm/state_machine.h"

namespace sip {
namespace {

// ---- keys ----

bool equalNoCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

const SipCommonHeader* first(const SipMessage* m, std::uint32_t type) {
  const SipHeaderSlot& s = m->slots[type];
  return s.empty() ? nullptr : s[0].get();
}

std::string tagOf(const SipCommonHeader* b) {
  std::string_view v;
  Error e = kErrNone;
  return b && sip_getTagFromCommonHdr(b, &v, &e) ? std::string(v) : std::string();
}

std::string branchOf(const SipCommonHeader* via) {
  if (!via) return {};
  for (const auto& p : via->params) {
    if (p && equalNoCase(p->name, "branch") && !p->values.empty()) return p->values[0];
  }
  return {};
}

bool isResponse(const SipMessage* m) { return m->kind == SipMessageResponse; }

std::uint32_t statusOf(const SipMessage* m) { return isResponse(m) && m->startLine ? m->startLine->number : 0; }

// A provisional response is reliable when it has an RSeq header and a code from 101 to 199; a 100
// never is.
bool isRpr(const SipMessage* m) {
  std::uint32_t code = statusOf(m);
  return isResponse(m) && code >= 101 && code <= 199 && first(m, SipHdrTypeRSeq) != nullptr;
}

// Gives the role this side plays. Requests it sends and responses it receives belong to the client
// side, so a received 200 is client and a sent 200 is server. ACK shares the INVITE kinds because
// it has to find the INVITE's transaction.
std::uint32_t kindOf(std::string_view method, bool response, bool sent) {
  bool invite = method == "INVITE" || method == "ACK";
  bool client = response ? !sent : sent;
  if (client) return invite ? kTxnInviteClient : kTxnNonInviteClient;
  return invite ? kTxnInviteServer : kTxnNonInviteServer;
}

// ---- store ----

std::uint32_t hashKey(const Ref<Uak_st_txnKey>& k) { return k ? uak_fn_uaElfHash(k->callId.c_str()) : 0; }
// Returns 0 for a match, the reverse of uak_fn_uaTxnCompareKeys. The argument order matters, since
// that function takes some flags from the probe and some from the stored key.
int compareKeys(const Ref<Uak_st_txnKey>& stored, const Ref<Uak_st_txnKey>& probe) {
  return uak_fn_uaTxnCompareKeys(stored.get(), probe.get(), nullptr) ? 0 : 1;
}

std::unique_ptr<Uak_st_txnStore>& storeSlot() {
  static std::unique_ptr<Uak_st_txnStore> store;
  return store;
}

Uak_fn_txnStoreLookup lookupHook() {
  const Uak_st_toolkitData* d = uak_toolkitData();
  return d ? d->storeLookupHook : nullptr;
}
Uak_fn_txnStoreAdd addHook() {
  const Uak_st_toolkitData* d = uak_toolkitData();
  return d ? d->storeAddHook : nullptr;
}
// Whether transactions have a store: the toolkit's own table or the adapter's hooks.
bool storeReady() { return storeSlot() || lookupHook(); }

// Looks up without removing; a null probe, an unknown key and a missing store all give an empty
// reference.
Ref<Uak_st_sipTxn> find(const Ref<Uak_st_txnKey>& probe) {
  Ref<Uak_st_sipTxn> t;
  Error e = kErrNone;
  if (!probe || !uak_fn_uaTxnStoreFetch(&t, probe, nullptr, 0, &e)) return {};
  return t;
}

bool add(const Ref<Uak_st_sipTxn>& t) {
  Error e = kErrNone;
  return uak_fn_uaTxnStoreAdd(t, nullptr, &e) == 1;
}

// Unlinks the store's entry of this very transaction (siblings may share most of a key).
void removeFromStore(const Uak_st_sipTxn* t) {
  if (Uak_fn_txnStoreLookup hook = lookupHook()) {
    Ref<Uak_st_sipTxn> gone;
    Error e = kErrNone;
    if (t->key) (void)hook(&gone, t->key.get(), nullptr, 1, &e);
    return;
  }
  Uak_st_txnStore* s = storeSlot().get();
  if (!s || s->bucketArray.empty() || !t->key) return;
  // The bucket follows from the Call-ID alone. Within it the entry is found by address, not by
  // key, so a sibling whose key would also match stays.
  auto* slot = &s->bucketArray[hashKey(t->key) % s->buckets];
  while (*slot && (*slot)->element.get() != t) slot = &(*slot)->next;
  if (!*slot) return;
  if ((*slot)->refCount > 1) {
    (*slot)->removalPending = 1;
    return;
  }
  // The entry is moved out first, so that its `next` can take its place in the chain before the
  // entry is destroyed at the end of the function.
  auto gone = std::move(*slot);
  *slot = std::move(gone->next);
  --s->entries;
}

// ---- timers ----

// What a running timer carries: its type, the transaction it belongs to and the serial of the
// start, which tells a stale expiry from the current one.
struct TimerRecord {
  std::uint32_t type = 0;
  std::uint64_t serial = 0;
  // Keeps the transaction alive until the record is deleted, even after it has left the store.
  Ref<Uak_st_sipTxn> txn;
};

// Each start takes a new serial, so an expiry of start 3 that arrives after start 4 is recognised
// as stale, even for the same timer type.
bool isCurrent(const TimerRecord& r) {
  return r.txn->timerRunning && r.txn->timerSerial == r.serial && r.txn->timerType == r.type;
}

// Stops the running timer, if there is one. `timerRunning` is cleared first, so an expiry already
// under way fails isCurrent. The record is deleted here only when the stop hands it back;
// otherwise uak_fn_uaTxnTimerExpiry takes it over and deletes it.
void cancelTimer(Uak_st_sipTxn* t) {
  if (!t->timerRunning) return;
  t->timerRunning = false;
  void* data = nullptr;
  Uak_st_error e;
  if (uak_cbk_uaStopTimer(t->timerHandle, &data, &e) && data) delete static_cast<TimerRecord*>(data);
  uak_cbk_uaFreeTimerHandle(t->timerHandle);
  t->timerHandle = 0;
}

void* appContextOf(const Uak_st_sipTxn* t) {
  return t->context && t->context->eventContext ? t->context->eventContext->appData : nullptr;
}

// A transaction has one timer at a time, so starting one cancels the previous. After a successful
// start the raw record belongs to the timer; after a failed one it is deleted, and the transaction
// is left with no timer at all.
bool startTimer(const Ref<Uak_st_sipTxn>& t, std::uint32_t type, std::uint32_t durationMs) {
  cancelTimer(t.get());
  auto rec = std::make_unique<TimerRecord>();
  rec->type = type;
  rec->serial = ++t->timerSerial;
  rec->txn = t;
  Uak_st_timerHandle handle = 0;
  Uak_st_error e;
  TimerRecord* raw = rec.release();
  if (!uak_cbk_uaStartTimer(durationMs, type, raw, appContextOf(t.get()), &uak_fn_uaTxnTimerExpiry, &handle, &e)) {
    delete raw;
    return false;
  }
  t->timerHandle = handle;
  t->timerType = type;
  t->timerRunning = true;
  return true;
}

// A retransmission timer from T1 up to `limit`.
bool startRetransmission(const Ref<Uak_st_sipTxn>& t, std::uint32_t type, std::uint32_t limit) {
  // `elapsed` counts to the end of the wait now scheduled, not the time already passed. With
  // timers[0] at 500 and a limit of 32000, the first wait is 500 and `elapsed` starts at 500; a
  // limit of 300 would cut both to 300.
  t->interval = t->timers[0];
  t->limit = limit;
  std::uint32_t first = std::min(t->interval, limit);
  t->elapsed = first;
  return startTimer(t, type, first);
}

// Maps internal timer types to the ids used in reports. In the pairs 0/1, 5/6 and 7/8 the first
// type resends and the second only waits, and both share one id.
std::uint32_t timerIdOf(std::uint32_t type) {
  switch (type) {
    case 0:
    case 1:
      return 1;
    case 4:
      return 4;
    case 5:
    case 6:
      return 6;
    case 7:
    case 8:
      return 8;
    case 9:
      return 9;
    case 10:
      return 10;
    default:
      return 11;
  }
}

// Gives the `timeoutReportMask` bit for an id from timerIdOf. The bits are packed and do not
// follow from the id's value: 8 maps to 0x10.
std::uint32_t reportBitOf(std::uint32_t id) {
  switch (id) {
    case 1:
      return 0x01;
    case 4:
      return 0x04;
    case 6:
      return 0x08;
    case 8:
      return 0x10;
    case 9:
      return 0x20;
    case 10:
      return 0x40;
    default:
      return 0x80;
  }
}

// ---- sending ----

bool isReliable(const Uak_st_sipTxn* t) { return (t->transportFlags & (kTransportStream | kTransportReliable)) != 0; }

// Sends the text the transaction holds. As load replaces that text at each send, this can repeat
// the latest message without encoding it again.
bool sendText(Uak_st_sipTxn* t) {
  Uak_st_error e;
  std::uint32_t transport = (t->transportFlags & kTransportStream) ? kSendStream : kSendDatagram;
  Uak_st_callObject* call = t->context ? t->context->callObject : nullptr;
  return uak_cbk_uaSendMsgOnNetwork(call, t->text.data(), t->text.size(), t->destination.get(), transport, &e) != 0;
}

bool sameDestination(const Uak_st_transportInfo* a, const Uak_st_transportInfo* b) {
  if (!a || !b) return a == b;
  return a->address == b->address && a->port == b->port;
}

// Bit n of the override mask replaces timer n, and a zero override keeps the default: a mask of 5
// can replace timers 0 and 2. Without a context the report mask stays as it was.
void loadTimers(Uak_st_sipTxn* t, const Uak_st_msgContext* ctx) {
  t->timers = kTxnDefaultTimers;
  if (!ctx) return;
  for (std::size_t n = 0; n < kTxnTimerCount; ++n) {
    if ((ctx->timerOverrideMask & (1u << n)) && ctx->timerOverrides[n] != 0) t->timers[n] = ctx->timerOverrides[n];
  }
  t->timeoutReportMask = ctx->timeoutReportMask;
}

// ---- the machine ----

enum class State {
  // These numbers are the `state` values kept in the transaction and are converted by plain casts,
  // so neither the order nor the unused places may change.
  k0, k1, k2, k3, k4, k5, k6, k7, k8, k9, k10, k11, k12, k13, k14, k15, k16, k17, k18, k19, k20, k21,
  kCount
};

enum class Event {
  kSendInvite,
  kSendAck,
  kSendRequest,
  kSendProvisional,
  kSendFinal,
  kSendReliableProvisional,
  kRecvProvisional,
  kRecvFinal,
  kRecvInvite,
  kRecvAck,
  kRecvRequest,
  kRecvReliableProvisional,
  kCount
};

// `Uak_st_txnEvent`: one message passing through the layer.
struct TxnEvent {
  SipMessage* msg = nullptr;
  Ref<Uak_st_txnKey> key;
  bool received = false;  // the do-not-send flag
  // Set once the text has gone out. It keeps a further state change for the same event from
  // sending twice, and tells uak_fn_uaTxnSendMessage whether it still has to send.
  bool sent = false;
  std::uint32_t status = 0;
  Ref<Uak_st_transportInfo> destination;
  std::uint32_t transportFlags = 0;
  Uak_st_msgContext* ctx = nullptr;
  std::string text;
  // Outcome.
  std::uint32_t result = kTxnRetransmission;
  Error error = kErrNone;
  bool removed = false;  // the state change ended the transaction
};

class Engine;
using Table = platform::fsm::Table<Engine, State, Event, TxnEvent&>;
using Machine = platform::fsm::StateMachine<Engine, State, Event, TxnEvent&>;

// Runs one event on one transaction: the table picks the handler, `Enter` is the entry of a
// state (the per-state actions below) and the only place the state changes.
class Engine {
 public:
  static const Table kTable;

  // The machine picks up at the state kept in the transaction, so an Engine can be made for a
  // single event and dropped afterwards.
  explicit Engine(Ref<Uak_st_sipTxn> t) : txn_(std::move(t)), fsm_(kTable, *this, static_cast<State>(txn_->state)) {}

  void Run(Event e, TxnEvent& ev) { fsm_.Dispatch(e, ev); }
  // Moves to `to` with its entry action; false when the move sent the text and that failed.
  bool Enter(std::uint32_t to, TxnEvent* ev);

 private:
  // Sending.
  void EnterCalling(TxnEvent& ev) { Move(0, ev); }
  void EnterAckSent(TxnEvent& ev) { Move(3, ev); }
  void EnterTrying(TxnEvent& ev) { Move(9, ev); }
  void SendProvisionalFirst(TxnEvent& ev) { Move(txn_->kind == kTxnInviteServer ? 5 : 13, ev); }
  // Changes no state and therefore sends nothing here; `sent` stays false, and
  // uak_fn_uaTxnSendMessage sends the text itself.
  void SendAgain(TxnEvent&) {}
  void SendFinal(TxnEvent& ev) {
    if (txn_->kind == kTxnInviteServer) {
      RecordToTag(ev);
      Move(7, ev);
    } else {
      Move(14, ev);
    }
  }
  void SendRpr(TxnEvent& ev) { Move(16, ev); }
  // Receiving.
  void RecvProceeding(TxnEvent& ev) {
    ev.result = kTxnPassUp;
    Move(txn_->kind == kTxnInviteClient ? 1 : 10, ev);
  }
  void RecvProceedingAgain(TxnEvent& ev) { ev.result = kTxnPassUp; }
  void RecvFinal(TxnEvent& ev) {
    ev.result = kTxnPassUp;
    if (txn_->kind == kTxnInviteClient) {
      RecordToTag(ev);
      Move(2, ev);
    } else {
      Move(11, ev);
    }
  }
  // In state 3 the stored text is the ACK, so a repeated final response is answered by sending the
  // ACK again. A final response with another status gets no answer.
  void RecvFinalAgain(TxnEvent& ev) {
    ev.result = kTxnRetransmission;
    if (ev.status == txn_->statusCode) (void)sendText(txn_.get());
  }
  void RecvInvite(TxnEvent& ev) {
    ev.result = kTxnPassUp;
    Move(4, ev);
  }
  void RecvRequest(TxnEvent& ev) {
    ev.result = kTxnPassUp;
    Move(12, ev);
  }
  // Answers a repeated request with the last response sent, without passing the request up.
  void Resend(TxnEvent& ev) {
    ev.result = kTxnRetransmission;
    if (txn_->destination) (void)sendText(txn_.get());
  }
  void RecvAck(TxnEvent& ev) {
    ev.result = kTxnPassUp;
    Move(8, ev);
  }
  void RecvRpr(TxnEvent& ev) {
    ev.result = kTxnPassUp;
    Move(15, ev);
  }
  // Takes the events the table has no entry for: a received message counts as a retransmission,
  // and a send fails with kErrTimeOut.
  void Unexpected(TxnEvent& ev) {
    if (ev.received) ev.result = kTxnRetransmission;
    else ev.error = kErrTimeOut;
  }

  // From the final response on, the To tag is part of the match. The stored key can be changed in
  // place because its bucket depends only on the Call-ID. The ACK for a 2xx has a branch of its
  // own, so the branch check is switched off in that case.
  void RecordToTag(const TxnEvent& ev) {
    txn_->key->toTag = ev.key->toTag;
    txn_->key->toTagFlag = 1;
    if (ev.status >= 200 && ev.status <= 299) txn_->key->branchFlag = 0;
  }
  void Move(std::uint32_t to, TxnEvent& ev) {
    if (!Enter(to, &ev) && ev.error == kErrNone) ev.error = kErrInvalidRange;
  }
  void EntryAction(std::uint32_t s, TxnEvent* ev);
  void MoveRprs(std::uint32_t to);

  // Must be declared before `fsm_`: members are initialised in this order, and the machine's first
  // state is read through `txn_`.
  Ref<Uak_st_sipTxn> txn_;
  Machine fsm_;
};

// The two name lists follow the order of State and Event, so a change to either enum has to be
// made here too. Row k21 holds the events that open a transaction.
constexpr Table Engine::kTable =
    Table("sip-txn",
          {"Calling", "Proceeding", "FinalReceived", "AckSent", "InviteReceived", "ProvisionalSent", "Unused6",
           "ServerCompleted", "Confirmed", "Trying", "ClientProceeding", "ClientCompleted", "ServerTrying",
           "ServerProceeding", "ServerDone", "RprReceived", "RprSent", "RprClientFinal", "RprServerFinal",
           "Terminated", "Unused20", "New"},
          {"SendInvite", "SendAck", "SendRequest", "SendProvisional", "SendFinal", "SendReliableProvisional",
           "RecvProvisional", "RecvFinal", "RecvInvite", "RecvAck", "RecvRequest", "RecvReliableProvisional"})
        // INVITE client
        .On(State::k21, Event::kSendInvite, &Engine::EnterCalling)
        .On(State::k2, Event::kSendAck, &Engine::EnterAckSent)
        .On({State::k0, State::k1}, Event::kRecvProvisional, &Engine::RecvProceeding)
        .On({State::k0, State::k1, State::k21}, Event::kRecvFinal, &Engine::RecvFinal)
        .On(State::k3, Event::kRecvFinal, &Engine::RecvFinalAgain)
        // non-INVITE client
        .On(State::k21, Event::kSendRequest, &Engine::EnterTrying)
        .On(State::k9, Event::kRecvProvisional, &Engine::RecvProceeding)
        .On(State::k10, Event::kRecvProvisional, &Engine::RecvProceedingAgain)
        .On({State::k9, State::k10}, Event::kRecvFinal, &Engine::RecvFinal)
        // INVITE server
        .On(State::k21, Event::kRecvInvite, &Engine::RecvInvite)
        .On({State::k5, State::k7}, Event::kRecvInvite, &Engine::Resend)
        .On(State::k7, Event::kRecvAck, &Engine::RecvAck)
        .On({State::k4, State::k12}, Event::kSendProvisional, &Engine::SendProvisionalFirst)
        .On({State::k5, State::k13}, Event::kSendProvisional, &Engine::SendAgain)
        .On({State::k4, State::k5, State::k7, State::k12, State::k13, State::k14}, Event::kSendFinal,
            &Engine::SendFinal)
        // non-INVITE server
        .On(State::k21, Event::kRecvRequest, &Engine::RecvRequest)
        .On({State::k13, State::k14}, Event::kRecvRequest, &Engine::Resend)
        // reliable provisional responses
        .On(State::k21, Event::kSendReliableProvisional, &Engine::SendRpr)
        .On(State::k21, Event::kRecvReliableProvisional, &Engine::RecvRpr)
        .Otherwise(&Engine::Unexpected);
static_assert(Engine::kTable.Named());

bool Engine::Enter(std::uint32_t to, TxnEvent* ev) {
  std::uint32_t from = txn_->state;
  // Entering the current state again does nothing, except for 1, 7 and 14. This lets another final
  // response go out and restart its timer, while a second termination has no effect.
  if (from == to && to != 1 && to != 7 && to != 14) return true;
  // Stored before the entry action runs, because state 7 chooses its timer by this status.
  if (ev && (to == 2 || to == 7)) txn_->statusCode = ev->status;
  fsm_.SetState(static_cast<State>(to));
  txn_->state = to;
  // Only an outgoing event whose text has not gone yet sends; internal moves pass a null event and
  // send nothing. The text goes out before the entry action starts a timer, so a failed send
  // starts none.
  if (ev && !ev->received && !ev->sent) {
    if (!sendText(txn_.get())) {
      Enter(kTxnStateTerminated, nullptr);
      if (ev) ev->removed = true;
      return false;
    }
    ev->sent = true;
  }
  EntryAction(to, ev);
  // The entry action may itself have ended the transaction, as state 3 does at once on a reliable
  // transport, so the state is read again.
  if (ev && txn_->state == kTxnStateTerminated) ev->removed = true;
  return true;
}

void Engine::MoveRprs(std::uint32_t to) {
  // The loop walks a copy of the keys and looks each one up afresh, so a reliable response that
  // has already left the store is skipped.
  std::vector<Ref<Uak_st_txnKey>> keys = txn_->rprKeys;
  for (const auto& k : keys) {
    if (Ref<Uak_st_sipTxn> r = find(k)) {
      Engine e(r);
      e.Enter(to, nullptr);
    }
  }
}

void Engine::EntryAction(std::uint32_t s, TxnEvent* ev) {
  const Ref<Uak_st_sipTxn>& t = txn_;
  const auto& v = t->timers;
  bool reliable = isReliable(t.get());
  // A transaction that only waits out its peer's retransmissions (or resends its final response)
  // and whose timer cannot start (the adapter's timers are all taken) would stay in the store for
  // good: it ends now, and a retransmission after it is taken as new.
  auto wait = [&](bool started) {
    if (!started) Enter(kTxnStateTerminated, nullptr);
  };
  switch (s) {
    case 0:
      // A reliable transport needs no resending, so one timer covers the whole wait of timers[2];
      // otherwise the INVITE is resent within the same limit.
      if (reliable) startTimer(t, 1, v[2]);
      else startRetransmission(t, 0, v[2]);
      break;
    case 1:
      cancelTimer(t.get());
      break;
    case 2:
      cancelTimer(t.get());
      MoveRprs(17);
      break;
    case 3:
      // The ACK finishes the INVITE's reliable provisional responses. On an unreliable transport
      // the transaction itself stays for timers[5], to answer repeated final responses with the
      // ACK.
      MoveRprs(kTxnStateTerminated);
      if (reliable) Enter(kTxnStateTerminated, nullptr);
      else wait(startTimer(t, 4, v[5]));
      break;
    case 7: {
      bool success = t->statusCode >= 200 && t->statusCode <= 299;
      MoveRprs(18);
      // A 2xx is resent until its ACK comes, even on a reliable transport. Other final responses
      // on such a transport only wait for the ACK.
      if (reliable && !success) wait(startTimer(t, 8, v[7]));
      else wait(startRetransmission(t, 7, v[7]));
      break;
    }
    case 8:
      if (reliable) Enter(kTxnStateTerminated, nullptr);
      else wait(startTimer(t, 9, v[8]));
      break;
    case 9:
      if (reliable) startTimer(t, 6, v[6]);
      else startRetransmission(t, 5, v[6]);
      break;
    case 10:
      t->interval = v[1];
      // The running timer goes on, but the next wait is timers[1] at most: expiry doubles the
      // interval and caps it at this same value.
      break;
    case 11:
      if (reliable) Enter(kTxnStateTerminated, nullptr);
      else wait(startTimer(t, 11, v[10]));
      break;
    case 14:
      if (reliable) Enter(kTxnStateTerminated, nullptr);
      else wait(startTimer(t, 10, v[9]));
      break;
    case 16:
      // Resent on reliable transports too, until a PRACK or the INVITE's final response stops it
      // or the limit is reached.
      startRetransmission(t, 0, v[2]);
      break;
    case 18:
      wait(startTimer(t, 9, v[8]));
      break;
    case kTxnStateTerminated:
      cancelTimer(t.get());
      if (t->kind == kTxnInviteClient) MoveRprs(kTxnStateTerminated);
      // The store may give up its reference here; the Engine's own keeps the transaction valid for
      // the rest of the move.
      removeFromStore(t.get());
      t->context.reset();
      break;
    default:
      break;
  }
  (void)ev;
}

// ---- events ----

bool buildKey(const SipMessage* msg, bool sent, Ref<Uak_st_txnKey>* out, Error* err) {
  auto fail = [err] {
    if (err) *err = kErrNotImplemented;
    return false;
  };
  const SipCommonHeader* callId = first(msg, SipHdrTypeCallId);
  const SipCommonHeader* cseq = first(msg, SipHdrTypeCseq);
  const SipCommonHeader* from = first(msg, SipHdrTypeFrom);
  const SipCommonHeader* to = first(msg, SipHdrTypeTo);
  // No key can be formed without these headers and a start line. A response takes its method from
  // CSeq, and a request is refused when its start line and CSeq name different methods.
  if (!callId || !cseq || !from || !to || !msg->startLine) return fail();
  bool response = isResponse(msg);
  std::string_view method = response ? std::string_view(cseq->text) : std::string_view(msg->startLine->text);
  if (!response && method != cseq->text) return fail();
  const SipCommonHeader* rack = first(msg, SipHdrTypeRAck);
  if (!response && method == "PRACK" && !rack) return fail();
  Ref<Uak_st_txnKey> k = make<Uak_st_txnKey>();
  k->callId = callId->text;
  k->cseq = cseq->number;
  k->method = std::string(method.size() > 100 ? std::string_view("UNKNOWN") : method);
  k->txnKind = kindOf(method, response, sent);
  k->toTag = tagOf(to);
  k->fromTag = tagOf(from);
  const SipHeaderSlot& vias = msg->slots[SipHdrTypeVia];
  k->viaCount = static_cast<std::uint32_t>(vias.size());
  k->branch = branchOf(first(msg, SipHdrTypeVia));
  k->msgKind = response ? 1 : 0;
  k->statusCode = statusOf(msg);
  // Only a reliable provisional response puts an RSeq in its key. This sets its transaction apart
  // from the INVITE's, which is looked up with 0.
  if (isRpr(msg)) k->rseq = first(msg, SipHdrTypeRSeq)->number;
  if (!response && method == "PRACK") {
    k->rack = make<Uak_st_rack>();
    k->rack->responseNumber = rack->number;
    k->rack->cseqNumber = rack->number2;
    k->rack->method = rack->text;
  }
  // To tags count only in final responses and in ACK. An initial INVITE has no To tag yet, and
  // provisional responses from several forks may carry different ones.
  k->toTagFlag = (response && k->statusCode >= 200) || (!response && method == "ACK") ? 1 : 0;
  *out = std::move(k);
  return true;
}

Ref<Uak_st_sipTxn> newTxn(const Ref<Uak_st_txnKey>& key, std::uint32_t kind, Uak_st_msgContext* ctx) {
  Ref<Uak_st_sipTxn> t = make<Uak_st_sipTxn>();
  t->key = key;
  t->kind = kind;
  loadTimers(t.get(), ctx);
  if (ctx) t->context = Ref<Uak_st_msgContext>::share(ctx);
  return t;
}

// The INVITE transaction a PRACK's RAck names (kind 0 client, kind 2 server), or its reliable
// provisional response when `rseq` is set.
Ref<Uak_st_txnKey> rackProbe(const Uak_st_txnKey& prack, std::uint32_t kind, bool withRseq) {
  // An RAck of `7 2 INVITE` gives a probe for an INVITE with CSeq 2, and RSeq 7 if `withRseq` is
  // set; with RSeq 0 the probe finds the INVITE itself. Branch and To tag checks are off because
  // the PRACK has its own branch.
  Ref<Uak_st_txnKey> p = cloneKey(prack);
  p->txnKind = kind;
  p->cseq = prack.rack->cseqNumber;
  p->method = prack.rack->method;
  p->rseq = withRseq ? prack.rack->responseNumber : 0;
  p->rack.reset();
  p->branchFlag = 0;
  p->toTagFlag = 0;
  p->viaCount = 0;
  return p;
}

// Stores the event's text and transport in the transaction, ready for the state change to send.
void load(const Ref<Uak_st_sipTxn>& t, TxnEvent& ev) {
  t->text = ev.text;
  t->destination = ev.destination;
  t->transportFlags = ev.transportFlags;
  // Without a context in the event, the earlier context and timer values stay in force.
  if (ev.ctx) {
    t->context = Ref<Uak_st_msgContext>::share(ev.ctx);
    loadTimers(t.get(), ev.ctx);
  }
}

// Whether the transaction's state takes the event; a send it does not take is refused before
// anything of the transaction changes.
bool takes(const Uak_st_sipTxn& t, Event e) { return Engine::kTable.Find(static_cast<State>(t.state), e) != nullptr; }

bool run(const Ref<Uak_st_sipTxn>& t, Event e, TxnEvent& ev) {
  Engine(t).Run(e, ev);
  return ev.error == kErrNone;
}

// Finds or creates the transaction for an outgoing message and runs the send event on it. A new
// transaction is added to the store before its event runs, because a failed send ends it and takes
// it out again.
bool sendInTxn(TxnEvent& ev, Ref<Uak_st_sipTxn>* used) {
  const Uak_st_txnKey& k = *ev.key;
  auto fail = [&ev](Error e) {
    ev.error = e;
    return false;
  };
  if (ev.msg->kind == SipMessageResponse && isRpr(ev.msg)) {
    Ref<Uak_st_txnKey> probe = cloneKey(k);
    probe->rseq = 0;
    probe->toTagFlag = 0;
    Ref<Uak_st_sipTxn> ist = find(probe);
    if (!ist) return fail(kErrSendFailed);
    // Once a final response has been sent (7) or acknowledged (8), a reliable provisional response
    // is refused.
    if (ist->kind != kTxnInviteServer || ist->state == 7 || ist->state == 8) return fail(kErrTimeOut);
    for (const auto& r : ist->rprKeys)
      if (r->rseq == k.rseq && equalNoCase(r->toTag, k.toTag)) return fail(kErrHashFailure);
    if (find(ev.key)) return fail(kErrHashFailure);
    Ref<Uak_st_sipTxn> t = newTxn(ev.key, kTxnInviteServer, ev.ctx);
    load(t, ev);
    if (!add(t)) return fail(kErrNoMemory);
    if (!run(t, Event::kSendReliableProvisional, ev)) return false;
    // Noted only after the response has gone out, so a failed send leaves no key in the INVITE's
    // list.
    ist->rprKeys.push_back(t->key);
    *used = t;
    return true;
  }
  switch (k.txnKind) {
    case kTxnInviteClient: {
      if (k.method == "ACK") {
        Ref<Uak_st_sipTxn> t = find(ev.key);
        if (!t) return fail(kErrSendFailed);
        if (!takes(*t, Event::kSendAck)) return fail(kErrTimeOut);
        // Replaces the INVITE as the stored text, so that RecvFinalAgain resends the ACK.
        load(t, ev);
        *used = t;
        return run(t, Event::kSendAck, ev);
      }
      if (find(ev.key)) return fail(kErrHashFailure);
      Ref<Uak_st_sipTxn> t = newTxn(ev.key, kTxnInviteClient, ev.ctx);
      load(t, ev);
      if (!add(t)) return fail(kErrNoMemory);
      *used = t;
      return run(t, Event::kSendInvite, ev);
    }
    case kTxnNonInviteClient: {
      if (k.method == "PRACK") {
        Ref<Uak_st_sipTxn> ict = find(rackProbe(k, kTxnInviteClient, false));
        if (!ict) return fail(kErrSendFailed);
        // A PRACK goes out only while its INVITE has no final response.
        if (ict->state != 0 && ict->state != 1) return fail(kErrTimeOut);
      }
      if (find(ev.key)) return fail(kErrHashFailure);
      Ref<Uak_st_sipTxn> t = newTxn(ev.key, kTxnNonInviteClient, ev.ctx);
      load(t, ev);
      if (!add(t)) return fail(kErrNoMemory);
      *used = t;
      return run(t, Event::kSendRequest, ev);
    }
    default: {
      Ref<Uak_st_sipTxn> t = find(ev.key);
      if (!t) return fail(kErrSendFailed);
      Event e = ev.status >= 200 ? Event::kSendFinal : Event::kSendProvisional;
      if (!takes(*t, e)) return fail(kErrTimeOut);
      // A final response again to the same destination is refused.
      if (e == Event::kSendFinal && (t->state == 7 || t->state == 14) &&
          sameDestination(t->destination.get(), ev.destination.get()))
        return fail(kErrTimeOut);
      load(t, ev);
      *used = t;
      return run(t, e, ev);
    }
  }
}

// Runs a received message's event and returns the verdict: pass up, retransmission, stray or
// unknown reliable response. `*matched` starts as the message's own key and becomes the
// transaction's key once there is one.
std::uint32_t receiveInTxn(TxnEvent& ev, Ref<Uak_st_txnKey>* matched) {
  const Ref<Uak_st_txnKey>& k = ev.key;
  *matched = k;
  if (ev.msg->kind == SipMessageResponse && isRpr(ev.msg)) {
    Ref<Uak_st_txnKey> probe = cloneKey(*k);
    probe->rseq = 0;
    Ref<Uak_st_sipTxn> ict = find(probe);
    if (!ict || ict->kind != kTxnInviteClient) return kTxnStray;
    *matched = ict->key;
    for (const auto& r : ict->rprKeys)
      if (r->rseq == k->rseq && equalNoCase(r->toTag, k->toTag)) return kTxnRetransmission;
    // Reliable responses are taken in unbroken order: after RSeq 5 only 6 is new, and 7 is treated
    // like a retransmission. The first one may have any number.
    if (!ict->rprKeys.empty() && k->rseq != ict->rprKeys.back()->rseq + 1) return kTxnRetransmission;
    // The response counts as progress on the INVITE, so entering state 1 stops the resending. An
    // INVITE that already has a final response is left alone.
    if (ict->state == 0 || ict->state == 1) Engine(ict).Enter(1, nullptr);
    Ref<Uak_st_sipTxn> t = newTxn(k, kTxnInviteClient, ev.ctx);
    if (!add(t)) return kTxnStray;
    ict->rprKeys.push_back(t->key);
    *matched = t->key;
    Engine(t).Run(Event::kRecvReliableProvisional, ev);
    return ev.result;
  }
  switch (k->txnKind) {
    case kTxnInviteClient:
    case kTxnNonInviteClient: {
      if (ev.status < 100) return kTxnStray;
      bool final = ev.status >= 200;
      Ref<Uak_st_sipTxn> t = find(k);
      // The first final response fixed the To tag in the stored key, so a 2xx with another tag
      // finds nothing. The search is repeated without the tag check; other final responses get no
      // second search.
      if (!t && final && k->txnKind == kTxnInviteClient && ev.status <= 299) {
        Ref<Uak_st_txnKey> loose = cloneKey(*k);
        loose->toTagFlag = 0;
        Ref<Uak_st_sipTxn> forked = find(loose);
        if (!forked) return kTxnStray;
        // A 2xx from another fork: a sibling transaction of its own.
        Ref<Uak_st_txnKey> sk = cloneKey(*forked->key);
        sk->toTag = k->toTag;
        sk->toTagFlag = 1;
        Ref<Uak_st_sipTxn> sib = newTxn(sk, kTxnInviteClient, ev.ctx);
        sib->destination = forked->destination;
        sib->transportFlags = forked->transportFlags;
        sib->timers = forked->timers;
        if (!add(sib)) return kTxnStray;
        *matched = sib->key;
        Engine(sib).Run(Event::kRecvFinal, ev);
        return ev.result;
      }
      if (!t) return kTxnStray;
      *matched = t->key;
      // Holds the key if this transaction is a PRACK, so that its first final response can end the
      // reliable response it acknowledged.
      Ref<Uak_st_txnKey> rack = t->key->rack ? t->key : Ref<Uak_st_txnKey>();
      Engine(t).Run(final ? Event::kRecvFinal : Event::kRecvProvisional, ev);
      if (final && rack && ev.result == kTxnPassUp) {
        if (Ref<Uak_st_sipTxn> rpr = find(rackProbe(*rack, kTxnInviteClient, true)))
          Engine(rpr).Enter(kTxnStateTerminated, nullptr);
      }
      return ev.result;
    }
    case kTxnInviteServer: {
      Ref<Uak_st_sipTxn> t = find(k);
      if (k->method == "ACK") {
        if (!t) return kTxnStray;
        *matched = t->key;
        Engine(t).Run(Event::kRecvAck, ev);
        return ev.result;
      }
      // The first copy of an INVITE creates the transaction. A repeat finds it and gets the last
      // response again, or no answer in state 4, where nothing has been sent yet.
      if (!t) {
        t = newTxn(k, kTxnInviteServer, ev.ctx);
        if (!add(t)) return kTxnStray;
      }
      *matched = t->key;
      Engine(t).Run(Event::kRecvInvite, ev);
      return ev.result;
    }
    default: {
      Ref<Uak_st_sipTxn> t = find(k);
      if (t) {
        *matched = t->key;
        if (t->kind != kTxnNonInviteServer) return kTxnStray;
        Engine(t).Run(Event::kRecvRequest, ev);
        return ev.result;
      }
      t = newTxn(k, kTxnNonInviteServer, ev.ctx);
      if (!add(t)) return kTxnStray;
      *matched = t->key;
      Engine(t).Run(Event::kRecvRequest, ev);
      // A new PRACK ends the reliable response it names, which stops the resending. If none
      // matches, the PRACK's own transaction stays in the store and can still be answered. A
      // repeated PRACK has already returned above.
      if (k->method == "PRACK") {
        Ref<Uak_st_sipTxn> rpr = find(rackProbe(*k, kTxnInviteServer, true));
        if (!rpr) return kTxnUnknownRpr;
        Engine(rpr).Enter(kTxnStateTerminated, nullptr);
      }
      return ev.result;
    }
  }
}

// Ends a transaction at its timer's expiry (or when its retransmission cannot be sent),
// reporting the timer's id.
void timeOut(const Ref<Uak_st_sipTxn>& t, std::uint32_t type) {
  std::uint32_t id = timerIdOf(type);
  // Held here because the handler called below may end the transaction, which drops its context;
  // the state check at the end covers the same case.
  Ref<Uak_st_msgContext> ctx = t->context;
  // Only ids 1, 6 and 8 are reported, and only with their mask bit set; other timers end the
  // transaction silently. A context with `txnData` goes to the toolkit's own handler, one without
  // it to the adapter's callback.
  if ((t->timeoutReportMask & reportBitOf(id)) && (id == 1 || id == 6 || id == 8) && ctx && ctx->txnData) {
    uak_fn_uaHandleTransactionTimeout(ctx->txnData.get(), id);
  } else if ((t->timeoutReportMask & reportBitOf(id)) && (id == 1 || id == 6 || id == 8) && ctx) {
    Uak_st_error e;
    (void)uak_cbk_uaTransactionTimeout(ctx->callObject, ctx->overlapTxn, id,
                                       ctx->eventContext ? ctx->eventContext->appData : nullptr, &e);
  }
  if (t->state != kTxnStateTerminated) Engine(t).Enter(kTxnStateTerminated, nullptr);
}

}  // namespace

namespace {
[[maybe_unused]] const bool kStoreOpsSet = [] {
  toolkit_detail::TxnStoreOps& ops = toolkit_detail::txnStoreOps();
  ops.init = &uak_fn_uaTxnStoreInit;
  ops.free = &uak_fn_uaTxnStoreFree;
  return true;
}();
}  // namespace

int uak_fn_uaTxnStoreInit(Error* err) {
  auto s = std::make_unique<Uak_st_txnStore>();
  // The new table is built before the old one is freed, so a failure leaves the current store in
  // place.
  if (!uak_fn_uaHashInit(s.get(), &hashKey, &compareKeys, nullptr, nullptr,
                                                                  500, 100, err))
    return 0;
  uak_fn_uaTxnStoreFree();
  storeSlot() = std::move(s);
  return 1;
}

void uak_fn_uaTxnStoreFree() {
  std::unique_ptr<Uak_st_txnStore>& s = storeSlot();
  if (!s) return;
  // Timer records hold references too, so emptying the table alone would not end the transactions.
  // They are collected first, then each timer is cancelled and the state set directly, without
  // entry actions: nothing is sent, and a late expiry returns at once.
  std::vector<Ref<Uak_st_sipTxn>> all;
  for (auto& head : s->bucketArray)
    for (auto* e = head.get(); e; e = e->next.get()) all.push_back(e->element);
  for (auto& t : all) {
    cancelTimer(t.get());
    t->rprKeys.clear();
    t->context.reset();
    t->state = kTxnStateTerminated;
  }
  Error e = kErrNone;
  (void)uak_fn_uaHashFree(s.get(), &e);
  s.reset();
}

int uak_fn_uaTxnStoreFetch(Ref<Uak_st_sipTxn>* out, const Ref<Uak_st_txnKey>& key, void* hookArg, std::uint32_t remove,
                           Error* err) {
  if (!out || !key) {
    if (err) *err = kErrInvalidParam;
    return 0;
  }
  if (Uak_fn_txnStoreLookup hook = lookupHook()) return hook(out, key.get(), hookArg, remove, err);
  Uak_st_txnStore* s = storeSlot().get();
  if (!s || !uak_fn_uaHashFetch(s, key, out, kHashFetchOnly)) {
    out->reset();
    if (err) *err = kErrDoesNotExist;
    return 0;
  }
  // Gives back the hold the fetch took on the entry and removes the entry if asked; `*out` keeps
  // the transaction itself alive.
  uak_fn_uaHashRelease(s, key, remove ? kHashReleaseAndRemove : kHashReleaseOnly, nullptr, nullptr);
  if (err) *err = kErrNone;
  return 1;
}

int uak_fn_uaTxnStoreAdd(const Ref<Uak_st_sipTxn>& txn, void* hookArg, Error* err) {
  if (!txn || !txn->key) {
    if (err) *err = kErrInvalidParam;
    return 0;
  }
  if (Uak_fn_txnStoreAdd hook = addHook()) return hook(txn, hookArg, err);
  Uak_st_txnStore* s = storeSlot().get();
  Ref<Uak_st_sipTxn> in = txn;
  if (!s || !uak_fn_uaHashFetch(s, txn->key, &in, kHashFetchOrAdd)) {
    if (err) *err = kErrNoMemory;
    return 0;
  }
  // Gives back the fetch's hold at once, because removeFromStore only marks an entry that is still
  // held instead of unlinking it.
  uak_fn_uaHashRelease(s, txn->key, kHashReleaseOnly, nullptr, nullptr);
  if (err) *err = kErrNone;
  return 1;
}

Uak_st_txnStore& uak_fn_uaTxnStore() {
  static Uak_st_txnStore empty;
  return storeSlot() ? *storeSlot() : empty;
}

int uak_fn_uaTxnFormKey(const SipMessage* msg, int sent, Ref<Uak_st_txnKey>* out, Error* err) {
  if (!msg || !out) {
    if (err) *err = kErrInvalidParam;
    return 0;
  }
  if (!buildKey(msg, sent != 0, out, err)) return 0;
  if (err) *err = kErrNone;
  return 1;
}

// Returns 1 when a probe built from a message fits a stored key; the two are not interchangeable.
// A mismatch returns 0 with `err` at kErrNone, while a null key sets kErrInvalidParam.
int uak_fn_uaTxnCompareKeys(const Uak_st_txnKey* stored, const Uak_st_txnKey* probe, Error* err) {
  if (err) *err = kErrNone;
  if (!stored || !probe) {
    if (err) *err = kErrInvalidParam;
    return 0;
  }
  if (stored->toTagFlag && probe->toTagFlag && !equalNoCase(stored->toTag, probe->toTag)) return 0;
  if (!equalNoCase(stored->fromTag, probe->fromTag) || stored->cseq != probe->cseq ||
      stored->txnKind != probe->txnKind)
    return 0;
  // An ACK has to match the INVITE it acknowledges, so its method is compared with INVITE.
  bool ack = probe->method == "ACK";
  if (ack ? stored->method != "INVITE" : stored->method != probe->method) return 0;
  if (stored->callId != probe->callId) return 0;
  if (!ack) {
    // Here the probe says whether the branch counts, and the number of Via headers must then agree
    // too. For an ACK the stored key decides, since RecordToTag clears its flag after a 2xx.
    if (probe->branchFlag && (!equalNoCase(stored->branch, probe->branch) || stored->viaCount != probe->viaCount))
      return 0;
  } else if (stored->branchFlag && !equalNoCase(stored->branch, probe->branch)) {
    return 0;
  }
  if (stored->rseq != probe->rseq) return 0;
  // Compared only when both sides have one: a response to a PRACK carries no RAck and still has to
  // match.
  if (stored->rack && probe->rack &&
      (stored->rack->method != probe->rack->method || stored->rack->responseNumber != probe->rack->responseNumber ||
       stored->rack->cseqNumber != probe->rack->cseqNumber))
    return 0;
  return 1;
}

Ref<Uak_st_sipTxn> uak_fn_uaTxnFind(const Uak_st_txnKey* key) {
  if (!key) return {};
  return find(Ref<Uak_st_txnKey>::share(const_cast<Uak_st_txnKey*>(key)));
}

int uak_fn_uaTxnSendMessage(SipMessage* msg, Uak_st_transportInfo* dest, std::uint32_t transportFlags,
                            Uak_st_msgContext* ctx, std::uint32_t txnFlag, Ref<Uak_st_txnKey>* outKey, Error* err) {
  auto fail = [err](Error e) {
    if (err) *err = e;
    return 0;
  };
  if (!msg || !dest || !outKey) return fail(kErrInvalidParam);
  TxnEvent ev;
  ev.msg = msg;
  ev.ctx = ctx;
  ev.destination = Ref<Uak_st_transportInfo>::share(dest);
  ev.transportFlags = transportFlags;
  ev.status = statusOf(msg);
  if (ctx && (ctx->encodeOptions & kEncodePreEncoded) && ctx->eventContext) {
    ev.text = ctx->eventContext->preEncoded;
  } else {
    std::string buf(kMaxMessageText, '\0');
    std::size_t len = 0;
    Error e = kErrNone;
    if (!sip_encodeMessage(msg, ctx ? ctx->encodeOptions & ~kEncodePreEncoded : 0, buf.data(), buf.size(), &len, &e))
      return fail(e);
    buf.resize(len);
    ev.text = std::move(buf);
  }
  // Without the transaction flag the text goes straight out: no key, no store, no resending, and
  // `*outKey` is left as it was.
  if (!txnFlag) {
    Uak_st_error e;
    std::uint32_t transport = (transportFlags & kTransportStream) ? kSendStream : kSendDatagram;
    if (!uak_cbk_uaSendMsgOnNetwork(ctx ? ctx->callObject : nullptr, ev.text.data(), ev.text.size(), dest, transport,
                                    &e))
      return fail(kErrInvalidRange);
    if (err) *err = kErrNone;
    return 1;
  }
  if (!buildKey(msg, true, &ev.key, err)) return 0;
  if (!storeReady()) return fail(kErrSendFailed);
  Ref<Uak_st_sipTxn> used;
  if (!sendInTxn(ev, &used)) return fail(ev.error);
  // A further provisional response changes no state, so its text has not gone out yet. It is sent
  // here, and a failure leaves the transaction in the store.
  if (!ev.sent && !ev.removed) {
    if (!sendText(used.get())) return fail(kErrInvalidRange);
  }
  *outKey = used->key;
  if (err) *err = kErrNone;
  return 1;
}

int uak_fn_uaTxnReceiveMessage(SipMessage* msg, Uak_st_msgContext* ctx, std::uint32_t* result,
                               Ref<Uak_st_txnKey>* outKey, Error* err) {
  if (!msg || !result || !outKey) {
    if (err) *err = kErrInvalidParam;
    return 0;
  }
  TxnEvent ev;
  ev.msg = msg;
  ev.ctx = ctx;
  // Keeps Engine::Enter from sending on the state changes this event causes.
  ev.received = true;
  ev.status = statusOf(msg);
  if (!buildKey(msg, false, &ev.key, err)) return 0;
  // With no store nothing can match: the message is reported as stray, and the call still
  // succeeds.
  if (!storeReady()) {
    *result = kTxnStray;
    *outKey = ev.key;
    if (err) *err = kErrNone;
    return 1;
  }
  *result = receiveInTxn(ev, outKey);
  if (err) *err = kErrNone;
  return 1;
}

int uak_fn_uaDecodeAndMatchTxn(char* buf, Ref<SipMessage>* out, Uak_st_msgContext* ctx, std::size_t len,
                               std::string* leftover, std::uint32_t* result, Ref<Uak_st_txnKey>* outKey, Error* err,
                               std::uint32_t* decodeOptions) {
  if (!buf || !out || !result || !outKey) {
    if (err) *err = kErrInvalidParam;
    return 0;
  }
  std::uint32_t own = 0x02;
  std::uint32_t* options = decodeOptions ? decodeOptions : &own;
  if (!sip_decodeMessage(buf, out, options, len, leftover, err)) return 0;
  return uak_fn_uaTxnReceiveMessage(out->get(), ctx, result, outKey, err);
}

// Ends the transaction at once, without sending anything or reporting a timeout. An unknown key
// gives kErrSendFailed, a null one kErrInvalidParam.
int uak_fn_uaTxnAbort(const Uak_st_txnKey* key, Uak_st_msgContext*, Error* err) {
  Ref<Uak_st_sipTxn> t = uak_fn_uaTxnFind(key);
  if (!t) {
    if (err) *err = key ? kErrSendFailed : kErrInvalidParam;
    return 0;
  }
  Engine(t).Enter(kTxnStateTerminated, nullptr);
  if (err) *err = kErrNone;
  return 1;
}

int uak_fn_uaTxnTimerExpiry(void* timerData) {
  // Takes ownership of the record, so it is deleted on every path out of here.
  std::unique_ptr<TimerRecord> rec(static_cast<TimerRecord*>(timerData));
  if (!rec || !rec->txn) return 0;
  Ref<Uak_st_sipTxn> t = rec->txn;
  // A cancelled or replaced timer may still fire. Its handle was freed by cancelTimer, so nothing
  // but the record is left to release.
  if (!isCurrent(*rec) || t->state == kTxnStateTerminated) return 1;
  t->timerRunning = false;
  uak_cbk_uaFreeTimerHandle(t->timerHandle);
  t->timerHandle = 0;
  rec.reset();
  std::uint32_t type = t->timerType;
  if (type == 0 || type == 5 || type == 7) {
    if (t->elapsed < t->limit) {
      if (!sendText(t.get())) {
        timeOut(t, type);
        return 1;
      }
      ++t->retransmissions;
      std::uint32_t doubled = t->interval * 2;
      // Type 0 doubles without a cap. With timers[0] at 500 and a limit of 32000 the waits are
      // 500, 1000, 2000, 4000, 8000 and 16000, then the 500 that remain. Types 5 and 7 stay at
      // timers[1] once they reach it.
      t->interval = type == 0 ? doubled : std::min(doubled, t->timers[1]);
      std::uint32_t next = std::min(t->interval, t->limit - t->elapsed);
      t->elapsed += next;
      if (!startTimer(t, type, next)) timeOut(t, type);
      return 1;
    }
  }
  timeOut(t, type);
  return 1;
}

}  // namespace sip
