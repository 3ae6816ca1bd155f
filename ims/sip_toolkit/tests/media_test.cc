// The toolkit's media records, the offer/answer state, the payload table and SDP formed from
// session parameters (read back by the SDP codec and dissected by tshark).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ims/sip/codec.h"
#include "ims/sip_toolkit/media.h"
#include "ims/sip_toolkit/offer_answer.h"

namespace sip {
namespace {

// Builds session parameter sets by hand and drives the toolkit calls over them: cloning, reading
// out, moving the offer/answer state, mapping payload numbers and forming SDP. Small builders make
// codecs, streams and whole sets, and the later tests change one field of such a set to reach a
// refusal. Toolkit calls return 1 for success and 0 for refusal, with the reason left in a
// Uak_st_error that the tests then inspect. Formed SDP is encoded to text and then either parsed
// back or wrapped in a hand-made capture for tshark. The state tests pass decoded SIP messages,
// step by step, to one media record.
Ref<SdpConnection> connection(const std::string& address) {
  Ref<SdpConnection> c = make<SdpConnection>();
  c->netType = "IN";
  c->addrType = "IP4";
  c->address = address;
  return c;
}

// The record comes from the toolkit's own init call, so fields not set here keep their start
// values. The check is an EXPECT because gtest's ASSERT macros return without a value and do not
// compile in a function that returns one.
Ref<Uak_st_codec> codec(std::uint32_t row, std::int32_t payload, std::uint32_t clock, std::string name = "",
                        std::string fmtp = "") {
  Ref<Uak_st_codec> c;
  Uak_st_error err;
  EXPECT_EQ(uak_ivk_uaInitCodec(&c, &err), 1);
  c->codec = row;
  c->payload = payload;
  c->clockRate = clock;
  c->encodingName = std::move(name);
  c->formatParams = std::move(fmtp);
  return c;
}

// Direction, mid, codecs and connections stay as the init call leaves them; tests add what they
// need. Port 0 makes a refused stream.
Ref<Uak_st_mediaStream> stream(std::uint32_t type, std::uint16_t port) {
  Ref<Uak_st_mediaStream> s;
  Uak_st_error err;
  EXPECT_EQ(uak_ivk_uaInitMediaStream(&s, &err), 1);
  s->mediaType = type;
  s->port = port;
  return s;
}

// Ports go up by two from 4000, so stream 1 has 4002 and stream 2 has 4004, which lets tests tell
// the streams apart by port. No session connection is set, and later tests rely on that.
Ref<Uak_st_sessionParam> sessionWith(int streams) {
  Ref<Uak_st_sessionParam> set;
  Uak_st_error err;
  EXPECT_EQ(uak_ivk_uaInitSessionParam(&set, &err), 1);
  for (int i = 0; i < streams; ++i) set->mediaStreams.push_back(stream(kMediaAudio, static_cast<std::uint16_t>(4000 + 2 * i)));
  // The count is a field of its own beside the list, so whoever fills mediaStreams by hand must
  // set it too.
  set->numMediaStreams = static_cast<std::uint8_t>(streams);
  return set;
}

// A call's session: origin, connection, times, the session lines, an AMR and PCMU audio stream
// and a refused video stream.
Ref<Uak_st_sessionParam> callSession() {
  // Starts with no streams; the list and its count are filled together at the end. The two id and
  // version pairs differ, so a test can see which of them reached the origin line.
  Ref<Uak_st_sessionParam> set = sessionWith(0);
  set->originUser = "ue";
  set->originSessionId = 1234;
  set->originVersion = 7;
  set->otherOriginSessionId = 99;
  set->otherOriginVersion = 3;
  set->originAddrType = "IP4";
  set->originAddress = "10.0.0.5";
  set->sessionName = "call";
  set->connection = connection("10.0.0.5");
  set->startTime = 0;
  set->stopTime = 0;
  set->info = "a call";
  set->uri = "http://example.com/s";
  set->emails = {"ue@example.com"};
  set->phones = {"+1 555 0100"};
  set->bandwidths = {"AS:64"};
  set->sessionDirection = kDirSendRecv;
  Ref<SdpAttr> a = make<SdpAttr>();
  a->name = "tool";
  a->value = "phone";
  set->otherSessionAttributes.push_back(a);
  Ref<Uak_st_mediaStream> audio = stream(kMediaAudio, 49170);
  // With kCodecNotInTable the name given here is the only source for the rtpmap: payload 97, "AMR"
  // and 8000 become "97 AMR/8000".
  audio->codecs.push_back(codec(kCodecNotInTable, 97, 8000, "AMR", "octet-align=1; mode-set=7"));
  // No name is given: row 0 of the payload table supplies it, and the formed line is "rtpmap:0
  // PCMU/8000".
  audio->codecs.push_back(codec(0, 0, 8000));
  audio->codecs.push_back(codec(kCodecNotInTable, 101, 8000, "telephone-event"));
  audio->direction = kDirSendOnly;
  audio->midPresent = 1;
  audio->mediaStreamId = "1";
  audio->bandwidths = {"AS:30"};
  Ref<Uak_st_mediaStream> video = stream(kMediaVideo, 0);
  // Payload -1 means no number, so the format list shows the name "H263" itself.
  video->codecs.push_back(codec(kCodecNotInTable, -1, 0, "H263"));
  set->mediaStreams = {audio, video};
  set->numMediaStreams = 2;
  return set;
}

// The writer works in a fixed buffer of 8192 bytes, and its view points into that buffer. The text
// is therefore copied into a string before the buffer goes out of scope.
std::string encodeSdp(const SdpMessage& sdp) {
  std::vector<char> buf(8192);
  TextWriter w(buf.data(), buf.size());
  sdp_encodeMessage(w, sdp);
  return std::string(w.view());
}

// Media records.

TEST(MediaRecords, NewRecordsHoldTheirStartValues) {
  // The error record is passed to both init calls and must still hold kErrNone at the end, so
  // success leaves no code behind.
  Uak_st_error err;
  Ref<Uak_st_codec> c;
  ASSERT_EQ(uak_ivk_uaInitCodec(&c, &err), 1);
  EXPECT_EQ(c->codec, 20u);
  EXPECT_EQ(c->payload, -1);
  Ref<Uak_st_mediaHandling> m;
  ASSERT_EQ(uak_ivk_uaInitMediaHandling(&m, &err), 1);
  EXPECT_EQ(m->mediaState, 0u);
  EXPECT_EQ(m->stateUnchanged, 1u);
  EXPECT_EQ(err.code, kErrNone);
}

// Source and destination start with different values in each field of interest, so a field that
// was skipped can be told from one that was copied. Session sets are copied deeply: streams and
// connection become new objects with equal content.
TEST(MediaRecords, CloningAMediaHandlingLeavesKindZeroAndTheUnchangedWord) {
  Uak_st_error err;
  Ref<Uak_st_mediaHandling> src, dst;
  ASSERT_EQ(uak_ivk_uaInitMediaHandling(&src, &err), 1);
  ASSERT_EQ(uak_ivk_uaInitMediaHandling(&dst, &err), 1);
  src->mediaState = 3;
  src->offerMade = 1;
  src->unreliableAnswerPending = 1;
  // The source holds 0 and the destination its start value 1. Finding 1 after the clone shows that
  // this word is not carried over.
  src->stateUnchanged = 0;
  src->current = callSession();
  src->kind4 = sessionWith(1);
  src->kind0 = sessionWith(2);
  Ref<Uak_st_sessionParam> ownKind0 = sessionWith(4);
  // Both sides have a kind0 set. The destination must keep this very object, which the pointer
  // comparison below proves.
  dst->kind0 = ownKind0;
  dst->kind3 = sessionWith(1);  // the source has none: released
  ASSERT_EQ(uak_ivk_uaCloneMediaHandling(dst.get(), src.get(), &err), 1);
  EXPECT_EQ(dst->mediaState, 3u);
  EXPECT_EQ(dst->offerMade, 1u);
  EXPECT_EQ(dst->unreliableAnswerPending, 1u);
  EXPECT_EQ(dst->stateUnchanged, 1u);
  EXPECT_EQ(dst->kind0, ownKind0);
  EXPECT_FALSE(dst->kind3);
  ASSERT_TRUE(dst->current);
  EXPECT_NE(dst->current, src->current);
  EXPECT_EQ(dst->current->mediaStreams.size(), 2u);
  EXPECT_NE(dst->current->mediaStreams[0], src->current->mediaStreams[0]);
  EXPECT_NE(dst->current->connection, src->current->connection);
  EXPECT_EQ(dst->current->connection->address, "10.0.0.5");
  EXPECT_EQ(dst->kind4->numMediaStreams, 1u);
}

// The destination begins as a complete table codec with a name and parameters, so the clone has to
// overwrite each of them, the parameters even with an empty string. The cloned codec then goes
// into a stream beside one with payload 96, and the format list becomes "96 H264".
TEST(MediaRecords, CodecGivenByNameKeepsItThroughACloneAndStandsByNameInTheFormats) {
  Uak_st_error err;
  Ref<Uak_st_codec> byName = codec(kCodecNotInTable, -1, 0, "H264");
  Ref<Uak_st_codec> copy = codec(8, 8, 8000, "old", "old");
  ASSERT_EQ(uak_ivk_uaCloneCodec(copy.get(), byName.get(), &err), 1);
  EXPECT_EQ(copy->encodingName, "H264");
  EXPECT_EQ(copy->payload, -1);
  EXPECT_EQ(copy->formatParams, "");
  Ref<Uak_st_mediaStream> s = stream(kMediaVideo, 5000);
  s->codecs = {codec(kCodecNotInTable, 96, 90000, "H263-2000"), copy};
  Ref<SdpMedia> m;
  ASSERT_EQ(uak_ivk_uaFormSdpMediaFromMediaStream(s.get(), &m, &err), 1);
  EXPECT_EQ(m->formats, "96 H264");
  ASSERT_EQ(m->attrs.size(), 1u);  // no rtpmap without a payload number
  EXPECT_EQ(*m->attrs[0]->value, "96 H263-2000/90000");
}

// The destination is longer than the source, so the two surplus streams must go and the count must
// drop from 5 to 3. Port 4004 at index 2 is 4000 + 2 * 2, the third source stream.
TEST(MediaRecords, CloningThreeStreamsIntoFiveLeavesThree) {
  Uak_st_error err;
  Ref<Uak_st_sessionParam> three = sessionWith(3), five = sessionWith(5);
  ASSERT_EQ(uak_ivk_uaCloneSessionParam(five.get(), three.get(), &err), 1);
  EXPECT_EQ(five->mediaStreams.size(), 3u);
  EXPECT_EQ(five->numMediaStreams, 3u);
  EXPECT_EQ(five->mediaStreams[2]->port, 4004);
  // Cloning again into the same destination replaces, never appends.
  ASSERT_EQ(uak_ivk_uaCloneSessionParam(five.get(), three.get(), &err), 1);
  EXPECT_EQ(five->mediaStreams.size(), 3u);
}

// Each accessor returns 0 when the thing asked for is absent, and the error text tells an index
// out of range from an empty slot.
TEST(MediaRecords, AccessorsRefuseWhatIsNotThere) {
  Uak_st_error err;
  Ref<Uak_st_sessionParam> set = sessionWith(2);
  Ref<Uak_st_mediaStream> s;
  ASSERT_EQ(uak_ivk_uaGetMediaStreamAtIndex(set.get(), &s, 1, &err), 1);
  EXPECT_EQ(s->port, 4002);
  // One reference is held by the set's list and the other by s: the accessor hands out the stored
  // stream and makes no copy.
  EXPECT_EQ(s->refCount, 2);
  // Indexes count from 0, so with two streams index 2 is the first one past the end.
  EXPECT_EQ(uak_ivk_uaGetMediaStreamAtIndex(set.get(), &s, 2, &err), 0);
  EXPECT_EQ(err.code, kErrInvalidParam);
  EXPECT_NE(std::string(err.text).find("uak_ivk_uaGetMediaStreamAtIndex():  Invalid index value passed into the fn."),
            std::string::npos);
  // The slot stays in the list but is empty. Index 0 is thus within range, and the second check,
  // for a missing stream, has to catch it.
  set->mediaStreams[0].reset();
  EXPECT_EQ(uak_ivk_uaGetMediaStreamAtIndex(set.get(), &s, 0, &err), 0);
  EXPECT_NE(std::string(err.text).find("pMediaStreams at the given index in pSessionParams is invalid"),
            std::string::npos);
  Ref<SdpConnection> c;
  EXPECT_EQ(uak_ivk_uaGetSessionConnection(set.get(), &c, &err), 0);
  EXPECT_EQ(err.code, kErrInvalidParam);
  Ref<Uak_st_mediaHandling> m;
  ASSERT_EQ(uak_ivk_uaInitMediaHandling(&m, &err), 1);
  Ref<Uak_st_sessionParam> out;
  EXPECT_EQ(uak_ivk_uaGetSessionParamsFromMediaInfo(m.get(), &out, kSessionCurrent, &err), 0);
  EXPECT_EQ(uak_ivk_uaGetSessionParamsFromMediaInfo(m.get(), &out, 5, &err), 0);
  // Once the slot is filled, the same call succeeds and returns the stored set itself, so a change
  // made through out would also show in the media record.
  m->kind3 = set;
  ASSERT_EQ(uak_ivk_uaGetSessionParamsFromMediaInfo(m.get(), &out, kSessionKind3, &err), 1);
  EXPECT_EQ(out, set);
}

TEST(MediaRecords, WithoutAnErrorRecordTheTextGoesToThePrinter) {
  // A static can be used inside a lambda that captures nothing. It keeps its content between runs
  // in one process, hence the clear before use.
  static std::vector<std::string> printed;
  printed.clear();
  // The reporting settings are shared by the whole process. They are put back before the first
  // ASSERT, because a failing ASSERT leaves the test at once and would otherwise leave this
  // printer installed for later tests.
  ErrorReporting saved = errorReporting();
  errorReporting().print = [](const char* t) { printed.emplace_back(t); };
  EXPECT_EQ(uak_ivk_uaCloneCodec(nullptr, nullptr, nullptr), 0);
  errorReporting() = saved;
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0], "UAK_ERROR - uak_ivk_uaCloneCodec():  pSrcCodec Param Passed is invalid ");
}

