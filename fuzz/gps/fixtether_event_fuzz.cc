// Fixtether's handling of the engine's transport events on any bytes: the first byte picks the
// class (OPEN, CLOSE or another), the rest is the payload, in a buffer of exactly its size. No
// connection entry exists, so an OPEN fails without a link and nothing stays held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gps/fixmux/engine_records.h"
#include "gps/fixtether/fixtether.h"
#include "platform/testing/testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::testing::TestDevice device;
  static platform::connmgr::ConnectionManager connections;
  static gps::fixtether::CFixtether tether(connections);
  if (size == 0) return 0;
  static constexpr uint32_t kClasses[] = {gps::engine::kEvTransportOpen, gps::engine::kEvTransportClose,
                                          gps::engine::kEvPosition};
  const std::vector<uint8_t> payload(data + 1, data + size);
  const uint32_t event_class = kClasses[data[0] % 3];
  const uint32_t handled = tether.EventReceived(event_class, payload);
  if (handled != (event_class == gps::engine::kEvPosition ? 3u : 1u)) std::abort();
  if (tether.connection() != 0 || tether.local_address() != 0) std::abort();
  return 0;
}
