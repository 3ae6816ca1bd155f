// The voicemail program's windows: MsgLstDlg, the main window with the list of the Inbox's
// voicemail messages (newest first, kept in step with the store by MessageHandle), and PlayBar,
// the strip below it that turns the user's play, pause and stop into requests to the list and the
// engine's progress into its state.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/voicemail/framework/list_view.h"
#include "messaging/voicemail/framework/window.h"
#include "messaging/voicemail/program/compose.h"
#include "messaging/voicemail/program/controls.h"
#include "messaging/voicemail/program/player.h"
#include "messaging/voicemail/store/message.h"
#include "messaging/voicemail/store/message_handle.h"

namespace messaging::voicemail {

// Messages between the two windows.
inline constexpr UINT kVmmPlay = 1977;
inline constexpr UINT kVmmPause = 1978;
inline constexpr UINT kVmmStop = 1979;
inline constexpr UINT kVmmUpdateMenu = 1980;
inline constexpr UINT kVmmPlayStarted = 1981;
inline constexpr UINT kVmmReset = 1982;
inline constexpr UINT kVmmSpeakerOn = 1983;
inline constexpr UINT kVmmSpeakerOff = 1984;
// The store's events, queued by the store thread, taken on the window's thread.
inline constexpr UINT kVmmStoreEvents = 1985;
// From the list's subclass: paint below the rows; a tap on the list.
inline constexpr UINT kVmmPaintList = 1986;
inline constexpr UINT kVmmListTapped = 1987;
inline constexpr UINT kEngineProgress = 0x4CB;

// Commands.
inline constexpr int kCmdPlay = 40500;
inline constexpr int kCmdPause = 40501;
inline constexpr int kCmdStop = 40502;
inline constexpr int kCmdSpeakerOff = 41159;
inline constexpr int kCmdSpeakerOn = 41160;
inline constexpr int kCmdDelete = 41144;
inline constexpr int kListId = 41158;
inline constexpr int kMenuBarId = 41157;
inline constexpr UINT kDeleteQuestion = 41152;
inline constexpr int kCmdCallBack = 41145;
inline constexpr int kCmdReplyMms = 41146;
inline constexpr int kCmdReplySms = 41147;
inline constexpr int kCmdReplyVoicemail = 41148;
inline constexpr int kCmdForward = 41149;
inline constexpr int kToolbarId = 1489;
inline constexpr UINT kToolbarBitmap = 421;

inline constexpr char16_t kMainClass[] = u"PLAY_SOUND_IN_VOICEMAIL";
inline constexpr char16_t kPlayBarClass[] = u"VOICEMAILPLAYBAR_CLASS";

class PlayBar : public WndBase {
 public:
  ~PlayBar() override;
  bool Create(HWND parent, int height);
  void set_duration(int ms) { duration_ = ms; }
  int duration() const { return duration_; }
  bool playing() const { return playing_; }
  bool speaker() const { return speaker_; }
  int position() const { return progress_ != nullptr ? progress_->position() : 0; }
  int total() const { return progress_ != nullptr ? progress_->total() : 0; }
  bool tooltip_shown() const { return tooltip_shown_; }
  // The tooltip text last handed to the toolbar for button `index` (0 or 1).
  const std::u16string& tooltip(int index) const { return tooltips_[index & 1]; }
  ToolbarCtl* toolbar() const { return toolbar_.get(); }
  ProgressBarCtl* progress_bar() const { return progress_; }
  // The buttons' images and commands for a list with rows (on) or without.
  void Enable(bool on);
  // Moves the bar to `rect` and builds its controls again for the new size, keeping the progress.
  void Reposition(const RECT& rect) override;

  const MessageMap* GetMessageMap() const override { return &kMap; }

 private:
  LRESULT OnPlay(WPARAM, LPARAM);
  LRESULT OnPause(WPARAM, LPARAM);
  LRESULT OnStop(WPARAM, LPARAM);
  LRESULT OnSpeakerOff(WPARAM, LPARAM);
  LRESULT OnSpeakerOn(WPARAM, LPARAM);
  LRESULT OnPlayStarted(WPARAM, LPARAM);
  LRESULT OnReset(WPARAM, LPARAM);
  LRESULT OnProgress(WPARAM wParam, LPARAM lParam);
  LRESULT OnNotify(WPARAM wParam, LPARAM lParam);
  void StopHandling();
  void SetProgress(int position, int total);
  void BuildControls();
  void RefreshTooltips();

  bool playing_ = false;
  bool speaker_ = true;
  int duration_ = 0;
  std::unique_ptr<ToolbarCtl> toolbar_;
  ProgressBarCtl* progress_ = nullptr;  // owned by the toolbar
  std::u16string tooltips_[2];
  const char16_t* tooltip_texts_[2] = {nullptr, nullptr};
  bool tooltip_shown_ = false;

