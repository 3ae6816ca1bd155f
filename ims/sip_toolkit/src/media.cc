/*
 * Creates, deep-copies, reads and releases the objects that describe a session's media. The copies
 * nest: media handling copies session parameter sets, a set copies its streams, and a stream
 * copies its codecs, attributes and connections. Streams tolerate list elements that fail to copy,
 * while sets and media handling report a failure. The getters, in contrast, hand out a reference
 * to the stored object, so a change made through it is seen by the owner.
 */
#include "ims/sip_toolkit/media.h"

#include "ims/sip/clone.h"
#include "ims/sip_toolkit/src/clone_ref.h"
#include "ims/sip_toolkit/src/toolkit_error.h"

namespace sip {
namespace {

using toolkit_detail::fail;
using toolkit_detail::kLevelInvocation;
using toolkit_detail::ok;

// Rebuilds `dst` from `src`, element by element; false at the first element that cannot be
// copied (it is left out).
template <class T>
bool rebuild(List<T>* dst, const List<T>& src, int (*clone)(T*, const T*, Error*)) {
  // Old elements are dropped first, so dst must not be the same list as src; the loop would then
  // find nothing to copy.
  dst->clear();
  bool all = true;
  for (const auto& e : src) {
    Ref<T> c = copyOf(e.get(), clone);
    if (!c) {
      all = false;
      // Later elements are still copied after a failure. The result keeps the source order but is
      // shorter, so positions after the gap no longer agree with src.
      continue;
    }
    dst->push_back(std::move(c));
  }
  return all;
}

}  // namespace

// Gives the caller a newly made object and replaces whatever *out referred to. The other init
// functions work the same way.
int uak_ivk_uaInitCodec(Ref<Uak_st_codec>* out, Uak_st_error* err) {
  if (!out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitCodec(): Invalid out param");
  *out = make<Uak_st_codec>();
  return ok(err);
}

int uak_ivk_uaInitMediaStream(Ref<Uak_st_mediaStream>* out, Uak_st_error* err) {
  if (!out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitMediaStream(): Invalid out param");
  *out = make<Uak_st_mediaStream>();
  return ok(err);
}

int uak_ivk_uaInitSessionParam(Ref<Uak_st_sessionParam>* out, Uak_st_error* err) {
  if (!out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitSessionParam(): Invalid out param");
  *out = make<Uak_st_sessionParam>();
  return ok(err);
}

int uak_ivk_uaInitMediaHandling(Ref<Uak_st_mediaHandling>* out, Uak_st_error* err) {
  if (!out)
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitMediaHandling(): Invalid out param");
  *out = make<Uak_st_mediaHandling>();
  return ok(err);
}

// Copies member by member into an existing object. dest is only written after both pointers have
// been checked, so a failed call leaves it unchanged.
int uak_ivk_uaCloneCodec(Uak_st_codec* dest, const Uak_st_codec* src, Uak_st_error* err) {
  if (!src) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaCloneCodec():  pSrcCodec Param Passed is invalid ");
  if (!dest)
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaCloneCodec():  pDestCodec param Passed is invalid ");
  dest->codec = src->codec;
  dest->payload = src->payload;
  dest->clockRate = src->clockRate;
  dest->channels = src->channels;
  dest->formatParams = src->formatParams;
  dest->encodingName = src->encodingName;
  return ok(err);
}

namespace {
// Adapts the codec copy to the signature that rebuild expects. The error detail is dropped, and
// rebuild only sees whether a copy came back.
int cloneCodecInto(Uak_st_codec* d, const Uak_st_codec* s, Error*) { return uak_ivk_uaCloneCodec(d, s, nullptr); }
}  // namespace

// Copies a stream into an existing object, replacing its lists. Once the pointers are valid the
// call succeeds even if list elements were lost, so a caller that needs complete lists has to
// compare their sizes itself.
int uak_ivk_uaCloneMediaStream(Uak_st_mediaStream* dest, const Uak_st_mediaStream* src, Uak_st_error* err) {
  if (!src)
    return fail(err, kLevelInvocation, kErrInvalidParam,
                "uak_ivk_uaCloneMediaStream():  pSrcMediaStream Param Passed is invalid ");
  if (!dest)
    return fail(err, kLevelInvocation, kErrInvalidParam,
                "uak_ivk_uaCloneMediaStream():  pDestMediaStream param Passed is invalid ");
  dest->mediaStreamId = src->mediaStreamId;
  dest->midPresent = src->midPresent;
  dest->mediaType = src->mediaType;
  dest->transport = src->transport;
  dest->port = src->port;
  dest->numPorts = src->numPorts;
  dest->reserved16 = src->reserved16;
  dest->otherMedia = src->otherMedia;
  dest->otherTransport = src->otherTransport;
  dest->direction = src->direction;
  dest->reserved1 = src->reserved1;
  dest->key = src->key;
  dest->info = src->info;
  dest->reserved2 = src->reserved2;
  // An element that cannot be copied is left out; the copy still succeeds.
  (void)rebuild(&dest->codecs, src->codecs, &cloneCodecInto);
  (void)rebuild(&dest->otherAttribs, src->otherAttribs, &sip_cloneSdpAttr);
  (void)rebuild(&dest->connections, src->connections, &sip_cloneSdpConnection);
  (void)rebuild(&dest->previousConnections, src->previousConnections, &sip_cloneSdpConnection);
  dest->bandwidths = src->bandwidths;
  return ok(err);
}

namespace {
// Lets rebuild copy whole streams. Since a stream copy tolerates lost elements, the set copy below
// does not notice a codec or attribute missing inside a stream.
int cloneStreamInto(Uak_st_mediaStream* d, const Uak_st_mediaStream* s, Error*) {
  return uak_ivk_uaCloneMediaStream(d, s, nullptr);
}
}  // namespace

// Copies a whole parameter set and stops at the first part that cannot be copied. dest is then
// partly overwritten, so after a failure the caller should discard it.
// uak_ivk_uaCloneMediaHandling does so by cloning into a fresh object.
int uak_ivk_uaCloneSessionParam(Uak_st_sessionParam* dest, const Uak_st_sessionParam* src, Uak_st_error* err) {
  if (!src)
    return fail(err, kLevelInvocation, kErrInvalidParam,
                "uak_ivk_uaCloneSessionParam():  pSrcSessionParam Param Passed is invalid ");
  if (!dest)
    return fail(err, kLevelInvocation, kErrInvalidParam,
                "uak_ivk_uaCloneSessionParam():  pDestSessionParam param Passed is invalid ");
  auto failed = [err](const char* what) {
    return fail(err, kLevelInvocation, kErrNoMemory, what);
  };
  dest->reserved8 = src->reserved8;
  dest->connection = copyOf(src->connection.get(), &sip_cloneSdpConnection);
  // A connection missing from the source is fine. Only one that exists in the source but has no
  // copy is an error, and the same test is used for the second connection and the SDP message.
  if (src->connection && !dest->connection) return failed("uak_ivk_uaCloneSessionParam(): Failed to clone Connection");
  dest->secondConnection = copyOf(src->secondConnection.get(), &sip_cloneSdpConnection);
  if (src->secondConnection && !dest->secondConnection)
    return failed("uak_ivk_uaCloneSessionParam(): Failed to clone Connection");
  dest->originUser = src->originUser;
  dest->originVersion = src->originVersion;
  dest->otherOriginVersion = src->otherOriginVersion;
  dest->originSessionId = src->originSessionId;
  dest->otherOriginSessionId = src->otherOriginSessionId;
  dest->originAddress = src->originAddress;
  dest->originAddrType = src->originAddrType;
  dest->sessionName = src->sessionName;
  dest->sessionDirection = src->sessionDirection;
  dest->reserved32 = src->reserved32;
  dest->startTime = src->startTime;
  dest->stopTime = src->stopTime;
  dest->info = src->info;
  dest->uri = src->uri;
  dest->timeZones = src->timeZones;
  dest->key = src->key;
  // Unlike the lists inside a stream, a lost stream is an error here, because SDP media lines are
  // matched between offer and answer by position.
  if (!rebuild(&dest->mediaStreams, src->mediaStreams, &cloneStreamInto))
    return failed("uak_ivk_uaCloneSessionParam(): Failed to clone MediaStream");
  // The count is a separate member and not taken from the list size, so it is copied as it stands.
  // Code that walks the streams must check both, as uak_ivk_uaGetMediaStreamAtIndex does.
  dest->numMediaStreams = src->numMediaStreams;
  dest->sdp = copyOf(src->sdp.get(), &sip_cloneSdpMessage);
  if (src->sdp && !dest->sdp) return failed("uak_ivk_uaCloneSessionParam(): Failed to clone SdpMessage");
  if (!rebuild(&dest->otherSessionAttributes, src->otherSessionAttributes, &sip_cloneSdpAttr))
    return failed("uak_ivk_uaCloneSessionParam(): Failed to clone slOtherSessionAttributes");
  dest->emails = src->emails;
  dest->phones = src->phones;
  dest->bandwidths = src->bandwidths;
  return ok(err);
}

// Copies the state values and then the listed parameter sets, each into an object of its own. If
// two members of src refer to the same set, dest ends up with two separate copies.
int uak_ivk_uaCloneMediaHandling(Uak_st_mediaHandling* dest, const Uak_st_mediaHandling* src, Uak_st_error* err) {
  if (!src)
    return fail(err, kLevelInvocation, kErrInvalidParam,
                "uak_ivk_uaCloneMediaHandling():  pSrcMediaHandling Param Passed is invalid ");
  if (!dest)
    return fail(err, kLevelInvocation, kErrInvalidParam,
                "uak_ivk_uaCloneMediaHandling():  pDestMediaHandling param Passed is invalid ");
  dest->mediaState = src->mediaState;
  dest->offerMade = src->offerMade;
  dest->unreliableAnswerPending = src->unreliableAnswerPending;
  // Each listed member is reset before its source is looked at, so a member that is empty in src
  // is empty in dest and no old set survives.
  for (auto member : {&Uak_st_mediaHandling::kind4, &Uak_st_mediaHandling::lastOffer, &Uak_st_mediaHandling::current,
                      &Uak_st_mediaHandling::kind3}) {
    (dest->*member).reset();
    if (const Uak_st_sessionParam* s = (src->*member).get()) {
      Ref<Uak_st_sessionParam> set = make<Uak_st_sessionParam>();
      // The inner call has already filled err, so it is passed on unchanged. The new set is
      // attached only after a full copy, and members handled earlier keep their new values.
      if (!uak_ivk_uaCloneSessionParam(set.get(), s, err)) return 0;
      dest->*member = std::move(set);
    }
  }
  return ok(err);
}

// Maps a kind number to the matching member and returns a reference to that set, not a copy.
// Callers that want to modify it on their own must clone it first.
int uak_ivk_uaGetSessionParamsFromMediaInfo(const Uak_st_mediaHandling* media, Ref<Uak_st_sessionParam>* out,
                                            std::uint32_t kind, Uak_st_error* err) {
  const Ref<Uak_st_sessionParam>* slot = nullptr;
  if (media && out) {
    switch (kind) {
      case kSessionKind0:
        slot = &media->kind0;
        break;
      case kSessionLastOffer:
        slot = &media->lastOffer;
        break;
      case kSessionCurrent:
        slot = &media->current;
        break;
      case kSessionKind3:
        slot = &media->kind3;
        break;
      case kSessionKind4:
        slot = &media->kind4;
        break;
      default:
        break;
    }
  }
  // Null arguments, an unknown kind and an empty member all end here with the same error, so the
  // caller cannot tell them apart. *out is left as it was.
  if (!slot || !*slot)
    return fail(err, kLevelInvocation, kErrInvalidParam,
                "uak_ivk_uaGetSessionParamsFromMediaInfo():  The corresponding session param in pMediaInfo is null ");
  *out = *slot;
  return ok(err);
}

// Valid indexes run from 0 to numMediaStreams - 1, and the stream is shared with the set.
int uak_ivk_uaGetMediaStreamAtIndex(const Uak_st_sessionParam* set, Ref<Uak_st_mediaStream>* out, std::uint32_t index,
                                    Uak_st_error* err) {
  if (!set || !out || index >= set->numMediaStreams)
    return fail(err, kLevelInvocation, kErrInvalidParam,
                "uak_ivk_uaGetMediaStreamAtIndex():  Invalid index value passed into the fn.");
  // The announced count can exceed the list. With numMediaStreams at 3 and two streams stored,
  // index 2 passes the first check and is caught here.
  if (index >= set->mediaStreams.size() || !set->mediaStreams[index])
    return fail(err, kLevelInvocation, kErrInvalidParam,
                "uak_ivk_uaGetMediaStreamAtIndex():  pMediaStreams at the given index in pSessionParams is invalid ");
  *out = set->mediaStreams[index];
  return ok(err);
}

// Looks only at the session-level connection. A set whose streams carry their own connections
// fails here, although it can still be turned into SDP.
int uak_ivk_uaGetSessionConnection(const Uak_st_sessionParam* set, Ref<SdpConnection>* out, Uak_st_error* err) {
  if (!set || !out || !set->connection)
    return fail(err, kLevelInvocation, kErrInvalidParam,
                "uak_ivk_uaGetSessionConnection():  pConnection in pSessionParams is invalid ");
  *out = set->connection;
  return ok(err);
}

int uak_fn_uaCopyStringList(std::vector<std::string>* dest, const std::vector<std::string>* src, Uak_st_error* err) {
  if (!dest || !src)
    return fail(err, toolkit_detail::kLevelInternal, kErrInvalidParam, "uak_fn_uaCopyStringList(): Invalid param");
  // Assigning a vector from its own iterators is undefined, so copying a list onto itself returns
  // early with the list unchanged.
  if (dest == src) return ok(err);
  dest->assign(src->begin(), src->end());
  return ok(err);
}

// Empties the caller's reference only; others that refer to the same object keep theirs. A null
// pointer or an already empty reference is accepted, and this holds for the other free functions
// too.
void uak_ivk_uaFreeCodec(Ref<Uak_st_codec>* codec) {
  if (codec) codec->reset();
}
void uak_ivk_uaFreeMediaStream(Ref<Uak_st_mediaStream>* stream) {
  if (stream) stream->reset();
}
void uak_ivk_uaFreeSessionParam(Ref<Uak_st_sessionParam>* set) {
  if (set) set->reset();
}
void uak_ivk_uaFreeMediaHandling(Ref<Uak_st_mediaHandling>* media) {
  if (media) media->reset();
}

}  // namespace sip
