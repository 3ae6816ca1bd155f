// The miscellaneous and maker devices: MIS1: and ZYL5: loaded by an in-process device manager,
// and their pieces driven alone.
//
// Covered: the IOCTL table (results and last errors), a second Init answering the first context
// without writing the registry again, ZYL5: publishing the model name and keeping no device, the
// registry written at Init, the cache limit, the gateway number decoder, the SIM gateway search
// over crafted RIL results (no e-mail record, the number found in a later record, record length
// 0, short records, error results, ids of other commands), the cable watch's 200 ms quiet time,
// and the clock saved and restored across a restart of the device (its calendar fields checked
// against GNU date).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bsp/boardkit/misc.h"
#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "hardware/board/areas.h"
#include "hardware/board/flash_volume.h"
#include "hardware/board/interrupts.h"
#include "hardware/board/kernel_io.h"
#include "hardware/board/bus.h"
#include "hardware/board/memory_map.h"
#include "platform/devices/device_manager.h"
#include "platform/devices/devices.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

using namespace bsp::misc;

// A value that cannot be read comes back as the preset 0xDEADBEEF.
// ColdBootTagClearedOnceTheDeviceIsUp relies on that to tell "not written yet" from a real 0.
DWORD Dword(HKEY root, const char16_t* key, const char16_t* name) {
  DWORD value = 0xDEADBEEF;
  bsp::RegGetDword(root, key, name, &value);
  return value;
}

// "<missing>" keeps an absent value apart from one that is present but empty:
// SetSmspToRegistry(std::nullopt) must leave an empty string, while a deleted value must read as
// "<missing>".
std::u16string String(HKEY root, const char16_t* key, const char16_t* name) {
  char16_t text[64] = {};
  if (!bsp::RegGetString(root, key, name, text, 64)) return u"<missing>";
  return text;
}

// Each test starts with the drivers loaded from a freshly imported registry. A test that needs
// another starting state calls Unload, changes the registry, globals or clock, and calls Load
// again; the registry store stays open between the two, so what was written before the restart is
// still there after it.
class MiscDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Import();
    // Emptied before Load, so the model name that MakerDevicePublishesTheModelName finds here must
    // have been written while the drivers loaded.
    bsp::RegSetString(HKEY_LOCAL_MACHINE, u"SYSTEM\\Platform", u"OEMString", u"");
    Load();
  }
  void TearDown() override {
    Unload();
    platform::reg::CloseStore();
  }
  static void Import() {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(BOARDKIT_REG, &error), ERROR_SUCCESS) << error.message;
    // DEX1: has no modem here: only the devices under test.
    RegDeleteKey(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\DEX");
  }
  // The ASSERT at the end leaves this helper but not the test that called it; a caller that must
  // stop on failure wraps the call in ASSERT_NO_FATAL_FAILURE.
  void Load() {
    manager_ = std::make_unique<platform::devices::DeviceManager>();
    manager_->InstallInProcess();
    manager_->LoadAll();
    mis_ = CreateFile(u"MIS1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(mis_, INVALID_HANDLE_VALUE);
  }
  // The MIS1: handle is closed while the manager that serves it still exists. Resetting mis_ lets
  // TearDown call this again after a Load that failed to open the device, without closing a stale
  // handle.
  void Unload() {
    if (mis_ != INVALID_HANDLE_VALUE) CloseHandle(mis_);
    mis_ = INVALID_HANDLE_VALUE;
    manager_.reset();
  }

  // Declared first, so it is built before the manager and destroyed after it.
  platform::testing::TestDevice device_;
  std::unique_ptr<platform::devices::DeviceManager> manager_;
  HANDLE mis_ = INVALID_HANDLE_VALUE;
};

