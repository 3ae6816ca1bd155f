/*
 * Runs one input through tetherd's command, argument and dial readers and its answer builders,
 * classifying it both before and after launch. Results are mostly discarded.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "radio/tools/tetherd/at_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (bool launched : {false, true}) {
    tetherd::Command c = tetherd::ClassifyCommand(bytes, launched);
    // A forwarded command must have at least four characters and end in a carriage return.
    if (c.action == tetherd::Action::kForward && (c.text.size() < 4 || c.text.back() != '\r')) __builtin_trap();
  }
  (void)tetherd::ReadContextArgs(bytes);
  (void)tetherd::ReadBearerArgs(bytes);
  if (tetherd::ReadDialText(bytes).size() > 31) __builtin_trap();
  (void)tetherd::LogText(bytes);
  (void)tetherd::IsHangupChunk(bytes);
  uint32_t n = static_cast<uint32_t>(size);
  (void)tetherd::SignalAnswer(data, n);
  (void)tetherd::AudioAnswer(data, n);
  (void)tetherd::LengthTextAnswer(data, n);
  (void)tetherd::ForwardedAnswer(data, n);
  return 0;
}
