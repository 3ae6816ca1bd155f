// Module initialisation order, unwinding on failure, and the database manager's pools and call
// ids on an initialised client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ims/runtime/cfg.h"
#include "ims/runtime/report.h"
#include "ims/runtime/sm.h"
#include "ims/runtime/tests/runtime_fixture.h"

namespace {

// Replaces the engine modules with fake hooks that write their calls to g_log, so the order of
// initialisation and release can be compared as a list of strings. g_fail_id names the module
// whose initialiser is to fail, and g_token gives the fakes an address to return as their data.
// These globals outlive a test, so the fixture resets them before installing the hooks. The later
// tests use a real client with two lines, four calls and two registrations to check pools, ids,
// users and the system manager's settings.
std::vector<std::string> g_log;
// 0 is the id of none of the fake modules, so it means that no initialiser fails.
ovx_u8 g_fail_id = 0;
int g_token = 0;

// The id is a template argument so that each module gets a function of its own; the hook's
// parameters do not tell which module is being initialised.
template <ovx_u8 Id>
ovx_return_t FakeInit(ovx_glb_pdb_st* glb, void** data, ovx_u16*) {
  g_log.push_back("init " + std::to_string(Id));
  // Modules initialised later may rely on the port context and pools being there.
  if (Id == OVX_INT_MODULE_SSA && glb->glb_data->port_ctx == nullptr) return OVX_FAILURE;
  *data = &g_token;
  // The data pointer is already set when a failure is returned. The module still must not be
  // released, which the failure test checks.
  return Id == g_fail_id ? OVX_FAILURE : OVX_SUCCESS;
}

template <ovx_u8 Id>
void FakeDeinit(ovx_glb_pdb_st*, void*) {
  g_log.push_back("deinit " + std::to_string(Id));
}

// Registers the fake pair for one id and leaves the third hook null.
template <ovx_u8 Id>
void Install() {
  ovx_mrm_set_module_hooks(Id, {FakeInit<Id>, FakeDeinit<Id>, nullptr});
}

class ModuleInitTest : public RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    // Cleared after the base SetUp so that the log holds only what the test itself causes.
    g_log.clear();
    g_fail_id = 0;
    Install<OVX_INT_MODULE_CFG>();
    Install<OVX_INT_MODULE_MPH>();
    Install<OVX_INT_MODULE_REGM>();
    Install<OVX_INT_MODULE_MMI>();
    Install<OVX_INT_MODULE_CC>();
    Install<OVX_INT_MODULE_CM>();
    Install<OVX_INT_MODULE_SSA>();
    Install<OVX_INT_MODULE_SIC>();
    Install<OVX_INT_MODULE_NM>();
  }
};

TEST_F(ModuleInitTest, ModulesInitialiseInOrderAndFillTheirSlots) {
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_mrm_init_modules(&glb_, &ecode), OVX_SUCCESS);
  EXPECT_EQ(g_log, (std::vector<std::string>{"init 7", "init 25", "init 6", "init 11", "init 3",
                                             "init 2", "init 8", "init 23", "init 24"}));
  const ovx_glb_data_st* d = glb_.glb_data;
  ASSERT_NE(d, nullptr);
  // These two slots are filled although no fake was installed for them: the database manager and
  // the system manager supply their own data.
  EXPECT_NE(d->module_data[OVX_INT_MODULE_DBM], nullptr);
  EXPECT_NE(d->module_data[OVX_INT_MODULE_SM], nullptr);
  // The slot holds the pointer that the fake initialiser stored through its data argument.
  EXPECT_EQ(d->module_data[OVX_INT_MODULE_NM], &g_token);
  EXPECT_EQ(d->module_data[OVX_INT_MODULE_ADM], nullptr);  // no data of its own
  EXPECT_NE(d->port_ctx, nullptr);
  // Success also publishes this client as the port's global context; a failed initialisation
  // leaves none published.
  EXPECT_EQ(ovx_port_global_context(), &glb_);
  // The tables are filled: error 1 has its text, trace 171 its text with level and type 0.
  EXPECT_STREQ(d->error_table[1].text, "Memory allocation failure");
  // An entry may have no text, so a reader of the table has to allow for nullptr.
  EXPECT_EQ(d->error_table[12].text, nullptr);
  EXPECT_NE(d->trace_table[171].text, nullptr);
  EXPECT_EQ(d->trace_table[171].type_mask, 0u);
  EXPECT_STREQ(d->trace_table[482].text, "[DEBUG]: ");
}

