// Application add and remove: slots, capability lists, refusals with their causes, filter lists
// and expressions.
#include "ims/signalling/tests/cfg_net_fixture.h"

namespace {

using AppsTest = CfgNetTest;

// A name not yet known takes the lowest free slot, and the application id equals its number. The
// same name again lands in its old slot, where the new lists replace the old ones.
TEST_F(AppsTest, AddTakesTheFirstFreeSlotAndKeepsTheApplicationsLists) {
  ovx_api_msg_st req = AddReq("video-share", {"INVITE", "MESSAGE, OPTIONS"});
  auto& r = std::get<ovx_app_add_req_st>(req.payload);
  // The position in lists picks the slot's field: 0 becomes allow, 1 supported and 4
  // accept_language. Entries are split at commas and trimmed, so "100rel,timer" gives two values.
  r.lists[1].strings = {{"100rel,timer"}};
  r.lists[4].strings = {{"de"}};
  r.header_names.strings = {{"Warning"}};
  r.bit_mask = 0x01;
  // The stream types are folded into one mask in the slot: types 1 and 2 have a bit each and
  // together give 0x03.
  r.streams.streams.resize(2);
  r.streams.streams[0].stream_type = 1;
  r.streams.streams[1].stream_type = 2;
  // The 5 is not kept as a number: both option fields of the slot read back as 1.
  r.settings = {0, 5, 1};
  // Cleared before the first add, so the single HTTP message expected near the end covers both
  // adds of "video-share" together.
  modules_.clear();
  ASSERT_EQ(Send(req), OVX_SUCCESS);
  ASSERT_EQ(app_.size(), 1u);
  EXPECT_EQ(app_[0].header.api_id, OVX_APP_ADD_CFM);
  EXPECT_EQ(app_[0].header.app_id, 1u);
  const auto& cfm = std::get<ovx_network_cfm_st>(app_[0].payload);
  EXPECT_EQ(cfm.result, 1);
  // Bit 0x01 marks error_cause as present; it is clear on success and set in the refusals tested
  // below.
  EXPECT_EQ(cfm.bit_mask & 0x01, 0);
  const ovx_app_slot_st* slot = ovx_cfg_fetch_app_conf(&glb_, 1);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->name, "video-share");
  EXPECT_EQ(slot->module_id, OVX_MODULE_PA);
  EXPECT_EQ(slot->routing.address.port, 40000);
  EXPECT_EQ(slot->takes_calls, 1);
  EXPECT_EQ(slot->allow, (std::vector<std::string>{"INVITE", "MESSAGE", "OPTIONS"}));
  EXPECT_EQ(slot->supported, (std::vector<std::string>{"100rel", "timer"}));
  EXPECT_EQ(slot->accept, (std::vector<std::string>{"multipart/mixed"}));
  EXPECT_EQ(slot->accept_language, (std::vector<std::string>{"de"}));
  EXPECT_EQ(slot->wanted_headers, (std::vector<std::string>{"Warning"}));
  EXPECT_EQ(slot->stream_kinds, 0x03);
  EXPECT_EQ(slot->streams.size(), 2u);
  EXPECT_EQ(slot->option1, 1);
  EXPECT_EQ(slot->option2, 1);
  EXPECT_FALSE(slot->has_filters);

  // The same name again: the same slot and id, its calls cleared, the HTTP handler told.
  EXPECT_EQ(Add("video-share", {"MESSAGE"}), 1u);
  // The second add lists MESSAGE alone, so the flag set by the earlier INVITE must go back to 0.
  EXPECT_EQ(ovx_cfg_fetch_app_conf(&glb_, 1)->takes_calls, 0);
  EXPECT_EQ(ModuleMsgs(OVX_INT_MODULE_MPH), (std::vector<ovx_u16>{OVX_MSG_HTTP_APP_CHANGE}));
  // Slot 1 is still held by "video-share", hence id 2.
  EXPECT_EQ(Add("chat"), 2u);
}

