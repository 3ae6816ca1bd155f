// `CReader`, the helper each reader owns: the power-monitor thread and, in `CLibraryReader`, an
// outside reader library loaded by name with its entry points.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/types.h"

namespace clipsource {

class CReader {
 public:
  CReader();
  virtual ~CReader();
  CReader(const CReader&) = delete;
  CReader& operator=(const CReader&) = delete;

  // The file-access table the outside library is given; none in the base.
  virtual const void* FileAccessTable() { return nullptr; }
  virtual bool InitFunctions();
  virtual void ReleaseFunctions();

  void StartPowerMonitor();
  void StopPowerMonitor();
  bool Initialized() const { return initialized_; }
  bool MonitorRunning() const { return monitor_.joinable(); }
  // True while the monitor thread receives the power manager's notifications.
  bool Monitoring() const { return monitoring_ != 0; }

 protected:
  void ReleaseBase();
  void MonitorThread();

  std::atomic<uint32_t> stop_{0};
  std::atomic<uint32_t> monitoring_{0};
  HMODULE library_ = nullptr;
  bool initialized_ = false;
  std::thread monitor_;
  HANDLE exit_event_ = nullptr;
  // Set by a stop: it ends the thread's pauses at once, as a record written to its queue ends
  // its read, whatever the clock does meanwhile (a test's clock may stand still).
  HANDLE stop_event_ = nullptr;
  std::mutex wake_mutex_;
  HANDLE wake_ = nullptr;  // the write end of the thread's queue, while it runs
};

// A loader of one outside library: `entries` resolved in order; the first missing one leaves
// the loader uninitialized.
class CLibraryReader : public CReader {
 public:
  CLibraryReader(std::u16string library, const char* load_message, std::vector<const char*> entries,
                 const void* table);
  ~CLibraryReader() override;

  const void* FileAccessTable() override { return table_; }
  bool InitFunctions() override;
  void ReleaseFunctions() override;

  template <typename F>
  F Entry(size_t i) const {
    return reinterpret_cast<F>(functions_[i]);
  }
  // An entry the library may lack: null then.
  template <typename F>
  F OptionalEntry(const char* name) const {
    return library_ == nullptr ? nullptr : reinterpret_cast<F>(GetProcAddress(library_, name));
  }

 private:
  std::u16string library_name_;
  const char* load_message_;
  std::vector<const char*> names_;
  std::vector<FARPROC> functions_;
  const void* table_;
};

}  // namespace clipsource
