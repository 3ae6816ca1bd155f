// Pools: exhaustion with and without a waiter, the hand-over to the waiter, a second waiter,
// reference counts, damaged blocks, hooks and formatting. Chunk ring: reservation rules, commit
// and read lengths, wrapping under a long FIFO run with the data checked, fill levels and extra
// references. Record and element rings, channels, the stuffing check.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "media/manager/framework/codes.h"
#include "media/manager/framework/pool.h"
#include "media/manager/framework/rings.h"
#include "media/manager/framework/scheduler.h"

namespace {

// Each test creates the pool it needs, while the fixture supplies a scheduler and a task whose
// event can serve as the pool's waiter. Signalling the event has no visible effect until the
// scheduler runs and calls OnEvent.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MFW_SchedulerCreate(&s_), 0);
    ASSERT_EQ(MFW_TaskCreate(&task_, 4, OnEvent, nullptr, this), 0);
    MFW_TaskGetEvent(task_, 1, &event_);
    // The task is made to wait for event bit 1, the same bit that event_ signals.
    MFW_TaskWaitEvents(task_, 1);
  }
  void TearDown() override {
    // The pool goes before the scheduler, whose task event it may still hold as a waiter. The
    // pointer stays null in a test that keeps its pool in a local variable.
    if (pool_) MFW_PoolDestroy(pool_);
    MFW_SchedulerDestroy(s_);
  }
  static void OnEvent(void* context, uint8_t events) {
    // The event mask is added up. As bit 1 is the one in use, the sum equals the number of
    // wake-ups.
    static_cast<PoolTest*>(context)->events_ += events;
  }
  MFW_Scheduler* s_ = nullptr;
  MFW_Task* task_ = nullptr;
  MFW_EventHandle event_ = nullptr;
  MFW_Pool* pool_ = nullptr;
  int events_ = 0;
};

