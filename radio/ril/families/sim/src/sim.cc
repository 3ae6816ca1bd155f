// The SIM family's rows, the lock and barring handlers, and what the family keeps from the SIM
// start that the core runs (SIM type, USIM phonebook table, emergency lists).
#include "radio/ril/families/sim/sim.h"

#include <cstdio>
#include <cstring>

#include "radio/ril/core/notifications.h"
#include "radio/ril/families/barring/barring.h"
#include "radio/ril/families/forwarding/forwarding.h"
#include "radio/ril/families/registry/values.h"
#include "radio/ril/families/family/keys.h"

namespace ril {
namespace {

using Handle = SimFamily::Handle;

constexpr uint32_t kOdenTimeoutMs = 3000;
constexpr uint32_t kErrSimFileMissing = 0x8100020C;
// Width of a text field in a request, terminator included, so the longest text that Field accepts
// is 255 characters.
constexpr size_t kField = 256;

// Copies through memcpy because nothing guarantees that the request buffer is aligned for a 32-bit
// read. The offset isn't checked here; the size in the caller's row has to cover it.
uint32_t Word(const uint8_t* in, size_t offset) {
  uint32_t v;
  std::memcpy(&v, in + offset, 4);
  return v;
}

// A NUL-terminated text in a fixed field of a request; nothing when the field has no terminator.
std::optional<std::string_view> Field(const uint8_t* in, size_t offset) {
  // The search for the terminator stops at the field's width, so it doesn't run on into the next
  // field of the request. The returned view points into the request and lives no longer than it.
  const char* p = reinterpret_cast<const char*>(in + offset);
  size_t n = strnlen(p, kField);
  if (n == kField) return std::nullopt;
  return std::string_view(p, n);
}

// An optional password: given when its flag is set.
bool OptionalField(const uint8_t* in, size_t flag_offset, size_t offset, std::optional<std::string_view>& out) {
  out.reset();
  // With the flag at zero the text isn't looked at, so an unterminated field passes as "no
  // password". False is returned just for a flagged field without a terminator.
  if (!Word(in, flag_offset)) return true;
  auto text = Field(in, offset);
  if (!text) return false;
  out = *text;
  return true;
}

// The cast is unchecked, so the rows below may only be run with a family that really is a
// SimFamily.
SimFamily& Sim(Family& family) { return static_cast<SimFamily&>(family); }

// The length is given explicitly so that zero bytes stay in the text: the value 1 becomes four
// bytes, three of them zero, in the machine's own byte order.
std::string Dword(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// The handlers with exact sizes read at fixed offsets and ignore the size argument, so the size in
// a row must match the layout its handler reads. For 78 that is facility 4 + flag 4 + password 256
// + status 4 = 268. Change the offsets and the size together.
constexpr DispatchRow kRows[] = {
    {75, "RIL_GetPhoneLockedState", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) { return Sim(f).GetLockedState(c, h); }},
    {76, "RIL_UnlockPhone", InputRule::kExact, 516,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       // The PIN fills bytes 0 to 255, the flag for the new PIN is at 256 and its text at 260,
       // which ends the request at 260 + 256 = 516.
       auto pin = Field(in, 0);
       std::optional<std::string_view> new_pin;
       if (!pin || !OptionalField(in, 256, 260, new_pin)) return sim::kEInvalidArg;
       return Sim(f).Unlock(c, h, *pin, new_pin);
     }},
    {77, "RIL_GetLockingStatus", InputRule::kExact, 264,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       std::optional<std::string_view> password;
       if (!OptionalField(in, 4, 8, password)) return sim::kEInvalidArg;
       return Sim(f).GetLocking(c, h, Word(in, 0), password);
     }},
    {78, "RIL_SetLockingStatus", InputRule::kExact, 268,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       std::optional<std::string_view> password;
       if (!OptionalField(in, 4, 8, password)) return sim::kEInvalidArg;
       return Sim(f).SetLocking(c, h, Word(in, 0), password, Word(in, 264));
     }},
    {79, "RIL_ChangeLockingPassword", InputRule::kExact, 520,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       auto old_password = Field(in, 8);
       auto new_password = Field(in, 264);
       if (!old_password || !new_password) return sim::kEInvalidArg;
       return Sim(f).ChangePassword(c, h, Word(in, 0), Word(in, 4), *old_password, *new_password);
     }},
    {80, "RIL_GetCallBarringStatus", InputRule::kExact, 268,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       std::optional<std::string_view> password;
       if (!OptionalField(in, 8, 12, password)) return sim::kEInvalidArg;
       return Sim(f).GetBarring(c, h, Word(in, 0), Word(in, 4), password);
     }},
    {81, "RIL_SetCallBarringStatus", InputRule::kExact, 272,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       std::optional<std::string_view> password;
       if (!OptionalField(in, 8, 12, password)) return sim::kEInvalidArg;
       return Sim(f).SetBarring(c, h, Word(in, 0), Word(in, 4), password, Word(in, 268));
     }},
    {82, "RIL_ChangeCallBarringPassword", InputRule::kExact, 516,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       auto old_password = Field(in, 4);
       auto new_password = Field(in, 260);
       if (!old_password || !new_password) return sim::kEInvalidArg;
       return Sim(f).ChangeBarringPassword(c, h, Word(in, 0), *old_password, *new_password);
     }},
    {93, "RIL_SendRestrictedSimCmd", InputRule::kAtLeast, 28,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t size) {
       // The parameter block sits between the command word and the data at 28, so it has 24 bytes
       // of room. The row's minimum of 28 is what keeps size - 28 from wrapping; a request of
       // exactly 28 bytes carries empty data. The data is bounded by its length and needs no
       // terminator.
       SimFamily::SimCommandParameters parameters;
       std::memcpy(&parameters, in + 4, sizeof parameters);
       std::string_view data(reinterpret_cast<const char*>(in) + 28, size - 28);
       return Sim(f).SendRestrictedSimCmd(c, h, Word(in, 0), parameters, data);
     }},
    {94, "RIL_GetSimRecordStatus", InputRule::kExact, 4,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return Sim(f).GetSimRecordStatus(c, h, Word(in, 0));
     }},
};

