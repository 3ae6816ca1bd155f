// The modem's remote API over the scripted VMO1:: every stub's request id and argument block,
// results from the result region, callbacks routed by cookie and finished, the per-thread
// contexts (their own registrations, gone with their thread), and the constant stubs.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "bsp/modemcall/modemcall.h"
#include "bsp/modemcall/velmo.h"
#include "hardware/board/vmo_server.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace {

using bsp::velmo::IOCTL_VELMO_REGISTER_CALLBACK;
using bsp::velmo::IOCTL_VELMO_REGISTER_CLIENT;
using bsp::velmo::IOCTL_VELMO_UNREGISTER_CALLBACK;
using bsp::velmo::IOCTL_VELMO_UNREGISTER_CLIENT;

// Runs `body` on a thread of its own, which then exits (and so tears its context down).
void OnThread(const std::function<void()>& body) {
  // The join returns only once the thread has exited, so whatever its exit tears down is gone
  // before the caller's next line, and a context count can be checked at once without waiting.
  std::thread t(body);
  t.join();
}

// The test body runs on the gtest thread, which is the same for one test after another, so a
// context made there would live on into the next test. TearDown destroys the contexts while
// server_ and device_ still exist, since members go only after it has run.
class ModemcallTest : public ::testing::Test {
 protected:
  void TearDown() override { bsp::modemcall::DestroyAllContexts(); }

  // Collects word 0 of each recorded block in the order the server holds them. Duplicates are
  // kept, so comparing with a full list checks the number of requests and their order as well as
  // the ids.
  std::vector<uint32_t> CallbackIdsSent(uint32_t request) const {
    std::vector<uint32_t> ids;
    for (const auto& r : server_.RequestsWithId(request)) ids.push_back(r.Word(0));
    return ids;
  }

  // Declared before server_, so the device is built first and destroyed last, and the server has
  // it for its whole life.
  platform::testing::TestDevice device_;
  board::VmoServer server_;
};

// One row per stub: the call with fixed arguments, and the request it must produce. What the stub
// returns is ignored here; results have a test of their own.
struct StubCase {
  const char* name;
  std::function<void()> call;
  uint32_t request_id;
  std::vector<uint32_t> words;  // the block's words (empty: no block)
};