// Init's first thread plays the start-up animation that the registry names through
// Bootreel.dll, or traces why not.
TEST_F(MiscDeviceTest, InitPlaysTheStartupAnimation) {
  constexpr char16_t kKey[] = u"SOFTWARE\\ZYL\\StartupAnimation";
  struct Case {
    const char* name;
    std::function<void()> set;
    const char* line;
  };
  // The cases build on each other and must keep this order: the key is deleted, then Enabled
  // becomes 0, then 1 with GIFFile still absent, then GIFFile names a file that is not there, and
  // at last the shipped one. The last case also inherits Enabled, WAVFile and Volumn from those
  // before it.
  const Case cases[] = {
      {"no key", [&] { RegDeleteKey(HKEY_LOCAL_MACHINE, kKey); }, "PlayStartupAnimation: can't get Enabled registry key"},
      {"off", [&] { bsp::RegSetDword(HKEY_LOCAL_MACHINE, kKey, u"Enabled", 0); }, "PlayStartupAnimation: not enabled"},
      {"no GIF", [&] { bsp::RegSetDword(HKEY_LOCAL_MACHINE, kKey, u"Enabled", 1); },
       "PlayStartupAnimation: can't get GIFFile registry key"},
      {"a bad GIF",
       [&] {
         bsp::RegSetString(HKEY_LOCAL_MACHINE, kKey, u"GIFFile", u"\\Windows\\missing.gif");
         bsp::RegSetString(HKEY_LOCAL_MACHINE, kKey, u"WAVFile", u"\\Windows\\missing.wav");
         bsp::RegSetDword(HKEY_LOCAL_MACHINE, kKey, u"Volumn", 60);
       },
       "PlayStartupAnimation: DoStartupAnimation failed"},
      {"the shipped GIF",
       [&] { bsp::RegSetString(HKEY_LOCAL_MACHINE, kKey, u"GIFFile", u"\\Windows\\bootreel.gif"); },
       "[StartupAnimation]Finish DoStartupAnimation"},
  };
  for (const Case& c : cases) {
    // The capture is in place before Load, so the lines of the new Init are caught, and it is new
    // for each case, so a line from an earlier case cannot satisfy this one.
    platform::DebugCapture log;
    Unload();
    c.set();
    ASSERT_NO_FATAL_FAILURE(Load());
    bool seen = false;
    // The animation runs on a thread of its own, so Load may return before the line is traced;
    // this polls for about 10 seconds at most.
    for (int i = 0; i < 1000 && !seen; ++i) {
      seen = log.Contains(c.line);
      if (!seen) Sleep(10);
    }
    EXPECT_TRUE(seen) << c.name;
  }
}

TEST_F(MiscDeviceTest, IoctlTable) {
  struct Row {
    const char* legend;
    DWORD code;
    // A length of 0 makes the call below pass a null pointer for that buffer.
    DWORD in_length;
    DWORD out_length;
    BOOL ok;
    // Compared only with the last error of a failed call; a successful call counts as 0 whatever
    // the last error is.
    DWORD error;
  } rows[] = {
      {"set debug control", IOCTL_MISC_SET_DEBUG_MESSAGE_CONTROL, 4, 0, TRUE, 0},
      {"get debug control", IOCTL_MISC_GET_DEBUG_MESSAGE_CONTROL, 0, 12, TRUE, 0},
      {"get debug control into 8 bytes", IOCTL_MISC_GET_DEBUG_MESSAGE_CONTROL, 0, 8, FALSE,
       ERROR_INVALID_PARAMETER},
      {"get statistics", IOCTL_GET_WLAN_STATICS, 0, 100, TRUE, 0},
      {"get statistics into 99 bytes", IOCTL_GET_WLAN_STATICS, 0, 99, FALSE, ERROR_INVALID_PARAMETER},
      {"set statistics", IOCTL_SET_WLAN_STATICS, 100, 0, TRUE, 0},
      {"set statistics of 101 bytes", IOCTL_SET_WLAN_STATICS, 101, 0, FALSE, ERROR_INVALID_PARAMETER},
      {"get site list", IOCTL_GET_WLAN_SITE_LIST, 0, 2692, TRUE, 0},
      {"set site list", IOCTL_SET_WLAN_SITE_LIST, 2692, 0, TRUE, 0},
      {"set site list of 2691 bytes", IOCTL_SET_WLAN_SITE_LIST, 2691, 0, FALSE,
       ERROR_INVALID_PARAMETER},
      {"unknown code", 0xBC00000C, 0, 0, FALSE, ERROR_NOT_SUPPORTED},
  };
  // Different fills for the two buffers show whether an output byte was written by the driver,
  // copied from the input or left alone.
  std::vector<BYTE> in(4096, 0x11), out(4096, 0x22);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.legend);
    std::fill(out.begin(), out.end(), 0x22);
    // Cleared so that an error left by an earlier row cannot pass for the result of this one.
    SetLastError(0);
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(mis_, row.code, row.in_length ? in.data() : nullptr,
                                    row.in_length, row.out_length ? out.data() : nullptr,
                                    row.out_length, &returned, nullptr);
    EXPECT_EQ(ok, row.ok);
    EXPECT_EQ(ok ? 0u : GetLastError(), row.error);
    if (ok && row.code == IOCTL_MISC_GET_DEBUG_MESSAGE_CONTROL) {
      // The first four bytes still hold the 0x22 fill, so the driver leaves them untouched,
      // although the first row has just sent four bytes of 0x11. The other eight are written as
      // zeros.
      const std::vector<BYTE> expected{0x22, 0x22, 0x22, 0x22, 0, 0, 0, 0, 0, 0, 0, 0};
      EXPECT_EQ(std::vector<BYTE>(out.begin(), out.begin() + 12), expected);
    }
  }
}

