// The phone-application service's automatic-answer guard, cradle path, proxy auto-detection and
// meeting-profile vibration in this process: the registry values the phone settings, the headset
// driver and the cradle write, the values the service forces and restores, its warning box and
// the vibrator.
#include "radio/services/phoneaid/phoneaid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "platform/kernel/api_sets.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/kernel/device.h"
#include "platform/kernel/text.h"
#include "platform/shell/config_manager.h"
#include "platform/shell/shell.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"

namespace phoneaid {
namespace {

// Polls up to 3000 times with 10 ms between tries, so a failing wait lasts at least 30 seconds,
// while a condition already true returns without sleeping. The service works on threads of its
// own, so the tests wait for its effects here instead of reading them at once.
bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last try, for a condition that came true during the final sleep.
  return done();
}

// Gives 12345 for a value that cannot be read. No test expects that number, so a missing value
// cannot pass for an expected 0, 1 or 5.
DWORD User(const char16_t* key, const char16_t* name) {
  return platform::reg::ReadDword(HKEY_CURRENT_USER, key, name, 12345);
}

// Runs the service inside the test process on a device of the test's own. Each test writes its
// job's switch under kServiceKey first, then creates the service and calls Init, then waits for
// the job to watch its keys before changing any value the job must notice.
class PhoneaidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (DWORD api : {SH_SHELL, SH_GDI, SH_WMGR}) platform::SetApiReady(api, true);
    // The warning box stays open until the service (or the test) answers it.
    platform::SetMessageBoxResponder([](const platform::MessageBoxRecord&) { return 0; });
    // OpenBoxes works from this list, so a box left in it by an earlier test would be counted as
    // well.
    platform::ClearMessageBoxesShown();
  }
  void TearDown() override {
    // The service goes first, while the responder and the ready API sets its jobs' threads may
    // still use are in place.
    service_.reset();
    platform::SetMessageBoxResponder(nullptr);
    for (DWORD api : {SH_SHELL, SH_GDI, SH_WMGR}) platform::SetApiReady(api, false);
  }
  // Writes the whole starting state before the service exists, so none of it counts as a change.
  // Two values share the name AutoAns: the one under kServiceKey switches the guard job on, the
  // one under ControlPanel\Phone is the user's setting that the guard forces and restores. A
  // failed ASSERT only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void StartGuard(DWORD headset, DWORD ringer, DWORD auto_ans) {
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kServiceKey, u"AutoAns", 1);
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"Headset", headset);
    platform::reg::WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\Volume", u"Ringer", ringer);
    platform::reg::WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\Phone", u"AutoAns", auto_ans);
    platform::reg::WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\AutoPickUp", u"AutoPickUp", 1);
    service_ = std::make_unique<CPhoneAid>(nullptr);
    ASSERT_TRUE(service_->Init());
    // A change made before the guard watches its keys would go unseen, and the test would then
    // wait for an effect that never comes.
    ASSERT_TRUE(WaitUntil([&] { return service_->GuardWatching(); }));
  }
  static std::vector<platform::MessageBoxRecord> OpenBoxes() {
    std::vector<platform::MessageBoxRecord> open;
    for (const auto& box : platform::MessageBoxesShown()) {
      // The responder set in SetUp answers 0, which leaves a box open; a box closed later carries
      // another answer and drops out here.
      if (box.answer == 0) open.push_back(box);
    }
    return open;
  }

  platform::testing::TestDevice phone_;
  std::unique_ptr<CPhoneAid> service_;
};

TEST_F(PhoneaidTest, HeadsetWithSilentRingerForcesAutoAnswerOffUntilTheVolumeIsRaised) {
  ASSERT_NO_FATAL_FAILURE(StartGuard(0, 0, 5));
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"Headset", 1);
  ASSERT_TRUE(WaitUntil([] { return User(u"ControlPanel\\Phone", u"AutoAns") == kAutoAnsOff; }));
  // Read without a wait: the test counts on AutoPickUp being cleared no later than AutoAns is
  // forced off.
  EXPECT_EQ(User(u"ControlPanel\\AutoPickUp", u"AutoPickUp"), 0u);
  // The box gets a wait of its own, because the forced registry value may show before the box
  // does.
  ASSERT_TRUE(WaitUntil([] { return OpenBoxes().size() == 1; }));
  auto box = OpenBoxes().front();
  EXPECT_EQ(box.caption, kDefaultCaption);
  EXPECT_EQ(box.text, kDefaultWarning);
  EXPECT_EQ(box.type, MB_OK | MB_ICONINFORMATION);
  EXPECT_TRUE(service_->ForcedOff());

  // The headset stays in, so raising the ringer alone must be enough to lift the guard. The next
  // test lifts it by the headset instead.
  platform::reg::WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\Volume", u"Ringer", 3);
  ASSERT_TRUE(WaitUntil([] { return User(u"ControlPanel\\Phone", u"AutoAns") == 5; }));
  EXPECT_EQ(User(u"ControlPanel\\AutoPickUp", u"AutoPickUp"), 1u);
  ASSERT_TRUE(WaitUntil([] { return OpenBoxes().empty(); }));
  EXPECT_FALSE(service_->ForcedOff());
}

