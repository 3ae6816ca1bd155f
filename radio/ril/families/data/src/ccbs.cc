/*
 * Sends a USSD status query to the modem and, when a registry switch is on, turns the unsolicited
 * +CUSD reply into that request's own answer. GetStatus arms hook_ before queueing, OnUnsolicited
 * parses and holds the reply, and OnCompleted disarms the hook and moves the held text into the
 * response. held_ and held_seen_ pass between these steps under mutex_, while hook_ is tested
 * outside it.
 */
#include "radio/ril/families/data/ccbs.h"

#include <cstdio>
#include <cstring>

#include "radio/ril/core/charset.h"
#include "radio/ril/core/notifications.h"
#include "radio/ril/core/parse.h"
#include "radio/ril/families/data/parse.h"
#include "radio/ril/families/network/parse.h"

namespace ril {
namespace ccbs {
namespace {

bool IsUcs2Form(uint32_t dcs) { return ((dcs & 0xC0) == 0x40 && (dcs & 0x0C) == 0x08) || ((dcs & 0x10) && (dcs & 0x01)); }

}  // namespace

uint32_t RequestText(uint32_t index, std::string& text) {
  if (index == 0xFFFFFFFF) {
    text = "AT+CUSD=1,\"2A23333723\",15\r";  // *#37#
    return data::kOk;
  }
  if (index > 9) return data::kEInvalidArg;
  char line[48];
  // The digit is sent as the hex of its ASCII code: index 5 gives 0x35, so the string ends in
  // 2A3523.
  std::snprintf(line, sizeof line, "AT+CUSD=1,\"2A2333372A%02X23\",15\r", static_cast<unsigned>('0' + index));
  text = line;
  return data::kOk;
}

std::optional<HookedAnswer> ParseHookedAnswer(const std::string& text) {
  Cursor p;
  SkipRspPrefix(text.c_str(), p);
  uint32_t status = 0;
  if (!MatchStringBeginning(p, "+CUSD: ", p) || !ParseUIntAndVerifyBelow(p, true, 6, status, p)) return std::nullopt;
  HookedAnswer answer;
  // The stored status is one above the modem's, so "+CUSD: 1" becomes 2, the value OnUnsolicited
  // compares with kUssdActionRequired.
  answer.status = status + 1;
  if (*p != ',') {
    // A reply without text still yields a lone terminator, the same ending the decoded path
    // appends.
    answer.text.assign(1, '\0');
    return answer;
  }
  ++p;
  std::string raw;
  if (!ParseQuotedString(p, raw, 1024, p)) return std::nullopt;
  uint32_t dcs = 0;
  if (*p == ',') {
    ++p;
    if (!ParseUInt(p, true, dcs, p)) return std::nullopt;
  }
  std::u16string wide;
  if (IsUcs2Form(dcs)) {
    // Each UTF-16 unit takes four hex digits, so any other length is rejected before decoding.
    if (!IsHexText(raw) || raw.size() % 4) return std::nullopt;
    wide = network::DecodeUcs2HexText(raw);
  } else if (dcs > 15) {
    return std::nullopt;
  } else if (!IsHexText(raw)) {
    // Text that is not hex is taken as it stands. A signed char may widen to 0xFFxx here, but the
    // mask below restores the original byte.
    wide.assign(raw.begin(), raw.end());
  } else if (!network::DecodeGsmHexToUnicode(raw, wide)) {
    return std::nullopt;
  }
  for (char16_t c : wide) answer.text.push_back(static_cast<char>(c & 0xFF));
  answer.text.push_back('\0');
  return answer;
}

}  // namespace ccbs

namespace {

const std::string kKeyOemRil = "Software\\OEM\\RIL";
constexpr uint32_t kUssdActionRequired = 2;

bool IsCcbsRequest(std::string_view text) { return text.starts_with("AT+CUSD=1,\"2A233337"); }

constexpr DispatchRow kCcbsRows[] = {
    {113, "RIL_GetCCBSStatus", InputRule::kExact, 4,
     [](Family& f, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in, uint32_t) {
       uint32_t index;
       std::memcpy(&index, in, 4);
       return static_cast<CcbsFamily&>(f).GetStatus(c, h, index);
     }},
};

}  // namespace

std::span<const DispatchRow> CcbsFamily::Rows() const { return kCcbsRows; }

uint32_t CcbsFamily::GetStatus(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, uint32_t index) {
  std::string text;
  if (uint32_t hr = ccbs::RequestText(index, text)) return hr;
  // Only the low byte of the setting counts, and a missing value leaves the hook off.
  if (index == 0xFFFFFFFF && (context.GetDword(Hive::kLocalMachine, kKeyOemRil, "EnableUssdHook").value_or(0) & 0xFF)) {
    std::lock_guard lock(mutex_);
    // Old results are cleared before the hook is armed, and both happen before queueing, so a fast
    // reply cannot be missed or mixed with an earlier one.
    held_seen_ = false;
    held_.reset();
    hook_ = true;
  }
  uint32_t id = 0;
  if (!context.QueueCmd(handle, std::move(text), kOptSecret, kApiSupServiceData, nullptr, std::nullopt, id)) {
    hook_ = false;
    return data::kEFail;
  }
  return id;
}

void CcbsFamily::OnUnsolicited(FamilyContext& context, Response& result) {
  if (!hook_ || (result.code != kNotifySupServiceData && result.code != kNotifyUssdActionRequired)) return;
  std::optional<ccbs::HookedAnswer> answer = ccbs::ParseHookedAnswer(result.text);
  {
    std::lock_guard lock(mutex_);
    // Set even when parsing failed: seen with an empty held_ means an unreadable reply, which
    // OnCompleted turns into an error.
    held_seen_ = true;
    held_ = answer;
  }
  // The answer is the hooked request's, not a USSD session of the clients'.
  result.no_broadcast = true;
  result.extra.clear();
  if (answer && answer->status == kUssdActionRequired) {
    const uint32_t record[3] = {12, 1, 1};
    context.Broadcast(kNotifySupServiceData, std::string_view(reinterpret_cast<const char*>(record), sizeof record));
  }
}

void CcbsFamily::OnCompleted(FamilyContext&, const CompletedCommand& command, Response& answer) {
  // The exchange comes last, so a completion of another kind does not disarm the hook.
  if (command.api_id != kApiSupServiceData || !IsCcbsRequest(command.text) || !hook_.exchange(false)) return;
  std::lock_guard lock(mutex_);
  // With no reply seen, a successful answer is left as it was; after a failed command the held
  // reply is just dropped.
  if (answer.IsOk() && held_seen_) {
    if (held_) {
      answer.data = held_->text;
    } else {
      answer.SetError(data::kEFail);
    }
  }
  held_seen_ = false;
  held_.reset();
}

}  // namespace ril