TEST_F(MiscDeviceTest, InitWritesItsRegistryOnce) {
  EXPECT_EQ(String(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Drivers\\Boardkit", u"Common"), u"0.02.00");
  EXPECT_EQ(String(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Drivers\\Boardkit", u"Device"), u"0.02.00");
  EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, u"Software\\ZYL", u"isHopperRunning"), 0u);
  EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\CheckRTC", u"CheckRTCImplemented"), 1u);
  EXPECT_EQ(Dword(HKEY_CURRENT_USER, u"ControlPanel\\BackLight\\LockLevel", u"LockLevel"), 0u);
  // This also fails when the value is absent, since Dword then gives 0xDEADBEEF, far above 5120.
  EXPECT_LE(Dword(HKEY_CURRENT_USER,
                  u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\5.0\\Cache\\Content",
                  u"CacheLimit"),
            5120u);
  // A second MIS device: the same context, nothing written again.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Drivers\\Boardkit", 0, 0, &key), ERROR_SUCCESS);
  // The deleted value serves as a marker: if the second Init wrote the registry again, Common
  // would be back when it is read below.
  RegDeleteValue(key, u"Common");
  RegCloseKey(key);
  bsp::RegSetString(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\MIS2", u"Dll", u"Boardkit.dll");
  bsp::RegSetString(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\MIS2", u"Prefix", u"MIS");
  bsp::RegSetDword(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\MIS2", u"Index", 2);
  HANDLE second = ActivateDeviceEx(u"Drivers\\BuiltIn\\MIS2", nullptr, 0, nullptr);
  ASSERT_NE(second, nullptr);
  // Opening MIS2: shows that the second device really came up, so the missing Common below is not
  // just the effect of an Init that did not run.
  HANDLE mis2 = CreateFile(u"MIS2:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(mis2, INVALID_HANDLE_VALUE);
  if (mis2 != INVALID_HANDLE_VALUE) CloseHandle(mis2);
  EXPECT_EQ(String(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Drivers\\Boardkit", u"Common"), u"<missing>");
  DeactivateDevice(second);
}

TEST_F(MiscDeviceTest, MakerDevicePublishesTheModelName) {
  // Loading the device does its work, but no device stays behind under the name, so the open must
  // fail even though the model name below has been published.
  EXPECT_EQ(CreateFile(u"ZYL5:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  const bsp::DriverGlobals& g = bsp::Globals();
  const std::u16string model(reinterpret_cast<const char16_t*>(g.ModelName));
  EXPECT_EQ(model, u"PW7500");  // \Windows\ModelName.txt
  EXPECT_EQ(String(HKEY_LOCAL_MACHINE, u"SYSTEM\\Platform", u"OEMString"), u"PW7500");
}

TEST_F(MiscDeviceTest, ClockSavedAndRestoredAcrossARestart) {
  // Both events are named and auto-reset: this one asks the driver to save, the other reports that
  // it has. CreateEvent opens an event that already exists under the name, so it does not matter
  // which side creates it first.
  HANDLE save = CreateEvent(nullptr, FALSE, FALSE, u"SaveRTCEvent");
  HANDLE saved = CreateEvent(nullptr, FALSE, FALSE, u"RTCSavedEvent");
  SYSTEMTIME before{};
  // Taken before the save is requested, so it is a lower bound for the saved time.
  GetSystemTime(&before);
  SetEvent(save);
  ASSERT_EQ(WaitForSingleObject(saved, 10000), WAIT_OBJECT_0);
  constexpr char16_t kKey[] = u"SOFTWARE\\ZYL\\CheckRTC";
  EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, kKey, u"CheckRTCSignature"), kRtcSignature);
  // The saved fields are a calendar date of the moment: GNU date turns them back into seconds
  // and gives their day of the week.
  FILETIME ft{};
  SystemTimeToFileTime(&before, &ft);
  // A FILETIME counts 100 ns units from 1601. Dividing by 10000000 gives seconds, and 11644473600
  // is the number of seconds from 1601 to 1970, so the result is Unix time as GNU date prints it.
  // The high half is widened to 64 bits before the shift, which would not fit in a DWORD.
  const long long seconds =
      ((static_cast<int64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) / 10000000) - 11644473600;
  auto field = [&](const char16_t* name) { return Dword(HKEY_LOCAL_MACHINE, kKey, name); };
  char command[128];
  // The doubled percent signs leave "+%s %w" for date: Unix seconds, then the day of the week with
  // Sunday as 0, the numbering SYSTEMTIME uses too. The -u matters because GetSystemTime gives
  // UTC.
  std::snprintf(command, sizeof command, "date -u -d '%04u-%02u-%02u %02u:%02u:%02u' '+%%s %%w'",
                field(u"RTCYear"), field(u"RTCMonth"), field(u"RTCDay"), field(u"RTCHour"),
                field(u"RTCMinute"), field(u"RTCSecond"));
  FILE* pipe = popen(command, "r");
  ASSERT_NE(pipe, nullptr);
  long long saved_at = 0;
  unsigned dow = 9;
  ASSERT_EQ(std::fscanf(pipe, "%lld %u", &saved_at, &dow), 2);
  pclose(pipe);
  // The window allows one second of rounding below and a minute of delay above, so a slow host
  // does not fail the test.
  EXPECT_GE(saved_at, seconds - 1);
  EXPECT_LE(saved_at, seconds + 60);
  EXPECT_EQ(field(u"RTCDayOfWeek"), dow);
  EXPECT_LT(field(u"RTCMilliseconds"), 1000u);

  // Restart with the clock lost: it comes back at the saved time.
  Unload();
  // The third field of SYSTEMTIME is the day of the week and the fourth the day of the month: this
  // is Friday, 1 January 1999, 00:00 UTC.
  SYSTEMTIME lost{1999, 1, 5, 1, 0, 0, 0, 0};
  ASSERT_TRUE(SetSystemTime(&lost));
  // Set between Unload and Load, because it is the start of the device that must find the clock
  // marked as lost.
  bsp::Store(bsp::Globals().RtcLostFlag, 1u);
  Load();
  SYSTEMTIME after{};
  GetSystemTime(&after);
  FILETIME after_ft{};
  SystemTimeToFileTime(&after, &after_ft);
  const long long restored =
      ((static_cast<int64_t>(after_ft.dwHighDateTime) << 32 | after_ft.dwLowDateTime) / 10000000) -
      11644473600;
  // The clock resumes from the saved time, not from the real time, so the bound is saved_at plus
  // whatever the restart took.
  EXPECT_GE(restored, saved_at);
  EXPECT_LE(restored, saved_at + 60);
  // Without a saved time nothing changes.
  Unload();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kKey, 0, 0, &key), ERROR_SUCCESS);
  // Only the signature is removed; RTCYear and the other saved fields remain in the registry, and
  // the clock must still not be set from them.
  RegDeleteValue(key, u"CheckRTCSignature");
  RegCloseKey(key);
  ASSERT_TRUE(SetSystemTime(&lost));
  Load();
  GetSystemTime(&after);
  // Only the year is compared, since the clock has run on since it was set.
  EXPECT_EQ(after.wYear, 1999);
  CloseHandle(save);
  CloseHandle(saved);
}

TEST_F(MiscDeviceTest, ColdBootTagClearedOnceTheDeviceIsUp) {
  // The version thread and the tag's clearing wait for All_Awake.
  HANDLE awake = CreateEvent(nullptr, TRUE, FALSE, u"All_Awake");
  // Nothing sets this event, so waiting on it for 10 ms is simply a pause between two polls.
  HANDLE tick = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  // Polls for about 5 seconds and then evaluates the condition once more for the result. The
  // condition is called many times, so it must have no side effects.
  auto eventually = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) WaitForSingleObject(tick, 10);
    return done();
  };
  // SetUp has already loaded the device without the tag. The volume and the tag must both be in
  // place before the next Load, whose cold-boot thread looks for them.
  Unload();
  board::RegisterFlashVolume();
  board::SetColdBootTag(true);
  Load();
  EXPECT_TRUE(board::ColdBootTag());
  constexpr char16_t kVersions[] = u"System\\Versions\\DeviceVersionInfo";
  EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, kVersions, u"DeviceType"), 0xDEADBEEFu);
  SetEvent(awake);
  EXPECT_TRUE(eventually([] { return !board::ColdBootTag(); }));
  // An absent Access reads as 0xDEADBEEF, so 0 means that it has been written. The three checks
  // after this do not wait: they rely on Access being written after DeviceType, FunctionCode and
  // Method.
  EXPECT_TRUE(eventually([&] { return Dword(HKEY_LOCAL_MACHINE, kVersions, u"Access") == 0; }));
  EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, kVersions, u"DeviceType"), 257u);
  EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, kVersions, u"FunctionCode"), 3072u);
  EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, kVersions, u"Method"), 0u);

  // The flash volume itself.
  HANDLE volume = CreateFile(u"\\Vol:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(volume, INVALID_HANDLE_VALUE);
  DWORD returned = 0;
  // The driver's thread has cleared the tag by now, so it is set again to show that the IOCTL
  // clears it by itself.
  board::SetColdBootTag(true);
  EXPECT_TRUE(DeviceIoControl(volume, board::IOCTL_VOL_CLEAR_COLD_BOOT_TAG, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_FALSE(board::ColdBootTag());
  SetLastError(0);
  // A control code the volume does not serve must fail with ERROR_NOT_SUPPORTED; the last error
  // was zeroed first so that the code is known to come from this call.
  EXPECT_FALSE(DeviceIoControl(volume, 0x71FC0, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  CloseHandle(volume);
  CloseHandle(tick);
  CloseHandle(awake);
}

// Once "SYSTEM/ShellAPIReady" is set, Init's objects thread removes the entries that the block's
// ApSwitchFlags select (registry keys here; a selected link that is not there is traced) and
// leaves the others.
TEST_F(MiscDeviceTest, ApSwitchOnceTheShellIsUp) {
  // Exists unset before the driver is loaded again, so the objects thread has to wait for the
  // SetEvent below.
  HANDLE shell = CreateEvent(nullptr, TRUE, FALSE, u"SYSTEM/ShellAPIReady");
  Unload();
  const char16_t* selected[] = {u"Services\\Proactord", u"Software\\ZYL\\Panelhost",
                                u"SOFTWARE\\Microsoft\\Today\\Items\\Home"};
  // Writing a value creates the key; the value itself does not matter, only whether the key is
  // there afterwards.
  for (const char16_t* key : selected) bsp::RegSetDword(HKEY_LOCAL_MACHINE, key, u"Dll", 1);
  bsp::RegSetDword(HKEY_LOCAL_MACHINE, u"Services\\WirelessService", u"Dll", 1);  // bit 0x20 not set
  bsp::RegSetDword(HKEY_CLASSES_ROOT, u"CLSID\\{2C51FDE9-39A0-4df7-8C59-9A41EE060497}\\InProcServer32", u"x", 1);
  // TodayItem holds the last part of the third selected key, Today\Items\Home.
  bsp::RegSetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\ApSwitch", u"TodayItem", u"Home");
  // The bits add up to 0xDD, which leaves 0x02 and 0x20 clear; WirelessService above stands for
  // the entries that must stay. They are stored while the device is unloaded, so the next Init
  // finds them.
  bsp::Store(bsp::Globals().ApSwitchFlags, 0x01u | 0x04u | 0x08u | 0x10u | 0x40u | 0x80u);
  platform::DebugCapture log;
  Load();
  auto exists = [](HKEY root, const char16_t* key) {
    HKEY h = nullptr;
    if (RegOpenKeyEx(root, key, 0, 0, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
  };
  EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, selected[0]));  // the shell is not up yet
  SetEvent(shell);
  // The removals run on the driver's thread, so the test waits for the trace "-DoApSwitch" before
  // it looks. The leading dash keeps the "DoApSwitch: can not delete" lines from matching too
  // early.
  for (int i = 0; i < 1000 && !log.Contains("-DoApSwitch"); ++i) Sleep(10);
  ASSERT_TRUE(log.Contains("-DoApSwitch"));
  for (const char16_t* key : selected) EXPECT_FALSE(exists(HKEY_LOCAL_MACHINE, key)) << platform::ToUtf8(key);
  EXPECT_FALSE(exists(HKEY_CLASSES_ROOT, u"CLSID\\{2C51FDE9-39A0-4df7-8C59-9A41EE060497}\\InProcServer32"));
  // Only the InProcServer32 subkey goes; its parent CLSID key must stay.
  EXPECT_TRUE(exists(HKEY_CLASSES_ROOT, u"CLSID\\{2C51FDE9-39A0-4df7-8C59-9A41EE060497}"));
  EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, u"Services\\WirelessService"));
  // The test created neither this link nor the USSD key, so both removals must fail, be traced and
  // not stop the rest.
  EXPECT_TRUE(log.Contains("DoApSwitch: can not delete link: \\Windows\\Start Menu\\Programs\\Linkpanel.lnk"));
  EXPECT_TRUE(log.Contains("DoApSwitch: can not delete reg: Services\\USSD"));
  // Cleared so that a later load does not remove entries because of this test.
  bsp::Store(bsp::Globals().ApSwitchFlags, 0u);
  CloseHandle(shell);
}

// The VBUS interrupts 57 and 58 wake the cable thread, which reads the new cable state.
TEST_F(MiscDeviceTest, VbusInterruptsWakeTheCableWatch) {
  HANDLE tick = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  auto eventually = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) WaitForSingleObject(tick, 10);
    return done();
  };
  struct Raise {
    DWORD sysintr;
    bool present;
  };
  // The order matters: the pass with 57 leaves CableTypeOneFlag at 1, so the 0 awaited after 58 is
  // a real change and not the starting value.
  for (const Raise& raise : {Raise{57, true}, Raise{58, false}}) {
    const DWORD sysintr = raise.sysintr;
    const bool present = raise.present;
    SCOPED_TRACE(sysintr);
    // The cable state is stored before the interrupt is raised, because the woken thread reads it.
    // With a cable present and GPIO 28 low the watch reports type one.
    board::StoreAreaWord(board::kModemPageAddress + board::kModemCablePresent, present ? 1 : 0);
    board::SetGpioInput(28, false);
    // Read before the interrupt is raised, so a higher count afterwards shows that this interrupt
    // was handled.
    const uint64_t acknowledged = board::InterruptDoneCount(sysintr);
    // The VBUS thread ties its interrupt when it starts: raised once it is tied.
    ASSERT_TRUE(eventually([&] { return SetInterruptEvent(sysintr) == TRUE; }));
    EXPECT_TRUE(eventually([&] { return board::InterruptDoneCount(sysintr) > acknowledged; }));
    const uint32_t want = present ? 1u : 0u;
    // Polled separately from the acknowledgement, because the watch publishes a state only after
    // its 200 ms of quiet.
    EXPECT_TRUE(eventually([&] { return bsp::Load(bsp::Globals().CableTypeOneFlag) == want; }));
  }
  CloseHandle(tick);
}

