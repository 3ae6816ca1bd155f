// The core's dispatch of API messages from the engine: arbitrary bytes as one copy-data 3. The
// first byte chooses what the message meets: the configuration state (1 + d % 9), the call
// machine's state ((d / 9) % 6, with a call context), a voice call ((d / 54) % 2) and the
// registration ((d / 108) % 2).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core_fuzz_env.h"
#include "share/client/core/src/core_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vs_core_handle_st* core = share_core_fuzz::Core();
  if (core == nullptr || size < 1) return 0;
  vs_core_state_st* s = vs_core_state(core);
  const uint8_t d = data[0];
  s->cfg.SetState(static_cast<vs_cfg_state>(1 + d % 9));
  s->networks.clear();
  s->config.networks = {};
  s->call = std::make_unique<vs_call_ctx_st>();
  s->call_machine.SetState(static_cast<vs_call_state>((d / 9) % 6));
  s->cs_call = {};
  s->cs_call.present = static_cast<uint8_t>((d / 54) % 2);
  vs_set_text(s->cs_call.address, "bob@ims.example");
  s->cs_call.address_type = 3;
  s->config.cs_call_active = s->cs_call.present;
  s->registered.registered = static_cast<uint8_t>((d / 108) % 2);
  s->call_values = {};
  uint16_t error = 0;
  vs_core_process_api_msg(core, data + 1, static_cast<uint32_t>(size - 1), &error);
  if (s->config.networks.count > 5) __builtin_trap();
  // A share state always has its call context.
  if (s->call == nullptr && s->call_machine.state() != vs_call_state::VS_CALL_IDLE) {
    __builtin_trap();
  }
  return 0;
}
