// The Subscription-State classes of received NOTIFY requests, sipfrag, and the registration
// event package: reginfo documents, their versions and the contacts the registration manager
// gets.
#include <gtest/gtest.h>

#include <fstream>

#include "ims/signalling/tests/sic_fixture.h"
#include "platform/testing/testing.h"

namespace {

// Checks how the text of received NOTIFY requests is turned into classes, records and events for
// the registration manager. The first tests call the classifier and the parsers directly on
// literal strings; Doc, Registration and Contact then build reginfo text by plain concatenation,
// so a test can nest elements wrongly on purpose. The fixture at the end starts each test with a
// granted registration subscription and feeds documents through NotifyReg. What comes out is read
// from lists the base fixture records, which grow over a test, so expected counts are running
// totals. Order matters there, because the stored version and the seen-init flag carry over from
// one document to the next.
struct StateCase {
  const char* text;
  bool refer;
  ovx_return_t ok;
  ovx_u8 active;
  ovx_u8 term_class;
  ovx_u8 value_present;
  ovx_u32 value;
};

TEST(SicNotifyClasses, SubscriptionStateOfASubscriptionAndOfARefer) {
  // An active expires value comes out in milliseconds (600 gives 600000), while retry-after stays
  // in seconds (30 gives 30). An expires of 4294967295 would overflow 32 bits when multiplied by
  // 1000, so it is held at 0xFFFFFFFF; a retry-after too large for 32 bits is refused instead. The
  // refer flag changes the class of the same text: rejected is class 3 for a subscription but 2
  // for a REFER. A retry-after turns giveup from class 1 into class 2.
  const StateCase cases[] = {
      {"active;expires=600", false, 1, 1, 0, 1, 600000},
      {"pending", false, 1, 1, 0, 0, 0},
      {"terminated;reason=giveup;retry-after=30", false, 1, 0, 2, 1, 30},
      {"terminated;reason=giveup", false, 1, 0, 1, 0, 0},
      {"terminated;reason=giveup", true, 1, 0, 1, 0, 0},
      {"terminated;reason=timeout", false, 1, 0, 1, 0, 0},
      {"terminated;reason=deactivated", false, 1, 0, 1, 0, 0},
      {"terminated;reason=rejected", false, 1, 0, 3, 0, 0},
      {"terminated;reason=rejected", true, 1, 0, 2, 0, 0},
      {"terminated;reason=noresource", false, 1, 0, 3, 0, 0},
      {"terminated;reason=probation", false, 1, 0, 3, 0, 0},
      {"terminated;reason=probation;retry-after=20", false, 1, 0, 2, 1, 20},
      {"terminated;reason=probation", true, 1, 0, 2, 0, 0},
      {"terminated", false, 1, 0, 3, 0, 0},
      {" Terminated ; Reason=GiveUp ; Retry-After=5", false, 1, 0, 2, 1, 5},
      {"", false, 0, 0, 0, 0, 0},
      {";reason=giveup", false, 0, 0, 0, 0, 0},
      {"terminated;retry-after=-1", false, 0, 0, 0, 0, 0},
      {"terminated;retry-after=99999999999", false, 0, 0, 0, 0, 0},
      {"active;expires=4294967295", false, 1, 1, 0, 1, 0xFFFFFFFFu},
  };
  for (const StateCase& k : cases) {
    SCOPED_TRACE(std::string(k.text) + (k.refer ? " (refer)" : ""));
    ovx_sic_notify_result_st r;
    EXPECT_EQ(ovx_sic_classify_subscription_state(k.text, k.refer, &r), k.ok);
    // For refused text only the return value counts; the zeros in those rows are fillers, and r
    // was not initialised here.
    if (k.ok != OVX_SUCCESS) continue;
    EXPECT_EQ(r.active, k.active);
    EXPECT_EQ(r.term_class, k.term_class);
    EXPECT_EQ(r.value_present, k.value_present);
    EXPECT_EQ(r.value, k.value);
  }
}

// The code must be exactly 200: "2000" shares its first three digits and must not match. The
// reason phrase and the line end may be missing.
TEST(SicNotifyClasses, SipfragStatusLine) {
  EXPECT_EQ(ovx_sic_sipfrag_is_200("SIP/2.0 200 OK\r\n"), 1);
  EXPECT_EQ(ovx_sic_sipfrag_is_200("SIP/2.0 200"), 1);
  EXPECT_EQ(ovx_sic_sipfrag_is_200("SIP/2.0 100 Trying\r\n"), 0);
  EXPECT_EQ(ovx_sic_sipfrag_is_200("SIP/2.0 2000 Odd"), 0);
  EXPECT_EQ(ovx_sic_sipfrag_is_200("INVITE sip:a@b SIP/2.0"), 0);
  EXPECT_EQ(ovx_sic_sipfrag_is_200(""), 0);
}

// The registrations text goes in unescaped, so callers can pass markup of any shape. The XML
// declaration also has a version attribute, but with the value 1.0, so a search for version="0"
// finds the one of reginfo.
std::string Doc(int version, const std::string& registrations, const char* state = "full") {
  return "<?xml version=\"1.0\"?>\n<reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\" version=\"" +
         std::to_string(version) + "\" state=\"" + state + "\">" + registrations + "</reginfo>";
}
std::string Registration(const char* state, const std::string& contacts) {
  return std::string("<registration aor=\"sip:alice@ims.example\" id=\"a1\" state=\"") + state + "\">" + contacts +
         "</registration>";
}
// The attrs text is placed as it is after the id; an empty string leaves a contact without state
// and event.
std::string Contact(const char* id, const char* uri, const char* attrs) {
  return std::string("<contact id=\"") + id + "\" " + attrs + "><uri>" + uri + "</uri></contact>";
}

TEST(SicReginfoParse, DocumentIntoRecords) {
  const std::string doc =
      Doc(3, Registration("active", Contact("c1", "sip:alice_7@10.0.0.5:5060",
                                            "state=\"terminated\" event=\"probation\" retry-after=\"30\" "
                                            "expires=\"0\" q=\"0.5\" callid=\"x@y\" cseq=\"9\"") +
                                        Contact("c2", "tel:+4912345", "state=\"active\" event=\"registered\"")),
          "partial");
  ovx_sic_reginfo_doc_st d;
  ASSERT_EQ(ovx_sic_parse_reginfo(nullptr, doc, &d), OVX_SUCCESS);
  EXPECT_EQ(d.version, 3);
  // A partial document is state 2.
  EXPECT_EQ(d.state, 2);
  ASSERT_EQ(d.registrations.size(), 1u);
  const auto& r = d.registrations[0];
  // The scheme is taken off the text and kept as the address type: "sip:" gives type 3, and "tel:"
  // below gives type 5.
  EXPECT_EQ(r.aor.address.text, "alice@ims.example");
  EXPECT_EQ(r.aor.address_type, 3);
  EXPECT_EQ(r.id, "a1");
  EXPECT_EQ(r.state, 2);
  ASSERT_EQ(r.contacts.size(), 2u);
  const auto& c = r.contacts[0];
  EXPECT_EQ(c.id, "c1");
  // Registrations and contacts number their states differently: 2 is terminated for this contact,
  // but active for the registration above.
  EXPECT_EQ(c.state, 2);
  EXPECT_EQ(c.event, 7);
  // Still in seconds here; the event for the registration manager carries it in milliseconds, 30
  // as 30000.
  EXPECT_EQ(c.retry_after, 30u);
  EXPECT_EQ(c.cseq, 9u);
  EXPECT_EQ(c.q, "0.5");
  EXPECT_EQ(c.callid, "x@y");
  // The whole mask, 0xEC, is compared, so a bit too many fails as well as a bit missing.
  EXPECT_EQ(c.presence, 0x4 | 0x8 | 0x20 | 0x40 | 0x80);
  EXPECT_EQ(c.uri.address.text, "alice_7@10.0.0.5:5060");
  EXPECT_EQ(r.contacts[1].uri.address_type, 5);
  EXPECT_EQ(r.contacts[1].uri.address.text, "+4912345");
}

TEST(SicReginfoParse, DocumentsOfAnyShapeAreRefusedWhole) {
  // Two hundred characters are more than the aor, the id and the uri may hold; the parser has to
  // refuse them, not shorten them.
  const std::string long_text(200, 'a');
  // All 40 inner elements are closed again, so the depth alone is the reason for the refusal.
  const std::string deep = [] {
    std::string s = "<reginfo version=\"0\" state=\"full\">";
    for (int i = 0; i < 40; ++i) s += "<x>";
    for (int i = 0; i < 40; ++i) s += "</x>";
    return s + "</reginfo>";
  }();
  // The replace calls swap the 11 characters of version="0" for another value. The cut case ends
  // inside a tag: the text up to the end of the reginfo start tag has 95 characters, so keeping 90
  // stops within the quoted state value.
  const std::pair<const char*, std::string> cases[] = {
      {"nested registration", Doc(0, "<registration><registration></registration></registration>")},
      {"nested contact", Doc(0, Registration("active", "<contact><contact></contact></contact>"))},
      {"contact outside a registration", Doc(0, Contact("c", "sip:a_1@h", "state=\"active\""))},
      {"uri outside a contact", Doc(0, Registration("active", "<uri>sip:a@b</uri>"))},
      {"two uris", Doc(0, Registration("active", "<contact id=\"c\"><uri>sip:a@b</uri><uri>sip:c@d</uri></contact>"))},
      {"repeated reginfo", "<reginfo version=\"0\"><reginfo></reginfo></reginfo>"},
      {"huge version", Doc(0, "").replace(Doc(0, "").find("version=\"0\""), 11, "version=\"99999999999\"")},
      {"negative version", Doc(0, "").replace(Doc(0, "").find("version=\"0\""), 11, "version=\"-1\"")},
      {"long aor", Doc(0, "<registration aor=\"sip:" + long_text + "\"></registration>")},
      {"long id", Doc(0, "<registration id=\"" + long_text + "\"></registration>")},
      {"long uri", Doc(0, Registration("active", Contact("c", ("sip:" + long_text).c_str(), "")))},
      {"non-decimal expires", Doc(0, Registration("active", Contact("c", "sip:a_1@h", "expires=\"1e3\"")))},
      {"cut", Doc(0, Registration("active", "")).substr(0, 90)},
      {"too deep", deep},
      {"not XML", "registration"},
  };
  for (const auto& [name, doc] : cases) {
    SCOPED_TRACE(name);
    ovx_sic_reginfo_doc_st d;
    // A value the parser must overwrite: after a refusal the version has to be -1, so a leftover
    // 42 would show that the record was not reset.
    d.version = 42;
    EXPECT_EQ(ovx_sic_parse_reginfo(nullptr, doc, &d), OVX_FAILURE);
    EXPECT_EQ(d.version, -1);
    // Elements read before the fault must not remain either, so a caller never sees half a
    // document.
    EXPECT_TRUE(d.registrations.empty());
  }
}

// Empty-element tags, as a registrar writes a registration without contacts: read as the
// element with nothing inside; a "/>" inside a quoted value is text of the value.
TEST(SicReginfoParse, EmptyElementTagsAreElementsWithNothingInside) {
  // The line breaks and indentation between elements and the unknown element inside the contact
  // must not disturb the parse.
  const std::string doc =
      "<?xml version=\"1.0\"?>\n<reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\" version=\"1\" state=\"full\">\n"
      "  <registration aor=\"sip:alice@ims.example\" id=\"a1\" state=\"terminated\"/>\n"
      "  <registration aor=\"sip:bob@ims.example\" id=\"b1\" state=\"active\"><contact id=\"c1\" state=\"active\" "
      "event=\"registered\"><uri>sip:bob_2@10.0.0.5</uri><unknown-param name=\"x\"/></contact></registration>\n"
      "</reginfo>";
  ovx_sic_reginfo_doc_st d;
  ASSERT_EQ(ovx_sic_parse_reginfo(nullptr, doc, &d), OVX_SUCCESS);
  ASSERT_EQ(d.registrations.size(), 2u);
  EXPECT_EQ(d.registrations[0].id, "a1");
  // State 3 is terminated for a registration. The empty tag must also close the element, or bob's
  // registration would count as nested in it and the document would be refused.
  EXPECT_EQ(d.registrations[0].state, 3);
  EXPECT_TRUE(d.registrations[0].contacts.empty());
  ASSERT_EQ(d.registrations[1].contacts.size(), 1u);
  EXPECT_EQ(d.registrations[1].contacts[0].uri.address.text, "bob_2@10.0.0.5");
  // Still refused: an empty registration inside a registration, an empty contact outside one.
  EXPECT_EQ(ovx_sic_parse_reginfo(nullptr, Doc(0, "<registration><registration/></registration>"), &d), OVX_FAILURE);
  EXPECT_EQ(ovx_sic_parse_reginfo(nullptr, Doc(0, "<contact id=\"c\"/>"), &d), OVX_FAILURE);
}

TEST(SicReginfoParse, ContactUriNamesTheApplication) {
  // The application number stands between the underscore and the "@" of the user part. The scheme
  // is already gone at this point, and a port or parameter after the host does not disturb the
  // comparison with the given address.
  ovx_u32 app = 0;
  EXPECT_EQ(ovx_sic_parse_contact_uri("10.0.0.5", "alice_7@10.0.0.5:5060", &app), OVX_SUCCESS);
  EXPECT_EQ(app, 7u);
  EXPECT_EQ(ovx_sic_parse_contact_uri("10.0.0.5", "alice_65534@10.0.0.5;transport=tcp", &app), OVX_SUCCESS);
  // 65534 is one below 0xFFFF, the value that stands for no application, so the two must stay
  // distinct.
  EXPECT_EQ(app, 0xFFFEu);
  // A foreign host is a success, not a failure, so callers have to check the number as well as the
  // return value.
  EXPECT_EQ(ovx_sic_parse_contact_uri("10.0.0.5", "alice_7@10.0.0.9", &app), OVX_SUCCESS);
  EXPECT_EQ(app, 0xFFFFu);  // another host: nobody's
  // The refusals, in order: no underscore, no digits after it, no host, and a number too large for
  // 32 bits.
  EXPECT_EQ(ovx_sic_parse_contact_uri("10.0.0.5", "alice@10.0.0.5", &app), OVX_FAILURE);
  EXPECT_EQ(ovx_sic_parse_contact_uri("10.0.0.5", "alice_x@10.0.0.5", &app), OVX_FAILURE);
  EXPECT_EQ(ovx_sic_parse_contact_uri("10.0.0.5", "alice_7", &app), OVX_FAILURE);
  EXPECT_EQ(ovx_sic_parse_contact_uri("10.0.0.5", "a_99999999999@10.0.0.5", &app), OVX_FAILURE);
}

// The documents these tests build are well-formed XML to a real reader too (xmllint), so the
// refusals below come from the rules of the callbacks, not from broken test input.
TEST(SicReginfoParse, CraftedDocumentsAreWellFormed) {
  // Gives the folder the documents are written to. The test also needs xmllint to be installed,
  // since without it the command cannot return status 0.
  platform::testing::TestDevice device;
  const std::string docs[] = {
      Doc(0, Registration("init", "")),
      Doc(1, Registration("active", Contact("c1", "sip:alice_7@10.0.0.5", "state=\"terminated\" event=\"expired\""))),
      Doc(0, "<registration><registration></registration></registration>"),
      Doc(0, Contact("c", "sip:a_1@h", "state=\"active\"")),
  };
  int n = 0;
  for (const std::string& doc : docs) {
    const auto path = device.Folder() / ("doc" + std::to_string(n++) + ".xml");
    // The stream is a temporary that is closed at the end of this statement, so the whole text is
    // on disk before xmllint opens the file.
    std::ofstream(path) << doc;
    int status = -1;
    // Only well-formedness is checked, not a schema, which is why the nested registration passes
    // here though the parser refuses it. Error output is joined to the result so that a failure
    // shows the reason.
    const std::string out = platform::testing::RunCommand("xmllint --noout " + path.string() + " 2>&1", &status);
    EXPECT_EQ(status, 0) << doc << "\n" << out;
  }
}

// Brings the registration subscription up to its granted state before each test. One SUBSCRIBE has
// therefore been sent when a test body starts, and no document has been accepted yet, so the
// stored version is -1.
class SicRegEventTest : public SicTest {
 public:
  void SetUp() override {
    SicTest::SetUp();
    ASSERT_EQ(ovx_sic_reg_event_subscribe(&glb_), OVX_SUCCESS);
    ASSERT_NE(Reg(), nullptr);
    ASSERT_EQ(Result(OVX_SIC_REG_CALL_ID, 1, 200, 1, 3600), OVX_SUCCESS);
  }
  // Looks the context up at each call, so it gives null once the subscription has been cleared.
  ovx_sic_ctx_st* Reg() { return Ctx(OVX_SIC_REG_CALL_ID); }
  // Puts the document into the context's bodies first, because the notify message itself does not
  // carry it. The notify result is also a success when the document is refused, so tests must look
  // at the recorded lists and the stored version. An ASSERT that fails in here ends this helper
  // only, not the calling test.
  void NotifyReg(const std::string& doc) {
    ovx_sic_ctx_st* c = Reg();
    ASSERT_NE(c, nullptr);
    ovx_msg_body_st body;
    body.content_type.text = "application/reginfo+xml";
    body.value = doc;
    c->bodies.bodies.push_back(body);
    ASSERT_EQ(Notify(OVX_SIC_REG_CALL_ID, 1, 0, 1, 3600000), OVX_SUCCESS);
  }
  // Counts from the start of the fixture: the SUBSCRIBE of SetUp is the first, so one renewed
  // subscription gives 2.
  std::size_t Subscribes() const {
    std::size_t n = 0;
    for (const SicSsaCall& c : ssa_) n += c.msg_id == OVX_MSG_SSA_SEND_SUBSCRIBE ? 1 : 0;
    return n;
  }
};

TEST_F(SicRegEventTest, SubscriptionRequestOfTheRegistrationManager) {
  ovx_sic_ctx_st* c = Reg();
  EXPECT_EQ(c->event_package.text, "reg");
  EXPECT_EQ(c->duration, 3600u);  // 10800 asked, 3600 granted
  // The request asks for the full duration; the context above holds what the 200 granted.
  EXPECT_EQ(ssa_[0].duration, OVX_SIC_REG_DURATION);
  EXPECT_EQ(c->app_id, OVX_SIC_REG_APP_ID);
  EXPECT_EQ(c->destination.address.text, "alice@ims.example");
  ASSERT_EQ(cfg_status_.size(), 1u);
  EXPECT_EQ(cfg_status_[0].status, OVX_SIC_STATUS_ACTIVE);
  EXPECT_TRUE(app_.empty());  // nothing of it reaches an application
  ASSERT_EQ(ovx_sic_reg_event_clear(&glb_), OVX_SUCCESS);
  EXPECT_EQ(Reg(), nullptr);
  EXPECT_FALSE(Data()->reg.present);
  EXPECT_NE(Log().find("Reg Event Subs CTX Cleared!!"), std::string::npos);
}

TEST_F(SicRegEventTest, VersionRules) {
  const std::string init = Registration("init", "");
  const std::string expired =
      Registration("active", Contact("c1", "sip:alice_7@10.0.0.5", "state=\"terminated\" event=\"expired\""));
  // A first document with version 1 is refused (and, one above -1 + 1, subscribes anew).
  NotifyReg(Doc(1, init));
  // The version is checked before the registration manager is asked anything.
  EXPECT_TRUE(regm_asked_.empty());
  EXPECT_EQ(Subscribes(), 2u);
  // Grants the renewed subscription, so that the next documents arrive on an active one.
  ASSERT_EQ(Result(OVX_SIC_REG_CALL_ID, 1, 200, 1, 3600), OVX_SUCCESS);
  EXPECT_EQ(Data()->reg.last_version, -1);
  // Version 0 with the registration in state init: accepted, the subscription has seen init.
  NotifyReg(Doc(0, init));
  EXPECT_EQ(regm_asked_, (std::vector<std::string>{"alice@ims.example"}));
  EXPECT_NE(Data()->reg.flags & OVX_SIC_REG_SEEN_INIT, 0);
  // The same version again: refused.
  NotifyReg(Doc(0, expired));
  // The document has an expired contact that would give an event, so an empty list proves that the
  // repeated version was turned away.
  EXPECT_TRUE(regm_.empty());
  // Last + 1: accepted, the expired contact goes to the registration manager.
  NotifyReg(Doc(1, expired));
  ASSERT_EQ(regm_.size(), 1u);
  EXPECT_EQ(regm_[0].first, "alice@ims.example");
  EXPECT_EQ(regm_[0].second.kind, OVX_SIC_REGINFO_TERMINATED);
  EXPECT_EQ(regm_[0].second.app_id, 7u);
  EXPECT_EQ(regm_[0].second.event, 5);
  EXPECT_EQ(Subscribes(), 2u);
  // Last + 3: accepted, stored, and a new subscription starts.
  NotifyReg(Doc(4, expired));
  // Version 4 after 1 leaves a gap: the document's own event is still passed on, which makes the
  // total 2, and the documents missed are made up for by subscribing again.
  EXPECT_EQ(regm_.size(), 2u);
  EXPECT_EQ(Subscribes(), 3u);
  EXPECT_EQ(Reg()->state, OVX_SIC_01_AWT_SUBSCRIBE_RESP);
  EXPECT_EQ(Data()->reg.last_version, -1);  // the new subscription counts from 0 again
  // Bodies that do not parse change nothing, not even the stored version.
  Data()->reg.flags |= OVX_SIC_REG_SEEN_INIT;
  // The new subscription has reset the version to -1, so it is set by hand. Version 5 below is
  // then the next one in order, and only the broken text can be the reason for the refusal.
  Data()->reg.last_version = 4;
  NotifyReg("<reginfo version=\"5\" state=\"full\"><registration><registration>");
  EXPECT_EQ(regm_.size(), 2u);
  EXPECT_EQ(Data()->reg.last_version, 4);
  // Renewing the subscription twice has left no second context behind.
  EXPECT_EQ(CtxInUse(), 1u);
}

TEST_F(SicRegEventTest, ContactEventsForTheRegistrationManager) {
  // Has to come first: it sets the seen-init flag and stores version 0, so that version 1 below is
  // the next in order.
  NotifyReg(Doc(0, Registration("init", "")));
  ASSERT_EQ(regm_asked_.size(), 1u);
  const std::string contacts =
      Contact("c1", "sip:alice_7@10.0.0.9", "state=\"terminated\" event=\"expired\"") +     // another host
      Contact("c2", "sip:alice_8@10.0.0.5:5060", "state=\"terminated\" event=\"probation\"") +  // no retry-after
      Contact("c3", "sip:alice_9@10.0.0.5", "state=\"terminated\" event=\"probation\" retry-after=\"30\"") +
      Contact("c4", "sip:alice_10@10.0.0.5", "state=\"active\" event=\"shortened\"") +  // no expires
      Contact("c5", "sip:alice_11@10.0.0.5", "state=\"active\" event=\"shortened\" expires=\"600\"") +
      Contact("c6", "sip:alice_12@10.0.0.5", "state=\"terminated\" event=\"expired\"") +
      Contact("c7", "sip:alice@10.0.0.5", "state=\"terminated\" event=\"expired\"") +  // no application part
      Contact("c8", "sip:alice_14@10.0.0.5", "state=\"active\" event=\"refreshed\"") +  // passed over
      "<contact state=\"terminated\" event=\"expired\"><uri>sip:alice_13@10.0.0.5</uri></contact>";  // no id
  NotifyReg(Doc(1, Registration("active", contacts)));
  // Of the nine contacts only c3, c5 and c6 give events, in document order. The applications 9, 11
  // and 12 show which ones came through.
  ASSERT_EQ(regm_.size(), 3u);
  EXPECT_EQ(regm_[0].second.kind, OVX_SIC_REGINFO_TERMINATED);
  EXPECT_EQ(regm_[0].second.app_id, 9u);
  EXPECT_EQ(regm_[0].second.event, 7);
  // The retry-after of 30 seconds, in milliseconds; the expires of 600 seconds below becomes
  // 600000 in the same way.
  EXPECT_EQ(regm_[0].second.wait_ms, 30000u);
  EXPECT_EQ(regm_[1].second.kind, OVX_SIC_REGINFO_SHORTENED);
  EXPECT_EQ(regm_[1].second.app_id, 11u);
  EXPECT_EQ(regm_[1].second.duration_ms, 600000u);
  EXPECT_EQ(regm_[2].second.app_id, 12u);
  EXPECT_EQ(regm_[2].second.event, 5);
  // Each registration whose contacts were looked at has its result applied, once the document's
  // events are in; every accepted document ends with the idle contexts' release.
  EXPECT_EQ(regm_applied_, (std::vector<std::string>{"alice@ims.example"}));
  EXPECT_EQ(regm_done_, 2);
  // Two registrations in one document: each goes for its own aor; a terminated registration
  // is one event without an application.
  const std::string two =
      Registration("active", Contact("c9", "sip:alice_3@10.0.0.5", "state=\"terminated\" event=\"rejected\"")) +
      "<registration aor=\"tel:+4912345\" id=\"a2\" state=\"terminated\"></registration>";
  NotifyReg(Doc(2, two));
  // Three events from the document before and two from this one.
  ASSERT_EQ(regm_.size(), 5u);
  EXPECT_EQ(regm_[3].second.event, 9);
  EXPECT_EQ(regm_[4].first, "+4912345");
  EXPECT_EQ(regm_[4].second.kind, OVX_SIC_REGINFO_TERMINATED);
  // The event is for the whole aor, so the application number is 0xFFFF, the same value a contact
  // of another host gives.
  EXPECT_EQ(regm_[4].second.app_id, 0xFFFFu);
  EXPECT_EQ(regm_applied_, (std::vector<std::string>{"alice@ims.example", "alice@ims.example"}))
      << "a terminated registration has no contacts to look at";
  EXPECT_EQ(regm_done_, 3);
}

// A registrar with bound contacts shows the registration active (RFC 3680): the first document
// with it, for a registered context, starts the full processing and is applied at once.
TEST_F(SicRegEventTest, ActiveRegistrationOfARegisteredContextIsAppliedAtOnce) {
  NotifyReg(Doc(0, Registration("active", Contact("c1", "sip:alice_7@10.0.0.5", "state=\"terminated\" event=\"expired\""))));
  EXPECT_EQ(regm_asked_, (std::vector<std::string>{"alice@ims.example"}));
  ASSERT_EQ(regm_.size(), 1u);
  EXPECT_EQ(regm_[0].second.app_id, 7u);
  EXPECT_EQ(regm_[0].second.event, 5);
  // An active registration sets the same flag as one in state init, provided the registration
  // manager knows the context as registered.
  EXPECT_NE(Data()->reg.flags & OVX_SIC_REG_SEEN_INIT, 0);
  EXPECT_EQ(Data()->reg.last_version, 0);
  // From then on only a higher version counts.
  NotifyReg(Doc(0, Registration("active", Contact("c2", "sip:alice_8@10.0.0.5", "state=\"terminated\" event=\"expired\""))));
  // The second document names application 8 but repeats version 0, so the count stays at the one
  // event of the first.
  EXPECT_EQ(regm_.size(), 1u);
  EXPECT_EQ(regm_applied_.size(), 1u) << "a refused document applies nothing";
  EXPECT_EQ(regm_done_, 1);
}

TEST_F(SicRegEventTest, RegistrationOfAContextNotRegisteredIsNotApplied) {
  // Neither an active nor an init registration whose context is not registered starts anything.
  regm_answer_ = OVX_FAILURE;
  NotifyReg(Doc(0, Registration("active", Contact("c1", "sip:alice_7@10.0.0.5", "state=\"terminated\" event=\"expired\""))));
  EXPECT_TRUE(regm_.empty());
  // The document itself was accepted and its version stored, although its contact was not passed
  // on.
  EXPECT_EQ(Data()->reg.last_version, 0);
  NotifyReg(Doc(0, Registration("init", "")));
  // The second document has version 0 again and is still looked at, since the seen-init flag is
  // not set; the count of questions goes from 1 to 2.
  EXPECT_EQ(regm_asked_.size(), 2u);
  // The flag must stay clear, so that a later document can start the processing once the context
  // is registered.
  EXPECT_EQ(Data()->reg.flags & OVX_SIC_REG_SEEN_INIT, 0);
  // A terminated registration before any was seen asks nothing.
  NotifyReg(Doc(0, Registration("terminated", "")));
  EXPECT_EQ(regm_asked_.size(), 2u);
  EXPECT_TRUE(regm_.empty());
}

}  // namespace