TEST(MiscTest, CacheLimit) {
  // The results fit a third of the free bytes, in KB, with a ceiling of 5120: 30 MB would give
  // 10240 and is cut, 9 MB gives 3072, and 3071 bytes, one short of 3 KB, give 0.
  EXPECT_EQ(CacheLimitFor(30ull << 20), 5120u);
  EXPECT_EQ(CacheLimitFor(9ull << 20), 3072u);
  EXPECT_EQ(CacheLimitFor(3071), 0u);
}

TEST(MiscTest, GatewayAddress) {
  struct Row {
    std::vector<uint8_t> address;
    size_t size;
    bool ok;
    const char* number;
  } rows[] = {
      {{0x91, 0x21, 0xF3}, 30, true, "+123"},
      {{0x81, 0x21, 0x43}, 30, true, "1234"},
      {{0x91, 0xBA, 0x10}, 30, true, "+*#01"},
      {{0x91, 0x21, 0x43}, 4, true, "+12"},      // cut at size - 1 characters
      {{0x81, 0x21, 0xD3}, 30, false, ""},       // 0xD is no digit
      {{0x91}, 30, true, "+"},
      {{}, 30, false, ""},
  };
  for (const auto& row : rows) {
    char out[64];
    // Filled with 'x' so that the comparison below passes only if the decoder writes the
    // terminator itself, also when it fails and must leave an empty string.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(ParseSmsGatewayAddr(out, row.size, row.address.data(), row.address.size()), row.ok);
    EXPECT_STREQ(out, row.number);
  }
}

