// Buffers: the growth rule, kept contents, append, resize, free and the element limits.
#include <gtest/gtest.h>

#include <cstring>

#include "wlan/supplicant/kgl/buffer.h"
#include "wlan/supplicant/kgl/exception.h"

namespace {

// An empty buffer gets exactly what is asked for; otherwise the capacity doubles until it
// suffices, so 5 grows through 10 to 20 for a request of 12.
TEST(KglBuffer, WideGrowthRule) {
  kglWideBuffer empty;
  empty.Reserve(12);
  EXPECT_EQ(empty.capacity, 12u);
  EXPECT_EQ(empty.size, 0u);

  kglWideBuffer five;
  five.Reserve(5);
  std::memcpy(five.data.get(), u"abcde", 10);
  // The text was written directly into data, so size must be set by hand; Reserve would otherwise
  // not know what to keep.
  five.size = 5;
  five.Reserve(12);
  EXPECT_EQ(five.capacity, 20u);
  EXPECT_EQ(five.size, 5u);
  EXPECT_EQ(std::u16string(five.data.get(), 5), u"abcde");
  const char16_t* before = five.data.get();
  five.Reserve(20);  // already enough: nothing happens
  EXPECT_EQ(five.data.get(), before);
  EXPECT_EQ(five.capacity, 20u);
}

TEST(KglBuffer, ByteAssignAppendAndFree) {
  kglByteBuffer b;
  const uint8_t abc[] = {'a', 'b', 'c'};
  b.Assign(abc, 3);
  EXPECT_EQ(b.size, 3u);
  EXPECT_EQ(b.capacity, 3u);
  uint8_t* at = b.Append(abc, 2);
  EXPECT_EQ(at, b.data.get() + 3);
  EXPECT_EQ(b.size, 5u);
  // Five elements are needed, and doubling 3 once gives 6.
  EXPECT_EQ(b.capacity, 6u);
  EXPECT_EQ(std::memcmp(b.data.get(), "abcab", 5), 0);
  // Appending nothing accepts a null source and returns the current end.
  EXPECT_EQ(b.Append(nullptr, 0), b.data.get() + 5);
  b.Assign(nullptr, 0);
  EXPECT_EQ(b.size, 0u);
  b.Free();
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.size, 0u);
  EXPECT_EQ(b.capacity, 0u);
  // Appending one byte at a time doubles the capacity.
  for (int i = 0; i < 100; ++i) b.Append(abc, 1);
  EXPECT_EQ(b.size, 100u);
  // Counting restarts from capacity 0 after Free, and 128 is the first power of two that holds
  // 100.
  EXPECT_EQ(b.capacity, 128u);
}

// Growing fills the new elements with the given value, and shrinking keeps the capacity.
TEST(KglBuffer, PtrResize) {
  kglPtrBuffer p;
  p.Resize(3, 7);
  ASSERT_EQ(p.size, 3u);
  EXPECT_EQ(p.data[0], 7u);
  EXPECT_EQ(p.data[2], 7u);
  p.data[1] = 9;
  p.Resize(1, 0);
  EXPECT_EQ(p.size, 1u);
  EXPECT_EQ(p.capacity, 3u);
  p.Resize(4, 0);
  EXPECT_EQ(p.size, 4u);
  EXPECT_EQ(p.capacity, 6u);
  EXPECT_EQ(p.data[0], 7u);
  // The 9 stored here before the shrink must not reappear: elements beyond the old size are filled
  // anew.
  EXPECT_EQ(p.data[1], 0u);
  EXPECT_EQ(p.data[3], 0u);
}

// The checks after each throw matter as much as the throw: a refused request must leave size,
// capacity and contents alone.
TEST(KglBuffer, RequestsAboveTheLimitRaiseAndKeepTheBuffer) {
  kglWideBuffer w;
  const char16_t x[] = {u'x'};
  w.Assign(x, 1);
  EXPECT_THROW(w.Reserve(0x80000000u), kglOutOfMemoryException);
  EXPECT_EQ(w.size, 1u);
  EXPECT_EQ(w.capacity, 1u);
  EXPECT_EQ(w.data[0], u'x');

  kglPtrBuffer p;
  EXPECT_THROW(p.Reserve(0x40000000u), kglOutOfMemoryException);
  EXPECT_THROW(p.Resize(0xFFFFFFFFu, 0), kglOutOfMemoryException);
  EXPECT_EQ(p.capacity, 0u);

  kglByteBuffer b;
  // In 32 bits 2 + 0xFFFFFFFF leaves 1, which would seem to fit the capacity of 2, so the sum has
  // to be checked before it is used.
  b.Assign(reinterpret_cast<const uint8_t*>("ab"), 2);
  // size + length would wrap 32 bits.
  EXPECT_THROW(b.Append(reinterpret_cast<const uint8_t*>("c"), 0xFFFFFFFFu), kglOutOfMemoryException);
  EXPECT_EQ(b.size, 2u);
  EXPECT_THROW(b.Reserve(0xFFFFFFFFu), kglOutOfMemoryException);
  EXPECT_EQ(b.capacity, 2u);
}

}  // namespace
