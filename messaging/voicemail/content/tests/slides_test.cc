// The default presentation, slide durations and the SMIL writer (checked by xmllint and read back
// by python's XML reader).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "messaging/voicemail/content/slides.h"
#include "messaging/voicemail/framework/global.h"
#include "messaging/voicemail/framework/settings.h"
#include "platform/testing/testing.h"

namespace messaging::voicemail {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<MessagePart> Part(uint32_t code, std::u16string name) {
  auto part = std::make_unique<MessagePart>();
  part->media_code = code;
  part->file_name = std::move(name);
  part->content_location = part->file_name;
  return part;
}

class SlidesTest : public ::testing::Test {
 protected:
  // WriteSmil and the image tools write into this directory, so it has to exist before a test body
  // runs.
  void SetUp() override { fs::create_directories(root_ / "parts"); }
  // Drops the process-wide object, so the next test that asks for it gets a new one instead of
  // this test's state.
  void TearDown() override { VKD_Global::DestroyGlobal(); }
  // The table is indexed by setting id, and the first assertion checks that the row found really
  // carries that id. A failed ASSERT here leaves only the helper; the calling test goes on.
  void SetNumber(int id, DWORD value) {
    const auto& row = NumberSettingTable()[static_cast<size_t>(id)];
    ASSERT_EQ(row.id, id);
    ASSERT_EQ(WriteDwordValue(row.root, row.key, row.name, value, false), 1);
  }
  // Binary mode keeps line ends as written. A file that cannot be opened reads as an empty string.
  std::string Read(const std::string& name) {
    std::ifstream in(root_ / "parts" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // xmllint's verdict and python's reading of the written file: one line per region and media
  // element, as "tag attr=value ...".
  std::string Peers(const std::string& name) {
    // The path goes into single quotes on the command line, so a name passed here must not contain
    // an apostrophe.
    const fs::path file = root_ / "parts" / name;
    // Starts at a failing value, so a command that never reports its status does not count as a
    // success.
    int status = -1;
    platform::testing::RunCommand("xmllint --noout '" + file.string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << "xmllint refused " << name;
    // Elements are printed in document order but attributes are sorted by name, so the expected
    // text does not depend on attribute order in the file. Python also decodes the entities, so
    // values appear unescaped.
    return platform::testing::RunCommand(
        "python3 -c \"import sys, xml.etree.ElementTree as E\n"
        "for e in E.parse(sys.argv[1]).iter():\n"
        "  if e.tag in ('region','par','img','text','audio','video','root-layout'):\n"
        "    print(e.tag, ' '.join(k + '=' + v for k, v in sorted(e.attrib.items())))\" '" +
        file.string() + "'");
  }

  platform::testing::TestDevice device_;
  // Initialised from device_, which therefore has to stay declared above it.
  fs::path root_ = device_.device().FileRoot();
};

TEST_F(SlidesTest, AJpegAndATextGiveTwoSlidesOverTheTwoRegions) {
  PartList parts;
  parts.push_back(Part(kMediaJpeg, u"photo.jpg"));
  parts.push_back(Part(kMediaText, u"note.txt"));
  parts.push_back(Part(kMediaVcard, u"ann.vcf"));  // items get no slide
  SlideLayout layout;
  SlideList slides;
  ASSERT_EQ(BuildDefaultSlides(u"\\parts\\", &layout, &slides, parts), 1);
  ASSERT_EQ(slides.size(), 2u);
  EXPECT_EQ(slides[0]->slot(kSlotImage)->part, parts[0].get());
  EXPECT_EQ(slides[1]->slot(kSlotText)->part, parts[1].get());
  EXPECT_EQ(slides[1]->slot(kSlotText)->region_kind, kRegionText);
  EXPECT_EQ(slides[0]->duration_ms, 2000);
  EXPECT_EQ(slides[0]->slot(kSlotImage)->end_ms, 2000);
  // The count rises when a slide uses the part; the vCard, which has no slide, stays at 0.
  EXPECT_EQ(parts[0]->reference_count, 1);
  EXPECT_EQ(parts[2]->reference_count, 0);
  ASSERT_EQ(WriteSmil(u"\\parts\\mms.smil", layout, slides), 1);
  // The comparison fixes every byte: plain line feeds, the blank before the closing bracket of
  // par, and two regions that share the height as 66% and 100 - 66 = 34%.
  EXPECT_EQ(Read("mms.smil"),
            "<smil>\n<head>\n<meta name=\"title\" content=\"mms\"/>\n<layout>\n"
            "<root-layout background-color=\"#ffffff\" width=\"100\" height=\"100\" />\n"
            "<region id=\"Image\" left=\"0%\" top=\"0%\" width=\"100%\" height=\"66%\" fit=\"meet\" />\n"
            "<region id=\"Text\" left=\"0%\" top=\"66%\" width=\"100%\" height=\"34%\" fit=\"meet\" />\n"
            "</layout>\n</head>\n<body>\n"
            "<par dur=\"2000ms\" >\n<img src=\"photo.jpg\" region=\"Image\"/>\n</par>\n"
            "<par dur=\"2000ms\" >\n<text src=\"note.txt\" region=\"Text\"/>\n</par>\n"
            "</body>\n</smil>\n");
  EXPECT_EQ(Peers("mms.smil"),
            "root-layout background-color=#ffffff height=100 width=100\n"
            "region fit=meet height=66% id=Image left=0% top=0% width=100%\n"
            "region fit=meet height=34% id=Text left=0% top=66% width=100%\n"
            "par dur=2000ms\nimg region=Image src=photo.jpg\npar dur=2000ms\ntext region=Text src=note.txt\n");
}

TEST_F(SlidesTest, MediaLinesTextAttributesAndEscapedNames) {
  PartList parts;
  parts.push_back(Part(kMediaJpeg, u"a.jpg"));
  parts.push_back(Part(kMediaAmr, u"b.amr"));
  // This code lands in the video slot, as the written video element below shows.
  parts.push_back(Part(0x40005, u"c.3gp"));
  parts.push_back(Part(kMediaText, u"d&\"<e>.txt"));
  parts.push_back(Part(kMediaText, u"f.txt"));
  parts.push_back(Part(kMediaText, u"g.txt"));
  parts.push_back(Part(kMediaJpeg, u"\u00E9t\u00E9.jpg"));
  parts.push_back(Part(kMediaAmr, std::u16string(250, u'"') + u".amr"));  // escaped to 1500 bytes
  parts[3]->font_size = 20;
  parts[3]->font_size_set = 1;
  // Colours hold red in the lowest byte: 0x00332211 is written as #112233, and 0x00CCBBAA as
  // #aabbcc.
  parts[4]->font_colour = 0x00332211;
  parts[4]->font_colour_set = 1;
  parts[4]->background_colour = 0x00CCBBAA;
  parts[4]->background_colour_set = 1;
  // Only the flag is set, not a size; the element is then written with fontsize 12.
  parts[4]->font_size_set = 1;
  parts[5]->background_colour = 0x000000FF;
  parts[5]->background_colour_set = 1;
  SlideList slides;
  for (int i = 0; i < 3; ++i) slides.push_back(std::make_unique<Slide>());
  // The order matters: the image and the audio go in first, and the video that follows pushes both
  // out of the slide. The text, added last, stays beside the video.
  for (int i : {0, 1, 2, 3}) ASSERT_EQ(AddPartToSlide(u"\\parts\\", slides[0].get(), parts[static_cast<size_t>(i)].get()), 1);
  ASSERT_EQ(AddPartToSlide(u"\\parts\\", slides[1].get(), parts[4].get()), 1);
  ASSERT_EQ(AddPartToSlide(u"\\parts\\", slides[2].get(), parts[5].get()), 1);
  ASSERT_EQ(AddPartToSlide(u"\\parts\\", slides[2].get(), parts[6].get()), 1);
  ASSERT_EQ(AddPartToSlide(u"\\parts\\", slides[2].get(), parts[7].get()), 1);
  slides.push_back(nullptr);  // skipped
  const SlideLayout layout = DefaultSlideLayout();
  ASSERT_EQ(WriteSmil(u"\\parts\\x.smil", layout, slides), 1);
  const std::string text = Read("x.smil");
  // The text comes first although it was added after the video, so the file does not follow the
  // order of adding. The video is shown in the Image region.
  EXPECT_NE(text.find("<par dur=\"2000ms\" >\n<text src=\"d&amp;&quot;&lt;e&gt;.txt\" region=\"Text\" fontsize=\"20\"/>\n"
                      "<video src=\"c.3gp\" region=\"Image\"/>\n</par>\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<text src=\"f.txt\" region=\"Text\" fontcolor=\"#112233\" background-color=\"#aabbcc\" "
                      "fontsize=\"12\"/>\n"),
            std::string::npos);
  // No fontsize here, because this part's size flag was never set.
  EXPECT_NE(text.find("<text src=\"g.txt\" region=\"Text\" background-color=\"#ff0000\"/>"), std::string::npos);
  // The image and the audio that the video displaced must not reach the file.
  EXPECT_EQ(text.find("<img src=\"a.jpg"), std::string::npos);
  EXPECT_EQ(text.find("<audio src=\"b.amr"), std::string::npos);
  // Each quote mark becomes the six bytes of its entity, so 250 of them give 1500 bytes, which
  // must come out whole and not cut at a buffer's end.
  std::string quotes;
  for (int i = 0; i < 250; ++i) quotes += "&quot;";
  EXPECT_NE(text.find("<audio src=\"" + quotes + ".amr\"/>\n"), std::string::npos);
  EXPECT_NE(text.find("<img src=\"\xC3\xA9t\xC3\xA9.jpg\" region=\"Image\"/>"), std::string::npos);
  const std::string peers = Peers("x.smil");  // xmllint takes the UTF-8 name
  EXPECT_NE(peers.find("text fontsize=20 region=Text src=d&\"<e>.txt\n"), std::string::npos);
  EXPECT_NE(peers.find("img region=Image src=\xC3\xA9t\xC3\xA9.jpg\n"), std::string::npos);
  // A kind of part without a slot and a null slide are both refused with 0.
  EXPECT_EQ(AddPartToSlide(u"\\parts\\", slides[0].get(), Part(kMediaVcard, u"v.vcf").get()), 0);
  EXPECT_EQ(AddPartToSlide(u"\\parts\\", nullptr, parts[0].get()), 0);
}

// The writer takes exactly the two-region layout: three regions or none answer 0 and leave no file
// behind. An empty part list also answers 0, and the layout stays as the caller had it.
TEST_F(SlidesTest, LayoutsOfThreeRegionsOrNoneWriteNothing) {
  SlideLayout layout = DefaultSlideLayout();
  layout.regions.push_back(SlideRegion{});
  SlideList slides;
  EXPECT_EQ(WriteSmil(u"\\parts\\three.smil", layout, slides), 0);
  layout.regions.clear();
  EXPECT_EQ(WriteSmil(u"\\parts\\three.smil", layout, slides), 0);
  EXPECT_FALSE(fs::exists(root_ / "parts" / "three.smil"));
  PartList none;
  EXPECT_EQ(BuildDefaultSlides(u"\\parts\\", &layout, &slides, none), 0);
  EXPECT_TRUE(layout.regions.empty());
}

TEST_F(SlidesTest, DurationsFollowTheSettings) {
  // A slide setting of 1000 comes out as 2000, and 5000 is kept unless the maximum is lower, as
  // with 3000. With 900000 and a maximum of 700000 the result is 600000, so a larger configured
  // maximum does not lift that limit.
  struct Case {
    DWORD slide, max;
    int32_t expected;
  } cases[] = {{1000, 600000, 2000}, {900000, 700000, 600000}, {5000, 600000, 5000}, {5000, 3000, 3000}};
  for (const auto& c : cases) {
    SetNumber(kSlideDuration, c.slide);
    SetNumber(kMaxDuration, c.max);
    PartList parts;
    parts.push_back(Part(kMediaJpeg, u"p.jpg"));
    SlideLayout layout;
    SlideList slides;
    ASSERT_EQ(BuildDefaultSlides(u"\\parts\\", &layout, &slides, parts), 1);
    EXPECT_EQ(slides[0]->duration_ms, c.expected) << c.slide << " / " << c.max;
  }
  // The root layout line goes with NeedInsertRootLayout.
  SetNumber(114, 0);
  std::string text;
  // An empty slide list is accepted, so the head can be checked alone.
  ASSERT_TRUE(SmilText(DefaultSlideLayout(), {}, &text));
  EXPECT_EQ(text.find("root-layout"), std::string::npos);
}

TEST_F(SlidesTest, AnAnimatedGifPlaysItsFrames) {
  // Two frames of 425 hundredths each, made by ImageMagick; ffprobe agrees on 8.5 s.
  const fs::path gif = root_ / "parts" / "anim.gif";
  int status = -1;
  platform::testing::RunCommand("convert -delay 425 -size 4x4 xc:red xc:blue '" + gif.string() + "' 2>&1", &status);
  ASSERT_EQ(status, 0);
  const std::string probed = platform::testing::RunCommand(
      "ffprobe -v error -count_frames -show_entries format=duration -of csv=p=0 '" + gif.string() + "'");
  // Only the first three characters are compared, because ffprobe prints further decimals.
  EXPECT_EQ(probed.substr(0, 3), "8.5");
  // Two frames of 425 hundredths are 850 hundredths, or 8500 ms.
  EXPECT_EQ(GetGifDuration(u"\\parts\\anim.gif"), 8500);
  PartList parts;
  parts.push_back(Part(kMediaGif, u"anim.gif"));
  SlideLayout layout;
  SlideList slides;
  ASSERT_EQ(BuildDefaultSlides(u"\\parts\\", &layout, &slides, parts), 1);
  // The animation's own length replaces the 2000 ms a still image gets.
  EXPECT_EQ(slides[0]->duration_ms, 8500);
  EXPECT_EQ(GetGifDuration(u"\\parts\\missing.gif"), -1);
  // Cut or foreign bytes.
  std::ifstream in(gif, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Cuts the file after each byte in turn. A prefix may hold no whole frame, one or both, so the
  // result may be anything up to the full 8500, including -1; what matters is that the parser
  // copes with an end at any point.
  for (size_t cut = 0; cut + 1 < bytes.size(); ++cut) EXPECT_LE(GifDurationOf(bytes.substr(0, cut)), 8500);
  EXPECT_EQ(GifDurationOf("\xFF\xD8\xFF\xE0 not a gif"), -1);
}

}  // namespace
}  // namespace messaging::voicemail
