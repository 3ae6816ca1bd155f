// The service shell's log: one process-wide writer whose lines go to the kernel debug output.
//
// Callers test the log switch (`Enable_Log`, read once at start-up) before building any
// argument; with the switch off the writer is never created. Line format:
//   "[DUZuze] hh:mm:ss(<performance counter>) thr 0x<thread id> : <text>\t(<source>,<line>)"
// A message longer than 1023 characters is dropped; the text is never used as a format.
#pragma once

#include <cstdint>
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

 private:
  ServiceLog() = default;
  void OpenLocked();
  void WriteLocked(const std::string& line);

  std::recursive_mutex lock_;
  bool open_ = false;
};

}  // namespace ims::shell

// Logs one line when the switch is on; arguments are built only then.
#define SIGCORE_LOG(...)                                                          \
  do {                                                                            \
    if (::ims::shell::LogEnabled())                                               \
      ::ims::shell::ServiceLog::Instance().Print(__FILE__, __LINE__, __VA_ARGS__); \
  } while (0)
