// The SIP transaction layer (RFC 3261 section 17, RFC 3262): every message the toolkit sends is
// encoded, bound to a client or server transaction, sent through `uak_cbk_uaSendMsgOnNetwork`
// and, over an unreliable transport, retransmitted on timers; every received message is matched
// to a transaction right after decoding: retransmissions are absorbed (and answered by resending
// the last message), messages that open or advance a transaction are passed up, and the others
// are flagged as stray. Timer expiries end transactions and report the timeouts that matter to
// `uak_cbk_uaTransactionTimeout`.
//
// Transactions live in the toolkit's one store (a hash table of 500 buckets keyed by the
// transaction key, hashed by Call-ID), made by `uak_fn_uaTxnStoreInit` when the toolkit starts
// and emptied by `uak_fn_uaTxnStoreFree` when it shuts down. Everything runs on the engine
// thread; nothing here takes a lock. The layer does not form messages, keep dialogs or decide
// what to answer: that is the toolkit's.
//
// States of a transaction (`Uak_st_sipTxn::state`):
//   INVITE client      0 Calling, 1 Proceeding, 2 final response received, 3 Completed (ACK sent)
//   INVITE server      4 INVITE received, 5 provisional sent, 7 Completed, 8 Confirmed
//   non-INVITE client  9 Trying, 10 Proceeding, 11 Completed
//   non-INVITE server  12 Trying, 13 Proceeding, 14 Completed
//   reliable provisional responses: 15 received (client side), 16 sent and waiting for PRACK,
//   17 its INVITE client transaction got a final response, 18 its INVITE server transaction sent
//   one; 19 Terminated (leaves the store); 21 new.
//
// Timer values (ms) by slot, replaced per message when the context's override bit (1 << slot)
// is set and the value is not 0: 0 T1 500, 1 T2 4000, 2 B 32000, 3 and 4 60000 (unused),
// 5 D 32000, 6 F 32000, 7 H 32000, 8 I 5000, 9 J 32000, 10 K 5000.
//
// Timer ids reported at expiry (report-mask bit): 1 INVITE client or reliable provisional
// response without answer (0x01), 4 D (0x04), 6 non-INVITE client without answer (0x08), 8 no
// ACK for a final response (0x10), 9 I (0x20), 10 J (0x40), 11 K (0x80). Ids 1, 6 and 8 call
// `uak_cbk_uaTransactionTimeout`; the others only end the transaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ims/sip/model.h"
#include "ims/sip_toolkit/hash.h"
#include "ims/sip_toolkit/txn_records.h"

