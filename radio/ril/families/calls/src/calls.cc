/*
 * Turns call requests from clients into AT commands and turns the modem's answers back into
 * records and shared call state. A request enters through the dispatch table, whose size rules let
 * the handlers read fixed offsets, and its handler queues a command, often with a parser that runs
 * when the answer arrives. The Apply methods are those parsers: they refresh the call cache, the
 * phone counters and the dial switch, which later requests consult. Dial depends on the last line
 * status or call list, and ManageCalls on the cached call ids. The completion hooks correct one
 * modem refusal and re-arm the restoring of the line.
 */
#include "radio/ril/families/calls/calls.h"

#include <cstdio>
#include <cstring>

#include "radio/ril/core/notifications.h"
#include "radio/ril/families/family/address.h"
#include "radio/ril/families/family/keys.h"

namespace ril {
namespace {

using calls::kEInvalidArg;
using calls::kOk;
constexpr uint32_t kHrFail = calls::kEFail;

const std::string kKeyRil = "Software\\Microsoft\\RIL";
const std::string kKeyOemRil = "SOFTWARE\\OEM\\RIL";
const std::string kKeyPhone = "ControlPanel\\Phone";
const std::string kKeyExtend = "ControlPanel\\PhoneExtendFunction";

constexpr uint32_t kNotifyEmergencyHangup = 0x00010008;
constexpr uint32_t kNotifyCurrentLineChanged = 0x0001000C;
constexpr uint32_t kDiscInitLocal = 1;

// Shared by ATH and by the ManageCalls commands that release held calls or a call with id 0, so
// that they are queued with the same priority option.
constexpr uint32_t kOptHangup = kOptPriority8;
constexpr uint32_t kNoApi = kNoApiId;

// Phone-information items.
enum : uint32_t {
  // These numbers are the item indexes passed to SetPhoneInfo and PhoneInfo, so they must match
  // the numbering used there.
  kRingCount = 0,
  kVoiceCallCount = 1,
  kVoiceInCallCount = 2,
  kVoiceOutCallCount = 3,
  kVoiceActiveCallCount = 4,
  kVoiceCallOnHoldCount = 5,
  // ApplyCallList fills these three from the data-call counters of the parsed list, which count
  // data calls of any status.
  kVtCallCount = 7,
  kVtInCallCount = 8,
  kVtOutCallCount = 9,
};

constexpr uint32_t kNoLine = 0xFFFFFFFF;

uint32_t Word(const uint8_t* in, size_t offset) {
  uint32_t v;
  std::memcpy(&v, in + offset, 4);
  return v;
}

std::string Dword(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

NotificationData Notification(uint32_t code, std::string data = {}) { return NotificationData{code, std::move(data), false}; }

// The first word is the size of the record in bytes, 4 * 4 = 16. The call type goes in the third
// word.
std::string ConnectInfo(uint32_t call_type) {
  uint32_t record[4] = {16, 1, call_type, 0};
  return std::string(reinterpret_cast<const char*>(record), sizeof record);
}

// A NUL-terminated text in a fixed field; false when the field holds no terminator.
bool FieldText(const uint8_t* in, size_t size, std::string_view& out) {
  // The search stops at the field size, so a field without a terminator is refused instead of
  // being read past its end. The returned view points into the input buffer and must not outlive
  // it.
  const void* nul = std::memchr(in, 0, size);
  if (!nul) return false;
  out = std::string_view(reinterpret_cast<const char*>(in), static_cast<size_t>(static_cast<const uint8_t*>(nul) - in));
  return true;
}

// Letters count in upper case only: "A" to "D" pass, "a" does not.
bool IsDtmfChar(char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D'); }

// The cast is unchecked. It holds because the rows are handed out by CallFamily::Rows, so the
// family passed in with them must be a CallFamily.
CallFamily& Calls(Family& family) { return static_cast<CallFamily&>(family); }

// The leading number of a row is its dispatch code, not the API id used for timing: RIL_Dial is 33
// here, while kApiDial is 25. Most handlers receive no length, so the size rule in the row is what
// keeps their fixed offsets inside the buffer; when a record grows, change both together.
constexpr DispatchRow kRows[] = {
    {33, "RIL_Dial", InputRule::kExact, CallFamily::kDialInputSize,
     [](Family& f, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in, uint32_t) {
       return Calls(f).Dial(c, h, in);
     }},
    {34, "RIL_Answer", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t*, uint32_t) {
       return Calls(f).Answer(c, h);
     }},
    {35, "RIL_Hangup", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t*, uint32_t) {
       return Calls(f).Hangup(c, h);
     }},
    {36, "RIL_SendDTMF", InputRule::kAtLeast, CallFamily::kDtmfInputSize,
     [](Family& f, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in, uint32_t) {
       return Calls(f).SendDtmf(c, h, in);
     }},
    {40, "RIL_GetCallList", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t*, uint32_t) {
       return Calls(f).GetCallList(c, h);
     }},
    {41, "RIL_ManageCalls", InputRule::kExact, 8,
     [](Family& f, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in, uint32_t) {
       return Calls(f).ManageCalls(c, h, Word(in, 0), Word(in, 4));
     }},
    {42, "RIL_TransferCall", InputRule::kExact, CallFamily::kTransferInputSize,
     [](Family& f, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in, uint32_t) {
       return Calls(f).TransferCall(c, h, in);
     }},
    {43, "RIL_GetLineStatus", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t*, uint32_t) {
       return Calls(f).GetLineStatus(c, h);
     }},
    {44, "RIL_GetAudioGain", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t*, uint32_t) {
       return Calls(f).GetAudioGain(c, h);
     }},
    {45, "RIL_SetAudioGain", InputRule::kExact, 16,
     [](Family& f, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in, uint32_t) {
       return Calls(f).SetAudioGain(c, h, in);
     }},
    {47, "RIL_SetAudioDevices", InputRule::kExact, 16,
     [](Family& f, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in, uint32_t) {
       return Calls(f).SetAudioDevices(c, h, in);
     }},
    {48, "RIL_GetAudioMuting", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t*, uint32_t) {
       return Calls(f).GetAudioMuting(c, h);
     }},
    {49, "RIL_SetAudioMuting", InputRule::kExact, 4,
     [](Family& f, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in, uint32_t) {
       return Calls(f).SetAudioMuting(c, h, Word(in, 0));
     }},
    {140, "RIL_GetCurrentAddressId", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t*, uint32_t) {
       return Calls(f).GetCurrentAddressId(c, h);
     }},
    {141, "RIL_SetCurrentAddressId", InputRule::kExact, 4,
     [](Family& f, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in, uint32_t) {
       return Calls(f).SetCurrentAddressId(c, h, Word(in, 0));
     }},
};

}  // namespace

