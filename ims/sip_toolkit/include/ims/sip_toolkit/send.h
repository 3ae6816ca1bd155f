// The send side of the toolkit: `uak_ivk_uaSendCallToPeer` runs, for a request or response formed
// into a call object, the bookkeeping before sending, the destination lookup, the stream
// connection for a TCP destination, the hand-over to the transaction layer and the state changes
// after a successful send. Also the socket bookkeeping the adapter calls when connections close.
#pragma once

#include <cstdint>

#include "ims/sip/error.h"
#include "ims/sip/model.h"
#include "ims/sip_toolkit/call_object.h"
#include "ims/sip_toolkit/receive.h"

namespace sip {

// `uak_ivk_uaSendCallToPeer`'s options: the codec's encode options (1 full names, 2 compact,
// 0x40 Content-Length) and the adapter's flags byte.
struct Uak_st_sendOptions {
  std::uint32_t encodeOptions = 0x41;
  std::uint8_t flags = 0;
};

[[nodiscard]] int uak_ivk_uaSendCallToPeer(Uak_st_callObject* co, SipMessage* msg, std::uint32_t encodeOptions,
                                           std::uint8_t flags, Uak_st_eventContext* ev, Uak_st_error* err);

// Fills the transaction's (or overlap record's) destination from the message's target.
[[nodiscard]] int uak_fn_uaHandleLookup(Uak_st_callObject* co, Uak_st_overlapTransInfo* overlap, SipMessage* msg,
                                        Uak_st_error* err);
[[nodiscard]] int uak_fn_uaDoSendMessageProcs(Uak_st_callObject* co, SipMessage* msg,
                                              Ref<Uak_st_overlapTransInfo>* overlap, const Uak_st_messageInfo& info,
                                              Uak_st_error* err);
[[nodiscard]] int uak_fn_uaStoreRequireHdr(Uak_st_callObject* co, const SipMessage* msg, Uak_st_error* err);
[[nodiscard]] int uak_fn_uaEstablishChannel(Uak_st_callObject* co, Uak_st_overlapTransInfo* overlap, std::uint32_t kind,
                                            std::uint32_t methodNo, Uak_st_error* err);
[[nodiscard]] int uak_fn_uaOpenStreamChannel(Uak_st_transaction* txn, Uak_st_overlapTransInfo* overlap, void* ignored,
                                             Uak_st_error* err);
[[nodiscard]] int uak_fn_uaSendSipMsgOverNetwork(Uak_st_callObject* co, Uak_st_transaction* txn,
                                                 Uak_st_overlapTransInfo* overlap, SipMessage* msg, std::uint32_t kind,
                                                 Uak_st_eventContext* ev, const Uak_st_sendOptions* options,
                                                 Uak_st_transportInfo* dest, std::uint8_t transportFlags,
                                                 Uak_st_error* err);
[[nodiscard]] int uak_fn_uaMessageSentNtfn(Uak_st_callObject* co, Uak_st_overlapTransInfo* overlap, SipMessage* msg,
                                           const Uak_st_messageInfo& info, Uak_st_eventContext* ev, Uak_st_error* err);

// Session-timer durations: role 1 half the interval, role 2 the interval less a third (at most
// 10 s); role 0 keeps the interval and sets 2094.
[[nodiscard]] int uak_fn_uaGetSessionTimerDuration(std::uint32_t* interval, std::uint32_t role, Uak_st_error* err);
[[nodiscard]] int uak_fn_uaGetNonRefresherDuration(std::uint32_t* interval, Uak_st_error* err);
// 2 a first INVITE or regular transaction pending, 1 a dialog exists, 0 otherwise.
std::uint32_t uak_fn_uaGetCallStateClass(const Uak_st_callObject* co);

// The first holder of the descriptor (overlap records, then UAC, then UAS) gets -1; 1 when found.
int uak_fn_uaInvalidateSocketInCallObject(Uak_st_callObject* co, std::int32_t socketFd, Uak_st_error* err);
int uak_fn_uaCloseAllTransactionSockets(Uak_st_callObject* co, Uak_st_error* err);

}  // namespace sip
