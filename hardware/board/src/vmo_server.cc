/*
 * Plays the server behind the VMO1: device within the process. Each open gets a VmoFile with its
 * own connection number, whose IOCTLs go to State::Request; that handles registration itself and
 * answers other codes from a program handler or the script. Replies and callbacks travel apart
 * from the IOCTL, through message queues the client names when it registers, with their data in
 * named shared regions. A client must therefore register before anything can be sent to it. One
 * mutex guards the state, and accepted requests are recorded so that callers can wait for them and
 * read them back.
 */
#include "hardware/board/vmo_server.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "served_device.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"

namespace board {
namespace {

constexpr uint32_t kRegisterCallback = 0x80001604;
constexpr uint32_t kRegisterClient = 0x80001608;
constexpr uint32_t kUnregisterClient = 0x8000160C;
constexpr uint32_t kUnregisterCallback = 0x80001610;
constexpr size_t kRequestBytes = 28;
constexpr size_t kMessageBytes = 64;
constexpr size_t kCallbackBytes = 60;
constexpr size_t kRegistrationBytes = 512;
constexpr size_t kQueueNameUnits = 64;
// Regions beyond this number are closed oldest first, so a client has to open its region before
// that many newer ones are made.
constexpr size_t kKeptRegions = 256;

uint32_t LoadWord(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void StoreWord(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// A queue name from the registration record: zero-terminated within its 64 units, not empty.
bool QueueName(const uint8_t* field, std::u16string* name) {
  name->clear();
  for (size_t i = 0; i < kQueueNameUnits; ++i) {
    char16_t unit;
    std::memcpy(&unit, field + 2 * i, 2);
    if (unit == 0) return !name->empty();
    name->push_back(unit);
  }
  return false;
}

}  // namespace

uint32_t VmoRequestSeen::Word(size_t index) const {
  // A word not wholly inside the block reads as 0: a 6-byte block has word 0 but no word 1.
  if ((index + 1) * 4 > block.size()) return 0;
  return LoadWord(block.data() + 4 * index);
}

// Owned jointly by the server and its open files, so a file that outlives the server still has
// valid state to close its connection in.
struct VmoServer::State {
  struct Connection {
    bool registered = false;
    VmoRegistration registration;
    HANDLE reply_writer = nullptr;
    HANDLE callback_writer = nullptr;
  };

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<uint32_t, VmoAnswer> script;
  // Keyed by bits 8 to 13 of the control code: 0x80000508 goes to program 5. A script entry for
  // the exact code wins over the handler.
  std::map<uint32_t, VmoServer::Handler> programs;
  std::vector<VmoRequestSeen> requests;
  std::map<uint32_t, Connection> connections;
  uint32_t next_connection = 1;
  uint32_t next_region = 1;
  std::deque<HANDLE> regions;
  // These threads use this State through a plain pointer, so the server's destructor joins them
  // before it lets go of its reference.
  std::vector<std::thread> delayed;
  bool stopping = false;

  ~State() {
    for (auto& [id, c] : connections) CloseQueues(c);
    for (HANDLE h : regions) CloseHandle(h);
  }

  // Clearing the handles makes a second call harmless, as happens when a client unregisters and
  // then closes.
  static void CloseQueues(Connection& c) {
    if (c.reply_writer) CloseMsgQueue(c.reply_writer);
    if (c.callback_writer) CloseMsgQueue(c.callback_writer);
    c.reply_writer = c.callback_writer = nullptr;
    c.registered = false;
  }

  // Under the mutex.
  std::u16string NewRegion(std::span<const uint8_t> bytes, uint32_t size) {
    // The remainders keep the name within 4 + 5 + 1 + 5 = 15 units, the most that the messages
    // carry. Process 1234567 names its first region VmoR34567_1.
    std::u16string name = u"VmoR";
    const std::string digits = std::to_string(GetCurrentProcessId() % 100000) + "_" +
                               std::to_string(next_region++ % 100000);
    name.append(digits.begin(), digits.end());
    HANDLE h = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size,
                                 name.c_str());
    if (!h) return {};
    if (void* view = MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0)) {
      // Copies no more than the region holds; a new mapping starts zeroed, so the space after
      // shorter data reads as zero.
      std::memcpy(view, bytes.data(), std::min<size_t>(bytes.size(), size));
      UnmapViewOfFile(view);
    }
    // The handle stays open because a named mapping vanishes with its last handle, and the client
    // opens it by name only after reading the message.
    regions.push_back(h);
    if (regions.size() > kKeptRegions) {
      CloseHandle(regions.front());
      regions.pop_front();
    }
    return name;
  }