// A feature is on only when its registry value is exactly 1; a missing value or any other number
// leaves it off. The values are read here and not again by the handlers, so a registry change has
// no effect until the next Configure.
void CallFamily::Configure(FamilyContext& context) {
  pxn_features_ = context.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "EnablePXNFeatures").value_or(0) == 1;
  dtmf_support_ = context.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "EnableDTMFSupport").value_or(0) == 1;
  if (context.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "EnableMuteWhileDTMF").value_or(0) == 1) {
    StartMuteRelease(context);
  }
}

std::span<const DispatchRow> CallFamily::Rows() const { return kRows; }

void CallFamily::ResetRingCount(FamilyContext& context) { context.SetPhoneInfo(kRingCount, 0); }

bool CallFamily::CallPresent(uint32_t id) const {
  std::lock_guard lock(mutex_);
  // The range test comes first, so an id of 10 or more reads as "not present" instead of indexing
  // past the array. ManageCalls relies on this, as its call id comes unchecked from the client.
  return id < calls::kCachedCalls && present_[id];
}

RilCallInfo CallFamily::CachedCall(uint32_t id) const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the caller's record stays stable when a new list
  // replaces the cache. Ids outside the cache give an empty record.
  return id < calls::kCachedCalls ? cache_[id] : RilCallInfo{};
}

void CallFamily::MarkRadioReset(uint32_t now_ms) { reset_window_.Open(now_ms); }

