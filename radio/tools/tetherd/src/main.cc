// \Windows\Tetherd.exe: the phone as a modem. The command line decides whether it runs: "/START",
// "/LOOPBACK" or "/BLUETOOTH" run it launched (no window shown, the service started at once),
// "/LAUNCH" with its window, "/STOP" makes a launched instance stop and close. One instance: a
// second start brings the first forward. The hidden frame runs the main dialog (202) with the
// connection-type list, Start and Stop and the three indicators; the options dialog (243) sets
// the preset access point name.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/probe/probe.h"
#include "platform/ui/resources/resources.h"
#include "platform/window/window.h"
#include "radio/tools/tetherd/service.h"

namespace {

using tetherd::ConnectionType;

constexpr UINT kRunDialog = 2024;
// The three window-thread messages of this program: kRunDialog goes to the frame, the other two to
// the main dialog, so registry callbacks and the manager thread never touch App themselves.
constexpr UINT kWatchMessage = 2026;  // wParam: which watch, lParam: the new value
constexpr UINT kRestartMessage = 2027;
constexpr UINT_PTR kBlinkTimer = 10000;
constexpr char16_t kManagerEvent[] = u"_ZYL_COMM_MANAGER_INFORM_TETHERD_EVENT_";
constexpr char16_t kUsbKey[] = u"Software\\OEM\\USB";
constexpr DWORD kPcPortRadioGone = 0xB0002004;
enum Watch : WPARAM { kMainStatus = 0, kBluetoothStatus = 1, kCable = 2 };
enum Control : int {
  kDescription = 1006, kTypeLabel = 1018, kTypeList = 1021, kStatusLine = 1004,
  kLightConnection = 1009, kLightSend = 1012, kLightReceive = 1010,
  kLabelConnection = 1011, kLabelSend = 1014, kLabelReceive = 1013,
  kPresetCheck = 1023, kPresetLabel = 1024, kPresetEdit = 1025,
};
enum Command : WORD { kDone = 40004, kStart = 40008, kStop = 40009, kApnSetting = 40010, kOptionsDone = 40011 };
enum Bitmap : WORD { kBitmapConnection = 236, kBitmapSend = 237, kBitmapReceive = 238, kBitmapOff = 239 };

// Gives an empty string when the resource is missing; a longer text is cut at 511 characters plus
// the terminator.
std::u16string String(UINT id) {
  char16_t text[512] = {};
  const int n = LoadString(GetModuleHandle(nullptr), id, text, 512);
  return std::u16string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

bool Contains(std::u16string_view text, std::u16string_view part) { return text.find(part) != std::u16string_view::npos; }

// The program's one state object, living in main's inner block. The frame and both dialogs reach
// it through their window user data, and the code below changes it on the window thread. Other
// threads get only copied handles and post messages.
struct App {
  tetherd::CModemService service;
  bool launched = false, stop_request = false, bluetooth_request = false;
  HWND frame = nullptr, dialog = nullptr, menu_bar = nullptr, options_bar = nullptr;
  HMENU popup = nullptr;
  // Filled in step with the entries added to kTypeList. Hidden types are left out of both, so a
  // list position means nothing without this table.
  std::vector<ConnectionType> types;  // list position -> type
  // starting covers the whole of Start, including its message boxes; running is set only after the
  // service has started and is cleared by Stop.
  bool running = false, starting = false;
  // While set, OnStatus lights no lamp, so traffic messages still queued when a stop began have no
  // effect.
  std::atomic<bool> stopping{false};
  int status_index = 0;
  bool lit[3] = {};  // connection, send, receive
  HBITMAP on[3] = {}, off = nullptr;  // loaded once, with the dialog
  HREGNOTIFY main_watch = nullptr, bluetooth_watch = nullptr, cable_watch = nullptr;
  // manager_quit also tells whether the manager was set up: Start creates it only when null, and
  // whoever ends the thread must set it back to null or close it last.
  HANDLE manager_event = nullptr, manager_quit = nullptr;
  std::thread manager;
};

// Opens a watch unless one is already held. The callback keeps the dialog handle by value and only
// posts, so the new value is handled later on the window thread, in MainProc. app.dialog must
// therefore be set before the first call.
void Watch(App& app, HREGNOTIFY* watch, HKEY root, const char16_t* key, const char16_t* value, WPARAM which) {
  if (*watch != nullptr) return;
  HWND dialog = app.dialog;
  platform::reg::NotifyValue(
      root, key, value,
      [dialog, which](HREGNOTIFY, const BYTE* data, UINT size) {
        DWORD v = 0;
        // Fewer than four bytes cannot hold a DWORD, so such a change is dropped rather than read
        // past its end.
        if (data == nullptr || size < 4) return;
        std::memcpy(&v, data, 4);
        PostMessage(dialog, kWatchMessage, which, static_cast<LPARAM>(v));
      },
      watch);
}

// Setting the handle to null makes a second call harmless and lets Watch open the same watch
// again.
void Unwatch(HREGNOTIFY* watch) {
  if (*watch != nullptr) RegistryCloseNotification(*watch);
  *watch = nullptr;
}

// The texts are consecutive string resources: index 1 shows string 62, index 5 shows string 66. An
// unchanged index is skipped to spare the control a redraw.
void SetStatusLine(App& app, int index) {
  if (index == app.status_index) return;
  app.status_index = index;
  SetDlgItemText(app.dialog, kStatusLine, String(61 + static_cast<UINT>(index)).c_str());
}

// Records the lamp's state for the blink timer and shows the matching picture. The first call
// loads all four bitmaps, with app.off as the mark that this is done; later calls reuse them.
void Light(App& app, int which, bool on) {
  static constexpr int kControls[3] = {kLightConnection, kLightSend, kLightReceive};
  static constexpr WORD kOn[3] = {kBitmapConnection, kBitmapSend, kBitmapReceive};
  app.lit[which] = on;
  if (app.off == nullptr) {
    app.off = LoadBitmap(GetModuleHandle(nullptr), MAKEINTRESOURCE(kBitmapOff));
    for (int i = 0; i < 3; ++i) app.on[i] = LoadBitmap(GetModuleHandle(nullptr), MAKEINTRESOURCE(kOn[i]));
  }
  HBITMAP bitmap = on ? app.on[which] : app.off;
  SendDlgItemMessage(app.dialog, kControls[which], STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
}

void AllLightsOff(App& app) {
  for (int i = 0; i < 3; ++i) Light(app, i, false);
}

// service.idle must follow every change, even with no menu, because the service refuses a
// non-Bluetooth connection while idle. That is why it is set before the popup test; a launched
// program has no popup.
void EnableCommands(App& app, bool start, bool stop) {
  app.service.idle = start;
  if (app.popup == nullptr) return;
  EnableMenuItem(app.popup, kStart, MF_BYCOMMAND | (start ? MF_ENABLED : MF_GRAYED));
  EnableMenuItem(app.popup, kStop, MF_BYCOMMAND | (stop ? MF_ENABLED : MF_GRAYED));
}

// A "/BLUETOOTH" start overrides the list. With nothing selected the list returns a negative
// number, and that or a position beyond the table falls back to USB.
ConnectionType SelectedType(App& app) {
  if (app.bluetooth_request) return tetherd::kTypeBluetooth;
  LRESULT sel = SendDlgItemMessage(app.dialog, kTypeList, CB_GETCURSEL, 0, 0);
  if (sel < 0 || static_cast<size_t>(sel) >= app.types.size()) return tetherd::kTypeUsb;
  return app.types[static_cast<size_t>(sel)];
}

// Undoes Start and also serves as its clean-up after a failure, so it must work when the service
// never ran. It runs on the window thread and blocks it for at least a second. app.stopping stays
// set until the next Start, or until RemoteDisconnect clears it.
void Stop(App& app) {
  // Set before anything is closed, so that lamp messages posted during the stop are ignored when
  // the queue is read again.
  app.stopping = true;
  Unwatch(&app.bluetooth_watch);
  Unwatch(&app.cable_watch);
  SetStatusLine(app, 5);
  if (SendDlgItemMessage(app.dialog, kTypeList, CB_GETCURSEL, 0, 0) == 1) SetCursor(LoadCursor(nullptr, IDC_WAIT));
  KillTimer(app.dialog, kBlinkTimer);
  // The service's monitor thread is joined in here; it only posts to this window, so it can finish
  // although the window thread is waiting.
  app.service.Stop();
  EnableWindow(GetDlgItem(app.dialog, kTypeList), TRUE);
  EnableCommands(app, true, false);
  app.running = false;
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, tetherd::kTetherdKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    RegDeleteValue(key, u"ChannelID");
    RegCloseKey(key);
  }
  Sleep(1000);
  AllLightsOff(app);
  // Zero stands for no channel: the service's search for other data calls counts from 1, so it
  // then leaves none out.
  app.service.tether().channel_id = 0;
  // A restart keeps the manager thread, as the same thread will be needed again and Start reuses
  // it when manager_quit is not null. Otherwise the order matters: signal, join, then close,
  // because the thread waits on this handle until it ends.
  if (!app.service.restart_in_progress && app.manager_quit != nullptr) {
    SetEvent(app.manager_quit);
    if (app.manager.joinable()) app.manager.join();
    CloseHandle(app.manager_quit);
    app.manager_quit = nullptr;
  }
}

// The connection manager asks for a restart through its named event; the window thread runs it
// (posted: a stop on the window thread may be waiting for this thread to end).
void ManagerThread(HWND dialog, HANDLE event, HANDLE quit) {
  // When both are signalled the wait reports the lowest index, so quit comes first and a pending
  // restart request cannot delay the end. A failed wait also leaves the loop.
  const HANDLE handles[2] = {quit, event};
  while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    PostMessage(dialog, kRestartMessage, 0, 0);
  }
  // The thread owns the named event and closes it; the quit event belongs to the side that joins.
  CloseHandle(event);
}

// Runs the connection for the selected type: refuse or ask when a data call is already up,
// exchange the watches, lock the list, then start the service. A failure goes through Stop, so the
// window ends as it was before.
void Start(App& app) {
  // The message boxes below run their own message loop, so a second start command or a radio
  // message could arrive in here while the first is still waiting.
  if (app.starting) return;
  app.starting = true;
  app.stopping = false;
  SetStatusLine(app, 1);
  const ConnectionType type = SelectedType(app);
  // A call that is already up rules out USB and IrDA. Bluetooth may go on if the user agrees.
  if (app.service.IsConnected()) {
    if (type != tetherd::kTypeBluetooth) {
      MessageBox(app.dialog, String(59).c_str(), String(23).c_str(), MB_OK | MB_ICONHAND);
      if (app.launched) {
        // A launched program has nobody to press Start again, so it tells the port holder's window
        // to give up and then closes itself.
        if (HWND holder = FindWindow(tetherd::kPortHolderClass, nullptr)) {
          PostMessage(holder, WM_COMMAND, tetherd::kPortHolderGiveUp, 0);
        }
        // Posted, not called, because Start may be running inside WM_INITDIALOG; the dialog should
        // end only after this has returned.
        PostMessage(app.frame, WM_CLOSE, 0, 0);
      }
      app.starting = false;
      return;
    }
    if (MessageBox(app.dialog, String(60).c_str(), String(23).c_str(), MB_YESNO) != IDYES) {
      app.starting = false;
      return;
    }
  }
  // The main watch serves the time before a start. For Bluetooth the same Status value is watched
  // again under another kind, so new changes go to OnBluetoothStatus instead of OnMainStatus.
  Unwatch(&app.main_watch);
  if (type == tetherd::kTypeBluetooth) {
    Watch(app, &app.bluetooth_watch, HKEY_LOCAL_MACHINE, tetherd::kPhoneStateKey, u"Status", kBluetoothStatus);
    // The watch reports only changes, so a link that is already there has to be read once by hand.
    DWORD status = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, tetherd::kPhoneStateKey, u"Status", 0);
    if ((status & tetherd::kPhoneStatusLink) != 0 && (status & tetherd::kPhoneStatusDataCall) == 0) {
      app.service.link_mark = true;
      Light(app, 0, true);
    }
  } else {
    Unwatch(&app.bluetooth_watch);
  }
  Watch(app, &app.cable_watch, HKEY_LOCAL_MACHINE, kUsbKey, u"Cable_In", kCable);
  // This clears service.idle and so must come before the service starts, or a connection made at
  // once over USB or IrDA would be refused.
  EnableCommands(app, false, true);
  EnableWindow(GetDlgItem(app.dialog, kTypeList), FALSE);
  Sleep(50);
  if (app.service.Start(type)) {
    app.running = true;
    // One tick a second puts out the send and receive lamps; new traffic lights them again.
    SetTimer(app.dialog, kBlinkTimer, 1000, nullptr);
    if (app.manager_quit == nullptr) {
      // The quit event is manual-reset and stays signalled. The named one is auto-reset, so one
      // wake-up uses up the request and gives one restart message.
      app.manager_quit = CreateEvent(nullptr, TRUE, FALSE, nullptr);
      HANDLE event = CreateEvent(nullptr, FALSE, FALSE, kManagerEvent);
      if (app.manager_quit != nullptr && event != nullptr) {
        // The thread needs both handles. If only the quit event could be made, the connection
        // still runs without restart requests, and Stop closes the handle without a join.
        app.manager = std::thread(ManagerThread, app.dialog, event, app.manager_quit);
      } else if (event != nullptr) {
        CloseHandle(event);
      }
    }
  } else {
    Stop(app);
    AllLightsOff(app);
    MessageBox(app.dialog, String(13).c_str(), String(14).c_str(), MB_OK);
  }
  app.starting = false;
}

