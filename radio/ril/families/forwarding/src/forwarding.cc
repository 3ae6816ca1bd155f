#include "radio/ril/families/forwarding/forwarding.h"

#include <cstdio>

#include "radio/ril/families/registry/values.h"
#include "radio/ril/families/family/keys.h"

namespace ril {
namespace {

constexpr char kOkNoData[] = "+CRSM: 144,0\r\n0\r";

bool Begins(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

void ForwardingFamily::Configure(FamilyContext& context) {
  enabled_ = context.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "EnableRecordCFUState").value_or(0) != 0;
  query_cfu_status_ = context.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "EnableQueryCFUStatus").value_or(0) != 0;
  merivane_ = registry::ReadDword(context, registry::kCfForMerivane) == 1u;
}

bool ForwardingFamily::InUse() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

std::optional<std::string> ForwardingFamily::AnswerWithoutModem(FamilyContext& context,
                                                                const CompletedCommand& command) {
  if (!enabled_ || (command.api_id != kApiSimFile && command.api_id != kApiSimRecordStatus)) return std::nullopt;
  std::string_view text = command.text;
  std::string answer;
  std::lock_guard lock(mutex_);
  char buf[96];
  if (Begins(text, "AT+CRSM=192,28619,0,0") || Begins(text, "AT+CRSM=192,28435,0,0")) {
    bool is_3g = Begins(text, "AT+CRSM=192,28619");
    if (in_use_) {
      answer = is_3g ? "+CRSM: 144,0,000000106FCB040011F0AA04020110\r\n0\r"
                     : "+CRSM: 144,0,000000016F1304001100BB01020000\r\n0\r";
    } else {
      // Sent to the SIM; when the SIM refuses it the kept state comes into use.
      status_pending_ = true;
      pending_3g_ = is_3g;
    }
  } else if (in_use_ && (Begins(text, "AT+CRSM=178,28619,1,4,16") || Begins(text, "AT+CRSM=178,28619,2,4,16"))) {
    std::snprintf(buf, sizeof buf, "+CRSM: 144,0,FF0%dFFFFFFFFFFFFFFFFFFFFFFFFFFFF\r\n0\r",
                  Begins(text, "AT+CRSM=178,28619,1") ? line1_ : line2_);
    answer = buf;
  } else if (in_use_ && Begins(text, "AT+CRSM=176,28435,0,0,1")) {
    // A kept flag byte that is none of the four states is not answered: the SIM is asked.
    if (cphs_ == 0x55 || cphs_ == 0x5A || cphs_ == 0xAA || cphs_ == 0xA5) {
      std::snprintf(buf, sizeof buf, "+CRSM: 144,0,%02X\r\n0\r", cphs_);
      answer = buf;
    }
  } else if (in_use_ && (Begins(text, "AT+CRSM=220,28619") || Begins(text, "AT+CRSM=214,28435,0,0,1,"))) {
    answer = kOkNoData;
  }
  if (answer.empty()) return std::nullopt;
  std::snprintf(buf, sizeof buf, "<RECORD_CFU_STATE> CommandThread(): %.24s answered from the kept state\r\n",
                std::string(text).c_str());
  context.Trace(buf);
  return answer;
}

// With "EnableQueryCFUStatus" the SIM-file rules keep the state without writing it: a change of
// the unconditional (or every) forwarding asks the network for the unconditional state, whose
// answer writes it; when that query fails, the state kept is written instead.
void ForwardingFamily::FollowForwardingChange(FamilyContext& context, const CompletedCommand& command,
                                              const Response& answer) {
  bool change = command.api_id == kApiAddForwarding || command.api_id == kApiRemoveForwarding ||
                command.api_id == kApiSetForwardingStatus;
  if (change && answer.IsOk() && (Begins(command.text, "AT+CCFC=0,") || Begins(command.text, "AT+CCFC=4,"))) {
    if (QueueUnconditionalQuery(context)) {
      context.Trace("[RIL] HandleRxData() => Send CFU Query Command\r\n");
      cfu_query_after_change_ = true;
    }
    return;
  }
  if (command.api_id != kApiGetForwarding || !(command.options & kOptInternal) || command.text != "AT+CCFC=0,2\r" ||
      !cfu_query_after_change_) {
    return;
  }
  cfu_query_after_change_ = false;
  if (answer.code != kResultError) return;
  uint32_t state = CfuSnapshot().state;
  char line[96];
  std::snprintf(line, sizeof line, "[RIL] HandleRxData() => CFU Query Command failed, set %u to CFU_State.\r\n", state);
  context.Trace(line);
  registry::WriteDword(context, registry::kCfuState, state);
  context.SetNamedEvent(u"RIL_CFU_UPDATE_EVENT");
}

// A status read of a forwarding file that the SIM refused: with a stored forwarding state for this
// SIM (same identity) the family answers it from that state.
void ForwardingFamily::OnCompleted(FamilyContext& context, const CompletedCommand& command, Response& answer) {
  if (query_cfu_status_) FollowForwardingChange(context, command, answer);
  // The identity check of the SIM start found another SIM than the stored one: it learns its
  // forwarding state from the network once registered.
  if (command.api_id == kApiImsi && (command.options & kOptInternal) && answer.IsOk() && !context.ImsiMatched() &&
      registry::ReadDword(context, registry::kSimChanged) == 1u) {
    StartCfuQuery(context);
  }
  if (!enabled_ || command.api_id != kApiSimRecordStatus) return;
  std::lock_guard lock(mutex_);
  if (!status_pending_) return;
  status_pending_ = false;
  if (query_started_ || answer.code != kResultError) return;
  query_started_ = true;
  char buf[96];
  auto state = registry::ReadDword(context, registry::kCfuState);
  if (!state) {
    context.Trace("<RECORD_CFU_STATE> no stored CFU state\r\n");
  } else if (*state > 3) {
    std::snprintf(buf, sizeof buf, "<RECORD_CFU_STATE> Get stored CFU state failed: %d\r\n", static_cast<int>(*state));
    context.Trace(buf);
  }
  if (!state || *state > 3 || !context.ImsiMatched()) {
    // Nothing kept can stand for the SIM's refused files: the network tells once registered.
    context.Trace("<RECORD_CFU_STATE> Query CFU START\r\n");
    StartCfuQuery(context);
    return;
  }
  std::snprintf(buf, sizeof buf, "<RECORD_CFU_STATE> IMSI matched, use stored CFU: %d\r\n", static_cast<int>(*state));
  context.Trace(buf);
  static constexpr uint8_t kCphsFlags[4] = {0x55, 0x5A, 0xA5, 0xAA};
  cphs_ = kCphsFlags[*state];
  line1_ = *state & 1;
  line2_ = *state >> 1 & 1;
  in_use_ = true;
  std::snprintf(buf, sizeof buf, "<RECORD_CFU_STATE> CPHS 0x%02x, line 1 %u, line 2 %u\r\n", cphs_, line1_, line2_);
  context.Trace(buf);
  // Programs that show the forwarding icon read the state again when this event is set.
  context.SetNamedEvent(u"RIL_CFU_UPDATE_EVENT");
  uint32_t record[5] = {20, 5, 1, 0, 1};
  if (pending_3g_) {
    record[1] = 7;
    record[2] = 3;
    record[3] = 1;
    record[4] = 16;
  }
  answer = Response();
  answer.code = kResultOk;
  answer.data.assign(reinterpret_cast<const char*>(record), sizeof record);
}

}  // namespace ril