// substr cuts at the end of the text, so a text shorter than the prefix compares unequal instead
// of being read past its end.
bool Begins(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

void SimFamily::Configure(FamilyContext& context) {
  // These switches count as on only when the value is exactly 1; the ones read directly with != 0
  // accept any nonzero value. An absent value is off in both cases.
  auto on = [&](const char* name) { return context.GetDword(Hive::kLocalMachine, kKeyBuiltIn, name).value_or(0) == 1; };
  cbcw_no_vt_ = on("CBCWOfNoVT");
  brask_ = on("EnableBRASKCallBarring");
  mervode_ = on("EnableMervoDECallBarring");
  transfer_to_phsm_ = on("EnableTransferToPHSM");
  line2_vmn_ = context.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "EnablePPCLine2VMN").value_or(0) != 0;
  override_vmail_alpha_ = context.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "EnableOverrideVmailAlphaIdFromSIM")
                              .value_or(0) != 0;
  als_disabled_ = context.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "DisableALSSupport").value_or(0) != 0;
  // The carrier whose CPHS voicemail indicator is shown as line 1's; none unless the device says.
  line2_vmi_home_ = context.GetString(Hive::kLocalMachine, kKeyBuiltIn, "Line2VoicemailIndicatorNetwork").value_or("");
  // The setting is a "disable" switch, so the test is inverted: absent or 0 leaves the reading of
  // names on.
  cota_reads_names_ = context.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "DisableCOTAReadONS").value_or(0) == 0;
  // The network whose 2G SIMs lack the CPHS information file; none unless the device says.
  cphs_info_home_ = context.GetString(Hive::kLocalMachine, kKeyBuiltIn, "CPHSInfoHomeNetwork").value_or("");
  // The home networks of the two carrier barring rules.
  brask_home_ = context.GetString(Hive::kLocalMachine, kKeyBuiltIn, "BRASKHomeNetwork").value_or("72405");
  mervode_home_ = context.GetString(Hive::kLocalMachine, kKeyBuiltIn, "MervoDEHomeNetwork").value_or("26203");
  // The table is guarded because Phonebook hands out copies of it under the same mutex. Emptying
  // it also clears its complete mark, without which ObserveSimStart would refuse to fill it again.
  std::lock_guard lock(table_mutex_);
  table_ = sim::PhonebookTable{};
}

