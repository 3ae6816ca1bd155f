// COM ports over a pty with the far end in the test: exclusive open, settings, time-outs, comm
// events (received bytes, carrier detect, break, line errors), a wait ended by a mask change or
// by closing, DTR seen by the far end. Not covered: real baud rates (a pty has none).
#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/devices/devices.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/testing/testing.h"

namespace {

using platform::serial::FarEnd;

// Runs the COM port API against a live far end held by the same test. Each case gets a fresh pair:
// the far end for COM1 is created first, then the phone side opens the port. Data and line changes
// made through far_ come back through reads, comm events and status calls on port_, while writes
// and DTR changes go the other way. Tests that close or reopen the port must keep port_ current,
// because teardown closes whatever it holds.
class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    far_ = FarEnd::Create(u"COM1");
    ASSERT_NE(far_, nullptr);
    port_ = Open();
    ASSERT_NE(port_, INVALID_HANDLE_VALUE);
  }
  // Runs even when SetUp stopped at a failed assertion, so the handle may be invalid. The phone
  // side closes before its far end goes; the reset does nothing when a test has already dropped
  // far_.
  void TearDown() override {
    if (port_ != INVALID_HANDLE_VALUE) DeviceCloseHandle(port_);
    far_.reset();
    platform::reg::CloseStore();
  }
  static HANDLE Open() {
    return CreateFile(u"COM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                      nullptr);
  }
  // Waits for one comm event of the mask set now.
  DWORD Wait() {
    DWORD events = 0;
    EXPECT_TRUE(WaitCommEvent(port_, &events, nullptr));
    return events;
  }

  // Declared first, so it is constructed before the far end and destroyed after it.
  platform::testing::TestDevice device_;
  std::unique_ptr<FarEnd> far_;
  HANDLE port_ = INVALID_HANDLE_VALUE;
};

