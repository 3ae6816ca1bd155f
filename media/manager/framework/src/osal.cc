/*
 * Wraps the kernel, the C library and the log output for the rest of the framework, turning most
 * results into 0 or an mfw code. Log lines go either to a file on the device or to the debug
 * output, according to switches that MFW_LogSettings copies from the registry into one shared
 * LogState. The file is opened at the first line that needs it and stays open until MFW_LogClose.
 * File calls translate device paths to host paths and pass an allocated OSAL_File around, which
 * OSAL_FileClose releases.
 */
#include "media/manager/framework/osal.h"

#include <sys/statvfs.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "media/manager/framework/codes.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/mmsystem.h"
#include "platform/registry/registry.h"
#include "platform/kernel/text.h"

namespace {

// The log settings are process-wide, as the registry switches they mirror.
struct LogState {
  std::atomic<bool> enabled{false};
  std::atomic<bool> to_file{false};
  std::mutex file_mutex;  // guards opening the file once
  std::FILE* file = nullptr;
  // Remembers a failed open, so that later log lines do not retry it; MFW_LogClose clears it.
  bool file_failed = false;
};

// A function-local static is built on first use, so logging also works while other globals are
// still being constructed.
LogState& Log() {
  static LogState state;
  return state;
}

std::FILE* LogFile() {
  LogState& log = Log();
  std::lock_guard<std::mutex> lock(log.file_mutex);
  if (log.file == nullptr && !log.file_failed) {
    auto path = platform::Device::Current().MapPath(u"\\medialog.txt");
    // Mode "w" empties an existing file, which is why the handle is kept and not reopened for each
    // line.
    if (path) log.file = std::fopen(path->c_str(), "w");
    log.file_failed = log.file == nullptr;
  }
  return log.file;
}

// Null and empty paths give no result, which OSAL_FileOpen turns into a null file.
std::optional<std::filesystem::path> HostPath(const char* path) {
  if (path == nullptr || *path == '\0') return std::nullopt;
  return platform::Device::Current().MapPath(platform::ToUtf16(path));
}

}  // namespace

// A missing value leaves its switch off. LOG_TO_FILE counts only when it is exactly 1, while any
// nonzero Enable_log turns logging on.
void MFW_LogSettings() {
  LogState& log = Log();
  log.to_file = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\IMS\\MediaManager\\Logging",
                                    u"LOG_TO_FILE", 0) == 1;
  log.enabled = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\IMS", u"Enable_log", 0) != 0;
}

bool MFW_LogEnabled() { return Log().enabled.load(std::memory_order_relaxed); }

// Does not look at the enabled switch; that test is left to MFW_LogEnabled. Text beyond 1023
// characters is cut off. When file logging is chosen but the file cannot be opened, the line is
// dropped and not sent to the debug output.
void MFW_Log(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (Log().to_file) {
    if (std::FILE* file = LogFile()) {
      std::fputs(line, file);
      // Flushing after each line keeps the log readable up to the last message if the process
      // dies.
      std::fflush(file);
    }
    return;
  }
  platform::DebugWrite(std::string_view(line));
}

void MFW_Trace(const char* file, const char* function, int line, const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // The finished message is passed as an argument to %s, so percent signs inside it are not
  // interpreted a second time.
  MFW_Log("%7u:MFW:%s:%s:%d:%d::%s", static_cast<unsigned>(OSAL_Milliseconds()),
          MFW_LogFileName(file), function, line, 0, message);
}

void MFW_LogTick() {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%7u:", static_cast<unsigned>(OSAL_Milliseconds()));
  if (Log().to_file) {
    if (std::FILE* file = LogFile()) std::fputs(prefix, file);
    return;
  }
  platform::DebugWrite(std::string_view(prefix));
}

void MFW_LogClose() {
  LogState& log = Log();
  // The same mutex guards the opening in LogFile. It is not recursive, so LogFile must not be
  // called from here.
  std::lock_guard<std::mutex> lock(log.file_mutex);
  if (log.file) std::fclose(log.file);
  log.file = nullptr;
  log.file_failed = false;
  log.enabled = false;
  log.to_file = false;
}