TEST_F(ModuleInitTest, AFailureReleasesWhatWasInitialisedInReleaseOrder) {
  // A module whose initialiser fails has no data to release.
  const struct {
    ovx_u8 failing;
    // The release order is not the reverse of initialisation: the modules come up as 7, 25, 6, 11,
    // 3, 2, 8, 23 but go down as 23, 6, 25, 11, 7, 3, 2, 8. A failure part way keeps that order
    // and leaves out what was not initialised, so when module 3 fails the list is 6, 25, 11, 7.
    std::vector<std::string> after_init;  // the releases that follow the failing init
  } rows[] = {
      {OVX_INT_MODULE_NM,
       {"deinit 23", "deinit 6", "deinit 25", "deinit 11", "deinit 7", "deinit 3", "deinit 2", "deinit 8"}},
      {OVX_INT_MODULE_CC, {"deinit 6", "deinit 25", "deinit 11", "deinit 7"}},
      {OVX_INT_MODULE_CFG, {}},
  };
  // The same client record is used for each row, so a failed initialisation has to leave it fit
  // for another attempt.
  for (const auto& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.failing));
    g_log.clear();
    g_fail_id = r.failing;
    ovx_u16 ecode = 0;
    EXPECT_EQ(ovx_mrm_init_modules(&glb_, &ecode), OVX_FAILURE);
    const auto failed_at = std::find(g_log.begin(), g_log.end(),
                                     "init " + std::to_string(r.failing));
    ASSERT_NE(failed_at, g_log.end());
    // Everything after the failing entry must be a release, which also shows that no later module
    // was started.
    EXPECT_EQ(std::vector<std::string>(failed_at + 1, g_log.end()), r.after_init);
    EXPECT_EQ(glb_.glb_data, nullptr);
    EXPECT_EQ(ovx_port_global_context(), nullptr);
  }
}

TEST_F(ModuleInitTest, ModulesNotBuiltAreSkipped) {
  // Removes the fakes installed by SetUp, so a module without hooks gets no call and its slot
  // stays null.
  ovx_mrm_clear_module_hooks();
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_mrm_init_modules(&glb_, &ecode), OVX_SUCCESS);
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(glb_.glb_data->module_data[OVX_INT_MODULE_REGM], nullptr);
  // The configuration data is built in: its defaults are there.
  const auto* cfg =
      static_cast<const ovx_cfg_data_st*>(glb_.glb_data->module_data[OVX_INT_MODULE_CFG]);
  ASSERT_NE(cfg, nullptr);
  EXPECT_EQ(cfg->init_complete_pending, 1);
  EXPECT_EQ(cfg->setup_timer, 180000u);
  EXPECT_EQ(cfg->self_port, 6060);
  EXPECT_EQ(cfg->operating_mode, 1);
  // The stack of running modules is empty again, so whatever was pushed during initialisation has
  // been popped.
  EXPECT_EQ(glb_.stack_top, 0);
}

TEST(ModuleStack, NeverGrowsPastFifteen) {
  ovx_glb_pdb_st glb;
  ovx_mrm_init_glb_pdb(&glb);
  for (int i = 1; i <= 15; ++i) EXPECT_TRUE(ovx_cmn_push_module(&glb, static_cast<ovx_u8>(i)));
  // The sixteenth push is refused and leaves module 15 on top, so a caller must pop only after a
  // push that succeeded.
  EXPECT_FALSE(ovx_cmn_push_module(&glb, 16));
  EXPECT_EQ(ovx_cmn_running_module(&glb), 15);
  {
    // The scope's push is refused on the full stack, and its destructor must then not pop. If it
    // did, stack_top would be 14 after the block and module 15 would be lost while still running.
    ovx_module_scope deeper(&glb, 17);
    EXPECT_EQ(ovx_cmn_running_module(&glb), 15);
  }
  EXPECT_EQ(glb.stack_top, 15);
  ovx_cmn_pop_module(&glb);
  EXPECT_EQ(ovx_cmn_running_module(&glb), 14);
}

