// API messages into a running media manager: the media framework started with the streaming
// rows (the network layer's worker, the socket agent, the players' components), the MM thread
// running its loop, and each input posted to it as the module posts the engine's messages and
// handled there before the next one comes. One media manager lives across inputs, so that
// channels, sessions and their players carry state from one message to the next; a camera that
// starts lets modifies build players. Every answer must encode, as the engine window reads it.
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ims/api/codec.h"
#include "media/manager/framework/framework.h"
#include "media/manager/mediaflow/mediaflow.h"
#include "media/manager/streaming/components.h"

namespace {

void CheckRunningAnswer(void*, std::unique_ptr<ovx_api_msg_st> message) {
  ovx_encoded_msg out;
  uint32_t length = 0;
  uint16_t error = 0;
  if (message == nullptr || ovx_clib_encode_api_msg(message.get(), out, length, error) != 1) std::abort();
}

class RunningMediaManager {
 public:
  RunningMediaManager() {
    if (MFW_InitWithConfig(&engine_, MFW_StreamingConfig()) != 0) std::abort();
    mediaflow::CameraOps camera;
    camera.init = [](int) { return 0; };
    camera.deinit = [] { return 0; };
    context_ = mediaflow::mm_create_context(engine_, CheckRunningAnswer, nullptr, camera);
    if (MFW_OpenMessageChannel(engine_, &channel_, Deliver) != 0 || MFW_IOSet(channel_, Deliver, this) != 0) {
      std::abort();
    }
    main_ = std::thread([this] { MFW_MainThread(engine_); });
  }
  ~RunningMediaManager() {
    MFW_Stop(engine_);
    main_.join();
    mediaflow::mm_destroy_context(std::move(context_));
    MFW_Deinit(engine_);
  }
  RunningMediaManager(const RunningMediaManager&) = delete;
  RunningMediaManager& operator=(const RunningMediaManager&) = delete;

  // Posts one message to the MM thread and waits until it has been handled.
  void Handle(const uint8_t* data, size_t size) {
    std::vector<uint8_t> message(data, data + size);
    const uintptr_t words[6] = {reinterpret_cast<uintptr_t>(&message)};
    std::unique_lock<std::mutex> lock(lock_);
    handled_ = false;
    // A full deferred ring is a passing state: the MM thread is emptying it.
    while (MFW_MessageChannelPost(channel_, words) != 0) {
      lock.unlock();
      std::this_thread::yield();
      lock.lock();
    }
    done_.wait(lock, [this] { return handled_; });
  }

 private:
  static void Deliver(void* argument, uintptr_t* payload, MFW_Channel*) {
    auto* m = static_cast<RunningMediaManager*>(argument);
    const auto* message = reinterpret_cast<const std::vector<uint8_t>*>(payload[0]);
    if (message == nullptr) return;
    mediaflow::mm_process_api_msg(m->context_.get(), message->data(), static_cast<uint32_t>(message->size()));
    std::lock_guard<std::mutex> lock(m->lock_);
    m->handled_ = true;
    m->done_.notify_one();
  }

  MFW_Context* engine_ = nullptr;
  std::unique_ptr<mediaflow::MediaManagerContext> context_;
  MFW_IOHandle* channel_ = nullptr;
  std::thread main_;
  std::mutex lock_;
  std::condition_variable done_;
  bool handled_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 16384) return 0;
  static RunningMediaManager manager;
  manager.Handle(data, size);
  return 0;
}
