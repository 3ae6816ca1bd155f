// Lifecycle of the GPS driver: the shared objects, the stream entry points, the service states
// and the power state with its suspend timer.
#include "gps/fixmux/fixmux.h"

#include <string>
#include <thread>

#include "gps/fixmux/board.h"
#include "gps/fixmux/src/internal.h"
#include "platform/kernel/clock.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/mmsystem.h"
#include "platform/registry/registry.h"

namespace gps::fixmux {

namespace {

// Read from the registry at each call, so a changed value takes effect at the next ServiceStart or
// ServiceRefresh without reloading the driver.
DWORD ReadIsEnabled() { return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kGpsKey, u"IsEnabled", 1); }

HANDLE NewEvent(bool manual) { return CreateEvent(nullptr, manual ? TRUE : FALSE, FALSE, nullptr); }

}  // namespace

// clients_ is handed the raw data_application_event_ handle, so that member has to be constructed
// before clients_ and outlive it.
Fixmux::Fixmux()
    : mux_(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kMultiplexerKey, u"MaxBufferSize",
                                    CGPSMultiplexer::kDefaultRingSize)),
      worker_wake_event_(NewEvent(true)),
      idle_event_(NewEvent(true)),
      pos_req_sent_event_(NewEvent(true)),
      driver_ready_event_(NewEvent(true)),
      data_application_event_(NewEvent(true)),
      worker_started_event_(NewEvent(false)),
      worker_cycle_event_(NewEvent(false)),
      cell_id_event_(NewEvent(true)),
      worker_done_event_(NewEvent(true)),
      clients_(data_application_event_.get()) {
  activation_.activate = [](const std::u16string& key, DWORD_PTR param) {
    return ActivateDeviceEx(key.c_str(), nullptr, 0, reinterpret_cast<LPVOID>(param));
  };
  activation_.deactivate = [](HANDLE device) { return DeactivateDevice(device); };
  nmea_wake_event_.reset(NewEvent(false));
  // One missing event makes the whole object unusable: Ok() is what GPD_Init in the module tests
  // before it keeps the object.
  ok_ = nmea_wake_event_ && worker_wake_event_ && idle_event_ && pos_req_sent_event_ && driver_ready_event_ &&
        data_application_event_ && worker_started_event_ && worker_cycle_event_ &&
        cell_id_event_ && worker_done_event_;
  if (ok_) service_state_ = kServiceUninitialized;
}

// Tears down in stages: timers are cancelled and the worker is told to stop under the lock, pool
// and timer callbacks run out without it, and then the driver object and the channel events go.
// Freeing the driver earlier could pull it away from a suspend callback that calls
// ReleasePosition.
Fixmux::~Fixmux() {
  {
    std::lock_guard guard(driver_lock_);
    if (suspend_timer_ != 0) timeKillEvent(suspend_timer_);
    if (tcxo_timer_ != 0) timeKillEvent(tcxo_timer_);
    // A suspend callback that is already waiting for the lock compares its id with this field; the
    // 0 makes it do nothing.
    suspend_timer_ = 0;
    tcxo_timer_ = 0;
    if (service_state_ == kServiceOn || service_state_ == kServiceOff) {
      service_state_ = kServiceUnloading;
      if (worker_running_) SignalWorkerStop();
    }
  }
  // driver_lock_ must be free here. A timer callback under way needs it to finish and lower the
  // count that the loop below waits for.
  pool_.Stop(true);
  while (timer_callbacks_running_.load() != 0) std::this_thread::yield();
  // Both guards are locals of this body, so the locks are released before the mutex members
  // themselves are destroyed.
  std::lock_guard guard(driver_lock_);
  if (driver_) {
    driver_->DeInitDriver();
    driver_.reset();
  }
  std::lock_guard channels(channel_lock_);
  for (auto& c : channels_)
    if (c.event != nullptr) CloseHandle(c.event);
}

void Fixmux::SetDriverFactory(DriverFactory factory) {
  std::lock_guard guard(driver_lock_);
  factory_ = std::move(factory);
}

void Fixmux::SetDeviceActivation(DeviceActivation activation) {
  std::lock_guard guard(driver_lock_);
  activation_ = std::move(activation);
}