// The destination starts longer than the source, so a copy that only overwrote the first entries
// would leave "z" behind and fail the comparison.
TEST(MediaRecords, CopyStringListReplacesTheDestination) {
  std::vector<std::string> dst = {"x", "y", "z"}, src = {"a", "b"};
  Uak_st_error err;
  ASSERT_EQ(uak_fn_uaCopyStringList(&dst, &src, &err), 1);
  EXPECT_EQ(dst, src);
}

// Offer/answer state.

struct Step {
  std::uint32_t direction;  // 0 sent, 1 received
  bool response;
  // Passed to the state change as an argument of its own. The decoded message has INVITE in its
  // text whatever stands here.
  std::uint32_t method;
  // 0 for a request.
  std::uint16_t status;
  bool sdp;
  // Adds Require: 100rel and RSeq to the message, which is how a provisional response is marked as
  // reliable.
  bool reliable;
  // Expected.
  int result;
  std::uint32_t state;
  // The word written by the call, which is more than a comparison of states. A failure received in
  // state 4 moves to 3 and still gives 1, while a failure sent in state 2 moves to 0 and gives 0.
  std::uint32_t unchanged;
  // Becomes 1 when a 183 without 100rel brings the answer, and goes back to 0 with the 200 that
  // follows.
  std::uint32_t pending;
};

