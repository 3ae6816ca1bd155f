/*
 * Copies the kernel's debug-log ring into files on a background thread and serves the driver's
 * IOCTLs. The constructor sets driver registry flags, creates the events and starts the writer,
 * which chooses a root folder, waits for its start conditions and then loops: drain the ring,
 * write logs of aged captures, flush, look for a config file. The flag words in DriverGlobals link
 * the two sides: IOCTLs store them and the loop reloads them on each pass. The component log is
 * separate and is written on the caller's thread under a named mutex. The manual-reset stop event
 * ends the writer's waits, so the destructor can join it.
 */
#include "bsp/drivers/tracesink/src/log_driver.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "bsp/tracesink/tracesink.h"
#include "hardware/board/areas.h"
#include "hardware/board/log_ring.h"
#include "hardware/board/memory_map.h"
#include "platform/devices/devices.h"
#include "platform/kernel/api_sets.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"

namespace bsp::tracesink {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFlushPeriodMs = 30000;
// Replaces kFlushPeriodMs once the logging window has passed and logging goes on.
constexpr uint32_t kLongFlushPeriodMs = 300000;
constexpr uint32_t kLoggingWindowMs = 60000;
constexpr uint32_t kCaptureAgeMs = 30000;
constexpr uint32_t kConfigPeriodMs = 10000;
constexpr uint32_t kStorageCheckMs = 10000;
constexpr uint32_t kStorageGiveUpMs = 300000;
constexpr uint32_t kLoopWaitMs = 10000;
// 45 minutes without the marker that StressWatchdog looks for.
constexpr uint32_t kStressLimitMs = 2700000;
constexpr uint64_t kExceptionLogBytes = 256 * 1024;
constexpr DWORD kSavedDataBytes = 512 * 1024;
constexpr DWORD kIoctlVolSavedData = 0x71FD4;
constexpr char kHopperHung[] = "DBGMSG: Stop system because of hopper hung!!!\r\n";

struct DisableRow {
  uint32_t bit;
  const char* name;  // null: printed under the row before
  const char16_t* key;
};

// Rows may share a bit: 0x4 switches SMD0 to SMD9 together. Row order affects only the printed
// list.
const DisableRow kDisableTable[] = {
    {0x1, "DEX", u"Drivers\\BuiltIn\\DataExchanger"},
    {0x2, "I2C", u"Drivers\\BuiltIn\\I2CMGR"},
    {0x4, "SMD", u"Drivers\\BuiltIn\\SMD0"},
    {0x4, nullptr, u"Drivers\\BuiltIn\\SMD1"},
    {0x4, nullptr, u"Drivers\\BuiltIn\\SMD2"},
    {0x4, nullptr, u"Drivers\\BuiltIn\\SMD3"},
    {0x4, nullptr, u"Drivers\\BuiltIn\\SMD4"},
    {0x4, nullptr, u"Drivers\\BuiltIn\\SMD5"},
    {0x4, nullptr, u"Drivers\\BuiltIn\\SMD6"},
    {0x4, nullptr, u"Drivers\\BuiltIn\\SMD7"},
    {0x4, nullptr, u"Drivers\\BuiltIn\\SMD8"},
    {0x4, nullptr, u"Drivers\\BuiltIn\\SMD9"},
    {0x8, "DPRAM", u"Drivers\\BuiltIn\\DPRAM"},
    {0x8, "DPRAM-VIRCMD", u"Drivers\\BuiltIn\\VirtCOM_CMD"},
    {0x8, "DPRAM-VIRDAT", u"Drivers\\BuiltIn\\VirtCOM_COM9"},
    {0x10, "Keypad", u"Drivers\\BuiltIn\\Keypad"},
    {0x20, "BKL", u"Drivers\\BuiltIn\\Glowdrv"},
    {0x40, "LED", u"Drivers\\BuiltIn\\Lampctl"},
    {0x80, "MISC", u"Drivers\\BuiltIn\\Boardkit"},
    {0x80, "MISC-2", u"Drivers\\BuiltIn\\Boardkitc2"},
    {0x400, "BT", u"Drivers\\BuiltIn\\SERIAL_BTUR"},
    {0x800, "BATTERY", u"Drivers\\BuiltIn\\Battery"},
    {0x100, "USB", u"Drivers\\BuiltIn\\usbfndrv"},
    {0x200, "SD", u"Drivers\\BuiltIn\\Cardslot"},
    {0x1000, "VMO", u"Drivers\\BuiltIn\\VmoServer"},
    {0x1000, "ADSP", u"Drivers\\BuiltIn\\adsprtossvccore"},
    {0x2000, "AUDIO", u"Drivers\\BuiltIn\\WaveDev"},
    {0x2000, "AUDIO-SPK", u"Drivers\\BuiltIn\\SpeakerPhone"},
    {0x4000, "CAMERA", u"Drivers\\BuiltIn\\CIF"},
    {0x8000, "RIL", u"Drivers\\BuiltIn\\RIL"},
    {0x8000, "RIL-SMS", u"Drivers\\BuiltIn\\SMS"},
    {0x10000, "WIFI", u"Comm\\TNETW12511\\Parms"},
};
static_assert(std::size(kDisableTable) == 32);

// The device manager skips a driver whose "Flags" value has this bit.
constexpr DWORD kDoNotLoad = 0x4;

// The file helpers below treat an unmapped path like a missing file.
std::optional<fs::path> HostPath(const std::string& ce_path) {
  return platform::Device::Current().MapPath(platform::ToUtf16(ce_path));
}

bool Exists(const std::string& ce_path) {
  const auto path = HostPath(ce_path);
  std::error_code ec;
  return path && fs::exists(*path, ec);
}

void Remove(const std::string& ce_path) {
  if (const auto path = HostPath(ce_path)) {
    std::error_code ec;
    fs::remove(*path, ec);
  }
}

void MakeFolder(const std::string& ce_path) {
  if (const auto path = HostPath(ce_path)) {
    std::error_code ec;
    fs::create_directories(*path, ec);
  }
}

std::FILE* Open(const std::string& ce_path, const char* mode) {
  const auto path = HostPath(ce_path);
  return path ? std::fopen(path->c_str(), mode) : nullptr;
}

// The last `count` bytes of a file (all of it when shorter).
std::vector<char> Tail(const std::string& ce_path, uint64_t count) {
  std::vector<char> out;
  const auto path = HostPath(ce_path);
  if (!path) return out;
  std::error_code ec;
  const uint64_t size = fs::file_size(*path, ec);
  if (ec) return out;
  std::FILE* f = std::fopen(path->c_str(), "rb");
  if (f == nullptr) return out;
  const uint64_t take = std::min(size, count);
  out.resize(take);
  // A failed seek or short read gives an empty result, never a partial one. For a file of 300000
  // bytes and a count of 262144, reading starts at offset 37856.
  if (std::fseek(f, static_cast<long>(size - take), SEEK_SET) != 0 ||
      std::fread(out.data(), 1, take, f) != take) {
    out.clear();
  }
  std::fclose(f);
  return out;
}

// `index` counts 32-bit words, not bytes, and is not checked here. memcpy allows an area that is
// not aligned.
uint32_t AreaWord(const uint8_t* area, uint32_t index) {
  uint32_t v;
  std::memcpy(&v, area + 4 * index, 4);
  return v;
}

}  // namespace