void Fixmux::ReadSettings() {
  LogSettings s;
  s.current_file = platform::reg::ReadString(HKEY_LOCAL_MACHINE, kGpsKey, u"CurrentLogFile", u"", 259);
  s.old_file = platform::reg::ReadString(HKEY_LOCAL_MACHINE, kGpsKey, u"OldLogFile", u"", 259);
  s.max_size = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kGpsKey, u"MaxLogFileSize", 32768);
  // The three log settings stand or fall together. A size of 0x80000000, beyond a signed 32-bit
  // value, discards both file names as well.
  if (s.current_file.empty() || s.old_file.empty() || s.max_size == 0 || s.max_size > 0x7FFFFFFF)
    s = LogSettings{};
  log_settings_ = s;
  allow_plug_and_play_ =
      platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kDriversKey, u"AllowPlugAndPlay", 1);
}

// ---- stream entry points ----------------------------------------------------------------------

DWORD_PTR Fixmux::GPD_Init(LPCWSTR active_key, LPCVOID param) {
  Log("GPS: +++ [GPD_Init]\r\n");
  {
    std::lock_guard guard(driver_lock_);
    // Past the first initialization, this entry point serves as the port's: COM_Init accepts the
    // call if `param` is MUX_ACTIVATION_PARAM and refuses it otherwise.
    if (service_state_ != kServiceUninitialized) return COM_Init(param);
  }
  if (active_key != nullptr) {
    const std::u16string name = platform::reg::ReadString(HKEY_LOCAL_MACHINE, active_key, u"Name", u"", 16);
    Log("GPS: [GPD_Init] GPS device %s\r\n", std::string(name.begin(), name.end()).c_str());
  }
  ServiceStartUp();
  return GPD_INSTANCE_CONTEXT;
}

void Fixmux::ServiceStartUp() {
  std::lock_guard guard(driver_lock_);
  device_state_ = kDeviceOff;
  // A disabled service still lets GPD_Init return its context. The device stays loaded in
  // kServiceOff, from which ServiceStart can turn it on later.
  if (ReadIsEnabled() == 0) {
    service_state_ = kServiceOff;
    return;
  }
  // The state leaves kServiceUninitialized before MuxInit runs, so a GPD_Init that arrives from
  // here on is taken as a port activation and does not start the service a second time.
  service_state_ = kServiceStartingUp;
  MuxInit();
  ReadSettings();
  service_state_ = kServiceOn;
  Log("GPS: --- [GPD_Init]\r\n");
}

