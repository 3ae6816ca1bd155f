// The service shell's log: one process-wide writer whose lines go to the kernel debug output.
// While it is open it keeps the file "\\<program>_log.txt" in the root folder open (created
// empty; no line is written to it); when that file cannot be created the log stays closed and
// writes nothing, and the next call tries again.
//
// Callers test the log switch (`Enable_Log`, read once at start-up) before building any
// argument; with the switch off the writer is never created. Line format:
//   "[DUZuze] hh:mm:ss(<performance counter>) thr 0x<thread id> : <text>\t(<source>,<line>)"
// A message longer than 1023 characters is dropped; the text is never used as a format.
#pragma once

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

namespace ims::shell {

// The process-wide log switch: the low 16 bits of `Enable_Log`.
bool LogEnabled();
void SetLogEnabled(uint32_t enable_log_value);

class ServiceLog {
 public:
  static constexpr size_t kMaxMessage = 1023;

  // The log, created on first call and opened whenever it is not open yet.
  static ServiceLog& Instance();

  [[gnu::format(printf, 4, 5)]] void Print(const char* source, int line, const char* format, ...);
  void Close();
  bool IsOpen();

  // The line as it is sent to the debug output (without the trailing CR LF); empty when the
  // message does not fit. Exposed for the format tests.
  static std::string FormatLine(std::string_view source, int line, std::string_view text);
  // The log file's path: the program file's name with "_log.txt" for its extension, in the root.
  static std::u16string FileName();

 private:
  ServiceLog() = default;
  void OpenLocked();
  void WriteLocked(const std::string& line);

  std::recursive_mutex lock_;
  bool open_ = false;
  std::ofstream file_;
};

}  // namespace ims::shell

// Logs one line when the switch is on; arguments are built only then.
#define SIGCORE_LOG(...)                                                          \
  do {                                                                            \
    if (::ims::shell::LogEnabled())                                               \
      ::ims::shell::ServiceLog::Instance().Print(__FILE__, __LINE__, __VA_ARGS__); \
  } while (0)
