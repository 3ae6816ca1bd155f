// Host services of the kernel: exports by ordinal, API sets across processes and the table of
// KernelIoControl handlers with the board's own codes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "hardware/board/kernel_io.h"
#include "platform/kernel/api_sets.h"
#include "platform/kernel/exports.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_io.h"
#include "platform/ossvcs/ossvcs.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

using platform::UniqueHandle;

TEST(Ordinals, DeclaredOrdinalsResolveOthersFail) {
  platform::testing::TestDevice device;
  HMODULE module = LoadLibrary(u"kernel_test_module.dll");
  ASSERT_NE(module, nullptr);
  // MAKEINTRESOURCEA packs the ordinal into the name pointer itself, so no string is read. The
  // wide variant is used for 144 below to cover both entry points.
  auto answer = reinterpret_cast<int (*)()>(GetProcAddress(module, MAKEINTRESOURCEA(1)));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  auto twice = reinterpret_cast<int (*)(int)>(GetProcAddressW(module, MAKEINTRESOURCEW(144)));
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice(21), 42);
  // The name and ordinal 144 must lead to the same address, not merely to functions that behave
  // alike.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "KernelTestDouble")),
            reinterpret_cast<void*>(twice));

  struct Case {
    WORD ordinal;
    DWORD error;
  };
  const Case cases[] = {
      {2, ERROR_PROC_NOT_FOUND},       // not declared
      {7, ERROR_PROC_NOT_FOUND},       // declared, symbol missing
      {0xFFFF, ERROR_PROC_NOT_FOUND},  // the highest ordinal
      {0, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    // Cleared for each row, so the code left by the row before cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(c.ordinal)), nullptr) << c.ordinal;
    EXPECT_EQ(GetLastError(), c.error) << c.ordinal;
  }
  // A module without an ordinal table: every ordinal is missing.
  HMODULE plain = LoadLibrary(u"com_test_server.dll");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(GetProcAddress(plain, MAKEINTRESOURCEA(1)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(plain));
  // This must come after the lookups above: once the module is released, its old handle is refused
  // as invalid instead of reporting a missing ordinal.
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(1)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The callback is a plain function pointer and cannot capture the event, so it goes through this
// global. It is set before the subscription, since a change may be reported from then on.
HANDLE g_watched = nullptr;  // set when the watched value changes with the user data 77

void OnWatchedValue(HREGNOTIFY, DWORD user_data, const PBYTE data, const UINT bytes) {
  // The event is set only if the user data came through unchanged and the value arrived as one
  // DWORD; a callback with anything else leaves the wait below to time out.
  if (user_data == 77 && data != nullptr && bytes == sizeof(DWORD)) SetEvent(g_watched);
}

TEST(Ordinals, TheOsServicesLibraryByOrdinal) {
  platform::testing::TestDevice device;
  HMODULE module = LoadLibrary(u"ossvcs.dll");
  ASSERT_NE(module, nullptr);
  namespace os = platform::ossvcs;
  auto check = reinterpret_cast<os::ApiEntryCheckFn>(GetProcAddress(module, MAKEINTRESOURCEA(os::kApiEntryCheckOrdinal)));
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check("RADIOLINK", "IOControl", 2), 0);
  // A null or empty name gives a negative result, where a well-formed check gives 0.
  EXPECT_LT(check(nullptr, "IOControl", 2), 0);
  EXPECT_LT(check("RADIOLINK", "", 2), 0);

  // The registry watch of the SIM toolkit's test hook: subscribe, see a change, close.
  auto subscribe = reinterpret_cast<os::RegistryNotifyCallbackFn>(
      GetProcAddress(module, MAKEINTRESOURCEA(os::kRegistryNotifyCallbackOrdinal)));
  auto close = reinterpret_cast<os::RegistryCloseNotificationFn>(
      GetProcAddress(module, MAKEINTRESOURCEA(os::kRegistryCloseNotificationOrdinal)));
  ASSERT_NE(subscribe, nullptr);
  ASSERT_NE(close, nullptr);
  // An auto-reset event that starts unsignalled, so only the callback can end the wait.
  platform::UniqueHandle changed(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  g_watched = changed.get();
  HREGNOTIFY watch = nullptr;
  ASSERT_EQ(subscribe(HKEY_CURRENT_USER, u"ControlPanel\\ZYLSTK", u"Test_ResetPhone", OnWatchedValue, 77, nullptr,
                      &watch),
            S_OK);
  ASSERT_EQ(platform::reg::WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\ZYLSTK", u"Test_ResetPhone", 1), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(changed.get(), 20000), WAIT_OBJECT_0);
  // The watch is closed before the library is unloaded and before the event goes out of scope, so
  // that no callback outlives what it uses.
  EXPECT_EQ(close(watch), S_OK);
  EXPECT_EQ(subscribe(HKEY_CURRENT_USER, u"ControlPanel", u"x", nullptr, 0, nullptr, &watch), E_INVALIDARG);
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(345)), nullptr);
  FreeLibrary(module);
  // The store is closed while `device` is still alive; the device is destroyed only when the test
  // returns.
  platform::reg::CloseStore();
}

// The shell state words (68) and the radio state (269) are the device's, kept in its registry.
TEST(Ordinals, TheOsServicesStateWordsAndRadioState) {
  platform::testing::TestDevice device;
  HMODULE module = LoadLibrary(u"ossvcs.dll");
  ASSERT_NE(module, nullptr);
  namespace os = platform::ossvcs;
  auto set_state = reinterpret_cast<os::SetStateFn>(GetProcAddress(module, MAKEINTRESOURCEA(os::kSetStateOrdinal)));
  auto radio_state = reinterpret_cast<os::RadioStateFn>(GetProcAddress(module, MAKEINTRESOURCEA(os::kRadioStateOrdinal)));
  ASSERT_NE(set_state, nullptr);
  ASSERT_NE(radio_state, nullptr);

  // A state's value name is its number as eight hexadecimal digits, leading zeros included;
  // 0x12345678 further down is stored as "12345678".
  const std::u16string word = os::StateValueName(os::kStateDataCall);
  EXPECT_EQ(word, u"00060013");
  // 0xDEAD is returned when the value is missing. It matches none of the expected results, so a
  // lost value cannot pass for a stored one.
  auto read = [&] { return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, os::kStateKey, word, 0xDEAD); };
  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, os::kStateKey, word, 0x20001), ERROR_SUCCESS);
  struct Step {
    DWORD value, mask, expected;
  };
  const Step steps[] = {
      {0x1000, 0x1000, 0x21001},  // the data call is up: only the masked bit changes
      {0x1000, 0x1000, 0x21001},  // again: no change
      {0xEFFF, 0x1000, 0x20001},  // down: the other bits of the value are not in the mask
      {0xFFFF, 0x000F, 0x2000F},
  };
  // Each step expects (old & ~mask) | (value & mask). From 0x20001, setting bit 0x1000 gives
  // 0x21001; the value 0xEFFF lacks that bit, so it is cleared again and the rest of 0xEFFF is
  // ignored; the mask 0x000F then fills only the low four bits, giving 0x2000F.
  for (const auto& s : steps) {
    EXPECT_TRUE(set_state(os::kStateDataCall, 0, s.value, s.mask));
    EXPECT_EQ(read(), s.expected) << std::hex << s.value << "/" << s.mask;
  }
  // A mask of 0 selects nothing: the call is refused and the stored word stays as it was.
  EXPECT_FALSE(set_state(os::kStateDataCall, 0, 0, 0));
  EXPECT_EQ(read(), 0x2000Fu);
  // This state has no value yet, so it is created. Bit 0 of the value lies outside the mask and is
  // not stored.
  EXPECT_TRUE(set_state(0x12345678, 0, 0x80000001, 0x80000000));
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, os::kStateKey, u"12345678", 0), 0x80000000u);

  // The radio is on until a change is applied; the query follows the change.
  EXPECT_FALSE(radio_state(nullptr));
  // 7 is neither on nor off, so reading 1 proves the query wrote it.
  DWORD state = 7;
  ASSERT_TRUE(radio_state(&state));
  EXPECT_EQ(state, 1u);
  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\OEM\\OSSVCS", u"PhoneRadioDelay", 0),
            ERROR_SUCCESS);
  auto get = reinterpret_cast<os::GetWirelessDevicesFn>(GetProcAddress(module, "GetWirelessDevices"));
  auto change = reinterpret_cast<os::ChangeRadioStateFn>(GetProcAddress(module, "ChangeRadioState"));
  auto free_list = reinterpret_cast<os::FreeDeviceListFn>(GetProcAddress(module, "FreeDeviceList"));
  ASSERT_TRUE(get && change && free_list);
  // The list is allocated by the library and must go back through its own FreeDeviceList, after
  // the change that reads it and before the library is unloaded.
  os::WirelessDevice* list = nullptr;
  ASSERT_EQ(get(&list, 0), 0u);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(change(list, 0, os::kSaveAfterChange), 0u);
  free_list(list);
  // The change may be applied after ChangeRadioState has returned, so the state is polled for up
  // to 2000 rounds of 10 ms, about 20 seconds.
  for (int i = 0; i < 2000 && radio_state(&state) && state != 0; ++i) Sleep(10);
  EXPECT_EQ(state, 0u);
  // The fallback 9 tells a missing value from a stored 0.
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"Software\\OEM\\OSSVCS", u"PhoneRadioState", 9), 0u);
  FreeLibrary(module);
  platform::reg::CloseStore();
}

