// What Cardkeeper uses of the platform's SIM manager: a connection (with or without card
// notifications), the SIM's capabilities, the phonebook and SMS storage status, and read, write
// and delete of phonebook entries. Results are the platform's codes: 0 success, 0x88000xxx the
// SIM manager's and RIL's errors.
//
// Notifications arrive on the SIM manager's own thread, for every connection opened with them,
// the connection that made the change included: 0x104 entry stored and 0x105 entry deleted, data
// {entry index (0xFFFFFFFF when not known), storage}.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace cardkeeper {

constexpr uint32_t kSimPhonebookStorage = 0x10;
constexpr uint32_t kSimFixedDialingStorage = 0x40;
constexpr uint32_t kSimSmsStorage = 2;
constexpr uint32_t kSimNotifyEntryStored = 0x104;
constexpr uint32_t kSimNotifyEntryDeleted = 0x105;
constexpr uint32_t kSimIndexUnknown = 0xFFFFFFFF;
// The platform's record size of one entry, and its capability mask "all".
constexpr uint32_t kSimPhonebookEntrySize = 1040;
constexpr uint32_t kSimCapsAll = 0x3F;

constexpr uint32_t kSimErrorBusy = 0x88000202;
constexpr uint32_t kSimErrorNoSim = 0x88000207;
constexpr uint32_t kSimErrorFull = 0x88000340;
constexpr uint32_t kSimErrorEmptyLocation = 0x88000345;
constexpr uint32_t kSimErrorRadioOff = 0x8800006B;

struct SimPhonebookEntry {
  std::u16string number;
  uint32_t address_type = 0;  // 1 international, 0 unknown
  uint32_t numbering_plan = 1;
  std::u16string text;
};

struct SimCaps {
  uint32_t max_address_length = 0;
  uint32_t max_text_length = 0;
};

using SimNotify = std::function<void(uint32_t code, const void* data, uint32_t size)>;

// One open connection; destroying it without Close closes it too.
class SimConnection {
 public:
  virtual ~SimConnection() = default;
  virtual uint32_t Close() = 0;
  virtual uint32_t GetCaps(uint32_t mask, SimCaps& caps) = 0;
  virtual uint32_t GetPhonebookStatus(uint32_t storage, uint32_t& used, uint32_t& total) = 0;
  virtual uint32_t GetSmsStorageStatus(uint32_t storage, uint32_t& used, uint32_t& total) = 0;
  virtual uint32_t ReadPhonebookEntry(uint32_t storage, uint32_t index, SimPhonebookEntry& entry) = 0;
  // `index` kSimIndexUnknown writes to the first free index.
  virtual uint32_t WritePhonebookEntry(uint32_t storage, uint32_t index, const SimPhonebookEntry& entry) = 0;
  virtual uint32_t DeletePhonebookEntry(uint32_t storage, uint32_t index) = 0;
};

class SimManager {
 public:
  virtual ~SimManager() = default;
  // `notify` empty opens without notifications.
  virtual uint32_t Open(SimNotify notify, std::unique_ptr<SimConnection>& out) = 0;
};

}  // namespace cardkeeper
