// Resources, files, times, storage, the DIB allocator and the YUV converter (against ffmpeg), the
// list view wrapper and the drawing helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "messaging/voicemail/framework/drawing.h"
#include "messaging/voicemail/framework/files.h"
#include "messaging/voicemail/framework/list_view.h"
#include "messaging/voicemail/framework/media_hooks.h"
#include "messaging/voicemail/framework/resources.h"
#include "messaging/voicemail/framework/settings.h"
#include "messaging/voicemail/framework/tests/engine_fixture.h"
#include "messaging/voicemail/framework/utilities.h"
#include "messaging/voicemail/framework/window.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/gdi/draw.h"
#include "platform/window/window.h"

namespace messaging::voicemail {
namespace {

namespace fs = std::filesystem;
// Key under HKEY_LOCAL_MACHINE where the tests plant settings for the code under test:
// VoiceMailClassName, ReservedSpace and EnableCDMATimeStamp.
constexpr char16_t kUiKey[] = u"\\SOFTWARE\\Quillux\\Quillux MMS UA\\Config\\UI";

// gtest builds a new fixture, and with it a new device_, for each test. FileOperations also uses
// the device to find where a device path lies on the host.
class UtilitiesTest : public ::testing::Test {
 protected:
  platform::testing::TestDevice device_;
};

// Lengths are given for 96 dots per inch and scaled by dpi / 96, rounding up: 1 at 128 is 1.33 and
// becomes 2, 10 at 128 is 13.33 and becomes 14. Zero stays zero.
TEST(ScaleTest, LayoutLengthsAtThreeDensities) {
  struct Case {
    int n, dpi, expected;
  } cases[] = {{10, 96, 10}, {0, 96, 0}, {1, 128, 2}, {10, 128, 14}, {26, 128, 35}, {10, 192, 20}, {7, 192, 14}};
  for (const auto& c : cases) EXPECT_EQ(Scale(c.n, c.dpi), c.expected) << c.n << " at " << c.dpi;
}

// ---- resources --------------------------------------------------------------------------------

// A device whose \Windows holds the string module; the tests link the image modules in.
class ResourceModulesTest : public testing::EngineDeviceTest {
 protected:
  // The base class sets up first, before root_ is used. This form of copy_file throws when the
  // source is missing or the target already exists, so a broken setup stops the test here instead
  // of showing up later as empty strings.
  void SetUp() override {
    EngineDeviceTest::SetUp();
    fs::copy_file(VOICEMAIL_TRANSPORT_MUI, root_ / "Windows" / "MMSTransport.dll.0409.mui");
  }
};

// String 1 differs between the two image modules, "plain" in one and "240x320" in the other, which
// is how the test tells which of them a loader picked.
TEST_F(ResourceModulesTest, TheImageModuleOfTheScreenSizeComesFirstThenThePlainOne) {
  Link("VoicemailTestImages.dll", "MMSRes.dll");
  {
    // Only the plain module is linked so far, so this loader has to fall back to it.
    ResourceLoader loader;
    loader.SetNames(u"", kImageModuleName);
    ASSERT_NE(loader.ImageModule(), nullptr);
    EXPECT_EQ(LoadStringText(loader.ImageModule(), 1), u"plain");
  }
  Link("VoicemailTestImages240.dll", "MMSRes_240x320.dll");
  // A new loader searches again now that both modules are linked, and the one named for the screen
  // size wins over the plain one.
  ResourceLoader loader;
  loader.SetNames(u"", kImageModuleName);
  ASSERT_NE(loader.ImageModule(), nullptr);
  EXPECT_EQ(LoadStringText(loader.ImageModule(), 1), u"240x320");
  HBITMAP bitmap = loader.LoadImageBitmap(300);
  ASSERT_NE(bitmap, nullptr);
  BITMAP info{};
  ASSERT_NE(GetObject(bitmap, sizeof(info), &info), 0);
  EXPECT_EQ(info.bmWidth, 2);
  // The bitmap belongs to the caller, who has to delete it.
  DeleteObject(bitmap);
  EXPECT_EQ(loader.LoadImageBitmap(301), nullptr);
  loader.Release();
  // Release drops the names as well as the modules, so the loader needs SetNames again before
  // further use.
  EXPECT_EQ(loader.image_module_name(), u"");
  EXPECT_EQ(SizedModuleName(u"MMSRes.dll", 240, 320), u"MMSRes_240x320.dll");
  EXPECT_EQ(StringModuleName(), kStringModuleName);
  // The language id becomes four hex digits in the file name, 0x0804 giving ".0804.mui". No such
  // file exists on this device: only the name is built, nothing is loaded.
  WriteDwordValue(HKEY_CURRENT_USER, u"MUI", u"CurLang", 0x0804, false);
  EXPECT_EQ(StringModuleName(), u"MMSTransport.dll.0804.mui");
  // 0x10000 does not fit in 16 bits. It must lead back to the default name and not be cut down to
  // 0000.
  WriteDwordValue(HKEY_CURRENT_USER, u"MUI", u"CurLang", 0x10000, false);  // not a language id
  EXPECT_EQ(StringModuleName(), kStringModuleName);
  // The size goes in before the first dot, not the last, and at the end of a name that has no dot.
  EXPECT_EQ(SizedModuleName(u"a.b.c", 480, 640), u"a_480x640.b.c");
  EXPECT_EQ(SizedModuleName(u"plain", 1, 2), u"plain_1x2");
}

TEST_F(ResourceModulesTest, StringsComeFromTheTransportModuleAndMissingOnesAreEmpty) {
  ResourceLoader loader;
  EXPECT_EQ(loader.LoadText(40269), u"");  // no names set: no module
  loader.SetNames(kStringModuleName, kImageModuleName);
  EXPECT_EQ(loader.LoadText(40269), u"Messages");
  // An id the module does not hold reads as empty text, the same answer as having no module at
  // all.
  EXPECT_EQ(loader.LoadText(1), u"");
  EXPECT_EQ(loader.ImageModule(), nullptr);  // no image module on this device
  EXPECT_EQ(loader.LoadImageBitmap(300), nullptr);
  // With the voicemail message type registered, 40269 reads as 40253.
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kUiKey, u"VoiceMailClassName", u"IPM.VoiceMail");
  // Both values are needed: the message class in the machine's key, and that type's entry in the
  // user's inbox list. The dots of the class name are backslashes in the key path, so
  // IPM.VoiceMail is found under IPM\VoiceMail.
  platform::reg::WriteString(HKEY_CURRENT_USER, u"\\Software\\Microsoft\\Inbox\\MsgTypes\\IPM\\VoiceMail", u"Name",
                             u"Voicemail");
  // This loader answered "Messages" for the same id earlier, so the choice between the two strings
  // has to be made on each call and not remembered.
  EXPECT_EQ(loader.LoadText(40269), u"Voicemail");
  // A missing module file gives no text and no crash.
  ResourceLoader missing;
  missing.SetNames(u"Nothing.mui", u"Nothing.dll");
  EXPECT_EQ(missing.LoadText(40269), u"");
  EXPECT_EQ(missing.StringModule(), nullptr);
}

// Kinds 0 and 1 draw on strings of the module, kind 2 is Tahoma at 9 points whatever size is
// passed, and kind 4 takes its size from the caller. The weight is 700 in each row although most
// pass bold as false, because the module's weight string overrides the flag.
TEST_F(ResourceModulesTest, FontsByKind) {
  ResourceLoader loader;
  loader.SetNames(kStringModuleName, kImageModuleName);
  struct Case {
    int kind;
    bool bold;
    int size;
    const char16_t* face;
    // Worked through for the rows: 12 points x 96 / 72 = 16, 9 points give 12 and 18 points give
    // 24. The 30 passed for kind 2 has no effect.
    LONG height;  // points x 96 / 72
    LONG weight;
  } cases[] = {
      {0, false, 0, u"Courier", 16, 700},  // 12 points; string 40925 "1" makes it bold
      {1, false, 0, u"Tahoma", 12, 700},   // size string "0": Tahoma 9
      {2, true, 30, u"Tahoma", 12, 700},
      {4, false, 18, u"", 24, 700},
  };
  for (const auto& c : cases) {
    HFONT font = loader.CreateFontOfKind(c.kind, c.bold, c.size, true);
    ASSERT_NE(font, nullptr) << c.kind;
    LOGFONT info{};
    ASSERT_NE(GetObject(font, sizeof(info), &info), 0);
    EXPECT_EQ(std::u16string(info.lfFaceName), c.face) << c.kind;
    EXPECT_EQ(info.lfHeight, c.height) << c.kind;
    EXPECT_EQ(info.lfWeight, c.weight) << c.kind;
    EXPECT_EQ(info.lfItalic, 1);
    EXPECT_EQ(info.lfCharSet, 1);
    DeleteObject(font);
  }
  EXPECT_EQ(loader.CreateFontOfKind(3, false, 9, false), nullptr);  // strings 39890/39893 missing
  // Kind 4 has no size of its own to fall back on, so size 0 gives no font.
  EXPECT_EQ(loader.CreateFontOfKind(4, false, 0, false), nullptr);
  // A kind that does not exist gives null too, so callers must be ready for a missing font.
  EXPECT_EQ(loader.CreateFontOfKind(9, false, 9, false), nullptr);
  // Without the weight string the bold flag decides.
  ResourceLoader bare;
  // This loader has no names and therefore no strings. Kind 2 still works, and with bold false the
  // weight is 300, not the usual 400.
  HFONT light = bare.CreateFontOfKind(2, false, 0, false);
  LOGFONT info{};
  GetObject(light, sizeof(info), &info);
  EXPECT_EQ(info.lfWeight, 300);
  DeleteObject(light);
}

TEST_F(UtilitiesTest, FormattedPairsDatesAndTimes) {
  // The test program's own module, whose resources hold strings 11 to 13.
  HINSTANCE self = GetModuleHandle(nullptr);
  std::u16string out;
  EXPECT_EQ(FormatPair(self, 11, 12, &out), 1);
  EXPECT_EQ(out, u"new voicemail");
  // With the second string missing the result is 0, yet out still receives the first string. With
  // the first one missing, as in the next call, out is not touched. The return value alone
  // therefore does not tell whether out was written.
  EXPECT_EQ(FormatPair(self, 13, 9999, &out), 0);
  EXPECT_EQ(out, u"only 0409 here");
  out = u"kept";
  EXPECT_EQ(FormatPair(self, 9999, 12, &out), 0);
  EXPECT_EQ(out, u"kept");
  // Month and day carry no leading zero, while the year is always cut to two digits: 2026 gives 26
  // and 2005 gives 05.
  EXPECT_EQ(DateString(2026, 3, 7), u"3/7/26");
  EXPECT_EQ(DateString(2005, 12, 31), u"12/31/05");
  struct Case {
    int hour, minute;
    const char16_t* text;
  } times[] = {{0, 5, u"0:05 AM"}, {11, 59, u"11:59 AM"}, {12, 0, u"12:00 PM"}, {13, 7, u"1:07 PM"}, {23, 30, u"11:30 PM"}};
  // Hours above 12 lose 12 and become PM, so 13:07 reads 1:07 PM. Noon stays 12 with PM, and
  // midnight stays 0: it reads 0:05 AM, not 12:05 AM.
  for (const auto& t : times) EXPECT_EQ(TimeString(t.hour, t.minute), t.text) << t.hour;
}

// ---- files, storage, times --------------------------------------------------------------------

TEST(SplitPathTest, FolderTitleAndExtension) {
  // The path is cut at its last dot first, and only what lies before that is split at its last
  // backslash. For "\a.b\c" the dot leaves "\a" and ".b\c", and the backslash then gives folder
  // "\" and title "a". Without a backslash, as in "file.wav", the whole front part lands in
  // folder.
  struct Case {
    const char16_t* path;
    const char16_t* folder;
    const char16_t* title;
    const char16_t* extension;
  } cases[] = {
      {u"\\My Documents\\vm.amr", u"\\My Documents\\", u"vm", u".amr"},
      {u"\\a.b\\c", u"\\", u"a", u".b\\c"},  // the last "." of the whole path
      {u"\\dir\\noext", u"\\dir\\", u"noext", u""},
      {u"file.wav", u"file", u"(unset)", u".wav"},
      {u"\\", u"\\", u"", u""},
  };
  for (const auto& c : cases) {
    // title starts with a marker because SplitPath leaves it unwritten when the path has no
    // backslash; the "file.wav" case depends on that.
    std::u16string folder, title = u"(unset)", extension;
    EXPECT_EQ(SplitPath(c.path, &folder, &title, &extension), 1) << platform::ToUtf8(c.path);
    EXPECT_EQ(folder, c.folder) << platform::ToUtf8(c.path);
    EXPECT_EQ(title, c.title) << platform::ToUtf8(c.path);
    EXPECT_EQ(extension, c.extension) << platform::ToUtf8(c.path);
  }
  // Any of the three outputs may be null. Only the empty path is refused.
  EXPECT_EQ(SplitPath(u"", nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(SplitPath(u"\\x\\y.z", nullptr, nullptr, nullptr), 1);
}

TEST_F(UtilitiesTest, FileOperations) {
  // One call creates all the missing levels, and the trailing backslash is accepted.
  ASSERT_EQ(CreatePath(u"\\Box\\Inner\\Deep\\"), 1);
  EXPECT_TRUE(FileExists(u"\\Box\\Inner\\Deep\\"));
  const auto host = device_.device().MapPath(u"\\Box\\Inner\\a.txt");
  ASSERT_TRUE(host);
  // The unnamed stream closes at the end of this statement, so the five bytes are on disk before
  // the size is read.
  std::ofstream(*host) << "12345";
  EXPECT_EQ(FileSize(u"\\Box\\Inner\\a.txt"), 5u);
  // A missing file has size 0, just like an empty one; FileExists is what tells them apart.
  EXPECT_EQ(FileSize(u"\\Box\\none"), 0u);
  EXPECT_EQ(CopyOver(u"\\Box\\Inner\\a.txt", u"\\Box\\b.txt", false), 1);
  // With the last argument true an existing target is not replaced. The call before had created
  // b.txt, so this one fails and the file keeps its content.
  EXPECT_EQ(CopyOver(u"\\Box\\Inner\\a.txt", u"\\Box\\b.txt", true), 0);
  EXPECT_EQ(FileSize(u"\\Box\\b.txt"), 5u);
  EXPECT_EQ(DeleteFileAt(u"\\Box\\b.txt"), 1);
  EXPECT_FALSE(FileExists(u"\\Box\\b.txt"));
  EXPECT_EQ(DeleteFileAt(u"\\Box\\b.txt"), 1);  // missing: 1
  // The folder still holds Inner, Deep and a.txt, so this shows that a tree that is not empty is
  // removed whole.
  EXPECT_EQ(DeleteTree(u"\\Box"), 1);
  EXPECT_FALSE(FileExists(u"\\Box"));
  EXPECT_FALSE(FileExists(u"\\..\\..\\etc"));  // outside the device: not there
  // A path that climbs above the device root is refused, so nothing is created on the host outside
  // the device.
  EXPECT_EQ(CreatePath(u"\\..\\escape"), 0);
}

// The multimedia-message main window of the storage test: counts the notices.
int notices = 0;
// Window procedures are plain functions with no test object at hand, so the count lives in a
// variable of the file, which the test resets before its first notice.
LRESULT MainFrameProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kStorageShortMessage) ++notices;
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

TEST_F(UtilitiesTest, TheStorageNoticeWithExactlyTheReserveLeft) {
  WNDCLASS window_class{};
  window_class.lpfnWndProc = &MainFrameProcedure;
  // The window must carry this class, because the notice is meant for the main window of that
  // class.
  window_class.lpszClassName = kMainFrameClass;
  RegisterClass(&window_class);
  HWND main = CreateWindowEx(0, kMainFrameClass, u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(main, nullptr);
  // The notice is posted, not sent: it reaches the window procedure only when the queue is
  // emptied, so pump() has to run before notices is read.
  auto pump = [] {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  };
  notices = 0;
  const uint64_t needed = 100 * 1024;
  // ReservedSpace 1024 KB by default: free - needed must be above it.
  EXPECT_EQ(StorageNotice(needed, needed + 1024 * 1024), 0);
  pump();
  EXPECT_EQ(notices, 1);
  // One KB more than the reserve is enough. The count staying at 1 after the pump shows that
  // success posts nothing.
  EXPECT_EQ(StorageNotice(needed, needed + 1025 * 1024), 1);
  pump();
  EXPECT_EQ(notices, 1);
  // The reserve is given in KB. At 10, leaving 11 KB passes and leaving exactly 10 KB fails, the
  // same strict comparison as with the default.
  WriteDwordValue(HKEY_LOCAL_MACHINE, kUiKey, u"ReservedSpace", 10, false);
  EXPECT_EQ(EnoughStorage(needed, needed + 11 * 1024), 1);
  EXPECT_EQ(EnoughStorage(needed, needed + 10 * 1024), 0);
  DestroyWindow(main);
  EXPECT_EQ(StorageNotice(needed, 0), 0);  // no main window: nothing posted, no failure
  EXPECT_GT(FreeStorageBytes(), 0u);
}

// Runs code in Python and returns what it prints, without the trailing line ends. The code stands
// in single quotes for the shell, so it may only use double quotes itself.
std::string Python(const std::string& code) {
  int status = 0;
  std::string out = platform::testing::RunCommand("python3 -c '" + code + "'", &status);
  // EXPECT and not ASSERT, since gtest's fatal checks work only in functions that return void.
  EXPECT_EQ(status, 0) << out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST_F(UtilitiesTest, SecondsSince1970BothWaysAgainstPython) {
  TIME_ZONE_INFORMATION zone{};
  // Bias is in minutes and is what must be added to local time to get UTC, hence the minus sign
  // for a zone ahead of UTC.
  zone.Bias = -150;  // local time is UTC + 2:30
  ASSERT_TRUE(SetTimeZoneInformation(&zone));
  struct Case {
    // Local times chosen at edges. 1970-01-01 02:30 is second 0 in this zone, 2000-02-29 is the
    // leap day of a century year, and 2038-01-19 05:44:08 is 03:14:08 UTC, second 2147483648, the
    // first that no longer fits a signed 32-bit count.
    WORD year, month, day, hour, minute, second;
  } cases[] = {{1970, 1, 1, 2, 30, 0}, {2000, 2, 29, 23, 59, 59}, {2026, 12, 17, 0, 0, 1}, {2038, 1, 19, 5, 44, 8},
               {2099, 7, 4, 12, 0, 0}};
  for (bool cdma : {false, true}) {
    // With the setting on, the fields are taken as UTC and the zone is left out, so the first case
    // becomes 9000 seconds instead of 0. That is why Python is given an offset of 0 in this round.
    WriteDwordValue(HKEY_LOCAL_MACHINE, kUiKey, u"EnableCDMATimeStamp", cdma ? 1 : 0, false);
    for (const auto& c : cases) {
      char code[256];
      // The datetime carries its own zone, so the time zone of the machine running the test has no
      // influence on the expected number.
      std::snprintf(code, sizeof(code),
                    "import datetime as d; z=d.timezone(d.timedelta(minutes=%d)); "
                    "print(int(d.datetime(%d,%d,%d,%d,%d,%d,tzinfo=z).timestamp()))",
                    cdma ? 0 : 150, c.year, c.month, c.day, c.hour, c.minute, c.second);
      const int64_t expected = std::stoll(Python(code));
      SYSTEMTIME local{};
      local.wYear = c.year;
      local.wMonth = c.month;
      local.wDay = c.day;
      local.wHour = c.hour;
      local.wMinute = c.minute;
      local.wSecond = c.second;
      EXPECT_EQ(SecondsOf(local), expected) << c.year << " cdma " << cdma;
      // Starts from Python's number and not from the result of SecondsOf, so an error that cancels
      // out in a round trip still shows.
      const SYSTEMTIME back = TimeOf(expected);
      EXPECT_EQ(back.wYear, c.year);
      EXPECT_EQ(back.wMonth, c.month);
      EXPECT_EQ(back.wDay, c.day);
      EXPECT_EQ(back.wHour, c.hour);
      EXPECT_EQ(back.wMinute, c.minute);
      EXPECT_EQ(back.wSecond, c.second);
    }
  }
}

TEST_F(UtilitiesTest, CdmaTimesFallBackWithoutTheLibrary) {
  EXPECT_EQ(CdmaNow(), -1);  // setting 105 off
  const FILETIME t{0x12345678, 0x01D00000};
  // With the setting off the time must come back as it went in.
  FILETIME same = CdmaAdjust(t, 0);
  EXPECT_EQ(same.dwLowDateTime, t.dwLowDateTime);
  EXPECT_EQ(CdmaSeconds(1000, 0), 1000);
  WriteDwordValue(HKEY_LOCAL_MACHINE, kUiKey, u"EnableCDMATimeStamp", 1, false);
  EXPECT_EQ(CdmaNow(), -1);  // no cdmalib.dll on this device
  // Turning the setting on is not enough: without the library, seconds pass through unchanged and
  // the current time stays -1.
  EXPECT_EQ(CdmaSeconds(1000, 1), 1000);
  // The zone shift: local to universal adds the bias.
  TIME_ZONE_INFORMATION zone{};
  zone.Bias = 60;
  SetTimeZoneInformation(&zone);
  // Starts at 2^32 ticks of 100 ns. One minute is 600,000,000 ticks, so a bias of 60 adds
  // 36,000,000,000. That is more than the low half can hold, so the carry into the high half is
  // tested as well.
  const FILETIME shifted = ShiftByZone(FILETIME{0, 1}, 0);
  const int64_t ticks = (int64_t{shifted.dwHighDateTime} << 32) | shifted.dwLowDateTime;
  EXPECT_EQ(ticks, (int64_t{1} << 32) + 60 * 600000000LL);
}

// ---- DIBs and the converter -------------------------------------------------------------------

TEST(DibTest, SizesHeaderAndOverflow) {
  // Sizes count in units of 4 bytes: 10 for the header, 2 for the palette of a 1-bit image and 1
  // for the single padded row, which makes 13 x 4 = 52.
  EXPECT_EQ(DibBlockSize(1, 1, 1), 52u);
  void* block = AllocateDib(1, 1, 1);
  ASSERT_NE(block, nullptr);
  BITMAPINFOHEADER header{};
  std::memcpy(&header, block, sizeof(header));
  EXPECT_EQ(header.biSize, 40u);
  EXPECT_EQ(header.biWidth, 1);
  EXPECT_EQ(header.biHeight, 1);
  EXPECT_EQ(header.biPlanes, 1);
  EXPECT_EQ(header.biBitCount, 1);
  // Holds the size of the whole block with header and palette, not just that of the pixels.
  EXPECT_EQ(header.biSizeImage, 52u);
  // 96 dots per inch expressed per metre: 96 / 0.0254 is about 3780.
  EXPECT_EQ(header.biXPelsPerMeter, 3780);
  EXPECT_EQ(header.biClrUsed, 2u);
  ReleaseDib(block);
  // 176 pixels of 24 bits are 4224 bits, or 132 units of 4 bytes per row. The 3 x 2 image at 8
  // bits needs one unit per row plus 256 for its palette. Zero or negative sides, and sizes whose
  // byte count does not fit in 32 bits, give 0.
  struct Case {
    int32_t w, h, bpp;
    size_t size;
  } cases[] = {{176, 144, 24, 4 * (144 * 132 + 10)}, {3, 2, 8, 4 * (256 + 2 * 1 + 10)}, {0, 5, 24, 0},
               {5, 0, 24, 0},  {-1, 5, 24, 0},     {65536, 65536, 32, 0},          {0x7FFFFFFF, 1, 24, 0}};
  for (const auto& c : cases) EXPECT_EQ(DibBlockSize(c.w, c.h, c.bpp), c.size) << c.w << "x" << c.h;
  EXPECT_EQ(AllocateDib(65536, 65536, 32), nullptr);
  ReleaseDib(nullptr);
  // Neither null nor these two marker values came from AllocateDib, so ReleaseDib has to pass over
  // them without freeing anything.
  ReleaseDib(reinterpret_cast<void*>(uintptr_t{0xFFFFFFFF}));
  ReleaseDib(reinterpret_cast<void*>(uintptr_t{0xFFFFFFFE}));
  EXPECT_EQ(DibRowBytes(3, 24), 12);
  void* colour = AllocateDib(3, 2, 24);
  FillDib(colour, 1, 2, 3);
  // A 24-bit image has no palette, so the pixels follow directly after the 40-byte header. A row
  // is 9 bytes of colour and 3 of padding, and the fill leaves the padding at zero.
  const auto* pixels = static_cast<const uint8_t*>(colour) + 40;
  EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 12),
            (std::vector<uint8_t>{1, 2, 3, 1, 2, 3, 1, 2, 3, 0, 0, 0}));  // padding kept
  ReleaseDib(colour);
}

// A file that cannot be opened gives an empty vector, which the size check in the caller then
// catches.
std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(YuvTest, MatchesFfmpegWithinTwo) {
  char pattern[] = "/tmp/voicemail-yuv-XXXXXX";
  // mkdtemp replaces the X characters in pattern itself, so dir can be set only after this call.
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  // ffmpeg converts a frame of even size (its own scaler maps the chroma of odd sizes otherwise);
  // odd sizes are converted here from the same planes with strides above the width and compared
  // with the corner of ffmpeg's picture.
  for (auto [w, h] : {std::pair{176, 144}, std::pair{18, 10}, std::pair{17, 9}, std::pair{1, 1}}) {
    // Sides are rounded up to even and the chroma planes are half of that: 17 x 9 becomes an 18 x
    // 10 frame with 9 x 5 chroma, and 1 x 1 becomes 2 x 2 with a single chroma sample.
    const int fw = (w + 1) / 2 * 2, fh = (h + 1) / 2 * 2, cw = fw / 2, ch = fh / 2;
    std::vector<uint8_t> y(static_cast<size_t>(fw * fh)), u(static_cast<size_t>(cw * ch)), v(u.size());
    // A fixed seed for every size, so a failing picture comes out the same on the next run.
    uint32_t seed = 12345;
    auto next = [&seed] { return static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16); };
    for (auto& p : y) p = next();
    for (auto& p : u) p = next();
    for (auto& p : v) p = next();
    const fs::path in = dir / "in.yuv", out = dir / "out.bgr";
    {
      // The inner block closes the stream before ffmpeg opens the file. The planes go out in the
      // order yuv420p expects: Y, U, V.
      std::ofstream f(in, std::ios::binary);
      f.write(reinterpret_cast<const char*>(y.data()), static_cast<std::streamsize>(y.size()));
      f.write(reinterpret_cast<const char*>(u.data()), static_cast<std::streamsize>(u.size()));
      f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
    }
    int status = 0;
    const std::string log = platform::testing::RunCommand(
        "ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s " + std::to_string(fw) + "x" + std::to_string(fh) +
            " -i " + in.string() + " -sws_flags neighbor+accurate_rnd -f rawvideo -pix_fmt bgr24 " + out.string() +
            " 2>&1",
        &status);
    ASSERT_EQ(status, 0) << log;
    const auto theirs = ReadBytes(out);
    ASSERT_EQ(theirs.size(), static_cast<size_t>(fw * fh * 3));
    std::vector<uint8_t> ours(static_cast<size_t>(w * h * 3), 0xAA);
    // The destination row length is in pixels, w, while the source strides fw and cw are in bytes
    // and may be wider than the picture.
    ASSERT_EQ(YuvToBgr(ours.data(), w, y.data(), u.data(), v.data(), fw, cw, w, h), 1);
    int worst = 0;
    for (int r = 0; r < h; ++r) {
      for (int i = 0; i < w * 3; ++i) {
        // Our rows are w * 3 bytes long and ffmpeg's are fw * 3, so each side needs its own row
        // offset; a shared one would drift apart at odd widths.
        worst = std::max(worst, std::abs(int{ours[static_cast<size_t>(r * w * 3 + i)]} -
                                         int{theirs[static_cast<size_t>(r * fw * 3 + i)]}));
      }
    }
    EXPECT_LE(worst, 2) << w << "x" << h;
    // A negative height walks the source bottom-up: row r is the source's row h - 1 - r.
    std::vector<uint8_t> flipped(ours.size());
    ASSERT_EQ(YuvToBgr(flipped.data(), w, y.data(), u.data(), v.data(), fw, cw, w, -h), 1);
    std::vector<uint8_t> row(static_cast<size_t>(w * 3));
    for (int r = 0; r < h; ++r) {
      const int source = h - 1 - r;
      // Converts one source row by itself. Two luma rows share a chroma row, hence source / 2:
      // with h = 9 and r = 0 the source is row 8 and its chroma is row 4.
      ASSERT_EQ(YuvToBgr(row.data(), w, y.data() + source * fw, u.data() + (source / 2) * cw,
                         v.data() + (source / 2) * cw, fw, cw, w, 1),
                1);
      // Must match exactly and not just within two, because both sides come from the same
      // converter.
      EXPECT_EQ(std::memcmp(flipped.data() + r * w * 3, row.data(), row.size()), 0) << r;
    }
  }
  // The error_code form does not throw, so trouble with the cleanup cannot fail the test.
  std::error_code error;
  fs::remove_all(dir, error);
}

TEST(YuvTest, RefusesShortStridesAndOverflowingSizesWithoutWriting) {
  // The 0xAA fill is a marker: the last check compares the whole buffer with it and so reveals a
  // single byte written by a refused call.
  std::vector<uint8_t> plane(64, 128), out(64 * 3, 0xAA);
  struct Case {
    // The valid arguments would be 4, 4, 2, 4, 2. The first three cases make one stride too short
    // by one, the next two set a side to zero, and the large one overflows the size arithmetic.
    // INT32_MIN has no positive counterpart, so it cannot be turned round as a bottom-up height.
    int32_t dst_row, y_stride, c_stride, w, h;
  } cases[] = {{3, 4, 2, 4, 2}, {4, 3, 2, 4, 2}, {4, 4, 1, 4, 2}, {4, 4, 2, 0, 2}, {4, 4, 2, 4, 0},
               {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}, {4, 4, 2, 4, INT32_MIN}};
  for (const auto& c : cases) {
    EXPECT_EQ(YuvToBgr(out.data(), c.dst_row, plane.data(), plane.data(), plane.data(), c.y_stride, c.c_stride, c.w,
                       c.h),
              0);
  }
  EXPECT_EQ(YuvToBgr(out.data(), 4, nullptr, plane.data(), plane.data(), 4, 2, 4, 2), 0);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), std::vector<uint8_t>(64 * 3, 0xAA));
}