// Returns a pointer into path, not a copy, so it lives as long as path does. Both separators
// count: "a\b/c.cc" gives "c.cc", and a path that ends in a separator gives an empty string.
const char* MFW_LogFileName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '\\' || *p == '/') name = p + 1;
  }
  return name;
}

void OSAL_Sleep(uint32_t ms) { Sleep(ms); }

int OSAL_Wait(HANDLE handle, uint32_t timeout_ms, uint32_t* result) {
  const DWORD r = WaitForSingleObject(handle, timeout_ms);
  // The wait outcome, a timeout included, is reported only through result, since the return value
  // is 0 in each case.
  if (result) *result = r;
  return 0;
}

int OSAL_WaitForever(HANDLE handle) {
  WaitForSingleObject(handle, INFINITE);
  return 0;
}

int OSAL_WaitChecked(HANDLE handle) {
  if (handle == nullptr) return mfw::kFail;
  return WaitForSingleObject(handle, INFINITE) == WAIT_FAILED ? mfw::kFail : 0;
}

int OSAL_CreateEvent(HANDLE* out) {
  *out = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  return 0;
}

int OSAL_SetEvent(HANDLE event) {
  SetEvent(event);
  return 0;
}

int OSAL_CloseHandle(HANDLE handle) {
  if (handle) CloseHandle(handle);
  return 0;
}

int OSAL_CreateThread(HANDLE* out, OSAL_ThreadProc procedure, void*, uint32_t stack_size,
                      void* argument) {
  *out = CreateThread(nullptr, stack_size, procedure, argument, 0, nullptr);
  return 0;
}

int OSAL_SetThreadPriority(HANDLE thread, int level) {
  static constexpr int kSystemPriority[] = {0, 2, 3, 5};
  // The level indexes the table, so the range check must come first; level 3, for example, selects
  // 5.
  if (thread == nullptr || level < 0 || level > 3) return mfw::kFail;
  return SetThreadPriority(thread, kSystemPriority[level]) ? 0 : mfw::kFail;
}

uint32_t OSAL_CurrentThreadId() { return GetCurrentThreadId(); }

uint32_t OSAL_Milliseconds() { return timeGetTime(); }

// Memory comes back zeroed. A size of 0 is raised to 1 byte, so null can only mean that the
// allocation failed.
void* OSAL_Alloc(uint32_t, size_t size) { return std::calloc(1, size == 0 ? 1 : size); }

// Moves to a new zeroed block each time, so old pointers are dead after success. Growing from 8 to
// 16 bytes copies 8 and leaves the other 8 zero; shrinking copies only the new size. On failure
// the old block is untouched and still belongs to the caller.
void* OSAL_Realloc(uint32_t, void* block, size_t old_size, size_t size) {
  void* fresh = std::calloc(1, size == 0 ? 1 : size);
  if (fresh == nullptr) return nullptr;
  if (block) {
    std::memcpy(fresh, block, old_size < size ? old_size : size);
    std::free(block);
  }
  return fresh;
}

void OSAL_Free(void* block) { std::free(block); }

void OSAL_FreeIfAny(void* block) {
  if (block) std::free(block);
}

int OSAL_ReadBE16(const uint8_t* bytes, uint16_t* out) {
  if (bytes == nullptr || out == nullptr) return mfw::kBadArg;
  *out = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  return 0;
}

int OSAL_ReadBE32(const uint8_t* bytes, uint32_t* out) {
  if (bytes == nullptr || out == nullptr) return mfw::kBadArg;
  *out = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  return 0;
}

// Reads a length stored as 7-bit groups, first byte on top, where a set high bit means another
// byte follows. For 0x81000000 the first byte gives 1 and continues, the second gives 1 << 7 | 0 =
// 128 and stops, so value is 128 and byte_count 2. If all four bytes have the high bit set, it
// fails and leaves the outputs alone.
int OSAL_DecodeSize(uint32_t word, uint32_t* value, uint32_t* byte_count) {
  if (value == nullptr || byte_count == nullptr) return mfw::kBadArg;
  uint32_t size = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t byte = word >> (24 - 8 * i) & 0xFF;
    size = size << 7 | (byte & 0x7F);
    if ((byte & 0x80) == 0) {
      *value = size;
      *byte_count = i + 1;
      return 0;
    }
  }
  return mfw::kFail;
}

