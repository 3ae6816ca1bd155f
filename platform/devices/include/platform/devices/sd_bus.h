// The SD bus driver, the least a host controller driver needs: a host registers its handlers,
// tells the bus when a slot's card comes or goes, and the bus identifies the card on a thread of
// its own (0, 8, 55 + 41, 2, 3, the slot's interface, 7, 16) and hands it to its block client,
// which reads and writes whole 512-byte blocks. Requests run one at a time through the host's
// bus-request handler, which completes them synchronously.
//
// Threading: IndicateSlotStateChange from any thread (the host may hold its own lock); the
// identification and the block client's requests never call into the host while the bus's own
// lock is held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::sdbus {

// Status values a host returns.
using Status = uint32_t;
inline constexpr Status kSuccess = 2;
inline constexpr Status kUnsuccessful = 0xC0000002;
inline constexpr Status kBusyWaitFailed = 0xC0000003;
inline constexpr Status kNotSupported = 0xC0000007;
inline constexpr Status kDataIncomplete = 0xC000000C;
inline constexpr Status kCrcError = 0xC000000D;
inline constexpr Status kInitFailed = 0xC000000E;
inline constexpr Status kNoCard = 0xC0000011;
inline constexpr Status kCancelled = 0xC0000013;
inline constexpr Status kResponseTimeout = 0xC0000014;
inline constexpr Status kDataTimeout = 0xC0000015;

enum class ResponseType : uint8_t { kNone, kR1, kR1b, kR2, kR3, kR4, kR5, kR6, kR7 };
enum class Transfer : uint8_t { kCommand, kRead, kWrite };

struct Request {
  uint32_t slot = 0;
  uint32_t command = 0;
  uint32_t argument = 0;
  ResponseType response = ResponseType::kR1;
  Transfer transfer = Transfer::kCommand;
  uint32_t block_length = 0;
  uint32_t block_count = 0;
  uint8_t* buffer = nullptr;
  // Short responses: bytes 1-4 hold response word 0; R2: 16 bytes, word 3 first.
  uint8_t response_bytes[17] = {};
  Status status = kUnsuccessful;
};

// Slot option codes.
enum SlotOption : uint32_t {
  kSetSlotPower = 0,
  kSetSlotInterface = 1,
  kEnableSdioInterrupts = 2,
  kDisableSdioInterrupts = 3,
  kAckSdioInterrupt = 4,
  kGetWriteProtect = 5,
  kQueryBlockCapability = 6,
  kSetSlotPowerState = 8,
  kGetSlotPowerState = 9,
  kWakeOnSdioInterrupts = 10,
  kGetSlotInfo = 11,
  kCardType = 12,
  kInsertionBegins = 13,
  kInsertionEnds = 14,
};

// Data of kSetSlotInterface: the bus width and clock, and the card's relative address.
struct SlotInterface {
  bool four_bit = false;
  uint32_t clock_hz = 100000;
  uint32_t card_address = 0;
};
// Data of kQueryBlockCapability: the lengths asked for, clamped by the host.
struct BlockCapability {
  uint32_t read_length = 0;
  uint32_t write_length = 0;
};
// Data of kGetSlotInfo (24 bytes).
struct SlotInfo {
  uint32_t capabilities;
  uint32_t voltage_window;
  uint32_t desired_voltage;
  uint32_t max_clock_hz;
  uint32_t power_up_delay_ms;
  uint32_t reserved;
};
static_assert(sizeof(SlotInfo) == 24);

enum class SlotEvent : uint8_t { kDeviceInserted, kDeviceEjected, kDeviceInterrupting };

// A host controller's context: its name and handlers, and the slot the bus is inserting (−1 none).
struct Host {
  std::string name;
  uint32_t slots = 0;
  std::function<Status()> initialize;
  std::function<void()> deinitialize;
  std::function<Status(Request&)> bus_request;
  std::function<void(Request&)> cancel_request;
  std::function<Status(uint32_t slot, uint32_t option, void* data, uint32_t size)> slot_option;
  std::atomic<int32_t> inserting_slot{-1};
  std::timed_mutex second_lock;
};

// What the response words of a command say.
struct R1 {
  uint32_t card_state;  // bits 9-12
  bool error;           // any of the error bits 19-31 or 3 (0xFFF80008)
};
R1 DecodeR1(const uint8_t (&bytes)[17]);
// R6: the new relative address and the status bits it carries.
struct R6 {
  uint32_t card_address;
  uint32_t status;
};
R6 DecodeR6(const uint8_t (&bytes)[17]);
// R7: true when the card echoes the check pattern and accepts 2.7-3.6 V.
bool R7Accepts(const uint8_t (&bytes)[17], uint32_t argument);
// R2 (CID or CSD, word 3 first): the capacity in 512-byte blocks a version-2 CSD gives; 0 for
// another CSD structure.
uint64_t CsdBlocks(const uint8_t (&bytes)[17]);
// The 8-bit manufacturer id of a CID.
uint32_t CidManufacturer(const uint8_t (&bytes)[17]);

struct CardRecord {
  bool present = false;
  bool ready = false;
  uint32_t card_address = 0;
  uint32_t manufacturer = 0;
  Status last_status = kUnsuccessful;
  uint32_t insertions = 0;  // identifications begun
};

class Bus {
 public:
  Bus();
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Calls the host's initialize handler; kSuccess or its failure. One host at a time.
  Status RegisterHost(Host& host);
  void DeregisterHost(Host& host);

  void IndicateSlotStateChange(Host& host, uint32_t slot, SlotEvent event);

  // The card of `slot` as the bus knows it.
  CardRecord Card(uint32_t slot) const;
  // Waits until the card of `slot` is ready, or the identification started `insertions` times
  // has failed, at most `timeout_ms` on the host clock.
  bool WaitIdentified(uint32_t slot, uint32_t insertions, uint32_t timeout_ms) const;
  // Device-interrupting indications received.
  uint32_t Interrupts() const;

  // One request through the host; its status.
  Status Submit(Request& request);

 private:
  void Run();
  void Identify(uint32_t slot);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Host* host_ = nullptr;
  std::vector<CardRecord> cards_;
  std::deque<std::pair<uint32_t, SlotEvent>> events_;
  uint32_t interrupts_ = 0;
  bool busy_ = false;
  bool stop_ = false;
  std::thread worker_;
};

// Reads and writes a ready card's 512-byte blocks (block addresses), many blocks at a time with
// 18/25 and 12.
class BlockClient {
 public:
  BlockClient(Bus& bus, uint32_t slot) : bus_(bus), slot_(slot) {}
  Status Read(uint32_t block, uint32_t count, uint8_t* out);
  Status Write(uint32_t block, uint32_t count, const uint8_t* data);

 private:
  Bus& bus_;
  uint32_t slot_;
};

}  // namespace platform::sdbus
