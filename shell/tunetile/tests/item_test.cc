// The item window on a stand-in Today screen window of this process, with the shipped skin: the
// player choice, the switch-off file, the display of position and volume, PREV and the rewind
// rule, taps selected and unselected, the audio manager's notifications and the media player's
// copy-data record from its plug-in window only.
#include "shell/tunetile/item.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/com/com.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/testing/testing.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/resources/resources.h"
#include "shell/tunetile/resource.h"

namespace shell::tunetile {
namespace {

// Drives the item window inside the test process by sending it the messages of the Today screen,
// the registry watches and the media player's plug-in, then reads back its layout, its player
// object and the registry. Tests that create the item write the registry values first, because the
// player is chosen while the item loads. The screen's window procedure is a free function, so it
// reaches the running fixture through this pointer, which SetUp sets and TearDown clears.
std::vector<WPARAM>* g_took = nullptr;

// Plays the Today screen's side of the conversation. The fixed colour answers the item's colour
// query, and the WPARAM of each selection request is recorded so that a test can compare it with
// the item's window handle. Nothing is sent back for a request, so a test that wants the item
// selected must send WM_TODAYCUSTOM_RECEIVEDSELECTION itself.
LRESULT ScreenProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == TODAYM_GETCOLOR) return RGB(1, 2, 3);
  if (message == TODAYM_TOOKSELECTION && g_took != nullptr) g_took->push_back(wparam);
  return DefWindowProc(hwnd, message, wparam, lparam);
}

LRESULT Plain(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) { return DefWindowProc(hwnd, message, wparam, lparam); }

