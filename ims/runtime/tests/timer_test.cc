// Timer lists on a manual clock: ordering, millisecond expiry, stop, periodic timers,
// and port timers whose stop removes an expiry message already queued.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ims/runtime/port_context.h"
#include "ims/runtime/tests/manual_clock.h"
#include "ims/runtime/timer.h"

namespace {

// The expiry callback is a plain function that gets only the timer's user data, so it reaches the
// running test's result vector through this pointer. The fixture sets it for the length of one
// test and leaves it null in between.
std::vector<std::string>* g_fired = nullptr;

// User data must be a null-terminated string that is still alive when the timer fires, since only
// its address travels through the timer list.
void Record(void* user_data) { g_fired->push_back(static_cast<const char*>(user_data)); }

class TimerTest : public ::testing::Test {
 protected:
  // Start on a whole second, 12:00:00.000 of some day.
  TimerTest() : clock_(1'700'000'000'000) {
    // The table reset takes no argument and runs before the list is created and again in the
    // destructor. A test may therefore end with timers running or every list taken, as
    // SlotsAndListsRunOut does, without affecting the next one.
    ovx_port_init_timer_tables();
    g_fired = &fired_;
    ovx_u16 ecode = 0;
    EXPECT_EQ(ovx_port_create_timer_list(0, 8, &list_, &ecode), OVX_SUCCESS);
  }
  ~TimerTest() override {
    g_fired = nullptr;
    ovx_port_init_timer_tables();
  }

  // Starts a timer whose user data is its own name, so that the order of names in fired_ is the
  // order of expiry. A failed start is recorded but does not end the test.
  ovx_timer_handle_t Start(ovx_u32 ms, const char* name, bool periodic = false) {
    ovx_timer_handle_t t = 0;
    ovx_u16 ecode = 0;
    EXPECT_EQ(ovx_port_timer_start(list_, ms, Record, const_cast<char*>(name), periodic, &t, &ecode),
              OVX_SUCCESS);
    return t;
  }

  // Advances second by second, checking the list after each step.
  void RunSeconds(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      // The clock moves before the check, so a timer of 2000 ms started just before the loop fires
      // in its second pass.
      clock_.Advance(1000);
      ovx_port_check_timer_expiry(0);
    }
  }

  ManualClock clock_;
  ovx_timer_list_handle_t list_ = 0;
  std::vector<std::string> fired_;
};

TEST_F(TimerTest, TimersExpireInDueOrderEachOnce) {
  Start(5000, "5000");
  Start(2000, "2000");
  Start(8000, "8000");
  // Times count from the start of the test and the expected names are cumulative. The rows at 4
  // and 7 s show that nothing fires between due times, and the one at 12 s that no timer fires
  // twice.
  const struct {
    int after_seconds;
    std::vector<std::string> fired;
  } steps[] = {
      {1, {}},
      {2, {"2000"}},
      {4, {"2000"}},
      {5, {"2000", "5000"}},
      {7, {"2000", "5000"}},
      {8, {"2000", "5000", "8000"}},
      {12, {"2000", "5000", "8000"}},
  };
  int at = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.after_seconds);
    // Only the difference is run: going from the row at 2 s to the row at 4 s takes two passes.
    RunSeconds(s.after_seconds - at);
    at = s.after_seconds;
    EXPECT_EQ(fired_, s.fired);
  }
  // A one-shot timer gives up its slot when it expires, without being stopped.
  EXPECT_EQ(ovx_port_timer_count(list_), 0u);
}

// Expiry follows the milliseconds of the clock, also across a second boundary: the retransmission
// schedule of the SIP transactions (500 ms, then 1 s, 2 s ...) runs on these lists.
TEST_F(TimerTest, SubSecondDurationsFireOnTheirMillisecond) {
  clock_.Advance(900);
  Start(500, "a");   // due at 1.400
  Start(1500, "b");  // due at 2.400
  // This brings the clock to 1.399, one millisecond short of the first due time. The next step
  // reaches 1.400 exactly and must fire, so a due time equal to the clock counts as expired.
  clock_.Advance(499);
  ovx_port_check_timer_expiry(list_);
  EXPECT_TRUE(fired_.empty());
  clock_.Advance(1);
  ovx_port_check_timer_expiry(list_);
  EXPECT_EQ(fired_, std::vector<std::string>{"a"});
  // The same boundary for the second timer: 2.399 is too early and 2.400 fires.
  clock_.Advance(999);
  ovx_port_check_timer_expiry(list_);
  EXPECT_EQ(fired_, std::vector<std::string>{"a"});
  clock_.Advance(1);
  ovx_port_check_timer_expiry(list_);
  EXPECT_EQ(fired_, (std::vector<std::string>{"a", "b"}));
}

