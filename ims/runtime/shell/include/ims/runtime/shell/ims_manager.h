// The start sequence of the service and its reactions afterwards: ISIM read, access point
// choice, packet-data connection and its wait ladder, monitors, engine thread, service-ready
// record; coverage and packet-data changes; the client's queue records.
#pragma once

#include <atomic>
#include <memory>

#include "ims/runtime/shell/ipc.h"
#include "ims/runtime/shell/system.h"

namespace ims::shell {

// The engine thread: started once, its handle closed (the thread is not stopped) at the end.
class IMSEngine {
 public:
  using Body = int (*)();
  explicit IMSEngine(Body body);
  ~IMSEngine();
  IMSEngine(const IMSEngine&) = delete;
  IMSEngine& operator=(const IMSEngine&) = delete;

 private:
  static DWORD ThreadProc(LPVOID body);
  HANDLE thread_ = nullptr;
};

struct ManagerContext {
  Services services;
  RILCtrl* ril = nullptr;
  System* system = nullptr;
  PDPMonitor* pdp_monitor = nullptr;
  NWMonitor* nw_monitor = nullptr;
  // The engine thread's body; null starts no thread (the engine object is still made).
  IMSEngine::Body engine_body = nullptr;
  const char16_t* read_queue = kImsQueueName;
  const char16_t* write_queue = kVxbrQueueName;
};

class IMSManager {
 public:
  // Runs the whole start sequence on the calling thread.
  explicit IMSManager(const ManagerContext& context);
  ~IMSManager();
  IMSManager(const IMSManager&) = delete;
  IMSManager& operator=(const IMSManager&) = delete;

  static int OnNWStatusChanged(void* owner, int status);
  static int OnPDPStatusChanged(void* owner, int status);
  static int OnVXBRCallback(void* owner, uint32_t id, uint32_t param);

  bool ImsMode() const { return ims_mode_; }
  bool PdpDown() const { return pdp_down_; }
  int Coverage() const { return coverage_; }
  bool EngineStarted() const { return engine_ != nullptr; }

 private:
  void Start();
  void ToBackup();

  ManagerContext context_;
  std::unique_ptr<IPCHandler> ipc_;
  std::atomic<bool> ims_mode_{true};
  std::atomic<bool> pdp_down_{true};
  std::atomic<int> coverage_{0};
  HANDLE connected_event_ = nullptr;
  std::unique_ptr<IMSEngine> engine_;
};

}  // namespace ims::shell
