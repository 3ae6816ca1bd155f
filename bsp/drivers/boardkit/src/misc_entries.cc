// Boardkit's miscellaneous (MIS) and maker (ZYL) devices: the stream entry points and the work
// their Init starts. Both prefixes share one context; Init of the maker device "ZYL5:" only
// publishes the model name and keeps no device.
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "bsp/boardkit/misc.h"
#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "bsp/drivers/boardkit/src/ril_hook.h"
#include "hardware/board/flash_volume.h"
#include "hardware/board/interrupts.h"
#include "hardware/board/kernel_io.h"
#include "platform/devices/devices.h"
#include "platform/kernel/codepage.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_io.h"
#include "platform/registry/registry.h"

namespace {

using namespace bsp::misc;

#define MISC_TRACE(...) BSP_TRACE(0x20, ::bsp::kLevelAlways, (__VA_ARGS__))

constexpr DWORD_PTR kMiscContext = 0x3150;

// Starts unsignalled. If the name already exists, that event is opened as it is, and the manual
// argument has no effect on it.
HANDLE NamedEvent(const char16_t* name, bool manual) {
  return CreateEvent(nullptr, manual ? TRUE : FALSE, FALSE, name);
}

// The threads and events Init starts; the destructor stops the threads (the module may be
// unloaded after Deinit).
class MiscDriver {
 public:
  // Creates the events before any thread exists, since the threads use the handles without further
  // setup. Those in kept_ are not waited on here; holding them keeps the names alive for others as
  // long as the driver lives.
  MiscDriver() {
    for (const char16_t* name : {u"Screen Rotating", u"CableEvent", u"EPDetectEvent"}) {
      kept_.push_back(NamedEvent(name, false));
    }
    // Manual reset, so that one SetEvent releases all the threads and Stopped can test it without
    // using the signal up.
    stop_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    vbus_ = NamedEvent(u"ZYL_VBUS_CHANGE_EVENT", false);
    usbid_ = NamedEvent(u"ZYL_USBID_CHANGE_EVENT", false);
    save_rtc_ = NamedEvent(u"SaveRTCEvent", false);
    rtc_saved_ = NamedEvent(u"RTCSavedEvent", false);
    // Manual reset because two threads, VersionThread and ColdBootThread, wait for it; an
    // auto-reset event would let only one of them through.
    all_awake_ = NamedEvent(u"All_Awake", true);
  }
  // The order matters: the threads wait on these handles and use the members, so they are joined
  // before anything is closed. The join lasts as long as the slowest thread, for instance while a
  // start-up animation is still playing.
  ~MiscDriver() {
    SetEvent(stop_);
    for (auto& t : threads_) t.join();
    for (HANDLE h : kept_) CloseHandle(h);
    for (HANDLE h : {stop_, vbus_, usbid_, save_rtc_, rtc_saved_, all_awake_}) CloseHandle(h);
  }
  MiscDriver(const MiscDriver&) = delete;
  MiscDriver& operator=(const MiscDriver&) = delete;

  void Start() {
    SetEvent(vbus_);  // the cable's first pass runs at once
    threads_.emplace_back([this] { CableThread(); });
    threads_.emplace_back([this] { RtcThread(); });
    threads_.emplace_back([this] { VersionThread(); });
    threads_.emplace_back([this] { ColdBootThread(); });
    threads_.emplace_back([this] { InitObjectsThread(); });
    // sysintr is captured by value, because the loop variable is gone or changed by the time the
    // thread reads it.
    for (DWORD sysintr : {kVbusInterruptA, kVbusInterruptB}) {
      threads_.emplace_back([this, sysintr] { VbusThread(sysintr); });
    }
    threads_.emplace_back([this] { ril_hook_.Run(stop_); });
  }

 private:
  bool Stopped() const { return WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0; }

  static constexpr DWORD kVbusInterruptA = 57, kVbusInterruptB = 58;

