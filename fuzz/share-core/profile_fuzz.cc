// The core's profile loader on arbitrary file contents, applied to a live configuration.
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "core_fuzz_env.h"
#include "platform/kernel/device.h"
#include "share/client/core/config.h"
#include "share/client/core/src/core_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vs_core_handle_st* core = share_core_fuzz::Core();
  if (core == nullptr) return 0;
  const auto path = platform::Device::Current().MapPath(u"\\Temp\\fuzz-profile.dat");
  if (!path) return 0;
  std::filesystem::create_directories(path->parent_path());
  std::ofstream(*path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  vs_cfg_load_profile(core);
  const vs_config_data_st* c = vs_core_config(core);
  // Every text of the configuration stays inside its field.
  if (vs_text(c->public_userid).size() > 127 || vs_text(c->apn_name).size() > 127) {
    __builtin_trap();
  }
  vs_cfg_check_config(core);
  return 0;
}
