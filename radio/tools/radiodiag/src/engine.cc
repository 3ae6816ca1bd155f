/*
 * Polls the radio for the records behind the page on screen and keeps the latest copy of each. A
 * poller thread requests one record at a time, stores the answer under a lock and posts a message
 * to the window, which can then fetch the formatted values from its own thread. Start refuses to
 * run unless the radio is known to be on, so Open, which asks for the equipment state, has to come
 * first. Stop only retires the poller; the destructor joins it.
 */
#include "radio/tools/radiodiag/engine.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/kernel.h"

namespace radiodiag {
namespace {

using platform::HRIL;
using platform::RilHresult;

// Indexed by code minus kFirstCode, so the order is fixed: 132 has 220 bytes, 133 has 84, and the
// last code, 159, has 52.
constexpr uint32_t kSizes[] = {220, 84, 32, 24, 188, 220, 408, 92, 84, 48, 116, 116, 116, 92,
                               92,  108, 84, 84, 84, 80, 56, 56, 44, 324, 124, 48, 52, 52};
constexpr uint32_t kFirstCode = 132;

}  // namespace

// Returns 0 for an unknown code, which is what ends the constructor's loop after the last one.
uint32_t RecordSize(uint32_t code) {
  return code >= kFirstCode && code < kFirstCode + std::size(kSizes) ? kSizes[code - kFirstCode] : 0;
}

class CRadiodiagRil::DevSpecificCmd : public radio::tools::BB_CRilCmd {
 public:
  DevSpecificCmd(CRadiodiagRil& owner) : BB_CRilCmd(owner), owner_(owner) {}
  RilHresult Execute(const void* payload, uint32_t size, DWORD timeout_ms) {
    return Run([&](HRIL ril) { return owner_.SendDevSpecific(ril, payload, size); }, timeout_ms);
  }

 private:
  CRadiodiagRil& owner_;
};

class CRadiodiagRil::FtQuery : public DevSpecificCmd {
 public:
  FtQuery(CRadiodiagRil& owner, uint32_t code) : DevSpecificCmd(owner), code_(code) {}
  // On OK with at least the record's size, copies exactly that size into `record`.
  RilHresult Query(std::vector<uint8_t>& record, DWORD timeout_ms) {
    const uint32_t payload[2] = {code_, 0};
    RilHresult result = Execute(payload, sizeof payload, timeout_ms);
    if (result == 1) {
      std::vector<uint8_t> data = Data();
      // A shorter answer leaves the buffer as it was though the result is still 1. Poll passes a
      // zeroed buffer, so such a record shows no valid fields.
      if (data.size() >= record.size()) std::copy_n(data.begin(), record.size(), record.begin());
    }
    return result;
  }

 private:
  uint32_t code_;
};

class CRadiodiagRil::SignalQualityCmd : public radio::tools::BB_CRilCmd {
 public:
  using BB_CRilCmd::BB_CRilCmd;
  RilHresult Execute(DWORD timeout_ms) {
    return Run([](HRIL ril) { return platform::RIL_GetSignalQuality(ril); }, timeout_ms);
  }
};

class CRadiodiagRil::EquipmentStateCmd : public radio::tools::BB_CRilCmd {
 public:
  EquipmentStateCmd(CRadiodiagRil& owner) : BB_CRilCmd(owner), owner_(owner) {}
  RilHresult Execute(DWORD timeout_ms) {
    return Run([](HRIL ril) { return platform::RIL_GetEquipmentState(ril); }, timeout_ms);
  }

 protected:
  void OnData(const uint8_t* data, uint32_t size) override { owner_.TakeEquipmentState(data, size); }