  static bool Write(HANDLE queue, std::span<const uint8_t> record) {
    // The timeout of 0 makes a full queue fail at once instead of blocking while the mutex is
    // held.
    return queue && WriteMsgQueue(queue, const_cast<uint8_t*>(record.data()),
                                  static_cast<DWORD>(record.size()), 0, 0);
  }

  // Under the mutex.
  bool PostReply(uint32_t connection, uint32_t request_id, const VmoAnswer& answer) {
    auto it = connections.find(connection);
    // A delayed reply can come due after the client has unregistered or closed; nothing is sent
    // then.
    if (it == connections.end() || !it->second.registered) return false;
    uint8_t message[kMessageBytes] = {};
    StoreWord(message + 4, request_id);
    StoreWord(message + 8, answer.reply_status);
    if (answer.region) {
      const std::u16string name = NewRegion(answer.result, 4096);
      StoreWord(message + 24, 1);
      // The name starts at byte 32 and takes at most 30 bytes, so the last unit of the 64-byte
      // message stays zero and ends it.
      std::memcpy(message + 32, name.data(), std::min<size_t>(name.size(), 15) * 2);
    }
    return Write(it->second.registration.reply_queue.empty() ? nullptr : it->second.reply_writer,
                 message);
  }

  // The IOCTL of one connection.
  BOOL Request(uint32_t connection, DWORD code, const uint8_t* in, DWORD in_length, uint8_t* out,
               DWORD out_length, DWORD* returned) {
    if (returned) *returned = 0;
    // The output must hold a whole message, although just the status word at byte 8 is written and
    // the other bytes keep the caller's content.
    if (!in || in_length < kRequestBytes || !out || out_length < kMessageBytes) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    VmoRequestSeen seen;
    seen.connection = connection;
    seen.value = LoadWord(in + 4);
    seen.request_id = LoadWord(in + 8);
    const uint32_t offset = LoadWord(in + 12);
    const uint32_t length = LoadWord(in + 16);
    seen.process_id = LoadWord(in + 24);
    // The request must repeat the control code. Subtracting avoids an overflow that offset +
    // length could have: with 32 input bytes and offset 28, a length of up to 4 passes.
    if (seen.request_id != code ||
        (length && (offset < kRequestBytes || offset > in_length || length > in_length - offset))) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (length) seen.block.assign(in + offset, in + offset + length);

    std::unique_lock lock(mutex);
    // Registration calls answer 1 when carried out and 2 when refused; the other branches replace
    // this value.
    uint32_t status = 1;
    // The reference is good only under the lock, since Close can erase the entry once it is
    // released.
    Connection& c = connections[connection];
    if (code == kRegisterClient) {
      VmoRegistration reg;
      reg.connection = connection;
      // The size is tested first because QueueName reads fixed fields: the reply queue's name at
      // byte 0 and the callback queue's at 128, after 64 two-byte units. Parsing into a local
      // record leaves an earlier registration intact when the new one is malformed.
      if (seen.block.size() != kRegistrationBytes || !QueueName(seen.block.data(), &reg.reply_queue) ||
          !QueueName(seen.block.data() + 128, &reg.callback_queue)) {
        status = 2;
      } else {
        CloseQueues(c);
        // The server takes the write end, with no limit on the number of messages and at most 256
        // bytes in each. The flag lets it write while the client has no reader open.
        MSGQUEUEOPTIONS options{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, 0, 256, FALSE};
        c.reply_writer = CreateMsgQueue(reg.reply_queue.c_str(), &options);
        c.callback_writer = CreateMsgQueue(reg.callback_queue.c_str(), &options);
        c.registration = std::move(reg);
        // A client counts as registered only with both queues; if one fails, the other is closed
        // again.
        c.registered = c.reply_writer && c.callback_writer;
        if (!c.registered) {
          CloseQueues(c);
          status = 2;
        }
      }
    } else if (code == kUnregisterClient) {
      CloseQueues(c);
      c.registration = {};
    } else if (code == kRegisterCallback || code == kUnregisterCallback) {
      if (seen.block.size() != 4) {
        status = 2;
      } else {
        auto& ids = c.registration.callback_ids;
        const uint32_t id = seen.Word(0);
        auto found = std::find(ids.begin(), ids.end(), id);
        // Registering an id twice keeps one entry, and removing an unknown id changes nothing;
        // both still answer 1.
        if (code == kRegisterCallback && found == ids.end()) ids.push_back(id);
        if (code == kUnregisterCallback && found != ids.end()) ids.erase(found);
      }
    } else if (auto served = programs.find((code >> 8) & 0x3F);
               script.count(code) == 0 && served != programs.end()) {
      // The handler runs without the lock, because it may call the server back, for instance
      // PostReply, which takes the same mutex. The copies keep handler and request valid if
      // another thread changes the maps meanwhile. The request is recorded first, so a waiter can
      // see it before the handler has finished.
      VmoServer::Handler handler = served->second;
      const VmoRequestSeen copy = seen;
      requests.push_back(std::move(seen));
      changed.notify_all();
      lock.unlock();
      status = handler(copy);
      std::memset(out + 8, 0, 4);
      StoreWord(out + 8, status);
      if (returned) *returned = kMessageBytes;
      return TRUE;
    } else {
      auto it = script.find(code);
      VmoAnswer answer = it == script.end() ? VmoAnswer{} : it->second;
      status = answer.status;
      // A scripted reply goes out only with status 11. Without a delay it is in the queue before
      // the IOCTL returns.
      if (status == 11 && answer.reply) {
        if (answer.delay_ms == 0) {
          PostReply(connection, code, answer);
        } else {
          delayed.emplace_back([this, connection, code, answer] {
            // Sleeps before taking the lock, so other requests go on during the delay.
            platform::SleepMs(answer.delay_ms);
            std::lock_guard inner(mutex);
            if (!stopping) PostReply(connection, code, answer);
          });
        }
      }
    }
    // Recorded under the same lock as its effect, so whoever sees the request also finds the
    // registration changed or the immediate reply posted.
    requests.push_back(std::move(seen));
    changed.notify_all();
    lock.unlock();

    std::memset(out + 8, 0, 4);
    StoreWord(out + 8, status);
    if (returned) *returned = kMessageBytes;
    return TRUE;
  }

