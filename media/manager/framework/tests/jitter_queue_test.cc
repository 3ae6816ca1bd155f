// Jitter buffer: slot counts, sorting inside a slot and the late counter, the playout boundary,
// late packets placed into older slots, too-old packets kept and counted, a full ring and the
// ready event, timestamp wrap, the delay rule, flush, and a long random run that checks that
// every packet comes out once, in order within its chain. Queue: the cases of a port's queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "media/manager/framework/codes.h"
#include "media/manager/framework/jitter.h"
#include "media/manager/framework/pool.h"
#include "media/manager/framework/queue.h"
#include "media/manager/framework/scheduler.h"

namespace {

// Tests a jitter buffer and a queue through return codes, counters and the order in which elements
// come out. A jitter packet is taken from a shared pool of 256, handed over by a successful
// insert, and released by whoever pops it; the teardown count shows a packet that was lost on the
// way. Arrival and playout times are plain numbers passed in, so no test depends on a real clock.
// The queue tests use one task with event 1 for a parked reader and event 2 for a parked writer,
// and see wakeups only when Run drives the scheduler.
class JitterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MFW_PoolCreate(&pool_, 256, sizeof(MFW_MediaBuffer), nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(MFW_PoolFormat(pool_), 0);
  }
  void TearDown() override {
    // Destroying the buffer must give back the packets it still holds, so it comes before the
    // count and before the pool goes. Tests that use a local buffer leave jb_ null.
    if (jb_) MFW_JitterDestroy(jb_);
    EXPECT_EQ(MFW_PoolFreeCount(pool_), 256) << "every packet went back to its pool";
    MFW_PoolDestroy(pool_);
  }
  // The caller owns the packet until an insert returns 0; after a refused insert it has to release
  // the packet itself.
  MFW_MediaBuffer* Packet(uint32_t order, uint16_t flags = kMfwBufferPacket) {
    void* block = nullptr;
    EXPECT_EQ(MFW_PoolAlloc(pool_, &block, nullptr), 0);
    auto* p = static_cast<MFW_MediaBuffer*>(block);
    p->flags = flags;
    p->order = order;
    return p;
  }
  // Pops one slot and returns its orders from first to last, releasing each packet. When a refusal
  // is expected the chain is not walked and the result is empty.
  std::vector<uint32_t> PopChain(uint16_t stream, uint32_t now, int expect = 0) {
    MFW_MediaBuffer* first = nullptr;
    std::vector<uint32_t> orders;
    EXPECT_EQ(MFW_JitterPop(jb_, stream, &first, now), expect);
    for (MFW_MediaBuffer* p = first; expect == 0 && p; ) {
      orders.push_back(p->order);
      // The link is read before the release, since the block may be reused once it is back in the
      // pool.
      MFW_MediaBuffer* next = p->link;
      MFW_PoolRelease(p);
      p = next;
    }
    return orders;
  }
  MFW_Pool* pool_ = nullptr;
  MFW_JitterBuffer* jb_ = nullptr;
};

TEST_F(JitterTest, SlotCounts) {
  struct Row {
    uint32_t slot, max_delay;
    int result;
    uint16_t slots;
  };
  // The slot count is four times the maximum delay divided by the slot length: 4 * 100 / 20 = 20
  // and 4 * 5000 / 20 = 1000. A slot length of 0 behaves like 20. With a delay of 4 the result is
  // below one slot, and 4 * 20000 / 1 = 80000 does not fit the 16-bit count, so both are refused.
  for (const Row& row : {Row{20, 100, 0, 20}, Row{20, 5000, 0, 1000}, Row{0, 100, 0, 20},
                         Row{20, 4, -9, 0}, Row{1, 20000, -9, 0}}) {
    SCOPED_TRACE(row.max_delay);
    MFW_JitterBuffer* jb = nullptr;
    ASSERT_EQ(MFW_JitterCreate(&jb, 2, row.slot, 1000, 100, row.max_delay), row.result);
    if (jb) {
      EXPECT_EQ(jb->slots_per_stream, row.slots);
      MFW_JitterDestroy(jb);
    }
  }
}