TEST(ScaleMultiplier, Table) {
  // Indexed by the scale factor. Factors 0 and 7 give 2, the same as factor 1.
  const int expected[] = {2, 2, 3, 4, 6, 8, 10, 2};
  for (int f = 0; f < 8; ++f) {
    ovx_glb_pdb_st glb;
    glb.scale_factor = static_cast<ovx_u8>(f);
    EXPECT_EQ(ovx_cmn_get_scale_multiplier(&glb), expected[f]) << f;
  }
}

// The database manager on an initialised client.
class DbmTest : public RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(InitClient(2, 4, 2));
  }
};

TEST_F(DbmTest, ClientCallIdsAreIndexWithBit15AndTheLastFreedIsReusedFirst) {
  ovx_u16 ids[4];
  ovx_u16 ecode = 0;
  for (ovx_u16 i = 0; i < 4; ++i) {
    // OVX_INVALID_CALL_ID asks for an id from the client, and the argument is overwritten with the
    // new one: the block at index 2 gets 0x8002.
    ids[i] = OVX_INVALID_CALL_ID;
    ovx_call_ctx_st* ctx = nullptr;
    ASSERT_EQ(ovx_dbm_alloc_call_ctx(&glb_, &ids[i], &ctx, &ecode), OVX_SUCCESS);
    EXPECT_EQ(ids[i], i | 0x8000);
    EXPECT_EQ(ctx->call_id, ids[i]);
    // Allocating a context also makes it the current call.
    EXPECT_EQ(glb_.current_call_ctx, ctx);
  }
  ovx_u16 id = OVX_INVALID_CALL_ID;
  ovx_call_ctx_st* ctx = nullptr;
  EXPECT_EQ(ovx_dbm_alloc_call_ctx(&glb_, &id, &ctx, &ecode), OVX_FAILURE);
  EXPECT_EQ(ecode, OVX_ERR_NO_FREE_POOL_BLOCK);
  // Index 2 becomes the only free block in the full pool, so the next id has to be 0x8002 again.
  ASSERT_EQ(ovx_dbm_dealloc_call_ctx(&glb_, ids[2], &ecode), OVX_SUCCESS);
  ASSERT_EQ(ovx_dbm_alloc_call_ctx(&glb_, &id, &ctx, &ecode), OVX_SUCCESS);
  EXPECT_EQ(id, 0x8002);
}