TEST(ApiSets, ReadyWhileTheProvidingProcessHoldsThem) {
  platform::testing::TestDevice device;
  EXPECT_TRUE(IsAPIReady(SH_WIN32));
  EXPECT_FALSE(IsAPIReady(SH_SHELL));
  SetLastError(0);
  // NUM_API_SETS is one past the highest set number, the first value out of range.
  EXPECT_FALSE(IsAPIReady(NUM_API_SETS));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(platform::SetApiReady(NUM_API_SETS, true));

  // This process provides one set.
  ASSERT_TRUE(platform::SetApiReady(SH_GDI, true));
  ASSERT_TRUE(platform::SetApiReady(SH_GDI, true));  // twice is once
  EXPECT_TRUE(IsAPIReady(SH_GDI));
  // Readiness is not counted: one release undoes both calls above.
  ASSERT_TRUE(platform::SetApiReady(SH_GDI, false));
  EXPECT_FALSE(IsAPIReady(SH_GDI));

  // Another process provides the shell's set; it goes with that process.
  UniqueHandle started(CreateEvent(nullptr, TRUE, FALSE, u"ApiSetHelperReady"));
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcess(u"\\Windows\\api_set_helper.exe", u"ready 21 ApiSetHelperReady", nullptr,
                            nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
  CloseHandle(info.hThread);
  UniqueHandle process(info.hProcess);
  // Waiting on the process as well makes a helper that dies early fail at once: it would give
  // WAIT_OBJECT_0 + 1 rather than use up the 20 seconds.
  HANDLE waits[] = {started.get(), process.get()};
  ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 20000), WAIT_OBJECT_0);
  EXPECT_TRUE(IsAPIReady(SH_SHELL));
  EXPECT_FALSE(IsAPIReady(SH_WMGR));
  ASSERT_TRUE(TerminateProcess(process.get(), 1));
  ASSERT_EQ(WaitForSingleObject(process.get(), 20000), WAIT_OBJECT_0);
  // The dead process's handles are closed by the next kernel call that notices it.
  for (int i = 0; i < 200 && IsAPIReady(SH_SHELL); ++i) Sleep(10);
  EXPECT_FALSE(IsAPIReady(SH_SHELL));
}

