// The NMEA multiplexer: no-fix block, ring overrun, blocking reads, DriverInterface.
#include <thread>

#include "gps/fixmux/tests/fixture.h"

namespace gps::fixmux::testing {
namespace {

std::string Read(Fixmux& fixmux, DWORD_PTR reader, DWORD length, DWORD* result = nullptr) {
  std::string buffer(length, '\xEE');
  const DWORD n = fixmux.Read(reader, buffer.data(), length);
  if (result != nullptr) *result = n;
  if (n == static_cast<DWORD>(-1)) return "<error>";
  buffer.resize(n);
  return buffer;
}

void Add(Fixmux& fixmux, const std::string& bytes) {
  ASSERT_TRUE(fixmux.AddData(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<DWORD>(bytes.size())));
}

// A small ring (16 bytes) and no port activation, on a driver that is never started.
class SmallRingTest : public FixmuxFixture {
 protected:
  std::string ExtraRegistry() const override {
    return "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\GPS Intermediate Driver\\Multiplexer]\n"
           "\"MaxBufferSize\"=dword:00000010\n";
  }
  // A reader of this process without the worker.
  DWORD_PTR NewReader() {
    DWORD_PTR handle = 0;
    fixmux_->Locked([&] {
      NmeaReader* r = fixmux_->Tables().CreateReader(fixmux_->Multiplexer().WriteOffset(), GetCurrentProcessId());
      ASSERT_NE(r, nullptr);
      handle = r->handle;
    });
    return handle;
  }
};

TEST_F(SmallRingTest, Cases) {
  const std::string nofix(kNoFixBlock, kNoFixBlockSize);
  EXPECT_EQ(nofix.size(), 370u);
  EXPECT_EQ(nofix.substr(0, 18), "$GPGSV,1,1,00*79\r\n");
  EXPECT_EQ(nofix[369], '\0');

  const DWORD_PTR a = NewReader();
  // Caught up outside a position session: the no-fix block, the read offset stays.
  EXPECT_EQ(Read(*fixmux_, a, 100), nofix.substr(0, 100));
  EXPECT_EQ(Read(*fixmux_, a, 100), nofix.substr(0, 100));
  EXPECT_EQ(Read(*fixmux_, a, 400), nofix);

  Add(*fixmux_, "ABCDEFGHIJ");  // 10 bytes; a has them all
  const DWORD_PTR b = NewReader();  // caught up at offset 10
  Add(*fixmux_, "KLMNOPQRST");  // 10 more wrap the 16-byte ring and overrun a
  EXPECT_EQ(fixmux_->Multiplexer().WriteOffset(), 4u);
  // a resumes one past the new write offset, at the oldest byte it can still be given.
  EXPECT_EQ(Read(*fixmux_, a, 100), "FGHIJKLMNOPQRST");
  // b was exactly caught up before the write and keeps its offset.
  EXPECT_EQ(Read(*fixmux_, b, 4), "KLMN");
  EXPECT_EQ(Read(*fixmux_, b, 100), "OPQRST");
  // A new reader sees only what comes after its open.
  const DWORD_PTR c = NewReader();
  Add(*fixmux_, "UV");
  EXPECT_EQ(Read(*fixmux_, c, 100), "UV");

  // More than a ring's worth keeps the last bytes, for caught-up readers too.
  std::string big;
  for (int i = 0; i < 40; ++i) big += static_cast<char>('a' + i % 26);
  Add(*fixmux_, big);
  EXPECT_EQ(Read(*fixmux_, c, 100), big.substr(big.size() - 15));

  DWORD result = 0;
  SetLastError(0);
  EXPECT_EQ(Read(*fixmux_, 0x4242, 10, &result), "<error>");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(fixmux_->Read(a, nullptr, 10), static_cast<DWORD>(-1));
}

// A reader 6 bytes behind the write offset of a 16-byte ring: a write of 6 ends exactly on its
// offset and overwrites the span up to it, a write of 5 stops one short and loses nothing.
TEST_F(SmallRingTest, OverrunEndsInclusiveAtTheReadersOffset) {
  struct Case {
    const char* second;
    const char* read;
  };
  const Case cases[] = {
      {"KLMNOP", "BCDEFGHIJKLMNOP"},
      {"KLMNO", "ABCDEFGHIJKLMNO"},
  };
  for (const Case& c : cases) {
    fixmux_->Locked([&] { fixmux_->Multiplexer().Reset(); });
    const DWORD_PTR a = NewReader();
    Add(*fixmux_, "ABCDEFGHIJ");
    Add(*fixmux_, c.second);
    EXPECT_EQ(Read(*fixmux_, a, 100), c.read) << c.second;
    EXPECT_TRUE(fixmux_->COM_Close(a));
  }
}

TEST_F(SmallRingTest, BytesWithoutReadersAreDropped) {
  Add(*fixmux_, "ABC");
  EXPECT_FALSE(fixmux_->Multiplexer().HasRing());
  EXPECT_EQ(fixmux_->Multiplexer().WriteOffset(), 0u);
  NewReader();
  Add(*fixmux_, "ABC");
  EXPECT_TRUE(fixmux_->Multiplexer().HasRing());
}

TEST_F(SmallRingTest, BlockedReadsDuringASession) {
  const DWORD_PTR a = NewReader();
  fixmux_->SetEngineActive(true);
  std::string first;
  std::thread reader([&] { first = Read(*fixmux_, a, 100); });
  ASSERT_TRUE(Eventually([&] {
    bool waiting = false;
    fixmux_->Locked([&] { waiting = fixmux_->Tables().FindReader(static_cast<DWORD>(a))->waiting != 0; });
    return waiting;
  }));
  DWORD result = 0;
  SetLastError(0);
  EXPECT_EQ(Read(*fixmux_, a, 10, &result), "<error>");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
  Add(*fixmux_, "$GP\r\n");
  reader.join();
  EXPECT_EQ(first, "$GP\r\n");

  // An empty driver read wakes a blocked read with 0 bytes.
  std::string second = "x";
  std::thread idle([&] { second = Read(*fixmux_, a, 100); });
  ASSERT_TRUE(Eventually([&] {
    bool waiting = false;
    fixmux_->Locked([&] { waiting = fixmux_->Tables().FindReader(static_cast<DWORD>(a))->waiting != 0; });
    return waiting;
  }));
  fixmux_->MarkIdleReaders();
  idle.join();
  EXPECT_EQ(second, "");

  // Closing the reader makes its blocked read fail with ERROR_NO_DATA.
  DWORD third = 0;
  DWORD third_error = 0;
  std::thread closed([&] {
    char buffer[8];
    third = fixmux_->Read(a, buffer, sizeof buffer);
    third_error = GetLastError();
  });
  ASSERT_TRUE(Eventually([&] {
    bool waiting = false;
    fixmux_->Locked([&] { waiting = fixmux_->Tables().FindReader(static_cast<DWORD>(a))->waiting != 0; });
    return waiting;
  }));
  EXPECT_TRUE(fixmux_->COM_Close(a));
  closed.join();
  EXPECT_EQ(third, static_cast<DWORD>(-1));
  EXPECT_EQ(third_error, static_cast<DWORD>(ERROR_NO_DATA));
  EXPECT_FALSE(fixmux_->COM_Close(a));
}

TEST(DriverInterfaceTest, Cases) {
  struct Case {
    std::u16string text;
    bool activates;
    std::u16string prefix;
    DWORD index;
  };
  const Case cases[] = {
      {u"COM8:", true, u"COM", 8},     {u"com12:", true, u"COM", 12}, {u"GPD3:", true, u"GPD", 3},
      {u"gpd0:", false, u"", 0},       {u"GPD0:", false, u"", 0},     {u"COM:", false, u"", 0},
      {u"COMX:", false, u"", 0},       {u"COM8", false, u"", 0},      {u"LPT1:", false, u"", 0},
      {u"COM12345678901:", false, u"", 0}, {u"CO8:", false, u"", 0},
  };
  for (const Case& c : cases) {
    std::u16string prefix;
    DWORD index = 0;
    EXPECT_EQ(ParseDriverInterface(c.text, &prefix, &index), c.activates);
    if (c.activates) {
      EXPECT_EQ(prefix, c.prefix);
      EXPECT_EQ(index, c.index);
    }
  }
}

class NoPortTest : public FixmuxFixture {
 protected:
  std::string ExtraRegistry() const override {
    return "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\GPS Intermediate Driver\\Multiplexer]\n"
           "\"DriverInterface\"=\"gpd0:\"\n";
  }
};

TEST_F(NoPortTest, Gpd0ActivatesNothing) {
  EXPECT_TRUE(activations_.empty());
  EXPECT_TRUE(fixmux_->MuxPrefix().empty());
}

using PortTest = FixmuxFixture;

TEST_F(PortTest, A20000ByteBatchKeepsTheLast16384) {
  DWORD_PTR handle = 0;
  fixmux_->Locked([&] { handle = fixmux_->Tables().CreateReader(0, GetCurrentProcessId())->handle; });
  std::string batch(20000, '\0');
  for (size_t i = 0; i < batch.size(); ++i) batch[i] = static_cast<char>('A' + i % 23);
  Add(*fixmux_, batch);
  EXPECT_EQ(fixmux_->Multiplexer().RingSize(), 16384u);
  EXPECT_EQ(fixmux_->Multiplexer().WriteOffset(), 0u);
  // The oldest byte held is the write offset's own; a reader gets the 16383 after it.
  EXPECT_EQ(Read(*fixmux_, handle, 20000), batch.substr(20000 - 16383));
}

TEST_F(PortTest, OpensAndWritesThroughTheDriver) {
  EXPECT_EQ(fixmux_->COM_Open(GPD_INSTANCE_CONTEXT, 0, 0), 0u);
  const DWORD_PTR reader = fixmux_->COM_Open(MUX_INSTANCE_CONTEXT, 0, 0);
  ASSERT_NE(reader, 0u);
  EXPECT_TRUE(fixmux_->WorkerRunning());
  ASSERT_TRUE(Eventually([&] { return fixmux_->DeviceState() == kDeviceOn; }));
  const std::string reset = "$PSRF101,0,0,0,000,0,0,12,2*11\r\n";
  EXPECT_EQ(fixmux_->Write(reader, reset.data(), static_cast<DWORD>(reset.size())), reset.size());
  {
    std::lock_guard guard(calls_.lock);
    EXPECT_EQ(calls_.written, reset);
  }
  {
    platform::devices::ClientCallScope scope(GetCurrentProcessId() + 1000, false, {{reset.data(), reset.size()}});
    SetLastError(0);
    EXPECT_EQ(fixmux_->Write(reader, reset.data(), 4), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(fixmux_->Write(reader, nullptr, 4), static_cast<DWORD>(-1));
  EXPECT_EQ(fixmux_->Write(0x4242, reset.data(), 4), static_cast<DWORD>(-1));
  EXPECT_TRUE(fixmux_->COM_Close(reader));
  EXPECT_TRUE(Eventually([&] { return fixmux_->DeviceState() == kDeviceOff; }));
  // Without a driver object a write fails with ERROR_NOT_READY.
  fixmux_->Locked([&] {
    NmeaReader* r = fixmux_->Tables().CreateReader(0, GetCurrentProcessId());
    SetLastError(0);
    EXPECT_EQ(fixmux_->Write(r->handle, reset.data(), 4), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
  });
}

TEST_F(PortTest, StreamDriverBytesReachEveryReader) {
  feed_ = {"$GPGGA,1*00\r\n", "$GPRMC,2*00\r\n"};
  const DWORD_PTR a = fixmux_->COM_Open(MUX_INSTANCE_CONTEXT, 0, 0);
  ASSERT_NE(a, 0u);
  std::string got;
  ASSERT_TRUE(Eventually([&] {
    if (fixmux_->Multiplexer().WriteOffset() < 26) return false;
    got += Read(*fixmux_, a, 100);
    return true;
  }));
  EXPECT_EQ(got, "$GPGGA,1*00\r\n$GPRMC,2*00\r\n");
  EXPECT_TRUE(fixmux_->COM_Close(a));
}

}  // namespace
}  // namespace gps::fixmux::testing
