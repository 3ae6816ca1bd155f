// Header lists and bodies kept under a correlation text, and call transfer: a Replaces header
// from a dialog, its escaped form inside a Refer-To URI and back, Referred-By, and the To party
// taken apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ims/sip/error.h"
#include "ims/sip/model.h"
#include "ims/sip_toolkit/call_object.h"

namespace sip {

// A party's address taken apart.
struct Uak_st_nameInfo : Counted {
  std::string displayName;
  std::string address;  // user "@" host, or the URI after its scheme
  std::string tag;
  std::string scheme;
  std::uint16_t port = 0;
  List<SipParam> urlParams;
  List<SipParam> headerParams;
};

// An empty name info with its count at 1 (2015 without an output or error record); the release
// drops one reference and empties the caller's `Ref`, the last one frees texts and lists.
[[nodiscard]] int uak_ivk_uaInitNameInfo(Ref<Uak_st_nameInfo>* out, Uak_st_error* err);
void uak_ivk_uaFreeNameInfo(Ref<Uak_st_nameInfo>* nameInfo);

[[nodiscard]] int uak_ivk_uaGetHeaderListByType(const List<Uak_st_headerList>* source, std::uint32_t type,
                                                List<Uak_st_headerList>* out, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaGetHeaderListByCorrelation(const List<Uak_st_headerList>* source, const char* correlation,
                                                       List<Uak_st_headerList>* out, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaDeleteHeaderListByCorrelation(List<Uak_st_headerList>* list, const char* correlation,
                                                          Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaCopyMsgBodyToPersistent(const List<SipMsgBody>* bodies, List<Uak_st_msgBody>* dest,
                                                    const char* correlation, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaCopyMsgBodyFromPersistent(const List<Uak_st_msgBody>* bodies, List<SipMsgBody>* dest,
                                                      const char* correlation, Uak_st_error* err);

// From the call object's key, or (without one) from the three texts.
[[nodiscard]] int uak_ivk_uaFormAndInsertReplaces(const Uak_st_callObject* co, const char* callId, const char* toTag,
                                                  const char* fromTag, SipHeader* out, Uak_st_error* err);
// The header's text after "Replaces:", escaped for a URI header value.
[[nodiscard]] int uak_ivk_uaFormURLStringFromReplacesHeader(const SipHeader* replaces, std::string* out,
                                                            Uak_st_error* err);
// The Replaces carried in the Refer-To URI's headers part (none when there is none); the URI
// loses its headers part when one was read.
[[nodiscard]] int uak_ivk_uaGetReplacesHeaderFromReferTo(SipCommonHeader* referTo, Ref<SipCommonHeader>* out,
                                                         Uak_st_error* err);
// The given Referred-By, or one naming the profile's From, at index 0 of the message.
[[nodiscard]] int uak_ivk_uaInsertReferredByHeader(const Uak_st_callObject* co, SipMessage* msg,
                                                   const SipHeader* referredBy, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaGetToInfoFromCommonInfo(const Uak_st_commonInfo* ci, Ref<Uak_st_nameInfo>* out,
                                                    Uak_st_error* err);
// REFER with Refer-To (carrying the Replaces when given) and, with `withReferredBy` 1, Referred-By.
[[nodiscard]] int uak_ivk_uaMakeRefer(Uak_st_callObject* co, Uak_st_overlapTransInfo* record, const SipHeader* referTo,
                                      const SipHeader* replaces, std::uint32_t withReferredBy,
                                      const SipHeader* referredBy, Uak_st_error* err);

}  // namespace sip
