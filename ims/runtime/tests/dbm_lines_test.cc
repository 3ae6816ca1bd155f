// Database manager: associated lists of line users, line selection, memory types and the
// alerting time of a call.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "ims/runtime/cfg.h"
#include "ims/runtime/dbm.h"
#include "ims/runtime/tests/runtime_fixture.h"

namespace {

// Puts users, calls and service flags on up to three lines and checks what the database manager
// concludes from them: the line for a user, the line for a call, the memory type and the alerting
// time. The fixture's helpers allocate line data and attach calls; the tests then change line and
// configuration fields directly and query again. Several queries also read glb_.current_call_ctx,
// which a test points at a context of its own and sets back to nullptr before it ends, because
// glb_ outlives the test body.
ovx_address_st addr(const char* text, ovx_u8 type) {
  ovx_address_st a;
  a.address.text = text;
  a.address_type = type;
  return a;
}

class DbmLinesTest : public RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    // A fatal failure inside a called function returns from that function alone; the macro makes
    // it end this SetUp too.
    ASSERT_NO_FATAL_FAILURE(InitClient(3, 4));
    ovx_u16 ecode = 0;
    void* cfg = nullptr;
    ASSERT_EQ(ovx_dbm_get_module_glb_data(&glb_, OVX_INT_MODULE_CFG, &cfg, &ecode), OVX_SUCCESS);
    cfg_ = static_cast<ovx_cfg_data_st*>(cfg);
  }
  void TearDown() override {
    ovx_u16 ecode = 0;
    // Done for the three ids whether or not the test gave the line data, so the result is ignored.
    // It has to precede the base teardown because it works through that fixture's client record.
    for (ovx_u8 l = 0; l < 3; ++l) (void)ovx_dbm_dealloc_line_data(&glb_, l, &ecode);
    RuntimeFixture::TearDown();
  }
  // Uses EXPECT because GoogleTest's ASSERT macros return without a value, which a function
  // returning a pointer does not allow. After a failed allocation the returned line may be
  // nullptr.
  ovx_line_data_st* line_with_user(ovx_u8 id, const ovx_address_st& user) {
    ovx_line_data_st* line = nullptr;
    ovx_u8 created = 0;
    ovx_u16 ecode = 0;
    EXPECT_EQ(ovx_dbm_alloc_line_data(&glb_, id, &line, &created, &ecode), OVX_SUCCESS);
    EXPECT_EQ(ovx_dbm_add_user_to_line(&glb_, id, &user, &ecode), OVX_SUCCESS);
    return line;
  }
  // Adds the call to line->calls but leaves call_list_count and active_calls alone; a test that
  // checks those counts sets them itself.
  ovx_call_ctx_st* call(ovx_line_data_st* line, ovx_u8 status) {
    calls_.emplace_back();
    calls_.back().status = status;
    calls_.back().line_id = line->line_id;
    line->calls.push_back(&calls_.back());
    return &calls_.back();
  }
  // Finding no line is still a success: the answer is then OVX_INVALID_LINE with busy 0.
  void select(ovx_u8 exclude, const ovx_address_st& a, ovx_u8 want_line, ovx_u8 want_busy) {
    ovx_u8 line = 0, busy = 0;
    ovx_u16 ecode = 0;
    EXPECT_EQ(ovx_dbm_select_line_for_user(&glb_, exclude, &a, &line, &busy, &ecode), OVX_SUCCESS);
    EXPECT_EQ(line, want_line);
    EXPECT_EQ(busy, want_busy);
  }

  ovx_cfg_data_st* cfg_ = nullptr;
  // A deque because emplace_back does not move the elements already in it, and the lines keep
  // pointers to them. Clearing a line's calls drops the pointers but leaves the contexts here.
  std::deque<ovx_call_ctx_st> calls_;
};

