// GIF frames through the image library stand-in (\Windows\Pictolib.dll over giflib): fixtures
// made by ImageMagick, every composed frame against `convert -coalesce` of the same file, the
// delays, the binding without a library, bad files, and the text icons.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "messaging/voicemail/framework/tests/engine_fixture.h"
#include "messaging/voicemail/text/gif.h"
#include "messaging/voicemail/text/text_icons.h"
#include "platform/kernel/text.h"
#include "platform/testing/testing.h"

namespace messaging::voicemail::testing {
namespace {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB
};

// Reads a binary PPM as ImageMagick writes it. The maximum is read only to step over it; the
// pixels are taken as one byte per channel.
Picture ReadPpm(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int max = 0;
  Picture picture;
  in >> magic >> picture.width >> picture.height >> max;
  // One whitespace byte separates the header from the pixels, and the formatted reads leave it in
  // the stream. Without this step every channel would be off by one byte.
  in.get();
  for (int i = 0; i < picture.width * picture.height; ++i) {
    unsigned char rgb[3] = {};
    in.read(reinterpret_cast<char*>(rgb), 3);
    // Red ends up highest, so the bytes 33 66 99 become 0x336699, the form in which DibPixel's
    // results are compared.
    picture.pixels.push_back((uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2]);
  }
  return picture;
}

// Gives each test the image library, a \gif folder and a binding of its own. Fixture pictures and
// reference frames come from ImageMagick and are cached across the tests of one run.
class GifTest : public EngineDeviceTest {
 protected:
  void SetUp() override {
    EngineDeviceTest::SetUp();
    Link("Pictolib.dll", "Pictolib.dll");
    std::filesystem::create_directories(FileRoot() / "gif");
  }
  void TearDown() override {
    // Released by hand because a member would otherwise live until the fixture is destroyed, after
    // the base teardown. Images and tables local to a test are already gone by now.
    binding_.reset();
    EngineDeviceTest::TearDown();
  }
  // Runs ImageMagick with `args` writing \gif\NAME; made once per run of the suite (ImageMagick is
  // slow under load) and copied into each test's device.
  std::u16string Make(const std::string& name, const std::string& args) {
    // Keyed by the arguments, not the name: the bytes of a finished picture can be written again
    // under any name.
    static std::map<std::string, std::string> made;
    const std::filesystem::path target = FileRoot() / "gif" / name;
    auto it = made.find(args);
    if (it == made.end()) {
      int status = 0;
      const std::string out = platform::testing::RunCommand("convert " + args + " '" + target.string() + "' 2>&1", &status);
      EXPECT_EQ(status, 0) << out;
      std::ifstream in(target, std::ios::binary);
      it = made.emplace(args, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())).first;
    } else {
      std::ofstream(target, std::ios::binary).write(it->second.data(), static_cast<std::streamsize>(it->second.size()));
    }
    return u"\\gif\\" + platform::ToUtf16(name);
  }
  // The frames of `convert -coalesce`, laid on `background`, optionally resampled (each asked once).
  std::vector<Picture> Coalesced(const std::string& name, uint32_t background, const std::string& resample = "") {
    char colour[16];
    std::snprintf(colour, sizeof colour, "#%06X", background);
    // Name, background and resampling all change the expected pixels, so all three form the key.
    // The arguments of Make are not part of it, so a name must stand for the same picture in every
    // test.
    static std::map<std::string, std::vector<Picture>> done;
    const std::string key = name + colour + resample;
    if (auto it = done.find(key); it != done.end()) return it->second;
    // The folder depends on the name alone. A second resampling in the same test overwrites the
    // first one's files, which works because the number of frames stays the same and the earlier
    // pictures are already in memory.
    const std::filesystem::path folder = root_ / ("coalesced-" + name);
    std::filesystem::create_directories(folder);
    int status = 0;
    const std::string out = platform::testing::RunCommand(
        "convert '" + (FileRoot() / "gif" / name).string() + "' -coalesce -background '" + colour +
            "' -alpha remove -alpha off " + resample + " '" + (folder / "f-%d.ppm").string() + "' 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<Picture> frames;
    // ImageMagick numbers the files from 0 without gaps, so the first missing number ends the
    // list.
    for (int i = 0; std::filesystem::exists(folder / ("f-" + std::to_string(i) + ".ppm")); ++i) {
      frames.push_back(ReadPpm(folder / ("f-" + std::to_string(i) + ".ppm")));
    }
    done.emplace(key, frames);
    return frames;
  }
  // Every frame rendered equals ImageMagick's composition; the delays in ms.
  std::vector<int32_t> ExpectFramesMatch(const std::u16string& path, const std::string& name, int width = 0,
                                         int height = 0, const std::string& resample = "") {
    std::unique_ptr<GifImage> image = CreateGifImage(*binding_, path, width, height);
    EXPECT_NE(image, nullptr);
    if (!image) return {};
    // The reference is laid on the image's own background colour, so that transparent and cleared
    // areas can be compared exactly.
    const std::vector<Picture> expected = Coalesced(name, image->background, resample);
    EXPECT_FALSE(expected.empty());
    std::vector<int32_t> delays;
    for (size_t i = 0; i < expected.size(); ++i) {
      int32_t end = 0;
      int32_t delay = 0;
      void* bitmap = RenderGifFrame(image.get(), static_cast<int32_t>(i), &end, &delay);
      EXPECT_NE(bitmap, nullptr) << i;
      // Stops before DibPixel would get a null bitmap. The returned delays are then too few, so a
      // caller that checks them fails as well.
      if (bitmap == nullptr) break;
      delays.push_back(delay);
      EXPECT_EQ(expected[i].width, image->width);
      EXPECT_EQ(expected[i].height, image->height);
      int differing = 0;
      for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
          const uint32_t want = expected[i].pixels[static_cast<size_t>(y * image->width + x)];
          // The counter rises only for a wrong pixel, and only the first three are printed. Ten
          // wrong pixels give three messages here and the total of 10 in the check after the
          // loops.
          if (DibPixel(bitmap, x, y) != want && differing++ < 3) {
            ADD_FAILURE() << name << " frame " << i << " at " << x << "," << y << ": " << std::hex
                          << DibPixel(bitmap, x, y) << " want " << want;
          }
        }
      }
      EXPECT_EQ(differing, 0) << name << " frame " << i;
    }
    int32_t end = 0;
    // One index past the last frame must give no bitmap and set the end flag. The null delay
    // pointer also checks that this output is optional.
    EXPECT_EQ(RenderGifFrame(image.get(), static_cast<int32_t>(expected.size()), &end, nullptr), nullptr);
    EXPECT_EQ(end, 1);
    return delays;
  }

  // Frame 0 full, then an offset frame disposed to the background, a frame with transparent
  // pixels that restores to previous, and one that stays.
  std::u16string DisposalFixture() {
    // Delays are in hundredths of a second, so 7, 5 and 3 become 70, 50 and 30 ms. The tests
    // depend on these numbers and on the places of the patches.
    return Make("disposal.gif",
                "-size 20x16 xc:'#336699' -fill '#ffcc00' -draw 'rectangle 3,3 9,9' -set delay 0 -set dispose none "
                "\\( -size 8x6 xc:red -set page +2+3 -set dispose background -set delay 7 \\) "
                "\\( -size 6x5 xc:lime -fill magenta -draw 'point 1,1' -draw 'point 4,2' -transparent magenta "
                "-set page +10+8 -set dispose previous -set delay 5 \\) "
                "\\( -size 5x5 xc:blue -set page +4+4 -set dispose none -set delay 3 \\) -loop 0");
  }

  std::unique_ptr<ImageLibraryBinding> binding_ = std::make_unique<ImageLibraryBinding>();
};