TEST_F(PhoneaidTest, NothingIsForcedWhenAutoAnswerIsOffOrBeforeAChange) {
  // Headset in and ringer at 0 when the service starts: nothing until a key changes.
  ASSERT_NO_FATAL_FAILURE(StartGuard(1, 0, kAutoAnsOff));
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"Headset", 1);
  platform::reg::WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\Volume", u"Ringer", 0);
  // The user switches automatic answer on: now it is forced off.
  EXPECT_FALSE(service_->ForcedOff());
  // AutoPickUp still holds the 1 from StartGuard. AutoAns could not show that nothing was forced,
  // since it reads as off in either case.
  EXPECT_EQ(User(u"ControlPanel\\AutoPickUp", u"AutoPickUp"), 1u);
  platform::reg::WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\Phone", u"AutoAns", 2);
  ASSERT_TRUE(WaitUntil([] { return User(u"ControlPanel\\Phone", u"AutoAns") == kAutoAnsOff; }));
  ASSERT_TRUE(WaitUntil([] { return OpenBoxes().size() == 1; }));
  // Headset out: restored, the box closed.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"Headset", 0);
  // The value that comes back is the 2 the user set last, not the off value the service started
  // with.
  ASSERT_TRUE(WaitUntil([] { return User(u"ControlPanel\\Phone", u"AutoAns") == 2; }));
  ASSERT_TRUE(WaitUntil([] { return OpenBoxes().empty(); }));
}

TEST_F(PhoneaidTest, CradlePathFollowsCradled) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kServiceKey, u"AutoDetect2", 1);
  service_ = std::make_unique<CPhoneAid>(nullptr);
  ASSERT_TRUE(service_->Init());
  ASSERT_TRUE(WaitUntil([&] { return service_->CradleWatching(); }));
  // Reads the stored path as raw bytes. A missing key or value, another type, or data longer than
  // the 32-byte buffer all give an empty vector, which equals neither 16-byte path, so the waits
  // below cannot succeed by mistake.
  auto path = [] {
    BYTE data[32] = {};
    DWORD size = sizeof data, type = 0;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                     KEY_READ, &key) != ERROR_SUCCESS) {
      return std::vector<BYTE>();
    }
    LONG r = RegQueryValueEx(key, u"ConnMgrExternalPath", nullptr, &type, data, &size);
    RegCloseKey(key);
    return r == ERROR_SUCCESS && type == REG_BINARY ? std::vector<BYTE>(data, data + size) : std::vector<BYTE>();
  };
  const std::vector<BYTE> cradled(kCradledPath, kCradledPath + 16), undocked(kUndockedPath, kUndockedPath + 16);
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"Cradled", 1);
  ASSERT_TRUE(WaitUntil([&] { return path() == cradled; }));
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"Cradled", 0);
  ASSERT_TRUE(WaitUntil([&] { return path() == undocked; }));
  // A value of the wrong type changes nothing.
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"Cradled", u"1");
  // Changes the same key once more while "Cradled" is still a string, so the job has a further
  // reason to read the wrong type.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"Probe", 1);
  EXPECT_EQ(path(), undocked);
  // Filled with non-zero bytes first, so the four zeros counted below can only come from the call.
  uint8_t keep[4] = {1, 2, 3, 4};
  EXPECT_TRUE(service_->IoControl(0x0104003C, keep, sizeof keep));
  EXPECT_EQ(std::count(keep, keep + 4, 0), 4);
}