// The steps run in order on one media record, so each starts from the state its predecessor left.
// The name becomes part of the gtest name and so must be unique and hold only letters, digits or
// underscores.
struct OfferCase {
  const char* name;
  std::uint32_t start;
  std::vector<Step> steps;
};

// Writes the message as text and decodes it, so the state code gets a message in the form the real
// decoder gives. Content-Length is taken from the body's size and must stay so when the body is
// edited, since it tells where the body ends.
Ref<SipMessage> messageFor(const Step& s) {
  std::string t = s.response ? "SIP/2.0 " + std::to_string(s.status) + " X\r\n" : "INVITE sip:b@h SIP/2.0\r\n";
  t += "Via: SIP/2.0/UDP h;branch=z9hG4bK1\r\nFrom: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\nCall-ID: c\r\nCSeq: 1 INVITE\r\n";
  if (s.reliable) t += "Require: 100rel\r\nRSeq: 1\r\n";
  std::string body = "v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nc=IN IP4 h\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n";
  if (s.sdp) t += "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  else t += "Content-Length: 0\r\n\r\n";
  Ref<SipMessage> m;
  std::uint32_t options = 0;
  Error err = 0;
  std::size_t len = t.size();
  EXPECT_EQ(sip_decodeMessage(t.data(), &m, &options, len, nullptr, &err), 1) << t;
  return m;
}

