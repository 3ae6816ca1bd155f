// Audio gain, muting and devices, continuous DTMF and the mute-release thread on a test context.
// The release waits on the host clock: the tests step a manual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "radio/ril/core/command.h"
#include "radio/ril/families/calls/calls.h"
#include "radio/ril/families/family/tests/fake_context.h"

namespace ril {
namespace {

// Runs a CallFamily against a context that records commands, wave messages and power notices, so
// no modem or audio device is needed. The tests build request records, call the family directly
// and compare what was recorded, and some also run a queued command's parser on a prepared answer.
// The release thread is a real one, so its commands are read under a mutex, either by polling with
// WaitFor or after a Settle pause. Timed tests settle before they advance the clock, because the
// thread has to take its signal and set its deadline first.
constexpr uint32_t kEFail = 0x80004005;
constexpr uint32_t kEInvalidArg = 0x80070057;

// Wave messages and power notices are kept as pairs in order of arrival. The level setters write
// into the same struct that GetAudioLevels returns, so a level set by one request is seen by the
// next.
class AudioContext : public testing::FakeContext {
 public:
  // The mute-release thread queues from its own thread.
  bool QueueInternal(uint32_t api_id, std::string text, uint32_t options, uint32_t timeout,
                     ResponseParser parse) override {
    std::lock_guard lock(mutex);
    internal.push_back(text);
    internal_options.push_back(options);
    (void)api_id;
    (void)timeout;
    (void)parse;
    return true;
  }
  bool WaveMessage(uint32_t message, uint32_t parameter) override {
    waves.push_back({message, parameter});
    return wave_ok;
  }
  void PowerPolicyNotify(uint32_t message, uint32_t data) override { power.push_back({message, data}); }
  AudioLevels GetAudioLevels() override { return levels; }
  void SetDownlinkLevel(uint32_t level, uint32_t mapped) override {
    levels.downlink = level;
    levels.mapped_downlink = mapped;
  }
  void SetUplinkLevel(uint32_t level) override { levels.uplink = level; }