std::span<const DispatchRow> SimFamily::Rows() const { return kRows; }

// Returns a copy, so the caller can go through it without the lock while later SIM answers change
// the original.
sim::PhonebookTable SimFamily::Phonebook() const {
  std::lock_guard lock(table_mutex_);
  return table_;
}

// The flag is kept apart from the count, so a recorded count of zero still differs from no message
// recorded.
void SimFamily::RecordSpecialMessage(uint32_t count) {
  special_count_ = count;
  special_message_ = true;
}

void SimFamily::SetAlternateLines(bool offered) { alternate_lines_ = offered; }

// The result carries either the id of the queued command or kEFail, and the handlers return it
// unchanged. Passing nullptr as the parser means the command has no answer data to decode.
uint32_t SimFamily::Queue(FamilyContext& context, const Handle& handle, std::string text, uint32_t options,
                          uint32_t api, ResponseParser parse) {
  uint32_t id = 0;
  if (!context.QueueCmd(handle, std::move(text), options, api, std::move(parse), std::nullopt, id)) return sim::kEFail;
  return id;
}

// An answer that can't be parsed returns before anything is stored, so the registry, the core's
// lock state and the reported state keep their earlier values together.
uint32_t SimFamily::ParseLockStateAnswer(FamilyContext& context, const std::string& text, std::string& blob) {
  auto state = sim::ParseLockedState(text);
  if (!state) return sim::kEFail;
  registry::WriteDword(context, registry::kSimState, sim::SimStateValue(*state));
  context.SetLockState(*state);
  // The indicator moves only from 1 to 2; any other value is left as it is. State 0 is stored and
  // returned to the caller but not reported as a lock.
  if (*state == sim::kLockSimPuk && context.SimStateIndicator() == 1) context.SetSimStateIndicator(2);
  if (*state) context.ReportLockState(*state);
  blob = Dword(*state);
  return sim::kOk;
}

// The parser holds the context by reference and runs when the answer arrives, so the context has
// to outlive the queued command.
uint32_t SimFamily::GetLockedState(FamilyContext& context, const Handle& handle) {
  return Queue(context, handle, "AT+CPIN?\r", 0, kApiLockedState,
               [&context](const std::string& text, std::string& blob) {
                 return ParseLockStateAnswer(context, text, blob);
               });
}

uint32_t SimFamily::Unlock(FamilyContext& context, const Handle& handle, std::string_view pin,
                           std::optional<std::string_view> new_pin) {
  // Both texts are checked before the command is built or a PIN is kept, because they go between
  // quotes in the command as they are.
  if (!sim::IsSecretText(pin) || (new_pin && !sim::IsSecretText(*new_pin))) return sim::kEInvalidArg;
  // With one argument this enters a PIN. With two, the first is the PUK: "12345678" and "1234"
  // give AT+CPIN="12345678","1234", and 1234 is the PIN kept.
  std::string text = "AT+CPIN=\"" + std::string(pin) + "\"";
  if (new_pin) text += ",\"" + std::string(*new_pin) + "\"";
  // The PIN valid afterwards: the new one after a PUK, else the one entered.
  context.KeepPin(std::string(new_pin ? *new_pin : pin));
  return Queue(context, handle, text + "\r", kOptSecret | kOptUnlocks | kOptPinKept | kOptUrgent, kApiUnlock, nullptr);
}

// Mode 2 of AT+CLCK asks for the state and changes nothing. The password is left out altogether
// when the request has none, as no argument follows it here.
uint32_t SimFamily::GetLocking(FamilyContext& context, const Handle& handle, uint32_t facility,
                               std::optional<std::string_view> password) {
  const char* name = sim::LockFacilityName(facility);
  if (!name) return sim::kEInvalidArg;
  if (password && !sim::IsSecretText(*password)) return sim::kEInvalidArg;
  std::string text = std::string("AT+CLCK=\"") + name + "\",2";
  if (password) text += ",\"" + std::string(*password) + "\"";
  return Queue(context, handle, text + "\r", kOptSecret, kApiGetLocking, [](const std::string& t, std::string& blob) {
    auto status = sim::ParseLockingStatus(t, false);
    if (!status) return sim::kEFail;
    blob = Dword(*status);
    return sim::kOk;
  });
}