  void Close(uint32_t connection) {
    std::lock_guard lock(mutex);
    auto it = connections.find(connection);
    if (it != connections.end()) {
      CloseQueues(it->second);
      connections.erase(it);
    }
  }
};

namespace {

class VmoFile : public ControlOnlyFile {
 public:
  VmoFile(std::shared_ptr<VmoServer::State> state, uint32_t connection)
      : state_(std::move(state)), connection_(connection) {}
  // Destroying the file closes the connection's queues and forgets its registration, while its
  // recorded requests remain.
  ~VmoFile() override { state_->Close(connection_); }
  BOOL IoControl(DWORD code, void* in, DWORD in_length, void* out, DWORD out_length,
                 DWORD* returned) override {
    return state_->Request(connection_, code, static_cast<const uint8_t*>(in), in_length,
                           static_cast<uint8_t*>(out), out_length, returned);
  }

 private:
  std::shared_ptr<VmoServer::State> state_;
  uint32_t connection_;
};

ServedDevice<VmoServer::State>& Vmo() {
  // Made on first use and never deleted, because the registered device provider keeps a pointer to
  // it.
  static auto* served = new ServedDevice<VmoServer::State>(
      u"VMO1:", u"vmo1:", [](std::shared_ptr<VmoServer::State> state) {
        uint32_t connection;
        {
          // The inner block releases the lock before state is moved into the file.
          std::lock_guard lock(state->mutex);
          connection = state->next_connection++;
          state->connections[connection];
        }
        return std::make_shared<VmoFile>(std::move(state), connection);
      });
  return *served;
}

}  // namespace

VmoServer::VmoServer() : state_(std::make_shared<State>()) { Vmo().Serve(state_); }

VmoServer::~VmoServer() {
  // New opens are cut off first. The delayed threads are then joined outside the lock, which they
  // need to finish, so destruction can last as long as the longest remaining delay.
  Vmo().Stop(state_);
  std::vector<std::thread> delayed;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    delayed.swap(state_->delayed);
  }
  for (auto& t : delayed) t.join();
}

