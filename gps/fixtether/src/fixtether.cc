/*
 * Turns the engine's transport events and the device's control codes into one shared packet-data
 * connection. A callback is copied into a queue, the event thread takes it out, and its handler
 * sends a first answer, changes the link, then sends a second answer. Control codes reach the same
 * enable and release code on the caller's thread, with `link_mutex_` keeping the two paths apart.
 * Each answer goes out as a control request whose context number pairs it with the reply that
 * wakes the sender. Start must succeed before events arrive or answers can be sent.
 */
#include "gps/fixtether/fixtether.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "gps/fixmux/engine_records.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"

namespace gps::fixtether {
namespace {

using namespace platform::connmgr;
using gps::engine::ControlBlock;
using gps::engine::kCtlTransportAnswer;
using gps::engine::kEvTransportClose;
using gps::engine::kEvTransportOpen;
using gps::engine::kProgram;
using gps::engine::kReqControl;
using gps::engine::ResponseControl;

constexpr size_t kNetworkChars = 127;  // 256 bytes with the terminator
// Bytes offered to the first status query, 12 words of 8 bytes; a longer list is read by a second
// query with the size the first one reports.
constexpr uint32_t kFirstStatusPass = 96;
constexpr uint32_t kConnectTimeoutMs = 60000;
constexpr uint32_t kConnectionInfoSize = 64;

// Folds only A to Z; other letters, accented ones included, must match exactly.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool SameText(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string Dotted(uint32_t network_order) {
  const auto* b = reinterpret_cast<const uint8_t*>(&network_order);
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  return text;
}

bool CellularSubtype(uint32_t subtype) { return (subtype >= 1 && subtype <= 7) || subtype == 10; }

// The first IPv4 address of the first connected cellular record with one (0: none). Every
// record and address block must lie within the list's buffer.
uint32_t CellularAddress(std::span<const uint8_t> list) {
  const uint8_t* begin = list.data();
  const uint8_t* end = begin + list.size();
  // Compares the bytes left with `n` instead of computing `p + n`, which could run past the end of
  // the address range.
  auto within = [&](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return b >= begin && b <= end && static_cast<size_t>(end - b) >= n;
  };
  const auto* record = reinterpret_cast<const ConnectionDetailedStatus*>(begin);
  // The records are linked by pointers into the buffer itself, so the list must not be moved
  // between the query and this walk. Counting up to the byte size ends a chain that loops back on
  // itself, and cannot cut a proper list short because a record takes more than one byte.
  for (size_t seen = 0; record != nullptr && within(record, sizeof *record) && seen < list.size(); ++seen) {
    // The address block is checked to lie in the buffer before its count is read. A connected
    // record without an IPv4 address is passed over and the search goes on.
    if (record->type == CM_CONNTYPE_CELLULAR && CellularSubtype(record->subtype) &&
        (record->status & CONNMGR_STATUS_CONNECTED) != 0 && record->addresses != nullptr &&
        within(record->addresses, sizeof(ConnectionAddresses)) && record->addresses->count > 0) {
      return record->addresses->ipv4[0];
    }
    record = record->next;
  }
  return 0;
}

}  // namespace

Guid FindDestination(ConnectionManager& connections, const std::u16string& network) {
  Guid found{};
  DestinationInfo info{};
  if (network.empty()) {
    if (connections.EnumDestinations(0, &info)) found = info.guid;
  } else {
    for (uint32_t i = 0; connections.EnumDestinations(i, &info); ++i) {
      // Forces a terminator, since the conversion to a string view scans for one and must stop
      // inside the array.
      info.description[std::size(info.description) - 1] = 0;
      if (SameText(info.description, network)) found = info.guid;
    }
  }
  // A Guid still at its initial value means nothing was found, which includes an empty name when
  // there is no destination 0.
  return found == Guid{} ? kInternetDestination : found;
}

// The event is auto-reset and starts unsignalled, so one wait uses up one reply's signal.
CFixtether::CFixtether(ConnectionManager& connections)
    : connections_(connections), response_event_(CreateEvent(nullptr, FALSE, FALSE, nullptr)) {}