uint32_t SimFamily::SetLocking(FamilyContext& context, const Handle& handle, uint32_t facility,
                               std::optional<std::string_view> password, uint32_t status) {
  const char* name = sim::LockFacilityName(facility);
  if (!name) return sim::kEInvalidArg;
  if (password && !sim::IsSecretText(*password)) return sim::kEInvalidArg;
  // Status 2 switches the lock on (mode 1); every other value is sent as mode 0, which switches it
  // off.
  std::string text = std::string("AT+CLCK=\"") + name + "\"," + (status == 2 ? "1" : "0");
  if (password) text += ",\"" + std::string(*password) + "\"";
  uint32_t options = kOptSecret;
  // Only switching on facility 4 with a password makes that password the kept PIN. Switching it
  // off, or using another facility, leaves the kept PIN alone.
  if (facility == 4 && password && status == 2) {
    context.KeepPin(std::string(*password));
    options |= kOptPinKept;
  }
  return Queue(context, handle, text + "\r", options, kApiSetLocking, nullptr);
}

uint32_t SimFamily::ChangePassword(FamilyContext& context, const Handle& handle, uint32_t facility, uint32_t type,
                                   std::string_view old_password, std::string_view new_password) {
  const char* name = sim::LockFacilityName(facility);
  if (!name) return sim::kEInvalidArg;
  // Empty passwords are caught before the text check, so they give kEFail rather than
  // kEInvalidArg. The type is judged last, after both passwords have passed.
  if (old_password.empty() || new_password.empty()) return sim::kEFail;
  if (!sim::IsSecretText(old_password) || !sim::IsSecretText(new_password)) return sim::kEInvalidArg;
  std::string old_text(old_password), new_text(new_password);
  // Type 1 replaces a known password with AT+CPWD; type 2 goes through AT+CPIN with the old
  // password as the PUK. As in SetLocking, facility 4 is the one whose new password is kept as the
  // PIN.
  if (type == 1) {
    uint32_t options = kOptSecret;
    if (facility == 4) {
      context.KeepPin(new_text);
      options |= kOptPinKept;
    }
    return Queue(context, handle, std::string("AT+CPWD=\"") + name + "\",\"" + old_text + "\",\"" + new_text + "\"\r",
                 options, kApiChangePassword, nullptr);
  }
  if (type != 2) return sim::kEInvalidArg;
  std::string text = "AT+CPIN=\"" + old_text + "\",\"" + new_text + "\"";
  // With the SIM otherwise ready, the third argument says which PIN the PUK unblocks.
  if (context.LockState() == 1) text += facility == 5 ? ",1" : ",0";
  return Queue(context, handle, text + "\r", kOptSecret | kOptUnlocks, kApiChangePassword, nullptr);
}

// Builds the class argument that ends a barring command and uses up the dialer's MMI string. Class
// 7, or class 0 with cbcw_no_vt_ set, becomes 13 unless that string is present; with it, 7 stays 7
// and 0 adds nothing. Other nonzero classes go out as they are.
std::string SimFamily::BarringClassTail(FamilyContext& context, uint32_t cls, bool with_password) {
  std::string tail;
  // The longest tail, two commas and a ten-digit number, takes 13 bytes with its terminator.
  char buf[16];
  if (cls == 7 || (cls == 0 && cbcw_no_vt_)) {
    if (!registry::ReadString(context, registry::kDialerMmiString)) {
      // Without a password the tail brings both commas itself, the first standing for the empty
      // password argument. The callers add no comma of their own for class 7, so the two places
      // must be changed together.
      tail = with_password ? ",13" : ",,13";
    } else if (cls != 0) {
      std::snprintf(buf, sizeof buf, with_password ? ",%u" : ",,%u", cls);
      tail = buf;
    }
  } else if (cls != 0) {
    std::snprintf(buf, sizeof buf, ",%u", cls);
    tail = buf;
  }
  // Deleted whichever branch was taken, so the string affects one barring command and not the
  // next.
  registry::Delete(context, registry::kDialerMmiString);
  return tail;
}

