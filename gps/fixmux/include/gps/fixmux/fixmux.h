// Fixmux: the GPS intermediate driver. One object per process holds what the driver shares: the
// service, device and power states, the client tables, the multiplexer, the current driver
// object, the worker pool and the notification channels. The module's GPD_ and COM_ entry points
// call the methods of the same names (fixmux_module.cc); tests make an object of their own.
//
// Locks: the IOCTL lock, then the driver lock (recursive); the driver lock is released before
// every wait. Timer and engine callbacks take no driver lock for what they store.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "gps/fixmux/clients.h"
#include "gps/fixmux/gps_driver.h"
#include "gps/fixmux/multiplexer.h"
#include "gps/fixmux/position_cache.h"
#include "gps/fixmux/records.h"
#include "gps/fixmux/worker_pool.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/types.h"

namespace gps::fixmux {

inline constexpr char16_t kGpsKey[] = u"SYSTEM\\CurrentControlSet\\GPS Intermediate Driver";
inline constexpr char16_t kDriversKey[] =
    u"SYSTEM\\CurrentControlSet\\GPS Intermediate Driver\\Drivers";
inline constexpr char16_t kMultiplexerKey[] =
    u"SYSTEM\\CurrentControlSet\\GPS Intermediate Driver\\Multiplexer";
inline constexpr char16_t kActiveDeviceKey[] =
    u"SYSTEM\\CurrentControlSet\\GPS Intermediate Driver\\Multiplexer\\ActiveDevice";

struct PollSettings;

// A stand-in for the driver selection (tests): a new driver object, or null.
using DriverFactory = std::function<std::unique_ptr<CGPSDriver>()>;

// Run-time activation of the multiplexer's device instance; the device manager by default.
struct DeviceActivation {
  std::function<HANDLE(const std::u16string& key, DWORD_PTR param)> activate;
  std::function<BOOL(HANDLE device)> deactivate;
};

struct LogSettings {
  std::u16string current_file;
  std::u16string old_file;
  DWORD max_size = 0;
  DWORD counter = 0;
};

class Fixmux {
 public:
  static constexpr DWORD kSuspendDelayMs = 3000;
  static constexpr DWORD kTcxoUnlockDelayMs = 20000;
  static constexpr DWORD kDriverReadyWaitMs = 2000;
  static constexpr DWORD kCellIdWaitMs = 10000;
  static constexpr DWORD kPositionTimeoutMs = 100000;

  // InitGPS: creates the shared objects; Ok() tells whether it succeeded.
  Fixmux();
  // DeInitGPS.
  ~Fixmux();
  Fixmux(const Fixmux&) = delete;
  Fixmux& operator=(const Fixmux&) = delete;
  bool Ok() const { return ok_; }

  void SetDriverFactory(DriverFactory factory);
  void SetDeviceActivation(DeviceActivation activation);

  // ---- stream entry points ------------------------------------------------------------------
  DWORD_PTR GPD_Init(LPCWSTR active_key, LPCVOID param);
  DWORD_PTR COM_Init(LPCVOID param);
  BOOL GPD_Deinit(DWORD_PTR context);
  BOOL COM_Deinit(DWORD_PTR context);
  DWORD_PTR GPD_Open(DWORD_PTR context, DWORD access, DWORD share);
  DWORD_PTR COM_Open(DWORD_PTR context, DWORD access, DWORD share);
  BOOL GPD_Close(DWORD_PTR open_context);
  BOOL COM_Close(DWORD_PTR open_context);
  DWORD Read(DWORD_PTR open_context, LPVOID buffer, DWORD length);
  DWORD Write(DWORD_PTR open_context, LPCVOID buffer, DWORD length);
  BOOL GPD_IOControl(DWORD_PTR open_context, DWORD code, PBYTE in, DWORD in_size, PBYTE out,
                     DWORD out_size, PDWORD returned);
  BOOL COM_IOControl(DWORD_PTR open_context, DWORD code, PBYTE in, DWORD in_size, PBYTE out,
                     DWORD out_size, PDWORD returned);

