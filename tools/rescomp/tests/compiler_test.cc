// The resource compiler: each statement of a script becomes the binary layout the loader reads,
// and a script that is wrong stops the build with the file and line.
#include "tools/rescomp/compiler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace tools::rescomp {
namespace {

namespace fmt = platform::ui::format;

// Compiles small resource scripts in memory and checks the results by reading the binary data back
// through the platform's own format readers, so writer and reader must agree. A test first writes
// the headers, bitmaps or icons its script names into a scratch directory, then compiles the
// script against that directory, looks resources up by number and decodes their bytes. The
// directory is the state the helpers share, and files must be in it before the compile that reads
// them. Failing scripts are judged by the start of their error text, and one test checks the C++
// source emitted for a finished container.
class CompilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time in separate processes out
    // of each other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("rescomp-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  // Runs even when an ASSERT ends the test body early, so a failed test leaves no directory
  // behind.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    // The stream closes when the function returns, so the bytes are on disk before a later Compile
    // opens the file.
    std::ofstream out(dir_ / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void WriteText(const std::string& name, const std::string& text) {
    WriteFile(name, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  // No test.rc exists on disk: the name only labels the text, and it is the prefix that error
  // messages carry.
  Result Compile(const std::string& text) { return CompileText(text, "test.rc", dir_, {}); }

  // Matches only resources whose type and name are both numbers; one named by a string, such as
  // LOGO, has to be searched for by hand. The pointer points into r.resources, so r must outlive
  // it.
  const fmt::Resource* Find(const Result& r, std::uint16_t type, std::uint16_t name) {
    for (const auto& res : r.resources) {
      if (res.type == fmt::ResId::Number(type) && res.name == fmt::ResId::Number(name)) return &res;
    }
    return nullptr;
  }

  std::filesystem::path dir_;
};

TEST_F(CompilerTest, StringTablesMergeIntoBlocksOf16) {
  const auto r = Compile(R"(
#define IDS_TITLE 5918
STRINGTABLE
BEGIN
  IDS_TITLE "Video Share Settings"
  5919, "About"
END
STRINGTABLE { 5913 "MPEG4" 5914 "H.263" 1 "a ""quoted"" word\n" }
)");
  ASSERT_TRUE(r.ok) << r.error;
  // The two STRINGTABLE statements must feed the same block. 5918 / 16 is 369 and 5918 % 16 is 14,
  // while 5913 lands in slot 9 of that block.
  const auto* block = Find(r, fmt::kRtString, fmt::StringBlockOf(5918));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(fmt::StringBlockOf(5913), fmt::StringBlockOf(5918));  // one block for all four
  fmt::StringSlot slot;
  std::string error;
  ASSERT_TRUE(fmt::FindInStringBlock(block->data, 5918 % 16, &slot, &error));
  EXPECT_EQ(slot.length, std::u16string_view(u"Video Share Settings").size());
  ASSERT_TRUE(fmt::FindInStringBlock(block->data, 5914 % 16, &slot, &error));
  EXPECT_EQ(slot.length, 5u);
  const auto* first = Find(r, fmt::kRtString, 1);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(fmt::FindInStringBlock(first->data, 1, &slot, &error));
  // The script is a raw literal, so the compiler itself must turn the doubled quotes into single
  // ones and the backslash and n into one newline, giving 16 characters.
  EXPECT_EQ(slot.length, std::u16string_view(u"a \"quoted\" word\n").size());
}

TEST_F(CompilerTest, DialogWithControlsByClassNameAndShorthands) {
  WriteText("ids.h", "#pragma once\n#define IDD_SETTINGS 5902\n#define IDC_AUTO 5880\nint ignored;\n");
  const auto r = Compile(R"(
#include "ids.h"
#include <windows.h>
IDD_SETTINGS DIALOGEX 0, 0, 160, 120
STYLE DS_SETFONT | WS_POPUP | WS_VISIBLE
CAPTION "Video Share"
FONT 8, "Tahoma", 700, 0, 1
MENU 5920
BEGIN
  CONTROL "Enable auto record", IDC_AUTO, "Button", BS_AUTOCHECKBOX | WS_TABSTOP, 4, 6, 150, 12
  CONTROL "", 5883, "SysListView32", LVS_REPORT, 4, 20, 150, 40, WS_EX_CLIENTEDGE
  LTEXT "Record Storage:", 1030, 4, 64, 100, 10
  AUTORADIOBUTTON "Main memory", 5885, 4, 76, 100, 10, NOT WS_TABSTOP
  COMBOBOX 5882, 4, 90, 100, 40, CBS_DROPDOWNLIST
  ICON 300, -1, 2, 2
END
)");
  ASSERT_TRUE(r.ok) << r.error;
  const auto* res = Find(r, fmt::kRtDialog, 5902);
  ASSERT_NE(res, nullptr);
  fmt::DialogTemplate d;
  std::string error;
  ASSERT_TRUE(fmt::ReadDialogTemplate(res->data, &d, &error)) << error;
  EXPECT_TRUE(d.extended);
  // The script never names 0x00C00000, which is WS_CAPTION: the CAPTION statement adds it to the
  // style.
  EXPECT_EQ(d.style, 0x40u | 0x80000000u | 0x10000000u | 0x00C00000u);
  EXPECT_EQ(d.title, u"Video Share");
  EXPECT_EQ(d.face, u"Tahoma");
  EXPECT_EQ(d.weight, 700);
  EXPECT_EQ(d.charset, 1);
  EXPECT_EQ(d.menu, fmt::ResId::Number(5920));
  ASSERT_EQ(d.items.size(), 6u);
  EXPECT_EQ(d.items[0].windowClass, fmt::ResId::Number(fmt::kClassButton));
  // 0x50000000 is WS_CHILD | WS_VISIBLE, which the compiler adds to each control; 0x3 and 0x10000
  // are the BS_AUTOCHECKBOX and WS_TABSTOP from the script.
  EXPECT_EQ(d.items[0].style, 0x50000000u | 0x3 | 0x10000);
  EXPECT_EQ(d.items[0].title.name, u"Enable auto record");
  EXPECT_EQ(d.items[0].id, 5880u);
  EXPECT_EQ(d.items[1].windowClass.name, u"SysListView32");
  EXPECT_EQ(d.items[1].exStyle, 0x200u);
  EXPECT_EQ(d.items[2].windowClass, fmt::ResId::Number(fmt::kClassStatic));
  // LTEXT brings WS_GROUP, 0x20000, on top of the child and visible bits.
  EXPECT_EQ(d.items[2].style, 0x50020000u);
  EXPECT_EQ(d.items[3].style, 0x50000009u);  // the default had no WS_TABSTOP to clear
  EXPECT_EQ(d.items[4].windowClass, fmt::ResId::Number(fmt::kClassComboBox));
  EXPECT_EQ(d.items[4].style & 0xF, 0x3u);
  // For an ICON control the first value is a resource number, so it is stored as a number and not
  // as the text "300".
  EXPECT_EQ(d.items[5].title, fmt::ResId::Number(300));
  // Control ids are 32 bits wide in an extended template, so -1 fills all of them.
  EXPECT_EQ(d.items[5].id, 0xFFFFFFFFu);
  EXPECT_EQ(d.items[5].style & 0xF, 0x3u);  // SS_ICON
  // windows.h is accepted although the test never writes it, and it is not counted as an input.
  EXPECT_EQ(r.inputs.size(), 1u);           // the header
}

TEST_F(CompilerTest, MenusAcceleratorsAndMenuBarRecords) {
  const auto r = Compile(R"(
5920 MENU
BEGIN
  MENUITEM "OK", 2201
  POPUP "Menu"
  BEGIN
    MENUITEM "Check", 3, CHECKED
    MENUITEM SEPARATOR
    MENUITEM "Grey", 4, GRAYED
  END
END
100 ACCELERATORS
BEGIN
  "a", 10
  "^B", 11
  "q", 12, VIRTKEY, CONTROL, SHIFT
  0x73, 13, VIRTKEY
END
102 RCDATA
BEGIN
  5920, 2, I_IMAGENONE, 2201, TBSTATE_ENABLED, TBSTYLE_BUTTON | TBSTYLE_AUTOSIZE, 0x7000L, "ok", L"x"
END
)");
  ASSERT_TRUE(r.ok) << r.error;
  std::vector<fmt::MenuItem> menu;
  std::string error;
  ASSERT_TRUE(fmt::ReadMenuTemplate(Find(r, fmt::kRtMenu, 5920)->data, &menu, &error));
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].id, 2201);
  ASSERT_EQ(menu[1].children.size(), 3u);
  EXPECT_EQ(menu[1].children[0].flags, fmt::kMfChecked);
  // A separator has no id of its own and reads back as 0.
  EXPECT_EQ(menu[1].children[1].id, 0);
  EXPECT_EQ(menu[1].children[2].flags, fmt::kMfGrayed);

  std::vector<fmt::Accelerator> accel;
  ASSERT_TRUE(fmt::ReadAccelerators(Find(r, fmt::kRtAccelerator, 100)->data, &accel, &error));
  // Without VIRTKEY a quoted key is a character code: "a" stays 'a' and "^B" becomes control code
  // 2. With VIRTKEY, "q" is raised to 'Q', because virtual key codes for letters are the capitals.
  const std::vector<fmt::Accelerator> expected = {
      {0, 'a', 10}, {0, 2, 11}, {fmt::kFVirtKey | fmt::kFControl | fmt::kFShift, 'Q', 12}, {fmt::kFVirtKey, 0x73, 13}};
  EXPECT_EQ(accel, expected);

  // Plain numbers take two little-endian bytes: 5920 is 0x1720, so 0x20, 0x17, and I_IMAGENONE is
  // -2, so 0xFE, 0xFF. The L suffix makes 0x7000 four bytes. "ok" is one byte per character with
  // no terminator, and L"x" is one UTF-16 unit.
  const std::vector<std::uint8_t> record = {0x20, 0x17, 2, 0, 0xFE, 0xFF, 0x99, 0x08, 4, 0, 0x10, 0,
                                            0, 0x70, 0, 0, 'o', 'k', 'x', 0};
  EXPECT_EQ(Find(r, fmt::kRtRcdata, 102)->data, record);
}

TEST_F(CompilerTest, FilesVersionAndNamedResources) {
  WriteFile("logo.bmp", fmt::WriteBmpFile(2, 1, std::vector<std::uint32_t>{0xFF00FF, 0x00FF00}));
  WriteFile("ring.wav", {'R', 'I', 'F', 'F'});
  // A 6-byte header and one 16-byte entry put the image at offset 22; its 3 bytes are 7, 8, 9.
  std::vector<std::uint8_t> ico = {0, 0, 1, 0, 1, 0, 1, 1, 0, 0, 1, 0, 32, 0, 3, 0, 0, 0, 22, 0, 0, 0, 7, 8, 9};
  WriteFile("app.ico", ico);
  const auto r = Compile(R"(
300 BITMAP "logo.bmp"
LOGO BITMAP DISCARDABLE "logo.bmp"
301 ICON "app.ico"
RING WAVE "ring.wav"
1 VERSIONINFO
 FILEVERSION 2,1,0,7
 PRODUCTVERSION 2,1,0,0
 FILEFLAGSMASK VS_FFI_FILEFLAGSMASK
 FILEOS VOS_WINDOWSCE
 FILETYPE VFT_DLL
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "FileDescription", "Video Share"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
)");
  ASSERT_TRUE(r.ok) << r.error;
  fmt::Dib dib;
  std::string error;
  ASSERT_TRUE(fmt::ReadDib(Find(r, fmt::kRtBitmap, 300)->data, &dib, &error)) << error;
  EXPECT_EQ(dib.pixels, (std::vector<std::uint32_t>{0xFF00FF, 0x00FF00}));
  bool named = false;
  for (const auto& res : r.resources) {
    if (res.type == fmt::ResId::Number(fmt::kRtBitmap) && res.name.name == u"LOGO") named = true;
    if (res.type.name == u"WAVE") {
      EXPECT_EQ(res.name.name, u"RING");
    }
  }
  EXPECT_TRUE(named);
  std::vector<fmt::IconGroupEntry> group;
  ASSERT_TRUE(fmt::ReadIconGroup(Find(r, fmt::kRtGroupIcon, 301)->data, &group, &error));
  ASSERT_EQ(group.size(), 1u);
  // The compiler splits an icon file into a group under the script's number and separate images,
  // so the image is reached through the id stored in the group entry.
  EXPECT_EQ(Find(r, fmt::kRtIcon, group[0].id)->data, (std::vector<std::uint8_t>{7, 8, 9}));
  fmt::VersionInfo info;
  ASSERT_TRUE(fmt::ReadVersionInfo(Find(r, fmt::kRtVersion, 1)->data, &info, &error)) << error;
  // Each half packs two parts of 2,1,0,7 with the first in the high word: 2 and 1 here, 0 and 7
  // below.
  EXPECT_EQ(info.fileVersionMs, 0x00020001u);
  EXPECT_EQ(info.fileVersionLs, 0x00000007u);
  EXPECT_EQ(info.fileOs, 0x50000u);
  EXPECT_EQ(info.fileType, 2u);
  ASSERT_EQ(info.strings.size(), 1u);
  EXPECT_EQ(info.strings[0].value, u"Video Share");
  // 1200 is 0x04B0 and goes in the high word, above language 0x0409.
  EXPECT_EQ(info.translations, (std::vector<std::uint32_t>{0x04B00409}));
  // Three files but four statements that read one: logo.bmp is counted for each use.
  EXPECT_EQ(r.inputs.size(), 4u);
}

TEST_F(CompilerTest, ErrorsNameFileAndLine) {
  // The text begins with the BM signature, so looking at those two bytes alone would not reject
  // it.
  WriteText("bad.bmp", "BMnot really");
  struct Row {
    const char* legend;
    const char* script;
    const char* expected;
  };
  // The line is where the fault shows: an unclosed string reports the line it opens on, a menu
  // without END the line where the input ends, and a duplicate resource its second definition.
  const Row rows[] = {
      {"unknown name", "1 DIALOG 0,0,10,10\nSTYLE WS_NOPE\nBEGIN\nEND\n", "test.rc:2: unknown name WS_NOPE"},
      {"missing file", "\n1 BITMAP \"none.bmp\"\n", "test.rc:2: cannot find none.bmp"},
      {"bad bitmap", "1 BITMAP \"bad.bmp\"\n", "test.rc:1: bad.bmp:"},
      {"string twice", "STRINGTABLE BEGIN 1 \"a\" 1 \"b\" END", "test.rc:1: string 1 defined twice"},
      {"open string", "STRINGTABLE BEGIN\n1 \"a\nEND", "test.rc:2: string without its closing quote"},
      {"menu without END", "1 MENU BEGIN MENUITEM \"a\", 1\n", "test.rc:2: menu without END"},
      {"unknown type", "1 FOO \"x\"", "test.rc:1: unknown resource type FOO"},
      {"resource twice", "1 RCDATA { 1 }\n1 RCDATA { 2 }", "test.rc:2: resource defined twice"},
      {"number 0", "0 RCDATA { 1 }", "test.rc:1: resource number out of range"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.legend);
    const auto r = Compile(row.script);
    EXPECT_FALSE(r.ok);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // the bad bitmap row can leave the reader's own reason unstated.
    EXPECT_EQ(r.error.rfind(row.expected, 0), 0u) << r.error;
  }
}

TEST_F(CompilerTest, EmittedSourcePlacesTheContainerInItsSection) {
  const std::string source = EmitSource({0x50, 0x52, 0x53, 0x31}, "a.rc");
  EXPECT_NE(source.find("section(\"phone_rsrc\")"), std::string::npos);
  // The array size must equal the byte count, and the match covers indentation and the trailing
  // comma too, so a change in layout fails here.
  EXPECT_NE(source.find("kResources[4] = {\n    0x50, 0x52, 0x53, 0x31,\n};"), std::string::npos) << source;
}

}  // namespace
}  // namespace tools::rescomp
