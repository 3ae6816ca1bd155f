/*
 * Settles the long name in three steps: whether the network's own name is wanted, which source
 * supplies it, and whether the SIM's provider name joins or replaces it. The record is changed in
 * place, and each field written also has its bit set in params. Apart from the built-in table,
 * everything consulted arrives in the inputs. When no source applies, the name already in the
 * record stays.
 */
#include "radio/ril/families/network/names.h"

namespace ril::network {
namespace {
constexpr uint32_t kHome = 2, kRoaming = 5;
}

void ChooseLongOperatorName(const NameInputs& in, OperatorNames& names) {
  const bool numeric = (names.params & kNameNumeric) != 0;
  const std::string code = Field(names.num_name);
  const bool at_home = in.status == kHome;
  const bool roaming = in.status == kRoaming;
  const bool in_spdi = numeric && in.in_spdi;
  // Display condition bit 0x1: the network name is wanted at home and in the SPDI networks too.
  bool show_network = !(in.spn_available && !(in.spn_condition & 0x1) && (at_home || in_spdi));
  const uint32_t r = in.rule;
  // Rule 2 changes the outcome only when roaming with a numeric code: a foreign country shows the
  // network, while the SIM's own country follows display bit 0x1.
  if (r == 2) {
    if (numeric && roaming) {
      if (code.substr(0, 3) != in.home_mcc) show_network = true;
      else if (in.spn_available && !(in.spn_condition & 0x1)) show_network = false;
    }
  } else if (r == 5 || r == 9) {
    show_network = true;
  } else if (r == 8) {
    show_network = !(in.spn_available && at_home);
  }
  if (show_network) {
    bool named = false;
    if (numeric && in.sim_found) {
      if (in.sim_long) {
        SetField(names.long_name, *in.sim_long);
        names.params |= kNameLong;
      }
      if (in.sim_short) {
        SetField(names.short_name, *in.sim_short);
        names.params |= kNameShort;
      }
      // A SIM record counts as a name even if it held no long one, so the sources below are
      // skipped.
      named = true;
    }
    if (!named && (r == 1 || r == 2 || r == 4) && at_home && in.cphs_available) {
      SetField(names.long_name, in.cphs_name);
      names.params |= kNameLong;
      named = true;
    }
    if (!named && numeric) {
      if (in.override_name) {
        SetField(names.long_name, *in.override_name);
        names.params |= kNameLong;
      } else if (auto row = LookupOperatorRow(code)) {
        SetField(names.long_name, row->name);
        SetField(names.country_code, row->country);
        names.params |= kNameLong | kNameCountry;
      } else if (!(names.params & kNameLong)) {
        // Pads to five digits: code "101" reads "00101".
        std::string padded = code.size() < 5 ? std::string(5 - code.size(), '0') + code : code;
        SetField(names.long_name, padded);
        SetField(names.country_code, "--");
        names.params |= kNameLong | kNameCountry;
      }
    }
  }
  if (!in.spn_available) return;
  // Display condition bit 0x2 clear: the SPN is wanted outside the home and SPDI networks too.
  if (!(at_home || in_spdi || (roaming && !(in.spn_condition & 0x2)))) return;
  if (in.spn_on_canvas || r == 5 || r == 9 || (r == 8 && roaming)) return;
  if (show_network && (names.params & kNameLong)) {
    // SetField keeps 31 characters, so a long network name can cut the SPN short.
    SetField(names.long_name, Field(names.long_name) + " " + in.spn);
  } else {
    SetField(names.long_name, in.spn);
    SetField(names.country_code, "--");
    names.params |= kNameLong | kNameCountry;
  }
}

}  // namespace ril::network
