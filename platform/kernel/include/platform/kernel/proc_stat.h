// What the host layer reads of a host process: its line in /proc/<pid>/stat.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct ProcStat {
  std::string name;         // the command, as the kernel keeps it (at most 15 bytes)
  char state = '?';         // 'R', 'S', 'D', 'Z' (not yet reaped), 'X' ...
  int parent = 0;
  uint64_t start_time = 0;  // in clock ticks after boot: with the pid, names one process
};

// Null when the process is gone, also when it ends while its line is read.
std::optional<ProcStat> ReadProcStat(int pid);

}  // namespace platform
