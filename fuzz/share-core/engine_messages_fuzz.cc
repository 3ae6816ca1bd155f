// The video-share engine's input from outside: the first byte chooses the way in, the rest is
// the input. Even: one record as the queue reader reads it from the IMS engine (any size; only
// whole 268-byte records count). Odd: one message from the core to the bridge (any id and
// length), which the bridge turns into the engine's callbacks. The engine runs without a core
// window (requests fail at once) and without a notify window (blocks are freed).
#include <cstddef>
#include <cstdint>

#include "platform/registry/registry.h"
#include "share/client/engine/src/engine_impl.h"

namespace {

share::engine::VSCEngineImpl* Engine() {
  static share::engine::VSCEngineImpl* engine = [] {
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, share::engine::kClientKey, u"IPCRetry", 0);
    return new share::engine::VSCEngineImpl(nullptr, 0);
  }();
  return engine;
}

share::engine::IPCHandler* Reader() {
  static auto* reader = [] {
    auto* handler = new share::engine::IPCHandler();
    handler->SetCallback(Engine(), &share::engine::VSCEngineImpl::OnIMSCallback);
    return handler;
  }();
  return reader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto* engine = Engine();
  if (data[0] % 2 == 0) {
    Reader()->Deliver(data + 1, static_cast<DWORD>(size - 1));
  } else {
    engine->bridge()->OnVSBMsg(data + 1, size - 1);
  }
  uint32_t state = 0, stage = 0, ready = 0;
  engine->GetEngineStatus(&state, &stage, &ready);
  if (state > 2 || stage > 2) __builtin_trap();
  return 0;
}
