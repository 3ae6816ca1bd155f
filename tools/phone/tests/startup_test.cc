// The start-up events in their order, the shortcut format and the StartUp folder's run.
#include "tools/phone/startup.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <optional>

#include "hardware/board/kernel_io.h"
#include "platform/kernel/api_sets.h"
#include "platform/kernel/device.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/testing/testing.h"

namespace {

using platform::UniqueHandle;

bool IsSet(const char16_t* name) {
  UniqueHandle event(OpenEvent(EVENT_ALL_ACCESS, FALSE, name));
  return event.get() != nullptr && WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0;
}

// The state of the events and API sets after each step, as a service waiting on them finds it.
std::string Snapshot() {
  std::string out;
  out += IsSet(phone::kNLedReadyEvent) ? "nled set" : "nled unset";
  out += IsAPIReady(SH_GDI) && IsAPIReady(SH_WMGR) && IsAPIReady(SH_SHELL) ? ", shell API up" : ", shell API down";
  out += IsSet(phone::kShellReadyEvent) ? ", shell ready" : ", shell not ready";
  out += IsSet(phone::kAllAwakeEvent) ? ", awake" : ", not awake";
  return out;
}

TEST(StartUpEvents, ComeInTheirOrder) {
  platform::testing::TestDevice device;
  std::vector<std::string> seen;
  phone::StartUpEvents events;
  // Before the drivers: the LED driver's ready event exists (it opens it at its Init), unset.
  UniqueHandle nled(OpenEvent(EVENT_ALL_ACCESS, FALSE, phone::kNLedReadyEvent));
  ASSERT_NE(nled.get(), nullptr);
  seen.push_back(Snapshot());
  SetEvent(nled.get());  // what the driver does at its Init
  seen.push_back(Snapshot());
  events.ShellReady();
  seen.push_back(Snapshot());
  events.AllAwake();
  seen.push_back(Snapshot());
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "nled unset, shell API down, shell not ready, not awake",
                      "nled set, shell API down, shell not ready, not awake",
                      "nled set, shell API up, shell ready, not awake",
                      "nled set, shell API up, shell ready, awake",
                  }));
}

// What the board's drivers ask at boot: the cold-boot query through \\Windows\\BoardOal.dll.
uint32_t ColdBootQuery() {
  std::array<uint8_t, board::kColdBootQueryInputSize> in{};
  uint32_t cold = 7;
  DWORD returned = 0;
  EXPECT_TRUE(KernelIoControl(board::IOCTL_BOARD_QUERY_COLD_BOOT, in.data(), in.size(), &cold, sizeof cold, &returned));
  return cold;
}

TEST(StartUpFirstBoot, SetsTheColdBootTagOnceForADeviceFolder) {
  for (int folder = 0; folder < 2; ++folder) {  // each device folder boots cold once
    SCOPED_TRACE(folder);
    platform::testing::TestDevice device;
    EXPECT_EQ(ColdBootQuery(), 0u);
    EXPECT_TRUE(phone::MarkFirstBoot());
    EXPECT_EQ(ColdBootQuery(), 1u);
  }
  platform::testing::TestDevice device;
  EXPECT_EQ(ColdBootQuery(), 0u);
  EXPECT_TRUE(phone::MarkFirstBoot());
  EXPECT_EQ(ColdBootQuery(), 1u);
  // The flash volume's clear request, as the board's driver sends it once it has seen the boot.
  board::SetColdBootTag(false);
  EXPECT_FALSE(phone::MarkFirstBoot());
  EXPECT_EQ(ColdBootQuery(), 0u);
  // A boot that came before the clear keeps the tag for the drivers.
  board::SetColdBootTag(true);
  EXPECT_FALSE(phone::MarkFirstBoot());
  EXPECT_EQ(ColdBootQuery(), 1u);
}

