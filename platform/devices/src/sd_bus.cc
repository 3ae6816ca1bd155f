/*
 * Connects one registered host controller to the clients of its cards. Slot events from the host
 * are queued and taken in order by a single worker thread, which runs the identification commands
 * for an inserted card and publishes the outcome in the slot's record. Block reads and writes
 * become requests that go to the host through Submit on the caller's own thread. One mutex guards
 * the host pointer, the records and the queue, and is released around calls into the host; one
 * condition variable wakes both the worker and the waiters.
 */
#include "platform/devices/sd_bus.h"

#include <algorithm>

#include "platform/kernel/clock.h"

namespace platform::sdbus {
namespace {

uint32_t Word(const uint8_t (&bytes)[17], int first) {
  return static_cast<uint32_t>(bytes[first]) | static_cast<uint32_t>(bytes[first + 1]) << 8 |
         static_cast<uint32_t>(bytes[first + 2]) << 16 | static_cast<uint32_t>(bytes[first + 3]) << 24;
}
// Short responses hold their 32 bits in bytes 1 to 4, lowest first. Byte 0 is skipped, whereas
// LongBits counts from byte 0.
uint32_t ShortWord(const uint8_t (&bytes)[17]) { return Word(bytes, 1); }
// Bits [high:low] of a 128-bit R2 response, held little-endian: bytes 0-3 bits 31..0 (the
// controller's response word 3), bytes 12-15 bits 127..96 (its word 0).
uint32_t LongBits(const uint8_t (&bytes)[17], int high, int low) {
  uint32_t value = 0;
  for (int bit = high; bit >= low; --bit) value = (value << 1) | ((bytes[bit / 8] >> (bit % 8)) & 1);
  return value;
}

constexpr uint32_t kOcrArgument = 0x40FF8000;
constexpr uint32_t kIfCondArgument = 0x1AA;
constexpr uint32_t kDataClockHz = 25000000;
constexpr int kOcrTries = 100;
constexpr uint32_t kAssignedAddress = 1;

}  // namespace

// The card state is bits 12..9; the mask picks the error bits 31..19 and 3. A word of 0x900 gives
// state 4 and no error.
R1 DecodeR1(const uint8_t (&bytes)[17]) {
  const uint32_t w = ShortWord(bytes);
  return {(w >> 9) & 0xF, (w & 0xFFF80008) != 0};
}

R6 DecodeR6(const uint8_t (&bytes)[17]) {
  const uint32_t w = ShortWord(bytes);
  return {w >> 16, w & 0xFFFF};
}

// The card must echo the low 12 bits sent. For 0x1AA that is the check pattern 0xAA plus 1 in the
// voltage field, which the second test insists on.
bool R7Accepts(const uint8_t (&bytes)[17], uint32_t argument) {
  const uint32_t w = ShortWord(bytes);
  return (w & 0xFFF) == (argument & 0xFFF) && (w & 0xF00) == 0x100;
}

// Only structure version 1 is decoded; other cards give 0. The 22-bit size field counts units of
// 1024 blocks, less one: 7 gives 8192 blocks. The largest field gives 2^32, hence the 64-bit
// arithmetic.
uint64_t CsdBlocks(const uint8_t (&bytes)[17]) {
  if (LongBits(bytes, 127, 126) != 1) return 0;
  return (static_cast<uint64_t>(LongBits(bytes, 69, 48)) + 1) * 1024;
}

uint32_t CidManufacturer(const uint8_t (&bytes)[17]) { return LongBits(bytes, 127, 120); }

// The thread may enter Run at once, so the mutex, queue and flags it uses must be declared before
// worker_ in the class.
Bus::Bus() : worker_([this] { Run(); }) {}

Bus::~Bus() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that the worker cannot miss it between testing its condition and
    // going to sleep. Events still queued are dropped.
    stop_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

// Keeps a pointer to the host, which must therefore outlive its registration. A second host is
// turned down while one is registered.
Status Bus::RegisterHost(Host& host) {
  {
    std::lock_guard lock(mutex_);
    if (host_ != nullptr) return kUnsuccessful;
    host_ = &host;
    cards_.assign(host.slots, CardRecord{});
  }
  // The host is already published and the lock is free, so initialize may indicate cards that are
  // present from the start.
  const Status status = host.initialize ? host.initialize() : kSuccess;
  if (status != kSuccess) {
    std::lock_guard lock(mutex_);
    host_ = nullptr;
  }
  return status;
}

// Must not be called from a host callback made during identification: that runs on the worker, and
// busy_ would not clear.
void Bus::DeregisterHost(Host& host) {
  std::unique_lock lock(mutex_);
  if (host_ != &host) return;
  // The worker may be identifying a card through the host: let it finish first.
  changed_.wait(lock, [this] { return events_.empty() && !busy_; });
  host_ = nullptr;
  lock.unlock();
  if (host.deinitialize) host.deinitialize();
}

void Bus::IndicateSlotStateChange(Host& host, uint32_t slot, SlotEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (host_ != &host || slot >= cards_.size()) return;
    // Interrupts are only counted; the worker does not see them.
    if (event == SlotEvent::kDeviceInterrupting) {
      ++interrupts_;
    } else {
      events_.emplace_back(slot, event);
    }
  }
  changed_.notify_all();
}

