// The skin builder through the XML DOM server: roots, groups, records, language fonts, update by
// name, the controls' pen, key and scroll behaviour, and skins that are wrong in every way.
#include "shell/tunetile/skin.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/com/com.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/testing/testing.h"
#include "platform/ui/format/format.h"
#include "shell/tunetile/render.h"

namespace shell::tunetile {
namespace {

// Each test writes a skin and its bitmaps to a folder on the test device, lets the builder turn
// the XML into controls, and then queries or operates the layout that results. The parsing goes
// through the XML DOM server, so COM has to be started and xmldom.reg imported before the first
// build. The builder keeps its layout from one build to the next: a name that is already there
// updates the existing control, and pointers fetched before the second build stay usable. Several
// tests depend on that to watch a control across builds.
class SkinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(platform::reg::ImportFile(platform::testing::WindowsFolder() / "xmldom.reg"), ERROR_SUCCESS);
    dir_ = device_.device().FileRoot() / "skin";
    std::filesystem::create_directories(dir_);
    Bmp("red.bmp", 8, 6, 0xFF0000);
    Bmp("green.bmp", 8, 6, 0x00FF00);
    Bmp("white.bmp", 8, 6, 0xFFFFFF);
    Bmp("icon.bmp", 7, 4, 0x0000FF);
  }
  void TearDown() override { CoUninitialize(); }

  // A solid bitmap with `rgb` as 0xRRGGBB. Tests recognise which image a control drew by its
  // colour.
  void Bmp(const char* name, int w, int h, std::uint32_t rgb) {
    const std::vector<std::uint32_t> px(static_cast<std::size_t>(w * h), rgb);
    const auto bytes = platform::ui::format::WriteBmpFile(w, h, px);
    std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void Skin(const char* name, const std::string& xml) { std::ofstream(dir_ / name, std::ios::binary) << xml; }
  // Goes through the same builder and parent each time, so calling it twice in a test exercises
  // the update of an existing layout.
  bool Build(const char* file) {
    const std::u16string name = platform::ToUtf16(file);
    return builder_.BuildControl(u"\\skin\\", name, &parent_);
  }

  platform::testing::TestDevice device_;
  std::filesystem::path dir_;
  CWnd parent_{nullptr};
  CBmpControlBuilder builder_;
};

TEST_F(SkinTest, RootOtherThanTunetileBuildsNothing) {
  Skin("wrong.xml", "<Skin><image><PLAY img=\"red.bmp\"/></image></Skin>");
  EXPECT_FALSE(Build("wrong.xml"));
  // A wrong root still leaves a layout object, just an empty one, so the caller must judge the
  // build by its answer and not by a null layout.
  ASSERT_NE(builder_.layout(), nullptr);
  EXPECT_EQ(builder_.layout()->size(), 0u);
  Skin("broken.xml", "<Tunetile><image>");
  EXPECT_FALSE(Build("broken.xml"));
  EXPECT_FALSE(Build("missing.xml"));
}

TEST_F(SkinTest, GroupsBecomeControlsWithTheirRecords) {
  Skin("p.xml",
       "<Tunetile>\n"
       " <background><BACKGROUND img=\"green.bmp\" img_mask=\"white.bmp\" x=\"0\" y=\"0\" w=\"8\" h=\"6\"/></background>\n"
       " <text><TITLE1 x=\"3\" y=\"4\" w=\"100\" h=\"20\" clr=\"255\" fname=\"Face\" fsize=\"-11\" fweight=\"700\" align=\"2\"/></text>\n"
       " <image><PLAY img=\"red.bmp\" img_pressed=\"green.bmp\" x=\"10\" y=\"2\" w=\"8\" h=\"6\"/></image>\n"
       " <unknown><NOTHING/></unknown>\n"
       " <song_info><SONGINFO x=\"20\" y=\"0\" w=\"50\" h=\"20\">\n"
       "   <text><INFORMATION fname=\"Face\" fsize=\"-11\" clr=\"65280\"/></text>\n"
       "   <image><TITLE img=\"icon.bmp\"/><ARTIST img=\"icon.bmp\" img_mask=\"white.bmp\"/></image>\n"
       " </SONGINFO></song_info>\n"
       "</Tunetile>\n");
  ASSERT_TRUE(Build("p.xml"));
  CBmpLayout* layout = builder_.layout();
  // The four are BACKGROUND, TITLE1, PLAY and SONGINFO. The unknown group is passed over without
  // failing the build, and the elements nested in SONGINFO belong to that control and are not
  // counted.
  ASSERT_EQ(layout->size(), 4u);
  // A current control exists before any pen touch; here it is the background, which is also the
  // first element in the skin.
  EXPECT_EQ(layout->current(), layout->Find(u"BACKGROUND"));
  auto* bg = layout->FindAs<CBmpBackground>(u"BACKGROUND");
  ASSERT_NE(bg, nullptr);
  EXPECT_NE(bg->image(), nullptr);
  EXPECT_NE(bg->mask(), nullptr);
  auto* title = layout->FindAs<CBmpStatic>(u"TITLE1");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->record().fname, u"Face");
  EXPECT_EQ(title->record().fweight, 700);
  EXPECT_EQ(title->record().align, 2);
  EXPECT_EQ(title->record().clr, 255u);
  RECT r{};
  ASSERT_TRUE(title->GetRect(&r));
  EXPECT_EQ(r.left, 3);
  // The right edge is x + w, 3 + 100 = 103, and lies just outside the box.
  EXPECT_EQ(r.right, 103);
  auto* play = layout->FindAs<CBmpButton>(u"PLAY");
  ASSERT_NE(play, nullptr);
  EXPECT_EQ(layout->Find(u"NOTHING"), nullptr);
  auto* song = layout->FindAs<CBmpSongInfo>(u"SONGINFO");
  ASSERT_NE(song, nullptr);
  // The title icon counts in the run: 7 + 0 + 2 with no texts yet.
  EXPECT_EQ(song->run_width(), 9);
}

