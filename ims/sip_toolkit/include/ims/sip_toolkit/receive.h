// The receive side of the toolkit: a received buffer is decoded through the transaction layer into
// a fresh (temporary) call object, its dialog key and headers are read and checked, and the
// adapter then either merges it into the dialog it belongs to (`uak_ivk_uaUpdateCallDetails`) or
// handles it as a new request (`uak_ivk_uaHandleCall`). Both end in exactly one adapter callback
// when the message is accepted; a failure after the call, transaction or offer/answer states
// changed puts them back.
//
// Also here: the lookups of a message's dialog and transaction, the checks against the profile
// that refuse a request (405, 415, 420, 404, 416, 505), the call-object update with forks, the
// no-answer timer, aborts and the transaction-timeout report.
//
// Everything runs on the engine thread. Operations take the toolkit error record last.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ims/sip/error.h"
#include "ims/sip/model.h"
#include "ims/sip_toolkit/call_object.h"

namespace sip {

// Toolkit error codes of the receive side.
inline constexpr Error kErrNoSuchTxn = 2029;  // also: SIP version not supported
inline constexpr Error kErrTimerStop = 2020;
inline constexpr Error kErrUnsupportedScheme = 2023;
inline constexpr Error kErrTooLong = 2028;
inline constexpr Error kErrNoMatchingTxn = 2037;
inline constexpr Error kErrOverlapRecord = 2044;
inline constexpr Error kErrNoCall = 2048;
inline constexpr Error kErrBadRequestUri = 2052;
inline constexpr Error kErrUnknownMethod = 2054;
inline constexpr Error kErrBadExtension = 2055;
inline constexpr Error kErrTagMismatch = 2059;
inline constexpr Error kErrForkTaken = 2060;
inline constexpr Error kErrRefused405Cancel = 2064;
inline constexpr Error kErrRefusedState = 2065;
inline constexpr Error kErrRefused481 = 2066;
inline constexpr Error kErrRefusedCseq = 2067;
inline constexpr Error kErrRefused422 = 2068;
inline constexpr Error kErrCallback = 2075;
inline constexpr Error kErrSdpCheck = 2079;
inline constexpr Error kErrViaProtocol = 2087;
inline constexpr Error kErrViaAddress = 2088;
inline constexpr Error kErrCseqTooLarge = 2089;
inline constexpr Error kErrTooManyVias = 2111;
inline constexpr Error kErrWildcardContact = 2112;
inline constexpr Error kErrReferWithoutReferTo = 2115;
inline constexpr Error kErrReplacesNotInvite = 2116;

// A Via sent-by text holds at most this many characters.
inline constexpr std::size_t Uak_co_characterBufferSizer = 100;

// `Uak_ty_messageResult`.
inline constexpr int kMsgDrop = 0;     // a retransmission the transaction layer absorbed
inline constexpr int kMsgFailure = 1;
inline constexpr int kMsgStray = 2;    // no transaction of this stack wants it
inline constexpr int kMsgSuccess = 3;

// `Uak_ty_checkResult`.
inline constexpr int kCheckAccept = 0;
inline constexpr int kCheckRefuse = 1;
inline constexpr int kCheckIgnore = 2;
inline constexpr int kCheckError = 3;

// Timer type of the no-answer timer and the code it reports.
inline constexpr std::uint32_t kNoAnswerTimerType = 6;
inline constexpr std::uint32_t kNoAnswerTimeoutCode = 15;

struct Uak_st_messageInfo {
  std::string_view method;  // borrowed from the message
  std::uint32_t kind = 0;   // 0 request, 1 response
  std::uint32_t methodNo = 0;
  std::uint16_t code = 0;
};

// Links a transaction of the layer with its call while it lives.
struct Uak_st_txnContextData : Counted {
  Ref<Uak_st_callObject> callObject;
  Ref<Uak_st_eventContext> eventContext;
  void* savedData = nullptr;  // the event context's application data
  std::uint32_t txnClass = kTxnClassInvalid;
  Ref<Uak_st_transaction> txn;
  Ref<Uak_st_overlapTransInfo> overlap;
};

struct Uak_st_noAnswerTimerContext : Counted {
  Ref<Uak_st_callObject> callObject;
  Ref<Uak_st_eventContext> eventContext;
};

// Event contexts. The clone copies the adapter's data word and the options, not the packet.
[[nodiscard]] int uak_ivk_uaInitEventContext(Ref<Uak_st_eventContext>* out, Uak_st_error* err);
void uak_ivk_uaFreeEventContext(Ref<Uak_st_eventContext>* ev);
[[nodiscard]] int uak_ivk_uaCloneEventContext(Uak_st_eventContext* dest, const Uak_st_eventContext* src,
                                              Uak_st_error* err);

// Records alive, for the tests' leak checks.
std::size_t uak_fn_uaLiveEventContexts();

// ---- decoding and processing ----

[[nodiscard]] int uak_fn_uaGetMessageInfo(const SipMessage* msg, Uak_st_messageInfo* out, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaGetRespCodeFromSipMessage(const SipMessage* msg, std::uint16_t* out, Uak_st_error* err);

// `buf[0, len)` with `buf[len]` writable. `*rest` receives the bytes after the first message
// of a stream buffer.
int uak_fn_uaSipDecode(Uak_st_callObject* co, char* buf, Ref<SipMessage>* out, std::uint32_t options, std::size_t len,
                       std::string* rest, Uak_st_eventContext* ev, Uak_st_error* err);
int uak_ivk_uaDecodeMessage(Uak_st_callObject* co, char* buf, std::uint32_t* options, std::size_t len,
                            std::string* rest, Uak_st_eventContext* ev, Uak_st_error* err);
int uak_ivk_uaProcessDecodedMessage(Uak_st_callObject* co, SipMessage* msg, Uak_st_eventContext* ev,
                                    Uak_st_error* err);

int uak_fn_uaExtractKeyInfo(Uak_st_callObject* co, const SipMessage* msg, std::uint32_t kind, Uak_st_error* err);
int uak_fn_uaCorrectCseq(std::string_view method, SipMessage* msg, Uak_st_error* err);
int uak_fn_uaValidateMessage(const SipMessage* msg, std::uint32_t kind, std::uint32_t methodNo, Uak_st_error* err);
[[nodiscard]] int uak_fn_uaValidateRefer(const SipMessage* msg, std::uint32_t* out, Uak_st_error* err);
int uak_fn_uaAddViaRecdParam(SipMessage* msg, const Uak_st_eventContext* ev, Uak_st_error* err);
// Host and port of a Via sent-by text ("[v6]:port", "[v6]", "host:port", "host"); port 0 when
// none is written. 0 for a text longer than `Uak_co_characterBufferSizer` (2028).
[[nodiscard]] int uak_fn_uaSplitSentBy(std::string_view sentBy, std::string* host, std::uint32_t* port,
                                       Uak_st_error* err);

[[nodiscard]] int uak_ivk_uaHandleCall(Uak_st_callObject* co, Uak_st_eventContext* ev, Uak_st_error* err);
// A received non-INVITE request handed to the adapter: the call state moves on (received), the
// message's bodies are stored in the record (or the UAS transaction) and
// `uak_cbk_uaTransactionReceived` is called (its failure 2075).
[[nodiscard]] int uak_fn_uaIssueTransactionCallback(Uak_st_callObject* co, Uak_st_eventContext* ev,
                                                    Uak_st_overlapTransInfo* record, Uak_st_error* err);
int uak_ivk_uaUpdateCallDetails(Uak_st_callObject* main, Uak_st_callObject* temp, Uak_st_eventContext* ev,
                                Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaChangeCallState(Uak_st_callObject* co, Uak_st_overlapTransInfo* record,
                                            const SipMessage* msg, std::uint32_t mode, Uak_st_error* err);

// ---- matching ----

[[nodiscard]] int uak_ivk_uaCompareCallObjectKeys(const Uak_st_callObject* a, const Uak_st_callObject* b,
                                                  const SipMessage* msg, std::int32_t* result, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaRetrieveMatchingOverlapTransInfo(const SipMessage* msg, const Uak_st_callObject* co,
                                                             Ref<Uak_st_overlapTransInfo>* out, std::uint32_t mode,
                                                             Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaRetrieveMatchingTransaction(const Uak_st_callObject* co, const SipMessage* msg,
                                                        Ref<Uak_st_transaction>* txn,
                                                        Ref<Uak_st_overlapTransInfo>* overlap, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaRetrieveOverlapTransInfoByCseq(std::uint32_t cseq, std::uint32_t mode, std::uint32_t kind,
                                                           const Uak_st_callObject* co,
                                                           Ref<Uak_st_overlapTransInfo>* out, Uak_st_error* err);

// ---- validity against a dialog ----

int uak_fn_uaCheckToTagValidity(Uak_st_callObject* dialog, Uak_st_callObject* msgCall, const Uak_st_messageInfo& info,
                                Uak_st_eventContext* ev, Uak_st_error* err);
int uak_fn_uaCheckMessageValidity(Uak_st_callObject* dialog, Uak_st_callObject* msgCall, const Uak_st_messageInfo& info,
                                  SipMessage* msg, std::uint32_t txnClass, Uak_st_eventContext* ev, Uak_st_error* err);
int uak_fn_uaValidateViaAddr(const Uak_st_callObject* co, const SipMessage* msg, Uak_st_error* err);
int uak_fn_uaValidateResponseState(const Uak_st_callObject* co, const SipMessage* msg, const Uak_st_messageInfo& info,
                                   Uak_st_error* err);
int uak_fn_uaCheckRequestLoop(const SipMessage* msg, const Uak_st_callObject* dialog, const Uak_st_messageInfo& info,
                              Uak_st_error* err);
[[nodiscard]] int uak_fn_uaValidateCseqValue(const SipMessage* msg, Uak_st_error* err);
[[nodiscard]] int uak_fn_uaValidateRequireAndSupported(Uak_st_callObject* co, std::uint32_t txnClass,
                                                       const Uak_st_eventContext* ev, Uak_st_overlapTransInfo* record,
                                                       Uak_st_error* err);
[[nodiscard]] int uak_fn_uaGetOverlapTransInfo(Uak_st_callObject* co, const SipMessage* msg,
                                               Ref<Uak_st_overlapTransInfo>* out, const Uak_st_messageInfo& info,
                                               std::uint32_t txnClass, Uak_st_error* err);
[[nodiscard]] int uak_fn_uaUpdateToTag(Uak_st_callObject* co, SipMessage* msg, std::uint32_t* tagFlag,
                                       Uak_st_error* err);

// ---- refusing (405, 415, 420, 404, 416, 505) ----

// Validation record of the method and Require checks.
struct Uak_st_validationInfo {
  Uak_st_callObject* callObject = nullptr;
  Uak_st_transaction* txn = nullptr;
  Uak_st_overlapTransInfo* overlap = nullptr;
  std::uint32_t txnClass = kTxnClassInvalid;
  const Uak_st_initData* profile = nullptr;
};
int uak_ivk_uaIsSupportedMethodFromMsg(const Uak_st_validationInfo* v, void* ignored, Uak_st_error* err);
int uak_ivk_uaHandleRequireFromMsg(const Uak_st_validationInfo* v, void* ignored, Uak_st_error* err);
int uak_ivk_uaIsSupportedMsgBody(Uak_st_callObject* co, const Uak_st_initData* profile, Uak_st_error* err);
int uak_ivk_uaValidateUri(Uak_st_callObject* co, const Uak_st_initData* profile, std::uint16_t* code,
                          Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaRejectRequest(Uak_st_callObject* co, const Uak_st_initData* profile, std::uint16_t code,
                                          Ref<Uak_st_overlapTransInfo>* overlap, Uak_st_error* err);
// Side 0 the UAC transaction's request, 1 the UAS transaction's, 2 or 4 the overlap record's.
[[nodiscard]] int uak_fn_uaRejectRequest(Uak_st_callObject* co, const Uak_st_initData* profile, std::uint16_t code,
                                         Ref<SipMessage>* slot, std::uint32_t side, Uak_st_overlapTransInfo* overlap,
                                         Uak_st_error* err);

// ---- call-object update, forks, aborts, timers ----

[[nodiscard]] int uak_fn_uaUpdateCallObject(Uak_st_callObject* co, Uak_st_overlapTransInfo* record,
                                            const SipMessage* msg, const Uak_st_messageInfo& info, Uak_st_error* err);
[[nodiscard]] int uak_fn_uaUpdateSeqNumbersInCallObj(Uak_st_callObject* co, Uak_st_overlapTransInfo* record,
                                                     const SipMessage* msg, Uak_st_error* err);
[[nodiscard]] int uak_fn_uaUpdateSessionInfoFromMsg(Uak_st_callObject* co, Uak_st_overlapTransInfo* record,
                                                    const SipMessage* msg, const Uak_st_messageInfo& info,
                                                    std::uint32_t changeState, Uak_st_error* err);
int uak_fn_uaUpdateTempCallObject(Uak_st_callObject* temp, Uak_st_callObject* main, const SipMessage* msg,
                                  const Uak_st_messageInfo& info, Uak_st_error* err);
[[nodiscard]] int uak_fn_uaHandleForkedResponse(Uak_st_callObject* fork, Uak_st_callObject* main,
                                                Uak_st_eventContext* ev, Uak_st_error* err);

// Transaction ids: the UAS or UAC transaction's or an overlap record's `txnId`.
[[nodiscard]] int uak_ivk_uaAbortTransaction(Uak_st_callObject* co, std::uint32_t txnId, void* appContext,
                                             Uak_st_error* err);
[[nodiscard]] int uak_fn_uaAbortTransaction(Uak_st_callObject* co, const Uak_st_txnKey* key, void* appContext,
                                            Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaAbortCall(Uak_st_callObject* co, void* appContext, Uak_st_error* err);

[[nodiscard]] int uak_fn_uaStartNoAnswerTimer(Uak_st_callObject* co, Uak_st_eventContext* ev, std::uint32_t restart,
                                              Uak_st_error* err);
[[nodiscard]] int uak_fn_uaStopNoAnswerTimer(Uak_st_callObject* co, Uak_st_error* err);
// The expiry function given to the adapter's timer (takes the no-answer context).
int uak_fn_uaNoAnswerTimerExpiry(void* timerData);
int uak_fn_uaHandleNoAnswerTimerExpiry(std::uint32_t timerType, Uak_st_noAnswerTimerContext* ctx, Uak_st_error* err);

// The transaction layer's timeout report for a transaction the toolkit's send opened.
void uak_fn_uaHandleTransactionTimeout(Uak_st_txnContextData* data, std::uint32_t timerType);

}  // namespace sip
