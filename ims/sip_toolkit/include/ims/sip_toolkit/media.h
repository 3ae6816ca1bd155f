// The toolkit's own model of a session description, kept beside the SDP records: codecs, media
// streams, sets of session parameters and the media handling record of a call object (its
// offer/answer state and five sets). Counted records (`Counted`, `Ref`); getters hand out
// references. Every operation takes the toolkit error record last and returns 1 (2016) or 0;
// without an error record it reports its text through the error printer and returns 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ims/sip/error.h"
#include "ims/sip/model.h"

namespace sip {

// Codec 20: not in the static payload table.
inline constexpr std::uint32_t kCodecNotInTable = 20;

struct Uak_st_codec : Counted {
  std::uint32_t codec = kCodecNotInTable;  // row of the static payload table
  std::int32_t payload = -1;               // -1: given by name only
  std::uint32_t clockRate = 0;
  std::uint8_t channels = 0;
  std::string formatParams;  // the whole fmtp value
  std::string encodingName;  // rtpmap name outside the table, or the format token without payload
};

// Media types and transports of a stream.
enum : std::uint32_t { kMediaAudio = 0, kMediaVideo = 1, kMediaWhiteboard = 2, kMediaText = 3, kMediaOther = 4 };
enum : std::uint32_t { kTransportRtpAvp = 0, kTransportUdp = 1, kTransportTcp = 2, kTransportOther = 3 };
// Directions of a stream or a session.
enum : std::uint32_t { kDirNone = 0, kDirSendOnly = 1, kDirRecvOnly = 2, kDirSendRecv = 3, kDirInactive = 4 };

struct Uak_st_mediaStream : Counted {
  std::string mediaStreamId;  // a=mid value
  std::uint32_t midPresent = 0;
  std::uint32_t mediaType = kMediaAudio;
  std::uint32_t transport = kTransportRtpAvp;
  List<Uak_st_codec> codecs;
  std::uint16_t port = 0;  // 0: a refused stream
  std::uint16_t numPorts = 0;  // written only above 1
  std::uint16_t reserved16 = 0;
  std::string otherMedia;
  std::string otherTransport;
  std::uint32_t direction = kDirNone;
  std::uint32_t reserved1 = 0;
  List<SdpAttr> otherAttribs;
  List<SdpConnection> connections;
  List<SdpConnection> previousConnections;
  std::vector<std::string> bandwidths;
  std::string key;
  std::string info;
  std::uint32_t reserved2 = 0;
};

struct Uak_st_sessionParam : Counted {
  std::uint8_t reserved8 = 0;
  Ref<SdpConnection> connection;
  Ref<SdpConnection> secondConnection;
  std::string originUser;  // "anonymous" is written when none
  std::uint32_t originVersion = 0;
  std::uint32_t otherOriginVersion = 0;
  std::uint32_t originSessionId = 0;
  std::uint32_t otherOriginSessionId = 0;
  std::string originAddress;
  std::string originAddrType;
  std::string sessionName;
  std::uint32_t sessionDirection = kDirNone;
  List<SdpAttr> otherSessionAttributes;
  std::uint32_t reserved32 = 0;
  std::uint32_t startTime = 0;
  std::uint32_t stopTime = 0;
  std::string info;
  std::string uri;
  std::vector<std::string> emails;
  std::vector<std::string> phones;
  std::vector<std::string> bandwidths;
  std::string timeZones;
  std::string key;
  List<Uak_st_mediaStream> mediaStreams;
  std::uint8_t numMediaStreams = 0;
  Ref<SdpMessage> sdp;
};

// Kinds of the sets of a media handling record.
enum : std::uint32_t {
  kSessionKind0 = 0,
  kSessionLastOffer = 1,
  kSessionCurrent = 2,
  kSessionKind3 = 3,
  kSessionKind4 = 4,
};

struct Uak_st_mediaHandling : Counted {
  std::uint32_t mediaState = 0;      // 0 to 5, see offer_answer.h
  std::uint32_t stateUnchanged = 1;  // 0 when the last message changed the state
  std::uint32_t offerMade = 0;
  std::uint32_t unreliableAnswerPending = 0;
  Ref<Uak_st_sessionParam> kind4;
  Ref<Uak_st_sessionParam> lastOffer;  // kind 1
  Ref<Uak_st_sessionParam> kind0;
  Ref<Uak_st_sessionParam> current;  // kind 2
  Ref<Uak_st_sessionParam> kind3;
};

[[nodiscard]] int uak_ivk_uaInitCodec(Ref<Uak_st_codec>* out, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaInitMediaStream(Ref<Uak_st_mediaStream>* out, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaInitSessionParam(Ref<Uak_st_sessionParam>* out, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaInitMediaHandling(Ref<Uak_st_mediaHandling>* out, Uak_st_error* err);

// Deep copies; the destination's texts and lists go first, so a destination can take several.
[[nodiscard]] int uak_ivk_uaCloneCodec(Uak_st_codec* dest, const Uak_st_codec* src, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaCloneMediaStream(Uak_st_mediaStream* dest, const Uak_st_mediaStream* src,
                                             Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaCloneSessionParam(Uak_st_sessionParam* dest, const Uak_st_sessionParam* src,
                                              Uak_st_error* err);
// Copies the state and the two marks (not the state-unchanged word) and the sets of kinds 4, 1,
// 2 and 3; the set of kind 0 stays as it is.
[[nodiscard]] int uak_ivk_uaCloneMediaHandling(Uak_st_mediaHandling* dest, const Uak_st_mediaHandling* src,
                                               Uak_st_error* err);

[[nodiscard]] int uak_ivk_uaGetSessionParamsFromMediaInfo(const Uak_st_mediaHandling* media,
                                                          Ref<Uak_st_sessionParam>* out, std::uint32_t kind,
                                                          Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaGetMediaStreamAtIndex(const Uak_st_sessionParam* set, Ref<Uak_st_mediaStream>* out,
                                                  std::uint32_t index, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaGetSessionConnection(const Uak_st_sessionParam* set, Ref<SdpConnection>* out,
                                                 Uak_st_error* err);
// Empties the destination and appends a copy of every source text in order.
[[nodiscard]] int uak_fn_uaCopyStringList(std::vector<std::string>* dest, const std::vector<std::string>* src,
                                          Uak_st_error* err);

// Release: drops one reference (none is accepted); the last frees the record and what it holds.
void uak_ivk_uaFreeCodec(Ref<Uak_st_codec>* codec);
void uak_ivk_uaFreeMediaStream(Ref<Uak_st_mediaStream>* stream);
void uak_ivk_uaFreeSessionParam(Ref<Uak_st_sessionParam>* set);
void uak_ivk_uaFreeMediaHandling(Ref<Uak_st_mediaHandling>* media);

}  // namespace sip
