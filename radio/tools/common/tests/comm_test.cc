// The serial-port classes over a pty whose far end the test holds: the settings and lines an
// open applies, the stored name, reads and writes, the read thread and its end, and writes to a
// port that takes no bytes, which now end (on the manual clock).
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/testing/testing.h"
#include "radio/tools/common/comm.h"

namespace {

using platform::serial::FarEnd;
using radio::tools::BB_CComm;
using radio::tools::BB_CCommRx;

constexpr DWORD kCommWait = 30000;

// Collects what the reader hands over; closes itself on "bye".
class Collector : public BB_CCommRx {
 public:
  ~Collector() override { ClosePort(); }

  std::string WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(kCommWait), [&] { return received_.size() >= count; });
    return received_;
  }
  int Chunks() {
    std::lock_guard lock(mutex_);
    return chunks_;
  }
  bool close_on_bye = false;

 protected:
  void OnReceive(const uint8_t* bytes, DWORD length) override {
    bool bye;
    {
      std::lock_guard lock(mutex_);
      received_.append(reinterpret_cast<const char*>(bytes), length);
      ++chunks_;
      bye = close_on_bye && received_.find("bye") != std::string::npos;
    }
    // Closed before the test hears of the bytes.
    if (bye) ClosePort();
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string received_;
  int chunks_ = 0;
};

class CommTest : public ::testing::Test {
 protected:
  void SetUp() override {
    far_ = FarEnd::Create(u"COM1");
    ASSERT_NE(far_, nullptr);
  }
  void TearDown() override {
    far_.reset();
    platform::reg::CloseStore();
  }

  platform::testing::TestDevice device_;
  std::unique_ptr<FarEnd> far_;
};

TEST_F(CommTest, OpenAppliesTheSettingsTimeoutsAndLines) {
  BB_CComm port;
  HANDLE h = port.OpenPort(u"COM1:", CBR_115200);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(port.IsOpen());
  DCB dcb{};
  ASSERT_TRUE(GetCommState(h, &dcb));
  DWORD flags = 0;
  std::memcpy(&flags, reinterpret_cast<const uint8_t*>(&dcb) + 8, 4);
  EXPECT_EQ(flags & 0x7FFF, 0x1093u);
  EXPECT_EQ(dcb.BaudRate, CBR_115200);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  EXPECT_EQ(dcb.XonLim, 0);
  COMMTIMEOUTS timeouts{};
  ASSERT_TRUE(GetCommTimeouts(h, &timeouts));
  EXPECT_EQ(timeouts.ReadIntervalTimeout, MAXDWORD);
  EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u);
  EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 100u);
  DWORD mask = 0;
  ASSERT_TRUE(GetCommMask(h, &mask));
  EXPECT_EQ(mask, EV_RXCHAR);
  // RTS reaches the far end on its own, with no wait for it: the DCB's RTS control is checked above.
  EXPECT_TRUE(far_->WaitForDtr(true, kCommWait));
  port.ClosePort();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_TRUE(far_->WaitForDtr(false, kCommWait));
}

TEST_F(CommTest, AShortNameReopensTheStoredPortAndAMissingPortFails) {
  BB_CComm port;
  ASSERT_NE(port.OpenPort(u"COM1:", CBR_115200), nullptr);
  // Exclusive: a second opening of the same port fails while the first holds it.
  BB_CComm other;
  EXPECT_EQ(other.OpenPort(u"COM1:", CBR_115200), nullptr);
  EXPECT_NE(port.OpenPort(u"C", CBR_9600), nullptr);
  EXPECT_EQ(port.PortName(), u"COM1:");
  EXPECT_NE(port.OpenPort(nullptr, CBR_9600), nullptr);
  EXPECT_EQ(port.OpenPort(u"COM7:", CBR_115200), nullptr);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.PortName(), u"COM7:");
  EXPECT_NE(other.OpenPort(u"COM1:", CBR_115200), nullptr);
}