  // ---- engine side ---------------------------------------------------------------------------
  // New engine bytes for the readers (NMEA thread, stream loop); takes the driver lock.
  BOOL AddData(const uint8_t* bytes, DWORD count);
  void MarkIdleReaders();
  // The worker callbacks of the engine's notifications (codes 10 to 27).
  static void EngineCallbackEntry(void* context, DWORD code, const void* record, DWORD size);
  void OnEngineRecord(DWORD code, const void* record, DWORD size);
  // A Cell-ID reference location from the engine (a fix of type 7): fills the reply of a
  // waiting Cell-ID request.
  void OnCellIdFix(const SYSTEMTIME& utc, double latitude, double longitude);
  // An engine position report (UpdateGPSPosition): its NMEA text and fields go into the
  // position cache; accepted sentences set every GPS API client's new-location event, and a
  // Cell-ID reference location (source 7) answers a waiting Cell-ID request.
  void UpdateGPSPosition(const EnginePositionReport& report);

  // ---- state, for the GPS API, tools and tests -----------------------------------------------
  DWORD ServiceState();
  DWORD DeviceState();
  DWORD PowerState();
  std::u16string MuxPrefix();
  bool WorkerRunning();
  bool TcxoLocked();
  bool PollSuspended();
  bool EngineActive();
  void SetEngineActive(bool active);
  size_t ClientCount();
  size_t ReaderCount();
  size_t RequestCount();
  ClientTables& Tables() { return clients_; }
  CGPSMultiplexer& Multiplexer() { return mux_; }
  PositionCache& Positions() { return position_; }
  // The poll cycle's counts: position requests sent, soft resets after the watchdog, reads of
  // the NMEA port and failed ones.
  size_t PositionRequests() const { return position_requests_; }
  size_t SoftResets() const { return soft_resets_; }
  size_t NmeaReads() const { return nmea_reads_; }
  size_t NmeaFailures() const { return nmea_failures_; }
  DWORD PollInterval() const { return poll_interval_; }
  bool CellIdRequested() const { return cell_id_requested_ != 0; }
  // Runs `fn` under the driver lock.
  void Locked(const std::function<void()>& fn);

 private:
  struct Unlock;
  struct NotifyChannel {
    DWORD ready = 0;
    HANDLE event = nullptr;
    std::array<BYTE, kMaxChannelRecord> record{};
  };

  // lifecycle
  void ReadSettings();
  void ServiceStartUp();
  BOOL ServiceStart();
  BOOL ServiceStop(bool for_unload);
  BOOL ServiceRefresh();
  BOOL ServiceStatus(PBYTE out, DWORD out_size, PDWORD returned);
  void SetCurrentPwrState(DWORD state);
  static void SuspendTimerCallback(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR);
  static void TcxoUnlockCallback(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR);

  // IOCTLs
  BOOL GpsApiCall(DWORD_PTR open_context, PBYTE in, DWORD in_size);
  BOOL GpsOpenDevice(ApiOpenContext* context, const uint8_t* record);
  BOOL GpsCloseDevice(ApiOpenContext* context, const uint8_t* record);
  BOOL GpsGetLocation(ApiOpenContext* context, const uint8_t* record);
  BOOL GpsGetDeviceState(const uint8_t* record);
  BOOL GpsSetDeviceParam(ApiOpenContext* context, const uint8_t* record);
  BOOL GpsGetDeviceParam(ApiOpenContext* context, const uint8_t* record);
  // The client named by `handle` for a call through `context`: 87 when unknown, 6 when it
  // belongs to another process's open context.
  GpsClient* ClientForCall(ApiOpenContext* context, DWORD handle, DWORD unknown_error);
  BOOL ClientBlockIoctl(DWORD_PTR open_context, DWORD code, PBYTE in, DWORD in_size);
  BOOL ForwardToDriver(DWORD_PTR open_context, DWORD code, DWORD control, DWORD min_in,
                       PBYTE in, DWORD in_size, PBYTE out, DWORD out_size, PDWORD returned);
  BOOL ChannelEvent(const ChannelInfo& info, PBYTE in, DWORD in_size);
  BOOL ChannelRead(const ChannelInfo& info, PBYTE out, DWORD out_size, PDWORD returned);
  BOOL SerialEmulation(DWORD code, PBYTE in, DWORD in_size, PBYTE out, DWORD out_size,
                       PDWORD returned);
  BOOL CellIdRequest(PBYTE out, DWORD out_size, PDWORD returned);

