/*
 * Follows finished barring commands and mirrors their outcome in barred_, which later decides
 * whether a refused cancel may be reported as OK. Configure must run first: until it sets cache_,
 * OnCompleted returns at once. OnCompleted finds the facility by searching the command text and
 * changes flags through Set, which traces real changes only.
 */
#include "radio/ril/families/barring/barring.h"
#include "radio/ril/families/family/keys.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace ril {
namespace {

constexpr uint32_t kErrNotAllowed = 0x81000704;
constexpr const char* kFacilityNames[BarringFamily::kFacilities] = {"AO", "OI", "OX", "AI", "IR"};
// Setting a facility on clears the others of its group: outgoing AO, OI, OX; incoming AI, IR.
constexpr std::array<bool, BarringFamily::kFacilities> kOutgoing = {true, true, true, false, false};

bool Contains(std::string_view text, const std::string& part) { return text.find(part) != std::string_view::npos; }

}  // namespace

void BarringFamily::Configure(FamilyContext& context) {
  auto on = [&](const char* name) { return context.GetDword(Hive::kLocalMachine, kKeyBuiltIn, name).value_or(0) != 0; };
  cancel_fix_ = on("EnableMervoDECallBarring");
  // The cancel workaround decides by the cached flags, so it turns the cache on too.
  cache_ = cancel_fix_ || on("EnableBRASKCallBarring");
  cancel_networks_.clear();
  if (auto list = context.GetString(Hive::kLocalMachine, kKeyBuiltIn, "BarringCancelNetworks")) {
    // With "26203,x" the second search finds no comma and is clamped to 7; pos becomes 8 and the
    // loop ends.
    for (size_t pos = 0; pos <= list->size();) {
      size_t comma = std::min(list->find(',', pos), list->size());
      std::string code = list->substr(pos, comma - pos);
      if (code.size() == 5 && std::all_of(code.begin(), code.end(), [](unsigned char c) { return std::isdigit(c); })) {
        cancel_networks_.push_back(code);
      }
      pos = comma + 1;
    }
  }
}

void BarringFamily::Set(FamilyContext& context, size_t facility, bool on) {
  if (barred_[facility] == on) return;
  barred_[facility] = on;
  context.Trace(std::string("ZYL_RIL [Call Barring]: ") + kFacilityNames[facility] + (on ? " enabled\r\n" : " disabled\r\n"));
}

void BarringFamily::OnCompleted(FamilyContext& context, const CompletedCommand& command, Response& answer) {
  if (!cache_) return;
  std::string_view text = command.text;
  if (command.api_id == kApiGetBarring && answer.IsOk()) {
    uint32_t status = 0;
    // An answer shorter than four bytes leaves status at 0, which counts as not barred.
    if (answer.data.size() >= 4) std::memcpy(&status, answer.data.data(), 4);
    for (size_t f = 0; f < kFacilities; ++f) {
      if (Contains(text, std::string("AT+CLCK=\"") + kFacilityNames[f] + "\",2,\r")) Set(context, f, status == 2);
    }
  }
  if (command.api_id != kApiSetBarring) return;
  if (answer.IsOk()) {
    for (size_t f = 0; f < kFacilities; ++f) {
      std::string head = std::string("AT+CLCK=\"") + kFacilityNames[f] + "\",";
      if (Contains(text, head + "0,")) Set(context, f, false);
      if (Contains(text, head + "1,")) {
        for (size_t g = 0; g < kFacilities; ++g) {
          // Equal kOutgoing values mean the same group: "OI" on sets OI, clears AO and OX, and
          // skips AI and IR.
          if (kOutgoing[g] == kOutgoing[f]) Set(context, g, g == f);
        }
      }
    }
    return;
  }
  if (!cancel_fix_ || answer.Error() != kErrNotAllowed) return;
  std::string imsi = context.CurrentImsi();
  // The first five IMSI digits are compared; an empty IMSI matches no code.
  bool network = std::any_of(cancel_networks_.begin(), cancel_networks_.end(),
                             [&](const std::string& code) { return imsi.compare(0, 5, code) == 0; });
  if (!network) return;
  bool incoming_clear = !barred_[kAi] && !barred_[kIr];
  bool outgoing_clear = !barred_[kAo] && !barred_[kOi] && !barred_[kOx];
  if ((Contains(text, "AT+CLCK=\"AC\",0,") && incoming_clear) || (Contains(text, "AT+CLCK=\"AG\",0,") && outgoing_clear)) {
    // A fresh Response drops the error the refusal carried.
    answer = Response();
    answer.code = kResultOk;
  }
}

}  // namespace ril