TEST_F(DbmLinesTest, ClearsTheChosenAssociatedLists) {
  const ovx_address_st user = addr("alice@ims.example", 3);
  ovx_line_data_st* line = line_with_user(0, user);
  // Bit 0x02 selects assoc[0] and bit 0x04 selects assoc[1], so 6 clears both and 0 clears
  // neither.
  const struct {
    ovx_u8 flags;
    bool first_left, second_left;
  } cases[] = {{2, false, true}, {4, true, false}, {6, false, false}, {0, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.flags));
    // Both lists are filled anew on each pass, as the previous case may have emptied them.
    line->users[0].assoc[0] = {addr("tel:+1", 6)};
    line->users[0].assoc[1] = {addr("sip:b@x", 3), addr("sip:c@x", 3)};
    ovx_u16 ecode = 0;
    EXPECT_EQ(ovx_dbm_clear_user_assoc_lists(&glb_, 0, &user, c.flags, &ecode), OVX_SUCCESS);
    EXPECT_EQ(!line->users[0].assoc[0].empty(), c.first_left);
    EXPECT_EQ(!line->users[0].assoc[1].empty(), c.second_left);
  }
  ovx_u16 ecode = 0;
  const ovx_address_st other = addr("bob@ims.example", 3);
  EXPECT_EQ(ovx_dbm_clear_user_assoc_lists(&glb_, 0, &other, 6, &ecode), OVX_FAILURE);
  EXPECT_EQ(ovx_dbm_clear_user_assoc_lists(&glb_, 1, &user, 6, &ecode), OVX_FAILURE);
  EXPECT_EQ(ecode, OVX_DBM_LINE_WITHOUT_DATA);
}

TEST_F(DbmLinesTest, SelectsAFreeLineBeforeABusyOne) {
  const ovx_address_st user = addr("alice@ims.example", 3);
  select(0, user, OVX_INVALID_LINE, 0);  // no line has data

  ovx_line_data_st* l0 = line_with_user(0, user);
  ovx_line_data_st* l1 = line_with_user(1, user);
  call(l0, 3);  // in progress
  call(l1, 3);
  select(0, user, 0, 1);  // both busy, no call waiting: the first busy line

  l1->calls.clear();
  call(l1, OVX_CALL_STATUS_IDLE);
  select(0, user, 1, 0);  // all of line 1's calls idle

  l1->calls.clear();
  select(0, user, 1, 0);  // line 1 without calls

  // With exclude 1 the current call's line is skipped.
  glb_.current_call_ctx = &calls_.front();  // on line 0
  select(1, user, 1, 0);
  l1->calls.clear();
  call(l1, OVX_CALL_STATUS_HELD);
  select(1, user, OVX_INVALID_LINE, 0);  // only held calls: neither free nor busy
  glb_.current_call_ctx = nullptr;
}

TEST_F(DbmLinesTest, CallWaitingPrefersTheLineWithFewestCalls) {
  const ovx_address_st user = addr("alice@ims.example", 3);
  // Set to 3, above the one or two calls that are placed on the lines below.
  cfg_->small_settings[1] = 3;
  ovx_line_data_st* l0 = line_with_user(0, user);
  ovx_line_data_st* l1 = line_with_user(1, user);
  ovx_line_data_st* l2 = line_with_user(2, user);
  for (ovx_line_data_st* l : {l0, l1, l2}) {
    l->srvc_subscribed = l->srvc_active = OVX_LINE_SRVC_CALL_WAITING;
  }
  call(l0, 3);
  call(l0, 3);
  call(l1, 3);
  call(l2, 3);
  call(l2, 3);
  select(0, user, 1, 1);
  // Without the service active on line 1, the first busy line is kept.
  l1->srvc_active = 0;
  select(0, user, 0, 1);
}

TEST_F(DbmLinesTest, DigitFormTriedForATypeThreeAddress) {
  ovx_line_data_st* l2 = line_with_user(2, addr("12ab", 4));
  (void)l2;
  select(0, addr("12ab@ims.example", 3), 2, 0);
  // Not hexadecimal: the digit pass is skipped and nothing matches.
  select(0, addr("12xy@ims.example", 3), OVX_INVALID_LINE, 0);
}