bool CallFamily::RadioResetPending(uint32_t now_ms) { return reset_window_.Pending(now_ms); }

// Validates everything before it touches the modem or the registry, so a refused request changes
// nothing. Then the commands are queued in a fixed order: bearer setup for type 2, stopping a
// running tone, the call list, and the dial itself.
uint32_t CallFamily::Dial(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, const uint8_t* in) {
  std::string_view address;
  if (!FieldText(in, 256, address)) return kEInvalidArg;
  if (address.empty()) return kHrFail;
  // ApplyLineStatus clears this switch while the line rings. It opens again with another line
  // status, or with a client's call list that holds no ringing entry.
  if (!dial_allowed_) return kHrFail;
  uint32_t call_type = Word(in, 256);
  uint32_t dial_options = Word(in, 260);
  std::optional<uint32_t> features = context.GetDword(Hive::kCurrentUser, kKeyPhone, "Features");
  calls::DialText dial;
  // A null pointer tells BuildDialText that the "Features" value could not be read, which differs
  // from a value of 0.
  if (uint32_t hr = calls::BuildDialText(address, call_type, dial_options, features ? &*features : nullptr, dial)) {
    return hr;
  }
  std::optional<NotificationData> notification;
  if (call_type == 1 || call_type == 4) notification = Notification(kNotifyConnect, ConnectInfo(call_type));
  if (call_type == 2) {
    context.SetString(Hive::kLocalMachine, kKeyRil, "DataPort", "SMD9:");
    if (context.GetDword(Hive::kCurrentUser, kKeyExtend, "CSDISDNEnable").value_or(0) != 0) {
      auto speed = context.GetDword(Hive::kCurrentUser, kKeyExtend, "CBSTSpeed");
      auto name = context.GetDword(Hive::kCurrentUser, kKeyExtend, "CBSTName");
      auto ce = context.GetDword(Hive::kCurrentUser, kKeyExtend, "CBSTCe");
      // The bearer command needs all three values and is left out for the triple 7, 0, 1. For 7,
      // 0, 0 the modem gets "AT+CBST=7,0,0" ahead of the dial.
      if (speed && name && ce && !(*speed == 7 && *name == 0 && *ce == 1)) {
        char text[64];
        std::snprintf(text, sizeof text, "AT+CBST=%u,%u,%u\r", *speed, *name, *ce);
        context.QueueInternal(48, text, 0, context.Timeout(CoreTimeout::kCmdNoOp), nullptr);
      }
    }
  }
  // The toolkit switch replaces the whole dial string, but the options and the connect
  // notification still come from the client's request, so its address and call type had to pass
  // the checks above.
  if (context.TakeSwitch(CoreSwitch::kToolkitDial)) dial.text = "AT+GTKD=1\r";
  StopToneBeforeDial(context);
  // The cache is refreshed just ahead of the dial.
  context.QueueInternal(kNoApi, "AT+CLCC\r", kOptUrgent, context.Timeout(CoreTimeout::kCmdInit),
                        [this, &context](const std::string& text, std::string& blob) {
                          // With client false the list renews the cache, the present flags and the
                          // counters, but leaves the dial switch, the waiting flag, the call-state
                          // bits and the swallow count alone.
                          return ApplyCallList(context, text, blob, false);
                        });
  uint32_t id = 0;
  if (!context.QueueCmd(handle, dial.text, dial.options, kApiDial, nullptr, std::move(notification), id)) return kHrFail;
  // A dial after the video-call bearer was selected marks the call in the call-state word.
  if (video_call_.exchange(false)) context.ChangeCallState(0, kStateDialMarked);
  return id;
}

uint32_t CallFamily::Answer(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle) {
  ResetRingCount(context);
  // The first argument holds the bits to clear, the second the bits to set. Ringing ends here,
  // before the command is queued, so it stays cleared even when the queue refuses ATA.
  context.ChangeCallState(kStateRinging | kStateCallBit17, 0);
  uint32_t id = 0;
  if (!context.QueueCmd(handle, "ATA\r", kOptAnswerCall, kApiAnswer, nullptr, Notification(kNotifyConnect, ConnectInfo(1)),
                        id)) {
    return kHrFail;
  }
  return id;
}