TEST_F(JitterTest, SortedWithinASlotAndCountedLate) {
  ASSERT_EQ(MFW_JitterCreate(&jb_, 1, 20, 1000, 100, 100), 0);
  // The three arrivals lie within 20 ms and share one slot. Orders 100 and 200 each come after the
  // higher 300, which makes the late count 2.
  ASSERT_EQ(MFW_JitterInsert(jb_, 0, Packet(300), 1000), 0);
  ASSERT_EQ(MFW_JitterInsert(jb_, 0, Packet(100), 1005), 0);
  ASSERT_EQ(MFW_JitterInsert(jb_, 0, Packet(200), 1010), 0);
  uint32_t late = 0, too_old = 0;
  MFW_JitterStats(jb_, &late, &too_old);
  EXPECT_EQ(late, 2u);
  EXPECT_EQ(too_old, 0u);
  // The boundary is exclusive: a slot begun at 1000 with a delay of 100 is held at 1100 and comes
  // out at 1101.
  EXPECT_EQ(PopChain(0, 1100, -10), std::vector<uint32_t>{}) << "at start + playout delay";
  EXPECT_EQ(PopChain(0, 1101), (std::vector<uint32_t>{100, 200, 300}));
  EXPECT_EQ(PopChain(0, 5000, -10), std::vector<uint32_t>{}) << "empty";
}

TEST_F(JitterTest, LatePacketJoinsTheSlotItBelongsTo) {
  ASSERT_EQ(MFW_JitterCreate(&jb_, 1, 20, 1000, 100, 100), 0);
  // Slots begin with the arrival that opens them, here at 0, 25 and 50. The packets after that are
  // placed by order, not by arrival, and each of the three counts as late.
  MFW_JitterInsert(jb_, 0, Packet(10), 0);
  MFW_JitterInsert(jb_, 0, Packet(30), 5);
  MFW_JitterInsert(jb_, 0, Packet(40), 25);  // a second slot
  MFW_JitterInsert(jb_, 0, Packet(60), 50);  // a third
  MFW_JitterInsert(jb_, 0, Packet(20), 55);  // belongs between 10 and 30
  MFW_JitterInsert(jb_, 0, Packet(5), 56);   // before everything: the oldest slot's first
  MFW_JitterInsert(jb_, 0, Packet(50), 57);  // into the second slot
  // A late packet does not move its slot's start, so the slots are due just after 0 + 100, 25 +
  // 100 and 50 + 100.
  EXPECT_EQ(PopChain(0, 101), (std::vector<uint32_t>{5, 10, 20, 30}));
  EXPECT_EQ(PopChain(0, 126), (std::vector<uint32_t>{40, 50}));
  EXPECT_EQ(PopChain(0, 151), (std::vector<uint32_t>{60}));
  uint32_t late = 0, too_old = 0;
  MFW_JitterStats(jb_, &late, &too_old);
  EXPECT_EQ(late, 3u);
  EXPECT_EQ(too_old, 0u);
}

TEST_F(JitterTest, TooOldPacketsAreCountedAndKept) {
  // A playout delay of 1000 keeps the three slots in the ring while the maximum age of 120 is put
  // to the test.
  ASSERT_EQ(MFW_JitterCreate(&jb_, 1, 20, 120, 1000, 1000), 0);
  MFW_JitterInsert(jb_, 0, Packet(100), 0);
  MFW_JitterInsert(jb_, 0, Packet(200), 50);
  MFW_JitterInsert(jb_, 0, Packet(300), 120);
  // Belongs in the first slot, but the search stops at the slot of 200: the one before it is
  // 150 ms old at arrival, above the 120 ms maximum age.
  ASSERT_EQ(MFW_JitterInsert(jb_, 0, Packet(150), 150), 0);
  uint32_t late = 0, too_old = 0;
  MFW_JitterStats(jb_, &late, &too_old);
  // The same packet raises both counters: too old is counted in addition to late, not instead of
  // it.
  EXPECT_EQ(late, 1u);
  EXPECT_EQ(too_old, 1u);
  EXPECT_EQ(PopChain(0, 1001), (std::vector<uint32_t>{100}));
  EXPECT_EQ(PopChain(0, 1051), (std::vector<uint32_t>{150, 200})) << "kept, first of its slot";
  EXPECT_EQ(PopChain(0, 1121), (std::vector<uint32_t>{300}));
}

