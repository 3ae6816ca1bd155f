/*
 * Runs the jack with four threads that share one accessory lock and one stop event. The detect and
 * data threads turn hardware interrupts into the detect_ and data_ events, and the data thread
 * also pulls Pellan frames off the bus. The main thread feeds those events and its own timeouts to
 * the state machine, and the call thread passes call events to the remote. Stream calls open,
 * close and read the Pellan link, and an IOCTL switches detection on or off. Start creates the
 * events before the threads that wait on them.
 */
#include "bsp/jackwatch/jackwatch.h"

#include <cstring>

#include "bsp/bsplib/driver_globals.h"
#include "bsp/bsplib/power_ioctl.h"
#include "bsp/drivers/jackwatch/src/trace.h"
#include "hardware/board/interrupts.h"
#include "hardware/board/jack.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"

namespace bsp::jackwatch {

namespace {

HANDLE AutoEvent(const char16_t* name = nullptr) { return CreateEvent(nullptr, FALSE, FALSE, name); }

// One matching setting is enough to keep the whole driver from starting.
bool DetectionSwitchedOff() {
  const DriverGlobals& g = Globals();
  const uint32_t port = Load(g.DebugPortSelect);
  return Load(g.BootFlagWord) == 0xAA || port == 4 || port == 10 || port == 0x44 ||
         (Load(g.DebugSwitches2) & 0x100) != 0;
}

}  // namespace

JackwatchDriver::JackwatchDriver(std::unique_ptr<PhoneControl> phone)
    : phone_(std::move(phone)), pellan_(bus_, lines_, [this] {
        // Lets the Pellan link ask for a new detection as if the plug had moved. The event exists
        // only after Start, hence the null check.
        if (detect_ != nullptr) SetEvent(detect_);
      }) {}

// The order matters: signal stop, join the threads, disable the interrupts, and only then close
// the handles, since the threads wait on those handles until they end.
JackwatchDriver::~JackwatchDriver() {
  if (stop_ != nullptr) SetEvent(stop_);
  for (std::thread* t : {&detect_thread_, &data_thread_, &main_thread_, &call_thread_}) {
    if (t->joinable()) t->join();
  }
  if (started_) {
    InterruptDisable(board::kJackDetectIrq);
    InterruptDisable(board::kJackDataIrq);
  }
  for (HANDLE h : {stop_, detect_, detect_interrupt_, data_, data_interrupt_, serial_event_, in_call_, out_call_}) {
    if (h != nullptr) CloseHandle(h);
  }
}

void JackwatchDriver::Start() {
  // Leaves started_ false and the handles null. The destructor and the detection IOCTL both allow
  // for that.
  if (DetectionSwitchedOff()) return;
  CpldSetGroup1Mode(0);
  lines_.DriveData(false);
  lines_.SetBusMode(false);
  SetAccessoryType(kAccessoryNone);
  // Manual reset, unlike the others, so that one signal releases all four threads.
  stop_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  detect_ = AutoEvent();
  detect_interrupt_ = AutoEvent();
  data_ = AutoEvent();
  data_interrupt_ = AutoEvent();
  serial_event_ = AutoEvent(u"VQXSerialEvent");
  if (!InterruptInitialize(board::kJackDetectIrq, detect_interrupt_, nullptr, 0)) {
    VQX_ALWAYS("InterruptInitialize SYSINTR_HEADSET failed");
  }
  if (!InterruptInitialize(board::kJackDataIrq, data_interrupt_, nullptr, 0)) {
    VQX_ALWAYS("InterruptInitialize SYSINTR_HSBN failed");
  }
  InterruptMask(board::kJackDataIrq, TRUE);
  in_call_ = AutoEvent(u"InCallEvent");
  out_call_ = AutoEvent(u"OutCallEvent");
  started_ = true;
  detect_thread_ = std::thread([this] { DetectThread(); });
  data_thread_ = std::thread([this] { DataThread(); });
  main_thread_ = std::thread([this] { MainThread(); });
  call_thread_ = std::thread([this] { CallEventThread(); });
}

void JackwatchDriver::DetectThread() {
  // An accessory already plugged in at start makes no edge, so the first detection is triggered by
  // hand.
  if (!GpioIsHigh(board::kJackDetectGpio)) SetEvent(detect_);
  const HANDLE events[2] = {stop_, detect_interrupt_};
  while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    if (enabled_) {
      VQX_TRACE("VQX_DET_IST : VQXDetIntr");
      // Completes the interrupt so that the next edge can be delivered. While detection is off the
      // interrupt is masked instead.
      InterruptDone(board::kJackDetectIrq);
      SetEvent(detect_);
    } else {
      InterruptMask(board::kJackDetectIrq, TRUE);
    }
  }
}

void JackwatchDriver::DataThread() {
  const HANDLE events[2] = {stop_, data_interrupt_};
  while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    if (!enabled_) {
      InterruptMask(board::kJackDataIrq, TRUE);
      continue;
    }
    VQX_TRACE("VQX_DAT_IST: VQXDataIntr %d", platform::TickCount());
    InterruptDone(board::kJackDataIrq);
    {
      // Under the accessory lock, so that a removal cannot end the data path under the read.
      std::lock_guard lock(lock_);
      // A frame is read only with Pellan identified, its port open and the bus powered. Other data
      // edges are just passed on to the main thread.
      if (AccessoryType() == kAccessoryPellan && pellan_.port_open() && machine_.bus_powered()) {
        SetEvent(serial_event_);
        pellan_.Receive();
      }
    }
    // Signalled after the read and outside the lock, so the main thread can take the lock at once
    // to handle it.
    SetEvent(data_);
  }
}

