/*
 * Tracks the SDP offer/answer state of a call and turns session parameter sets into SDP messages.
 * Each INVITE, ACK, PRACK, COMET or UPDATE, or a response to one, is reduced to an event, and a
 * table gives the next state from the event, the direction and the current state. For the SDP
 * side, one function runs the building steps in order on a single message: mandatory lines,
 * session attributes, direction, then media. A new offer is drawn from the stored sets and is
 * allowed only in some states.
 */
#include "ims/sip_toolkit/offer_answer.h"

#include <array>
#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>

#include "ims/sip/clone.h"
#include "ims/sip_toolkit/src/clone_ref.h"
#include "ims/sip/codec.h"
#include "ims/sip/list.h"
#include "ims/sip_toolkit/call_state.h"
#include "ims/sip_toolkit/src/toolkit_error.h"

namespace sip {
namespace {

using toolkit_detail::fail;
using toolkit_detail::kLevelInternal;
using toolkit_detail::kLevelInvocation;
using toolkit_detail::ok;

// These events share the lookup column with the kMethod values in the table, so they must differ
// from the methods listed there, or the first row found would win.
constexpr std::uint32_t kEvent2xx = 4;
constexpr std::uint32_t kEventFailure = 5;
constexpr std::uint32_t kEventUnreliable1xx = 13;

using Row = std::array<std::uint8_t, 6>;

// Rows of the events that take part; no other row is ever looked up.
struct TableRow {
  // Each array is indexed by the current state, 0 to 5, and holds the next state. One array is for
  // messages sent, the other for messages received.
  std::uint32_t event;
  Row sent;
  Row received;
};
// Example: sending an INVITE with SDP in state 0 leads to 1, and a received 2xx with SDP leads
// from 1 to 3. A new INVITE sent from 3 leads to 4, and a received failure takes 4 back to 3.
constexpr TableRow kMediaTable[] = {
    {kMethodInvite, {1, 6, 6, 4, 6, 6}, {2, 6, 6, 5, 6, 6}},
    {kMethodAck, {0, 6, 3, 3, 6, 3}, {6, 3, 6, 3, 3, 6}},
    {kEvent2xx, {1, 1, 3, 4, 4, 3}, {2, 3, 2, 5, 3, 5}},
    {kEventFailure, {0, 1, 0, 3, 6, 3}, {0, 0, 2, 3, 3, 5}},
    {kEventUnreliable1xx, {1, 6, 3, 4, 4, 3}, {2, 3, 2, 5, 3, 5}},
    {kMethodPrack, {1, 6, 3, 4, 6, 3}, {2, 3, 2, 5, 3, 5}},
    {kMethodComet, {1, 6, 3, 4, 6, 3}, {2, 3, 2, 5, 3, 5}},
    {kMethodUpdate, {1, 6, 6, 4, 6, 6}, {2, 6, 6, 5, 6, 6}},
};

bool allDigits(std::string_view s) {
  // Empty text is not a number; without this check the loop would accept it.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

const char* directionName(std::uint32_t d) {
  switch (d) {
    case kDirSendOnly:
      return "sendonly";
    case kDirRecvOnly:
      return "recvonly";
    case kDirSendRecv:
      return "sendrecv";
    case kDirInactive:
      return "inactive";
    // Callers treat null as having no direction attribute to write.
    default:
      return nullptr;
  }
}

// A missing value makes a bare attribute such as sendrecv, while attributes like rtpmap carry a
// value after the name.
Ref<SdpAttr> attr(std::string name, std::optional<std::string> value) {
  Ref<SdpAttr> a = make<SdpAttr>();
  a->name = std::move(name);
  a->value = std::move(value);
  return a;
}

}  // namespace

// The row index equals the payload number, and uak_fn_uaGetCodecNameFromTable relies on that by
// indexing directly. Name searches take the first hit, so the order matters there as well.
const PayloadRow kPayloadTable[19] = {
    {"PCMU/8000/1", 0},     {"1016/8000/1", 1},  {"G726-32/8000/1", 2}, {"GSM/8000/1", 3},  {"G723/8000/1", 4},
    {"DVI4/8000/1", 5},     {"DVI4/16000/1", 6}, {"LPC/8000/1", 7},     {"PCMA/8000/1", 8}, {"G722/8000/1", 9},
    {"L16/44100/2", 10},    {"L16/44100/1", 11}, {"QCELP/8000/1", 12},  {"CN/8000/1", 13},  {"MPA/90000/1", 14},
    {"G728/8000/1", 15},    {"DVI4/11025/1", 16}, {"DVI4/22050/1", 17}, {"G729/8000/1", 18},
};

// Direction 0 selects the sent column and any other value the received one. A state of 6 or more
// is refused first, as it would index past the row.
std::uint32_t uak_fn_uaMediaStateAfter(std::uint32_t direction, std::uint32_t event, std::uint32_t state) {
  if (state >= 6) return kMediaStateInvalid;
  for (const auto& r : kMediaTable)
    if (r.event == event) return (direction == 0 ? r.sent : r.received)[state];
  return kMediaStateInvalid;
}

// Also clears err->code, so callers that want to keep an earlier error pass null for err. A null
// message counts as having no SDP.
bool uak_ivk_uaIsSdpBodyPresent(const SipMessage* msg, Uak_st_error* err) {
  if (err) err->code = kErrNone;
  if (!msg) return false;
  for (const auto& b : msg->bodies)
    if (b && b->kind == SipBodySdp) return true;
  return false;
}

// Moves the media state according to one message. Methods outside offer/answer, and most messages
// without SDP, succeed without any effect. When the table refuses the transition, an error is
// returned and the old state is kept.
int uak_fn_uaChangeMediaState(Uak_st_mediaHandling* media, std::uint32_t* unchanged, const char*,
                              std::uint32_t isResponse, std::uint32_t methodNumber, std::uint16_t statusCode,
                              const SipMessage* msg, std::uint32_t direction, Uak_st_error* err) {
  if (!media || !unchanged)
    return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaChangeMediaState(): Invalid param");
  *unchanged = 1;
  std::uint32_t state = media->mediaState;
  if (methodNumber != kMethodInvite && methodNumber != kMethodAck && methodNumber != kMethodPrack &&
      methodNumber != kMethodComet && methodNumber != kMethodUpdate)
    return ok(err);
  bool sdp = uak_ivk_uaIsSdpBodyPresent(msg, nullptr);
  std::uint32_t event = methodNumber;
  if (isResponse) {
    // A 100 is sent hop by hop and says nothing about the session, so it is ignored even if it has
    // a body.
    if (statusCode == 100) return ok(err);
    if (statusCode >= 101 && statusCode <= 199) {
      // A check result of 0 means a reliable provisional response, which leaves the state alone
      // here. A repeated provisional response is also ignored once an unreliable one has brought
      // the state to 3.
      if ((state == 3 && media->unreliableAnswerPending) || uak_fn_uaIsMessageRPR(msg, nullptr) == 0) return ok(err);
      event = kEventUnreliable1xx;
    } else if (statusCode >= 200 && statusCode <= 299) {
      // The 2xx repeats an answer that an unreliable 1xx already applied. Say our INVITE put the
      // state at 1 and a received 183 with SDP moved it to 3 and set the flag. The 200 then only
      // clears the flag; going through the table it would move from 3 to 5, as if it were a new
      // offer. This comes before the SDP check, so a 2xx without a body clears the flag too.
      if (state == 3 && media->unreliableAnswerPending && methodNumber == kMethodInvite) {
        media->unreliableAnswerPending = 0;
        return ok(err);
      }
      event = kEvent2xx;
    } else {
      // Catches every remaining status code, so 3xx to 6xx all count as a failure of the request.
      event = kEventFailure;
    }
  }
  // Without SDP there is no offer or answer to record. A failure is the exception, since it ends a
  // pending offer whether or not it has a body.
  if (!sdp && event != kEventFailure) return ok(err);
  std::uint32_t next = uak_fn_uaMediaStateAfter(direction, event, state);
  if (next == kMediaStateInvalid)
    return fail(err, kLevelInternal, kErrMediaState,
                "uak_fn_uaChangeMediaState(): Media State Transition Resulting in Invalid State ");
  media->mediaState = next;
  bool changed = next != state;
  // A received failure without SDP can change the state and still leave *unchanged at 1. Callers
  // must therefore not use the flag to learn whether mediaState moved.
  if (changed && (direction == 0 || sdp)) *unchanged = 0;
  // Remembers that the state was moved by a response that may be repeated, which the 1xx and 2xx
  // branches above check.
  if (event == kEventUnreliable1xx && changed) media->unreliableAnswerPending = 1;
  return ok(err);
}

// Looks up a static payload number by codec name. An unknown name is not an error: the call
// succeeds with *out empty, so callers must test the text.
int uak_fn_uaMapPayloadFromCodec(const char* name, std::string* out, Uak_st_error* err) {
  if (!name || !out)
    return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaMapPayloadFromCodec(): Invalid pCodec Param Passed");
  out->clear();
  auto find = [](const std::string& n) -> int {
    // The name may match any part of a row, and the first row wins. "DVI4" gives 5, while
    // "DVI4/16000" gives 6.
    for (const auto& row : kPayloadTable)
      if (std::strstr(row.text, n.c_str())) return static_cast<int>(row.payload);
    return -1;
  };
  std::string n = name;
  int payload = find(n);
  // The exact spelling is tried first and upper case only after that, so "g729" fails once and is
  // then found as 18.
  if (payload < 0) {
    for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    payload = find(n);
  }
  if (payload >= 0) *out = std::to_string(payload);
  return ok(err);
}

// Returns the part before the first slash, so row 2 gives "G726-32". Rows run from 0 to 18.
int uak_fn_uaGetCodecNameFromTable(std::uint32_t row, std::string* out, Uak_st_error* err) {
  if (!out || row > 18)
    return fail(err, kLevelInternal, kErrSdp, "uak_fn_uaGetCodecNameFromTable(): Invalid codec row");
  std::string_view t = kPayloadTable[row].text;
  *out = std::string(t.substr(0, t.find('/')));
  return ok(err);
}

// Builds the origin line and replaces an existing one. A non-zero secondSet selects the other
// session id and version together, so the two numbers always belong to the same pair.
int uak_fn_uaSetOriginInfoInSdp(SdpMessage* sdp, const Uak_st_sessionParam* set, std::uint32_t secondSet,
                                Uak_st_error* err) {
  if (!sdp || !set)
    return fail(err, kLevelInternal, kErrSdp, "uak_fn_uaSetOriginInfoInSdp(): Failed to set SdpOrigin in SdpMessage");
  Ref<SdpOrigin> o = make<SdpOrigin>();
  // The user field may not be left blank in an origin line, so a placeholder name is written.
  o->user = set->originUser.empty() ? "anonymous" : set->originUser;
  o->sessionId = std::to_string(secondSet ? set->otherOriginSessionId : set->originSessionId);
  o->sessionVersion = std::to_string(secondSet ? set->otherOriginVersion : set->originVersion);
  o->netType = "IN";
  o->addrType = set->originAddrType;
  o->address = set->originAddress;
  sdp->origin = std::move(o);
  return ok(err);
}

// Fills version, origin, connection, session name and time. It fails if any active stream would be
// left without a connection address.
int uak_fn_uaFormMandatoryLines(SdpMessage* sdp, const Uak_st_sessionParam* set, std::uint32_t secondSet,
                                Uak_st_error* err) {
  if (!sdp || !set) return fail(err, kLevelInternal, kErrSdp, "uak_fn_uaFormMandatoryLines( ): Invalid param");
  sdp->version = "0";
  if (!uak_fn_uaSetOriginInfoInSdp(sdp, set, secondSet, err)) return 0;
  if (set->connection) {
    sdp->connection = copyOf(set->connection.get(), &sip_cloneSdpConnection);
  } else {
    // With no session-level connection, every stream needs its own. A stream with port 0 is exempt
    // because it carries no media. A set with no streams fails, and so does one whose count
    // exceeds its list.
    bool covered = set->numMediaStreams > 0;
    for (std::uint32_t i = 0; covered && i < set->numMediaStreams; ++i) {
      const Uak_st_mediaStream* m = i < set->mediaStreams.size() ? set->mediaStreams[i].get() : nullptr;
      if (!m || (m->port != 0 && m->connections.empty())) covered = false;
    }
    if (!covered)
      return fail(err, kLevelInternal, kErrSdp, "uak_fn_uaFormMandatoryLines( ): Failed to Session Conncetion");
  }
  sdp->sessionName = set->sessionName;
  Ref<SdpTime> t = make<SdpTime>();
  t->start = std::to_string(set->startTime);
  t->stop = std::to_string(set->stopTime);
  t->zone = set->timeZones;
  // Goes in front of any time entries already in the message, which are kept.
  sdp->times.insert(sdp->times.begin(), std::move(t));
  return ok(err);
}

// The member pointer lets one function fill emails, phones or bandwidths. Texts are appended, so
// running it twice on one message duplicates them.
int uak_fn_uaFormSessionListAttributes(SdpMessage* sdp, std::vector<std::string> SdpMessage::*list,
                                       const std::vector<std::string>& texts, Uak_st_error* err) {
  if (!sdp || !list)
    return fail(err, kLevelInternal, kErrSdp,
                "uak_fn_uaFormSessionListAttributes(): Failed Append Session Attribute into SdpMessage\n");
  for (const auto& t : texts) (sdp->*list).push_back(t);
  return ok(err);
}

int uak_fn_uaFormSessionAttributes(SdpMessage* sdp, const Uak_st_sessionParam* set, Uak_st_error* err) {
  if (!sdp || !set) return fail(err, kLevelInternal, kErrSdp, "uak_fn_uaFormSessionAttributes(): Invalid param");
  // Empty members are skipped, so a value already in the message survives and no blank line is
  // written.
  if (!set->info.empty()) sdp->info = set->info;
  if (!set->uri.empty()) sdp->uri = set->uri;
  if (!set->key.empty()) sdp->key = set->key;
  return uak_fn_uaFormSessionListAttributes(sdp, &SdpMessage::emails, set->emails, err) &&
         uak_fn_uaFormSessionListAttributes(sdp, &SdpMessage::phones, set->phones, err) &&
         uak_fn_uaFormSessionListAttributes(sdp, &SdpMessage::bandwidths, set->bandwidths, err);
}

// Appends copies, so later changes to the message do not reach the set. On a failure, attributes
// added before it stay in the message.
int uak_fn_uaFormOtherSessionAttributes(SdpMessage* sdp, const Uak_st_sessionParam* set, Uak_st_error* err) {
  if (!sdp || !set) return fail(err, kLevelInternal, kErrSdp, "uak_fn_uaFormOtherSessionAttributes(): Invalid param");
  for (const auto& a : set->otherSessionAttributes) {
    Ref<SdpAttr> c = copyOf(a.get(), &sip_cloneSdpAttr);
    if (!c)
      return fail(err, kLevelInternal, kErrSdp, "uak_fn_uaFormOtherSessionAttributes(): Failed to insert attribute");
    sdp->attrs.push_back(std::move(c));
  }
  return ok(err);
}

int uak_fn_uaFormDirectionAttr(std::uint32_t direction, Ref<SdpAttr>* out, Uak_st_error* err) {
  if (!out) return fail(err, kLevelInternal, kErrMediaHandling, "uak_fn_uaFormDirectionAttr(): Invalid param");
  const char* name = directionName(direction);
  // Returns 0 but sets no error code, leaving the caller to decide whether a direction without a
  // name is a fault. uak_fn_uaUpdateDirectionAttributes turns it into an error.
  if (!name) {
    if (err) err->code = kErrNone;
    return 0;
  }
  *out = attr(name, std::nullopt);
  return ok(err);
}

int uak_fn_uaUpdateDirectionAttributes(SdpMessage* sdp, const Uak_st_sessionParam* set, Uak_st_error* err) {
  if (!sdp || !set) return fail(err, kLevelInternal, kErrSdp, "uak_fn_uaUpdateDirectionAttributes(): Invalid param");
  // No session direction is a valid choice and adds nothing. It must be checked first, because the
  // helper below fails for values it has no name for.
  if (set->sessionDirection == kDirNone) return ok(err);
  Ref<SdpAttr> a;
  if (!uak_fn_uaFormDirectionAttr(set->sessionDirection, &a, nullptr))
    return fail(err, kLevelInternal, kErrSdp, "uak_fn_uaUpdateDirectionAttributes(): Failed to Form Direction Attribute");
  // Inserted at the front, so the direction precedes the session attributes that were appended
  // earlier.
  sdp->attrs.insert(sdp->attrs.begin(), std::move(a));
  return ok(err);
}

// Builds one media section from a stream. *out is assigned only at the end, so a failure does not
// disturb it.
int uak_ivk_uaFormSdpMediaFromMediaStream(const Uak_st_mediaStream* s, Ref<SdpMedia>* out, Uak_st_error* err) {
  if (!s || !out)
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaFormSdpMediaFromMediaStream(): Invalid param");
  Ref<SdpMedia> m = make<SdpMedia>();
  // Indexed by the media type and transport values, so the order and length of both arrays must
  // follow those constants up to their Other entry, from which the stream's own text is used.
  static constexpr const char* kMedia[] = {"audio", "video", "whiteboard", "text"};
  static constexpr const char* kTransport[] = {"RTP/AVP", "udp", "tcp"};
  m->mediaType = s->mediaType < kMediaOther ? kMedia[s->mediaType] : s->otherMedia;
  m->transport = s->transport < kTransportOther ? kTransport[s->transport] : s->otherTransport;
  m->port = s->port;
  // The count is written only when there is more than one port; a plain port already means one.
  if (s->numPorts > 1) m->portCount = s->numPorts;
  // The same token is used in the format list and in fmtp, so each fmtp line refers to a format
  // that was announced.
  auto token = [](const Uak_st_codec& c) {
    return c.payload >= 0 ? std::to_string(c.payload) : c.encodingName;
  };
  for (const auto& c : s->codecs) {
    if (!c) continue;
    if (!m->formats.empty()) m->formats += ' ';
    m->formats += token(*c);
  }
  // Port 0 marks a stream as refused or switched off. Its formats are still listed, since the
  // media line needs them, but the codec details are left out.
  if (s->port != 0) {
    for (const auto& c : s->codecs) {
      if (!c || c->payload < 0) continue;
      std::string name;
      // Codec values up to 18 are rows of the payload table and take their name from there. Higher
      // values need encodingName, and an empty one makes the whole call fail.
      if (c->codec <= 18) (void)uak_fn_uaGetCodecNameFromTable(c->codec, &name, nullptr);
      else name = c->encodingName;
      if (name.empty())
        return fail(err, kLevelInvocation, kErrSdp,
                    "uak_ivk_uaFormSdpMediaFromMediaStream:rtpmap missing for dyanmic codec");
      // Zero values are left out. Codec 0 with payload 0, clock rate 8000 and one channel gives "0
      // PCMU/8000/1".
      std::string v = std::to_string(c->payload) + " " + name;
      if (c->clockRate) v += "/" + std::to_string(c->clockRate);
      if (c->channels) v += "/" + std::to_string(c->channels);
      m->attrs.push_back(attr("rtpmap", v));
    }
    // A second loop puts all fmtp lines after all rtpmap lines.
    for (const auto& c : s->codecs)
      if (c && !c->formatParams.empty()) m->attrs.push_back(attr("fmtp", token(*c) + " " + c->formatParams));
  }
  if (s->midPresent) m->attrs.push_back(attr("mid", s->mediaStreamId));
  // Connections and attributes that cannot be copied are dropped without an error, unlike in
  // uak_ivk_uaFormSdpMedia, where they end the call.
  for (const auto& c : s->connections)
    if (Ref<SdpConnection> copy = copyOf(c.get(), &sip_cloneSdpConnection)) m->connections.push_back(std::move(copy));
  for (const auto& a : s->otherAttribs)
    if (Ref<SdpAttr> copy = copyOf(a.get(), &sip_cloneSdpAttr)) m->attrs.push_back(std::move(copy));
  if (const char* d = directionName(s->direction)) m->attrs.push_back(attr(d, std::nullopt));
  m->bandwidths = s->bandwidths;
  m->key = s->key;
  m->info = s->info;
  *out = std::move(m);
  return ok(err);
}

// Converts the streams in order and stops at the first failure, leaving the sections already added
// in the message.
int uak_fn_uaFormMediaStreams(SdpMessage* sdp, const Uak_st_sessionParam* set, Uak_st_error* err) {
  if (!sdp || !set) return fail(err, kLevelInternal, kErrSdp, "uak_fn_uaFormMediaStreams(): Invalid param");
  for (std::uint32_t i = 0; i < set->numMediaStreams; ++i) {
    Ref<Uak_st_mediaStream> s;
    if (!uak_ivk_uaGetMediaStreamAtIndex(set, &s, i, err))
      return fail(err, kLevelInternal, kErrSdp, "uak_ivk_uaFormSdpMediaFromMediaStream(): Failed to get MediaStream");
    Ref<SdpMedia> m;
    if (!uak_ivk_uaFormSdpMediaFromMediaStream(s.get(), &m, err))
      return fail(err, kLevelInternal, kErrSdp, "uak_ivk_uaFormSdpMediaFromMediaStream(): Failed to form SdpMedia");
    if (i > sdp->media.size())
      return fail(err, kLevelInternal, kErrSdp, "UAK_ERROR-\t\t\t\tuak_fn_uaFormMediaStreams(): \t\t\t\tFailed to insert Media");
    // Inserting at i keeps the stream order and places the new sections before any media the
    // message already had.
    sdp->media.insert(sdp->media.begin() + i, std::move(m));
  }
  return ok(err);
}

int uak_ivk_uaFormSdpMessageFromSessionParam(SdpMessage* sdp, const Uak_st_sessionParam* set, std::uint32_t secondSet,
                                             Uak_st_error* err) {
  if (!sdp || !set)
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaFormSdpMessageFromSessionParam(): Invalid param");
  // The order counts: the direction step inserts at the front of the attributes, so it has to
  // follow the step that appends them. The chain stops at the first failing step.
  if (uak_fn_uaFormMandatoryLines(sdp, set, secondSet, err) && uak_fn_uaFormSessionAttributes(sdp, set, err) &&
      uak_fn_uaFormOtherSessionAttributes(sdp, set, err) && uak_fn_uaUpdateDirectionAttributes(sdp, set, err) &&
      uak_fn_uaFormMediaStreams(sdp, set, err))
    return ok(err);
  // Whatever code the failing step set, the caller sees kErrSdp. The message may be partly filled
  // by then.
  if (err) err->code = kErrSdp;
  return 0;
}

int uak_fn_uaFormAttributeFromString(const char* text, SdpMedia* media, Uak_st_error* err) {
  Ref<SdpAttr> a;
  Error e = kErrNone;
  // The first two characters are skipped as the "a=" prefix without being compared, so the text
  // needs at least three characters for anything to remain.
  if (!text || !media || std::strlen(text) < 3 || !sdp_parseAttrLine(std::string_view(text + 2), &a, &e))
    return fail(err, kLevelInternal, kErrSdp, "uak_fn_uaFormAttributeFromString(): Failed to Insert Attr");
  media->attrs.insert(media->attrs.begin(), std::move(a));
  return ok(err);
}

// Builds a media section from plain text values instead of a stream. Only formats and out are
// required, and any other null argument is skipped or replaced by a default.
int uak_ivk_uaFormSdpMedia(const char* mediaName, std::uint16_t port, std::uint16_t numPorts, const char* transport,
                           const char* formats, const char* directionAttr, const List<SdpAttr>* attrs,
                           const List<SdpConnection>* connections, const char* bandwidth, const char* info,
                           const char* key, Ref<SdpMedia>* out, Uak_st_error* err) {
  if (!formats || !out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaFormSdpMedia(): Invalid param");
  Ref<SdpMedia> m = make<SdpMedia>();
  m->mediaType = mediaName ? mediaName : "audio";
  m->transport = transport ? transport : "RTP/AVP";
  m->port = port;
  if (numPorts > 1) m->portCount = numPorts;
  std::string_view f = formats;
  // Splits on spaces and ignores empty pieces from repeated ones. "0  PCMA G729" becomes "0 8 18",
  // and a name that is not in the table is kept as written.
  for (std::size_t at = 0; at < f.size();) {
    std::size_t sp = f.find(' ', at);
    std::string_view tok = f.substr(at, sp == std::string_view::npos ? std::string_view::npos : sp - at);
    at = sp == std::string_view::npos ? f.size() : sp + 1;
    if (tok.empty()) continue;
    std::string value(tok);
    if (!allDigits(tok)) {
      std::string mapped;
      if (uak_fn_uaMapPayloadFromCodec(value.c_str(), &mapped, nullptr) && !mapped.empty()) value = mapped;
    }
    if (!m->formats.empty()) m->formats += ' ';
    m->formats += value;
  }
  if (attrs) {
    for (const auto& a : *attrs) {
      Ref<SdpAttr> c = copyOf(a.get(), &sip_cloneSdpAttr);
      if (!c) return fail(err, kLevelInvocation, kErrSdp, "uak_ivk_uaFormSdpMedia(): Failed to set attribute");
      m->attrs.push_back(std::move(c));
    }
  }
  // The text becomes the attribute name as given; it is not checked against the four known
  // directions.
  if (directionAttr) m->attrs.push_back(attr(directionAttr, std::nullopt));
  if (connections) {
    for (const auto& c : *connections) {
      Ref<SdpConnection> copy = copyOf(c.get(), &sip_cloneSdpConnection);
      if (!copy) return fail(err, kLevelInvocation, kErrSdp, "uak_ivk_uaFormSdpMedia(): Failed to set connection");
      m->connections.push_back(std::move(copy));
    }
  }
  // The insert function reports through a bare Error, so a local one is used and the failure is
  // then reported through err.
  Error e = kErrNone;
  if (bandwidth && !uak_ivk_uaInsertBandwidthInSdpMedia(m.get(), bandwidth, 0, &e))
    return fail(err, kLevelInvocation, kErrSdp, "uak_ivk_uaFormSdpMedia(): Failed to set bandwidth");
  if (info) m->info = info;
  if (key) m->key = key;
  *out = std::move(m);
  return ok(err);
}

int uak_ivk_uaInsertBandwidthInSdpMedia(SdpMedia* media, const char* bandwidth, std::uint32_t index, Error* code) {
  if (!code) return 0;
  if (!media || !bandwidth) {
    *code = kErrInvalidParam;
    return 0;
  }
  return sip_insertListElementAtIndex(&media->bandwidths, std::string_view(bandwidth), index, SipObjectText, code);
}

// Supplies the parameter set for a new offer and marks that one was made. mediaState is not
// changed here; that happens when the message itself passes through uak_fn_uaChangeMediaState.
int uak_ivk_uaInitiateOffer(Ref<Uak_st_sessionParam>* out, Uak_st_mediaHandling* media, std::uint32_t kind,
                            Uak_st_error* err) {
  if (!out || !media) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitiateOffer( ): Invalid param");
  std::uint32_t s = media->mediaState;
  // In these states an offer or answer exchange is still open, and a second offer must wait until
  // it is finished.
  if (s == 1 || s == 2 || s == 4 || s == 5)
    return fail(err, kLevelInvocation, kErrMediaState, "uak_ivk_uaInitiateOffer( ): Invalid Media State Transition ");
  // Hands out the current set itself with its version unchanged, so editing it also edits the
  // current session.
  if (kind == kSessionCurrent) {
    if (!media->current)
      return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitiateOffer( ): No current session");
    *out = media->current;
  } else if (kind == kSessionKind0 || kind == kSessionLastOffer) {
    // The kind4 set takes precedence, and the current one is used only when that is empty.
    const Uak_st_sessionParam* from = media->kind4 ? media->kind4.get() : media->current.get();
    if (!from) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitiateOffer( ): No session to offer");
    Ref<Uak_st_sessionParam> set = make<Uak_st_sessionParam>();
    if (!uak_ivk_uaCloneSessionParam(set.get(), from, err)) return 0;
    // SDP requires a higher origin version for a changed session. Only the clone is raised: with
    // the source at 5, the offer has 6 and the source stays at 5.
    ++set->originVersion;
    *out = std::move(set);
  } else {
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitiateOffer( ): Invalid kind");
  }
  media->offerMade = 1;
  return ok(err);
}

// Takes over the given reference and replaces the earlier offer. An empty reference clears it.
int uak_ivk_uaSetLastOfferSent(Uak_st_mediaHandling* media, Ref<Uak_st_sessionParam> set, Uak_st_error* err) {
  if (!media) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaSetLastOfferSent(): Invalid param");
  media->lastOffer = std::move(set);
  return ok(err);
}

int uak_fn_uaDeleteSdpFromMsgBodyList(List<SipMsgBody>* bodies, Uak_st_error* err) {
  if (!bodies) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaDeleteSdpFromMsgBodyList(): Invalid param");
  for (auto it = bodies->begin(); it != bodies->end(); ++it) {
    if (*it && (*it)->kind == SipBodySdp) {
      // Erasing invalidates the iterator, so the loop must stop here. Only the first SDP body is
      // removed, and finding none is still a success.
      bodies->erase(it);
      break;
    }
  }
  return ok(err);
}

int uak_fn_uaGetContentTypeString(const SipMsgBody* body, std::string* out, Uak_st_error* err) {
  if (body && out) {
    switch (body->kind) {
      case SipBodySdp:
        *out = "application/sdp";
        return ok(err);
      case SipBodyIsup:
        *out = "application/isup";
        return ok(err);
      case SipBodySipFrag:
        *out = "application/sip";
        return ok(err);
      // For a body of unknown kind the type comes from its own MIME header. A missing header or
      // empty text falls back to text/plain.
      case SipBodyUnknown: {
        const SipCommonHeader* ct = body->mimeHeader ? body->mimeHeader->contentType.get() : nullptr;
        *out = ct && !ct->text.empty() ? ct->text : "text/plain";
        return ok(err);
      }
      default:
        break;
    }
  }
  return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaGetContentTypeString( ): Failed to get message body type");
}

// A null message gives true, because it has no SDP body.
bool uak_fn_uaCheckNoSdpBody(const SipMessage* msg, Uak_st_error* err) { return !uak_ivk_uaIsSdpBodyPresent(msg, err); }

}  // namespace sip
