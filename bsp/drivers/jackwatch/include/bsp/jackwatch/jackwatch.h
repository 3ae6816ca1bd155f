// The accessory driver of the headset jack as the device manager loads it (prefix VQX): the
// detect and data interrupt threads, the main thread over JackMachine, the call-event thread,
// the medical accessory's port (open, read) and the driver's own IOCTLs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "bsp/jackwatch/board_lines.h"
#include "bsp/jackwatch/headset.h"
#include "bsp/jackwatch/jack_machine.h"
#include "bsp/jackwatch/pellan.h"
#include "bsp/jackwatch/phone_control.h"
#include "bsp/jackwatch/vqx_bus.h"
#include "platform/kernel/types.h"

namespace bsp::jackwatch {

inline constexpr DWORD VQX_IOCTL_ENABLE_DISABLE_DETECTION = 3001;

class JackwatchDriver {
 public:
  explicit JackwatchDriver(std::unique_ptr<PhoneControl> phone);
  ~JackwatchDriver();
  JackwatchDriver(const JackwatchDriver&) = delete;
  JackwatchDriver& operator=(const JackwatchDriver&) = delete;

  // Starts the detection unless the boot flags or the debug port switch it off.
  void Start();
  bool detection_started() const { return started_; }

  bool Open();
  void Close();
  DWORD Read(uint8_t* buffer, DWORD length);
  BOOL IoControl(DWORD code, const BYTE* in, DWORD in_length, BYTE* out, DWORD out_length, DWORD* actual);

 private:
  void DetectThread();
  void DataThread();
  void MainThread();
  void CallEventThread();
  void EnableDetection(bool on);

  std::unique_ptr<PhoneControl> phone_;
  BoardVqxLines lines_;
  VqxBus bus_{lines_};
  Headset headset_{*phone_, lines_};
  RemoteControl remote_{*phone_, bus_, headset_};
  PellanLink pellan_;
  JackMachine machine_{lines_, bus_, headset_, remote_, pellan_};
  std::mutex lock_;  // the accessory logic
  bool started_ = false;
  std::atomic<bool> enabled_{true};
  bool port_open_ = false;
  DWORD power_state_ = 0;
  HANDLE stop_ = nullptr;
  HANDLE detect_ = nullptr;
  HANDLE detect_interrupt_ = nullptr;
  HANDLE data_ = nullptr;
  HANDLE data_interrupt_ = nullptr;
  HANDLE serial_event_ = nullptr;
  HANDLE in_call_ = nullptr;
  HANDLE out_call_ = nullptr;
  std::thread detect_thread_, data_thread_, main_thread_, call_thread_;
};

}  // namespace bsp::jackwatch
