/*
 * Supplies a component that acknowledges each notification at once without error, and a decoder
 * service that answers requests from its own thread. A request is first written to a log shared by
 * all service instances, then queued for the worker, which calls PAL and reports through the
 * slot's callback. Refused codes are logged but not queued. The log and the refusals outlive any
 * one service, so they last until they are reset.
 */
#include "media/manager/framework/stand_ins.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "media/manager/framework/codes.h"
#include "media/manager/framework/pal.h"

namespace {

// object has to stay the first member, because StandInDestroy casts the MFW_Object pointer
// straight back to StandIn.
struct StandIn {
  MFW_Object object;
};

void StandInMessage(void* context, uint8_t) {
  auto* s = static_cast<StandIn*>(context);
  MFW_Record* n = MFW_ObjectTakeMessage(&s->object);
  if (n) MFW_PoolRelease(n);
  MFW_ComponentAck(s->object.owner, 0);
}

int StandInDestroy(MFW_Object* self) {
  auto* s = reinterpret_cast<StandIn*>(self);
  MFW_TaskDelete(s->object.task);
  delete s;
  return 0;
}

// Returning 0 means the record was taken over, so it is released here and not by the sender.
int StandInCustom(MFW_Object*, MFW_Record* record) {
  MFW_PoolRelease(record);
  return 0;
}

int StandInConnect(MFW_Object*, MFW_Port*, uint32_t) { return 0; }

// ---- decoder service ----
struct ServiceLog {
  std::mutex mutex;
  std::vector<std::string> requests;
  std::set<uint32_t> refused;
};

ServiceLog& Log() {
  static ServiceLog log;
  return log;
}

struct DecoderService {
  MFW_ServiceSlot* slot = nullptr;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::pair<uint32_t, uintptr_t>> work;
  bool stop = false;
  void* decoder = nullptr;
  std::thread thread;

  // Run calls this on the worker thread with the mutex released, so a callback can post another
  // request without deadlock.
  void Report(uint32_t events, void* buffer) {
    MFW_ServiceEvent event{slot->callback_context, events, buffer};
    if (slot->callback) slot->callback(&event);
  }

  void Run() {
    for (;;) {
      std::pair<uint32_t, uintptr_t> item;
      {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [this] { return stop || !work.empty(); });
        // stop alone does not end the thread: work queued before the close is still carried out
        // and reported, and the loop returns once the queue is empty.
        if (work.empty()) return;
        item = work.front();
        work.pop_front();
      }
      auto* buffer = reinterpret_cast<MFW_MediaBuffer*>(item.second);
      switch (item.first) {
        case 1:
          Report(1, nullptr);
          break;
        case 6:
          PAL_OpenVideoDecoder(&decoder, 0x201, 176, 144, nullptr);
          Report(32, nullptr);
          break;
        case 2:
          // Without a decoder or a buffer the decode is skipped, but the event still goes out so
          // that the buffer is handed back.
          if (decoder && buffer) {
            PAL_DecodeVideoPacket(decoder, buffer->data + buffer->offset,
                                  static_cast<int>(buffer->length), nullptr, nullptr);
          }
          Report(2, buffer);
          break;
        case 9:
          Report(8, buffer);
          break;
        case 7:
          if (decoder) PAL_CloseVideoDecoder(decoder);
          decoder = nullptr;
          Report(64, nullptr);
          break;
        default:
          break;
      }
    }
  }
};

void* ServiceOpen(MFW_ServiceSlot* slot) {
  auto* service = new (std::nothrow) DecoderService;
  if (service == nullptr) return nullptr;
  service->slot = slot;
  service->thread = std::thread([service] { service->Run(); });
  return service;
}

int ServiceClose(void* handle, uintptr_t, uintptr_t) {
  auto* service = static_cast<DecoderService*>(handle);
  {
    std::lock_guard<std::mutex> lock(service->mutex);
    service->stop = true;
  }
  service->wake.notify_all();
  service->thread.join();
  // After the join no other thread uses decoder, so it is read without the lock. It is still set
  // when no request 7 followed the open.
  if (service->decoder) PAL_CloseVideoDecoder(service->decoder);
  delete service;
  return 0;
}

int ServiceRequest(void* handle, uint32_t code, uintptr_t argument) {
  auto* service = static_cast<DecoderService*>(handle);
  {
    std::lock_guard<std::mutex> lock(Log().mutex);
    // These codes, and 2 and 9, log 0 in place of the argument, which keeps addresses that differ
    // between runs out of the text: a decode gives "2:0", while code 17 with 77 gives "17:77".
    const bool is_record = code == 1 || code == 6 || code == 14;
    Log().requests.push_back(std::to_string(code) + ":" +
                             std::to_string(is_record || code == 2 || code == 9 ? 0 : argument));
    if (Log().refused.count(code)) return mfw::kFail;
  }
  {
    std::lock_guard<std::mutex> lock(service->mutex);
    service->work.emplace_back(code, argument);
  }
  service->wake.notify_all();
  return 0;
}

}  // namespace

const MFW_ServiceOps kMfwStandInDecoderService = {ServiceOpen, ServiceClose, ServiceRequest};

namespace mfw::standin {

std::vector<std::string> DecoderRequests() {
  std::lock_guard<std::mutex> lock(Log().mutex);
  return Log().requests;
}

void ResetDecoderService() {
  std::lock_guard<std::mutex> lock(Log().mutex);
  Log().requests.clear();
  Log().refused.clear();
}

void RefuseDecoderRequest(uint32_t code) {
  std::lock_guard<std::mutex> lock(Log().mutex);
  Log().refused.insert(code);
}

}  // namespace mfw::standin

int MFW_StandInComponentCreate(MFW_Object** out, MFW_Component* owner, uint32_t kind) {
  if (out == nullptr || owner == nullptr) return mfw::kBadArg;
  auto* s = new (std::nothrow) StandIn{};
  if (s == nullptr) return mfw::kNoMemory;
  MFW_ObjectInit(&s->object, owner, kind);
  if (MFW_TaskCreateOn(owner->scheduler, &s->object.task, 4, nullptr, StandInMessage, s) != 0) {
    // No task exists on this path, so the object is deleted directly instead of through
    // StandInDestroy, and out stays unwritten.
    delete s;
    return mfw::kFail;
  }
  s->object.ops.destroy = StandInDestroy;
  s->object.ops.custom_command = StandInCustom;
  s->object.ops.connect = StandInConnect;
  *out = &s->object;
  return 0;
}

int MFW_StandInSourceCreate(MFW_Object** out, MFW_Component* owner) {
  return MFW_StandInComponentCreate(out, owner, kMfwSource);
}

int MFW_StandInSinkCreate(MFW_Object** out, MFW_Component* owner) {
  return MFW_StandInComponentCreate(out, owner, kMfwSink);
}
