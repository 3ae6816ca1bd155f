// Cardkeeper's single instance: the mutex, the running window brought forward by class or by the
// recorded handle, and the handle record.
#include "radio/apps/cardkeeper/single_instance.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace cardkeeper {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = kWindowClass;
    ASSERT_NE(RegisterClass(&wc), 0);
    WNDCLASS other{};
    other.lpfnWndProc = DefWindowProc;
    other.lpszClassName = u"Other";
    ASSERT_NE(RegisterClass(&other), 0);
  }
  void TearDown() override {
    UnregisterClass(kWindowClass, nullptr);
    UnregisterClass(u"Other", nullptr);
  }

  // A second start: the mutex is held by another thread, as by another process.
  bool SecondStart() {
    platform::UniqueHandle mutex;
    return ClaimInstance(mutex, u"Cardkeeper");
  }

  platform::testing::TestDevice phone_;
};

TEST_F(SingleInstanceTest, FirstStartHoldsTheMutexAndALaterOneBringsItsWindowForward) {
  platform::UniqueHandle mutex;
  ASSERT_TRUE(ClaimInstance(mutex, u"Cardkeeper"));
  ASSERT_TRUE(mutex);
  HWND top = CreateWindow(kWindowClass, u"Cardkeeper", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  HWND other = CreateWindow(u"Other", u"Other", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(SetForegroundWindow(other));
  bool second = true;
  std::thread([&] { second = SecondStart(); }).join();
  EXPECT_FALSE(second);
  EXPECT_EQ(GetForegroundWindow(), top);
  DestroyWindow(other);
  DestroyWindow(top);
}

// This window system's handles carry the process id in their high 32 bits, so none fits
// CARDKEEPER_HW: nothing is recorded, and a second start without the running window of the class
// ends without bringing anything forward, also when the value holds a stale handle.
TEST_F(SingleInstanceTest, WithoutItsWindowASecondStartEndsAlone) {
  platform::UniqueHandle mutex;
  ASSERT_TRUE(ClaimInstance(mutex, u"Cardkeeper"));
  HWND other = CreateWindow(u"Other", u"Other", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(RecordTopWindow(other));
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kOemStateKey, 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
  DWORD stale = 0x1234;
  ASSERT_EQ(RegSetValueEx(key, kTopWindowValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&stale), 4), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_TRUE(SetForegroundWindow(other));
  bool second = true;
  std::thread([&] { second = SecondStart(); }).join();
  EXPECT_FALSE(second);
  EXPECT_EQ(GetForegroundWindow(), other);
  DestroyWindow(other);
}

TEST_F(SingleInstanceTest, AWindowOfTheClassAndTitleEndsTheStartWithoutTheMutex) {
  HWND top = CreateWindow(kWindowClass, u"Cardkeeper", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  platform::UniqueHandle mutex;
  EXPECT_FALSE(ClaimInstance(mutex, u"Cardkeeper"));
  EXPECT_FALSE(mutex);
  EXPECT_EQ(GetForegroundWindow(), top);
  DestroyWindow(top);
}

TEST_F(SingleInstanceTest, HandlesThatFitAreRecorded) {
  EXPECT_FALSE(RecordTopWindow(reinterpret_cast<HWND>(uintptr_t{1} << 40)));
  ASSERT_TRUE(RecordTopWindow(reinterpret_cast<HWND>(uintptr_t{0x00ABCDEF})));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kOemStateKey, 0, 0, &key), ERROR_SUCCESS);
  DWORD value = 0, bytes = 4, type = 0;
  ASSERT_EQ(RegQueryValueEx(key, kTopWindowValue, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &bytes),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 0x00ABCDEFu);
}

}  // namespace
}  // namespace cardkeeper
