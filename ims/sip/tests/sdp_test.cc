// SDP reader and writer: line order, line forms, writing order.
#include <gtest/gtest.h>

#include "ims/sip/codec.h"

namespace sip {
namespace {

// Reads whole SDP descriptions and single lines, and writes one description back to compare it
// with its source. The helper here encodes into a stack buffer and returns a copy of the text, so
// the result outlives the buffer. The tests cover which texts are refused, where reading stops at
// a misplaced line, and what the writer does when its buffer is too small.
std::string write(const SdpMessage& s) {
  char buf[4096];
  TextWriter w(buf, sizeof buf);
  sdp_encodeMessage(w, s);
  return std::string(w.view());
}

TEST(Sdp, AcceptsAndRefuses) {
  // Holds the lines that most rows have in common; rows that must fail earlier spell out their
  // whole text.
  const std::string head = "v=0\r\no=- 1 2 IN IP4 h\r\ns=-\r\n";
  // A connection may stand at session level or inside the media: the audio row with neither fails.
  // A start time of 12345 is refused, while 0 and a ten-digit NTP time pass.
  struct Row {
    const char* legend;
    std::string text;
    bool ok;
  } rows[] = {
      {"minimal", head + "c=IN IP4 h\r\nt=0 0\r\n", true},
      {"first line not v=", "o=- 1 2 IN IP4 h\r\nv=0\r\n", false},
      {"lower-case types", "v=0\r\no=- 1 2 in ip4 h\r\n", false},
      {"t= start 12345", head + "t=12345 0\r\n", false},
      {"t= ntp times", head + "t=3034423619 3042462419\r\n", true},
      {"m= without format", head + "c=IN IP4 h\r\nm=audio 4 RTP/AVP \r\n", false},
      {"media without any c=", head + "t=0 0\r\nm=audio 4 RTP/AVP 0\r\n", false},
      {"media with own c=", head + "t=0 0\r\nm=audio 4 RTP/AVP 0\r\nc=IN IP6 ::1\r\n", true},
      {"value starts blank", head + "i= x\r\n", false},
      {"no line end", head + "c=IN IP4 h", false},
      {"empty value", head + "i=\r\n", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.legend);
    Ref<SdpMessage> s;
    Error err = 0;
    EXPECT_EQ(sdp_parseMessage(r.text, &s, &err), r.ok ? 1 : 0);
    if (!r.ok) {
      EXPECT_EQ(err, kErrParser);
    }
  }
}

TEST(Sdp, StopsAtLineOutOfOrderAndReadsRepeats) {
  Ref<SdpMessage> s;
  Error err = 0;
  // In SDP z= belongs before a=, so reading ends there, yet the call returns 1. Success therefore
  // does not prove that the whole text was read.
  ASSERT_TRUE(sdp_parseMessage("v=0\r\no=- 1 2 IN IP4 h\r\nc=IN IP4 h\r\nt=0 0\r\nr=7d 1h 0 25h\r\nr=1d 1h 0\r\n"
                               "a=recvonly\r\nz=2882844526 -1h\r\nm=audio 4 RTP/AVP 0\r\n",
                               &s, &err));
  ASSERT_EQ(s->times.size(), 1u);
  // Both r= lines belong to the one t= line before them.
  EXPECT_EQ(s->times[0]->repeats.size(), 2u);
  EXPECT_EQ(s->attrs.size(), 1u);
  EXPECT_TRUE(s->media.empty());  // everything from the z= line on is not read
}

TEST(Sdp, WritesInOrder) {
  const char text[] =
      "v=0\r\n"
      "o=alice 2890844526 2890844527 IN IP4 host.example.com\r\n"
      "s=Talk\r\n"
      "i=about\r\n"
      "u=http://example.com/\r\n"
      "e=a@example.com\r\n"
      "p=+1 555\r\n"
      "c=IN IP4 224.2.17.12/127\r\n"
      "b=AS:64\r\n"
      "t=2873397496 2873404696\r\n"
      "r=7d 1h 0 25h\r\n"
      "k=prompt\r\n"
      "a=group:BUNDLE a v\r\n"
      "m=audio 49170 RTP/AVP 0 97\r\n"
      "i=voice\r\n"
      "c=IN IP4 10.0.0.1\r\n"
      "b=TIAS:1000\r\n"
      "a=rtpmap:97 AMR/8000/1\r\n"
      "a=sendrecv\r\n"
      "m=video 51372/2 RTP/AVP 34\r\n";
  Ref<SdpMessage> s;
  Error err = 0;
  ASSERT_TRUE(sdp_parseMessage(text, &s, &err));
  EXPECT_EQ(s->media[0]->attrs[0]->name, "rtpmap");
  // Byte for byte, so line order, CRLF ends and optional parts such as the port count in 51372/2
  // must all survive.
  EXPECT_EQ(write(*s), text);
  // The v= and o= lines alone take 60 bytes, so 40 cannot hold them.
  char small[40];
  TextWriter w(small, sizeof small);
  sdp_encodeMessage(w, *s);
  EXPECT_TRUE(w.overflowed());
  EXPECT_LT(w.size(), sizeof small);
}

TEST(Sdp, LineReadersOfTheSetters) {
  Ref<SdpAttr> a;
  Error err = 0;
  // These readers take the text without its type letter and accept a bare LF; the first colon
  // parts name from value.
  ASSERT_TRUE(sdp_parseAttrLine("fmtp:96 mode-set=0\n", &a, &err));
  EXPECT_EQ(a->name, "fmtp");
  EXPECT_EQ(a->value, "96 mode-set=0");
  EXPECT_FALSE(sdp_parseAttrLine(" x\n", &a, &err));
  Ref<SdpConnection> c;
  ASSERT_TRUE(sdp_parseConnectionLine("IN IP6 ::1\n", &c, &err));
  EXPECT_EQ(c->address, "::1");
  EXPECT_FALSE(sdp_parseConnectionLine("IN X25 a\n", &c, &err));
}

}  // namespace
}  // namespace sip
