/*
 * Runs the voicemail window: a list of messages, newest first, above a play bar. The bar turns its
 * buttons into messages to the main window, which drives the player, while the engine's progress
 * comes back to the bar. rows_ is the model and the list control a copy of it with the same
 * indexes, so Show rebuilds the control after rows_ changes. Store events are queued under a mutex
 * by StoreCallback and applied later by OnStoreEvents when the window handles its posted message.
 * OnDestroy takes the parts down in order and ends the message loop.
 */
#include "messaging/voicemail/program/msg_list.h"

#include "messaging/voicemail/program/rows.h"
#include "platform/shell/shell.h"

#include <algorithm>
#include <utility>

#include "messaging/voicemail/framework/drawing.h"
#include "messaging/voicemail/framework/files.h"
#include "messaging/voicemail/framework/global.h"
#include "messaging/voicemail/framework/resources.h"
#include "messaging/voicemail/framework/settings.h"
#include "messaging/voicemail/framework/utilities.h"
#include "messaging/voicemail/program/number_edit.h"
#include "platform/ui/menu/menu.h"
#include "platform/power/power.h"
#include "platform/ui/commctrl/commctrl.h"

namespace messaging::voicemail {

namespace {

constexpr char kSource[] = "MsgLstDlg";
constexpr ULONG kWatchedFolder = PR_CE_IPM_INBOX_ENTRYID;
constexpr ULONG kPropTransportTimeTag = 0x80130040u;
constexpr UINT kWmCancelMode = 0x001F;  // WM_CANCELMODE
constexpr UINT_PTR kKeepAwakeTimer = 4114;
constexpr UINT kKeepAwakeMs = 5000;
constexpr WPARAM kSettingChangeReset = 0x3002;
constexpr WPARAM kSpiSetSipInfo = 224;
// Report view, single selection, selection always shown, owner-drawn rows, no column header.
constexpr DWORD kListStyle = WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS |
                             LVS_OWNERDRAWFIXED | LVS_NOCOLUMNHEADER;
constexpr UINT kEraseBackground = 0x0014;  // WM_ERASEBKGND
constexpr UINT kPortraitBackground = 397;
constexpr UINT kLandscapeBackground = 398;
constexpr int kRowImageSize = 27;  // 96-dpi pixels: the row height
constexpr DWORD kListExtendedStyle = LVS_EX_FULLROWSELECT;

// The list's procedure under this program's subclass: Enter also reaches the main window, which
// plays the selected row.
WNDPROC list_procedure = nullptr;

LRESULT ListProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kEraseBackground:
      // Erasing is reported as done, which avoids flicker: the rows paint their own background and
      // the main window paints the rest.
      return 1;
    case WM_PAINT:
      // The area below the rows is painted first, by a synchronous send, and the control then
      // draws its rows.
      SendMessage(GetParent(hwnd), kVmmPaintList, 0, 0);
      break;
    case WM_LBUTTONDOWN: {
      // Sent before the control handles the tap, so the main window still sees the old selection
      // and can remember it.
      SendMessage(GetParent(hwnd), kVmmListTapped, 0, 0);
      SHRGINFO gesture{sizeof(SHRGINFO), hwnd, {static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))},
                        SHRG_RETURNCMD};
      // A press held long enough for a context menu stops here, so the control does not also treat
      // it as a tap on a row.
      if (SHRecognizeGesture(&gesture) == GN_CONTEXTMENU) {
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
      }
      break;
    }
    case WM_KEYDOWN:
      // The main window gets Enter first and the control afterwards; OnKeyDown relies on this
      // order.
      if (wParam == VK_RETURN) SendMessage(GetParent(hwnd), WM_KEYDOWN, VK_RETURN, 0);
      break;
    default:
      break;
  }
  return CallWindowProc(list_procedure, hwnd, msg, wParam, lParam);
}

// The transport time counts when it is present and neither 0 nor -1; otherwise the row is sorted
// by its sent date.
int64_t SortTime(const StoreMessage& message) {
  const int64_t transport = message.Has(kPropTransportTimeTag) ? message.TransportTime() : 0;
  if (transport != 0 && transport != -1) return transport;
  return message.GetLong(kPropSentDate);
}

}  // namespace

// ---- PlayBar ------------------------------------------------------------------------------------

const MessageMapEntry PlayBar::kEntries[] = {
    {MapKind::kHead, 0, nullptr, 0},
    {MapKind::kCommand, kCmdPlay, &MapThunk<PlayBar, &PlayBar::OnPlay>, 0},
    {MapKind::kCommand, kCmdPause, &MapThunk<PlayBar, &PlayBar::OnPause>, 0},
    {MapKind::kCommand, kCmdStop, &MapThunk<PlayBar, &PlayBar::OnStop>, 0},
    {MapKind::kCommand, kCmdSpeakerOff, &MapThunk<PlayBar, &PlayBar::OnSpeakerOff>, 0},
    {MapKind::kCommand, kCmdSpeakerOn, &MapThunk<PlayBar, &PlayBar::OnSpeakerOn>, 0},
    {MapKind::kMessage, static_cast<int32_t>(kVmmPlayStarted), &MapThunk<PlayBar, &PlayBar::OnPlayStarted>, 0},
    {MapKind::kMessage, static_cast<int32_t>(kVmmReset), &MapThunk<PlayBar, &PlayBar::OnReset>, 0},
    {MapKind::kMessage, static_cast<int32_t>(kEngineProgress), &MapThunk<PlayBar, &PlayBar::OnProgress>, 0},
    {MapKind::kMessage, static_cast<int32_t>(WM_NOTIFY), &MapThunk<PlayBar, &PlayBar::OnNotify>, 0},
    {MapKind::kEnd, 0, nullptr, 0},
};
const MessageMap PlayBar::kMap = {&WndBase::kMessageMap, PlayBar::kEntries};