  // A VBUS interrupt wakes the cable thread (its line event), then is acknowledged.
  void VbusThread(DWORD sysintr) {
    HANDLE interrupt = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    if (!InterruptInitialize(sysintr, interrupt, nullptr, 0)) {
      MISC_TRACE("VBUS interrupt %u: InterruptInitialize failed\r\n", static_cast<unsigned>(sysintr));
      CloseHandle(interrupt);
      return;
    }
    const HANDLE waits[] = {stop_, interrupt};
    // The stop event comes first in the array, so it wins when both are signalled. A failed wait
    // also ends the loop.
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
      SetEvent(vbus_);
      // The kernel holds back further interrupts of this number until this call, so leaving it out
      // would make the first interrupt the last.
      InterruptDone(sysintr);
    }
    // Disabled before the event is closed, because the kernel signals that handle for as long as
    // the interrupt is enabled.
    InterruptDisable(sysintr);
    CloseHandle(interrupt);
  }

  // Lends CableWatch::Run its waiting and its stop test. A change on either line looks the same to
  // it, as the state is read afresh after the lines go quiet.
  void CableThread() {
    const HANDLE lines[] = {stop_, vbus_, usbid_};
    cable_.Run(
        [&](DWORD timeout) {
          // A line event, not the stop event nor a time-out (which ends the quiet wait).
          const DWORD r = WaitForMultipleObjects(3, lines, FALSE, timeout);
          // Stopped is asked again to catch a stop set just after a line event had ended the wait.
          return (r == WAIT_OBJECT_0 + 1 || r == WAIT_OBJECT_0 + 2) && !Stopped();
        },
        [&] { return !Stopped(); });
  }