TEST_F(DbmLinesTest, MemoryTypeByRequestAndLineFlags) {
  // Acts as the limit on the number of calls in the cases for request 1 with flag 0x200: one call
  // gives 0x1000, two calls give 0x40.
  cfg_->small_settings[1] = 2;
  ovx_line_data_st* line = line_with_user(0, addr("a@x", 3));
  ovx_call_ctx_st current;
  glb_.current_call_ctx = &current;
  // The request picks which service flags count, and 0x40 is the result when none of them applies.
  // Request 0 is different and gives 0 in that case, while request 4 gives 0x40 even with all the
  // flags set. In the flags column 0x40 is a service bit, not this result.
  const struct {
    ovx_u8 request;
    ovx_u16 flags;
    ovx_u8 calls;
    ovx_u32 want;
  } cases[] = {
      {0, 0x40, 0, 0x200}, {0, 0, 0, 0},        {1, 0x80, 0, 0x1000}, {1, 0x200, 1, 0x1000},
      {1, 0x200, 2, 0x40}, {2, 0x100, 0, 0x400}, {2, 0, 0, 0x40},      {3, 0x80, 0, 0x800},
      {5, 0x80, 0, 0x800}, {4, 0xFFFF, 0, 0x40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.request) << " " << c.flags << " " << int(c.calls));
    line->srvc_subscribed = c.flags;
    line->calls.clear();
    for (ovx_u8 i = 0; i < c.calls; ++i) call(line, 3);
    // Reset on each pass so that the expectation below shows whether this call set the line.
    current.current_line = OVX_INVALID_LINE;
    // Starts at 1, which no case expects, so a result of 0 must have been written.
    ovx_u32 value = 1;
    ovx_u16 ecode = 0;
    EXPECT_EQ(ovx_dbm_get_mem_pool_type(&glb_, c.request, 0, &value, &ecode), OVX_SUCCESS);
    EXPECT_EQ(value, c.want);
    // The current call is tied to the line whenever the type is not 0, the fallback 0x40 included.
    EXPECT_EQ(current.current_line, c.want != 0 ? 0 : OVX_INVALID_LINE);
  }
  ovx_u32 value = 0;
  ovx_u16 ecode = 0;
  EXPECT_EQ(ovx_dbm_get_mem_pool_type(&glb_, 0, 1, &value, &ecode), OVX_FAILURE);
  EXPECT_EQ(value, 0x40u);
  glb_.current_call_ctx = nullptr;
}

TEST_F(DbmLinesTest, AlertingTimeByWaitingCallAndNameDisplay) {
  // Four different durations, so the value returned tells which setting was read.
  cfg_->alerting_timer = 1001;
  cfg_->cw_alert_timer = 1002;
  cfg_->cnd_alert_timer = 1003;
  cfg_->cw_n_cnd_alert_timer = 1004;
  ovx_line_data_st* line = line_with_user(1, addr("a@x", 3));
  ovx_call_ctx_st current;
  current.line_id = 1;
  glb_.current_call_ctx = &current;
  // Call kind 1 marks the waiting call and flag 0x100 the name display. The second row sets every
  // flag except 0x100 with kind 2 and still gets the ordinary time, so flag 0x200 does not make a
  // call a waiting one.
  const struct {
    const char* name;
    ovx_u8 kind;
    ovx_u16 flags;
    ovx_u32 want;
  } cases[] = {
      {"ordinary call", 0, 0, 1001},
      {"ordinary call, other services", 2, 0xFEFF, 1001},
      {"waiting call", 1, 0x200, 1002},
      {"name display", 0, 0x100, 1003},
      {"waiting call with name display", 1, 0x300, 1004},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    current.call_kind = c.kind;
    line->srvc_subscribed = c.flags;
    ovx_u32 duration = 0;
    ovx_u16 ecode = 0;
    EXPECT_EQ(ovx_dbm_get_line_expiry(&glb_, &duration, &ecode), OVX_SUCCESS);
    EXPECT_EQ(duration, c.want);
  }
  // A line without data has no services.
  current.line_id = 2;
  current.call_kind = 1;
  ovx_u32 duration = 0;
  ovx_u16 ecode = 0;
  EXPECT_EQ(ovx_dbm_get_line_expiry(&glb_, &duration, &ecode), OVX_SUCCESS);
  // With no line data there are no flags, but the call kind alone still selects the time for a
  // waiting call. Without a current call, as checked next, the function fails.
  EXPECT_EQ(duration, 1002u);
  glb_.current_call_ctx = nullptr;
  EXPECT_EQ(ovx_dbm_get_line_expiry(&glb_, &duration, &ecode), OVX_FAILURE);
}

TEST_F(DbmLinesTest, AlertingTimesDefaultToTheConfiguredValues) {
  // Read from an untouched configuration. Three of the defaults are equal, so mixing those up
  // would not show here; the previous test's distinct values cover that.
  EXPECT_EQ(cfg_->alerting_timer, 140000u);
  EXPECT_EQ(cfg_->cw_alert_timer, 30000u);
  EXPECT_EQ(cfg_->cnd_alert_timer, 30000u);
  EXPECT_EQ(cfg_->cw_n_cnd_alert_timer, 30000u);
}