// Win32 refuses to unregister a class while a window of it exists, so a window made here has to be
// destroyed before a later test can register the same name with another procedure.
HWND Window(const char16_t* cls, WNDPROC proc) {
  WNDCLASS wc{};
  wc.lpfnWndProc = proc;
  wc.lpszClassName = cls;
  // Another test of this process may have registered the class with its own procedure.
  UnregisterClass(cls, nullptr);
  RegisterClass(&wc);
  return CreateWindow(cls, u"", WS_POPUP | WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
}

// Owns the device, the screen window and the optional player windows of one test. A player window
// handle stays null unless the test creates it, and a handle stored in the fixture is destroyed by
// TearDown.
class ItemTest : public ::testing::Test {
 protected:
  // The pointer to took_ is set before the screen window exists, so its procedure can record from
  // the first message. A failed ASSERT here skips the test body but not TearDown, which therefore
  // has to cope with windows that were never created.
  void SetUp() override {
    g_took = &took_;
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(platform::reg::ImportFile(platform::testing::WindowsFolder() / "xmldom.reg"), ERROR_SUCCESS);
    screen_ = Window(u"TunetileTestScreen", ScreenProc);
    // Both player objects are singletons that outlive a test, so a hooked state left by the
    // previous one would otherwise carry over into the idle checks.
    AcAM::Instance().SetHooked(FALSE);
    AcWmp::Instance().SetHooked(FALSE);
  }
  // The item goes first, while its parent window and COM are still there. g_took is cleared last
  // because destroying the screen window still sends messages through ScreenProc.
  void TearDown() override {
    ReleaseItem();
    ReleaseModuleResources();
    for (HWND w : {plugin_, soundhub_, screen_})
      if (w != nullptr) DestroyWindow(w);
    CoUninitialize();
    platform::reg::CloseStore();  // the watches' thread ends with the device's store
    g_took = nullptr;
  }
  // Creates the key when it is missing, so a test can write below keys it has just deleted. The
  // ASSERT leaves only this helper, not the calling test.
  void SetDword(const char16_t* key_name, const char16_t* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, key_name, 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }
  // Keeps an absent key or value apart from a stored 0, which matters where a test compares the
  // registry before and after an action.
  std::optional<DWORD> GetDword(const char16_t* key_name, const char16_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key_name, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    DWORD v = 0, size = sizeof v, type = 0;
    const LONG rc = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&v), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return std::nullopt;
    return v;
  }
  // The audio manager installed and running, publishing `status`.
  void AudioManager(DWORD status) {
    // Status and volume have to be stored before Start, since tests check the buttons and the
    // status directly after it, without any notification.
    SetDword(kSoundhubInfoKey, u"status", status);
    SetDword(kSoundhubInfoKey, u"volumn", 50);
    // 2 selects the audio manager, 1 the media player; a stored 2 is kept even if the audio
    // manager's key is absent, as PlayerChoice checks.
    SetDword(u"SOFTWARE\\ZYL\\Tunetile", u"MusicPlayer", 2);
    soundhub_ = Window(kSoundhubClass, Plain);
  }
  // Loads the item and sends the first refresh query, as the Today screen would. That query uses
  // up the initial change, so a second one answers 0 until the height changes again. A failed load
  // is only recorded here, and callers assert on the returned pointer before using it.
  TunetileWnd* Start() {
    TODAYLISTITEM record{};
    HWND hwnd = InitializeCustomItem(&record, screen_);
    EXPECT_NE(hwnd, nullptr);
    SendMessage(hwnd, WM_TODAYCUSTOM_QUERYREFRESHCACHE, reinterpret_cast<WPARAM>(&record), 0);
    return CurrentItem();
  }
  // The marker for a missing control differs from an empty text, so a check for an empty VOLUME
  // cannot pass because the control was not found.
  std::u16string Text(const char16_t* name) {
    auto* s = CurrentItem()->layout()->FindAs<CBmpStatic>(name);
    return s != nullptr ? s->text() : u"<none>";
  }
  CBmpButton* Button(const char16_t* name) { return CurrentItem()->layout()->FindAs<CBmpButton>(name); }
  // Presses and releases one pixel inside the control's top left corner. The rectangle is used as
  // it is for the mouse position, so it must be in the item window's client coordinates.
  void Tap(CBmpBase* control) {
    RECT r{};
    control->GetRect(&r);
    const LPARAM at = MAKELPARAM(static_cast<WORD>(r.left + 1), static_cast<WORD>(r.top + 1));
    SendMessage(CurrentItem()->hwnd(), WM_LBUTTONDOWN, 0, at);
    SendMessage(CurrentItem()->hwnd(), WM_LBUTTONUP, 0, at);
  }
  // Handles what is already in the queue and returns without waiting. SendMessage needs no pump;
  // posted messages do, so tests call this before checking effects that may arrive by post.
  void Pump() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }

  // Declared first, so the device is constructed before the other members and destroyed after
  // them.
  platform::testing::TestDevice device_;
  std::vector<WPARAM> took_;
  HWND screen_ = nullptr, plugin_ = nullptr, soundhub_ = nullptr;
};

TEST_F(ItemTest, SwitchOffFileGivesNoWindow) {
  const auto root = device_.device().FileRoot();
  std::filesystem::create_directories(root);
  // The file is empty: its presence alone switches the item off. The temporary stream closes at
  // the end of this statement, so the file is complete before the item looks for it.
  std::ofstream(root / "DisableTUNETILE.ask") << "";
  TODAYLISTITEM record{};
  EXPECT_EQ(InitializeCustomItem(&record, screen_), nullptr);
  EXPECT_EQ(CurrentItem(), nullptr);
}

