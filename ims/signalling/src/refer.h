// REFER inside a call, both ways: call control's transfer request (2232 with its request
// record), the answer to a received REFER (2233), the NOTIFY that reports a transfer's outcome
// (2234), the aborts of a REFER or NOTIFY transaction (2240, 2241), and the NOTIFYs of the
// "refer" package that the peer sends about a REFER we sent.
#pragma once

#include <string>

#include "ims/signalling/ssa.h"
#include "ims/sip/model.h"
#include "ims/sip_toolkit/call_object.h"

inline constexpr ovx_u16 OVX_SSA_SEND_REFER = 2232;
inline constexpr ovx_u16 OVX_SSA_SEND_REFER_RESP = 2233;
inline constexpr ovx_u16 OVX_SSA_SEND_REFER_NOTIFY = 2234;
inline constexpr ovx_u16 OVX_SSA_ABORT_REFER = 2240;
inline constexpr ovx_u16 OVX_SSA_ABORT_PENDING_REQ = 2241;
// Event to call control: a NOTIFY about our REFER that ends its subscription.
inline constexpr ovx_u16 OVX_MSG_SSA_REFER_NOTIFY = 2342;

// Options byte of call control's 2232 (byte 0 of its request record; bytes 1-2 the replaced
// call's id big-endian, byte 3 the Refer-To address type, byte 4 its length n, then n bytes).
inline constexpr ovx_u8 OVX_SSA_REFER_ADD_REPLACES = 0x01;
inline constexpr ovx_u8 OVX_SSA_REFER_ADD_REFERRED_BY = 0x02;

// True when the id is one of the requests above and the payload is call control's (a REFER of
// the SIP interface controller is not); the handler's result is in *result.
bool ovx_ssa_handle_refer_request(ovx_ssa_pdb_st* pdb, ovx_return_t* result);

// What a "refer" NOTIFY says: whether its subscription is still active, the class of its end
// (1 re-subscribe now, 2 after `retry_after`, 3 not again) and whether its sipfrag is a 200.
struct ovx_ssa_refer_notify_st {
  ovx_u8 active = 0;
  ovx_u8 term_class = 0;
  ovx_u32 retry_after = 0;
  ovx_u8 retry_present = 0;
  ovx_u8 sipfrag_ok = 0;
};
// Reads the NOTIFY; false when its Subscription-State is missing or unreadable.
bool ovx_ssa_read_refer_notify(const sip::SipMessage* msg, ovx_ssa_refer_notify_st* out);
// The NOTIFY of a REFER we sent inside a call: answered 200 here; one that ends the
// subscription becomes call control's event (2342) with the result. Returns 1 or 0 as the
// callbacks do.
int ovx_ssa_handle_refer_notify(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co,
                                sip::Uak_st_overlapTransInfo* record, const sip::SipMessage* msg);
