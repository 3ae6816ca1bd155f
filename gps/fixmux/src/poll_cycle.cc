// The poll cycle over an engine driver: the assisted-GPS settings copied from the registry, the
// position request of every cycle with its 100 s watchdog, the queued and Cell-ID requests, the
// pause between requests; and the NMEA thread that moves the engine's NMEA from SMD7: to the
// readers while a request is out.
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "gps/fixmux/board.h"
#include "gps/fixmux/poll_driver.h"
#include "gps/fixmux/src/internal.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/mmsystem.h"
#include "platform/location/gps_device.h"

namespace gps::fixmux {

// The settings of one position request (Control codes 5, 6, 7, 3 and 9).
struct PollSettings {
  // These defaults go out when neither the registry copy nor a queued client supplies values; a
  // reset command replaces fix_mode alone.
  DWORD fix_mode = 3;
  DWORD fixes = 999999999;
  DWORD time_between_fixes = 1;
  DWORD accuracy = 50;
  DWORD performance = 2;
  // As read by Control 3: a flags word at byte 4, the port in two bytes at 10, the address in
  // network order at 12; RefreshAgpsCopy puts the URL at 136. All zeros means flags 0, which the
  // driver takes as no server.
  std::array<BYTE, kServerBlockSize> server{};
  // Byte 0 is the id, byte 1 the length, and the data starts at byte 2. A zero length keeps
  // SendSettings from sending Control 9.
  std::array<BYTE, kSecurityBlockSize> security{};
};

namespace {

constexpr DWORD kGpcLinkUp = 0x1070080;

// The result of Control is not looked at: a refused code that writes nothing yields preset. Codes
// that write a single byte, such as 38 and 39, rely on the upper bytes of value being zero
// already.
DWORD ControlWord(CGPSDriver* driver, DWORD code, DWORD preset = 0) {
  DWORD value = preset, returned = 0;
  driver->Control(code, nullptr, 0, &value, 4, &returned);
  return value;
}

std::string Dotted(const BYTE* network_order) {
  return std::to_string(network_order[0]) + "." + std::to_string(network_order[1]) + "." +
         std::to_string(network_order[2]) + "." + std::to_string(network_order[3]);
}

// The Control calls here store values in the driver and send nothing to the engine, so this has to
// run before GetPosition, which builds its record from them. With a zero security length the
// driver keeps the security fields it already has.
void SendSettings(CGPSDriver* driver, const PollSettings& s) {
  const DWORD two[2] = {s.fixes, s.time_between_fixes};
  const DWORD qos[2] = {s.accuracy, s.performance};
  driver->Control(5, &s.fix_mode, 4, nullptr, 0, nullptr);
  driver->Control(6, two, 8, nullptr, 0, nullptr);
  driver->Control(7, qos, 8, nullptr, 0, nullptr);
  driver->Control(3, s.server.data(), kServerBlockSize, nullptr, 0, nullptr);
  if (s.security[1] != 0) driver->Control(9, s.security.data(), kSecurityBlockSize, nullptr, 0, nullptr);
}

}  // namespace

// Runs when the watchdog expires. The flag is set before ReleasePosition wakes GetPosition,
// because that wake-up returns 0 just as an answer does, and the flag is how ProcessPollData tells
// the two apart. driver_lock_ is not taken here.
void Fixmux::PositionTimerCallback(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* self = reinterpret_cast<Fixmux*>(user);
  ++self->timer_callbacks_running_;
  self->position_timer_fired_ = 1;
  Log("GPS: [PositionTimerCallback] GPS: PositionTimerCallback Signalled, Tick = %d.\r\n",
      static_cast<int>(GetTickCount()));
  {
    std::lock_guard guard(self->engine_driver_lock_);
    if (self->engine_driver_ != nullptr) self->engine_driver_->ReleasePosition();
  }
  --self->timer_callbacks_running_;
}

// Called with driver_lock_ held, which is given up for the link check and the name lookup. copy
// lives across cycles, so an unparsable ServerIP leaves the address that an earlier call stored.
void Fixmux::RefreshAgpsCopy(PollSettings& copy) {
  CGPSDriver* driver = driver_.get();
  BYTE* server = copy.server.data();
  DWORD returned = 0;
  DWORD address = 0;
  if (driver->Control(34, nullptr, 0, &address, 4, &returned)) std::memcpy(server + 12, &address, 4);
  // The URL whole (Control 36 hands out only what fits in four bytes).
  const std::optional<std::u16string> url = ReadSuplString(u"ServerURL");
  if (url) {
    // The limit keeps the last UTF-16 unit of the block unwritten: for the 652 bytes that Control
    // 3 demands, (652 - 136) / 2 - 1 gives 257 units.
    const size_t units = std::min<size_t>(url->size(), (kServerBlockSize - 136) / 2 - 1);
    std::memcpy(server + 136, url->data(), units * 2);
  }
  BOOL link_up = FALSE;
  {
    Unlock unlocked(driver_lock_);
    if (gpc_device_ != nullptr)
      link_up = DeviceIoControl(gpc_device_, kGpcLinkUp, nullptr, 0, nullptr, 0, nullptr, nullptr);
    if (link_up && url && !url->empty()) {
      std::string narrow;
      for (char16_t c : url->substr(0, 256)) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
      Log("GPS: [ProcessPollData] cGPSServerUrl = %s\r\n", narrow.c_str());
      BYTE resolved[4] = {};
      if (ResolveServerUrl(narrow, resolved) != 0) {
        Log("GPS: [ProcessPollData] Transfer from URL to IP Failed!!\r\n");
      } else {
        Log("GPS: [ProcessPollData] Transfer from URL to IP = %d.%d.%d.%d\r\n", resolved[0], resolved[1],
            resolved[2], resolved[3]);
        const std::string text = Dotted(resolved);
        // Taken again for the registry write and the change to the block, and let go before the
        // enclosing Unlock takes the lock back. The length passed includes the terminator, without
        // which Control 35 refuses the text.
        std::lock_guard guard(driver_lock_);
        driver->Control(35, text.c_str(), static_cast<DWORD>(text.size() + 1), nullptr, 0, &returned);
        std::memcpy(server + 12, resolved, 4);
        Log("GPS: [ProcessPollData] pZYLSockStorage->sin_addr.S_un.S_addr = %s\r\n", text.c_str());
      }
    }
  }
  DWORD port = 0;
  driver->Control(37, nullptr, 0, &port, 4, &returned);
  std::memcpy(server + 10, &port, 2);
  const DWORD one = 1;
  // Bit 0 of the flags announces a server; if the address at 12 is still zero, Control 3 treats
  // the server as absent all the same.
  std::memcpy(server + 4, &one, 4);
  copy.fix_mode = ControlWord(driver, 29);
  copy.fixes = ControlWord(driver, 30);
  copy.time_between_fixes = ControlWord(driver, 31);
  copy.accuracy = ControlWord(driver, 32);
  copy.performance = ControlWord(driver, 33);
  copy.security[0] = static_cast<BYTE>(ControlWord(driver, 38));
  copy.security[1] = static_cast<BYTE>(ControlWord(driver, 39));
  BYTE packed[4 + 20] = {};
  // Control 40 packs into the caller's four bytes from the third on: two digits a call here.
  driver->Control(40, nullptr, 0, packed, 4, &returned);
  std::memcpy(copy.security.data() + 2, packed + 2, 2);
}

// Runs with driver_lock_ held on entry and exit, releasing it for its waits. False means that the
// buffer could not be allocated or the service is no longer on; a failed timer, an engine error
// and the lack of clients end the loop with true. After StartNmeaThread each way out is a break,
// so that StopNmeaThread is reached.
bool Fixmux::ProcessPollData() {
  CGPSDriver* driver = driver_.get();
  poll_interval_ = ControlWord(driver, 2, 5000);
  Log("GPS: +++ [ProcessPollData] IN\r\n");
  const DWORD buffer_size = driver->OutputBufferSize();
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[buffer_size]);
  if (!buffer) return false;
  {
    std::lock_guard guard(engine_driver_lock_);
    engine_driver_ = driver;
  }
  EnginePositionReport report{};
  PollSettings copy;
  DWORD enable_agps = ControlWord(driver, 28);
  DWORD enable_reaiding = ControlWord(driver, 41);
  Log("GPS: [ProcessPollData] ZYLEnableAGPS = %d\r\n", static_cast<int>(enable_agps));
  Log("GPS: [ProcessPollData] ZYLEnableReAiding = %d\r\n", static_cast<int>(enable_reaiding));
  StartNmeaThread();
  bool result = true;
  for (;;) {
    // State clients are present but none needs the engine: sleep until the data event, then read
    // the two switches again, since the registry may have changed meanwhile.
    if (clients_.StateClients() && !clients_.WantsEngine()) {
      Log("GPS: +++ [ProcessPollData] Wait for hDataApplicationEvent\r\n");
      ResetEvent(data_application_event_.get());
      {
        Unlock unlocked(driver_lock_);
        WaitForSingleObject(data_application_event_.get(), INFINITE);
      }
      Log("GPS: --- [ProcessPollData] hDataApplicationEvent RECEIVED!\r\n");
      enable_agps = ControlWord(driver, 28);
      enable_reaiding = ControlWord(driver, 41);
    }
    // Once the branch that sends the copy has cleared enable_agps, this refresh is skipped until
    // the switch is read again after an idle wait or a reset.
    if (enable_agps != 0 && clients_.WantsEngine()) RefreshAgpsCopy(copy);
    // Reset before the checks below: a wake-up that arrives later stays set and ends the pause at
    // the bottom of the loop at once.
    ResetEvent(worker_wake_event_.get());
    if (service_state_ != kServiceOn) {
      Log("GPS: [ProcessPollData] ERROR: g_dwServiceState != SERVICE_STATE_ON\r\n");
      result = false;
      break;
    }
    if (!clients_.AnyClient()) {
      Log("GPS: [ProcessPollData] ERROR: No more running applications, we don't have to send out GetPosition request\r\n");
      break;
    }
    if (clients_.WantsEngine()) {
      GpsClient* queued = nullptr;
      if (!clients_.Requests().Empty()) {
        Log("GPS: [ProcessPollData] GpsRequestList is not empty, then service the head of the list\r\n");
        // A queued request goes first with its own settings; a pending reset or Cell-ID request
        // waits for a cycle without a queue.
        queued = clients_.Requests().Front()->client;
        PollSettings s;
        s.fix_mode = queued->fix_mode;
        s.fixes = queued->fix_count;
        s.time_between_fixes = queued->time_between_fixes;
        s.accuracy = queued->accuracy;
        s.performance = queued->performance;
        s.server = queued->server_block;
        s.security = queued->security_block;
        SendSettings(driver, s);
      } else {
        PollSettings s;
        if (g_dwResetFixMode != 3) {
          Log("GPS: [ProcessPollData] ZYL AGPS Mode Disabled - GPS Reset Command Received.\r\n");
          // The exchange takes the mode and puts back 3, so one reset command affects one cycle.
          // After a mode of 4, say, this cycle sends 4 with default values and the next returns to
          // the usual choice, with enable_agps fresh from the registry.
          s.fix_mode = g_dwResetFixMode.exchange(3);
          enable_agps = ControlWord(driver, 28);
        } else if (cell_id_requested_ != 0) {
          Log("GPS: [ProcessPollData] ZYL AGPS Mode Enabled - Cell ID location request Received.\r\n");
          s = copy;
          s.fix_mode = 6;
          cell_id_requested_ = 0;
        } else if (enable_agps == 0 && enable_reaiding == 0) {
          Log("GPS: [ProcessPollData] ZYL AGPS Mode Disabled - For legacy applications, use default configuration\r\n");
        } else {
          Log("GPS: [ProcessPollData] ZYL AGPS Mode Enabled - Use AGPS settings from registry keys. ZYLEnableReAiding = %d\r\n",
              static_cast<int>(enable_reaiding));
          // With re-aiding off, the copy goes out once: the next cycle finds both switches at 0
          // and uses the defaults. With re-aiding on, it is sent again in later cycles.
          s = copy;
          enable_agps = 0;
        }
        Log("GPS: [ProcessPollData]============================================================\r\n");
        Log("GPS: [ProcessPollData] fixMode = %d\r\n", static_cast<int>(s.fix_mode));
        Log("GPS: [ProcessPollData] dwNumFixes = %d\r\n", static_cast<int>(s.fixes));
        Log("GPS: [ProcessPollData] dwTimeBetweenFixes = %d\r\n", static_cast<int>(s.time_between_fixes));
        Log("GPS: [ProcessPollData] dwAccuracy = %d\r\n", static_cast<int>(s.accuracy));
        Log("GPS: [ProcessPollData] dwPerformance = %d\r\n", static_cast<int>(s.performance));
        Log("GPS: [ProcessPollData] ServerIP = %s\r\n", Dotted(s.server.data() + 12).c_str());
        uint16_t port;
        std::memcpy(&port, s.server.data() + 10, 2);
        Log("GPS: [ProcessPollData] ServerPort = %d\r\n", port);
        Log("GPS: [ProcessPollData]============================================================\r\n");
        SendSettings(driver, s);
      }

      // The flag comes before the event, since the woken NMEA thread checks it. That thread then
      // needs driver_lock_, which this one holds until GetPosition releases it, so reading starts
      // with the wait.
      pos_req_sent_ = 1;
      SetEvent(pos_req_sent_event_.get());
      position_timer_fired_ = 0;
      const UINT timer = timeSetEvent(kPositionTimeoutMs, 10, &Fixmux::PositionTimerCallback,
                                      reinterpret_cast<DWORD_PTR>(this), TIME_ONESHOT);
      if (timer == 0) {
        Log("GPS: [ProcessPollData] GPS: ERROR: Unable to Create Timer\r\n");
        break;
      }
      report = EnginePositionReport{};
      report.nmea = reinterpret_cast<uintptr_t>(buffer.get());
      report.nmea_capacity = buffer_size;
      engine_active_ = 1;
      Log("GPS: [ProcessPollData] GPS: Calling GetPosition(), Tick = %d.\r\n", static_cast<int>(GetTickCount()));
      ++position_requests_;
      const DWORD got = driver->GetPosition(&report, &driver_lock_);
      const MMRESULT killed = timeKillEvent(timer);
      if (killed != TIMERR_NOERROR && position_timer_fired_ == 0)
        Log("[ProcessPollData] ERROR: Unable to Delete Timer, timerKillResult = %d\r\n", static_cast<int>(killed));
      ResetEvent(pos_req_sent_event_.get());
      pos_req_sent_ = 0;
      if (got != 0) {
        Log("GPS: [ProcessPollData] ERROR: There is something wrong with GPS Engine\r\n");
        break;
      }
      if (position_timer_fired_ != 0) {
        Log("GPS: [ProcessPollData] GPS: ERROR: Timer Expired: Perform Soft Gps Reset\r\n");
        position_timer_fired_ = 0;
        ++soft_resets_;
        DWORD cancelled;
        {
          Unlock unlocked(driver_lock_);
          cancelled = driver->CancelGetPosition();
        }
        if (cancelled != 0) {
          Log("GPS: [ProcessPollData] ERROR: CancelGetPosition Failed!!\r\n");
          break;
        }
        engine_active_ = 0;
      } else if (report.valid != 0 || queued != nullptr) {
        // A queued request is completed even when the report is invalid; without one, an invalid
        // report updates and signals nothing.
        UpdateGPSPosition(report);
        if (queued != nullptr) {
          clients_.CompleteHeadRequest();
        } else {
          clients_.SignalNewLocationToPositionClients();
        }
      }
    }
    // Suspension ends the running session and pauses without limit; worker_wake_event_ ends either
    // kind of pause.
    if (poll_suspended_ != 0) {
      {
        Unlock unlocked(driver_lock_);
        driver->CancelGetPosition();
      }
      Log("GPS: [ProcessPollData] PollInterval = INFINITE\r\n");
      Unlock unlocked(driver_lock_);
      WaitForSingleObject(worker_wake_event_.get(), INFINITE);
    } else {
      Unlock unlocked(driver_lock_);
      WaitForSingleObject(worker_wake_event_.get(), poll_interval_);
    }
  }
  StopNmeaThread();
  {
    std::lock_guard guard(engine_driver_lock_);
    engine_driver_ = nullptr;
  }
  engine_active_ = 0;
  Log("GPS: ---[ProcessPollData] OUT\r\n");
  return result;
}