// A missing or zero setting is decided by whether the audio manager is installed, and the decision
// is written back: 2 if it is, 1 if not. Other settings stay as stored. 7 shows the difference
// between the two results, as the item runs player 1 while the registry and GetPlayerType still
// say 7.
TEST_F(ItemTest, PlayerChoice) {
  const struct {
    std::optional<DWORD> setting;
    bool installed;
    int chosen;
    DWORD stored_at_load;
  } cases[] = {{std::nullopt, true, 2, 2}, {0, true, 2, 2}, {std::nullopt, false, 1, 1}, {0, false, 1, 1},
               {2, false, 2, 2},           {1, true, 1, 1}, {7, true, 1, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.setting.value_or(99) << (c.installed ? " installed" : " absent"));
    // The previous round's stored choice must go, or it would count as a setting: the first case
    // leaves 2 behind, which the third, expecting 1, would then read.
    RegDeleteKey(HKEY_LOCAL_MACHINE, kSoundhubInfoKey);
    RegDeleteKey(HKEY_LOCAL_MACHINE, kSoundhubKey);
    RegDeleteKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\Tunetile");
    // Any value will do, as writing it creates the key, and the key is what makes the audio
    // manager count as installed.
    if (c.installed) SetDword(kSoundhubKey, u"x", 0);
    if (c.setting) SetDword(u"SOFTWARE\\ZYL\\Tunetile", u"MusicPlayer", *c.setting);
    TODAYLISTITEM record{};
    ASSERT_NE(InitializeCustomItem(&record, screen_), nullptr);
    EXPECT_EQ(CurrentItem()->player_type(), c.chosen);
    EXPECT_EQ(GetPlayerType(), c.stored_at_load);
    EXPECT_EQ(GetDword(u"SOFTWARE\\ZYL\\Tunetile", u"MusicPlayer"), c.stored_at_load);
    // The choice is made at load, so each round needs a new item.
    ReleaseItem();
  }
}

TEST_F(ItemTest, StartsIdleWithTheSkin) {
  SetDword(u"SOFTWARE\\ZYL\\Tunetile", u"MusicPlayer", 1);
  TunetileWnd* item = Start();
  ASSERT_NE(item, nullptr);
  ASSERT_NE(item->layout(), nullptr);
  EXPECT_EQ(Text(u"TITLE1"), ItemString(104));
  EXPECT_EQ(Text(u"POSITION"), u"00:00");
  EXPECT_FALSE(Button(u"PAUSE")->visible());
  EXPECT_TRUE(Button(u"PLAY")->visible());
  EXPECT_EQ(Button(u"NEXT")->state(), kDisabled);
  EXPECT_EQ(item->height(), kUnselectedHeight);
  RECT r{};
  GetWindowRect(item->hwnd(), &r);
  EXPECT_EQ(r.right - r.left, 241);  // the create rectangle's edges are inclusive
  EXPECT_EQ(SendMessage(item->hwnd(), WM_GETDLGCODE, 0, 0) & 4, 4);
  EXPECT_EQ(SendMessage(item->hwnd(), WM_TODAYCUSTOM_CLEARCACHE, 0, 0), 1);
}

// The seconds travel in LPARAM. 6000 s is 100 minutes, shown as 100:00 with no hours field and no
// cut at 99; 61 s gives one minute and one second.
TEST_F(ItemTest, PositionShowsMinutesUncapped) {
  SetDword(u"SOFTWARE\\ZYL\\Tunetile", u"MusicPlayer", 1);
  TunetileWnd* item = Start();
  ASSERT_NE(item, nullptr);
  for (auto [seconds, text] : {std::pair{61, u"01:01"}, std::pair{6000, u"100:00"}, std::pair{0, u"00:00"}}) {
    SendMessage(item->hwnd(), kWmpPosition, 0, seconds);
    EXPECT_EQ(Text(u"POSITION"), text);
  }
}