// With the pauses here and the one in Stop, the window thread is held for at least four seconds (1
// + 1 + 2). The flag spans both halves, so Stop leaves the manager thread alive and the service
// does not bother the port holder again.
void Restart(App& app) {
  app.service.restart_in_progress = true;
  Sleep(1000);
  Stop(app);
  Sleep(2000);
  Start(app);
  app.service.restart_in_progress = false;
}

// The far end closed the data connection. The data port goes first, then the shell's data-call
// state, then the ordinary Stop. In contrast to a plain Stop, app.stopping is cleared at the end,
// so the lamps work again at once.
void RemoteDisconnect(App& app) {
  app.stopping = true;
  tetherd::Tether& tether = app.service.tether();
  tether.stopping = true;
  tether.data.ClosePort();
  // Has to run before Stop, which sets channel_id to 0: until then the search for other data calls
  // leaves out this connection's own channel.
  app.service.ClearOsDataCallState();
  Stop(app);
  tether.stopping = false;
  AllLightsOff(app);
  app.stopping = false;
}

// Handles what the service posts through PostStatus: kind says what changed, value is a flag or,
// for traffic, the new counter.
void OnStatus(App& app, WPARAM kind, LPARAM value) {
  switch (kind) {
    case tetherd::kStatusRadio:
      if (value != 0) {
        if (app.launched) {
          if (!app.running) {
            // If this start fails it calls Stop, and the flag keeps that Stop from ending the
            // manager thread.
            app.service.restart_in_progress = true;
            Start(app);
            app.service.restart_in_progress = false;
          }
        } else {
          SetCursor(nullptr);
          if (!app.running) EnableCommands(app, true, false);
        }
      } else if (app.launched) {
        tetherd::Tether& tether = app.service.tether();
        tether.pc.Control(kPcPortRadioGone);
        // Makes the service's Stop leave the computer's port open, so only the phone side ends
        // while the radio is away.
        app.service.radio_stop_in_progress = true;
        if (app.running) Stop(app);
        app.service.radio_stop_in_progress = false;
      } else {
        if (app.running) Stop(app);
        // Must follow Stop, which enables the Start command again; without the radio neither
        // command may be used.
        EnableCommands(app, false, false);
      }
      break;
    case tetherd::kStatusConnected:
      if (value != 0) {
        if (!app.stopping) Light(app, 0, true);
      } else {
        Light(app, 0, false);
        SetStatusLine(app, 4);
      }
      break;
    case tetherd::kStatusSent:
      if (!app.stopping) Light(app, 1, true);
      break;
    case tetherd::kStatusReceived:
      if (!app.stopping) Light(app, 2, true);
      break;
    default: break;
  }
}