uint32_t ApplyDriverDisableTable() {
  DebugPrint("+EnableDriversByConfigSetting\r\n");
  DriverGlobals& g = Globals();
  // The rules below only add bits to this local copy; the global mask is not written back.
  // DebugSwitches2 = 0x300 adds 0x400 and 0x100, which disables the BT and USB rows.
  uint32_t mask = Load(g.DriverDisableMask);
  const uint32_t radio = Load(g.DebugSwitches2);
  if (radio & 0x100) {
    DebugPrint("mARM uses UART\r\n");
    mask |= 0x400;
  }
  if (radio & 0x200) {
    DebugPrint("mARM uses USB\r\n");
    mask |= 0x100;
  }
  if (radio & 0x400) {
    DebugPrint("mARM uses SD\r\n");
    mask |= 0x200;
  }
  const uint32_t port = Load(g.DebugPortSelect);
  if (port == 4 || port == 10 || port == 68) {
    DebugPrint("Disable BT for debug\r\n");
    mask |= 0x400;
  }
  for (const DisableRow& row : kDisableTable) {
    const bool disable = (mask & row.bit) != 0;
    if (row.name != nullptr) DebugPrint("%s : %s\r\n", row.name, disable ? "DISABLE" : "ENABLE");
    // Only keys that exist are changed: a key made here would be a device without a module.
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, row.key, 0, 0, &key) != ERROR_SUCCESS) continue;
    DWORD flags = 0, type = 0, bytes = 4;
    // A missing or mistyped value counts as 0 and is then written as a proper DWORD.
    if (RegQueryValueEx(key, u"Flags", nullptr, &type, reinterpret_cast<BYTE*>(&flags), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || bytes != 4) {
      flags = 0;
    }
    // Other flag bits survive: 0x10 becomes 0x14 when disabled, and 0x14 becomes 0x10 when
    // enabled.
    flags = disable ? (flags | kDoNotLoad) : (flags & ~kDoNotLoad);
    RegSetValueEx(key, u"Flags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags), 4);
    RegCloseKey(key);
  }
  DebugPrint("-EnableDriversByConfigSetting(%x)\r\n", mask);
  return mask;
}