 private:
  CRadiodiagRil& owner_;
};

struct CRadiodiagRil::Poller {
  // Each run has its own flag, so a Start soon after Stop cannot revive the retired thread.
  std::atomic<bool> run{true};
  std::thread thread;
};

CRadiodiagRil::CRadiodiagRil()
    : equipment_(std::make_unique<EquipmentStateCmd>(*this)),
      signal_cmd_(std::make_unique<SignalQualityCmd>(*this)),
      switch_cmd_(std::make_unique<DevSpecificCmd>(*this)),
      wake_(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {
  for (uint32_t code = kFirstCode; RecordSize(code) != 0; ++code) {
    records_[code].assign(RecordSize(code), 0);
    queries_[code] = std::make_unique<FtQuery>(*this, code);
  }
}

CRadiodiagRil::~CRadiodiagRil() {
  Stop();
  // The event is manual-reset: one signal releases every retired poller from its wait and stays
  // set for one that gets there later.
  SetEvent(wake_);
  std::vector<std::shared_ptr<Poller>> pollers;
  {
    std::lock_guard lock(poller_lock_);
    pollers.swap(ending_);
  }
  for (auto& p : pollers) {
    if (p->thread.joinable()) p->thread.join();
  }
  // Before the requests go: no result reaches a request being destroyed.
  Deinit();
  CloseHandle(wake_);
}

RilHresult CRadiodiagRil::SendDevSpecific(HRIL ril, const void* payload, uint32_t size) {
  return platform::RIL_DevSpecific(ril, payload, size);
}

int CRadiodiagRil::Open() {
  Init(0x80800000);
  if (GetHandle() == nullptr) return 0;
  // A good answer reaches radio_on_ through OnData; if the query fails, Open still returns 1.
  equipment_->Execute(kRadiodiagWaitMs);
  return 1;
}

bool CRadiodiagRil::Polling() const {
  std::lock_guard lock(poller_lock_);
  return poller_ != nullptr;
}

void CRadiodiagRil::Switch(uint32_t mode) {
  const uint32_t payload[3] = {kFieldTestSwitch, mode, kFieldTestExtra};
  switch_cmd_->Execute(payload, sizeof payload, kRadiodiagWaitMs);
}

void CRadiodiagRil::Start() {
  if (!radio_on_) {
    MessageBox(nullptr, u"Please turn-on phone and try again.", u"Radiodiag", MB_OK | MB_ICONERROR | MB_TOPMOST);
    return;
  }
  {
    std::lock_guard lock(poller_lock_);
    if (poller_ == nullptr) {
      poller_ = std::make_shared<Poller>();
      // The captured shared_ptr keeps the Poller alive while Poll uses its reference.
      poller_->thread = std::thread([this, p = poller_] { Poll(*p); });
    }
  }
  Switch(1);
}

void CRadiodiagRil::Stop() {
  {
    std::lock_guard lock(poller_lock_);
    if (poller_ != nullptr) {
      poller_->run = false;
      ending_.push_back(std::move(poller_));
      poller_ = nullptr;
    }
  }
  Switch(0);
}

void CRadiodiagRil::Poll(Poller& poller) {
  while (poller.run) {
    if (radio_on_) {
      // Read once, so the whole round serves one page even if the selection changes meanwhile.
      const int page = std::clamp(current_page.load(), 0, kPageCount - 1);
      if (page == 0 && signal_cmd_->Execute(kRadiodiagWaitMs) == 1) {
        std::vector<uint8_t> data = signal_cmd_->Data();
        SignalInfo parsed = ParseSignalQuality(data.data(), static_cast<uint32_t>(data.size()));
        std::lock_guard lock(records_lock_);
        signal_ = parsed;
      }
      for (uint32_t code : Page(page).codes) {
        std::vector<uint8_t> record(RecordSize(code), 0);
        {
          // Cleared before the request: if that fails, the zero validity word makes the fields
          // show as <N/A> instead of stale values.
          std::lock_guard lock(records_lock_);
          records_[code] = record;
        }
        if (queries_.at(code)->Query(record, kRadiodiagWaitMs) == 1) {
          std::lock_guard lock(records_lock_);
          records_[code] = record;
        }
      }
      HWND window = notify_window;
      if (current_page == page && window != nullptr) {
        PostMessage(window, notify_message, static_cast<WPARAM>(page), 0);
      }
    }
    const uint32_t interval = interval_ms;
    if (interval != 0 && WaitForSingleObject(wake_, interval) == WAIT_OBJECT_0) break;
  }
}

std::vector<uint8_t> CRadiodiagRil::Record(uint32_t code) const {
  std::lock_guard lock(records_lock_);
  auto it = records_.find(code);
  return it == records_.end() ? std::vector<uint8_t>() : it->second;
}

SignalInfo CRadiodiagRil::Signal() const {
  std::lock_guard lock(records_lock_);
  return signal_;
}

std::vector<std::u16string> CRadiodiagRil::Values(int page) const {
  std::vector<std::vector<uint8_t>> copies;
  for (uint32_t code : Page(page).codes) copies.push_back(Record(code));
  // The spans point into copies, which must stay unchanged until RowValues returns.
  std::vector<std::span<const uint8_t>> spans(copies.begin(), copies.end());
  return RowValues(page, spans, Signal());
}

void CRadiodiagRil::TakeEquipmentState(const uint8_t* data, uint32_t size) {
  // Without bit 0 in the word at 4, or with fewer than 12 bytes, radio_on_ keeps its value.
  if ((radio::tools::RilWord(data, size, 4) & 0x1) != 0 && size >= 12) {
    radio_on_ = radio::tools::RilWord(data, size, 8) == 2;
  }
}

void CRadiodiagRil::OnEquipmentStateChanged(const uint8_t* data, uint32_t size) { TakeEquipmentState(data, size); }

void CRadiodiagRil::OnRadioPresenceChanged(uint32_t present) {
  // Presence can only clear the flag; setting it again takes an equipment state report.
  if (present != 1) radio_on_ = false;
}

}  // namespace radiodiag