  // Returns a copy, so a test can go through it while the release thread adds more commands.
  std::vector<std::string> Internal() {
    std::lock_guard lock(mutex);
    return internal;
  }
  size_t Count(const std::string& text) {
    std::vector<std::string> all = Internal();
    return static_cast<size_t>(std::count(all.begin(), all.end(), text));
  }
  // Waits (bounded, only to stop a broken run) until `text` was queued `n` times.
  bool WaitFor(const std::string& text, size_t n) {
    // 3000 rounds of 10 ms give up after about 30 s of real time; the manual clock plays no part
    // here.
    for (int i = 0; i < 3000; ++i) {
      if (Count(text) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::mutex mutex;
  std::vector<std::string> internal;
  std::vector<uint32_t> internal_options;
  std::vector<std::pair<uint32_t, uint32_t>> waves;
  std::vector<std::pair<uint32_t, uint32_t>> power;
  bool wave_ok = true;
  AudioLevels levels{200, 200, 200};
};

// Stores the words in host byte order, which is how DtmfWord reads them back.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> r(words.size() * 4);
  size_t i = 0;
  for (uint32_t w : words) std::memcpy(r.data() + 4 * i++, &w, 4);
  return r;
}

// The rest of the buffer stays zero, which ends the text as long as size is larger than its
// length.
std::vector<uint8_t> Text(const char* text, size_t size) {
  std::vector<uint8_t> r(size, 0);
  std::memcpy(r.data(), text, std::strlen(text));
  return r;
}

// Lets the release thread run after a step of the manual clock (for checks that nothing came).
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

// The order of the members matters: calls is declared last and so destroyed first, and its
// destructor joins the release thread while the context and the clock still exist.
class AudioTest : public ::testing::Test {
 protected:
  // Both switches are written to the fake registry before Configure is called, so that it can pick
  // them up.
  void Configure(bool dtmf, bool mute) {
    context.dwords[{Hive::kLocalMachine, "EnableDTMFSupport"}] = dtmf;
    context.dwords[{Hive::kLocalMachine, "EnableMuteWhileDTMF"}] = mute;
    calls.Configure(context);
  }
  // Three words make 12 bytes, the least ContinuousDtmf accepts: the code, the character at offset
  // 4 and the mode at offset 8.
  uint32_t Tone(char c, uint32_t mode) {
    std::vector<uint8_t> r = Words({4247, static_cast<uint32_t>(c), mode});
    return calls.ContinuousDtmf(context, nullptr, r.data(), static_cast<uint32_t>(r.size()));
  }
  uint32_t Dtmf(const char* tones) {
    std::vector<uint8_t> r = Text(tones, CallFamily::kDtmfInputSize);
    return calls.SendDtmf(context, nullptr, r.data());
  }
  // The first word, 16, is the record's own size in bytes. In params, 0x1 selects the transmit
  // gain and 0x2 the receive gain.
  uint32_t Gain(uint32_t params, uint32_t tx, uint32_t rx) {
    std::vector<uint8_t> r = Words({16, params, tx, rx});
    return calls.SetAudioGain(context, nullptr, r.data());
  }
  uint32_t Devices(uint32_t params, uint32_t tx, uint32_t rx) {
    std::vector<uint8_t> r = Words({16, params, tx, rx});
    return calls.SetAudioDevices(context, nullptr, r.data());
  }

  platform::ManualClock clock;
  AudioContext context;
  CallFamily calls;
};

// The top byte of a gain is its level, and the lower bytes do not matter: 0x00FFFFFF is level 0.
// The downlink level is mapped before it reaches the wave device, so 0xCC (204) gives 200 and 0x80
// (128) gives 126. When both gains are set, the one volume message carries the uplink's 64, not
// the mapped downlink's 250.
TEST_F(AudioTest, GainToTheWaveDeviceAndTheRegistry) {
  struct Row {
    uint32_t params, tx, rx;
    const char* text;
    uint32_t wave;  // the volume message's value
    uint32_t mapped;
  };
  const Row rows[] = {
      {0x2, 0, 0xCC000000, "AT@VOLSET=4\r", 200, 200},
      {0x2, 0, 0x80000000, "AT@VOLSET=3\r", 126, 126},
      {0x2, 0, 0x11000000, "AT@VOLSET=0\r", 17, 17},
      {0x2, 0, 0x00FFFFFF, "AT@VOLSET=0\r", 0, 0},
      {0x3, 0x40000000, 0xFF000000, "AT@VOLSET=5;@UPVOLSET=64\r", 64, 250},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    context.queued.clear();
    context.waves.clear();
    ASSERT_GT(Gain(row.params, row.tx, row.rx), 0u);
    ASSERT_EQ(context.queued.size(), 1u);
    EXPECT_EQ(context.queued[0].text, row.text);
    EXPECT_EQ(context.queued[0].options, kOptNoOp);
    EXPECT_EQ(context.queued[0].api_id, 35u);
    ASSERT_EQ(context.waves.size(), 1u);
    EXPECT_EQ(context.waves[0], (std::pair<uint32_t, uint32_t>{104, row.wave}));
    EXPECT_EQ(context.GetDword(Hive::kCurrentUser, "", "DownlinkPhoneVolume"), row.rx >> 24);
    EXPECT_EQ(context.GetDword(Hive::kCurrentUser, "", "MappedDownVolume"), row.mapped);
  }
  // Only the last row sets the uplink: 0x40 is 64, and its mapped value is the same.
  EXPECT_EQ(context.GetDword(Hive::kCurrentUser, "", "UplinkPhoneVolume"), 64u);
  EXPECT_EQ(context.GetDword(Hive::kCurrentUser, "", "MappedUpVolume"), 64u);

  // The levels read back as gains: the level byte in every byte.
  ASSERT_GT(calls.GetAudioGain(context, nullptr), 0u);
  std::string blob;
  ASSERT_EQ(context.queued.back().parse("", blob), 0u);
  EXPECT_EQ(context.queued.back().options, kOptNoOp);
  uint32_t record[4];
  ASSERT_EQ(blob.size(), sizeof record);
  std::memcpy(record, blob.data(), sizeof record);
  EXPECT_EQ(record[0], 16u);
  EXPECT_EQ(record[1], 3u);
  // Uplink 0x40 is repeated in all four bytes. The downlink comes from the last row's level of
  // 255, not from its mapped 250, hence 0xFFFFFFFF.
  EXPECT_EQ(record[2], 0x40404040u);
  EXPECT_EQ(record[3], 0xFFFFFFFFu);
}

TEST_F(AudioTest, GainRefusals) {
  // Params 0 selects neither gain, so the request is refused before the wave device is asked.
  EXPECT_EQ(Gain(0, 0x40000000, 0x40000000), kEInvalidArg);
  EXPECT_TRUE(context.waves.empty());
  // The wave device refuses: E_FAIL, nothing queued, the levels are kept all the same.
  context.wave_ok = false;
  EXPECT_EQ(Gain(0x2, 0, 0x33000000), kEFail);
  EXPECT_TRUE(context.queued.empty());
  EXPECT_EQ(context.levels.downlink, 0x33u);
  EXPECT_EQ(context.GetDword(Hive::kCurrentUser, "", "DownlinkPhoneVolume"), 0x33u);
}

TEST_F(AudioTest, Muting) {
  ASSERT_GT(calls.SetAudioMuting(context, nullptr, 1), 0u);
  EXPECT_EQ(context.queued.back().text, "AT+CMUT=1\r");
  EXPECT_EQ(context.queued.back().api_id, 39u);
  EXPECT_TRUE(calls.Muted());
  EXPECT_TRUE(calls.MutedByUser());
  EXPECT_EQ(context.call_state & CallFamily::kStateMuted, CallFamily::kStateMuted);
  // An unrelated bit is set first, to show that unmuting clears the mute bit and nothing else.
  context.call_state |= 0x20;
  calls.SetAudioMuting(context, nullptr, 0);
  EXPECT_EQ(context.queued.back().text, "AT+CMUT=0\r");
  EXPECT_FALSE(calls.Muted());
  EXPECT_FALSE(calls.MutedByUser());
  EXPECT_EQ(context.call_state, 0x20u);

  // The query: 1 or 0, kept in the muted word; 2 and a missing line end fail.
  struct Row {
    const char* answer;
    uint32_t hr;
    bool muted_after;
  };
  // The rows build on each other. The first answer sets the muted word, the two failing ones must
  // leave it set, and only the last clears it. A failed parse that wrote its value would show up
  // in the third row, whose answer holds a 0.
  for (Row row : {Row{"\r\n+CMUT: 1\r\n\r\nOK\r\n", 0, true}, Row{"\r\n+CMUT: 2\r\n", kEFail, true},
                  Row{"\r\n+CMUT: 0", kEFail, true}, Row{"+CMUT: 0\r\n", 0, false}}) {
    SCOPED_TRACE(row.answer);
    ASSERT_GT(calls.GetAudioMuting(context, nullptr), 0u);
    EXPECT_EQ(context.queued.back().text, "AT+CMUT?\r");
    std::string blob;
    EXPECT_EQ(context.queued.back().parse(row.answer, blob), row.hr);
    EXPECT_EQ(calls.Muted(), row.muted_after);
  }
  // Inside the restart window the answer is "not muted" without the modem.
  calls.MarkRadioReset(context.now);
  // The count is taken after the reset mark, so an equal count afterwards proves that the query
  // was answered without a command.
  size_t queued = context.queued.size();
  EXPECT_GT(calls.GetAudioMuting(context, nullptr), 0u);
  EXPECT_EQ(context.queued.size(), queued);
  EXPECT_EQ(context.answered.back(), std::string(4, '\0'));
}

// A change of the receive device alone queues an unmute command but leaves the wave device and the
// user's mute flag untouched. A transmit device that is not 0 sends wave message 100 with 1.
TEST_F(AudioTest, Devices) {
  calls.SetAudioMuting(context, nullptr, 1);
  ASSERT_GT(Devices(0x2, 0, 3), 0u);
  EXPECT_EQ(context.queued.back().text, "AT+CMUT=0\r");
  EXPECT_EQ(context.queued.back().api_id, 37u);
  EXPECT_TRUE(context.waves.empty());
  EXPECT_TRUE(context.power.empty());
  EXPECT_TRUE(calls.MutedByUser());
  Devices(0x1, 2, 0);
  EXPECT_EQ(context.waves.back(), (std::pair<uint32_t, uint32_t>{100, 1}));
  EXPECT_TRUE(context.power.empty());
  // No transmit device: a button press for the power manager, the path off, the user's mute off.
  context.wave_ok = false;
  // The request succeeds although the wave device refuses, unlike SetAudioGain, which fails in
  // that case.
  ASSERT_GT(Devices(0x1, 0, 0), 0u);
  EXPECT_EQ(context.power, (std::vector<std::pair<uint32_t, uint32_t>>{{6, 0}}));
  EXPECT_EQ(context.waves.back(), (std::pair<uint32_t, uint32_t>{100, 0}));
  EXPECT_FALSE(calls.MutedByUser());
  EXPECT_EQ(Devices(0, 1, 1), kEInvalidArg);
}

TEST_F(AudioTest, ContinuousToneAndItsEcho) {
  Configure(true, false);
  ASSERT_GT(Tone('5', 1), 0u);
  EXPECT_EQ(context.queued.back().text, "AT$VTS=5,1\r");
  EXPECT_EQ(context.queued.back().api_id, 28u);
  EXPECT_TRUE(calls.ToneRunning());
  EXPECT_EQ(calls.RunningCharacter(), static_cast<uint32_t>('5'));
  ASSERT_GT(Tone('5', 0), 0u);
  EXPECT_EQ(context.queued.back().text, "AT$VTS=5,0\r");
  // The stop does not lower the count: the start's echo is still to come.
  EXPECT_EQ(calls.SwallowCount(), 1u);
  EXPECT_EQ(calls.RunningCharacter(), CallFamily::kNoTone);
  // The key's RIL_SendDTMF echo is completed without being sent; the next one is sent.
  ASSERT_GT(Dtmf("5"), 0u);
  EXPECT_EQ(context.queued.back().options, kOptNoOp);
  EXPECT_EQ(calls.SwallowCount(), 0u);
  ASSERT_GT(Dtmf("5"), 0u);
  EXPECT_EQ(context.queued.back().options, kOptSecret);

  // "A" starts a tone without sending; mode 2 fails and changes nothing; stop mode 4.
  size_t queued = context.queued.size();
  EXPECT_EQ(Tone('A', 1), 0u);
  EXPECT_EQ(context.queued.size(), queued);
  EXPECT_TRUE(calls.ToneRunning());
  EXPECT_EQ(calls.SwallowCount(), 1u);
  EXPECT_EQ(Tone('1', 2), kEFail);
  EXPECT_EQ(calls.SwallowCount(), 1u);
  // Eight bytes end before the mode word, so the size check has to refuse the record before
  // reading it.
  std::vector<uint8_t> short_record = Words({4247, '1'});
  EXPECT_EQ(calls.ContinuousDtmf(context, nullptr, short_record.data(), 8), kEFail);
  // A stop need not name the character that was started: '#' ends the tone begun with 'A'.
  EXPECT_GT(Tone('#', 4), 0u);
  EXPECT_EQ(context.queued.back().text, "AT$VTS=#,0\r");
  EXPECT_FALSE(calls.ToneRunning());
  EXPECT_TRUE(context.Internal().empty()) << "no muting without EnableMuteWhileDTMF";
}

TEST_F(AudioTest, DialStopsARunningToneAndMarksAVideoCall) {
  Configure(true, false);
  Tone('7', 1);
  calls.ArmVideoCall();
  std::vector<uint8_t> dial = Text("0123456789", CallFamily::kDialInputSize);
  uint32_t voice = 1;
  // The call type sits at offset 256, right after the space for the address.
  std::memcpy(dial.data() + 256, &voice, 4);
  ASSERT_GT(calls.Dial(context, nullptr, dial.data()), 0u);
  std::vector<std::string> internal = context.Internal();
  ASSERT_GE(internal.size(), 1u);
  EXPECT_EQ(internal[0], "AT$VTS=7,0\r");
  EXPECT_EQ(context.internal_options[0], kOptUrgent);
  EXPECT_FALSE(calls.ToneRunning());
  // Tone('7', 1) had raised the count to 1; the dial drops that pending echo along with the tone.
  EXPECT_EQ(calls.SwallowCount(), 0u);
  EXPECT_EQ(context.call_state & CallFamily::kStateDialMarked, CallFamily::kStateDialMarked);
  EXPECT_FALSE(calls.VideoCallArmed());
  // The next dial is not marked.
  context.call_state = 0;
  // Arming lasts for one dial. The second also finds no tone running, so the count of stop
  // commands below stays at 1.
  calls.Dial(context, nullptr, dial.data());
  EXPECT_EQ(context.call_state, 0u);
  EXPECT_EQ(context.Count("AT$VTS=7,0\r"), 1u);
}

TEST_F(AudioTest, MuteWhileDtmfReleasedTwoSecondsAfterTheLastTone) {
  Configure(true, true);
  ASSERT_TRUE(calls.MuteWhileDtmf());
  ASSERT_GT(Tone('5', 1), 0u);
  EXPECT_EQ(context.Count("AT+CMUT=1\r"), 1u);
  EXPECT_TRUE(calls.Muted());
  // Held for 10 s: still muted.
  clock.Advance(10000);
  // Five times the release delay has passed, but a started tone sets no deadline, so the thread
  // keeps waiting.
  Settle();
  EXPECT_EQ(context.Count("AT+CMUT=0\r"), 0u);
  Tone('5', 0);
  // The thread works out its deadline from the clock when it handles the stop. Advancing before
  // that would put the deadline too late, and the steps of 1999 and 1 ms would no longer meet it
  // exactly.
  Settle();
  clock.Advance(1999);
  Settle();
  EXPECT_EQ(context.Count("AT+CMUT=0\r"), 0u);
  clock.Advance(1);
  ASSERT_TRUE(context.WaitFor("AT+CMUT=0\r", 1));
  EXPECT_FALSE(calls.Muted());

  // The key's echo is swallowed; tones sent through RIL_SendDTMF mute once and restart the count
  // with each request.
  Dtmf("5");
  EXPECT_EQ(context.Count("AT+CMUT=1\r"), 1u);
  Dtmf("12");
  EXPECT_EQ(context.Count("AT+CMUT=1\r"), 2u);
  Settle();
  clock.Advance(1500);
  Dtmf("3");
  EXPECT_EQ(context.Count("AT+CMUT=1\r"), 2u) << "already muted";
  // The thread must take the second request at 1500 ms, which moves the deadline to 3500 ms. At
  // 3000 ms the microphone is therefore still muted, and the last 500 ms release it.
  Settle();
  clock.Advance(1500);
  Settle();
  EXPECT_EQ(context.Count("AT+CMUT=0\r"), 1u);
  clock.Advance(500);
  ASSERT_TRUE(context.WaitFor("AT+CMUT=0\r", 2));
}

// The tone start queues no mute because the user's flag is set. The stop still starts the count,
// and 3000 ms goes past the deadline, but the thread sees the flag and leaves the microphone
// muted. The user's own AT+CMUT=1 goes to the queued list, not the internal one, so the count for
// it stays 0.
TEST_F(AudioTest, UsersMuteIsLeftAlone) {
  Configure(true, true);
  calls.SetAudioMuting(context, nullptr, 1);
  Tone('9', 1);
  Tone('9', 0);
  EXPECT_EQ(context.Count("AT+CMUT=1\r"), 0u);
  Settle();
  clock.Advance(3000);
  Settle();
  EXPECT_EQ(context.Count("AT+CMUT=0\r"), 0u);
  EXPECT_TRUE(calls.Muted());
}

}  // namespace
}  // namespace ril
