// Feeds records of any size to the service's queue reader. Each record is one length byte
// (0 to 255 gives 0 to 300 bytes) and that many bytes; the reader must hand exactly the
// 268-byte records to its callback, in order, skip every other one and keep reading.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "ims/runtime/shell/ipc.h"
#include "platform/testing/testing.h"

namespace {

using namespace ims::shell;

struct Seen {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<uint32_t, uint32_t>> records;
};

int OnRecord(void* owner, uint32_t id, uint32_t param) {
  auto* seen = static_cast<Seen*>(owner);
  std::lock_guard lock(seen->mutex);
  seen->records.emplace_back(id, param);
  seen->cv.notify_all();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::testing::TestDevice device;
  static Seen seen;
  static IPCHandler reader;
  static HANDLE writer = [] {
    reader.SetCallback(&seen, &OnRecord);
    MSGQUEUEOPTIONS options = QueueOptions(false);
    return CreateMsgQueue(reinterpret_cast<LPCWSTR>(kImsQueueName), &options);
  }();
  {
    std::lock_guard lock(seen.mutex);
    seen.records.clear();
  }
  std::vector<std::pair<uint32_t, uint32_t>> expected;
  size_t at = 0;
  while (at < size) {
    const size_t length = data[at++] * 300u / 255u;
    std::vector<uint8_t> record(length, 0);
    const size_t n = std::min(length, size - at);
    if (n) std::memcpy(record.data(), data + at, n);
    at += n;
    // Records longer than the queue's 268 bytes are refused by the queue itself.
    if (!WriteMsgQueue(writer, record.empty() ? nullptr : record.data(), static_cast<DWORD>(length), 5000, 0)) continue;
    if (length == sizeof(ovx_vxbr_mq_msg_st)) {
      ovx_vxbr_mq_msg_st m;
      std::memcpy(&m, record.data(), sizeof m);
      expected.emplace_back(m.id, m.param);
    }
  }
  ovx_vxbr_mq_msg_st end{};
  end.id = 0xE0D;
  end.param = static_cast<uint32_t>(expected.size());
  if (!WriteMsgQueue(writer, &end, sizeof end, 5000, 0)) __builtin_trap();
  expected.emplace_back(end.id, end.param);
  std::unique_lock lock(seen.mutex);
  if (!seen.cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.records.size() >= expected.size(); })) {
    __builtin_trap();
  }
  if (seen.records != expected) __builtin_trap();
  return 0;
}
