// Shared pieces of the tests that run the driver against the simulated modem over an in-process
// line: the two ends of the line, the bound on waits, and taking a handle's next record.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hardware/modem/link.h"
#include "hardware/modem/modem.h"
#include "radio/ril/driver/driver.h"
#include "radio/ril/driver/modem_port.h"

namespace ril::harness {

// Upper bound for waits on events (an answer, a record, a transcript line, a ready state). The
// wait ends when the event happens; the bound only stops a broken run, so it is far above what
// a loaded machine under sanitizers needs.
inline constexpr uint32_t kLongWait = 30000;

// The driver's timing for a run against the simulated modem: no pause between lines, no settle
// after ready, and the escape's wait bounded by kLongWait (the modem answers every escape, so
// the wait ends on the answer). The driver's own command time-outs stay.
inline Timing QuickTiming() {
  Timing t;
  t.line_pause_ms = 0;
  t.escape_wait_ms = kLongWait;
  t.ready_settle_ms = 0;
  return t;
}

// QuickTiming with the SIM-ready, indication and phonebook polls every 20 ms and no indication
// settle, so that the start-up sequence runs through without waiting out the driver's pauses.
inline Timing QuickPollTiming() {
  Timing t = QuickTiming();
  t.cpin_poll_ms = 20;
  t.indication_settle_ms = 0;
  t.indication_poll_ms = 20;
  t.phonebook_poll_ms = 20;
  return t;
}

// The driver's end of the line, with its control lines: carrier detect from the simulated
// modem, DTR accepted.
class LinkPort : public ModemPort {
 public:
  explicit LinkPort(modem::Link& link) : link_(link) {}
  bool Write(std::string_view bytes) override { return link_.Write(modem::Link::End::kDte, bytes); }
  bool Read(std::string& out, uint32_t timeout_ms) override {
    return link_.Read(modem::Link::End::kDte, out, timeout_ms);
  }
  void Interrupt() override { link_.Interrupt(modem::Link::End::kDte); }
  bool IoControl(uint32_t code, const void*, uint32_t, void* out, uint32_t out_size, uint32_t& actual) override {
    actual = 0;
    if (link_.Dropped()) return false;
    if (code == kSerialGetModemStatus && out && out_size >= 4) {
      uint32_t status = link_.Carrier() ? kModemStatusCarrier : 0;
      std::memcpy(out, &status, 4);
      actual = 4;
      return true;
    }
    return code == kSerialSetDtr;
  }

 protected:
  modem::Link& link_;
};

// A port whose modem can be replaced: once the line has dropped, Reopen takes the line the test
// put in, as a COM port opens again when the modem is back. Like a COM port, it keeps reporting
// the control lines it last saw while its modem is gone; only reads and writes fail.
class ReopenablePort : public ModemPort {
 public:
  explicit ReopenablePort(modem::Link& link) : link_(&link) {}
  void Replace(modem::Link& link) {
    std::lock_guard lock(mutex_);
    next_ = &link;
  }
  bool Write(std::string_view bytes) override { return Current().Write(modem::Link::End::kDte, bytes); }
  bool Read(std::string& out, uint32_t timeout_ms) override {
    return Current().Read(modem::Link::End::kDte, out, timeout_ms);
  }
  void Interrupt() override { Current().Interrupt(modem::Link::End::kDte); }
  bool Reopen() override {
    std::lock_guard lock(mutex_);
    if (!next_) return false;
    link_ = std::exchange(next_, nullptr);
    return true;
  }
  bool IoControl(uint32_t code, const void*, uint32_t, void* out, uint32_t out_size, uint32_t& actual) override {
    actual = 0;
    if (code == kSerialGetModemStatus && out && out_size >= 4) {
      std::lock_guard lock(mutex_);
      if (!link_->Dropped()) carrier_ = link_->Carrier();
      const uint32_t status = carrier_ ? kModemStatusCarrier : 0;
      std::memcpy(out, &status, 4);
      actual = 4;
      return true;
    }
    return code == kSerialSetDtr;
  }

 private:
  modem::Link& Current() {
    std::lock_guard lock(mutex_);
    return *link_;
  }
  std::mutex mutex_;
  modem::Link* link_;
  modem::Link* next_ = nullptr;
  bool carrier_ = false;
};

// The simulated modem's end of the same line, with its carrier-detect line.
inline modem::Line ModemLine(modem::Link& link) {
  return modem::Line{[&link](std::string_view b) { return link.Write(modem::Link::End::kModem, b); },
                     [&link](std::string& out, uint32_t t) { return link.Read(modem::Link::End::kModem, out, t); },
                     [&link] { link.Drop(); }, [&link](bool on) { link.SetCarrier(on); }};
}

// Makes `handle` a notification client (IOCTL 0x03000010 with the client's event name), as every
// client of the driver does first; false when the driver refuses.
inline bool InitNotifications(RilDriver& driver, const std::shared_ptr<ClientHandle>& handle,
                              std::u16string_view name = u"client") {
  std::u16string event(name);
  uint8_t out[600];
  return driver
      .IoControl(handle, 0x03000010, reinterpret_cast<const uint8_t*>(event.c_str()),
                 static_cast<uint32_t>((event.size() + 1) * 2), out, sizeof out)
      .ok;
}

// A record of a handle's queue: a result (id of its command) or a notification (id 0).
struct Record {
  uint32_t code = 0;
  uint32_t id = 0;
  std::string data;
};

// The handle's next record within `timeout_ms`, taken with a buffer grown as the driver asks.
inline std::optional<Record> NextRecord(RilDriver& driver, const std::shared_ptr<ClientHandle>& handle,
                                        uint32_t timeout_ms) {
  if (!handle->WaitForNotification(timeout_ms)) return std::nullopt;
  std::vector<uint8_t> buf(16);
  while (true) {
    uint32_t size = static_cast<uint32_t>(buf.size());
    std::memcpy(buf.data(), &size, 4);
    if (!driver.IoControl(handle, 0x03000014, nullptr, 0, buf.data(), size).ok) return std::nullopt;
    uint32_t needed;
    std::memcpy(&needed, buf.data() + 4, 4);
    if (needed > size) {
      buf.resize(needed);
      continue;
    }
    Record rec;
    std::memcpy(&rec.code, buf.data() + 8, 4);
    std::memcpy(&rec.id, buf.data() + 12, 4);
    rec.data.assign(reinterpret_cast<char*>(buf.data()) + 16, needed - 16);
    return rec;
  }
}

// Takes the handle's records until one satisfies `match` and returns it; nullopt when none has
// come within `timeout_ms`. Every record taken (the match too) is appended to `taken` when given.
inline std::optional<Record> WaitForRecord(RilDriver& driver, const std::shared_ptr<ClientHandle>& handle,
                                           const std::function<bool(const Record&)>& match,
                                           std::vector<Record>* taken = nullptr, uint32_t timeout_ms = kLongWait) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    auto rec = NextRecord(driver, handle, 100);
    if (!rec) continue;
    if (taken) taken->push_back(*rec);
    if (match(*rec)) return rec;
  }
  return std::nullopt;
}

}  // namespace ril::harness
