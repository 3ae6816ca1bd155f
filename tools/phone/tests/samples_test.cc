// The sample voicemails of a new device: their AMR audio read by ffprobe, their body files read
// by python's email package, and the reading of msgstore's list.
#include "tools/phone/samples.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/testing/testing.h"

namespace {

TEST(SamplesTest, TheToneIsAnAmrFileOfItsFrames) {
  platform::testing::TestDevice device;
  // At 20 ms a frame, 150 frames are three seconds of sound; the file is 6 + 150 * 32 = 4806
  // octets.
  const auto amr = phone::ToneAmr(150, 440.0);
  ASSERT_GT(amr.size(), 6u);
  EXPECT_EQ(std::string(amr.begin(), amr.begin() + 6), "#!AMR\n");
  // 12.2 kbit/s: 32 octets a frame.
  EXPECT_EQ(amr.size(), 6u + 150u * 32u);
  const auto path = device.Folder() / "tone.amr";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // ffprobe opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(amr.data()),
                                              static_cast<std::streamsize>(amr.size()));
  int status = 0;
  // With -count_packets ffprobe reads the file to its end, so the last field is the number of
  // frames it found itself, not one computed from the size.
  const std::string out = platform::testing::RunCommand(
      "ffprobe -v error -count_packets -show_entries stream=codec_name,sample_rate,nb_read_packets -of csv=p=0 '" +
          path.string() + "'",
      &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "amr_nb,8000,150\n");
}

TEST(SamplesTest, TheBodyHoldsTheAudioAsItsOnePart) {
  platform::testing::TestDevice device;
  // One, two and three frames make 38, 70 and 102 octets, which leave 2, 1 and 0 over when divided
  // by three. An encoding that takes three octets at a time, as base64 does, thus meets each kind
  // of ending.
  for (int frames : {1, 2, 3, 100}) {
    const auto amr = phone::ToneAmr(frames, 660.0);
    ASSERT_EQ(amr.size(), 6u + 32u * static_cast<size_t>(frames));
    const auto body = device.Folder() / "body.mms";
    const auto copy = device.Folder() / "part.amr";
    std::ofstream(body, std::ios::binary) << phone::VoicemailBody(amr);
    int status = 0;
    // The walk also visits the multipart container, so that is filtered out before counting. The
    // last number printed sums the parser's defects, which must be 0, and decode=True undoes the
    // transfer encoding before the copy is written. Joining stderr to the output puts a Python
    // traceback into the failure message.
    const std::string out = platform::testing::RunCommand(
        "python3 -c 'import sys, email\n"
        "m = email.message_from_binary_file(open(sys.argv[1], \"rb\"))\n"
        "parts = [p for p in m.walk() if not p.is_multipart()]\n"
        "print(m.get_content_type(), len(parts), parts[0].get_content_type(), parts[0].get_filename(),\n"
        "      parts[0][\"Content-Location\"], len(m.defects) + len(parts[0].defects))\n"
        "open(sys.argv[2], \"wb\").write(parts[0].get_payload(decode=True))' '" +
            body.string() + "' '" + copy.string() + "' 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "multipart/related 1 audio/amr voice.amr voice.amr 0\n") << frames;
    std::ifstream in(copy, std::ios::binary);
    // The stream buffer iterators take each octet as it is, whitespace included, which formatted
    // reading would skip.
    const std::vector<uint8_t> back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(back, amr) << frames;
  }
}

TEST(SamplesTest, TwoSamplesOfDifferentSubjectsAndTimes) {
  const auto& samples = phone::SampleVoicemails();
  // This has to be an ASSERT, since the lines below index both samples.
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_STRNE(samples[0].subject, samples[1].subject);
  EXPECT_LT(samples[0].transport, samples[1].transport);
}

TEST(SamplesTest, AListWithAVoicemailLine) {
  const struct {
    const char* listed;
    bool voicemail;
  } rows[] = {
      {"", false},
      {"00000000504d5331 class=IPM.SMStext subject=hi sender=+1 flags=0x0 type=0\n", false},
      {"00000000504d5331 class=IPM.VoiceMailX subject=a sender= flags=0x0 type=0\n", false},
      {"0000000050a class=IPM.SMStext subject= sender= flags=0x0 type=0\n"
       "0000000050b class=IPM.VoiceMail subject=Call me back sender=+15550123 flags=0x0 type=0\n",
       true},
  };
  // The class must match as a whole: IPM.VoiceMailX does not count. The last row has its voicemail
  // on the second line, after an SMS, so looking at the first line alone would miss it.
  for (const auto& row : rows) EXPECT_EQ(phone::ListsVoicemail(row.listed), row.voicemail) << row.listed;
}

}  // namespace