// A child named after the language, L and four hexadecimal digits, overrides the font attributes
// of its element. Without a matching child the element's own attributes count.
TEST_F(SkinTest, LanguageChildGivesTheFont) {
  Skin("lang.xml",
       "<Tunetile><text><TITLE1 fname=\"Plain\" fsize=\"10\"><L0409 fname=\"English\" fsize=\"12\" align=\"1\"/>"
       "<L0407 fname=\"German\"/></TITLE1></text></Tunetile>");
  ASSERT_EQ(builder_.language_element(), u"L0409");
  ASSERT_TRUE(Build("lang.xml"));
  auto* title = builder_.layout()->FindAs<CBmpStatic>(u"TITLE1");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->record().fname, u"English");
  EXPECT_EQ(title->record().fsize, 12);
  EXPECT_EQ(title->record().align, 1);

  // Another language (the device setting CurLang): its child when there is one, else the element.
  HKEY mui = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"MUI", 0, nullptr, 0, 0, nullptr, &mui, nullptr), ERROR_SUCCESS);
  DWORD lang = 0x0407;
  RegSetValueEx(mui, u"CurLang", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&lang), sizeof lang);
  // A new builder is made after each change of CurLang, so that it meets the new language; the
  // fixture's builder was made before the setting existed.
  CBmpControlBuilder german;
  EXPECT_EQ(german.language_element(), u"L0407");
  ASSERT_TRUE(german.BuildControl(u"\\skin\\", u"lang.xml", &parent_));
  EXPECT_EQ(german.layout()->FindAs<CBmpStatic>(u"TITLE1")->record().fname, u"German");
  // The skin has no L0411 child, so the font falls back to Plain at size 10.
  lang = 0x0411;
  RegSetValueEx(mui, u"CurLang", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&lang), sizeof lang);
  CBmpControlBuilder japanese;
  ASSERT_TRUE(japanese.BuildControl(u"\\skin\\", u"lang.xml", &parent_));
  EXPECT_EQ(japanese.layout()->FindAs<CBmpStatic>(u"TITLE1")->record().fname, u"Plain");
  EXPECT_EQ(japanese.layout()->FindAs<CBmpStatic>(u"TITLE1")->record().fsize, 10);
  RegCloseKey(mui);
}

