// The radio restart of the toolkit service and its test hook.
//
// PhoneRadio turns the phone radio off and on through the OS-services library's wireless-device
// list ("ossvcs.dll", platform/ossvcs/ossvcs.h); the library carries the change to the RIL
// driver. `RestartRadio`: off, a pause (7000 ms), on.
//
// CStkTestHook lets a tester inject toolkit notifications and radio restarts by writing HKCU
// "ControlPanel\ZYLSTK" values ("Test_OnSimToolkitNotificatoin_Data" with 8 bytes or more, its
// optional "..._Code"; "Test_ResetPhone" non-zero). Any program may write HKCU, so the hook is a
// test feature of the device: it runs only when HKLM "Software\OEM\STK" "AllowTestHook" is 1 as
// well as HKCU "EnableTest" non-zero.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/kernel/types.h"
#include "platform/ossvcs/ossvcs.h"

namespace stk {

class PhoneRadio {
 public:
  // `pause_ms` between off and on; `poll_ms` the state checks' interval (tests pass less).
  explicit PhoneRadio(uint32_t pause_ms = 7000, uint32_t poll_ms = 1000);
  ~PhoneRadio();
  PhoneRadio(const PhoneRadio&) = delete;
  PhoneRadio& operator=(const PhoneRadio&) = delete;

  // Whether the library took the change request of the phone's radio.
  BOOL RequestPhoneRadio(bool on);
  // Requests the state and waits (at most 120 checks, asking again from the fourth) until the
  // library reports it: whether the radio ended in it.
  BOOL SetPhoneRadio(bool on);
  void RestartRadio();
  // The phone radio's reported state (1 on, 0 off); nothing without the library or its list.
  std::optional<uint32_t> QueryState();

 private:
  uint32_t pause_ms_;
  uint32_t poll_ms_;
  HMODULE library_ = nullptr;
  platform::ossvcs::GetWirelessDevicesFn get_ = nullptr;
  platform::ossvcs::ChangeRadioStateFn change_ = nullptr;
  platform::ossvcs::FreeDeviceListFn free_ = nullptr;
};

class CStkTestHook {
 public:
  static constexpr uint32_t kDefaultCode = 0x00200001;
  // Where injected notifications go (the RIL dispatcher's OnNotify) and the radio restart.
  using Inject = std::function<void(uint32_t code, const void* data, uint32_t size)>;
  using Restart = std::function<void()>;
  CStkTestHook(Inject inject, Restart restart);
  virtual ~CStkTestHook();
  CStkTestHook(const CStkTestHook&) = delete;
  CStkTestHook& operator=(const CStkTestHook&) = delete;

  // 0 when the library or one of its two functions is missing, else 1 (also when the hook stays
  // off).
  virtual uint32_t StartHook();
  virtual void OnRegistryChange(DWORD user_data, const BYTE* data, uint32_t size);
  bool Active() const { return data_watch_ != nullptr; }

 private:
  static void Callback(HREGNOTIFY notify, DWORD user_data, const PBYTE data, const UINT size);

  Inject inject_;
  Restart restart_;
  HMODULE library_ = nullptr;
  platform::ossvcs::RegistryNotifyCallbackFn subscribe_ = nullptr;
  platform::ossvcs::RegistryCloseNotificationFn close_ = nullptr;
  HREGNOTIFY data_watch_ = nullptr;
  HREGNOTIFY reset_watch_ = nullptr;
  HKEY key_ = nullptr;
};

}  // namespace stk