  static const MessageMapEntry kEntries[];
  static const MessageMap kMap;
};

class MsgLstDlg : public WndBase {
 public:
  MsgLstDlg() = default;
  ~MsgLstDlg() override;

  bool CreateHook() override;
  const MessageMap* GetMessageMap() const override { return &kMap; }

  int rows() const { return static_cast<int>(rows_.size()); }
  VoicemailPlayer* player() const { return player_.get(); }
  PlayBar* play_bar() const { return play_bar_.get(); }

 private:
  struct Row {
    std::unique_ptr<MessageHolder> holder;
    int64_t time = 0;  // transport time, else the sent date
    std::u16string subject;
  };
  struct StoreEvent {
    std::vector<BYTE> id;
    int event;
    ULONG tag;
  };

  static void StoreCallback(void* user, ULONG folder_tag, ULONG id_size, const BYTE* entry_id, int event,
                            ULONG property_tag);
  void Load();
  // A row for the message of `id` when it is a voicemail; null otherwise.
  std::unique_ptr<Row> MakeRow(const std::vector<BYTE>& id);
  void Insert(std::unique_ptr<Row> row);
  // Removes the row of `id`; true when there was one (the row above it is then selected).
  bool Remove(const std::vector<BYTE>& id);
  int Find(const std::vector<BYTE>& id) const;
  int Selected() const;
  // Shows the rows in the list control, `selected` selected (-1: none).
  void Show(int selected);
  void UpdateMenu();

  LRESULT OnActivate(WPARAM wParam, LPARAM lParam);
  LRESULT OnNotify(WPARAM wParam, LPARAM lParam);
  LRESULT OnDrawItem(WPARAM wParam, LPARAM lParam);
  LRESULT OnPaintList(WPARAM, LPARAM);
  LRESULT OnListTapped(WPARAM, LPARAM);
  LRESULT OnKeyDown(WPARAM wParam, LPARAM lParam);
  LRESULT OnPlay(WPARAM, LPARAM);
  LRESULT OnPause(WPARAM, LPARAM);
  LRESULT OnStop(WPARAM, LPARAM);
  LRESULT OnSpeakerOff(WPARAM, LPARAM);
  LRESULT OnSpeakerOn(WPARAM, LPARAM);
  LRESULT OnUpdateMenu(WPARAM, LPARAM);
  LRESULT OnStoreEvents(WPARAM, LPARAM);
  LRESULT OnTimer(WPARAM, LPARAM);
  LRESULT OnDestroy(WPARAM, LPARAM);
  LRESULT OnCancelMode(WPARAM, LPARAM);
  LRESULT OnDelete(WPARAM, LPARAM);
  LRESULT OnCallBack(WPARAM, LPARAM);
  LRESULT OnReplyMms(WPARAM, LPARAM) { return Reply(kReplyMms); }
  LRESULT OnReplySms(WPARAM, LPARAM) { return Reply(kReplySms); }
  LRESULT OnReplyVoicemail(WPARAM, LPARAM) { return Reply(kReplyVoicemail); }
  LRESULT OnForward(WPARAM, LPARAM);
  LRESULT OnInitMenuPopup(WPARAM wParam, LPARAM lParam);
  LRESULT OnSettingChange(WPARAM wParam, LPARAM lParam);
  LRESULT Reply(int kind);
  // The selected row's message; null when none is selected.
  MessageHolder* SelectedMessage() const;

  ListViewCtl list_;
  HWND menu_bar_ = nullptr;
  HBITMAP background_ = nullptr;      // owned; null without the image module
  HFONT row_font_ = nullptr;          // owned; made on the first row drawn
  HIMAGELIST row_images_ = nullptr;   // owned; the rows' height
  int remembered_ = -1;               // the row last selected
  UINT_PTR timer_ = 0;
  std::unique_ptr<MessageHandle> handle_;
  std::unique_ptr<UI_MAPI> mapi_;
  std::u16string contents_path_;
  std::unique_ptr<PlayBar> play_bar_;
  std::unique_ptr<VoicemailPlayer> player_;
  std::vector<std::unique_ptr<Row>> rows_;
  bool selection_ = false;
  std::u16string reply_as_template_;  // item 41148's text as the menu first had it
  bool showing_ = false;  // the list control is being refilled: its notifications are not the user's
  std::mutex events_mutex_;
  std::deque<StoreEvent> events_;

  static const MessageMapEntry kEntries[];
  static const MessageMap kMap;
};

}  // namespace messaging::voicemail