  void RtcThread() {
    const HANDLE waits[] = {stop_, save_rtc_};
    for (;;) {
      // Saves on request through SaveRTCEvent and otherwise every 300000 ms, five minutes, so a
      // sudden loss of power costs at most about that much of the clock.
      const DWORD r = WaitForMultipleObjects(2, waits, FALSE, 300000);
      if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) return;
      SaveRtc();
      // Set after each pass, timed ones included and whatever SaveRtc returned: it tells a
      // requester that the attempt is over, not that it succeeded.
      SetEvent(rtc_saved_);
    }
  }

  void VersionThread() {
    MISC_TRACE("+ZYLVersionSetRegThread\r\n");
    const HANDLE waits[] = {stop_, all_awake_};
    // Runs once, when the device is up. A stop before that leaves the registry untouched.
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
    static constexpr char16_t kKey[] = u"System\\Versions\\DeviceVersionInfo";
    struct Value {
      const char16_t* name;
      DWORD value;
      const char* failure;
    };
    static constexpr Value kValues[] = {
        {u"DeviceType", 257, "ZYLVersion: Set device type fail\r\n"},
        {u"FunctionCode", 3072, "ZYLVersion: Set function code fail\r\n"},
        {u"Method", 0, "ZYLVersion: Set method fail\r\n"},
        {u"Access", 0, "ZYLVersion: Set access fail\r\n"},
    };
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, 0, nullptr, &key, &disposition) !=
        ERROR_SUCCESS) {
      MISC_TRACE("ZYLVersion: Create registry fail\r\n");
    } else {
      bool all = true;
      // Each value is tried even after another has failed; success is traced only if all were set.
      for (const auto& v : kValues) {
        if (!bsp::RegSetDword(key, nullptr, v.name, v.value)) {
          MISC_TRACE("%s", v.failure);
          all = false;
        }
      }
      RegCloseKey(key);
      if (all) MISC_TRACE("ZYLVersion: Set registry success\r\n");
    }
    MISC_TRACE("-ZYLVersionSetRegThread\r\n");
  }

  // The start-up animation, first of the objects set up at boot (in kernel mode), then, once the
  // shell is up, the removal of the optional applications the block's ApSwitchFlags select.
  void InitObjectsThread() {
    SetKMode(TRUE);
    PlayStartupAnimation();
    HANDLE shell_ready = NamedEvent(u"SYSTEM/ShellAPIReady", true);
    const HANDLE waits[] = {stop_, shell_ready};
    // A handle that could not be created is treated like a failed wait, so both end in the trace
    // below.
    const DWORD r = shell_ready ? WaitForMultipleObjects(2, waits, FALSE, INFINITE) : WAIT_FAILED;
    // Closed before the result is examined, so that none of the returns below leaks the handle.
    if (shell_ready) CloseHandle(shell_ready);
    if (r == WAIT_OBJECT_0) return;
    if (r != WAIT_OBJECT_0 + 1) {
      MISC_TRACE("fnInitObjectsThread: Wait for System\\ShellReadyEvent failed\r\n");
      return;
    }
    // The maker's home-screen item is a setting of the build.
    char16_t today_item[64] = {};
    // 64 counts characters, the terminator included. On failure the item is made empty again, and
    // DoApSwitch then skips its entry for bit 0x80.
    if (!bsp::RegGetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\ApSwitch", u"TodayItem", today_item, 64)) {
      today_item[0] = 0;
    }
    // The flags are read here, after the shell is up, so changes made to them during the boot
    // still count.
    DoApSwitch(bsp::Load(bsp::Globals().ApSwitchFlags), today_item);
  }

  // Plays the animation the registry names through Bootreel.dll; every failure is traced and the
  // boot goes on.
  static void PlayStartupAnimation() {
    constexpr char16_t kKey[] = u"SOFTWARE\\ZYL\\StartupAnimation";
    DWORD enabled = 0, volume = 0;
    if (!bsp::RegGetDword(HKEY_LOCAL_MACHINE, kKey, u"Enabled", &enabled)) {
      MISC_TRACE("PlayStartupAnimation: can't get Enabled registry key\r\n");
      return;
    }
    if (enabled == 0) {
      MISC_TRACE("PlayStartupAnimation: not enabled\r\n");
      return;
    }
    char16_t gif[128] = {}, wav[128] = {};
    if (!bsp::RegGetString(HKEY_LOCAL_MACHINE, kKey, u"GIFFile", gif, 128)) {
      MISC_TRACE("PlayStartupAnimation: can't get GIFFile registry key\r\n");
      return;
    }
    if (!bsp::RegGetString(HKEY_LOCAL_MACHINE, kKey, u"WAVFile", wav, 128)) {
      MISC_TRACE("PlayStartupAnimation: can't get WAVFile registry key\r\n");
      return;
    }
    // The value is looked up under exactly this spelling; another one would not find it and no
    // animation would play.
    if (!bsp::RegGetDword(HKEY_LOCAL_MACHINE, kKey, u"Volumn", &volume)) {
      MISC_TRACE("PlayStartupAnimation: can't get Volumn registry key\r\n");
      return;
    }
    HMODULE module = LoadLibrary(u"Bootreel.dll");
    if (module == nullptr) {
      MISC_TRACE("PlayStartupAnimation: load Bootreel.dll failed, %u\r\n", static_cast<unsigned>(GetLastError()));
      return;
    }
    using DoStartupAnimationFn = BOOL (*)(LPCWSTR, LPCWSTR, DWORD);
    // The pointer is valid only while the module stays loaded, which is why FreeLibrary comes
    // after the call. That line is also reached when the function was not found.
    auto play = reinterpret_cast<DoStartupAnimationFn>(GetProcAddress(module, "DoStartupAnimation"));
    if (play == nullptr) {
      MISC_TRACE("PlayStartupAnimation: GetProcAddress of DoStartupAnimation failed, %d\r\n",
                 static_cast<int>(GetLastError()));
    } else if (!play(gif, wav, volume)) {
      MISC_TRACE("PlayStartupAnimation: DoStartupAnimation failed\r\n");
    }
    FreeLibrary(module);
  }

  // Clears the flash's cold-boot tag once the device is up, when the kernel reports a cold boot.
  void ColdBootThread() {
    MISC_TRACE("ClearColdBootThread+\r\n");
    // Remembers a cold-boot answer, so that the retries below do not ask the kernel again.
    bool cold = false;
    const HANDLE waits[] = {stop_, all_awake_};
    while (!Stopped()) {
      if (!cold) {
        uint8_t query[board::kColdBootQueryInputSize] = {};
        uint32_t answer = 0;
        DWORD returned = 0;
        if (!KernelIoControl(board::IOCTL_BOARD_QUERY_COLD_BOOT, query, sizeof query, &answer,
                             sizeof answer, &returned)) {
          MISC_TRACE("QUERY_FORMAT_PARTITION ERROR!!!\r\n");
          break;
        }
        if (answer == 0) {
          MISC_TRACE("Device is warm boot\r\n");
          break;
        }
        MISC_TRACE("Device is cold boot\r\n");
        cold = true;
      }
      // The event is manual reset, so as long as it stays signalled a retry passes straight
      // through here.
      const DWORD r = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      if (r == WAIT_OBJECT_0) break;
      if (r != WAIT_OBJECT_0 + 1) continue;
      // Opened anew for each try and with share mode 0, so nobody else can hold the volume open
      // meanwhile. Failing to open it ends the work, whereas a failed clear is tried again.
      HANDLE volume = CreateFile(u"\\Vol:", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
      if (volume == INVALID_HANDLE_VALUE) {
        MISC_TRACE("QUERY_FORMAT_PARTITION handle error!!!\r\n");
        break;
      }
      DWORD returned = 0;
      const BOOL cleared = DeviceIoControl(volume, board::IOCTL_VOL_CLEAR_COLD_BOOT_TAG, nullptr,
                                           0, nullptr, 0, &returned, nullptr);
      CloseHandle(volume);
      if (cleared) {
        MISC_TRACE("Clear Coldboot Tag Success\r\n");
        break;
      }
      MISC_TRACE("Clear Coldboot Tag Retry\r\n");
      // A pause of 100 ms between tries that a stop cuts short; the loop condition then ends the
      // thread.
      WaitForSingleObject(stop_, 100);
    }
    MISC_TRACE("ClearColdBootThread-\r\n");
  }

  std::vector<HANDLE> kept_;
  HANDLE stop_, vbus_, usbid_, save_rtc_, rtc_saved_, all_awake_;
  RilHook ril_hook_;  // its thread is one of threads_
  CableWatch cable_;
  // The lambdas hold this, so the threads must be joined before any member goes; the destructor's
  // body does so before member destruction begins.
  std::vector<std::thread> threads_;
};