TEST_F(GifTest, ComposedFramesEqualImageMagicksCoalesce) {
  const std::u16string path = DisposalFixture();
  // Delay 0 reports 10 ms.
  EXPECT_EQ(ExpectFramesMatch(path, "disposal.gif"), (std::vector<int32_t>{10, 70, 50, 30}));
  // Frame 1 after frame 0's disposal 2: its area in the background colour, the rest kept.
  std::unique_ptr<GifImage> image = CreateGifImage(*binding_, path);
  ASSERT_NE(image, nullptr);
  int32_t end = 0;
  // Rendered in order, since what frame 1 leaves behind shows only in frame 2.
  RenderGifFrame(image.get(), 0, &end, nullptr);
  RenderGifFrame(image.get(), 1, &end, nullptr);
  void* frame2 = RenderGifFrame(image.get(), 2, &end, nullptr);
  ASSERT_NE(frame2, nullptr);
  // The red patch covers x 2 to 9 and y 3 to 8. This pixel was yellow in frame 0, so finding the
  // background here proves that the area was cleared and not put back.
  EXPECT_EQ(DibPixel(frame2, 5, 5), image->background);  // red patch cleared
  EXPECT_EQ(DibPixel(frame2, 18, 14), 0x336699u);          // never covered
  EXPECT_EQ(DibPixel(frame2, 11, 9), 0x336699u);           // transparent pixel of the lime frame
  // The lime frame starts at 10,8, so its transparent point 1,1 lands on 11,9, while its neighbour
  // at 12,9 is opaque.
  EXPECT_EQ(DibPixel(frame2, 12, 9), 0x00FF00u);
}

