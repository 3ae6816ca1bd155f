// The field-test client and its poller against the RIL driver and the simulated modem in this
// process. The field-test queries are answered by the test itself (their ids are the test's);
// the switch, the equipment state and the signal quality reach the driver. The poller's sleep
// and waits run on the manual clock.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"
#include "radio/ril/driver/tests/proxy_link.h"
#include "radio/tools/radiodiag/engine.h"

namespace {

using ril::harness::kLongWait;

constexpr platform::RilHresult kFirstId = 0x7E000001;

// The field-test client whose queries (not the switch) the test answers.
class ScriptedRil : public radiodiag::CRadiodiagRil {
 public:
  ~ScriptedRil() override {
    // No more queries; one still waiting ends with an error.
    std::vector<Request> requests;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      requests = requests_;
    }
    for (const Request& r : requests) DeliverResult(3, r.id, nullptr, 0);
  }
  struct Request {
    platform::RilHresult id;
    uint32_t code;
  };
  // The `n`th query (from 1), once it was sent.
  std::optional<Request> WaitRequest(size_t n) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(kLongWait), [&] { return requests_.size() >= n; })) {
      return std::nullopt;
    }
    return requests_[n - 1];
  }
  size_t RequestCount() {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  int Answer(platform::RilHresult id, const std::vector<uint8_t>& data, uint32_t code = 1) {
    return DeliverResult(code, id, data.data(), static_cast<uint32_t>(data.size()));
  }

 protected:
  platform::RilHresult SendDevSpecific(platform::HRIL ril, const void* payload, uint32_t size) override {
    uint32_t code = 0;
    std::memcpy(&code, payload, std::min<uint32_t>(size, 4));
    if (code == radiodiag::kFieldTestSwitch) return CRadiodiagRil::SendDevSpecific(ril, payload, size);
    std::lock_guard lock(mutex_);
    if (closed_) return platform::kRilEFail;
    const platform::RilHresult id = kFirstId + static_cast<platform::RilHresult>(requests_.size());
    requests_.push_back({id, code});
    EXPECT_EQ(size, 8u);
    cv_.notify_all();
    return id;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Request> requests_;
  bool closed_ = false;
};

std::vector<uint8_t> RecordWith(uint32_t size, uint32_t mask, uint32_t first) {
  std::vector<uint8_t> r(size, 0);
  std::memcpy(r.data(), &mask, 4);
  if (size >= 8) std::memcpy(r.data() + 4, &first, 4);
  return r;
}

class RadiodiagEngineTest : public ril::harness::ProxyLinkTest {
 protected:
  void SetUp() override {
    Start();
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = u"RadiodiagEngineTest";
    RegisterClass(&wc);
    window_ = CreateWindow(u"RadiodiagEngineTest", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    engine_ = std::make_unique<ScriptedRil>();
    engine_->notify_window = window_;
    ASSERT_EQ(engine_->Open(), 1);
    ASSERT_TRUE(engine_->RadioOn());
  }
  void TearDown() override {
    engine_.reset();
    DestroyWindow(window_);
    UnregisterClass(u"RadiodiagEngineTest", nullptr);
    ProxyLinkTest::TearDown();
  }

  // The pages of the page-data messages posted so far, taken.
  std::vector<WPARAM> Posted() {
    std::vector<WPARAM> pages;
    MSG m;
    while (PeekMessage(&m, window_, radiodiag::kPageDataMessage, radiodiag::kPageDataMessage, PM_REMOVE)) {
      EXPECT_EQ(m.lParam, 0);
      pages.push_back(m.wParam);
    }
    return pages;
  }
  // Waits (real time) for the next page-data message.
  std::optional<WPARAM> NextPost() {
    for (int i = 0; i < 3000; ++i) {
      auto pages = Posted();
      if (!pages.empty()) {
        EXPECT_EQ(pages.size(), 1u);
        return pages.front();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }
  // Advances the clock by `ms` in steps of `step` until `condition` holds; whether it did.
  bool AdvanceUntil(platform::ManualClock& clock, uint64_t ms, const std::function<bool()>& condition,
                    uint64_t step = 500) {
    for (uint64_t passed = 0; passed < ms && !condition(); passed += step) {
      clock.Advance(step);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
  }

  platform::testing::TestDevice device_;
  HWND window_ = nullptr;
  std::unique_ptr<ScriptedRil> engine_;
};

TEST_F(RadiodiagEngineTest, ACycleQueriesThePagesRecordsInOrderThenPostsThePage) {
  platform::ManualClock clock;
  engine_->current_page = 10;
  const size_t before = modem_->Transcript().size();
  engine_->Start();
  EXPECT_TRUE(Sent("AT$FTM=1,94", before));
  auto first = engine_->WaitRequest(1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->code, 142u);
  // Longer than the record: only the record's 116 bytes are kept.
  std::vector<uint8_t> longer = RecordWith(130, 0x3, 0);
  longer[20] = 77;
  longer[120] = 9;
  EXPECT_EQ(engine_->Answer(first->id, longer), 0);
  auto second = engine_->WaitRequest(2);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->code, 143u);
  EXPECT_EQ(engine_->Answer(second->id, RecordWith(100, 0x3, 5)), 0);  // shorter: the record stays zero
  auto third = engine_->WaitRequest(3);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->code, 144u);
  EXPECT_EQ(engine_->Answer(third->id, RecordWith(116, 0x3, 5), 3), 0);  // an error: zero
  EXPECT_EQ(NextPost(), WPARAM{10});

  std::vector<uint8_t> kept = engine_->Record(142);
  ASSERT_EQ(kept.size(), 116u);
  EXPECT_EQ(kept[20], 77);
  EXPECT_EQ(engine_->Record(143), std::vector<uint8_t>(116, 0));
  EXPECT_EQ(engine_->Record(144), std::vector<uint8_t>(116, 0));
  auto values = engine_->Values(10);
  EXPECT_EQ(values[1], u"77");     // Active PSC 1
  EXPECT_EQ(values[14], u"<N/A>");  // Monitor PSC 1

  // Nothing more until the interval has passed; then the next cycle.
  EXPECT_EQ(engine_->RequestCount(), 3u);
  ASSERT_TRUE(AdvanceUntil(clock, 30000, [&] { return engine_->RequestCount() == 4; }));
  EXPECT_EQ(engine_->WaitRequest(4)->code, 142u);
  const size_t at_stop = modem_->Transcript().size();
  engine_->Stop();
  EXPECT_TRUE(Sent("AT$FTM=0,94", at_stop));
  EXPECT_FALSE(engine_->Polling());
}

TEST_F(RadiodiagEngineTest, APageChangedDuringACyclePostsNothingForTheOldPage) {
  platform::ManualClock clock;
  engine_->current_page = 13;
  engine_->Start();
  auto first = engine_->WaitRequest(1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->code, 148u);
  engine_->current_page = 1;
  EXPECT_EQ(engine_->Answer(first->id, RecordWith(84, 1, 4)), 0);
  // The cycle still finishes the old page's queries.
  auto second = engine_->WaitRequest(2);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->code, 149u);
  EXPECT_EQ(engine_->Answer(second->id, RecordWith(84, 1, 4)), 0);
  auto third = engine_->WaitRequest(3);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->code, 150u);
  EXPECT_EQ(engine_->Answer(third->id, RecordWith(84, 1, 4)), 0);
  // The next cycle is the new page's.
  ASSERT_TRUE(AdvanceUntil(clock, 30000, [&] { return engine_->RequestCount() == 4; }));
  auto fourth = engine_->WaitRequest(4);
  EXPECT_EQ(fourth->code, 134u);
  EXPECT_TRUE(Posted().empty());
  EXPECT_EQ(engine_->Answer(fourth->id, RecordWith(32, 1, 2)), 0);
  EXPECT_EQ(NextPost(), WPARAM{1});
  EXPECT_EQ(engine_->Values(1)[0], u"2: EFR");
}

TEST_F(RadiodiagEngineTest, AResultAfterItsTimeOutIsNotTakenForTheNextQuery) {
  platform::ManualClock clock;
  engine_->current_page = 1;
  engine_->Start();
  auto first = engine_->WaitRequest(1);
  ASSERT_TRUE(first);
  // No answer: the query gives up after 15 s and the page is posted with its record zero.
  std::optional<WPARAM> post;
  ASSERT_TRUE(AdvanceUntil(clock, 60000, [&] {
    auto pages = Posted();
    if (!pages.empty()) post = pages.front();
    return post.has_value();
  }));
  EXPECT_EQ(*post, WPARAM{1});
  EXPECT_EQ(engine_->Record(134), std::vector<uint8_t>(32, 0));
  // The late answer comes before the next query: kept by the request, dropped by its next Begin.
  EXPECT_EQ(engine_->Answer(first->id, RecordWith(32, 1, 3)), 0);
  ASSERT_TRUE(AdvanceUntil(clock, 30000, [&] { return engine_->RequestCount() == 2; }));
  auto second = engine_->WaitRequest(2);
  // And once more while the next query waits: no request takes it.
  EXPECT_EQ(engine_->Answer(first->id, RecordWith(32, 1, 3)), -1);
  EXPECT_EQ(engine_->Answer(second->id, RecordWith(10, 1, 4)), 0);  // too short
  EXPECT_EQ(NextPost(), WPARAM{1});
  EXPECT_EQ(engine_->Record(134), std::vector<uint8_t>(32, 0));
  EXPECT_EQ(engine_->Values(1)[0], u"<N/A>");
  EXPECT_EQ(engine_->PendingCount(), 0u);
}

TEST_F(RadiodiagEngineTest, RadioPresenceZeroStopsTheQueriesButNotThePoller) {
  platform::ManualClock clock;
  engine_->current_page = 1;
  engine_->Start();
  auto first = engine_->WaitRequest(1);
  ASSERT_TRUE(first);
  EXPECT_EQ(engine_->Answer(first->id, RecordWith(32, 1, 0)), 0);
  EXPECT_EQ(NextPost(), WPARAM{1});
  const uint32_t absent = 0;
  engine_->DeliverNotification(0x00800002, &absent, 4);
  EXPECT_FALSE(engine_->RadioOn());
  for (int i = 0; i < 4; ++i) {
    clock.Advance(3000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(engine_->RequestCount(), 1u);
  EXPECT_TRUE(Posted().empty());
  EXPECT_TRUE(engine_->Polling());
  // An equipment state without the radio-support bit changes nothing; with it, radio on.
  const uint32_t no_bit[5] = {20, 0x6, 2, 1, 0};
  engine_->DeliverNotification(0x00800001, no_bit, sizeof no_bit);
  EXPECT_FALSE(engine_->RadioOn());
  const uint32_t on[5] = {20, 0x7, 2, 1, 0};
  engine_->DeliverNotification(0x00800001, on, sizeof on);
  EXPECT_TRUE(engine_->RadioOn());
  ASSERT_TRUE(AdvanceUntil(clock, 30000, [&] { return engine_->RequestCount() == 2; }));
  EXPECT_EQ(engine_->WaitRequest(2)->code, 134u);
}

TEST_F(RadiodiagEngineTest, StopWhileAQueryWaitsEndsThePollerAfterItsCycle) {
  platform::ManualClock clock;
  engine_->current_page = 1;
  engine_->Start();
  engine_->Start();  // one poller only
  auto first = engine_->WaitRequest(1);
  ASSERT_TRUE(first);
  engine_->Stop();
  EXPECT_FALSE(engine_->Polling());
  EXPECT_EQ(engine_->Answer(first->id, RecordWith(32, 1, 4)), 0);
  EXPECT_EQ(NextPost(), WPARAM{1});
  for (int i = 0; i < 4; ++i) {
    clock.Advance(3000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(engine_->RequestCount(), 1u);
  EXPECT_EQ(engine_->Values(1)[0], u"4: HR");
}

TEST_F(RadiodiagEngineTest, TheGsmPageAsksForTheSignalQualityFirst) {
  engine_->current_page = 0;
  engine_->interval_ms = 0;  // back to back: the test ends it by stopping
  auto direct = Await(platform::RIL_GetSignalQuality(ril_));
  ASSERT_EQ(direct.first, 1u);
  radiodiag::SignalInfo expected =
      radiodiag::ParseSignalQuality(reinterpret_cast<const uint8_t*>(direct.second.data()),
                                    static_cast<uint32_t>(direct.second.size()));
  ASSERT_FALSE(expected.rssi.empty());
  const size_t before = modem_->Transcript().size();
  engine_->Start();
  auto first = engine_->WaitRequest(1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->code, 132u);
  EXPECT_TRUE(Sent("AT+CSQ", before));
  engine_->Stop();
  EXPECT_EQ(engine_->Answer(first->id, RecordWith(220, 1, 62)), 0);
  EXPECT_EQ(NextPost(), WPARAM{0});
  auto values = engine_->Values(0);
  EXPECT_EQ(values[0], u"062");
  EXPECT_EQ(values[4], expected.rssi);
  const std::string rx = std::to_string(expected.rx_quality);
  EXPECT_EQ(values[11], std::u16string(rx.begin(), rx.end()));
}

TEST(RadiodiagEngine, WithoutARadioStartOnlyShowsTheBox) {
  platform::testing::TestDevice device;
  platform::ClearMessageBoxesShown();
  radiodiag::CRadiodiagRil engine;
  EXPECT_EQ(engine.Open(), 0);
  engine.Start();
  EXPECT_FALSE(engine.Polling());
  auto boxes = platform::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Please turn-on phone and try again.");
  EXPECT_EQ(boxes[0].caption, u"Radiodiag");
  EXPECT_EQ(boxes[0].type, UINT{MB_OK | MB_ICONERROR | MB_TOPMOST});
}

}  // namespace