TEST_F(JitterTest, FullRingRefusesAndPopSignalsTheWriter) {
  MFW_Scheduler* s = nullptr;
  ASSERT_EQ(MFW_SchedulerCreate(&s), 0);
  static int woken;
  woken = 0;
  MFW_Task* task = nullptr;
  MFW_TaskCreate(&task, 4, [](void*, uint8_t) { ++woken; }, nullptr, nullptr);
  MFW_EventHandle ready = nullptr;
  MFW_TaskGetEvent(task, 1, &ready);
  // The task has to be waiting for event 1 before a pop can wake it.
  MFW_TaskWaitEvents(task, 1);

  ASSERT_EQ(MFW_JitterCreate(&jb_, 2, 20, 1000, 100, 20), 0);  // 4 slots a stream
  MFW_JitterSetReadyEvent(jb_, ready);
  // Arrivals at 0, 20, 40 and 60 open a slot each, because a packet 20 ms after a slot's start no
  // longer belongs to it.
  for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(MFW_JitterInsert(jb_, 1, Packet(i), i * 20), 0);
  // At 65 a packet would still join the slot begun at 60; at 80 it would need a fifth slot, which
  // the ring does not have.
  EXPECT_EQ(MFW_JitterIsFull(jb_, 1, 65), 0) << "the newest slot is still open";
  EXPECT_EQ(MFW_JitterIsFull(jb_, 1, 80), -1);
  MFW_MediaBuffer* refused = Packet(4);
  EXPECT_EQ(MFW_JitterInsert(jb_, 1, refused, 80), -9);
  MFW_PoolRelease(refused);
  EXPECT_EQ(MFW_JitterIsFull(jb_, 0, 80), 0) << "the other stream is empty";
  // The pop frees the slot begun at 0 and signals the ready event. The handler runs only once the
  // scheduler does, and the freed slot then takes the insert at 90.
  EXPECT_EQ(PopChain(1, 101), (std::vector<uint32_t>{0}));
  MFW_SchedulerRunPending(s);
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(MFW_JitterInsert(jb_, 1, Packet(5), 90), 0);
  // Empties both streams while the scheduler behind the ready event still exists; the buffer
  // itself is destroyed later, in TearDown.
  MFW_JitterFlush(jb_, kMfwJitterAllStreams);
  MFW_SchedulerDestroy(s);
}

TEST_F(JitterTest, TimestampWrap) {
  ASSERT_EQ(MFW_JitterCreate(&jb_, 1, 20, 1000, 100, 100), 0);
  MFW_JitterSetWrap(jb_, 65536);
  // The difference is folded into the range around 0: 1 - 65535 = -65534, and adding the wrap of
  // 65536 gives 2.
  EXPECT_EQ(MFW_JitterDiff(jb_, 1, 65535), 2);
  EXPECT_EQ(MFW_JitterDiff(jb_, 65535, 1), -2);
  EXPECT_EQ(MFW_JitterDiff(jb_, 5, 5), 0);
  // Across the wrap 65534, 65535, 0 and 2 are ascending, so 0 is not late after 65535.
  for (uint32_t order : {65534u, 65535u, 0u, 2u, 1u}) MFW_JitterInsert(jb_, 0, Packet(order), 0);
  uint32_t late = 0, too_old = 0;
  MFW_JitterStats(jb_, &late, &too_old);
  EXPECT_EQ(late, 1u) << "only 1 after 2";
  EXPECT_EQ(PopChain(0, 101), (std::vector<uint32_t>{65534, 65535, 0, 1, 2}));
  MFW_JitterSetWrap(jb_, 0);
  EXPECT_EQ(MFW_JitterDiff(jb_, 0, 0xFFFFFFFF), 1) << "plain signed differences wrap at 2^32";
}

TEST_F(JitterTest, DelayRule) {
  // The new delay has to lie above 50 and below the maximum, both exclusive. The accepted steps go
  // 60, 200, 189, 89 and 4999; a refused step leaves the delay as it was.
  ASSERT_EQ(MFW_JitterCreate(&jb_, 1, 20, 1000, 60, 5000), 0);
  EXPECT_EQ(MFW_JitterAdjustDelay(jb_, -10), -1) << "50 is not above 50";
  EXPECT_EQ(jb_->playout_delay, 60u);
  EXPECT_EQ(MFW_JitterAdjustDelay(jb_, 140), 0);
  EXPECT_EQ(MFW_JitterAdjustDelay(jb_, -11), 0) << "a decrease of 11 ms, as the network source asks";
  EXPECT_EQ(jb_->playout_delay, 189u);
  EXPECT_EQ(MFW_JitterAdjustDelay(jb_, -100), 0);
  EXPECT_EQ(jb_->playout_delay, 89u);
  EXPECT_EQ(MFW_JitterAdjustDelay(jb_, 5000 - 89), -1) << "not below the maximum";
  EXPECT_EQ(MFW_JitterAdjustDelay(jb_, 4999 - 89), 0);
  // The largest negative step must be refused, not wrap round into a large delay.
  EXPECT_EQ(MFW_JitterAdjustDelay(jb_, INT32_MIN), -1);
}