TEST(StartUpShortcuts, Format) {
  struct Row {
    const char* text;
    const char16_t* target;  // null: not a shortcut
    const char16_t* arguments;
  };
  const Row rows[] = {
      {"23#\\Windows\\Bootlaunch.exe", u"\\Windows\\Bootlaunch.exe", u""},
      {"33#\"\\Windows\\Boot launch.exe\" -first\r\n", u"\\Windows\\Boot launch.exe", u"-first"},
      {"19#\\Windows\\a.exe  x y extra", u"\\Windows\\a.exe", u"x y"},
      {"99#\\Windows\\a.exe", nullptr, nullptr},
      {"#\\Windows\\a.exe", nullptr, nullptr},
      {"2x#ab", nullptr, nullptr},
      {"12345#a", nullptr, nullptr},
      {"15#\"\\Windows\\a.exe", nullptr, nullptr},
      {"0#", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const auto shortcut = phone::ParseShortcut(row.text);
    if (row.target == nullptr) {
      EXPECT_FALSE(shortcut.has_value());
      continue;
    }
    ASSERT_TRUE(shortcut.has_value());
    EXPECT_EQ(shortcut->target, row.target);
    EXPECT_EQ(shortcut->arguments, row.arguments);
  }
}

TEST(StartUpFolder, RunsEachEntryOnce) {
  platform::testing::TestDevice device;
  const auto folder = device.Folder() / "StartUp";
  std::filesystem::create_directories(folder);
  const std::string command = "\\Windows\\kernel_helper.exe set-event StartUpRan";
  std::ofstream(folder / "b helper.lnk") << command.size() << "#" << command << "\r\n";
  std::ofstream(folder / "a broken.lnk") << "not a shortcut";
  std::ofstream(folder / "c.exe") << "";
  std::ofstream(folder / "readme.txt") << "ignored";
  std::vector<std::string> skipped;
  const auto entries = phone::StartUpEntries(folder, &skipped);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].program, u"\\Windows\\kernel_helper.exe");
  EXPECT_EQ(entries[0].arguments, u"set-event StartUpRan");
  EXPECT_EQ(entries[1].program, u"\\Windows\\StartUp\\c.exe");
  EXPECT_EQ(skipped, (std::vector<std::string>{"a broken.lnk: not a shortcut"}));

  UniqueHandle ran(CreateEvent(nullptr, TRUE, FALSE, u"StartUpRan"));
  auto started = phone::RunStartUp({entries[0]});
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].image, "kernel_helper.exe");
  EXPECT_GT(started[0].pid, 0u);
  EXPECT_EQ(WaitForSingleObject(ran.get(), 20000), WAIT_OBJECT_0);
  // The launcher sees the program end with its exit code; one that ended is not ended again.
  ASSERT_EQ(WaitForSingleObject(started[0].process.get(), 20000), WAIT_OBJECT_0);
  EXPECT_EQ(phone::Ended(started[0]), std::optional<DWORD>(0));
  EXPECT_FALSE(phone::EndAtStop(started[0]));
  EXPECT_TRUE(phone::RunStartUp({{u"\\Windows\\no_such_program.exe", u""}}).empty());
}

// A StartUp program that waits (for the SIM, a sensor, a window) runs until the phone's stop ends it.
TEST(StartUpFolder, TheStopEndsAProgramStillRunning) {
  platform::testing::TestDevice device;
  UniqueHandle ready(CreateEvent(nullptr, TRUE, FALSE, u"StartUpWaiting"));
  auto started = phone::RunStartUp({{u"\\Windows\\kernel_helper.exe", u"hold-event StartUpHeld StartUpWaiting"}});
  ASSERT_EQ(started.size(), 1u);
  ASSERT_EQ(WaitForSingleObject(ready.get(), 20000), WAIT_OBJECT_0);
  EXPECT_EQ(phone::Ended(started[0]), std::nullopt);
  EXPECT_TRUE(phone::EndAtStop(started[0]));
  EXPECT_TRUE(phone::Ended(started[0]).has_value());
  EXPECT_FALSE(phone::EndAtStop(started[0]));
}

}  // namespace

// The device's StartUp folder is its own: filled from the build's on the first boot, and what a
// program deletes from it is gone for this device only.
TEST(StartUpFolder, TheDeviceHasItsOwnCopy) {
  platform::testing::TestDevice device;
  const auto build = device.Folder() / "build-startup";
  std::filesystem::create_directories(build / "sub");
  for (const std::string command : {"\\Windows\\Mailstart.exe RUN", "\\Windows\\Camsetup.exe"}) {
    const std::string name = command.substr(9, command.find('.') - 9) + ".lnk";
    std::ofstream(build / name) << command.size() << "#" << command;
  }
  std::ofstream(build / "sub" / "not.lnk") << "";
  std::vector<std::string> skipped;
  EXPECT_EQ(phone::CopyStartUpFolder(build, platform::Device::Current().StartUp(), &skipped), 2u);
  EXPECT_TRUE(skipped.empty());
  const auto own = platform::Device::Current().MapPath(u"\\Windows\\StartUp");
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(*own, device.Folder() / "StartUp");
  EXPECT_EQ((std::filesystem::status(*own).permissions() & std::filesystem::perms::all),
            std::filesystem::perms::owner_all);
  const auto entries = phone::StartUpEntries(*own, &skipped);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].program, u"\\Windows\\Camsetup.exe");
  EXPECT_EQ(entries[1].program, u"\\Windows\\Mailstart.exe");
  EXPECT_EQ(entries[1].arguments, u"RUN");
  EXPECT_FALSE(std::filesystem::exists(*own / "sub"));

  // A program deleting its shortcut: the CE path is the device's copy.
  const auto shortcut = platform::Device::Current().MapPath(u"\\windows\\startup\\mailstart.lnk");
  ASSERT_TRUE(shortcut.has_value());
  EXPECT_TRUE(std::filesystem::remove(*shortcut));
  EXPECT_FALSE(std::filesystem::exists(*own / "Mailstart.lnk"));
  EXPECT_TRUE(std::filesystem::exists(build / "Mailstart.lnk"));
}

TEST(StartUpFolder, NothingToCopyStillMakesTheFolder) {
  platform::testing::TestDevice device;
  std::vector<std::string> skipped;
  EXPECT_EQ(phone::CopyStartUpFolder(device.Folder() / "none", device.Folder() / "StartUp", &skipped), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(device.Folder() / "StartUp"));
  EXPECT_TRUE(skipped.empty());
}
