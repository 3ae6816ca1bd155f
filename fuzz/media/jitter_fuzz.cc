// The jitter buffer under arbitrary sequences of insert, pop, adjust, full checks and flushes,
// with any sequence numbers, arrival steps (wraps included) and both timestamp modes. Every
// packet must come back to its pool exactly once, and every chain handed out must be sorted.
#include <cstdint>
#include <cstdlib>

#include "media/manager/framework/jitter.h"
#include "media/manager/framework/pool.h"

namespace {

constexpr uint32_t kPackets = 64;

void CheckChain(const MFW_JitterBuffer* jb, MFW_MediaBuffer* first) {
  for (MFW_MediaBuffer* p = first; p;) {
    MFW_MediaBuffer* next = p->link;
    if (next && (next->link2 != p || MFW_JitterDiff(jb, next->order, p->order) < 0)) std::abort();
    MFW_PoolRelease(p);
    p = next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  MFW_Pool* pool = nullptr;
  if (MFW_PoolCreate(&pool, kPackets, sizeof(MFW_MediaBuffer), nullptr, nullptr, nullptr) != 0) return 0;
  MFW_PoolFormat(pool);
  MFW_JitterBuffer* jb = nullptr;
  const uint32_t slot = data[0] % 40;
  const uint32_t max_delay = 20 + data[1] * 4;
  if (MFW_JitterCreate(&jb, 2, slot, data[2] * 4, 60 + data[2], max_delay) != 0) {
    MFW_PoolDestroy(pool);
    return 0;
  }
  if (data[3] & 1) MFW_JitterSetWrap(jb, data[3] & 2 ? 65536 : 1u << 31);
  uint32_t now = data[3] & 4 ? 0xFFFFFF00u : 0;  // near the tick count's wrap
  for (size_t i = 4; i + 4 <= size; i += 4) {
    const uint8_t op = data[i], a = data[i + 1], b = data[i + 2], c = data[i + 3];
    const uint16_t stream = a & 1;
    now += a >> 2;
    switch (op % 5) {
      case 0: {
        void* block = nullptr;
        if (MFW_PoolAlloc(pool, &block, nullptr) != 0) break;
        auto* p = static_cast<MFW_MediaBuffer*>(block);
        p->flags = c & 0x80 ? kMfwBufferBase : kMfwBufferPacket;
        p->order = static_cast<uint32_t>(b | c << 8) * (c & 0x40 ? 0x10001u : 1u);
        if (MFW_JitterInsert(jb, stream, p, now) != 0) MFW_PoolRelease(p);
        break;
      }
      case 1: {
        MFW_MediaBuffer* first = nullptr;
        if (MFW_JitterPop(jb, stream, &first, now + b * 8) == 0) CheckChain(jb, first);
        break;
      }
      case 2:
        MFW_JitterAdjustDelay(jb, static_cast<int8_t>(b) * (c + 1));
        break;
      case 3:
        MFW_JitterIsFull(jb, stream, now);
        break;
      case 4:
        MFW_JitterFlush(jb, b & 1 ? kMfwJitterAllStreams : stream);
        break;
    }
  }
  MFW_JitterDestroy(jb);
  if (MFW_PoolFreeCount(pool) != static_cast<int>(kPackets)) std::abort();
  MFW_PoolDestroy(pool);
  return 0;
}