TEST_F(DbmTest, FetchByCallId) {
  ovx_u16 ecode = 0;
  ovx_call_ctx_st* a = nullptr;
  ovx_call_ctx_st* b = nullptr;
  ovx_u16 client = OVX_INVALID_CALL_ID;
  ovx_u16 app1 = 77, app2 = 77;  // the application gave two calls the same id
  ASSERT_EQ(ovx_dbm_alloc_call_ctx(&glb_, &client, &a, &ecode), OVX_SUCCESS);
  // Reuses a, which now points at the context with index 1; index 0 belongs to the client's call
  // and b is index 2.
  ASSERT_EQ(ovx_dbm_alloc_call_ctx(&glb_, &app1, &a, &ecode), OVX_SUCCESS);
  ASSERT_EQ(ovx_dbm_alloc_call_ctx(&glb_, &app2, &b, &ecode), OVX_SUCCESS);
  // An id with bit 15 set is resolved by its index, so 0x8003 refers to the fourth block. Other
  // ids, such as 77, are compared with the ids stored in the contexts.
  const struct {
    ovx_u16 id;
    bool found;
    ovx_u16 ecode;
  } rows[] = {
      {0x8000, true, 0},
      {0x8003, false, OVX_ERR_CTX_NOT_FOUND},  // free block
      {0x8004, false, OVX_ERR_CTX_NOT_FOUND},  // index = pool count
      {0xC001, false, 0},                      // never valid, nothing raised
      {0xFFFD, false, 0},
      {77, true, 0},
      {78, false, OVX_ERR_CTX_NOT_FOUND},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    // Set back to 0 so that a row with nothing raised can be told from a code left by the row
    // before.
    ecode = 0;
    ovx_call_ctx_st* got = nullptr;
    EXPECT_EQ(ovx_dbm_fetch_call_ctx(&glb_, r.id, &got, &ecode), r.found ? 1 : 0);
    EXPECT_EQ(ecode, r.ecode);
  }
  ovx_call_ctx_st* got = nullptr;
  ASSERT_EQ(ovx_dbm_fetch_call_ctx(&glb_, 77, &got, &ecode), OVX_SUCCESS);
  // Indexes 1 and 2 both hold id 77.
  EXPECT_EQ(got, b);  // the higher index wins
  // Counted from 1 in index order over the blocks in use, so the second one is index 1.
  ASSERT_EQ(ovx_dbm_get_nth_call_ctx(&glb_, 2, &got), OVX_SUCCESS);
  EXPECT_EQ(got, a);
}

TEST_F(DbmTest, ServiceAndRegistrationContexts) {
  ovx_u16 ecode = 0;
  ovx_srvc_ctx_st* s = nullptr;
  for (int i = 0; i < OVX_DBM_NUM_SRVC_CTX; ++i) {
    ovx_u16 id = OVX_INVALID_CALL_ID;
    ASSERT_EQ(ovx_dbm_alloc_srvc_ctx(&glb_, &id, &s, &ecode), OVX_SUCCESS);
    EXPECT_EQ(id, i | 0x8000);
  }
  ovx_u16 id = OVX_INVALID_CALL_ID;
  EXPECT_EQ(ovx_dbm_alloc_srvc_ctx(&glb_, &id, &s, &ecode), OVX_FAILURE);
  EXPECT_EQ(ecode, OVX_ERR_NO_FREE_SRVC_CTX);
  EXPECT_EQ(ovx_dbm_dealloc_srvc_ctx(&glb_, 0x8005, &ecode), OVX_SUCCESS);
  // The context is no longer in use, so a second release is refused and not applied twice.
  EXPECT_EQ(ovx_dbm_dealloc_srvc_ctx(&glb_, 0x8005, &ecode), OVX_FAILURE);
  EXPECT_EQ(ecode, OVX_ERR_CTX_NOT_FOUND);

  ovx_rgm_ctx_st *r1 = nullptr, *r2 = nullptr, *r3 = nullptr, *nth = nullptr;
  EXPECT_EQ(ovx_dbm_get_nth_rgm_ctx(&glb_, 1, &nth, &ecode), OVX_FAILURE);
  // With no registration in use, the lookup by position raises this code.
  EXPECT_EQ(ecode, OVX_ERR_NO_RGM_CTX);
  ASSERT_EQ(ovx_dbm_alloc_rgm_ctx(&glb_, &r1, &ecode), OVX_SUCCESS);
  ASSERT_EQ(ovx_dbm_alloc_rgm_ctx(&glb_, &r2, &ecode), OVX_SUCCESS);
  // The client was set up for two registrations.
  EXPECT_EQ(ovx_dbm_alloc_rgm_ctx(&glb_, &r3, &ecode), OVX_FAILURE);
  ASSERT_EQ(ovx_dbm_get_nth_rgm_ctx(&glb_, 1, &nth, &ecode), OVX_SUCCESS);
  EXPECT_EQ(nth, r2);  // the used list starts with the newest
  // Allocation also attaches an application block to the context.
  EXPECT_NE(r1->app_block, nullptr);
  EXPECT_EQ(ovx_dbm_dealloc_rgm_ctx(&glb_, r1, &ecode), OVX_SUCCESS);
  // The release looks for the context on the used list first, which is how a repeated release is
  // detected.
  EXPECT_EQ(ovx_dbm_dealloc_rgm_ctx(&glb_, r1, &ecode), OVX_FAILURE);  // not on the list
  ASSERT_EQ(ovx_dbm_get_nth_rgm_ctx(&glb_, 1, &nth, &ecode), OVX_SUCCESS);
  EXPECT_EQ(nth, r2);
  EXPECT_EQ(ovx_dbm_get_nth_rgm_ctx(&glb_, 2, &nth, &ecode), OVX_FAILURE);
}