TEST_F(SkinTest, ButtonsPressReleaseAndDisable) {
  Skin("b.xml",
       "<Tunetile><image><PLAY img=\"red.bmp\" x=\"10\" y=\"0\" w=\"8\" h=\"6\"/>"
       "<NEXT img=\"red.bmp\" img_disable=\"green.bmp\" x=\"30\" y=\"0\" w=\"8\" h=\"6\"/></image></Tunetile>");
  ASSERT_TRUE(Build("b.xml"));
  CBmpLayout* layout = builder_.layout();
  auto* play = layout->FindAs<CBmpButton>(u"PLAY");
  auto* next = layout->FindAs<CBmpButton>(u"NEXT");
  ASSERT_TRUE(play && next);
  const HBITMAP normal = play->CurrentImage();

  // No img_pressed: the pressed look is the normal image.
  EXPECT_EQ(layout->HitDown({10, 0}), play);
  EXPECT_EQ(play->state(), kPressed);
  EXPECT_EQ(play->CurrentImage(), normal);
  EXPECT_EQ(layout->HitUp({17, 5}), play);  // right and bottom edges exclusive: 17, 5 is inside
  EXPECT_EQ(play->state(), kNormal);
  // The button covers columns 10 to 17, so 18 is the first one outside.
  EXPECT_EQ(layout->HitDown({18, 0}), nullptr);
  // Released outside: no click.
  layout->HitDown({10, 0});
  EXPECT_EQ(layout->HitUp({40, 40}), nullptr);

  // Disabled: hit and made current, keeps its look, completes no click; 0 lifts it, 1 stays.
  next->SetState(kDisabled);
  const HBITMAP disabled = next->CurrentImage();
  EXPECT_NE(disabled, normal);
  EXPECT_EQ(layout->HitDown({31, 1}), next);
  EXPECT_EQ(layout->current(), next);
  EXPECT_EQ(next->state(), kDisabled);
  EXPECT_EQ(layout->HitUp({31, 1}), nullptr);
  // The key acts on the current control, which the pen has just made the disabled NEXT, so this
  // press must have no effect either.
  layout->KeyPress();
  EXPECT_EQ(next->state(), kDisabled);
  next->SetState(kNormal);
  EXPECT_EQ(next->state(), kNormal);
  next->SetState(kPressed);
  next->SetState(kNormal);
  // Setting kNormal ends a disabled state but not a pressed one. A press ends with the pen, as
  // PLAY showed above, so code that merely enables a button cannot cancel a press in progress.
  EXPECT_EQ(next->state(), kPressed);
  // A hidden control is not hit.
  play->SetVisible(false);
  // The point lies inside PLAY's box, so visibility alone decides the miss.
  EXPECT_EQ(layout->HitDown({11, 1}), nullptr);
}