// ---- the gateway search over crafted RIL results ----------------------------------------------

std::vector<BYTE> Result(uint32_t sw1, const std::vector<uint8_t>& response) {
  // The layout is four 32-bit words, namely the total size, 0xF, the status word and 0, followed
  // by the response bytes. A response of 15 bytes thus gives 31 bytes with 31 in the first word.
  std::vector<BYTE> data(16 + response.size());
  const uint32_t header[4] = {static_cast<uint32_t>(data.size()), 0xF, sw1, 0};
  std::memcpy(data.data(), header, 16);
  if (!response.empty()) std::memcpy(data.data() + 16, response.data(), response.size());
  return data;
}

std::vector<uint8_t> GetResponse(uint16_t file_size, uint8_t record_length) {
  std::vector<uint8_t> r(15, 0);
  // The file size is big-endian in bytes 2 and 3, and the record length is in byte 14, the last of
  // the 15. A size of 120 is stored as 0x00 0x78, and with a length of 40 it means three records.
  r[2] = static_cast<uint8_t>(file_size >> 8);
  r[3] = static_cast<uint8_t>(file_size);
  r[14] = record_length;
  return r;
}

// An SMSP record of 40 bytes (12 of alpha identifier): TP-DA at 27 bytes from the end.
std::vector<uint8_t> SmspRecord(uint8_t pid, std::vector<uint8_t> address) {
  std::vector<uint8_t> r(40, 0xFF);
  // Offset 13 is 40 - 27. The address starts with its length byte, so {3, 0x91, 0x21, 0xF3} is
  // three bytes that decode to "+123"; what is not set here stays 0xFF.
  std::copy(address.begin(), address.end(), r.begin() + 13);
  r[40 - 3] = pid;
  return r;
}

