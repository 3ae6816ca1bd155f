/*
 * Answers the board's kernel I/O controls and keeps the values behind them in small text files in
 * the device's folder, so that processes share them. KernelIoTable hands out the rows that tie a
 * control code to its handler and buffer sizes. The time bases and data counters are updated by
 * reading the whole file, changing it and writing it back, with a named FileLock held throughout.
 * The cold-boot tag is a file whose mere existence is the value.
 */
#include "hardware/board/kernel_io.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "hardware/wlan/adapter/adapter.h"
#include "platform/kernel/device.h"

namespace board {
namespace {

std::filesystem::path TagFile() { return platform::Device::Current().Folder() / "board" / "cold-boot"; }

BOOL QueryColdBoot(LPVOID, DWORD, LPVOID out, DWORD, LPDWORD returned) {
  const uint32_t cold = ColdBootTag() ? 1 : 0;
  std::memcpy(out, &cold, sizeof cold);
  if (returned != nullptr) *returned = sizeof cold;
  return TRUE;
}

std::filesystem::path TimeBasesFile() { return platform::Device::Current().Folder() / "board" / "time-bases"; }

void WriteTimeBases(const KernelTimeBases& t) {
  const auto file = TimeBasesFile();
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream(file, std::ios::trunc) << t.base_set << ' ' << t.base_tick << ' ' << t.base_timestamp << ' '
                                       << t.offset_set << ' ' << t.tick_offset << ' ' << t.changes << '\n';
}

// Callers in several processes: one at a time reads and writes a file of the board.
class FileLock {
 public:
  // The name lets processes share the mutex; the constructor blocks without a time limit until it
  // is owned.
  explicit FileLock(const char16_t* name) : mutex_(CreateMutex(nullptr, FALSE, name)) {
    if (mutex_ != nullptr) WaitForSingleObject(mutex_, INFINITE);
  }
  ~FileLock() {
    if (mutex_ == nullptr) return;
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
  // A copy would release and close the same mutex twice.
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  HANDLE mutex_;
};

BOOL SetTimeBase(LPVOID in, DWORD, LPVOID, DWORD, LPDWORD) {
  uint32_t form = 0, tick = 0;
  uint64_t timestamp = 0;
  // Input layout: form at 0, tick at 4, 64-bit timestamp at 8, 16 bytes in all. memcpy reads them
  // at any alignment.
  std::memcpy(&form, in, 4);
  std::memcpy(&tick, static_cast<const uint8_t*>(in) + 4, 4);
  std::memcpy(&timestamp, static_cast<const uint8_t*>(in) + 8, 8);
  if (form != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Held until return, so that no other setter can write between this read and write and have its
  // change lost.
  FileLock lock(u"Board.TimeBases");
  KernelTimeBases t = TimeBases();
  t.base_set = true;
  t.base_tick = tick;
  t.base_timestamp = timestamp;
  ++t.changes;
  WriteTimeBases(t);
  return TRUE;
}

BOOL SetTickOffset(LPVOID in, DWORD, LPVOID, DWORD, LPDWORD) {
  uint32_t form = 0, offset = 0;
  std::memcpy(&form, in, 4);
  std::memcpy(&offset, static_cast<const uint8_t*>(in) + 4, 4);
  // The shared control code carries the form in its first word: 0 sets the base, 1 the tick
  // offset.
  if (form != 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FileLock lock(u"Board.TimeBases");
  KernelTimeBases t = TimeBases();
  t.offset_set = true;
  t.tick_offset = offset;
  ++t.changes;
  WriteTimeBases(t);
  return TRUE;
}

BOOL QueryVersionBlock(LPVOID in, DWORD, LPVOID out, DWORD, LPDWORD returned) {
  uint16_t form = 0;
  std::memcpy(&form, in, sizeof form);
  if (form != 0x1000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* bytes = static_cast<uint8_t*>(out);
  std::memset(bytes, 0, kVersionBlockSize);
  std::u16string_view text(kBoardVersionText);
  // At most 15 UTF-16 units, low byte first, so U+0041 becomes 0x41 0x00. The cleared block
  // supplies the zeros after the text.
  for (size_t i = 0; i < text.size() && i < 15; ++i) {
    bytes[kVersionTextOffset + 2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
    bytes[kVersionTextOffset + 2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  if (returned != nullptr) *returned = kVersionBlockSize;
  return TRUE;
}

std::filesystem::path CountersFile() { return platform::Device::Current().Folder() / "board" / "data-counters"; }

DataCounters ReadCountersFile() {
  DataCounters c;
  std::ifstream in(CountersFile());
  for (uint32_t& v : c.sent) in >> v;
  for (uint32_t& v : c.received) in >> v;
  // A missing or short file counts as no data at all, never as a partly filled set.
  if (!in) return DataCounters{};
  return c;
}

BOOL QueryDataCounters(LPVOID, DWORD, LPVOID out, DWORD, LPDWORD returned) {
  DataCounters c = ReadDataCounters();
  std::memcpy(out, c.sent, sizeof c.sent);
  // Five sent counters fill bytes 0 to 19 and five received ones 20 to 39, the 40 bytes given in
  // kTable.
  std::memcpy(static_cast<uint8_t*>(out) + sizeof c.sent, c.received, sizeof c.received);
  if (returned != nullptr) *returned = sizeof c.sent + sizeof c.received;
  return TRUE;
}

// Two rows share IOCTL_BOARD_SET_TIME_BASES and differ in input size, 16 and 8, which must match
// what each handler copies.
constexpr platform::KernelIoEntry kTable[] = {
    {IOCTL_BOARD_VERSION_BLOCK, 2, kVersionBlockSize, QueryVersionBlock},
    {IOCTL_BOARD_DATA_COUNTERS, 0, 40, QueryDataCounters},
    {IOCTL_BOARD_QUERY_COLD_BOOT, kColdBootQueryInputSize, 4, QueryColdBoot},
    {IOCTL_BOARD_SET_TIME_BASES, 16, 0, SetTimeBase},
    {IOCTL_BOARD_SET_TIME_BASES, 8, 0, SetTickOffset},
    {wlan_sim::IOCTL_WLAN_SET_POWER, 4, 0, wlan_sim::SetPowerControl},
    {wlan_sim::IOCTL_WLAN_GET_POWER, 0, 4, wlan_sim::GetPowerControl},
};

}  // namespace

const platform::KernelIoEntry* KernelIoTable(size_t* rows) {
  *rows = std::size(kTable);
  return kTable;
}

DataCounters ReadDataCounters() {
  FileLock lock(u"Board.DataCounters");
  return ReadCountersFile();
}

void AddDataCounts(uint32_t channel, uint32_t sent, uint32_t received) {
  if (channel >= 5) return;
  FileLock lock(u"Board.DataCounters");
  // ReadCountersFile takes no lock, unlike ReadDataCounters, as it is already held here. Sums wrap
  // at 32 bits.
  DataCounters c = ReadCountersFile();
  c.sent[channel] += sent;
  c.received[channel] += received;
  const auto file = CountersFile();
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream outf(file, std::ios::trunc);
  for (uint32_t v : c.sent) outf << v << ' ';
  for (uint32_t v : c.received) outf << v << ' ';
  outf << '\n';
}

KernelTimeBases TimeBases() {
  KernelTimeBases t;
  std::ifstream in(TimeBasesFile());
  // The order must match WriteTimeBases. One unreadable field discards the rest too.
  if (!(in >> t.base_set >> t.base_tick >> t.base_timestamp >> t.offset_set >> t.tick_offset >> t.changes)) {
    return KernelTimeBases{};
  }
  return t;
}

bool ColdBootTag() {
  std::error_code ec;
  // With an error_code a failed lookup yields false instead of an exception.
  return std::filesystem::exists(TagFile(), ec);
}

void SetColdBootTag(bool set) {
  std::error_code ec;
  const auto file = TagFile();
  if (set) {
    std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream(file) << "1\n";
  } else {
    std::filesystem::remove(file, ec);
  }
}

}  // namespace board
