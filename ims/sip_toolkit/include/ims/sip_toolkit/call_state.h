// Call states of a call object and states of its transaction records, the two transition tables
// (messages sent, messages received), the state changes, and the checks of received CSeq and
// RAck numbers and of reliable provisional responses. Also the copies of a received message's
// dialog data into the call object.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "ims/sip/error.h"
#include "ims/sip/model.h"
#include "ims/sip_toolkit/call_object.h"

namespace sip {

inline constexpr Error kErrStateChange = 2074;
inline constexpr Error kErrNoOverlap = 2092;

// Rows of the tables.
enum Uak_ty_stateRow : std::uint32_t {
  kRowInvite = 0,
  kRowCancel = 1,
  kRowAck = 2,
  kRowBye = 3,
  kRow2xx = 4,
  kRow3xxTo6xx = 5,
  kRowRegister = 7,
  kRowOtherMethod = 12,
  kRow1xxOverlap = 13,
  kRowPrack = 14,
  kRowComet = 15,
  kRow1xxInvite = 17,
  kRowRecordMethod = 19,
};
inline constexpr std::size_t kStateRows = 20;
inline constexpr std::size_t kStateColumns = 29;
using Uak_ty_stateTable = std::array<std::array<std::uint8_t, kStateColumns>, kStateRows>;

// 0: no transition (and, for a received message, not acceptable in that state).
const Uak_ty_stateTable& uak_sentStateTable();
const Uak_ty_stateTable& uak_receivedStateTable();
// The tables are constant data; kept for the start-up sequence.
void uak_fn_uaInitCallStateTables();

// Modes of a request state change.
inline constexpr std::uint32_t kStateSent = 0;
inline constexpr std::uint32_t kStateReceived = 1;
inline constexpr std::uint32_t kStateCancelReceived = 2;
inline constexpr std::uint32_t kStateByeReceived = 3;

// The method of a request (its request line) or of a response (its CSeq).
[[nodiscard]] int uak_ivk_uaGetMethodFromSipMessage(const SipMessage* msg, std::string_view* out, Uak_st_error* err);
// The table row of a method text for a call object (INVITE, CANCEL, ACK, BYE, PRACK, COMET,
// REGISTER or another method).
std::uint32_t uak_fn_uaMethodRow(std::string_view method);

[[nodiscard]] int uak_fn_uaChangeCallStateRequest(Uak_st_callObject* co, Uak_st_overlapTransInfo* record,
                                                  const SipMessage* msg, std::uint32_t mode, Uak_st_error* err);
[[nodiscard]] int uak_fn_uaChangeCallStateResponse(Uak_st_callObject* co, Uak_st_overlapTransInfo* record,
                                                   const SipMessage* msg, std::uint32_t mode, Uak_st_error* err);
void uak_fn_uaSetCallState(Uak_st_callInfo* info, std::uint32_t state);
// Every overlap record to state 24.
int uak_fn_uaCloseOverlapTransactions(Uak_st_callObject* co, Uak_st_error* err);

// 0 when the message is a response 101..199 with an RSeq and "100rel" in its Require; else 1.
int uak_fn_uaIsMessageRPR(const SipMessage* msg, Uak_st_error* err);

// Verdicts of the CSeq check.
inline constexpr int kCseqValid = 0;
inline constexpr int kCseqInvalid = 1;
inline constexpr int kCseqIgnore = 2;
inline constexpr int kCseqError = 3;
int uak_fn_uaIsValidCseq(const Uak_st_callObject* co, const SipMessage* request, std::uint32_t* ignore,
                         std::uint32_t methodRow, std::uint16_t* responseCode, std::uint32_t* retransmission,
                         Uak_st_error* err);

// Call-ID, From and To of the message into the common info and the key (direction 1: received).
[[nodiscard]] int uak_fn_uaUpdateCallConstants(Uak_st_callObject* co, const SipMessage* msg, std::uint32_t direction,
                                               Uak_st_error* err);
// The route set ("uat-routeset" list of the persistent headers) and the remote target as its last
// Route, from a message of an INVITE, SUBSCRIBE, NOTIFY or REFER.
[[nodiscard]] int uak_fn_uaCreateRoutePathInCallObj(Uak_st_callObject* co, std::string_view method,
                                                    const SipMessage* msg, Uak_st_error* err);
inline constexpr const char* kRouteSetCorrelation = "uat-routeset";
// Every header of the type into a new list appended to the processed lists of the record, else
// of the transaction (nothing when the message has none).
[[nodiscard]] int uak_fn_uaAddHdrListToProcessedHdrsInCallObj(Uak_st_transaction* txn, Uak_st_overlapTransInfo* record,
                                                              const SipMessage* msg, std::uint32_t type,
                                                              Uak_st_error* err);
[[nodiscard]] int uak_fn_uaUpdateContactListInCallObj(Uak_st_callObject* co, const SipMessage* msg, Uak_st_error* err);

}  // namespace sip
