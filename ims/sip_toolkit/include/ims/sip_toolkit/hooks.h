// What the transaction layer calls of the adapter. The adapter defines these functions (they
// have fixed names); a program that links the layer without the adapter provides its own, as
// the tests do (ims/sip_toolkit/tests/hooks_double.h).
//
// All of them run on the engine thread, inside the layer's calls; none may call back into the
// layer except the timer expiry, which the adapter calls later from its own timer handling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ims/sip/error.h"
#include "ims/sip/model.h"
#include "ims/sip_toolkit/txn_records.h"

namespace sip {

// Transport kind of a send: 1 datagram, 2 stream.
inline constexpr std::uint32_t kSendDatagram = 1;
inline constexpr std::uint32_t kSendStream = 2;

// The layer's timer expiry: takes back the timer data it gave `uak_cbk_uaStartTimer`.
using Uak_fn_timerExpiry = int (*)(void* timerData);

// Sends `len` bytes of `text` to `dest`; 1 sent (or held for a connection), 0 failure.
int uak_cbk_uaSendMsgOnNetwork(Uak_st_callObject* callObject, const char* text, std::size_t len,
                               Uak_st_transportInfo* dest, std::uint32_t transport, Uak_st_error* err);

// Starts a one-shot timer of `durationMs`. At expiry the adapter calls `expiry(timerData)`
// once; until then (or until stopped) the timer data belongs to the adapter's timer.
int uak_cbk_uaStartTimer(std::uint32_t durationMs, std::uint32_t kind, void* timerData, void* appContext,
                         Uak_fn_timerExpiry expiry, Uak_st_timerHandle* outHandle, Uak_st_error* err);
// Stops a running timer and hands its timer data back; 0 (error 2013) when it is not running
// any more (it fired, or its expiry is on its way).
int uak_cbk_uaStopTimer(Uak_st_timerHandle handle, void** outTimerData, Uak_st_error* err);
// Releases a handle that `uak_cbk_uaStartTimer` gave.
void uak_cbk_uaFreeTimerHandle(Uak_st_timerHandle handle);

// A transaction ended without an answer (timer ids 1, 6, 8; see transaction.h).
int uak_cbk_uaTransactionTimeout(Uak_st_callObject* callObject, Uak_st_overlapTransInfo* overlapTxn,
                                 std::uint32_t timerId, void* appContext, Uak_st_error* err);

// Closes a stream socket that a transaction record of a call object held.
void uak_cbk_uaCloseSocket(std::int32_t socketFd, std::uint32_t socketKind);
// Frees the adapter's context of a call object once the last holder lets go of it.
void uak_cbk_uaFreeApplicationData(void* appData);
// Tells the adapter that the session timer ran out on the call object: the toolkit sets both
// outputs to 0 (nothing to do) before the call; 1 in `refresh` asks for a refresh request, 1 in
// `release` for the end of the call.
int uak_cbk_uaHandleSTTimeout(Uak_st_callObject* callObject, std::uint32_t* refresh, std::uint32_t* release,
                              Uak_st_error* err);


// ---- what the toolkit's receive and send paths call of the adapter ----
// Each returns 1 when the adapter took the event, 0 otherwise (the toolkit then reports 2075).
// `callObject` is the dialog's call object (for a new request the one the packet was decoded
// into), `overlap` the overlap record of the message or none, `ev` the packet's event context.

int uak_cbk_uaNewCallReceived(Uak_st_callObject* callObject, Uak_st_overlapTransInfo* overlap,
                              Uak_st_eventContext* ev, Uak_st_error* err);
int uak_cbk_uaReInviteReceived(Uak_st_callObject* callObject, Uak_st_overlapTransInfo* overlap,
                               Uak_st_eventContext* ev, Uak_st_error* err);
int uak_cbk_uaCallAcknowledged(Uak_st_callObject* callObject, Uak_st_overlapTransInfo* overlap,
                               Uak_st_eventContext* ev, Uak_st_error* err);
int uak_cbk_uaReInviteAcknowledged(Uak_st_callObject* callObject, Uak_st_overlapTransInfo* overlap,
                                   Uak_st_eventContext* ev, Uak_st_error* err);
int uak_cbk_uaFailedCallAcknowledged(Uak_st_callObject* callObject, Uak_st_overlapTransInfo* overlap,
                                     Uak_st_eventContext* ev, Uak_st_error* err);
int uak_cbk_uaCallAccepted(Uak_st_callObject* callObject, Uak_st_overlapTransInfo* overlap, Uak_st_eventContext* ev,
                           Uak_st_error* err);
int uak_cbk_uaReInviteAccepted(Uak_st_callObject* callObject, Uak_st_overlapTransInfo* overlap,
                               Uak_st_eventContext* ev, Uak_st_error* err);
int uak_cbk_uaCallRedirected(Uak_st_callObject* callObject, Uak_st_overlapTransInfo* overlap, Uak_st_eventContext* ev,
                             Uak_st_error* err);
int uak_cbk_uaCallFailed(Uak_st_callObject* callObject, Uak_st_overlapTransInfo* overlap, Uak_st_eventContext* ev,
                         Uak_st_error* err);
int uak_cbk_uaReInviteFailed(Uak_st_callObject* callObject, Uak_st_overlapTransInfo* overlap,
                             Uak_st_eventContext* ev, Uak_st_error* err);
int uak_cbk_uaRPRReceived(Uak_st_callObject* callObject, Uak_st_overlapTransInfo* overlap, Uak_st_eventContext* ev,
                          Uak_st_error* err);
int uak_cbk_uaInProgress(Uak_st_callObject* callObject, Uak_st_overlapTransInfo* overlap, Uak_st_eventContext* ev,
                         Uak_st_error* err);
// The adapter links `fork` (a new call object for another fork of the INVITE) to its call.
int uak_cbk_uaForkedResponseReceived(Uak_st_callObject* fork, Uak_st_callObject* main,
                                     Uak_st_overlapTransInfo* overlap, Uak_st_eventContext* ev, Uak_st_error* err);
int uak_cbk_uaCallTerminateRequest(Uak_st_callObject* callObject, Uak_st_eventContext* ev, Uak_st_error* err);
// A CANCEL (or a BYE in an early state); `temp` is the call object the request was decoded into.
int uak_cbk_uaCancelReceived(Uak_st_callObject* temp, Uak_st_eventContext* ev, Uak_st_error* err);
int uak_cbk_uaOverlapTransactionReceived(Uak_st_callObject* callObject, Uak_st_overlapTransInfo* overlap,
                                         Uak_st_eventContext* ev, Uak_st_error* err);
int uak_cbk_uaOverlapTransactionCompleted(Uak_st_callObject* callObject, Uak_st_overlapTransInfo* overlap,
                                          Uak_st_eventContext* ev, Uak_st_error* err);
int uak_cbk_uaTransactionReceived(Uak_st_callObject* callObject, Uak_st_eventContext* ev,
                                  Uak_st_overlapTransInfo* overlap, Uak_st_error* err);
int uak_cbk_uaTransactionCompleted(Uak_st_callObject* callObject, Uak_st_eventContext* ev,
                                   Uak_st_overlapTransInfo* overlap, Uak_st_error* err);
int uak_cbk_uaCallTerminated(Uak_st_callObject* callObject, Uak_st_eventContext* ev, Uak_st_error* err);
int uak_cbk_uaByeRejected(Uak_st_callObject* callObject, Uak_st_eventContext* ev, Uak_st_error* err);
int uak_cbk_uaCancelCompleted(Uak_st_callObject* callObject, Uak_st_eventContext* ev, Uak_st_error* err);
int uak_cbk_uaStrayRequestReceived(Uak_st_callObject* callObject, Uak_st_eventContext* ev,
                                   Uak_st_overlapTransInfo* overlap, Uak_st_error* err);
// Always accepts.
int uak_cbk_uaUnknownMethodReceived(Uak_st_callObject* callObject, Uak_st_eventContext* ev,
                                    Uak_st_overlapTransInfo* overlap, Uak_st_error* err);

// Resolves a host name or address text to an address text; 0 (2013) when it cannot.
int uak_cbk_uaResolveHostName(const char* host, std::string* outAddress, Uak_st_error* err);
// Fills the destination of a tel URL; 0 when there is none.
int uak_cbk_uaDoDestinationLookup(const SipTelUrl* tel, Uak_st_transportInfo* dest, Uak_st_error* err);
// 1 when the adapter holds a connected stream for the descriptor.
int uak_cbk_uaIsConnected(std::int32_t socketFd);
// A new non-blocking socket (kind 1 stream, else datagram); its descriptor, or -1.
std::int32_t uak_cbk_uaOpenSocket(std::uint32_t kind);
// Connects the socket to the address text and port; 1 or 0.
int uak_cbk_uaConnectSocket(std::int32_t socketFd, std::uint32_t kind, const char* address, std::uint16_t port);

}  // namespace sip