TEST_F(ItemTest, SelectionChangesTheHeightAndTheFace) {
  SetDword(u"SOFTWARE\\ZYL\\Tunetile", u"MusicPlayer", 1);
  TunetileWnd* item = Start();
  ASSERT_NE(item, nullptr);
  TODAYLISTITEM record{};
  // Start already made the first query and nothing has changed since, so the answer is 0 and the
  // screen need not lay out again. After each selection change below it is 1, with the new height
  // in cyp.
  EXPECT_EQ(SendMessage(item->hwnd(), WM_TODAYCUSTOM_QUERYREFRESHCACHE, reinterpret_cast<WPARAM>(&record), 0), 0);
  EXPECT_EQ(SendMessage(item->hwnd(), WM_TODAYCUSTOM_RECEIVEDSELECTION, 0, 0), 1);
  EXPECT_EQ(SendMessage(item->hwnd(), WM_TODAYCUSTOM_QUERYREFRESHCACHE, reinterpret_cast<WPARAM>(&record), 0), 1);
  EXPECT_EQ(record.cyp, static_cast<DWORD>(kSelectedHeight));
  EXPECT_FALSE(item->layout()->Find(u"TITLE1")->visible());
  EXPECT_TRUE(item->layout()->Find(u"TITLE2")->visible());  // not hooked
  EXPECT_TRUE(Button(u"POPUP")->visible());
  SendMessage(item->hwnd(), WM_TODAYCUSTOM_LOSTSELECTION, 0, 0);
  EXPECT_EQ(SendMessage(item->hwnd(), WM_TODAYCUSTOM_QUERYREFRESHCACHE, reinterpret_cast<WPARAM>(&record), 0), 1);
  EXPECT_EQ(record.cyp, static_cast<DWORD>(kUnselectedHeight));
  EXPECT_TRUE(item->layout()->Find(u"TITLE1")->visible());
}

// In kRegistryChange WPARAM carries the new value and LPARAM says which one changed: 0 status, 1
// position, 6 volume, 7 mute. The messages are sent straight to the item, so the stored registry
// values stay as AudioManager wrote them.
TEST_F(ItemTest, AudioManagerNotificationsDriveTheButtons) {
  AudioManager(4);
  // Written before Start so that the first display already uses it: with 1, NEXT is enabled and
  // PREV is not.
  SetDword(kSoundhubInfoKey, u"available", 1);
  TunetileWnd* item = Start();
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(item->player()->IsHooked());
  EXPECT_EQ(item->player()->GetStatus(), static_cast<DWORD>(kPlaying));
  EXPECT_TRUE(Button(u"PAUSE")->visible());
  EXPECT_FALSE(Button(u"PLAY")->visible());
  EXPECT_EQ(Button(u"NEXT")->state(), kNormal);
  EXPECT_EQ(Button(u"PREV")->state(), kDisabled);
  // Volume 100 disables VOLUP, 0 disables VOLDOWN.
  SendMessage(item->hwnd(), kRegistryChange, 100, 6);
  EXPECT_EQ(Button(u"VOLUP")->state(), kDisabled);
  EXPECT_EQ(Button(u"VOLDOWN")->state(), kNormal);
  EXPECT_EQ(Text(u"VOLUME"), u"100%");
  SendMessage(item->hwnd(), kRegistryChange, 0, 6);
  EXPECT_EQ(Button(u"VOLUP")->state(), kNormal);
  EXPECT_EQ(Button(u"VOLDOWN")->state(), kDisabled);
  // Mute hides the volume and shows MUTE.
  SendMessage(item->hwnd(), kRegistryChange, 1, 7);
  EXPECT_TRUE(Button(u"MUTE")->visible());
  EXPECT_EQ(Text(u"VOLUME"), u"");
  // Status 1 and 0 are ignored; 7 unhooks.
  EXPECT_EQ(SendMessage(item->hwnd(), kRegistryChange, 1, 0), 0);
  EXPECT_EQ(SendMessage(item->hwnd(), kRegistryChange, 0, 0), 0);
  EXPECT_EQ(item->player()->GetStatus(), static_cast<DWORD>(kPlaying));
  EXPECT_EQ(SendMessage(item->hwnd(), kRegistryChange, 7, 0), 1);
  EXPECT_FALSE(item->player()->IsHooked());
  EXPECT_EQ(Text(u"TITLE1"), ItemString(104));
}

