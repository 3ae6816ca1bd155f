// The LED manager's state and rules: the priority table (classes 0x0002, 0x0004, 0x0022, 0x0008:
// the first active slot shows), the concurrent table (0x0020, 0x0040, 0x0080: every active slot
// shows), forced and manufacturing requests, the power-down record and restore, and the two CPLD
// controllers (register group 0: bits 4-6 controller 1's behaviour, bit 7 its enable, bits 0-3
// controller 2's pattern from its status word S).
//
// Threading: one lock serialises every request and the power callbacks (requests arrive on the
// device manager's threads for clients of any process).
#pragma once

#include <cstdint>
#include <mutex>

#include "bsp/lampctl/lampctl.h"
#include "platform/kernel/types.h"

namespace bsp::lampctl {

class LampManager {
 public:
  // Switches every LED off and empties the tables.
  LampManager();
  LampManager(const LampManager&) = delete;
  LampManager& operator=(const LampManager&) = delete;

  BOOL IoControl(DWORD code, BYTE* in, DWORD in_length);
  void PowerDown();
  void PowerUp();

  // For tests and the launcher's board line: the priority table's shown code (0 none), the
  // controller 2 status word, whether the manufacturing test holds the LEDs.
  uint32_t CurrentCode();
  uint32_t Led2Status();
  bool TestMode();

 private:
  enum class Table { kNone, kPriority, kConcurrent };
  struct Known {
    uint32_t code;
    Table table;
    uint32_t selection;
    bool variant;
  };
  static const Known* Find(uint32_t code);

  BOOL Apply(uint32_t code);
  bool Vibrator(bool on);
  void SwitchOn(uint32_t code);
  void SwitchOff(uint32_t code);
  void SelectionOn(uint32_t selection, bool variant);
  void SelectionOff(uint32_t selection);
  void SelectionForceOn(uint32_t selection, bool variant);
  void Controller1(uint32_t behaviour);
  void Controller2(uint32_t operation);
  uint32_t Winner() const;
  void ConcurrentAllOff();
  void ConcurrentActiveOn(const char* trace);

  std::mutex mutex_;
  uint32_t priority_[4] = {};
  uint32_t concurrent_[3] = {};
  uint32_t current_ = 0;
  uint32_t led2_status_ = 0;
  bool test_mode_ = false;
};

}  // namespace bsp::lampctl
