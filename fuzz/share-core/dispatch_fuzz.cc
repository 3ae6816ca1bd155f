// The core's dispatch of API messages from the engine: arbitrary bytes as one copy-data 3, first
// byte choosing the configuration state the message meets.
#include <cstddef>
#include <cstdint>

#include "core_fuzz_env.h"
#include "share/client/core/src/core_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vs_core_handle_st* core = share_core_fuzz::Core();
  if (core == nullptr || size < 1) return 0;
  vs_core_state_st* s = vs_core_state(core);
  const auto state = static_cast<vs_cfg_state>(1 + data[0] % 9);
  s->cfg.SetState(state);
  s->networks.clear();
  s->config.networks = {};
  uint16_t error = 0;
  vs_core_process_api_msg(core, data + 1, static_cast<uint32_t>(size - 1), &error);
  if (s->config.networks.count > 5) __builtin_trap();
  return 0;
}