  // multiplexer
  DWORD_PTR MuxOpen(DWORD_PTR context);
  BOOL MuxClose(DWORD_PTR open_context);
  void MuxInit();
  void MuxReset(DWORD code);
  void MuxDeinit();

  // worker rules
  DWORD StartWorkerThreadIfNeeded();
  void StopWorkerThreadIfPossible();
  void SignalWorkerStop();
  void SetDeviceState(DWORD state);
  static void GPSWorkerThread(void* self);
  void WorkerBody();
  bool InitDeviceWithRetry();
  bool WaitForApplications();
  bool StreamReadLoop();
  bool ProcessPollData();
  void RefreshAgpsCopy(PollSettings& copy);
  static void PositionTimerCallback(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR);
  void StartNmeaThread();
  void StopNmeaThread();
  void NmeaThreadBody();
  void DeleteDriver();
  std::unique_ptr<CGPSDriver> AllocGPSDriver();
  bool DriverKeyKnown();
  void ClearChannels(bool only_first_two);
  void LedOn();
  void LedOff();

  bool ok_ = false;
  std::recursive_mutex ioctl_lock_;
  std::recursive_mutex driver_lock_;
  WorkerPool pool_{1};
  std::unique_ptr<CGPSDriver> driver_;
  CGPSMultiplexer mux_;
  LogSettings log_settings_;

  platform::UniqueHandle worker_wake_event_;
  platform::UniqueHandle idle_event_;
  platform::UniqueHandle pos_req_sent_event_;
  platform::UniqueHandle driver_ready_event_;
  platform::UniqueHandle data_application_event_;
  platform::UniqueHandle worker_started_event_;
  platform::UniqueHandle worker_cycle_event_;
  platform::UniqueHandle cell_id_event_;
  platform::UniqueHandle worker_done_event_;

  ClientTables clients_;

  DWORD service_state_ = kServiceUninitialized;
  DWORD device_state_ = kDeviceOff;
  DWORD power_state_ = 0;
  DWORD allow_plug_and_play_ = 1;
  DWORD reset_fix_mode_ = 3;
  std::atomic<DWORD> poll_interval_{500};
  std::atomic<DWORD> worker_running_{0};
  std::atomic<DWORD> tcxo_locked_{0};
  std::atomic<DWORD> device_refresh_pending_{0};
  std::atomic<DWORD> poll_suspended_{0};
  std::atomic<DWORD> engine_active_{0};
  std::atomic<DWORD> cell_id_requested_{0};
  std::atomic<DWORD> position_timer_fired_{0};
  std::atomic<DWORD> pos_req_sent_{0};
  std::atomic<size_t> position_requests_{0};
  std::atomic<size_t> soft_resets_{0};
  std::atomic<size_t> nmea_reads_{0};
  std::atomic<size_t> nmea_failures_{0};
  std::mutex engine_driver_lock_;  // the watchdog's view of the poll cycle's driver
  CGPSDriver* engine_driver_ = nullptr;
  std::thread nmea_thread_;
  std::atomic<bool> nmea_run_{false};
  platform::UniqueHandle nmea_wake_event_;
  HANDLE smd_port_ = nullptr;
  HANDLE mux_device_ = nullptr;
  HANDLE gpc_device_ = nullptr;
  std::u16string mux_prefix_;
  UINT suspend_timer_ = 0;
  UINT tcxo_timer_ = 0;
  std::atomic<int> timer_callbacks_running_{0};
  PositionCache position_;

  std::mutex channel_lock_;
  std::array<NotifyChannel, kChannelCount> channels_{};
  DeviceStatusBlock status_{};
  CellIdReply cell_id_{};

  DriverFactory factory_;
  DeviceActivation activation_;
};

}  // namespace gps::fixmux
