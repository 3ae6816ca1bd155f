// SDP offer/answer state of a call object and the SDP formers of the toolkit: the static payload
// table, the media state machine (two tables, messages sent and received), forming an SDP
// message from a set of session parameters, and small operations on SDP bodies.
//
// Media states: 0 no offer/answer yet (or the initial offer was refused), 1 initial offer sent,
// 2 initial offer received, 3 offer answered, 4 new offer sent in an established session, 5 new
// offer received in one. Media events: the method numbers 0 INVITE, 2 ACK, 14 PRACK, 15 COMET,
// 16 UPDATE; responses to them 4 (2xx), 5 (300 and above, or below 100), 13 (an unreliable
// provisional response).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ims/sip/error.h"
#include "ims/sip/model.h"
#include "ims/sip_toolkit/media.h"

namespace sip {

// Method numbers (`Uak_ty_method`) that take part in the offer/answer exchange.
enum : std::uint32_t {
  kMethodInvite = 0,
  kMethodAck = 2,
  kMethodPrack = 14,
  kMethodComet = 15,
  kMethodUpdate = 16,
};

inline constexpr std::uint32_t kMediaStateInvalid = 6;
inline constexpr Error kErrMediaState = 2109;
inline constexpr Error kErrSdp = 2078;
inline constexpr Error kErrMediaHandling = 2110;

struct PayloadRow {
  const char* text;
  std::uint32_t payload;
};
// The 19 static RTP payload types, indexed by payload number.
extern const PayloadRow kPayloadTable[19];

// The new state for an event in a state, from the table of sent (direction 0) or received
// (direction 1) messages; 6 for a move the tables do not allow.
std::uint32_t uak_fn_uaMediaStateAfter(std::uint32_t direction, std::uint32_t event, std::uint32_t state);

// `uak_fn_uaChangeMediaState` for the media handling record of a call object: moves its media
// state by one message and sets `*unchanged` (1 when the state stayed). 2109 for a move the
// tables refuse; the state is then kept.
[[nodiscard]] int uak_fn_uaChangeMediaState(Uak_st_mediaHandling* media, std::uint32_t* unchanged,
                                            const char* method, std::uint32_t isResponse, std::uint32_t methodNumber,
                                            std::uint16_t statusCode, const SipMessage* msg, std::uint32_t direction,
                                            Uak_st_error* err);

// Whether a message carries an SDP body. (Whether it is a reliable provisional response:
// `uak_fn_uaIsMessageRPR`, call_state.h.)
bool uak_ivk_uaIsSdpBodyPresent(const SipMessage* msg, Uak_st_error* err);

// The payload number ("%d") of the first table row whose text holds the name (retried in
// capitals); `*out` stays empty without a match. 2015 without a name.
[[nodiscard]] int uak_fn_uaMapPayloadFromCodec(const char* name, std::string* out, Uak_st_error* err);
// The row's text up to its first "/"; 2078 above 18.
[[nodiscard]] int uak_fn_uaGetCodecNameFromTable(std::uint32_t row, std::string* out, Uak_st_error* err);

// The formers, in the order `uak_ivk_uaFormSdpMessageFromSessionParam` runs them.
[[nodiscard]] int uak_fn_uaFormMandatoryLines(SdpMessage* sdp, const Uak_st_sessionParam* set,
                                              std::uint32_t secondSet, Uak_st_error* err);
[[nodiscard]] int uak_fn_uaSetOriginInfoInSdp(SdpMessage* sdp, const Uak_st_sessionParam* set,
                                              std::uint32_t secondSet, Uak_st_error* err);
[[nodiscard]] int uak_fn_uaFormSessionAttributes(SdpMessage* sdp, const Uak_st_sessionParam* set, Uak_st_error* err);
[[nodiscard]] int uak_fn_uaFormSessionListAttributes(SdpMessage* sdp, std::vector<std::string> SdpMessage::*list,
                                                     const std::vector<std::string>& texts, Uak_st_error* err);
[[nodiscard]] int uak_fn_uaFormOtherSessionAttributes(SdpMessage* sdp, const Uak_st_sessionParam* set,
                                                      Uak_st_error* err);
[[nodiscard]] int uak_fn_uaUpdateDirectionAttributes(SdpMessage* sdp, const Uak_st_sessionParam* set,
                                                     Uak_st_error* err);
[[nodiscard]] int uak_fn_uaFormMediaStreams(SdpMessage* sdp, const Uak_st_sessionParam* set, Uak_st_error* err);
// 1 "sendonly", 2 "recvonly", 3 "sendrecv", 4 "inactive"; another value fails with 2016.
[[nodiscard]] int uak_fn_uaFormDirectionAttr(std::uint32_t direction, Ref<SdpAttr>* out, Uak_st_error* err);
// "a=name:value" (the first two characters stand for "a="), inserted before the media's
// attributes.
[[nodiscard]] int uak_fn_uaFormAttributeFromString(const char* text, SdpMedia* media, Uak_st_error* err);

[[nodiscard]] int uak_ivk_uaFormSdpMessageFromSessionParam(SdpMessage* sdp, const Uak_st_sessionParam* set,
                                                           std::uint32_t secondSet, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaFormSdpMediaFromMediaStream(const Uak_st_mediaStream* stream, Ref<SdpMedia>* out,
                                                        Uak_st_error* err);
// An `m=` block from its parts; tokens of the format list that are not all digits are replaced
// by the payload number of their name when the table has one.
[[nodiscard]] int uak_ivk_uaFormSdpMedia(const char* mediaName, std::uint16_t port, std::uint16_t numPorts,
                                         const char* transport, const char* formats, const char* directionAttr,
                                         const List<SdpAttr>* attrs, const List<SdpConnection>* connections,
                                         const char* bandwidth, const char* info, const char* key,
                                         Ref<SdpMedia>* out, Uak_st_error* err);

// A "b=" text into the media's bandwidth list at the index (0 first, the count last); no media or
// text 2015, an index past the count 2001, each in `*code`.
[[nodiscard]] int uak_ivk_uaInsertBandwidthInSdpMedia(SdpMedia* media, const char* bandwidth, std::uint32_t index,
                                                      Error* code);

// A set to offer: kind 2 the current session; kinds 0 and 1 a new copy of the set of kind 4 (or
// of the current session without one) with its origin version raised. Refused with 2109 while
// an offer is outstanding (states 1, 2, 4, 5). Marks that an offer was made.
[[nodiscard]] int uak_ivk_uaInitiateOffer(Ref<Uak_st_sessionParam>* out, Uak_st_mediaHandling* media,
                                          std::uint32_t kind, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaSetLastOfferSent(Uak_st_mediaHandling* media, Ref<Uak_st_sessionParam> set,
                                             Uak_st_error* err);

// SDP bodies.
[[nodiscard]] int uak_fn_uaDeleteSdpFromMsgBodyList(List<SipMsgBody>* bodies, Uak_st_error* err);
[[nodiscard]] int uak_fn_uaGetContentTypeString(const SipMsgBody* body, std::string* out, Uak_st_error* err);
bool uak_fn_uaCheckNoSdpBody(const SipMessage* msg, Uak_st_error* err);

}  // namespace sip