BOOL Echo(DWORD, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size, LPDWORD returned) {
  // Copies no more than the smaller buffer holds. With a size of 0 the memcpy is skipped, because
  // the buffers may then be null, as in the last call of the test below.
  const DWORD n = std::min(in_size, out_size);
  if (n != 0) std::memcpy(out, in, n);
  *returned = n;
  return TRUE;
}

TEST(KernelIo, ProcessHandlersThenTheBoardTable) {
  platform::testing::TestDevice device;
  constexpr DWORD kEcho = 0x0101FFF0;
  char out[8] = {};
  // 99 shows that the failed call resets the count to 0 instead of leaving it alone.
  DWORD returned = 99;
  EXPECT_FALSE(KernelIoControl(kEcho, const_cast<char*>("abc"), 3, out, sizeof out, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(returned, 0u);

  platform::SetKernelIoHandler(kEcho, Echo);
  ASSERT_TRUE(KernelIoControl(kEcho, const_cast<char*>("abc"), 3, out, sizeof out, &returned));
  EXPECT_EQ(returned, 3u);
  EXPECT_EQ(std::string(out, 3), "abc");
  // A null handler removes the entry, and the code is unsupported again. Handlers belong to the
  // process, so one left behind would reach later tests.
  platform::SetKernelIoHandler(kEcho, nullptr);
  EXPECT_FALSE(KernelIoControl(kEcho, const_cast<char*>("abc"), 3, out, sizeof out, &returned));

  // The board's cold-boot query, through \Windows\BoardOal.dll.
  std::array<uint8_t, board::kColdBootQueryInputSize> in{};
  uint32_t cold = 7;
  board::SetColdBootTag(true);
  ASSERT_TRUE(KernelIoControl(board::IOCTL_BOARD_QUERY_COLD_BOOT, in.data(), in.size(), &cold,
                              sizeof cold, &returned));
  EXPECT_EQ(cold, 1u);
  EXPECT_EQ(returned, 4u);
  board::SetColdBootTag(false);
  ASSERT_TRUE(KernelIoControl(board::IOCTL_BOARD_QUERY_COLD_BOOT, in.data(), in.size(), &cold,
                              sizeof cold, &returned));
  EXPECT_EQ(cold, 0u);

  struct Bad {
    void* in;
    DWORD in_size;
    void* out;
    DWORD out_size;
    DWORD error;
  };
  // Each row breaks one condition: an input one byte below or above 552, a null input, a null
  // output, or an output smaller than the 4-byte answer.
  const Bad bad[] = {
      {in.data(), 551, &cold, 4, ERROR_INVALID_PARAMETER},
      {in.data(), 553, &cold, 4, ERROR_INVALID_PARAMETER},
      {nullptr, 552, &cold, 4, ERROR_INVALID_PARAMETER},
      {in.data(), 552, nullptr, 4, ERROR_INVALID_PARAMETER},
      {in.data(), 552, &cold, 3, ERROR_INSUFFICIENT_BUFFER},
  };
  for (const auto& b : bad) {
    // Both are reset for each row: a refused call must leave the output untouched but still set
    // the count to 0.
    cold = 7;
    returned = 99;
    EXPECT_FALSE(KernelIoControl(board::IOCTL_BOARD_QUERY_COLD_BOOT, b.in, b.in_size, b.out,
                                 b.out_size, &returned));
    EXPECT_EQ(GetLastError(), b.error);
    EXPECT_EQ(cold, 7u);
    EXPECT_EQ(returned, 0u);
  }
  // A process handler takes a code over from the board.
  platform::SetKernelIoHandler(board::IOCTL_BOARD_QUERY_COLD_BOOT, Echo);
  // The board refuses a null input, as the table above shows, so success here can only come from
  // Echo.
  EXPECT_TRUE(KernelIoControl(board::IOCTL_BOARD_QUERY_COLD_BOOT, nullptr, 0, nullptr, 0, &returned));
  platform::SetKernelIoHandler(board::IOCTL_BOARD_QUERY_COLD_BOOT, nullptr);
}

// The clock shim's time bases: a code with two record forms, a row for each.
TEST(KernelIo, TheBoardKeepsTheTimeBasesOfEitherForm) {
  platform::testing::TestDevice device;
  EXPECT_FALSE(board::TimeBases().base_set);
  // The layout is the record the board reads: two 4-byte words and an 8-byte timestamp make 16
  // bytes without padding, against 8 for Offset. The first word names the form and must agree with
  // the size.
  struct Base {
    uint32_t form, tick;
    uint64_t timestamp;
  };
  struct Offset {
    uint32_t form, offset;
  };
  Base base{0, 32768, 0x0000123456789ABCull};
  ASSERT_TRUE(KernelIoControl(board::IOCTL_BOARD_SET_TIME_BASES, &base, sizeof base, nullptr, 0, nullptr));
  Offset offset{1, 0xFFFFFF00u};
  ASSERT_TRUE(KernelIoControl(board::IOCTL_BOARD_SET_TIME_BASES, &offset, sizeof offset, nullptr, 0, nullptr));
  board::KernelTimeBases t = board::TimeBases();
  EXPECT_TRUE(t.base_set);
  EXPECT_EQ(t.base_tick, 32768u);
  EXPECT_EQ(t.base_timestamp, 0x0000123456789ABCull);
  EXPECT_TRUE(t.offset_set);
  EXPECT_EQ(t.tick_offset, 0xFFFFFF00u);
  // One change is counted for each accepted record, and setting the offset has not disturbed the
  // base.
  EXPECT_EQ(t.changes, 2u);

  // A record whose first word names the other form, a size of neither, a null record: refused,
  // nothing kept.
  Base wrong_base{1, 1, 1};
  Offset wrong_offset{0, 5};
  uint8_t twelve[12] = {};
  struct Bad {
    void* in;
    DWORD size;
  };
  const Bad bad[] = {{&wrong_base, sizeof wrong_base}, {&wrong_offset, sizeof wrong_offset}, {twelve, 12},
                     {nullptr, 16}, {nullptr, 0}};
  for (const auto& b : bad) {
    SetLastError(0);
    EXPECT_FALSE(KernelIoControl(board::IOCTL_BOARD_SET_TIME_BASES, b.in, b.size, nullptr, 0, nullptr)) << b.size;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << b.size;
  }
  // Read again because `t` holds the earlier values; the count still being 2 shows that no refused
  // record was counted.
  t = board::TimeBases();
  EXPECT_EQ(t.base_tick, 32768u);
  EXPECT_EQ(t.tick_offset, 0xFFFFFF00u);
  EXPECT_EQ(t.changes, 2u);
}

}  // namespace