uint32_t SimFamily::GetBarring(FamilyContext& context, const Handle& handle, uint32_t type, uint32_t classes,
                               std::optional<std::string_view> password) {
  const char* name = sim::BarringName(type);
  if (!name) return sim::kEInvalidArg;
  if (password && !sim::IsSecretText(*password)) return sim::kEInvalidArg;
  uint32_t cls = sim::ModemClasses(classes);
  std::string text = std::string("AT+CLCK=\"") + name + "\",2";
  // The class is the fourth argument, so a missing password still needs its comma. Class 1 without
  // a password ends in 2,,1: one comma from here, one from the tail. For class 7 the tail writes
  // both.
  if (password) {
    text += ",\"" + std::string(*password) + "\"";
  } else if (cls != 7) {
    text += ",";
  }
  text += BarringClassTail(context, cls, password.has_value()) + "\r";
  return Queue(context, handle, text, kOptSecret, kApiGetBarring, [](const std::string& t, std::string& blob) {
    // The same parser serves GetLocking, which passes false here; barring answers are read with
    // true.
    auto status = sim::ParseLockingStatus(t, true);
    if (!status) return sim::kEFail;
    blob = Dword(*status);
    return sim::kOk;
  });
}

uint32_t SimFamily::SetBarring(FamilyContext& context, const Handle& handle, uint32_t type, uint32_t classes,
                               std::optional<std::string_view> password, uint32_t status) {
  const char* name = sim::BarringName(type);
  if (!name) return sim::kEInvalidArg;
  if (password && !sim::IsSecretText(*password)) return sim::kEInvalidArg;
  uint32_t mode = status == 2 ? 1 : 0;
  // A copy, because the carrier rules below may replace the facility named in the request.
  std::string facility = name;
  // The carrier rules: a cancel is sent for the programme the network actually has on.
  if (status == 1 && barring_) {
    std::string imsi = context.CurrentImsi();
    auto barred = [&](BarringFamily::Facility f) { return barring_->Barred(f); };
    bool changed = false;
    // Compares the start of the IMSI with the home network's digits, so 26203 matches any IMSI
    // beginning 26203. An IMSI shorter than that simply doesn't match.
    if (mervode_ && !mervode_home_.empty() && imsi.compare(0, mervode_home_.size(), mervode_home_) == 0) {
      // The first programme found on wins, AI before IR. A request to cancel AC while only IR is
      // on is sent as IR; with neither on, the facility stays as asked.
      if (facility == "AI" || facility == "AC") {
        if (barred(BarringFamily::kAi)) facility = "AI", changed = true;
        else if (barred(BarringFamily::kIr)) facility = "IR", changed = true;
      }
      if (!changed && (facility == "AO" || facility == "AG")) {
        // Same idea for outgoing calls, tried in the order AO, OI, OX. When none is on, AO or AG
        // goes out unchanged.
        if (barred(BarringFamily::kAo)) facility = "AO";
        else if (barred(BarringFamily::kOi)) facility = "OI";
        else if (barred(BarringFamily::kOx)) facility = "OX";
      }
    }
    // This rule knows one substitution: cancelling AO or AG becomes OI when OI is on and AO is
    // not. If AO is on as well, the request stays as it was.
    if (brask_ && !brask_home_.empty() && imsi.compare(0, brask_home_.size(), brask_home_) == 0 &&
        (facility == "AO" || facility == "AG") && barred(BarringFamily::kOi) && !barred(BarringFamily::kAo)) {
      facility = "OI";
    }
  }
  uint32_t cls = sim::ModemClasses(classes);
  std::string text = "AT+CLCK=\"" + facility + "\"," + (mode ? "1" : "0");
  // As in GetBarring, the comma holds the place of the missing password. It is added just for
  // classes that BarringClassTail writes with a single comma.
  if (password) {
    text += ",\"" + std::string(*password) + "\"";
  } else if (cls != 0 && cls != 7) {
    text += ",";
  }
  text += BarringClassTail(context, cls, password.has_value()) + "\r";
  return Queue(context, handle, text, kOptSecret, kApiSetBarring, nullptr);
}