LogDriver::LogDriver() {
  ApplyDriverDisableTable();
  DriverGlobals& g = Globals();
  // The registry value is only a fallback for a zero word. It must be in place before the writer
  // starts, because WriterMain reads the word to decide how to begin.
  if (Load(g.DebugSwitches1) == 0) {
    Store(g.DebugSwitches1,
          platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kDeviceKey, u"TracesinkFlag", 0));
  }
  // Manual reset, so one SetEvent satisfies every later wait of the writer. An auto-reset event
  // would be used up by the first wait that saw it.
  stop_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  power_state_ = CreateEvent(nullptr, FALSE, FALSE, kPowerStateEvent);
  force_flush_ = CreateEvent(nullptr, FALSE, FALSE, kForceFlushEvent);
  start_ = CreateEvent(nullptr, FALSE, FALSE, kStartEvent);
  flush_data_ = CreateEvent(nullptr, FALSE, FALSE, kFlushDataEvent);
  dump_info_ = CreateEvent(nullptr, FALSE, FALSE, kDumpInfoEvent);
  // Set before the thread exists; set afterwards, it could overwrite the false of a writer that
  // had already ended.
  writer_running_ = true;
  writer_ = std::thread([this] { Writer(); });
}

LogDriver::~LogDriver() {
  SetEvent(stop_);
  // The writer waits on these handles, so it must have ended before they are closed.
  if (writer_.joinable()) writer_.join();
  for (HANDLE h : {stop_, power_state_, force_flush_, start_, flush_data_, dump_info_,
                   component_mutex_}) {
    if (h != nullptr) CloseHandle(h);
  }
}

bool LogDriver::WaitFor(HANDLE event, DWORD ms) {
  const HANDLE handles[2] = {stop_, event};
  // When both are signalled the lower index is reported, so stop wins. A timeout also gives false;
  // callers that must tell it from a stop ask Stopping().
  return WaitForMultipleObjects(2, handles, FALSE, ms) == WAIT_OBJECT_0 + 1;
}

bool LogDriver::Stopping() { return WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0; }