// Tracks the phone's Status before a start. For example, a link without the call bit is written
// back with the bit added; that write fires the watch again, now with both bits set, and no branch
// matches, so it ends there.
void OnMainStatus(App& app, DWORD status) {
  tetherd::CModemService& service = app.service;
  if ((status & tetherd::kPhoneStatusDataCall) == 0) service.SetConnected(false);
  const bool call = (status & tetherd::kPhoneStatusDataCall) != 0, link = (status & tetherd::kPhoneStatusLink) != 0;
  if (!call && link) {
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, tetherd::kPhoneStateKey, u"Status", status | tetherd::kPhoneStatusDataCall);
    Light(app, 0, true);
    service.link_mark = true;
  } else if (call && !link) {
    // link_mark tells the two cases apart. Not set, the call bit came without a link and is a data
    // call of its own. Set, the link was there and has gone, so the call bit added for it is taken
    // back.
    if (!service.link_mark) {
      Light(app, 0, true);
      service.data_call_mark = true;
    } else {
      platform::reg::WriteDword(HKEY_LOCAL_MACHINE, tetherd::kPhoneStateKey, u"Status", 0x9000A0);
      Light(app, 0, false);
      service.link_mark = false;
    }
  } else if (!call && !link) {
    // With both bits gone the marks must go too, since IsConnected reports a connection while
    // either is set.
    service.link_mark = false;
    service.data_call_mark = false;
    Light(app, 0, false);
  }
}