TEST_F(JitterTest, BadPacketsAndFlush) {
  ASSERT_EQ(MFW_JitterCreate(&jb_, 2, 20, 1000, 100, 100), 0);
  // These flags do not make up a whole packet, so the insert is refused and the block stays with
  // the test.
  MFW_MediaBuffer* bare = Packet(1, kMfwBufferBase | kMfwBufferLink);
  EXPECT_EQ(MFW_JitterInsert(jb_, 0, bare, 0), -1);
  EXPECT_EQ(MFW_JitterInsert(jb_, 0, nullptr, 0), -1);
  MFW_MediaBuffer* stray = Packet(1);
  EXPECT_EQ(MFW_JitterInsert(jb_, 2, stray, 0), -1) << "no such stream";
  MFW_PoolRelease(stray);
  MFW_PoolRelease(bare);
  // Even orders go to stream 0 and odd ones to stream 1, where they arrive at 7, 21, 35, 49 and
  // 63. Slots there begin at 7, 35 and 63; the last one, with order 9, stays in the buffer for
  // TearDown to release.
  for (uint32_t i = 0; i < 10; ++i) MFW_JitterInsert(jb_, i % 2, Packet(i), i * 7);
  ASSERT_EQ(MFW_JitterFlush(jb_, 0), 0);
  EXPECT_EQ(PopChain(0, 10000, -10), std::vector<uint32_t>{});
  EXPECT_EQ(PopChain(1, 10000), (std::vector<uint32_t>{1, 3})) << "arrived 7 and 21";
  EXPECT_EQ(PopChain(1, 10000), (std::vector<uint32_t>{5, 7})) << "arrived 35 and 49";
}

TEST_F(JitterTest, RandomArrivalsComeOutOnceAndSorted) {
  ASSERT_EQ(MFW_JitterCreate(&jb_, 1, 20, 300, 100, 1000), 0);
  MFW_JitterSetWrap(jb_, 65536);
  // The fixed seed makes each run the same, so a failure can be repeated.
  std::mt19937 random(11);
  std::multiset<uint32_t> in, out;
  // Starting at 65000, the sequence passes the 16-bit wrap after 536 increments, well within the
  // 3000 steps.
  uint32_t now = 0, seq = 65000;
  for (int step = 0; step < 3000; ++step) {
    now += random() % 15;
    const int what = random() % 10;
    // Six of ten draws insert. The others pop, and so does an insert draw that finds the pool
    // empty, which keeps the run from getting stuck.
    if (what < 6 && MFW_PoolFreeCount(pool_) > 0) {
      uint32_t order = seq;
      if (what == 0) {
        // Late and jumping orders leave seq alone, so the regular sequence goes on behind them
        // without a gap.
        order = seq - random() % 40;  // late
      } else if (what == 1) {
        order = seq + random() % 1000;  // jump
      } else {
        ++seq;
      }
      order &= 0xFFFF;
      MFW_MediaBuffer* p = Packet(order);
      if (MFW_JitterInsert(jb_, 0, p, now) == 0) {
        // Only accepted orders are noted. Multisets are needed because a late or jumping order can
        // repeat one already used.
        in.insert(order);
      } else {
        MFW_PoolRelease(p);
      }
    } else {
      MFW_MediaBuffer* first = nullptr;
      if (MFW_JitterPop(jb_, 0, &first, now) == 0) {
        for (MFW_MediaBuffer* p = first; p;) {
          if (p->link) {
            // The comparison has to go through MFW_JitterDiff, since after a wrap 0 rightly
            // follows 65535. The second link must point back to the packet before.
            ASSERT_GE(MFW_JitterDiff(jb_, p->link->order, p->order), 0);
            ASSERT_EQ(p->link->link2, p);
          }
          out.insert(p->order);
          MFW_MediaBuffer* next = p->link;
          MFW_PoolRelease(p);
          p = next;
        }
      }
    }
  }
  MFW_MediaBuffer* first = nullptr;
  // Each pop moves the time on by 1000, far past the playout delay of 100, so slots come out one
  // after another until the buffer is empty.
  while (MFW_JitterPop(jb_, 0, &first, now += 1000) == 0) {
    for (MFW_MediaBuffer* p = first; p;) {
      out.insert(p->order);
      MFW_MediaBuffer* next = p->link;
      MFW_PoolRelease(p);
      p = next;
    }
  }
  EXPECT_EQ(in, out);
  // Guards against a run in which nearly everything was refused and two small sets matched.
  EXPECT_GT(in.size(), 1000u);
}

