// The modem's initialisation chains as data: the fixed chain of each stage, the rows that add
// commands from the registry settings, and the cut of a chain into command lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "radio/ril/driver/settings.h"

namespace ril {

constexpr uint32_t kInitStages = 2;
constexpr size_t kMaxInitChain = 1024;
// Every chain command may go out before initialisation ends and belongs to the chain.
constexpr uint32_t kOptInitChainCommand = 0x42;

// What the chain rows read beyond the registry.
struct InitChainInputs {
  uint32_t debug_flags = 0;  // the radio debug flags of the board's driver globals
  uint32_t last_clip = 1;
  uint32_t last_clir = 0;
};

// The chain text of a stage (0 or 1): the fixed chain of the stage with the rows of the stage
// applied in their order, at most kMaxInitChain characters. Reads only; the one-shot
// TmpInitString is taken by the caller (`take_tmp`). `trace` receives the chain's log lines.
std::string BuildInitChain(SettingsStore& settings, uint32_t stage, const InitChainInputs& inputs,
                           const std::string& tmp_init, std::vector<std::string>& trace);

struct ChainLine {
  std::string text;  // "AT" + segment + CR
  uint32_t options = 0;
  int retries = 0;
  uint32_t retry_delay_ms = 0;
};

// Cuts a chain at '|': one line per segment, a "\retries,delay\" suffix taken off a segment when
// both numbers and the closing backslash parse; the last segment gets option 0x400 as well.
std::vector<ChainLine> SplitInitChain(std::string_view chain);

// The three urgent commands that follow the stage-0 chain.
std::vector<std::string> StageZeroFollowUps(SettingsStore& settings, std::vector<std::string>& trace);

}  // namespace ril
