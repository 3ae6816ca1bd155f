// The WAV player's parsing of files made by sox and by hand, with the line each refusal gives,
// and the animation's settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "shell/bootreel/animation.h"
#include "shell/bootreel/tests/files.h"

namespace bootreel::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Bytes go out low first, as RIFF stores its numbers: 8000 (0x1F40) becomes 40 1F 00 00.
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Copies exactly four characters without a terminator, so a shorter id would be read past its end;
// "fmt " carries its space for that reason.
void PutId(Bytes& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(id[i]));
}

// A RIFF/WAVE file of the given fmt body and chunks; the RIFF size covers them all.
Bytes Wav(const Bytes& fmt, const std::vector<std::pair<const char*, Bytes>>& chunks) {
  // `body` is everything after the RIFF size field, so its length is the value to store there.
  // With a 16-byte format and 400 bytes of data it is 4 + 24 + 408 = 436, in a file of 444 bytes.
  Bytes body;
  PutId(body, "WAVE");
  PutId(body, "fmt ");
  Put32(body, static_cast<uint32_t>(fmt.size()));
  body.insert(body.end(), fmt.begin(), fmt.end());
  // Chunks follow in the order given and get no pad byte, so an odd-sized chunk leaves the next
  // one at an odd offset.
  for (const auto& [id, bytes] : chunks) {
    PutId(body, id);
    Put32(body, static_cast<uint32_t>(bytes.size()));
    body.insert(body.end(), bytes.begin(), bytes.end());
  }
  Bytes out;
  PutId(out, "RIFF");
  Put32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// One channel at 8000 samples a second, 16000 bytes a second, 2 bytes a block, 16 bits a sample.
// `size` then cuts or extends the body: 14 drops the bits-per-sample field, 20 adds four zero
// bytes.
Bytes PcmFormat(uint16_t tag = 1, size_t size = 16) {
  Bytes f{static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8), 1, 0};
  Put32(f, 8000);
  Put32(f, 16000);
  f.insert(f.end(), {2, 0, 16, 0});
  f.resize(size, 0);
  return f;
}

using WavPlayerTest = DeviceFilesTest;

TEST_F(WavPlayerTest, WavFilesAndTheLinesTheyGive) {
  fs::create_directories(Root());
  Run("sox -n -r 8000 -c 1 -e a-law " + (Root() / "alaw.wav").string() + " synth 0.05 sine 440");
  // 0.05 s at 8000 frames a second and 4 bytes a frame is 1600 bytes, the data length the table
  // expects.
  Run("sox -n -r 8000 -c 2 -b 16 " + (Root() / "stereo.wav").string() + " synth 0.05 sine 440");
  Bytes trailing = ReadAll(Root() / "stereo.wav");
  // The four bytes are added behind the RIFF size's back, so the file is longer than its header
  // says.
  trailing.insert(trailing.end(), {'j', 'u', 'n', 'k'});
  WriteAll(Root() / "trailing.wav", trailing);
  const Bytes data(400, 7);
  // A chunk of odd size with no pad byte after it, as the player reads chunks.
  WriteAll(Root() / "list.wav", Wav(PcmFormat(), {{"LIST", Bytes{'I', 'N', 'F', 'O', 'x'}}, {"data", data}}));
  WriteAll(Root() / "fmt20.wav", Wav(PcmFormat(1, 20), {{"data", data}}));
  WriteAll(Root() / "fmt14.wav", Wav(PcmFormat(1, 14), {{"data", data}}));
  WriteAll(Root() / "nodata.wav", Wav(PcmFormat(), {{"LIST", Bytes{'I', 'N', 'F', 'O'}}}));
  Bytes cut = Wav(PcmFormat(), {{"data", Bytes(8000, 1)}});
  // The header takes 44 bytes, so 156 bytes of sound remain while the data chunk still declares
  // 8000.
  cut.resize(200);
  // The RIFF size no longer covers the file: past the data chunk it is too small.
  Bytes short_riff = Wav(PcmFormat(), {{"data", data}});
  // The size was 436 (0x01B4), so both low bytes are replaced to make it 20; the upper two are
  // zero already.
  short_riff[4] = 20;
  short_riff[5] = 0;
  WriteAll(Root() / "cut.wav", cut);
  WriteAll(Root() / "shortriff.wav", short_riff);
  Bytes rifx = Wav(PcmFormat(), {{"data", data}});
  // Byte 3 is the last letter of the "RIFF" id.
  rifx[3] = 'X';
  WriteAll(Root() / "rifx.wav", rifx);

  // `line` is null for files that are accepted, and `data_length` is compared for those alone.
  struct Case {
    const char* file;
    bool ok;
    const char* line;  // after "[StartupAnimation]CWavPlayer::"
    uint32_t data_length;
  };
  const Case cases[] = {
      {"stereo.wav", true, nullptr, 1600},
      {"list.wav", true, nullptr, 400},
      {"fmt20.wav", true, nullptr, 400},
      {"trailing.wav", false, "File size error2", 0},
      {"shortriff.wav", false, "File size error2", 0},
      {"fmt14.wav", false, "File size error3", 0},
      {"alaw.wav", false, "File format error, not wave", 0},
      {"nodata.wav", false, "File size error6", 0},
      {"cut.wav", false, "File size error7", 0},
      {"rifx.wav", false, "File format error, not RIFF", 0},
      {"absent.wav", false, "Fail to open wav file", 0},
  };
  for (const Case& c : cases) {
    // The log is emptied per case so that a line left by an earlier refusal cannot satisfy the
    // check below.
    log_.Clear();
    CWavPlayer player;
    EXPECT_EQ(player.Init(Ce(c.file).c_str(), 70), c.ok) << c.file;
    EXPECT_EQ(player.Ready(), c.ok) << c.file;
    if (c.ok) {
      EXPECT_EQ(player.DataLength(), c.data_length) << c.file;
    } else {
      // Joined in this branch only, because `line` is null in the accepted cases and must not be
      // added to a string.
      EXPECT_TRUE(log_.Contains(std::string("[StartupAnimation]CWavPlayer::") + c.line)) << c.file;
    }
  }
  CWavPlayer stereo;
  ASSERT_TRUE(stereo.Init(Ce("stereo.wav").c_str(), 70));
  EXPECT_EQ(stereo.Format().nChannels, 2);
  // A block is one sample for both channels: 2 x 16 bits = 4 bytes.
  EXPECT_EQ(stereo.Format().nBlockAlign, 4);
  EXPECT_EQ(stereo.Format().wBitsPerSample, 16);
}

TEST_F(WavPlayerTest, SettingsFromTheRegistryWithTheirDefaults) {
  // Settings are held once read, so values kept from an earlier use in the same process are
  // dropped before the defaults are checked.
  ReloadAnimationSettings();
  EXPECT_EQ(AnimationSetting(0), 250u);
  EXPECT_EQ(AnimationSetting(1), 0u);
  EXPECT_EQ(AnimationSetting(2), 0xFFFFFFFFu);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kAnimationKey, 0, 0, &key), ERROR_SUCCESS) << "the key is made on first use";
  RegCloseKey(key);
  // Written after the first reads on purpose: the old value has to persist until the next reload,
  // which then picks up 40.
  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kAnimationKey, u"EndSleep", 40), ERROR_SUCCESS);
  EXPECT_EQ(AnimationSetting(1), 0u) << "read once";
  ReloadAnimationSettings();
  EXPECT_EQ(AnimationSetting(1), 40u);
  ReloadAnimationSettings();
}

}  // namespace
}  // namespace bootreel::testing
