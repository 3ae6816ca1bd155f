/*
 * Plays the GPS engine behind a VmoServer program: it answers the client's requests and later
 * sends position or abort events as callbacks. Requests enter through State::Handle, which replies
 * and, for a location request, queues the fix for a worker thread. That thread runs State::Loop,
 * which waits for the earliest due action and runs it. One mutex guards the shared state and is
 * released before replies and events are sent. The public setters shape later answers, and the
 * getters tell what the client has asked for.
 */
#include "hardware/modem/gps_engine.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "gps/fixmux/engine_records.h"
#include "hardware/modem/smd_port.h"
#include "platform/kernel/clock.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace modem {

using namespace gps::engine;

// Held by shared pointer, with shares in the worker thread and in the request handler, so it lives
// as long as either can still use it. The server is only pointed to and must outlive the sending.
struct GpsEngine::State {
  board::VmoServer* server = nullptr;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::map<uint32_t, GpsBehaviour> behaviour;
  std::map<uint32_t, size_t> counts;
  GpsFix fix;
  uint32_t delay_ms = 50;
  uint32_t start_status = 1;
  uint32_t mib_value = 0;
  uint32_t connection = 0;
  // This value stands until the first control request arrives.
  uint32_t last_control = 0xFFFFFFFF;
  uint32_t last_mode = 0;
  bool session = false;
  std::vector<std::vector<uint8_t>> transport_answers;
  mutable std::condition_variable answered;
  // Goes up when a session starts and when a control request ends one, so a queued fix can tell
  // that its own session is over.
  uint64_t session_serial = 0;
  struct Action {
    uint64_t due_us;  // host clock
    std::function<void()> run;
  };
  // Kept in order of arrival, not of due time; Loop searches it for the earliest.
  std::deque<Action> actions;
  bool stopping = false;
  uint64_t generation = 0;  // counts new actions
  std::thread thread;

  GpsBehaviour Behaviour(uint32_t id) const {
    auto it = behaviour.find(id);
    return it == behaviour.end() ? GpsBehaviour::kNormal : it->second;
  }

  // Sends the record's bytes as they lie in memory, so T must be a plain structure without
  // pointers or owning members.
  template <typename T>
  void Reply(uint32_t connection_id, uint32_t id, uint32_t context, uint32_t status, const T& record) {
    server->PostReply(connection_id, id, context, status,
                      std::span(reinterpret_cast<const uint8_t*>(&record), sizeof record));
  }

  bool Event(uint32_t connection_id, uint32_t event_class, uint32_t sub, uint32_t mask,
             std::span<const uint8_t> data) {
    // Data beyond kEventDataMax is cut off, and the copy below takes its length from the payload,
    // so it follows the cut.
    std::vector<uint8_t> payload(sizeof(EventHeader) + std::min(data.size(), kEventDataMax));
    const EventHeader head{sub, mask};
    std::memcpy(payload.data(), &head, sizeof head);
    if (!data.empty()) std::memcpy(payload.data() + sizeof head, data.data(), payload.size() - sizeof head);
    return server->SendCallback(connection_id, event_class, 0, payload);
  }

  // Under the mutex.
  void Later(uint32_t ms, std::function<void()> run) {
    // The delay is widened before the multiplication: 5000000 ms is 5000000000 us, more than 32
    // bits hold.
    actions.push_back({platform::MonotonicUs() + uint64_t{ms} * 1000, std::move(run)});
    ++generation;
    wake.notify_all();
  }