// A Bluetooth connection usually takes two rounds: the link bit arrives alone and the call bit is
// written back, then the watch fires with both bits and the service is set connected.
void OnBluetoothStatus(App& app, DWORD status) {
  tetherd::CModemService& service = app.service;
  tetherd::Tether& tether = service.tether();
  if ((status & tetherd::kPhoneStatusLink) == 0) {
    // Must come before phone_data_link is cleared. In Bluetooth mode a cleared phone_data_link
    // reads as another data call being active, and then UpdatePhoneStatus would leave the
    // connected state in the registry.
    service.SetConnected(false);
    tether.channel_index = tetherd::kNoDataLink;
    tether.phone_data_link = false;
    service.UpdatePhoneStatus(false);
    return;
  }
  if ((status & tetherd::kPhoneStatusDataCall) == 0) {
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, tetherd::kPhoneStateKey, u"Status", status | tetherd::kPhoneStatusDataCall);
  } else {
    tether.channel_index = 0;
    service.SetConnected(true);
  }
  // UpdatePhoneStatus looks at this flag. SetConnected above may have run while it was still
  // false, so the call below is needed to write the system-connected value.
  tether.phone_data_link = true;
  service.UpdatePhoneStatus(true);
}

// The cable was pulled while the computer was connected: the call ends as on its own hang-up.
void OnCable(App& app, DWORD cable_in) {
  // Plugging the cable in needs no action, and pulling it matters only while a connection is up.
  if (cable_in != 0 || !app.service.IsConnected()) return;
  app.service.tether().pc.LocalHangup();
  app.service.SetConnected(false);
}

