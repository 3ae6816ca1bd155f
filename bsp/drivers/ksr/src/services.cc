/*
 * Runs five background jobs, each on its own thread, that sleep until an event, a timeout or the
 * stop event wakes them. IoControl only signals the radio-reset thread, while the flush, power and
 * key-press jobs are also woken through named events, and the key presser follows registry values
 * as well. The constructor creates the events before the threads that wait on them. The destructor
 * sets the stop event, joins the threads and only then releases what they used. Any new wait must
 * therefore include the stop event, or unloading will hang in the join.
 */
#include "bsp/drivers/ksr/src/services.h"

#include <cstring>
#include <optional>

#include "bsp/boardkit/dex.h"
#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "bsp/ksr/ksr.h"
#include "hardware/board/bus.h"
#include "hardware/board/memory_map.h"
#include "platform/devices/devices.h"
#include "platform/kernel/fs_control.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_io.h"
#include "platform/power/power.h"

namespace bsp::ksr {
namespace {

constexpr uint32_t kResetQuietMs = 10000;
constexpr uint32_t kFlushGapMs = 1001;
constexpr uint32_t kWatchdogMs = 3000;
constexpr uint32_t kRebootWaitMs = 15000;
constexpr DWORD kIoctlHalReboot = 0x0101003C;
constexpr DWORD kIoctlThreadRecord = 0x01013CE0;
constexpr uint32_t kStackBatch = 20;
constexpr uint32_t kStackLimit = 100;
constexpr uint32_t kInfoWaitMs = 10000;
constexpr uint32_t kBoardStatusPeriodMs = 60000;
constexpr uint32_t kStackDumpPeriodMs = 10000;
constexpr DWORD kKeySilent = 0x0004;
constexpr DWORD kKeyUp = 0x0002;

// CPLD read-back registers of the groups that have one.
bool CpldRead(uint32_t group, uint32_t mask, uint32_t* value) {
  // Offsets are listed one by one because they do not follow a single rule: groups 4, 5 and 6 sit
  // at twice their number (8, 10, 12), but group 8 sits at 18.
  uint32_t offset;
  switch (group) {
    case 0: offset = 0; break;
    case 4: offset = 8; break;
    case 5: offset = 10; break;
    case 6: offset = 12; break;
    case 8: offset = 18; break;
    default:
      DebugPrint("Read Fail!! This CPLD group is write only![%x]\r\n", group);
      *value = 0;
      return false;
  }
  *value = board::Read16(board::kCpldBase + offset) & mask;
  return true;
}

// One run of consecutive GPIOs sharing an enable and an input register. A GPIO's bit is its number
// minus `first`, so GPIO 43 is bit 0 of its bank and GPIO 67 is bit 24. A bank may not span more
// than 32 GPIOs.
struct GpioBank {
  uint32_t first, last;
  uint32_t enable, input;
};
constexpr GpioBank kGpioBanks[] = {
    {0, 15, 0xB2B00810, 0xB2B00800},   {16, 42, 0xB2A00C08, 0xB2A00C00},
    {43, 67, 0xB2B00814, 0xB2B00804},  {68, 94, 0xB2B00818, 0xB2B00808},
    {95, 106, 0xB2B0081C, 0xB2B0080C},
};

// Uses only the low two bits of the configuration. Each string closes the bracket that GpioStatus
// opens and pads the result to the width of the output states.
const char* Pull(uint32_t config) {
  static const char* const kPulls[4] = {"NP)  ", "PD)  ", "KP)  ", "PU)  "};
  return kPulls[config & 3];
}

}  // namespace

std::vector<uint32_t> ReadCallStack(DWORD, uint32_t, uint32_t) { return {}; }

SystemServices::SystemServices(KeySink keys) : keys_(std::move(keys)) {
  DebugPrint("+KSR_Init\r\n");
  // Manual-reset, unlike the other events: one SetEvent must release every thread and stay visible
  // to later waits and polls.
  stop_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  reset_ = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  settings_changed_ = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  flush_ = CreateEvent(nullptr, FALSE, FALSE, kForceFlushEvent);
  power_state_ = CreateEvent(nullptr, FALSE, FALSE, kPowerStateEvent);
  start_presser_ = CreateEvent(nullptr, FALSE, FALSE, kStartPresserEvent);
  // The flags are sampled once here to decide whether the dumper exists at all. Setting a bit
  // after load does not start it.
  const uint32_t flags = Load(Globals().DebugSwitches1);
  if (flags & (kFlagBoardStatus | kFlagMemoryTool | kFlagKernelInfo)) {
    dump_info_ = CreateEvent(nullptr, FALSE, FALSE, kDumpInfoEvent);
    threads_.emplace_back([this] { SystemInfo(); });
  }
  if (flush_ == nullptr) {
    DebugPrint("FSFlushThrd: Create Event failed\r\n");
  } else {
    threads_.emplace_back([this] { FlushServer(); });
  }
  threads_.emplace_back([this] { PowerWatchdog(); });
  threads_.emplace_back([this] { KeyPresser(); });
  threads_.emplace_back([this] { RadioReset(); });
}

// The order matters. The key presser fills notifications_ from its own thread, so the list is read
// only after the join, and the registry callbacks set events, so the notifications are closed
// before the handles.
SystemServices::~SystemServices() {
  SetEvent(stop_);
  for (auto& t : threads_) t.join();
  for (HREGNOTIFY n : notifications_) RegistryCloseNotification(n);
  for (HANDLE h : {stop_, reset_, settings_changed_, flush_, power_state_, start_presser_, dump_info_}) {
    if (h != nullptr) CloseHandle(h);
  }
}

// The stop event comes first because the lowest signalled index wins, so a stop beats a pending
// request. False means stop, timeout or a failed wait; callers with a finite timeout need
// Stopping() to tell them apart.
bool SystemServices::WaitFor(HANDLE event, DWORD ms) {
  const HANDLE handles[2] = {stop_, event};
  return WaitForMultipleObjects(2, handles, FALSE, ms) == WAIT_OBJECT_0 + 1;
}

bool SystemServices::Stopping() { return WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0; }

// TRUE means the request was signalled, not that the restart has happened. The buffers are ignored
// and actual_out is left unwritten.
BOOL SystemServices::IoControl(DWORD code, const BYTE*, DWORD, BYTE*, DWORD, DWORD*) {
  DebugPrint("+KSR_IOControl : dwCode = 0x%x\r\n", code);
  if (code != kIoctlRadioReset) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!IsCallerTrusted()) {
    DebugPrint("RadioResetThread: request of process %u refused\r\n", GetCallerProcessId());
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  SetEvent(reset_);
  return TRUE;
}

void SystemServices::RadioReset() {
  HANDLE dex = CreateFile(u"DEX1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (dex == INVALID_HANDLE_VALUE) {
    DebugPrint("Error:RadioResetThread open DEX driver failed\r\n");
    return;
  }
  for (;;) {
    DebugPrint("RadioResetThread wait request...\r\n");
    if (!WaitFor(reset_, INFINITE)) break;
    // Counts requests taken up, including those skipped below because a restart state is already
    // set.
    ++reset_requests_;
    if (Load(Globals().DexRestartState) != 0) {
      DebugPrint("RadioResetThread got request, but status incorrect. Skip this request.\r\n");
    } else {
      DebugPrint("RadioResetThread got request\r\n");
      if (!DeviceIoControl(dex, dex::IOCTL_DEX_RESTART_ARM9, nullptr, 0, nullptr, 0, nullptr, nullptr)) {
        DebugPrint("Error:RadioResetThread IOCTL_DEX_RESTART_ARM9 failed\r\n");
      }
    }
    // Requests made during the restart are dropped.
    if (WaitForSingleObject(stop_, kResetQuietMs) == WAIT_OBJECT_0) break;
    // The event is auto-reset and remembers one signal, so a request made 4 s into the 10 s pause
    // would otherwise start a second restart as soon as the pause ended. The pause also follows a
    // skipped or failed request.
    ResetEvent(reset_);
  }
  CloseHandle(dex);
}

void SystemServices::FlushServer() {
  bool flushed = false;
  uint32_t last = 0;
  for (;;) {
    if (!WaitFor(flush_, INFINITE)) return;
    ++flush_requests_;
    const uint32_t now = GetTickCount();
    // Requests too close to the last flush are dropped, not postponed. After a flush begun at tick
    // 5000, one at 6000 is skipped (1000 < 1001) and one at 6001 goes through. The unsigned
    // difference stays right when the tick count wraps, and `flushed` lets the first request pass
    // whatever the tick count is.
    if (flushed && now - last < kFlushGapMs) continue;
    DebugPrint("+FSFlushThrd: CeFsIoControl++ %u\r\n", now);
    CeFsIoControl(nullptr, FSCTL_FLUSH_BUFFERS, nullptr, 0, nullptr, 0, nullptr, nullptr);
    DebugPrint("-FSFlushThrd: CeFsIoControl-- %u, Last Error:%u\r\n", GetTickCount(), GetLastError());
    flushed = true;
    last = now;
    uint32_t bit = 0;
    // The write happens only if bit 0x80 of group 4 reads back as set.
    if (CpldRead(4, 0x80, &bit) && bit != 0) CpldWriteGroup(4, 0x80, 0x80);
    ++flushes_;
  }
}

// Each state change arms a 3 s timeout, and a further change restarts it. Changes at 0 s and 2 s
// lead to one dump at 5 s, after which the wait is unlimited again until the next change.
void SystemServices::PowerWatchdog() {
  watchdog_id_ = GetCurrentThreadId();
  if (power_state_ == nullptr) {
    DebugPrint("DbgLog: Create Event hPMStateChanged failed.\r\n");
    return;
  }
  uint32_t state = 0;
  DWORD timeout = INFINITE;
  const HANDLE handles[2] = {stop_, power_state_};
  for (;;) {
    const DWORD r = WaitForMultipleObjects(2, handles, FALSE, timeout);
    if (r == WAIT_OBJECT_0) return;
    DWORD flags = 0;
    // Checked on every wake-up, timeouts included, and before the event itself is handled. The
    // flags must equal the reset state exactly; additional bits make the comparison fail.
    if (::GetSystemPowerState(nullptr, 0, &flags) == ERROR_SUCCESS &&
        flags == POWER_STATE_RESET) {
      DebugPrint("DbgLog: Reboot boot test workaround.\r\n");
      if (WaitForSingleObject(stop_, kRebootWaitMs) == WAIT_OBJECT_0) return;
      KernelIoControl(kIoctlHalReboot, nullptr, 0, nullptr, 0, nullptr);
    }
    if (r == WAIT_OBJECT_0 + 1) {
      // The new state number travels as the event's data, so two changes signalled before this
      // thread wakes are seen as one, with the later number.
      const uint32_t next = GetEventData(power_state_);
      DebugPrint("[%u]DbgLog: State changed from D%u to D%u\r\n", GetTickCount(), state, next);
      state = next;
      timeout = kWatchdogMs;
      ++state_changes_;
    } else if (r == WAIT_TIMEOUT) {
      const uint32_t setter = Load(Globals().PowerStateSetterThread);
      DebugPrint("[%u]DbgLog: Watch Dog Timeout!! State D%u (%X)\r\n", GetTickCount(), state, setter);
      DumpCallStack(setter);
      DebugPrint(">> End of CallStack <<\r\n");
      timeout = INFINITE;
      ++watchdog_dumps_;
    } else {
      DebugPrint("DbgLog: Wait event error\r\n");
      // Pauses after a failed wait so that a lasting error does not turn the loop into a busy one.
      if (WaitForSingleObject(stop_, kWatchdogMs) == WAIT_OBJECT_0) return;
    }
  }
}

void SystemServices::DumpCallStack(DWORD thread_id) {
  uint32_t query[2] = {thread_id, 1};
  uint32_t record = 0;
  KernelIoControl(kIoctlThreadRecord, query, sizeof query, &record, sizeof record, nullptr);
  DebugPrint(">> Thrd:%08X(%08X) Proc:%08X Prio:%03d ThrdStartAddr:%08X <<\r\n", thread_id, record,
             0u, 0, 0u);
  uint32_t frame = 0;
  // A batch shorter than 20 ends the walk. A stack of exactly 100 frames fills five batches, and
  // the empty sixth ends it quietly; a 101st frame prints the error and stops.
  for (uint32_t first = 0;; first += kStackBatch) {
    const std::vector<uint32_t> batch = ReadCallStack(thread_id, first, kStackBatch);
    for (uint32_t address : batch) {
      if (++frame > kStackLimit) {
        DebugPrint("Error: Callstack depth is over 100!!\r\n");
        return;
      }
      DebugPrint("[%u %08X]\r\n", frame, address);
    }
    if (batch.size() < kStackBatch) return;
  }
}

void SystemServices::KeyPresser() {
  presser_id_ = GetCurrentThreadId();
  if (start_presser_ == nullptr) {
    DebugPrint("WMOK4HopperThread: Create Event failed\r\n");
    return;
  }
  // 0xFFFFFFFF stands for a missing value, so a stored 0xFFFFFFFF is also replaced by the default.
  // A stored zero is kept, and for CWMNum that puts the presser to sleep in the loop below.
  auto setting = [](const char16_t* name, DWORD fallback) {
    const DWORD v = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kSettingsKey, name, 0xFFFFFFFF);
    if (v != 0xFFFFFFFF) return v;
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettingsKey, name, fallback);
    return fallback;
  };
  main_slot_ms_ = setting(u"MainTSlot", kDefaultMainSlotMs);
  second_slot_ms_ = setting(u"SecTSlot", kDefaultSecondSlotMs);
  presses_per_burst_ = setting(u"CWMNum", kDefaultPresses);
  enabled_ = setting(u"FEnable", 1);

  // Accepts only data of exactly four bytes; a missing value or one of another size is ignored by
  // the callbacks.
  auto word = [](const BYTE* data, UINT bytes) -> std::optional<uint32_t> {
    if (data == nullptr || bytes != 4) return std::nullopt;
    uint32_t v;
    std::memcpy(&v, data, 4);
    return v;
  };
  // The callback holds copies of `take` and `word` because it runs after these locals are gone. If
  // registration fails, the setting simply keeps the value read at the start.
  auto watch = [this](const char16_t* name, std::function<void(uint32_t)> take, auto word) {
    HREGNOTIFY n = nullptr;
    const HRESULT hr = platform::reg::NotifyValue(
        HKEY_LOCAL_MACHINE, kSettingsKey, name,
        [take, word](HREGNOTIFY, const BYTE* data, UINT bytes) {
          if (auto v = word(data, bytes)) take(*v);
        },
        &n);
    if (hr != S_OK) {
      DebugPrint("WMOK4HopperThread: Open isHopperRunning registry failed. Last Err:%u\r\n", GetLastError());
      return;
    }
    notifications_.push_back(n);
  };
  // enabled_ is consulted only for starting: clearing FEnable later does not stop a presser that
  // is already running.
  watch(u"isHopperRunning", [this](uint32_t v) {
    if (v == 1 && !presser_started_ && enabled_ != 0) {
      DebugPrint("WMOK4HopperCallback: Got Hopper is running\r\n");
      SetEvent(start_presser_);
    }
  }, word);
  watch(u"MainTSlot", [this](uint32_t v) {
    if (v == 0) return;
    DebugPrint("WMOK4HopperCallback: Got Main Time Slot value:%u\r\n", v);
    main_slot_ms_ = v;
  }, word);
  watch(u"SecTSlot", [this](uint32_t v) {
    if (v == 0) return;
    DebugPrint("WMOK4HopperCallback: Got Second Time Slot value:%u\r\n", v);
    second_slot_ms_ = v;
  }, word);
  // Stores the count before signalling, so the presser finds the new value when it wakes.
  watch(u"CWMNum", [this](uint32_t v) {
    if (v == 0) return;
    DebugPrint("WMOK4HopperCallback: Got OK Number value:%u\r\n", v);
    presses_per_burst_ = v;
    SetEvent(settings_changed_);
  }, word);
  watch(u"FEnable", [this](uint32_t v) {
    DebugPrint("WMOK4HopperCallback: Got FEnable value:%u\r\n", v);
    enabled_ = v;
  }, word);

  // A stress test that set the value before the watch began counts too.
  if (platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"isHopperRunning", 0) == 1 &&
      enabled_ != 0) {
    SetEvent(start_presser_);
  }
  // Another holder of the named event can start the presser too, and enabled_ is not checked on
  // that path.
  if (!WaitFor(start_presser_, INFINITE)) return;
  presser_started_ = true;
  for (;;) {
    // With no presses per burst the presser sleeps until the setting changes.
    while (presses_per_burst_ == 0) {
      presser_waiting_ = true;
      // The loop tests the count again after waking, so a signal left over from an earlier change
      // does no harm.
      if (!WaitFor(settings_changed_, INFINITE)) return;
    }
    presser_waiting_ = false;
    // The long pause comes before the first burst as well. With the defaults, 30 minutes pass,
    // then 20 presses follow at 1 s intervals.
    if (WaitForSingleObject(stop_, main_slot_ms_) == WAIT_OBJECT_0) return;
    // Fixed for the whole burst; a changed count applies from the next one, while the gap between
    // presses is read anew each time.
    const uint32_t count = presses_per_burst_;
    for (uint32_t i = 0; i < count; ++i) {
      DebugPrint("WMOK4HopperThread: Send OK Button\r\n");
      if (keys_) {
        // F6 goes down and up while the Windows key is held, so the two arrive as a combination.
        keys_(kVkWindows, kKeySilent);
        keys_(kVkF6, kKeySilent);
        keys_(kVkF6, kKeySilent | kKeyUp);
        keys_(kVkWindows, kKeySilent | kKeyUp);
      }
      ++presses_;
      if (WaitForSingleObject(stop_, second_slot_ms_) == WAIT_OBJECT_0) return;
    }
  }
}