  void Loop() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (actions.empty()) {
        wake.wait(lock);
        continue;
      }
      auto next = actions.begin();
      // The strict comparison lets the action queued first win when two are due at the same time.
      for (auto it = actions.begin(); it != actions.end(); ++it)
        if (it->due_us < next->due_us) next = it;
      if (platform::MonotonicUs() < next->due_us) {
        // A new action may be due sooner than the one waited for, so a changed generation ends the
        // wait and the search starts again.
        const uint64_t seen = generation;
        platform::WaitUntil(lock, wake, next->due_us, [&] { return stopping || generation != seen; });
        continue;
      }
      // The action is taken out of the queue before the lock is released, since a Later call
      // meanwhile would make the iterator invalid. It runs unlocked because a queued fix locks the
      // mutex itself.
      auto run = std::move(next->run);
      actions.erase(next);
      lock.unlock();
      run();
      lock.lock();
    }
  }

  // Operation mode 6 asks for the cell's reference location (source 7).
  std::vector<uint8_t> ReportBytes(bool cell_id) const {
    EngineReport r{};
    r.end_status = fix.end_status;
    r.double_flag = 1;
    std::memcpy(r.latitude, &fix.latitude, 8);
    std::memcpy(r.longitude, &fix.longitude, 8);
    r.source = cell_id ? 7 : fix.source;
    // The text is cut to kReportNmeaMax and follows the fixed record directly, without a
    // terminator; nmea_length tells its size.
    const size_t n = std::min(fix.nmea.size(), kReportNmeaMax);
    r.nmea_length = static_cast<uint16_t>(n);
    std::vector<uint8_t> out(sizeof r + n);
    std::memcpy(out.data(), &r, sizeof r);
    std::memcpy(out.data() + sizeof r, fix.nmea.data(), n);
    return out;
  }

  // The fix's NMEA goes to SMD7: too, when the port exists.
  static void WriteNmea(const std::vector<uint8_t>& report) {
    HANDLE port = CreateFile(modem::kSmdPortName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    // The text starts right behind the fixed record, so the record's size is skipped.
    WriteFile(port, report.data() + sizeof(EngineReport), static_cast<DWORD>(report.size() - sizeof(EngineReport)),
              &written, nullptr);
    CloseHandle(port);
  }

  // Returns 11 when the answer is posted through Reply, and also for kSilent, which posts none; a
  // refusal or an unknown request returns 2. Each case copies what it needs, then unlocks before
  // it replies.
  uint32_t Handle(const board::VmoRequestSeen& request) {
    std::unique_lock lock(mutex);
    // Counted before the behaviour is looked at, so refused and silent requests count too.
    ++counts[request.request_id];
    connection = request.connection;
    const GpsBehaviour how = Behaviour(request.request_id);
    if (how == GpsBehaviour::kRefuse) return 2;
    if (how == GpsBehaviour::kSilent) return 11;
    // kStatusBad changes only the status of the reply; the rest of the request runs as usual.
    const uint32_t status = how == GpsBehaviour::kStatusBad ? 2 : 1;
    const uint32_t c = request.connection, id = request.request_id, context = request.value;
    switch (id) {
      case kReqStart:
      case kReqCapabilities:
      case kReqDeinit: {
        const ResponseDriver r{kRespDriver, id == kReqStart ? start_status : 1};
        if (id == kReqDeinit) session = false;
        lock.unlock();
        Reply(c, id, context, status, r);
        return 11;
      }
      case kReqMib: {
        const ResponseControl r{kRespControl, kCtlMib, 0, mib_value};
        lock.unlock();
        Reply(c, id, context, status, r);
        return 11;
      }
      case kReqControl: {
        ControlBlock block{};
        // A block that is too short leaves the zeroed structure in place.
        if (request.block.size() >= sizeof block) std::memcpy(&block, request.block.data(), sizeof block);
        last_control = block.type;
        if (block.type == kCtlTransportAnswer && block.payload_offset >= sizeof block &&
            block.payload_offset <= request.block.size()) {
          // The stated length is cut to what the block holds: offset 90 in a 100-byte block leaves
          // 10 bytes of a stated 20.
          const size_t n = std::min<size_t>(block.payload_length, request.block.size() - block.payload_offset);
          const uint8_t* from = request.block.data() + block.payload_offset;
          transport_answers.emplace_back(from, from + n);
          answered.notify_all();
        }
        // Must be read before the flag is cleared: the abort event goes out only if a session was
        // running, and after the reply.
        const bool ended = block.type == kCtlEndSession && session;
        if (block.type == kCtlEndSession) {
          session = false;
          // A fix still queued for the old session no longer matches and is dropped.
          ++session_serial;
        }
        const ResponseControl r{kRespControl, block.type, 0, 0};
        lock.unlock();
        Reply(c, id, context, status, r);
        if (ended) Event(c, kEvAbort, 2, 1, {});
        return 11;
      }
      case kReqGetLocationInfo: {
        const ResponseCommand r{kRespCommand, 0, 0, CommandRecord{kEvPosition, 1, 1}};
        session = true;
        const uint64_t serial = ++session_serial;
        LocationRecord asked{};
        if (request.block.size() >= sizeof asked) std::memcpy(&asked, request.block.data(), sizeof asked);
        last_mode = asked.operation_mode;
        // The report is built now, so a later SetFix does not change a fix already queued.
        const std::vector<uint8_t> report = ReportBytes(asked.operation_mode == 6);
        const bool abort = how == GpsBehaviour::kAbort, done = how != GpsBehaviour::kNoDone;
        lock.unlock();
        // The answer goes out before the fix is scheduled: the events follow it.
        Reply(c, id, context, status, r);
        // The session stays marked as running here until an end or deinit request, or a later fix,
        // clears it.
        if (how == GpsBehaviour::kAcceptOnly) return 11;
        lock.lock();
        Later(delay_ms, [this, c, serial, report, abort, done] {
          {
            std::lock_guard inner(mutex);
            // If a second location request arrives before the first fix is due, the first is
            // dropped here and only the second reports.
            if (serial != session_serial || !session) return;
            // Cleared before the events go out, so an end request arriving from now on adds no
            // abort.
            session = false;
          }
          if (abort) {
            Event(c, kEvAbort, 2, 1, {});
            return;
          }
          WriteNmea(report);
          // Sub-event 1 carries the report and sub-event 2, without data, closes it; kNoDone
          // leaves the second out.
          Event(c, kEvPosition, 1, 1, report);
          if (done) Event(c, kEvPosition, 2, 1, {});
        });
        return 11;
      }
      default:
        return 2;
    }
  }
};