TEST_F(ModemcallTest, EveryStubSendsItsRequestAndBlock) {
  // Eight little-endian words with the values 1 to 8, so the expected block shows how much of a
  // record a stub copies: {1, 2, 3} is 12 bytes, {1, 2, 3, 4, 5} is 20, and 1 to 8 is all 32.
  const uint8_t record[32] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0,
                              6, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0};
  // Where a block ends in 0 after the arguments, as in {1, 2, 3, 0} for snd_set_device(1, 2, 3,
  // nullptr, nullptr), that word is the callback's cookie, which is 0 for a null function. Other
  // stubs leave their pointers out of the block altogether: mvs_enable(1, 2, nullptr, nullptr, 5)
  // sends {1, 2, 5}.
  const StubCase cases[] = {
      {"adsp_rtos_app_to_modem", [&] { adsp_rtos_app_to_modem(record); }, 0x80000B04, {1, 2, 3}},
      {"audmgr_enable_client", [&] { audmgr_enable_client(record, nullptr, nullptr); }, 0x80000704,
       {1, 2, 3, 4, 5, 0}},
      {"audmgr_disable_client", [] { audmgr_disable_client(9); }, 0x80000708, {9}},
      {"audmgr_suspend_event_rsp", [] { audmgr_suspend_event_rsp(9); }, 0x80000710, {9}},
      {"snd_set_device", [] { snd_set_device(1, 2, 3, nullptr, nullptr); }, 0x80000714, {1, 2, 3, 0}},
      {"snd_set_volume", [] { snd_set_volume(1, 2, 3, nullptr, nullptr); }, 0x80000718, {1, 2, 3, 0}},
      {"snd_get_volume", [] { snd_get_volume(1, 2, nullptr, nullptr); }, 0x8000071C, {1, 2, 0}},
      {"snd_get_levels", [] { snd_get_levels(1, 2, nullptr, nullptr); }, 0x80000720, {1, 2, 0}},
      {"snd_voc_pb_start", [] { snd_voc_pb_start(4, nullptr, nullptr, nullptr); }, 0x80000724, {4, 0}},
      {"snd_voc_pb_stop", [] { snd_voc_pb_stop(); }, 0x80000728, {}},
      {"snd_voc_pb_pause", [] { snd_voc_pb_pause(); }, 0x8000072C, {}},
      {"snd_voc_pb_resume", [] { snd_voc_pb_resume(); }, 0x80000730, {}},
      {"snd_voc_pb_flush", [] { snd_voc_pb_flush(); }, 0x80000734, {}},
      {"snd_voc_pb_data_callback", [] { snd_voc_pb_data_callback(1, 2, 3, 4); }, 0x80000738, {1, 2, 3, 4}},
      {"snd_voc_rec_start", [&] { snd_voc_rec_start(record, nullptr); }, 0x8000073C, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"snd_voc_rec_stop", [] { snd_voc_rec_stop(); }, 0x80000740, {}},
      {"snd_voc_rec_pause", [] { snd_voc_rec_pause(); }, 0x80000744, {}},
      {"snd_voc_rec_resume", [] { snd_voc_rec_resume(); }, 0x80000748, {}},
      {"snd_voc_rec_put_buf", [] { snd_voc_rec_put_buf(1, 2); }, 0x8000074C, {1, 2}},
      {"clk_regime_sec_reset", [] { clk_regime_sec_reset(5); }, 0x80000A04, {5}},
      {"clk_regime_sec_disable", [] { clk_regime_sec_disable(5); }, 0x80000A08, {5}},
      {"clk_regime_sec_enable", [] { clk_regime_sec_enable(5); }, 0x80000A0C, {5}},
      {"clk_regime_sec_get_i2c_clk_khz", [] { clk_regime_sec_get_i2c_clk_khz(); }, 0x80000A10, {}},
      {"clk_regime_sec_get_max_adsp_clk_khz", [] { clk_regime_sec_get_max_adsp_clk_khz(); }, 0x80000A14, {}},
      {"clk_regime_sec_grp_rail_off", [] { clk_regime_sec_grp_rail_off(); }, 0x80000A18, {}},
      {"clk_regime_sec_grp_rail_on", [] { clk_regime_sec_grp_rail_on(); }, 0x80000A1C, {}},
      {"clk_regime_sec_icodec_clk_disable", [] { clk_regime_sec_icodec_clk_disable(); }, 0x80000A20, {}},
      {"clk_regime_sec_icodec_clk_enable", [] { clk_regime_sec_icodec_clk_enable(); }, 0x80000A24, {}},
      {"clk_regime_sec_is_on", [] { clk_regime_sec_is_on(5); }, 0x80000A28, {5}},
      {"clk_regime_sec_msm_sel_camclk", [] { clk_regime_sec_msm_sel_camclk(5); }, 0x80000A2C, {5}},
      {"clk_regime_sec_reset_assert", [] { clk_regime_sec_reset_assert(5); }, 0x80000A30, {5}},
      {"clk_regime_sec_reset_deassert", [] { clk_regime_sec_reset_deassert(5); }, 0x80000A34, {5}},
      {"clk_regime_sec_sel_clk_div", [] { clk_regime_sec_sel_clk_div(5, 6); }, 0x80000A38, {5, 6}},
      {"clk_regime_sec_sel_clk_inv", [] { clk_regime_sec_sel_clk_inv(5, 6); }, 0x80000A3C, {5, 6}},
      {"clk_regime_sec_sel_clk_src", [] { clk_regime_sec_sel_clk_src(5, 6); }, 0x80000A40, {5, 6}},
      {"clk_regime_sec_sel_icodec_clk", [] { clk_regime_sec_sel_icodec_clk(5); }, 0x80000A44, {5}},
      {"clk_regime_sec_sel_icodec_rx_clk", [] { clk_regime_sec_sel_icodec_rx_clk(5); }, 0x80000A48, {5}},
      {"clk_regime_sec_sel_icodec_tx_clk", [] { clk_regime_sec_sel_icodec_tx_clk(5); }, 0x80000A4C, {5}},
      {"clk_regime_sec_sel_sdac_clk", [] { clk_regime_sec_sel_sdac_clk(5); }, 0x80000A50, {5}},
      {"clk_regime_sec_sel_sdc1_clk", [] { clk_regime_sec_sel_sdc1_clk(5); }, 0x80000A54, {5}},
      {"clk_regime_sec_sel_sdc2_clk", [] { clk_regime_sec_sel_sdc2_clk(5); }, 0x80000A58, {5}},
      {"clk_regime_sec_sel_sdc3_clk", [] { clk_regime_sec_sel_sdc3_clk(5); }, 0x80000A98, {5}},
      {"clk_regime_sec_sel_sdc4_clk", [] { clk_regime_sec_sel_sdc4_clk(5); }, 0x80000A9C, {5}},
      {"clk_regime_sec_set_qdsp_dme_mode", [] { clk_regime_sec_set_qdsp_dme_mode(5); }, 0x80000A60, {5}},
      {"clk_regime_sec_switch_adsp_clk", [] { clk_regime_sec_switch_adsp_clk(5); }, 0x80000A64, {5}},
      {"clk_regime_sec_usb_xtal_off", [] { clk_regime_sec_usb_xtal_off(); }, 0x80000A68, {}},
      {"clk_regime_sec_usb_xtal_on", [] { clk_regime_sec_usb_xtal_on(); }, 0x80000A6C, {}},
      {"clk_regime_sec_vdc_rail_off", [] { clk_regime_sec_vdc_rail_off(); }, 0x80000A70, {}},
      {"clk_regime_sec_vdc_rail_on", [] { clk_regime_sec_vdc_rail_on(); }, 0x80000A74, {}},
      {"clk_regime_sec_vfe_rail_off", [] { clk_regime_sec_vfe_rail_off(); }, 0x80000A78, {}},
      {"clk_regime_sec_vfe_rail_on", [] { clk_regime_sec_vfe_rail_on(); }, 0x80000A7C, {}},
      {"clk_regime_sec_lcd_ctrl", [] { clk_regime_sec_lcd_ctrl(5); }, 0x80000A80, {5}},
      {"clk_regime_sec_pll_request", [] { clk_regime_sec_pll_request(5, 6, 7); }, 0x80000A8C, {5, 6, 7}},
      {"clk_regime_sec_register_for_cpu_resource", [] { clk_regime_sec_register_for_cpu_resource(5); }, 0x80000A90, {5}},
      {"clk_regime_sec_deregister_for_cpu_resource", [] { clk_regime_sec_deregister_for_cpu_resource(5); }, 0x80000A94, {5}},
      {"mvs_mode_supported", [] { mvs_mode_supported(3); }, 0x80001D04, {3}},
      {"mvs_set_loopback", [] { mvs_set_loopback(3); }, 0x80001D08, {3}},
      {"mvs_acquire", [] { mvs_acquire(3, nullptr); }, 0x80001D0C, {3}},
      {"mvs_enable", [] { mvs_enable(1, 2, nullptr, nullptr, 5); }, 0x80001D10, {1, 2, 5}},
      {"mvs_standby", [] { mvs_standby(1, 2); }, 0x80001D14, {1, 2}},
      {"mvs_listen", [] { mvs_listen(3, nullptr, nullptr, nullptr); }, 0x80001D18, {3}},
      {"mvs_release", [] { mvs_release(3); }, 0x80001D1C, {3}},
      {"mvs_amr_set_amr_mode", [] { mvs_amr_set_amr_mode(3); }, 0x80001D20, {3}},
      {"mvs_amr_set_scr_mode", [] { mvs_amr_set_scr_mode(3); }, 0x80001D24, {3}},
      {"mvs_voc_set_frame_rate", [] { mvs_voc_set_frame_rate(1, 2); }, 0x80001D28, {1, 2}},
      {"mvs_gsm_set_dtx_mode", [] { mvs_gsm_set_dtx_mode(3); }, 0x80001D2C, {3}},
      {"mvs_get_g711_mode", [] { mvs_get_g711_mode(); }, 0x80001D30, {}},
      {"mvs_set_g711_mode", [] { mvs_set_g711_mode(3); }, 0x80001D34, {3}},
  };
  // The recorded requests are not cleared between rows, so the count of one below relies on each
  // request id having a single row. A second row for the same id would find two requests and fail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.call();
    auto seen = server_.RequestsWithId(c.request_id);
    // An ASSERT, because the next lines index seen[0].
    ASSERT_EQ(seen.size(), 1u);
    // The block is measured in bytes: three expected words need exactly 12. A row without words
    // demands an empty block, and the ASSERT keeps the Word(i) reads below inside the block.
    ASSERT_EQ(seen[0].block.size(), c.words.size() * 4);
    for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(seen[0].Word(i), c.words[i]) << i;
    EXPECT_EQ(seen[0].value, 0u);
  }
  // One thread, one registration; no stub above registered a callback (every function was null).
  EXPECT_EQ(server_.RequestsWithId(IOCTL_VELMO_REGISTER_CLIENT).size(), 1u);
  EXPECT_TRUE(server_.RequestsWithId(IOCTL_VELMO_REGISTER_CALLBACK).empty());
}

