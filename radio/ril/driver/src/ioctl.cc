// RIL_IOControl: the maker's inline codes, the special codes, then the dispatch table. The input
// check of a row is made before its handler runs; a handler never sees a buffer that failed it.
// Rows whose command family has not been built answer E_NOTIMPL in the output DWORD.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "radio/ril/core/notifications.h"
#include "radio/ril/core/parse.h"
#include "radio/ril/core/records.h"
#include "radio/ril/driver/api_ids.h"
#include "radio/ril/driver/driver.h"
#include "radio/ril/driver/ioctl_codes.h"

namespace ril {
namespace {

using Input = InputRule;

// Says which input an index accepts. IoControl checks it before DispatchHandler runs, so the
// handlers may read fixed offsets without testing sizes. An index listed here without a case in
// DispatchHandler answers kHrNotImpl, while an index in no table leaves the result untouched.
struct Row {
  uint32_t index;
  Input input;
  uint32_t size;
};

// Indexes of the RIL functions (code = 0x03000000 + 4 x index) and their input rules.
constexpr Row kDispatch[] = {
    {7, Input::kNone, 0},      {8, Input::kNone, 0},      {9, Input::kExact, 4},     {10, Input::kExact, 84},
    {11, Input::kExact, 4},    {12, Input::kExact, 4},    {13, Input::kExact, 84},   {14, Input::kNone, 0},
    {15, Input::kNone, 0},     {17, Input::kNone, 0},     {18, Input::kExact, 4},    {19, Input::kNone, 0},
    {20, Input::kExact, 4},    {21, Input::kNone, 0},     {22, Input::kExact, 4},    {23, Input::kNone, 0},
    {24, Input::kExact, 20},   {25, Input::kExact, 8},    {26, Input::kExact, 1076}, {27, Input::kExact, 8},
    {28, Input::kExact, 12},   {29, Input::kExact, 4},    {30, Input::kExact, 8},    {31, Input::kAny, 0},
    {32, Input::kNone, 0},     {33, Input::kExact, 264},  {34, Input::kNone, 0},     {35, Input::kNone, 0},
    {36, Input::kAtLeast, 260}, {40, Input::kNone, 0},    {41, Input::kExact, 8},    {42, Input::kExact, 1056},
    {43, Input::kNone, 0},     {44, Input::kNone, 0},     {45, Input::kExact, 16},   {47, Input::kExact, 16},
    {48, Input::kNone, 0},     {49, Input::kExact, 4},    {50, Input::kNone, 0},     {51, Input::kExact, 36},
    {52, Input::kNone, 0},     {53, Input::kNone, 0},     {54, Input::kExact, 24},   {55, Input::kNone, 0},
    {56, Input::kExact, 20},   {57, Input::kNone, 0},     {58, Input::kExact, 20},   {59, Input::kNone, 0},
    {60, Input::kExact, 32},   {61, Input::kNone, 0},     {62, Input::kExact, 52},   {63, Input::kNone, 0},
    {64, Input::kExact, 536},  {68, Input::kExact, 4},    {69, Input::kExact, 4},    {70, Input::kExact, 2760},
    {71, Input::kExact, 2760}, {72, Input::kExact, 8},    {73, Input::kExact, 4},    {74, Input::kNone, 0},
    {75, Input::kNone, 0},     {76, Input::kExact, 516},  {77, Input::kExact, 264},  {78, Input::kExact, 268},
    {79, Input::kExact, 520},  {80, Input::kExact, 268},  {81, Input::kExact, 272},  {82, Input::kExact, 516},
    {83, Input::kNone, 0},     {84, Input::kNone, 0},     {85, Input::kExact, 4},    {86, Input::kNone, 0},
    {87, Input::kExact, 20},   {88, Input::kExact, 8},    {89, Input::kExact, 1052}, {90, Input::kExact, 4},
    {92, Input::kAny, 0},      {93, Input::kAtLeast, 28}, {94, Input::kExact, 4},    {95, Input::kNone, 0},
    {96, Input::kAny, 0},      {97, Input::kAny, 0},      {99, Input::kAny, 0},      {100, Input::kExact, 4},
    {101, Input::kNone, 0},    {102, Input::kExact, 796}, {103, Input::kNone, 0},    {104, Input::kNone, 0},
    {105, Input::kAny, 0},     {106, Input::kExact, 4},   {113, Input::kExact, 4},   {114, Input::kExact, 4},
    {116, Input::kNone, 0},    {117, Input::kAtLeast, 284}, {118, Input::kExact, 4}, {119, Input::kNone, 0},
    {120, Input::kExact, 32},  {121, Input::kExact, 4},   {122, Input::kNone, 0},    {123, Input::kExact, 32},
    {124, Input::kExact, 4},   {125, Input::kExact, 4},   {126, Input::kNone, 0},    {127, Input::kExact, 8},
    {128, Input::kNone, 0},    {129, Input::kNullOrAtLeast, 12}, {130, Input::kExact, 4}, {131, Input::kAtLeast, 16},
    {132, Input::kNone, 0},    {133, Input::kNone, 0},    {134, Input::kExact, 4},   {135, Input::kNone, 0},
    {136, Input::kExact, 4},   {138, Input::kNone, 0},    {139, Input::kNullOrAtLeast, 16}, {140, Input::kNone, 0},
    {141, Input::kExact, 4},   {146, Input::kNone, 0},    {154, Input::kNone, 0},    {155, Input::kExact, 4},
    {156, Input::kAny, 0},     {162, Input::kNone, 0},    {163, Input::kAtLeast, 4}, {165, Input::kAny, 0},
};

// The comparison is strict, so a duplicate index fails as well as one out of order.
constexpr bool Ascending() {
  for (size_t i = 1; i < std::size(kDispatch); ++i) {
    if (kDispatch[i - 1].index >= kDispatch[i].index) return false;
  }
  return true;
}
// IoControl finds rows with std::lower_bound, which needs sorted data; a misplaced row stops the
// build instead of being missed at run time.
static_assert(Ascending(), "the dispatch table is searched by index");

// E_NOTIMPL rows: whatever the input, or only with the given input size.
constexpr uint32_t kNotImplAny[] = {46, 98, 107, 115, 143, 144, 148, 150, 152, 153, 160, 161};
// Unlike the plain list above, these rows test the input first: a wrong size leaves the result
// untouched and no E_NOTIMPL is written. The table is scanned from the front, so its order is
// free.
struct NotImplSized { uint32_t index; Input input; uint32_t size; };
constexpr NotImplSized kNotImplSized[] = {
    {37, Input::kExact, 4},   {108, Input::kExact, 4},  {149, Input::kExact, 4},   {151, Input::kExact, 4},
    {147, Input::kExact, 528}, {159, Input::kExact, 548}, {157, Input::kAtLeast, 20}, {158, Input::kAtLeast, 20},
};

// `index` counts 4-byte words, not bytes: Word(in, 64) reads bytes 256 to 259. The copy avoids any
// need for the buffer to be aligned, and the caller must already have checked its length.
uint32_t Word(const uint8_t* in, size_t index) {
  uint32_t v;
  std::memcpy(&v, in + index * 4, 4);
  return v;
}

// Writes with the same word index as Word; the caller must have checked that the output has room.
void PutWord(uint8_t* out, size_t index, uint32_t v) { std::memcpy(out + index * 4, &v, 4); }

// Bounded narrow text from a fixed field of a request record.
std::string FieldText(const uint8_t* in, size_t offset, size_t size) {
  // Stops at the first zero or at the end of the field, so a field filled to its last byte needs
  // no terminator.
  const char* p = reinterpret_cast<const char*>(in + offset);
  return std::string(p, strnlen(p, size));
}

// Accepts 1 to 16 digits. An empty text fails, and so do quotes, commas and line ends, which would
// change the command the PIN is put into.
bool IsPinText(const std::string& pin) {
  return !pin.empty() && pin.size() <= 16 &&
         std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// 4 bytes of size, 520 of version text and seven entries of 528 bytes each: 4 + 520 + 3696 = 4220.
constexpr uint32_t kDriverVersionSize = 4220;

std::string DriverVersionRecord() {
  std::string rec(kDriverVersionSize, '\0');
  auto put_text = [&](size_t offset, const char* text) {
    // Copies at most 259 characters into a field of 260 two-byte units. The record starts zeroed,
    // so the last unit remains as terminator.
    for (size_t i = 0; text[i] && i < 259; ++i) {
      char16_t ch = static_cast<unsigned char>(text[i]);
      std::memcpy(rec.data() + offset + i * 2, &ch, 2);
    }
  };
  uint32_t size = kDriverVersionSize;
  std::memcpy(rec.data(), &size, 4);
  put_text(4, "Microsoft Windows CE: Major version (0x0005) Minor version (0x0002) Build (19209) (Mar 20 2008 19:44:05)");
  // The seven entries fill the record exactly. Another one needs kDriverVersionSize raised by 528,
  // or the copies below run past the end.
  struct { const char* name; uint32_t a, b; } kEntries[] = {
      {"VersioningEx", 1, 1}, {"API Routines", 4, 1}, {"Notification Classes", 1, 1}, {"Result Codes", 1, 1},
      {"Notification Codes", 2, 1}, {"Error Classes", 1, 1}, {"Error Codes", 3, 1},
  };
  // The first entry follows the size word and the version text. Within an entry the name takes 520
  // bytes and the two numbers the last 8.
  size_t offset = 4 + 520;
  for (const auto& e : kEntries) {
    put_text(offset, e.name);
    std::memcpy(rec.data() + offset + 520, &e.a, 4);
    std::memcpy(rec.data() + offset + 524, &e.b, 4);
    offset += 528;
  }
  return rec;
}

// Accepts fewer than four bytes, with the missing ones left at 0; `in` must not be null.
uint32_t Word4(const uint8_t* in, uint32_t in_size) {
  uint32_t v = 0;
  std::memcpy(&v, in, std::min<uint32_t>(in_size, 4));
  return v;
}

// The speaker level (0..250) as the modem's audio gain step.
uint32_t GainStep(uint32_t level, bool& valid) {
  valid = true;
  // Every level under 50 is step 0. From 50 on only the five exact levels count, so 100 gives 2,
  // while 75 gives step 3 with `valid` false.
  if (level < 50) return 0;
  switch (level) {
    case 50: return 1;
    case 100: return 2;
    case 150: return 3;
    case 200: return 4;
    case 250: return 5;
    default: valid = false; return 3;
  }
}

}  // namespace

// The first family in list order that has the index wins. Both pointers are borrowed and stay
// owned by the driver's family list; both are null when no family has a row.
std::pair<Family*, const DispatchRow*> RilDriver::FamilyRow(uint32_t index) const {
  for (const auto& family : families_) {
    for (const DispatchRow& row : family->Rows()) {
      if (row.index == index) return {family.get(), &row};
    }
  }
  return {nullptr, nullptr};
}

// Outside emergency mode every handle passes. The lock covers only this one look at the state, so
// the answer holds for the moment of the check.
bool RilDriver::PassesEmergencyCheck(const ClientHandle& handle) {
  std::lock_guard lock(state_mutex_);
  return !(state_ & kStateEmergency) || handle.emergency;
}

std::u16string RilDriver::DataPortName(uint32_t port_type) {
  switch (port_type) {
    case 1: return u"SMD1:";
    case 2: return u"SMD2:";
    case 3: return u"SMD3:";
    default: break;
  }
  // Port types other than 1 to 3 use the configured name, with SMD1: when it is missing or empty.
  std::optional<std::string> configured = settings_->GetString(Root::kLocalMachine, kKeyRil, "DataPort");
  if (!configured || configured->empty()) return u"SMD1:";
  std::u16string name;
  // Keeps at most six characters, so the name and its terminator fit in the seven units that
  // IoControl asks for as a minimum.
  for (char ch : configured->substr(0, 6)) name.push_back(static_cast<unsigned char>(ch));
  return name;
}

// Sends the path together with the stored receive gain: path 2 at level 100 becomes
// AT@AUDIOSET=2,0,0,2. The level comes from the shared flags and not from the caller of this
// request.
void RilDriver::QueueAudioPath(uint32_t path) {
  uint32_t level = family_flags_.rx_gain.load();
  bool valid = true;
  uint32_t step = GainStep(level, valid);
  // A level that is no exact step is logged, and the command still goes out with the middle step
  // 3.
  if (!valid) Trace("[RILErr]Set audio gain(invalid params:%d)!\r\n", static_cast<int>(level));
  char text[64];
  std::snprintf(text, sizeof text, "AT@AUDIOSET=%u,0,0,%u\r", static_cast<unsigned>(path), static_cast<unsigned>(step));
  QueueInternalCmd(kNoApiId, text, 0, config_.timeout_cmd_init, nullptr, std::nullopt, 0, 0, 0);
}

// Serves the indexes that no family has claimed. The return value goes into the caller's output
// DWORD: a command id when queued, an error code otherwise. `known` turns false only for an index
// without a case here.
uint32_t RilDriver::DispatchHandler(const std::shared_ptr<ClientHandle>& handle, uint32_t index, const uint8_t* in,
                                    uint32_t, bool& known) {
  known = true;
  // Every handler starts with the emergency check: in emergency mode only the emergency handle
  // may issue commands.
  if (!PassesEmergencyCheck(*handle)) return kHrInvalidArg;
  uint32_t id = 0;
  // Puts both outcomes into the one DWORD the client gets. `id` is captured by reference and the
  // argument is evaluated first, so the lambda sees the id that QueueCmd has just written.
  auto queued = [&](bool ok) { return ok ? id : kHrFail; };
  switch (index) {
    case kIndexGetUserIdentity:
      return queued(QueueCmd(handle, "AT+CIMI\r", 0, kApiImsi,
                             [](const std::string& text, std::string& blob) {
                               Cursor p;
                               SkipRspPrefix(text.c_str(), p);
                               const char* cr = std::strchr(p, '\r');
                               // Without a CR the answer is taken as incomplete and the blob is
                               // left alone.
                               if (!cr) return kHrFail;
                               // The blob is a fixed 256 bytes, zeroed first; copying at most 255
                               // keeps a terminator at the end.
                               blob.assign(256, '\0');
                               std::memcpy(blob.data(), p, std::min<size_t>(static_cast<size_t>(cr - p), 255));
                               return 0u;
                             },
                             std::nullopt, id));
    case kIndexGetPhoneLockedState:
      return queued(QueueCmd(handle, "AT+CPIN?\r", 0, kApiSimState,
                             [](const std::string& text, std::string& blob) {
                               Cursor p;
                               SkipRspPrefix(text.c_str(), p);
                               if (!MatchStringBeginning(p, "+CPIN: ", p)) return kHrFail;
                               // READY gives 1, SIM PIN 2 and SIM PUK 3. Any other state gives 0,
                               // which the next test turns into a failure, so 0 never reaches the
                               // client.
                               uint32_t state = MatchStringBeginning(p, "READY", p) ? 1
                                              : MatchStringBeginning(p, "SIM PIN", p) ? 2
                                              : MatchStringBeginning(p, "SIM PUK", p) ? 3 : 0;
                               if (!state) return kHrFail;
                               // The client gets the state as four raw bytes in the machine's own
                               // byte order.
                               blob.assign(reinterpret_cast<const char*>(&state), 4);
                               return 0u;
                             },
                             std::nullopt, id));
    case kIndexUnlockPhone: {  // PIN at 0, new-PIN flag at 256, new PIN at 260 (each at most 256 bytes)
      // The record is read up to byte 516, so the table row of this index must ask for at least
      // that size.
      std::string pin = FieldText(in, 0, 256);
      std::string new_pin = Word(in, 64) ? FieldText(in, 260, 256) : std::string();
      // The PIN goes into an AT command: only digits, or the text could add commands of its own.
      if (!IsPinText(pin) || (Word(in, 64) && !IsPinText(new_pin))) return kHrInvalidArg;
      // The second quoted part appears only when the flag word is set; the check above has then
      // made sure that the new PIN is not empty.
      std::string text = "AT+CPIN=\"" + pin + "\"" + (new_pin.empty() ? "" : ",\"" + new_pin + "\"") + "\r";
      // With a new PIN given, the first field is by the +CPIN standard the PUK, which is no PIN to
      // keep, so only a plain unlock is stored.
      if (!Word(in, 64)) StoreCachedPin(pin);
      return queued(QueueCmd(handle, std::move(text), kOptSecret | kOptPin | kOptUnlocks | kOptUrgent, kApiUnlock,
                             nullptr, std::nullopt, id));
    }
    case kIndexSetAtLogging: {
      {
        // The inner block drops the lock before QueueCmd is called, so the log mutex is not held
        // while the queue does its work.
        std::lock_guard lock(at_log_mutex_);
        // There is one logging handle at a time: a later client replaces the earlier one, and a
        // zero word clears it whoever asks.
        if (Word(in, 0)) at_log_handle_ = handle;
        else at_log_handle_.reset();
      }
      // The request has no AT text; the queue entry is there so that the client gets a command id
      // like for any other call.
      return queued(QueueCmd(handle, "", kOptNoOp, kApiAtLogging, nullptr, std::nullopt, id));
    }
    default:
      known = false;
      return kHrNotImpl;
  }
}

// Tries the code in a fixed order: the inline codes, the registration switches, the E_NOTIMPL
// lists, device-specific codes, family rows and last the dispatch table. For the table codes `ok`
// means only that a DWORD was written; that DWORD may itself be an error such as kHrFail. A
// request refused before that point returns the untouched result.
IoctlResult RilDriver::IoControl(const std::shared_ptr<ClientHandle>& handle, uint32_t code, const uint8_t* in,
                                 uint32_t in_size, uint8_t* out, uint32_t out_size) {
  IoctlResult result;
  // Comes before the handle test, so calls with a null or closed handle are traced as well.
  if (Board().debug_flags & kDebugTraceIoctl) {
    Trace("<RIL_IOCTL>RIL hand=0x%X,dwCode=0x%X\r\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle.get())),
          static_cast<unsigned>(code));
  }
  if (!handle || !handle->open) return result;
  // The check is optional; when one is set, a negative answer refuses the call before any code is
  // looked at.
  if (entry_check_ && entry_check_() < 0) return result;
  // A null buffer gets size 0 here, so that the size tests further down also protect against a
  // null pointer.
  if (!in) in_size = 0;
  if (!out) out_size = 0;
  auto input_given = [&] { return in && in_size > 0; };
  switch (code) {
    case kIoctlProcessEnded:
      handle->SetClientEvent();
      result.ok = true;
      return result;
    case kIoctlReserved1:
      return result;
    case kIoctlEmergencyHandle: {
      bool ok = false;
      SetEmergencyMode(true, handle, ok);
      result.ok = ok;
      return result;
    }
    case kIoctlInitNotifications: {
      if (!in || !out) return result;
      // Takes whole UTF-16 units, so an odd last byte is ignored. The text is cut at the first
      // zero, or used in full when there is none.
      std::u16string client_event(reinterpret_cast<const char16_t*>(in), in_size / 2);
      client_event = client_event.substr(0, client_event.find(u'\0'));
      std::u16string name;
      if (!handle->InitNotifications(client_event, name)) return result;
      // Counts bytes with the terminator: a name of 10 characters needs 22.
      uint32_t bytes = static_cast<uint32_t>((name.size() + 1) * 2);
      if (bytes > out_size) return result;
      std::memcpy(out, name.c_str(), bytes);
      result.ok = true;
      result.actual = bytes;
      return result;
    }
    case kIoctlGetNextNotification: {
      if (out_size < 16) return result;
      // The buffer size comes from the caller's first word, bounded by the real output length.
      // A caller in another process reaches the driver with a fresh output buffer (the device
      // layer copies output buffers back only), whose zero word then means the whole buffer.
      uint32_t capacity = Word(out, 0) == 0 ? out_size : std::min(Word(out, 0), out_size);
      PutWord(out, 1, capacity);
      uint32_t written = 0;
      if (!handle->GetNextNotification(out, capacity, written)) return result;
      result.ok = true;
      // The length is read from the record's first word after the call and bounded, so the
      // reported size cannot exceed the real buffer.
      result.actual = std::min(Word(out, 0), out_size);
      return result;
    }
    case kIoctlSerialPortStatistics:
      // This code is answered ahead of the dispatch path, so it has to make the emergency check
      // itself.
      if (out_size < 16 || !PassesEmergencyCheck(*handle)) return result;
      PutWord(out, 1, 3);
      PutWord(out, 2, data_port_->Rate(DataPort::Direction::kRead));
      PutWord(out, 3, data_port_->Rate(DataPort::Direction::kWrite));
      result.ok = true;
      result.actual = 16;
      return result;
    case kIoctlDriverCaps137:
    case kIoctlLastExtendedError:
      if (out_size < 4) return result;
      // The two codes share one body: the first answers a constant, the second the driver's last
      // extended error.
      PutWord(out, 0, code == kIoctlDriverCaps137 ? 0x00020002 : last_extended_error_.load());
      result.ok = true;
      result.actual = 4;
      return result;
    case kIoctlDriverVersion: {
      if (out_size < kDriverVersionSize) return result;
      std::string rec = DriverVersionRecord();
      std::memcpy(out, rec.data(), rec.size());
      result.ok = true;
      result.actual = kDriverVersionSize;
      return result;
    }
    case kIoctlRadioGone:
      radio_off_ = true;
      {
        // The lock covers only the board word and is released before the broadcast and the
        // indicator call.
        std::lock_guard lock(board_mutex_);
        board_.radio = 0;
      }
      // The payload is a DWORD of 0 for a radio that has gone; kIoctlRadioBack sends the same
      // notification with 1.
      Broadcast(kNotifyRadioPresenceChanged, std::string(4, '\0'));
      SendIndicator(kLedOff);
      result.ok = true;
      return result;
    case kIoctlRadioBack: {  // enter the kept PIN once when the SIM asks for it
      uint32_t one = 1;
      Broadcast(kNotifyRadioPresenceChanged, std::string(reinterpret_cast<char*>(&one), 4));
      pin_reentry_armed_ = true;
      result.ok = true;
      return result;
    }
    case kIoctlEnableToolkitDelivery:
      toolkit_delivery_ = true;
      result.ok = true;
      return result;
    case kIoctlArmCancelUssd:
      // Only sets the flag; no command is queued here.
      family_flags_.cancel_ussd = true;
      result.ok = true;
      return result;
    case kIoctlCurrentPlmn:
      if (out_size < 4) return result;
      PutWord(out, 0, family_flags_.current_plmn.load());
      result.ok = true;
      result.actual = 4;
      return result;
    case kIoctlDataPortName:
    case kIoctlAuxDataPortName: {
      // The main port needs a DWORD with the port type, while the auxiliary port has one fixed
      // name and takes no input.
      if (code == kIoctlDataPortName && !(in && in_size == 4)) return result;
      std::u16string name = code == kIoctlAuxDataPortName ? std::u16string(u"SMD9:") : DataPortName(Word(in, 0));
      // Room for the name and its terminator, and more than six characters, as callers expect.
      uint32_t room = out_size / 2;
      // `room` counts two-byte units, so at least 14 bytes of output are needed even for a shorter
      // name.
      if (room <= 6 || room < name.size() + 1) return result;
      std::memcpy(out, name.c_str(), (name.size() + 1) * 2);
      result.ok = true;
      // Here the size is in characters without the terminator, whereas kIoctlInitNotifications
      // reports bytes with it.
      result.actual = static_cast<uint32_t>(name.size());
      return result;
    }
    case kIoctlAudioPath:
      if (!input_given()) {
        Trace("[RILErr] Set audio path(invalid params)!\r\n");
        return result;
      }
      // Any input of at least one byte is accepted; Word4 fills up a short one with zeros.
      QueueAudioPath(Word4(in, in_size));
      return result;
    case kIoctlSimDataChanged:
      Broadcast(kNotifySimDataChange, std::string("\xFF\xFF\xFF\xFF", 4));
      result.ok = true;
      return result;
    case kIoctlDisconnect: {
      uint32_t two = 2;
      Broadcast(kNotifyDisconnect, std::string(reinterpret_cast<char*>(&two), 4));
      WriteTimestampedLog();
      WriteRadioTraceLine("RIL_NOTIFY_DISCONNECT\r\n");
      result.ok = true;
      return result;
    }
    case kIoctlArmToolkitDial:
    case kIoctlArmQuickHangup:
      // The input must be present but its content is not read: the call itself sets the flag.
      if (!input_given()) return result;
      (code == kIoctlArmToolkitDial ? family_flags_.toolkit_dial : family_flags_.quick_hangup) = true;
      result.ok = true;
      return result;
    default:
      break;
  }
  // Every answer from here on is one DWORD, so a smaller output buffer is refused before any
  // handler can run.
  if (out_size < 4) return result;
  if (code == kIoctlDisableRegistrationReports || code == kIoctlEnableRegistrationReports) {
    // The registration-report switches are the network family's; they need no handle.
    uint32_t value = kHrNotImpl;
    for (const auto& family : families_) {
      // Families are asked in list order and the first to answer ends the search; if none does,
      // the client reads E_NOTIMPL.
      if (auto answer = family->MakerIoctl(*family_context_, code)) {
        value = *answer;
        break;
      }
    }
    PutWord(out, 0, value);
    result.ok = true;
    result.actual = 4;
    return result;
  }
  // Accepts only the 4096 codes from the base that are multiples of four, so the index lies
  // between 0 and 1023. 0x0300001C gives index 7, while 0x0300001E is refused for its low bits.
  if ((code & 0xFFFFF000) != kIoctlBase || (code & 3)) return result;
  uint32_t index = (code - kIoctlBase) / 4;
  // This list is looked at before the family rows, so an index in it never reaches a family;
  // remove it here when a family takes the index over.
  for (uint32_t ni : kNotImplAny) {
    if (ni == index) {
      PutWord(out, 0, kHrNotImpl);
      result.ok = true;
      result.actual = 4;
      return result;
    }
  }
  for (const NotImplSized& ni : kNotImplSized) {
    if (ni.index == index) {
      if (!InputPasses(ni.input, ni.size, in, in_size)) return result;
      PutWord(out, 0, kHrNotImpl);
      result.ok = true;
      result.actual = 4;
      return result;
    }
  }
  // A device-specific code that a family serves in place of the device-specific family.
  if (index == kIndexDevSpecific && in && in_size >= 4) {
    const uint32_t dev_code = Word(in, 0);
    for (const auto& family : families_) {
      // The first family that claims the code serves it, and later families are not asked.
      if (!family->ServesDevSpecificCode(dev_code)) continue;
      PutWord(out, 0,
              PassesEmergencyCheck(*handle) ? family->ServeDevSpecific(*family_context_, handle, dev_code, in, in_size)
                                            : kHrFail);
      result.ok = true;
      result.actual = 4;
      return result;
    }
  }
  // A family's row serves its index; the rows of families not built yet answer E_NOTIMPL below.
  if (auto [family, family_row] = FamilyRow(index); family_row) {
    // A failed input check leaves the output DWORD unwritten, so the client sees a failed call and
    // not an error value.
    if (!InputPasses(family_row->input, family_row->size, in, in_size)) return result;
    // A handle that the emergency state refuses gets the family's refusal (E_FAIL for most).
    uint32_t value = PassesEmergencyCheck(*handle) || !family->ChecksEmergency(index)
                         ? family_row->handle(*family, *family_context_, handle, in, in_size)
                         : family->RefusedHandleResult();
    PutWord(out, 0, value);
    result.ok = true;
    result.actual = 4;
    return result;
  }
  auto row = std::lower_bound(std::begin(kDispatch), std::end(kDispatch), index,
                              [](const Row& r, uint32_t key) { return r.index < key; });
  // lower_bound gives the first row not below the index, which may be a later one, so the index
  // itself must be compared as well.
  if (row == std::end(kDispatch) || row->index != index) return result;
  if (!InputPasses(row->input, row->size, in, in_size)) return result;
  bool known = false;
  // The emergency check for these rows is made inside DispatchHandler; for family rows it was made
  // above.
  uint32_t value = DispatchHandler(handle, index, in, in_size, known);
  // Errors from the handler travel in this word while the call itself counts as done.
  PutWord(out, 0, value);
  result.ok = true;
  result.actual = 4;
  return result;
}

}  // namespace ril