PlayBar::~PlayBar() {
  // progress_ points into the toolbar, so it is cleared before the toolbar is destroyed.
  progress_ = nullptr;
  toolbar_.reset();
}

bool PlayBar::Create(HWND parent, int height) {
  RECT client{};
  GetClientRect(parent, &client);
  if (!WndBase::Create(kPlayBarClass, u"", WS_CHILD | WS_VISIBLE, 0, client.bottom - height, client.right, height,
                       VKD_Global::GetGlobal()->instance, parent, nullptr, nullptr)) {
    return false;
  }
  Show(SW_SHOW);
  Update();
  // Read before the controls are built, because it decides which speaker button they begin with.
  speaker_ = NumberSetting(186) != 0;
  BuildControls();
  playing_ = false;
  RefreshTooltips();
  return true;
}

// Replaces the toolbar and its progress bar with new ones. The new toolbar shows the play button
// and an empty bar, whatever is going on, so a caller that rebuilds during playback must restore
// both. When creation fails, both pointers stay null, which the other methods test for.
void PlayBar::BuildControls() {
  progress_ = nullptr;
  toolbar_.reset();
  const ScreenDensity dpi = Density();
  const int width = Scale(24, dpi.x), height = Scale(24, dpi.y);
  TBBUTTON buttons[2]{};
  buttons[0].iBitmap = 0;
  buttons[0].idCommand = kCmdSpeakerOff;
  buttons[0].fsState = TBSTATE_ENABLED;
  buttons[1].iBitmap = 2;
  buttons[1].idCommand = kCmdPlay;
  buttons[1].fsState = TBSTATE_ENABLED;
  auto toolbar = std::make_unique<ToolbarCtl>();
  VKD_Global* global = VKD_Global::GetGlobal();
  ResourceLoader* loader = global->resources.get();
  // The button pictures come from the image module when there is one, otherwise from the program
  // itself.
  const HINSTANCE images = loader != nullptr ? loader->ImageModule() : nullptr;
  if (!toolbar->Create(hwnd_, 0x50000108, kToolbarId, 2, images != nullptr ? images : global->instance,
                       kToolbarBitmap, buttons, 2, width, height, width, height)) {
    return;
  }
  // A button carries the command that a press will give, so a speaker that is on shows the button
  // with the off command.
  if (speaker_) {
    toolbar->SetButton(kCmdSpeakerOff, 33, kCmdSpeakerOff, 0);
  } else {
    toolbar->SetButton(kCmdSpeakerOff, 33, kCmdSpeakerOn, 1);
  }
  RECT client{};
  ClientRect(&client);
  // Raised by two pixels so that the toolbar's top border is hidden.
  MoveWindow(toolbar->hwnd(), 0, -Scale(2, dpi.y), client.right, client.bottom, TRUE);
  // The progress bar takes what the two buttons leave. At 96 dpi it starts at 18 + 48 = 66, so a
  // bar 240 wide gives it 174.
  const int x = Scale(18, dpi.x) + 2 * Scale(24, dpi.x);
  // The toolbar has been moved to its final size by now, and the progress bar takes its height
  // from it.
  progress_ = toolbar->AddProgressBar(x, client.right - x, kLabelsAround);
  toolbar_ = std::move(toolbar);
}

// The texts follow the speaker and play states, so this is called after each change of either. The
// strings are members, so the pointers handed to the toolbar stay valid after the call.
void PlayBar::RefreshTooltips() {
  HINSTANCE instance = VKD_Global::GetGlobal()->instance;
  if (!toolbar_ || instance == nullptr) return;
  tooltips_[0] = LoadStringText(instance, speaker_ ? 41153 : 41154);
  tooltips_[1] = LoadStringText(instance, playing_ ? 40511 : 40510);
  tooltip_texts_[0] = tooltips_[0].c_str();
  tooltip_texts_[1] = tooltips_[1].c_str();
  toolbar_->SetTooltips(2, tooltip_texts_);
}

void PlayBar::Enable(bool on) {
  if (!toolbar_) return;
  // The order of the commands gives the pictures: enabled, pause to speaker off use 3, 2, 1 and 0;
  // disabled, they use 7, 6, 5 and 4. Two of the four commands are on the toolbar at a time, and
  // the calls for the other two find no button and change nothing.
  const int commands[] = {kCmdPause, kCmdPlay, kCmdSpeakerOn, kCmdSpeakerOff};
  for (int i = 0; i < 4; ++i) {
    toolbar_->SetButton(commands[i], 1, commands[i], on ? 3 - i : 7 - i);
    toolbar_->EnableButton(commands[i], on);
  }
}