TEST_F(ModemcallTest, OddBlocks) {
  // Only the low 16 bits travel, low byte first: 0x12345678 is cut to 0x5678 and sent as 0x78,
  // 0x56, a block of two bytes instead of a whole word.
  mvs_voc_tx_rate_limit(0x12345678);
  auto seen = server_.RequestsWithId(0x80001D38);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].block, (std::vector<uint8_t>{0x78, 0x56}));

  // 10752 bytes fill the frame field exactly. Multiplying by 7 modulo 256 gives 256 different
  // values before the pattern repeats, so a copy shifted by a few bytes would not compare equal.
  std::vector<uint8_t> frames(10752);
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<uint8_t>(i * 7);
  mvs_client_send_frames(0xA1, frames.data(), static_cast<uint32_t>(frames.size()), 0xBEEF);
  // A short buffer is copied as far as it goes; the rest of the field is zero.
  const uint8_t few[3] = {9, 8, 7};
  // Three bytes for a field of 10752, with another first word and another last value, so that the
  // two requests can be told apart.
  mvs_client_send_frames(0xA2, few, sizeof few, 0x0102);
  seen = server_.RequestsWithId(0x80001D3C);
  ASSERT_EQ(seen.size(), 2u);
  // The block has the same size whatever length was passed: 4 bytes for the first word, 10752 of
  // frames, 2 for the 16-bit value and 2 of zero padding make 10760.
  for (const auto& s : seen) ASSERT_EQ(s.block.size(), 10760u);
  EXPECT_EQ(seen[0].Word(0), 0xA1u);
  EXPECT_TRUE(std::equal(frames.begin(), frames.end(), seen[0].block.begin() + 4));
  // The shift binds tighter than the OR, so this reads a little-endian 16-bit value: 0xEF at 10756
  // and 0xBE at 10757 give 0xBEEF.
  EXPECT_EQ(seen[0].block[10756] | seen[0].block[10757] << 8, 0xBEEF);
  // The OR of the two padding bytes is 0 only when both are 0.
  EXPECT_EQ(seen[0].block[10758] | seen[0].block[10759], 0);
  // Frame byte 0 sits at block offset 4, so offsets 4 to 6 hold 9, 8, 7. Offset 7 is the first
  // byte past the short buffer and 10755 the last of the field.
  EXPECT_EQ(seen[1].block[4], 9);
  EXPECT_EQ(seen[1].block[6], 7);
  EXPECT_EQ(seen[1].block[7], 0);
  EXPECT_EQ(seen[1].block[10755], 0);
  EXPECT_EQ(seen[1].block[10756] | seen[1].block[10757] << 8, 0x0102);
}