TEST_F(PoolTest, ExhaustionWaiterHandOffAndSecondWaiter) {
  ASSERT_EQ(MFW_PoolCreate(&pool_, 2, 100, nullptr, nullptr, nullptr), 0);
  void* a = nullptr;
  void* b = nullptr;
  void* c = nullptr;
  void* d = nullptr;
  ASSERT_EQ(MFW_PoolAlloc(pool_, &a, nullptr), 0);
  ASSERT_EQ(MFW_PoolAlloc(pool_, &b, nullptr), 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(MFW_PoolFreeCount(pool_), 0);
  EXPECT_EQ(MFW_PoolAlloc(pool_, &c, nullptr), -11);
  // A result of 0 does not mean that a block was obtained. With an event given, the pool remembers
  // the address of c and fills it later, so the caller must check the pointer and keep the
  // variable alive until then.
  EXPECT_EQ(MFW_PoolAlloc(pool_, &c, event_), 0) << "the wait is registered";
  EXPECT_EQ(c, nullptr);
  // A pool holds one waiter at a time; a second one gets -12, distinct from the -11 for plain
  // exhaustion.
  EXPECT_EQ(MFW_PoolAlloc(pool_, &d, event_), -12);

  ASSERT_EQ(MFW_PoolRelease(a), 0);
  // The release itself stores the block in c, before the scheduler has run. The event merely tells
  // the waiter about it.
  EXPECT_EQ(c, a) << "handed straight to the waiter";
  EXPECT_EQ(MFW_PoolRefCount(c), 1);
  EXPECT_EQ(MFW_PoolFreeCount(pool_), 0) << "it skipped the free list";
  MFW_SchedulerRunPending(s_);
  EXPECT_EQ(events_, 1) << "the waiter's event was signalled";

  MFW_TaskWaitEvents(task_, 1);
  EXPECT_EQ(MFW_PoolAlloc(pool_, &d, event_), 0) << "the waiter was cleared";
  // After the cancellation the pool no longer holds the address of d, so the next release puts its
  // block on the free list.
  MFW_PoolCancelWait(pool_);
  ASSERT_EQ(MFW_PoolRelease(b), 0);
  EXPECT_EQ(d, nullptr) << "a cancelled wait gets nothing";
  EXPECT_EQ(MFW_PoolFreeCount(pool_), 1);
}

TEST_F(PoolTest, ImmediateAllocationSignalsTheGivenEvent) {
  ASSERT_EQ(MFW_PoolCreate(&pool_, 1, 8, nullptr, nullptr, nullptr), 0);
  void* a = nullptr;
  // The event is signalled even when a block is available at once, so a caller can do its work in
  // the event handler in both cases.
  ASSERT_EQ(MFW_PoolAlloc(pool_, &a, event_), 0);
  EXPECT_NE(a, nullptr);
  MFW_SchedulerRunPending(s_);
  EXPECT_EQ(events_, 1);
}

TEST_F(PoolTest, ReferenceCountsAndDamagedBlocks) {
  ASSERT_EQ(MFW_PoolCreate(&pool_, 3, 16, nullptr, nullptr, nullptr), 0);
  void* a = nullptr;
  ASSERT_EQ(MFW_PoolAlloc(pool_, &a, nullptr), 0);
  ASSERT_EQ(MFW_PoolAddRef(a), 0);
  EXPECT_EQ(MFW_PoolRelease(a), 0);
  EXPECT_EQ(MFW_PoolFreeCount(pool_), 2) << "one reference left";
  EXPECT_EQ(MFW_PoolRelease(a), 0);
  EXPECT_EQ(MFW_PoolFreeCount(pool_), 3);
  EXPECT_EQ(MFW_PoolRelease(a), -1) << "already free";
  EXPECT_EQ(MFW_PoolAddRef(a), -1);

  ASSERT_EQ(MFW_PoolAlloc(pool_, &a, nullptr), 0);
  // Allocation gives the first reference and the loop adds 254, which makes 255. The next one is
  // refused and does not wrap the count.
  for (int i = 1; i < 255; ++i) ASSERT_EQ(MFW_PoolAddRef(a), 0) << i;
  EXPECT_EQ(MFW_PoolAddRef(a), -1) << "255 references at most";
  EXPECT_EQ(MFW_PoolRelease(nullptr), -9);

  // Flipping one bit damages the pool's mark. The release receives just the block and still
  // notices, so it finds its way from the block back to the pool.
  pool_->magic ^= 1;
  EXPECT_EQ(MFW_PoolRelease(a), -1) << "wrong magic";
  void* b = nullptr;
  EXPECT_EQ(MFW_PoolAlloc(pool_, &b, nullptr), -1);
  // The second flip restores the mark, so that TearDown destroys an intact pool.
  pool_->magic ^= 1;
}

TEST_F(PoolTest, CreationArguments) {
  MFW_Pool* p = nullptr;
  EXPECT_EQ(MFW_PoolCreate(&p, 0, 8, nullptr, nullptr, nullptr), -9);
  EXPECT_EQ(MFW_PoolCreate(&p, 8, 0, nullptr, nullptr, nullptr), -9);
  EXPECT_EQ(MFW_PoolCreate(nullptr, 8, 8, nullptr, nullptr, nullptr), -9);
  // 4096 blocks of 8192 bytes come to 32 MiB. The arguments are valid on their own, so the code is
  // -2 and not the -9 of a bad argument.
  EXPECT_EQ(MFW_PoolCreate(&p, 4096, 8192, nullptr, nullptr, nullptr), -2);
  // 10 is not a multiple of 4, which makes the rounding visible in rounded_size.
  ASSERT_EQ(MFW_PoolCreate(&p, 4, 10, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(MFW_PoolTotalCount(p), 4);
  EXPECT_EQ(p->rounded_size % 4, 0u);
  MFW_PoolDestroy(p);
}

// Passed to both hooks as their context. It counts the calls and lets a test make the allocation
// hook refuse.
struct HookLog {
  int allocations = 0;
  int releases = 0;
  bool refuse = false;
};

int AllocateHook(void* context, void*) {
  auto* log = static_cast<HookLog*>(context);
  ++log->allocations;
  return log->refuse ? -1 : 0;
}

int ReleaseHook(void* context, void*) {
  ++static_cast<HookLog*>(context)->releases;
  return 0;
}

TEST_F(PoolTest, HooksAndFormat) {
  HookLog log;
  ASSERT_EQ(MFW_PoolCreate(&pool_, 2, sizeof(MFW_MediaBuffer) + 32, AllocateHook, ReleaseHook, &log), 0);
  ASSERT_EQ(MFW_PoolFormat(pool_), 0);
  // Formatting runs the allocation hook once for each of the two blocks. The release count of 1
  // further down shows that it does not run the release hook.
  EXPECT_EQ(log.allocations, 2);
  void* a = nullptr;
  ASSERT_EQ(MFW_PoolAlloc(pool_, &a, nullptr), 0);
  auto* buffer = static_cast<MFW_MediaBuffer*>(a);
  EXPECT_EQ(buffer->flags, kMfwBufferBase);
  // The payload follows the buffer header within the same block, which is why the block size is
  // the header plus 32.
  EXPECT_EQ(buffer->data, reinterpret_cast<uint8_t*>(buffer + 1));
  EXPECT_EQ(buffer->length, 0u);
  MFW_PoolRelease(a);
  EXPECT_EQ(log.releases, 1);

  log.refuse = true;
  void* b = nullptr;
  // A refusal by the hook looks like exhaustion to the caller, although blocks are free. The block
  // goes back, so the free count stays at 2.
  EXPECT_EQ(MFW_PoolAlloc(pool_, &b, nullptr), -11) << "the hook refused";
  EXPECT_EQ(MFW_PoolFreeCount(pool_), 2);
}

TEST(ChunkRingTest, ReservationRulesAndLengths) {
  MFW_ChunkRing* ring = nullptr;
  // A chunk also needs its 12-byte header, so a ring of 64 bytes cannot hold one chunk of 64.
  EXPECT_EQ(MFW_ChunkRingCreate(&ring, 64, 64), -1);
  ASSERT_EQ(MFW_ChunkRingCreate(&ring, 100, 64), 0);
  uint32_t size = 64;
  uint8_t* data = nullptr;
  ASSERT_EQ(MFW_ChunkRingReserve(ring, &size, &data), 0);
  uint8_t* second = nullptr;
  EXPECT_EQ(MFW_ChunkRingReserve(ring, &size, &second), -1) << "a reservation is open";
  EXPECT_EQ(MFW_ChunkRingCommit(ring, 65), -1) << "beyond the reservation";
  std::memcpy(data, "0123456789", 10);
  ASSERT_EQ(MFW_ChunkRingCommit(ring, 10), 0);
  const uint32_t* header = reinterpret_cast<const uint32_t*>(data - kMfwChunkHeader);
  // The low 24 bits hold the chunk's length with its header: 10 + 12 = 22. The commit has cut the
  // reserved 64 down to what was used. The state is in the two bits above.
  EXPECT_EQ(header[1] & 0xFFFFFF, 22u);
  EXPECT_EQ(header[1] >> 24 & 3, kMfwChunkCommitted);
  EXPECT_EQ(MFW_ChunkRingCommit(ring, 10), -1) << "nothing reserved";

  uint8_t* got = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(MFW_ChunkRingRead(ring, &got, &length), 0);
  // Reading hands out a pointer into the ring and copies nothing, so the bytes remain valid until
  // the chunk is released.
  EXPECT_EQ(got, data);
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(std::memcmp(got, "0123456789", 10), 0);
  // A chunk is delivered once, even while it is still unreleased.
  EXPECT_EQ(MFW_ChunkRingRead(ring, &got, &length), -1);

  size = 0;
  ASSERT_EQ(MFW_ChunkRingReserve(ring, &size, &second), 0);
  // The size is also an output: the caller learns here how much was really reserved.
  EXPECT_EQ(size, 64u) << "0 asks for the maximum chunk";
  EXPECT_EQ(MFW_ChunkRingCommit(ring, 0), 0) << "0 frees the reservation";
  EXPECT_EQ(MFW_ChunkRingRead(ring, &got, &length), -1);

  EXPECT_EQ(MFW_ChunkRingRelease(data), 0);
  // Releasing an already free chunk is reported and leaves the ring unchanged, so the fill level
  // below is 0.
  EXPECT_EQ(MFW_ChunkRingRelease(data), -1) << "already free";
  EXPECT_EQ(MFW_ChunkRingFill(ring), 0);
  MFW_ChunkRingDestroy(ring);
}

TEST(ChunkRingTest, FullRingRefusesAndFillLevels) {
  MFW_ChunkRing* ring = nullptr;
  ASSERT_EQ(MFW_ChunkRingCreate(&ring, 120, 28), 0);
  std::vector<uint8_t*> chunks;
  for (;;) {
    uint32_t size = 28;
    uint8_t* data = nullptr;
    // The loop fills the ring until a reservation is refused. Each chunk takes 28 + 12 = 40 bytes,
    // so 120 bytes hold exactly three.
    if (MFW_ChunkRingReserve(ring, &size, &data) != 0) break;
    ASSERT_EQ(MFW_ChunkRingCommit(ring, 28), 0);
    chunks.push_back(data);
  }
  EXPECT_EQ(chunks.size(), 3u) << "three chunks of 40 bytes";
  EXPECT_EQ(MFW_ChunkRingFill(ring), 100);
  uint8_t* got = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(MFW_ChunkRingRead(ring, &got, &length), 0);
  ASSERT_EQ(MFW_ChunkRingRelease(got), 0);
  // The free share is rounded down before the subtraction: 4000 / 120 gives 33, hence 67. With two
  // chunks free, 8000 / 120 gives 66, hence 34.
  EXPECT_EQ(MFW_ChunkRingFill(ring), 67) << "100 - 100 * 40 / 120";

  // References can be added before the chunk is read. Reading adds none, so two releases are
  // needed to free it.
  ASSERT_EQ(MFW_ChunkRingAddRef(chunks[1]), 0);
  ASSERT_EQ(MFW_ChunkRingRead(ring, &got, &length), 0);
  EXPECT_EQ(MFW_ChunkRingRelease(got), 0);
  EXPECT_EQ(MFW_ChunkRingFill(ring), 67) << "the extra reference kept it";
  EXPECT_EQ(MFW_ChunkRingRelease(got), 0);
  EXPECT_EQ(MFW_ChunkRingFill(ring), 34);
  MFW_ChunkRingDestroy(ring);
}

TEST(ChunkRingTest, LongFifoRunWrapsWithoutLosingBytes) {
  MFW_ChunkRing* ring = nullptr;
  ASSERT_EQ(MFW_ChunkRingCreate(&ring, 1000, 200), 0);
  // The fixed seed makes every run take the same steps, so a failure can be repeated.
  std::mt19937 random(7);
  std::deque<std::pair<uint8_t*, std::vector<uint8_t>>> held;
  uint32_t written = 0, released = 0, seq = 0;
  for (int step = 0; step < 20000; ++step) {
    if (random() % 2 == 0) {
      uint32_t size = 1 + random() % 200;
      uint8_t* data = nullptr;
      if (MFW_ChunkRingReserve(ring, &size, &data) == 0) {
        // The committed length may be shorter than the reservation, so the ring must cope with
        // chunks that shrink at commit.
        const uint32_t length = 1 + random() % size;
        std::vector<uint8_t> bytes(length);
        // One running counter fills all chunks, so bytes overwritten by a neighbouring chunk show
        // up in the later comparison.
        for (auto& b : bytes) b = static_cast<uint8_t>(seq++);
        std::memcpy(data, bytes.data(), length);
        ASSERT_EQ(MFW_ChunkRingCommit(ring, length), 0);
        uint8_t* got = nullptr;
        uint32_t got_length = 0;
        ASSERT_EQ(MFW_ChunkRingRead(ring, &got, &got_length), 0);
        ASSERT_EQ(got, data);
        ASSERT_EQ(got_length, length);
        held.emplace_back(got, bytes);
        ++written;
      } else {
        // A refusal is legitimate while chunks are held. With none held, even the largest chunk of
        // 212 bytes fits in 1000, so a refusal would mean that space was lost.
        ASSERT_FALSE(held.empty()) << "an empty ring always has room";
      }
    } else if (!held.empty()) {
      // The binding copies the pair, so data and bytes stay valid after pop_front.
      auto [data, bytes] = held.front();
      held.pop_front();
      ASSERT_EQ(std::memcmp(data, bytes.data(), bytes.size()), 0) << "overwritten at " << step;
      ASSERT_EQ(MFW_ChunkRingRelease(data), 0);
      ++released;
    }
    const int fill = MFW_ChunkRingFill(ring);
    ASSERT_GE(fill, 0);
    ASSERT_LE(fill, 100);
  }
  // Guards the test itself: without enough writes and releases the checks above would prove little
  // about wrapping.
  EXPECT_GT(written, 5000u);
  EXPECT_GT(released, 5000u);
  MFW_ChunkRingDestroy(ring);
}

TEST(MsgRingTest, SizesOrderAndPurge) {
  struct Row {
    uint32_t count;
    uint32_t size;
  };
  // The requested count is rounded up to a power of two: 5 becomes 8 and 9 becomes 16, while 8 and
  // 1 stay.
  for (const Row& row : {Row{5, 8}, Row{8, 8}, Row{1, 1}, Row{9, 16}}) {
    MFW_MsgRing* ring = nullptr;
    ASSERT_EQ(MFW_MsgRingCreate(&ring, row.count), 0);
    EXPECT_EQ(ring->size, row.size) << row.count;
    MFW_MsgRingDestroy(ring);
  }
  MFW_MsgRing* ring = nullptr;
  ASSERT_EQ(MFW_MsgRingCreate(&ring, 4), 0);
  for (uintptr_t i = 0; i < 4; ++i) {
    // The second word alternates between 0 and 1 and is what the purge matches. The third numbers
    // the records so that their order can be checked.
    MFW_MsgRecord r{{0, i % 2, i}};
    ASSERT_EQ(MFW_MsgRingPut(ring, &r), 0);
  }
  MFW_MsgRecord extra{};
  // All four slots are usable; no slot is kept empty to tell a full ring from an empty one.
  EXPECT_EQ(MFW_MsgRingPut(ring, &extra), -9);
  // Static, so that the lambda can reach it without a capture and still serve as a plain function
  // pointer. It is set to 0 separately because it outlives one run of the test.
  static int purged;
  purged = 0;
  // Records 1 and 3 match and pass through the callback. Records 0 and 2 remain, and the ring
  // closes the gaps.
  ASSERT_EQ(MFW_MsgRingPurge(ring, 1, [](MFW_MsgRecord*) { ++purged; }), 0);
  EXPECT_EQ(purged, 2);
  MFW_MsgRecord* r = nullptr;
  ASSERT_EQ(MFW_MsgRingPeek(ring, &r), 0);
  EXPECT_EQ(r->words[2], 0u);
  // Peeking leaves the record in place; dropping is what moves on to the next one.
  ASSERT_EQ(MFW_MsgRingDrop(ring), 0);
  ASSERT_EQ(MFW_MsgRingPeek(ring, &r), 0);
  EXPECT_EQ(r->words[2], 2u) << "the kept records stay in order";
  ASSERT_EQ(MFW_MsgRingDrop(ring), 0);
  EXPECT_EQ(MFW_MsgRingPeek(ring, &r), -10);
  EXPECT_EQ(MFW_MsgRingDrop(ring), -10);
  for (uintptr_t i = 0; i < 4; ++i) {
    MFW_MsgRecord again{{0, 0, 10 + i}};
    ASSERT_EQ(MFW_MsgRingPut(ring, &again), 0) << "room for four after the purge";
  }
  MFW_MsgRingDestroy(ring);
}

TEST(ElemRingTest, FullEmptyAndDrain) {
  static std::vector<uint32_t> drained;
  drained.clear();
  MFW_ElemRing* ring = nullptr;
  ASSERT_EQ(MFW_ElemRingCreate(&ring, 3, 4, 3, [](void* e) {
              drained.push_back(*static_cast<uint32_t*>(e));
            }), 0);
  for (uint32_t v : {1u, 2u, 3u}) ASSERT_EQ(MFW_ElemRingPut(ring, &v), 0);
  uint32_t v = 4;
  EXPECT_EQ(MFW_ElemRingPut(ring, &v), -9);
  ASSERT_EQ(MFW_ElemRingGet(ring, &v), 0);
  EXPECT_EQ(v, 1u);
  v = 4;
  // Taking 1 out and putting 4 in makes the contents pass the end of the three slots, so the drain
  // below must follow the order of arrival, not of storage.
  ASSERT_EQ(MFW_ElemRingPut(ring, &v), 0);
  ASSERT_EQ(MFW_ElemRingDrain(ring), 0);
  EXPECT_EQ(drained, (std::vector<uint32_t>{2, 3, 4}));
  EXPECT_EQ(MFW_ElemRingGet(ring, &v), -10);
  v = 5;
  // A drained ring is empty but still usable.
  ASSERT_EQ(MFW_ElemRingPut(ring, &v), 0);
  ASSERT_EQ(MFW_ElemRingGet(ring, &v), 0);
  EXPECT_EQ(v, 5u);
  MFW_ElemRingDestroy(ring);
}

TEST(ChannelTest, PostsRunOnTheLoopAndDestroyLaterFreesAfterThem) {
  MFW_Scheduler* s = nullptr;
  ASSERT_EQ(MFW_SchedulerCreate(&s), 0);
  static std::vector<uintptr_t> values;
  values.clear();
  MFW_ChannelRecord* channel = nullptr;
  ASSERT_EQ(MFW_ChannelCreate(&channel, [](void*, uintptr_t* payload, MFW_Channel*) {
              values.push_back(payload[0]);
            }, nullptr, s), 0);
  MFW_ChannelPost(channel, 7);
  MFW_ChannelPost(channel, 8);
  // The destruction is queued behind the two posts, so both are still delivered. The channel must
  // not be used after this call.
  ASSERT_EQ(MFW_ChannelDestroyLater(channel), 0);
  // Three items ran: the two posts and the deferred destruction.
  EXPECT_EQ(MFW_SchedulerRunPending(s), 3);
  EXPECT_EQ(values, (std::vector<uintptr_t>{7, 8}));
  MFW_SchedulerDestroy(s);
}

TEST(SoftTimerTest, TableSetUpAndClear) {
  MFW_SoftTimers timers{};
  ASSERT_EQ(MFW_TimersInit(&timers), 0);
  EXPECT_EQ(timers.head, -1);
  // The 16 entries are linked by index, each to the next, and -1 ends the chain. A head of -1
  // means an empty list.
  EXPECT_EQ(timers.table[15].next, -1);
  EXPECT_EQ(timers.table[3].next, 4);
  // The entry is set by hand so that clearing it has something to change.
  timers.table[2].active = 1;
  timers.table[2].countdown = 9;
  EXPECT_EQ(MFW_TimerClear(&timers, 2), 0);
  EXPECT_EQ(timers.table[2].active, 0);
  EXPECT_EQ(timers.table[2].countdown, 0u);
  // Valid indexes are 0 to 15, so 16 is the first one refused.
  EXPECT_EQ(MFW_TimerClear(&timers, 16), -9);
  EXPECT_EQ(MFW_TimersDeinit(&timers), 0);
}

TEST(StuffingTest, BitsBeforeAStartCode) {
  struct Row {
    const char* legend;
    uint8_t bytes[4];
    uint32_t position;
    int result;
    uint32_t position_after;
  };
  // Stuffing is a 0 bit followed by 1 bits up to the byte boundary. Position 5 of 0xE3 leaves 011,
  // which is accepted and moves to 8; the same position of 0xE7 leaves 111, which lacks the
  // leading 0. On a boundary the stuffing is a whole byte 0x7F or absent.
  const Row rows[] = {
      {"three bits 011 accepted", {0xE3, 0x00, 0x00, 0x01}, 5, 0, 8},
      {"three bits 111 refused", {0xE7, 0x00, 0x00, 0x01}, 5, -1, 5},
      {"one bit 0 accepted", {0x00, 0x00, 0x01, 0xB6}, 7, 0, 8},
      {"seven bits 0111111", {0x3F, 0x00, 0x00, 0x01}, 1, 0, 8},
      {"boundary, 0x7F then 0x0000 skipped", {0x7F, 0x00, 0x00, 0x01}, 0, 0, 8},
      {"boundary, no stuffing", {0x00, 0x00, 0x01, 0xB6}, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.legend);
    MFW_BitReader reader{row.bytes, row.position, 4};
    EXPECT_EQ(MFW_NextStartCode(&reader), row.result);
    // A refused check leaves the position where it was, as the second row shows with 5, so the
    // caller can still read those bits.
    EXPECT_EQ(reader.bit_position, row.position_after);
  }
}

}  // namespace