// Edits the preset access point name. Nothing is stored until Done or OK, which updates the
// service, the tether's own copy and the registry together.
INT_PTR OptionsProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* app = reinterpret_cast<App*>(GetWindowLongPtr(dialog, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      app = reinterpret_cast<App*>(lParam);
      // Stored first, since later messages find App only through it.
      SetWindowLongPtr(dialog, DWLP_USER, lParam);
      SHINITDLGINFO init{SHIDIM_FLAGS, dialog, SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN};
      SHInitDialog(&init);
      SHMENUBARINFO bar{};
      bar.cbSize = sizeof bar;
      bar.hwndParent = dialog;
      bar.nToolBarId = 104;
      bar.hInstRes = GetModuleHandle(nullptr);
      // The bar goes with the dialog (the main dialog's bar is the topmost one again).
      app->options_bar = SHCreateMenuBar(&bar) ? bar.hwndMB : nullptr;
      SetWindowText(dialog, String(1).c_str());
      SetDlgItemText(dialog, kPresetCheck, String(57).c_str());
      SetDlgItemText(dialog, kPresetLabel, String(58).c_str());
      CheckDlgButton(dialog, kPresetCheck, app->service.preset_gprs ? BST_CHECKED : BST_UNCHECKED);
      EnableWindow(GetDlgItem(dialog, kPresetEdit), app->service.preset_gprs ? TRUE : FALSE);
      // Copied under the lock, so that the lock is not held during the window calls.
      std::u16string apn;
      {
        std::lock_guard lock(app->service.tether().context_lock);
        apn = app->service.tether().preset_apn;
      }
      SetDlgItemText(dialog, kPresetEdit, apn.empty() ? u"internet" : apn.c_str());
      return TRUE;
    }
    case WM_COMMAND: {
      const WORD command = LOWORD(wParam);
      if (command == kPresetCheck && HIWORD(wParam) == BN_CLICKED) {
        EnableWindow(GetDlgItem(dialog, kPresetEdit), IsDlgButtonChecked(dialog, kPresetCheck) == BST_CHECKED);
        return TRUE;
      }
      // Setting the edit text above also sends a command here; it and other commands leave before
      // anything is stored.
      if (command != kOptionsDone && command != IDOK) return FALSE;
      tetherd::CModemService& service = app->service;
      std::u16string apn;
      if (IsDlgButtonChecked(dialog, kPresetCheck) == BST_CHECKED) {
        char16_t text[129] = {};
        GetDlgItemText(dialog, kPresetEdit, text, 129);
        apn = text;
        service.preset_gprs = true;
        service.preset_apn = apn;
      } else {
        // The service keeps the last name and saves it with the switch off. Only the tether's copy
        // becomes empty, because apn was never filled.
        service.preset_gprs = false;
      }
      {
        std::lock_guard lock(service.tether().context_lock);
        service.tether().preset_apn = apn;
      }
      service.SavePreset();
      if (app->options_bar != nullptr) DestroyWindow(app->options_bar);
      app->options_bar = nullptr;
      EndDialog(dialog, 0);
      return TRUE;
    }
    default: return FALSE;
  }
}

