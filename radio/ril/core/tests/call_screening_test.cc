// Call screening on parsed responses: the names a hook library may have, the held-back ring and
// its release or busy rejection by the firewall, the classifier's call types, the call cache
// that completes call progress, and the waiting call.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "radio/ril/core/call_screening.h"
#include "radio/ril/core/notifications.h"
#include "radio/ril/core/records.h"
#include "radio/ril/core/response.h"

namespace ril {
namespace {

// Each call parses with a fresh ParserState, so nothing is carried from one result to the next by
// the parser; whatever a test sees carried over lives in its CallScreening. The parse check is an
// EXPECT because a function that returns a value cannot use ASSERT.
Response Parse(const std::string& text) {
  ParserState st;
  Response r;
  r.text = text;
  size_t consumed = 0;
  EXPECT_TRUE(ParseUnsolicited(r, st, consumed)) << text;
  return r;
}

const char* kRing = "\r\n+CRING: VOICE\r\n";
std::string Clip(const std::string& number) { return "\r\n+CLIP: \"" + number + "\",129\r\n"; }
// Ends the call with id 1, the id that the other progress lines here give their first call, so its
// slot becomes free again.
const char* kIncomingEnds = "\r\n%CPI: 1,1,0,0,1,0\r\n";

// Stands in for a hook library: it answers from a table and records each number asked. Fn captures
// this, so a Hooks object must stay in place and outlive the CallScreening that holds its
// function; the tests therefore declare it first.
struct Hooks {
  std::map<std::u16string, uint32_t> answers;  // per number; others 0
  std::vector<std::u16string> calls;
  std::function<uint32_t(std::u16string_view)> Fn() {
    return [this](std::u16string_view number) {
      // Stores an owned copy, since a view need not stay valid after the hook returns.
      calls.emplace_back(number);
      auto it = answers.find(std::u16string(number));
      return it == answers.end() ? 0u : it->second;
    };
  }
};

TEST(CallScreening, LibraryNames) {
  struct Case { std::string name; bool ok; };
  // A plain name passes with or without an extension. Path separators, a colon, "..", a control
  // character or a non-ASCII byte make it fail, and the length limit is tested on both sides: 128
  // characters pass, 129 do not.
  const Case cases[] = {
      {"rilscreentest.dll", true}, {"CallType.DLL", true}, {"a", true}, {"my lib.dll", true},
      {"", false}, {".", false}, {"..", false}, {"x..dll", false},
      {"..\\Radiolink.dll", false}, {"\\Windows\\x.dll", false}, {"sub\\x.dll", false},
      {"/tmp/x.so", false}, {"sub/x.dll", false}, {"C:x.dll", false}, {"COM1:", false},
      {"x\t.dll", false}, {"x\n.dll", false}, {"\xC3\xA9.dll", false}, {std::string(129, 'a'), false},
      {std::string(128, 'a'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsBareLibraryName(c.name), c.ok);
  }
}

TEST(CallScreening, VerdictAndTypeValues) {
  EXPECT_TRUE(RejectsAsBusy(0x00010002));
  // Near misses that share one half with the rejecting value: 0x00010001 has its upper 16 bits,
  // 0x00020002 its lower. A comparison of only one half would fail here.
  for (uint32_t v : {0u, 0x00010001u, 0x00020002u, 0x00000002u, 0x00010000u, 0xFFFF0002u}) {
    SCOPED_TRACE(v);
    EXPECT_FALSE(RejectsAsBusy(v));
  }
  for (uint32_t v = 0; v <= 6; ++v) EXPECT_EQ(ClassifiedCallType(v), v);
  // Out-of-range results become 0 and are not cut down: 0x10001 reduced to its low 16 bits would
  // wrongly give 1.
  for (uint32_t v : {7u, 0x10001u, 0xFFFFFFFFu}) EXPECT_EQ(ClassifiedCallType(v), 0u);
}

TEST(CallScreening, FirewallChecksEachIncomingCallOnce) {
  struct Case { const char* number; uint32_t verdict; bool rejected; };
  const Case cases[] = {
      {"666123", 0x00010002, true}, {"667", 0x00020002, false}, {"123", 0, false}, {"5", 0x00010001, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    Hooks firewall;
    // Widens character by character, which is enough because the numbers are ASCII digits.
    firewall.answers[std::u16string(c.number, c.number + std::strlen(c.number))] = c.verdict;
    CallScreening s({firewall.Fn(), {}});
    // The second pass reuses the same screening object, to show that the end of a call clears its
    // verdict and that the next call from the same number is asked about afresh.
    for (int call = 0; call < 2; ++call) {
      Response ring = Parse(kRing);
      // Copied before Screen, which takes the response by reference and may change it; the
      // released ring must equal this record byte for byte.
      std::string ring_record = ring.data;
      ScreeningOutcome held = s.Screen(ring);
      EXPECT_TRUE(ring.no_broadcast);
      ASSERT_EQ(held.trace.size(), 1u);
      EXPECT_EQ(held.trace[0], "@@+CRING => Skip until parsing CLIP\r\n");

      Response clip = Parse(Clip(c.number));
      ScreeningOutcome checked = s.Screen(clip);
      EXPECT_EQ(checked.reject_busy, c.rejected);
      EXPECT_EQ(clip.no_broadcast, c.rejected);
      // A checked call is either released or rejected, not both: "666123" yields reject_busy
      // without a ring, "667" yields the held ring without a rejection.
      EXPECT_EQ(checked.release_ring.has_value(), !c.rejected);
      if (checked.release_ring) {
        EXPECT_EQ(*checked.release_ring, ring_record);
      }

      // The call rings on: checked once, a rejected call stays quiet until it ends.
      Response again = Parse(kRing);
      Response clip_again = Parse(Clip(c.number));
      EXPECT_FALSE(s.Screen(again).release_ring);
      EXPECT_FALSE(s.Screen(clip_again).reject_busy);
      EXPECT_EQ(again.no_broadcast, c.rejected);
      EXPECT_EQ(clip_again.no_broadcast, c.rejected);
      // One query per call despite two caller id lines: the count is 1 after the first pass and 2
      // after the second.
      EXPECT_EQ(firewall.calls.size(), static_cast<size_t>(call + 1));

      // Without this the second pass would be more ringing of the same call, and its first ring
      // would not be held for a new check.
      Response end = Parse(kIncomingEnds);
      s.Screen(end);
    }
  }
}

TEST(CallScreening, RingWithoutCallerIdIsNotHeldForever) {
  Hooks firewall;
  CallScreening s({firewall.Fn(), {}});
  Response first = Parse(kRing);
  s.Screen(first);
  EXPECT_TRUE(first.no_broadcast);
  Response second = Parse(kRing);
  // The second ring goes out itself, so the held one is not released as well; otherwise the call
  // would be announced twice.
  ScreeningOutcome out = s.Screen(second);
  EXPECT_FALSE(second.no_broadcast);
  EXPECT_FALSE(out.release_ring);
  Response third = Parse(kRing);
  s.Screen(third);
  EXPECT_FALSE(third.no_broadcast);
  EXPECT_TRUE(firewall.calls.empty());
}

TEST(CallScreening, ClassifierNamesTheRingsCallType) {
  struct Case { uint32_t result; uint32_t type; };
  const Case cases[] = {{0, 0}, {1, 1}, {4, 4}, {6, 6}, {7, 0}, {0xFFFFFFFF, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    Hooks classifier;
    classifier.answers[u"5551"] = c.result;
    CallScreening s({{}, classifier.Fn()});
    Response ring = Parse(kRing);
    ScreeningOutcome held = s.Screen(ring);
    EXPECT_TRUE(ring.no_broadcast);
    // Holding a ring for the classifier alone leaves no trace line, unlike holding it for the
    // firewall.
    EXPECT_TRUE(held.trace.empty());
    Response clip = Parse(Clip("5551"));
    ScreeningOutcome out = s.Screen(clip);
    EXPECT_FALSE(clip.no_broadcast);
    ASSERT_TRUE(out.release_ring);
    auto released = FromBlob<RilRingInfo>(*out.release_ring);
    EXPECT_EQ(released.size, 32u);
    // The same params value is expected for all results, including those that end up as type 0,
    // such as 7.
    EXPECT_EQ(released.params, 0x1u);
    EXPECT_EQ(released.call_type, c.type);
    // Once the type is known, a later ring is not held and carries the type directly.
    Response later = Parse(kRing);
    s.Screen(later);
    EXPECT_FALSE(later.no_broadcast);
    EXPECT_EQ(FromBlob<RilRingInfo>(later.data).call_type, c.type);
  }
  // Only voice rings wait for their type.
  Hooks classifier;
  CallScreening s({{}, classifier.Fn()});
  Response fax = Parse("\r\n+CRING: FAX\r\n");
  s.Screen(fax);
  EXPECT_FALSE(fax.no_broadcast);
}

TEST(CallScreening, CallCacheCompletesCallProgress) {
  Hooks classifier;
  classifier.answers[u"5554"] = 4;
  CallScreening s({{}, classifier.Fn()});
  Response incoming = Parse("\r\n%CPI: 1,4,0,0,1,0,\"5554\",129\r\n");
  s.Screen(incoming);
  EXPECT_EQ(FromBlob<RilCallInfo>(incoming.data).status, 2u);
  // The caller id line brings the classifier's answer, 4, into slot 1, where the connected report
  // below finds it.
  Response clip = Parse(Clip("5554"));
  s.Screen(clip);
  ASSERT_TRUE(s.CachedCall(1));
  EXPECT_EQ(s.CachedCall(1)->call_type, 4u);

  // The connected report names neither number nor type: both come from the cache.
  Response connected = Parse("\r\n%CPI: 1,6,0,1,1,0\r\n");
  s.Screen(connected);
  auto call = FromBlob<RilCallInfo>(connected.data);
  EXPECT_EQ(call.status, 3u);
  EXPECT_EQ(call.call_type, 4u);
  EXPECT_TRUE(call.params & 0x20);
  EXPECT_EQ(std::u16string(call.address.address), u"5554");

  // After the call ended the slot belongs to the next call.
  Response ended = Parse(kIncomingEnds);
  s.Screen(ended);
  // Reuses id 1 without a number. Type 1 and a clear 0x20 bit show that neither the type 4 nor the
  // number "5554" of the ended call leaks into it.
  Response outgoing = Parse("\r\n%CPI: 1,4,0,0,0,0\r\n");
  s.Screen(outgoing);
  call = FromBlob<RilCallInfo>(outgoing.data);
  EXPECT_EQ(call.call_type, 1u);
  EXPECT_FALSE(call.params & 0x20);

  // Call ids beyond the ten slots are left alone.
  EXPECT_FALSE(s.CachedCall(10));
}

TEST(CallScreening, WaitingCall) {
  Hooks firewall, classifier;
  firewall.answers[u"666"] = 0x00010002;
  classifier.answers[u"5553"] = 3;
  classifier.answers[u"5559"] = 9;
  CallScreening s({firewall.Fn(), classifier.Fn()});
  struct Case { const char* line; uint32_t type; };
  // The last number is not in the classifier's table, so the hook answers 0 and the class decides
  // again: class 4 gives type 3, where class 1 gave type 1.
  const Case cases[] = {
      {"\r\n+CCWA: \"5553\",129,1\r\n", 3},  // from the classifier
      {"\r\n+CCWA: \"5559\",129,1\r\n", 1},  // out of range: the class decides
      {"\r\n+CCWA: \"5550\",129,4\r\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Response r = Parse(c.line);
    ScreeningOutcome out = s.Screen(r);
    EXPECT_FALSE(out.reject_busy);
    EXPECT_FALSE(r.no_broadcast);
    EXPECT_EQ(FromBlob<RilCallWaitingInfo>(r.data).call_type, c.type);
  }
  Response blocked = Parse("\r\n+CCWA: \"666\",129,1\r\n");
  EXPECT_TRUE(s.Screen(blocked).reject_busy);
  EXPECT_TRUE(blocked.no_broadcast);
  // A repeated report of the rejected call stays quiet but must not ask for a second rejection.
  Response repeat = Parse("\r\n+CCWA: \"666\",129,1\r\n");
  EXPECT_FALSE(s.Screen(repeat).reject_busy);
  EXPECT_TRUE(repeat.no_broadcast);
}

TEST(CallScreening, WaitingCallDoesNotTakeTheAnsweredCallsType) {
  Hooks classifier;
  classifier.answers[u"5554"] = 4;
  classifier.answers[u"5552"] = 2;
  CallScreening s({{}, classifier.Fn()});
  // Brings call 1 to the connected state with type 4 cached, so that a second call arrives while
  // that slot is in use.
  for (const char* line : {"\r\n%CPI: 1,4,0,0,1,0,\"5554\",129\r\n", "\r\n+CLIP: \"5554\",129\r\n",
                           "\r\n%CPI: 1,6,0,1,1,0\r\n"}) {
    Response r = Parse(line);
    s.Screen(r);
  }
  Response waiting = Parse("\r\n%CPI: 2,4,0,0,1,0,\"5550\",129\r\n");
  s.Screen(waiting);
  EXPECT_EQ(FromBlob<RilCallInfo>(waiting.data).call_type, 1u);
  // The waiting call's classified type goes to its own slot.
  Response ccwa = Parse("\r\n+CCWA: \"5552\",129,1\r\n");
  s.Screen(ccwa);
  EXPECT_EQ(FromBlob<RilCallWaitingInfo>(ccwa.data).call_type, 2u);
  EXPECT_EQ(s.CachedCall(2)->call_type, 2u);
  EXPECT_EQ(s.CachedCall(1)->call_type, 4u);
}

TEST(CallScreening, WithoutHooksNothingChanges) {
  CallScreening s;
  // The ring is wrapped in std::string because the elements of a braced list in a range-for must
  // share one type.
  for (std::string line : {std::string(kRing), Clip("666"), std::string("\r\n%CPI: 1,4,0,0,1,0\r\n")}) {
    SCOPED_TRACE(line);
    Response r = Parse(line);
    std::string before = r.data;
    ScreeningOutcome out = s.Screen(r);
    EXPECT_FALSE(r.no_broadcast);
    EXPECT_EQ(r.data, before);
    EXPECT_FALSE(out.release_ring || out.reject_busy);
  }
}

}  // namespace
}  // namespace ril