TEST_F(GifTest, RestoreToPreviousAfterABackgroundFrameAndOnTheFirstFrame) {
  // Frame 1 (disposal 2) then frame 2 (disposal 3): frame 3 starts from frame 1's area cleared,
  // not from a copy taken before that clearing. An interlaced first frame that restores to
  // previous leaves the background.
  const std::u16string path = Make(
      "previous.gif",
      "-interlace GIF -size 12x10 xc:'#204060' -set dispose previous -set delay 2 "
      "\\( -size 12x10 xc:white -fill black -draw 'rectangle 0,0 5,9' -set page +0+0 -set dispose background "
      "-set delay 2 \\) "
      "\\( -size 4x4 xc:orange -set page +7+5 -set dispose previous -set delay 2 \\) "
      "\\( -size 3x3 xc:purple -set page +1+1 -set dispose none -set delay 2 \\) -loop 0");
  ExpectFramesMatch(path, "previous.gif");
}

TEST_F(GifTest, ScaledOutputSamplesEveryRow) {
  const std::u16string path = DisposalFixture();
  // The fixture is 20x16, so 200% gives 40x32 and 50% gives 10x8. ImageMagick's -sample picks
  // existing pixels without blending them, which makes an exact comparison possible.
  ExpectFramesMatch(path, "disposal.gif", 40, 32, "-sample 200%");
  ExpectFramesMatch(path, "disposal.gif", 10, 8, "-sample 50%");
}

TEST_F(GifTest, DurationThroughTheLibrary) {
  const std::u16string path = DisposalFixture();
  // 0 + 70 + 50 + 30: the total counts the zero delay of frame 0 as nothing, although
  // RenderGifFrame reports 10 ms for it.
  EXPECT_EQ(LibraryGifDuration(*binding_, path), 150);
  int status = 0;
  const std::string ffprobe = platform::testing::RunCommand(
      "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + (FileRoot() / "gif" / "disposal.gif").string() +
          "'",
      &status);
  ASSERT_EQ(status, 0);
  // ffmpeg's demuxer counts a delay below 2/100 s as 10/100 s: 10 + 7 + 5 + 3.
  EXPECT_NEAR(std::stod(ffprobe), 0.25, 0.001);
  EXPECT_EQ(LibraryGifDuration(*binding_, u"\\gif\\missing.gif"), -1);
}

TEST_F(GifTest, WithoutTheLibraryEveryCallAnswersMinusOne) {
  const std::u16string path = DisposalFixture();
  // Nothing has used the library yet in this test, as the fixture picture is made by ImageMagick
  // alone. The local binding therefore meets the missing file on its first call.
  std::filesystem::remove(root_ / "Windows" / "Pictolib.dll");
  ImageLibraryBinding binding;
  void* decoder = nullptr;
  PictolibStream stream{nullptr, nullptr};
  GifFrameInfo info{};
  GifScreenInfo screen{};
  uint8_t table[1024];
  int32_t size = 256, row = 0, count = 0, total = 0;
  EXPECT_EQ(binding.DecodeInit(&stream, &decoder), -1);
  EXPECT_EQ(binding.GetScreenInfo(nullptr, &screen), -1);
  EXPECT_EQ(binding.GetGlobalColorTab(nullptr, table, &size), -1);
  EXPECT_EQ(binding.SetFrameIndex(nullptr, 0), -1);
  EXPECT_EQ(binding.GetFrameInfo(nullptr, &info, 0), -1);
  EXPECT_EQ(binding.GetColorTab(nullptr, table, &size), -1);
  EXPECT_EQ(binding.ScanLines(nullptr, table, 1, &row, &count), -1);
  EXPECT_EQ(binding.DecodeUninit(nullptr), -1);
  EXPECT_EQ(binding.GetDuration(&stream, &total), -1);
  EXPECT_EQ(LibraryGifDuration(binding, path), -1);
  EXPECT_EQ(CreateGifImage(binding, path), nullptr);
  // A failed load must leave no handle behind in the shared global.
  EXPECT_EQ(VKD_Global::GetGlobal()->image_library, nullptr);
}