void LogDriver::Writer() {
  writer_id_ = GetCurrentThreadId();
  WriterMain();
  // The main file is closed on its own thread, before WriterRunning() turns false.
  main_.reset();
  writer_running_ = false;
}

std::string LogDriver::MainName(uint32_t index) const {
  return root_ + "\\ZylLog\\DbgToStorageLog" + std::to_string(index) + ".txt";
}

std::string LogDriver::StampedName(const char* prefix) const {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  char name[64];
  // For example, "ZYLDbg" on 7 March at 14:05:09 gives ZYLDbg_0307_140509.txt.
  std::snprintf(name, sizeof name, "%s_%02d%02d_%02d%02d%02d.txt", prefix, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond);
  return root_ + "\\ZylLog\\" + name;
}

// Exclusive mode "x" refuses an existing file, so the first free index is taken. Removing the file
// after it leaves a gap for the next start to find: with 0, 1, 2 and 4 present, 3 is opened and 4
// removed. Fails when no index can be opened.
bool LogDriver::OpenMainSet() {
  for (uint32_t i = 0; i < kMainFiles; ++i) {
    File f(Open(MainName(i), "wbx"));
    if (f) {
      main_ = std::move(f);
      main_index_ = i;
      main_bytes_ = 0;
      Remove(MainName((i + 1) % kMainFiles));
      return true;
    }
    SetEvent(dump_info_);
  }
  return false;
}

bool LogDriver::NextMainFile() {
  main_.reset();
  main_index_ = (main_index_ + 1) % kMainFiles;
  // Plain "wb" replaces an old file here, unlike the exclusive open at start. Going from index 4
  // opens 0 and removes 1, which keeps the gap that OpenMainSet needs.
  main_.reset(Open(MainName(main_index_), "wb"));
  main_bytes_ = 0;
  SetEvent(dump_info_);
  Remove(MainName((main_index_ + 1) % kMainFiles));
  return main_ != nullptr;
}

// The caller closes main_ first.
void LogDriver::DeleteMainSet() {
  for (uint32_t i = 0; i < kMainFiles; ++i) Remove(MainName(i));
}