TEST_F(ModemcallTest, ResultsComeFromTheResultRegion) {
  board::VmoAnswer answer;
  // Status 11 means pending: the stub must wait for the reply and take its value from there, not
  // from the status.
  answer.status = 11;
  answer.reply = true;
  // Little-endian: 0x40 + 0x1F * 256 = 8000.
  answer.result = {0x40, 0x1F, 0, 0};
  server_.Script(0x80000A10, answer);
  EXPECT_EQ(clk_regime_sec_get_i2c_clk_khz(), 8000u);
  // The upper three bytes are set on purpose. Read as a whole word this would be 0xFFFFFF01, so
  // the expected 1 holds only if the stub uses just the first byte.
  answer.result = {1, 0xFF, 0xFF, 0xFF};
  server_.Script(0x80000A28, answer);
  EXPECT_EQ(clk_regime_sec_is_on(2), 1);
  // The result bytes from the previous step stay in the answer, so the 0 expected below shows that
  // a failed reply's region is not used as the result.
  answer.reply_status = 2;
  server_.Script(0x80001D30, answer);
  EXPECT_EQ(mvs_get_g711_mode(), 0u);
  // Done at once: nothing to read.
  EXPECT_EQ(clk_regime_sec_get_max_adsp_clk_khz(), 0u);
}