namespace sip {

inline constexpr std::uint32_t kTxnStateTerminated = 19;
inline constexpr std::uint32_t kTxnStateNew = 21;

inline constexpr Uak_st_timerValues kTxnDefaultTimers = {500, 4000, 32000, 60000, 60000, 32000,
                                                         32000, 32000, 5000, 32000, 5000};

// Results of receiving a message.
inline constexpr std::uint32_t kTxnRetransmission = 0;  // absorbed here
inline constexpr std::uint32_t kTxnPassUp = 1;          // opens or advances a transaction
inline constexpr std::uint32_t kTxnStray = 2;           // no transaction matches
inline constexpr std::uint32_t kTxnUnknownRpr = 3;      // a PRACK whose response is unknown

// Transaction layer error codes beyond the message model's.
inline constexpr Error kErrNotImplemented = 2023;  // also: a message without its mandatory headers
inline constexpr Error kErrSendFailed = 2024;      // also: no transaction for a message that needs one
inline constexpr Error kErrTimeOut = 2025;         // also: the message does not fit the state
inline constexpr Error kErrHashFailure = 2026;     // also: the transaction exists already
inline constexpr Error kErrInvalidRange = 2028;    // also: the network send failed

using Uak_st_txnStore = Uak_st_hashTable<Ref<Uak_st_txnKey>, Ref<Uak_st_sipTxn>>;

// Makes and empties the store. Freeing ends every transaction: its timer is stopped and it is
// released without any report.
[[nodiscard]] int uak_fn_uaTxnStoreInit(Error* err);
void uak_fn_uaTxnStoreFree();
// The store, for inspection (entry count, cursor); made by `uak_fn_uaTxnStoreInit`.
Uak_st_txnStore& uak_fn_uaTxnStore();

// Fetch and add through the store the layer uses: the adapter's hooks when it gave them at
// toolkit initialisation, else the toolkit's own table. A fetch hands out the transaction of a
// matching key (`remove` 1 also takes it out); an unknown key gives 0 with 2012. An add stores
// the transaction under its key (a matching entry stays as it is).
[[nodiscard]] int uak_fn_uaTxnStoreFetch(Ref<Uak_st_sipTxn>* out, const Ref<Uak_st_txnKey>& key, void* hookArg,
                                         std::uint32_t remove, Error* err);
[[nodiscard]] int uak_fn_uaTxnStoreAdd(const Ref<Uak_st_sipTxn>& txn, void* hookArg, Error* err);

// `uak_fn_uaTxnFormKey`: the key of a message as sent (`sent` 1) or received (0). 2023 for a
// message without Call-ID, CSeq, From or To (or a PRACK without RAck), or a request whose CSeq
// method is not its request-line method.
[[nodiscard]] int uak_fn_uaTxnFormKey(const SipMessage* msg, int sent, Ref<Uak_st_txnKey>* out, Error* err);

// `uak_fn_uaTxnCompareKeys`: 1 when the probe matches the stored key.
int uak_fn_uaTxnCompareKeys(const Uak_st_txnKey* stored, const Uak_st_txnKey* probe, Error* err);

// Sends a message the toolkit formed, in a transaction (`txnFlag` not 0, as the toolkit always
// asks) or alone. `transportFlags` bit 0x01 sends over the stream connection of `dest`; 0x01 or
// 0x10 makes the transport reliable (no retransmissions). The key of the transaction is handed
// back. Errors: 2015 null arguments, 2023, 2024 no transaction, 2025 the message does not fit
// the state, 2026 the transaction exists already or the RSeq repeats, 2028 the network send
// failed (no transaction is left behind), 2033 the text does not fit 6000 bytes.
[[nodiscard]] int uak_fn_uaTxnSendMessage(SipMessage* msg, Uak_st_transportInfo* dest, std::uint32_t transportFlags,
                                          Uak_st_msgContext* ctx, std::uint32_t txnFlag, Ref<Uak_st_txnKey>* outKey,
                                          Error* err);

// Matches a decoded message; `*result` is one of the results above and `*outKey` the key of the
// transaction it belongs to (its own key when stray). 2015 null arguments, 2023.
[[nodiscard]] int uak_fn_uaTxnReceiveMessage(SipMessage* msg, Uak_st_msgContext* ctx, std::uint32_t* result,
                                             Ref<Uak_st_txnKey>* outKey, Error* err);

// Decodes `buf[0, len)` (`buf[len]` a writable NUL, as `sip_decodeMessage` needs) and matches it.
// `decodeOptions`, when given, are the codec's options in and out (0x02 without it); a request
// the codec flags as cut short (kDecodeBodyCutShort) is matched like any other.
[[nodiscard]] int uak_fn_uaDecodeAndMatchTxn(char* buf, Ref<SipMessage>* out, Uak_st_msgContext* ctx, std::size_t len,
                                             std::string* leftover, std::uint32_t* result, Ref<Uak_st_txnKey>* outKey,
                                             Error* err, std::uint32_t* decodeOptions = nullptr);

// Ends the transaction of the key without sending anything further. 2024 when there is none.
[[nodiscard]] int uak_fn_uaTxnAbort(const Uak_st_txnKey* key, Uak_st_msgContext* ctx, Error* err);

// The expiry function of every transaction timer; takes back the timer data.
int uak_fn_uaTxnTimerExpiry(void* timerData);

// The live transaction of a key (its count raised), or none.
Ref<Uak_st_sipTxn> uak_fn_uaTxnFind(const Uak_st_txnKey* key);

}  // namespace sip
