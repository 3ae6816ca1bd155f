// \Windows\ZYLCamera.dll over the simulated outer and inner sensors.
#include "hardware/camera/camera_library.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "hardware/camera/pattern.h"
#include "platform/kernel/clock.h"

namespace {

// Integer division makes this 66 ms, so the thread runs at slightly over 15 frames a second.
constexpr uint32_t kFrameIntervalMs = 1000 / 15;

// State shared by the API calls, the test controls and the capture thread. `mutex` guards all of
// it, and `wake` cuts the wait between frames short when `stop` is set. A `sensor` of 0 means not
// initialised.
struct Camera {
  std::mutex mutex;
  std::condition_variable wake;
  int sensor = 0;       // initialised sensor
  bool begun = false;
  bool stop = false;
  // When set, Camera_Begin starts no thread and frames come from SimCamera_Deliver instead.
  bool manual = false;
  // How many coming calls are to fail; TakeFailure counts each of the three down.
  int fail_init = 0;
  int fail_begin = 0;
  int fail_set = 0;
  // Survives Camera_End, so the last accepted parameters can still be read after the capture has
  // stopped.
  bool have_begin = false;
  CameraBeginParams params{};
  uint32_t frame = 0;
  int delivered = 0;
  std::vector<std::pair<int, int>> properties;
  std::thread thread;
};

Camera& Sim() {
  static Camera camera;
  return camera;
}

// Renders and hands over one frame; called without the lock held, by one thread at a time.
void DeliverOne(const CameraBeginParams& params, int sensor, uint32_t frame) {
  // The parameters carry each size less one: 639 stands for 640 pixels.
  const int width = static_cast<int>(params.output_first_minus_1) + 1;
  const int height = static_cast<int>(params.output_second_minus_1) + 1;
  auto nv21 = hardware::camera::RenderNv21(
      sensor == 2 ? hardware::camera::Sensor::kInner : hardware::camera::Sensor::kOuter, width,
      height, frame);
  params.callback(nv21.data(), static_cast<uint32_t>(nv21.size()));
}

void Run() {
  Camera& c = Sim();
  std::unique_lock lock(c.mutex);
  while (!c.stop) {
    // Copied under the lock, because rendering and the callback run without it and a slow callback
    // must not block the other calls.
    const CameraBeginParams params = c.params;
    const int sensor = c.sensor;
    const uint32_t frame = c.frame++;
    lock.unlock();
    // The deadline is taken before rendering, so the time spent in the callback counts towards the
    // interval instead of adding to it.
    const uint64_t next = platform::MonotonicUs() + kFrameIntervalMs * 1000ull;
    DeliverOne(params, sensor, frame);
    lock.lock();
    ++c.delivered;
    platform::WaitUntil(lock, c.wake, next, [&] { return c.stop; });
  }
}

// Stops the capture thread; the caller holds `lock`, which is released while joining.
void StopThread(std::unique_lock<std::mutex>& lock) {
  Camera& c = Sim();
  c.begun = false;
  c.stop = true;
  c.wake.notify_all();
  if (c.thread.joinable()) {
    // The handle is moved out before unlocking, so a second caller finds nothing joinable and does
    // not join twice. The lock has to be free during the join because Run needs it to see `stop`.
    std::thread thread = std::move(c.thread);
    lock.unlock();
    thread.join();
    lock.lock();
  }
}

// Uses up one planned failure: a counter of 2 fails two calls and lets the third pass. Zero or
// less fails none.
bool TakeFailure(int& counter) {
  if (counter <= 0) return false;
  --counter;
  return true;
}

}  // namespace