TEST_F(ModemcallTest, ConstantStubsSendNothing) {
  EXPECT_EQ(chg_is_charging(), 0u);
  EXPECT_EQ(chg_is_charger_valid(), 0u);
  EXPECT_EQ(chg_is_battery_valid(), 0u);
  EXPECT_EQ(vbatt_read(), 0u);
  // The braced list compiles only because these functions all share one type. Each must hand its
  // argument back unchanged.
  for (auto fn : {chg_ui_event_read, chg_usb_charger_switch, keypad_pass_key_code_reg_event,
                  keypad_set_pwr_key_state_reg_event, lcd_message_reg_event,
                  lcd_debug_message_reg_event, time_tod_set_apps_bases_reg_event}) {
    EXPECT_EQ(fn(0x1234), 0x1234u);
  }
  // Not even a client registration may appear: these stubs must not create the thread's context,
  // which the count below confirms from the other side.
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(bsp::modemcall::ContextCount(), 0u);
}

TEST_F(ModemcallTest, WithoutTheServerStubsAnswerZeroAndPcmClientsSix) {
  {
    // Constructing a second server takes VMO1: over from server_, and its end at the closing brace
    // leaves no device behind. The calls below therefore find nothing to connect to, although
    // server_ itself still exists.
    board::VmoServer replaced;
  }
  EXPECT_EQ(snd_set_device(1, 2, 3, nullptr, nullptr), 0u);
  EXPECT_EQ(clk_regime_sec_get_i2c_clk_khz(), 0u);
  // Unlike the stubs above, which fall back to 0, the two PCM registrations answer 6 here.
  EXPECT_EQ(snd_voc_register_pcm_output_client(1, nullptr), 6u);
  EXPECT_EQ(snd_voc_register_pcm_input_client(1, nullptr), 6u);
}

TEST_F(ModemcallTest, PcmClientsRegisterTheirIdAtTheServerAndKeepNoObject) {
  // The answer is 6 with a working server too, so the return value says nothing about success. The
  // recorded requests checked below are what show that the ids were sent, even though both
  // functions are null.
  EXPECT_EQ(snd_voc_register_pcm_output_client(1, nullptr), 6u);
  EXPECT_EQ(snd_voc_register_pcm_input_client(2, nullptr), 6u);
  EXPECT_EQ(CallbackIdsSent(IOCTL_VELMO_REGISTER_CALLBACK),
            (std::vector<uint32_t>{0x07000100, 0x07000200}));
  EXPECT_EQ(server_.RequestsWithId(0x80000750).size(), 1u);
}

// Carries what the callbacks saw over to the test's thread. The mutex guards both vectors;
// data_calls stands outside it and is atomic because OnPlaybackData takes no lock.
struct Calls {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<const void*, uint32_t>> status;  // (data, word 0)
  std::vector<uint32_t> playback;
  std::atomic<int> data_calls{0};
  // Waits until status and playback together hold n entries since the object was made, not n more
  // from now. Data calls are not counted. After 5000 ms without them it gives up and returns
  // false.
  bool WaitFor(size_t n) {
    std::unique_lock lock(mutex);
    return platform::WaitUntil(lock, cv, platform::DeadlineAfterMs(5000),
                               [&] { return status.size() + playback.size() >= n; });
  }
};
// The stubs take plain function pointers, which cannot capture a test's locals, so the callbacks
// find their record here. It has to be set before a callback can arrive.
Calls* g_calls = nullptr;

// Stores the data pointer without reading through it: its address alone tells which registration
// was called.
void OnStatus(const void* data, uint32_t status) {
  std::lock_guard lock(g_calls->mutex);
  g_calls->status.emplace_back(data, status);
  g_calls->cv.notify_all();
}
void OnPlayback(uint32_t status, const void*, const void*) {
  std::lock_guard lock(g_calls->mutex);
  g_calls->playback.push_back(status);
  g_calls->cv.notify_all();
}
// Does not wake WaitFor, so a test that needs this count has to wait for something that comes
// later.
void OnPlaybackData(const void*, const void*, const void*) { ++g_calls->data_calls; }