uint32_t CallFamily::Hangup(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle) {
  ResetRingCount(context);
  context.ChangeCallState(kStateRinging | kStateCallBit17 | kStateDialMarked, 0);
  // The kind of client decides what is announced on success: an emergency client's hang-up has its
  // own code and no data, while others get a disconnect with the local cause 1.
  NotificationData notification = context.IsEmergencyClient(handle) ? Notification(kNotifyEmergencyHangup)
                                                                    : Notification(kNotifyDisconnect, Dword(kDiscInitLocal));
  std::string text = "ATH\r";
  // With the toolkit switch set, "AT+GTKD=0" goes out in place of ATH, and the time of the last
  // hang-up is not recorded.
  if (context.TakeSwitch(CoreSwitch::kToolkitHangup)) text = "AT+GTKD=0\r";
  else last_hangup_ms_ = context.Now();
  uint32_t id = 0;
  if (!context.QueueCmd(handle, text, kOptHangup, kApiHangup, nullptr, std::move(notification), id)) return kHrFail;
  return id;
}

uint32_t CallFamily::SendDtmf(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle,
                              const uint8_t* in) {
  std::string_view tones;
  if (!FieldText(in, 256, tones)) return kEInvalidArg;
  if (tones.empty()) return kHrFail;
  // Each tone becomes part of the command line: only DTMF characters may reach it.
  for (char c : tones) {
    if (!IsDtmfChar(c)) return kEInvalidArg;
  }
  // The time limit grows by 600 for each tone, since the modem answers a long string later: 10
  // tones add 6000 to the default. The field holds at most 255 characters, so the sum adds at most
  // 153000.
  uint32_t timeout = context.Timeout(CoreTimeout::kApiDefault) + 600 * static_cast<uint32_t>(tones.size());
  uint32_t id = 0;
  // Tones already played as continuous tones (code 4247) are completed without being sent.
  if (SwallowDtmfEcho()) {
    return context.QueueCmd(handle, calls::DtmfText(tones), kOptNoOp, kApiDtmf, nullptr, std::nullopt, id) ? id
                                                                                                             : kHrFail;
  }
  // The mute must be queued ahead of the tones to cover them. When the user has already muted, no
  // command is needed and just the word is set. Setting muted_ at once keeps a second request from
  // queuing another mute before the release.
  if (mute_switch_ && muted_ == 0) {
    if (muted_by_user_ == 0) {
      context.QueueInternal(kNoApi, "AT+CMUT=1\r", 0, context.Timeout(CoreTimeout::kCmdNoOp), nullptr);
    }
    muted_ = 1;
  }
  if (!context.QueueCmdWithTimeout(handle, calls::DtmfText(tones), kOptSecret, kApiDtmf, nullptr, std::nullopt,
                                   timeout, id)) {
    return kHrFail;
  }
  // Signalled after the tones are in the queue, so that the release thread does not act on tones
  // that were refused.
  if (mute_switch_) SignalRelease(kTonesSent);
  return id;
}

uint32_t CallFamily::GetCallList(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle) {
  if (RadioResetPending(context.Now())) {
    // An empty blob is also what ApplyCallList produces for a list without calls, so the client
    // cannot tell this answer from a real empty list.
    uint32_t id = context.AnswerAtOnce(handle, {});
    return id ? id : kHrFail;
  }
  uint32_t id = 0;
  if (!context.QueueCmd(handle, "AT+CLCC\r", 0, kApiCallList,
                        [this, &context](const std::string& text, std::string& blob) {
                          // A list requested by a client has the full effect: it may reopen
                          // dialling, renew the waiting flag and, when empty, clear the call bits
                          // and the swallow count.
                          return ApplyCallList(context, text, blob, true);
                        },
                        std::nullopt, id)) {
    return kHrFail;
  }
  return id;
}

