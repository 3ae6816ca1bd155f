// Speakdial through the control panel's side of the applet interface, in a device whose \Windows
// holds the library (and a stand-in of the voice package's program), so that the files beside the
// library are the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/cpl/cpl.h"
#include "platform/kernel/device.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

constexpr char16_t kPresenceKey[] =
    u"Software\\Microsoft\\Shell\\Extensions\\ContextMenus\\Contacts\\Summary_Tools\\"
    u"{2C0E9904-F32D-4f53-875F-479F5CA81E18}";

// Builds a temporary root with a Windows folder and a device over it, and removes it all
// afterwards. The library is not loaded by the constructor, so a test can first set up the
// registry and files that it wants seen at load.
class SpeakdialTest : public ::testing::Test {
 protected:
  SpeakdialTest() {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/speakdial_test.XXXXXX";
    root_ = mkdtemp(pattern);
    std::filesystem::create_directories(root_ / "Windows");
    const auto build = platform::testing::WindowsFolder();
    std::filesystem::create_symlink(build / "Speakdial.dll", root_ / "Windows" / "Speakdial.dll");
    device_ = std::make_unique<platform::Device>(root_ / "device", root_ / "Windows");
  }
  ~SpeakdialTest() override {
    // The order matters: the library is released while its device still exists, the registry store
    // is closed before the device goes, and the folder is deleted when nothing uses it any more.
    library_.reset();
    platform::reg::CloseStore();
    device_.reset();
    std::filesystem::remove_all(root_);
  }
  void Load() {
    library_ = platform::cpl::AppletLibrary::Load(u"Speakdial.dll");
    ASSERT_NE(library_, nullptr);
  }
  void WriteIni(std::u16string_view ce, std::u16string_view text) {
    const auto host = *device_->MapPath(ce);
    std::filesystem::create_directories(host.parent_path());
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
    std::ofstream(host, std::ios::binary) << bytes;
  }
  std::u16string Name() {
    const auto applets = library_->List();
    return applets.size() == 1 ? applets[0].name : u"<none>";
  }

  std::filesystem::path root_;
  std::unique_ptr<platform::Device> device_;
  std::unique_ptr<platform::cpl::AppletLibrary> library_;
};

TEST_F(SpeakdialTest, ShownOnlyWithTheVoicePackagesExtension) {
  Load();
  EXPECT_FALSE(library_->Init());
  // The fallback of 7 proves that the 0 was really written, although Init had just declined.
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"ControlPanel\\Speakdial", u"Group", 7), 0u);
  library_.reset();

  // Only the existence of the key counts; a value is written because that creates it.
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kPresenceKey, u"Name", u"Voice");
  Load();
  const auto applets = library_->List();
  ASSERT_EQ(applets.size(), 1u);
  EXPECT_EQ(applets[0].data, 100u);
  EXPECT_EQ(applets[0].name, u"Voice Speed Dial");
  EXPECT_EQ(applets[0].info, u"Voice Speed Dial");
  EXPECT_EQ(applets[0].idName, u"Speakdial");
  EXPECT_TRUE(applets[0].helpFile.empty());
  EXPECT_NE(applets[0].icon, nullptr);
  EXPECT_EQ(library_->Count(), 1);
  // The applet answers index 0 only and returns nonzero for the rest, which arrives here as an
  // empty result.
  EXPECT_FALSE(library_->Inquire(1).has_value());
  EXPECT_FALSE(library_->IdName(1).has_value());
}

TEST_F(SpeakdialTest, DisplayNameFromTheOwnIniThenTheVoicePackagesByLanguage) {
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kPresenceKey, u"Name", u"Voice");
  // 0x0804 splits into language 0x04 and sub-language 0x02, so the sections looked for are [0x04,
  // 0x02], [0x04] and [0x09].
  platform::reg::WriteDword(HKEY_CURRENT_USER, u"MUI", u"CurLang", 0x0804);
  Load();
  // The English section has to win over the key before the sections, which serves only once no
  // listed section has the key, as the next step shows.
  WriteIni(u"\\Windows\\Qutag_COM.ini", u"VoiceSpeedDial=Before sections\r\n[0x09]\r\nVoiceSpeedDial=English\r\n");
  EXPECT_EQ(Name(), u"English");
  WriteIni(u"\\Windows\\Qutag_COM.ini", u"VoiceSpeedDial=Before sections\r\n[0x09]\r\nOther=x\r\n");
  EXPECT_EQ(Name(), u"Before sections");
  // This file now hides the one in \Windows, which stays in place for the rest of the test.
  WriteIni(u"\\Program Files\\Tagvox\\VoiceSpeedDial\\Qutag_COM.ini",
           u"[0x04]\r\nVoiceSpeedDial=Primary\r\n[0x04, 0x02]\r\nVoiceSpeedDial=Simplified\r\n");
  EXPECT_EQ(Name(), u"Simplified");
  WriteIni(u"\\Program Files\\Tagvox\\VoiceSpeedDial\\Qutag_COM.ini", u"[0x04]\r\nVoiceSpeedDial=Primary\r\n");
  EXPECT_EQ(Name(), u"Primary");
  WriteIni(u"\\Program Files\\Tagvox\\VoiceSpeedDial\\Qutag_COM.ini", u"[0x07]\r\nVoiceSpeedDial=German\r\n");
  // No section matches German, and the value in \Windows is not used as a second chance, so the
  // built-in name appears.
  EXPECT_EQ(Name(), u"Voice Speed Dial");

  // The own file beside the library, in its language-specific variant, comes first.
  WriteIni(u"\\Windows\\Speakdial_04.ini", u"CPL_DisplayName=\"A display name longer than thirty-one\"\r\n");
  const auto applets = library_->List();
  ASSERT_EQ(applets.size(), 1u);
  // The name field has 32 places, 31 of them for text, while the 37 characters fit whole into the
  // info field of 64.
  EXPECT_EQ(applets[0].name, u"A display name longer than thir");
  EXPECT_EQ(applets[0].info, u"A display name longer than thirty-one");
  WriteIni(u"\\Windows\\Speakdial_04.ini", u"Vocaset=x.exe\r\n");
  // The own ini exists but has no display name; it still keeps the package's files from being
  // asked.
  EXPECT_EQ(Name(), u"Voice Speed Dial");
}

TEST_F(SpeakdialTest, DoubleClickStartsTheProgramItFinds) {
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kPresenceKey, u"Name", u"Voice");
  // With no own ini and nothing under Program Files, the search for the program ends at this link.
  std::filesystem::create_symlink(platform::testing::WindowsFolder() / "panelhost_probe.exe",
                                  root_ / "Windows" / "Vocaset.exe");
  Load();
  ASSERT_TRUE(library_->Init());
  EXPECT_EQ(library_->DoubleClick(0), 0);
  // "-" stands for not yet written, which keeps it apart from the empty command line that is
  // expected.
  std::u16string seen = u"-";
  // The program runs as a separate process, so its registry value is polled, for about 20 seconds
  // at most (2000 rounds of 10 ms).
  for (int i = 0; i < 2000 && seen == u"-"; ++i) {
    seen = platform::reg::ReadString(HKEY_LOCAL_MACHINE, u"Software\\Test\\Panelhost", u"CmdLine", u"-");
    if (seen == u"-") std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(seen, u"");  // started with no command line

  // A program the own ini names that does not exist is not reported.
  WriteIni(u"\\Windows\\Speakdial.ini", u"Vocaset=\\Program Files\\none.exe\r\n");
  EXPECT_EQ(library_->DoubleClick(0), 0);
}

}  // namespace