TEST_F(SkinTest, ButtonDrawsThroughMaskOrColourKey) {
  // Magenta is the colour key: a button without a mask leaves out the pixels of this colour.
  Bmp("keyed.bmp", 8, 6, 0xFF00FF);
  Skin("d.xml",
       "<Tunetile><image><A img=\"red.bmp\" img_mask=\"white.bmp\" x=\"0\" y=\"0\" w=\"8\" h=\"6\"/>"
       "<B img=\"keyed.bmp\" x=\"10\" y=\"0\" w=\"4\" h=\"6\"/><C img=\"green.bmp\" x=\"20\" y=\"0\" w=\"4\" h=\"3\"/>"
       "</image></Tunetile>");
  ASSERT_TRUE(Build("d.xml"));
  void* bits = nullptr;
  Bitmap surface(CreateSection24(30, 8, &bits));
  // A byte of 0x10 in each channel makes untouched pixels read as RGB(16, 16, 16). A row of 30
  // pixels takes 90 bytes, padded to 92, times 8 rows.
  std::memset(bits, 0x10, ((30 * 3 + 3) & ~3) * 8);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, surface.get());
  builder_.layout()->DrawAll(dc, RECT{0, 0, 30, 8});
  EXPECT_EQ(GetPixel(dc, 7, 5), RGB(255, 0, 0));    // masked, in the image's own size
  EXPECT_EQ(GetPixel(dc, 11, 1), RGB(16, 16, 16));  // magenta is transparent
  // The box of C is 4 x 3 at x 20 although its image is 8 x 6. Columns 20 to 23 and rows 0 to 2
  // are drawn, so (24, 2) and (21, 3) keep the fill.
  EXPECT_EQ(GetPixel(dc, 23, 2), RGB(0, 255, 0));   // keyed, w x h of the box
  EXPECT_EQ(GetPixel(dc, 24, 2), RGB(16, 16, 16));
  EXPECT_EQ(GetPixel(dc, 21, 3), RGB(16, 16, 16));
  // The surface must leave the DC before its wrapper deletes it at the end of the test.
  SelectObject(dc, old);
  DeleteDC(dc);
}

TEST_F(SkinTest, SongInfoScrollsOnlyWhenWiderThanItsBox) {
  const std::string info = "<text><INFORMATION fsize=\"-11\"/></text>";
  Skin("s1.xml", "<Tunetile><song_info><SONGINFO w=\"1000\" h=\"20\">" + info + "</SONGINFO></song_info></Tunetile>");
  ASSERT_TRUE(Build("s1.xml"));
  auto* song = builder_.layout()->FindAs<CBmpSongInfo>(u"SONGINFO");
  ASSERT_NE(song, nullptr);
  song->SetInfo(u"Artist", u"Album", u"A title");
  // The width of the text depends on the device's font, so it is measured here and the second
  // skin's box is derived from it.
  const int run = song->run_width();
  // Keeps the box of run - 30 in the second skin wider than 10; a zero or negative width would
  // test something else.
  ASSERT_GT(run, 40);
  song->Roll();
  EXPECT_EQ(song->offset(), 0);  // narrower than its box: never scrolls

  // The same name in a second build updates the control and keeps its texts.
  Skin("s2.xml", "<Tunetile><song_info><SONGINFO w=\"" + std::to_string(run - 30) + "\" h=\"20\">" + info +
                     "</SONGINFO></song_info></Tunetile>");
  ASSERT_TRUE(Build("s2.xml"));
  ASSERT_EQ(builder_.layout()->size(), 1u);
  EXPECT_EQ(song->box_width(), run - 30);
  EXPECT_EQ(song->run_width(), run);
  // Repeats the scroll rule step by step: add 5, and once past run + 50 keep the remainder. With a
  // run of 62 the limit is 112, so 110 is followed by 115, which becomes 3. Keeping the remainder
  // instead of restarting at 0 holds the pace even across the wrap.
  int expected = 0;
  // Enough steps to cover about twice the distance, so the wrap is certain to be crossed.
  for (int step = 0; step < 2 * (run + 50) / 5; ++step) {
    song->Roll();
    expected += 5;
    if (expected > run + 50) expected %= run + 50;
    ASSERT_EQ(song->offset(), expected) << "step " << step;
  }
  EXPECT_LT(song->offset(), run + 50);
  song->SetInfo(u"Artist", u"Album", u"Another title");
  // A new text starts from its beginning; keeping the old offset would show it part way through.
  EXPECT_EQ(song->offset(), 0);
}