// Guards g_misc_driver and g_users together. MIS_Init holds it throughout, so a second Init waits
// until the first has finished the boot work.
std::mutex g_misc_mutex;
std::unique_ptr<MiscDriver> g_misc_driver;
// Devices that hold the shared context: the driver stops with the last one's Deinit.
unsigned g_users = 0;

// The device's Name from its active key; empty when it cannot be read.
std::u16string DeviceName(LPCWSTR active_key) {
  HKEY key = nullptr;
  // A null key path is turned into an error code, so it takes the same traced way out as a key
  // that cannot be opened.
  const LONG opened = active_key ? RegOpenKeyEx(HKEY_LOCAL_MACHINE, active_key, 0, 0, &key)
                                 : ERROR_INVALID_PARAMETER;
  if (opened != ERROR_SUCCESS) {
    MISC_TRACE("OpenDeviceKey failed %u\r\n", static_cast<unsigned>(opened));
    return {};
  }
  char16_t name[9] = {};
  DWORD type = 0;
  // Offers 16 of the 18 bytes, so the last character stays 0 and the name is terminated even if
  // the stored value is not. With its own terminator a name may have 7 characters; "ZYL5:" takes
  // 12 bytes. A longer one fails the query and gives an empty name.
  DWORD bytes = sizeof name - sizeof(char16_t);
  const LONG r = RegQueryValueEx(key, u"Name", nullptr, &type, reinterpret_cast<BYTE*>(name), &bytes);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || type != REG_SZ) {
    MISC_TRACE("RegQueryValueEx('%s') failed %u\r\n", "Name", static_cast<unsigned>(r));
    return {};
  }
  return name;
}

// Takes the model name from a text file into the shared driver globals and the registry. Each
// failure returns before either is touched, so an older name stays in place.
void ReadModelName() {
  const auto path = platform::Device::Current().MapPath(u"\\Windows\\ModelName.txt");
  std::ifstream file;
  if (path) file.open(*path, std::ios::binary);
  if (!file) {
    MISC_TRACE("Retrieve Model Name from ModelName.txt file failed.\r\n");
    return;
  }
  char text[33] = {};
  file.read(text, 32);
  // A file shorter than 32 bytes sets the fail and end bits but not the bad bit, so it is
  // accepted. The array's 33rd byte is never read into and ends the text.
  if (file.bad()) {
    MISC_TRACE("ReadFile for ModelName.txt failed.\r\n");
    return;
  }
  char16_t wide[33] = {};
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 33) == 0) {
    MISC_TRACE("MultiByteToWideChar for ModelName.txt failed.\r\n");
    return;
  }
  if (wide[0] == 0) {
    MISC_TRACE("Get Model Name failed.\r\n");
    return;
  }
  MISC_TRACE("Model Name from ModelName.txt is %s\r\n", text);
  bsp::DriverGlobals& g = bsp::Globals();
  {
    bsp::IrqMask mask;
    // Fills all 32 places: at most 31 characters, then zeros, which also wipe the rest of a longer
    // earlier name. A name of exactly 32 characters loses its last one here, but not in the string
    // passed to the registry.
    for (size_t i = 0; i < 32; ++i) g.ModelName[i] = i < 31 ? wide[i] : 0;
  }
  bsp::RegSetStringExisting(HKEY_LOCAL_MACHINE, u"SYSTEM\\Platform", u"OEMString", wide,
                            64);
  MISC_TRACE("Model Name from global variable is %s\r\n", text);
}

