/*
 * Checks the rules that users of the list, handle table, buffers and checksum test rely on. The
 * cases aim at the edges: removal during a walk, stale handles after a slot is reused, full
 * tables, lengths that overflow, and memory outside a caller's range. Each test builds its own
 * objects, so the order in which they run does not matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gps/fixmux/caller_buffer.h"
#include "gps/fixmux/grow_buffer.h"
#include "gps/fixmux/handle_table.h"
#include "gps/fixmux/nmea_checksum.h"
#include "gps/fixmux/ptr_list.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace gps::fixmux {
namespace {

TEST(PtrListTest, PushRemoveAndDestructorKeepTheListWhole) {
  std::vector<int> destroyed;
  PtrList<int> list([&](int& v) { destroyed.push_back(v); });
  int* two = list.PushBack(2);
  list.PushFront(1);
  int* three = list.PushBack(3);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(list.Size(), 3u);
  EXPECT_EQ(*list.Front(), 1);

  EXPECT_TRUE(list.Remove(three));  // the tail: a later push must still land at the end
  // A second removal of the same pointer reports false and must not run the destroy callback
  // again; the single 3 in destroyed confirms it.
  EXPECT_FALSE(list.Remove(three));
  list.PushBack(4);
  std::vector<int> seen;
  list.ForEach([&](int& v) { seen.push_back(v); });
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(destroyed, (std::vector<int>{3}));

  // A walk may remove the element it is at.
  list.ForEach([&](int& v) {
    if (v == 2) list.Remove(&v);
  });
  EXPECT_EQ(list.RemoveIf([](const int& v) { return v == 4; }), 1u);
  EXPECT_EQ(*list.Front(), 1);
  EXPECT_EQ(list.Size(), 1u);
  list.Clear();
  EXPECT_TRUE(list.Empty());
  // One entry for each way out, in order: 3 by Remove, 2 during the walk, 4 by RemoveIf and 1 by
  // Clear.
  EXPECT_EQ(destroyed, (std::vector<int>{3, 2, 4, 1}));
  // Clear also gives back the node chunks, not just the elements.
  EXPECT_EQ(list.PoolChunks(), 0u);
}

TEST(PtrListTest, NodesComeFromChunksOfTwenty) {
  PtrList<int> list;
  for (int i = 0; i < 20; ++i) list.PushBack(i);
  EXPECT_EQ(list.PoolChunks(), 1u);
  // Values 0 to 19 fill the first chunk, so the 21st element needs a second.
  list.PushBack(20);
  EXPECT_EQ(list.PoolChunks(), 2u);
  // Freed nodes are reused before a new chunk is taken.
  list.RemoveIf([](const int& v) { return v < 10; });
  for (int i = 0; i < 10; ++i) list.PushBack(100 + i);
  EXPECT_EQ(list.PoolChunks(), 2u);
  // 21 elements less the 10 removed plus the 10 added.
  EXPECT_EQ(list.Size(), 21u);
}

TEST(HandleTableTest, FreedHandleNeverMatchesAgainEvenAfterReuse) {
  HandleTable table;
  int a = 0, b = 0;
  const uint32_t first = table.Allocate(reinterpret_cast<uintptr_t>(&a));
  ASSERT_NE(first, 0u);
  // The low 16 bits hold the slot index, here 0, and the high 16 bits a generation. The generation
  // is never 0, which keeps the handle of slot 0 distinct from the failure value.
  EXPECT_EQ(first & 0xFFFF, 0u);
  EXPECT_EQ(table.Lookup(first), reinterpret_cast<uintptr_t>(&a));
  EXPECT_EQ(table.Release(first), reinterpret_cast<uintptr_t>(&a));
  EXPECT_EQ(table.Lookup(first), 0u);
  EXPECT_EQ(table.Release(first), 0u);

  const uint32_t reused = table.Allocate(reinterpret_cast<uintptr_t>(&b));
  EXPECT_EQ(reused & 0xFFFF, first & 0xFFFF);  // the most recently freed slot
  // Same slot, new generation: this difference is what makes the old handle fail.
  EXPECT_NE(reused >> 16, first >> 16);
  EXPECT_EQ(table.Lookup(first), 0u);
  EXPECT_EQ(table.Lookup(reused), reinterpret_cast<uintptr_t>(&b));
  EXPECT_EQ(table.Lookup(0), 0u);
  EXPECT_EQ(table.Lookup(reused + 1), 0u);  // an index beyond the slots
  EXPECT_EQ(table.SlotCount(), 1u);
}

TEST(HandleTableTest, GenerationsWrapWithinOneTo65534) {
  HandleTable table;
  uint32_t handle = table.Allocate(1);
  // 70000 reuses of one slot exceed the 65534 generations, so the count must wrap at least once.
  // Wrapping to 0 would make the handle itself 0.
  for (int i = 0; i < 70000; ++i) {
    const uint32_t generation = handle >> 16;
    ASSERT_GE(generation, 1u);
    ASSERT_LE(generation, 65534u);
    ASSERT_EQ(table.Release(handle), 1u);
    handle = table.Allocate(1);
    ASSERT_NE(handle, 0u);
  }
  EXPECT_EQ(table.SlotCount(), 1u);
}

TEST(HandleTableTest, The65536thHandleIsRefused) {
  HandleTable table;
  std::vector<uint32_t> handles;
  for (uint32_t i = 0; i < HandleTable::kMaxSlots; ++i) {
    // Stores i + 1 because a stored 0 would look like a failed lookup.
    const uint32_t h = table.Allocate(i + 1);
    ASSERT_NE(h, 0u) << i;
    handles.push_back(h);
  }
  EXPECT_EQ(table.Allocate(7), 0u);
  // Lookups cross directories (2048 slots) and blocks (32 slots).
  EXPECT_EQ(table.Lookup(handles[2049]), 2050u);
  // Counted in order of allocation, 65534 = 31 * 2048 + 63 * 32 + 30, which is slot 30 of the last
  // block in the last directory.
  EXPECT_EQ(table.Lookup(handles[65534]), 65535u);
  // One release makes room for exactly the kind of request that was refused above.
  table.Release(handles[100]);
  EXPECT_NE(table.Allocate(7), 0u);
}

TEST(GrowBufferTest, GrowsByTheStepOrTheRequest) {
  GrowBuffer buffer(1024);
  ASSERT_TRUE(buffer.Append("x", 1));
  EXPECT_EQ(buffer.Capacity(), 1024u);
  EXPECT_EQ(buffer.Used(), 1u);
  std::string big(3000, 'y');
  ASSERT_TRUE(buffer.Append(big.data(), 3000));
  // The 3001 bytes needed exceed the step of 1024, so the capacity grows by 3001, giving 4025.
  EXPECT_EQ(buffer.Capacity(), 1024u + 3001u);
  EXPECT_EQ(buffer.Used(), 3001u);
  EXPECT_EQ(buffer.Data()[0], 'x');
  EXPECT_EQ(buffer.Data()[3000], 'y');
  // 3001 + 0xFFFFFFFF wraps to 3000 in 32 bits, which would seem to fit. The request must be
  // refused before any copy, since the source has only a few bytes.
  EXPECT_FALSE(buffer.Append("z", 0xFFFFFFFF));
  buffer.Clear();
  EXPECT_EQ(buffer.Used(), 0u);
  // Clear keeps the memory for reuse; Release frees it.
  EXPECT_EQ(buffer.Capacity(), 4025u);
  buffer.Release();
  EXPECT_EQ(buffer.Capacity(), 0u);
  EXPECT_EQ(buffer.Data(), nullptr);
}

TEST(NmeaChecksumTest, Cases) {
  struct Case {
    std::string line;
    bool ok;
    std::string text;  // up to the terminator the check wrote
  };
  // A wrong checksum fails, but a line without one passes, and so does a bare line end.
  const Case cases[] = {
      {"$GPGGA,,,,,,0,,,,,,,,*66\r\n", true, "$GPGGA,,,,,,0,,,,,,,,"},
      {"$GPGGA,,,,,,0,,,,,,,,*67\r\n", false, ""},
      {"$GPRMC,,V,,,,,,,,,,N*53\r\n", true, "$GPRMC,,V,,,,,,,,,,N"},
      {"$GPVTG,,T,,M,,N,,K*4e\r\n", true, "$GPVTG,,T,,M,,N,,K"},  // lower-case hex
      {"$GPTXT,no checksum\r\n", true, "$GPTXT,no checksum"},
      {"$*00\r\n", true, "$"},  // the XOR of no bytes is 0
      {"\r\n", true, ""},
  };
  for (const Case& c : cases) {
    // Works on a copy because the check writes a terminator into the line.
    std::string line = c.line;
    EXPECT_EQ(NmeaChecksumOk(line.data(), line.size()), c.ok) << c.line;
    if (c.ok) {
      // c_str() stops at that terminator, so the comparison shows where it was written.
      EXPECT_EQ(std::string(line.c_str()), c.text) << c.line;
    }
  }
  char one[] = "x";
  // One byte is too short to pass, while the two bytes of the bare line end above are enough.
  EXPECT_FALSE(NmeaChecksumOk(one, 1));
  EXPECT_FALSE(NmeaChecksumOk(nullptr, 10));
}

TEST(CallerBufferTest, KeepsOnlyRecordsOfEightBytesAndChecksCallerMemory) {
  uint8_t record[12] = {};
  {
    CallerBuffer whole(record, sizeof record, 1);
    EXPECT_EQ(whole.Data(), record);
    CallerBuffer small(record, 7, 1);
    EXPECT_EQ(small.Data(), nullptr);
    // The refused buffer counts as live too: the count follows the objects, not whether they hold
    // data.
    EXPECT_EQ(CallerBuffer::LiveOnThisThread(), 2u);
  }
  EXPECT_EQ(CallerBuffer::LiveOnThisThread(), 0u);
  uint8_t other[12] = {};
  // A caller of another process: only its own memory maps.
  platform::devices::ClientCallScope scope(GetCurrentProcessId() + 1, false, {{record, sizeof record}});
  CallerBuffer inside(record, sizeof record, GetCurrentProcessId() + 1);
  EXPECT_EQ(inside.Data(), record);
  CallerBuffer outside(other, sizeof other, GetCurrentProcessId() + 1);
  EXPECT_EQ(outside.Data(), nullptr);
  // One byte past the range refuses the whole buffer instead of shortening it.
  CallerBuffer overrun(record, sizeof record + 1, GetCurrentProcessId() + 1);
  EXPECT_EQ(overrun.Data(), nullptr);
}

}  // namespace
}  // namespace gps::fixmux