uint32_t CallFamily::ManageCalls(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle,
                                 uint32_t command, uint32_t call_id) {
  // Checked before the ring state is reset, so a bad command number has no side effect.
  if (command < 1 || command > 8) return kEInvalidArg;
  ResetRingCount(context);
  context.ChangeCallState(kStateRinging | kStateCallBit17, 0);
  // This is as old as the last parsed call list, since no new list is fetched here. It decides
  // below whether the modem gets a call command or a USSD request.
  bool present = CallPresent(call_id);
  // Announced on success unless a case below drops it.
  std::optional<NotificationData> changed = Notification(kNotifyCallStateChanged);
  auto reject_first = [&] {
    context.QueueInternal(kNoApi, "AT+CALLREJECT=1\r", kOptUrgent, context.Timeout(CoreTimeout::kCmdOnline), nullptr);
  };
  char text[64];
  uint32_t options = 0;
  switch (command) {
    case 1:  // release held calls (or reject the waiting one)
      // The registry value works once: it is set back to 0 before the reject is queued, so the
      // next release of held calls sends the plain command alone.
      if (context.GetDword(Hive::kLocalMachine, kKeyOemRil, "MTCallReject").value_or(0) == 1) {
        context.SetDword(Hive::kLocalMachine, kKeyOemRil, "MTCallReject", 0);
        reject_first();
      }
      std::snprintf(text, sizeof text, "AT+CHLD=0\r");
      options = kOptHangup;
      break;
    case 2:
      std::snprintf(text, sizeof text, "AT+CHLD=1\r");
      break;
    case 3:  // release one call
      // Id 0 names no call, so the command is completed without being sent, yet the client still
      // gets its answer and the state-changed notification.
      if (call_id == 0) {
        std::snprintf(text, sizeof text, "AT\r");
        options = kOptNoOp | kOptHangup;
      } else if (present) {
        if (call_id == 2 && pxn_features_) reject_first();
        // The call id follows the 1 directly: id 3 gives "AT+CHLD=13".
        std::snprintf(text, sizeof text, "AT+CHLD=1%u\r", call_id);
        context.ChangeCallState(kStateDialMarked, 0);
        last_release_ms_ = context.Now();
      } else {
        // An id that is not in the cached list, which includes any id of 10 or more, goes to the
        // network as a USSD request. For id 3 its text is "13", and no call-state change is
        // announced.
        std::snprintf(text, sizeof text, "AT+CUSD=1,\"1%u\",15\r", call_id);
        options = kOptSecret;
        changed.reset();
      }
      break;
    case 4:
      // OnAnswered recognises this command by comparing its exact text, so the two strings must be
      // changed together.
      std::snprintf(text, sizeof text, "AT+CHLD=2\r");
      break;
    case 5:  // hold all calls but one
      if (present) {
        std::snprintf(text, sizeof text, "AT+CHLD=2%u\r", call_id);
      } else {
        std::snprintf(text, sizeof text, "AT+CUSD=1,\"2%u\",15\r", call_id);
        options = kOptSecret;
      }
      changed.reset();
      break;
    case 6:
      std::snprintf(text, sizeof text, "AT+CHLD=3\r");
      changed.reset();
      break;
    case 7:
      std::snprintf(text, sizeof text, "AT+CHLD=4\r");
      break;
    default:  // 8: completion of calls to busy subscriber, *37# as a USSD request
      std::snprintf(text, sizeof text, "AT+CUSD=1,\"2A333723\",15\r");
      changed.reset();
      break;
  }
  uint32_t id = 0;
  if (!context.QueueCmd(handle, text, options, kApiManageCalls, nullptr, std::move(changed), id)) return kHrFail;
  return id;
}

