/*
 * Writes a text log of limited size that starts again at the top when it is full. Each print seeks
 * to the saved offset, formats its text there, saves the new offset and adds an end marker, which
 * the next print overwrites. Output goes to the file when one is open, a global context is
 * published and its log mode is not off. One lock guards the file and the offset.
 */
#include "ims/runtime/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>

#include "ims/runtime/clock.h"
#include "ims/runtime/glb.h"

namespace {

struct LogState {
  // Recursive because printing a PDU holds it while calling ovx_port_print_log, which locks again.
  std::recursive_mutex lock;
  std::FILE* file = nullptr;
  // Offset just after the last logged text and before the end marker; the next write starts here.
  long saved = 0;
};

// The log carries the session's traffic: its user's alone, whatever the umask.
std::FILE* OpenOwnerOnly(const char* path) {
  // The mode given here applies to a newly created file. One that already exists keeps its old
  // mode, hence the fchmod below.
  const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  ::fchmod(fd, 0600);
  std::FILE* file = ::fdopen(fd, "w+");
  // A failed fdopen leaves the descriptor with us; after success fclose closes it.
  if (file == nullptr) ::close(fd);
  return file;
}

LogState& state() {
  static LogState s;
  return s;
}

bool enabled() {
  const ovx_glb_pdb_st* glb = ovx_port_global_context();
  return glb != nullptr && glb->log_mode != OVX_LOG_MODE_OFF && state().file != nullptr;
}

void put_text(std::FILE* f, const char* text, std::size_t n, long& room) {
  // Wraps before writing, so a formatted number is not split: with room 3, "1234" goes to the top
  // of the file.
  if (static_cast<long>(n) > room) {
    ovx_port_log_wrap(f);
    room = OVX_LOG_MAX_SIZE;
  }
  std::fwrite(text, 1, n, f);
  room -= static_cast<long>(n);
}

void finish(std::FILE* f) {
  LogState& s = state();
  // Taken before the marker is written, so the marker is not counted as log text.
  s.saved = std::ftell(f);
  std::fputs(OVX_LOG_END_MARKER, f);
  std::fflush(f);
}

// A small formatter of its own that knows just the conversions below. Widths are not among them:
// "%5d" prints "5d" and takes no argument, so later conversions would read the wrong one. "%%"
// reaches the default case and prints one '%'. The caller holds the lock and has checked that a
// file is open.
void vprint(const char* format, va_list args) {
  LogState& s = state();
  std::FILE* f = s.file;
  std::fseek(f, s.saved, SEEK_SET);
  long room = OVX_LOG_MAX_SIZE - std::ftell(f);
  char scratch[512];
  for (const char* p = format; *p != '\0'; ++p) {
    if (room <= 0) {
      ovx_port_log_wrap(f);
      room = OVX_LOG_MAX_SIZE;
    }
    if (*p != '%') {
      std::fputc(*p, f);
      --room;
      continue;
    }
    const char c = *++p;
    int n = 0;
    switch (c) {
      case '\0':
        // A lone '%' ends the format: step back so that the loop's increment lands on the
        // terminator, not past it.
        --p;
        continue;
      case 'd':
        n = std::snprintf(scratch, sizeof scratch, "%d", va_arg(args, int));
        break;
      case 'x':
        n = std::snprintf(scratch, sizeof scratch, "%x", va_arg(args, unsigned));
        break;
      case 'X':
        n = std::snprintf(scratch, sizeof scratch, "%X", va_arg(args, unsigned));
        break;
      case 'c':
        std::fputc(va_arg(args, int), f);
        --room;
        continue;
      case '0':
        // "%02x" is the one zero-padded form in use: skip its "2x".
        for (int skip = 0; skip < 2 && p[1] != '\0'; ++skip) ++p;
        n = std::snprintf(scratch, sizeof scratch, "%02x", va_arg(args, unsigned));
        break;
      case 'l':
        // Skips the letter after 'l', so "%ld" and "%lu" print alike, as an unsigned 32-bit value:
        // -1 gives 4294967295.
        if (p[1] != '\0') ++p;
        n = std::snprintf(scratch, sizeof scratch, "%lu",
                          static_cast<unsigned long>(static_cast<ovx_u32>(va_arg(args, long))));
        break;
      case 'f':
        n = std::snprintf(scratch, sizeof scratch, "%f", va_arg(args, double));
        break;
      case 'g':
        n = std::snprintf(scratch, sizeof scratch, "%g", va_arg(args, double));
        break;
      case 's': {
        const char* text = va_arg(args, const char*);
        // Copied a character at a time, so a string may be longer than scratch and may continue
        // across a wrap. Null prints nothing.
        for (; text != nullptr && *text != '\0'; ++text) {
          std::fputc(*text, f);
          if (--room <= 0) {
            ovx_port_log_wrap(f);
            room = OVX_LOG_MAX_SIZE;
          }
        }
        continue;
      }
      default:
        std::fputc(c, f);
        --room;
        continue;
    }
    if (n > 0) {
      // snprintf returns the length it wanted, which can exceed what it stored; at most 511
      // characters are in scratch.
      const auto len = static_cast<std::size_t>(n) < sizeof scratch ? static_cast<std::size_t>(n)
                                                                    : sizeof scratch - 1;
      put_text(f, scratch, len, room);
    }
  }
  finish(f);
}

}  // namespace