TEST_F(SkinTest, SecondElementOfTheSameNameUpdatesTheFirst) {
  Skin("twice.xml",
       "<Tunetile><image><PLAY img=\"red.bmp\" x=\"1\" w=\"8\" h=\"6\"/><PLAY img=\"green.bmp\" x=\"50\" w=\"8\" h=\"6\"/></image>"
       "<text><PLAY x=\"9\"/></text></Tunetile>");
  ASSERT_TRUE(Build("twice.xml"));
  // Three elements named PLAY leave one control. The first one fixes its kind: the PLAY in the
  // text group does not turn the button into a text control.
  ASSERT_EQ(builder_.layout()->size(), 1u);
  auto* play = builder_.layout()->FindAs<CBmpButton>(u"PLAY");
  ASSERT_NE(play, nullptr);
  // Pressed before the rebuild to show that an update resets the state as well, which
  // SetState(kNormal) would not do for a pressed button.
  play->SetState(kPressed);
  Skin("again.xml", "<Tunetile><image><PLAY img=\"red.bmp\" x=\"70\" w=\"8\" h=\"6\"/></image></Tunetile>");
  ASSERT_TRUE(Build("again.xml"));
  EXPECT_EQ(builder_.layout()->FindAs<CBmpButton>(u"PLAY"), play);
  EXPECT_EQ(play->state(), kNormal);
  // Column 71 lies in the box the last skin gave, 70 to 77, so the update also moved the area that
  // can be hit.
  EXPECT_EQ(builder_.layout()->HitDown({71, 1}), play);
}

TEST_F(SkinTest, BadAttributesAndImagesLeaveWhatIsValid) {
  Bmp("unused.bmp", 1, 1, 0);
  // It starts with the BM signature but has no valid header, so the loader has to check more than
  // the first two bytes.
  std::ofstream(dir_ / "notimage.bmp") << "BM nothing";
  // The numbers attack the conversion: text, a value beyond 32 bits, a negative width and trailing
  // letters. Added as they stand, the x and w of TITLE1 would overflow an int, and the face name
  // is longer than the 32 characters a LOGFONT holds.
  Skin("bad.xml",
       "<Tunetile><image><PLAY img=\"notimage.bmp\" x=\"abc\" y=\"99999999999\" w=\"-5\" h=\"12x\"/>"
       "<NEXT img=\"none.bmp\" img_mask=\"red.bmp\"/></image>"
       "<text><TITLE1 x=\"2147483647\" w=\"2147483647\" fsize=\"999999\" fname=\"a very long face name that does not fit in a font\"/></text>"
       "<song_info><SONGINFO/></song_info></Tunetile>");
  ASSERT_TRUE(Build("bad.xml"));
  auto* play = builder_.layout()->FindAs<CBmpButton>(u"PLAY");
  ASSERT_NE(play, nullptr);
  RECT r{};
  play->GetRect(&r);
  EXPECT_EQ(r.left, 0);
  // Text that is no number counts as 0, while one too large is cut to 32767. The width of -5
  // becomes 0, so the right edge equals the left.
  EXPECT_EQ(r.top, 32767);
  EXPECT_EQ(r.right, 0);
  // An image that cannot be loaded leaves the control in place without a picture, and the build
  // still succeeds, so drawing has to cope with a null bitmap.
  EXPECT_EQ(play->CurrentImage(), nullptr);
  // Drawing and song information with nothing valid go on without harm.
  auto* song = builder_.layout()->FindAs<CBmpSongInfo>(u"SONGINFO");
  ASSERT_NE(song, nullptr);
  song->SetInfo(u"x", u"y", u"z");
  song->Roll();
  Bitmap surface(CreateSection24(64, 64));
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, surface.get());
  builder_.layout()->DrawAll(dc, RECT{-100000, -100000, 100000, 100000});
  SelectObject(dc, old);
  DeleteDC(dc);
}

}  // namespace
}  // namespace shell::tunetile
