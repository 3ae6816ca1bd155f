/*
 * Turns supplementary-service requests (caller id, closed group, call waiting, USSD) into AT
 * commands and queues them for the modem. A request enters through a row of kRows, whose lambda
 * unpacks the input words and calls a family method; that method validates, builds the text and
 * returns the id QueueCmd filled in, or an error code. The Get methods also pass QueueCmd a parser
 * that turns the modem's answer into the reply blob. Two members link separate calls: a parsed
 * CLIR answer sets clir_allowed_ for SetIdStatus, and Configure sets cbcw_no_vt_ for
 * SetCallWaiting.
 */
#include "radio/ril/families/supplementary/supplementary.h"

#include <cstdio>
#include <cstring>

#include "radio/ril/families/registry/values.h"
#include "radio/ril/families/family/keys.h"

namespace ril {
namespace {

using supplementary::IdKind;
using supplementary::kEInvalidArg;
constexpr uint32_t kHrFail = supplementary::kEFail;

const std::string kKeyRil = "Software\\Microsoft\\RIL";
const std::string kKeyCallprefs = "SOFTWARE\\OEM\\Callprefs";

// API ids by function.
constexpr uint32_t kApiGetClip = 9, kApiSetClip = 10, kApiGetClir = 11, kApiSetClir = 12, kApiGetColp = 13,
                   kApiSetColp = 14, kApiGetCug = 15, kApiSetCug = 16, kApiGetCw = 21, kApiSetCw = 22,
                   kApiUssd = 23, kApiCancelUssd = 24;

// Copies byte by byte because the input buffer need not be aligned for a uint32_t. The length is
// not checked here, so an offset must lie within the size its row declares: row 30 declares 8
// bytes and reads offsets 0 and 4.
uint32_t Word(const uint8_t* in, size_t offset) {
  uint32_t v;
  std::memcpy(&v, in + offset, 4);
  return v;
}

// An unchecked downcast: it holds because the rows below are handed out only by
// SupplementaryFamily::Rows, so a new user of kRows must pass the same family type.
SupplementaryFamily& Ss(Family& family) { return static_cast<SupplementaryFamily&>(family); }

// The explicit size keeps zero bytes inside the record. T must be a plain record without pointers
// or owned memory, since its raw bytes become the reply.
template <typename T>
std::string Blob(const T& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

using Handle = std::shared_ptr<ClientHandle>;

// The lambdas capture nothing, which lets the table be constexpr; the family arrives as an
// argument. The size in a kExact row must match what its lambda reads, as the methods behind it
// receive only the unpacked values.
constexpr DispatchRow kRows[] = {
    {17, "RIL_GetCallerIdSettings", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) {
       return Ss(f).GetIdSettings(c, h, IdKind::kClip);
     }},
    {18, "RIL_SetCallerIdStatus", InputRule::kExact, 4,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return Ss(f).SetIdStatus(c, h, IdKind::kClip, Word(in, 0));
     }},
    {19, "RIL_GetHideIdSettings", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) {
       return Ss(f).GetIdSettings(c, h, IdKind::kClir);
     }},
    {20, "RIL_SetHideIdStatus", InputRule::kExact, 4,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return Ss(f).SetIdStatus(c, h, IdKind::kClir, Word(in, 0));
     }},
    {21, "RIL_GetDialedIdSettings", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) {
       return Ss(f).GetIdSettings(c, h, IdKind::kColp);
     }},
    {22, "RIL_SetDialedIdStatus", InputRule::kExact, 4,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return Ss(f).SetIdStatus(c, h, IdKind::kColp, Word(in, 0));
     }},
    {23, "RIL_GetClosedGroupSettings", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) { return Ss(f).GetClosedGroup(c, h); }},
    {24, "RIL_SetClosedGroupSettings", InputRule::kExact, 20,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       supplementary::ClosedGroup settings;
       // Copies as many bytes as the struct has, so the struct's size and the row's 20 have to
       // change together.
       std::memcpy(&settings, in, sizeof settings);
       return Ss(f).SetClosedGroup(c, h, settings);
     }},
    {29, "RIL_GetCallWaitingSettings", InputRule::kExact, 4,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return Ss(f).GetCallWaiting(c, h, Word(in, 0));
     }},
    {30, "RIL_SetCallWaitingStatus", InputRule::kExact, 8,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return Ss(f).SetCallWaiting(c, h, Word(in, 0), Word(in, 4));
     }},
    {31, "RIL_SendSupServiceData", InputRule::kAny, 0,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t size) {
       return Ss(f).SendUssd(c, h, in, size);
     }},
    {32, "RIL_CancelSupServiceDataSession", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) { return Ss(f).CancelUssd(c, h); }},
};

}  // namespace

void SupplementaryFamily::Configure(FamilyContext& context) {
  // Only the value 1 sets the flag; a missing value or any other number leaves it false. The
  // result is kept, so a later registry change has no effect until Configure runs again.
  cbcw_no_vt_ = context.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "CBCWOfNoVT").value_or(0) == 1;
}

