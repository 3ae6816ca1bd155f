// The music Today item: the item window `TunetileWnd` (skin, display logic, taps, keys, timers,
// the two back-ends' notifications), its entry points (ordinals 240 and 241) and the choice of
// player.
//
// Settings: HKLM\SOFTWARE\ZYL\Tunetile "MusicPlayer" (1 media player, 2 audio manager, 0 or
// missing: the audio manager when HKLM\SOFTWARE\ZYL\Soundhub exists). A file \DisableTUNETILE.ask
// switches the item off.
//
// Threading: the Today screen's window thread.
#pragma once

#include <memory>
#include <string>

#include "platform/kernel/types.h"
#include "platform/registry/registry.h"
#include "platform/today/today.h"
#include "platform/ui/gdi/draw.h"
#include "platform/window/window.h"
#include "shell/tunetile/players.h"
#include "shell/tunetile/skin.h"

namespace shell::tunetile {

inline constexpr UINT_PTR kScrollTimer = 1979;
inline constexpr UINT_PTR kPollTimer = 1980;
inline constexpr UINT kRegistryChange = 0x464;
inline constexpr int kUnselectedHeight = 20;
inline constexpr int kSelectedHeight = 41;
inline constexpr int kItemControlId = 1234;
inline constexpr char16_t kSkinFolder[] = u"\\Windows\\";
inline constexpr char16_t kSkinPortrait[] = u"tunetile_skin_p.xml";
inline constexpr char16_t kSkinLandscape[] = u"tunetile_skin_l.xml";

// The item's language resource module (\Windows\TunetileRes.dll, opened as data on first use),
// or null when it is missing.
inline constexpr char16_t kLanguageModule[] = u"TunetileRes.dll";
HMODULE LanguageModule();
// The item's texts: the language module's strings 104 to 107 (empty without the module).
std::u16string ItemString(int id);
// The options dialog's font for text 1003 in user-interface language `language`: bold, 16 high
// for Traditional and Simplified Chinese (1028, 2052), else 13; character set 255.
LOGFONT DialogFontFor(WORD language);
// The module's one dialog font, made on first use for the current user-interface language.
HFONT DialogFont();
// The About box's text: the module's name and build stamp.
std::u16string AboutText();

// `MusicPlayer` as the module decides it at load: a non-zero value unchanged, else 2 (stored)
// with the audio manager installed, 1 (stored) without.
DWORD GetPlayerType();
bool AudioManagerInstalled();

class TunetileWnd {
 public:
  TunetileWnd(HINSTANCE instance);
  ~TunetileWnd();
  TunetileWnd(const TunetileWnd&) = delete;
  TunetileWnd& operator=(const TunetileWnd&) = delete;

  // Registers `TunetileClass`, makes the child window over `rect` (right and bottom inclusive)
  // and initialises it; null when the window cannot be made.
  HWND Create(HWND parent, const RECT& rect);
  HWND hwnd() const { return hwnd_; }
  LRESULT Proc(UINT message, WPARAM wparam, LPARAM lparam);

  // What tests and the screen read.
  int height() const { return height_; }
  bool selected() const { return selected_; }
  DWORD position() const { return position_; }
  DWORD volume() const { return volume_; }
  int player_type() const { return player_type_; }
  AcMusicPlayer* player() const { return player_; }
  CBmpLayout* layout() const { return builder_.layout(); }
  bool scroll_timer() const { return scroll_timer_; }
  bool poll_timer() const { return poll_timer_; }
  const std::u16string& title() const { return title_; }

 private:
  static LRESULT WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  bool InitAll();
  bool InitCurPlayer();
  bool BuildControl();
  bool InitControl();
  bool MonitorRegs();
  void UnMonitorRegs();
  void FreeAll();

  LRESULT OnPaint();
  LRESULT OnLButtonDown(POINT p);
  LRESULT OnLButtonUp(POINT p);
  LRESULT OnSize();
  LRESULT OnCopyData(HWND sender, const COPYDATASTRUCT* data);
  LRESULT OnEraseBkgnd();
  LRESULT OnTimer(UINT_PTR id);
  LRESULT OnRegModified(DWORD value, DWORD index);
  LRESULT OnQueryRefreshCache(TODAYLISTITEM* item);
  LRESULT OnTodayReceivedSelection();
  LRESULT OnTodayLostSelection();
  LRESULT OnUserNavigation(WPARAM key);
  LRESULT OnTodayAction();
  LRESULT OnWmpUpdate();
  LRESULT OnWmpStateChanged(LPARAM state);

  bool EnsurePlayerReady();
  void Rewind();
  void Forward();
  void RetrieveWmpInfo();
  void UpdateLayout();
  void UpdateTitle();
  void UpdatePosition();
  void UpdatePlayPauseButton();
  void UpdateNextPrevButtons();
  void UpdateVolumeButtons();
  void UpdateVolume();
  void UpdateScrollTimer();
  void UpdatePollTimer(bool run);
  void StopTimers();
  void ResetToIdle();
  void ShowNothingToPlay();
  bool Idle() const;
  bool IsWmp() const { return player_type_ == 1; }

  void Show(const char16_t* name, bool visible);
  void Enable(const char16_t* name, bool enabled);
  void SetText(const char16_t* name, std::u16string_view text);
  void TookSelection();

  HWND hwnd_ = nullptr;
  HINSTANCE instance_;
  int width_ = 0;
  int height_ = kUnselectedHeight;
  CBmpControlBuilder builder_;
  int player_type_ = 1;
  bool height_changed_ = true;
  bool selected_ = false;
  Bitmap back_buffer_;
  WmpInfo wmp_info_{};
  DWORD position_ = 0;
  bool scroll_timer_ = false, poll_timer_ = false;
  int scroll_ticks_ = 0;
  DWORD volume_ = 0;
  std::u16string title_, album_, artist_;
  bool playing_seen_ = false, media_opened_ = false, pending_start_ = false;
  bool forwardable_ = false, rewindable_ = false;
  COLORREF text_color_ = 0;
  std::unique_ptr<CWnd> this_wnd_;
  AcMusicPlayer* player_ = nullptr;
  CBmpBase* pressed_ = nullptr;
  bool mute_ = false;
  bool mute_applied_ = false;
  HWND desktop_ = nullptr;
  std::vector<HREGNOTIFY> watches_;
  bool built_orientation_known_ = false;
  int built_orientation_ = 1;
};

// Ordinal 240: the item window for the Today screen, or null when switched off.
HWND InitializeCustomItem(TODAYLISTITEM* item, HWND parent);
// Ordinal 241: the options dialog (radio 1001 media player, 1002 audio manager, text 1003): a
// full-screen shell dialog with Done, menu bar 40001 from the language module, About on 40002.
INT_PTR CustomItemOptionsDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
// The item window of the process, for tests; null when there is none.
TunetileWnd* CurrentItem();
// Destroys the item window and forgets it (the module's detach).
void ReleaseItem();
// Deletes the dialog font and closes the language module (the module's detach).
void ReleaseModuleResources();

}  // namespace shell::tunetile