// The flag comes from the request's entries as they arrive, before they are split at commas, and
// the comparison is case sensitive. "INVITE,BYE" therefore gives 0, while separate entries "BYE"
// and "INVITE" give 1.
TEST_F(AppsTest, TakesCallsOnlyForAnEntryThatIsExactlyInvite) {
  struct Case {
    std::vector<std::string> allow;
    ovx_u8 takes_calls;
  };
  const Case cases[] = {{{"invite"}, 0}, {{"INVITE"}, 1}, {{"INVITE,BYE"}, 0}, {{"BYE", "INVITE"}, 1}};
  for (const Case& c : cases) {
    // The same name each time reuses slot 1, so the expected 0, 1, 0, 1 also shows that the flag
    // is worked out afresh in both directions.
    ASSERT_EQ(Add("a", c.allow), 1u) << c.allow[0];
    EXPECT_EQ(ovx_cfg_fetch_app_conf(&glb_, 1)->takes_calls, c.takes_calls) << c.allow[0];
  }
}

// An accepted add is confirmed through app_, a refused one through direct_, because no application
// id exists to route the answer by.
TEST_F(AppsTest, RefusedAddsAnswerTheRequesterDirectlyAndKeepNoSlot) {
  struct Case {
    const char* what;
    // A plain function pointer, so the edits in the table must be lambdas without captures.
    void (*edit)(ovx_api_msg_st&);
    ovx_u16 cause;
  };
  const Case cases[] = {
      {"no methods", [](ovx_api_msg_st& m) { std::get<ovx_app_add_req_st>(m.payload).lists[0].strings.clear(); }, 136},
      {"PRACK", [](ovx_api_msg_st& m) { std::get<ovx_app_add_req_st>(m.payload).lists[0].strings.push_back({"PRACK"}); }, 166},
      {"version", [](ovx_api_msg_st& m) { m.header.version = 2; }, 67},
      {"destination", [](ovx_api_msg_st& m) { m.header.destination_id = 3; }, 70},
      {"version and destination", [](ovx_api_msg_st& m) {
         // With both header fields wrong the answer is 70, not 67: the destination's cause wins
         // over the version's.
         m.header.version = 2;
         m.header.destination_id = 3;
       }, 70},
      {"bad filter", [](ovx_api_msg_st& m) {
         auto& r = std::get<ovx_app_add_req_st>(m.payload);
         // The expression itself is well formed; the refusal comes from pairing field 3 with match
         // type 2, as in the FilterList table below.
         r.app_list.entries.push_back({3, 2, {}, {"\"INVITE\""}});
       }, 121},
  };
  for (const Case& c : cases) {
    // Each case reads direct_[0], so the answer to the previous case has to go first.
    direct_.clear();
    ovx_api_msg_st req = AddReq("bad", {"INVITE"});
    c.edit(req);
    (void)Send(req);
    ASSERT_EQ(direct_.size(), 1u) << c.what;
    const ovx_api_msg_st& a = direct_[0];
    EXPECT_EQ(a.header.api_id, OVX_APP_ADD_CFM) << c.what;
    // 0xFFFF stands in for the id, as none was assigned.
    EXPECT_EQ(a.header.app_id, 0xFFFFu) << c.what;
    EXPECT_EQ(a.header.source_id, OVX_MODULE_OVX) << c.what;
    EXPECT_EQ(a.header.destination_id, OVX_MODULE_PA) << c.what;
    const auto& cfm = std::get<ovx_network_cfm_st>(a.payload);
    EXPECT_EQ(cfm.result, 0) << c.what;
    EXPECT_EQ(cfm.bit_mask & 0x01, 0x01) << c.what;
    EXPECT_EQ(cfm.error_cause, c.cause) << c.what;
    EXPECT_EQ(ovx_cfg_fetch_app_conf(&glb_, 1), nullptr) << c.what;
  }
  // None of the refused adds kept a slot: both slots are still there.
  EXPECT_EQ(Add("one"), 1u);
  EXPECT_EQ(Add("two"), 2u);
  // This setup has two slots, both now taken, so a valid third add fails for lack of room.
  direct_.clear();
  (void)Send(AddReq("three", {"INVITE"}));
  ASSERT_EQ(direct_.size(), 1u);
  EXPECT_EQ(std::get<ovx_network_cfm_st>(direct_[0].payload).error_cause, OVX_CAUSE_MAX_APPS_EXCEEDED);
}

