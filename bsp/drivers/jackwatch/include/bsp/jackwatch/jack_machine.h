// The accessory driver's main state machine: what the main thread does with each detect event,
// data event and time-out (the line-pattern detection, the two-wire identification with its
// retries, the earphone, remote-control and medical-accessory states, removal). Each handler
// returns the next time-out of the main thread's wait: milliseconds, kWaitForever, or
// kKeepWaiting to resume the wait that was running.
#pragma once

#include <cstdint>

#include "bsp/jackwatch/headset.h"
#include "bsp/jackwatch/pellan.h"
#include "bsp/jackwatch/vqx_bus.h"

namespace bsp::jackwatch {

inline constexpr uint32_t kWaitForever = 0xFFFFFFFF;
inline constexpr uint32_t kKeepWaiting = 0xFFFFFFFE;

// AccessoryType values of the driver-globals block.
inline constexpr uint32_t kAccessoryNone = 0;
inline constexpr uint32_t kAccessoryButtonEarphone = 1;
inline constexpr uint32_t kAccessoryEarphone = 2;
inline constexpr uint32_t kAccessoryRemote = 4;
inline constexpr uint32_t kAccessoryPellan = 5;

// The six samples of the line-pattern detection and what they show.
enum class LinePattern { kButtonEarphone, kEarphone, kCradle, kDebugBoard, kTwoWire, kWrong };
LinePattern ClassifyPattern(const bool (&samples)[6]);  // c1 d1 c2 d2 c3 d3

enum class JackState : int {
  kIdle = 0,
  kDebounce = 1,
  kIdentify = 2,
  kEarphoneCheck = 3,
  kRemoteStart = 4,
  kButtonEarphone = 5,
  kEarphone = 7,
  kRemote = 8,
  kPellan = 9,
};

class JackMachine {
 public:
  JackMachine(VqxLines& lines, VqxBus& bus, Headset& headset, RemoteControl& remote, PellanLink& pellan)
      : lines_(lines), bus_(bus), headset_(headset), remote_(remote), pellan_(pellan) {}

  uint32_t OnDetect();
  uint32_t OnData();
  uint32_t OnTimeout();

  JackState state() const { return state_; }
  uint32_t retry_count() const { return retry_; }
  bool bus_powered() const;
  // The six samples of the last detection.
  const bool (&samples() const)[6] { return samples_; }

 private:
  LinePattern HsDetect();
  void PowerOn();
  void PowerOff();
  void Removal();
  uint32_t Enter(JackState state, uint32_t timeout);
  uint32_t Debounced();
  uint32_t Identify();
  static uint32_t Timeout(int ms) { return ms < 0 ? kWaitForever : static_cast<uint32_t>(ms); }

  VqxLines& lines_;
  VqxBus& bus_;
  Headset& headset_;
  RemoteControl& remote_;
  PellanLink& pellan_;
  JackState state_ = JackState::kIdle;
  uint32_t retry_ = 0;
  bool samples_[6] = {};
};

void SetAccessoryType(uint32_t type);
uint32_t AccessoryType();

}  // namespace bsp::jackwatch