TEST_F(DbmTest, SizingAppliedAgainStartsFromEmptyPools) {
  ovx_u16 id = OVX_INVALID_CALL_ID;
  ovx_call_ctx_st* ctx = nullptr;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_dbm_alloc_call_ctx(&glb_, &id, &ctx, &ecode), OVX_SUCCESS);
  ovx_line_data_st* line = nullptr;
  ovx_u8 created = 0;
  ASSERT_EQ(ovx_dbm_alloc_line_data(&glb_, 1, &line, &created, &ecode), OVX_SUCCESS);
  ovx_dbm_sizing_st sizing;
  sizing.num_lines = 3;  // a larger line table than before
  sizing.max_calls = 1;
  sizing.max_registrations = 1;
  sizing.service_count = 1;
  sizing.max_apps = 1;
  ASSERT_EQ(ovx_dbm_init(&glb_, &sizing, &ecode), OVX_SUCCESS);
  EXPECT_EQ(ovx_dbm_get_pool_desc(&glb_, OVX_DBM_CALL_POOL)->count, 1);
  // The old id decodes to index 0, which is still within the new pool of one, but the block is
  // free after the new sizing and is not found.
  EXPECT_EQ(ovx_dbm_fetch_call_ctx(&glb_, id, &ctx, &ecode), OVX_FAILURE);
  id = OVX_INVALID_CALL_ID;
  EXPECT_EQ(ovx_dbm_alloc_call_ctx(&glb_, &id, &ctx, &ecode), OVX_SUCCESS);
  // The pool now holds a single call, where the fixture had set up four.
  EXPECT_EQ(ovx_dbm_alloc_call_ctx(&glb_, &id, &ctx, &ecode), OVX_FAILURE);
  // Line id 2 was out of range with two lines and becomes valid with three.
  EXPECT_EQ(ovx_dbm_alloc_line_data(&glb_, 2, &line, &created, &ecode), OVX_SUCCESS);
  EXPECT_EQ(created, 1);
}