// A refused add does not fall back to the earlier configuration: the slot that "one" held is
// emptied, so a faulty update costs the application its registration.
TEST_F(AppsTest, ARefusedAddOfAKnownApplicationRemovesIt) {
  ASSERT_EQ(Add("one"), 1u);
  (void)Send(AddReq("one", {"PRACK"}));
  ASSERT_EQ(direct_.size(), 1u);
  EXPECT_EQ(std::get<ovx_network_cfm_st>(direct_[0].payload).error_cause, OVX_CAUSE_INVALID_METHOD);
  EXPECT_EQ(ovx_cfg_fetch_app_conf(&glb_, 1), nullptr);
}

// An expression is one or more quoted strings joined by a single kind of operator, & or |, with
// blanks allowed around them. A doubled quote inside a string stands for one quote. A lone value
// leaves and_flag at 0.
TEST(FilterExpr, ParsedOrRefused) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<std::string> values;
    ovx_u8 and_flag;
  };
  const Case cases[] = {
      {"\"abc\"", true, {"abc"}, 0},
      {"  \"a\" & \"b\"  ", true, {"a", "b"}, 1},
      {"\"a\"|\"b\"|\"c\"", true, {"a", "b", "c"}, 0},
      {"\"say \"\"hi\"\"\"", true, {"say \"hi\""}, 0},
      {"\"a\" | \"b\" & \"c\"", false, {}, 0},
      {"\"\"", false, {}, 0},
      {"abc", false, {}, 0},
      {"\"a\" x", false, {}, 0},
      {"\"a\" &", false, {}, 0},
      {"\"unterminated", false, {}, 0},
      {"", false, {}, 0},
  };
  for (const Case& c : cases) {
    // Both outputs start with junk so that a refusal must reset them too: the refused cases expect
    // no values and a flag of 0.
    std::vector<std::string> values{"left over"};
    ovx_u8 and_flag = 9;
    EXPECT_EQ(ovx_cfg_parse_filter_expr(c.text, &values, &and_flag) == OVX_SUCCESS, c.ok) << c.text;
    EXPECT_EQ(values, c.values) << c.text;
    EXPECT_EQ(and_flag, c.and_flag) << c.text;
  }
}

// Fields 1 and 3 accept match 1 with a single value and refuse match 2. Field 2 takes one value
// with match 1 and joined values with match 2. Field 4 takes joined values with either, but not
// match 3. Field 5 is refused.
TEST(FilterList, FieldAndMatchTypes) {
  struct Case {
    ovx_u8 field, match;
    const char* header;
    const char* expr;
    bool ok;
  };
  const Case cases[] = {
      {1, 1, "", "\"Subject\"", true},   {1, 2, "", "\"Subject\"", false},
      {3, 1, "", "\"MESSAGE\"", true},   {3, 2, "", "\"MESSAGE\"", false},
      {2, 1, "Subject", "\"x\"", true},  {2, 1, "", "\"x\"", false},
      {2, 1, "Subject", "\"a\"&\"b\"", false}, {2, 2, "Subject", "\"a\"&\"b\"", true},
      {4, 1, "", "\"a\"|\"b\"", true},   {4, 2, "", "\"a\"&\"b\"", true},
      {4, 3, "", "\"a\"", false},         {5, 1, "", "\"a\"", false},
      {1, 1, "", "\"a\"&\"b\"", false},
  };
  for (const Case& c : cases) {
    ovx_app_add_list_st req;
    req.value = 1;
    req.entries.push_back({c.field, c.match, {c.header}, {c.expr}});
    ovx_app_filter_list_st list;
    // Starts false here and true in the empty-request check after the loop, so the builder has to
    // write it in both directions.
    bool has = false;
    ovx_u16 cause = 0;
    const bool ok = ovx_cfg_build_filter_list(req, &list, &has, &cause) == OVX_SUCCESS;
    EXPECT_EQ(ok, c.ok) << int(c.field) << "/" << int(c.match) << " " << c.expr;
    EXPECT_EQ(has, c.ok);
    EXPECT_EQ(cause, c.ok ? 0 : OVX_CAUSE_INVALID_FILTER);
    if (ok) {
      ASSERT_EQ(list.rules.size(), 1u);
      EXPECT_EQ(list.combination, 1);
      // The header name is carried into the rule for field 2 alone.
      EXPECT_EQ(list.rules[0].header_name, c.field == 2 ? c.header : "");
    }
  }
  ovx_app_filter_list_st list;
  bool has = true;
  ovx_u16 cause = 0;
  // A request without entries is no error: it succeeds and reports that there is no list.
  EXPECT_EQ(ovx_cfg_build_filter_list({}, &list, &has, &cause), OVX_SUCCESS);
  EXPECT_FALSE(has);
}

