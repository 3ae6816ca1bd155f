// Small readers that the receive-side files share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ims/sip/model.h"
#include "ims/sip_toolkit/call_object.h"
#include "ims/sip_toolkit/src/util.h"

namespace sip::toolkit_detail {

inline std::string_view tagOf(const SipCommonHeader* b) {
  return b ? paramValue(b->params, "tag", false) : std::string_view();
}
inline bool hasTagParam(const SipCommonHeader* b) { return b && hasParam(b->params, "tag"); }

inline const SipCommonHeader* cseqOf(const SipMessage* m) { return firstBody(m, SipHdrTypeCseq); }
inline std::uint32_t cseqNumber(const SipMessage* m) {
  const SipCommonHeader* c = cseqOf(m);
  return c ? c->number : 0;
}

inline std::string topBranch(const SipMessage* m) {
  const SipCommonHeader* v = firstBody(m, SipHdrTypeVia);
  return v ? std::string(paramValue(v->params, "branch", true)) : std::string();
}

// The transaction of the message's side: UAS for a request, UAC for a response.
inline Uak_st_transaction* sideTxn(Uak_st_callObject* co, std::uint32_t kind) {
  if (!co) return nullptr;
  return kind == SipMessageRequest ? co->uasTransaction.get() : co->uacTransaction.get();
}

// The message a temporary call object holds: its UAC message, else its UAS one.
inline SipMessage* heldMessage(const Uak_st_callObject* co) {
  if (!co) return nullptr;
  if (co->uacTransaction && co->uacTransaction->lastMessage) return co->uacTransaction->lastMessage.get();
  return co->uasTransaction ? co->uasTransaction->lastMessage.get() : nullptr;
}

inline std::uint32_t callStateOf(const Uak_st_callObject* co) {
  return co && co->callInfo ? co->callInfo->callState : 0;
}

}  // namespace sip::toolkit_detail
