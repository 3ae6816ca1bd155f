#include "platform/kernel/proc_stat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace platform {

std::optional<ProcStat> ReadProcStat(int pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  // read(2), not a stream: a process that ends between the open and the read fails the read with
  // ESRCH, which libstdc++'s filebuf throws as an exception.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  const std::string text(buffer, static_cast<size_t>(got));
  const size_t open = text.find('(');
  const size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  std::vector<std::string> fields;
  size_t pos = close + 2;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    fields.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  // Fields after the command: state (3), ppid (4), ..., starttime (22).
  if (fields.size() < 20) return std::nullopt;
  ProcStat stat;
  stat.name = text.substr(open + 1, close - open - 1);
  stat.state = fields[0].empty() ? '?' : fields[0][0];
  stat.parent = std::atoi(fields[1].c_str());
  stat.start_time = std::strtoull(fields[19].c_str(), nullptr, 10);
  return stat;
}

}  // namespace platform