// Runs the start phases in order, then the copy loop. Every exit ends the writer for good;
// Writer() ignores the result and cleans up the same way for both values.
bool LogDriver::WriterMain() {
  DriverGlobals& g = Globals();
  const uint32_t started = GetTickCount();
  uint32_t flags = Load(g.DebugSwitches1);
  if (flags & kFlagStorageCard) {
    const std::u16string folder = platform::reg::ReadString(
        HKEY_LOCAL_MACHINE, u"System\\StorageManager\\Profiles\\SDMemory", u"Folder", u"", MAX_PATH);
    if (folder.empty()) {
      DebugPrint("+can not query registry value\r\n");
      root_ = "\\Storage Card";
    } else {
      root_ = "\\" + platform::ToUtf8(folder);
    }
    // The card is looked for every 10 s; after 30 waits, 300 s in all, the writer gives up. A stop
    // request ends the wait at once.
    for (uint32_t waited = 0; !Exists(root_); waited += kStorageCheckMs) {
      if (waited >= kStorageGiveUpMs || WaitForSingleObject(stop_, kStorageCheckMs) == WAIT_OBJECT_0) {
        return false;
      }
    }
    // Set only for the storage card, so the config file is not looked for otherwise.
    config_pending_ = true;
  }
  // With any flag set, data saved on the volume is written out before further waiting. With none,
  // nothing happens until the start event arrives.
  if (flags != 0) {
    DumpSavedData();
  } else if (!WaitFor(start_, INFINITE)) {
    return false;
  }
  if (flags & kFlagWaitStart) {
    if (!WaitFor(start_, INFINITE)) return false;
    Store(g.LoggingActive, 1u);
  }
  if (flags & kFlagLoggingOn) Store(g.LoggingActive, 1u);
  // Holds back the main files until the shell and window manager APIs are ready, with a stop check
  // every 500 ms.
  while (!IsAPIReady(SH_SHELL) || !IsAPIReady(SH_WMGR)) {
    if (WaitForSingleObject(stop_, 500) == WAIT_OBJECT_0) return false;
  }
  MakeFolder(root_ + "\\ZylLog");
  if (!OpenMainSet()) return false;

  uint32_t flush_period = kFlushPeriodMs;
  uint32_t last_flush = GetTickCount();
  uint32_t last_config = last_flush;
  bool window_over = false;
  for (;;) {
    if (!CopyRing()) return false;
    if (halted_) return false;
    flags = Load(g.DebugSwitches1);
    // Unsigned tick differences stay right when the counter wraps: a capture at 0xFFFFF000 seen at
    // 0x1388 is 0x2388, or 9096 ms, old and so keeps waiting.
    const uint32_t now = GetTickCount();
    if (Load(g.ExceptionCaptured) != 0 && now - Load(g.ExceptionTick) > kCaptureAgeMs) {
      // WriteExceptionLog reads the main files back through a second handle, so buffered text must
      // reach the file first.
      std::fflush(main_.get());
      WriteExceptionLog();
      Store(g.ExceptionCaptured, 0u);
    }
    // 0 means no capture, 0xFFFFFFFF means already written, and other values are the number of
    // captured words. A failed write leaves the count alone, so the next pass tries again.
    const uint32_t stack_count = Load(g.StackCaptureCount);
    if (stack_count != 0 && stack_count != 0xFFFFFFFF && now - Load(g.StackCaptureTick) > kCaptureAgeMs) {
      std::fflush(main_.get());
      if (WriteStackLog()) Store(g.StackCaptureCount, 0xFFFFFFFFu);
    }
    if (unflushed_ && now - last_flush >= flush_period) {
      std::fflush(main_.get());
      last_flush = now;
      unflushed_ = false;
    }
    if (config_pending_ && now - last_config >= kConfigPeriodMs) {
      last_config = now;
      ApplyConfigFile();
    }
    if (WaitForSingleObject(start_, 0) == WAIT_OBJECT_0) Store(g.LoggingActive, 1u);
    // Counted from the thread's start, so time spent waiting for the card or the start event is
    // included. This decision is taken once: either logging continues with rarer flushes, or the
    // main set is deleted and the writer ends.
    if (!window_over && now - started >= kLoggingWindowMs) {
      window_over = true;
      if (flags & (kFlagKeepLogging | kFlagWaitStart)) {
        flush_period = kLongFlushPeriodMs;
      } else {
        // Closed before deletion, since DeleteMainSet also removes the current file.
        main_.reset();
        DeleteMainSet();
        return true;
      }
    }
    // The result is not needed: the flush-data event and the timeout both lead to another pass,
    // and a stop is caught by the next line.
    WaitFor(flush_data_, kLoopWaitMs);
    if (Stopping()) return true;
  }
}

// False means that the main file cannot go on, which ends the writer. A missing or invalid ring
// gives true, so a later pass tries again.
bool LogDriver::CopyRing() {
  DriverGlobals& g = Globals();
  uint8_t* ring = board::MapArea(board::kLogRingAddress, board::kLogRingBytes);
  if (ring == nullptr) return true;
  uint8_t piece[kPieceBytes];
  // At most one ring's worth per pass, so that the other duties run while the kernel writes.
  for (uint32_t pass = 0; pass <= board::kLogRingDataBytes / kPieceBytes; ++pass) {
    std::optional<size_t> n;
    {
      // Covers only the copy and the update of the unread count; the slower file work below runs
      // after the block has released it.
      IrqMask mask;
      n = ReadLogRing(ring, board::kLogRingBytes, 1, piece, sizeof piece);
    }
    if (!n || *n == 0) return true;
    const uint32_t flags = Load(g.DebugSwitches1);
    // Pieces are not split across files: at 3145000 bytes a piece of 1024 would pass 3145728, so
    // it goes whole into the next file. An empty file is never rotated away.
    if ((flags & kFlagRotate) && main_bytes_ > 0 && main_bytes_ + *n > kRotateBytes &&
        !NextMainFile()) {
      return false;
    }
    if (std::fwrite(piece, 1, *n, main_.get()) != *n) return false;
    main_bytes_ += *n;
    unflushed_ = true;
    if ((flags & kFlagStressWatchdog) && Load(g.StressWatchdogEnable) != 0) {
      StressWatchdog(reinterpret_cast<const char*>(piece), *n);
      // WriterMain tests halted_ right after this return.
      if (halted_) return true;
    }
  }
  return true;
}

