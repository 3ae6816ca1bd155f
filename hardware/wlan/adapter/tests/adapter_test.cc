// The simulated adapter: its BSS block, its vendor interface, its power controls through the
// board's kernel module, and the LEAP record format shared with the driver.
#include "hardware/wlan/adapter/adapter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hardware/wlan/adapter/leap_format.h"
#include "hardware/wlan/adapter/tiwlnapi.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace wlan_sim {
namespace {

// Reads at any alignment, in host byte order.
uint32_t U32(const uint8_t* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return v;
}

// The offsets are written as numbers, so moving a constant in the header makes this test fail.
TEST(BssBlock, FieldsAtTheirOffsets) {
  AdapterState s;
  // The arguments after the name are signal, channel and rate; rate code 22 is 11 Mbit/s in units
  // of 500 kbit/s.
  s.association = Associated("Net", -61, 13, 22);
  const auto b = BssBlock(s);
  EXPECT_EQ(U32(b.data() + 0), 22u);
  EXPECT_EQ(U32(b.data() + 4), 13u);
  EXPECT_EQ(b[8], 0x00);
  // Byte 13 is the last of the six station address bytes that start at 8.
  EXPECT_EQ(b[13], 0xC3);
  EXPECT_EQ(U32(b.data() + 16), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 20), 3), "Net");
  EXPECT_EQ(U32(b.data() + 52), 1u);
  // The signal travels as an unsigned word, 0xFFFFFFC3 for -61, and the cast brings the sign back.
  EXPECT_EQ(static_cast<int32_t>(U32(b.data() + 96)), -61);
  EXPECT_EQ(U32(b.data() + 100), 3u);
  EXPECT_EQ(b[108], 0x00);
  EXPECT_EQ(b[113], 0x5E);
  EXPECT_EQ(Associated(std::string(40, 'x'), -50).ssid_length, 32u);
}

// GoogleTest builds a new fixture for each test, so the device member is created before each body
// and destroyed after it. The tests count on starting from the default adapter state.
class SimulatedAdapterTest : public ::testing::Test {
 protected:
  platform::testing::TestDevice device_;
};

TEST_F(SimulatedAdapterTest, StateOutlivesTheWriter) {
  // Nothing has been written yet, so this shows the defaults: powered, and association state 1.
  AdapterState s = ReadAdapter();
  EXPECT_EQ(s.powered, 1u);
  EXPECT_EQ(s.association.state, 1u);
  s.association = Associated("Saved", -42);
  WriteAdapter(s);
  EXPECT_EQ(ReadAdapter().association.signal, -42);
  // The update changes only the rate; finding -42 in its result shows that it started from the
  // stored record and not from the defaults.
  EXPECT_EQ(UpdateAdapter([](AdapterState& a) { a.tx_rate = 48; }).association.signal, -42);
  EXPECT_EQ(ReadAdapter().tx_rate, 48u);
}

TEST_F(SimulatedAdapterTest, TheVendorInterfaceChecksItsCallers) {
  HMODULE library = LoadLibrary(kTiwlnLibrary);
  ASSERT_NE(library, nullptr);
  auto create = reinterpret_cast<TiwlnCreateFn>(GetProcAddress(library, "IDTIWLNAPICreate"));
  auto destroy = reinterpret_cast<TiwlnDestroyFn>(GetProcAddress(library, "IDTIWLNAPIDestroy"));
  ASSERT_NE(create, nullptr);
  ASSERT_NE(destroy, nullptr);
  // A non-null start value, so the null check below proves that a refused create cleared the
  // output.
  TiwlnApi* api = reinterpret_cast<TiwlnApi*>(1);
  GUID other = kTiwlnInterfaceId;
  // One flipped bit is enough to make the interface identifier unknown.
  other.Data1 ^= 1;
  EXPECT_NE(create(&other, &api, nullptr, kTiwlnDeviceName), 0u);
  EXPECT_EQ(api, nullptr);
  EXPECT_NE(create(&kTiwlnInterfaceId, &api, nullptr, u"\\\\.\\OTHER"), 0u);
  ASSERT_EQ(create(&kTiwlnInterfaceId, &api, nullptr, kTiwlnDeviceName), 0u);
  ASSERT_NE(api, nullptr);

  DWORD session = 0;
  ASSERT_EQ(api->methods[kMethodOpenSession](api, 0, &session, 4, 0), 0u);
  uint32_t out = 0;
  EXPECT_EQ(api->methods[kMethodRadioState](api, session, &out, 4, 0), 0u);
  // Both the board power and the radio state default to 1, so the radio reports on.
  EXPECT_EQ(out, 1u);
  EXPECT_NE(api->methods[kMethodRadioState](api, session, &out, 8, 0), 0u);
  // The first session has the value 1, so 2 is above the number opened so far and is refused.
  EXPECT_NE(api->methods[kMethodRadioState](api, session + 1, &out, 4, 0), 0u);
  EXPECT_NE(api->methods[kMethodBssInfo](api, session, nullptr, kBssBlockSize, 0), 0u);
  // Mode 3 is one above the accepted range, while the size and flag are right, so only the range
  // check can refuse it.
  uint32_t mode = 3;
  EXPECT_NE(api->methods[kMethodSetPowerMode](api, session, &mode, 4, 1), 0u);
  mode = 1;
  // The mode is now valid, which leaves the flag of 0 as the reason for the refusal.
  EXPECT_NE(api->methods[kMethodSetPowerMode](api, session, &mode, 4, 0), 0u);
  EXPECT_EQ(api->methods[kMethodSetPowerMode](api, session, &mode, 4, 1), 0u);
  // Slot 5 holds the default method, which fails for every call.
  EXPECT_NE(api->methods[5](api, session, &out, 4, 0), 0u);
  EXPECT_EQ(api->methods[kMethodCloseSession](api, session, nullptr, 0, 0), 0u);
  // No session is open any more, so the second close is refused and the count stays at zero.
  EXPECT_NE(api->methods[kMethodCloseSession](api, session, nullptr, 0, 0), 0u);
  EXPECT_NE(api->methods[kMethodRadioState](api, session, &out, 4, 0), 0u);
  // Must come before FreeLibrary, since both the destroy function and the method table live in the
  // library.
  destroy(api);
  FreeLibrary(library);

  // The module and this test share the state only through the device's file. Of the three mode
  // calls one succeeded, hence a count of 1.
  const AdapterState s = ReadAdapter();
  EXPECT_EQ(s.power_mode, 1u);
  EXPECT_EQ(s.power_mode_sets, 1u);
  EXPECT_EQ(s.open_sessions, 0u);
}

