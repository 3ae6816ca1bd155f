// The stream entry points of Radiolink that need no modem, and the virtual data port, which
// never opens because the modem port never enters data mode.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/kernel/debug.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

extern "C" {
uintptr_t RIL_Init(const char16_t*, const void*);
int32_t RIL_Deinit(uintptr_t);
uintptr_t RIL_Open(uintptr_t, uint32_t, uint32_t);
int32_t RIL_Close(uintptr_t);
uint32_t RIL_Read(uintptr_t, void*, uint32_t);
uint32_t RIL_Write(uintptr_t, const void*, uint32_t);
uint32_t RIL_Seek(uintptr_t, int32_t, uint32_t);
int32_t RIL_IOControl(uintptr_t, uint32_t, uint8_t*, uint32_t, uint8_t*, uint32_t, uint32_t*);
uintptr_t COM_Init(const char16_t*, const void*);
int32_t COM_Deinit(uintptr_t);
uintptr_t COM_Open(uintptr_t, uint32_t, uint32_t);
int32_t COM_Close(uintptr_t);
int32_t COM_IOControl(uintptr_t, uint32_t, uint8_t*, uint32_t, uint8_t*, uint32_t, uint32_t*);
}

TEST(Radiolink, StreamEntryPointsWithoutADevice) {
  EXPECT_EQ(RIL_Seek(0, 5, 0), 0xFFFFFFFFu);
  EXPECT_EQ(RIL_Read(0, nullptr, 10), 0u);
  EXPECT_EQ(RIL_Write(0, nullptr, 10), 0u);
  EXPECT_EQ(RIL_Open(0, 0, 0), 0u);
  EXPECT_EQ(RIL_Close(0), 0);
  EXPECT_EQ(RIL_Deinit(0), 0);
  uint32_t actual = 7;
  EXPECT_EQ(RIL_IOControl(0, 0x03000014, nullptr, 0, nullptr, 0, &actual), 0);
  EXPECT_EQ(actual, 7u);
}

// The modem port's name has one source, the registry: a device without "ComPort" gets no driver
// (and no guessed port), and the debug output says why.
TEST(Radiolink, DoesNotStartWithoutTheModemPortInTheRegistry) {
  platform::testing::TestDevice device;
  platform::DebugCapture debug;
  EXPECT_EQ(RIL_Init(nullptr, nullptr), 0u);
  EXPECT_TRUE(debug.Contains("Radiolink: no modem port: \"ComPort\" under Software\\Microsoft\\RIL is not set"));
  EXPECT_FALSE(debug.Contains("cannot open the modem port"));
  platform::reg::CloseStore();
}

TEST(Radiolink, VirtualDataPortNeverOpensOutsideDataMode) {
  uintptr_t device = COM_Init(nullptr, nullptr);
  ASSERT_NE(device, 0u);
  EXPECT_EQ(COM_Open(device, 0, 0), 0u);
  EXPECT_EQ(COM_Close(0), 0);
  EXPECT_EQ(COM_IOControl(0, 0x1B0010, nullptr, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(COM_Deinit(0), 0);
  EXPECT_EQ(COM_Deinit(device), 1);
}