// PREV gives its command only above 2 s. At 2 s the key is still reported as handled but nothing
// is written; at 3 s command 7 is written and PREV is disabled until the next position, 4 s,
// enables it again.
TEST_F(ItemTest, RewindAtTwoAndThreeSeconds) {
  AudioManager(4);
  TunetileWnd* item = Start();
  ASSERT_NE(item, nullptr);
  SendMessage(item->hwnd(), kRegistryChange, 5, 1);  // 5 s: PREV enabled again
  EXPECT_EQ(Button(u"PREV")->state(), kNormal);
  SendMessage(item->hwnd(), kRegistryChange, 2, 1);
  // May be empty if no command was ever written; comparing the optionals covers that case too.
  const auto before = GetDword(kSoundhubInfoKey, u"command");
  EXPECT_EQ(SendMessage(item->hwnd(), WM_TODAYCUSTOM_USERNAVIGATION, VK_LEFT, 0), 1);
  EXPECT_EQ(GetDword(kSoundhubInfoKey, u"command"), before);  // nothing given at 2 s
  EXPECT_EQ(Button(u"PREV")->state(), kNormal);
  SendMessage(item->hwnd(), kRegistryChange, 3, 1);
  EXPECT_EQ(SendMessage(item->hwnd(), WM_TODAYCUSTOM_USERNAVIGATION, VK_LEFT, 0), 1);
  ASSERT_TRUE(GetDword(kSoundhubInfoKey, u"command"));
  // The command number is in the low 16 bits, so the upper half is masked off before comparing.
  EXPECT_EQ(*GetDword(kSoundhubInfoKey, u"command") & 0xFFFF, 7u);
  EXPECT_EQ(Button(u"PREV")->state(), kDisabled);
  SendMessage(item->hwnd(), kRegistryChange, 4, 1);
  EXPECT_EQ(Button(u"PREV")->state(), kNormal);
  // 0 leaves the key to the Today screen, which can then move the selection to another item.
  EXPECT_EQ(SendMessage(item->hwnd(), WM_TODAYCUSTOM_USERNAVIGATION, VK_DOWN, 0), 0);
}

// The same tap has two meanings. Unselected, the item asks the screen for the selection and passes
// its own window handle; selected, it brings the player's window to the front and asks for nothing
// more.
TEST_F(ItemTest, TapTakesTheSelectionThenBringsUpThePlayer) {
  AudioManager(6);
  TunetileWnd* item = Start();
  ASSERT_NE(item, nullptr);
  RECT title{};
  item->layout()->Find(u"TITLE1")->GetRect(&title);
  const LPARAM at = MAKELPARAM(static_cast<WORD>(title.left + 2), 5);
  SendMessage(item->hwnd(), WM_LBUTTONDOWN, 0, at);
  SendMessage(item->hwnd(), WM_LBUTTONUP, 0, at);
  Pump();
  ASSERT_EQ(took_.size(), 1u);
  EXPECT_EQ(took_[0], reinterpret_cast<WPARAM>(item->hwnd()));
  SendMessage(item->hwnd(), WM_TODAYCUSTOM_RECEIVEDSELECTION, 0, 0);
  // Puts another window in front first, so that finding the audio manager's window there
  // afterwards proves the second tap did it.
  SetForegroundWindow(screen_);
  SendMessage(item->hwnd(), WM_LBUTTONDOWN, 0, at);
  SendMessage(item->hwnd(), WM_LBUTTONUP, 0, at);
  Pump();
  EXPECT_EQ(took_.size(), 1u);
  EXPECT_EQ(GetForegroundWindow(), soundhub_);
  // PLAY while stopped: play (command 1).
  Tap(Button(u"PLAY"));
  EXPECT_EQ(*GetDword(kSoundhubInfoKey, u"command") & 0xFFFF, 1u);
}