void SystemServices::GpioStatus() {
  DebugPrint("####### GPIO Status #######\r\n");
  const DriverGlobals& g = Globals();
  for (const GpioBank& bank : kGpioBanks) {
    // Both registers are read once per bank, so its lines describe a single moment.
    const uint32_t enable = board::Read32(bank.enable);
    const uint32_t input = board::Read32(bank.input);
    for (uint32_t gpio = bank.first; gpio <= bank.last; ++gpio) {
      const uint32_t config = Load(g.GpioConfigShadow[gpio]);
      const uint32_t bit = 1u << (gpio - bank.first);
      std::string state;
      // Bits 2 to 5 select an alternate function. Configuration 0x05 gives 1 there and 1 in the
      // low two bits, and prints as A(PD).
      if ((config >> 2) & 0xF) {
        state = std::string("A(") + Pull(config);
      } else if (!(enable & bit)) {
        state = std::string("I(") + Pull(config);
      } else {
        state = (input & bit) ? "O(HI)  " : "O(LO)  ";
      }
      DebugPrint("GPIO%03u  %sCFG: 0x%04X\r\n", gpio, state.c_str(), config);
    }
  }
}

// Prints the copies kept in the driver globals and does not read the CPLD.
void SystemServices::CpldStatus() {
  const DriverGlobals& g = Globals();
  DebugPrint("CPLD MISC1: 0x%X\r\n", Load(g.CpldShadow[0]));
  DebugPrint("CPLD MISC2: 0x%X\r\n", Load(g.CpldShadow[1]));
  DebugPrint("CPLD MISC3: 0x%X\r\n", Load(g.CpldShadow[2]));
  DebugPrint("CPLD GPO: 0x%X\r\n", Load(g.CpldShadow[3]));
  DebugPrint("CPLD INT4: 0x%X\r\n", Load(g.CpldShadow[7]));
  DebugPrint("###########################\r\n");
}