TEST_F(DbmTest, TypedPoolsTimerBlocksAndLines) {
  ovx_u16 ecode = 0;
  ovx_timer_data_st* t = nullptr;
  ASSERT_EQ(ovx_dbm_get_timer_block(&glb_, &t, &ecode), OVX_SUCCESS);
  EXPECT_EQ(ovx_dbm_free_timer_block(&glb_, t, &ecode), OVX_SUCCESS);
  // Giving back nullptr is accepted as a success, so callers need no check of their own.
  EXPECT_EQ(ovx_dbm_free_timer_block(&glb_, nullptr, &ecode), OVX_SUCCESS);
  void* b = nullptr;
  EXPECT_EQ(ovx_dbm_get_mem_from_pool(&glb_, 0, &b, &ecode), OVX_SUCCESS);
  EXPECT_EQ(ovx_dbm_ret_mem_to_pool(&glb_, 0, b, &ecode), OVX_SUCCESS);
  // Pool 0 exists and pool 7 does not, which is a failure and not a fallback to another pool.
  EXPECT_EQ(ovx_dbm_get_mem_from_pool(&glb_, 7, &b, &ecode), OVX_FAILURE);
  EXPECT_NE(glb_.glb_data->port_ctx->timer_lists[0], 0);

  ovx_line_data_st* line = nullptr;
  ovx_u8 created = 0;
  ASSERT_EQ(ovx_dbm_alloc_line_data(&glb_, 1, &line, &created, &ecode), OVX_SUCCESS);
  EXPECT_EQ(created, 1);
  ASSERT_EQ(ovx_dbm_alloc_line_data(&glb_, 1, &line, &created, &ecode), OVX_SUCCESS);
  // 1 means that the data was newly made and 2 that the line already had it. Both are successes,
  // so a caller that must set up new data has to look at this value.
  EXPECT_EQ(created, 2);
  EXPECT_EQ(ovx_dbm_alloc_line_data(&glb_, 2, &line, &created, &ecode), OVX_FAILURE);
  // Id 2 lies beyond the two lines, while id 0 is in range but was given no data; the two cases
  // raise different codes.
  EXPECT_EQ(ecode, OVX_DBM_LINE_OUT_OF_RANGE);
  EXPECT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode), OVX_FAILURE);
  EXPECT_EQ(ecode, OVX_DBM_LINE_WITHOUT_DATA);
  // "TCP" in capitals is UDP; the configured mode, the configuration's, is UDP (0).
  auto* cfg = static_cast<ovx_cfg_data_st*>(glb_.glb_data->module_data[OVX_INT_MODULE_CFG]);
  ASSERT_NE(cfg, nullptr);
  cfg->self_transport_mode = 0;
  EXPECT_EQ(ovx_dbm_check_transport_mode(&glb_, "TCP", 1, 0, &ecode), OVX_SUCCESS);
  // With UDP configured, the lower-case spelling is recognised as TCP and therefore refused.
  EXPECT_EQ(ovx_dbm_check_transport_mode(&glb_, "tcp", 1, 0, &ecode), OVX_FAILURE);
  // Both transports (2) take either; TCP only (1) takes "tcp" alone.
  cfg->self_transport_mode = 2;
  EXPECT_EQ(ovx_dbm_check_transport_mode(&glb_, "tcp", 1, 0, &ecode), OVX_SUCCESS);
  EXPECT_EQ(ovx_dbm_check_transport_mode(&glb_, "udp", 1, 0, &ecode), OVX_SUCCESS);
  cfg->self_transport_mode = 1;
  EXPECT_EQ(ovx_dbm_check_transport_mode(&glb_, "tcp", 1, 0, &ecode), OVX_SUCCESS);
  EXPECT_EQ(ovx_dbm_check_transport_mode(&glb_, "udp", 1, 0, &ecode), OVX_FAILURE);
}

ovx_address_st Addr(const char* text, ovx_u8 type) {
  ovx_address_st a;
  a.address.text = text;
  a.address_type = type;
  return a;
}