// The first word is the size in bytes, and the 8 in the last word is what makes this the ready
// state: the same block with a 4 there must not start the search.
const std::vector<BYTE> kSmsReady = [] {
  std::vector<BYTE> n(20, 0);
  const uint32_t words[5] = {20, 4, 1, 1, 8};
  std::memcpy(n.data(), words, 20);
  return n;
}();

// Records what the search sends and reports, and lets a test play the part of the RIL. The
// callbacks capture this, so an instance must not be copied or moved.
struct Search {
  std::vector<SimCommand> sent;
  // The outer optional tells whether the search has reported at all, the inner one whether it
  // found a number: an engaged outer with an empty inner means "ended, none found".
  std::optional<std::optional<std::string>> result;
  // Commands get the ids 101, 102 and so on. Answer uses the latest one, so it replies to the last
  // command sent.
  HRESULT next_id = 100;
  SmspSearch search{true,
                    [this](const SimCommand& c) {
                      sent.push_back(c);
                      return ++next_id;
                    },
                    [this](std::optional<std::string> n) { result = std::move(n); }};
  void Ready() { search.OnNotify(kRilNotifyRadioEquipmentStateChanged, kSmsReady.data(), 20); }
  void Answer(const std::vector<BYTE>& data, DWORD code = 1) {
    search.OnResult(code, next_id, data.data(), static_cast<DWORD>(data.size()));
  }
};