void SystemServices::SystemInfo() {
  DebugPrint("SystemInfoDumpThread\r\n");
  const DriverGlobals& g = Globals();
  bool first = true;
  uint32_t last_board = 0, last_stacks = 0;
  for (;;) {
    // Read again on each pass, so the board status can be switched on or off while the dumper
    // runs.
    const uint32_t flags = Load(g.DebugSwitches1);
    const uint32_t now = GetTickCount();
    if ((flags & kFlagBoardStatus) && (first || now - last_board >= kBoardStatusPeriodMs)) {
      last_board = now;
      GpioStatus();
      CpldStatus();
      DebugPrint("ClockEnabled: 0x%X\r\n", Load(g.AppClockState));
      DebugPrint("PMICClockEnabled: 0x%X\r\n", Load(g.DexVregOnMask));
    }
    if (first || now - last_stacks >= kStackDumpPeriodMs) {
      last_stacks = now;
      for (uint32_t slot = 0; slot < 3; ++slot) {
        const uint32_t id = Load(g.StackDumpThreads[slot]);
        if (id == 0) continue;
        DebugPrint(">>>[Callstack Info %u:%08X]<<<\r\n", slot, id);
        DumpCallStack(id);
      }
    }
    first = false;
    // The result is not needed, since event and timeout both lead to another pass. The event only
    // brings the checks forward: 3 s after a stack dump it prints no new one, because the 10 s
    // period still applies.
    WaitFor(dump_info_, kInfoWaitMs);
    if (Stopping()) return;
  }
}

}  // namespace bsp::ksr
