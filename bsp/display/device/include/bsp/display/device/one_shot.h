// A one-shot multimedia timer whose callback never outlives its owner: after Cancel() returns, no
// callback of an earlier Arm() runs or is running. The timer may be armed again afterwards.
//
// Threads: Arm and Cancel from any thread; the callback runs on the multimedia timer thread, one
// at a time. Cancel must not be called from the callback or with a lock the callback takes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/kernel/mmsystem.h"

namespace display {

class OneShot {
 public:
  using Starter = std::function<MMRESULT(UINT delay_ms, UINT resolution_ms, LPTIMECALLBACK callback, DWORD_PTR user)>;

  // `start` stands for timeSetEvent (one-shot) when empty.
  explicit OneShot(std::function<void()> fire, Starter start = {});
  ~OneShot();
  OneShot(const OneShot&) = delete;
  OneShot& operator=(const OneShot&) = delete;

  // False when the timer could not be started.
  bool Arm(UINT delay_ms, UINT resolution_ms);
  void Cancel();

 private:
  struct Core;
  struct Token {
    std::shared_ptr<Core> core;
    uint64_t generation;
  };
  struct Core {
    std::mutex fire_mutex;  // held while the callback runs
    std::function<void()> fire;
    std::mutex map_mutex;
    uint64_t generation = 0;  // under both mutexes
    std::map<UINT, Token*> armed;
  };
  static void Proc(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR);

  std::shared_ptr<Core> core_;
  Starter start_;
};

}  // namespace display