// Under the leak checker: the addresses held by registration contexts and application records
// are released with the database manager.
TEST_F(DbmLinesTest, ReleaseFreesTheAddressesOfContextsAndApplications) {
  ovx_rgm_ctx_st* rgm = nullptr;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_dbm_alloc_rgm_ctx(&glb_, &rgm, &ecode), OVX_SUCCESS);
  // A text this long does not fit the in-place buffer of common std::string implementations, so it
  // takes heap memory whose release the leak checker can follow.
  rgm->user = addr("sip:a-user-with-a-long-name@ims.example.net", 3);
  void* data = nullptr;
  ASSERT_EQ(ovx_dbm_get_module_glb_data(&glb_, OVX_INT_MODULE_DBM, &data, &ecode), OVX_SUCCESS);
  auto* dbm = static_cast<ovx_dbm_data_st*>(data);
  ASSERT_NE(dbm->app_conf, nullptr);
  // No expectation follows: a failed release shows up only when the test runs under a leak
  // checker.
  dbm->app_conf[0].routing.host_name.text = "a-routing-host-with-a-long-name.example.net";
}

TEST_F(DbmLinesTest, LineCallsAndCounts) {
  ovx_line_data_st* line = line_with_user(0, addr("a@x", 3));
  ovx_call_ctx_st* first = call(line, 3);
  ovx_call_ctx_st* second = call(line, 3);
  // The helper does not maintain these counts, so they are set to match the two calls by hand.
  line->call_list_count = 2;
  line->active_calls = 1;
  ovx_u16 ecode = 0;
  EXPECT_EQ(ovx_dbm_remove_call_from_line(&glb_, 0, first, &ecode), OVX_SUCCESS);
  ASSERT_EQ(line->calls.size(), 1u);
  EXPECT_EQ(line->calls[0], second);
  EXPECT_EQ(line->call_list_count, 1);
  // The call is looked for on the line, so removing it a second time is reported as a failure and
  // not ignored.
  EXPECT_EQ(ovx_dbm_remove_call_from_line(&glb_, 0, first, &ecode), OVX_FAILURE);  // gone
  EXPECT_EQ(ovx_dbm_remove_call_from_line(&glb_, OVX_INVALID_LINE, second, &ecode), OVX_FAILURE);
  EXPECT_EQ(ovx_dbm_remove_call_from_line(&glb_, 1, second, &ecode), OVX_FAILURE);  // no data

  EXPECT_EQ(ovx_dbm_dec_line_call_count(&glb_, 0, &ecode), OVX_SUCCESS);
  EXPECT_EQ(line->active_calls, 0);
  EXPECT_EQ(ovx_dbm_dec_line_call_count(&glb_, 0, &ecode), OVX_SUCCESS);
  EXPECT_EQ(line->active_calls, 0);  // never below 0
  EXPECT_EQ(ovx_dbm_dec_line_call_count(&glb_, OVX_INVALID_LINE, &ecode), OVX_SUCCESS);
  EXPECT_EQ(ovx_dbm_dec_line_call_count(&glb_, 2, &ecode), OVX_FAILURE);
}

TEST_F(DbmLinesTest, LineOfAUser) {
  line_with_user(1, addr("bob@ims", 3));
  line_with_user(2, addr("12ab", 4));
  ovx_u16 ecode = 0;
  const struct {
    const char* text;
    ovx_u8 type;
    ovx_u8 line;
  } rows[] = {
      {"bob@ims", 3, 1},
      {"12ab@ims", 3, 2},  // its digit form is a user of line 2
      {"12ab", 4, 2},
      {"carol@ims", 3, OVX_INVALID_LINE},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    const ovx_address_st a = addr(r.text, r.type);
    // The line comes back as the return value, so OVX_INVALID_LINE is the answer for an unknown
    // user and also for a null address.
    EXPECT_EQ(ovx_dbm_fetch_line_of_user(&glb_, &a, &ecode), r.line);
  }
  EXPECT_EQ(ovx_dbm_fetch_line_of_user(&glb_, nullptr, &ecode), OVX_INVALID_LINE);
}