// A queue under test with one task that waits for both events, mask 3. The queue is deleted before
// the scheduler, whose events it may still hold.
class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MFW_SchedulerCreate(&s_), 0);
    MFW_TaskCreate(&task_, 4, OnEvent, nullptr, this);
    MFW_TaskGetEvent(task_, 1, &slot_);
    MFW_TaskGetEvent(task_, 2, &writer_);
    MFW_TaskWaitEvents(task_, 3);
  }
  void TearDown() override {
    if (q_) MFW_QueueDelete(q_);
    MFW_SchedulerDestroy(s_);
  }
  static void OnEvent(void* context, uint8_t events) {
    auto* t = static_cast<QueueTest*>(context);
    t->events_.push_back(events);
    // Waiting is asked for again in the handler, so that a later Run in the same test sees new
    // events.
    MFW_TaskWaitEvents(t->task_, 3);
  }
  // Returns only the events delivered by this run; what earlier runs delivered is cleared first.
  std::vector<uint8_t> Run() {
    events_.clear();
    MFW_SchedulerRunPending(s_);
    return events_;
  }
  MFW_Scheduler* s_ = nullptr;
  MFW_Task* task_ = nullptr;
  MFW_EventHandle slot_ = nullptr;
  MFW_EventHandle writer_ = nullptr;
  MFW_Queue* q_ = nullptr;
  std::vector<uint8_t> events_;
};

TEST_F(QueueTest, ReaderParksAndTheNextPutHandsOver) {
  ASSERT_EQ(MFW_QueueCreate(&q_, 4, 4, nullptr), 0);
  uint32_t got = 0;
  EXPECT_EQ(MFW_QueueGet(q_, &got, nullptr), -10);
  // With a slot the reader parks and gets 4, and the queue keeps the address of got, which must
  // stay valid until the next put writes to it. There is room for one parked reader; a second gets
  // -12.
  EXPECT_EQ(MFW_QueueGet(q_, &got, slot_), 4);
  uint32_t other = 0;
  EXPECT_EQ(MFW_QueueGet(q_, &other, slot_), -12);
  const uint32_t v = 42;
  ASSERT_EQ(MFW_QueuePut(q_, &v, nullptr), 0);
  EXPECT_EQ(got, 42u);
  EXPECT_EQ(MFW_QueueIsEmpty(q_), 1) << "handed straight over";
  EXPECT_EQ(Run(), std::vector<uint8_t>{1});
  EXPECT_EQ(MFW_EventStatus(slot_), 0);
}

TEST_F(QueueTest, GetWithASlotOnAFullQueueStillSignals) {
  ASSERT_EQ(MFW_QueueCreate(&q_, 4, 4, nullptr), 0);
  const uint32_t v = 7;
  MFW_QueuePut(q_, &v, nullptr);
  uint32_t got = 0;
  // One element is waiting, so the get succeeds at once, yet the slot is signalled too. A reader
  // with a slot must expect the event even after a result of 0.
  EXPECT_EQ(MFW_QueueGet(q_, &got, slot_), 0);
  EXPECT_EQ(got, 7u);
  EXPECT_EQ(Run(), std::vector<uint8_t>{1});
}

