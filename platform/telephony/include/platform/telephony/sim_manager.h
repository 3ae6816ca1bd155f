// The platform's SIM manager: the SIM's phonebooks as entries of name and number, for programs
// that do not speak the RIL themselves. It is built over the RIL proxy (the driver's phonebook
// options, read, write and delete requests and its phonebook capabilities), so a program and its
// SIM manager see one SIM.
//
// Every call blocks until the driver's result arrives (at most kSimRequestWaitMs) and returns 0 or
// an error: the SIM manager's own codes below, else the driver's error as it came.
//
// Sessions opened with kSimInitNotifications receive, on the RIL proxy's notification thread,
// kSimNotifyEntryStored and kSimNotifyEntryDeleted with {index, location} (8 bytes) for every
// change of a phonebook entry made through the driver, by any client of the device, the
// session's own included. A write to the first free place reports index kSimIndexFirstFree: the
// driver does not say where the entry went.
//
// The modem has one selected phonebook, so each call selects its location first; the sessions of
// a process take turns for that pair, and the location the process selected last is the one a
// notification reports. With the radio off the status, read, write and delete answer
// kSimERadioOff; until the driver reports its phonebook ready (it selects the SIM's phonebook
// itself while the SIM starts) they answer kSimEBusy.
#pragma once

#include <cstdint>

namespace platform {

using HSIM = struct SimManagerSession*;
using SIMCALLBACK = void (*)(uint32_t code, const void* data, uint32_t size, void* param);

constexpr uint32_t kSimInitNotifications = 0x1;

// Phonebook locations.
constexpr uint32_t kSimPbkEmergency = 0x1;
constexpr uint32_t kSimPbkFixedDialing = 0x2;
constexpr uint32_t kSimPbkLastDialing = 0x4;
constexpr uint32_t kSimPbkOwnNumbers = 0x8;
constexpr uint32_t kSimPbkSim = 0x10;
// The SIM's message storage.
constexpr uint32_t kSimSmsStorageSim = 0x2;

constexpr uint32_t kSimNotifyEntryStored = 0x104;
constexpr uint32_t kSimNotifyEntryDeleted = 0x105;
constexpr uint32_t kSimIndexFirstFree = 0xFFFFFFFF;

constexpr uint32_t kSimRequestWaitMs = 15000;

constexpr uint32_t kSimOk = 0;
constexpr uint32_t kSimENotImpl = 0x80004001;
constexpr uint32_t kSimEFail = 0x80004005;
constexpr uint32_t kSimEInvalidArg = 0x80070057;
constexpr uint32_t kSimERadioOff = 0x8800006B;
constexpr uint32_t kSimEBusy = 0x88000202;
constexpr uint32_t kSimENoSim = 0x88000207;
constexpr uint32_t kSimEFull = 0x88000340;
constexpr uint32_t kSimEInvalidIndex = 0x88000341;
constexpr uint32_t kSimEEmptyLocation = 0x88000345;
// No result within kSimRequestWaitMs.
constexpr uint32_t kSimETimeout = 0x800705B4;

constexpr uint32_t kSimEntryAddressType = 0x1, kSimEntryPlan = 0x2, kSimEntryAddress = 0x4, kSimEntryText = 0x8;
constexpr uint32_t kSimEntryAll = 0xF;
constexpr uint32_t kSimAddressInternational = 1;

// One entry (1040 bytes). An international number has "+" first in `address`.
struct SimPhonebookEntry {
  uint32_t size = sizeof(SimPhonebookEntry);
  uint32_t params = 0;
  char16_t address[256] = {};
  uint32_t address_type = 0;
  uint32_t plan = 0;
  char16_t text[256] = {};
};
static_assert(sizeof(SimPhonebookEntry) == 1040);

// The phone's locked states (the SIM's +CPIN answer; 0 an answer the driver did not recognise).
constexpr uint32_t kSimLockReady = 1, kSimLockPin = 2, kSimLockPuk = 3, kSimLockPin2 = 7, kSimLockPuk2 = 8;

constexpr uint32_t kSimCapsPhonebookEntryLength = 0x1, kSimCapsPhonebookIndex = 0x2, kSimCapsAll = 0x3F;

struct SimCaps {
  uint32_t size = sizeof(SimCaps);
  uint32_t params = 0;  // the kSimCaps* parts filled
  uint32_t phonebook_locations = 0;
  uint32_t min_phonebook_index = 0;
  uint32_t max_phonebook_index = 0;
  uint32_t max_address_length = 0;  // digits of a number
  uint32_t max_text_length = 0;     // characters of a name
};

// Opens a session on RIL port 1; `callback` gets the session's notifications (with
// kSimInitNotifications).
uint32_t SimInitialize(uint32_t flags, SIMCALLBACK callback, void* param, HSIM* out);
uint32_t SimDeinitialize(HSIM sim);
// The SIM phonebook's limits (the driver's +CPBF and +CPBR test answers).
uint32_t SimGetDevCaps(HSIM sim, uint32_t mask, SimCaps* caps);
uint32_t SimGetPhonebookStatus(HSIM sim, uint32_t location, uint32_t* used, uint32_t* total);
// kSimEEmptyLocation when the index holds no entry.
uint32_t SimReadPhonebookEntry(HSIM sim, uint32_t location, uint32_t index, SimPhonebookEntry* entry);
// `index` kSimIndexFirstFree writes to the first free place.
uint32_t SimWritePhonebookEntry(HSIM sim, uint32_t location, uint32_t index, const SimPhonebookEntry* entry);
uint32_t SimDeletePhonebookEntry(HSIM sim, uint32_t location, uint32_t index);
// The used and total messages of `storage` (kSimSmsStorageSim) among the driver's message
// storages (+CPMS); kSimEInvalidArg when the modem uses no such storage.
// The phone's locked state (kSimLock*), asked of the SIM at each call. Without a SIM, or with
// the radio off, the driver's error as the SIM manager's (kSimENoSim, kSimERadioOff).
uint32_t SimGetPhoneLockedState(HSIM sim, uint32_t* state);
uint32_t SimGetSmsStorageStatus(HSIM sim, uint32_t storage, uint32_t* used, uint32_t* total);

}  // namespace platform
