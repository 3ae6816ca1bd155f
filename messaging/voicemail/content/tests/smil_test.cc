// The SMIL reader: documents that load and fail, clock values and lengths, references, the
// default regions, and the writer's output read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "messaging/voicemail/content/slides.h"
#include "messaging/voicemail/content/smil.h"
#include "messaging/voicemail/framework/global.h"
#include "platform/testing/testing.h"

namespace messaging::voicemail {
namespace {

// These tests feed SMIL text to LoadSmilText and check the slides, the layout and what is stored
// back into the message parts: text attributes and reference counts. The fixture owns a fixed list
// of parts that src values are matched against, and Load wraps a body and a layout into a whole
// document. Load starts from an empty layout and slide list but keeps the parts, so counts and
// attributes carry over between loads within a test. The small parsers for clock values, lengths,
// colours and fills are checked alone, and the writer's output is read back as a round trip.
std::unique_ptr<MessagePart> SmilPart(uint32_t code, std::u16string location, std::u16string id = u"") {
  auto part = std::make_unique<MessagePart>();
  part->media_code = code;
  part->file_name = location;
  part->content_location = std::move(location);
  part->content_id = std::move(id);
  return part;
}

class SmilTest : public ::testing::Test {
 protected:
  // Tests name these parts by position: 0 the image with a content id, 1 the text, 2 the audio, 3
  // the video, 4 the second image. New parts belong at the end.
  void SetUp() override {
    parts_.push_back(SmilPart(kMediaJpeg, u"a.jpg", u"<image1>"));
    parts_.push_back(SmilPart(kMediaText, u"t.txt"));
    parts_.push_back(SmilPart(kMediaAmr, u"s.amr"));
    parts_.push_back(SmilPart(0x40005, u"v.3gp"));
    // The references dir/b.jpg and dir\b.jpg both have to find this part, whose name has an
    // underscore where they have a separator.
    parts_.push_back(SmilPart(kMediaJpeg, u"dir_b.jpg"));
  }
  void TearDown() override { VKD_Global::DestroyGlobal(); }
  // Returns LoadSmilText's result, 1 or 0. The media directory is passed each time, because slides
  // without a dur need it to be timed.
  int Load(const std::string& body, const std::string& layout = "") {
    layout_ = SlideLayout{};
    slides_.clear();
    const std::string text = "<smil><head><layout>" + layout + "</layout></head><body>" + body + "</body></smil>";
    return LoadSmilText(text, &layout_, &slides_, parts_, u"\\parts\\");
  }