uint32_t SimFamily::ChangeBarringPassword(FamilyContext& context, const Handle& handle, uint32_t type,
                                          std::string_view old_password, std::string_view new_password) {
  const char* name = sim::BarringName(type);
  if (!name) return sim::kEInvalidArg;
  // The order decides the error code: an empty password gives kEFail, one with unacceptable text
  // kEInvalidArg.
  if (old_password.empty() || new_password.empty()) return sim::kEFail;
  if (!sim::IsSecretText(old_password) || !sim::IsSecretText(new_password)) return sim::kEInvalidArg;
  return Queue(context, handle,
               std::string("AT+CPWD=\"") + name + "\",\"" + std::string(old_password) + "\",\"" +
                   std::string(new_password) + "\"\r",
               kOptSecret, kApiChangeBarringPassword, nullptr);
}

// Replaces the whole stored list. The trace is made from the joined list split again, so it shows
// what is being written rather than what was passed in.
bool SimFamily::WriteEmergencyNumberList(FamilyContext& context, const std::vector<std::string>& numbers) {
  std::string list = sim::JoinList(numbers);
  std::string shown;
  for (const std::string& n : sim::SplitList(list)) shown += (shown.empty() ? "" : ",") + n;
  context.Trace("[RIL]Emergency numbers: " + shown + "\r\n");
  return registry::WriteMultiString(context, registry::kEmergencyList, list);
}

// Writes the numbers again with the extra ones behind them. Callers write the plain list first, so
// when there is no extra list, false is returned and that plain list stands.
bool SimFamily::MergeExtraEmergencyNumbers(FamilyContext& context, const std::vector<std::string>& numbers) {
  auto extra = registry::ReadMultiString(context, registry::kExtraEccList);
  if (!extra) return false;
  std::vector<std::string> merged = numbers;
  for (std::string& n : sim::SplitList(*extra)) merged.push_back(std::move(n));
  return WriteEmergencyNumberList(context, merged);
}

void SimFamily::SendEmergencyNumbersToModem(FamilyContext& context, const std::vector<std::string>& numbers) {
  for (const std::string& n : numbers) {
    // Only digits reach the command: a registry entry cannot add commands of its own.
    if (!sim::IsSecretText(n)) continue;
    // One command per number, for example AT+ODEN=112, queued without an API id or a parser
    // because no request waits for the answer.
    context.QueueInternal(kNoApiId, "AT+ODEN=" + n + "\r", 0, kOdenTimeoutMs, nullptr);
  }
}

// Matches record 2 of either of two files, 28615 (6FC7) and 28439 (6F17). The record length that
// follows is left out of the prefix, so any length matches.
bool SimFamily::IsLine2MailboxRead(std::string_view text) {
  return Begins(text, "AT+CRSM=178,28615,2,4") || Begins(text, "AT+CRSM=178,28439,2,4");
}

// Sees a command before the modem does. It notes the start of a line-2 mailbox read, which
// OnCompleted ends, and may supply the answer to a record status query itself; std::nullopt means
// it has none to give.
std::optional<std::string> SimFamily::AnswerWithoutModem(FamilyContext& context, const CompletedCommand& command) {
  if (line2_vmn_ && command.api_id == kApiSimFile && !line2_mailbox_ && IsLine2MailboxRead(command.text)) {
    line2_read_running_ = true;
  }
  if (command.api_id != kApiRecordStatus || !Begins(command.text, "AT+CRSM=192,12032,0,0,15\r")) return std::nullopt;
  uint32_t type = sim_type_;
  bool missing = false;
  // What counts as missing depends on the SIM type: for 1 the IMSI must begin with the configured
  // network, for 2 and 3 none of the three support flags may be set. Other types are never
  // missing. At least five digits are required because a shorter prefix would also match other
  // networks.
  if (type == 1) {
    missing = cphs_info_home_.size() >= 5 && context.CurrentImsi().rfind(cphs_info_home_, 0) == 0;
  } else if (type == 2 || type == 3) {
    missing = (support_flags_ & (sim::kSupportMailbox | sim::kSupportMwis | sim::kSupportCfis)) == 0;
  }
  if (!missing) return std::nullopt;
  // Status 148,4 is 94 04 in hexadecimal, the SIM's status for a file that was not found.
  return std::string("+CRSM: 148,4\r\n4\r");
}

