/*
 * Tracks the voice call through registry notifications, and claims media priority through a
 * registry value and a helper library. Three watched values feed the handlers of CallStateMgr,
 * which update its state under one mutex and report to the callback after the lock is released.
 * ConcurrencyManager looks up its query function and registers a window class when constructed.
 * SetPriority then writes the claim and creates the work window; ReleasePriority writes the
 * release value and asks that window to close.
 */
#include "share/client/engine/src/managers.h"

#include <cstring>

#include "platform/kernel/kernel.h"
#include "share/client/engine/engine.h"
#include "share/client/engine/src/services.h"

namespace share::engine {
namespace {

DWORD ValueOf(const BYTE* data, UINT size) {
  DWORD value = 0;
  // Null data or fewer than four bytes count as 0; memcpy avoids assuming that the bytes are
  // aligned for a DWORD.
  if (data && size >= sizeof value) std::memcpy(&value, data, sizeof value);
  return value;
}

}  // namespace

CallStateMgr::CallStateMgr() : state_(CALL_STATE_IDLE) {
  const char16_t* names[3] = {u"CallType1", u"CallStatus1", u"TotalCallCount"};
  for (int i = 0; i < 3; ++i) {
    // The index ties each name to its handler and its slot in watchers_, so the order of names
    // must match the tests in the lambda. The lambda holds this, which is why the destructor
    // closes the watchers.
    platform::reg::NotifyValue(
        HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(kPhoneInfoKey), reinterpret_cast<LPCWSTR>(names[i]),
        [this, i](HREGNOTIFY, const BYTE* data, UINT size) {
          const DWORD value = ValueOf(data, size);
          if (i == 0) OnCallType(value);
          if (i == 1) OnCallStatus(value);
          if (i == 2) OnTotalCallCount(value);
        },
        &watchers_[i]);
  }
}

CallStateMgr::~CallStateMgr() {
  for (HREGNOTIFY& watcher : watchers_) {
    if (watcher) RegistryCloseNotification(watcher);
    watcher = nullptr;
  }
}

void CallStateMgr::SetCallback(void* context, Callback callback) {
  context_ = context;
  callback_ = callback;
}

void CallStateMgr::Report(uint32_t state) {
  Callback callback = callback_;
  if (callback) callback(context_, state);
}

void CallStateMgr::OnCallType(DWORD value) {
  std::lock_guard lock(mutex_);
  call_type_ = value;
}

void CallStateMgr::OnTotalCallCount(DWORD value) {
  bool ongoing = false;
  {
    std::lock_guard lock(mutex_);
    total_calls_ = static_cast<int32_t>(value);
    // A second call has ended: the count falls to 1 while the state is still multiparty. Only the
    // report says ongoing; state_ keeps its value until a later status changes it.
    ongoing = total_calls_ == 1 && state_ == CALL_STATE_MULTIPARTY;
  }
  if (ongoing) Report(CALL_STATE_ONGOING);
}

void CallStateMgr::OnCallStatus(DWORD value) {
  uint32_t report = 0;
  bool reported = false;
  {
    std::lock_guard lock(mutex_);
    call_status_ = value;
    // The count is read afresh because its own notification may not have arrived yet when the
    // status changes.
    total_calls_ = static_cast<int32_t>(
        platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kPhoneInfoKey, u"TotalCallCount", 0));
    // For a call type other than 0 the status and count are stored, but the state stays as it was
    // and nothing is reported.
    if (call_type_ != 0) return;
    switch (call_status_) {
      case 1:
        VXBR_LOG("[VXBR] CallStateMgr: ZYL_IDLE");
        state_ = CALL_STATE_IDLE;
        reported = true;
        break;
      case 4:
        VXBR_LOG("[VXBR] CallStateMgr: ZYL_ANSWER");
        // Ringing changes the state without a report. From idle it is an incoming call; in any
        // other state it is a further call, hence multiparty.
        state_ = state_ == CALL_STATE_IDLE ? CALL_STATE_INCOMING : CALL_STATE_MULTIPARTY;
        break;
      case 5:
        VXBR_LOG("[VXBR] CallStateMgr: ZYL_CONNECTED");
        // The earlier state tells how the call was connected: statuses 4 then 5 from idle give
        // INCOMING then IN_CALL, while 5 straight from idle gives OUT_CALL.
        if (state_ == CALL_STATE_ONHOLD || state_ == CALL_STATE_MULTIPARTY) {
          state_ = CALL_STATE_ONGOING;
        } else if (state_ == CALL_STATE_INCOMING) {
          state_ = CALL_STATE_IN_CALL;
        } else if (state_ == CALL_STATE_IDLE) {
          state_ = CALL_STATE_OUT_CALL;
        }
        // Overrides the choice above: during a call, 4 then 5 with a count of 2 passes through
        // ONGOING and ends as MULTIPARTY, while a count of 1 leaves ONGOING.
        if (total_calls_ > 1) state_ = CALL_STATE_MULTIPARTY;
        reported = true;
        break;
      case 6:
      case 7:
      case 8:
        VXBR_LOG("[VXBR] CallStateMgr: ZYL_ONHOLD");
        state_ = CALL_STATE_ONHOLD;
        reported = true;
        break;
      default:
        break;
    }
    report = state_;
  }
  // Reported from a copy with the mutex released, so the callback may call state() without
  // deadlock.
  if (reported) Report(report);
}