// ---- NMEA thread ------------------------------------------------------------------------------

void Fixmux::StartNmeaThread() {
  // Set before the thread starts, or its loop could end at once. The previous thread must have
  // been joined: assigning to a joinable std::thread ends the program.
  nmea_run_ = true;
  Unlock unlocked(driver_lock_);
  nmea_thread_ = std::thread([this] { NmeaThreadBody(); });
}

void Fixmux::StopNmeaThread() {
  // The thread may sleep on either event, so both are set, after the flag that it checks on
  // waking.
  nmea_run_ = false;
  SetEvent(pos_req_sent_event_.get());
  SetEvent(nmea_wake_event_.get());
  // The thread may need driver_lock_ to leave its loop; joining while holding it would deadlock.
  Unlock unlocked(driver_lock_);
  if (nmea_thread_.joinable()) nmea_thread_.join();
}

void Fixmux::NmeaThreadBody() {
  DWORD sleep_on_no_data = 100, size = 4096;
  ReadRegistryDword(HKEY_LOCAL_MACHINE, kDriversKey, u"SleepOnNoData", &sleep_on_no_data);
  ReadRegistryDword(HKEY_LOCAL_MACHINE, kDriversKey, u"OutputBufferSize", &size);
  std::unique_ptr<uint8_t[]> buffer(size == 0 ? nullptr : new (std::nothrow) uint8_t[size]);
  if (!buffer) {
    Log("GPS: [NMEAThread] Memory allocation failed!\r\n");
    return;
  }
  while (nmea_run_) {
    if (pos_req_sent_ == 0) {
      Log("GPS: +++ [NMEAThread] Wait for PosReqSentEvent\r\n");
      WaitForSingleObject(pos_req_sent_event_.get(), INFINITE);
      Log("GPS: --- [NMEAThread] PosReqSentEvent RECEIVED!\r\n");
      // StopNmeaThread sets the same event, and a request may be over by the time this thread
      // wakes; hence both checks.
      if (!nmea_run_) break;
      if (pos_req_sent_ == 0) continue;
    }
    std::unique_lock lock(driver_lock_);
    bool failed = false;
    // The conditions tested here can change while the lock is released below, so each pass tests
    // them again under the lock.
    while (nmea_run_ && smd_port_ != nullptr && driver_ && poll_suspended_ == 0) {
      if (!clients_.WantsEngine()) break;
      DWORD count = 0;
      BOOL ok;
      CGPSDriver* driver = driver_.get();
      {
        Unlock unlocked(driver_lock_);
        ++nmea_reads_;
        ok = driver->ReadData(buffer.get(), size, &count);
      }
      if (!ok) {
        failed = true;
        break;
      }
      if (service_state_ != kServiceOn) {
        Log("GPS: [NMEAThread - ReadData] g_dwServiceState != SERVICE_STATE_ON\r\n");
        break;
      }
      if (!clients_.WantsEngine()) {
        Log("GPS: [NMEAThread - ReadData] No listeners currently.  Stop reading NMEA from SMD\r\n");
        break;
      }
      if (count > 0) {
        mux_.AddData(clients_.Readers(), buffer.get(), count);
        continue;
      }
      mux_.MarkIdleReaders(clients_.Readers());
      Log("GPS: [NMEAThread - ReadData] GPS: SMD returned 0 bytes of data.  Sleeping <%d> ms before re-reading\r\n",
          static_cast<int>(sleep_on_no_data));
      // Lives to the end of the pass, so the lock is held again when the loop condition is tested.
      Unlock unlocked(driver_lock_);
      WaitForSingleObject(nmea_wake_event_.get(), sleep_on_no_data);
    }
    // Released before the pause, since GetPosition has to take driver_lock_ back before it can
    // return.
    lock.unlock();
    // While the request stays out the loop starts again: a port that failed (or a loop that
    // ended for want of readers) is looked at again only after a pause, not at once.
    if (nmea_run_ && pos_req_sent_ != 0) {
      if (failed) ++nmea_failures_;
      WaitForSingleObject(nmea_wake_event_.get(), sleep_on_no_data);
    }
  }
  Log("GPS: ---[NMEAThread] OUT\r\n");
}

}  // namespace gps::fixmux