TEST_F(DbmLinesTest, AssociatedUriOfALine) {
  ovx_line_data_st* line = line_with_user(0, addr("a@x", 3));
  ovx_u16 ecode = 0;
  const ovx_address_st second_user = addr("b@x", 3);
  ASSERT_EQ(ovx_dbm_add_user_to_line(&glb_, 0, &second_user, &ecode), OVX_SUCCESS);
  // Goes to the second user while the first has no associated address, so the search must continue
  // past users[0].
  line->users[1].assoc[0].push_back(addr("tel:+1555", 4));
  line->users[1].assoc[0].push_back(addr("tel:+1666", 4));
  const ovx_address_st* found = nullptr;
  ovx_address_st copy;
  cfg_->ims_mode = 0;
  // Outside IMS mode the lookup fails although the line has addresses.
  EXPECT_EQ(ovx_dbm_get_line_assoc_uri(&glb_, 0, &found, &ecode), OVX_FAILURE);
  EXPECT_EQ(ecode, OVX_ECODE_NO_ASSOC_URI);
  cfg_->ims_mode = 1;
  ASSERT_EQ(ovx_dbm_get_line_assoc_uri(&glb_, 0, &found, &ecode), OVX_SUCCESS);
  EXPECT_EQ(found->address.text, "tel:+1555");  // the first user that has one
  // Fills an address owned by the caller, where the previous call handed back a pointer.
  ASSERT_EQ(ovx_dbm_get_default_assoc_uri(&glb_, 0, &copy, &ecode), OVX_SUCCESS);
  EXPECT_EQ(copy.address.text, "tel:+1555");
  EXPECT_EQ(copy.address_type, 4);
  ecode = 0;
  EXPECT_EQ(ovx_dbm_get_line_assoc_uri(&glb_, 1, &found, &ecode), OVX_FAILURE);
  // A line without data has its own code, different from the one for a line that has users but no
  // associated address.
  EXPECT_EQ(ecode, OVX_ECODE_NO_LINE_FOR_ASSOC_URI);
  line->users[1].assoc[0].clear();
  EXPECT_EQ(ovx_dbm_get_default_assoc_uri(&glb_, 0, &copy, &ecode), OVX_FAILURE);
  EXPECT_EQ(ecode, OVX_ECODE_NO_ASSOC_URI);
}

TEST_F(DbmLinesTest, ServiceContextsByCallIdAndOrderAndSigComp) {
  // OVX_INVALID_CALL_ID asks the client to assign an id; 0x0042 stands for an id chosen by the
  // application and is kept as given.
  ovx_u16 ids[3] = {OVX_INVALID_CALL_ID, 0x0042, OVX_INVALID_CALL_ID};
  ovx_srvc_ctx_st* ctx[3] = {};
  ovx_u16 ecode = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(ovx_dbm_alloc_srvc_ctx(&glb_, &ids[i], &ctx[i], &ecode), OVX_SUCCESS);
  }
  ovx_srvc_ctx_st* got = nullptr;
  ASSERT_EQ(ovx_dbm_get_app_conf(&glb_, 0x0042, &got), OVX_SUCCESS);
  EXPECT_EQ(got, ctx[1]);
  EXPECT_EQ(ovx_dbm_get_app_conf(&glb_, 0x0043, &got), OVX_FAILURE);
  ASSERT_EQ(ovx_dbm_dealloc_srvc_ctx(&glb_, 0x0042, &ecode), OVX_SUCCESS);
  // The n-th in use, in index order.
  std::vector<ovx_srvc_ctx_st*> in_use;
  // n counts from 1 over the contexts in use, and the loop ends at the first n that has none.
  // Releasing the middle context must close the gap: ctx[0] and ctx[2] are found as the first and
  // second.
  for (ovx_u16 n = 1; ovx_dbm_get_nth_app_conf(&glb_, n, &got) == OVX_SUCCESS; ++n) {
    in_use.push_back(got);
  }
  std::vector<ovx_srvc_ctx_st*> expected = {ctx[0], ctx[2]};
  // Contexts need not be handed out in index order, so the expected pointers are sorted: in one
  // array, ascending addresses are ascending indexes.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(in_use, expected);
  EXPECT_EQ(ovx_dbm_get_nth_app_conf(&glb_, 0, &got), OVX_FAILURE);
  ovx_u16 index = 0;
  EXPECT_EQ(ovx_dbm_get_srvc_ctx_index(&glb_, OVX_INVALID_CALL_ID, &index), OVX_FAILURE);

  cfg_->security_flags = 0x02;
  // Bit 0x01 makes the difference between the two settings; 0x02 alone is not enough.
  EXPECT_EQ(ovx_dbm_chk_sigcomp_enabled(&glb_, &ecode), OVX_FAILURE);
  cfg_->security_flags = 0x03;
  EXPECT_EQ(ovx_dbm_chk_sigcomp_enabled(&glb_, &ecode), OVX_SUCCESS);
}

}  // namespace
