// Panelhost through the control panel's side of the applet interface: applets from the registry,
// their records, a reload after exit and the start of an applet's program.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/cpl/cpl.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

// The path for entries that should be accepted: an applet is listed only if its program yields an
// icon, and this one does.
constexpr char16_t kProbe[] = u"\\Windows\\panelhost_probe.exe";

// Widening character by character is correct here because the key is plain ASCII.
std::u16string AppletKey(int i) {
  const std::string key = "SOFTWARE\\ZYL\\Panelhost\\Applet" + std::to_string(i);
  return std::u16string(key.begin(), key.end());
}

// An empty argument leaves its value unwritten, which makes the value missing rather than empty. A
// test that needs an empty string in the registry has to write it directly.
void Configure(int i, std::u16string name, std::u16string title, std::u16string path, std::u16string cmd = u"") {
  const auto key = AppletKey(i);
  if (!name.empty()) platform::reg::WriteString(HKEY_LOCAL_MACHINE, key, u"Name", name);
  if (!title.empty()) platform::reg::WriteString(HKEY_LOCAL_MACHINE, key, u"Title", title);
  if (!path.empty()) platform::reg::WriteString(HKEY_LOCAL_MACHINE, key, u"Path", path);
  if (!cmd.empty()) platform::reg::WriteString(HKEY_LOCAL_MACHINE, key, u"CmdLine", cmd);
}

class PanelhostTest : public ::testing::Test {
 protected:
  // The library is loaded but not initialised here, so a test can fill the registry first and then
  // call List or Init.
  void SetUp() override {
    library_ = platform::cpl::AppletLibrary::Load(u"Panelhost.dll");
    ASSERT_NE(library_, nullptr);
  }
  // Unloads the library while `device_` still exists, since the fixture's members are destroyed
  // only after TearDown.
  void TearDown() override { library_.reset(); }

  platform::testing::TestDevice device_;
  std::unique_ptr<platform::cpl::AppletLibrary> library_;
};

TEST_F(PanelhostTest, ConfiguredAppletsInRegistryOrderWithTheirData) {
  Configure(0, u"First", u"First settings", kProbe);
  // Slot 1 is left out on purpose. The gap is skipped and the data values stay consecutive: slots
  // 0 and 2 give 100 and 101, not 100 and 102.
  Configure(2, u"Second", u"A title longer than the thirty-two characters of the name", kProbe, u"-x");
  const auto applets = library_->List();
  // An ASSERT, because the lines below index both entries.
  ASSERT_EQ(applets.size(), 2u);
  EXPECT_EQ(applets[0].data, 100u);
  EXPECT_EQ(applets[0].name, u"First settings");
  EXPECT_EQ(applets[0].info, u"First settings");
  EXPECT_EQ(applets[0].idName, u"First");
  EXPECT_NE(applets[0].icon, nullptr);
  EXPECT_EQ(applets[1].data, 101u);
  EXPECT_EQ(applets[1].name, u"A title longer than the thirty-");  // 31 characters and the NUL
  EXPECT_EQ(applets[1].info, u"A title longer than the thirty-two characters of the name");
  EXPECT_EQ(applets[1].idName, u"Second");
  EXPECT_TRUE(applets[1].helpFile.empty());

  // With two applets, 1 is the last valid index, 2 is just past the end and -1 lies below the
  // range. DoubleClick reports failure as a non-zero result, so 5 must not give 0.
  const auto record = library_->Inquire(1);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->dwSize, kNewCplInfoSize);
  EXPECT_FALSE(library_->Inquire(2).has_value());
  EXPECT_FALSE(library_->IdName(-1).has_value());
  EXPECT_NE(library_->DoubleClick(5), 0);
}

TEST_F(PanelhostTest, IncompleteEntriesAndPathsWithoutAnIconAreLeftOut) {
  // Each entry up to slot 7 fails for one reason of its own, so only slot 29 can be listed. Slot
  // 30 is complete but lies past the last slot that is read.
  Configure(0, u"NoIcon", u"Nothing to show", u"\\Windows\\Panelhost.reg");
  Configure(1, u"Missing", u"Missing program", u"\\Program Files\\none.exe");
  Configure(2, u"", u"No name", kProbe);
  Configure(3, u"NoTitle", u"", kProbe);
  Configure(4, u"NoPath", u"No path", u"");
  // Written without Configure, which would skip the empty name and so repeat the missing value of
  // slot 2.
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, AppletKey(5), u"Name", u"");
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, AppletKey(5), u"Title", u"Empty name");
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, AppletKey(5), u"Path", kProbe);
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, AppletKey(6), u"Name", 7);  // not a string
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, AppletKey(6), u"Title", u"Number name");
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, AppletKey(6), u"Path", kProbe);
  // A name that is too long drops the whole entry, unlike a long title, which is only cut to 31
  // characters in the applet's name.
  Configure(7, std::u16string(80, u'n'), u"Name over its read size", kProbe);
  Configure(29, u"Last", u"The last slot", kProbe);
  Configure(30, u"Beyond", u"Past the table", kProbe);
  const auto applets = library_->List();
  ASSERT_EQ(applets.size(), 1u);
  EXPECT_EQ(applets[0].idName, u"Last");
  // Rejected entries use up no number: the applet from slot 29 still gets the first data value.
  EXPECT_EQ(applets[0].data, 100u);
}

TEST_F(PanelhostTest, ExitThenInitialiseReadsTheRegistryAgain) {
  Configure(0, u"First", u"First", kProbe);
  ASSERT_TRUE(library_->Init());
  EXPECT_EQ(library_->Count(), 1);
  // Added while the library is initialised. The count stays at 1 through both further
  // initialisations, as the registry is read again only after Exit.
  Configure(1, u"Later", u"Later", kProbe);
  ASSERT_TRUE(library_->Init());
  EXPECT_EQ(library_->Send(CPL_INIT, 0, 0), 1);  // a second initialise without exit
  EXPECT_EQ(library_->Count(), 1);
  library_->Exit();
  EXPECT_EQ(library_->Count(), 0);
  ASSERT_TRUE(library_->Init());
  EXPECT_EQ(library_->Count(), 2);
  EXPECT_EQ(library_->IdName(1).value_or(u""), u"Later");
}

TEST_F(PanelhostTest, DoubleClickStartsThePathWithItsCommandLine) {
  Configure(0, u"Probe", u"Probe", kProbe, u"--page 2");
  ASSERT_TRUE(library_->Init());
  ASSERT_EQ(library_->Count(), 1);
  EXPECT_EQ(library_->DoubleClick(0), 0);
  // The started program writes the value in its own time, so wait for it, at most 2000 * 10 ms =
  // 20 s.
  std::u16string seen;
  for (int i = 0; i < 2000 && seen.empty(); ++i) {
    seen = platform::reg::ReadString(HKEY_LOCAL_MACHINE, u"Software\\Test\\Panelhost", u"CmdLine", u"");
    if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(seen, u"--page 2");
}

}  // namespace
