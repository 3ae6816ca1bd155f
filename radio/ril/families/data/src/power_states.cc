/*
 * Quiets the modem when the device suspends and restores it on resume. OnPowerTransition leads to
 * EnterSuspend or LeaveSuspend, which queue AT commands for registration reports, time-zone
 * reports and fast dormancy; `suspended_` pairs them, so a resume without a suspend sends nothing.
 * ChangePush moves a running Sync push to a timed schedule and remembers in two flags what it has
 * to put back. On resume the registration is asked for again, and ParseLocation turns the answer
 * into the stored and broadcast location. Configure has to run first, since it loads the dormancy
 * rule.
 */
#include "radio/ril/families/data/power_states.h"

#include <cctype>
#include <cstdio>

#include "radio/ril/families/data/data.h"
#include "radio/ril/families/data/parse.h"
#include "radio/ril/families/family/keys.h"

namespace ril {
namespace power_states {
namespace {

// The packet-data commands' time-out of the core.
constexpr uint32_t kPacketDataTimeoutMs = 60000;
// PlmnListed looks at no more than this many bytes of the configured list.
constexpr size_t kPlmnListLimit = 260;

// Reads one to eight hex digits and leaves i behind them. A ninth digit fails, as it would push
// the first out of the 32 bits. Setting bit 0x20 folds case: 'B' becomes 'b', which gives 11.
bool ReadHex(const std::string& t, size_t& i, uint32_t& value) {
  size_t start = i;
  value = 0;
  while (i < t.size() && std::isxdigit(static_cast<unsigned char>(t[i]))) {
    if (i - start == 8) return false;
    char c = t[i++];
    value = value * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return i > start;
}

// Skips one to ten digits without giving their value, as ParseLocation does not use it. An
// eleventh digit stays at i and fails the caller's check for a comma or the line's end.
bool ReadDecimal(const std::string& t, size_t& i) {
  size_t start = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9' && i - start < 10) ++i;
  return i > start;
}

// An empty pair of quotes fails, because ReadHex wants at least one digit. On failure i may have
// moved, so the caller has to give up.
bool ReadQuotedHex(const std::string& t, size_t& i, uint32_t& value) {
  if (i >= t.size() || t[i] != '"') return false;
  ++i;
  if (!ReadHex(t, i, value)) return false;
  if (i >= t.size() || t[i] != '"') return false;
  ++i;
  return true;
}

}  // namespace

// Asks for the three values that RunningPush searches for in the answer, so a name changed here
// must change there too.
std::string SyncQueryDocument() {
  return "<wap-provisioningdoc>\n\t<characteristic type=\"Sync\">\n\t\t<characteristic type=\"Connection\">\n"
         "\t\t\t<parm-query name=\"Server\"/>\n\t\t</characteristic>\n\t\t<characteristic type=\"Settings\">\n"
         "\t\t\t<parm-query name=\"PeakFrequency\"/>\n\t\t\t<parm-query name=\"OffPeakFrequency\"/>\n"
         "\t\t</characteristic>\n\t</characteristic>\n</wap-provisioningdoc>";
}

// Sets one parameter per document, so peak and off-peak can succeed or fail apart. The name goes
// in without XML escaping; pass plain names only.
std::string FrequencyDocument(const char* parameter, int32_t value) {
  return std::string("<wap-provisioningdoc>\n\t<characteristic type=\"Sync\">\n\t\t<characteristic type=\"Settings\">\n"
                     "\t\t\t<parm name=\"") +
         parameter + "\" value=\"" + std::to_string(value) +
         "\"/>\n\t\t</characteristic>\n\t</characteristic>\n</wap-provisioningdoc>";
}

PushState RunningPush(const std::string& answer) {
  PushState state;
  // With an empty server name no push is reported, whatever the frequencies say.
  if (answer.find("<parm name=\"Server\" value=\"\"/") != std::string::npos) return state;
  // The quote before the name matters: without it "OffPeakFrequency" would match as
  // "PeakFrequency" too.
  state.peak = answer.find("\"PeakFrequency\" value=\"-1") != std::string::npos;
  state.off_peak = answer.find("\"OffPeakFrequency\" value=\"-1") != std::string::npos;
  return state;
}

// Walks NUL-separated decimal entries up to the first empty one. "00101" counts as 101, so leading
// zeros do not matter. An entry with a non-digit ends the search with false, even if a later one
// would match.
bool PlmnListed(const std::string& multi_string, uint32_t plmn) {
  const std::string list = multi_string.substr(0, kPlmnListLimit);
  size_t start = 0;
  while (start < list.size() && list[start] != '\0') {
    size_t end = list.find('\0', start);
    if (end == std::string::npos) end = list.size();
    uint64_t value = 0;
    for (size_t i = start; i < end; ++i) {
      if (list[i] < '0' || list[i] > '9') return false;
      // A longer number than any network code cannot match; it must not wrap into one.
      if (value <= 0xFFFFFFFFu) value = value * 10 + static_cast<uint32_t>(list[i] - '0');
    }
    if (value == plmn) return true;
    start = end + 1;
  }
  return false;
}

// Reads the answer to "AT+CREG?". `2,1,"1A2B","0000C3D4"` gives area 0x1A2B and cell 0xC3D4; `2,0`
// alone is a success with `located` false. Once an area is given, the cell must follow.
uint32_t ParseLocation(const std::string& text, Location& location) {
  location = {};
  size_t i = 0;
  while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
  static const std::string kPrefix = "+CREG: ";
  if (text.compare(i, kPrefix.size(), kPrefix) != 0) return data::kEFail;
  i += kPrefix.size();
  if (!ReadDecimal(text, i) || i >= text.size() || text[i] != ',') return data::kEFail;
  ++i;
  if (!ReadDecimal(text, i)) return data::kEFail;
  // Filled apart and copied at the end, so a line that fails halfway leaves `location` reset
  // instead of half new.
  Location read;
  if (i < text.size() && text[i] == ',') {
    ++i;
    if (!ReadQuotedHex(text, i, read.area) || i >= text.size() || text[i] != ',') return data::kEFail;
    ++i;
    if (!ReadQuotedHex(text, i, read.cell)) return data::kEFail;
    read.located = true;
  }
  if (text.compare(i, 2, "\r\n") != 0) return data::kEFail;
  location = read;
  return data::kOk;
}

}  // namespace power_states

using namespace power_states;

// The rule is read once here, while the other settings are read at each transition. 1 turns fast
// dormancy on at every suspend, 2 only on the networks in "PLMNForFD", and 0, the default, sends
// nothing for it.
void PowerStateFamily::Configure(FamilyContext& context) {
  fast_dormancy_rule_ = context.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "FastDormancyRule").value_or(0);
}

// A transition other than kSuspend counts as a resume. Only the report command can make either
// path fail; later commands are at most traced.
void PowerStateFamily::OnPowerTransition(FamilyContext& context, PowerTransition transition) {
  uint32_t hr = transition == PowerTransition::kSuspend ? EnterSuspend(context) : LeaveSuspend(context);
  if (hr != data::kOk) context.Trace("[RIL] PowerMonitor: the registration reports could not be queued");
}

// Entering replaces a frequency of -1, which RunningPush takes as push, with the "SyncTime" value;
// leaving writes -1 back, but only where this object made the change.
void PowerStateFamily::ChangePush(FamilyContext& context, bool entering) {
  if (entering) {
    auto answer = context.ProcessConfigDocument(SyncQueryDocument());
    if (!answer) {
      context.Trace("[RIL] PowerMonitor: the configuration manager gave no Sync settings");
      return;
    }
    PushState push = RunningPush(*answer);
    if (!push.peak && !push.off_peak) return;
    const auto sync_time = static_cast<int32_t>(
        context.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "SyncTime").value_or(kDefaultSyncTime));
    // A flag is set only when the manager took the change: its failure leaves the push as it was.
    if (push.peak && context.ProcessConfigDocument(FrequencyDocument("PeakFrequency", sync_time))) peak_push_ = true;
    if (push.off_peak && context.ProcessConfigDocument(FrequencyDocument("OffPeakFrequency", sync_time))) {
      off_peak_push_ = true;
    }
    return;
  }
  if (peak_push_) {
    context.ProcessConfigDocument(FrequencyDocument("PeakFrequency", -1));
    // Cleared whether or not the manager took the document, so the restore is tried once.
    peak_push_ = false;
  }
  if (off_peak_push_) {
    context.ProcessConfigDocument(FrequencyDocument("OffPeakFrequency", -1));
    off_peak_push_ = false;
  }
}

