// Slide durations from the playback engine: an audio file (made by sox) sets its slide's time, in
// the default presentation and in a SMIL par without dur; a video's duration comes from the
// video engine.
#include <gtest/gtest.h>

#include <string>

#include "messaging/voicemail/content/slides.h"
#include "messaging/voicemail/content/smil.h"
#include "messaging/voicemail/framework/tests/engine_fixture.h"

namespace messaging::voicemail {
namespace {

class SlideEngineTest : public testing::EngineDeviceTest {
 protected:
  void SetUp() override {
    EngineDeviceTest::SetUp();
    std::filesystem::create_directories(FileRoot() / "parts");
    int status = -1;
    platform::testing::RunCommand("sox -n -r 8000 -c 1 -b 16 '" + (FileRoot() / "parts" / "clip.wav").string() +
                                      "' synth 3.5 sine 440 2>&1",
                                  &status);
    ASSERT_EQ(status, 0);
    for (const auto& [code, name] : {std::pair{kMediaWave, u"clip.wav"}, {0x40005u, u"clip.wav"}}) {
      auto part = std::make_unique<MessagePart>();
      part->media_code = code;
      part->file_name = part->content_location = name;
      parts_.push_back(std::move(part));
    }
  }
  PartList parts_;
};

TEST_F(SlideEngineTest, AudioAndVideoTimeTheirSlides) {
  SlideLayout layout;
  SlideList slides;
  // Without an engine instance the default duration stands.
  ASSERT_EQ(BuildDefaultSlides(u"\\parts\\", &layout, &slides, parts_), 1);
  EXPECT_EQ(slides[0]->duration_ms, 2000);
  InstallEngine();
  ASSERT_NE(VKD_Global::InitAudioInstance(), nullptr);
  ASSERT_NE(VKD_Global::InitVideoInstance(), nullptr);
  slides.clear();
  ASSERT_EQ(BuildDefaultSlides(u"\\parts\\", &layout, &slides, parts_), 1);
  ASSERT_EQ(slides.size(), 2u);
  EXPECT_EQ(slides[0]->duration_ms, 3500);
  EXPECT_EQ(slides[0]->slot(kSlotAudio)->end_ms, 3500);
  EXPECT_EQ(slides[1]->duration_ms, 3500);
  slides.clear();
  ASSERT_EQ(LoadSmilText("<smil><body><par><audio src=\"clip.wav\" begin=\"1s\"/></par>"
                         "<par><audio src=\"clip.wav\" end=\"2.5s\"/></par></body></smil>",
                         &layout, &slides, parts_, u"\\parts\\"),
            1);
  ASSERT_EQ(slides.size(), 2u);
  EXPECT_EQ(slides[0]->duration_ms, 4500);  // the file's 3.5 s after its begin
  EXPECT_EQ(slides[1]->duration_ms, 2500);  // its end
}

}  // namespace
}  // namespace messaging::voicemail
