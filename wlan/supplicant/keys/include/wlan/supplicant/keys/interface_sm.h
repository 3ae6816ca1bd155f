// The link's interface-state sub-machine: decides when the host hears that the secured
// interface is up or down. After a port up on the same network (another access point of the
// same SSID) it can hold the up report for the roam timeout, so that a quick re-association
// that authenticates in time never reaches the host as a disconnection.
//
//   initial(0) --any--> down(1) ; initial --authenticated--> down(1) --> up(4)
//   down(1) --authenticated--> up(4)
//   up(4) --restart--> down(1) ; up(4) --port up--> holding(3) with a hold, else down(1)
//   holding(3) --authenticated--> up(4) ; --restart, or tick with the hold spent--> down(1)
//
// Entering down reports `InterfaceDisconnected`, up `InterfaceConnected` (and sets ever-up),
// holding `RoamingStarted`. No thread: the link feeds events and elapsed time.
#pragma once

#include <cstdint>

class ybrelonSuppInterfaceObserver {
 public:
  virtual void InterfaceConnected() = 0;
  virtual void InterfaceDisconnected() = 0;
  virtual void RoamingStarted() = 0;

 protected:
  ~ybrelonSuppInterfaceObserver() = default;
};

class ybrelonSuppInterfaceSM {
 public:
  enum State : uint32_t { kInitial = 0, kDown = 1, kHolding = 3, kUp = 4 };
  enum Event : uint32_t { kTick = 0, kRestart = 1, kPortUp = 3, kAuthenticated = 4 };

  explicit ybrelonSuppInterfaceSM(ybrelonSuppInterfaceObserver* observer) : observer_(observer) {}

  void Event(uint32_t code);
  void Tick() { Event(kTick); }
  // The remaining hold shrinks by the time given and stops at 0.
  void Elapse(uint32_t ms) { remaining_ = remaining_ > ms ? remaining_ - ms : 0; }
  // Lowers `*timeout_ms` to the remaining hold when one runs.
  void NextTimeout(uint32_t* timeout_ms) const {
    if (remaining_ != 0 && remaining_ < *timeout_ms) *timeout_ms = remaining_;
  }
  // The hold after a port up (the host's roam timeout); 0: none.
  void SetHoldAfterPortUp(uint32_t ms) { hold_ = ms; }

  uint32_t state() const { return state_; }
  bool ever_up() const { return ever_up_; }
  uint32_t remaining() const { return remaining_; }

 private:
  using Handler = void (ybrelonSuppInterfaceSM::*)(uint32_t event);
  void OnInitial(uint32_t event);
  void OnDown(uint32_t event);
  void OnHolding(uint32_t event);
  void OnUp(uint32_t event);
  void Enter(uint32_t next, uint32_t event);
  void PortUpRule(uint32_t event);

  ybrelonSuppInterfaceObserver* observer_;
  uint32_t hold_ = 0;
  bool ever_up_ = false;
  uint32_t state_ = kInitial;
  uint32_t remaining_ = 0;
};