TEST_F(TimerTest, TimersStartedLaterCountFromTheirOwnStart) {
  Start(3000, "first");
  RunSeconds(2);
  Start(3000, "second");  // due at 5 s
  Start(500, "third");    // due at 3 s, together with first
  // The check at 3 s finds two timers expired: "third", due at 2.5 s, and "first", due at 3 s.
  // They are reported by due time, not in the order they were started.
  RunSeconds(1);
  EXPECT_EQ(fired_, (std::vector<std::string>{"third", "first"}));
  RunSeconds(1);
  EXPECT_EQ(fired_.size(), 2u);
  RunSeconds(1);
  EXPECT_EQ(fired_, (std::vector<std::string>{"third", "first", "second"}));
}

TEST_F(TimerTest, StopReturnsUserDataAndKeepsTheOthersDue) {
  Start(2000, "a");
  // This timer lies between the other two, so taking it out must leave the later one due at 6 s.
  const ovx_timer_handle_t b = Start(4000, "b");
  Start(6000, "c");
  void* data = nullptr;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_port_timer_stop(list_, b, &data, &ecode), OVX_SUCCESS);
  EXPECT_STREQ(static_cast<const char*>(data), "b");
  // A second stop with the same handle finds the slot free and fails with its own code.
  EXPECT_EQ(ovx_port_timer_stop(list_, b, &data, &ecode), OVX_FAILURE);
  EXPECT_EQ(ecode, OVX_TIMER_ERR_SLOT_NOT_IN_USE);
  RunSeconds(5);
  EXPECT_EQ(fired_, std::vector<std::string>{"a"});
  RunSeconds(1);
  EXPECT_EQ(fired_, (std::vector<std::string>{"a", "c"}));
}

TEST_F(TimerTest, PeriodicTimerRearmsWithItsDuration) {
  // Due at 2, 4 and 6 s. The handle stays valid across the re-arming, so the stop at 6 s still
  // finds the timer; without it, further expiries would follow at 8 and 10 s.
  const ovx_timer_handle_t p = Start(2000, "p", true);
  RunSeconds(6);
  EXPECT_EQ(fired_, (std::vector<std::string>{"p", "p", "p"}));
  void* data = nullptr;
  ovx_u16 ecode = 0;
  EXPECT_EQ(ovx_port_timer_stop(list_, p, &data, &ecode), OVX_SUCCESS);
  RunSeconds(4);
  EXPECT_EQ(fired_.size(), 3u);
}

TEST_F(TimerTest, SlotsAndListsRunOut) {
  // Fills the fixture's list, which was created for 8 timers; the ninth start is refused, so its
  // null user data never reaches the callback.
  for (int i = 0; i < 8; ++i) Start(1000, "x");
  ovx_timer_handle_t t = 0;
  ovx_u16 ecode = 0;
  EXPECT_EQ(ovx_port_timer_start(list_, 1000, Record, nullptr, false, &t, &ecode), OVX_FAILURE);
  EXPECT_EQ(ecode, OVX_TIMER_ERR_NO_RESOURCE);
  EXPECT_EQ(ovx_port_delete_timer_list(list_, &ecode), OVX_FAILURE);
  EXPECT_EQ(ecode, OVX_TIMER_ERR_TIMERS_RUNNING);
  // All eight timers expire here, which leaves the list empty and lets the deletion succeed.
  RunSeconds(1);
  EXPECT_EQ(ovx_port_delete_timer_list(list_, &ecode), OVX_SUCCESS);
  ovx_timer_list_handle_t h = 0;
  // The full number of lists can be created only because the fixture's own list was deleted above.
  for (int i = 0; i < OVX_MAX_TIMER_LISTS; ++i) {
    ASSERT_EQ(ovx_port_create_timer_list(0, 1, &h, &ecode), OVX_SUCCESS);
  }
  EXPECT_EQ(ovx_port_create_timer_list(0, 1, &h, &ecode), OVX_FAILURE);
  EXPECT_EQ(ecode, OVX_TIMER_ERR_NO_RESOURCE);
}