void PlayBar::Reposition(const RECT& rect) {
  MoveWindow(hwnd_, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
  // Read before BuildControls, which destroys the progress bar that holds them.
  const int position = this->position(), total = this->total();
  BuildControls();
  // The rebuilt toolbar shows play, so a running message needs its pause button back.
  if (playing_ && toolbar_) toolbar_->SetButton(kCmdPlay, 33, kCmdPause, 3);
  SetProgress(position, total);
  RefreshTooltips();
}

// Only asks the main window. The button changes in OnPlayStarted, since there may be no row
// selected or the message may fail to open.
LRESULT PlayBar::OnPlay(WPARAM, LPARAM) {
  SendMessage(Parent(), kVmmPlay, 0, 0);
  return 0;
}

// May come when nothing is playing, as the main window sends it on losing activation or opening a
// menu. The toolbar then has no pause button to change, and the state stays as it is.
LRESULT PlayBar::OnPause(WPARAM, LPARAM) {
  playing_ = false;
  SendMessage(Parent(), kVmmPause, 0, 0);
  if (toolbar_) toolbar_->SetButton(kCmdPause, 33, kCmdPlay, 2);
  RefreshTooltips();
  return 0;
}

// The main window stops the player and its timer first, then the bar returns to the play button.
// The position goes back to zero while the total stays, so the length of the message remains
// visible.
void PlayBar::StopHandling() {
  SendMessage(Parent(), kVmmStop, 0, 0);
  const bool was_playing = playing_;
  playing_ = false;
  if (was_playing && toolbar_) toolbar_->SetButton(kCmdPause, 33, kCmdPlay, 2);
  SetProgress(0, duration_);
  RefreshTooltips();
}

LRESULT PlayBar::OnStop(WPARAM, LPARAM) {
  StopHandling();
  return 0;
}

LRESULT PlayBar::OnSpeakerOff(WPARAM, LPARAM) {
  SendMessage(Parent(), kVmmSpeakerOff, 0, 0);
  speaker_ = false;
  if (toolbar_) toolbar_->SetButton(kCmdSpeakerOff, 33, kCmdSpeakerOn, 1);
  RefreshTooltips();
  return 0;
}

LRESULT PlayBar::OnSpeakerOn(WPARAM, LPARAM) {
  SendMessage(Parent(), kVmmSpeakerOn, 0, 0);
  speaker_ = true;
  if (toolbar_) toolbar_->SetButton(kCmdSpeakerOn, 33, kCmdSpeakerOff, 0);
  RefreshTooltips();
  return 0;
}

LRESULT PlayBar::OnPlayStarted(WPARAM, LPARAM) {
  playing_ = true;
  if (toolbar_) toolbar_->SetButton(kCmdPlay, 33, kCmdPause, 3);
  RefreshTooltips();
  return 0;
}

LRESULT PlayBar::OnReset(WPARAM, LPARAM) {
  // Cleared first, so that StopHandling does not put the old total back on the bar.
  duration_ = 0;
  StopHandling();
  SetProgress(0, 0);
  return 0;
}

LRESULT PlayBar::OnProgress(WPARAM wParam, LPARAM lParam) {
  if (progress_ == nullptr) return 0;
  // A position of -1 marks the end of playback: the bar returns to its start with the full length
  // kept. Other values are the position and the total in milliseconds.
  if (static_cast<int>(wParam) == -1) {
    const int duration = duration_;
    StopHandling();
    SetProgress(0, duration);
  } else {
    SetProgress(static_cast<int>(wParam), static_cast<int>(lParam));
  }
  return 0;
}

LRESULT PlayBar::OnNotify(WPARAM wParam, LPARAM lParam) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (header != nullptr && header->code == TTN_SHOW) {
    tooltip_shown_ = true;
  } else if (header != nullptr && header->code == TTN_POP && tooltip_shown_) {
    tooltip_shown_ = false;
    // The host has no active window apart from the foreground one: the main window takes it again.
    SetForegroundWindow(Parent());
  }
  return DefaultProcedure(hwnd_, WM_NOTIFY, wParam, lParam);
}

void PlayBar::SetProgress(int position, int total) {
  if (progress_ != nullptr) progress_->SetPosition(position, total);
}

// ---- MsgLstDlg ----------------------------------------------------------------------------------

const MessageMapEntry MsgLstDlg::kEntries[] = {
    {MapKind::kHead, 0, nullptr, 0},
    {MapKind::kMessage, static_cast<int32_t>(WM_ACTIVATE), &MapThunk<MsgLstDlg, &MsgLstDlg::OnActivate>, 0},
    {MapKind::kMessage, static_cast<int32_t>(WM_DRAWITEM), &MapThunk<MsgLstDlg, &MsgLstDlg::OnDrawItem>, 0},
    {MapKind::kMessage, static_cast<int32_t>(WM_NOTIFY), &MapThunk<MsgLstDlg, &MsgLstDlg::OnNotify>, 0},
    {MapKind::kMessage, static_cast<int32_t>(WM_KEYDOWN), &MapThunk<MsgLstDlg, &MsgLstDlg::OnKeyDown>, 0},
    {MapKind::kMessage, static_cast<int32_t>(kVmmPlay), &MapThunk<MsgLstDlg, &MsgLstDlg::OnPlay>, 0},
    {MapKind::kMessage, static_cast<int32_t>(kVmmPause), &MapThunk<MsgLstDlg, &MsgLstDlg::OnPause>, 0},
    {MapKind::kMessage, static_cast<int32_t>(kVmmStop), &MapThunk<MsgLstDlg, &MsgLstDlg::OnStop>, 0},
    {MapKind::kMessage, static_cast<int32_t>(kVmmSpeakerOff), &MapThunk<MsgLstDlg, &MsgLstDlg::OnSpeakerOff>, 0},
    {MapKind::kMessage, static_cast<int32_t>(kVmmSpeakerOn), &MapThunk<MsgLstDlg, &MsgLstDlg::OnSpeakerOn>, 0},
    {MapKind::kMessage, static_cast<int32_t>(kVmmUpdateMenu), &MapThunk<MsgLstDlg, &MsgLstDlg::OnUpdateMenu>, 0},
    {MapKind::kMessage, static_cast<int32_t>(kVmmStoreEvents), &MapThunk<MsgLstDlg, &MsgLstDlg::OnStoreEvents>, 0},
    {MapKind::kMessage, static_cast<int32_t>(WM_TIMER), &MapThunk<MsgLstDlg, &MsgLstDlg::OnTimer>, 0},
    {MapKind::kMessage, static_cast<int32_t>(WM_DESTROY), &MapThunk<MsgLstDlg, &MsgLstDlg::OnDestroy>, 0},
    {MapKind::kMessage, static_cast<int32_t>(kVmmPaintList), &MapThunk<MsgLstDlg, &MsgLstDlg::OnPaintList>, 0},
    {MapKind::kMessage, static_cast<int32_t>(kWmCancelMode), &MapThunk<MsgLstDlg, &MsgLstDlg::OnCancelMode>, 0},
    {MapKind::kMessage, static_cast<int32_t>(kVmmListTapped), &MapThunk<MsgLstDlg, &MsgLstDlg::OnListTapped>, 0},
    {MapKind::kMessage, static_cast<int32_t>(WM_INITMENUPOPUP), &MapThunk<MsgLstDlg, &MsgLstDlg::OnInitMenuPopup>, 0},
    {MapKind::kMessage, static_cast<int32_t>(WM_SETTINGCHANGE), &MapThunk<MsgLstDlg, &MsgLstDlg::OnSettingChange>, 0},
    {MapKind::kCommand, kCmdForward, &MapThunk<MsgLstDlg, &MsgLstDlg::OnForward>, 0},
    {MapKind::kCommand, kCmdCallBack, &MapThunk<MsgLstDlg, &MsgLstDlg::OnCallBack>, 0},
    {MapKind::kCommand, kCmdDelete, &MapThunk<MsgLstDlg, &MsgLstDlg::OnDelete>, 0},
    {MapKind::kCommand, kCmdReplyMms, &MapThunk<MsgLstDlg, &MsgLstDlg::OnReplyMms>, 0},
    {MapKind::kCommand, kCmdReplySms, &MapThunk<MsgLstDlg, &MsgLstDlg::OnReplySms>, 0},
    {MapKind::kCommand, kCmdReplyVoicemail, &MapThunk<MsgLstDlg, &MsgLstDlg::OnReplyVoicemail>, 0},
    {MapKind::kEnd, 0, nullptr, 0},
};
const MessageMap MsgLstDlg::kMap = {&WndBase::kMessageMap, MsgLstDlg::kEntries};