void LogDriver::StressWatchdog(const char* piece, size_t length) {
  const uint32_t now = GetTickCount();
  // The first piece starts the clock, and each piece containing "MTTF" restarts it.
  if (!watchdog_started_ || std::string_view(piece, length).find("MTTF") != std::string_view::npos) {
    watchdog_started_ = true;
    watchdog_tick_ = now;
    return;
  }
  if (now - watchdog_tick_ < kStressLimitMs) return;
  DebugPrint("%s", kHopperHung);
  const std::string line = std::string("\r\n") + kHopperHung;
  // Written directly to the file, because the ring is not copied again once halted_ is set.
  std::fwrite(line.data(), 1, line.size(), main_.get());
  std::fflush(main_.get());
  WaitForSingleObject(stop_, 3000);
  // The phone stops here for good; the host's writer ends instead.
  halted_ = true;
}

void LogDriver::WriteExceptionLog() {
  File out(Open(StampedName("ZYLExcptnLog"), "wbx"));
  if (!out) return;
  std::vector<char> bytes;
  // A short current file is topped up from the one before it. With 100000 bytes in file 0, up to
  // 162144 come from the end of file 4, and they go first to keep the text in time order.
  if (main_bytes_ < kExceptionLogBytes) {
    bytes = Tail(MainName((main_index_ + kMainFiles - 1) % kMainFiles), kExceptionLogBytes - main_bytes_);
  }
  const std::vector<char> current = Tail(MainName(main_index_), kExceptionLogBytes);
  bytes.insert(bytes.end(), current.begin(), current.end());
  std::fwrite(bytes.data(), 1, bytes.size(), out.get());
}

bool LogDriver::WriteStackLog() {
  // 20 bytes are the five words printed below.
  const uint8_t* thread = board::MapArea(board::kFaultThreadAddress, 20);
  const uint8_t* stack = board::MapArea(board::kFaultStackAddress, board::kFaultStackBytes);
  if (thread == nullptr || stack == nullptr) return false;
  File out(Open(StampedName("ZYLStackLog"), "wbx"));
  if (!out) return false;
  std::fprintf(out.get(), "=== ThreadInfo %08X ===\r\n", AreaWord(thread, 0));
  std::fprintf(out.get(), "Proc = %x\r\n", AreaWord(thread, 1));
  std::fprintf(out.get(), "Owner Proc = %x\r\n", AreaWord(thread, 2));
  std::fprintf(out.get(), "Stack Base= %x\r\n", AreaWord(thread, 3));
  std::fprintf(out.get(), "StartAddr = %x\r\n\r\n\r\n", AreaWord(thread, 4));
  // The count comes from the kernel's capture; the words are read only inside the capture area.
  const uint32_t count = std::min(Load(Globals().StackCaptureCount), board::kFaultStackBytes / 4);
  for (uint32_t i = 0; i < count; ++i) std::fprintf(out.get(), "[%05d]  %08X\r\n", i, AreaWord(stack, i));
  // The flush result decides whether the caller marks the capture as written.
  return std::fflush(out.get()) == 0;
}