uint32_t PowerStateFamily::EnterSuspend(FamilyContext& context) {
  if (context.SimAccessMode()) return data::kOk;
  if (context.DeactivateInSuspend()) {
    bool any_active = false;
    // Contexts 1 to 3 are looked at, and state 3 is the one treated as active.
    for (uint32_t id = 1; id <= 3; ++id) any_active |= context.DataContextState(id) == 3;
    if (any_active) {
      // Comes before the deactivations, and only if a context is active.
      ChangePush(context, true);
      for (uint32_t id = 1; id <= 3; ++id) {
        if (context.DataContextState(id) != 3) continue;
        char text[32];
        std::snprintf(text, sizeof text, "AT+CGACT=0,%u\r", id);
        context.QueueInternalDataModeCmd(kApiContextDeactivation, text, DataFamily::kOptContextDeactivation,
                                         kPacketDataTimeoutMs, id);
      }
    }
  }
  // Placed after the context part, so a repeated suspend still closes contexts that came up since,
  // but does not queue the report commands twice.
  if (suspended_) return data::kOk;
  // Set before the command is queued, so that even after a failure here the resume sends its
  // restoring commands.
  suspended_ = true;
  if (!context.QueueInternal(kNoApiId, "AT+ENCSQ=0;+CREG=1\r", 0, kReportsTimeoutMs, nullptr)) return data::kEFail;
  if (context.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "NITZEnable").value_or(0) != 0) {
    context.QueueInternal(kNoApiId, "AT+ZYLCTZR=2\r", 0, kReportsTimeoutMs, nullptr);
  }
  bool dormancy = fast_dormancy_rule_ == 1;
  if (fast_dormancy_rule_ == 2) {
    auto list = context.GetMultiString(Hive::kLocalMachine, kKeyBuiltIn, "PLMNForFD");
    // Without a list under rule 2, dormancy stays off.
    dormancy = list && PlmnListed(*list, context.CurrentPlmn());
  }
  if (dormancy &&
      !context.QueueInternal(kApiContextDeactivation, "AT@ZYLPDPFD=1\r", 0, kReportsTimeoutMs, nullptr)) {
    context.Trace("[RIL] PowerMonitor: fast dormancy could not be queued");
  }
  return data::kOk;
}