TEST_F(QueueTest, WriterParksUntilAReaderMakesRoom) {
  ASSERT_EQ(MFW_QueueCreate(&q_, 16, 4, nullptr), 0);
  for (uint32_t i = 0; i < 16; ++i) ASSERT_EQ(MFW_QueuePut(q_, &i, nullptr), 0) << i;
  const uint32_t extra = 99;
  EXPECT_EQ(MFW_QueuePut(q_, &extra, nullptr), -9) << "the seventeenth without a slot";
  // The writer parks with its element held aside. A second parked writer is refused with -12, as
  // with readers.
  EXPECT_EQ(MFW_QueuePut(q_, &extra, writer_), 4);
  EXPECT_EQ(MFW_QueuePut(q_, &extra, writer_), -12);
  EXPECT_EQ(q_->free_count, 0);
  uint32_t got = 0;
  // The get takes element 0 and moves the parked 99 into the room it left. The free count
  // therefore stays 0 while the writer is woken with event 2.
  ASSERT_EQ(MFW_QueueGet(q_, &got, nullptr), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(q_->free_count, 0) << "the parked element moved in";
  EXPECT_EQ(Run(), std::vector<uint8_t>{2});
  for (uint32_t i = 1; i < 16; ++i) {
    ASSERT_EQ(MFW_QueueGet(q_, &got, nullptr), 0);
    EXPECT_EQ(got, i);
  }
  ASSERT_EQ(MFW_QueueGet(q_, &got, nullptr), 0);
  EXPECT_EQ(got, 99u) << "the parked element comes last";
}

TEST_F(QueueTest, StrideAndStorage) {
  ASSERT_EQ(MFW_QueueCreate(&q_, 5, 6, nullptr), 0);
  // Elements of 6 bytes are laid out 8 apart, so five of them take 40 bytes of storage.
  EXPECT_EQ(q_->stride, 8);
  EXPECT_EQ(q_->end - q_->start, 5 * 8);
  const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
  // Seven rounds on five places carry the read and write positions past the end of the storage and
  // back to its start.
  for (int i = 0; i < 7; ++i) {
    uint8_t got[6] = {};
    ASSERT_EQ(MFW_QueuePut(q_, six, nullptr), 0);
    ASSERT_EQ(MFW_QueueGet(q_, got, nullptr), 0);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 6), std::vector<uint8_t>(six, six + 6));
  }
  MFW_Queue* bad = nullptr;
  EXPECT_EQ(MFW_QueueCreate(&bad, 0, 4, nullptr), -9);
  EXPECT_EQ(MFW_QueueCreate(&bad, 4, 0, nullptr), -9);
  EXPECT_EQ(MFW_QueueCreate(nullptr, 4, 4, nullptr), -9);
  EXPECT_EQ(MFW_QueueDelete(nullptr), -9);
  EXPECT_EQ(MFW_QueueFlush(nullptr), -9);
}

// The release callback gets only the element, so the test's list has to be reached through a
// global.
std::vector<uint32_t>* g_released = nullptr;

TEST_F(QueueTest, FlushReleasesOldestFirstAndWakesAReaderWithOne) {
  std::vector<uint32_t> released;
  g_released = &released;
  ASSERT_EQ(MFW_QueueCreate(&q_, 3, 4, [](const void* e) {
              g_released->push_back(*static_cast<const uint32_t*>(e));
            }), 0);
  for (uint32_t i : {10u, 11u, 12u}) MFW_QueuePut(q_, &i, nullptr);
  const uint32_t parked = 13;
  EXPECT_EQ(MFW_QueuePut(q_, &parked, writer_), 4);
  ASSERT_EQ(MFW_QueueFlush(q_), 0);
  // The parked writer's element is released before the queued ones, which then follow from oldest
  // to newest.
  EXPECT_EQ(released, (std::vector<uint32_t>{13, 10, 11, 12}));
  EXPECT_EQ(MFW_QueueIsEmpty(q_), 1);
  Run();

  uint32_t got = 0xAAAA;
  EXPECT_EQ(MFW_QueueGet(q_, &got, slot_), 4);
  ASSERT_EQ(MFW_QueueFlush(q_), 0);
  EXPECT_EQ(got, 0xAAAAu) << "nothing written through the reader's destination";
  EXPECT_EQ(Run(), std::vector<uint8_t>{1});
  // A flush wakes the reader with status 1, a hand-over with status 0. The reader has to look at
  // the status before it uses its destination.
  EXPECT_EQ(MFW_EventStatus(slot_), 1);
}

}  // namespace
