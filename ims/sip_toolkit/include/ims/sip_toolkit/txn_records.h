// Records of the transaction layer: transaction keys with their RAck copies, the message context,
// the destination record, transactions and key nodes. All are counted records of the message
// model (`Counted`, `Ref`): make starts them at 1, release lowers the count and frees at 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ims/sip/model.h"

namespace sip {

// Transaction kinds.
inline constexpr std::uint32_t kTxnInviteClient = 0;
inline constexpr std::uint32_t kTxnNonInviteClient = 1;
inline constexpr std::uint32_t kTxnInviteServer = 2;
inline constexpr std::uint32_t kTxnNonInviteServer = 3;

// Number of timer values of a transaction (T1, T2, B, two unused, D, F, H, I, J, K).
inline constexpr std::size_t kTxnTimerCount = 11;
using Uak_st_timerValues = std::array<std::uint32_t, kTxnTimerCount>;

// The RAck of a PRACK: response number (the RSeq acknowledged), CSeq number and method.
struct Uak_st_rack : Counted {
  std::uint32_t responseNumber = 0;
  std::uint32_t cseqNumber = 0;
  std::string method;
};

struct Uak_st_txnKey : Counted {
  std::string callId;
  std::uint32_t txnKind = 0;
  std::uint32_t cseq = 0;
  std::string method;
  std::string toTag;
  std::string fromTag;
  std::string branch;     // top Via branch
  std::uint32_t viaCount = 0;
  std::uint32_t rseq = 0;  // a reliable provisional response's RSeq, else 0
  Ref<Uak_st_rack> rack;   // a PRACK's RAck
  std::uint32_t msgKind = 2;  // 0 request, 1 response, 2 empty key
  std::uint32_t statusCode = 0;
  std::uint32_t toTagFlag = 0;   // 1: the To tag takes part in matching
  std::uint32_t branchFlag = 1;  // 1: the Via branch and count take part
};

// Where a message goes: address text, port, transport scheme and, for a stream, the socket.
struct Uak_st_transportInfo : Counted {
  std::string address;
  std::uint16_t port = 0;
  std::uint32_t scheme = 0;  // 0 none, 1 UDP, 2 TCP
  std::int32_t socket = -1;
};

// The toolkit's call object and overlap transaction, as far as this layer knows them: opaque
// tokens that it hands back to the adapter's callbacks.
struct Uak_st_callObject;
struct Uak_st_overlapTransInfo;

// The per-message context that the toolkit passes back to the callbacks: the application data
// (the adapter's context), the timer override values by slot with their mask, the timeout
// report mask and the leftover length the decoder writes. The adapter makes one per packet it
// receives and per message it sends (`uak_ivk_uaInitEventContext`); a transaction that a send
// opens keeps a reference to it until the transaction ends.
struct Uak_st_eventContext : Counted {
  Uak_st_eventContext();
  ~Uak_st_eventContext();
  Uak_st_eventContext(const Uak_st_eventContext&) = delete;
  Uak_st_eventContext& operator=(const Uak_st_eventContext&) = delete;

  void* appData = nullptr;
  Uak_st_timerValues timerOverrides{};
  std::uint32_t timerOverrideMask = 0;
  std::uint32_t timeoutReportMask = 255;
  std::size_t leftoverLength = 0;
  // With encode option 0x200 this text is sent as it stands.
  std::string preEncoded;
  // Where a received packet came from: source address text and the stream descriptor it came on
  // (-1 for a datagram).
  Ref<Uak_st_transportInfo> transpAddr;
  std::uint32_t transportScheme = 0;  // 1 UDP, 2 TCP
  std::uint32_t optionFlags = 0;      // bit 0: skip the Require check; bit 1: skip the method check
  std::uint32_t noAnswerTime = 0;     // ms; 0 takes the toolkit's no-answer time
};

// What a transaction opened by the toolkit's send knows of its call (see receive.h).
struct Uak_st_txnContextData;

// Encode option of the message context: send the event context's text without encoding.
inline constexpr std::uint32_t kEncodePreEncoded = 0x200;

// One per message handled; its transaction keeps the context of its last message.
struct Uak_st_msgContext : Counted {
  Uak_st_msgContext();
  ~Uak_st_msgContext();
  Uak_st_msgContext(const Uak_st_msgContext&) = delete;
  Uak_st_msgContext& operator=(const Uak_st_msgContext&) = delete;