TEST_F(DbmTest, UsersOfALine) {
  ovx_u16 ecode = 0;
  ovx_line_data_st* line = nullptr;
  ovx_u8 created = 0;
  ASSERT_EQ(ovx_dbm_alloc_line_data(&glb_, 0, &line, &created, &ecode), OVX_SUCCESS);
  const ovx_address_st alice = Addr("+alice@ims.example", 3);
  ASSERT_EQ(ovx_dbm_add_user_to_line(&glb_, 0, &alice, &ecode), OVX_SUCCESS);
  ASSERT_EQ(ovx_dbm_add_user_to_line(&glb_, 0, &alice, &ecode), OVX_SUCCESS);
  // Adding the same user twice succeeds both times, so success does not mean that the list grew.
  EXPECT_EQ(line->users.size(), 1u);  // no duplicate entry
  line->users[0].assoc[0].push_back(Addr("tel:123", 3));
  // Each row sets flag 1 and adds at most one more: 2 searches the first associated list, 4 the
  // second, and 8 compares the user parts without the domain. So 9 accepts "+alice@other", and 5
  // misses "tel:123" because it is in the first list.
  const struct {
    const char* legend;
    ovx_address_st probe;
    ovx_u8 flags;
    bool found;
  } rows[] = {
      {"same user", alice, 1, true},
      {"without the plus", Addr("alice@ims.example", 3), 1, true},
      {"type 6 never matches type 3", Addr("alice@ims.example", 6), 1, false},
      {"other domain", Addr("+alice@other", 3), 1, false},
      {"other domain, user parts only", Addr("+alice@other", 3), 9, true},
      {"associated address without flag 2", Addr("tel:123", 3), 1, false},
      {"associated address with flag 2", Addr("tel:123", 3), 3, true},
      {"associated address in the second list only", Addr("tel:123", 3), 5, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.legend);
    ovx_line_user_st* entry = nullptr;
    EXPECT_EQ(ovx_dbm_find_user_in_line(&glb_, 0, &r.probe, r.flags, &entry, &ecode),
              r.found ? 1 : 0);
    if (r.found) {
      // A match on an associated address also returns the user entry that owns the list.
      EXPECT_EQ(entry, &line->users[0]);
    }
  }
  ovx_address_st digits;
  // The part before "@" is taken if it is made of hexadecimal digits, and the result has type 4.
  // "alice" contains other letters and is refused.
  EXPECT_TRUE(ovx_dbm_get_user_digits(Addr("12AB@ims", 3), &digits));
  EXPECT_EQ(digits.address.text, "12AB");
  EXPECT_EQ(digits.address_type, 4);
  EXPECT_FALSE(ovx_dbm_get_user_digits(Addr("alice@ims", 3), &digits));
  EXPECT_EQ(ovx_dbm_delete_user_from_line(&glb_, 0, &alice, &ecode), OVX_SUCCESS);
  EXPECT_TRUE(line->users.empty());
  EXPECT_EQ(ovx_dbm_delete_user_from_line(&glb_, 0, &alice, &ecode), OVX_FAILURE);
}

TEST_F(DbmTest, RegistrationContextsByUserAndLine) {
  ovx_u16 ecode = 0;
  ovx_rgm_ctx_st* found = nullptr;
  const ovx_address_st alice = Addr("alice@ims", 3);
  EXPECT_EQ(ovx_dbm_fetch_rgm_ctx_by_user_and_line(&glb_, &alice, 0, &found, &ecode), OVX_FAILURE);
  // With no registration in use the code says so, before users or lines are compared.
  EXPECT_EQ(ecode, OVX_ERR_NO_RGM_CTX);
  ovx_rgm_ctx_st *r1 = nullptr, *r2 = nullptr;
  ASSERT_EQ(ovx_dbm_alloc_rgm_ctx(&glb_, &r1, &ecode), OVX_SUCCESS);
  ASSERT_EQ(ovx_dbm_alloc_rgm_ctx(&glb_, &r2, &ecode), OVX_SUCCESS);
  r1->user = alice;
  r1->num_lines = 1;
  r1->lines[0] = 1;
  r2->user = alice;
  // The count claims more lines than the array holds, so the search has to be bounded by the
  // array's size or it would read past the end.
  r2->num_lines = 200;  // out of range: only the array is looked at
  r2->lines[0] = 0;
  EXPECT_EQ(ovx_dbm_fetch_rgm_ctx_by_user(&glb_, &alice, &found, &ecode), OVX_SUCCESS);
  EXPECT_EQ(found, r2);  // newest first
  // r2 is newer and has the same user, but its lines do not include 1, so the search goes on to
  // r1.
  EXPECT_EQ(ovx_dbm_fetch_rgm_ctx_by_user_and_line(&glb_, &alice, 1, &found, &ecode), OVX_SUCCESS);
  EXPECT_EQ(found, r1);
  const ovx_address_st bob = Addr("bob@ims", 3);
  EXPECT_EQ(ovx_dbm_fetch_rgm_ctx_by_user(&glb_, &bob, &found, &ecode), OVX_FAILURE);

  auto* cfg = static_cast<ovx_cfg_data_st*>(glb_.glb_data->module_data[OVX_INT_MODULE_CFG]);
  cfg->reg_line_count = 3;
  // The field holds the line id plus one, so 2 here stands for id 1.
  r1->line = 2;  // line id 1
  r2->line = 1;  // line id 0, and the registration-line count
  EXPECT_EQ(ovx_dbm_fetch_rgm_ctx_by_line(&glb_, 1, &found, &ecode), OVX_SUCCESS);
  EXPECT_EQ(found, r1);
  // Id 3 equals reg_line_count and finds the registration whose line is 1, although id plus one
  // would be 4.
  EXPECT_EQ(ovx_dbm_fetch_rgm_ctx_by_line(&glb_, 3, &found, &ecode), OVX_SUCCESS);
  EXPECT_EQ(found, r2);
  // Id 2 would need a registration whose line is 3, and there is none.
  EXPECT_EQ(ovx_dbm_fetch_rgm_ctx_by_line(&glb_, 2, &found, &ecode), OVX_FAILURE);
}

