/*
 * Turns service events into UTF-16 text and hands it to a file or, in the older edition, to the
 * debug output. Formatted messages pass from PrintfA to Printf, which adds the time and trims
 * them; these and the hex dumps end in WriteLine, which picks the destination. Lines need both the
 * enabled flag and a stored path, so Enable must be called as well as Open.
 */
#include "radio/services/framework/log.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"

namespace services {
namespace {

std::optional<std::filesystem::path> HostPath(const std::u16string& path) {
  return platform::Device::Current().MapPath(path);
}

// Low byte first whatever the host's byte order, to match the mark: u'A' (0x0041) becomes 41 00.
void AppendUtf16(std::fstream& file, std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

void HAL_CLog::Open(const char16_t* path, BOOL delete_first) {
  // Null keeps the stored path, which is how WriteLine brings a missing file back.
  if (path) path_ = std::u16string(platform::WideView(path)).substr(0, kPathChars);
  if (path_.empty()) return;
  auto host = HostPath(path_);
  if (!host) return;
  std::error_code ignored;
  if (delete_first) std::filesystem::remove(*host, ignored);
  { std::ofstream create(*host, std::ios::binary | std::ios::app); }
  // On an error file_size gives the largest value, not 0, so no mark is tried.
  if (std::filesystem::file_size(*host, ignored) == 0) {
    std::ofstream mark(*host, std::ios::binary | std::ios::app);
    mark.write("\xFF\xFE", 2);
  }
}

void HAL_CLog::WriteLine(const char16_t* text, BOOL add_crlf) {
  if (!enabled_ || path_.empty() || !text) return;
  std::u16string line(platform::WideView(text));
  if (add_crlf) line += u"\r\n";
  if (edition_ == Edition::kOlder) {
    OutputDebugString(line.c_str());
    return;
  }
  auto host = HostPath(path_);
  if (!host) return;
  // This mode fails on a missing file instead of creating one; the failure leads through Open, so
  // the mark comes before the line.
  std::fstream file(*host, std::ios::binary | std::ios::in | std::ios::out);
  if (!file) {
    Open(nullptr, FALSE);
    file.open(*host, std::ios::binary | std::ios::in | std::ios::out);
    if (!file) return;
  }
  file.seekp(0, std::ios::end);
  AppendUtf16(file, line);
}

void HAL_CLog::Printf(std::u16string_view text) {
  if (!enabled_ || path_.empty()) return;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", now.wHour % 100, now.wMinute % 100, now.wSecond % 100);
  std::u16string line = platform::ToUtf16(stamp);
  // Stamp, text and CR LF within the line's units, the terminator included.
  size_t room = LineUnits() - 1 - line.size() - 2;
  // With the nine-unit stamp, room is 520 - 1 - 9 - 2 = 508 units, or 1028 in the older edition.
  line += text.substr(0, room);
  line += u"\r\n";
  WriteLine(line.c_str(), FALSE);
}

void HAL_CLog::PrintfA(const char* format, ...) {
  if (!enabled_ || path_.empty() || !format) return;
  // The text Printf keeps, plus a terminator; vsnprintf cuts what is longer.
  std::vector<char> text(edition_ == Edition::kCurrent ? 509 : 1029);
  va_list args;
  va_start(args, format);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  Printf(platform::ToUtf16(text.data()));
}

void HAL_CLog::DumpHex(const void* data, size_t length) {
  if (!enabled_ || path_.empty()) return;
  if (!data || length == 0) {
    WriteLine(u"  { NULL }\r\n", FALSE);
    return;
  }
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  auto bytes = static_cast<const uint8_t*>(data);
  std::u16string text;
  text.reserve((length + 2) * 4);
  for (size_t i = 0; i < length; ++i) {
    if (i % 8 == 0) text += u"  ";
    text += {kDigits[bytes[i] >> 4], kDigits[bytes[i] & 15], u','};
    if (i % 8 == 7) text += u"\r\n";
  }
  // Ten bytes give a full row, ended in the loop, and a row of two, ended here.
  if (length % 8 != 0) text += u"\r\n";
  WriteLine(text.c_str(), FALSE);
}

BOOL HAL_CLog::ShowLog() {
  // The shell's execute call is not part of the host layer a service DLL gets from svchost.
  if (enabled_ && !path_.empty()) Printf(u"ShowLog: no shell to open the log");
  return FALSE;
}

}  // namespace services