// Builds the main dialog. The configuration is loaded before the list, because it decides which
// types are hidden; the service gets the window after the controls are filled; the launched start
// comes last, when all of it is ready.
void InitMainDialog(App& app, HWND dialog) {
  // Set before anything else, as the helpers called below address their controls through
  // app.dialog.
  app.dialog = dialog;
  SHINITDLGINFO init{SHIDIM_FLAGS, dialog, static_cast<DWORD>(app.launched ? 40 : 13)};
  SHInitDialog(&init);
  if (!app.launched) {
    SHMENUBARINFO bar{};
    bar.cbSize = sizeof bar;
    bar.hwndParent = dialog;
    bar.nToolBarId = 102;
    bar.hInstRes = GetModuleHandle(nullptr);
    if (SHCreateMenuBar(&bar)) {
      app.menu_bar = bar.hwndMB;
      app.popup = reinterpret_cast<HMENU>(SendMessage(app.menu_bar, SHCMBM_GETSUBMENU, 0, 40005));
    }
  }
  tetherd::CModemService& service = app.service;
  service.LoadConfig();
  {
    std::lock_guard lock(service.tether().context_lock);
    service.tether().preset_apn = service.preset_apn;
  }
  SetWindowText(dialog, String(1).c_str());
  // Picks the text for the types on offer: only IrDA hidden gives 40016, IrDA and Bluetooth hidden
  // gives 40017, other mixes keep 21.
  UINT description = 21;
  if (service.hide_irda && !service.hide_bluetooth && !service.hide_usb) description = 40016;
  else if (service.hide_irda && service.hide_bluetooth && !service.hide_usb) description = 40017;
  SetDlgItemText(dialog, kDescription, String(description).c_str());
  SetDlgItemText(dialog, kTypeLabel, String(10).c_str());
  SetDlgItemText(dialog, kLabelConnection, String(27).c_str());
  SetDlgItemText(dialog, kLabelSend, String(29).c_str());
  SetDlgItemText(dialog, kLabelReceive, String(28).c_str());
  AllLightsOff(app);
  const struct {
    bool hidden;
    UINT text;
    ConnectionType type;
  } kTypes[] = {{service.hide_usb, 53, tetherd::kTypeUsb},
                {service.hide_bluetooth, 54, tetherd::kTypeBluetooth},
                {service.hide_irda, 52, tetherd::kTypeIrda}};
  for (const auto& t : kTypes) {
    // Skipping here keeps list and table aligned: with Bluetooth hidden the entries are USB and
    // IrDA, so position 1 gives IrDA.
    if (t.hidden) continue;
    SendDlgItemMessage(dialog, kTypeList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(String(t.text).c_str()));
    app.types.push_back(t.type);
  }
  SendDlgItemMessage(dialog, kTypeList, CB_SETCURSEL, 0, 0);
  EnableCommands(app, true, false);
  service.Init(dialog, tetherd::kStatusMessage, String(12).c_str());
  if (app.popup != nullptr && platform::reg::ReadDword(HKEY_LOCAL_MACHINE, tetherd::kTetherdKey, u"IsCDMA", 0) == 1) {
    // The higher position goes first; deleting position 2 first would move the other item down to
    // 2.
    DeleteMenu(app.popup, 3, MF_BYPOSITION);
    DeleteMenu(app.popup, 2, MF_BYPOSITION);
  }
  // The watch opens before the value is read, so a change between the two is reported by message
  // and not lost.
  Watch(app, &app.main_watch, HKEY_LOCAL_MACHINE, tetherd::kPhoneStateKey, u"Status", kMainStatus);
  DWORD status = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, tetherd::kPhoneStateKey, u"Status", 0);
  // Sets the same marks OnMainStatus would, for a link or call that existed before the program
  // started.
  if ((status & tetherd::kPhoneStatusLink) != 0) {
    Light(app, 0, true);
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, tetherd::kPhoneStateKey, u"Status", status | tetherd::kPhoneStatusDataCall);
    service.link_mark = true;
  } else if ((status & tetherd::kPhoneStatusDataCall) != 0) {
    Light(app, 0, true);
    service.data_call_mark = true;
  }
  if (app.launched) {
    Start(app);
    ShowWindow(dialog, SW_HIDE);
    MoveWindow(dialog, -500, -500, 10, 10, FALSE);
  }
}

