// Fuzz target of what received messages put into call objects: a decoded message's Refer-To goes
// through the Replaces reader, its addresses (Request-URI, From, To, Contact, Refer-To) are
// compared with each other by every comparison of the toolkit, the message's Record-Routes and
// Contacts make a route path, and a response's top Via gives a destination.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ims/sip/codec.h"
#include "ims/sip_toolkit/call_state.h"
#include "ims/sip_toolkit/compare.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/replaces.h"

namespace {

using namespace sip;

// The result borrows raw pointers from m, so the message must outlive the vector. Empty slots and
// headers without a parsed address are skipped, which means the comparisons never get a null from
// here. Route entries are collected too.
std::vector<const SipAddrSpec*> addresses(const SipMessage& m) {
  std::vector<const SipAddrSpec*> out;
  if (m.startLine && m.startLine->addrSpec) out.push_back(m.startLine->addrSpec.get());
  for (std::uint32_t type : {SipHdrTypeFrom, SipHdrTypeTo, SipHdrTypeContact, SipHdrTypeReferTo, SipHdrTypeRoute}) {
    const SipHeaderSlot& s = m.slots[type];
    for (std::size_t i = 0; i < s.size(); ++i)
      if (s[i] && s[i]->addrSpec) out.push_back(s[i]->addrSpec.get());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Ref<SipMessage> m;
  std::uint32_t options = 0;
  Error e = 0;
  std::size_t len = text.size();
  if (!sip_decodeMessage(text.data(), &m, &options, len, nullptr, &e) || !m) return 0;
  Uak_st_toolkitInit init;
  Uak_st_error err;
  // From here to the end there is no early return, because a successful init has to reach the
  // matching deinit.
  if (!uak_ivk_uaInitToolkit(&init, &err)) return 0;

  std::vector<const SipAddrSpec*> addrs = addresses(*m);
  // Pairs are ordered and include an address with itself: 3 addresses give 9 pairs and 27
  // comparisons, so both argument orders are tried.
  for (const SipAddrSpec* a : addrs)
    for (const SipAddrSpec* b : addrs) {
      (void)uak_fn_uaCompareSipAddrSpec(a, b, 1, 0, &err);
      (void)uak_fn_uaCompareSipAddrSpec(a, b, 0, 1, &err);
      (void)uak_fn_uaCompareSipTelAddrSpec(a, b, &err);
    }
  const SipHeaderSlot& from = m->slots[SipHdrTypeFrom];
  const SipHeaderSlot& to = m->slots[SipHdrTypeTo];
  if (!from.empty() && !to.empty()) {
    SipHeader f{SipHdrTypeFrom, from[0]}, t{SipHdrTypeTo, to[0]};
    std::uint32_t result = 0;
    // The mode lives in the shared toolkit data, not in the call's arguments, so it is set before
    // each pair of comparisons. The To header is also compared with itself.
    for (std::uint32_t mode : {0u, 1u}) {
      uak_toolkitData()->compareMode = mode;
      (void)uak_fn_uaCompareSipHeaderFromTo(&f, &t, &result, 0, &err);
      (void)uak_fn_uaCompareSipHeaderFromTo(&t, &t, &result, 1, &err);
    }
  }
  const SipHeaderSlot& referTo = m->slots[SipHdrTypeReferTo];
  if (!referTo.empty() && referTo[0]) {
    Ref<SipCommonHeader> replaces;
    (void)uak_ivk_uaGetReplacesHeaderFromReferTo(referTo[0].get(), &replaces, &err);
  }
  Ref<Uak_st_callObject> co;
  if (uak_ivk_uaInitCall(&co, &err)) {
    std::string_view method;
    // If no method can be read, the route path is skipped and method stays empty; the CSeq check
    // below still runs for a request, with the row of that empty name.
    if (uak_ivk_uaGetMethodFromSipMessage(m.get(), &method, &err))
      (void)uak_fn_uaCreateRoutePathInCallObj(co.get(), method, m.get(), &err);
    (void)uak_fn_uaUpdateContactListInCallObj(co.get(), m.get(), &err);
    (void)uak_fn_uaUpdateCallConstants(co.get(), m.get(), 1, &err);
    Uak_st_destDetails d;
    (void)uak_ivk_uaGetDestinationDetails(co.get(), nullptr, m.get(), &d, &err);
    std::uint32_t ignore = 0, retrans = 0;
    std::uint16_t code = 0;
    if (m->kind == SipMessageRequest)
      (void)uak_fn_uaIsValidCseq(co.get(), m.get(), &ignore, uak_fn_uaMethodRow(method), &code, &retrans, &err);
  }
  // Drops this reference while the toolkit is still initialised; left to the end of the scope, it
  // would go only after the deinit.
  co.reset();
  uak_ivk_uaDeInitToolkit();
  return 0;
}