// ---- the list view and drawing ----------------------------------------------------------------

TEST_F(UtilitiesTest, TheListViewWrapsTheArrowKeysAndSwallowsThem) {
  WNDCLASS window_class{};
  window_class.lpfnWndProc = &DefWindowProc;
  window_class.lpszClassName = u"ListParent";
  RegisterClass(&window_class);
  HWND parent = CreateWindowEx(0, u"ListParent", u"", 0, 0, 0, 240, 300, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  ListViewCtl list;
  ASSERT_EQ(list.Create(parent, WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL, 7, 0, nullptr, nullptr), 1);
  RECT rect{};
  GetClientRect(list.hwnd(), &rect);
  // No rectangle was given, so the list takes up the full width of its parent.
  EXPECT_EQ(rect.right, 240);
  EXPECT_TRUE(list.InsertColumn(0, 100, u"From", false));
  EXPECT_TRUE(list.InsertColumn(1, 100, nullptr, true));
  for (int i = 0; i < 5; ++i) {
    const std::u16string name = u"caller " + platform::ToUtf16(std::to_string(i));
    const LPARAM data = 100 + i;
    // A row that does not exist yet is inserted through column 0, and the later columns then fill
    // it in. The result is the row's index.
    EXPECT_EQ(list.SetRow(i, 0, name.c_str(), -1, &data), i);
    EXPECT_EQ(list.SetRow(i, 1, u"00:12", -1, nullptr), i);
  }
  EXPECT_EQ(list.rows(), 5);
  // Writing column 1 with null data afterwards did not disturb the value stored along with column
  // 0.
  EXPECT_EQ(list.RowData(3), 103);
  EXPECT_EQ(list.CellText(2, 0), u"caller 2");
  // Long enough to show that CellText returns the whole text and does not stop at a short buffer.
  const std::u16string long_text(700, u'x');
  EXPECT_EQ(list.SetRow(1, 1, long_text.c_str(), -1, nullptr), 1);
  EXPECT_EQ(list.CellText(1, 1), long_text);
  // Only rows 0 to 4 exist, and column 1 cannot create a row, so the result is -1.
  EXPECT_EQ(list.SetRow(9, 1, u"nowhere", -1, nullptr), -1);

  auto key = [&](WPARAM vk) {
    // Plays the part of a dialog's message loop, which asks the control with WM_GETDLGCODE and
    // passes the pending message along. The list swallows a key by turning that message into
    // WM_NULL, after which dispatching it does nothing.
    MSG msg{list.hwnd(), WM_KEYDOWN, vk, 0, 0, {0, 0}};
    SendMessage(list.hwnd(), WM_GETDLGCODE, vk, reinterpret_cast<LPARAM>(&msg));
    const bool swallowed = msg.message == WM_NULL;
    DispatchMessage(&msg);
    return swallowed;
  };
  auto selected = [&] {
    // A search from -1 includes row 0, and -1 comes back when nothing is selected.
    return static_cast<int>(SendMessage(list.hwnd(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  };
  list.Select(0);
  EXPECT_EQ(selected(), 0);
  // Up on the first row wraps to the last, row 4, and Down from there wraps back to 0. The list
  // has already moved the selection itself, so the key must not reach the list view as well.
  EXPECT_TRUE(key(VK_UP));
  EXPECT_EQ(selected(), 4);
  EXPECT_TRUE(key(VK_DOWN));
  EXPECT_EQ(selected(), 0);
  list.Select(2);
  EXPECT_FALSE(key(VK_UP));  // within the list the key goes on to the list view
  EXPECT_EQ(SendMessage(list.hwnd(), WM_CHAR, u'c', 0), 0);
  // Destroying the parent takes the child list with it, while the ListViewCtl object is still
  // alive.
  DestroyWindow(parent);
}

TEST_F(UtilitiesTest, ClippedTextEndsInAnEllipsisAndTabsAndLineEndsAreShown) {
  // A tab becomes a fixed eight spaces, regardless of the column it stands in. "..." is put before
  // a full CR LF pair, while a lone CR, as in the next check, stays as it is.
  EXPECT_EQ(ExpandForDisplay(u"a\tb\r\nc"), u"a        b...\r\nc");
  EXPECT_EQ(ExpandForDisplay(u"no\rbreak"), u"no\rbreak");
  HDC dc = GetDC(nullptr);
  ASSERT_NE(dc, nullptr);
  const std::u16string line = u"A message far too long for its little rectangle";
  const std::u16string clipped = ClipToWidth(dc, line, 80);
  ASSERT_GT(clipped.size(), 3u);
  EXPECT_EQ(clipped.substr(clipped.size() - 3), u"...");
  // Everything before the dots must be an unchanged beginning of the original line.
  EXPECT_EQ(line.substr(0, clipped.size() - 3), clipped.substr(0, clipped.size() - 3));
  SIZE size{};
  GetTextExtentPoint32(dc, clipped.c_str(), static_cast<int>(clipped.size()), &size);
  // The limit covers the dots too, so room for them has to be kept when the text is cut.
  EXPECT_LE(size.cx, 80);
  EXPECT_EQ(ClipToWidth(dc, u"short", 200), u"short");
  // Here the rule of keeping one character wins over the width limit, so callers cannot count on
  // the result fitting a very narrow space.
  EXPECT_EQ(ClipToWidth(dc, u"Wide", 1), u"W...");  // at least one character
  RECT rect{0, 0, 80, 20};
  EXPECT_GT(DrawClippedText(dc, &rect, line.c_str(), -1, DT_SINGLELINE), 0);
  // The font is a stock object, so it is not deleted here, unlike the fonts created in the loader
  // test.
  EXPECT_GT(TextHeight(dc, reinterpret_cast<HFONT>(GetStockObject(SYSTEM_FONT))), 0);
  ReleaseDC(nullptr, dc);
  EXPECT_EQ(Density().x, 96);
  EXPECT_TRUE(Portrait());
}

}  // namespace
}  // namespace messaging::voicemail
