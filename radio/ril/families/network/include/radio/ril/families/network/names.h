// The choice of the long operator name that the current-operator answer shows: the SIM's service
// provider name (EF SPN) with its display condition and the provider's own networks (EF SPDI),
// the SIM's network names (EF OPL and EF PNN), the CPHS operator name, the registry override and
// the built-in table, under the switches "ONSDisplayRule" and "SPNUsePhoneCanvas".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "radio/ril/families/network/operators.h"

namespace ril::network {

struct NameInputs {
  uint32_t rule = 0;               // ONSDisplayRule
  bool spn_on_canvas = false;      // SPNUsePhoneCanvas: the shell shows the SPN itself
  bool spn_available = false;      // SIMSupportFlag 0x1 with a name read
  uint32_t spn_condition = 0;      // the first octet of EF SPN
  std::string spn;
  bool cphs_available = false;     // SIMSupportFlag 0x10000
  std::string cphs_name;
  uint32_t status = 0;             // RIL_REGSTAT_*: 2 home, 5 roaming
  std::string home_mcc;            // the first three digits of the IMSI
  bool in_spdi = false;            // the registered network is one of EF SPDI's
  // The SIM's names for the network (EF OPL with EF PNN), when it has some.
  std::optional<std::string> sim_long, sim_short;
  bool sim_found = false;
  std::optional<std::string> override_name;  // HKLM Software\Microsoft\RIL\OperatorNames
};

// Decides the long name of `names` (a current-operator record) from the inputs.
void ChooseLongOperatorName(const NameInputs& in, OperatorNames& names);

}  // namespace ril::network