uint32_t CallFamily::TransferCall(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle,
                                  const uint8_t* in) {
  RilAddress address;
  // The record is the address, a flag word and then the subaddress. The parts are copied out
  // because the input buffer need not be aligned for them.
  std::memcpy(&address, in, sizeof address);
  std::string number;
  uint32_t toa = 0;
  if (uint32_t hr = RilAddressToString(address, number, toa)) return hr;
  if (number.empty()) return kEInvalidArg;
  char text[600];
  int n = std::snprintf(text, sizeof text, "AT+CTFR=\"%s\",%u", number.c_str(), toa);
  if (Word(in, sizeof address) != 0) {
    RilSubaddress sub;
    std::memcpy(&sub, in + sizeof address + 4, sizeof sub);
    std::string sub_text;
    uint32_t sub_type = 0;
    if (RilSubaddressToString(sub, sub_text, sub_type)) {
      n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ",\"%s\",%u", sub_text.c_str(), sub_type);
    }
  }
  std::string command(text, static_cast<size_t>(n));
  // The line end is added last because the subaddress part is optional. Without it, number 5551234
  // with type 129 gives AT+CTFR="5551234",129.
  command += "\r";
  uint32_t id = 0;
  if (!context.QueueCmd(handle, command, 0, kApiTransfer, nullptr, std::nullopt, id)) return kHrFail;
  return id;
}

uint32_t CallFamily::GetLineStatus(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle) {
  if (RadioResetPending(context.Now())) {
    // Status 1 means "ready". ApplyLineStatus does not run for this answer, so the counters, the
    // ring state and the dial switch keep their values.
    uint32_t id = context.AnswerAtOnce(handle, Dword(1));
    return id ? id : kHrFail;
  }
  uint32_t id = 0;
  if (!context.QueueCmd(handle, "AT+CPAS\r", 0, kApiLineStatus,
                        [this, &context](const std::string& text, std::string& blob) {
                          return ApplyLineStatus(context, text, blob);
                        },
                        std::nullopt, id)) {
    return kHrFail;
  }
  return id;
}

uint32_t CallFamily::GetCurrentAddressId(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle) {
  uint32_t id = 0;
  if (!context.QueueCmd(handle, "AT+ALS?\r", 0, kApiGetLine,
                        [this, &context](const std::string& text, std::string& blob) {
                          return ApplyAddressId(context, text, blob);
                        },
                        std::nullopt, id)) {
    return kHrFail;
  }
  return id;
}

uint32_t CallFamily::SetCurrentAddressId(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle,
                                         uint32_t line) {
  uint32_t sent = line;
  // The first set after start (or after radio off) restores the line the phone last used. The
  // driver's start marks "no line read yet" with 0xFFFFFFFF, which is no line to send.
  if (line_restore_.exchange(false)) {
    auto stored = context.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "CurrentAddressId");
    if (stored && *stored != kNoLine) sent = *stored;
  }
  char text[32];
  std::snprintf(text, sizeof text, "AT+ALS=%u\r", sent);
  uint32_t id = 0;
  if (!context.QueueCmd(handle, text, 0, kApiSetLine, nullptr, Notification(kNotifyCurrentLineChanged, Dword(line)),
                        id)) {
    return kHrFail;
  }
  // Reads the line back after the set, so that the stored CurrentAddressId and current_line_ come
  // from the modem's answer and not from the request.
  context.QueueInternal(kApiGetLine, "AT+ALS?\r", 0, context.Timeout(CoreTimeout::kCmdNoOp),
                        [this, &context](const std::string& text, std::string& blob) {
                          return ApplyAddressId(context, text, blob);
                        });
  return id;
}

uint32_t CallFamily::ApplyCallList(FamilyContext& context, const std::string& text, std::string& blob, bool client) {
  calls::CallList list;
  uint32_t hr = calls::ParseCallList(text, list);
  {
    std::lock_guard lock(mutex_);
    // Cleared before it is refilled, so calls that have ended do not linger. A list that fails to
    // parse comes back empty, so it also wipes the cache and the flags before the error is
    // returned below; the counters then keep their old values.
    cache_ = {};
    present_ = list.present;
    for (const RilCallInfo& call : list.calls) {
      // Calls with an id of 10 or more are not cached, but they still reach the client in the blob
      // and count in the counters.
      if (call.call_id < calls::kCachedCalls) cache_[call.call_id] = call;
    }
  }
  if (hr != kOk) return hr;
  if (client) {
    if (list.calls.empty()) {
      context.ChangeCallState(kStateCallBit17 | kStateDialMarked, 0);
      // The cache lock was released at the end of its block above, so the two mutexes are not held
      // together here.
      std::lock_guard lock(dtmf_mutex_);
      swallow_count_ = 0;
    }
    // A call list can open the dial switch but does not close it; closing is left to the line
    // status.
    if (!list.incoming) dial_allowed_ = true;
  }
  const calls::CallCounters& c = list.counters;
  const std::pair<uint32_t, uint32_t> items[] = {
      {kVoiceCallCount, c.voice}, {kVoiceInCallCount, c.voice_in},   {kVoiceOutCallCount, c.voice_out},
      {kVoiceActiveCallCount, c.voice_active}, {kVoiceCallOnHoldCount, c.voice_held}, {kVtCallCount, c.data},
      {kVtInCallCount, c.data_in}, {kVtOutCallCount, c.data_out},
  };
  for (const auto& [item, value] : items) context.SetPhoneInfo(item, value);
  // OnAnswered uses this flag to judge a refused "AT+CHLD=2", so it reflects the last list that a
  // client asked for.
  if (client) waiting_present_ = list.waiting;
  blob.assign(reinterpret_cast<const char*>(list.calls.data()), list.calls.size() * sizeof(RilCallInfo));
  return kOk;
}

