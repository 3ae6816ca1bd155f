// Feeds arbitrary answers to the shell's synchronous RIL commands. The first byte picks the
// command, the rest is the answer, delivered at once and followed by an error result for the
// same command so that no wait runs into its time-out.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "ims/runtime/shell/ril_ctrl.h"
#include "platform/testing/testing.h"

namespace {

using namespace ims::shell;

class InlineLink : public RilLink {
 public:
  bool Open(RilSink* sink) override {
    sink_ = sink;
    return true;
  }
  void Close() override {}
  int32_t DevSpecific(const void*, uint32_t) override { return Answer(); }
  int32_t GetEquipmentState() override { return Answer(); }
  int32_t GetGPRSContextList() override { return Answer(); }
  int32_t SetGPRSContextActivated(uint32_t, bool) override { return Answer(); }
  int32_t GetGPRSContextActivatedList() override { return Answer(); }
  std::atomic<int32_t> pending_{0};

 private:
  int32_t Answer() {
    const int32_t id = ++next_;
    // Issued under the command's result lock: the result thread's delivery waits for the id.
    pending_ = id;
    return id;
  }
  RilSink* sink_ = nullptr;
  int32_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::testing::TestDevice device;
  static InlineLink link;
  static RILCtrl ril(link);
  static ISIM isim(ril);
  if (size == 0) return 0;
  const uint8_t pick = data[0] % 8;
  const std::vector<uint8_t> answer(data + 1, data + size);
  // Deliver from a second thread once the command's id is stored, as the RIL's result thread.
  std::thread results([&] {
    for (int i = 0; i < 2000 && link.pending_ == 0; ++i) std::this_thread::yield();
    const int32_t id = link.pending_;
    ril.OnResult(kRilResultOk, id, answer.empty() ? nullptr : answer.data(),
                 static_cast<uint32_t>(answer.size()));
    ril.OnResult(2, id, nullptr, 0);
  });
  uint8_t record[kIsimAccessRecordSize] = {};
  AkaChallenge challenge{};
  AkaResponse response{};
  switch (pick) {
    case 0: ril.QueryISIM(record, 4); break;
    case 1: ril.ISIMEFSize(1 + data[0] / 8 % 3, record, sizeof record); break;
    case 2: ril.ISIMEF(data[0] / 8 % 3, record, sizeof record); break;
    case 3: isim.RunAKAProcedure(challenge, &response); break;
    case 4: ril.GetContextInfo(); break;
    case 5: ril.GetGPRSActivatedList(); break;
    case 6: ril.SetContextActivate(1, true); break;
    default: ril.IsFlightOffMode(); break;
  }
  results.join();
  link.pending_ = 0;
  (void)RILCtrl::GetEFSize(answer.data(), static_cast<uint32_t>(answer.size()));
  return 0;
}