TEST_F(AppsTest, FiltersOfTheRequestRouteIncomingRequests) {
  ovx_api_msg_st req = AddReq("chat", {"MESSAGE"});
  auto& r = std::get<ovx_app_add_req_st>(req.payload);
  r.app_list.value = 1;
  // Field 2 with match 2: the & splits the text into "hello" and "world" and sets and_flag to 1.
  r.app_list.entries.push_back({2, 2, {"Subject"}, {"\"hello\" & \"world\""}});
  ASSERT_EQ(Send(req), OVX_SUCCESS);
  const ovx_app_slot_st* slot = ovx_cfg_fetch_app_conf(&glb_, 1);
  ASSERT_NE(slot, nullptr);
  ASSERT_TRUE(slot->has_filters);
  ASSERT_EQ(slot->filters.rules.size(), 1u);
  EXPECT_EQ(slot->filters.rules[0].values, (std::vector<std::string>{"hello", "world"}));
  EXPECT_EQ(slot->filters.rules[0].and_flag, 1);
  EXPECT_EQ(slot->filters.rules[0].header_name, "Subject");
}

TEST_F(AppsTest, RemoveAnswersFreesTheSlotAndIgnoresUnknownApplications) {
  ASSERT_EQ(Add("one"), 1u);
  // Drops the confirmation and messages of the add, so that what follows counts the remove alone.
  app_.clear();
  modules_.clear();
  ASSERT_EQ(Send(RemoveReq(1)), OVX_SUCCESS);
  ASSERT_EQ(app_.size(), 1u);
  EXPECT_EQ(app_[0].header.api_id, OVX_APP_REMOVE_CFM);
  EXPECT_EQ(app_[0].header.app_id, 1u);
  EXPECT_EQ(std::get<ovx_app_remove_cfm_st>(app_[0].payload).result, 1);
  EXPECT_EQ(ovx_cfg_fetch_app_conf(&glb_, 1), nullptr);
  EXPECT_EQ(ModuleMsgs(OVX_INT_MODULE_MPH), (std::vector<ovx_u16>{OVX_MSG_HTTP_APP_CHANGE}));
  // The id is unknown by now, so a second remove gets no answer at all, not even a refusal.
  app_.clear();
  (void)Send(RemoveReq(1));
  EXPECT_TRUE(app_.empty());
  // Application 1 is gone here too, yet this remove is answered: the version is judged before the
  // lookup that silently drops unknown ids. Unlike a refused add, the refusal arrives through
  // app_.
  ovx_api_msg_st bad = RemoveReq(1);
  bad.header.version = 3;
  (void)Send(bad);
  ASSERT_EQ(app_.size(), 1u);
  EXPECT_EQ(std::get<ovx_app_remove_cfm_st>(app_[0].payload).error_cause, OVX_CAUSE_INVALID_API_VERSION);
}

}  // namespace