TEST_F(CommTest, BlocksGoBothWaysAndALimitOfZeroWritesNothing) {
  BB_CComm port;
  HANDLE h = port.OpenPort(u"COM1:", CBR_115200);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(far_->Write("AT\r"));
  DWORD events = 0;
  ASSERT_TRUE(WaitCommEvent(h, &events, nullptr));
  EXPECT_EQ(events, EV_RXCHAR);
  char buffer[16] = {};
  DWORD got = 99;
  ASSERT_TRUE(port.ReadBlock(buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "AT\r");

  port.SetRetryLimit(0);
  DWORD written = 99;
  EXPECT_FALSE(port.WriteBlock("lost", 4, &written));
  EXPECT_EQ(written, 0u);
  port.SetRetryLimit(BB_CComm::kUnlimitedRetries);
  const std::string answer("\r\nOK\r\n\0\xff", 8);
  ASSERT_TRUE(port.WriteBlock(answer.data(), static_cast<DWORD>(answer.size()), &written));
  EXPECT_EQ(written, answer.size());
  std::string seen;
  while (seen.size() < answer.size()) {
    std::string more = far_->Read(kCommWait);
    if (more.empty()) break;
    seen += more;
  }
  EXPECT_EQ(seen, answer);

  port.ClosePort();
  EXPECT_FALSE(port.ReadBlock(buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(port.WriteBlock("x", 1, &written));
}

TEST_F(CommTest, TheReaderHandsOverEveryByteInOrder) {
  Collector port;
  ASSERT_NE(port.OpenPort(u"COM1:", CBR_115200), nullptr);
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<char>(i * 7));
  ASSERT_TRUE(far_->Write(bytes));
  // A 2048-byte receive buffer: at least three chunks.
  EXPECT_EQ(port.WaitFor(bytes.size()), bytes);
  EXPECT_GE(port.Chunks(), 3);
  EXPECT_EQ(port.ReadBufferSize(), 2048u);
}

TEST_F(CommTest, ClosingWhileTheReaderWaitsEndsItWithoutARead) {
  Collector port;
  ASSERT_NE(port.OpenPort(u"COM1:", CBR_115200), nullptr);
  port.ClosePort();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.Chunks(), 0);
  // The port is free again, and an opening after the close reads.
  ASSERT_NE(port.OpenPort(u"COM1:", CBR_115200), nullptr);
  ASSERT_TRUE(far_->Write("ATZ\r"));
  EXPECT_EQ(port.WaitFor(4), "ATZ\r");
}

TEST_F(CommTest, TheReaderMayCloseItsOwnPort) {
  Collector port;
  port.close_on_bye = true;
  ASSERT_NE(port.OpenPort(u"COM1:", CBR_115200), nullptr);
  ASSERT_TRUE(far_->Write("bye"));
  EXPECT_EQ(port.WaitFor(3), "bye");
  EXPECT_FALSE(port.IsOpen());
  BB_CComm other;
  EXPECT_NE(other.OpenPort(u"COM1:", CBR_115200), nullptr);
  other.ClosePort();
  ASSERT_NE(port.OpenPort(u"COM1:", CBR_115200), nullptr);
  ASSERT_TRUE(far_->Write("more"));
  EXPECT_EQ(port.WaitFor(7), "byemore");
}

TEST_F(CommTest, AFailedOpenLeavesNoReader) {
  Collector port;
  EXPECT_EQ(port.OpenPort(u"COM8:", CBR_115200), nullptr);
  EXPECT_FALSE(port.IsOpen());
  port.ClosePort();
  EXPECT_EQ(port.SetReadBufferSize(0), 0u);
  EXPECT_EQ(port.SetReadBufferSize(65536), 65536u);
}

// A far end that reads nothing: once the pty is full the driver takes no bytes. The retries end
// after kStallLimitMs without progress instead of running on every 10 ms for ever.
TEST_F(CommTest, WritesToAPortThatTakesNoBytesEnd) {
  platform::ManualClock clock;
  platform::DebugCapture debug;
  BB_CComm port;
  ASSERT_NE(port.OpenPort(u"COM1:", CBR_115200), nullptr);
  const std::string block(1 << 20, 'x');
  DWORD written = 0;
  auto write = std::async(std::launch::async, [&] {
    return port.WriteBlock(block.data(), static_cast<DWORD>(block.size()), &written);
  });
  const uint64_t start = platform::MonotonicMs();
  for (int i = 0; i < 100000 && write.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready; ++i) {
    clock.Advance(10);
  }
  ASSERT_EQ(write.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_FALSE(write.get());
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, block.size());
  EXPECT_GE(platform::MonotonicMs() - start, BB_CComm::kStallLimitMs);
  EXPECT_TRUE(debug.Contains("takes no bytes"));
}

}  // namespace
