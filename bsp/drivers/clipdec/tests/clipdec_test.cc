// Clipdec over the board's simulated KFM1: in this process: the calling order of an
// application (queues registered, decoder and display records, frames and their decoded-picture
// reports through the reader thread, frames shown, tear-down), the full decode message whatever
// the length, frames longer than the message's field refused, the 5 s wait for a driver that
// never signals, calls before initialisation, failing requests and a second initialisation.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "bsp/clipdec/clipdec.h"
#include "hardware/board/kfm_server.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace {

using namespace bsp::clipdec;

// Filled by OnPicture while the tests read it, so both vectors are used under the mutex once
// reports can arrive. Entry i of messages and entry i of values come from the same callback.
struct Reports {
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> messages;
  std::vector<uint32_t> values;
  HANDLE arrived = nullptr;
};
// Global because the decoder callback is a plain function pointer that gets no context argument.
Reports g_reports;

// Copies the whole message, then signals while still holding the lock, so a test woken by the
// event finds both vectors already extended.
void OnPicture(const uint8_t* message, uint32_t value) {
  std::lock_guard lock(g_reports.mutex);
  g_reports.messages.emplace_back(message, message + kVideoMessageBytes);
  g_reports.values.push_back(value);
  SetEvent(g_reports.arrived);
}

// Reads four bytes in the machine's byte order. An offset that does not leave four bytes gives 0,
// so an expected 0 alone does not prove that the message was long enough.
uint32_t Word(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t v = 0;
  if (offset + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

// Each test gets its own simulated server and empty reports. TearDown runs before the members are
// destroyed, so the final DeInitVideoDecoder still has server_ to talk to.
class ClipdecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_reports.messages.clear();
    g_reports.values.clear();
    // Auto-reset and initially unsignalled: each successful WaitReport uses up one signal, and two
    // reports arriving before a wait would leave only one.
    g_reports.arrived = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  }
  void TearDown() override {
    // The result is ignored because a test may have de-initialised already or never initialised.
    // It comes before CloseHandle since OnPicture signals that handle.
    DeInitVideoDecoder();
    CloseHandle(g_reports.arrived);
  }
  // Init, a decoder with the test's callback, a display.
  void Start() {
    // A failing ASSERT in this helper leaves only Start; the calling test carries on.
    ASSERT_EQ(InitVideoDecoder(), 0u);
    record_.buffer = buffer_;
    record_.words[0] = 176;
    record_.words[1] = 144;
    record_.words[2] = 3;
    record_.words[3] = 0xABCD;
    record_.callback = &OnPicture;
    ASSERT_EQ(CreateVideoDecoder(&record_), 0u);
    ASSERT_EQ(CreateVideoDisplay(display_), 0u);
  }
  std::vector<uint32_t> Codes() const {
    std::vector<uint32_t> codes;
    for (const auto& c : server_.Controls()) codes.push_back(c.code);
    return codes;
  }
  // Gives up after 10 s, so a lost report fails the test instead of hanging it.
  bool WaitReport() { return WaitForSingleObject(g_reports.arrived, 10000) == WAIT_OBJECT_0; }

  platform::testing::TestDevice device_;
  board::KfmServer server_;
  DecoderRecord record_;
  uint8_t buffer_[64] = {};
  // All bytes differ, so a dropped or swapped byte shows up when the server's copy is compared.
  uint8_t display_[kControlRecordBytes] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                           13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
};