CardRecord Bus::Card(uint32_t slot) const {
  std::lock_guard lock(mutex_);
  return slot < cards_.size() ? cards_[slot] : CardRecord{};
}

// Pass the insertion count to wait for, 1 for the first card, so that an earlier card's result
// does not satisfy the wait. A failed identification ends it too, so check ready in the record
// afterwards. The busy_ test matters because a fresh record already holds kUnsuccessful.
bool Bus::WaitIdentified(uint32_t slot, uint32_t insertions, uint32_t timeout_ms) const {
  std::unique_lock lock(mutex_);
  return WaitUntil(lock, changed_, DeadlineAfterMs(timeout_ms), [&] {
    return slot < cards_.size() && cards_[slot].insertions >= insertions && !busy_ &&
           (cards_[slot].ready || cards_[slot].last_status != kSuccess);
  });
}

uint32_t Bus::Interrupts() const {
  std::lock_guard lock(mutex_);
  return interrupts_;
}

Status Bus::Submit(Request& request) {
  Host* host;
  {
    std::lock_guard lock(mutex_);
    host = host_;
  }
  if (host == nullptr || !host->bus_request) return request.status = kNoCard;
  request.status = host->bus_request(request);
  return request.status;
}

void Bus::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || !events_.empty(); });
    if (stop_) return;
    const auto [slot, event] = events_.front();
    events_.pop_front();
    // Set in the same hold of the lock as the pop, so an empty queue with busy_ clear means that
    // no event is in progress.
    busy_ = true;
    if (event == SlotEvent::kDeviceInserted) {
      // Drops the previous card's data but carries the insertion count on, one higher.
      cards_[slot] = CardRecord{true, false, 0, 0, kUnsuccessful, cards_[slot].insertions + 1};
      lock.unlock();
      Identify(slot);
      lock.lock();
    } else {
      cards_[slot].present = false;
      cards_[slot].ready = false;
    }
    busy_ = false;
    changed_.notify_all();
  }
}

