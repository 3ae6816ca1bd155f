/*
 * Keeps a shared power flag up to date from a background thread and loads an outside library with
 * its entry points. The thread turns power broadcasts into the flag that the file wrappers consult
 * before they touch a file. It starts only when both events exist, and a stop raises a flag, an
 * event and a one-byte queue record so that the thread leaves whichever wait it is in. The derived
 * loader starts afresh on each initialization: release, base events, library, then entries in list
 * order.
 */
#include "media/codec/clipsource/src/creader.h"

#include "media/codec/clipsource/file_access.h"
#include "platform/kernel/tick_log.h"
#include "platform/kernel/kernel.h"
#include "platform/power/power.h"
#include "platform/registry/registry.h"

namespace clipsource {

namespace {
constexpr DWORD kQueueMessages = 20;
constexpr DWORD kQueueMessageBytes = 1024;
constexpr DWORD kTransitionsAndResumes = PBT_TRANSITION | PBT_RESUME;
constexpr DWORD kStopWaitMs = 2000;
}  // namespace

// The base version is named outright because an override cannot run during base construction;
// CLibraryReader calls its own from its constructor.
CReader::CReader() {
  if (!CReader::InitFunctions()) platform::DebugTickPrintf("Init Reader error");
}

CReader::~CReader() { ReleaseBase(); }

bool CReader::InitFunctions() {
  if (exit_event_ == nullptr) exit_event_ = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  // Manual reset keeps this event set through later pauses of the loop until the next start clears
  // it, while the auto-reset exit event is used up by one wait.
  if (stop_event_ == nullptr) stop_event_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  ReadStorageCardFolder();
  FileSource().removed_media = 0;
  initialized_ = exit_event_ != nullptr && stop_event_ != nullptr;
  return initialized_;
}

void CReader::ReleaseFunctions() { ReleaseBase(); }

void CReader::ReleaseBase() {
  // The thread must be gone before the handles are closed, since it waits on one event and sets
  // the other.
  StopPowerMonitor();
  if (exit_event_ != nullptr) {
    CloseHandle(exit_event_);
    exit_event_ = nullptr;
  }
  if (stop_event_ != nullptr) {
    CloseHandle(stop_event_);
    stop_event_ = nullptr;
  }
  if (library_ != nullptr) {
    FreeLibrary(library_);
    library_ = nullptr;
  }
  FileSource().removed_media = 0;
  initialized_ = false;
}

void CReader::StartPowerMonitor() {
  DWORD monitor = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\DirectShow", u"MonitorPowerStatus", 1);
  if (monitor != 1 || monitor_.joinable() || exit_event_ == nullptr || stop_event_ == nullptr) return;
  stop_ = 0;
  ResetEvent(exit_event_);
  // An event still set from an earlier stop would end the loop's 10 ms pauses at once, so both are
  // cleared before the thread exists.
  ResetEvent(stop_event_);
  try {
    monitor_ = std::thread([this] { MonitorThread(); });
  } catch (const std::system_error&) {
    platform::DebugTickPrintf("Faile to create the notification thread");
  }
}

void CReader::StopPowerMonitor() {
  if (!monitor_.joinable()) return;
  stop_ = 1;
  SetEvent(stop_event_);
  {
    // The thread closes this handle under the same mutex, so it cannot vanish between the null
    // check and the write.
    std::lock_guard lock(wake_mutex_);
    uint8_t wake = 0;
    if (wake_ != nullptr) WriteMsgQueue(wake_, &wake, sizeof wake, 0, 0);
  }
  WaitForSingleObject(exit_event_, kStopWaitMs);
  // The thread reads this object: it is joined, never left running (it sees the stop flag
  // within one wait of 100 ms).
  monitor_.join();
}

void CReader::MonitorThread() {
  PowerFlag() = 1;
  MSGQUEUEOPTIONS options{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, kQueueMessages, kQueueMessageBytes, TRUE};
  HANDLE queue = CreateMsgQueue(nullptr, &options);
  if (queue == nullptr) {
    platform::DebugTickPrintf("CreateMsgQueue() Fail.");
    return;
  }
  HANDLE notifications = RequestPowerNotifications(queue, kTransitionsAndResumes);
  if (notifications == nullptr) {
    platform::DebugTickPrintf("RequestPowerNotifications() Fail.");
    CloseMsgQueue(queue);
    return;
  }
  {
    MSGQUEUEOPTIONS writer{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, kQueueMessages, kQueueMessageBytes, FALSE};
    std::lock_guard lock(wake_mutex_);
    wake_ = OpenMsgQueue(GetCurrentProcess(), queue, &writer);
  }
  monitoring_ = 1;
  alignas(POWER_BROADCAST) uint8_t record[kQueueMessageBytes];
  while (stop_ == 0) {
    DWORD read = 0;
    DWORD flags = 0;
    // Two DWORDs, 8 bytes, are needed before Message and Flags may be read; the one-byte wake
    // record falls short and is passed over.
    if (ReadMsgQueue(queue, record, sizeof(record), &read, 100, &flags) && read >= 2 * sizeof(DWORD)) {
      const auto* broadcast = reinterpret_cast<const POWER_BROADCAST*>(record);
      if (broadcast->Message == PBT_TRANSITION) {
        // Suspend and unattended are tested first, so they win over a simultaneous "on"; other
        // states leave the flag as it was.
        if ((broadcast->Flags & (POWER_STATE_SUSPEND | POWER_STATE_UNATTENDED)) != 0) {
          PowerFlag() = 0;
          platform::DebugTickPrintf("POWER_STATE_SUSPEND: %u", static_cast<unsigned>(broadcast->Flags));
        } else if ((broadcast->Flags & POWER_STATE_ON) != 0) {
          PowerFlag() = 1;
        }
      }
    }
    WaitForSingleObject(stop_event_, 10);
  }
  monitoring_ = 0;
  {
    std::lock_guard lock(wake_mutex_);
    if (wake_ != nullptr) CloseMsgQueue(wake_);
    wake_ = nullptr;
  }
  CloseMsgQueue(queue);
  StopPowerNotifications(notifications);
  SetEvent(exit_event_);
}

CLibraryReader::CLibraryReader(std::u16string library, const char* load_message, std::vector<const char*> entries,
                               const void* table)
    : library_name_(std::move(library)), load_message_(load_message), names_(std::move(entries)), table_(table) {
  InitFunctions();
}

CLibraryReader::~CLibraryReader() { CLibraryReader::ReleaseFunctions(); }

bool CLibraryReader::InitFunctions() {
  ReleaseFunctions();
  if (!CReader::InitFunctions()) {
    platform::DebugTickPrintf("Cannot Init CReader()");
    return false;
  }
  // The base call has just set this to true, but the loader counts as ready only after the library
  // and its listed entries are found.
  initialized_ = false;
  library_ = LoadLibrary(library_name_.c_str());
  if (library_ == nullptr) {
    platform::DebugTickPrintf("%s", load_message_);
    return false;
  }
  for (const char* name : names_) {
    FARPROC entry = GetProcAddress(library_, name);
    // Stopping at the first gap keeps positions in functions_ equal to those in names_, which
    // Entry relies on; the library stays loaded until the next release.
    if (entry == nullptr) return false;
    functions_.push_back(entry);
  }
  initialized_ = true;
  return true;
}

void CLibraryReader::ReleaseFunctions() {
  functions_.clear();
  ReleaseBase();
}

}  // namespace clipsource