  platform::testing::TestDevice device_;
  PartList parts_;
  SlideLayout layout_;
  // Declared after parts_, so it is destroyed first, while the parts its media point to still
  // exist.
  SlideList slides_;
};

TEST_F(SmilTest, DocumentsThatLoadAndFail) {
  // A failed load is expected to leave no slides, even when it breaks off inside a par. A src in
  // single quotes counts as absent and the slide is kept, while a src that names no part fails the
  // whole document. Two images in one par fail too, but a video after an image replaces it.
  struct Case {
    const char* name;
    std::string body;
    int result;
    size_t slides;
  } cases[] = {
      {"img under body", "<img src=\"a.jpg\"/>", 0, 0},
      {"img in a par", "<par><img src=\"a.jpg\"/></par>", 1, 1},
      {"empty body", "", 1, 0},
      {"four media", "<par><img src=\"a.jpg\"/><text src=\"t.txt\"/><audio src=\"s.amr\"/><ref src=\"x\"/></par>", 0, 0},
      {"two img", "<par><img src=\"a.jpg\"/><img src=\"dir/b.jpg\"/></par>", 0, 0},
      {"single quotes ignored", "<par><img src='a.jpg'/></par>", 1, 1},
      {"unknown src", "<par><img src=\"zz.jpg\"/></par>", 0, 0},
      {"end tag in capitals", "<par><img src=\"a.jpg\"/></PAR>", 0, 0},
      {"seq at the top", "<seq><par/></seq>", 0, 0},
      {"container in a par", "<par><seq/></par>", 0, 0},
      {"cid in capitals", "<par><img src=\"CID:Image1\"/></par>", 1, 1},
      {"path parts", "<par><img src=\"dir\\b.jpg\"/></par>", 1, 1},
      {"video empties image and audio",
       "<par><img src=\"a.jpg\"/><audio src=\"s.amr\"/><video src=\"v.3gp\"/></par>", 1, 1},
      {"other tags skipped", "<par><img src=\"a.jpg\"/></par><foo/><par/>", 1, 2},
  };
  for (const auto& c : cases) {
    // Load does not reset the parts, so each case clears the counts left by the one before.
    for (auto& p : parts_) p->reference_count = 0;
    EXPECT_EQ(Load(c.body), c.result) << c.name;
    EXPECT_EQ(slides_.size(), c.slides) << c.name;
  }
  // The last video case: only the video is left, and the parts' counts say so.
  Load("<par><img src=\"a.jpg\"/><audio src=\"s.amr\"/><video src=\"v.3gp\"/></par>");
  // Stops here if no slide was made, since the lines below index the list.
  ASSERT_EQ(slides_.size(), 1u);
  EXPECT_EQ(slides_[0]->slot(kSlotImage), nullptr);
  EXPECT_EQ(slides_[0]->slot(kSlotAudio), nullptr);
  EXPECT_EQ(slides_[0]->slot(kSlotVideo)->part, parts_[3].get());
}

TEST_F(SmilTest, ReferencesResolveToParts) {
  // The cid prefix and the id are matched without regard to case, and the angle brackets around
  // the stored id are ignored: cid:Image1 finds <image1>. An empty reference, a bare cid:, bytes
  // that are not valid UTF-8 and a four-byte character no part name contains all give null.
  struct Case {
    std::string reference;
    int part;  // -1: none
  } cases[] = {{"cid:Image1", 0}, {"CID:image1", 0}, {"a.jpg", 0}, {"A.JPG", 0}, {"dir/b.jpg", 4},
               {"dir\\b.jpg", 4}, {"cid:t.txt", 1},  // a part without content id is matched by location
               {"cid:", -1},      {"", -1},          {"\xC0\xBC", -1}, {"\xF0\x9F\x98\x80", -1}};
  for (const auto& c : cases) {
    MessagePart* part = ResolvePartReference(c.reference, parts_);
    EXPECT_EQ(part, c.part < 0 ? nullptr : parts_[static_cast<size_t>(c.part)].get()) << c.reference;
  }
}

TEST(SmilValuesTest, ClockValues) {
  // A bare number is seconds, and colon forms count from the right: 01:30.5 is 60 + 30.5 s, or
  // 90500 ms. 1.001s has to give exactly 1001, which truncating a binary fraction could miss.
  // Malformed text gives 0, and so does a value too large for 32 bits of milliseconds, such as
  // 5000000000ms, rather than a wrapped number.
  struct Case {
    const char* text;
    int32_t ms;
  } cases[] = {{"1.5s", 1500}, {"500ms", 500}, {"2s", 2000},   {"5", 5000},       {"3", 3000},
               {"2.25s", 2250}, {"1.001s", 1001}, {"0.5", 500}, {"2min", 120000}, {"1h", 3600000},
               {"0:01:30", 90000}, {"01:30.5", 90500}, {"1:00:00", 3600000}, {" 7s ", 7000},
               {"", 0},          {"s", 0},        {"abc", 0},   {"-5s", 0},       {"1.s", 0},
               {"1:2:3:4", 0},   {"99999999999s", 0}, {"5000000000ms", 0}};
  for (const auto& c : cases) EXPECT_EQ(ParseClockValue(c.text), c.ms) << c.text;
}

TEST(SmilValuesTest, LengthsColoursAndFills) {
  // A percentage is taken of the reference, so 10% of 200 is 20; a plain number ignores it. A
  // percent sign without digits and empty text resolve to 0.
  struct Case {
    const char* text;
    int32_t reference, resolved;
  } cases[] = {{"10%", 200, 20}, {"10", 200, 10}, {"50%", 100, 50}, {"0", 100, 0}, {"%", 100, 0}, {"", 100, 0}};
  for (const auto& c : cases) EXPECT_EQ(ResolveLength(ParseLength(c.text), c.reference), c.resolved) << c.text;
  // The result holds red in the lowest byte, so the digits appear in reverse byte order.
  EXPECT_EQ(ParseColour("#102030"), 0x302010u);
  // Colour names ignore case. Navy is #000080, and its blue byte ends up highest.
  EXPECT_EQ(ParseColour("Navy"), 0x800000u);
  // Too few digits, bad digits and unknown names all fall back to white.
  EXPECT_EQ(ParseColour("#12"), 0xFFFFFFu);
  EXPECT_EQ(ParseColour("#zz0000"), 0xFFFFFFu);
  EXPECT_EQ(ParseColour("x"), 0xFFFFFFu);
  EXPECT_EQ(ParseFill("freeze"), 2);
  EXPECT_EQ(ParseFill("default"), 6);
  // Unlike colour names, fill names are case-sensitive; an unknown one gives 0.
  EXPECT_EQ(ParseFill("Freeze"), 0);
}

TEST_F(SmilTest, LayoutsFromTheHead) {
  // A root of 200 x 100 without regions: both regions span the root, the image two thirds of it.
  ASSERT_EQ(Load("", "<root-layout width=\"200\" height=\"100\" background-color=\"#ff0000\"/>"), 1);
  EXPECT_EQ(layout_.root_width, 200);
  EXPECT_EQ(layout_.background_colour, 0x0000FFu);
  ASSERT_EQ(layout_.regions.size(), 2u);
  EXPECT_EQ(layout_.regions[0].right, 200);
  // Two thirds of 100 cut down to a whole number is 66, and the text region takes the rest from 66
  // to 100.
  EXPECT_EQ(layout_.regions[0].bottom, 66);
  EXPECT_EQ(layout_.regions[1].top, 66);
  EXPECT_EQ(layout_.regions[1].bottom, 100);
  // Regions given: left 10% of 200 is 20; the region named by text becomes the text region.
  ASSERT_EQ(Load("<par><text src=\"t.txt\" region=\"Words\" fontcolor=\"#0a0b0c\" fontsize=\"14\"/></par>",
                 "<root-layout width=\"200\" height=\"100\"/>"
                 "<region id=\"Words\" left=\"10%\" top=\"0\" width=\"50%\" height=\"40\" fit=\"scroll\"/>"
                 "<region id=\"Pic\" left=\"10\" top=\"50%\"/>"),
            1);
  ASSERT_EQ(layout_.regions.size(), 2u);
  EXPECT_EQ(layout_.regions[0].left, 20);
  // The right edge is left plus width: 20 + 50% of 200 = 120.
  EXPECT_EQ(layout_.regions[0].right, 120);
  EXPECT_EQ(layout_.regions[0].bottom, 40);
  EXPECT_EQ(layout_.regions[0].fit, kFitScroll);
  // The kind comes from use, not from the id: a text element refers to Words, so that region is
  // the text region although it is listed first.
  EXPECT_EQ(layout_.regions[0].kind, kRegionText);
  EXPECT_EQ(layout_.regions[1].left, 10);
  // Vertical percentages are taken of the root's height: 50% of 100 is 50.
  EXPECT_EQ(layout_.regions[1].top, 50);
  // Without a width the region ends at 100, not at the root's right edge of 200.
  EXPECT_EQ(layout_.regions[1].right, 100);  // no width
  // The text element's attributes are stored on the part itself, and a flag records which ones
  // were present; the background was not given, so its flag stays 0.
  EXPECT_EQ(parts_[1]->font_colour, 0x0C0B0Au);
  EXPECT_EQ(parts_[1]->font_colour_set, 1);
  EXPECT_EQ(parts_[1]->font_size, 14);
  EXPECT_EQ(parts_[1]->background_colour_set, 0);
  // Three regions, or one without an id, fail.
  EXPECT_EQ(Load("", "<region id=\"a\"/><region id=\"b\"/><region id=\"c\"/>"), 0);
  EXPECT_EQ(Load("", "<region left=\"0\"/>"), 0);
}

TEST_F(SmilTest, SlideTimes) {
  ASSERT_EQ(Load("<par dur=\"5\"><img src=\"a.jpg\" begin=\"1s\" dur=\"2s\"/></par>"
                 "<par><text src=\"t.txt\" begin=\"500ms\" end=\"9s\" dur=\"3s\"/></par>"
                 "<par><img src=\"a.jpg\" end=\"700ms\"/></par>"),
            1);
  ASSERT_EQ(slides_.size(), 3u);
  EXPECT_EQ(slides_[0]->duration_ms, 5000);
  EXPECT_EQ(slides_[0]->slot(kSlotImage)->begin_ms, 1000);
  // The end is begin plus dur, 1000 + 2000, and the slide's own 5000 ms is not shortened to it.
  EXPECT_EQ(slides_[0]->slot(kSlotImage)->end_ms, 3000);
  EXPECT_EQ(slides_[1]->slot(kSlotText)->end_ms, 3500);  // the smaller of end and begin + dur
  // Without a dur the slide lasts as long as its media, 3500 ms, but no less than the default of
  // 2000 ms, as the third slide shows.
  EXPECT_EQ(slides_[1]->duration_ms, 3500);
  EXPECT_EQ(slides_[2]->duration_ms, 2000);              // the default wins over 700 ms
  // The image is used on the first and third slides, and each use counts.
  EXPECT_EQ(parts_[0]->reference_count, 2);
  // Without a media directory a slide without dur cannot be timed.
  SlideLayout layout;
  SlideList slides;
  EXPECT_EQ(LoadSmilText("<smil><body><par><img src=\"a.jpg\"/></par></body></smil>", &layout, &slides, parts_, nullptr),
            0);
}

TEST_F(SmilTest, WrittenPresentationsReadBackTheSame) {
  PartList parts;
  parts.push_back(SmilPart(kMediaJpeg, u"photo.jpg"));
  parts.push_back(SmilPart(kMediaText, u"note & more.txt"));
  parts.push_back(SmilPart(kMediaAmr, u"voice.amr"));
  parts.push_back(SmilPart(kMediaJpeg, u"\u00E9t\u00E9 \u4E2D.jpg"));  // read back as UTF-8
  parts[1]->font_size = 18;
  parts[1]->font_size_set = 1;
  SlideLayout layout;
  SlideList slides;
  ASSERT_EQ(BuildDefaultSlides(u"\\parts\\", &layout, &slides, parts), 1);
  std::string text;
  ASSERT_TRUE(SmilText(layout, slides, &text));
  // Building the slides already raised the counts; they are cleared so that the check at the end
  // sees only what the reader added.
  for (auto& p : parts) p->reference_count = 0;
  SlideLayout read_layout;
  SlideList read;
  ASSERT_EQ(LoadSmilText(text, &read_layout, &read, parts, u"\\parts\\"), 1);
  ASSERT_EQ(read.size(), slides.size());
  for (size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i]->duration_ms, slides[i]->duration_ms);
    for (int s = 0; s < 4; ++s) {
      const SlideMedia* a = slides[i]->slots[static_cast<size_t>(s)].get();
      const SlideMedia* b = read[i]->slots[static_cast<size_t>(s)].get();
      // Has to be an ASSERT: if one side lacks the media, the comparison below would read through
      // a null pointer.
      ASSERT_EQ(a == nullptr, b == nullptr) << i << "/" << s;
      // Both presentations were made over the same part list, so equal pointers mean that each
      // written src led back to its own part, escapes and non-ASCII names included.
      if (a != nullptr) EXPECT_EQ(a->part, b->part);
    }
  }
  ASSERT_EQ(read_layout.regions.size(), 2u);
  // Regions are written as percentages of a root of 100 by 100, so 66% is read back as 66 and the
  // edges can be compared exactly.
  for (size_t r = 0; r < 2; ++r) {
    EXPECT_EQ(read_layout.regions[r].kind, layout.regions[r].kind);
    EXPECT_EQ(read_layout.regions[r].left, layout.regions[r].left);
    EXPECT_EQ(read_layout.regions[r].top, layout.regions[r].top);
    EXPECT_EQ(read_layout.regions[r].right, layout.regions[r].right);
    EXPECT_EQ(read_layout.regions[r].bottom, layout.regions[r].bottom);
    EXPECT_EQ(read_layout.regions[r].fit, layout.regions[r].fit);
  }
  EXPECT_EQ(parts[1]->font_size, 18);
  EXPECT_EQ(parts[2]->reference_count, 1);
}