// Runs on the worker without the lock. The status s holds the first failure and makes the later
// commands be skipped, while the closing notification and the record update still happen.
void Bus::Identify(uint32_t slot) {
  Host* host;
  {
    std::lock_guard lock(mutex_);
    host = host_;
  }
  // Stays 1, a memory card, if the host does not fill in the option.
  uint32_t card_type = 1;
  host->slot_option(slot, kCardType, &card_type, sizeof card_type);
  host->inserting_slot = static_cast<int32_t>(slot);
  host->slot_option(slot, kInsertionBegins, nullptr, 0);

  auto command = [&](uint32_t index, uint32_t argument, ResponseType type, Request* out = nullptr) {
    Request r;
    r.slot = slot;
    r.command = index;
    r.argument = argument;
    r.response = type;
    const Status s = Submit(r);
    if (out != nullptr) *out = r;
    return s;
  };
  CardRecord card{true, false, 0, 0, kUnsuccessful, 0};
  Request r;
  Status s = command(0, 0, ResponseType::kNone);
  if (s == kSuccess && card_type == 1) {
    s = command(8, kIfCondArgument, ResponseType::kR7, &r);
    if (s == kSuccess && !R7Accepts(r.response_bytes, kIfCondArgument)) s = kUnsuccessful;
  }
  bool powered_up = false;
  // The card is asked again until bit 31 of its answer reports that power-up is done. Command 41
  // is an application command, so 55 must precede it on every try.
  for (int i = 0; s == kSuccess && !powered_up && i < kOcrTries; ++i) {
    if (card_type == 1) {
      s = command(55, 0, ResponseType::kR1);
      if (s == kSuccess) s = command(41, kOcrArgument, ResponseType::kR3, &r);
    } else {
      s = command(1, kOcrArgument, ResponseType::kR3, &r);
    }
    powered_up = s == kSuccess && (ShortWord(r.response_bytes) & 0x80000000) != 0;
  }
  // The card answered each try but did not become ready.
  if (s == kSuccess && !powered_up) s = kResponseTimeout;
  if (s == kSuccess) s = command(2, 0, ResponseType::kR2, &r);
  if (s == kSuccess) {
    card.manufacturer = CidManufacturer(r.response_bytes);
    // A memory card publishes its address (R6); any other card takes the one the host gives.
    s = command(3, card_type == 1 ? 0 : kAssignedAddress << 16, card_type == 1 ? ResponseType::kR6 : ResponseType::kR1,
                &r);
  }
  if (s == kSuccess) {
    card.card_address = card_type == 1 ? DecodeR6(r.response_bytes).card_address : kAssignedAddress;
    SlotInfo info{};
    uint32_t clock = kDataClockHz;
    if (host->slot_option(slot, kGetSlotInfo, &info, sizeof info) == kSuccess && info.max_clock_hz != 0) {
      // A host limit of 20 MHz lowers the clock to 20 MHz; one of 50 MHz leaves it at 25 MHz.
      clock = std::min(clock, info.max_clock_hz);
    }
    SlotInterface face{true, clock, card.card_address};
    s = host->slot_option(slot, kSetSlotInterface, &face, sizeof face);
  }
  if (s == kSuccess) {
    // Selects the card by its address in the upper half of the argument: address 1 is sent as
    // 0x00010000. The command can succeed while the card's reply still carries error bits.
    s = command(7, card.card_address << 16, ResponseType::kR1b, &r);
    if (s == kSuccess && DecodeR1(r.response_bytes).error) s = kUnsuccessful;
  }
  if (s == kSuccess) s = command(16, 512, ResponseType::kR1);
  host->slot_option(slot, kInsertionEnds, nullptr, 0);
  host->inserting_slot = -1;

  std::lock_guard lock(mutex_);
  // The local record began with a count of 0; publishing that would leave WaitIdentified waiting
  // for this insertion.
  card.insertions = cards_[slot].insertions;
  card.present = cards_[slot].present;
  card.ready = s == kSuccess && card.present;
  card.last_status = s;
  cards_[slot] = card;
}

namespace {

// The buffer must hold count * 512 bytes, and the argument is a block number, not a byte offset. A
// count of 0 sends nothing.
Status Move(Bus& bus, uint32_t slot, uint32_t block, uint32_t count, uint8_t* buffer, bool read) {
  if (count == 0) return kSuccess;
  Request r;
  r.slot = slot;
  r.command = read ? (count > 1 ? 18 : 17) : (count > 1 ? 25 : 24);
  r.argument = block;
  r.transfer = read ? Transfer::kRead : Transfer::kWrite;
  r.block_length = 512;
  r.block_count = count;
  r.buffer = buffer;
  Status s = bus.Submit(r);
  // A multi-block transfer is open-ended until command 12, which is sent even after a failed
  // transfer. The transfer's own error takes precedence over that of the stop.
  if (count > 1) {
    Request stop;
    stop.slot = slot;
    stop.command = 12;
    stop.response = ResponseType::kR1b;
    const Status stopped = bus.Submit(stop);
    if (s == kSuccess) s = stopped;
  }
  return s;
}

}  // namespace

Status BlockClient::Read(uint32_t block, uint32_t count, uint8_t* out) {
  return Move(bus_, slot_, block, count, out, true);
}

Status BlockClient::Write(uint32_t block, uint32_t count, const uint8_t* data) {
  // A write only reads the buffer.
  return Move(bus_, slot_, block, count, const_cast<uint8_t*>(data), false);
}

}  // namespace platform::sdbus