MsgLstDlg::~MsgLstDlg() {
  // Stops the store's callbacks, which carry a pointer to this window, also when OnDestroy has not
  // run. The font, the bitmap and the image list belong to the window object and are freed here,
  // not in OnDestroy.
  if (handle_) handle_->Stop();
  if (background_ != nullptr) DeleteObject(background_);
  if (row_font_ != nullptr) DeleteObject(row_font_);
  if (row_images_ != nullptr) ImageList_Destroy(row_images_);
}

// The order matters: the menu bar takes its height from the window, the play bar then takes the
// bottom of what is left, and the list fills the rest. False from any required step stops the
// creation; the menu bar and the background are optional.
bool MsgLstDlg::CreateHook() {
  VKD_Global* global = VKD_Global::GetGlobal();
  menu_bar_ = CreateMenuBar(hwnd_, kMenuBarId, 20, global->instance);
  if (menu_bar_ != nullptr) {
    RECT window{}, bar{};
    GetWindowRect(hwnd_, &window);
    GetWindowRect(menu_bar_, &bar);
    // The window gives up the menu bar's height: 320 high with a bar of 26 becomes 294.
    MoveWindow(hwnd_, window.left, window.top, window.right - window.left,
               window.bottom - window.top - (bar.bottom - bar.top), FALSE);
  }
  const int bar_height = Scale(32, Density().x);
  play_bar_ = std::make_unique<PlayBar>();
  if (!play_bar_->Create(hwnd_, bar_height)) return false;
  handle_ = std::make_unique<MessageHandle>(kWatchedFolder);
  if (!handle_->Init() || handle_->store() == nullptr) return false;
  mapi_ = std::make_unique<UI_MAPI>(handle_->store());
  // The shared store is set only when nobody has set it, and OnDestroy clears it only when it is
  // still this one.
  if (global->message_store == nullptr) global->message_store = handle_->store();
  RECT area{};
  GetClientRect(hwnd_, &area);
  area.bottom -= bar_height;
  if (!list_.Create(hwnd_, kListStyle, kListId, kListExtendedStyle, global->instance, &area)) return false;
  list_.InsertColumn(0, area.right - area.left, nullptr, false);
  // A small-image list without images: it gives the rows their height.
  const int image = Scale(kRowImageSize, Density().y);
  row_images_ = ImageList_Create(image, image, 0, 0, 1);
  SendMessage(list_.hwnd(), LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(row_images_));
  if (global->resources) {
    background_ = global->resources->LoadImageBitmap(Portrait() ? kPortraitBackground : kLandscapeBackground);
  }
  remembered_ = 0;
  list_procedure = reinterpret_cast<WNDPROC>(
      SetWindowLongPtr(list_.hwnd(), GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&ListProcedure)));
  // The player needs both windows: the bar for progress messages and the list to redraw a message
  // marked as read.
  player_ = std::make_unique<VoicemailPlayer>(play_bar_->hwnd(), list_.hwnd());
  Load();
  // Registered last, when the list, the player and the rows that store events work on all exist.
  handle_->SetCallback(&MsgLstDlg::StoreCallback, this);
  return true;
}

// Returns null when the message cannot be opened or its class is not the voicemail class; an empty
// class setting matches nothing. contents_path_ must be set first, which Load does. Time and
// subject are kept in the row, while the other texts are read from the message at each drawing.
std::unique_ptr<MsgLstDlg::Row> MsgLstDlg::MakeRow(const std::vector<BYTE>& id) {
  auto row = std::make_unique<Row>();
  row->holder = std::make_unique<MessageHolder>();
  if (!row->holder->Open(static_cast<ULONG>(id.size()), id.data(), contents_path_.c_str(), 5)) return nullptr;
  StoreMessage* message = row->holder->OpenMessage();
  const std::u16string voicemail_class = StringSetting(kVoiceMailClassName);
  if (!message->IsOpen() || voicemail_class.empty() || message->GetString(PR_MESSAGE_CLASS_W) != voicemail_class) {
    return nullptr;
  }
  row->time = SortTime(*message);
  row->subject = RowText(message->Subject());
  return row;
}