TEST(TimeArithmetic, BorrowAndCarry) {
  EXPECT_EQ(ovx_port_time_compare({1, 5}, {1, 6}), -1);
  EXPECT_EQ(ovx_port_time_compare({2, 0}, {1, 999999999}), 1);
  EXPECT_EQ(ovx_port_time_compare({3, 3}, {3, 3}), 0);
  // 100 - 200 nanoseconds borrows one second: 5 - 3 - 1 = 1 s and 1000000100 - 200 = 999999900 ns.
  const ovx_time_st d = ovx_port_time_diff({5, 100}, {3, 200});
  EXPECT_EQ(d.seconds, 1u);
  EXPECT_EQ(d.nanoseconds, 999999900u);
  // The nanoseconds add up to 1300000000, so one second is carried and 300000000 remain.
  const ovx_time_st s = ovx_port_time_add({1, 600000000}, {0, 700000000});
  EXPECT_EQ(s.seconds, 2u);
  EXPECT_EQ(s.nanoseconds, 300000000u);
}

// Port timers: the expiry callback queues an OVX_TIMER_MSG in the pending list, as the routing
// manager's callback does; stopping an expired timer takes its queued message out.
class PortTimerTest : public ::testing::Test {
 protected:
  PortTimerTest() : clock_(1'700'000'000'000) {
    ovx_port_init_pool_tables();
    ovx_port_init_timer_tables();
    ovx_pool_config_st general;
    general.count = 2;
    // One pool is sized for list nodes and one for timer messages; every ovx_port_memget call in
    // this fixture asks for one of these two sizes.
    general.entries[0] = {sizeof(ovx_msg_node_st), 16, 0};
    general.entries[1] = {sizeof(ovx_timer_msg_st), 16, 0};
    ovx_u16 ecode = 0;
    EXPECT_EQ(ovx_port_create_general_pools(&ctx_, &general, &ecode), OVX_SUCCESS);
    EXPECT_EQ(ovx_port_create_port_timer_lists(&ctx_, QueueExpiry, 1, 8, &ecode), OVX_SUCCESS);
    ovx_mrm_init_glb_pdb(&glb_);
    // The first node of the pending list is a member of the fixture, not a pool block, so only its
    // message may be given back to the pool.
    glb_.pending_list = &head_;
    ovx_port_set_global_context(&glb_);
    // QueueExpiry and Append are static because the timer lists take a plain function; they find
    // the fixture through this pointer.
    self_ = this;
  }
  ~PortTimerTest() override {
    ovx_port_set_global_context(nullptr);
    self_ = nullptr;
    ovx_port_init_timer_tables();
    ovx_port_init_pool_tables();
  }

  // An empty list is a head node without a message. The first message goes into that node, and
  // each later one gets a pool node at the tail, which keeps arrival order.
  static void Append(ovx_api_header_st* msg) {
    ovx_msg_node_st* head = self_->glb_.pending_list;
    if (head->msg == nullptr) {
      head->msg = msg;
      return;
    }
    ovx_u16 ecode = 0;
    auto* node = static_cast<ovx_msg_node_st*>(
        ovx_port_memget(&self_->ctx_, sizeof(ovx_msg_node_st), 0, &ecode));
    node->msg = msg;
    ovx_msg_node_st* tail = head;
    while (tail->next != nullptr) tail = tail->next;
    tail->next = node;
  }

  // The message carries the address of the timer's data block, not a copy, so the block must
  // outlive the queued message.
  static void QueueExpiry(void* timer_data) {
    ovx_u16 ecode = 0;
    auto* msg = static_cast<ovx_timer_msg_st*>(
        ovx_port_memget(&self_->ctx_, sizeof(ovx_timer_msg_st), 0, &ecode));
    msg->hdr.api_id = OVX_TIMER_MSG;
    msg->timer_data = static_cast<ovx_timer_data_st*>(timer_data);
    Append(&msg->hdr);
  }

  // Only the header is filled, but the block has the size of a timer message so that the timer
  // message pool can serve it.
  ovx_api_header_st* OtherMessage(ovx_u16 api_id) {
    ovx_u16 ecode = 0;
    auto* msg = static_cast<ovx_api_header_st*>(
        ovx_port_memget(&ctx_, sizeof(ovx_timer_msg_st), 0, &ecode));
    msg->api_id = api_id;
    return msg;
  }

  // Lists timer messages by their timer_kind and others by their api_id, so the tests keep the two
  // ranges apart (1 and 2 against 500 and 501). The cast back to a timer message relies on the
  // header being its first member.
  std::vector<ovx_u16> PendingIds() const {
    std::vector<ovx_u16> ids;
    for (const ovx_msg_node_st* n = glb_.pending_list; n != nullptr && n->msg != nullptr; n = n->next) {
      ids.push_back(n->msg->api_id == OVX_TIMER_MSG
                        ? static_cast<ovx_u16>(
                              reinterpret_cast<ovx_timer_msg_st*>(n->msg)->timer_data->timer_kind)
                        : n->msg->api_id);
    }
    return ids;
  }