void VmoServer::Script(uint32_t request_id, VmoAnswer answer) {
  // A later answer for the same code replaces the earlier one. Registration codes never consult
  // the script.
  std::lock_guard lock(state_->mutex);
  state_->script[request_id] = std::move(answer);
}

void VmoServer::ServeProgram(uint32_t program, Handler handler) {
  std::lock_guard lock(state_->mutex);
  if (handler) {
    state_->programs[program] = std::move(handler);
  } else {
    state_->programs.erase(program);
  }
}

bool VmoServer::PostReply(uint32_t connection, uint32_t request_id, uint32_t context,
                          uint32_t status, std::span<const uint8_t> result) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->connections.find(connection);
  // Unlike a scripted reply, this one carries a context word and always a region, and it can be
  // sent at any time while the client is registered.
  if (it == state_->connections.end() || !it->second.registered) return false;
  uint8_t message[kMessageBytes] = {};
  StoreWord(message, context);
  StoreWord(message + 4, request_id);
  StoreWord(message + 8, status);
  const std::u16string name = state_->NewRegion(result, 4096);
  StoreWord(message + 24, 1);
  std::memcpy(message + 32, name.data(), std::min<size_t>(name.size(), 15) * 2);
  return State::Write(it->second.reply_writer, message);
}

std::vector<VmoRequestSeen> VmoServer::Requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<VmoRequestSeen> VmoServer::RequestsWithId(uint32_t request_id) const {
  std::lock_guard lock(state_->mutex);
  std::vector<VmoRequestSeen> out;
  for (const auto& r : state_->requests) {
    if (r.request_id == request_id) out.push_back(r);
  }
  return out;
}

std::vector<VmoRegistration> VmoServer::Registrations() const {
  std::lock_guard lock(state_->mutex);
  std::vector<VmoRegistration> out;
  for (const auto& [id, c] : state_->connections) {
    if (c.registered) out.push_back(c.registration);
  }
  return out;
}

size_t VmoServer::OpenConnections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections.size();
}

bool VmoServer::WaitRequests(uint32_t request_id, size_t count, uint32_t timeout_ms) const {
  std::unique_lock lock(state_->mutex);
  // Counts requests since the server was made, so it returns at once if enough came before the
  // call.
  return platform::WaitUntil(lock, state_->changed, platform::DeadlineAfterMs(timeout_ms), [&] {
    return static_cast<size_t>(std::count_if(
               state_->requests.begin(), state_->requests.end(),
               [&](const VmoRequestSeen& r) { return r.request_id == request_id; })) >= count;
  });
}

bool VmoServer::SendCallback(uint32_t connection, uint32_t callback_id, uint32_t cookie,
                             std::span<const uint8_t> payload, uint32_t length_word,
                             bool with_region) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->connections.find(connection);
  if (it == state_->connections.end() || !it->second.registered) return false;
  uint8_t message[kCallbackBytes] = {};
  StoreWord(message, callback_id);
  // The length word is sent as given and not taken from the payload, which is itself left out
  // unless with_region is set.
  StoreWord(message + 16, length_word);
  StoreWord(message + 20, cookie);
  if (with_region) {
    const std::u16string name = state_->NewRegion(payload, 4096);
    StoreWord(message + 12, 1);
    // Here the name starts at byte 28 and ends by byte 58 of 60, which again leaves a zero unit
    // behind it.
    std::memcpy(message + 28, name.data(), std::min<size_t>(name.size(), 15) * 2);
  }
  return State::Write(it->second.callback_writer, message);
}

bool VmoServer::SendRawReply(uint32_t connection, std::span<const uint8_t> record) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->connections.find(connection);
  // The record goes out unchanged, with no check of its layout; the queue's limit of 256 bytes
  // still applies.
  return it != state_->connections.end() && it->second.registered &&
         State::Write(it->second.reply_writer, record);
}

bool VmoServer::SendRawCallback(uint32_t connection, std::span<const uint8_t> record) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->connections.find(connection);
  return it != state_->connections.end() && it->second.registered &&
         State::Write(it->second.callback_writer, record);
}

std::u16string VmoServer::MakeRegion(std::span<const uint8_t> bytes, uint32_t size) {
  std::lock_guard lock(state_->mutex);
  return state_->NewRegion(bytes, size);
}

}  // namespace board