// The object store is the device's folder.
uint64_t ObjectStoreBytes(uint64_t* free_bytes) {
  // The error_code form keeps a failure from throwing during Init; it is reported as 0 bytes of
  // both total and free space.
  std::error_code error;
  const auto space = std::filesystem::space(platform::Device::Current().Folder(), error);
  *free_bytes = error ? 0 : space.available;
  return error ? 0 : space.capacity;
}

void WriteCacheLimit() {
  uint64_t free_bytes = 0;
  const uint64_t store = ObjectStoreBytes(&free_bytes);
  MISC_TRACE("<Write_CacheLimit_Registry()> dwStoreSize %llx, dwFreeSize %llx\r\n",
             static_cast<unsigned long long>(store), static_cast<unsigned long long>(free_bytes));
  bsp::RegSetDword(HKEY_CURRENT_USER,
                   u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\5.0\\Cache\\Content",
                   u"CacheLimit", CacheLimitFor(store));
}

// The work done once before the driver's threads exist, in the thread that called Init. Failures
// do not stop it: some are traced, and none makes Init fail.
void BootWork() {
  for (const char16_t* name : {u"Common", u"Device"}) {
    bsp::RegSetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Drivers\\Boardkit", name, u"0.02.00");
  }
  bsp::RegSetDword(HKEY_LOCAL_MACHINE, u"Software\\ZYL", u"isHopperRunning", 0);
  MISC_TRACE("+DevMisc_Init\r\n");
  if (!bsp::RegSetDword(HKEY_CURRENT_USER, u"ControlPanel\\BackLight\\LockLevel", u"LockLevel", 0)) {
    MISC_TRACE("WARNING: Reset the lock-level registry fail!\r\n");
  }
  bsp::DriverGlobals& g = bsp::Globals();
  const uint32_t port = bsp::Load(g.DebugPortSelect);
  // Any one of these conditions skips the CPLD setup: port 4 is enough, whatever the other words
  // hold. With port 0, a boot flag of 0 and bit 0x100 clear, the setup runs.
  if (!(bsp::Load(g.BootFlagWord) == 0xAA || port == 4 || port == 10 || port == 0x44 ||
        (bsp::Load(g.DebugSwitches2) & 0x100) != 0)) {
    MISC_TRACE("Init VQX\r\n");
    bsp::CpldSetGroup1Mode(0);
    bsp::CpldGroup2Bit6(FALSE);
    bsp::CpldGroup2Bit7(FALSE);
  }
  MISC_TRACE("-DevMisc_Init\r\n");
  if (!bsp::RegSetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\CheckRTC", u"CheckRTCImplemented", 1)) {
    MISC_TRACE("Failed to set CheckRTCImplemented\r\n");
  }
  // Has to come before RtcThread starts: a save requested earlier would overwrite the stored time
  // with that of the clock that lost it.
  RestoreRtc();
  WriteCacheLimit();
}

}  // namespace