// System manager requests through its entry, with the filters they change.
TEST_F(DbmTest, SystemManagerSettingsRequests) {
  ovx_sm_settings_msg_st msg;
  ovx_internal_msg_st im;
  im.msg_id = OVX_INT_MSG_API;
  im.glb_pdb = &glb_;
  // The request is reached through the client record; im carries just the message kind and the
  // client, and its payload is not set.
  glb_.current_api_msg = &msg.hdr;
  auto* sm = static_cast<ovx_sm_data_st*>(glb_.glb_data->module_data[OVX_INT_MODULE_SM]);
  EXPECT_EQ(ovx_sm_check_trace(&glb_, 5), 0);  // traces off by default
  // A trace level of 2 is stored, whereas 0 and 3 are refused; the error report level does accept
  // 3. The first row sends status 7 and expects 1 to be stored.
  const struct {
    ovx_u16 api;
    ovx_u8 status, level;
    ovx_u32 mask;
    bool stored;
  } rows[] = {
      {OVX_SM_SET_TRACE_LEVEL_REQ, 7, 2, 0x40, true},
      {OVX_SM_SET_TRACE_LEVEL_REQ, 1, 3, 0xA, false},
      {OVX_SM_SET_TRACE_LEVEL_REQ, 1, 0, 0xA, false},
      {OVX_SM_SET_ERROR_REPORT_LEVEL_REQ, 1, 3, 0x1, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.api * 100 + r.level);
    // A copy taken before the request, so that a refused one can be shown to leave the trace level
    // alone.
    const ovx_sm_data_st before = *sm;
    msg.hdr.api_id = r.api;
    msg.req = {r.status, r.level, r.mask};
    im.ecode = 0;
    // The entry returns success for a refused request too; the refusal is reported in im.ecode,
    // which is why that is cleared on each pass.
    EXPECT_EQ(ovx_sm_process_mesg(&im), OVX_SUCCESS);
    const bool trace = r.api == OVX_SM_SET_TRACE_LEVEL_REQ;
    if (r.stored) {
      EXPECT_EQ(trace ? sm->trace_status : sm->error_status, 1);
      EXPECT_EQ(trace ? sm->trace_level : sm->error_level, r.level);
      EXPECT_EQ(trace ? sm->trace_type : sm->error_type, r.mask);
    } else {
      EXPECT_EQ(im.ecode, 249);
      EXPECT_EQ(sm->trace_level, before.trace_level);
    }
  }
  // The settings left by the first row apply: level 2 lets level 1 through, and type 0x40 is in
  // the mask.
  EXPECT_EQ(ovx_sm_check_trace(&glb_, 162), 1);  // level 1, type 0x40
  // A type of 0 has no bit in common with any mask, so such a trace is filtered out whatever mask
  // is set.
  EXPECT_EQ(ovx_sm_check_trace(&glb_, 171), 0);  // type 0 never passes
  EXPECT_EQ(ovx_sm_check_trace(&glb_, 484), 0);
  EXPECT_EQ(ovx_sm_check_error(&glb_, 290), 0);
  // This id is answered with code 5 in im.ecode, while the return value again stays a success.
  msg.hdr.api_id = 110;
  EXPECT_EQ(ovx_sm_process_mesg(&im), OVX_SUCCESS);
  EXPECT_EQ(im.ecode, 5);
}

}  // namespace
