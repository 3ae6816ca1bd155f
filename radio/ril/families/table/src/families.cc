#include "radio/ril/families/table/families.h"

#include "radio/ril/families/barring/barring.h"
#include "radio/ril/families/calls/calls.h"
#include "radio/ril/families/caps/caps.h"
#include "radio/ril/families/devspecific/devspecific.h"
#include "radio/ril/families/equipment/equipment.h"
#include "radio/ril/families/fax/fax.h"
#include "radio/ril/families/data/card_reader.h"
#include "radio/ril/families/data/ccbs.h"
#include "radio/ril/families/data/csd.h"
#include "radio/ril/families/data/data.h"
#include "radio/ril/families/data/power_states.h"
#include "radio/ril/families/data/safe_reboot.h"
#include "radio/ril/families/forwarding/forwarding.h"
#include "radio/ril/families/network/network.h"
#include "radio/ril/families/restart/restart.h"
#include "radio/ril/families/sms/commands/sms.h"
#include "radio/ril/families/sim/sim.h"
#include "radio/ril/families/supplementary/supplementary.h"
#include "radio/ril/families/toolkit/toolkit.h"

namespace ril {

std::vector<std::unique_ptr<Family>> MakeFamilies() {
  std::vector<std::unique_ptr<Family>> families;
  auto barring = std::make_unique<BarringFamily>();
  auto calls = std::make_unique<CallFamily>();
  CallFamily* call_family = calls.get();
  // The forwarding requests of the menu go to the line selected with +ALS (0 the first line,
  // any other the second).
  auto forwarding = std::make_unique<ForwardingFamily>([call_family] { return call_family->CurrentLine() != 0; });
  auto sim = std::make_unique<SimFamily>(barring.get(), forwarding.get());
  families.push_back(std::move(barring));
  families.push_back(std::move(forwarding));
  families.push_back(std::move(calls));
  families.push_back(std::make_unique<SupplementaryFamily>());
  auto restart = std::make_unique<RestartFamily>();
  RestartFamily* restart_ptr = restart.get();
  // The card-reader mode's restore sends the restart family's saved session commands again.
  auto card_reader = std::make_unique<CardReaderFamily>([restart_family = restart_ptr] {
    auto [selection, storage] = restart_family->SavedSession();
    return CardReaderFamily::SavedCommands{std::move(selection), std::move(storage)};
  });
  families.push_back(std::move(restart));
  // The message-waiting count of an incoming message completes the SIM's message-waiting file.
  SimFamily* sim_family = sim.get();
  auto sms = std::make_unique<SmsFamily>([sim_family](uint32_t count) { sim_family->RecordSpecialMessage(count); });
  // The network family feeds the SIM family's operator inputs and chooses the name from its files;
  // the push-to-talk message before the radio goes off is sent as a message.
  auto network = std::make_unique<NetworkFamily>(sim_family, sms.get());
  families.push_back(std::move(sms));
  families.push_back(std::move(sim));
  // Continuous DTMF and the video-call bearer reach the call family's state.
  families.push_back(std::make_unique<DevSpecificFamily>(call_family));
  families.push_back(std::make_unique<DataFamily>());
  families.push_back(std::make_unique<CsdFamily>());
  families.push_back(std::move(card_reader));
  families.push_back(std::make_unique<CcbsFamily>());
  families.push_back(std::make_unique<SafeRebootFamily>());
  families.push_back(std::make_unique<PowerStateFamily>());
  families.push_back(std::make_unique<CapsFamily>());
  families.push_back(std::move(network));
  families.push_back(std::make_unique<ToolkitFamily>());
  families.push_back(std::make_unique<EquipmentFamily>());
  families.push_back(std::make_unique<FaxFamily>());
  return families;
}

}  // namespace ril