TEST_F(GifTest, TheModuleIsSharedAndFreedWithABinding) {
  const std::u16string path = DisposalFixture();
  EXPECT_EQ(LibraryGifDuration(*binding_, path), 150);
  const HMODULE shared = VKD_Global::GetGlobal()->image_library;
  ASSERT_NE(shared, nullptr);
  {
    // Works with the module that binding_ has already loaded; the handle stays the same.
    ImageLibraryBinding other;
    EXPECT_EQ(LibraryGifDuration(other, path), 150);
    EXPECT_EQ(VKD_Global::GetGlobal()->image_library, shared);
  }
  // The end of the inner binding frees the module although binding_ still exists, so no count of
  // users holds it.
  EXPECT_EQ(VKD_Global::GetGlobal()->image_library, nullptr);
  // The next call loads it again and looks its functions up anew.
  EXPECT_EQ(LibraryGifDuration(*binding_, path), 150);
  EXPECT_NE(VKD_Global::GetGlobal()->image_library, nullptr);
}

TEST_F(GifTest, BadFilesFailCleanly) {
  // Called only to put the file on the device; its bytes are read back below.
  DisposalFixture();
  std::ifstream in(FileRoot() / "gif" / "disposal.gif", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Cuts the file at every third length, starting with an empty file. Results are not compared:
  // the loop passes if no call crashes, whether or not an image comes back.
  for (size_t cut = 0; cut < bytes.size(); cut += 3) {
    std::ofstream(FileRoot() / "gif" / "cut.gif", std::ios::binary | std::ios::trunc).write(bytes.data(), cut);
    std::unique_ptr<GifImage> image = CreateGifImage(*binding_, u"\\gif\\cut.gif");
    // Six tries exceed the four frames of the whole file, so rendering also goes on after a
    // failure or the end.
    for (int32_t i = 0; image && i < 6; ++i) {
      int32_t end = 0;
      RenderGifFrame(image.get(), i, &end, nullptr);
    }
    LibraryGifDuration(*binding_, u"\\gif\\cut.gif");
  }
  // A screen that claims 65535 x 65535 pixels with one such frame: refused, not allocated.
  std::string huge = "GIF89a";
  // The length is given because the literal holds zero bytes, at which a plain C string would end.
  huge += std::string("\xFF\xFF\xFF\xFF\x00\x00\x00", 7);
  huge += std::string("\x2C\x00\x00\x00\x00\xFF\xFF\xFF\xFF\x00\x02\x02\x44\x01\x00\x3B", 16);
  std::ofstream(FileRoot() / "gif" / "huge.gif", std::ios::binary | std::ios::trunc) << huge;
  EXPECT_EQ(CreateGifImage(*binding_, u"\\gif\\huge.gif"), nullptr);
  // A huge screen with a one-pixel frame: no bitmap of the screen's size is made.
  std::string wide = "GIF89a";
  wide += std::string("\xFF\xFF\xFF\xFF\x00\x00\x00", 7);
  wide += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B", 16);
  std::ofstream(FileRoot() / "gif" / "wide.gif", std::ios::binary | std::ios::trunc) << wide;
  EXPECT_EQ(CreateGifImage(*binding_, u"\\gif\\wide.gif"), nullptr);
  // The same file is accepted once an output size is given, since the bitmap then has 16x16 pixels
  // instead of the screen's size.
  std::unique_ptr<GifImage> small = CreateGifImage(*binding_, u"\\gif\\wide.gif", 16, 16);
  ASSERT_NE(small, nullptr);
  int32_t end = 0;
  EXPECT_NE(RenderGifFrame(small.get(), 0, &end, nullptr), nullptr);
  EXPECT_EQ(RenderGifFrame(nullptr, 0, nullptr, nullptr), nullptr);
  // The whole file still opens through the same binding after all the failures before it.
  std::unique_ptr<GifImage> image = CreateGifImage(*binding_, u"\\gif\\disposal.gif");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(RenderGifFrame(image.get(), -1, nullptr, nullptr), nullptr);
}

TEST_F(GifTest, TextIconsAreFoundReplacedAndBounded) {
  TextIconTable table = MakeTextIconTable(*binding_, {u":-)", u":)", u";-("}, {}, 2, 16);
  std::u16string text = u"hi :-) and :) or ;-(:)x";
  std::vector<TextIconMatch> matches;
  int32_t count = 0;
  // Without a rectangle the window's size is not checked, so no view is needed.
  ASSERT_TRUE(FindTextIcons(table, text, nullptr, nullptr, matches, &count));
  // Positions are those of the blanks in the text as it is changed.
  EXPECT_EQ(text, u"hi    and    or     x");
  ASSERT_EQ(count, 4);
  EXPECT_EQ(matches[0].position, 3);
  EXPECT_EQ(matches[0].icon, 0);
  EXPECT_EQ(matches[1].position, 10);
  EXPECT_EQ(matches[1].icon, 1);
  // Three characters became two blanks at 16 and 17, so the code that followed directly is found
  // at 18.
  EXPECT_EQ(matches[2].position, 16);
  EXPECT_EQ(matches[2].icon, 2);
  EXPECT_EQ(matches[3].position, 18);
  EXPECT_EQ(matches[3].icon, 1);

  std::u16string many;
  for (int i = 0; i < 1500; ++i) many += u":)";
  // The four earlier matches would count towards the limit and leave room for only 996 new ones.
  matches.clear();
  ASSERT_TRUE(FindTextIcons(table, many, nullptr, nullptr, matches, &count));
  EXPECT_EQ(count, 1000);
  // Codes and blanks are both two characters wide, so the length stays 3000. The limit of 1000
  // matches blanks the first 2000 characters and leaves 500 codes.
  EXPECT_EQ(many.substr(0, 2000), std::u16string(2000, u' '));
  // The replace call swaps all 1000 colons for the 500 untouched codes, so the expected tail is
  // simply ":)" repeated.
  EXPECT_EQ(many.substr(2000), std::u16string(1000, u':').replace(0, 1000, [] {
    std::u16string s;
    for (int i = 0; i < 500; ++i) s += u":)";
    return s;
  }()));

  std::u16string empty;
  // A ready table refuses an empty text, unlike the table below that is not ready.
  EXPECT_FALSE(FindTextIcons(table, empty, nullptr, nullptr, matches, &count));
  // A table that is not ready does nothing and succeeds.
  table.loaded = 0;
  std::u16string unchanged = u":)";
  EXPECT_TRUE(FindTextIcons(table, unchanged, nullptr, nullptr, matches, &count));
  EXPECT_EQ(unchanged, u":)");
}

TEST_F(GifTest, IconsAnimateAndWrapAround) {
  const std::u16string path = DisposalFixture();
  // The second icon has no file: its slot stays empty and the ticks pass over it.
  TextIconTable table = MakeTextIconTable(*binding_, {u":)", u":("}, {path, u""}, 2, 16);
  LoadTextIcons(table);
  ASSERT_NE(table.slots[0].image, nullptr);
  EXPECT_EQ(table.slots[1].image, nullptr);
  // Loading has already rendered frame 0, so the first tick shows frame 1.
  EXPECT_EQ(table.slots[0].next_frame, 1);
  std::vector<int32_t> seen;
  for (int tick = 0; tick < 6; ++tick) {
    TickTextIcons(table, nullptr);
    seen.push_back(table.slots[0].next_frame);
    // Holds on the wrapping tick too, because frame 0 is rendered again at once.
    EXPECT_NE(table.slots[0].bitmap, nullptr);
  }
  // Four frames: 1, 2, 3 are rendered, then frame 4 fails and the icon starts again.
  EXPECT_EQ(seen, (std::vector<int32_t>{2, 3, 4, 1, 2, 3}));
  ResetTextIcons(table);
  EXPECT_EQ(table.slots[0].image, nullptr);
  EXPECT_EQ(table.slots[0].bitmap, nullptr);
}

}  // namespace
}  // namespace messaging::voicemail::testing
