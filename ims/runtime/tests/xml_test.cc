// XML tag reader: the events reported for well-formed input, the refusals of malformed input,
// and the limits that keep network input from exhausting the stack or overrunning buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ims/runtime/xml.h"

namespace {

// Flattens the callbacks into one list of strings, so a test can compare both the content and the
// order of events in a single step.
struct Recorder {
  std::vector<std::string> events;
  std::string refuse_start;  // element whose start callback answers 0
};

ovx_return_t OnStart(void* ctx, const char* name, ovx_u16*) {
  auto* r = static_cast<Recorder*>(ctx);
  // The event is recorded before the answer is chosen, so a refused element still shows its start.
  r->events.push_back(std::string("start ") + name);
  return r->refuse_start == name ? OVX_FAILURE : OVX_SUCCESS;
}
ovx_return_t OnAttr(void* ctx, const char* element, const char* name, const char* value,
                    ovx_u16*) {
  static_cast<Recorder*>(ctx)->events.push_back(std::string("attr ") + element + " " + name + "=" +
                                                value);
  return OVX_SUCCESS;
}
// The element passed with a text is the one directly enclosing it: in the nested row below, "x"
// belongs to contact and "sip:c" to uri.
ovx_return_t OnText(void* ctx, const char* element, const char* text) {
  static_cast<Recorder*>(ctx)->events.push_back(std::string("text ") + element + " [" + text + "]");
  return OVX_SUCCESS;
}
ovx_return_t OnEnd(void* ctx, const char* name, ovx_u16*) {
  static_cast<Recorder*>(ctx)->events.push_back(std::string("end ") + name);
  return OVX_SUCCESS;
}

struct Result {
  ovx_return_t rc;
  ovx_u16 ecode;
  std::vector<std::string> events;
};

// Runs one parse with a fresh recorder. The callbacks stand in the order start, attribute, text,
// end, and the recorder is handed to each of them as its context. The events are returned even
// when the parse fails, so tests can see how far it got.
Result Parse(const std::string& text, const std::string& refuse_start = "") {
  Recorder r;
  r.refuse_start = refuse_start;
  ovx_xml_context_st ctx{{OnStart, OnAttr, OnText, OnEnd}, &r};
  ovx_u16 ecode = 0;
  const ovx_return_t rc = ovx_cmn_xml_parse_tags(text.c_str(), text.size(), &ctx, &ecode);
  return {rc, ecode, r.events};
}

using Events = std::vector<std::string>;

TEST(XmlParser, WellFormedInputReportsEveryItemInOrder) {
  // Blanks are treated differently by position. Text " t " is reported as " t", and an attribute
  // written as k = "v w" has the name "k " with its trailing blank, hence the event "attr a k =v
  // w". Input without any element is accepted and reports nothing.
  const struct {
    const char* legend;
    std::string text;
    Events events;
  } rows[] = {
      {"prolog, attribute, text keeps its leading blank and loses trailing spaces",
       "<?xml version=\"1.0\"?>\n<a x=\"1\"> t </a>",
       {"start a", "attr a x=1", "text a [ t]", "end a"}},
      {"nested empty element", "<a><b></b></a>", {"start a", "start b", "end b", "end a"}},
      {"comment between elements is skipped", "<a></a><!-- note --><b></b>",
       {"start a", "end a", "start b", "end b"}},
      {"attribute name keeps its blanks, value its content", "<a  k = \"v w\" y=\"\"></a>",
       {"start a", "attr a k =v w", "attr a y=", "end a"}},
      {"text around a nested element",
       "<reginfo><registration aor=\"sip:u@d\"><contact>x<uri>sip:c</uri></contact>"
       "</registration></reginfo>",
       {"start reginfo", "start registration", "attr registration aor=sip:u@d", "start contact",
        "text contact [x]", "start uri", "text uri [sip:c]", "end uri", "end contact",
        "end registration", "end reginfo"}},
      {"entity references reach the callback undecoded", "<a>&lt;</a>",
       {"start a", "text a [&lt;]", "end a"}},
      {"empty input", "", {}},
      {"blanks only", " \n\t", {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.legend);
    const Result got = Parse(r.text);
    EXPECT_EQ(got.rc, OVX_SUCCESS);
    EXPECT_EQ(got.events, r.events);
  }
}

TEST(XmlParser, MalformedInputIsRefused) {
  // Each row breaks one rule. Only the return code is compared, because callbacks may already have
  // run for the part before the error.
  const struct {
    const char* legend;
    std::string text;
  } rows[] = {
      {"closed by the end tag of another element", "<a></b>"},
      {"text and no end tag", "<a>text"},
      {"unquoted attribute value", "<a x=1></a>"},
      {"single-quoted attribute value", "<a x='1'></a>"},
      {"attribute without =", "<a x></a>"},
      {"unterminated attribute value", "<a x=\"1></a>"},
      {"unterminated prolog", "<?xml"},
      {"unterminated comment", "<!-- x"},
      {"stray close tag at top level", "</a>"},
      {"text before the first element", "x<a></a>"},
      {"empty-element tag", "<a/>"},
      {"start tag cut off", "<a"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.legend);
    EXPECT_EQ(Parse(r.text).rc, OVX_FAILURE);
  }
}

TEST(XmlParser, CallbackRefusalStopsTheParse) {
  // Refusing the start of b ends everything at once: no end event for b, no events for c, and no
  // end event for the enclosing a.
  const Result got = Parse("<a><b></b><c></c></a>", "b");
  EXPECT_EQ(got.rc, OVX_FAILURE);
  EXPECT_EQ(got.events, (Events{"start a", "start b"}));
}

TEST(XmlParser, NestingDeeperThanTheLimitIsRefusedWithItsCode) {
  // Builds elements nested to the given depth; a depth of 2 gives <e><e></e></e>.
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<e>";
    for (int i = 0; i < depth; ++i) s += "</e>";
    return s;
  };
  EXPECT_EQ(Parse(nested(OVX_XML_MAX_DEPTH)).rc, OVX_SUCCESS);
  // One level more than the limit is enough for the refusal, and its own code tells it apart from
  // a syntax error.
  const Result deep = Parse(nested(OVX_XML_MAX_DEPTH + 1));
  EXPECT_EQ(deep.rc, OVX_FAILURE);
  EXPECT_EQ(deep.ecode, OVX_XML_ERR_TOO_DEEP);
  // A hostile body: far deeper than any stack would take with per-level buffers.
  EXPECT_EQ(Parse(std::string(200000, '<')).rc, OVX_FAILURE);
}

TEST(XmlParser, ItemsLongerThan999CharactersAreRefusedWithItsCode) {
  // The two lengths sit on either side of the limit, which applies separately to element names,
  // attribute names, attribute values and text.
  const std::string ok(999, 'n');
  const std::string big(1000, 'n');
  const struct {
    const char* legend;
    std::string text;
    bool accepted;
  } rows[] = {
      {"name of 999", "<" + ok + "></" + ok + ">", true},
      {"name of 1000", "<" + big + "></" + big + ">", false},
      {"value of 999", "<a x=\"" + ok + "\"></a>", true},
      {"value of 1000", "<a x=\"" + big + "\"></a>", false},
      {"attribute name of 1000", "<a " + big + "=\"1\"></a>", false},
      {"text of 999", "<a>" + ok + "</a>", true},
      {"text of 1000", "<a>" + big + "</a>", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.legend);
    const Result got = Parse(r.text);
    EXPECT_EQ(got.rc, r.accepted ? OVX_SUCCESS : OVX_FAILURE);
    // The error code is compared only for refused rows; for accepted ones the return code and not
    // the code decides.
    if (!r.accepted) {
      EXPECT_EQ(got.ecode, OVX_XML_ERR_TOO_LONG);
    }
  }
}

TEST(XmlParser, NeverReadsPastTheGivenLength) {
  // The end tag lies behind the length: the element is unterminated.
  const std::string text = "<a>x</a>";
  Recorder r;
  ovx_xml_context_st ctx{{OnStart, OnAttr, OnText, OnEnd}, &r};
  ovx_u16 ecode = 0;
  // Five characters cover "<a>x<", so the input ends inside the end tag although the rest follows
  // in memory. A reader that went on to the terminating null would accept it.
  EXPECT_EQ(ovx_cmn_xml_parse_tags(text.c_str(), 5, &ctx, &ecode), OVX_FAILURE);
  // The same buffer with its full length of 8 parses, which shows that the length alone caused the
  // refusal. Both calls share one recorder, whose events are not compared here.
  EXPECT_EQ(ovx_cmn_xml_parse_tags(text.c_str(), text.size(), &ctx, &ecode), OVX_SUCCESS);
}

}  // namespace