// Stop needs the dialog's controls, so it runs before EndDialog. Ending the dialog lets FrameProc
// return from DialogBoxParam, destroy the frame and leave the message loop.
void CloseProgram(App& app) {
  if (app.running) Stop(app);
  EndDialog(app.dialog, 0);
}

INT_PTR MainProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* app = reinterpret_cast<App*>(GetWindowLongPtr(dialog, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG:
      // Stored before the set-up, because a launched Start may show a message box, whose loop can
      // already deliver posted messages here.
      SetWindowLongPtr(dialog, DWLP_USER, lParam);
      InitMainDialog(*reinterpret_cast<App*>(lParam), dialog);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kStart: Start(*app); return TRUE;
        case kStop: Stop(*app); return TRUE;
        case kApnSetting:
          DialogBoxParam(GetModuleHandle(nullptr), MAKEINTRESOURCE(243), dialog, OptionsProc, reinterpret_cast<LPARAM>(app));
          return TRUE;
        case kDone:
        case IDOK:
        case IDCANCEL: CloseProgram(*app); return TRUE;
        default: return FALSE;
      }
    case WM_TIMER:
      if (wParam == kBlinkTimer) {
        // Only send and receive are put out; the connection lamp stays until its state changes.
        if (app->lit[1]) Light(*app, 1, false);
        if (app->lit[2]) Light(*app, 2, false);
      }
      return TRUE;
    case tetherd::kStatusMessage: OnStatus(*app, wParam, lParam); return TRUE;
    case tetherd::kRemoteDisconnectMessage: RemoteDisconnect(*app); return TRUE;
    case kRestartMessage: Restart(*app); return TRUE;
    case kWatchMessage:
      if (wParam == kMainStatus) OnMainStatus(*app, static_cast<DWORD>(lParam));
      else if (wParam == kBluetoothStatus) OnBluetoothStatus(*app, static_cast<DWORD>(lParam));
      else if (wParam == kCable) OnCable(*app, static_cast<DWORD>(lParam));
      return TRUE;
    default: return FALSE;
  }
}

