// Irqhop: binds a handler written for the modem-side executive to an interrupt of the
// application processor. The first binding of an interrupt creates its event, ties it to the
// interrupt's logical number and starts a service task (priority 90) that waits for the event,
// calls the handler and acknowledges the interrupt; later bindings only change the handler. The
// display controller's interrupt (28) is refused: its driver serves it itself.
//
// `Trampoline` holds the slots; the export `tramp_set_isr` runs on the process's one instance.
// The display driver's form of the call takes three arguments and unbinds on a null handler;
// this library takes two and binds a handler that does nothing for null.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "bsp/rex/rex.h"
#include "platform/kernel/types.h"

namespace bsp::irqhop {

using TrampIsr = void (*)();

inline constexpr uint32_t kHighestInterrupt = 48;  // slots 0..48; bindings below 48 only
inline constexpr uint32_t kMdpInterrupt = 28;
inline constexpr uint32_t kServicePriority = 90;
inline constexpr uint32_t kMaxWaitFailures = 21;

// The logical interrupt of an interrupt number (0 for 28, which is refused).
uint32_t LogicalInterrupt(uint32_t interrupt);

class Trampoline {
 public:
  Trampoline() = default;
  ~Trampoline();  // ends the service tasks and unties their interrupts
  Trampoline(const Trampoline&) = delete;
  Trampoline& operator=(const Trampoline&) = delete;

  void SetIsr(uint32_t interrupt, TrampIsr handler);
  bool HasHandler(uint32_t interrupt) const;
  size_t TaskCount() const;

 private:
  static void Nothing() {}
  void Serve(uint32_t interrupt);

  std::array<std::atomic<TrampIsr>, kHighestInterrupt + 1> handlers_{};
  std::array<HANDLE, kHighestInterrupt + 1> events_{};
  std::array<std::unique_ptr<rex_tcb_type>, kHighestInterrupt + 1> tasks_;
  std::atomic<bool> stopping_{false};
};

}  // namespace bsp::irqhop

extern "C" void tramp_set_isr(uint32_t interrupt, bsp::irqhop::TrampIsr handler);
