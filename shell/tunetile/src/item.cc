/*
 * Runs a media-player tile on the Today screen: it draws title, position and volume, and turns
 * taps and keys into player commands. InitializeCustomItem creates the single window, InitAll
 * picks one of two player back ends, and Proc routes what follows. State comes back by two paths:
 * registry notifications handled in OnRegModified, or a copied record plus posted messages handled
 * in OnCopyData, OnWmpUpdate and OnWmpStateChanged. Each path stores the new values in members
 * first and then calls the Update methods, which read those members and the player's status.
 * WM_DESTROY undoes the setup through FreeAll while the window handle is still valid.
 */
#include "shell/tunetile/item.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/kernel/debug.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/registry_window/registry_window.h"
#include "platform/shell/shell.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/resources/resources.h"
#include "shell/tunetile/render.h"
#include "shell/tunetile/resource.h"

namespace shell::tunetile {
namespace {

constexpr char16_t kSettingsKey[] = u"SOFTWARE\\ZYL\\Tunetile";
constexpr char16_t kClassName[] = u"TunetileClass";
constexpr UINT WM_ERASEBKGND_ = 0x0014;
constexpr UINT WM_SETFOCUS_ = 0x0007;
constexpr UINT WM_KILLFOCUS_ = 0x0008;
constexpr UINT WM_MOUSEMOVE_ = 0x0200;
constexpr UINT WM_LBUTTONUP_ = 0x0202;
constexpr UINT WM_KEYUP_ = 0x0101;
constexpr LRESULT kWantAllKeys = 4;

std::unique_ptr<TunetileWnd> g_item;  // the process's one item window

// Gives nullopt when the key or value is missing, and also when the value is not a DWORD of
// exactly four bytes, so callers treat a badly typed setting like an absent one.
std::optional<DWORD> ReadMusicPlayer() {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD value = 0, size = sizeof value, type = 0;
  const LONG rc = RegQueryValueEx(key, u"MusicPlayer", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return std::nullopt;
  return value;
}

// A failed write is silent. GetPlayerType still returns its choice in that case and simply works
// it out again on the next call.
void WriteMusicPlayer(DWORD value) {
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, 0, nullptr, &key, nullptr) != ERROR_SUCCESS) return;
  RegSetValueEx(key, u"MusicPlayer", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

// The presence of the file is what counts; its contents are not read. The error_code overload
// keeps exists from throwing, and a lookup error or an unmapped path counts as not disabled.
bool ItemDisabled() {
  const auto host = platform::Device::Current().MapPath(u"\\DisableTUNETILE.ask");
  std::error_code ec;
  return host && std::filesystem::exists(*host, ec);
}

// Stops at the first zero or after max units, so a fixed array that is completely filled and has
// no terminator is not read past its end.
std::u16string Wide(const char16_t* text, std::size_t max) {
  std::size_t n = 0;
  while (n < max && text[n] != 0) ++n;
  return std::u16string(text, n);
}

// The language module and the dialog font, both kept from first use to the module's detach.
struct ModuleResources {
  HMODULE language = nullptr;
  // Remembers the attempt separately from the handle, so a failed load is neither repeated nor
  // logged again on every string lookup. Only releasing the whole struct clears it.
  bool language_tried = false;
  HFONT font = nullptr;
  ~ModuleResources() {
    if (font != nullptr) DeleteObject(font);
    if (language != nullptr) platform::ui::FreeResourceModule(language);
  }
};
std::unique_ptr<ModuleResources> g_resources;

// Created on demand, so a call made after ReleaseModuleResources would build a fresh set that
// needs releasing again.
ModuleResources& Resources() {
  if (g_resources == nullptr) g_resources = std::make_unique<ModuleResources>();
  return *g_resources;
}

std::u16string Widen(const char* text) { return std::u16string(text, text + std::strlen(text)); }

}  // namespace

HMODULE LanguageModule() {
  ModuleResources& r = Resources();
  if (!r.language_tried) {
    r.language_tried = true;
    // Loaded as a data file because just its resources are wanted; none of its code is run.
    r.language = LoadLibraryEx(kLanguageModule, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (r.language == nullptr)
      platform::DebugPrintf("Error! Tunetile: no language module (%u)", static_cast<unsigned>(GetLastError()));
  }
  return r.language;
}

// Returns an empty string when the module or the string is missing. The buffer holds 260 units
// with the terminator, so longer text is cut to 259.
std::u16string ItemString(int id) {
  HMODULE module = LanguageModule();
  if (module == nullptr) return u"";
  char16_t text[260] = {};
  const int n = LoadString(module, static_cast<UINT>(id), text, 260);
  return std::u16string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

LOGFONT DialogFontFor(WORD language) {
  LOGFONT font{};
  // A positive lfHeight is a cell height, so the two listed language ids get cells 16 units high
  // and the others 13.
  font.lfHeight = language == 1028 || language == 2052 ? 16 : 13;
  font.lfWeight = FW_BOLD;
  font.lfCharSet = 255;
  return font;
}

HFONT DialogFont() {
  ModuleResources& r = Resources();
  // The font is made once and shared. If creation fails the handle stays null and the next call
  // tries again.
  if (r.font == nullptr) {
    const LOGFONT wanted = DialogFontFor(GetUserDefaultUILanguage());
    r.font = CreateFontIndirect(&wanted);
  }
  return r.font;
}

std::u16string AboutText() { return u"Tunetile\r\nBuilt " + Widen(__DATE__) + u" " + Widen(__TIME__); }

void ReleaseModuleResources() { g_resources.reset(); }

// Being able to open the key is the whole test; no value under it is read.
bool AudioManagerInstalled() {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSoundhubKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A stored non-zero value is returned as it is. With none stored, or zero, the choice depends on
// AudioManagerInstalled and is written back, so merely asking can change the registry.
// InitCurPlayer applies the same default without storing it.
DWORD GetPlayerType() {
  if (const auto v = ReadMusicPlayer(); v && *v != 0) return *v;
  const DWORD chosen = AudioManagerInstalled() ? 2 : 1;
  WriteMusicPlayer(chosen);
  return chosen;
}

// ---- window -----------------------------------------------------------------------------------

TunetileWnd::TunetileWnd(HINSTANCE instance) : instance_(instance) {}

// DestroyWindow sends WM_DESTROY, whose handler cleans up and sets hwnd_ to null. If the parent
// has already destroyed the window, hwnd_ is null here and nothing is destroyed twice.
TunetileWnd::~TunetileWnd() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

LRESULT TunetileWnd::WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // WM_NCCREATE carries the object pointer that Create passed as the last CreateWindow argument.
  // Storing hwnd_ here matters because more messages reach Proc before CreateWindow returns.
  // Messages that come before the pointer is set go to DefWindowProc.
  if (message == WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lparam);
    SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    reinterpret_cast<TunetileWnd*>(cs->lpCreateParams)->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<TunetileWnd*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProc(hwnd, message, wparam, lparam);
  return self->Proc(message, wparam, lparam);
}

HWND TunetileWnd::Create(HWND parent, const RECT& rect) {
  // A class the process registered already stays as it is.
  WNDCLASS wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = WndProc;
  wc.hInstance = instance_;
  wc.lpszClassName = kClassName;
  RegisterClass(&wc);
  width_ = rect.right - rect.left + 1;
  height_ = kUnselectedHeight;
  if (CreateWindow(kClassName, u"TunetileWnd", WS_CHILD | WS_VISIBLE | WS_TABSTOP, rect.left, rect.top, width_,
                   rect.bottom - rect.top + 1, parent, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kItemControlId)),
                   instance_, this) == nullptr)
    return nullptr;
  // The result is not used, so the window stays up even if a step of the setup failed; each
  // failure is logged.
  InitAll();
  return hwnd_;
}

// The order matters. BuildControl needs this_wnd_, and its calls to UpdateLayout and UpdateTitle
// use text_color_ and dereference player_; MonitorRegs needs player_type_. A failed step does not
// stop the later ones; it only makes the result false.
bool TunetileWnd::InitAll() {
  this_wnd_ = std::make_unique<CWnd>(hwnd_);
  text_color_ = static_cast<COLORREF>(SendMessage(GetParent(hwnd_), TODAYM_GETCOLOR, TODAYCOLOR_TEXT, 0));
  bool ok = true;
  if (!InitCurPlayer()) {
    platform::DebugPrintf("InitCurPlayer failed");
    ok = false;
  }
  if (!BuildControl()) {
    platform::DebugPrintf("BuildControl failed");
    ok = false;
  }
  if (!InitControl()) {
    platform::DebugPrintf("InitControl failed");
    ok = false;
  }
  if (!MonitorRegs()) {
    platform::DebugPrintf("MonitorRegs failed");
    ok = false;
  }
  desktop_ = DesktopWindow();
  return ok;
}

bool TunetileWnd::InitCurPlayer() {
  const DWORD kind = ReadMusicPlayer().value_or(0);
  // 2 picks AcAM and any other non-zero value picks AcWmp, so a stored 5 becomes type 1. Zero or a
  // missing value falls back to what is installed.
  player_type_ = kind == 2 ? 2 : kind != 0 ? 1 : AudioManagerInstalled() ? 2 : 1;
  // The players are shared instances that this window does not own. They outlive it, which is why
  // FreeAll must clear the state left in them.
  player_ = player_type_ == 2 ? static_cast<AcMusicPlayer*>(&AcAM::Instance()) : &AcWmp::Instance();
  player_->SetOwner(hwnd_);
  return true;
}

bool TunetileWnd::BuildControl() {
  if (GetPlatformType() != 1) return false;
  const int orientation = ScreenOrientation();
  // False also means that nothing needed rebuilding. OnSize relies on this: it reports a changed
  // height only when a new layout was really built for a different orientation.
  if (layout() != nullptr && built_orientation_known_ && orientation == built_orientation_) return false;
  if (!builder_.BuildControl(kSkinFolder, orientation == -1 ? kSkinLandscape : kSkinPortrait, this_wnd_.get())) {
    platform::DebugPrintf("Error! TunetileWnd::BuildControl failed.");
    return false;
  }
  if (layout() == nullptr) {
    platform::DebugPrintf("Error! m_pBmpLayout == NULL");
    return false;
  }
  // The orientation is recorded only after a successful build, so a failed one is tried again at
  // the next size change.
  built_orientation_known_ = true;
  built_orientation_ = orientation;
  UpdateLayout();
  UpdateTitle();
  return true;
}

// Sets the look used before any player has answered: idle titles, zero time, and PLAY without
// PAUSE. It must follow BuildControl, because the controls it changes belong to the layout.
bool TunetileWnd::InitControl() {
  if (layout() == nullptr) return false;
  SetText(u"TITLE1", ItemString(IDS_IDLE_TITLE));
  SetText(u"TITLE2", ItemString(IDS_IDLE_TITLE));
  SetText(u"POSITION", u"00:00");
  for (const char16_t* name : {u"PAUSE", u"PREV", u"NEXT", u"VOLUP", u"VOLDOWN", u"VOLUME", u"MUTE"}) Show(name, false);
  for (const char16_t* name : {u"NEXT", u"PREV", u"VOLUP", u"VOLDOWN"}) Enable(name, false);
  return true;
}

bool TunetileWnd::MonitorRegs() {
  if (player_type_ != 2) return true;
  for (DWORD i = 0; i < kSoundhubValues.size(); ++i) {
    HREGNOTIFY notify = nullptr;
    // The loop index is handed over as user data and returns as the lParam of kRegistryChange. The
    // order of kSoundhubValues must therefore match the cases in OnRegModified.
    if (RegistryNotifyWindow(HKEY_LOCAL_MACHINE, kSoundhubInfoKey, kSoundhubValues[i], hwnd_, kRegistryChange, i, nullptr,
                             &notify) != S_OK)
      return false;
    // Handles are stored one by one, so if a later registration fails, UnMonitorRegs can still
    // close the earlier ones.
    watches_.push_back(notify);
  }
  return true;
}

void TunetileWnd::UnMonitorRegs() {
  while (!watches_.empty()) {
    if (RegistryCloseNotification(watches_.back()) != S_OK) break;
    watches_.pop_back();
  }
  watches_.clear();
}

// Called from WM_DESTROY before hwnd_ is cleared, since KillTimer needs the handle. Both shared
// players get their hooked flag reset, so the next item window starts unhooked and
// OnQueryRefreshCache hooks again.
void TunetileWnd::FreeAll() {
  if (player_ != nullptr) player_->UnHook();
  AcWmp::Instance().SetHooked(FALSE);
  AcAM::Instance().SetHooked(FALSE);
  UnMonitorRegs();
  StopTimers();
  this_wnd_.reset();
  back_buffer_.reset();
}

// ---- controls ---------------------------------------------------------------------------------

void TunetileWnd::Show(const char16_t* name, bool visible) {
  if (layout() == nullptr) return;
  if (CBmpBase* c = layout()->Find(name)) {
    if (c->visible() != visible) {
      c->SetVisible(visible);
      // No erase is requested. OnEraseBkgnd queries the player, so asking for an erase here would
      // add a player query to each change of visibility.
      if (hwnd_ != nullptr) InvalidateRect(hwnd_, nullptr, FALSE);
    }
  }
}

void TunetileWnd::Enable(const char16_t* name, bool enabled) {
  if (layout() == nullptr) return;
  if (auto* b = layout()->FindAs<CBmpButton>(name)) b->SetState(enabled ? kNormal : kDisabled);
}

void TunetileWnd::SetText(const char16_t* name, std::u16string_view text) {
  if (layout() == nullptr) return;
  if (auto* s = layout()->FindAs<CBmpStatic>(name)) s->SetText(text);
}

// Only tells the host; selected_ changes later, when the host answers with
// WM_TODAYCUSTOM_RECEIVEDSELECTION.
void TunetileWnd::TookSelection() { PostMessage(GetParent(hwnd_), TODAYM_TOOKSELECTION, reinterpret_cast<WPARAM>(hwnd_), 0); }

// Decides between the idle text and the song details. The order avoids trusting leftover data: an
// unhooked player is idle whatever the last record or status says.
bool TunetileWnd::Idle() const {
  return !player_->IsHooked() || (IsWmp() && wmp_info_.counts_in_list == 0) || player_->GetStatus() == kNoMedia;
}

void TunetileWnd::UpdateLayout() {
  if (layout() == nullptr) return;
  layout()->CheckOrientation(hwnd_);
  const bool hooked = player_->IsHooked();
  const bool empty_list = IsWmp() && wmp_info_.counts_in_list == 0;
  // Unselected, the tile shows TITLE1; selected, it shows either SONGINFO or TITLE2, not both.
  // This test does not look at kNoMedia, so callers run UpdateTitle afterwards, which settles that
  // choice through Idle.
  for (const char16_t* name : {u"PREV", u"NEXT", u"VOLUP", u"VOLDOWN", u"POPUP"}) Show(name, selected_);
  Show(u"VOLUME", selected_ && !mute_);
  Show(u"MUTE", mute_);
  Show(u"TITLE1", !selected_);
  Show(u"SONGINFO", selected_ && hooked && !empty_list);
  Show(u"TITLE2", selected_ && (!hooked || empty_list));
  // Colours are set on each call because a rebuilt layout has new controls that have not received
  // them yet.
  for (const char16_t* name : {u"POSITION", u"TITLE1", u"TITLE2", u"VOLUME"})
    if (auto* s = layout()->FindAs<CBmpStatic>(name)) s->SetColor(text_color_);
  if (auto* s = layout()->FindAs<CBmpSongInfo>(u"SONGINFO")) s->SetColor(text_color_);
}

void TunetileWnd::UpdateTitle() {
  const bool idle = Idle();
  Show(u"SONGINFO", selected_ && !idle);
  Show(u"TITLE2", selected_ && idle);
  if (idle) {
    SetText(u"TITLE1", ItemString(IDS_IDLE_TITLE));
    SetText(u"TITLE2", ItemString(IDS_IDLE_TITLE));
  } else {
    SetText(u"TITLE1", title_);
    if (layout() != nullptr)
      if (auto* s = layout()->FindAs<CBmpSongInfo>(u"SONGINFO")) s->SetInfo(artist_, album_, title_);
  }
}

void TunetileWnd::UpdatePosition() {
  char16_t text[32];
  char narrow[32];
  // The position is in seconds: 125 gives "02:05". Minutes are not limited to two digits, but even
  // the largest 32-bit value gives "71582788:15", which fits both buffers. The characters are
  // ASCII, so widening them one by one is exact.
  std::snprintf(narrow, sizeof narrow, "%02u:%02u", static_cast<unsigned>(position_ / 60), static_cast<unsigned>(position_ % 60));
  std::size_t i = 0;
  for (; narrow[i] != 0; ++i) text[i] = static_cast<char16_t>(narrow[i]);
  text[i] = 0;
  SetText(u"POSITION", text);
}

void TunetileWnd::UpdatePlayPauseButton() {
  if (layout() == nullptr || layout()->Find(u"PLAY") == nullptr || layout()->Find(u"PAUSE") == nullptr) {
    platform::DebugPrintf("Error!! TunetileWnd::UpdatePlayPauseButton");
    return;
  }
  const bool playing = player_->GetStatus() == kPlaying;
  Show(u"PAUSE", playing);
  Show(u"PLAY", !playing);
}

void TunetileWnd::UpdateNextPrevButtons() {
  const bool hooked = player_->IsHooked();
  // forwardable_ and rewindable_ keep their last values when the player goes away, so the hooked
  // test is what greys the buttons then.
  Enable(u"NEXT", forwardable_ && hooked);
  Enable(u"PREV", rewindable_ && hooked);
}

void TunetileWnd::UpdateVolumeButtons() {
  const bool hooked = player_->IsHooked();
  // At 100 VOLUP is disabled and at 0 VOLDOWN is. Ends in UpdateVolume, so callers need not
  // refresh the text themselves.
  Enable(u"VOLUP", volume_ < 100 && hooked);
  Enable(u"VOLDOWN", volume_ >= 1 && hooked);
  UpdateVolume();
}

void TunetileWnd::UpdateVolume() {
  const bool hooked = player_->IsHooked();
  Show(u"MUTE", hooked && mute_);
  // The title makes room for the mute icon once per change. With a 16-wide icon and a right edge
  // at 200, muting moves the edge to 184 and unmuting back to 200. Without mute_applied_, every
  // repeated call while muted would shrink the title further.
  if (layout() != nullptr && mute_ != mute_applied_) {
    auto* title = layout()->FindAs<CBmpStatic>(u"TITLE1");
    CBmpBase* mute = layout()->Find(u"MUTE");
    RECT m{};
    if (title != nullptr && mute != nullptr && mute->GetRect(&m)) {
      RECT r{};
      title->GetRect(&r);
      r.right += mute_ ? -(m.right - m.left) : (m.right - m.left);
      title->SetRect(r);
      title->Invalidate();
    }
    mute_applied_ = mute_;
  }
  if (!hooked || mute_) {
    Show(u"VOLUME", false);
    SetText(u"VOLUME", u"");
  } else {
    Show(u"VOLUME", selected_);
    const std::string text = std::to_string(volume_) + "%";
    SetText(u"VOLUME", std::u16string(text.begin(), text.end()));
  }
}

void TunetileWnd::UpdateScrollTimer() {
  bool run = selected_ && player_->GetStatus() == kPlaying;
  if (run && layout() != nullptr) {
    auto* song = layout()->FindAs<CBmpSongInfo>(u"SONGINFO");
    // Text that fits its box does not need to roll, so no timer is kept for it.
    run = song != nullptr && song->run_width() > song->box_width();
  }
  if (run) {
    // Reset even when the timer is already running, so a new title pauses before it rolls. OnTimer
    // rolls from the seventh tick on, about 2.1 seconds at 300 ms each.
    scroll_ticks_ = 0;
    if (!scroll_timer_) scroll_timer_ = SetTimer(hwnd_, kScrollTimer, 300, nullptr) != 0;
  } else if (scroll_timer_) {
    KillTimer(hwnd_, kScrollTimer);
    scroll_timer_ = false;
  }
}

// Passing true starts the timer only for a playing WMP, and does not stop one already running;
// false stops it. The other player needs no polling here because its position arrives through
// OnRegModified.
void TunetileWnd::UpdatePollTimer(bool run) {
  if (run) {
    if (!poll_timer_ && IsWmp() && player_->GetStatus() == kPlaying) poll_timer_ = SetTimer(hwnd_, kPollTimer, 100, nullptr) != 0;
  } else if (poll_timer_) {
    KillTimer(hwnd_, kPollTimer);
    poll_timer_ = false;
  }
}

void TunetileWnd::StopTimers() {
  UpdatePollTimer(false);
  if (scroll_timer_) {
    KillTimer(hwnd_, kScrollTimer);
    scroll_timer_ = false;
  }
}

void TunetileWnd::ResetToIdle() {
  // Position and status are set before the updates, which read them. Changing the order would
  // redraw the old time and the wrong play button.
  position_ = 0;
  player_->SetStatus(kStopped);
  UpdateTitle();
  UpdatePosition();
  UpdatePlayPauseButton();
  UpdateVolumeButtons();
  UpdateNextPrevButtons();
  StopTimers();
}

void TunetileWnd::ShowNothingToPlay() {
  MessageBox(hwnd_, ItemString(IDS_NO_MUSIC).c_str(), ItemString(IDS_NO_MUSIC_CAPTION).c_str(), MB_ICONEXCLAMATION);
}

// ---- messages ---------------------------------------------------------------------------------

LRESULT TunetileWnd::Proc(UINT message, WPARAM wparam, LPARAM lparam) {
  // Each coordinate is a signed 16-bit half of lparam, so 0xFFFF must become -1 and not 65535. The
  // value means something only for the mouse messages.
  const POINT point{static_cast<short>(lparam & 0xFFFF), static_cast<short>((lparam >> 16) & 0xFFFF)};
  switch (message) {
    case WM_PAINT: return OnPaint();
    case WM_KEYDOWN:
    case WM_KEYUP_:
      if (layout() != nullptr) layout()->KeyPress();
      return 0;
    case WM_LBUTTONUP_: return OnLButtonUp(point);
    case WM_LBUTTONDOWN: return OnLButtonDown(point);
    case WM_MOUSEMOVE_:
      if (layout() != nullptr) layout()->HitMove(point);
      return 0;
    case WM_SETFOCUS_:
    case WM_KILLFOCUS_: break;
    // Asks the dialog manager to pass all keys to this window instead of using them for its own
    // navigation.
    case WM_GETDLGCODE: return DefWindowProc(hwnd_, message, wparam, lparam) | kWantAllKeys;
    case WM_SIZE: return OnSize();
    case WM_COPYDATA: return OnCopyData(reinterpret_cast<HWND>(wparam), reinterpret_cast<const COPYDATASTRUCT*>(lparam));
    case WM_DESTROY: {
      // FreeAll needs hwnd_, so the handle is cleared last. Clearing it also keeps the destructor
      // from destroying the window again.
      FreeAll();
      const LRESULT r = DefWindowProc(hwnd_, message, wparam, lparam);
      hwnd_ = nullptr;
      return r;
    }
    case WM_ERASEBKGND_: return OnEraseBkgnd();
    case WM_TIMER: return OnTimer(wparam);
    case kRegistryChange: return OnRegModified(static_cast<DWORD>(wparam), static_cast<DWORD>(lparam));
    case WM_TODAYCUSTOM_CLEARCACHE: return 1;
    case WM_TODAYCUSTOM_QUERYREFRESHCACHE: return OnQueryRefreshCache(reinterpret_cast<TODAYLISTITEM*>(wparam));
    case WM_TODAYCUSTOM_RECEIVEDSELECTION: return OnTodayReceivedSelection();
    case WM_TODAYCUSTOM_LOSTSELECTION: return OnTodayLostSelection();
    case WM_TODAYCUSTOM_USERNAVIGATION: return OnUserNavigation(wparam);
    case WM_TODAYCUSTOM_ACTION: return OnTodayAction();
    case kWmpUpdate: return OnWmpUpdate();
    case kWmpPosition:
      position_ = static_cast<DWORD>(lparam);
      UpdatePosition();
      // Past two seconds PREV is enabled even if rewindable_ is false, matching Rewind, which
      // forwards the request in either case.
      if (position_ > 2) Enable(u"PREV", true);
      return 0;
    case kWmpState: return OnWmpStateChanged(lparam);
    case kWmpVolume:
      // A volume report ends the muted state, and this must come before UpdateVolumeButtons, which
      // also redraws the mute icon.
      mute_ = false;
      // Clamped while still signed: -5 becomes 0 and 150 becomes 100. Converting first would turn
      // -5 into a huge number and then into 100.
      volume_ = static_cast<DWORD>(std::clamp<LPARAM>(lparam, 0, 100));
      UpdateVolumeButtons();
      return 0;
    case kWmpMute:
      mute_ = lparam != 0;
      UpdateVolume();
      return 0;
    default: break;
  }
  return DefWindowProc(hwnd_, message, wparam, lparam);
}

LRESULT TunetileWnd::OnPaint() {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd_, &ps);
  if (dc == nullptr) return 0;
  if (!back_buffer_) {
    // The longer screen side is used as the width, so one buffer serves both orientations. It is
    // kept between paints until FreeAll.
    const int side = std::max(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    back_buffer_.reset(CreateSection24(side, kSelectedHeight));
    if (!back_buffer_) platform::DebugPrintf("Tunetile: no back buffer");
  }
  if (back_buffer_) {
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, back_buffer_.get());
    TODAYDRAWWATERMARKINFO info{};
    info.hdc = mem;
    GetClientRect(hwnd_, &info.rc);
    info.hwnd = hwnd_;
    // Layers are drawn from back to front: the host's watermark, then the tile background if
    // selected, then the controls. Only the finished picture is copied to the screen, which avoids
    // flicker.
    SendMessage(GetParent(hwnd_), TODAYM_DRAWWATERMARK, 0, reinterpret_cast<LPARAM>(&info));
    if (selected_ && layout() != nullptr)
      if (auto* bg = layout()->FindAs<CBmpBackground>(u"BACKGROUND"); bg != nullptr && bg->image() != nullptr)
        DrawMasked(mem, 0, 0, bg->image(), bg->mask());
    RECT paint = ps.rcPaint;
    // An empty update rectangle is taken to mean the whole client area.
    if (paint.right <= paint.left || paint.bottom <= paint.top) GetClientRect(hwnd_, &paint);
    if (layout() != nullptr) layout()->DrawAll(mem, paint);
    BitBlt(dc, paint.left, paint.top, paint.right - paint.left, paint.bottom - paint.top, mem, paint.left, paint.top, SRCCOPY);
    // The bitmap is taken out of the DC before the DC is deleted, since it is reused by the next
    // paint.
    SelectObject(mem, old);
    DeleteDC(mem);
  }
  EndPaint(hwnd_, &ps);
  return 0;
}

LRESULT TunetileWnd::OnLButtonDown(POINT p) {
  if (layout() != nullptr) pressed_ = layout()->HitDown(p);
  return 0;
}

LRESULT TunetileWnd::OnLButtonUp(POINT p) {
  // A click needs both halves: a press that hit a control and a release that HitUp accepts.
  CBmpBase* clicked = layout() != nullptr && pressed_ != nullptr ? layout()->HitUp(p) : nullptr;
  if (clicked != nullptr) {
    const std::u16string& name = clicked->name();
    if (name == u"PLAY" || name == u"PAUSE") {
      // Starting playback from an unselected tile also selects it, while pausing leaves the
      // selection alone.
      if (!selected_ && player_->GetStatus() != kPlaying) TookSelection();
      if (!EnsurePlayerReady()) player_->PlayPause();
    } else if (name == u"PREV") {
      Rewind();
    } else if (name == u"NEXT") {
      Forward();
    } else if (name == u"VOLUP") {
      player_->VolumeUp();
    } else if (name == u"VOLDOWN") {
      player_->VolumeDown();
    } else if (name == u"POPUP") {
      if (!EnsurePlayerReady()) player_->Launch();
    } else if (name == u"MUTE") {
      player_->ToggleMute();
    }
  } else if (pressed_ == nullptr) {
    RECT client{};
    GetClientRect(hwnd_, &client);
    if (p.x >= client.left && p.x < client.right && p.y >= client.top && p.y < client.bottom) {
      if (!EnsurePlayerReady()) {
        if (selected_) {
          player_->Launch();
        } else {
          TookSelection();
        }
      }
    }
  }
  pressed_ = nullptr;
  return 0;
}

// Returns true when the tap was spent on getting the player going, in which case callers must skip
// their normal action. That covers an unhooked player, a ready non-WMP player, and a WMP with no
// media or an empty list.
bool TunetileWnd::EnsurePlayerReady() {
  if (!player_->IsHooked()) {
    player_->Launch();
    // A start that fails right after launch is remembered; OnRegModified tries again when the
    // player reports status 2.
    if (!IsWmp() && !player_->StartPlay()) pending_start_ = true;
    return true;
  }
  if (!IsWmp() && player_->GetStatus() == kReady) {
    pending_start_ = true;
    player_->StartPlay();
    return true;
  }
  if (IsWmp() && (player_->GetStatus() == kNoMedia || wmp_info_.counts_in_list == 0)) {
    player_->StartPlay();
    return true;
  }
  return false;
}

void TunetileWnd::Rewind() {
  if (rewindable_) {
    // Until playing is seen again, OnWmpStateChanged ignores states 4 and 5, so a stop or pause
    // during a track change does not show up as one. Forward does the same.
    playing_seen_ = false;
  } else if (position_ > 2) {
    // PREV was enabled only by the elapsed time, so it is greyed until a position above 2 is
    // reported again.
    Enable(u"PREV", false);
  }
  if (rewindable_ || position_ > 2) player_->Rewind();
}

void TunetileWnd::Forward() {
  if (!forwardable_) return;
  playing_seen_ = false;
  player_->Forward();
}

LRESULT TunetileWnd::OnTodayAction() {
  if (!EnsurePlayerReady()) player_->PlayPause();
  return 0;
}

LRESULT TunetileWnd::OnUserNavigation(WPARAM key) {
  // 1 tells the host that the key was used, even if Rewind or Forward had nothing to do; 0 leaves
  // other keys, such as up and down, to the host.
  if (key == VK_LEFT) {
    Rewind();
    return 1;
  }
  if (key == VK_RIGHT) {
    Forward();
    return 1;
  }
  return 0;
}

LRESULT TunetileWnd::OnSize() {
  // Without a layout this builds nothing, so sizes sent while the window is being created leave
  // the first build to InitAll.
  if (layout() != nullptr && BuildControl()) height_changed_ = true;
  UpdateScrollTimer();
  return 0;
}

LRESULT TunetileWnd::OnTodayReceivedSelection() {
  selected_ = true;
  height_ = kSelectedHeight;
  // The window does not resize itself. The flag makes the next OnQueryRefreshCache hand height_ to
  // the host.
  height_changed_ = true;
  if (IsWmp()) AcWmp::Instance().GetWmpInfo();
  UpdateLayout();
  UpdateTitle();
  UpdateScrollTimer();
  return 1;
}

LRESULT TunetileWnd::OnTodayLostSelection() {
  height_ = kUnselectedHeight;
  height_changed_ = true;
  selected_ = false;
  UpdateLayout();
  UpdateTitle();
  // Only scrolling ends here, since SONGINFO is now hidden. Polling goes on, because the
  // unselected tile still shows playback state.
  if (scroll_timer_) {
    KillTimer(hwnd_, kScrollTimer);
    scroll_timer_ = false;
  }
  return 0;
}

LRESULT TunetileWnd::OnQueryRefreshCache(TODAYLISTITEM* item) {
  // The host sends this query repeatedly, so a player that starts later is picked up here.
  if (!player_->IsHooked()) {
    const BOOL hooked = player_->Hook();
    // Registry notifications report only changes, so the current values must be read once right
    // after hooking, or the tile would stay blank until each one changed.
    if (!IsWmp() && hooked) {
      const DWORD status = player_->GetStatus();
      if (status == kPlaying || status == kPaused) player_->GetPosition(&position_);
      volume_ = std::min<DWORD>(player_->GetVolume(), 100);
      mute_ = player_->GetMute();
      forwardable_ = player_->GetForward();
      rewindable_ = player_->GetRewind();
      char16_t text[260];
      title_ = player_->GetTitle(text, 260) ? text : u"";
      album_ = player_->GetAlbum(text, 260) ? text : u"";
      artist_ = player_->GetArtist(text, 260) ? text : u"";
      UpdateTitle();
      UpdatePosition();
      UpdateVolumeButtons();
      UpdatePlayPauseButton();
      UpdateNextPrevButtons();
    }
  }
  if (player_->IsHooked() && !selected_ && IsWmp()) player_->GetMute();
  // Polling starts only while the host's desktop window is in front.
  UpdatePollTimer(GetForegroundWindow() == desktop_);
  // Returning 1 makes the host lay out the item again, so it is done once per change. With a null
  // item the flag stays set for the next query.
  if (height_changed_ && item != nullptr) {
    item->cyp = static_cast<DWORD>(height_);
    height_changed_ = false;
    return 1;
  }
  return 0;
}

// The erase request doubles as a moment to query the player. Returning 1 claims the background as
// done, since OnPaint covers it from the back buffer.
LRESULT TunetileWnd::OnEraseBkgnd() {
  if (IsWmp()) {
    if (!player_->Refresh()) ResetToIdle();
  } else if (player_->IsHooked()) {
    player_->GetPosition(&position_);
    UpdatePosition();
  }
  return 1;
}

LRESULT TunetileWnd::OnTimer(UINT_PTR id) {
  if (id == kScrollTimer) {
    if (++scroll_ticks_ >= 7 && layout() != nullptr)
      if (auto* song = layout()->FindAs<CBmpSongInfo>(u"SONGINFO")) song->Roll();
  } else if (id == kPollTimer) {
    player_->Refresh();
    if (!selected_) player_->GetMute();
  }
  return 0;
}

// index is the place of the value in kSoundhubValues and value is its new number. For the texts,
// cases 2 to 4, the number is ignored and the string is read from the player.
LRESULT TunetileWnd::OnRegModified(DWORD value, DWORD index) {
  if (IsWmp()) return 0;
  char16_t text[260];
  switch (index) {
    case 0:
      switch (value) {
        case 2:
          player_->SetStatus(kReady);
          if (pending_start_) player_->StartPlay();
          return 1;
        case 3:
          player_->SetStatus(kNoMedia);
          pending_start_ = false;
          UpdateTitle();
          UpdatePosition();
          // The message box runs its own message loop, so status, title and position are updated
          // before it opens.
          ShowNothingToPlay();
          return 1;
        case 4:
          player_->SetStatus(kPlaying);
          UpdatePollTimer(true);
          UpdateScrollTimer();
          UpdateTitle();
          UpdatePosition();
          UpdatePlayPauseButton();
          return 1;
        case 5:
          if (pending_start_) {
            pending_start_ = false;
            player_->StartPlay();
          }
          player_->SetStatus(kPaused);
          StopTimers();
          UpdatePlayPauseButton();
          return 1;
        case 6:
          player_->SetStatus(kStopped);
          position_ = 0;
          UpdatePosition();
          UpdatePlayPauseButton();
          StopTimers();
          return 1;
        case 7:
          player_->SetStatus(kNoMedia);
          // Cleared before the updates, which then show the idle title and grey the buttons. The
          // next OnQueryRefreshCache tries to hook again.
          player_->SetHooked(FALSE);
          position_ = 0;
          UpdateTitle();
          UpdatePosition();
          UpdateNextPrevButtons();
          UpdateVolumeButtons();
          UpdatePlayPauseButton();
          StopTimers();
          return 1;
        default: return 0;
      }
    case 1:
      position_ = value;
      if (position_ > 2) Enable(u"PREV", true);
      UpdatePosition();
      return 0;
    case 2: album_ = player_->GetAlbum(text, 260) ? text : u""; break;
    case 3: artist_ = player_->GetArtist(text, 260) ? text : u""; break;
    case 4: title_ = player_->GetTitle(text, 260) ? text : u""; break;
    case 5:
      // Bit 0 means forward and bit 1 means back: 3 enables both, 2 only PREV.
      forwardable_ = (value & 1) != 0;
      rewindable_ = (value & 2) != 0;
      UpdateNextPrevButtons();
      return 0;
    case 6:
      volume_ = std::min<DWORD>(value, 100);
      UpdateVolumeButtons();
      return 0;
    case 7:
      mute_ = (value & 1) != 0;
      UpdateVolume();
      return 0;
    default: return 0;
  }
  // Shared by the three text cases; a new text may have a different width, so the need to scroll
  // is checked again.
  UpdateTitle();
  UpdateScrollTimer();
  return 0;
}

LRESULT TunetileWnd::OnCopyData(HWND sender, const COPYDATASTRUCT* data) {
  // Only the plug-in window this item talks to may hand it a record, and only of the record's size.
  HWND plugin = AcWmp::PluginWindow();
  if (!IsWmp() || data == nullptr || plugin == nullptr || sender != plugin || data->lpData == nullptr) return 0;
  const auto info = ParseWmpInfo({static_cast<const std::uint8_t*>(data->lpData), data->cbData});
  if (!info) return 0;
  player_->SetHooked(TRUE);
  // Copied because the sender's buffer is valid only during this message. The work is posted, so
  // the sender is not kept waiting; if two records arrive quickly, both updates use the later one.
  wmp_info_ = *info;
  // Past two seconds, previous does not turn rewindable_ on: with rewindable_ false, position 10
  // and previous 1, it stays false, and Rewind takes its elapsed-time branch.
  if (!rewindable_ && wmp_info_.position > 2) wmp_info_.previous = 0;
  PostMessage(hwnd_, kWmpUpdate, 0, 0);
  return 1;
}

void TunetileWnd::RetrieveWmpInfo() {
  title_ = Wide(wmp_info_.title, 260);
  // An untitled track is shown by file name: "\Music\a.mp3" gives "a.mp3", and a path without a
  // backslash is used whole.
  if (title_.empty()) {
    const std::u16string path = Wide(wmp_info_.path, 260);
    const auto slash = path.rfind(u'\\');
    title_ = slash == std::u16string::npos ? path : path.substr(slash + 1);
  }
  album_ = Wide(wmp_info_.album, 260);
  artist_ = Wide(wmp_info_.artist, 260);
  UpdateTitle();
  position_ = wmp_info_.position;
  UpdatePosition();
  forwardable_ = wmp_info_.next != 0;
  rewindable_ = wmp_info_.previous != 0;
  UpdateNextPrevButtons();
  volume_ = std::min<DWORD>(wmp_info_.volume, 100);
  mute_ = wmp_info_.mute != 0;
  UpdateVolume();
}

// Handles the record stored by OnCopyData. In each case that changes the status, that happens
// before RetrieveWmpInfo, because its UpdateTitle call asks Idle, which reads the status.
LRESULT TunetileWnd::OnWmpUpdate() {
  switch (wmp_info_.state) {
    case 0:
      player_->SetStatus(kStopped);
      StopTimers();
      break;
    case 4:
      // A stop must not overwrite kNoMedia, which EnsurePlayerReady and Idle depend on.
      if (player_->GetStatus() == kNoMedia) break;
      player_->SetStatus(kStopped);
      RetrieveWmpInfo();
      StopTimers();
      UpdatePlayPauseButton();
      break;
    case 5:
      media_opened_ = true;
      player_->SetStatus(kPaused);
      RetrieveWmpInfo();
      StopTimers();
      UpdatePlayPauseButton();
      break;
    case 6:
      playing_seen_ = true;
      media_opened_ = true;
      player_->SetStatus(kPlaying);
      RetrieveWmpInfo();
      UpdatePollTimer(GetForegroundWindow() == desktop_);
      UpdateScrollTimer();
      UpdatePlayPauseButton();
      break;
    case 7:
      RetrieveWmpInfo();
      UpdateScrollTimer();
      break;
    case 9:
      playing_seen_ = false;
      media_opened_ = true;
      player_->SetStatus(kReady);
      RetrieveWmpInfo();
      break;
    default: break;
  }
  UpdateVolumeButtons();
  // Requests an erase, unlike Show, so OnEraseBkgnd also runs and refreshes the player.
  InvalidateRect(hwnd_, nullptr, TRUE);
  return 0;
}

// These numbers come with the kWmpState message and are not the record's states: 2 here means the
// player is gone, while OnWmpUpdate has no such case.
LRESULT TunetileWnd::OnWmpStateChanged(LPARAM state) {
  if (!IsWmp()) return 0;
  switch (state) {
    case 1:
      player_->SetHooked(TRUE);
      AcWmp::Instance().GetWmpInfo();
      break;
    case 7: AcWmp::Instance().GetWmpInfo(); break;
    case 2:
      player_->SetHooked(FALSE);
      position_ = 0;
      player_->SetStatus(kStopped);
      UpdateTitle();
      UpdatePosition();
      UpdatePlayPauseButton();
      UpdateVolumeButtons();
      UpdateNextPrevButtons();
      StopTimers();
      break;
    case 3:
      player_->SetStatus(kNoMedia);
      UpdateTitle();
      if (desktop_ != nullptr) SetForegroundWindow(desktop_);
      // Blocks until the user closes the box, so the player is launched only afterwards.
      ShowNothingToPlay();
      player_->Launch();
      break;
    case 4:
      // A stop counts only after media was opened and playing was seen, which filters out the
      // stops that belong to a track change.
      if (playing_seen_ && media_opened_ && player_->GetStatus() != kNoMedia) {
        player_->SetStatus(kStopped);
        position_ = 0;
        UpdatePosition();
        UpdatePlayPauseButton();
        StopTimers();
      }
      break;
    case 5:
      if (playing_seen_ && media_opened_) {
        player_->SetStatus(kPaused);
        StopTimers();
        UpdatePlayPauseButton();
      }
      break;
    case 6:
      if (media_opened_) {
        playing_seen_ = true;
        player_->SetStatus(kPlaying);
        UpdatePollTimer(GetForegroundWindow() == desktop_);
        UpdateScrollTimer();
        UpdatePlayPauseButton();
      }
      break;
    default: break;
  }
  return 0;
}

// ---- entry points -----------------------------------------------------------------------------

TunetileWnd* CurrentItem() { return g_item.get(); }

void ReleaseItem() { g_item.reset(); }

HWND InitializeCustomItem(TODAYLISTITEM*, HWND parent) {
  // The old window is destroyed before the disabled check, so disabling the tile also removes one
  // that already exists.
  g_item.reset();
  if (ItemDisabled()) return nullptr;
  g_item = std::make_unique<TunetileWnd>(nullptr);
  const RECT rect{0, 0, GetSystemMetrics(SM_CXSCREEN), kUnselectedHeight};
  HWND hwnd = g_item->Create(parent, rect);
  if (hwnd == nullptr) {
    g_item.reset();
    return nullptr;
  }
  ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

INT_PTR CustomItemOptionsDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      SHINITDLGINFO init{SHIDIM_FLAGS, dialog, SHIDIF_DONEBUTTON | SHIDIF_SIZEDLG};
      SHInitDialog(&init);
      SHMENUBARINFO bar{};
      bar.cbSize = sizeof bar;
      bar.hwndParent = dialog;
      bar.nToolBarId = IDR_OPTIONS_MENUBAR;
      bar.hInstRes = LanguageModule();
      if (bar.hInstRes == nullptr || !SHCreateMenuBar(&bar))
        platform::DebugPrintf("Error! Tunetile: options menu bar %d not made", IDR_OPTIONS_MENUBAR);
      // With no audio manager there is nothing to choose: the first option is checked and greyed,
      // and the other is hidden.
      if (AudioManagerInstalled()) {
        CheckRadioButton(dialog, IDC_MEDIA_PLAYER, IDC_AUDIO_MANAGER,
                         GetPlayerType() == 2 ? IDC_AUDIO_MANAGER : IDC_MEDIA_PLAYER);
      } else {
        CheckRadioButton(dialog, IDC_MEDIA_PLAYER, IDC_AUDIO_MANAGER, IDC_MEDIA_PLAYER);
        ShowWindow(GetDlgItem(dialog, IDC_AUDIO_MANAGER), SW_HIDE);
        EnableWindow(GetDlgItem(dialog, IDC_MEDIA_PLAYER), FALSE);
      }
      return TRUE;
    }
    case WM_COMMAND:
      if ((wparam & 0xFFFF) == IDOK) {
        // Only the setting is stored. A running tile keeps the player it took in InitCurPlayer
        // until its window is created again.
        if (IsDlgButtonChecked(dialog, IDC_MEDIA_PLAYER) == BST_CHECKED) {
          WriteMusicPlayer(1);
        } else if (IsDlgButtonChecked(dialog, IDC_AUDIO_MANAGER) == BST_CHECKED) {
          WriteMusicPlayer(2);
        }
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      if ((wparam & 0xFFFF) == IDM_ABOUT) {
        MessageBox(dialog, AboutText().c_str(), ItemString(IDS_ABOUT_TITLE).c_str(), MB_OK);
        return TRUE;
      }
      return FALSE;
    case WM_CTLCOLORSTATIC:
      if (GetDlgCtrlID(reinterpret_cast<HWND>(lparam)) == IDC_PLAYER_LABEL)
        SelectObject(reinterpret_cast<HDC>(wparam), DialogFont());
      // The font is selected into the DC, but FALSE is still returned so that the default colours
      // and brush apply.
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace shell::tunetile