TEST_F(PhoneaidTest, CradlingPointsThePassThroughNetworkAndAutoDetection) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kServiceKey, u"AutoDetect", 1);
  // 7 is neither on nor off, so the 0 awaited below must have been written by the service.
  platform::reg::WriteDword(HKEY_CURRENT_USER, kInternetSettingsKey, u"EnableAutoDetect", 7);
  service_ = std::make_unique<CPhoneAid>(nullptr);
  ASSERT_TRUE(service_->Init());
  // "Cradled" unreadable at the start: auto-detection off.
  ASSERT_TRUE(WaitUntil([] { return User(kInternetSettingsKey, u"EnableAutoDetect") == 0; }));
  // The first write can show before the job watches its keys, so the "Cradled" change below has to
  // wait for this too.
  ASSERT_TRUE(WaitUntil([&] { return service_->ProxyWatching(); }));
  auto dest = [] { return platform::reg::ReadString(HKEY_LOCAL_MACHINE, kPassThroughKey, u"DestId", u""); };
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"Cradled", 1);
  ASSERT_TRUE(WaitUntil([] { return User(kInternetSettingsKey, u"EnableAutoDetect") == 1; }));
  // Read without a wait: the test counts on DestId being in place by the time auto-detection reads
  // 1.
  EXPECT_EQ(dest(), kDefaultDestId);
  // Another program points the pass-through elsewhere while cradled: it is put back.
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kPassThroughKey, u"DestId", u"{00000000-0000-0000-0000-000000000000}");
  // "Cradled" is not written again here, so the service has to notice the changed DestId by
  // itself.
  ASSERT_TRUE(WaitUntil([&] { return dest() == kDefaultDestId; }));
  // Undocked without the Wi-Fi form: auto-detection off.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"Cradled", 0);
  ASSERT_TRUE(WaitUntil([] { return User(kInternetSettingsKey, u"EnableAutoDetect") == 0; }));
}

TEST_F(PhoneaidTest, TheMeetingProfileVibratesForASecondTwoSecondsAfterTheSwitch) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kServiceKey, u"VibrateInMeetingProfile", 1);
  service_ = std::make_unique<CPhoneAid>(nullptr);
  ASSERT_TRUE(service_->Init());
  ASSERT_TRUE(WaitUntil([&] { return service_->MeetingWatching(); }));
  // The list may already hold switches from earlier, so the test looks only at entries from this
  // index on.
  const size_t before = platform::ui::VibratorSwitches().size();
  platform::reg::WriteString(HKEY_CURRENT_USER, u"ControlPanel\\Profiles", u"ActiveProfile", u"Normal");
  // Taken before the write, so the measured delay can only come out longer than the service's own
  // wait and the lower bound below stays valid.
  const DWORD switched = GetTickCount();
  // Spelled in lower case, still the meeting profile.
  platform::reg::WriteString(HKEY_CURRENT_USER, u"ControlPanel\\Profiles", u"ActiveProfile", u"meeting");
  ASSERT_TRUE(WaitUntil([&] { return platform::ui::VibratorSwitches().size() >= before + 2; }));
  const auto switches = platform::ui::VibratorSwitches();
  // Exactly one on and one off: a single change of profile must not vibrate twice.
  ASSERT_EQ(switches.size(), before + 2);
  const auto& on = switches[before];
  const auto& off = switches[before + 1];
  EXPECT_TRUE(on.on);
  EXPECT_TRUE(on.repeat);
  // The vibrator is started without a time limit, so it stops only because the service switches it
  // off.
  EXPECT_EQ(on.timeout_ms, INFINITE);
  EXPECT_FALSE(off.on);
  // The service's own waits: at least 2000 ms after the switch, then at least 990 ms on.
  EXPECT_GE(on.tick - switched, 2000u);
  EXPECT_GE(off.tick - on.tick, 990u);
}