  static inline PortTimerTest* self_ = nullptr;
  ManualClock clock_;
  ovx_port_context_st ctx_;
  ovx_glb_pdb_st glb_;
  ovx_msg_node_st head_;
};

TEST_F(PortTimerTest, TimerIdCarriesListIndexAndHandle) {
  ovx_timer_data_st data;
  ovx_u32 id = 0;
  ovx_u16 ecode = 0;
  // The id is returned to the caller and also written into the data block.
  ASSERT_EQ(ovx_port_start_timer(&ctx_, &data, 1000, &id, &ecode), OVX_SUCCESS);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(data.timer_id, id);
  ctx_.timer_list_selector = 3;  // no such list: refused, and the selector resets
  EXPECT_EQ(ovx_port_start_timer(&ctx_, &data, 1000, &id, &ecode), OVX_FAILURE);
  EXPECT_EQ(ecode, OVX_ERR_TIMER_START);
  EXPECT_EQ(ctx_.timer_list_selector, 0);
}

TEST_F(PortTimerTest, StopRemovesOnlyTheQueuedExpiryOfThatTimer) {
  const struct {
    const char* legend;
    ovx_u8 stopped_kind;
    std::vector<ovx_u16> remaining;
  } rows[] = {
      {"queued first (head node)", 1, {500, 2, 501}},
      {"queued in the middle", 2, {1, 500, 501}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.legend);
    // The previous row freed its messages and nodes, so the head must be cleared or Append would
    // follow stale pointers.
    head_ = {};
    ovx_timer_data_st t1, t2;
    t1.timer_kind = 1;
    t2.timer_kind = 2;
    ovx_u32 id1 = 0, id2 = 0;
    ovx_u16 ecode = 0;
    ASSERT_EQ(ovx_port_start_timer(&ctx_, &t1, 1000, &id1, &ecode), OVX_SUCCESS);
    ASSERT_EQ(ovx_port_start_timer(&ctx_, &t2, 2000, &id2, &ecode), OVX_SUCCESS);
    // The first timer expires at 1 s and its message takes the head node; 500 follows, then the
    // second timer's message at 2 s, then 501. That gives 1, 500, 2, 501 before the stop.
    clock_.Advance(1000);
    ovx_port_process_expired_timers(&ctx_, &ecode);
    Append(OtherMessage(500));
    clock_.Advance(1000);
    ovx_port_process_expired_timers(&ctx_, &ecode);
    Append(OtherMessage(501));
    ASSERT_EQ(PendingIds(), (std::vector<ovx_u16>{1, 500, 2, 501}));
    EXPECT_EQ(ovx_port_stop_timer(&ctx_, r.stopped_kind == 1 ? id1 : id2), OVX_SUCCESS);
    EXPECT_EQ(PendingIds(), r.remaining);
    // Drain what is left.
    for (ovx_msg_node_st* n = head_.next; n != nullptr;) {
      // The successor is read before the node goes back to the pool.
      ovx_msg_node_st* next = n->next;
      EXPECT_EQ(ovx_port_memfree(&ctx_, n->msg, 0, &ecode), OVX_SUCCESS);
      EXPECT_EQ(ovx_port_memfree(&ctx_, n, 0, &ecode), OVX_SUCCESS);
      n = next;
    }
    EXPECT_EQ(ovx_port_memfree(&ctx_, head_.msg, 0, &ecode), OVX_SUCCESS);
  }
}

TEST_F(PortTimerTest, StopOfARunningTimerLeavesTheQueueAlone) {
  ovx_timer_data_st t1;
  ovx_u32 id = 0;
  ovx_u16 ecode = 0;
  Append(OtherMessage(500));
  // This timer has queued nothing when it is stopped, so the unrelated message must survive.
  // Advancing 5 s, past the 3 s duration, shows that the stopped timer does not fire later.
  ASSERT_EQ(ovx_port_start_timer(&ctx_, &t1, 3000, &id, &ecode), OVX_SUCCESS);
  EXPECT_EQ(ovx_port_stop_timer(&ctx_, id), OVX_SUCCESS);
  clock_.Advance(5000);
  ovx_port_process_expired_timers(&ctx_, &ecode);
  EXPECT_EQ(PendingIds(), std::vector<ovx_u16>{500});
  EXPECT_EQ(ovx_port_memfree(&ctx_, head_.msg, 0, &ecode), OVX_SUCCESS);
}

}  // namespace