TEST_F(ModemcallTest, CallbacksAreRoutedByCookieAndFinished) {
  Calls calls;
  g_calls = &calls;
  int first_data = 1, second_data = 2;
  // Same function and same callback id for both calls. Only the data pointer and the cookie tell
  // the two objects apart.
  snd_set_device(1, 2, 3, OnStatus, &first_data);
  snd_set_device(4, 5, 6, OnStatus, &second_data);
  // One registration of the id for both objects.
  EXPECT_EQ(CallbackIdsSent(IOCTL_VELMO_REGISTER_CALLBACK), std::vector<uint32_t>{0x07000002});
  auto sent = server_.RequestsWithId(0x80000714);
  ASSERT_EQ(sent.size(), 2u);
  // The cookie is the fourth word of the block, after the three arguments. A function was given
  // this time, so it must differ from the 0 sent for null functions.
  const uint32_t cookie1 = sent[0].Word(3), cookie2 = sent[1].Word(3);
  EXPECT_NE(cookie1, 0u);
  EXPECT_NE(cookie1, cookie2);
  // The server's number for this thread's connection. Callbacks are addressed with it and so land
  // on this thread's own queue.
  const uint32_t connection = sent[0].connection;

  // The second object's callback comes first: its cookie finds it.
  const uint8_t payload[4] = {0x21, 0, 0, 0};
  ASSERT_TRUE(server_.SendCallback(connection, 0x07000002, cookie2, payload));
  ASSERT_TRUE(calls.WaitFor(1));
  // Read without the mutex: WaitFor has just held it, and no further callback is sent until the
  // next step, so nothing is writing to the vector.
  EXPECT_EQ(calls.status[0], (std::pair<const void*, uint32_t>{&second_data, 0x21}));
  // The first object still uses the id, so finishing the second must not unregister it.
  EXPECT_TRUE(server_.RequestsWithId(IOCTL_VELMO_UNREGISTER_CALLBACK).empty());
  // A cookie of nobody goes to the first object of the id; its removal unregisters the id.
  ASSERT_TRUE(server_.SendCallback(connection, 0x07000002, 999, payload));
  ASSERT_TRUE(calls.WaitFor(2));
  EXPECT_EQ(calls.status[1].first, &first_data);
  // The unregister request is sent from another thread and may come after OnStatus has already
  // woken the test, so it is waited for instead of checked straight away.
  ASSERT_TRUE(server_.WaitRequests(IOCTL_VELMO_UNREGISTER_CALLBACK, 1, 5000));
  EXPECT_EQ(CallbackIdsSent(IOCTL_VELMO_UNREGISTER_CALLBACK), std::vector<uint32_t>{0x07000002});
  // Both objects are gone: a further callback reaches nobody.
  ASSERT_TRUE(server_.SendCallback(connection, 0x07000002, cookie1, payload));

  // Playback: status 7 finishes the status object and removes the data object with it, on the
  // reader thread, without making a context for that thread.
  snd_voc_pb_start(1, OnPlayback, OnPlaybackData, nullptr);
  // The playback block is {1, cookie}, so the cookie is word 1 here, not word 3 as above.
  const uint32_t pb_cookie = server_.RequestsWithId(0x80000724).at(0).Word(1);
  const uint8_t data_payload[24] = {};
  ASSERT_TRUE(server_.SendCallback(connection, 0x07000040, 0, data_payload));
  // The remaining bytes are zero, so word 0 reads 3. That status is delivered but finishes
  // nothing, which is why the same cookie still works for the next callback.
  const uint8_t running[12] = {3};
  ASSERT_TRUE(server_.SendCallback(connection, 0x07000020, pb_cookie, running));
  const uint8_t ended[12] = {7};
  ASSERT_TRUE(server_.SendCallback(connection, 0x07000020, pb_cookie, ended));
  // The count is cumulative: one request from the status part above, plus one each for the
  // playback status id and the data id.
  ASSERT_TRUE(server_.WaitRequests(IOCTL_VELMO_UNREGISTER_CALLBACK, 3, 5000));
  EXPECT_EQ(CallbackIdsSent(IOCTL_VELMO_UNREGISTER_CALLBACK),
            (std::vector<uint32_t>{0x07000002, 0x07000020, 0x07000040}));
  std::lock_guard lock(calls.mutex);
  // Still two: the callback sent with cookie1 after both objects had gone was passed to nobody.
  // Checking this late gives the reader time to have handled it, since the playback callbacks
  // queued behind it have been processed.
  EXPECT_EQ(calls.status.size(), 2u);
  EXPECT_EQ(calls.playback, (std::vector<uint32_t>{3, 7}));
  // The data callback was queued before the two status callbacks on the same connection, so it has
  // run by the time their effects are visible.
  EXPECT_EQ(calls.data_calls.load(), 1);
  EXPECT_EQ(bsp::modemcall::ContextCount(), 1u);
  EXPECT_TRUE(server_.Registrations().at(0).callback_ids.empty());
}