  Uak_st_timerValues timerOverrides{};
  Uak_st_eventContext* eventContext = nullptr;
  std::uint32_t mode = 0;
  std::uint32_t encodeOptions = 0;  // `SipEncodeOptions`
  std::uint32_t timerOverrideMask = 0;
  std::uint32_t timeoutReportMask = 255;
  // Whom the timeout report names.
  Uak_st_callObject* callObject = nullptr;
  Uak_st_overlapTransInfo* overlapTxn = nullptr;
  // Set by the toolkit's send: holds the call object, overlap record and event context, so the
  // transaction's timeout is reported through `uak_fn_uaHandleTransactionTimeout` on live records.
  Ref<Uak_st_txnContextData> txnData;
};

// `uak_fn_uaInitMsgContext`: a context for one message of the call object, with the event
// context's overrides and masks (defaults without one).
[[nodiscard]] int uak_fn_uaInitMsgContext(Ref<Uak_st_msgContext>* out, Uak_st_callObject* callObject,
                                          Uak_st_overlapTransInfo* overlapTxn, Uak_st_eventContext* eventContext,
                                          std::uint32_t encodeOptions, Error* err);

// Timer handle of the adapter's timers; 0 is none.
using Uak_st_timerHandle = std::uint64_t;

// Transport flags of a sent message.
inline constexpr std::uint32_t kTransportStream = 0x01;
inline constexpr std::uint32_t kTransportReliable = 0x10;

// Created in state 21 ("new"); see transaction.h for the states.
struct Uak_st_sipTxn : Counted {
  Uak_st_sipTxn();
  ~Uak_st_sipTxn();
  Uak_st_sipTxn(const Uak_st_sipTxn&) = delete;
  Uak_st_sipTxn& operator=(const Uak_st_sipTxn&) = delete;

  std::uint32_t interval = 0;  // current retransmission interval, ms
  std::uint32_t elapsed = 0;   // time from the first sending to the running timer's expiry, ms
  std::uint32_t limit = 0;     // ms
  Ref<Uak_st_txnKey> key;
  std::uint32_t state = 21;
  std::uint32_t kind = 0;
  std::uint32_t statusCode = 0;  // of the last final response handled
  std::uint32_t transportFlags = 0;
  Ref<Uak_st_transportInfo> destination;
  std::string text;  // the stored message text
  bool textOwnedByCaller = false;
  std::vector<Ref<Uak_st_txnKey>> rprKeys;  // reliable provisional responses of an INVITE transaction
  Uak_st_timerValues timers{};
  Ref<Uak_st_msgContext> context;
  Uak_st_timerHandle timerHandle = 0;
  std::uint32_t timerType = 0;
  bool timerRunning = false;
  std::uint64_t timerSerial = 0;  // counts the timer starts
  std::uint32_t retransmissions = 0;
  std::uint32_t timeoutReportMask = 255;
};

// `uak_fn_uaTxnInitKey`: a new key (texts none, numbers 0, message kind 2, To-tag flag 0,
// branch flag 1). 2015 without an out pointer.
[[nodiscard]] int uak_fn_uaTxnInitKey(Ref<Uak_st_txnKey>* out, Error* err);
// `uak_fn_uaTxnCloneKey`: the destination becomes a copy of the source with a RAck of its own.
[[nodiscard]] int uak_fn_uaTxnCloneKey(Uak_st_txnKey* dest, const Uak_st_txnKey* src, Error* err);
// `uak_fn_uaTxnCopyRAck`: method text, response number and CSeq number.
[[nodiscard]] int uak_fn_uaTxnCopyRAck(Uak_st_rack* dest, const Uak_st_rack* src, Error* err);
// A new key that is a copy of `src`.
Ref<Uak_st_txnKey> cloneKey(const Uak_st_txnKey& src);
// `uak_fn_uaTxnFreeKey`, `uak_fn_uaTxnFreeRAck`: drop one reference (none is accepted).
void uak_fn_uaTxnFreeKey(Ref<Uak_st_txnKey>* key);
void uak_fn_uaTxnFreeRAck(Ref<Uak_st_rack>* rack);
// `uak_fn_uaTxnInitTxn`: a new transaction in state 21 with report mask 255.
[[nodiscard]] int uak_fn_uaTxnInitTxn(Ref<Uak_st_sipTxn>* out, Error* err);
// `uak_fn_uaTxnFreeTxn`: drops one reference; the last frees the running timer's handle
// (`uak_cbk_uaFreeTimerHandle`) with everything the transaction holds.
void uak_fn_uaTxnFreeTxn(Ref<Uak_st_sipTxn>* txn);

struct Uak_st_txnKeyNode : Counted {
  Ref<Uak_st_txnKey> key;
};
[[nodiscard]] int uak_fn_uaTxnInitKeyNode(Ref<Uak_st_txnKeyNode>* out, Ref<Uak_st_txnKey> key, Error* err);
void uak_fn_uaTxnFreeKeyNode(Ref<Uak_st_txnKeyNode>* node);
// The key list's release function.
void uak_fn_uaTxnKeyListFree(Ref<Uak_st_txnKey>* key);

}  // namespace sip