TEST_F(SerialTest, OpenIsExclusive) {
  EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(DeviceCloseHandle(port_));
  // Stored back in port_ so that teardown closes the new handle, not the one closed above.
  port_ = Open();
  EXPECT_NE(port_, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFile(u"COM9:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(SerialTest, SettingsRoundTripAndDtrReachesTheFarEnd) {
  DCB dcb{};
  // Starting from the port's current settings keeps sensible values in the fields not set below,
  // which the whole-record comparison also covers.
  ASSERT_TRUE(GetCommState(port_, &dcb));
  dcb.BaudRate = CBR_115200;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = 1;
  dcb.fParity = 1;
  dcb.fOutxCtsFlow = 1;
  dcb.fOutxDsrFlow = 0;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = 0;
  dcb.fTXContinueOnXoff = 1;
  dcb.fOutX = dcb.fInX = dcb.fErrorChar = dcb.fNull = 0;
  dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  dcb.fAbortOnError = 0;
  DWORD flags = 0;
  // The flag bits follow two 4-byte fields, hence offset 8.
  std::memcpy(&flags, reinterpret_cast<const BYTE*>(&dcb) + 8, 4);
  // 0x2097 is fBinary 0x1, fParity 0x2, fOutxCtsFlow 0x4, DTR enable 0x10, fTXContinueOnXoff 0x80
  // and RTS handshake (2 in bits 12 and 13) 0x2000. The mask keeps the 15 bits up to fAbortOnError
  // and drops the unused rest.
  EXPECT_EQ(flags & 0x7FFF, 0x2097u) << "the flag bits sit where the platform has them";
  ASSERT_TRUE(SetCommState(port_, &dcb));
  DCB back{};
  ASSERT_TRUE(GetCommState(port_, &back));
  EXPECT_EQ(std::memcmp(&back, &dcb, sizeof dcb), 0);
  EXPECT_TRUE(far_->WaitForDtr(true, 10000));

  // DTR is dropped before it is raised again, so the last wait sees a real change and not the
  // state left by SetCommState.
  ASSERT_TRUE(EscapeCommFunction(port_, CLRDTR));
  EXPECT_TRUE(far_->WaitForDtr(false, 10000));
  ASSERT_TRUE(EscapeCommFunction(port_, SETDTR));
  EXPECT_TRUE(far_->WaitForDtr(true, 10000));

  struct Row {
    const char* legend;
    void (*spoil)(DCB&);
  } rows[] = {
      {"baud 0", [](DCB& d) { d.BaudRate = 0; }},
      {"9 data bits", [](DCB& d) { d.ByteSize = 9; }},
      {"parity 5", [](DCB& d) { d.Parity = 5; }},
      {"stop bits 3", [](DCB& d) { d.StopBits = 3; }},
  };
  // Each row spoils one field of a fresh copy of the accepted settings, so a refusal can only come
  // from that field.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.legend);
    DCB bad = dcb;
    row.spoil(bad);
    EXPECT_FALSE(SetCommState(port_, &bad));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    ASSERT_TRUE(GetCommState(port_, &back));
    EXPECT_EQ(std::memcmp(&back, &dcb, sizeof dcb), 0) << "a refused setting changes nothing";
  }
  EXPECT_FALSE(SetCommState(port_, nullptr));
}

TEST_F(SerialTest, ReadReturnsAtOnceAndWriteReachesTheFarEnd) {
  // An interval of MAXDWORD with both read totals zero makes a read return what is already there
  // without waiting.
  COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 100};
  ASSERT_TRUE(SetCommTimeouts(port_, &timeouts));
  COMMTIMEOUTS back{};
  ASSERT_TRUE(GetCommTimeouts(port_, &back));
  EXPECT_EQ(std::memcmp(&back, &timeouts, sizeof back), 0);

  char buffer[64];
  // Starts at 99 so that the zero checked below must have been written by ReadFile.
  DWORD read = 99;
  ASSERT_TRUE(ReadFile(port_, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(read, 0u) << "nothing there: the read returns at once";

  ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
  ASSERT_TRUE(far_->Write("\r\nOK\r\n"));
  EXPECT_EQ(Wait(), EV_RXCHAR);
  std::string got;
  // The six bytes may arrive in pieces. An empty read waits for the next EV_RXCHAR; if that event
  // was for bytes already taken, the loop just makes another empty read.
  while (got.size() < 6) {
    ASSERT_TRUE(ReadFile(port_, buffer, sizeof buffer, &read, nullptr));
    got.append(buffer, read);
    if (read == 0) {
      EXPECT_EQ(Wait(), EV_RXCHAR);
    }
  }
  EXPECT_EQ(got, "\r\nOK\r\n");

  DWORD written = 0;
  ASSERT_TRUE(WriteFile(port_, "AT\r", 3, &written, nullptr));
  EXPECT_EQ(written, 3u);
  std::string echo;
  while (echo.size() < 3) echo += far_->Read(10000);
  // The carriage return must arrive as it was sent, so the pty may not translate line ends.
  EXPECT_EQ(echo, "AT\r");
}

// A read's total time-out runs on the host clock, the gap between bytes on the line's own time:
// under a manual clock that stands still, bytes followed by a gap end the read, and a read with
// nothing to read lasts until the clock has passed its whole time-out.
TEST_F(SerialTest, ReadTimeOutRunsOnTheHostClockAndTheGapOnTheLine) {
  platform::ManualClock clock;
  // A gap of 10 ms ends a read once bytes have come; the total is 0 per byte plus 3,600,000 ms,
  // one hour.
  COMMTIMEOUTS timeouts{10, 0, 3600 * 1000, 0, 100};
  ASSERT_TRUE(SetCommTimeouts(port_, &timeouts));
  ASSERT_TRUE(far_->Write("OK"));
  char buffer[64];
  DWORD read = 0;
  // Nobody advances the clock here, so this read can only return early through the gap after "OK".
  ASSERT_TRUE(ReadFile(port_, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "OK");

  std::atomic<DWORD> tid{0};
  auto reading = std::async(std::launch::async, [&] {
    tid = GetCurrentThreadId();
    DWORD n = 99;
    char into[16];
    return ReadFile(port_, into, sizeof into, &n, nullptr) && n == 0;
  });
  while (tid.load() == 0) std::this_thread::yield();
  // The read must already be waiting before the clock moves. Were it to start after the first
  // advance, its hour would count from there and the final millisecond would not end it.
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(tid.load()));
  // Stops at 3,599,999 ms, one short of the total: the read must still be pending after 100 ms of
  // real time, and the next single millisecond ends it.
  clock.Advance(3600 * 1000 - 1);
  EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  clock.Advance(1);
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(reading.get());
}

TEST_F(SerialTest, LineEventsFromTheFarEnd) {
  ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR | EV_RLSD | EV_BREAK | EV_ERR));
  DWORD mask = 0;
  ASSERT_TRUE(GetCommMask(port_, &mask));
  // EV_RXCHAR 0x01, EV_RLSD 0x20, EV_BREAK 0x40 and EV_ERR 0x80 add up to 0xE1.
  EXPECT_EQ(mask, 0xE1u);

  far_->SetCarrier(true);
  EXPECT_EQ(Wait(), EV_RLSD);
  DWORD status = 0;
  ASSERT_TRUE(GetCommModemStatus(port_, &status));
  EXPECT_EQ(status & MS_RLSD_ON, MS_RLSD_ON);

  far_->SendBreak();
  EXPECT_EQ(Wait(), EV_BREAK);
  far_->SignalErrors(CE_FRAME);
  EXPECT_EQ(Wait(), EV_ERR);
  DWORD errors = 0;
  COMSTAT comstat{};
  ASSERT_TRUE(ClearCommError(port_, &errors, &comstat));
  // The break is also kept as an error bit, so errors gather across events until ClearCommError
  // takes them.
  EXPECT_EQ(errors, CE_BREAK | CE_FRAME);
  ASSERT_TRUE(ClearCommError(port_, &errors, &comstat));
  EXPECT_EQ(errors, 0u) << "cleared by the first call";

  far_->SetCarrier(false);
  // EV_RLSD reports a change in either direction; only the modem status tells whether the carrier
  // is up.
  EXPECT_EQ(Wait(), EV_RLSD);
  ASSERT_TRUE(GetCommModemStatus(port_, &status));
  EXPECT_EQ(status & MS_RLSD_ON, 0u);

  // A line the mask leaves out raises nothing; the next byte does.
  far_->SetRing(true);
  ASSERT_TRUE(far_->Write("x"));
  // The exact comparison would fail if the ring had added its own event bit.
  EXPECT_EQ(Wait(), EV_RXCHAR);
}

