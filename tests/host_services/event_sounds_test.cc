// The OS-services library's event sounds: a registered sound played on the audio device as its
// script says, read back from the device's played WAV file; stopping by category; bad sounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/media/wav_file.h"
#include "platform/ossvcs/ossvcs.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

namespace os = platform::ossvcs;

class EventSoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibrary(u"ossvcs.dll");
    ASSERT_NE(module_, nullptr);
    play_ = reinterpret_cast<os::PlayEventSoundFn>(GetProcAddress(module_, "PlayEventSound"));
    stop_ = reinterpret_cast<os::StopEventSoundsFn>(GetProcAddress(module_, "StopEventSounds"));
    ASSERT_NE(play_, nullptr);
    ASSERT_NE(stop_, nullptr);
    for (size_t i = 0; i < beep_.size(); ++i) {
      beep_[i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 697 * static_cast<double>(i) / 8000));
    }
    WriteFile(u"\\My Documents\\beep.wav", Wav(8000, beep_));
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
    platform::reg::CloseStore();
  }

  static std::string Wav(uint32_t rate, const std::vector<int16_t>& samples) {
    const auto header = platform::media::WavHeader(rate, 1, static_cast<uint32_t>(samples.size() * 2));
    std::string bytes(header.begin(), header.end());
    bytes.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
    return bytes;
  }
  static void WriteFile(std::u16string_view ce_path, const std::string& bytes) {
    const auto path = platform::Device::Current().MapPath(ce_path);
    ASSERT_TRUE(path);
    std::filesystem::create_directories(path->parent_path());
    std::ofstream(*path, std::ios::binary | std::ios::trunc) << bytes;
  }
  static void Register(const std::u16string& event, std::u16string_view file, std::u16string_view script,
                       std::u16string_view category) {
    const std::u16string key = std::u16string(os::kSoundsKey) + u"\\" + event;
    ASSERT_EQ(platform::reg::WriteString(HKEY_CURRENT_USER, key, u"Sound", file), ERROR_SUCCESS);
    ASSERT_EQ(platform::reg::WriteString(HKEY_CURRENT_USER, key, u"Script", script), ERROR_SUCCESS);
    ASSERT_EQ(platform::reg::WriteString(HKEY_CURRENT_USER, key, u"Category", category), ERROR_SUCCESS);
  }
  // What the device has played since its last open; nullopt while a write is under way.
  static std::optional<std::vector<int16_t>> Played() {
    auto contents = platform::media::ReadWavFile(platform::media::PlayedWavFile(), nullptr);
    if (!contents) return std::nullopt;
    return contents->samples;
  }
  // Waits until the played file holds `count` samples (the sound has ended; the file of the sound
  // before, if any, holds another number).
  static std::vector<int16_t> PlayedOnce(size_t count) {
    for (int i = 0; i < 3000; ++i) {
      if (auto samples = Played(); samples && samples->size() == count) return *samples;
      Sleep(10);
    }
    return Played().value_or(std::vector<int16_t>{});
  }

  platform::testing::TestDevice device_;
  HMODULE module_ = nullptr;
  os::PlayEventSoundFn play_ = nullptr;
  os::StopEventSoundsFn stop_ = nullptr;
  std::vector<int16_t> beep_ = std::vector<int16_t>(400);  // 50 ms
};

TEST_F(EventSoundsTest, TheScriptPlaysTheSoundAndItsSilences) {
  Register(u"REMINDING_TONE_CATEGORY", u"\\My Documents\\beep.wav", u"pw1p", u"REMINDING_TONE_CATEGORY");
  ASSERT_EQ(play_(u"REMINDING_TONE_CATEGORY", 0), S_OK);
  // A stop of another category leaves it playing.
  EXPECT_EQ(stop_(u"OtherCategory"), S_OK);
  std::vector<int16_t> expected = beep_;
  expected.insert(expected.end(), 8000, 0);
  expected.insert(expected.end(), beep_.begin(), beep_.end());
  EXPECT_EQ(PlayedOnce(expected.size()), expected);

  // No script: the file once.
  Register(u"Plain", u"\\My Documents\\beep.wav", u"", u"");
  ASSERT_EQ(play_(u"Plain", 0), S_OK);
  EXPECT_EQ(PlayedOnce(beep_.size()), beep_);
}