void SimFamily::OnCompleted(FamilyContext& context, const CompletedCommand& command, Response& answer) {
  // Runs before the check for success further down, because a failed read of the emergency file is
  // itself information: it selects the list for a missing file.
  ObserveSimStart(context, command, answer);
  // The line-2 mailbox read ends with its own answer; only a failed one leaves the number
  // unknown-but-tried (a success is kept by the read's parser).
  if (command.api_id == kApiSimFile && line2_read_running_ && IsLine2MailboxRead(command.text)) {
    line2_read_running_ = false;
    if (answer.code == kResultError) {
      context.Trace("[RIL]SendRILCmdHandleRsp(): Get Line 2 VMN failed.\r\n");
      line2_tried_ = true;
    }
  }
  // The CPHS voicemail indicator of a carrier without the second line: a line-2 flag read from
  // 6F11 shows as line 1's (high nibble 5, the low nibble kept).
  if (command.api_id == kApiSimFile && als_disabled_ && line2_vmi_home_.size() >= 5 && answer.IsOk() &&
      command.text.find("AT+CRSM=176,28433,0,0") != std::string_view::npos &&
      context.CurrentImsi().rfind(line2_vmi_home_, 0) == 0 && answer.data.size() > 16) {
    // The answer data holds the two status words at bytes 8 to 15 and the file's first byte at 16,
    // hence the size check above. A flag byte of A6 becomes 56; 5A has neither bit of the A0 mask
    // and stays unchanged.
    uint32_t sw[2];
    std::memcpy(sw, answer.data.data() + 8, sizeof sw);
    uint8_t flags = static_cast<uint8_t>(answer.data[16]);
    if (sw[0] == 0x90 && sw[1] == 0 && (flags & 0xA0)) answer.data[16] = static_cast<char>(0x50 | (flags & 0x0F));
  }
  // The radio switched off: with the name rule 10 the names are read afresh at the next start.
  if (command.api_id == kApiEquipmentState && !(command.options & kOptRadioOn) && answer.IsOk() &&
      eons_.IsDone() && context.GetDword(Hive::kLocalMachine, "SOFTWARE\\OEM\\Callprefs", "ONSDisplayRule") == 10u) {
    // Only a finished read is discarded; one still under way is not interrupted.
    eons_.Reset();
  }
  if (line2_vmn_ && command.api_id == kApiSetLine && answer.IsOk()) {
    context.Trace("[RIL]SendRILCmdHandleRsp(): Switch line => SIM_DATACHANGE\r\n");
    context.Broadcast(kNotifySimDataChange, Dword(static_cast<uint32_t>(-2)));
  }
  if (!answer.IsOk()) return;
  // Every successful answer is shown to operator_, whatever command it belongs to. The name lookup
  // after it is limited to answers with +COPS: and serves only the trace.
  operator_.Observe(answer.text);
  if (answer.text.find("+COPS: ") == std::string::npos) return;
  if (auto name = CurrentNetworkName()) {
    context.Trace("[RIL]EONS: " + operator_.PlmnText() + " is \"" + sim::LongName(*name) + "\" on the SIM\r\n");
  }
}