TEST_F(SerialTest, MaskChangeEndsAPendingWait) {
  ASSERT_TRUE(SetCommMask(port_, EV_RLSD));
  auto waiter = std::async(std::launch::async, [this] {
    // A nonzero start shows that the ended wait itself stores 0.
    DWORD events = 0xFFFF;
    BOOL ok = WaitCommEvent(port_, &events, nullptr);
    return std::make_pair(ok, events);
  });
  // A mask set before the waiter is inside its wait does not end it: repeat until one does.
  while (waiter.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    ASSERT_TRUE(SetCommMask(port_, 0xE1));
  auto [ok, events] = waiter.get();
  // A mask change ends the wait as a success with no events, unlike a close or a hang-up, which
  // make it fail.
  EXPECT_TRUE(ok);
  EXPECT_EQ(events, 0u);
}

TEST_F(SerialTest, CloseEndsAPendingWait) {
  ASSERT_TRUE(SetCommMask(port_, EV_RLSD));
  std::atomic<bool> started{false};
  auto waiter = std::async(std::launch::async, [&] {
    started = true;
    DWORD events = 0;
    return WaitCommEvent(port_, &events, nullptr);
  });
  while (!started) std::this_thread::yield();
  // Leaves port_ invalid so that teardown does not close the handle a second time if the test
  // stops before reopening.
  HANDLE port = std::exchange(port_, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(DeviceCloseHandle(port));
  EXPECT_FALSE(waiter.get());
  port_ = Open();
  EXPECT_NE(port_, INVALID_HANDLE_VALUE) << "the port is free again";
}

// The far end hangs up: a pending wait ends, and reads and writes fail with the lost-port error
// whatever the time-outs, instead of answering success with no bytes.
TEST_F(SerialTest, HungUpFarEndIsReportedAsALostPort) {
  ASSERT_TRUE(SetCommMask(port_, EV_RLSD));
  std::atomic<bool> started{false};
  auto waiter = std::async(std::launch::async, [&] {
    started = true;
    DWORD events = 0;
    BOOL ok = WaitCommEvent(port_, &events, nullptr);
    // The last error belongs to the calling thread, so it is read here and handed back with the
    // result.
    return std::pair<BOOL, DWORD>(ok, GetLastError());
  });
  while (!started) std::this_thread::yield();
  // Destroying the far end is the hang-up.
  far_.reset();
  auto [waited, wait_error] = waiter.get();
  EXPECT_FALSE(waited);
  EXPECT_EQ(wait_error, static_cast<DWORD>(ERROR_BROKEN_PIPE));

  // On a live line these would return at once, wait without limit, or wait up to 60,000 ms; after
  // the hang-up all three must fail alike.
  struct Row {
    const char* legend;
    COMMTIMEOUTS timeouts;
  } rows[] = {
      {"return at once", {MAXDWORD, 0, 0, 0, 100}},
      {"no total limit", {0, 0, 0, 0, 100}},
      {"interval and total", {10, 0, 60000, 0, 100}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.legend);
    ASSERT_TRUE(SetCommTimeouts(port_, &row.timeouts));
    char buffer[16];
    DWORD read = 99;
    // Clears any code left by an earlier call, so the lost-port error must come from this read.
    SetLastError(0);
    EXPECT_FALSE(ReadFile(port_, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_EQ(read, 0u);
  }
  DWORD written = 99;
  SetLastError(0);
  EXPECT_FALSE(WriteFile(port_, "AT\r", 3, &written, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  DWORD events = 0;
  // A wait begun after the hang-up fails too, not just the one that was pending.
  EXPECT_FALSE(WaitCommEvent(port_, &events, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

}  // namespace