TEST_F(SmilTest, BadTextFailsCleanly) {
  // An overlong value counts as missing, and the result depends on what lacks it: an img without
  // src is skipped and its slide kept, but a region without an id fails the document. Long plain
  // text between elements does no harm.
  struct Case {
    std::string text;
    int result;
    size_t slides;
  } cases[] = {
      {"<smil><body><par><img src=\"a.jpg\"/>", 0, 0},  // unclosed
      {"<smil><body>" + std::string(5000, '<') + "</body></smil>", 0, 0},
      // A src longer than any name is no src: the child is ignored.
      {"<smil><body><par><img src=\"" + std::string(100000, 'x') + "\"/></par></body></smil>", 1, 1},
      {"<smil>" + std::string(20000, 'a') + "<body/></smil>", 1, 0},
      {"<smil><head><layout><region id=\"" + std::string(300, 'r') + "\"/></layout></head><body/></smil>", 0, 0},
  };
  for (const auto& c : cases) {
    SlideLayout layout;
    SlideList slides;
    // Prints only the start of the text, since some cases run to 100000 characters.
    EXPECT_EQ(LoadSmilText(c.text, &layout, &slides, parts_, u"\\parts\\"), c.result) << c.text.substr(0, 40);
    EXPECT_EQ(slides.size(), c.slides);
  }
  // The tags are never closed, so the load has to fail; the depth checks that it returns 0 instead
  // of running out of stack.
  std::string deep = "<smil><body>";
  for (int i = 0; i < 10000; ++i) deep += "<seq>";
  SlideLayout layout;
  SlideList slides;
  EXPECT_EQ(LoadSmilText(deep, &layout, &slides, parts_, u"\\parts\\"), 0);
}

}  // namespace
}  // namespace messaging::voicemail