class OfferAnswer : public ::testing::TestWithParam<OfferCase> {};

TEST_P(OfferAnswer, MovesThroughTheTables) {
  Ref<Uak_st_mediaHandling> media;
  Uak_st_error err;
  ASSERT_EQ(uak_ivk_uaInitMediaHandling(&media, &err), 1);
  // Sets the start state directly, which lets a case begin in mid-session without replaying the
  // messages that lead there.
  media->mediaState = GetParam().start;
  int i = 0;
  for (const Step& s : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(i++));
    Ref<SipMessage> m = messageFor(s);
    // 7 is neither of the expected values, so a call that fails to write the word is noticed. Even
    // the refused offer is expected to write it, as 1.
    std::uint32_t unchanged = 7;
    EXPECT_EQ(uak_fn_uaChangeMediaState(media.get(), &unchanged, "", s.response, s.method, s.status, m.get(),
                                        s.direction, &err),
              s.result);
    EXPECT_EQ(media->mediaState, s.state);
    EXPECT_EQ(unchanged, s.unchanged);
    EXPECT_EQ(media->unreliableAnswerPending, s.pending);
    // The code is checked only for a refused step.
    if (!s.result) {
      EXPECT_EQ(err.code, kErrMediaState);
    }
  }
}

// These must agree with the meaning of Step::direction, to which they are passed unchanged.
constexpr std::uint32_t kSent = 0, kRecv = 1;