TEST(SmspSearchTest, NumberInTheSecondRecord) {
  Search s;
  s.Ready();
  ASSERT_EQ(s.sent.size(), 1u);
  EXPECT_EQ(s.sent[0].command, kSimGetResponse);
  EXPECT_EQ(s.sent[0].file, kFileSmsp);
  // Fifteen bytes are just enough to reach the record length in byte 14.
  EXPECT_EQ(s.sent[0].p3, 15u);
  s.Answer(Result(0x90, GetResponse(120, 40)));  // three records
  ASSERT_EQ(s.sent.size(), 2u);
  EXPECT_EQ(s.sent[1].command, kSimReadRecord);
  // Records are numbered from 1, and p3 asks for the record length that the response has just
  // given.
  EXPECT_EQ(s.sent[1].p1, 1u);
  EXPECT_EQ(s.sent[1].p2, 4u);
  EXPECT_EQ(s.sent[1].p3, 40u);
  // This record holds a valid address but not the protocol identifier 0x32, so it is passed over
  // and the next one is read.
  s.Answer(Result(0x90, SmspRecord(0x00, {3, 0x91, 0x21, 0xF3})));
  ASSERT_EQ(s.sent.size(), 3u);
  EXPECT_EQ(s.sent[2].p1, 2u);
  s.Answer(Result(0x90, SmspRecord(0x32, {3, 0x91, 0x21, 0xF3})));
  ASSERT_TRUE(s.result.has_value());
  EXPECT_EQ(*s.result, std::optional<std::string>("+123"));
  EXPECT_EQ(s.sent.size(), 3u);  // no third record read
  s.Ready();
  EXPECT_EQ(s.sent.size(), 3u);  // the search has ended
}

TEST(SmspSearchTest, EndsWithoutANumber) {
  struct Case {
    const char* legend;
    std::vector<BYTE> get_response;
    std::vector<std::vector<BYTE>> records;
    // False means that the search reports nothing: without a usable file description it does not
    // end, whereas records that yield no number do end it.
    bool ends;
  } cases[] = {
      {"no e-mail record", Result(0x90, GetResponse(80, 40)),
       {Result(0x90, SmspRecord(0x00, {3, 0x91, 0x21, 0xF3})),
        Result(0x90, SmspRecord(0x31, {3, 0x91, 0x21, 0xF3}))}, true},
      {"record length 0", Result(0x90, GetResponse(80, 0)), {}, true},
      {"file smaller than a record", Result(0x9F, GetResponse(20, 40)), {}, true},
      {"records shorter than their fields", Result(0x91, GetResponse(40, 20)),
       {Result(0x90, std::vector<uint8_t>(20, 0x32)), Result(0x90, {}) }, true},
      {"e-mail record without an address", Result(0x90, GetResponse(40, 40)),
       {Result(0x90, SmspRecord(0x32, {0xFF}))}, true},
      {"e-mail record with a bad digit", Result(0x90, GetResponse(40, 40)),
       {Result(0x90, SmspRecord(0x32, {3, 0x91, 0xC1, 0xF3}))}, true},
      {"a failed record read", Result(0x90, GetResponse(40, 40)), {Result(0x6A, {})}, true},
      {"bad status word", Result(0x6A, GetResponse(80, 40)), {}, false},
      {"response of 14 bytes", Result(0x90, std::vector<uint8_t>(14, 1)), {}, false},
      {"no response bytes", Result(0x90, {}), {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    Search s;
    s.Ready();
    s.Answer(c.get_response);
    for (const auto& record : c.records) {
      // Checked before each record, so a search that gives up before its last record fails here.
      ASSERT_FALSE(s.result.has_value());
      s.Answer(record);
    }
    EXPECT_EQ(s.result.has_value(), c.ends);
    if (s.result) {
      EXPECT_FALSE(s.result->has_value());
    }
  }
}

TEST(SmspSearchTest, OnlyItsOwnResultsAndTheReadyState) {
  Search s;
  const std::vector<BYTE> not_ready = [] {
    std::vector<BYTE> n(20, 0);
    const uint32_t words[5] = {20, 4, 1, 1, 4};
    std::memcpy(n.data(), words, 20);
    return n;
  }();
  // Three near misses: the wrong state word, a block one byte short, and another notification code
  // with a valid block. None may send a command.
  s.search.OnNotify(kRilNotifyRadioEquipmentStateChanged, not_ready.data(), 20);
  s.search.OnNotify(kRilNotifyRadioEquipmentStateChanged, kSmsReady.data(), 19);
  s.search.OnNotify(0x800002, kSmsReady.data(), 20);
  EXPECT_TRUE(s.sent.empty());
  s.Ready();
  const auto answer = Result(0x90, GetResponse(40, 40));
  // The id 7 is not that of the pending command, 101, so the answer is ignored although its
  // content is valid.
  s.search.OnResult(1, 7, answer.data(), static_cast<DWORD>(answer.size()));  // another command
  EXPECT_EQ(s.sent.size(), 1u);
  s.Answer(answer, 0x80004005);  // an error result: the search waits for the next ready state
  EXPECT_FALSE(s.result.has_value());
  // After the error the search starts again from the beginning, which makes the second command
  // sent.
  s.Ready();
  EXPECT_EQ(s.sent.size(), 2u);

  // A disabled search has no callback for a result, so it must not report one, and being disabled
  // does not count as having ended.
  SmspSearch disabled(false, [](const SimCommand&) { return HRESULT{1}; }, nullptr);
  disabled.OnNotify(kRilNotifyRadioEquipmentStateChanged, kSmsReady.data(), 20);
  EXPECT_FALSE(disabled.ended());
}

TEST(SmspRegistryTest, NumberOrNone) {
  platform::testing::TestDevice device;
  constexpr char16_t kKey[] = u"System\\Inbox\\Settings";
  SetSmspToRegistry(std::string("+123"));
  EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, kKey, u"AllowSMStoSMTPAddress"), 1u);
  EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, kKey, u"AllowSMStoSMTPConcatenation"), 1u);
  EXPECT_EQ(String(HKEY_LOCAL_MACHINE, kKey, u"SMStoSMTPShortCode"), u"+123");
  // Called after a number was stored, so it must overwrite the old entry. The short code becomes
  // an empty string and is not deleted, or String would give "<missing>".
  SetSmspToRegistry(std::nullopt);
  EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, kKey, u"AllowSMStoSMTPAddress"), 0u);
  EXPECT_EQ(String(HKEY_LOCAL_MACHINE, kKey, u"SMStoSMTPShortCode"), u"");
  platform::reg::CloseStore();
}

