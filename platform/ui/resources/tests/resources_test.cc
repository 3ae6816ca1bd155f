// Resources of the program, of a loaded module and of modules opened as data: strings (cut to
// the buffer, in place with length 0), accelerators, bitmaps and icons from resources and files,
// and damaged modules and files refused.
#include "platform/ui/resources/resources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/testing/testing.h"
#include "platform/ui/format/format.h"

namespace {

namespace fmt = platform::ui::format;

// Each test runs in a new fixture object with its own TestDevice. Tests write files through host
// paths under FileRoot() and open them again by CE path, so both must name the same file.
class ResourcesTest : public ::testing::Test {
 protected:
  // A file in the device's file system at CE path \name.
  std::u16string Place(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    // The host path takes the name with '/' between folders. Creating the parent first is what
    // lets a name such as pics/logo.bmp work, as ofstream makes no folders.
    const auto path = device_.device().FileRoot() / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Each byte of the name becomes one UTF-16 unit, so names must be ASCII. A '/' inside the name
    // stays as it is. The stream closes when the function returns, so the caller can open the file
    // at once.
    return u"\\" + std::u16string(name.begin(), name.end());
  }
  std::vector<std::uint8_t> ReadData(const std::string& name) {
    // A file that cannot be opened gives an empty vector and no failure here; a missing data file
    // therefore shows up later, as a load or parse that fails.
    std::ifstream in(std::string(RES_DATA) + "/" + name, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  platform::testing::TestDevice device_;
};

// String resources lie in blocks of 16: id 5918 is in block 5918 / 16 + 1 = 370 at place 5918 % 16
// = 14. Ids 5913, 5917 and 5919 share that block, while 40000 would need block 2501.
TEST_F(ResourcesTest, LoadStringCutsToTheBufferAndGivesTextInPlace) {
  char16_t buffer[64];
  EXPECT_EQ(LoadString(nullptr, 5918, buffer, 64), 20);
  EXPECT_EQ(std::u16string(buffer), u"Video Share Settings");

  // Cut: maxCount - 1 units and a terminator.
  EXPECT_EQ(LoadString(nullptr, 5918, buffer, 6), 5);
  EXPECT_EQ(std::u16string(buffer), u"Video");
  // Room for the terminator alone: the answer is 0 although the string exists, so a 0 does not by
  // itself mean that the id is missing.
  EXPECT_EQ(LoadString(nullptr, 5918, buffer, 1), 0);
  EXPECT_EQ(buffer[0], 0);

  // Length 0: a pointer to the text in the module, not terminated.
  const char16_t* in_place = nullptr;
  // With length 0 the buffer argument is taken as the address of a pointer to fill in, hence the
  // cast of &in_place. The answer is the string's full length, the only way to know where the text
  // ends.
  EXPECT_EQ(LoadString(nullptr, 5919, reinterpret_cast<LPWSTR>(&in_place), 0), 5);
  ASSERT_NE(in_place, nullptr);
  EXPECT_EQ(std::u16string(in_place, 5), u"About");

  // Missing: an id in an existing block, one in a block that does not exist.
  buffer[0] = u'?';
  // The '?' put in before the call shows that a missing string still writes a terminator, so a
  // caller that ignores the 0 reads an empty string and not old text.
  EXPECT_EQ(LoadString(nullptr, 5917, buffer, 64), 0);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(LoadString(nullptr, 40000, buffer, 64), 0);
  EXPECT_EQ(LoadString(nullptr, 1, buffer, 64), 1);
  // The program's own module handle finds the same strings as a null handle.
  EXPECT_EQ(LoadString(GetModuleHandle(nullptr), 5913, buffer, 64), 5);
}

TEST_F(ResourcesTest, FindLoadAndSizeByNumberNameAndHashForm) {
  HRSRC data = FindResource(nullptr, MAKEINTRESOURCE(2), RT_RCDATA);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(SizeofResource(nullptr, data), 6u);
  const auto* bytes = static_cast<const std::uint8_t*>(LockResource(LoadResource(nullptr, data)));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[2], 2);
  // The "#2" form is read as the decimal number 2, and "#10" as type 10, which is RT_RCDATA. The
  // result must be the very handle found by number.
  EXPECT_EQ(FindResource(nullptr, u"#2", u"#10"), data);
  // Names match without regard to case: the bitmap found here as "logo" is loaded as "LOGO" in the
  // bitmap test.
  EXPECT_NE(FindResource(nullptr, u"logo", RT_BITMAP), nullptr);
  EXPECT_EQ(FindResource(nullptr, MAKEINTRESOURCE(3), RT_RCDATA), nullptr);
  // The two misses have different errors: here the type exists and only the name is missing, while
  // for RT_DIALOG below the program has no resource of that type at all.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(FindResource(nullptr, MAKEINTRESOURCE(2), RT_DIALOG), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  EXPECT_EQ(FindResource(nullptr, nullptr, RT_RCDATA), nullptr);
  // A resource handle of another module, or a made-up one.
  EXPECT_EQ(SizeofResource(nullptr, reinterpret_cast<HRSRC>(&data)), 0u);
  EXPECT_EQ(LoadResource(nullptr, reinterpret_cast<HRSRC>(&data)), nullptr);
}

// The same file is opened first as code and then as data. A code module is closed with
// FreeLibrary, a data module with FreeResourceModule.
TEST_F(ResourcesTest, ModuleAsCodeAndAsDataHaveTheirOwnStrings) {
  HMODULE code = LoadLibrary(u"ui_res_module.dll");
  ASSERT_NE(code, nullptr);
  char16_t buffer[64];
  EXPECT_EQ(LoadString(code, 5918, buffer, 64), 13);
  EXPECT_EQ(std::u16string(buffer), u"Einstellungen");
  EXPECT_EQ(LoadString(code, 5919, buffer, 64), 0);  // the program's string is not the module's
  FreeLibrary(code);

  // One name is bare and one is a full device path, so the loop covers both ways of finding a data
  // module.
  for (const char16_t* name : {u"ui_res_module.dll", u"\\Windows\\UI_RES_ONLY.dll"}) {
    SCOPED_TRACE(platform::ToUtf8(name));
    HMODULE data = LoadLibraryEx(name, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(LoadString(data, 6000, buffer, 64), 12);
    EXPECT_EQ(std::u16string(buffer), u"Nur im Modul");
    // The module does export this function, but a module opened as data gives no code addresses.
    EXPECT_EQ(GetProcAddress(data, "ResourceModuleAnswer"), nullptr);
    EXPECT_TRUE(platform::ui::FreeResourceModule(data));
    // Freeing twice must answer false and leave the handle unusable, which the LoadString after it
    // checks.
    EXPECT_FALSE(platform::ui::FreeResourceModule(data));
    EXPECT_EQ(LoadString(data, 6000, buffer, 64), 0);  // a stale handle
  }
  EXPECT_EQ(LoadLibraryEx(u"missing.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(ResourcesTest, DamagedDataModulesAreRefused) {
  // Block 1 holds ids 0 to 15, so the text at place 1, "ok", is string id 1. Place 0 is the empty
  // string.
  std::vector<fmt::Resource> resources = {
      {fmt::ResId::Number(fmt::kRtString), fmt::ResId::Number(1), 0, fmt::WriteStringBlock({u"", u"ok"})}};
  const auto good = fmt::WriteContainer(resources);
  {
    // The undamaged container must load by the same route; otherwise the refusals below could come
    // from the path or the container writer instead of the damage.
    HMODULE m = LoadLibraryEx(Place("good.mui", good).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(m, nullptr);
    char16_t buffer[8];
    EXPECT_EQ(LoadString(m, 1, buffer, 8), 2);
    platform::ui::FreeResourceModule(m);
  }
  struct Row {
    const char* legend;
    std::vector<std::uint8_t> bytes;
  };
  // Three bytes off the end leave a container whose start is still right, so it can only be
  // refused by checking lengths against the file's size.
  auto cut = good;
  cut.resize(cut.size() - 3);
  auto lying_block = fmt::WriteContainer(
      {{fmt::ResId::Number(fmt::kRtString), fmt::ResId::Number(1), 0, {0, 0, 9, 0, 'o', 0}}});
  // The start of a 64-bit little-endian ELF file, padded to 64 bytes, which is exactly the size of
  // its header.
  std::vector<std::uint8_t> elf = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0};
  elf.resize(64, 0);
  // The header puts the section table at 0xF0 = 240, with 3 entries of 64 bytes, so it would run
  // to 240 + 192 = 432 in a file of 64 bytes.
  elf[0x28] = 0xF0;  // section table past the end
  elf[0x3A] = 64;
  elf[0x3C] = 3;
  const Row rows[] = {
      {"container cut", cut},
      {"ELF whose section table lies", elf},
      {"neither", {'h', 'e', 'l', 'l', 'o'}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.legend);
    // The first letter of the legend makes the file name, so the legends must start with different
    // letters for each row to have its own file.
    const auto path = Place(std::string("bad-") + row.legend[0] + ".mui", row.bytes);
    EXPECT_EQ(LoadLibraryEx(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
  }
  // A module that loads but whose string block lies about a length.
  HMODULE m = LoadLibraryEx(Place("lying.mui", lying_block).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(m, nullptr);
  // The block's bytes say length 0 for id 0 and length 9 for id 1, but only one unit, 'o',
  // follows. Loading does not look inside string blocks, so the fault comes out at LoadString, as
  // ERROR_INVALID_DATA and not as a missing name.
  char16_t buffer[8] = {u'?'};
  EXPECT_EQ(LoadString(m, 1, buffer, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(buffer[0], 0);
  platform::ui::FreeResourceModule(m);
}

TEST_F(ResourcesTest, AcceleratorsFromResourcesAndBuilt) {
  HACCEL table = LoadAccelerators(nullptr, MAKEINTRESOURCE(100));
  ASSERT_NE(table, nullptr);
  // Without a buffer the call answers the number of entries, which a caller uses to size its
  // array.
  EXPECT_EQ(CopyAcceleratorTable(table, nullptr, 0), 2);
  ACCEL entries[2] = {};
  ASSERT_EQ(CopyAcceleratorTable(table, entries, 2), 2);
  EXPECT_EQ(entries[0].fVirt, FVIRTKEY | FCONTROL);
  EXPECT_EQ(entries[0].key, 'Q');
  EXPECT_EQ(entries[0].cmd, 2201);
  // In a resource the last entry carries an extra end mark in its flags. The 0 here shows that the
  // mark is not passed on. Without FVIRTKEY the key is a character code, and 2 is Ctrl+B.
  EXPECT_EQ(entries[1].fVirt, 0);
  EXPECT_EQ(entries[1].key, 2);
  EXPECT_TRUE(DestroyAcceleratorTable(table));
  EXPECT_FALSE(DestroyAcceleratorTable(table));
  EXPECT_EQ(CopyAcceleratorTable(table, entries, 2), 0);
  EXPECT_EQ(LoadAccelerators(nullptr, MAKEINTRESOURCE(101)), nullptr);
}

TEST_F(ResourcesTest, BitmapsFromResourcesAndFiles) {
  // Taken before the first load and compared after the last delete, so a load that leaves a helper
  // object behind fails the test.
  const std::size_t objects = platform::ui::gdi::ObjectCount();
  const std::vector<std::uint32_t> expected = {0xFF0000, 0x00FF00, 0x0000FF, 0xFF00FF};
  const auto bmp = ReadData("logo.bmp");
  const std::u16string file = Place("pics/logo.bmp", bmp);
  // The same 2 x 2 picture by four routes: resource by number, resource by name, LoadImage from a
  // file and LoadBitmapFile. One list of expected pixels serves them all.
  const HBITMAP bitmaps[] = {
      LoadBitmap(nullptr, MAKEINTRESOURCE(300)),
      LoadBitmap(nullptr, u"LOGO"),
      static_cast<HBITMAP>(LoadImage(nullptr, file.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE)),
      platform::ui::LoadBitmapFile(file),
  };
  for (HBITMAP b : bitmaps) {
    ASSERT_NE(b, nullptr);
    BITMAP info{};
    ASSERT_EQ(GetObject(reinterpret_cast<HGDIOBJ>(b), sizeof info, &info), static_cast<int>(sizeof info));
    EXPECT_EQ(info.bmWidth, 2);
    EXPECT_EQ(info.bmHeight, 2);
    // The bitmap keeps the 24 bits of its source and is not turned into the screen's format.
    EXPECT_EQ(info.bmBitsPixel, 24);
    int w = 0, h = 0;
    std::vector<std::uint32_t> pixels;
    ASSERT_TRUE(platform::ui::gdi::BitmapPixels(b, &w, &h, &pixels));
    EXPECT_EQ(pixels, expected);
    EXPECT_TRUE(DeleteObject(reinterpret_cast<HGDIOBJ>(b)));
  }
  EXPECT_EQ(platform::ui::gdi::ObjectCount(), objects);

  auto cut = bmp;
  // One missing byte is enough: the file is refused as a whole and not loaded with a partly filled
  // last row.
  cut.resize(cut.size() - 1);
  EXPECT_EQ(platform::ui::LoadBitmapFile(Place("cut.bmp", cut)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(platform::ui::LoadBitmapFile(u"\\none.bmp"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(bitmaps[0])));  // already deleted
}

// The icon holds a 16 and a 32 pixel image. Size 20 is 4 away from 16 and 12 away from 32, so it
// gets the 16 one, and unscaled. Size 0 gets the 32 one, so it is not treated as a size to be near
// to.
TEST_F(ResourcesTest, IconsPickTheNearestSizeAndKeepTheMask) {
  struct Row {
    int size;
    int width;
    std::uint32_t colour;
  };
  const std::u16string file = Place("app.ico", ReadData("app.ico"));
  for (const Row& row : {Row{16, 16, 0x112233}, Row{20, 16, 0x112233}, Row{32, 32, 0x445566}, Row{0, 32, 0x445566}}) {
    for (bool from_file : {false, true}) {
      SCOPED_TRACE(std::to_string(row.size) + (from_file ? " file" : " resource"));
      HICON icon = static_cast<HICON>(from_file
                                          ? LoadImage(nullptr, file.c_str(), IMAGE_ICON, row.size, row.size, LR_LOADFROMFILE)
                                          : LoadImage(nullptr, MAKEINTRESOURCE(301), IMAGE_ICON, row.size, row.size, 0));
      ASSERT_NE(icon, nullptr);
      int w = 0, h = 0;
      std::vector<std::uint32_t> pixels;
      std::vector<bool> transparent;
      ASSERT_TRUE(platform::ui::gdi::IconPixels(icon, &w, &h, &pixels, &transparent));
      EXPECT_EQ(w, row.width);
      EXPECT_EQ(h, row.width);
      // This pixel is transparent, as checked below, yet its colour must still be readable: the
      // mask does not wipe the colours.
      EXPECT_EQ(pixels[0], row.colour);
      ASSERT_EQ(transparent.size(), pixels.size());
      EXPECT_TRUE(transparent[0]);                                    // left half
      EXPECT_FALSE(transparent[static_cast<std::size_t>(w - 1)]);     // right half
      EXPECT_TRUE(DestroyIcon(icon));
    }
  }
  EXPECT_NE(LoadIcon(nullptr, MAKEINTRESOURCE(301)), nullptr);
  EXPECT_EQ(LoadIcon(nullptr, MAKEINTRESOURCE(302)), nullptr);
}

// The width and first pixel of an icon, which it then destroys; {0, 0} for none.
std::pair<int, std::uint32_t> Look(HICON icon) {
  if (icon == nullptr) return {0, 0};
  int w = 0, h = 0;
  std::vector<std::uint32_t> pixels;
  std::vector<bool> transparent;
  EXPECT_TRUE(platform::ui::gdi::IconPixels(icon, &w, &h, &pixels, &transparent));
  EXPECT_TRUE(DestroyIcon(icon));
  // A failed EXPECT_TRUE does not stop the function, so the pixels may be empty here and must not
  // be indexed unchecked.
  return {w, pixels.empty() ? 0 : pixels[0]};
}

TEST_F(ResourcesTest, ExtractIconExWalksTheModulesIconGroupsInThePlatformsOrder) {
  using Seen = std::pair<int, std::uint32_t>;
  // icons.rc lists 300 (red), APPICON (app), 150 (green): named first, then by id.
  HMODULE data = LoadLibraryEx(u"ui_icon_module.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(data, nullptr);
  const auto groups = platform::ui::IconGroups(data);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0], fmt::ResId::Name(u"AppIcon"));
  EXPECT_EQ(groups[1], fmt::ResId::Number(150));
  EXPECT_EQ(groups[2], fmt::ResId::Number(300));
  platform::ui::FreeResourceModule(data);

  // Index -1 with no arrays asks for the number of icon groups, not of images: 3, although two of
  // the groups give different images for the two sizes.
  EXPECT_EQ(ExtractIconEx(u"ui_icon_module.dll", -1, nullptr, nullptr, 0), 3u);
  struct Row {
    int index;
    Seen large, small;
  };
  // An index from 0 up is a place in the sorted groups, a negative one is a resource id with its
  // sign changed. So 2 and -300 are the same group, as are 1 and -150.
  const Row rows[] = {
      {0, {32, 0x445566}, {16, 0x112233}},
      {1, {32, 0x00CC00}, {32, 0x00CC00}},  // the group's only image serves both sizes
      {2, {32, 0xBB0000}, {16, 0xAA0000}},
      {-300, {32, 0xBB0000}, {16, 0xAA0000}},
      {-150, {32, 0x00CC00}, {32, 0x00CC00}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    HICON large = nullptr, small = nullptr;
    // The answer counts groups, not handles: a large and a small icon from one group count as 1.
    EXPECT_EQ(ExtractIconEx(u"\\Windows\\ui_icon_module.dll", row.index, &large, &small, 1), 1u);
    EXPECT_EQ(Look(large), row.large);
    EXPECT_EQ(Look(small), row.small);
    // Only the size asked for.
    EXPECT_EQ(ExtractIconEx(u"ui_icon_module.dll", row.index, &large, nullptr, 1), 1u);
    // Look destroys the icon, so each handle can be looked at only once; the call above has put a
    // new one in large.
    EXPECT_EQ(Look(large), row.large);
  }
  // From index 1 on, more asked for than there are: the rest of the array is null.
  HICON large[4] = {}, small[4] = {};
  // Of 3 groups, 2 are left from index 1 on, so 2 is the answer although 4 were asked for.
  EXPECT_EQ(ExtractIconEx(u"ui_icon_module.dll", 1, large, small, 4), 2u);
  EXPECT_EQ(Look(large[0]), Seen(32, 0x00CC00));
  EXPECT_EQ(Look(large[1]), Seen(32, 0xBB0000));
  EXPECT_EQ(Look(small[1]), Seen(16, 0xAA0000));
  // Called only to destroy the icon.
  Look(small[0]);
  EXPECT_EQ(large[2], nullptr);
  EXPECT_EQ(small[3], nullptr);
  // Past the end, or an id the module lacks: nothing.
  for (int index : {3, -151, -70000}) {
    SCOPED_TRACE(index);
    HICON none = nullptr;
    // 3 is one past the last place, 151 is next to an id that exists, and 70000 does not fit in a
    // 16-bit resource id.
    EXPECT_EQ(ExtractIconEx(u"ui_icon_module.dll", index, &none, nullptr, 1), 0u);
    EXPECT_EQ(none, nullptr);
  }
}

TEST_F(ResourcesTest, ExtractIconExFromIconFilesAndRefusedFiles) {
  const std::u16string file = Place("app.ico", ReadData("app.ico"));
  // An icon file counts as one icon, however many sizes it holds; this one has two.
  EXPECT_EQ(ExtractIconEx(file.c_str(), -1, nullptr, nullptr, 0), 1u);
  HICON large = nullptr, small = nullptr;
  EXPECT_EQ(ExtractIconEx(file.c_str(), 0, &large, &small, 1), 1u);
  EXPECT_EQ(Look(large), std::make_pair(32, std::uint32_t{0x445566}));
  EXPECT_EQ(Look(small), std::make_pair(16, std::uint32_t{0x112233}));
  EXPECT_EQ(ExtractIconEx(file.c_str(), 1, &large, &small, 1), 0u);

  // A module whose second group names an image it does not hold: the first still comes out.
  std::vector<fmt::IconFileImage> images;
  std::string why;
  const auto ico = ReadData("app.ico");
  ASSERT_TRUE(fmt::ReadIconFile(ico, &images, &why)) << why;
  // The second image is the 32 pixel one. The entry's id names the icon resource that holds the
  // image: 1 is in the container built below, 9 is not.
  fmt::IconGroupEntry entry = images[1].entry;
  entry.id = 1;
  fmt::IconGroupEntry missing = entry;
  missing.id = 9;
  const auto module = Place("broken.dll", fmt::WriteContainer({
      {fmt::ResId::Number(fmt::kRtIcon), fmt::ResId::Number(1), 0,
       std::vector<std::uint8_t>(images[1].data.begin(), images[1].data.end())},
      {fmt::ResId::Number(fmt::kRtGroupIcon), fmt::ResId::Number(5), 0, fmt::WriteIconGroup({entry})},
      {fmt::ResId::Number(fmt::kRtGroupIcon), fmt::ResId::Number(6), 0, fmt::WriteIconGroup({missing})},
  }));
  HICON two[2] = {};
  // Groups are taken in id order, so 5, the whole one, comes first. The count of 1 and the error
  // are both set: a nonzero answer does not mean that every icon asked for was there.
  EXPECT_EQ(ExtractIconEx(module.c_str(), 0, two, nullptr, 2), 1u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(Look(two[0]), std::make_pair(32, std::uint32_t{0x445566}));
  EXPECT_EQ(two[1], nullptr);

  struct Bad {
    const char16_t* file;
    DWORD error;
  };
  // This string must outlive the loop, as the row below keeps only a pointer to its characters.
  const auto text = Place("notes.dll", {'h', 'e', 'l', 'l', 'o'});
  for (const Bad& bad : {Bad{u"\\missing.dll", ERROR_FILE_NOT_FOUND}, Bad{u"\\missing.ico", ERROR_FILE_NOT_FOUND},
                         Bad{text.c_str(), ERROR_RESOURCE_DATA_NOT_FOUND}, Bad{u"", ERROR_INVALID_PARAMETER}}) {
    SCOPED_TRACE(platform::ToUtf8(bad.file));
    // A handle value that is not null, so the check after the call shows that the array is cleared
    // even when the file is refused.
    HICON icon = reinterpret_cast<HICON>(1);
    EXPECT_EQ(ExtractIconEx(bad.file, 0, &icon, nullptr, 1), 0u);
    EXPECT_EQ(GetLastError(), bad.error);
    EXPECT_EQ(icon, nullptr);
    // Counting fails in the same way: a refused file has 0 icons.
    EXPECT_EQ(ExtractIconEx(bad.file, -1, nullptr, nullptr, 0), 0u);
  }
}

}  // namespace
