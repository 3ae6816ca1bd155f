// API messages into the media manager's dispatcher: any bytes decoded as the MM thread decodes
// them and handed to their handler, in one context that lives across inputs (so that sessions,
// the codec table and the displays carry state from one message to the next). Every answer
// must encode, as the engine window has to read it.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "ims/api/codec.h"
#include "media/manager/mediaflow/mediaflow.h"

namespace {

void Check(void*, std::unique_ptr<ovx_api_msg_st> message) {
  ovx_encoded_msg out;
  uint32_t length = 0;
  uint16_t error = 0;
  if (message == nullptr || ovx_clib_encode_api_msg(message.get(), out, length, error) != 1) std::abort();
}

mediaflow::MediaManagerContext* Context() {
  static std::unique_ptr<mediaflow::MediaManagerContext> context = [] {
    mediaflow::CameraOps camera;
    camera.init = [](int) { return -1; };
    camera.deinit = [] { return 0; };
    camera.attempts = 1;
    camera.retry_ms = 0;
    return mediaflow::mm_create_context(nullptr, Check, nullptr, camera);
  }();
  return context.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  mediaflow::mm_process_api_msg(Context(), data, static_cast<uint32_t>(size));
  return 0;
}