// ---- the cable watch over scripted waits ------------------------------------------------------

TEST(CableWatchTest, QuietTimeAndStates) {
  platform::testing::TestDevice device;
  auto cable = [](bool present, bool line_high) {
    board::StoreAreaWord(board::kModemPageAddress + board::kModemCablePresent, present ? 1 : 0);
    board::SetGpioInput(28, line_high);
  };
  // Each step: what the line does before the wait answers, the time-out the watch asks for, and
  // whether an event came.
  struct Step {
    int present;  // -1: unchanged
    bool high;
    DWORD timeout;
    bool event;
  };
  // The watch waits without limit while idle and 200 ms after an event; another event within that
  // time starts the 200 ms again, and a time-out ends it and publishes the state. In the first
  // three steps the cable comes and goes before any quiet time, so what is published is "no
  // cable".
  const std::vector<Step> steps = {
      {1, true, INFINITE, true},  // cable in ...
      {0, false, 200, true},      // ... and out within 200 ms
      {-1, false, 200, false},    // quiet: still no cable, no change
      {1, false, INFINITE, true}, // type-one cable
      {-1, false, 200, false},
      {-1, true, INFINITE, true}, // the type line goes high: type two
      {-1, true, 200, false},
      {0, false, INFINITE, true}, // out
      {-1, false, 200, false},
  };
  std::vector<std::pair<uint32_t, uint32_t>> flags;  // after every quiet period
  CableWatch watch;
  size_t next = 0;
  watch.Run(
      [&](DWORD timeout) {
        EXPECT_LT(next, steps.size());
        // After the increment, next is the number of the current step counted from 1, which is
        // what the failure message prints.
        const Step& step = steps[next++];
        EXPECT_EQ(timeout, step.timeout) << next;
        // An unlimited wait after the first step means that a quiet period has just ended, so the
        // flags now hold its result. That happens at steps 4, 6 and 8, which gives the three pairs
        // compared below. They are read before this step changes the line.
        if (timeout == INFINITE && next > 1) {
          flags.emplace_back(bsp::Load(bsp::Globals().CableTypeOneFlag),
                             bsp::Load(bsp::Globals().CableTypeTwoFlag));
        }
        if (step.present >= 0) cable(step.present != 0, step.high);
        if (step.present < 0) board::SetGpioInput(28, step.high);
        return step.event;
      },
      [&] { return next < steps.size(); });
  EXPECT_EQ(next, steps.size());
  // The glitch gave nothing; then type one, type two, none.
  EXPECT_EQ(flags, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 0}, {0, 1}}));
  EXPECT_EQ(watch.changes(), 2u);  // the last change is published after the script's end
}

}  // namespace