// A record is accepted only if WPARAM is the plug-in's window and the size matches exactly. The
// two rejected sends differ from the accepted one in a single respect each, so each condition is
// tested separately.
TEST_F(ItemTest, CopyDataOnlyFromThePluginWithTheRecordsSize) {
  SetDword(u"SOFTWARE\\ZYL\\Tunetile", u"MusicPlayer", 1);
  plugin_ = Window(kWmpPluginClass, Plain);
  HWND stranger = Window(u"TunetileStranger", Plain);
  TunetileWnd* item = Start();
  ASSERT_NE(item, nullptr);
  WmpInfo info{};
  const std::u16string title = u"Song one";
  std::copy(title.begin(), title.end(), info.title);
  info.counts_in_list = 3;
  info.position = 61;
  // 6 is the playing state in this record, while the audio manager's status uses 4 for playing and
  // 6 for stopped.
  info.state = 6;
  info.volume = 40;
  info.next = 1;
  std::vector<std::uint8_t> bytes(sizeof info);
  std::memcpy(bytes.data(), &info, sizeof info);
  COPYDATASTRUCT cds{0, static_cast<DWORD>(bytes.size()), bytes.data()};
  // Another sender, or another size, changes nothing.
  EXPECT_EQ(SendMessage(item->hwnd(), WM_COPYDATA, reinterpret_cast<WPARAM>(stranger), reinterpret_cast<LPARAM>(&cds)), 0);
  // Same buffer, declared one byte shorter, so only the size can be the cause of the refusal.
  COPYDATASTRUCT short_cds{0, static_cast<DWORD>(bytes.size() - 1), bytes.data()};
  EXPECT_EQ(SendMessage(item->hwnd(), WM_COPYDATA, reinterpret_cast<WPARAM>(plugin_), reinterpret_cast<LPARAM>(&short_cds)), 0);
  Pump();
  EXPECT_EQ(Text(u"TITLE1"), ItemString(104));
  EXPECT_FALSE(item->player()->IsHooked());

  EXPECT_EQ(SendMessage(item->hwnd(), WM_COPYDATA, reinterpret_cast<WPARAM>(plugin_), reinterpret_cast<LPARAM>(&cds)), 1);
  Pump();
  EXPECT_TRUE(item->player()->IsHooked());
  EXPECT_EQ(Text(u"TITLE1"), title);
  EXPECT_EQ(Text(u"POSITION"), u"01:01");
  EXPECT_EQ(item->player()->GetStatus(), static_cast<DWORD>(kPlaying));
  EXPECT_TRUE(Button(u"PAUSE")->visible());
  EXPECT_EQ(Button(u"NEXT")->state(), kNormal);
  EXPECT_EQ(Button(u"PREV")->state(), kDisabled);  // previous cleared above 2 s without one
  // This handle is local and unknown to TearDown, so the test destroys the window itself.
  DestroyWindow(stranger);
}

}  // namespace
}  // namespace shell::tunetile

namespace shell::tunetile {
namespace {

TEST_F(ItemTest, TextsComeFromTheLanguageModule) {
  ASSERT_NE(LanguageModule(), nullptr);
  EXPECT_EQ(ItemString(IDS_IDLE_TITLE), u"Music: tap to play");
  EXPECT_EQ(ItemString(IDS_NO_MUSIC), u"There is no music to play.");
  EXPECT_EQ(ItemString(IDS_NO_MUSIC_CAPTION), u"Music");
  EXPECT_EQ(ItemString(IDS_ABOUT_TITLE), u"About the music item");
  // An id without a text gives an empty string, not a failure.
  EXPECT_EQ(ItemString(108), u"");
}

// The taller font belongs to exactly two language ids. 3076 and 4100 share the primary language of
// 1028 and 2052 (all four have 4 in their low ten bits) yet get 13, so the whole id has to be
// compared, not just its primary part.
TEST_F(ItemTest, DialogFontByLanguage) {
  const struct {
    WORD language;
    LONG height;
  } cases[] = {{1028, 16}, {2052, 16}, {1033, 13}, {3076, 13}, {4100, 13}, {1041, 13}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    const LOGFONT font = DialogFontFor(c.language);
    EXPECT_EQ(font.lfHeight, c.height);
    EXPECT_EQ(font.lfWeight, 700);
    EXPECT_EQ(font.lfCharSet, 255);
    EXPECT_EQ(font.lfWidth, 0);
    EXPECT_EQ(font.lfItalic, 0);
    EXPECT_EQ(font.lfFaceName[0], 0);
  }
  // The module's font follows the user-interface language of the device.
  for (const auto& [language, height] : {std::pair<DWORD, LONG>{2052, 16}, {1033, 13}}) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"MUI", 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegSetValueEx(key, u"CurLang", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&language), sizeof language);
    RegCloseKey(key);
    // Drops the module's font so that the next DialogFont call makes one for the language just
    // stored; a font kept from the first round would still be 16 high in the second.
    ReleaseModuleResources();
    LOGFONT made{};
    // GetObject returns the number of bytes copied, so a full LOGFONT also shows that the handle
    // is a live font.
    ASSERT_EQ(GetObject(DialogFont(), sizeof made, &made), static_cast<int>(sizeof made));
    EXPECT_EQ(made.lfHeight, height);
    EXPECT_EQ(made.lfWeight, 700);
  }
}