// The order matters. The event thread is joined first because it uses the client and the
// connection manager; the join waits for an event in progress, perhaps a whole connect, while
// events still queued are dropped. The client then leaves the controller before either is
// destroyed, and the response event is closed last because OnReply signals it. The connection
// manager must outlive this object.
CFixtether::~CFixtether() {
  {
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  queue_changed_.notify_all();
  if (events_.joinable()) events_.join();
  if (controller_ && client_) controller_->RemoveClient(client_.get());
  controller_.reset();
  client_.reset();
  std::lock_guard lock(link_mutex_);
  if (connection_ != 0) connections_.ReleaseConnection(connection_, false);
  if (response_event_ != nullptr) CloseHandle(response_event_);
}

uint32_t CFixtether::Start() {
  if (controller_) return bsp::velmo::VELMO_STATUS_FAILED;
  auto controller = std::make_unique<bsp::velmo::VelmoController>();
  auto client = std::make_unique<bsp::velmo::VelmoClient>(kProgram, this);
  const uint32_t connected = controller->AddClient(client.get());
  if (connected != bsp::velmo::VELMO_STATUS_DONE) return connected;
  client->RegisterCallbackId(kEvTransportOpen);
  client->RegisterCallbackId(kEvTransportClose);
  controller_ = std::move(controller);
  client_ = std::move(client);
  // Started last, because the loop's answers read `client_` without a lock. Events that arrive
  // after registration but before this point wait in the queue.
  events_ = std::thread([this] { EventLoop(); });
  return connected;
}

void CFixtether::EventLoop() {
  std::unique_lock lock(queue_mutex_);
  for (;;) {
    queue_changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Stopping takes precedence over events that are still queued.
    if (stopping_) return;
    Event event = std::move(queue_.front());
    queue_.pop_front();
    // Unlocked while the event is handled, so OnCallback can go on queueing during a connect that
    // may last a minute.
    lock.unlock();
    EventReceived(event.event_class, event.payload);
    lock.lock();
  }
}

BOOL CFixtether::IoControl(DWORD code) {
  DWORD error = ERROR_SUCCESS;
  switch (code) {
    case IOCTL_SERVICE_START:
      if (Start() != bsp::velmo::VELMO_STATUS_DONE) error = ERROR_NOT_READY;
      break;
    case IOCTL_GPC_ENABLE_CONNECTION:
      error = EnableConnManager();
      break;
    case IOCTL_GPC_DISABLE_CONNECTION:
      error = DisableConnManager();
      break;
    default:
      error = ERROR_NOT_SUPPORTED;
  }
  // Set on success too, so that no earlier error is left behind.
  SetLastError(error);
  return error == ERROR_SUCCESS;
}

// Holds `link_mutex_` through the whole connect: a second caller waits, then finds the connection
// held instead of dialling again. `connection()` and `local_address()` wait just as long.
DWORD CFixtether::EnableConnManager() {
  std::lock_guard lock(link_mutex_);
  if (connection_ != 0) return ERROR_SUCCESS;
  const std::u16string network = platform::reg::ReadString(HKEY_LOCAL_MACHINE, kSuplKey, u"Network",
                                                           kDefaultNetwork, kNetworkChars);
  platform::DebugPrintf("GPS: [CFixtether::ZYL_EnableConnManager] tcNetwork = %s\r\n", platform::ToUtf8(network).c_str());
  ConnectionInfo info{};
  info.cbSize = kConnectionInfoSize;
  info.dwParams = CONNMGR_PARAM_GUIDDESTNET;
  info.dwPriority = CONNMGR_PRIORITY_USERINTERACTIVE;
  info.guidDestNet = FindDestination(connections_, network);
  uint64_t handle = 0;
  uint32_t status = 0;
  // Stays the answer both when the connect fails and when it succeeds but no cellular record has
  // an address.
  DWORD error = ERROR_CONNECTION_UNAVAIL;
  uint32_t address = 0;
  if (connections_.EstablishConnectionSync(info, kConnectTimeoutMs, &handle, &status) &&
      status == CONNMGR_STATUS_CONNECTED && handle != 0) {
    // Words of 8 bytes give the buffer the alignment that records holding pointers need.
    std::vector<uint64_t> list(kFirstStatusPass / sizeof(uint64_t));
    uint32_t size = kFirstStatusPass;
    uint32_t read = connections_.QueryDetailedStatus(list.data(), &size);
    if (read == ERROR_INSUFFICIENT_BUFFER) {
      // `size` now holds the bytes needed, rounded up to whole words: 100 bytes become 13 words,
      // or 104 bytes. There is one retry; if that fails as well, its error is the outcome.
      list.assign((size + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
      read = connections_.QueryDetailedStatus(list.data(), &size);
    }
    if (read != ERROR_SUCCESS) {
      error = read;
    } else {
      // The smaller of the reported size and the buffer's own bounds the walk: 100 of the 104
      // bytes above.
      address = CellularAddress({reinterpret_cast<const uint8_t*>(list.data()),
                                 std::min<size_t>(size, list.size() * sizeof(uint64_t))});
      if (address != 0) error = ERROR_SUCCESS;
    }
  }
  if (error == ERROR_SUCCESS) {
    connection_ = handle;
    local_address_ = address;
    platform::DebugPrintf("GPS: [CFixtether::ZYL_EnableConnManager] GPRS connection established!!\r\n");
    platform::DebugPrintf("GPS: [CFixtether::ZYL_EnableConnManager] hZYL_Connection = 0x%X, ZYL_LocalIP = %s\r\n",
        static_cast<unsigned>(handle), Dotted(address).c_str());
    return ERROR_SUCCESS;
  }
  platform::DebugPrintf("GPS: [CFixtether::ZYL_EnableConnManager] ERROR: Failed to establish GPRS connection.\r\n");
  // A handle can exist although the attempt failed, for instance when no address was found. It is
  // released here because nothing keeps it.
  if (handle != 0) connections_.ReleaseConnection(handle, false);
  return error;
}

// The connection is not counted per user: one release ends it for the engine and the worker alike.
DWORD CFixtether::DisableConnManager() {
  std::lock_guard lock(link_mutex_);
  const bool released = connections_.ReleaseConnection(connection_, false);
  platform::DebugPrintf(released ? "GPS: [CFixtether::ZYL_DisableConnManager] Terminate GPRS connection OK!\r\n"
               : "GPS: [CFixtether::ZYL_DisableConnManager] ERROR: Terminate GPRS connection Failed!!!\r\n");
  // Cleared even when the release fails, so the next enable dials anew.
  connection_ = 0;
  local_address_ = 0;
  return released ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

uint32_t CFixtether::EventReceived(uint32_t event_class, std::span<const uint8_t> payload) {
  if (event_class != kEvTransportOpen && event_class != kEvTransportClose) return 3;
  TransportAnswer answer{};
  answer.two = 2;
  // A payload too short for the link id leaves the link at 0.
  if (payload.size() >= 4) std::memcpy(&answer.link, payload.data(), 4);
  if (event_class == kEvTransportOpen) {
    if (payload.size() > 4) std::memcpy(answer.bytes, payload.data() + 4, std::min(payload.size() - 4, kEventBytes));
    answer.status = kOpenReceived;
    // Sent before connecting, so the engine hears of receipt without waiting for the dial. Its
    // result is not used: the link is attempted either way.
    SendAnswer(answer);
    uint32_t address = 0;
    // The address is read under a fresh lock, so a release that slips in between yields 0 and the
    // OPEN is answered as failed.
    if (EnableConnManager() == ERROR_SUCCESS) address = local_address();
    if (address != 0) {
      const std::string text = Dotted(address);
      platform::DebugPrintf("GPS: [CFixtether::EventReceived] ZYL_LocalIP = %s\r\n", text.c_str());
      platform::DebugPrintf("GPS: [CFixtether::EventReceived] cLocalIP = %s\r\n", text.c_str());
      const uint32_t one = 1, zero = 0;
      const in_addr_t back = inet_addr(text.c_str());
      // These offsets count from the start of the answer, whose three leading words take 12 bytes:
      // 20, 24 and 40 are `bytes[8]`, `bytes[12]` and `bytes[28]`.
      std::memcpy(reinterpret_cast<uint8_t*>(&answer) + kOpenedFlagAt, &one, 4);
      std::memcpy(reinterpret_cast<uint8_t*>(&answer) + kLocalAddressAt, &back, 4);
      std::memcpy(reinterpret_cast<uint8_t*>(&answer) + kOpenedZeroAt, &zero, 4);
      answer.status = kOpened;
    } else {
      platform::DebugPrintf("GPS: [CFixtether::EventReceived(OPEN)] Sending VLM_GPS_ATL_EVENT_OPEN_FAIL\r\n");
      answer.status = kOpenFailed;
    }
    SendAnswer(answer);
    return 1;
  }
  // No event bytes are copied for a CLOSE; both of its answers carry the link id and zeros.
  answer.status = kCloseReceived;
  SendAnswer(answer);
  if (DisableConnManager() == ERROR_SUCCESS) {
    answer.status = kClosed;
  } else {
    platform::DebugPrintf("GPS: [CFixtether::EventReceived(CLOSE)] Sending VLM_GPS_ATL_EVENT_CLOSE_FAIL\r\n");
    answer.status = kCloseFailed;
  }
  SendAnswer(answer);
  return 1;
}

uint64_t CFixtether::connection() const {
  std::lock_guard lock(link_mutex_);
  return connection_;
}

uint32_t CFixtether::local_address() const {
  std::lock_guard lock(link_mutex_);
  return local_address_;
}

// `answer_mutex_` is held until the outcome is known, while `response_mutex_` is taken only
// briefly, because OnReply needs it to deliver the reply being waited for.
bool CFixtether::SendAnswer(const TransportAnswer& answer) {
  std::lock_guard one(answer_mutex_);
  if (!client_) return false;
  std::vector<uint8_t> block(sizeof(ControlBlock) + sizeof answer);
  const ControlBlock head{kCtlTransportAnswer, sizeof answer, 0, sizeof(ControlBlock)};
  std::memcpy(block.data(), &head, sizeof head);
  std::memcpy(block.data() + sizeof head, &answer, sizeof answer);
  uint32_t context;
  {
    std::lock_guard lock(response_mutex_);
    failed_ = false;
    context = next_context_++;
    // Skips 0 on wrap-around, since an `awaited_` of 0 means no answer is out: 0xFFFFFFFF is
    // followed by 1.
    if (next_context_ == 0) next_context_ = 1;
    awaited_ = context;
  }
  // Drops a signal left by a reply that came just as an earlier wait timed out. It has to precede
  // the send, or it could erase this answer's own signal.
  ResetEvent(response_event_);
  client_->PrepareArgs(kReqControl, block.data(), static_cast<uint32_t>(block.size()), context);
  const uint32_t sent = client_->SendRequest(kReqControl);
  bool ok = sent == bsp::velmo::VELMO_STATUS_DONE;
  // Only a pending request is waited for; a send that is done at once already counts as success,
  // and any other status as failure.
  if (sent == bsp::velmo::VELMO_STATUS_PENDING) {
    const bool answered = WaitForSingleObject(response_event_, answer_timeout_ms_) == WAIT_OBJECT_0;
    std::lock_guard lock(response_mutex_);
    ok = answered && !failed_;
  }
  std::lock_guard lock(response_mutex_);
  // After a time-out this makes OnReply ignore the late reply.
  awaited_ = 0;
  return ok;
}

void CFixtether::OnReply(const bsp::velmo::ReplyRecord& reply) {
  if (reply.request_id != kReqControl) return;
  std::lock_guard lock(response_mutex_);
  if (awaited_ == 0 || reply.server_word != awaited_) return;  // a late answer to an earlier request
  bool ok = reply.raw.status == bsp::velmo::VELMO_STATUS_DONE && reply.region.mapped();
  if (ok) {
    ResponseControl response;
    std::memcpy(&response, reply.region.view(), sizeof response);
    ok = response.control_type == kCtlTransportAnswer && response.error == 0;
  }
  failed_ = !ok;
  // Cleared before the signal, so a second reply with the same context cannot change the outcome.
  awaited_ = 0;
  SetEvent(response_event_);
}

void CFixtether::OnCallback(const bsp::velmo::VelmoCallbackMessage& message, const uint8_t* payload) {
  if (payload == nullptr ||
      (message.callback_id != kEvTransportOpen && message.callback_id != kEvTransportClose)) {
    return;
  }
  {
    std::lock_guard lock(queue_mutex_);
    // Copies the payload because it is handled later on another thread. The link id and 136 event
    // bytes are read whatever the event, so the caller must provide 140 readable bytes.
    queue_.push_back({message.callback_id, std::vector<uint8_t>(payload, payload + 4 + kEventBytes)});
  }
  queue_changed_.notify_one();
}

}  // namespace gps::fixtether