// The core's SIM start: the SIM type, the USIM phonebook reference file, the emergency-number
// file. The family keeps what it needs from their answers.
void SimFamily::ObserveSimStart(FamilyContext& context, const CompletedCommand& command, const Response& answer) {
  // The commands are recognised by their exact text or its beginning, not by an API id, so a
  // change in how the core writes them must be repeated here.
  std::string_view text = command.text;
  if (text == "AT+SIMTYPE\r") {
    // An answer that can't be parsed leaves the earlier type in place. AnswerWithoutModem relies
    // on this value.
    if (auto type = sim::ParseSimType(answer.text)) {
      sim_type_ = *type;
      char line[48];
      std::snprintf(line, sizeof line, "[RIL]SIM type: %u\r\n", *type);
      context.Trace(line);
    }
    return;
  }
  if (text == "AT+PHSM=192,0,0,0,15\r") {
    std::lock_guard lock(table_mutex_);
    // A complete table is kept until Configure clears it. An incomplete one is emptied first, so
    // records of two separate reads don't mix.
    if (table_.complete) return;
    table_.Reset();
    if (auto reply = sim::ParseSimAnswer(answer.text, "+PHSM: ")) {
      if (!reply->Ok()) {
        char line[64];
        std::snprintf(line, sizeof line, "[RIL]Error: Wrong SW1:%x , SW2:%x !\r\n", reply->sw1, reply->sw2);
        context.Trace(line);
      }
      table_.TakeGeometry(*reply);
    }
    return;
  }
  unsigned record = 0, length = 0;
  // The view is copied to a string because sscanf needs a terminator. Records count from 1 and the
  // table from 0, so record 1 goes to index 0; the test for at least 1 keeps record - 1 from
  // wrapping.
  if (std::sscanf(std::string(text).c_str(), "AT+PHSM=178,0,%u,4,%u\r", &record, &length) == 2 && record >= 1) {
    auto reply = sim::ParseSimAnswer(answer.text, "+PHSM: ");
    if (!reply || !reply->Ok()) return;
    std::lock_guard lock(table_mutex_);
    if (!table_.complete) table_.AddRecord(reply->data, record - 1);
    return;
  }
  if (Begins(text, "AT+CRSM=192,28599")) {
    auto global = registry::ReadMultiString(context, registry::kGlobalEccList);
    std::vector<std::string> start = global ? sim::SplitList(*global) : std::vector<std::string>{};
    auto reply = sim::ParseSimAnswer(answer.text, "+CRSM: ");
    // A missing file shows up either as status 6F in a parsed answer or as an error code for the
    // whole command, so both are tested.
    bool missing = (reply && reply->sw1 == 0x6F) || answer.Error() == kErrSimFileMissing;
    std::vector<std::string> extra;
    if (auto list = registry::ReadMultiString(context, registry::kExtraEccList)) extra = sim::SplitList(*list);
    // Cleared on both paths, so numbers read from an earlier SIM don't end up in the new list.
    ecc_working_.clear();
    if (missing) {
      auto no_sim = registry::ReadMultiString(context, registry::kNoSimList);
      std::vector<std::string> no_sim_list = no_sim ? sim::SplitList(*no_sim) : std::vector<std::string>{};
      std::vector<std::string> both = start;
      both.insert(both.end(), no_sim_list.begin(), no_sim_list.end());
      WriteEmergencyNumberList(context, both);
      MergeExtraEmergencyNumbers(context, both);
      // Without the file, the modem gets only the no-SIM numbers, although the stored list holds
      // the global ones too. With the file present, it gets the global and the extra numbers.
      SendEmergencyNumbersToModem(context, no_sim_list);
      ecc_description_.reset();
      return;
    }
    WriteEmergencyNumberList(context, start);
    MergeExtraEmergencyNumbers(context, start);
    SendEmergencyNumbersToModem(context, start);
    SendEmergencyNumbersToModem(context, extra);
    ecc_description_ = sim::ParseEccDescription(answer.text);
    // The numbers read from the SIM are appended to this starting list as the answers to the reads
    // below come in.
    ecc_working_ = start;
    return;
  }
  if (Begins(text, "AT+CRSM=176,28599,") || Begins(text, "AT+CRSM=178,28599,")) {
    auto reply = sim::ParseSimAnswer(answer.text, "+CRSM: ");
    if (!reply) return;
    // Without a usable description the type follows from the command: 1 for a binary read (176), 3
    // for a record read (178).
    uint32_t type = ecc_description_ ? ecc_description_->type : (Begins(text, "AT+CRSM=176") ? 1 : 3);
    for (std::string& n : sim::DecodeSimEmergencyNumbers(reply->data, type)) {
      // The extra 1 is for the separator: a list of 100 characters and a number of 3 need 104. The
      // first number that doesn't fit ends the loop, so shorter ones after it are dropped too.
      if (sim::JoinList(ecc_working_).size() + n.size() + 1 > sim::kListChars) break;
      ecc_working_.push_back(std::move(n));
    }
    if (ecc_working_.empty()) return;
    // Each answer writes the whole list gathered so far, so the stored list grows record by record
    // and is usable before the last one arrives.
    WriteEmergencyNumberList(context, ecc_working_);
    MergeExtraEmergencyNumbers(context, ecc_working_);
  }
}

}  // namespace ril