// Proxy entries save and restore, on a device with a \Windows folder of its own: the saved file
// is this test's alone.
class PhoneaidEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "phoneaid-entries-XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself, so pattern holds the real folder
    // name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ / "Windows");
    device_ = std::make_unique<platform::Device>(root_ / "device", root_ / "Windows");
    for (DWORD api : {SH_SHELL, SH_GDI, SH_WMGR}) platform::SetApiReady(api, true);
  }
  void TearDown() override {
    // The service ends before its device goes, and the folder is removed last, when neither uses
    // it. The error_code overload keeps a failed removal from throwing.
    service_.reset();
    for (DWORD api : {SH_SHELL, SH_GDI, SH_WMGR}) platform::SetApiReady(api, false);
    device_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::filesystem::path File() const { return root_ / "Windows" / "AutoDetect3.xml"; }
  static std::u16string Proxy(const char16_t* entry) {
    return platform::reg::ReadString(HKEY_LOCAL_MACHINE, std::u16string(u"Comm\\ConnMgr\\ProxyEntries\\") + entry,
                                     u"Proxy", u"none");
  }

  std::filesystem::path root_;
  std::unique_ptr<platform::Device> device_;
  std::unique_ptr<CPhoneAid> service_;
};

TEST_F(PhoneaidEntriesTest, CradlingSavesTheProxyEntriesAndUndockingRestoresThem) {
  // The entries go in through the configuration manager with escaped characters, so the registry
  // holds the plain "R&D" and "lab<1>:3128". Saving them as XML therefore has to escape them
  // again.
  ASSERT_EQ(platform::shell::DMProcessConfigXML(
                "<wap-provisioningdoc><characteristic type=\"CM_ProxyEntries\">"
                "<characteristic type=\"Corp\"><parm name=\"Proxy\" value=\"proxy.corp:8080\"/>"
                "<parm name=\"Enable\" value=\"1\"/></characteristic>"
                "<characteristic type=\"R&amp;D\"><parm name=\"Proxy\" value=\"lab&lt;1&gt;:3128\"/></characteristic>"
                "</characteristic></wap-provisioningdoc>",
                nullptr),
            ERROR_SUCCESS);
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kServiceKey, u"AutoDetect3", 1);
  service_ = std::make_unique<CPhoneAid>(nullptr);
  ASSERT_TRUE(service_->Init());
  ASSERT_TRUE(WaitUntil([&] { return service_->EntriesWatching(); }));
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"Cradled", 1);
  std::string bytes;
  ASSERT_TRUE(WaitUntil([&] {
    std::ifstream in(File(), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    // Waits for the start of the closing root tag, so a half-written file is not taken for the
    // saved one. The length 10 covers five UTF-16 units; without it the string would end at the
    // first zero byte and match any "<".
    return bytes.find(std::string("<\0/\0w\0a\0p\0", 10)) != std::string::npos;
  }));
  // UTF-16 without a byte-order mark.
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("<\0", 2));
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Low byte first: 3C 00 becomes 0x003C, "<". The casts to unsigned char keep a byte of 0x80 or
    // more from being sign-extended over the high half.
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  const auto utf8 = root_ / "saved.xml";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // xmllint reads it.
  std::ofstream(utf8) << platform::ToUtf8(text);
  int status = -1;
  auto trimmed = [](std::string out) {
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  // xmllint decodes the escapes, so finding "R&D" and getting back "lab<1>:3128" shows that both
  // the name and the value were saved as well-formed XML.
  const std::string proxy = platform::testing::RunCommand(
      "xmllint --xpath 'string(/wap-provisioningdoc/characteristic[@type=\"CM_ProxyEntries\"]/characteristic[@type=\"R&D\"]"
      "/parm[@name=\"Proxy\"]/@value)' " + utf8.string(), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(trimmed(proxy), "lab<1>:3128");
  // Two parms from Corp and one from R&D make 3, so none was lost or doubled.
  EXPECT_EQ(trimmed(platform::testing::RunCommand(
                "xmllint --xpath 'count(//characteristic[@type=\"CM_ProxyEntries\"]/characteristic/parm)' " + utf8.string())),
            "3");

  // The entries lost meanwhile: undocking processes the saved ones again and the file goes.
  ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, u"Comm\\ConnMgr\\ProxyEntries\\Corp"), ERROR_SUCCESS);
  EXPECT_EQ(Proxy(u"Corp"), u"none");
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"Cradled", 0);
  ASSERT_TRUE(WaitUntil([&] { return Proxy(u"Corp") == u"proxy.corp:8080"; }));
  // This entry was never deleted; processing the saved file over it must leave its special
  // characters intact.
  EXPECT_EQ(Proxy(u"R&D"), u"lab<1>:3128");
  // Waited for separately, since the entry can be back before the file is gone.
  EXPECT_TRUE(WaitUntil([&] { return !std::filesystem::exists(File()); }));
}

}  // namespace
}  // namespace phoneaid
