// HAL_CLog: the debug log every framework service carries. Off until a path is opened; then a
// UTF-16 little-endian file that starts with the byte-order mark FF FE, one line per event with a
// "hh:mm:ss " local-time stamp and CR LF, hex dumps eight bytes a line. Each line opens, appends
// and closes the file, so a deleted file comes back (with its mark) at the next line.
//
// The older edition (the toolkit service's) sends the lines to the debug output instead; it
// still deletes and creates the file with its mark when opened. Failures are silent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/kernel/types.h"

namespace services {

enum class Edition { kCurrent, kOlder };

class HAL_CLog {
 public:
  explicit HAL_CLog(Edition edition = Edition::kCurrent) : edition_(edition) {}
  virtual ~HAL_CLog() = default;

  // A given path replaces the stored one (at most 259 units); with an empty path nothing else
  // happens. Deletes the file first when asked, then creates it when absent and writes the mark
  // into an empty file.
  virtual void Open(const char16_t* path, BOOL delete_first);
  // Appends the text (and CR LF when asked) when enabled, with a path and a text.
  virtual void WriteLine(const char16_t* text, BOOL add_crlf);
  // One line: time stamp, the text (cut so the line holds 520 units with its terminator; 1040 in
  // the older edition), CR LF.
  virtual void Printf(std::u16string_view text);
  // The same from an 8-bit printf format (at most 508 characters used; 1028 older).
  virtual void PrintfA(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // "  { NULL }" for no data; else "  XX," eight to a line, each line ending CR LF.
  virtual void DumpHex(const void* data, size_t length);
  // FALSE: the shell's execute call is not among what a service DLL gets from the host (the
  // request is logged).
  virtual BOOL ShowLog();

  void Enable() { enabled_ = true; }
  bool Enabled() const { return enabled_; }
  const std::u16string& Path() const { return path_; }
  Edition edition() const { return edition_; }

  static constexpr size_t kPathChars = 259;

 private:
  size_t LineUnits() const { return edition_ == Edition::kCurrent ? 520 : 1040; }

  Edition edition_;
  std::u16string path_ = u"\\HAL_DBGLOG.log";
  bool enabled_ = false;
};

}  // namespace services
