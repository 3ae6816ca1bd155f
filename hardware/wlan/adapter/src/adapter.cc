/*
 * Stores the whole adapter record as one tagged binary file in the device folder and derives the
 * callers' answers from it. Each public function that touches the file takes the named mutex
 * through a scoped lock, then loads or stores the full record with ReadLocked and WriteLocked. A
 * change that depends on the old value must read and write under one lock, as UpdateAdapter and
 * SetPowerControl do; separate ReadAdapter and WriteAdapter calls let another process write in
 * between. Building an association or a BSS block uses neither file nor lock.
 */
#include "hardware/wlan/adapter/adapter.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <type_traits>

#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"

namespace wlan_sim {
namespace {

// The record goes to disk as raw bytes, so a member that owns memory, such as a string, must not
// be added.
static_assert(std::is_trivially_copyable_v<AdapterState>);

// The file holds a tag and the record; another size or tag reads as the defaults.
constexpr uint32_t kFileTag = 0x57414431;  // "WAD1"

std::filesystem::path StateFile() { return platform::Device::Current().Folder() / "wlan" / "adapter"; }

class AdapterLock {
 public:
  AdapterLock() : mutex_(CreateMutex(nullptr, FALSE, u"Wlan.Adapter")) {
    if (mutex_ != nullptr) WaitForSingleObject(mutex_, INFINITE);
  }
  ~AdapterLock() {
    // Without a handle nothing was acquired, so there is nothing to release or close.
    if (mutex_ == nullptr) return;
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
  // A copy would release and close the same handle twice.
  AdapterLock(const AdapterLock&) = delete;
  AdapterLock& operator=(const AdapterLock&) = delete;

 private:
  HANDLE mutex_;
};

AdapterState ReadLocked() {
  AdapterState state;
  std::ifstream in(StateFile(), std::ios::binary);
  uint32_t tag = 0;
  AdapterState stored;
  // A missing file fails this first read too, so a device never written to gives the defaults.
  if (!in.read(reinterpret_cast<char*>(&tag), sizeof tag) || tag != kFileTag) return state;
  if (!in.read(reinterpret_cast<char*>(&stored), sizeof stored)) return state;
  // Readers may use the length to index the 32-byte array, so a stored 40 comes back as 32.
  stored.association.ssid_length = std::min<uint32_t>(stored.association.ssid_length, kBssSsidMax);
  return stored;
}

void WriteLocked(const AdapterState& state) {
  const auto file = StateFile();
  std::error_code ec;
  platform::MakeOwnerOnlyFolder(file.parent_path());
  // Writing beside the file and renaming keeps a half-written record from replacing the old one.
  // The inner scope closes the stream, and so flushes it, before the rename.
  const auto temporary = file.parent_path() / "adapter.new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&kFileTag), sizeof kFileTag);
    out.write(reinterpret_cast<const char*>(&state), sizeof state);
  }
  std::filesystem::rename(temporary, file, ec);
}

void PutU32(uint8_t* block, size_t offset, uint32_t value) { std::memcpy(block + offset, &value, 4); }

}  // namespace

// Copies four bytes without looking at the size, so the table row must have checked it. A forced
// failure returns before the state or its counter changes.
BOOL SetPowerControl(LPVOID in, DWORD, LPVOID, DWORD, LPDWORD) {
  uint32_t on = 0;
  std::memcpy(&on, in, sizeof on);
  AdapterLock lock;
  AdapterState state = ReadLocked();
  if (state.failing & kFailPowerControl) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  state.powered = on != 0 ? 1 : 0;
  state.radio_on = state.powered;
  ++state.power_sets;
  WriteLocked(state);
  return TRUE;
}

BOOL GetPowerControl(LPVOID, DWORD, LPVOID out, DWORD, LPDWORD returned) {
  // The lock covers only the read; the answer comes from this private copy.
  AdapterState state;
  {
    AdapterLock lock;
    state = ReadLocked();
  }
  if (state.failing & kFailPowerControl) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  std::memcpy(out, &state.powered, sizeof state.powered);
  if (returned != nullptr) *returned = sizeof state.powered;
  return TRUE;
}

AdapterState ReadAdapter() {
  AdapterLock lock;
  return ReadLocked();
}

void WriteAdapter(const AdapterState& state) {
  AdapterLock lock;
  WriteLocked(state);
}

AdapterState UpdateAdapter(const std::function<void(AdapterState&)>& change) {
  AdapterLock lock;
  AdapterState state = ReadLocked();
  // Runs with the lock held, so it should be short. An update nested in it would be overwritten by
  // the outer copy written next.
  change(state);
  WriteLocked(state);
  return state;
}

Association Associated(std::string_view ssid, int32_t signal, uint32_t channel, uint32_t rate) {
  Association a;
  a.ssid_length = static_cast<uint32_t>(std::min(ssid.size(), kBssSsidMax));
  std::memcpy(a.ssid.data(), ssid.data(), a.ssid_length);
  a.bssid = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  a.station_mac = {0x00, 0x0E, 0x07, 0xA1, 0xB2, 0xC3};
  a.channel = channel;
  a.mode = 1;
  a.rate = rate;
  a.signal = signal;
  a.state = 3;
  return a;
}

std::array<uint8_t, kBssBlockSize> BssBlock(const AdapterState& state) {
  // A raw block replaces every field, so tests can present contents that an association cannot
  // express.
  if (state.use_raw_bss != 0) return state.raw_bss;
  std::array<uint8_t, kBssBlockSize> block{};
  const Association& a = state.association;
  PutU32(block.data(), kBssRate, a.rate);
  PutU32(block.data(), kBssChannel, a.channel);
  std::memcpy(block.data() + kBssStationMac, a.station_mac.data(), 6);
  PutU32(block.data(), kBssSsidLength, a.ssid_length);
  std::memcpy(block.data() + kBssSsid, a.ssid.data(), kBssSsidMax);
  PutU32(block.data(), kBssMode, a.mode);
  PutU32(block.data(), kBssSignal, static_cast<uint32_t>(a.signal));
  PutU32(block.data(), kBssState, a.state);
  std::memcpy(block.data() + kBssBssid, a.bssid.data(), 6);
  return block;
}

}  // namespace wlan_sim
