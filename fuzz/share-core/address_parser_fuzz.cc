// The video-share core's transport-address parser on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "share/client/core/port_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The copy adds the terminating NUL that the raw input lacks.
  const std::string text(reinterpret_cast<const char*>(data), size);
  ovx_transport_addr_st addr;
  // The fields of addr are read only after a result of 1; a 128-character host name passes, 129
  // traps.
  if (vs_port_str_to_transport_addr(text.c_str(), &addr) == 1 &&
      addr.type == OVX_TRANSPORT_ADDR_HOST_NAME && addr.host_name.text.size() > 128) {
    __builtin_trap();
  }
  return 0;
}