std::span<const DispatchRow> SupplementaryFamily::Rows() const { return kRows; }

// Reads and deletes in one step, so one dialed string affects one call-waiting request and cannot
// leak into the next. Longer strings are cut to 259 characters, and the delete runs even when
// nothing was read.
std::optional<std::string> SupplementaryFamily::TakeDialerMmi(FamilyContext& context) {
  std::optional<std::string> mmi = registry::ReadString(context, registry::kDialerMmiString);
  if (mmi && mmi->size() > 259) mmi->resize(259);
  registry::Delete(context, registry::kDialerMmiString);
  return mmi;
}

uint32_t SupplementaryFamily::GetIdSettings(FamilyContext& context, const Handle& handle, IdKind kind) {
  static const char* const kTexts[] = {"AT+CLIP?\r", "AT+CLIR?\r", "AT+COLP?\r"};
  static constexpr uint32_t kApis[] = {kApiGetClip, kApiGetClir, kApiGetColp};
  // The enumerator value indexes both tables, so IdKind must keep the order CLIP, CLIR, COLP,
  // starting at 0.
  int k = static_cast<int>(kind);
  uint32_t id = 0;
  bool ok = context.QueueCmd(handle, kTexts[k], 0, kApis[k],
                             [this, &context, kind](const std::string& text, std::string& blob) {
                               supplementary::IdSettings settings;
                               uint32_t raw = 0;
                               // A failed parse leaves here, before the registry values,
                               // clir_allowed_ or the blob are touched.
                               if (uint32_t hr = supplementary::ParseIdSettings(kind, text, settings, raw)) return hr;
                               if (kind == IdKind::kClip) context.SetDword(Hive::kLocalMachine, kKeyRil, "LastCLIP", raw);
                               if (kind == IdKind::kClir) {
                                 context.SetDword(Hive::kLocalMachine, kKeyRil, "LastCLIR", raw);
                                 // Only provisioning 1 blocks a later request: "+CLIR: 0,0" parses
                                 // to 1 and clears the flag, "+CLIR: 1,1" parses to 2 and sets it
                                 // again.
                                 clir_allowed_ = settings.provisioning != 1;
                               }
                               blob = Blob(settings);
                               return supplementary::kOk;
                             },
                             std::nullopt, id);
  return ok ? id : kHrFail;
}

uint32_t SupplementaryFamily::SetIdStatus(FamilyContext& context, const Handle& handle, IdKind kind,
                                          uint32_t status) {
  uint32_t n = 0;
  if (kind == IdKind::kClir) {
    // Only status 2 depends on provisioning; 1 and 3 are still sent when the flag is false. The
    // distinct error tells the caller that the value itself was valid.
    if (status == 2 && !clir_allowed_) return kErrClirNotProvisioned;
    if (status < 1 || status > 3) return kEInvalidArg;
    // CLIR counts the other way round: status 1 sends 2, status 2 sends 1 and status 3 sends 0.
    n = 3 - status;
  } else {
    if (status != 1 && status != 2) return kEInvalidArg;
    n = status - 1;
  }
  static const char* const kCommands[] = {"AT+CLIP=%u\r", "AT+CLIR=%u\r", "AT+COLP=%u\r"};
  static constexpr uint32_t kApis[] = {kApiSetClip, kApiSetClir, kApiSetColp};
  int k = static_cast<int>(kind);
  char text[32];
  std::snprintf(text, sizeof text, kCommands[k], n);
  uint32_t id = 0;
  if (!context.QueueCmd(handle, text, 0, kApis[k], nullptr, std::nullopt, id)) return kHrFail;
  // Stored once the command is queued, without waiting for the modem's answer. GetIdSettings
  // writes the same two values from the modem's reply, and COLP has no stored value.
  if (kind == IdKind::kClip) context.SetDword(Hive::kLocalMachine, kKeyRil, "LastCLIP", n);
  if (kind == IdKind::kClir) context.SetDword(Hive::kLocalMachine, kKeyRil, "LastCLIR", n);
  return id;
}

uint32_t SupplementaryFamily::GetClosedGroup(FamilyContext& context, const Handle& handle) {
  uint32_t id = 0;
  bool ok = context.QueueCmd(handle, "AT+CCUG?\r", 0, kApiGetCug,
                             [](const std::string& text, std::string& blob) {
                               supplementary::ClosedGroup settings;
                               if (uint32_t hr = supplementary::ParseClosedGroup(text, settings)) return hr;
                               blob = Blob(settings);
                               return supplementary::kOk;
                             },
                             std::nullopt, id);
  return ok ? id : kHrFail;
}