// In these cases an offer sent from state 0 leads to 1, one received leads to 2, and the answer
// leads to 3. An offer received in state 3 leads to 5, and its answer back to 3. A failure falls
// back to where the exchange began: from 2 to 0, but from 4 to 3. In each step the order is
// direction, response, method, status, SDP, reliable, then result, state, unchanged and pending.
INSTANTIATE_TEST_SUITE_P(
    Media, OfferAnswer,
    ::testing::Values(
        OfferCase{"OutgoingCall", 0,
                  {{kSent, false, kMethodInvite, 0, true, false, 1, 1, 0, 0},
                   {kRecv, true, kMethodInvite, 180, false, false, 1, 1, 1, 0},
                   {kRecv, true, kMethodInvite, 200, true, false, 1, 3, 0, 0}}},
        OfferCase{"UnreliableAnswerIn183ThenThe200", 1,
                  {{kRecv, true, kMethodInvite, 183, true, false, 1, 3, 0, 1},
                   {kRecv, true, kMethodInvite, 200, true, false, 1, 3, 1, 0}}},
        OfferCase{"Reliable183ChangesNothing", 1, {{kRecv, true, kMethodInvite, 183, true, true, 1, 1, 1, 0}}},
        OfferCase{"TryingChangesNothing", 1, {{kRecv, true, kMethodInvite, 100, true, false, 1, 1, 1, 0}}},
        OfferCase{"IncomingCall", 0,
                  {{kRecv, false, kMethodInvite, 0, true, false, 1, 2, 0, 0},
                   {kSent, true, kMethodInvite, 200, true, false, 1, 3, 0, 0}}},
        OfferCase{"FailureReceivedInState4ReturnsTo3", 4,
                  {{kRecv, true, kMethodInvite, 488, false, false, 1, 3, 1, 0}}},
        OfferCase{"FailureSentInState2ReturnsTo0", 2, {{kSent, true, kMethodInvite, 486, false, false, 1, 0, 0, 0}}},
        OfferCase{"NoSdpNoChange", 1, {{kRecv, true, kMethodInvite, 200, false, false, 1, 1, 1, 0}}},
        OfferCase{"OfferWhileOneIsOutstandingIsRefused", 1,
                  {{kRecv, false, kMethodInvite, 0, true, false, 0, 1, 1, 0}}},
        OfferCase{"OfferIn200AnsweredInAck", 0,
                  {{kRecv, true, kMethodInvite, 200, true, false, 1, 2, 0, 0},
                   {kSent, false, kMethodAck, 0, true, false, 1, 3, 0, 0}}},
        OfferCase{"UpdateReOffer", 3,
                  {{kRecv, false, kMethodUpdate, 0, true, false, 1, 5, 0, 0},
                   {kSent, true, kMethodUpdate, 200, true, false, 1, 3, 0, 0}}},
        OfferCase{"OtherMethodsTakeNoPart", 3, {{kRecv, false, 7, 0, true, false, 1, 3, 1, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OfferAnswerOffer, RefusedWhileAnOfferIsOutstandingAndRaisesTheVersion) {
  Ref<Uak_st_mediaHandling> media;
  Uak_st_error err;
  ASSERT_EQ(uak_ivk_uaInitMediaHandling(&media, &err), 1);
  media->current = callSession();
  Ref<Uak_st_sessionParam> offer;
  // The four states in which an offer waits for its answer. One record goes through them all, and
  // offerMade must still be 0 afterwards, so a refusal leaves no trace there.
  for (std::uint32_t s : {1u, 2u, 4u, 5u}) {
    media->mediaState = s;
    EXPECT_EQ(uak_ivk_uaInitiateOffer(&offer, media.get(), kSessionKind0, &err), 0);
    EXPECT_EQ(err.code, kErrMediaState);
  }
  EXPECT_EQ(media->offerMade, 0u);
  media->mediaState = 3;
  // The media record has no kind0 set of its own, yet the offer has version 8: it is a copy of the
  // current set with 7 raised by one. The current set keeps 7, so an offer that fails later has
  // not altered it.
  ASSERT_EQ(uak_ivk_uaInitiateOffer(&offer, media.get(), kSessionKind0, &err), 1);
  EXPECT_NE(offer, media->current);
  EXPECT_EQ(offer->originVersion, 8u);
  EXPECT_EQ(media->current->originVersion, 7u);
  EXPECT_EQ(media->offerMade, 1u);
  // The version 40 is found only in kind4, so the 41 below shows which set kSessionLastOffer
  // reads.
  media->kind4 = sessionWith(1);
  media->kind4->originVersion = 40;
  ASSERT_EQ(uak_ivk_uaInitiateOffer(&offer, media.get(), kSessionLastOffer, &err), 1);
  EXPECT_EQ(offer->originVersion, 41u);
  // For kSessionCurrent the caller gets the current set itself and not a copy, so changes to this
  // offer reach the session in use.
  ASSERT_EQ(uak_ivk_uaInitiateOffer(&offer, media.get(), kSessionCurrent, &err), 1);
  EXPECT_EQ(offer, media->current);
  // The set is stored by reference, as the pointer comparison shows.
  ASSERT_EQ(uak_ivk_uaSetLastOfferSent(media.get(), offer, &err), 1);
  EXPECT_EQ(media->lastOffer, offer);
}

// Payload table.

TEST(PayloadTable, MapsNamesToStaticPayloadNumbers) {
  // Lower-case names are matched as well. A name without a number in the table, such as AMR, still
  // gives result 1 with an empty string, so a caller must look at the string and not at the result
  // alone.
  struct {
    const char* name;
    const char* payload;
  } cases[] = {{"PCMU", "0"}, {"pcma", "8"}, {"G729", "18"}, {"gsm", "3"}, {"DVI4", "5"}, {"H263", ""}, {"AMR", ""}};
  for (const auto& c : cases) {
    // The start value shows that the string is also overwritten when the answer is empty.
    std::string out = "x";
    Uak_st_error err;
    ASSERT_EQ(uak_fn_uaMapPayloadFromCodec(c.name, &out, &err), 1) << c.name;
    EXPECT_EQ(out, c.payload) << c.name;
  }
  Uak_st_error err;
  std::string out;
  EXPECT_EQ(uak_fn_uaMapPayloadFromCodec(nullptr, &out, &err), 0);
  EXPECT_EQ(err.code, kErrInvalidParam);
  // Two rows have the name DVI4. Row 6 gives the name, but the name maps back to 5, so the two
  // lookups are not inverses of each other.
  ASSERT_EQ(uak_fn_uaGetCodecNameFromTable(6, &out, &err), 1);
  EXPECT_EQ(out, "DVI4");
  ASSERT_EQ(uak_fn_uaGetCodecNameFromTable(2, &out, &err), 1);
  EXPECT_EQ(out, "G726-32");
  EXPECT_EQ(uak_fn_uaGetCodecNameFromTable(19, &out, &err), 0);
  EXPECT_EQ(err.code, kErrSdp);
}

// Forming SDP.

TEST(SdpForming, SessionParametersFormAnSdpThatReadsBackEqual) {
  Ref<Uak_st_sessionParam> set = callSession();
  Ref<SdpMessage> sdp = make<SdpMessage>();
  Uak_st_error err;
  // The third argument picks the origin numbers: 0 takes 1234 and 7, 1 takes the other pair, 99
  // and 3.
  ASSERT_EQ(uak_ivk_uaFormSdpMessageFromSessionParam(sdp.get(), set.get(), 0, &err), 1);
  std::string text = encodeSdp(*sdp);
  Ref<SdpMessage> back;
  Error e = 0;
  // Parsing the text, rather than looking into the formed object, also proves that the lines stand
  // in an order the codec accepts.
  ASSERT_EQ(sdp_parseMessage(text, &back, &e), 1) << text;
  EXPECT_EQ(back->version, "0");
  EXPECT_EQ(back->origin->user, "ue");
  EXPECT_EQ(back->origin->sessionId, "1234");
  EXPECT_EQ(back->origin->sessionVersion, "7");
  EXPECT_EQ(back->origin->netType, "IN");
  EXPECT_EQ(back->origin->addrType, "IP4");
  EXPECT_EQ(back->origin->address, "10.0.0.5");
  EXPECT_EQ(*back->sessionName, "call");
  EXPECT_EQ(back->info, "a call");
  EXPECT_EQ(back->uri, "http://example.com/s");
  EXPECT_EQ(back->emails, set->emails);
  EXPECT_EQ(back->phones, set->phones);
  EXPECT_EQ(back->bandwidths, set->bandwidths);
  EXPECT_EQ(back->connection->address, "10.0.0.5");
  ASSERT_EQ(back->times.size(), 1u);
  EXPECT_EQ(back->times[0]->start, "0");
  ASSERT_EQ(back->attrs.size(), 2u);
  EXPECT_EQ(back->attrs[0]->name, "sendrecv");  // the direction comes before the others
  EXPECT_EQ(back->attrs[1]->name, "tool");
  ASSERT_EQ(back->media.size(), 2u);
  const SdpMedia& a = *back->media[0];
  EXPECT_EQ(a.mediaType, "audio");
  EXPECT_EQ(a.port, 49170u);
  EXPECT_EQ(a.transport, "RTP/AVP");
  EXPECT_EQ(a.formats, "97 0 101");
  EXPECT_EQ(a.bandwidths, std::vector<std::string>{"AS:30"});
  std::vector<std::string> attrs;
  // Puts each attribute into one string; one without a value, such as sendonly, stays a bare name.
  // The comparison below then covers names, values and order at once: all rtpmap lines, then fmtp,
  // mid and the direction.
  for (const auto& x : a.attrs) attrs.push_back(x->name + (x->value ? ":" + *x->value : ""));
  EXPECT_EQ(attrs, (std::vector<std::string>{"rtpmap:97 AMR/8000", "rtpmap:0 PCMU/8000", "rtpmap:101 telephone-event/8000",
                                             "fmtp:97 octet-align=1; mode-set=7", "mid:1", "sendonly"}));
  const SdpMedia& v = *back->media[1];
  EXPECT_EQ(v.mediaType, "video");
  EXPECT_EQ(v.port, 0u);
  EXPECT_EQ(v.formats, "H263");
  EXPECT_TRUE(v.attrs.empty());  // a refused stream has no rtpmap
  // The second set's origin.
  Ref<SdpMessage> second = make<SdpMessage>();
  ASSERT_EQ(uak_ivk_uaFormSdpMessageFromSessionParam(second.get(), set.get(), 1, &err), 1);
  EXPECT_EQ(second->origin->sessionId, "99");
  EXPECT_EQ(second->origin->sessionVersion, "3");
}

// Needs tshark on the path: without its output the fields stay empty and the first comparisons
// fail.
TEST(SdpForming, TsharkDissectsTheFormedSdp) {
  Ref<Uak_st_sessionParam> set = callSession();
  Ref<SdpMessage> sdp = make<SdpMessage>();
  Uak_st_error err;
  ASSERT_EQ(uak_ivk_uaFormSdpMessageFromSessionParam(sdp.get(), set.get(), 0, &err), 1);
  std::string body = encodeSdp(*sdp);
  std::string sip = "INVITE sip:b@10.0.0.9 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.5;branch=z9hG4bK1\r\n"
                    "From: <sip:a@10.0.0.5>;tag=1\r\nTo: <sip:b@10.0.0.9>\r\nCall-ID: c@10.0.0.5\r\nCSeq: 1 INVITE\r\n"
                    "Content-Type: application/sdp\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string pcap;
  // The capture headers are written byte by byte, low byte first, so the file is the same on any
  // host. The network headers use be16, high byte first, and go to a separate string because the
  // record header must state the packet's size before the packet.
  auto le32 = [&pcap](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) pcap += static_cast<char>(v >> (8 * i));
  };
  le32(0xa1b2c3d4);
  // The length is given because the text holds zero bytes, at which a plain literal would end.
  pcap += std::string("\x02\x00\x04\x00", 4);
  le32(0);
  le32(0);
  le32(65535);
  le32(101);
  std::string f;
  auto be16 = [&f](std::uint16_t v) {
    f += static_cast<char>(v >> 8);
    f += static_cast<char>(v);
  };
  f += "\x45";
  f += '\0';
  // 28 is the IPv4 header of 20 bytes plus the UDP header of 8. The UDP length further down counts
  // only its own 8 and the payload.
  be16(static_cast<std::uint16_t>(28 + sip.size()));
  be16(0);
  be16(0);
  f += "\x40\x11";
  be16(0);
  f += std::string("\x0a\0\0\x05\x0a\0\0\x09", 8);
  // 5060 is the standard SIP port, by which tshark knows to dissect the payload as SIP.
  be16(5060);
  be16(5060);
  be16(static_cast<std::uint16_t>(8 + sip.size()));
  be16(0);
  f += sip;
  le32(1);
  le32(0);
  le32(static_cast<std::uint32_t>(f.size()));
  le32(static_cast<std::uint32_t>(f.size()));
  pcap += f;
  // The process id keeps test processes that run at the same time from sharing a file.
  auto file = std::filesystem::temp_directory_path() / ("sdp_form_" + std::to_string(::getpid()) + ".pcap");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before tshark opens it.
  std::ofstream(file, std::ios::binary) << pcap;
  std::string cmd = "tshark -n -r " + file.string() +
                    " -T fields -E separator='|' -E occurrence=a -E aggregator=',' -e sdp.owner.username"
                    " -e sdp.owner.sessionid -e sdp.connection_info.address -e sdp.media.media -e sdp.media.port"
                    " -e sdp.mime.type -e sdp.media_attr -e _ws.malformed 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  std::filesystem::remove(file);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  std::vector<std::string> fields;
  std::stringstream ls(out);
  for (std::string x; std::getline(ls, x, '|');) fields.push_back(x);
  // One entry for each -e option. The last field is empty for a well-formed packet and getline
  // yields nothing for it, so the list is filled up before it is indexed.
  fields.resize(8);
  EXPECT_EQ(fields[0], "ue");
  EXPECT_EQ(fields[1], "1234");
  EXPECT_EQ(fields[2], "10.0.0.5");
  EXPECT_EQ(fields[3], "audio,video");
  EXPECT_EQ(fields[4], "49170,0");
  EXPECT_EQ(fields[5], "AMR,PCMU,telephone-event");
  EXPECT_NE(fields[6].find("sendonly"), std::string::npos) << out;
  EXPECT_EQ(fields[7], "") << out;
}

TEST(SdpForming, RefusesWhatCannotBeFormed) {
  Uak_st_error err;
  // No session connection and a stream without one of its own.
  Ref<Uak_st_sessionParam> set = callSession();
  set->connection.reset();
  Ref<SdpMessage> sdp = make<SdpMessage>();
  EXPECT_EQ(uak_ivk_uaFormSdpMessageFromSessionParam(sdp.get(), set.get(), 0, &err), 0);
  EXPECT_EQ(err.code, kErrSdp);
  // Every stream that is not refused has its own: accepted.
  set->mediaStreams[0]->connections.push_back(connection("10.0.0.6"));
  sdp = make<SdpMessage>();
  EXPECT_EQ(uak_ivk_uaFormSdpMessageFromSessionParam(sdp.get(), set.get(), 0, &err), 1);
  EXPECT_FALSE(sdp->connection);
  EXPECT_EQ(sdp->media[0]->connections[0]->address, "10.0.0.6");
  // A stream-less set without a session connection.
  Ref<Uak_st_sessionParam> empty = sessionWith(0);
  EXPECT_EQ(uak_fn_uaFormMandatoryLines(make<SdpMessage>().get(), empty.get(), 0, &err), 0);
  // An unknown session direction.
  set = callSession();
  set->sessionDirection = 9;
  EXPECT_EQ(uak_ivk_uaFormSdpMessageFromSessionParam(make<SdpMessage>().get(), set.get(), 0, &err), 0);
  EXPECT_EQ(err.code, kErrSdp);
  // A dynamic codec without a name.
  set = callSession();
  // Payload 97 is not in the table, so with its name gone there is nothing to write an rtpmap
  // from.
  set->mediaStreams[0]->codecs[0]->encodingName.clear();
  Ref<SdpMedia> m;
  EXPECT_EQ(uak_ivk_uaFormSdpMediaFromMediaStream(set->mediaStreams[0].get(), &m, &err), 0);
  // The spelling is that of the error text and has to match it letter for letter.
  EXPECT_NE(std::string(err.text).find("rtpmap missing for dyanmic codec"), std::string::npos);
  Ref<SdpAttr> a;
  // Direction 0 means there is no attribute to form. The result is 0 but the code is kErrNone, so
  // a caller must look at the code to tell this from a real failure.
  EXPECT_EQ(uak_fn_uaFormDirectionAttr(0, &a, &err), 0);
  EXPECT_EQ(err.code, kErrNone);
  ASSERT_EQ(uak_fn_uaFormDirectionAttr(kDirInactive, &a, &err), 1);
  EXPECT_EQ(a->name, "inactive");
}

TEST(SdpForming, MediaFromPartsMapsCodecNamesAndOrdersItsLines) {
  Uak_st_error err;
  List<SdpAttr> attrs;
  Ref<SdpAttr> x = make<SdpAttr>();
  x->name = "ptime";
  x->value = "20";
  attrs.push_back(x);
  List<SdpConnection> conns;
  conns.push_back(connection("10.0.0.7"));
  Ref<SdpMedia> m;
  // Null for the media type and the transport gives audio and RTP/AVP, and a port count of 1 is
  // not written. In the format list pcmu becomes 0 and G729 becomes 18, while 97 and the name
  // without a static number pass through, and the double blank is reduced to one.
  ASSERT_EQ(uak_ivk_uaFormSdpMedia(nullptr, 5004, 1, nullptr, "pcmu 97  AMR-WB G729", "recvonly", &attrs, &conns,
                                   "AS:41", "voice", nullptr, &m, &err),
            1);
  EXPECT_EQ(m->mediaType, "audio");
  EXPECT_EQ(m->transport, "RTP/AVP");
  EXPECT_FALSE(m->portCount);
  EXPECT_EQ(m->formats, "0 97 AMR-WB 18");
  ASSERT_EQ(m->attrs.size(), 2u);
  EXPECT_EQ(m->attrs[0]->name, "ptime");
  EXPECT_EQ(m->attrs[1]->name, "recvonly");
  EXPECT_EQ(m->bandwidths, std::vector<std::string>{"AS:41"});
  EXPECT_EQ(m->info, "voice");
  EXPECT_EQ(m->connections[0]->address, "10.0.0.7");
  EXPECT_EQ(uak_ivk_uaFormSdpMedia(nullptr, 5004, 2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, &m, &err),
            0);
  EXPECT_EQ(err.code, kErrInvalidParam);
  // The leading "a=" is dropped and the rest is split at the colon into name and value. With
  // nothing after "a=" there is no name, and the call below is refused.
  ASSERT_EQ(uak_fn_uaFormAttributeFromString("a=rtcp:5005", m.get(), &err), 1);
  EXPECT_EQ(m->attrs[0]->name, "rtcp");
  EXPECT_EQ(*m->attrs[0]->value, "5005");
  EXPECT_EQ(uak_fn_uaFormAttributeFromString("a=", m.get(), &err), 0);
  EXPECT_EQ(err.code, kErrSdp);
}

TEST(SdpBodies, ContentTypesAndSdpRemoval) {
  Uak_st_error err;
  List<SipMsgBody> bodies;
  // Two SDP bodies stand side by side, so that a removal of every SDP body would leave two entries
  // instead of three.
  for (std::uint32_t k : {SipBodyUnknown, SipBodySdp, SipBodySdp, SipBodyIsup}) {
    Ref<SipMsgBody> b = make<SipMsgBody>();
    b->kind = k;
    bodies.push_back(b);
  }
  std::string t;
  ASSERT_EQ(uak_fn_uaGetContentTypeString(bodies[0].get(), &t, &err), 1);
  EXPECT_EQ(t, "text/plain");
  // The body's kind stays unknown. A content type given in its own header now takes the place of
  // the text/plain default.
  bodies[0]->mimeHeader = make<SipMimeHeader>();
  bodies[0]->mimeHeader->contentType = make<SipCommonHeader>();
  bodies[0]->mimeHeader->contentType->text = "application/pidf+xml";
  ASSERT_EQ(uak_fn_uaGetContentTypeString(bodies[0].get(), &t, &err), 1);
  EXPECT_EQ(t, "application/pidf+xml");
  ASSERT_EQ(uak_fn_uaGetContentTypeString(bodies[1].get(), &t, &err), 1);
  EXPECT_EQ(t, "application/sdp");
  ASSERT_EQ(uak_fn_uaGetContentTypeString(bodies[3].get(), &t, &err), 1);
  EXPECT_EQ(t, "application/isup");
  Ref<SipMsgBody> multi = make<SipMsgBody>();
  multi->kind = SipBodyMultipart;
  // A multipart body without a header of its own gets no default type and is refused.
  EXPECT_EQ(uak_fn_uaGetContentTypeString(multi.get(), &t, &err), 0);
  ASSERT_EQ(uak_fn_uaDeleteSdpFromMsgBodyList(&bodies, &err), 1);
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[1]->kind, SipBodySdp);  // only the first goes
  EXPECT_EQ(bodies[2]->kind, SipBodyIsup);
}

}  // namespace
}  // namespace sip
