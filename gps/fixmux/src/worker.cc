// The start and stop rules that tie the worker, the engine, the TCXO vote and the GPS LED to the
// clients, the device state, and the worker's rounds of driver start-up and stream reading.
#include <memory>
#include <new>

#include "gps/fixmux/board.h"
#include "gps/fixmux/drivers.h"
#include "gps/fixmux/src/internal.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/mmsystem.h"
#include "platform/registry/registry.h"

namespace gps::fixmux {
namespace {

// Takes the name by value because it upper-cases it in place. Only ASCII letters change, so "Poll"
// matches "POLL".
bool KnownInterface(std::u16string type) {
  for (auto& c : type)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return type == u"COMM" || type == u"FILE" || type == u"POLL";
}

HANDLE OpenDevice(const char16_t* name, DWORD access) {
  HANDLE h = CreateFile(name, access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // Turns the failure value into null, which WorkerBody tests before it logs an error or closes
  // the handle.
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

}  // namespace

bool Fixmux::DriverKeyKnown() {
  const std::u16string current =
      platform::reg::ReadString(HKEY_LOCAL_MACHINE, kDriversKey, u"CurrentDriver", u"", 259);
  if (current.empty()) return false;
  const std::u16string key = std::u16string(kDriversKey) + u"\\" + current;
  return KnownInterface(platform::reg::ReadString(HKEY_LOCAL_MACHINE, key, u"InterfaceType", u"", 64));
}

std::unique_ptr<CGPSDriver> Fixmux::AllocGPSDriver() {
  // A factory that has been set takes precedence over the registry and plug-and-play choice.
  return factory_ ? factory_() : gps::fixmux::AllocGPSDriver(allow_plug_and_play_ != 0);
}

void Fixmux::LedOn() { SetGpsLed(true); }
void Fixmux::LedOff() { SetGpsLed(false); }

// The caller must hold driver_lock_; it is given up only while waiting for a driver to appear. A
// result of 0 means that the worker runs, not that the driver has started or even been created,
// since the wait for it is bounded and its outcome is not reported.
DWORD Fixmux::StartWorkerThreadIfNeeded() {
  if (!driver_ && allow_plug_and_play_ == 0 && !DriverKeyKnown()) return ERROR_NOT_READY;
  if (tcxo_timer_ != 0) {
    if (timeKillEvent(tcxo_timer_) == TIMERR_NOERROR) {
      Log("GPS: [StartWorkerThreadIfNeeded] Disable TCXO unlock timer successfully\r\n");
    } else {
      Log("GPS: [StartWorkerThreadIfNeeded] Can't kill TCXO unlock timer, either it was fired or it's been created.\r\n");
    }
    // Cleared even when the kill fails: a callback already waiting for driver_lock_ then finds an
    // id other than its own and keeps the vote.
    tcxo_timer_ = 0;
  }
  // The flag stays 1 while an unlock is merely pending, so an open that cancels the timer above
  // does not vote a second time.
  if (tcxo_locked_ == 0 && clients_.WantsEngine()) {
    TcxoVote(TCXO_LOCK_ID_GPS, true);
    tcxo_locked_ = 1;
    Log("GPS: [StartWorkerThreadIfNeeded] TCXO_LOCK_ID_GPS Locked\r\n");
  }
  if (worker_running_ != 0) {
    Log("GPS: [StartWorkerThreadIfNeeded] GPSOpenDevice() or CreateFile() is called with worker thread already running.\r\n");
    // The running worker may be parked in WaitForApplications; this makes it look for clients
    // again.
    SetEvent(idle_event_.get());
  } else {
    if (pool_.Schedule(&Fixmux::GPSWorkerThread, this, 0) == 0) {
      Log("GPS: [StartWorkerThreadIfNeeded] Error: Unable to CreateThread(GPSWorkerThread)\r\n");
      return ERROR_OUTOFMEMORY;
    }
    // Waiting with driver_lock_ held works because the worker sets this event before it first asks
    // for that lock.
    WaitForSingleObject(worker_started_event_.get(), INFINITE);
    worker_running_ = 1;
  }
  if (clients_.WantsEngine()) LedOn();
  if (!driver_) {
    // The worker needs the lock to create the driver, so holding it here would make the wait run
    // to its limit.
    Unlock unlocked(driver_lock_);
    WaitForSingleObject(driver_ready_event_.get(), kDriverReadyWaitMs);
  }
  // Drops the signal of this start so that it cannot satisfy the wait of a later open.
  ResetEvent(driver_ready_event_.get());
  return 0;
}

// Three cases: with no client left the worker is told to stop; with an engine client, or with
// clients of which none watches the state, nothing changes; with state watchers but no need for
// the engine, the position request is cancelled while the worker runs on. The first and third go
// on to turn off the LED and schedule the TCXO unlock.
void Fixmux::StopWorkerThreadIfPossible() {
  if (!clients_.AnyClient()) {
    SignalWorkerStop();
  } else if (!clients_.StateClients() || clients_.WantsEngine()) {
    return;
  } else {
    CGPSDriver* driver = driver_.get();
    if (driver != nullptr) {
      driver->ReleasePosition();
      DWORD result;
      {
        Unlock unlocked(driver_lock_);
        result = driver->CancelGetPosition();
      }
      if (result != 0) Log("GPS: [StopWorkerThreadIfPossible] ERROR: CancelGetPosition Failed!!\r\n");
    }
  }
  LedOff();
  if (tcxo_locked_ != 0) {
    if (tcxo_timer_ != 0) {
      Log("GPS: [StopWorkerThreadIfPossible] TcxoUnlockCallback is already running...bypass create timer!\r\n");
    } else {
      // The vote is released after a delay, so a client that reopens within kTcxoUnlockDelayMs
      // finds the TCXO still locked. If no timer can be made, the vote is kept and the next stop
      // tries again.
      tcxo_timer_ = timeSetEvent(kTcxoUnlockDelayMs, 2, &Fixmux::TcxoUnlockCallback,
                                 reinterpret_cast<DWORD_PTR>(this), TIME_ONESHOT);
      if (tcxo_timer_ == 0) {
        Log("GPS: [StopWorkerThreadIfPossible] ERROR: Unable to create a timer to unlock TCXO\r\n");
      } else {
        Log("GPS: [StopWorkerThreadIfPossible] TcxoUnlock Timer Function is created\r\n");
      }
    }
  }
}

void Fixmux::TcxoUnlockCallback(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* self = reinterpret_cast<Fixmux*>(user);
  // Counted before the lock is requested and until after it is released, so time spent waiting for
  // the lock is included.
  ++self->timer_callbacks_running_;
  {
    std::lock_guard guard(self->driver_lock_);
    // A timer that an open killed while this callback waited for the lock keeps the vote.
    if (self->tcxo_timer_ == id) {
      TcxoVote(TCXO_LOCK_ID_GPS, false);
      self->tcxo_locked_ = 0;
      Log("GPS: [TcxoUnlockCallback] TCXO_LOCK_ID_GPS Unlocked!!\r\n");
      // Lets the next stop create a new timer; a nonzero id would make it skip that step.
      self->tcxo_timer_ = 0;
    }
  }
  --self->timer_callbacks_running_;
}

// Wakes the worker wherever it may be blocked and leaves service_state_ alone, so the worker
// decides for itself what to do next. DeInitDriver runs here and again in DeleteDriver, so a
// driver must accept a second call.
void Fixmux::SignalWorkerStop() {
  if (driver_) driver_->DeInitDriver();
  SetEvent(worker_wake_event_.get());
  SetEvent(idle_event_.get());
  SetEvent(pos_req_sent_event_.get());
  if (clients_.StateClients()) SetEvent(data_application_event_.get());
}

void Fixmux::SetDeviceState(DWORD state) {
  // Clients are signalled on a change only, so callers may set the same state repeatedly.
  if (state == device_state_) return;
  device_state_ = state;
  clients_.SignalDeviceStateToAll();
}

void Fixmux::GPSWorkerThread(void* self) { static_cast<Fixmux*>(self)->WorkerBody(); }

// Each round waits for a client, starts a driver and reads until the stream ends, the service
// state changes or a refresh comes. driver_lock_ is held throughout, except where an Unlock scope
// gives it up around a blocking call. A port that fails to open is logged and stays null; the
// worker goes on.
void Fixmux::WorkerBody() {
  Log("GPS: +++ [GPSWorkerThread] IN, ThreadPriority = %d\r\n", CeGetThreadPriority(GetCurrentThread()));
  HANDLE smd = OpenDevice(u"SMD7:", GENERIC_READ);
  if (smd == nullptr)
    Log("GPS: [GPSWorkerThread] ERROR: CreateFile(%s) for SMD failed.  GLE=0x%08x\r\n", "SMD7:", GetLastError());
  HANDLE gpc = OpenDevice(u"GPC1:", GENERIC_READ | GENERIC_WRITE);
  if (gpc == nullptr) Log("GPS: [GPSWorkerThread] ERROR: CreateFile(%s) failed.  GLE=0x%08x\r\n", "GPC1:", GetLastError());
  // Must come before the lock below: StartWorkerThreadIfNeeded holds driver_lock_ while it waits
  // for this event, so the other order would deadlock.
  SetEvent(worker_started_event_.get());
  std::unique_lock lock(driver_lock_);
  smd_port_ = smd;
  gpc_device_ = gpc;
  for (;;) {
    position_.ClearLineBuffer();
    device_refresh_pending_ = 0;
    if (service_state_ != kServiceOn) break;
    const bool ok = InitDeviceWithRetry();
    // A refresh is tested before the result of the start, so it restarts the round even when the
    // driver came up or failed.
    if (device_refresh_pending_ != 0) {
      if (driver_ && DriverKeyKnown()) {
        const std::u16string current =
            platform::reg::ReadString(HKEY_LOCAL_MACHINE, kDriversKey, u"CurrentDriver", u"", 259);
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, (std::u16string(kDriversKey) + u"\\" + current).c_str(), 0,
                         KEY_READ, &key) == ERROR_SUCCESS) {
          driver_->Configure(key);
          RegCloseKey(key);
        }
      }
      MuxReset(IOCTL_SERVICE_REFRESH);
      if (service_state_ == kServiceShuttingDown) DeleteDriver();
      // Without this the test at the top of the loop would end the worker after a refresh.
      service_state_ = kServiceOn;
    } else if (!ok) {
      DeleteDriver();
      SetDeviceState(kDeviceOff);
      break;
    } else {
      // The result says whether to go another round; a pending refresh overrides a false one
      // below.
      const bool again = driver_->IsNmeaStream() ? StreamReadLoop() : ProcessPollData();
      SetDeviceState(kDeviceOff);
      DeleteDriver();
      if (device_refresh_pending_ != 0) {
        Log("GPS: [GPSWorkerThread] Reconfiguring the device after a service refresh\r\n");
        MuxReset(IOCTL_SERVICE_REFRESH);
        service_state_ = kServiceOn;
      } else if (!again) {
        Log("GPS: [GPSWorkerThread] Ending GPSWorkerThread() due to service refresh or fatal error\r\n");
        break;
      }
    }
    SetEvent(worker_cycle_event_.get());
  }
  // The opener sets this flag to 1 before it releases driver_lock_, and the worker needed that
  // lock to get here, so the 0 cannot be overwritten by the same start.
  worker_running_ = 0;
  smd_port_ = nullptr;
  gpc_device_ = nullptr;
  // A refresh that raced with the end of the worker must not wait for a round that never comes.
  if (device_refresh_pending_ != 0) SetEvent(worker_cycle_event_.get());
  // The shared pointers are nulled under the lock and the handles closed after it, so a thread
  // holding driver_lock_ does not pick up a closed handle.
  lock.unlock();
  if (gpc != nullptr) CloseHandle(gpc);
  if (smd != nullptr) CloseHandle(smd);
  Log("GPS: --- [GPSWorkerThread] OUT\r\n");
}

void Fixmux::ClearChannels(bool only_first_two) {
  std::lock_guard guard(channel_lock_);
  status_ = DeviceStatusBlock{};
  for (size_t i = 0; i < kChannelCount; ++i) {
    // With only_first_two set, channels 0 and 1 are cleared and the rest keep their records;
    // status_ is reset either way.
    if (only_first_two && i > 1) break;
    channels_[i].ready = 0;
    channels_[i].record.fill(0);
  }
}

// Also returns when the service leaves the on state, so the caller must test service_state_ again;
// the result is true in both cases.
bool Fixmux::WaitForApplications() {
  while (!clients_.AnyClient() && service_state_ == kServiceOn) {
    Log("GPS: [WaitForApplications] NO Clients!! Waiting until one is available before proceeding\r\n");
    // Reset while the lock is still held, so a wake-up sent by an open after the unlock is not
    // lost.
    ResetEvent(idle_event_.get());
    Unlock unlocked(driver_lock_);
    WaitForSingleObject(idle_event_.get(), INFINITE);
  }
  Log("GPS: [WaitForApplications] GPSWorkerThread waking up from blocking on IdleEvent\r\n");
  return true;
}

// True means that the driver is started and the state is on. On false the caller deletes whatever
// driver is left.
bool Fixmux::InitDeviceWithRetry() {
  ClearChannels(true);
  WaitForApplications();
  if (service_state_ == kServiceOn) {
    // Discards a wake-up left from an earlier stop, which would otherwise cut short the first
    // retry wait.
    ResetEvent(worker_wake_event_.get());
    driver_ = AllocGPSDriver();
    if (!driver_) {
      Log("GPS: [InitDeviceWithRetry] GPS: ERROR: Cannot initialize GPS Driver instance.  Failing open to GPS device\r\n");
      return false;
    }
    // Signalled before StartDriver, so an open waits for the driver object and not for the
    // hardware.
    SetEvent(driver_ready_event_.get());
    driver_->SetNmeaPort(smd_port_);
    if (!driver_->IsNmeaStream()) {
      const EngineCallbackRegistration registration{&Fixmux::EngineCallbackEntry, this};
      for (DWORD code : kEngineCallbackCodes)
        driver_->Control(code, &registration, sizeof registration, nullptr, 0, nullptr);
    }
    SetDeviceState(kDeviceStartingUp);
    while (service_state_ == kServiceOn) {
      if (driver_->StartDriver() == 0) {
        SetDeviceState(kDeviceOn);
        return true;
      }
      const DWORD wait = driver_->RetryWaitOnError();
      // A wait of 0 is the driver's way to refuse another try.
      if (wait == 0) break;
      Log("GPS: [InitDeviceWithRetry] Attempt to initialize device failed.  Sleeping for <%u> ms before retrying\r\n", wait);
      DWORD result;
      {
        Unlock unlocked(driver_lock_);
        result = WaitForSingleObject(worker_wake_event_.get(), wait);
      }
      // A set event means a stop was asked for; a time-out falls through to the next attempt.
      if (result == WAIT_OBJECT_0) {
        SetDeviceState(kDeviceOff);
        Log("GPS: [InitDeviceWithRetry] Stopping attempt to initialize device because event object did not timeout\r\n");
        return false;
      }
    }
    SetDeviceState(kDeviceOff);
    return false;
  }
  // This driver is not started: WorkerBody configures it if a refresh is pending, then deletes it.
  if (service_state_ == kServiceShuttingDown) driver_ = AllocGPSDriver();
  return false;
}

// Returns false when the buffer cannot be allocated or the service left the on state, which ends
// the worker unless a refresh is pending. A failed read or the loss of the last client returns
// true, so the worker builds a new driver or waits for a client.
bool Fixmux::StreamReadLoop() {
  const DWORD size = driver_->OutputBufferSize();
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
  if (!buffer) return false;
  CGPSDriver* driver = driver_.get();
  // While a source streams, a reader that has caught up waits for its next bytes: a no-fix block
  // between two of the source's fixes would tell readers the fix was lost.
  engine_active_ = 1;
  bool again = true;
  for (;;) {
    DWORD count = 0;
    BOOL ok;
    {
      // A read may block, and SignalWorkerStop needs the lock to reach the driver meanwhile.
      Unlock unlocked(driver_lock_);
      ok = driver->ReadData(buffer.get(), size, &count);
    }
    // The state may have changed while the lock was free; bytes read across such a change are
    // dropped.
    if (service_state_ != kServiceOn) {
      again = false;
      break;
    }
    if (!ok || !clients_.AnyClient()) break;
    if (count > 0) {
      mux_.AddData(clients_.Readers(), buffer.get(), count);
      // Readers get the raw bytes in any case, but location clients are signalled only when Parse
      // reports a positive count.
      if (position_.Parse(buffer.get(), count) > 0) clients_.SignalNewLocationToAll();
    } else {
      mux_.MarkIdleReaders(clients_.Readers());
      const DWORD pause = driver->SleepOnNoData();
      Unlock unlocked(driver_lock_);
      // Sleeps as long as the driver asks, unless a stop sets the event first.
      WaitForSingleObject(worker_wake_event_.get(), pause);
    }
  }
  engine_active_ = 0;
  mux_.MarkIdleReaders(clients_.Readers());
  return again;
}

void Fixmux::DeleteDriver() {
  if (!driver_) return;
  driver_->DeInitDriver();
  driver_.reset();
}

}  // namespace gps::fixmux
