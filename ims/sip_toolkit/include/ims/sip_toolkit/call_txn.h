// Starting and ending the transactions of a call object: whether a call transaction (INVITE,
// CANCEL, ACK, BYE) may start in the call state, the overlap records of every other method, the
// reset when an exchange is over, and the transport scheme of a transaction's destination.
#pragma once

#include <cstdint>

#include "ims/sip/error.h"
#include "ims/sip_toolkit/call_object.h"

namespace sip {

inline constexpr Error kErrRegularPending = 2083;

// Starts the call transaction of the method, or (PRACK, COMET, other methods) a regular one
// whose new record is handed out without a count of its own (the call object's list holds it).
[[nodiscard]] int uak_ivk_uaStartTransaction(Uak_st_callObject* co, Uak_st_overlapTransInfo** record, const char* method,
                                             Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaStartRegularTransaction(Uak_st_callObject* co, Uak_st_overlapTransInfo** record,
                                                    const char* method, Uak_st_error* err);
// With the override flag set every call transaction may start (and states 7, 27, 28 become 12).
int uak_fn_uaIsTransactionAllowed(Uak_st_callObject* co, std::uint32_t method, std::uint32_t callState);
// `which` 0 the UAC transaction, other the UAS one.
int uak_ivk_uaEndTransaction(Uak_st_callObject* co, Uak_st_overlapTransInfo* record, const char* method,
                             std::uint32_t which);
int uak_fn_uaRemoveOverlapTransInfoFromList(Uak_st_callObject* co, const Uak_st_overlapTransInfo* record);
// A pending record of the method (txnState other than 1), or none.
Uak_st_overlapTransInfo* uak_fn_uaFindOverlapTransInfo(const Uak_st_callObject* co, std::uint32_t method);
// "TCP" 2, "UDP" 1 (any case), else 0.
[[nodiscard]] int uak_ivk_uaSetTransportSchemeInTransaction(Uak_st_transaction* txn, Uak_st_overlapTransInfo* record,
                                                            const char* scheme, Uak_st_error* err);

}  // namespace sip