GpsEngine::GpsEngine(board::VmoServer& server) : server_(server), state_(std::make_shared<State>()) {
  // Set before the thread and the handler exist, as both may use it at once.
  state_->server = &server;
  state_->thread = std::thread([s = state_] { s->Loop(); });
  server_.ServeProgram(kProgram, [s = state_](const board::VmoRequestSeen& r) { return s->Handle(r); });
}

GpsEngine::~GpsEngine() {
  // The handler is removed before the worker is told to stop. Actions still queued are not run.
  server_.ServeProgram(kProgram, nullptr);
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->wake.notify_all();
  }
  // Joined outside the lock, because Loop needs the mutex to leave its wait.
  state_->thread.join();
}

void GpsEngine::SetBehaviour(uint32_t request_id, GpsBehaviour behaviour) {
  std::lock_guard lock(state_->mutex);
  state_->behaviour[request_id] = behaviour;
}

void GpsEngine::SetFix(GpsFix fix) {
  std::lock_guard lock(state_->mutex);
  state_->fix = std::move(fix);
}

// Counts for location requests handled from now on; a fix already queued keeps its time.
void GpsEngine::SetReportDelayMs(uint32_t ms) {
  std::lock_guard lock(state_->mutex);
  state_->delay_ms = ms;
}

void GpsEngine::SetStartStatus(uint32_t status) {
  std::lock_guard lock(state_->mutex);
  state_->start_status = status;
}

void GpsEngine::SetMibValue(uint32_t value) {
  std::lock_guard lock(state_->mutex);
  state_->mib_value = value;
}

bool GpsEngine::SendEvent(uint32_t event_class, uint32_t sub_event, uint32_t mask,
                          std::span<const uint8_t> data) {
  uint32_t c;
  {
    std::lock_guard lock(state_->mutex);
    c = state_->connection;
  }
  // Goes to the connection of the latest request; before the first one it is 0 and nothing is
  // sent.
  return c != 0 && state_->Event(c, event_class, sub_event, mask, data);
}

// Goes to the first registration that lists the event class, without the EventHeader that
// SendEvent puts in front; false when none lists it.
bool GpsEngine::SendTransportEvent(uint32_t event_class, std::span<const uint8_t> payload) {
  for (const board::VmoRegistration& r : server_.Registrations()) {
    if (std::find(r.callback_ids.begin(), r.callback_ids.end(), event_class) == r.callback_ids.end()) continue;
    return server_.SendCallback(r.connection, event_class, 0, payload);
  }
  return false;
}

std::vector<std::vector<uint8_t>> GpsEngine::TransportAnswers() const {
  std::lock_guard lock(state_->mutex);
  return state_->transport_answers;
}

bool GpsEngine::WaitTransportAnswers(size_t count, uint32_t timeout_ms) const {
  std::unique_lock lock(state_->mutex);
  // The count is a total since construction, not of new answers, so a wait for one more needs the
  // present number plus one.
  return platform::WaitUntil(lock, state_->answered, platform::MonotonicUs() + uint64_t{timeout_ms} * 1000,
                             [&] { return state_->transport_answers.size() >= count; });
}

size_t GpsEngine::Requests(uint32_t request_id) const {
  std::lock_guard lock(state_->mutex);
  // A lookup with find adds no entry for a request never seen.
  auto it = state_->counts.find(request_id);
  return it == state_->counts.end() ? 0 : it->second;
}

bool GpsEngine::SessionRunning() const {
  std::lock_guard lock(state_->mutex);
  return state_->session;
}

uint32_t GpsEngine::LastOperationMode() const {
  std::lock_guard lock(state_->mutex);
  return state_->last_mode;
}

uint32_t GpsEngine::LastControlType() const {
  std::lock_guard lock(state_->mutex);
  return state_->last_control;
}

}  // namespace modem