TEST_F(SimulatedAdapterTest, PowerControlsThroughTheBoardModule) {
  uint32_t state = 0;
  DWORD returned = 0;
  ASSERT_TRUE(KernelIoControl(IOCTL_WLAN_SET_POWER, &state, 4, nullptr, 0, nullptr));
  EXPECT_EQ(ReadAdapter().radio_on, 0u);
  // Neither 0 nor 1, so the later check shows that the control really wrote the value.
  uint32_t powered = 9;
  ASSERT_TRUE(KernelIoControl(IOCTL_WLAN_GET_POWER, nullptr, 0, &powered, 4, &returned));
  EXPECT_EQ(powered, 0u);
  EXPECT_EQ(returned, 4u);
  EXPECT_FALSE(KernelIoControl(IOCTL_WLAN_GET_POWER, nullptr, 0, &powered, 2, &returned));
  // The handlers themselves set only ERROR_GEN_FAILURE, so this code and the one below come from
  // the size checks made before a handler runs.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_FALSE(KernelIoControl(IOCTL_WLAN_SET_POWER, &state, 2, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  state = 1;
  ASSERT_TRUE(KernelIoControl(IOCTL_WLAN_SET_POWER, &state, 4, nullptr, 0, nullptr));
  const AdapterState s = ReadAdapter();
  EXPECT_EQ(s.powered, 1u);
  EXPECT_EQ(s.radio_on, 1u);
  // The call with two input bytes never reached the handler, so only the off and the on are
  // counted.
  EXPECT_EQ(s.power_sets, 2u);
}

TEST(LeapFormat, ScrambleRestoresAndRecordsRoundTrip) {
  std::vector<uint8_t> bytes(kLeapStoredSize);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  const auto plain = bytes;
  LeapScramble(bytes);
  EXPECT_NE(bytes, plain);
  // The table repeats every 31 bytes.
  EXPECT_EQ(bytes[0] ^ plain[0], bytes[31] ^ plain[31]);
  // Combining scrambled with plain bytes yields the table entry itself, and entries 0 and 1
  // differ.
  EXPECT_NE(bytes[0] ^ plain[0], bytes[1] ^ plain[1]);
  LeapScramble(bytes);
  EXPECT_EQ(bytes, plain);

  // The password holds a character outside ASCII, which must survive as a 16-bit unit: 0xE4 is
  // stored as the bytes E4 00.
  LeapProfile p{"Name", "DOM\\user", u"p\u00e4ss", 128, 2};
  std::array<uint8_t, kLeapRecordSize> record{};
  EncodeLeapRecord(p, record);
  const LeapProfile back = DecodeLeapRecord(record);
  EXPECT_EQ(back.name, p.name);
  EXPECT_EQ(back.identity, p.identity);
  EXPECT_EQ(back.password, p.password);
  EXPECT_EQ(back.option_a, 128u);
  EXPECT_EQ(back.option_b, 2u);
  // Texts longer than their fields are cut.
  EncodeLeapRecord({std::string(40, 'n'), std::string(90, 'i'), std::u16string(70, u'p'), 0, 1}, record);
  // The same record buffer is used again, so the encoder has to clear it first. The lengths 40, 90
  // and 70 come back as 32, 65 and 64.
  const LeapProfile cut = DecodeLeapRecord(record);
  EXPECT_EQ(cut.name.size(), 32u);
  EXPECT_EQ(cut.identity.size(), 65u);
  EXPECT_EQ(cut.password.size(), 64u);
  // Offset 101 is the last byte of the identity field, just before the password at 102; it stays
  // zero as the terminator.
  EXPECT_EQ(record[kLeapIdentity + 65], 0);
}

}  // namespace
}  // namespace wlan_sim