ConcurrencyManager::ConcurrencyManager(HINSTANCE module) : module_(module) {
  library_ = LoadLibrary(reinterpret_cast<LPCWSTR>(u"Turnrank.dll"));
  if (library_) {
    // query_ stays null when the library or the export is missing, and IsHigherPriorityApExists
    // then answers 0.
    query_ = reinterpret_cast<TurnrankQueryFn>(GetProcAddress(library_, "gTurnrankIsHigherPriorityAPExist"));
  } else {
    VXBR_LOG("[VXBR] Concurrency Manager - Load Turnrank.dll fail");
  }
  WNDCLASS window_class{};
  window_class.lpfnWndProc = &DefWindowProc;
  window_class.hInstance = module;
  // The same string is the registry value name in SetPriority and ReleasePriority and the class
  // passed to the query, so all of them must change together.
  window_class.lpszClassName = kWorkWindowClass;
  RegisterClass(&window_class);
}

ConcurrencyManager::~ConcurrencyManager() {
  if (library_) FreeLibrary(library_);
}

HRESULT ConcurrencyManager::SetPriority() {
  HKEY key = nullptr;
  // Opens an existing key and does not create one; when it is missing, the claim fails before any
  // window is made.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(kTurnrankKey), 0, 0, &key) != ERROR_SUCCESS) {
    VXBR_LOG("[VXBR] ConcurrencyManager - SetPriority(): Open key failed");
    return kFail;
  }
  const DWORD claim = 1;
  const LONG set = RegSetValueEx(key, reinterpret_cast<LPCWSTR>(kWorkWindowClass), 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&claim), sizeof claim);
  RegCloseKey(key);
  if (set != ERROR_SUCCESS) {
    VXBR_LOG("[VXBR] ConcurrencyManager - SetPriority(): Set priority reg key failed");
    return kFail;
  }
  work_window_ = CreateWindowEx(0, kWorkWindowClass, kWorkWindowTitle, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                module_, this);
  VXBR_LOG("[VXBR] ConcurrencyManager - myCreateWindow(): created work window");
  IsHigherPriorityApExists(1);
  return kOk;
}

HRESULT ConcurrencyManager::ReleasePriority() {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(kTurnrankKey), 0, 0, &key) != ERROR_SUCCESS) {
    VXBR_LOG("[VXBR] ConcurrencyManager - ReleasePriority(): Open key failed");
    return kFail;
  }
  const DWORD release = 5;
  const LONG set = RegSetValueEx(key, reinterpret_cast<LPCWSTR>(kWorkWindowClass), 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&release), sizeof release);
  RegCloseKey(key);
  if (set != ERROR_SUCCESS) {
    VXBR_LOG("[VXBR] ConcurrencyManager - ReleasePriority(): Set priority reg key failed");
    return kFail;
  }
  // The exchange takes the handle out in one step, so a second release posts nothing. The close is
  // posted because a window can be destroyed only by the thread that created it; that thread must
  // pump messages.
  if (HWND window = work_window_.exchange(nullptr)) {
    VXBR_LOG("[VXBR] ConcurrencyManager - myDestroyWindow(): sending WM_CLOSE");
    PostMessage(window, WM_CLOSE, 0, 0);
    PostMessage(window, WM_DESTROY, 0, 0);
  }
  return kOk;
}

int ConcurrencyManager::IsHigherPriorityApExists(DWORD level) {
  if (query_ == nullptr) {
    VXBR_LOG("[VXBR] ConcurrencyManager - IsHigherPriorityApExists(): Load dll error");
    return 0;
  }
  return query_(reinterpret_cast<LPCWSTR>(kWorkWindowClass), reinterpret_cast<LPCWSTR>(kWorkWindowTitle), level) == 1
             ? 1
             : 0;
}

}  // namespace share::engine
