// The field-test program's radio client and poller. One request object per field-test query
// (codes 130 and 132-159), each with its record buffer, plus the equipment-state and
// signal-quality requests. The poller thread re-queries the page on screen every interval and
// then posts the page-data-ready message (wParam the page) to the notify window, unless the page
// changed meanwhile. While the radio is off the poller runs but queries and posts nothing.
//
// Threading: Open, Start, Stop and the settings fields belong to the window thread; the poller
// reads the fields at each step; results and notifications come on the proxy's threads. Records
// and the signal answer are guarded by the client's own lock, read as copies. One poller runs at
// a time; Stop ends it after its current cycle and sleep, and the destructor waits for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/window/window.h"
#include "radio/tools/common/ril_client.h"
#include "radio/tools/radiodiag/pages.h"

namespace radiodiag {

inline constexpr UINT kPageDataMessage = 1024;
inline constexpr DWORD kRadiodiagWaitMs = 15000;
inline constexpr uint32_t kFieldTestSwitch = 130;
inline constexpr uint32_t kFieldTestExtra = 94;

// The record size of field-test code `code` (132-159), else 0.
uint32_t RecordSize(uint32_t code);

class CRadiodiagRil : public radio::tools::BB_CRil {
 public:
  CRadiodiagRil();
  ~CRadiodiagRil() override;

  // RIL_Initialize for device-specific and radio-state notifications, then the equipment state
  // (which sets radio on). 1 when a handle exists, else 0.
  int Open();
  // With the radio on: the poller (unless one runs) and the field-test switch on; otherwise the
  // "Please turn-on phone and try again." box.
  void Start();
  // Ends the poller after its cycle, then the field-test switch off.
  void Stop();

  bool RadioOn() const { return radio_on_; }
  bool Polling() const;
  std::vector<uint8_t> Record(uint32_t code) const;
  SignalInfo Signal() const;
  // The rows of `page` from the current records.
  std::vector<std::u16string> Values(int page) const;

  std::atomic<HWND> notify_window{nullptr};
  std::atomic<UINT> notify_message{kPageDataMessage};
  std::atomic<uint32_t> interval_ms{3000};
  std::atomic<int> current_page{0};

 protected:
  // The RIL_DevSpecific call of every field-test request; a test may answer them itself.
  virtual platform::RilHresult SendDevSpecific(platform::HRIL ril, const void* payload, uint32_t size);

  void OnEquipmentStateChanged(const uint8_t* data, uint32_t size) override;
  void OnRadioPresenceChanged(uint32_t present) override;

 private:
  class DevSpecificCmd;
  class FtQuery;
  class SignalQualityCmd;
  class EquipmentStateCmd;
  struct Poller;

  void Poll(Poller& poller);
  void TakeEquipmentState(const uint8_t* data, uint32_t size);
  void Switch(uint32_t mode);

  std::atomic<bool> radio_on_{false};
  mutable std::mutex records_lock_;
  std::map<uint32_t, std::vector<uint8_t>> records_;
  SignalInfo signal_;
  std::unique_ptr<EquipmentStateCmd> equipment_;
  std::unique_ptr<SignalQualityCmd> signal_cmd_;
  std::unique_ptr<DevSpecificCmd> switch_cmd_;
  std::map<uint32_t, std::unique_ptr<FtQuery>> queries_;
  // The running poller (null when none) and those told to end.
  mutable std::mutex poller_lock_;
  std::shared_ptr<Poller> poller_;
  std::vector<std::shared_ptr<Poller>> ending_;
  HANDLE wake_ = nullptr;  // set by the destructor: a sleeping poller ends at once
};

}  // namespace radiodiag