void MsgLstDlg::Load() {
  rows_.clear();
  contents_path_ = FolderSetting(kUaContentsPath);
  IMAPIFolder* folder = handle_->folder(kWatchedFolder);
  IMAPITable* table = nullptr;
  HRESULT result = folder != nullptr ? folder->GetContentsTable(0, &table) : E_FAIL;
  if (FAILED(result)) {
    LogStoreFailure(result, kSource, 547);
  } else {
    // Only the entry ID is fetched; MakeRow opens the message for everything else.
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    result = table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
    if (FAILED(result)) LogStoreFailure(result, kSource, 550);
    for (;;) {
      LPSRowSet set = nullptr;
      // A failed SetColumns ends the loop here at once, so the list is then simply empty.
      if (FAILED(result) || FAILED(table->QueryRows(1, 0, &set)) || set == nullptr) break;
      // An empty set is the end of the table. The flag delays the break until the set has been
      // freed.
      const bool done = set->cRows == 0 || set->aRow[0].cValues == 0 ||
                        set->aRow[0].lpProps[0].ulPropTag != PR_ENTRYID;
      if (!done) {
        const SBinary& bin = set->aRow[0].lpProps[0].Value.bin;
        if (auto row = MakeRow(std::vector<BYTE>(bin.lpb, bin.lpb + bin.cb))) rows_.push_back(std::move(row));
      }
      FreeProws(set);
      if (done) break;
    }
    table->Release();
  }
  // Newest first; equal times keep the table's order.
  std::stable_sort(rows_.begin(), rows_.end(), [](const auto& a, const auto& b) { return a->time > b->time; });
  SetFocus(list_.hwnd());
  // The newest message starts out selected, or nothing when there are no rows.
  Show(rows_.empty() ? -1 : 0);
  selection_ = !rows_.empty();
  UpdateMenu();
}

// Keeps rows_ sorted without a new sort. The new row goes before the first one that is not newer:
// with times 90, 70, 50, a new 70 lands at index 1, ahead of the equal one.
void MsgLstDlg::Insert(std::unique_ptr<Row> row) {
  const int selected = Selected();
  // The selected row is remembered by its holder, since its index may move by one.
  const MessageHolder* kept = selected >= 0 ? rows_[static_cast<size_t>(selected)]->holder.get() : nullptr;
  auto at = std::find_if(rows_.begin(), rows_.end(), [&](const auto& r) { return r->time <= row->time; });
  rows_.insert(at, std::move(row));
  int select = -1;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i]->holder.get() == kept) select = static_cast<int>(i);
  }
  // The first row to enter an empty list becomes the selected one.
  if (rows_.size() == 1) select = 0;
  Show(select);
}

int MsgLstDlg::Find(const std::vector<BYTE>& id) const {
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i]->holder->entry_id() == id) return static_cast<int>(i);
  }
  return -1;
}

// Returns false for an unknown ID, so an event for a message outside the list does no harm.
bool MsgLstDlg::Remove(const std::vector<BYTE>& id) {
  const int at = Find(id);
  if (at < 0) return false;
  int selected = Selected();
  const bool was_selected = selected == at;
  // The player keeps a pointer to the message it opened, so it must let go before the row and its
  // holder are erased.
  if (was_selected && player_) {
    player_->Stop();
    player_->Reset(false);
  }
  rows_.erase(rows_.begin() + at);
  if (was_selected) {
    // The row above takes the selection: removing row 3 selects row 2, and removing row 0 selects
    // the new row 0. When an earlier row goes, the selected index only drops by one.
    selected = rows_.empty() ? -1 : std::max(0, at - 1);
    if (play_bar_) SendMessage(play_bar_->hwnd(), kVmmReset, 0, 0);
  } else if (selected > at) {
    --selected;
  }
  Show(selected);
  return true;
}