ovx_return_t ovx_port_log_open(const char* path) {
  LogState& s = state();
  std::lock_guard g(s.lock);
  // The current log is closed first, so a null path or a failed open leaves logging without a
  // file.
  if (s.file != nullptr) std::fclose(s.file);
  s.file = path == nullptr ? nullptr : OpenOwnerOnly(path);
  s.saved = 0;
  return s.file != nullptr ? OVX_SUCCESS : OVX_FAILURE;
}

void ovx_port_log_close() {
  LogState& s = state();
  std::lock_guard g(s.lock);
  if (s.file != nullptr) std::fclose(s.file);
  s.file = nullptr;
  s.saved = 0;
}

long ovx_port_get_log_size_limit() { return OVX_LOG_MAX_SIZE; }

void ovx_port_print_log(const char* format, ...) {
  LogState& s = state();
  std::lock_guard g(s.lock);
  if (format == nullptr || !enabled()) return;
  va_list args;
  va_start(args, format);
  vprint(format, args);
  va_end(args);
}

void ovx_port_print_timestamp() {
  const std::int64_t ms = ovx_port_clock_local_ms();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm t{};
  // gmtime_r adds no time zone shift, so the fields show the clock's value as it stands. Months
  // count from 0 and years from 1900, hence the additions below.
  gmtime_r(&secs, &t);
  ovx_port_print_log("[%d-%d-%d::%d:%d:%d::%ld] ", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900,
                     t.tm_hour, t.tm_min, t.tm_sec, static_cast<long>(ovx_port_clock_tick_ms()));
}

void ovx_port_log_wrap(std::FILE* file) {
  if (file == nullptr) return;
  std::fputs("\n[GOTO TOP OF THE FILE]", file);
  // From here to the old end of the file lies text of the previous round. It is blanked so that it
  // can't be read as following the marker. On the first wrap there may be none.
  const long from = std::ftell(file);
  std::fseek(file, 0, SEEK_END);
  const long end = std::ftell(file);
  std::fseek(file, from, SEEK_SET);
  for (long i = from; i < end; ++i) std::fputc(' ', file);
  // Leaves the file positioned after the continuation line. The saved offset is not touched here,
  // so the caller sets it once its text is written.
  std::fseek(file, 0, SEEK_SET);
  std::fputs("[CONTINUED FROM THE LAST]\n", file);
}

void ovx_port_print_sip_pdu(const char* buffer, const char* host, ovx_u16 port, ovx_u32 length) {
  LogState& s = state();
  std::lock_guard g(s.lock);
  // Without a published context the PDU goes to standard output instead of the log.
  if (ovx_port_global_context() == nullptr) {
    std::printf("\n-----------------------------------------------------\n"
                "PRINTING SIP PDU HOST:PORT[LENGTH]%s:%d[%d]\n"
                "-----------------------------------------------------\n",
                host != nullptr ? host : "", port, static_cast<int>(length));
    if (buffer != nullptr) std::fwrite(buffer, 1, length, stdout);
    std::printf("\n----------------------------------------------------\n");
    return;
  }
  if (!enabled()) return;
  ovx_port_print_log("\n-----------------------------------------------------\n");
  ovx_port_print_log("PRINTING SIP PDU HOST:PORT[LENGTH]%s:%d[%d]\n", host, port,
                     static_cast<int>(length));
  ovx_port_print_log("-----------------------------------------------------\n");
  std::FILE* f = s.file;
  std::fseek(f, s.saved, SEEK_SET);
  // The body is written raw: the formatter would take a '%' in it as a conversion and stop at a
  // zero byte. It is kept in one piece by wrapping first unless more than length bytes remain.
  if (OVX_LOG_MAX_SIZE - std::ftell(f) <= static_cast<long>(length)) ovx_port_log_wrap(f);
  if (buffer != nullptr) std::fwrite(buffer, 1, length, f);
  // Must be updated before the closing rule, since that print seeks to this offset and would
  // overwrite the body.
  s.saved = std::ftell(f);
  ovx_port_print_log("\n----------------------------------------------------\n");
}