TEST_F(EventSoundsTest, StopByCategoryAndANewSoundEndsTheOneBefore) {
  Register(u"Long", u"\\My Documents\\beep.wav", u"pw9p", u"Cat");
  Register(u"Short", u"\\My Documents\\beep.wav", u"p", u"Cat2");

  // Stopped before its end: the device played none of it, and the stop returned only once the
  // device had let it go.
  ASSERT_EQ(play_(u"Long", 0), S_OK);
  EXPECT_EQ(stop_(u"Cat"), S_OK);
  auto played = Played();
  ASSERT_TRUE(played);
  EXPECT_TRUE(played->empty());

  // A new sound ends the one that plays; a stop with no category stops any sound.
  ASSERT_EQ(play_(u"Long", 0), S_OK);
  ASSERT_EQ(play_(u"Short", 0), S_OK);
  EXPECT_EQ(PlayedOnce(beep_.size()), beep_);
  ASSERT_EQ(play_(u"Long", 0), S_OK);
  EXPECT_EQ(stop_(nullptr), S_OK);
  played = Played();
  ASSERT_TRUE(played);
  EXPECT_TRUE(played->empty());
  EXPECT_EQ(stop_(u""), S_OK);  // nothing plays: still S_OK
}

// A script that asks for more than five minutes plays five minutes. The device's time is a
// manual clock here: advanced until the sound has played.
TEST_F(EventSoundsTest, AScriptPlaysFiveMinutesAtMost) {
  Register(u"Endless", u"\\My Documents\\beep.wav", u"pw60w60w60w60w60w60p", u"");
  platform::ManualClock clock;
  ASSERT_EQ(play_(u"Endless", 0), S_OK);
  constexpr size_t kFiveMinutes = 5 * 60 * 8000;
  std::optional<std::vector<int16_t>> played;
  for (int i = 0; i < 2000; ++i) {
    clock.Advance(10 * 60 * 1000);
    played = Played();
    if (played && !played->empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the host clock is the manual one
  }
  ASSERT_TRUE(played);
  ASSERT_EQ(played->size(), kFiveMinutes);
  EXPECT_TRUE(std::equal(beep_.begin(), beep_.end(), played->begin()));
  EXPECT_TRUE(std::all_of(played->begin() + static_cast<std::ptrdiff_t>(beep_.size()), played->end(),
                          [](int16_t sample) { return sample == 0; }));
  EXPECT_EQ(stop_(nullptr), S_OK);
}

TEST_F(EventSoundsTest, SoundsThatCannotPlayAreRefused) {
  std::string cut = Wav(8000, beep_);
  cut.resize(cut.size() - 100);
  WriteFile(u"\\My Documents\\cut.wav", cut);
  WriteFile(u"\\My Documents\\text.wav", "not a sound at all, and longer than a WAV header is");
  WriteFile(u"\\My Documents\\cd.wav", Wav(44100, beep_));
  Register(u"Missing", u"\\My Documents\\nothing.wav", u"p", u"");
  Register(u"Cut", u"\\My Documents\\cut.wav", u"p", u"");
  Register(u"Text", u"\\My Documents\\text.wav", u"p", u"");
  Register(u"Cd", u"\\My Documents\\cd.wav", u"p", u"");
  struct Case {
    const char16_t* event;
    HRESULT expected;
  };
  const Case cases[] = {
      {nullptr, E_INVALIDARG},
      {u"", E_INVALIDARG},
      {u"NeverRegistered", os::kSoundNotFound},
      {u"Missing", os::kSoundNotFound},
      {u"Cut", os::kSoundBadFile},
      {u"Text", os::kSoundBadFile},
      {u"Cd", os::kSoundBadFile},  // the device plays 8 kHz only
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(play_(cases[i].event, 0), cases[i].expected) << "case " << i;
  }
}

}  // namespace