int OSAL_MutexCreate(HANDLE* out) {
  if (out == nullptr) return mfw::kBadArg;
  *out = CreateMutex(nullptr, FALSE, nullptr);
  return *out ? 0 : mfw::kFail;
}

int OSAL_MutexLock(HANDLE mutex) {
  if (mutex == nullptr) return mfw::kFail;
  const DWORD r = WaitForSingleObject(mutex, INFINITE);
  // An abandoned mutex still passes to the waiter, so it counts as locked and has to be released
  // as usual.
  return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0 ? 0 : mfw::kFail;
}

int OSAL_MutexUnlock(HANDLE mutex) {
  if (mutex == nullptr) return mfw::kFail;
  return ReleaseMutex(mutex) ? 0 : mfw::kFail;
}

int OSAL_MutexClose(HANDLE mutex) {
  if (mutex == nullptr) return mfw::kFail;
  return CloseHandle(mutex) ? 0 : mfw::kFail;
}

OSAL_File* OSAL_FileOpen(const char* path, const char* mode) {
  auto host = HostPath(path);
  if (!host || mode == nullptr) return nullptr;
  std::FILE* stream = std::fopen(host->c_str(), mode);
  if (stream == nullptr) return nullptr;
  auto* file = static_cast<OSAL_File*>(OSAL_Alloc(0, sizeof(OSAL_File)));
  if (file == nullptr) {
    // Without the wrapper nobody could close the stream later, so it is closed here.
    std::fclose(stream);
    return nullptr;
  }
  file->stream = stream;
  return file;
}

int OSAL_FileClose(OSAL_File* file) {
  if (file == nullptr) return mfw::kBadArg;
  const int r = std::fclose(file->stream);
  // The wrapper is freed even when fclose reports an error, so the file must not be used again in
  // either case.
  OSAL_Free(file);
  return r == 0 ? 0 : mfw::kFail;
}

long OSAL_FileRead(OSAL_File* file, void* buffer, size_t count) {
  if (file == nullptr || buffer == nullptr) return mfw::kBadArg;
  const size_t n = std::fread(buffer, 1, count, file->stream);
  // A short read at the end of the file is no error: the smaller count is returned, and 0 once
  // nothing is left.
  if (n < count && std::ferror(file->stream)) return mfw::kFileReadError;
  return static_cast<long>(n);
}

long OSAL_FileWrite(OSAL_File* file, const void* buffer, size_t count) {
  if (file == nullptr || buffer == nullptr || count == 0) return mfw::kBadArg;
  const size_t n = std::fwrite(buffer, 1, count, file->stream);
  if (n < count && std::ferror(file->stream)) return mfw::kFileWriteError;
  return static_cast<long>(n);
}

int OSAL_FileSeek(OSAL_File* file, long offset, int origin) {
  static constexpr int kOrigin[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (file == nullptr || origin < 0 || origin > 2) return mfw::kFail;
  return std::fseek(file->stream, offset, kOrigin[origin]) == 0 ? 0 : mfw::kFail;
}

int OSAL_FileFlush(OSAL_File* file) {
  if (file == nullptr) return mfw::kFail;
  return std::fflush(file->stream) == 0 ? 0 : mfw::kFail;
}

// The path is only checked for null; the space is measured on the device's file root. The free
// space must exceed the need: 1000 blocks of 4096 bytes do not satisfy a request for exactly
// 4096000.
int OSAL_FreeSpace(uint64_t needed, const char* path) {
  if (path == nullptr) return mfw::kFail;
  const std::filesystem::path root = platform::Device::Current().FileRoot();
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  struct statvfs info {};
  if (statvfs(root.c_str(), &info) != 0) return mfw::kFail;
  const uint64_t free_bytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  return free_bytes > needed ? 0 : mfw::kNoSpace;
}

int OSAL_Extension(const char* path, char* out) {
  if (path == nullptr || out == nullptr) return mfw::kBadArg;
  const char* dot = std::strrchr(path, '.');
  // Up to 32 characters are accepted, so out needs room for 33 bytes with the terminator.
  if (dot == nullptr || std::strlen(dot + 1) > 32) return mfw::kFail;
  std::strcpy(out, dot + 1);
  return 0;
}