// The options dialog from the language module's layout: full screen with Done, the menu bar with
// About, the dialog font for text 1003 only.
TEST_F(ItemTest, OptionsDialogDressing) {
  HMODULE module = LanguageModule();
  ASSERT_NE(module, nullptr);
  // Created modeless, so the call returns at once and the test can send messages to the open
  // dialog.
  HWND dialog = CreateDialogParam(module, MAKEINTRESOURCE(IDD_TUNETILE_OPTIONS), screen_, CustomItemOptionsDlgProc, 0);
  ASSERT_NE(dialog, nullptr);
  for (int id : {IDC_MEDIA_PLAYER, IDC_AUDIO_MANAGER, IDC_PLAYER_LABEL}) EXPECT_NE(GetDlgItem(dialog, id), nullptr) << id;
  // Without the audio manager: the media player checked and fixed, the other choice hidden.
  EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_MEDIA_PLAYER), BST_CHECKED);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDC_MEDIA_PLAYER)));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, IDC_AUDIO_MANAGER)));

  const auto shell_state = platform::ui::ShellStateOf(dialog);
  ASSERT_TRUE(shell_state.has_value());
  EXPECT_EQ(shell_state->initFlags, SHIDIF_DONEBUTTON | SHIDIF_SIZEDLG);
  EXPECT_TRUE(shell_state->doneButton);
  RECT rect{};
  GetWindowRect(dialog, &rect);
  EXPECT_EQ(rect.right - rect.left, GetSystemMetrics(SM_CXSCREEN));

  const auto bar = platform::ui::MenuBarOf(dialog);
  ASSERT_TRUE(bar.has_value());
  ASSERT_EQ(bar->keys.size(), 1u);
  EXPECT_EQ(bar->keys[0].text, u"About");
  EXPECT_EQ(bar->keys[0].command, static_cast<UINT>(IDM_ABOUT));
  // The list of shown boxes is cleared first, so the single entry expected below can only come
  // from this key press.
  platform::ClearMessageBoxesShown();
  ASSERT_TRUE(platform::ui::PressSoftKey(bar->bar, 0));
  Pump();
  const auto boxes = platform::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"About the music item");
  // rfind from position 0 is a test for a prefix: only the fixed start is spelled out, and the
  // next check compares the whole text with AboutText.
  EXPECT_EQ(boxes[0].text.rfind(u"Tunetile\r\nBuilt ", 0), 0u);
  EXPECT_EQ(boxes[0].text, AboutText());
  EXPECT_EQ(boxes[0].owner, dialog);

  // A memory DC is enough here, as the handler's effect is read from the font left selected in it.
  // The first control must leave the font alone and the label must switch it.
  HDC dc = CreateCompatibleDC(nullptr);
  const HGDIOBJ before = GetCurrentObject(dc, OBJ_FONT);
  SendMessage(dialog, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
              reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDC_MEDIA_PLAYER)));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), before);
  SendMessage(dialog, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
              reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDC_PLAYER_LABEL)));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), reinterpret_cast<HGDIOBJ>(DialogFont()));
  // The dialog font belongs to the module, so it is taken out of the DC before the DC is deleted.
  SelectObject(dc, before);
  DeleteDC(dc);

  // Done stores the checked choice: the media player was checked, so 1 is written.
  SendMessage(dialog, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(GetDword(u"SOFTWARE\\ZYL\\Tunetile", u"MusicPlayer"), 1u);
  DestroyWindow(dialog);
}

}  // namespace
}  // namespace shell::tunetile
