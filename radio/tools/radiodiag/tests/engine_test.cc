// The field-test client and its poller against the RIL driver and the simulated modem in this
// process. RadiodiagEngineTest answers the field-test queries itself (their ids are the test's);
// the switch, the equipment state and the signal quality reach the driver. RadiodiagLinkTest
// sends every query to the driver, whose field-test records come from the modem's status lines.
// The poller's sleep and waits run on the manual clock.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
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


// The pages end to end: the poller's field-test queries go through the proxy to the driver's
// device-specific family, which asks the simulated modem's status lines and returns the records.
class RadiodiagLinkTest : public ril::harness::ProxyLinkTest {
 protected:
  void SetUp() override {
    Start();
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = u"RadiodiagLinkTest";
    RegisterClass(&wc);
    window_ = CreateWindow(u"RadiodiagLinkTest", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    engine_ = std::make_unique<radiodiag::CRadiodiagRil>();
    engine_->notify_window = window_;
    ASSERT_EQ(engine_->Open(), 1);
    ASSERT_TRUE(engine_->RadioOn());
  }
  void TearDown() override {
    engine_.reset();
    DestroyWindow(window_);
    UnregisterClass(u"RadiodiagLinkTest", nullptr);
    ProxyLinkTest::TearDown();
  }
  // Shows `page` and lets the poller run until it posts that page: its rows by name (of rows with
  // one name, the first).
  std::map<std::u16string, std::u16string> Show(platform::ManualClock& clock, int page) {
    engine_->current_page = page;
    if (!engine_->Polling()) engine_->Start();
    bool posted = false;
    for (int i = 0; i < 3000 && !posted; ++i) {
      MSG m;
      while (PeekMessage(&m, window_, radiodiag::kPageDataMessage, radiodiag::kPageDataMessage, PM_REMOVE)) {
        posted = posted || m.wParam == static_cast<WPARAM>(page);
      }
      if (!posted) {
        clock.Advance(500);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    EXPECT_TRUE(posted) << page;
    std::map<std::u16string, std::u16string> rows;
    std::vector<std::u16string> names = radiodiag::RowNames(page), values = engine_->Values(page);
    for (size_t i = 0; i < names.size() && i < values.size(); ++i) rows.emplace(names[i], values[i]);
    return rows;
  }

  platform::testing::TestDevice device_;
  HWND window_ = nullptr;
  std::unique_ptr<radiodiag::CRadiodiagRil> engine_;
};

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST_F(RadiodiagLinkTest, EveryPageFromTheModemsStatusLines) {
  platform::ManualClock clock;
  struct Shown {
    int page;
    const char16_t* row;
    const char16_t* value;
  };
  const Shown shown[] = {
      {0, u"ARFCN", u"062"}, {0, u"LAC", u"6699"}, {0, u"RAC", u"0F"}, {0, u"MNC/MCC", u"001/01"},
      {0, u"NCell Info1", u"-85 dbm"}, {0, u"NCell Info6", u"-105 dbm"}, {0, u"Frequency Hopping", u"Active"},
      {0, u"TMSI", u"7F3A21C0"}, {0, u"Periodic Location Update value", u"30 (min)"}, {0, u"Band", u"1: DCS"},
      {0, u"Channel In Use", u"4: TCH"}, {0, u"RSSI 1", u"-75 dbm"}, {0, u"Last call release cause", u"<N/A>"},
      {1, u"Uplink Channel Mode", u"0: AMR FR"}, {1, u"Active Code Set0 (ACS0)", u"7: CodecBitRate_12_2"},
      {1, u"Timeslot Used", u"2"},
      {2, u"Periodic RAU timer value", u"3240 (sec)"}, {2, u"RLC: Downlink Coding Scheme", u"5: MCS1"},
      {2, u"RXLEV", u"-80"}, {2, u"Slot Combination", u"3: 3R1T"},
      {3, u"FDDQoffset", u"5: -12 dB"},
      {4, u"NeighborSC_4", u"103"}, {4, u"NeighborECNO_4", u"-13 dB"},
      {5, u"Treselection", u"2 (seconds)"}, {5, u"QIntraRatRxlevmin_N", u"-111 dBm"},
      {6, u"RankCalRankECNO_4", u"-12"}, {6, u"NeighborGsmARFCN_2", u"70"}, {6, u"NeighborGsmRankRssi_2", u"-79"},
      {7, u"RRCStatus", u"3: CELL_DCH"}, {7, u"SpreadingFactor", u"6: SF 256"}, {7, u"RncID", u"4A"},
      {7, u"CellID", u"65535"}, {7, u"RealECNO", u"-14.912123"},
      {8, u"UL/DL & Channel Mode 10", u"5: DL BCCH - FACH"}, {8, u"RRC Message ID 1", u"37: RRC_CONNECTION_REQUEST_MSG"},
      {9, u"SFN", u"1234"}, {9, u"AICH Status", u"1: Positive ACK"},
      {10, u"Active PSC 6", u"105"}, {10, u"Monitor PSC 1", u"100"}, {10, u"Detect ECNO 6", u"-18.482792"},
      {11, u"UARFCN 1", u"10700"},
      {12, u"CRC rece 3", u"70"}, {12, u"Tr chan id 8", u"8"},
      {13, u"TR BK size 31", u"336"}, {13, u"Num TR BK 13", u"4"}, {13, u"code rate 3", u"2: 1/3 and turbo"},
      {14, u"RM ATTR 2", u"160"}, {14, u"Tr chan type 3", u"1: RACH"},
      {15, u"Tot Rx PDU 2", u"5400"}, {16, u"Tot Tx PDU 2", u"2600"},
      {17, u"CQI 10", u"23"}, {18, u"Rx 10", u"-60 dBm"}, {18, u"Tx 1", u"-20 dBm"},
      {20, u"TFC 2", u"1-1-2"}, {20, u"TFC 8", u"2-0-0"},
  };
  // What the pages show as unavailable with every field sent: the release cause has no field,
  // and a successful reselection end has no failure reason.
  const std::map<int, std::string> unavailable_rows = {
      {0, "Last call release cause; "}, {19, "INFO 102; INFO 22; INFO 82; "}};
  for (int page = 0; page < radiodiag::kPageCount; ++page) {
    SCOPED_TRACE(page);
    auto rows = Show(clock, page);
    std::string unavailable;
    for (const auto& [name, value] : rows) {
      if (value == u"<N/A>") unavailable += Narrow(name) + "; ";
    }
    EXPECT_EQ(unavailable, unavailable_rows.contains(page) ? unavailable_rows.at(page) : "");
    for (const Shown& s : shown) {
      if (s.page == page) EXPECT_EQ(rows[s.row], s.value) << Narrow(s.row);
    }
    if (page == 0) {
      // The GSM page's signal rows come from the signal-quality answer.
      EXPECT_EQ(rows[u"RSSI"], engine_->Signal().rssi);
      EXPECT_FALSE(rows[u"RSSI"].empty());
    }
  }
}

TEST_F(RadiodiagLinkTest, LinesWithFieldsMissingOrMalformed) {
  modem_->WithInterpreter([](modem::Interpreter& m) {
    auto& l = m.field_test().lines;
    l["$GSM"] = "62,\"1A2B\",\"0F\",\"001/01\",,,,,,,1,\"00101\",\"7F3A21C0\",30,7,4,-75";  // no neighbours
    l["$AMR"] = "0,7,5,3,1";                          // too few fields: an error
    l["$WCDMA"] = "3,255,10700,-60,3,0,1000,2,100,101,0";  // no RNC and cell, N of 0
  });
  platform::ManualClock clock;
  auto gsm = Show(clock, 0);
  EXPECT_EQ(gsm[u"ARFCN"], u"062");
  EXPECT_EQ(gsm[u"NCell Info1"], u"<N/A>");
  EXPECT_EQ(gsm[u"NCell Info6"], u"<N/A>");
  EXPECT_EQ(gsm[u"Frequency Hopping"], u"Active");
  EXPECT_EQ(gsm[u"Band"], u"7: <Unknown>");
  EXPECT_EQ(gsm[u"RSSI 1"], u"<N/A>");  // no comma after it
  auto amr = Show(clock, 1);
  for (const auto& [name, value] : amr) EXPECT_EQ(value, u"<N/A>") << Narrow(name);
  EXPECT_EQ(engine_->Record(134), std::vector<uint8_t>(32, 0));
  auto wcdma = Show(clock, 7);
  EXPECT_EQ(wcdma[u"SpreadingFactor"], u"255: none");
  EXPECT_EQ(wcdma[u"RealECNO"], u"<N/A>");
  EXPECT_EQ(wcdma[u"RncID"], u"<N/A>");
  EXPECT_EQ(wcdma[u"CellID"], u"<N/A>");
  EXPECT_EQ(wcdma[u"ServingPSC_2"], u"101");
}

}  // namespace