// Asks the control, not rows_. The range check turns an answer that rows_ cannot match into -1, so
// a caller may index with any result that is not negative.
int MsgLstDlg::Selected() const {
  if (list_.hwnd() == nullptr) return -1;
  const int index = static_cast<int>(SendMessage(list_.hwnd(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  return index >= 0 && index < rows() ? index : -1;
}

void MsgLstDlg::Show(int selected) {
  // Keeps OnNotify quiet while the items are deleted and added again; otherwise a mere rebuild
  // would stop playback.
  showing_ = true;
  SendMessage(list_.hwnd(), LVM_DELETEALLITEMS, 0, 0);
  list_.reset_rows();
  for (const auto& row : rows_) {
    // Each item carries a pointer to its row. It is not null, which OnNotify uses to tell a change
    // of a row, and it is good only while the row stays in rows_.
    const LPARAM data = reinterpret_cast<LPARAM>(row.get());
    list_.SetRow(list_.rows(), 0, row->subject.c_str(), -1, &data);
  }
  if (selected >= 0 && selected < rows()) {
    list_.Select(selected);
    remembered_ = selected;
  }
  showing_ = false;
  selection_ = Selected() >= 0;
  InvalidateRect(list_.hwnd(), nullptr, FALSE);
}

// Deleting needs a selected row, while the play bar needs only a list that is not empty.
void MsgLstDlg::UpdateMenu() {
  if (menu_bar_ != nullptr) SetMenuBarButton(menu_bar_, kCmdDelete, !rows_.empty() && selection_);
  if (play_bar_) play_bar_->Enable(!rows_.empty());
}

void MsgLstDlg::StoreCallback(void* user, ULONG folder_tag, ULONG id_size, const BYTE* entry_id, int event,
                              ULONG property_tag) {
  auto* self = static_cast<MsgLstDlg*>(user);
  // Event 2 is taken from every folder; other events count only for the watched one. An event for
  // an unknown message is dropped later by Remove.
  if (folder_tag != kWatchedFolder && event != 2) return;
  {
    std::lock_guard lock(self->events_mutex_);
    // The ID is copied, so the queued event does not depend on the caller's buffer.
    self->events_.push_back({std::vector<BYTE>(entry_id, entry_id + id_size), event, property_tag});
  }
  // Posted, not sent: the callback does not wait, and rows_ changes only while the window handles
  // its messages.
  PostMessage(self->hwnd_, kVmmStoreEvents, 0, 0);
}

LRESULT MsgLstDlg::OnStoreEvents(WPARAM, LPARAM) {
  std::deque<StoreEvent> events;
  {
    std::lock_guard lock(events_mutex_);
    // The swap keeps the lock short, so new events can be queued while messages are opened and the
    // list rebuilt. One pass may take several events, and the messages posted for the later ones
    // then find an empty queue.
    events.swap(events_);
  }
  if (list_.hwnd() == nullptr) return 0;
  for (const StoreEvent& e : events) {
    switch (e.event) {
      case 1:
      case 5:
        // A message already in the list is not added twice.
        if (Find(e.id) < 0) {
          if (auto row = MakeRow(e.id)) Insert(std::move(row));
        }
        break;
      case 2:
      case 4:
        Remove(e.id);
        break;
      case 3:
        // A new time (or class) places the row again; anything else only redraws it.
        if (e.tag == kPropTransportTimeTag || e.tag == kPropSentDate || e.tag == PR_MESSAGE_CLASS_W) {
          const int at = Find(e.id);
          // Built before the old row is touched, because a null result means that the message no
          // longer belongs in the list and is to be removed.
          std::unique_ptr<Row> row = MakeRow(e.id);
          if (at >= 0 && !row) {
            Remove(e.id);
          } else if (at >= 0) {
            const int selected = Selected();
            rows_.erase(rows_.begin() + at);
            // The control must match rows_ again before Insert, which asks it for the selection.
            // With row 4 selected and row 2 erased, the selection becomes 3.
            Show(selected == at ? -1 : (selected > at ? selected - 1 : selected));
            Insert(std::move(row));
            // If the moved row was the selected one, it is found by its ID at its new place and
            // selected again.
            if (selected == at) Show(Find(e.id));
          } else if (row) {
            Insert(std::move(row));
          }
        } else if (const int at = Find(e.id); at >= 0) {
          // The subject is kept in the row, so it must be read again before the redraw.
          rows_[static_cast<size_t>(at)]->subject = RowText(rows_[static_cast<size_t>(at)]->holder->OpenMessage()->Subject());
          Show(Selected());
        }
        break;
      default:
        break;
    }
  }
  UpdateMenu();
  return 0;
}

LRESULT MsgLstDlg::OnActivate(WPARAM wParam, LPARAM lParam) {
  // A low word of zero means that the window is losing activation. The pause goes through the
  // bar's command, so that the button and the player change together.
  if (LOWORD(wParam) == 0 && play_bar_) SendMessage(play_bar_->hwnd(), WM_COMMAND, kCmdPause, 0);
  return DefaultProcedure(hwnd_, WM_ACTIVATE, wParam, lParam);
}

LRESULT MsgLstDlg::OnNotify(WPARAM wParam, LPARAM lParam) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (header != nullptr && header->idFrom == static_cast<UINT_PTR>(kListId) && !showing_) {
    if (header->code == LVN_ITEMCHANGED) {
      const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
      // Whatever selected it (a tap, a key, a program), the newly selected row is the one a tap
      // or Enter beside the rows chooses again. The list tells of the new row before it clears
      // the old one, so the row comes from the change, not from the list.
      if ((change->uNewState & ~change->uOldState & LVIS_SELECTED) != 0 && change->iItem >= 0) {
        remembered_ = change->iItem;
      }
      // A change to a row's item ends playback and empties the bar, so the next play opens the
      // message then selected. Changes made by Show do not get here.
      if (change->lParam != 0 && player_) {
        player_->Stop();
        player_->Reset(false);
        if (play_bar_) SendMessage(play_bar_->hwnd(), kVmmReset, 0, 0);
      }
      selection_ = !rows_.empty() && Selected() >= 0;
      UpdateMenu();
    } else if (header->code == NM_RETURN || header->code == NM_CLICK || header->code == NM_DBLCLK) {
      // A tap or Enter beside the rows chooses the remembered row again when none is selected.
      // Enter never names a row (its notification carries none): with a row selected, Enter plays
      // that row, and choosing another here would stop it and play the other.
      const int index = reinterpret_cast<const NMITEMACTIVATE*>(lParam)->iItem;
      // Enter in an empty list has nothing to choose and must not set selection_.
      if (index == -1 && header->code == NM_RETURN && rows_.empty()) return DefaultProcedure(hwnd_, WM_NOTIFY, wParam, lParam);
      if (index == -1 && Selected() < 0 && remembered_ >= 0 && remembered_ < rows()) list_.Select(remembered_);
      selection_ = true;
      UpdateMenu();
    }
  }
  return DefaultProcedure(hwnd_, WM_NOTIFY, wParam, lParam);
}

LRESULT MsgLstDlg::OnDrawItem(WPARAM, LPARAM lParam) {
  const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
  // The control may ask for an item that rows_ does not have.
  if (item == nullptr || item->itemID >= rows_.size()) return TRUE;
  const Row& row = *rows_[item->itemID];
  StoreMessage* message = row.holder->OpenMessage();
  if (message == nullptr) return TRUE;
  // Made at the first drawing, because the font needs a device context for its density, and kept
  // until the destructor.
  if (row_font_ == nullptr) row_font_ = CreateRowFont(item->hDC);
  SYSTEMTIME today{};
  // Taken anew for each row, so a message that showed its time of day shows its date once midnight
  // has passed.
  GetLocalTime(&today);
  VKD_Global* global = VKD_Global::GetGlobal();
  const RowTexts texts = TextsOfRow(*message, row.time, today, global->instance);
  const RowLook look{background_, row_font_, global->resources ? global->resources->ImageModule() : nullptr, rows()};
  DrawRow(*item, texts, RowIcon(*message, StringSetting(kVoiceMailClassName)), look);
  return TRUE;
}

LRESULT MsgLstDlg::OnPaintList(WPARAM, LPARAM) {
  PaintBelowRows(list_.hwnd(), background_);
  return 0;
}

LRESULT MsgLstDlg::OnListTapped(WPARAM, LPARAM) {
  const int selected = Selected();
  if (selected >= 0) {
    remembered_ = selected;
  } else if (!rows_.empty()) {
    // With no row selected, a tap beside the rows will choose the first one.
    remembered_ = 0;
  }
  return 0;
}

LRESULT MsgLstDlg::OnKeyDown(WPARAM wParam, LPARAM lParam) {
  if (wParam == VK_RETURN && !rows_.empty()) {
    selection_ = Selected() >= 0;
    UpdateMenu();
    // Posted so that the list handles Enter first. The steps are: the list sends the key here,
    // play is posted, the list then reports NM_RETURN, which selects the remembered row if none
    // was selected, and only then does OnPlay look for the selection.
    if (play_bar_) PostMessage(play_bar_->hwnd(), WM_COMMAND, kCmdPlay, 0);
    return 0;
  }
  return DefaultProcedure(hwnd_, WM_KEYDOWN, wParam, lParam);
}

// Opens the selected message and starts or resumes it. Without a selection nothing happens.
LRESULT MsgLstDlg::OnPlay(WPARAM, LPARAM) {
  const int selected = Selected();
  if (selected < 0 || !player_ || !play_bar_) return 0;
  WaitCursor wait;
  player_->set_notify(play_bar_->hwnd());
  VKD_AudioEngine* engine = VKD_Global::InitAudioInstance();
  const int duration = player_->Open(rows_[static_cast<size_t>(selected)]->holder.get(), engine);
  // Covers both a failed open, which gives -1, and a length of zero. The bar then still shows
  // play, because OnPlayStarted was not called.
  if (duration < 1) return 0;
  // Set before the bar is told of the start, as stopping later uses it to restore the total.
  play_bar_->set_duration(duration);
  SendMessage(play_bar_->hwnd(), kVmmPlayStarted, 0, 0);
  // One timer serves a whole playback, so a second play does not add another. OnPause and OnStop
  // end it, after which the device may go to sleep again.
  if (timer_ == 0) timer_ = SetTimer(hwnd_, kKeepAwakeTimer, kKeepAwakeMs, nullptr);
  if (player_->state() != kPlayerPlaying) player_->Play();
  return 0;
}

LRESULT MsgLstDlg::OnPause(WPARAM, LPARAM) {
  if (timer_ != 0) KillTimer(hwnd_, timer_);
  timer_ = 0;
  if (player_) player_->Pause();
  return 0;
}

LRESULT MsgLstDlg::OnStop(WPARAM, LPARAM) {
  if (timer_ != 0) KillTimer(hwnd_, timer_);
  timer_ = 0;
  if (player_) player_->Stop();
  return 0;
}

LRESULT MsgLstDlg::OnSpeakerOff(WPARAM, LPARAM) {
  if (player_) player_->SetSpeaker(false);
  return 0;
}

LRESULT MsgLstDlg::OnSpeakerOn(WPARAM, LPARAM) {
  if (player_) player_->SetSpeaker(true);
  return 0;
}

LRESULT MsgLstDlg::OnUpdateMenu(WPARAM, LPARAM) {
  UpdateMenu();
  return 0;
}

LRESULT MsgLstDlg::OnTimer(WPARAM, LPARAM) {
  // Runs every five seconds during playback; without it the device could go idle in a long
  // message, when no key is pressed.
  SystemIdleTimerReset();
  return 0;
}

LRESULT MsgLstDlg::OnCancelMode(WPARAM, LPARAM) {
  if (play_bar_) SendMessage(play_bar_->hwnd(), WM_COMMAND, kCmdPause, 0);
  return 1;
}

LRESULT MsgLstDlg::OnDelete(WPARAM, LPARAM) {
  const int selected = Selected();
  if (selected < 0) return 0;
  const std::u16string text = LoadStringText(VKD_Global::GetGlobal()->instance, kDeleteQuestion);
  const std::u16string caption = StringSetting(kVoiceMailTypeName);
  if (MessageBox(hwnd_, text.c_str(), caption.c_str(), MB_YESNO | MB_ICONEXCLAMATION) != IDYES) return 0;
  // Playback stops before the message is moved and its part directory deleted.
  if (play_bar_) SendMessage(play_bar_->hwnd(), WM_COMMAND, kCmdStop, 0);
  WaitCursor wait;
  MessageHolder* holder = rows_[static_cast<size_t>(selected)]->holder.get();
  std::vector<BYTE> id = holder->entry_id();
  // Points into id, which must therefore outlive the move.
  SBinary bin{static_cast<ULONG>(id.size()), id.data()};
  ENTRYLIST list{1, &bin};
  // The message moves to the wastebasket folder instead of being destroyed. The row is not erased
  // here; Remove does that when the store event arrives.
  const HRESULT moved = mapi_->CopyMessages(kWatchedFolder, &list, PR_IPM_WASTEBASKET_ENTRYID, MESSAGE_MOVE);
  if (FAILED(moved)) LogStoreFailure(moved, kSource, 0);
  // The part directory goes with the message; the body file stays with the moved message.
  std::u16string parts;
  holder->PartDirectory(&parts);
  DeleteTree(parts);
  selection_ = Selected() >= 0;
  UpdateMenu();
  return 0;
}

// The pointer is borrowed from the row and ends with it.
MessageHolder* MsgLstDlg::SelectedMessage() const {
  const int selected = Selected();
  return selected < 0 ? nullptr : rows_[static_cast<size_t>(selected)]->holder.get();
}

LRESULT MsgLstDlg::OnInitMenuPopup(WPARAM wParam, LPARAM) {
  auto* menu = reinterpret_cast<HMENU>(wParam);
  if (play_bar_) SendMessage(play_bar_->hwnd(), WM_COMMAND, kCmdPause, 0);
  if (menu == nullptr) return 0;
  // Saved at the first opening, because the item's text is overwritten below and the placeholder
  // would be gone the next time.
  if (reply_as_template_.empty()) reply_as_template_ = MenuItemText(menu, kCmdReplyVoicemail);
  // The template's one "%s" takes the voicemail type's name; the template itself stays.
  std::u16string text = reply_as_template_;
  if (const size_t at = text.find(u"%s"); at != std::u16string::npos) {
    text.replace(at, 2, StringSetting(kVoiceMailTypeName));
  }
  SetMenuItemText(menu, kCmdReplyVoicemail, text.c_str());
  const bool rows_selected = !rows_.empty() && selection_;
  // Replying and forwarding need a selected row and the policy setting; calling back needs only
  // the row.
  const bool reply = rows_selected && NumberSetting(kMenuPolicy) != 0;
  for (const int command : {kCmdReplyMms, kCmdReplySms, kCmdReplyVoicemail, kCmdForward}) {
    EnableMenuItem(menu, static_cast<UINT>(command), reply ? MF_ENABLED : MF_GRAYED);
  }
  EnableMenuItem(menu, kCmdCallBack, rows_selected ? MF_ENABLED : MF_GRAYED);
  return 0;
}

LRESULT MsgLstDlg::Reply(int kind) {
  MessageHolder* holder = SelectedMessage();
  if (holder == nullptr) return 0;
  WaitCursor wait;
  IMsgStore* store = handle_ ? handle_->store() : nullptr;
  // An SMS reply gets a one-space body only when the store's first flag is set and its second is
  // not; without a store it gets none.
  const bool body_space = store != nullptr && StoreFlagA(store) != 0 && StoreFlagB(store) == 0;
  Compose(ReplyRecords(*holder->OpenMessage(), kind, body_space), ComposerPath());
  return 0;
}

LRESULT MsgLstDlg::OnForward(WPARAM, LPARAM) {
  MessageHolder* holder = SelectedMessage();
  if (holder == nullptr) return 0;
  WaitCursor wait;
  std::u16string body_file;
  holder->BodyFileName(&body_file);
  ComposeRecords records;
  // A message of an unknown class gives no records, so no composer is started.
  if (ForwardRecords(*holder->OpenMessage(), body_file, &records)) Compose(records, ComposerPath());
  return 0;
}

LRESULT MsgLstDlg::OnCallBack(WPARAM, LPARAM) {
  MessageHolder* holder = SelectedMessage();
  if (holder == nullptr) return 0;
  const std::u16string number = holder->OpenMessage()->Sender();
  if (number.empty()) {
    // With no sender there is no number to show, so the dialog is passed over.
    PlaceCall(u"", true);
  } else {
    NumberEditDlg::Run(hwnd_, number);
  }
  return 0;
}

// Lays the window out again after a screen or input panel change; other setting changes go to the
// default procedure. The play bar keeps its height at the bottom and the list gets the rest: a
// client height of 268 and a bar of 32 put the list at 0 to 236 and the bar at 236 to 268.
LRESULT MsgLstDlg::OnSettingChange(WPARAM wParam, LPARAM lParam) {
  if ((wParam != kSettingChangeReset && wParam != kSpiSetSipInfo) || list_.hwnd() == nullptr || !play_bar_) {
    return DefaultProcedure(hwnd_, WM_SETTINGCHANGE, wParam, lParam);
  }
  RECT area{}, bar{};
  ClientRect(&area);
  play_bar_->WindowRect(&bar);
  const int bar_height = bar.bottom - bar.top;
  area.bottom -= bar_height;
  play_bar_->Reposition(RECT{area.left, area.bottom, area.right, area.bottom + bar_height});
  MoveWindow(list_.hwnd(), area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
  // The single column must follow the list's new width, since the rows are drawn across it.
  SendMessage(list_.hwnd(), LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(area.right - area.left, 0));
  // A shorter list could otherwise leave the selected row out of view.
  if (const int selected = Selected(); selected >= 0) SendMessage(list_.hwnd(), LVM_ENSUREVISIBLE, selected, FALSE);
  InvalidateRect(list_.hwnd(), nullptr, TRUE);
  UpdateWindow(list_.hwnd());
  return 0;
}

LRESULT MsgLstDlg::OnDestroy(WPARAM, LPARAM) {
  VKD_Global* global = VKD_Global::GetGlobal();
  // Compared while handle_ still exists, so that the shared pointer does not outlive the store it
  // came from.
  if (handle_ && global->message_store == static_cast<void*>(handle_->store())) global->message_store = nullptr;
  // Callbacks end before the rows and windows that their events use are taken down.
  if (handle_) handle_->Stop();
  rows_.clear();
  player_.reset();
  if (timer_ != 0) KillTimer(hwnd_, timer_);
  timer_ = 0;
  // Built on the store of handle_, so it goes before handle_ does.
  mapi_.reset();
  play_bar_.reset();
  handle_.reset();
  // Ends the program's message loop with exit code 0.
  PostQuitMessage(0);
  return 0;
}

}  // namespace messaging::voicemail