void JackwatchDriver::MainThread() {
  VQX_TRACE("VQXMainThread+");
  const HANDLE events[3] = {stop_, detect_, data_};
  uint64_t deadline = platform::kNoDeadline;
  for (;;) {
    const uint64_t now = platform::MonotonicMs();
    // The deadline is absolute, so an event answered with kKeepWaiting does not stretch the wait:
    // with a deadline of 1000 and the clock at 900, the next wait is 100 ms. A deadline already
    // past gives 0, which still lets a pending event win over the timeout.
    const DWORD wait = deadline == platform::kNoDeadline ? INFINITE
                       : deadline <= now                 ? 0
                                                         : static_cast<DWORD>(deadline - now);
    const DWORD woke = WaitForMultipleObjects(3, events, FALSE, wait);
    if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) return;
    uint32_t next;
    {
      std::lock_guard lock(lock_);
      if (woke == WAIT_OBJECT_0 + 1) {
        next = machine_.OnDetect();
      } else if (woke == WAIT_OBJECT_0 + 2) {
        next = machine_.OnData();
      } else {
        next = machine_.OnTimeout();
      }
    }
    if (next != kKeepWaiting) {
      // Counted from after the handler returned, because handlers can sleep for a second or more.
      deadline = next == kWaitForever ? platform::kNoDeadline : platform::MonotonicMs() + next;
    }
    VQX_TRACE("VQXMainThread: ret=%x, WaitingTime=%d,%d", static_cast<unsigned>(woke), static_cast<int>(next),
              static_cast<int>(machine_.state()));
  }
}

void JackwatchDriver::CallEventThread() {
  const HANDLE events[3] = {stop_, in_call_, out_call_};
  for (;;) {
    const DWORD woke = WaitForMultipleObjects(3, events, FALSE, INFINITE);
    if (woke != WAIT_OBJECT_0 + 1 && woke != WAIT_OBJECT_0 + 2) return;
    std::lock_guard lock(lock_);
    if (woke == WAIT_OBJECT_0 + 1) {
      remote_.OnInCall();
    } else {
      remote_.OnOutCall();
    }
  }
}

// Switching on sets the flag and mode, waits 100 ms and only then unmasks, so the lines can settle
// first. Switching off goes the other way round: the interrupts are masked before the mode
// changes.
void JackwatchDriver::EnableDetection(bool on) {
  VQX_TRACE("EnableVQXDetection : %d", on ? 1 : 0);
  if (on) {
    enabled_ = true;
    CpldSetGroup1Mode(0);
    platform::SleepMs(100);
    InterruptMask(board::kJackDetectIrq, FALSE);
  } else {
    enabled_ = false;
    InterruptMask(board::kJackDetectIrq, TRUE);
    InterruptMask(board::kJackDataIrq, TRUE);
    platform::SleepMs(100);
    CpldSetGroup1Mode(1);
  }
}

bool JackwatchDriver::Open() {
  std::lock_guard lock(lock_);
  if (AccessoryType() != kAccessoryPellan) {
    VQX_TRACE("VQX_PDD_HWOpen VQX accessory type %d", static_cast<int>(AccessoryType()));
    // Opening succeeds without a Pellan too, but port_open_ stays false, so the matching Close
    // leaves the link alone.
    return true;
  }
  port_open_ = true;
  pellan_.Open();
  return true;
}

void JackwatchDriver::Close() {
  std::lock_guard lock(lock_);
  if (!port_open_) return;
  port_open_ = false;
  pellan_.Close();
}

DWORD JackwatchDriver::Read(uint8_t* buffer, DWORD length) {
  if (buffer == nullptr) return 0;
  // Runs without the accessory lock. The link's buffer has its own mutex, so a reader does not
  // wait for a bus transfer in progress.
  return static_cast<DWORD>(pellan_.Read(std::span(buffer, length)));
}

BOOL JackwatchDriver::IoControl(DWORD code, const BYTE* in, DWORD in_length, BYTE* out, DWORD out_length,
                                DWORD* actual) {
  if (code == VQX_IOCTL_ENABLE_DISABLE_DETECTION) {
    if (in == nullptr || in_length != 4) {
      VQX_ALWAYS("VQX_IOCTL_ENABLE_DISABLE_DETECTION: argument wrong");
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    uint32_t value = 0;
    // Copied bytewise because the caller's buffer need not be aligned for a 32-bit read.
    std::memcpy(&value, in, 4);
    // If Start left detection off, the request is accepted but changes nothing.
    if (started_) EnableDetection(value != 0);
    return TRUE;
  }
  BOOL result = FALSE;
  if (AnswerPowerIoctl(code, in, in_length, out, out_length, actual, &power_state_, &result)) return result;
  VQX_ALWAYS("Unsupported IOCTL code %u", static_cast<unsigned>(code));
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // namespace bsp::jackwatch