TEST_F(ClipdecTest, AFrameIsDecodedReportedAndShown) {
  Start();
  const auto controls = server_.Controls();
  ASSERT_EQ(controls.size(), 3u);
  EXPECT_EQ(controls[0].code, kIoctlRegisterQueues);
  EXPECT_EQ(controls[0].input.size(), sizeof(QueueHandlesWire));
  EXPECT_EQ(controls[1].code, kIoctlCreateDecoder);
  ASSERT_EQ(controls[1].input.size(), sizeof(DecoderRecordWire));
  DecoderRecordWire wire;
  std::memcpy(&wire, controls[1].input.data(), sizeof wire);
  // The wire record carries the buffer's address widened to 64 bits, not the buffer's contents.
  EXPECT_EQ(wire.buffer, reinterpret_cast<uint64_t>(buffer_));
  EXPECT_EQ(wire.words[0], 176u);
  EXPECT_EQ(wire.words[3], 0xABCDu);
  EXPECT_EQ(controls[2].code, kIoctlCreateDisplay);
  EXPECT_EQ(controls[2].input, std::vector<uint8_t>(display_, display_ + sizeof display_));

  ASSERT_EQ(SetDisplayAttribute(display_), 0u);
  std::vector<uint8_t> data(1000);
  // The pattern wraps at 256 (i = 37 gives 259, stored as 3) and repeats only every 256 bytes, so
  // data shifted by less than that is noticed.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  const FrameRecord frame{data.data(), 1000, 0x11, 0x22};
  EXPECT_EQ(DecodeVideoAndDisplay(&frame), 0u);
  // Read without waiting: the decode call returns after the driver's signal, which follows the
  // taking of the frame.
  const auto frames = server_.Frames();
  ASSERT_EQ(frames.size(), 1u) << "the driver signalled after it took the frame";
  EXPECT_EQ(frames[0].message_bytes, kDecodeMessageBytes);
  EXPECT_EQ(frames[0].length, 1000u);
  EXPECT_EQ(frames[0].word2, 0x11u);
  EXPECT_EQ(frames[0].word3, 0x22u);
  EXPECT_EQ(frames[0].data, data);

  // The report travels separately from the decode call's result, so it needs its own wait.
  ASSERT_TRUE(WaitReport());
  {
    // The block releases the lock before the later library calls, so a callback is not kept
    // waiting during tear-down.
    std::lock_guard lock(g_reports.mutex);
    ASSERT_EQ(g_reports.values.size(), 1u);
    EXPECT_EQ(g_reports.values[0], 1000u) << "the report's u32 at 20";
    EXPECT_EQ(Word(g_reports.messages[0], 0), 1u);
    EXPECT_EQ(Word(g_reports.messages[0], 4), 0x11u);
  }

  const uint8_t descriptor[20] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  EXPECT_EQ(DisplayFrameOut(descriptor, 7, 9), 0u);
  // Unlike a decoded frame, a shown frame has no completion to wait for in the call, so the test
  // waits on the server's side.
  ASSERT_TRUE(server_.WaitDisplays(1, 10000));
  const auto shown = server_.Displays()[0];
  ASSERT_EQ(shown.size(), kDisplayMessageBytes);
  // The message is the 20 descriptor bytes followed by the two arguments, at offsets 20 and 24.
  EXPECT_EQ(std::memcmp(shown.data(), descriptor, 20), 0);
  EXPECT_EQ(Word(shown, 20), 7u);
  EXPECT_EQ(Word(shown, 24), 9u);

  KeepUnattendedModeMoreTime();
  EXPECT_EQ(DecodeVideoFrame(), 0u);
  EXPECT_EQ(DestroyVideoDisplay(), 0u);
  EXPECT_EQ(DestroyVideoDecoder(), 0u);
  EXPECT_EQ(DeInitVideoDecoder(), 0u);
  // The full order of control requests. The decoded and shown frames are absent because they do
  // not travel as controls, and DecodeVideoFrame adds none either.
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{kIoctlRegisterQueues, kIoctlCreateDecoder,
                                            kIoctlCreateDisplay, kIoctlSetDisplayAttribute,
                                            kIoctlKeepUnattended, kIoctlDestroyDisplay,
                                            kIoctlDestroyDecoder, kIoctlDeinit}));
  EXPECT_EQ(DeInitVideoDecoder(), 1u) << "no device any more";
}

TEST_F(ClipdecTest, EveryFrameIsAWholeMessageAndLongerFramesAreRefused) {
  Start();
  // One byte more than the limit, so the first refused length still has real memory behind it. The
  // 0xFFFFFFFF case has not, and must be refused before the data is read.
  std::vector<uint8_t> big(kMaxFrameBytes + 1, 0x5C);
  // A null pointer is accepted with length 0 but refused with length 16.
  struct Case {
    const uint8_t* data;
    uint32_t length;
    uint32_t result;
  } cases[] = {
      {big.data(), 0, 0},
      {nullptr, 0, 0},
      {big.data(), kMaxFrameBytes, 0},
      {big.data(), kMaxFrameBytes + 1, 1},
      {big.data(), 0xFFFFFFFF, 1},
      {nullptr, 16, 1},
  };
  // Counts accepted frames; the server keeps them all, so its list must grow by exactly one for
  // each accepted case.
  size_t sent = 0;
  for (const Case& c : cases) {
    const FrameRecord frame{c.data, c.length, 0, 0};
    EXPECT_EQ(DecodeVideoAndDisplay(&frame), c.result) << c.length;
    if (c.result != 0) continue;
    const auto frames = server_.Frames();
    ASSERT_EQ(frames.size(), ++sent) << c.length;
    EXPECT_EQ(frames.back().message_bytes, kDecodeMessageBytes) << c.length;
    EXPECT_EQ(frames.back().length, c.length);
    EXPECT_EQ(frames.back().data, std::vector<uint8_t>(big.begin(), big.begin() + c.length));
  }
  EXPECT_EQ(DecodeVideoAndDisplay(nullptr), 1u);
  EXPECT_EQ(server_.Frames().size(), sent) << "refused frames never reach the driver";
}