void LogDriver::DumpSavedData() {
  HANDLE vol = CreateFile(u"\\Vol:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (vol == INVALID_HANDLE_VALUE) return;
  std::vector<uint8_t> record(kSavedDataBytes);
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(vol, kIoctlVolSavedData, nullptr, 0, record.data(),
                                  kSavedDataBytes, &returned, nullptr);
  CloseHandle(vol);
  // The length is the second word of the record, so fewer than 8 bytes cannot be used.
  if (!ok || returned < 8) return;
  // The record's own length, never past what the volume returned.
  const uint32_t length = std::min(AreaWord(record.data(), 1), returned);
  if (length == 0) return;
  // This runs before WriterMain creates the folder.
  MakeFolder(root_ + "\\ZylLog");
  File out(Open(StampedName("ZYLDbg"), "wbx"));
  if (out) std::fwrite(record.data(), 1, length, out.get());
}

void LogDriver::ApplyConfigFile() {
  File in(Open(root_ + "\\___DbgToStorageLogCFG___.dat", "rb"));
  if (!in) return;
  // One byte more than a valid file, so that a longer file reads as 17 and is refused along with
  // shorter ones.
  uint8_t bytes[17];
  if (std::fread(bytes, 1, sizeof bytes, in.get()) != 16) return;
  DriverGlobals& g = Globals();
  const uint32_t debug = AreaWord(bytes, 0), radio = AreaWord(bytes, 1);
  const uint32_t driver = AreaWord(bytes, 2), zone = AreaWord(bytes, 3);
  Store(g.DebugSwitches1, debug);
  Store(g.DebugSwitches2, radio);
  Store(g.DebugZoneMask, driver);
  Store(g.DebugLevelMask, zone);
  DebugPrint("SDCFG:dwDebugFlag = %X\r\n", debug);
  DebugPrint("SDCFG:dwRadioDebugFlags = %X\r\n", radio);
  DebugPrint("SDCFG:dwDriverFlag = %X\r\n", driver);
  DebugPrint("SDCFG:dwDriverLocalZone = %X\r\n", zone);
  if (debug & kFlagLoggingOn) Store(g.LoggingActive, 1u);
  // Applied once. A missing file or one of the wrong size returns earlier and is looked for again
  // after 10 s.
  config_pending_ = false;
}

// Call with component_mutex_ held. It searches for a free index as OpenMainSet does, but starts
// from the current one and fails when three tries find none.
bool LogDriver::OpenComponent() {
  for (int tries = 0; tries < 3; ++tries) {
    File f(Open("\\Tracesink" + std::to_string(component_index_) + ".txt", "wbx"));
    if (f) {
      component_ = std::move(f);
      component_bytes_ = 0;
      Remove("\\Tracesink" + std::to_string((component_index_ + 1) % kComponentFiles) + ".txt");
      return true;
    }
    component_index_ = (component_index_ + 1) % kComponentFiles;
  }
  return false;
}

BOOL LogDriver::ComponentWrite(const char* text, size_t length) {
  if (component_mutex_ == nullptr) component_mutex_ = CreateMutex(nullptr, FALSE, kComponentMutex);
  if (component_mutex_ == nullptr || WaitForSingleObject(component_mutex_, INFINITE) != WAIT_OBJECT_0) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  BOOL ok = FALSE;
  if (component_ || OpenComponent()) {
    ok = std::fwrite(text, 1, length, component_.get()) == length && std::fflush(component_.get()) == 0;
    component_bytes_ += length;
    // Checked after the write, so the text that crosses 1 MB stays whole in the old file. The next
    // file is opened only by the next write.
    if (component_switch_ && component_bytes_ >= kComponentSwitchBytes) {
      component_.reset();
      component_index_ = (component_index_ + 1) % kComponentFiles;
    }
  }
  // Released before SetLastError, so that the release cannot replace the error code the caller
  // sees.
  ReleaseMutex(component_mutex_);
  if (!ok) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  // The precision bounds the print, since the text need not end in a NUL.
  DebugPrint("%.*s", static_cast<int>(length), text);
  return TRUE;
}

void LogDriver::ComponentNext() {
  if (component_mutex_ == nullptr) component_mutex_ = CreateMutex(nullptr, FALSE, kComponentMutex);
  if (component_mutex_ == nullptr || WaitForSingleObject(component_mutex_, INFINITE) != WAIT_OBJECT_0) {
    return;
  }
  // Only closes and advances; the next ComponentWrite opens the file.
  component_.reset();
  component_index_ = (component_index_ + 1) % kComponentFiles;
  ReleaseMutex(component_mutex_);
}

BOOL LogDriver::IoControl(DWORD code, const BYTE* in, DWORD in_length, BYTE* out,
                          DWORD out_length, DWORD* actual_out) {
  auto fail = [](DWORD error) {
    SetLastError(error);
    return FALSE;
  };
  DriverGlobals& g = Globals();
  switch (code) {
    case kIoctlComponentWrite: {
      if (in == nullptr || in_length == 0) return fail(ERROR_INVALID_PARAMETER);
      // The text ends at its length or at its first NUL.
      const char* text = reinterpret_cast<const char*>(in);
      return ComponentWrite(text, strnlen(text, in_length));
    }
    case kIoctlComponentNext:
      ComponentNext();
      return TRUE;
    case kIoctlNothing:
      return TRUE;
    case kIoctlComponentIndex: {
      if (out == nullptr || out_length < 4) return fail(ERROR_INVALID_PARAMETER);
      const uint32_t index = component_index_;
      std::memcpy(out, &index, 4);
      if (actual_out) *actual_out = 4;
      return TRUE;
    }
    case kIoctlComponentSwitchOn:
    case kIoctlComponentSwitchOff:
      component_switch_ = code == kIoctlComponentSwitchOn;
      return TRUE;
    case kIoctlDebugConfig: {
      // The words used lie at byte offsets 12, 16, 20, 24 and 32; the rest of the block is
      // ignored.
      if (in == nullptr || in_length != kDebugConfigBytes) return fail(ERROR_INVALID_PARAMETER);
      Store(g.DebugZoneMask, AreaWord(in, 3));
      Store(g.DebugLevelMask, AreaWord(in, 4));
      Store(g.DebugSwitches1, AreaWord(in, 5));
      Store(g.DebugSwitches, AreaWord(in, 6));
      Store(g.DebugSwitches2, AreaWord(in, 8));
      return TRUE;
    }
    case IOCTL_POWER_CAPABILITIES: {
      if (out == nullptr || out_length < 48) return fail(ERROR_INVALID_PARAMETER);
      std::memset(out, 0, 48);
      // Bits 0 to 4 announce support for the power states D0 to D4.
      out[0] = 0x1F;
      if (actual_out) *actual_out = 48;
      return TRUE;
    }
    case IOCTL_POWER_SET: {
      if (out == nullptr || out_length < 4) return fail(ERROR_INVALID_PARAMETER);
      uint32_t state;
      // The requested state arrives in the output buffer, as the power manager passes it.
      std::memcpy(&state, out, 4);
      if (state > 4) {
        DebugPrint("DBGLog: Invalid state request D%u\r\n", state);
        return fail(ERROR_INVALID_PARAMETER);
      }
      // The thread id and event data are stored before the event is set, so a woken waiter finds
      // both.
      Store(g.PowerStateSetterThread, static_cast<uint32_t>(GetCurrentThreadId()));
      SetEventData(power_state_, state);
      SetEvent(power_state_);
      // D4 is the off state, so a file system flush is requested too.
      if (state == 4) SetEvent(force_flush_);
      if (actual_out) *actual_out = 4;
      return TRUE;
    }
    case IOCTL_POWER_QUERY:
      return TRUE;
    default:
      return fail(ERROR_NOT_SUPPORTED);
  }
}

}  // namespace bsp::tracesink
