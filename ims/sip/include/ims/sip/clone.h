// Deep copies of the message model's records.
//
// Each copy makes the destination an independent copy of the source: what the destination held
// is released first, every text and list is copied, every sub-record is made anew. Nothing is
// shared with the source and no reference count of the source changes. Each returns 1/0 and
// sets `*err` (2016 on success); missing arguments give 2015.
#pragma once

#include <string>
#include <vector>

#include "ims/sip/model.h"

namespace sip {

[[nodiscard]] int sip_cloneSipParam(SipParam* dst, const SipParam* src, Error* err);
[[nodiscard]] int sip_cloneSipParamList(List<SipParam>* dst, const List<SipParam>* src, Error* err);
[[nodiscard]] int sip_cloneSipUrl(SipUrl* dst, const SipUrl* src, Error* err);
// Kinds 0 to 2; any other kind 2003.
[[nodiscard]] int sip_cloneSipAddrSpec(SipAddrSpec* dst, const SipAddrSpec* src, Error* err);
[[nodiscard]] int sip_cloneSipDate(SipDate* dst, const SipDate* src, Error* err);
[[nodiscard]] int sip_cloneSipCommonHeader(SipCommonHeader* dst, const SipCommonHeader* src, Error* err);
// Expires and Retry-After bodies: a source of form 2 (none) is refused with 2003.
[[nodiscard]] int sip_cloneDateFormHeader(SipCommonHeader* dst, const SipCommonHeader* src, Error* err);
// The destination handle gets the source's type and a new body (type above 44 2003, no body 2000).
[[nodiscard]] int sip_cloneSipHeader(SipHeader* dst, const SipHeader* src, Error* err);
[[nodiscard]] int sip_cloneSipCommonHeaderList(List<SipCommonHeader>* dst, const List<SipCommonHeader>* src,
                                               Error* err);
[[nodiscard]] int sip_cloneStringList(std::vector<std::string>* dst, const std::vector<std::string>* src, Error* err);
[[nodiscard]] int sip_cloneHeaderOrderList(List<SipHeaderOrderEntry>* dst, const List<SipHeaderOrderEntry>* src,
                                           Error* err);
[[nodiscard]] int sip_cloneSdpOrigin(SdpOrigin* dst, const SdpOrigin* src, Error* err);
[[nodiscard]] int sip_cloneSdpConnection(SdpConnection* dst, const SdpConnection* src, Error* err);
[[nodiscard]] int sip_cloneSdpAttr(SdpAttr* dst, const SdpAttr* src, Error* err);
[[nodiscard]] int sip_cloneSdpTime(SdpTime* dst, const SdpTime* src, Error* err);
[[nodiscard]] int sip_cloneSdpMedia(SdpMedia* dst, const SdpMedia* src, Error* err);
[[nodiscard]] int sip_cloneSdpMessage(SdpMessage* dst, const SdpMessage* src, Error* err);
[[nodiscard]] int sip_cloneSipMimeHeader(SipMimeHeader* dst, const SipMimeHeader* src, Error* err);
[[nodiscard]] int sip_cloneIsupMessage(SipRawBody* dst, const SipRawBody* src, Error* err);
[[nodiscard]] int sip_cloneUnknownMessage(SipRawBody* dst, const SipRawBody* src, Error* err);
// By kind, to any depth of multipart parts and message fragments; a kind above 5 2015.
[[nodiscard]] int sip_cloneSipMsgBody(SipMsgBody* dst, const SipMsgBody* src, Error* err);
[[nodiscard]] int sip_cloneMsgBodyList(List<SipMsgBody>* dst, const List<SipMsgBody>* src, Error* err);
// Start line, header order, every header and every body; the destination takes the source's
// kind (a kind other than request or response 2015).
[[nodiscard]] int sip_copySipMessage(SipMessage* dst, const SipMessage* src, Error* err);
[[nodiscard]] int sip_cloneSipMessage(SipMessage* dst, const SipMessage* src, Error* err);

// Copies as new records (null for a null source).
Ref<SipParam> cloneOf(const SipParam* p);
Ref<SipAddrSpec> cloneOf(const SipAddrSpec* a);
Ref<SipCommonHeader> cloneOf(const SipCommonHeader* b);
Ref<SipMsgBody> cloneOf(const SipMsgBody* b);
Ref<SipMessage> cloneOf(const SipMessage* m);

}  // namespace sip