TEST_F(ModemcallTest, EachThreadHasItsOwnRegistrationAndLeavesNothingBehind) {
  std::atomic<int> ready{0};
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  // Each thread makes its context with one stub call, reports, and then stays parked. Its context
  // would vanish on exit, so both must be held alive while the registrations are compared.
  auto body = [&] {
    snd_set_device(1, 2, 3, nullptr, nullptr);
    // Counted only after the stub has returned, so at 2 both registrations have been made.
    ++ready;
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return release; });
  };
  std::thread a(body), b(body);
  while (ready < 2) std::this_thread::yield();
  auto regs = server_.Registrations();
  ASSERT_EQ(regs.size(), 2u);
  std::vector<std::u16string> queues = {regs[0].reply_queue, regs[0].callback_queue,
                                        regs[1].reply_queue, regs[1].callback_queue};
  // std::unique finds only neighbouring duplicates, hence the sort. It returns end() when all four
  // names differ, and in that case leaves the vector intact for the use of queues[0] further down.
  std::sort(queues.begin(), queues.end());
  EXPECT_EQ(std::unique(queues.begin(), queues.end()), queues.end()) << "four queues";
  EXPECT_EQ(bsp::modemcall::ContextCount(), 2u);
  {
    // Changed under the mutex so that a thread between testing the flag and going to sleep cannot
    // miss the wake-up.
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  // Both joins must come before the counts below, because the contexts are torn down as the
  // threads exit.
  a.join();
  b.join();
  EXPECT_EQ(bsp::modemcall::ContextCount(), 0u);
  EXPECT_TRUE(server_.Registrations().empty());
  EXPECT_EQ(server_.OpenConnections(), 0u);
  EXPECT_EQ(server_.RequestsWithId(IOCTL_VELMO_UNREGISTER_CLIENT).size(), 2u);
  // The queues went with their controller: nobody reads them any more.
  MSGQUEUEOPTIONS options{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, 0, 256, FALSE};
  // Opens the queue under its old name, or creates a new one if the name is free; either way this
  // handle is a writer. MSGQUEUE_ALLOW_BROKEN lets the queue exist without a reader, so the reader
  // count can be queried.
  HANDLE writer = CreateMsgQueue(queues[0].c_str(), &options);
  ASSERT_NE(writer, nullptr);
  MSGQUEUEINFO info{};
  // The structure's size has to be filled in before the query.
  info.dwSize = sizeof info;
  ASSERT_TRUE(GetMsgQueueInfo(writer, &info));
  EXPECT_EQ(info.wNumReaders, 0);
  CloseMsgQueue(writer);
}

TEST_F(ModemcallTest, ReleaseVmoResourcesRemovesTheVocoderCallbacks) {
  // Runs on its own thread so that the context is gone afterwards and the count of 0 below can be
  // expected without TearDown.
  OnThread([&] {
    mvs_acquire(1, [](const void*) {});
    mvs_enable(1, 2, [](const void*, const void*, uint16_t, const void*) {},
               [](const void*, const void*, const void*) {}, 5);
    // The check that follows is made inside the thread, before it exits, so the three unregister
    // requests come from this call and not from the teardown of the context.
    mvs_release_vmo_resources();
    // The order is part of the check, and it is not ascending: the id ending in 1 goes last.
    EXPECT_EQ(CallbackIdsSent(IOCTL_VELMO_UNREGISTER_CALLBACK),
              (std::vector<uint32_t>{0x1D000002, 0x1D000004, 0x1D000001}));
  });
  EXPECT_EQ(bsp::modemcall::ContextCount(), 0u);
}

}  // namespace