extern "C" {

int Camera_Init(int camera, int* code) {
  Camera& c = Sim();
  std::lock_guard lock(c.mutex);
  if (code != nullptr) *code = 0;
  // The camera number is tested first, so an invalid one does not use up a planned failure.
  if ((camera != 1 && camera != 2) || TakeFailure(c.fail_init)) return 0;
  c.sensor = camera;
  return 1;
}

int Camera_Begin(const CameraBeginParams* params) {
  Camera& c = Sim();
  std::lock_guard lock(c.mutex);
  if (params == nullptr || params->callback == nullptr || c.sensor == 0 || c.begun ||
      TakeFailure(c.fail_begin)) {
    return 0;
  }
  // Widened before adding, since 0xFFFFFFFF + 1 would wrap to 0 in 32 bits and pass the checks
  // below.
  const uint64_t width = uint64_t{params->output_first_minus_1} + 1;
  const uint64_t height = uint64_t{params->output_second_minus_1} + 1;
  // NV21 holds one V, U pair for 2 x 2 pixels, hence even sizes.
  if (width % 2 != 0 || height % 2 != 0 || width > 1280 || height > 1280) return 0;
  c.params = *params;
  c.have_begin = true;
  c.begun = true;
  c.stop = false;
  c.frame = 0;
  // The old handle was moved out when `begun` was cleared; assigning over a joinable std::thread
  // would end the process. Run blocks on the mutex until this call returns.
  if (!c.manual) c.thread = std::thread(Run);
  return 1;
}

int Camera_End() {
  Camera& c = Sim();
  std::unique_lock lock(c.mutex);
  if (!c.begun) return 0;
  StopThread(lock);
  return 1;
}

int Camera_Deinit() {
  Camera& c = Sim();
  std::unique_lock lock(c.mutex);
  StopThread(lock);
  if (c.sensor == 0) return 0;
  c.sensor = 0;
  return 1;
}

int Camera_GetProperty(int id, int* value) {
  Camera& c = Sim();
  std::lock_guard lock(c.mutex);
  if (value == nullptr) return 0;
  // Searched from the newest entry back, so the last value set for an id wins. An id never set
  // returns 0 and leaves `*value` alone.
  for (auto it = c.properties.rbegin(); it != c.properties.rend(); ++it) {
    if (it->first == id) {
      *value = it->second;
      return 1;
    }
  }
  return 0;
}

int Camera_SetProperty(int id, int* value) {
  Camera& c = Sim();
  std::lock_guard lock(c.mutex);
  if (value == nullptr || c.sensor == 0) return 0;
  if (TakeFailure(c.fail_set)) return 0;
  c.properties.emplace_back(id, *value);
  return 1;
}

void SimCamera_Reset() {
  Camera& c = Sim();
  std::unique_lock lock(c.mutex);
  // Joined before the counters are cleared, so the thread's last frame cannot raise `delivered`
  // afterwards.
  StopThread(lock);
  c.sensor = 0;
  c.manual = false;
  c.fail_init = c.fail_begin = c.fail_set = 0;
  c.have_begin = false;
  c.delivered = 0;
  c.properties.clear();
}

void SimCamera_SetManual(int manual) {
  Camera& c = Sim();
  std::lock_guard lock(c.mutex);
  c.manual = manual != 0;
}

int SimCamera_Deliver(int count) {
  int handed = 0;
  for (; handed < count; ++handed) {
    Camera& c = Sim();
    std::unique_lock lock(c.mutex);
    // Checked anew for each frame, because the lock is dropped during the callback and the capture
    // may have ended meanwhile.
    if (!c.begun || !c.manual) break;
    const CameraBeginParams params = c.params;
    const int sensor = c.sensor;
    const uint32_t frame = c.frame++;
    lock.unlock();
    DeliverOne(params, sensor, frame);
    lock.lock();
    ++c.delivered;
  }
  return handed;
}

void SimCamera_Fail(int init, int begin, int set_property) {
  Camera& c = Sim();
  std::lock_guard lock(c.mutex);
  c.fail_init = init;
  c.fail_begin = begin;
  c.fail_set = set_property;
}

int SimCamera_Properties(int* ids, int* values, int max) {
  Camera& c = Sim();
  std::lock_guard lock(c.mutex);
  // The full count is returned even when `max` is smaller, so a call with `max` 0 asks for the
  // size. Repeated ids appear once per call that set them, in order.
  const int n = static_cast<int>(c.properties.size());
  for (int i = 0; i < n && i < max; ++i) {
    if (ids != nullptr) ids[i] = c.properties[i].first;
    if (values != nullptr) values[i] = c.properties[i].second;
  }
  return n;
}

int SimCamera_LastBegin(CameraBeginParams* out) {
  Camera& c = Sim();
  std::lock_guard lock(c.mutex);
  if (!c.have_begin || out == nullptr) return 0;
  *out = c.params;
  return 1;
}

int SimCamera_FramesDelivered() {
  Camera& c = Sim();
  std::lock_guard lock(c.mutex);
  return c.delivered;
}

int SimCamera_ActiveSensor() {
  Camera& c = Sim();
  std::lock_guard lock(c.mutex);
  return c.sensor;
}

}  // extern "C"
