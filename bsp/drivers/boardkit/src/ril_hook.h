// MIS1:'s RIL hook: the SIM's SMS-to-e-mail gateway search (bsp::misc::SmspSearch) over the RIL
// proxy "ril.dll", loaded by name. The proxy's callbacks come on its two threads; the search's
// state is theirs, under one lock.
#pragma once

#include <memory>
#include <mutex>

#include "bsp/boardkit/misc.h"
#include "platform/kernel/types.h"
#include "platform/telephony/ril.h"

namespace bsp::misc {

class RilHook {
 public:
  RilHook() = default;
  ~RilHook();
  RilHook(const RilHook&) = delete;
  RilHook& operator=(const RilHook&) = delete;

  // The hook's thread: connects once the device manager's drivers are up (API set 22: RIL1:
  // exists only once the radio driver, loaded after MIS1:, is there); `stop` ends the wait.
  void Run(HANDLE stop);

 private:
  using InitializeFn = platform::RilHresult (*)(uint32_t, platform::RILRESULTCALLBACK, platform::RILNOTIFYCALLBACK,
                                                uint32_t, void*, platform::HRIL*);
  using DeinitializeFn = platform::RilHresult (*)(platform::HRIL);
  using SimCommandFn = platform::RilHresult (*)(platform::HRIL, uint32_t, const void*, const void*, uint32_t);

  void Hook();
  static void OnResult(uint32_t code, platform::RilHresult id, const void* data, uint32_t size, void* param);
  static void OnNotify(uint32_t code, const void* data, uint32_t size, void* param);

  std::mutex mutex_;
  HMODULE module_ = nullptr;
  platform::HRIL handle_ = nullptr;
  SimCommandFn send_ = nullptr;
  DeinitializeFn deinit_ = nullptr;
  std::unique_ptr<SmspSearch> search_;
};

}  // namespace bsp::misc