uint32_t PowerStateFamily::LeaveSuspend(FamilyContext& context) {
  if (context.SimAccessMode() || !suspended_) return data::kOk;
  suspended_ = false;
  if (!context.QueueInternal(kNoApiId, "AT+ENCSQ=1;+CREG=2\r", 0, kReportsTimeoutMs, nullptr)) return data::kEFail;
  // Asked behind "+CREG=2", the mode in which the answer carries area and cell; under the
  // suspend's "+CREG=1" it would not.
  if (context.Registered()) {
    context.QueueInternal(kNoApiId, "AT+CREG?\r", 0, kReportsTimeoutMs,
                          [this, &context](const std::string& text, std::string&) {
                            Location location;
                            uint32_t hr = ParseLocation(text, location);
                            if (hr != data::kOk) return hr;
                            {
                              // The inner scope frees the mutex before Broadcast, so receivers do
                              // not run under it.
                              std::lock_guard lock(location_mutex_);
                              location_ = location;
                            }
                            if (location.located && context.LocationReports()) {
                              // Three words: the record's size of 12 bytes, the area and the cell.
                              uint32_t record[3] = {12, location.area, location.cell};
                              context.Broadcast(kNotifyLocationUpdate,
                                                std::string_view(reinterpret_cast<const char*>(record), 12));
                            }
                            return data::kOk;
                          });
  }
  if (context.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "NITZEnable").value_or(0) != 0) {
    context.QueueInternal(kNoApiId, "AT+ZYLCTZR=1\r", 0, kReportsTimeoutMs, nullptr);
  }
  if (context.DeactivateInSuspend()) ChangePush(context, false);
  // Sent for any rule but 0, without asking the list again: the network may have changed during
  // the suspend.
  if (fast_dormancy_rule_ != 0 &&
      !context.QueueInternal(kApiContextDeactivation, "AT@ZYLPDPFD=0\r", 0, kReportsTimeoutMs, nullptr)) {
    context.Trace("[RIL] PowerMonitor: fast dormancy could not be queued");
  }
  return data::kOk;
}

}  // namespace ril