uint32_t CallFamily::ApplyLineStatus(FamilyContext& context, const std::string& text, std::string& blob) {
  uint32_t status = 0;
  if (uint32_t hr = calls::ParseLineStatus(text, status)) return hr;
  // The modem reports a call that no list has counted yet. Until the next call list brings real
  // numbers, it is entered as one active incoming voice call; existing counts are left alone.
  if (status == 4 && context.PhoneInfo(kVoiceCallCount) == 0) {
    context.SetPhoneInfo(kVoiceCallCount, 1);
    context.SetPhoneInfo(kVoiceInCallCount, 1);
    context.SetPhoneInfo(kVoiceOutCallCount, 0);
    context.SetPhoneInfo(kVoiceActiveCallCount, 1);
    context.SetPhoneInfo(kVoiceCallOnHoldCount, 0);
  }
  // A ready line has no ringing call, so the ring count and the ringing bits are cleared even if
  // no handler has done so.
  if (status == 1) {
    ResetRingCount(context);
    context.ChangeCallState(kStateRinging | kStateCallBit17, 0);
  }
  // Status 3 is ringing and blocks Dial; any other parsed status opens it again. An answer that
  // fails to parse returns earlier and leaves the switch unchanged.
  dial_allowed_ = status != 3;
  blob = Dword(status);
  return kOk;
}

uint32_t CallFamily::ApplyAddressId(FamilyContext& context, const std::string& text, std::string& blob) {
  uint32_t line = 0;
  if (uint32_t hr = calls::ParseAddressId(text, line)) return hr;
  // Stored in the registry as well as in memory, because SetCurrentAddressId reads this value when
  // it restores the line.
  context.SetDword(Hive::kLocalMachine, kKeyBuiltIn, "CurrentAddressId", line);
  current_line_ = line;
  blob = Dword(line);
  return kOk;
}

void CallFamily::OnCriticalError(FamilyContext& context, uint32_t id) {
  if (id == 0xA009) MarkRadioReset(context.Now());
}

void CallFamily::OnAnswered(FamilyContext&, const CompletedCommand& command, Response& answer) {
  // Some networks refuse "hold the active call, take the other" while the only other call is
  // still waiting, although they have taken it: the waiting call of the last list says it went.
  constexpr uint32_t kErrOperationNotAllowed = 0x81000704;
  if (command.api_id == kApiManageCalls && command.text == "AT+CHLD=2\r" &&
      answer.code == kResultError && answer.Error() == kErrOperationNotAllowed && waiting_present_) {
    // Starting from a fresh response drops the error carried by the old one; changing the code
    // alone would leave it attached.
    answer = Response();
    answer.code = kResultOk;
  }
}

void CallFamily::OnCompleted(FamilyContext&, const CompletedCommand& command, Response& answer) {
  // Radio off: the next line set restores the stored line again.
  if (command.api_id == kApiEquipmentState && answer.IsOk() && command.text.rfind("AT+CFUN=0", 0) == 0) {
    line_restore_ = true;
  }
}

}  // namespace ril