extern "C" {

// Returns 0 for failure, which the ZYL entry points rely on, and otherwise the one shared context.
DWORD_PTR MIS_Init(LPCWSTR active_key, LPCVOID) {
  MISC_TRACE("+MIS_Init\r\n");
  std::lock_guard lock(g_misc_mutex);
  // With the driver up, a further Init only adds a user; the boot work and the threads are not
  // started twice.
  if (g_misc_driver) {
    ++g_users;
    return kMiscContext;
  }
  const std::u16string name = DeviceName(active_key);
  // A name that cannot be read fails the Init before anything has been started, so there is
  // nothing to undo.
  if (name.empty()) return 0;
  if (name == u"ZYL5:") {
    ReadModelName();
    return 0;
  }
  BootWork();
  g_misc_driver = std::make_unique<MiscDriver>();
  g_misc_driver->Start();
  g_users = 1;
  MISC_TRACE("-MIS_Init, success\r\n");
  return kMiscContext;
}

BOOL MIS_Deinit(DWORD_PTR) {
  MISC_TRACE("+MISC_Deinit() \r\n");
  std::unique_ptr<MiscDriver> driver;
  {
    std::lock_guard lock(g_misc_mutex);
    // After two Inits the first Deinit takes the count from 2 to 1 and leaves the driver running;
    // the second takes it to 0 and moves the driver out. A surplus call finds 0 and changes
    // nothing.
    if (g_users > 0 && --g_users == 0) driver = std::move(g_misc_driver);
  }
  // Destroyed after the lock is released, because the destructor joins the threads and can take
  // long; other Init and Deinit calls need not wait for it.
  driver.reset();
  MISC_TRACE("-MISC_Deinit() \r\n");
  return TRUE;
}

// Handles carry no state of their own: each open gets the device's context back, so Close has
// nothing to release.
DWORD_PTR MIS_Open(DWORD_PTR context, DWORD, DWORD) { return context; }
BOOL MIS_Close(DWORD_PTR) { return TRUE; }
DWORD MIS_Read(DWORD_PTR, LPVOID, DWORD) { return 0; }
DWORD MIS_Write(DWORD_PTR, LPCVOID, DWORD) { return 0; }
DWORD MIS_Seek(DWORD_PTR, LONG, DWORD) { return 0; }
// Power changes leave the driver alone; its threads keep waiting on their events.
void MIS_PowerUp(DWORD_PTR) {
  MISC_TRACE("+MIS_PowerUP \r\n");
  MISC_TRACE("-MIS_PowerUP \r\n");
}
void MIS_PowerDown(DWORD_PTR) {
  MISC_TRACE("+MIS_PowerDown \r\n");
  MISC_TRACE("-MIS_PowerDown \r\n");
}

BOOL MIS_IOControl(DWORD_PTR, DWORD code, PBYTE in, DWORD in_length, PBYTE out, DWORD out_length,
                   PDWORD) {
  // MiscIoControl does not list this code and would refuse it, so it is accepted here.
  if (code == IOCTL_PSL_NOTIFY) return TRUE;
  return MiscIoControl(code, in, in_length, out, out_length);
}

// Takes the same path as MIS_Init, so whichever prefix is initialised first creates the driver and
// the other one joins it.
DWORD_PTR ZYL_Init(LPCWSTR active_key, LPCVOID param) {
  MISC_TRACE("+ZYL_Init\r\n");
  return MIS_Init(active_key, param);
}
// A context of 0 comes from an Init that took no share of the driver. Counting it down would take
// away another device's share and could stop the threads too early.
BOOL ZYL_Deinit(DWORD_PTR context) { return context ? MIS_Deinit(context) : TRUE; }
DWORD_PTR ZYL_Open(DWORD_PTR context, DWORD access, DWORD share) {
  return MIS_Open(context, access, share);
}
BOOL ZYL_Close(DWORD_PTR context) { return MIS_Close(context); }
DWORD ZYL_Read(DWORD_PTR context, LPVOID buffer, DWORD count) { return MIS_Read(context, buffer, count); }
DWORD ZYL_Write(DWORD_PTR context, LPCVOID buffer, DWORD count) {
  return MIS_Write(context, buffer, count);
}
DWORD ZYL_Seek(DWORD_PTR context, LONG distance, DWORD method) {
  return MIS_Seek(context, distance, method);
}
void ZYL_PowerUp(DWORD_PTR) {
  MISC_TRACE("+ZYL_PowerUP \r\n");
  MISC_TRACE("-ZYL_PowerUP \r\n");
}
void ZYL_PowerDown(DWORD_PTR) {
  MISC_TRACE("+ZYL_PowerDown \r\n");
  MISC_TRACE("-ZYL_PowerDown \r\n");
}
BOOL ZYL_IOControl(DWORD_PTR context, DWORD code, PBYTE in, DWORD in_length, PBYTE out,
                   DWORD out_length, PDWORD actual) {
  return MIS_IOControl(context, code, in, in_length, out, out_length, actual);
}

}  // extern "C"