// The hidden or empty outer window. It runs the main dialog as a modal one and turns close
// requests into CloseProgram; if no dialog is up, it simply destroys itself.
LRESULT FrameProc(HWND frame, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* app = reinterpret_cast<App*>(GetWindowLongPtr(frame, GWLP_USERDATA));
  switch (msg) {
    // Posted because main stores the App pointer only after CreateWindow has returned; running the
    // dialog from here would hand it a null pointer.
    case WM_CREATE: PostMessage(frame, kRunDialog, 0, 0); return 0;
    case kRunDialog:
      DialogBoxParam(GetModuleHandle(nullptr), MAKEINTRESOURCE(202), frame, MainProc, reinterpret_cast<LPARAM>(app));
      // From here on a late close message takes the branch without a dialog.
      app->dialog = nullptr;
      DestroyWindow(frame);
      return 0;
    // Sent by a second program started with "/STOP", which waits until the stop is complete.
    case tetherd::kStopAndCloseMessage:
      app->stop_request = true;
      if (app->dialog != nullptr) CloseProgram(*app);
      else DestroyWindow(frame);
      return 0;
    case WM_CLOSE:
      if (app->dialog != nullptr) CloseProgram(*app);
      else DestroyWindow(frame);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == 40000 || LOWORD(wParam) == 1) PostMessage(frame, WM_CLOSE, 0, 0);
      return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProc(frame, msg, wParam, lParam);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The command line as the program got it (argv[1..]; CreateProcess splits it at blanks).
  std::string words;
  for (int i = 1; i < argc; ++i) words += (i > 1 ? " " : "") + std::string(argv[i]);
  // At most 259 characters of the command line are looked at.
  std::u16string line = platform::ToUtf16(words).substr(0, 259);
  std::u16string upper = line;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; });
  // "/STOP" and "/LAUNCH" are searched in the text as typed, so they count in capitals only,
  // whereas "/start" is found in the folded copy.
  const bool stop_request = Contains(line, u"/STOP");
  const bool launched = Contains(upper, u"/START") || Contains(upper, u"/LOOPBACK") || Contains(upper, u"/BLUETOOTH");
  if (!(Contains(upper, u"/START") || Contains(upper, u"/LOOPBACK") || stop_request || Contains(line, u"/LAUNCH") ||
        Contains(line, u"/BLUETOOTH"))) {
    return 0;
  }
  const std::u16string class_name = String(3);
  // A launched frame is created below with a single blank as its title, so "/STOP" finds a
  // launched instance and not one with a shown window.
  const std::u16string title = stop_request ? u" " : String(1);
  if (HWND previous = FindWindow(class_name.c_str(), title.c_str())) {
    if (stop_request) SendMessage(previous, tetherd::kStopAndCloseMessage, 0, 0);
    else SetForegroundWindow(previous);
    return 0;
  }
  // There was no instance to stop, and "/STOP" must not start one.
  if (stop_request) return 0;
  platform::ui::StartProbe();
  int result = 0;
  {
    // The inner block destroys App, and with it the service, before the store is closed below; the
    // service's destructor still deletes a registry value.
    App app;
    app.launched = launched;
    app.stop_request = stop_request;
    app.bluetooth_request = Contains(upper, u"/BLUETOOTH");
    app.service.tether().launched = launched;
    WNDCLASS wc{};
    wc.lpfnWndProc = FrameProc;
    wc.hInstance = GetModuleHandle(nullptr);
    wc.lpszClassName = class_name.c_str();
    RegisterClass(&wc);
    // A launched frame lies off the screen and is not visible; it exists to receive messages and
    // own the dialog.
    app.frame = launched ? CreateWindow(class_name.c_str(), u" ", 0, -500, -500, 10, 10, nullptr, nullptr, wc.hInstance, nullptr)
                         : CreateWindow(class_name.c_str(), String(1).c_str(), WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                                        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, wc.hInstance, nullptr);
    if (app.frame != nullptr) {
      SetWindowLongPtr(app.frame, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&app));
      if (!launched) ShowWindow(app.frame, SW_SHOW);
      HACCEL keys = LoadAccelerators(wc.hInstance, MAKEINTRESOURCE(3));
      MSG msg{};
      // GetMessage returns 0 for quit and -1 on an error; both end the loop.
      while (GetMessage(&msg, nullptr, 0, 0) > 0) {
        if (keys != nullptr && TranslateAccelerator(app.frame, keys, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
      }
      result = static_cast<int>(msg.wParam);
    }
    // A watch may still be open here, such as the main one when the user never pressed Start.
    Unwatch(&app.main_watch);
    Unwatch(&app.bluetooth_watch);
    Unwatch(&app.cable_watch);
    // Stop has normally ended the thread. If it was kept for a restart, it must be joined here,
    // since destroying a joinable std::thread ends the process through std::terminate.
    if (app.manager_quit != nullptr) {
      SetEvent(app.manager_quit);
      if (app.manager.joinable()) app.manager.join();
      CloseHandle(app.manager_quit);
    }
  }
  platform::ui::StopProbe();
  // The registry's watches end before the kernel's handles go at exit.
  platform::reg::CloseStore();
  return result;
}