DWORD_PTR Fixmux::COM_Init(LPCVOID param) {
  Log("GPS: [COM_Init] GPS: COM_Init(0x%08lx)\r\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(param)));
  if (reinterpret_cast<DWORD_PTR>(param) != MUX_ACTIVATION_PARAM) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return MUX_INSTANCE_CONTEXT;
}

BOOL Fixmux::GPD_Deinit(DWORD_PTR context) {
  if (context != GPD_INSTANCE_CONTEXT) return COM_Deinit(context);
  ServiceStop(true);
  return TRUE;
}

BOOL Fixmux::COM_Deinit(DWORD_PTR context) {
  if (context != MUX_INSTANCE_CONTEXT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard guard(driver_lock_);
  MuxDeinit();
  return TRUE;
}

DWORD_PTR Fixmux::GPD_Open(DWORD_PTR context, DWORD access, DWORD share) {
  Log("GPS: [GPD_Open] GPS: GPD_Open(0x%08lx, 0x%08x, 0x%08x)\r\n", static_cast<unsigned long>(context),
      access, share);
  if (context != GPD_INSTANCE_CONTEXT) return COM_Open(context, access, share);
  std::lock_guard guard(driver_lock_);
  // The address of the context object is the handle the caller gets. Later calls pass it through
  // FindOpenContext before using it.
  return reinterpret_cast<DWORD_PTR>(clients_.CreateOpenContext(GetCallerProcessId()));
}

DWORD_PTR Fixmux::COM_Open(DWORD_PTR context, DWORD access, DWORD share) {
  Log("GPS: [COM_Open] GPS: COM_Open(0x%08lx, 0x%08x, 0x%08x)\r\n", static_cast<unsigned long>(context),
      access, share);
  return MuxOpen(context);
}

BOOL Fixmux::GPD_Close(DWORD_PTR open_context) {
  {
    std::lock_guard guard(driver_lock_);
    if (ApiOpenContext* context = clients_.FindOpenContext(open_context)) {
      // The clients go first so that the worker check sees who is left. The context goes last
      // because each client refers to it through open_context.
      clients_.RemoveOpenContextClients(context);
      StopWorkerThreadIfPossible();
      clients_.RemoveOpenContext(context);
      return TRUE;
    }
  }
  return COM_Close(open_context);
}

BOOL Fixmux::COM_Close(DWORD_PTR open_context) { return MuxClose(open_context); }

// ---- service --------------------------------------------------------------------------------

BOOL Fixmux::ServiceStart() {
  std::lock_guard guard(driver_lock_);
  if (ReadIsEnabled() == 0) {
    SetLastError(ERROR_SERVICE_DISABLED);
    return FALSE;
  }
  ReadSettings();
  if (service_state_ == kServiceOn) {
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    return FALSE;
  }
  if (service_state_ != kServiceOff) {
    SetLastError(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    return FALSE;
  }
  service_state_ = kServiceOn;
  // ServiceStop stopped the pool, so it has to be set running again before a worker can be started
  // in it.
  pool_.SetRunning();
  MuxInit();
  // Clients can stay open across a stop. They get their worker back here without opening the
  // device again.
  if (clients_.AnyClient()) StartWorkerThreadIfNeeded();
  return TRUE;
}

BOOL Fixmux::ServiceStop(bool for_unload) {
  std::unique_lock lock(driver_lock_);
  DWORD next;
  if (for_unload) {
    if (service_state_ == kServiceUnloading) return TRUE;  // a second unload has nothing to wait for
    // An unload waits for another thread's state change to settle, looking again every 100 ms. The
    // lock is dropped for the sleep, since that thread needs it to set the final state.
    while (service_state_ != kServiceOn && service_state_ != kServiceOff) {
      lock.unlock();
      platform::SleepMs(100);
      lock.lock();
    }
    next = kServiceUnloading;
  } else {
    if (service_state_ != kServiceOn) {
      SetLastError(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
      return FALSE;
    }
    next = kServiceShuttingDown;
  }
  service_state_ = next;
  if (worker_running_) SignalWorkerStop();
  if (device_state_ != kDeviceOff) SetDeviceState(kDeviceShuttingDown);
  MuxReset(for_unload ? IOCTL_SERVICE_UNLOAD_CODE : IOCTL_SERVICE_STOP);
  // The pool is stopped with the lock free, so work in it that needs driver_lock_ can finish. The
  // state set above already makes ServiceStart refuse in the meantime.
  lock.unlock();
  pool_.Stop(true);
  lock.lock();
  // An unload leaves kServiceUnloading in place for good, which makes later starts and refreshes
  // fail.
  if (!for_unload) service_state_ = kServiceOff;
  return TRUE;
}

BOOL Fixmux::ServiceRefresh() {
  std::unique_lock lock(driver_lock_);
  if (ReadIsEnabled() == 0) {
    if (service_state_ == kServiceOn) {
      // driver_lock_ is recursive: with this level still held, the unlock inside ServiceStop would
      // not free it, and the pool would be stopped with the lock taken.
      lock.unlock();
      ServiceStop(false);
    }
    // Set after ServiceStop so that it replaces any error left there. The caller gets FALSE even
    // when the stop itself worked.
    SetLastError(ERROR_SERVICE_DISABLED);
    return FALSE;
  }
  ReadSettings();
  if (service_state_ == kServiceOn && worker_running_) {
    // A running worker is refreshed by ending its cycle: the state, the stop signal and the
    // pending mark are set under one hold of the lock. The lock is then released, as the wait for
    // the cycle event has no time limit.
    service_state_ = kServiceShuttingDown;
    SignalWorkerStop();
    device_refresh_pending_ = 1;
    lock.unlock();
    WaitForSingleObject(worker_cycle_event_.get(), INFINITE);
    return TRUE;
  }
  if (service_state_ == kServiceOn) {
    MuxReset(IOCTL_SERVICE_REFRESH);
    return TRUE;
  }
  if (service_state_ == kServiceOff) {
    lock.unlock();
    return ServiceStart();
  }
  SetLastError(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  return FALSE;
}

BOOL Fixmux::ServiceStatus(PBYTE out, DWORD out_size, PDWORD returned) {
  if (out == nullptr || out_size < 4) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD state;
  {
    std::lock_guard guard(driver_lock_);
    state = service_state_;
  }
  // The state was copied to a local under the lock, so the write to the caller's buffer, which may
  // fail on a bad pointer, happens without it.
  if (!CeSafeCopyMemory(out, &state, sizeof state)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (returned != nullptr) *returned = 4;
  return TRUE;
}

// ---- power ----------------------------------------------------------------------------------

void Fixmux::SetCurrentPwrState(DWORD state) {
  const DWORD previous = power_state_;
  power_state_ = state;
  Log("GPS: SetCurrentPwrState(D%u), prevPwrState was (D%u)\r\n", state, previous);
  // Full power cancels a pending suspend. If the timer has already fired, poll_suspended_ is set
  // and the worker is woken to resume. The caller holds driver_lock_, as IOCTL_POWER_SET does.
  if (state == 0) {
    if (device_state_ == kDeviceOn) {
      if (suspend_timer_ != 0) {
        timeKillEvent(suspend_timer_);
        suspend_timer_ = 0;
      }
      if (poll_suspended_) {
        SetEvent(worker_wake_event_.get());
        poll_suspended_ = 0;
      }
      if (clients_.WantsEngine()) LedOn();
    }
    poll_suspended_ = 0;
    return;
  }
  // Each request for states 1 to 4 restarts the full delay, so going from 1 to 3 suspends
  // kSuspendDelayMs after the second request. A state above 4 is recorded but starts no timer.
  if (state <= 4 && device_state_ == kDeviceOn) {
    if (suspend_timer_ != 0) timeKillEvent(suspend_timer_);
    suspend_timer_ = timeSetEvent(kSuspendDelayMs, 2, &Fixmux::SuspendTimerCallback,
                                  reinterpret_cast<DWORD_PTR>(this), TIME_ONESHOT);
  }
}

void Fixmux::SuspendTimerCallback(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* self = reinterpret_cast<Fixmux*>(user);
  // Counted before the lock is requested, so that the destructor also waits for a callback that is
  // still queued for the lock.
  ++self->timer_callbacks_running_;
  {
    std::lock_guard guard(self->driver_lock_);
    // A timer killed while this callback waited for the lock is no longer the pending one.
    if (self->suspend_timer_ == id) {
      self->suspend_timer_ = 0;
      if (self->clients_.AnyClient()) {
        self->LedOff();
        if (self->driver_) self->driver_->ReleasePosition();
        self->poll_suspended_ = 1;
      }
    }
  }
  // This must stay the last use of `self`: once the count is 0 the destructor may go on and free
  // the object.
  --self->timer_callbacks_running_;
}

// ---- state ----------------------------------------------------------------------------------

DWORD Fixmux::ServiceState() {
  std::lock_guard guard(driver_lock_);
  return service_state_;
}
DWORD Fixmux::DeviceState() {
  std::lock_guard guard(driver_lock_);
  return device_state_;
}
DWORD Fixmux::PowerState() {
  std::lock_guard guard(driver_lock_);
  return power_state_;
}
std::u16string Fixmux::MuxPrefix() {
  std::lock_guard guard(driver_lock_);
  return mux_prefix_;
}
// These flag getters skip driver_lock_, so they answer while another thread holds it, and the
// value may be out of date on return.
bool Fixmux::WorkerRunning() { return worker_running_ != 0; }
bool Fixmux::TcxoLocked() { return tcxo_locked_ != 0; }
bool Fixmux::PollSuspended() { return poll_suspended_ != 0; }
bool Fixmux::EngineActive() { return engine_active_ != 0; }
void Fixmux::SetEngineActive(bool active) { engine_active_ = active ? 1 : 0; }
size_t Fixmux::ClientCount() {
  std::lock_guard guard(driver_lock_);
  return clients_.Clients().Size();
}
size_t Fixmux::ReaderCount() {
  std::lock_guard guard(driver_lock_);
  return clients_.Readers().Size();
}
size_t Fixmux::RequestCount() {
  std::lock_guard guard(driver_lock_);
  return clients_.Requests().Size();
}
// `fn` may call the locking getters above, because driver_lock_ can be taken again by the thread
// that holds it.
void Fixmux::Locked(const std::function<void()>& fn) {
  std::lock_guard guard(driver_lock_);
  fn();
}

}  // namespace gps::fixmux