TEST_F(ClipdecTest, ADriverThatNeverSignalsHoldsTheFrameFiveSeconds) {
  // Time moves only through Advance, so the 5 s limit is tested to the millisecond without really
  // waiting for it.
  platform::ManualClock clock;
  server_.set_signal_done(false);
  Start();
  const uint8_t byte = 1;
  // Neither 0 nor 1, so a result that was never written cannot pass for an answer.
  uint32_t result = 7;
  DWORD thread_id = 0;
  HANDLE started = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::thread caller([&] {
    thread_id = GetCurrentThreadId();
    // Set after thread_id is written, which lets the main thread read the id once its wait
    // returns.
    SetEvent(started);
    const FrameRecord frame{&byte, 1, 0, 0};
    result = DecodeVideoAndDisplay(&frame);
  });
  ASSERT_EQ(WaitForSingleObject(started, INFINITE), WAIT_OBJECT_0);
  // The frame must have arrived and the caller must be blocked before the clock moves; otherwise
  // the time could pass before the wait has begun.
  ASSERT_TRUE(server_.WaitFrames(1, 10000));
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(thread_id));
  clock.Advance(kDecodeDoneWaitMs - 1);
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(thread_id)) << "still waiting before 5 s";
  clock.Advance(1);
  caller.join();
  // Running out of time is not reported as an error: the call answers 0, as it does after a
  // signal.
  EXPECT_EQ(result, 0u);
  CloseHandle(started);
}

TEST_F(ClipdecTest, CallsBeforeInitialisationContactNothing) {
  EXPECT_EQ(CreateVideoDecoder(&record_), 1u);
  EXPECT_EQ(CreateVideoDisplay(display_), 1u);
  EXPECT_EQ(SetDisplayAttribute(display_), 1u);
  EXPECT_EQ(DestroyVideoDisplay(), 1u);
  EXPECT_EQ(DestroyVideoDecoder(), 1u);
  KeepUnattendedModeMoreTime();
  const uint8_t descriptor[20] = {};
  EXPECT_EQ(DisplayFrameOut(descriptor, 0, 0), 1u);
  // A well-formed record, so the answer 1 comes from the lack of initialisation and not from the
  // frame.
  const FrameRecord frame{descriptor, 4, 0, 0};
  EXPECT_EQ(DecodeVideoAndDisplay(&frame), 1u);
  EXPECT_TRUE(server_.Controls().empty());
}

TEST_F(ClipdecTest, FailingRequestsAnswerOne) {
  ASSERT_EQ(InitVideoDecoder(), 0u);
  struct Case {
    uint32_t code;
    std::function<uint32_t()> call;
  } cases[] = {
      {kIoctlCreateDecoder, [this] { return CreateVideoDecoder(&record_); }},
      {kIoctlCreateDisplay, [this] { return CreateVideoDisplay(display_); }},
      {kIoctlSetDisplayAttribute, [this] { return SetDisplayAttribute(display_); }},
      {kIoctlDestroyDisplay, [] { return DestroyVideoDisplay(); }},
      {kIoctlDestroyDecoder, [] { return DestroyVideoDecoder(); }},
      {kIoctlDeinit, [] { return DeInitVideoDecoder(); }},
  };
  // One code fails at a time and is cleared after its call, so each answer belongs to its own
  // request. De-initialisation stands last because the other calls need the device.
  for (const Case& c : cases) {
    server_.set_failing_code(c.code);
    EXPECT_EQ(c.call(), 1u) << std::hex << c.code;
    server_.set_failing_code(0);
  }
  server_.set_failing_code(kIoctlRegisterQueues);
  EXPECT_EQ(InitVideoDecoder(), 1u);
  server_.set_failing_code(0);
}

TEST_F(ClipdecTest, ASecondInitialisationRegistersNewQueues) {
  Start();
  // Deliberately without a de-initialisation in between. The decoder is then created again before
  // a frame is sent.
  ASSERT_EQ(InitVideoDecoder(), 0u);
  EXPECT_EQ(server_.Registrations(), 2u);
  ASSERT_EQ(CreateVideoDecoder(&record_), 0u);
  const uint8_t data[3] = {1, 2, 3};
  const FrameRecord frame{data, 3, 0, 0};
  EXPECT_EQ(DecodeVideoAndDisplay(&frame), 0u);
  ASSERT_TRUE(WaitReport()) << "reports come on the new video queue";
  // A short report of the driver reaches the callback padded with zeros.
  const uint8_t short_report[6] = {0xEE, 0, 0, 0, 0, 0};
  ASSERT_TRUE(server_.SendReport(short_report));
  ASSERT_TRUE(WaitReport());
  // Held to the end of the test body, and so released before TearDown de-initialises.
  std::lock_guard lock(g_reports.mutex);
  ASSERT_EQ(g_reports.values.size(), 2u);
  EXPECT_EQ(g_reports.values[0], 3u);
  EXPECT_EQ(Word(g_reports.messages[1], 0), 0xEEu);
  // The value is read at offset 20, beyond the six bytes sent, so it comes from the zero padding.
  EXPECT_EQ(g_reports.values[1], 0u);
}

}  // namespace
