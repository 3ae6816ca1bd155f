/*
 * Runs the interface state machine and reports its changes to the observer. Event picks a handler
 * by the current state, the handler chooses the next state, and Enter records it and notifies. A
 * port up while connected either drops the interface or starts a hold, during which a new
 * authentication restores it without a disconnect report.
 */
#include "wlan/supplicant/keys/interface_sm.h"

#include <iterator>

#include "wlan/supplicant/api/trace.h"

namespace {

constexpr const char* kStateNames[] = {"initial", "down", "(unused)", "holding after port up", "up"};
constexpr const char* kEventNames[] = {"tick", "restart", "(unused)", "port up", "authenticated"};
static_assert(std::size(kStateNames) == ybrelonSuppInterfaceSM::kUp + 1);
static_assert(std::size(kEventNames) == ybrelonSuppInterfaceSM::kAuthenticated + 1);

const char* EventName(uint32_t event) { return event < std::size(kEventNames) ? kEventNames[event] : "unknown"; }

}  // namespace

void ybrelonSuppInterfaceSM::Event(uint32_t code) {
  // Indexed by state number, so the order must match the enum; slot 2 is empty and state_ must not
  // take that value.
  static constexpr Handler kHandlers[] = {&ybrelonSuppInterfaceSM::OnInitial, &ybrelonSuppInterfaceSM::OnDown,
                                          nullptr, &ybrelonSuppInterfaceSM::OnHolding,
                                          &ybrelonSuppInterfaceSM::OnUp};
  static_assert(std::size(kHandlers) == kUp + 1);
  (this->*kHandlers[state_])(code);
}

void ybrelonSuppInterfaceSM::Enter(uint32_t next, uint32_t event) {
  YB_TRACE(kTraceDetail, kTraceInterface, nullptr, 0, "Interface state from %s to %s on %s\n", kStateNames[state_],
           kStateNames[next], EventName(event));
  // Stored before the observer is called, so a callback already meets the new state.
  state_ = next;
  switch (next) {
    case kDown:
      observer_->InterfaceDisconnected();
      break;
    case kHolding:
      observer_->RoamingStarted();
      break;
    case kUp:
      ever_up_ = true;
      observer_->InterfaceConnected();
      break;
  }
}

void ybrelonSuppInterfaceSM::PortUpRule(uint32_t event) {
  if (hold_ == 0) {
    Enter(kDown, event);
    return;
  }
  // A running hold is only ever shortened.
  if (remaining_ == 0 || remaining_ > hold_) remaining_ = hold_;
  Enter(kHolding, event);
}

void ybrelonSuppInterfaceSM::OnInitial(uint32_t event) {
  // Any first event passes through down, so an immediate authentication reports a disconnect and
  // then a connect.
  Enter(kDown, event);
  if (event == kAuthenticated) Enter(kUp, event);
}

void ybrelonSuppInterfaceSM::OnDown(uint32_t event) {
  if (event == kAuthenticated) Enter(kUp, event);
}

void ybrelonSuppInterfaceSM::OnHolding(uint32_t event) {
  switch (event) {
    case kAuthenticated:
      Enter(kUp, event);
      break;
    case kRestart:
      Enter(kDown, event);
      break;
    default:
      // Ticks and repeated port ups land here, and end the hold only once remaining_ is 0.
      if (remaining_ == 0) Enter(kDown, event);
      break;
  }
}

void ybrelonSuppInterfaceSM::OnUp(uint32_t event) {
  if (event == kRestart) Enter(kDown, event);
  if (event == kPortUp) PortUpRule(event);
}