uint32_t SupplementaryFamily::SetClosedGroup(FamilyContext& context, const Handle& handle,
                                             const supplementary::ClosedGroup& settings) {
  // Bit 0x1 marks the status as present and is mandatory, because the command's first argument is
  // built from it.
  if (!(settings.params & 0x1) || (settings.status != 1 && settings.status != 2)) return kEInvalidArg;
  char text[64];
  // n is the running length and the next write position. The longest result, such as
  // "AT+CCUG=1,10,3", has 14 characters, so n stays well inside the 64-byte buffer.
  int n = std::snprintf(text, sizeof text, "AT+CCUG=%u", settings.status - 1);
  if (settings.params & 0x2) {
    // Valid indexes are 0 to 9, plus 0xFFFFFFFF, which goes out as 10. ParseClosedGroup maps 10
    // back to 0xFFFFFFFF.
    if (settings.index > 9 && settings.index != 0xFFFFFFFF) return kEInvalidArg;
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ",%u",
                       settings.index == 0xFFFFFFFF ? 10u : settings.index);
  }
  if (settings.params & 0x4) {
    if (settings.info > 3) return kEInvalidArg;
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ",%u", settings.info);
  }
  std::string command(text, static_cast<size_t>(n));
  command += "\r";
  uint32_t id = 0;
  return context.QueueCmd(handle, command, 0, kApiSetCug, nullptr, std::nullopt, id) ? id : kHrFail;
}

uint32_t SupplementaryFamily::GetCallWaiting(FamilyContext& context, const Handle& handle, uint32_t classes) {
  char text[32];
  // Classes 0 and 7 both ask without a class argument; a request for class 1 becomes
  // "AT+CCWA=1,2,1".
  if (classes == 0 || classes == 7) std::snprintf(text, sizeof text, "AT+CCWA=1,2\r");
  else std::snprintf(text, sizeof text, "AT+CCWA=1,2,%u\r", supplementary::ModemClasses(classes));
  // The result is dropped on purpose: a query uses up the pending dialer string, so a later
  // SetCallWaiting does not pick it up.
  TakeDialerMmi(context);
  uint32_t id = 0;
  bool ok = context.QueueCmd(handle, text, 0, kApiGetCw,
                             [](const std::string& answer, std::string& blob) {
                               uint32_t active = 0;
                               if (uint32_t hr = supplementary::ParseCallWaiting(answer, active)) return hr;
                               blob = Blob(active);
                               return supplementary::kOk;
                             },
                             std::nullopt, id);
  return ok ? id : kHrFail;
}

uint32_t SupplementaryFamily::SetCallWaiting(FamilyContext& context, const Handle& handle, uint32_t classes,
                                             uint32_t status) {
  // Checked before TakeDialerMmi, so a refused request leaves the dialer string in place.
  if (status != 1 && status != 2) return kEInvalidArg;
  // Read on each call, unlike cbcw_no_vt_, and any nonzero value counts as on.
  bool translate = context.GetDword(Hive::kLocalMachine, kKeyCallprefs, "CWTranslate").value_or(0) != 0;
  std::string text =
      supplementary::CallWaitingSetText(classes, status - 1, TakeDialerMmi(context), translate, cbcw_no_vt_) + "\r";
  uint32_t id = 0;
  return context.QueueCmd(handle, text, 0, kApiSetCw, nullptr, std::nullopt, id) ? id : kHrFail;
}

uint32_t SupplementaryFamily::SendUssd(FamilyContext& context, const Handle& handle, const uint8_t* in,
                                       uint32_t in_size) {
  // A UTF-16 text with its terminator inside the record.
  std::u16string request;
  bool terminated = false;
  // Comparing i + 1 with the size avoids an underflow for size 0 and skips an odd last byte. An
  // empty record never enters the loop and ends as an invalid argument.
  for (uint32_t i = 0; i + 1 < in_size; i += 2) {
    // Joins the low byte first, so the result does not depend on the alignment of the input.
    char16_t ch = static_cast<char16_t>(in[i] | in[i + 1] << 8);
    if (!ch) {
      terminated = true;
      break;
    }
    request.push_back(ch);
  }
  if (!terminated) return kEInvalidArg;
  std::optional<std::string> text = supplementary::UssdRequestText(request);
  // No text means the request cannot be encoded, for instance because it is too long; nothing is
  // queued then.
  if (!text) return kHrFail;
  uint32_t id = 0;
  return context.QueueCmd(handle, *text, 0x20000, kApiUssd, nullptr, std::nullopt, id) ? id : kHrFail;
}

uint32_t SupplementaryFamily::CancelUssd(FamilyContext& context, const Handle& handle) {
  // Taken before the command is queued, so the switch is used up even if queueing fails.
  context.TakeSwitch(CoreSwitch::kMakerUssd);
  uint32_t id = 0;
  return context.QueueCmd(handle, "AT+CUSD=2\r", 0, kApiCancelUssd, nullptr, std::nullopt, id) ? id : kHrFail;
}

}  // namespace ril
