// The Phone settings pages. Every page shows itself in front with the shell's done button full
// screen, opens its help topic, and takes the sheet's apply and reset alike; the PIN, PIN2, Time
// Zones and TTY pages add their own start and apply, and the PIN and PIN2 pages their code
// dialogs.
#include "radio/apps/callprefs/pages.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/exports.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/shell/aygshell.h"
#include "platform/shell/shell.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/propsheet/propsheet.h"
#include "platform/ui/resources/resources.h"
#include "platform/window/window.h"
#include "radio/apps/callprefs/als.h"
#include "radio/apps/callprefs/broadcast.h"
#include "radio/apps/callprefs/fdn_dialogs.h"
#include "radio/apps/callprefs/resource.h"
#include "radio/apps/callprefs/ril_state.h"
#include "radio/apps/callprefs/tty_mode.h"
#include "radio/apps/callprefs/voicemail.h"
#include "radio/ril/families/registry/values.h"

namespace callprefs {
namespace {

constexpr UINT kWmHelp = 0x0053;
constexpr DWORD kPageInitFlags = SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN;
constexpr UINT kWarningBox = 0x40030;
constexpr UINT kSuccessBox = 0x40040;
// The longest code the PIN and PIN2 dialogs take. It limits both what can be typed and what Field
// reads back.
constexpr int kCodeChars = 8;

// What a page adds to the common handling: its start and its apply (or reset).
struct PageHooks {
  // The start hook runs at WM_INITDIALOG. The apply hook runs for PSN_APPLY and PSN_RESET alike,
  // so a hook that stores something also does so when the sheet is cancelled. A null hook is
  // skipped.
  void (*start)(HWND page) = nullptr;
  void (*apply)(HWND page) = nullptr;
};

// Pages without a topic open no help.
void OpenHelp(HWND page, const char16_t* topic) {
  if (topic == nullptr) return;
  SHELLEXECUTEINFO info{};
  info.cbSize = sizeof info;
  info.hwnd = page;
  info.lpVerb = u"open";
  info.lpFile = u"peghelp.exe";
  info.lpParameters = topic;
  info.nShow = SW_SHOWNORMAL;
  ShellExecuteEx(&info);
}

// The common part of the page procedures. Each page handles its own commands first and passes the
// remaining messages here with its help topic and hooks; what is not known here gets FALSE, which
// leaves it to the dialog manager.
INT_PTR PageProc(HWND page, UINT message, LPARAM lparam, const char16_t* help_topic, PageHooks hooks = {}) {
  switch (message) {
    case WM_INITDIALOG: {
      ShowWindow(page, SW_SHOW);
      SetForegroundWindow(page);
      SHINITDLGINFO info{SHIDIM_FLAGS, page, kPageInitFlags};
      SHInitDialog(&info);
      // The start hook comes after SHInitDialog, so it works on a page that already has its final
      // full-screen set-up.
      if (hooks.start != nullptr) hooks.start(page);
      return TRUE;
    }
    case kWmHelp:
      OpenHelp(page, help_topic);
      return TRUE;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      if (header == nullptr) return FALSE;
      if (header->code == PSN_HELP) {
        OpenHelp(page, help_topic);
        return TRUE;
      }
      if (header->code == PSN_APPLY || header->code == PSN_RESET) {
        if (hooks.apply != nullptr) hooks.apply(page);
        // A dialog procedure answers a notification through this slot; TRUE only says that the
        // slot holds an answer. It is written after the hook because messages handled inside the
        // hook could overwrite it.
        SetWindowLongPtr(page, DWLP_MSGRESULT, PSNRET_NOERROR);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// ---- Time Zones: NITZEnable of the RIL driver ----

const ril::registry::SharedValue& Nitz() { return ril::registry::kNitzEnable; }

void NitzStart(HWND page) {
  SetDlgItemText(page, IDC_NITZ_ENABLE, PageText(IDS_NITZ_ENABLE));
  const DWORD value = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, platform::ToUtf16(Nitz().key),
                                               platform::ToUtf16(Nitz().name), 0);
  // Only 1 is on: any other value shows off, and checking the box then writes 1.
  const bool on = value == 1;
  // Remembers how the box started, so that NitzApply can tell a change from an untouched box.
  SetWindowLongPtr(page, DWLP_USER, on ? 1 : 0);
  CheckDlgButton(page, IDC_NITZ_ENABLE, on ? BST_CHECKED : BST_UNCHECKED);
}

// Writes only when the box differs from its start. A stored 5 shows as off, and if the box is left
// alone the 5 stays; checking the box replaces it with 1.
void NitzApply(HWND page) {
  const bool was_on = GetWindowLongPtr(page, DWLP_USER) == 1;
  const bool checked = IsDlgButtonChecked(page, IDC_NITZ_ENABLE) == BST_CHECKED;
  if (checked == was_on) return;
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, platform::ToUtf16(Nitz().key), platform::ToUtf16(Nitz().name),
                            checked ? 1 : 0);
  RegFlushKey(HKEY_LOCAL_MACHINE);
}

// ---- TTY: the audio driver's mode ----

void TtyStart(HWND page) {
  SetDlgItemText(page, IDC_TTY_ENABLE, PageText(IDS_TTY_ENABLE));
  SetDlgItemText(page, IDC_TTY_NOTE, PageText(IDS_TTY_NOTE));
  const DWORD mode = GetTtyMode(true);
  // The mode itself is kept, not just whether it was 1, because TtyApply treats modes other than 0
  // and 1 differently.
  SetWindowLongPtr(page, DWLP_USER, static_cast<LONG_PTR>(mode));
  CheckDlgButton(page, IDC_TTY_ENABLE, mode == 1 ? BST_CHECKED : BST_UNCHECKED);
}

void TtyApply(HWND page) {
  const auto start = static_cast<DWORD>(GetWindowLongPtr(page, DWLP_USER));
  const bool checked = IsDlgButtonChecked(page, IDC_TTY_ENABLE) == BST_CHECKED;
  // Nothing is sent when the mode already matches the box. With a start mode of 2 neither half
  // holds, so even an untouched box sends a mode: 0 when it is unchecked, 1 when it is checked.
  if ((checked && start == 1) || (!checked && start == 0)) return;
  // A failure is shown, but the sheet still closes, since PageProc answers PSNRET_NOERROR whatever
  // the hook did.
  if (!SetTtyMode(checked ? 1 : 0, true)) MessageBox(page, PageText(IDS_TTY_FAILED), PageText(IDS_TTY), kWarningBox);
}

// ---- PIN2: the code dialog and its page ----

constexpr uint32_t kSimCmdStatus = 6;
constexpr uint32_t kFacilitySimPin2 = 5;
constexpr uint32_t kPasswordPin = 1;
constexpr uint32_t kPasswordPuk = 2;

// Reads at most max_chars characters. The buffer has one more for the NUL, so 8 needs 9, and the
// string is then cut to the length read; an empty field gives an empty string.
std::u16string Field(HWND dialog, int id, int max_chars = kCodeChars) {
  std::u16string text(static_cast<size_t>(max_chars) + 1, u'\0');
  const int n = GetDlgItemText(dialog, id, text.data(), max_chars + 1);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

// Codes go to the radio as 8-bit text (digits only, at most 8).
std::string Narrow(const std::u16string& code) { return std::string(code.begin(), code.end()); }

// Puts the count in place of the first "%ld": "%ld left" with 3 becomes "3 left". The text is
// searched, not used as a format, so other percent signs stay as they are.
std::u16string WithCount(UINT id, DWORD count) {
  std::u16string text = PageText(id);
  if (const auto at = text.find(u"%ld"); at != std::u16string::npos) {
    text.replace(at, 3, platform::ToUtf16(std::to_string(count)));
  }
  return text;
}

// An empty text in the string table means that no box is shown at all.
void Warn(HWND dialog, UINT text, UINT caption) {
  if (*PageText(text) != 0) MessageBox(dialog, PageText(text), PageText(caption), kWarningBox);
}

// Digits only: anything else typed into a code field is dropped and the caret put at the end.
void DigitsOnly(HWND dialog, int id, int max_chars = kCodeChars) {
  const std::u16string text = Field(dialog, id, max_chars);
  std::u16string digits;
  for (char16_t c : text) {
    if (c >= u'0' && c <= u'9') digits.push_back(c);
  }
  // Setting the text below raises EN_UPDATE again and so calls this function once more. This
  // return ends that, because the second pass finds digits only. For "12a4" the field becomes
  // "124" with the caret at 3.
  if (digits == text) return;
  SetDlgItemText(dialog, id, digits.c_str());
  SendMessage(GetDlgItem(dialog, id), EM_SETSEL, digits.size(), digits.size());
}

// Returns whether the request succeeded. The numbers themselves are kept in the RilState, where
// callers fetch them with counters().
bool QuerySimStatusCounters(RilState& ril) {
  return ril.RunRilRequest(kSimStatus, [](platform::HRIL h) {
    return platform::RIL_SendRestrictedSimCmd(h, kSimCmdStatus, nullptr, nullptr, 0);
  });
}

// The driver's PIN-counter command and the phone locked state. No code is sent to the SIM to
// find the locked state out: a made-up PIN2 would cost the user an attempt.
bool QueryPin2Counters(RilState& ril) {
  const uint32_t params[2] = {kPinCounters, 8};
  if (!ril.RunRilRequest(kPinCounters,
                         [&](platform::HRIL h) { return platform::RIL_DevSpecific(h, params, sizeof params); })) {
    return false;
  }
  // Reached only after the counter command worked, so true means that both requests succeeded.
  return ril.RunRilRequest(kPhoneLocked, [](platform::HRIL h) { return platform::RIL_GetPhoneLockedState(h); });
}

// Tries the SIM status first, then the driver's own commands up to twice. If everything fails, the
// RIL handle is opened anew and no error is returned: the caller goes on with whatever counters()
// holds.
void ReadPin2Counters(RilState& ril) {
  if (QuerySimStatusCounters(ril)) return;
  if (QueryPin2Counters(ril) || QueryPin2Counters(ril)) return;
  ril.OpenRilHandle();
}

// Covers the labels, the fields and the cancel button. The prompt stays visible, since it carries
// the message when there is nothing to type.
void ShowFields(HWND dialog, bool shown) {
  for (int id : {IDC_PIN2_LABEL1, IDC_PIN2_LABEL2, IDC_PIN2_LABEL3, IDC_PIN2_FIELD1, IDC_PIN2_FIELD2, IDC_PIN2_FIELD3,
                 IDC_PIN2_CANCEL}) {
    ShowWindow(GetDlgItem(dialog, id), shown ? SW_SHOW : SW_HIDE);
  }
}

// The PIN2 lock state the dialog works in (7 PIN2, 8 PUK2), kept in its user slot.
DWORD Pin2State(HWND dialog) { return static_cast<DWORD>(GetWindowLongPtr(dialog, DWLP_USER)); }

// Chooses the form from the two attempt counters. With 3 and 10 it asks for PIN2 and shows 3; with
// 0 and 10 it asks for PUK2 and shows 10; with 0 and 0 only the no-SIM text is left.
void ShowPin2Form(HWND dialog, const AttemptCounters& c) {
  const DWORD a = c.pin2, b = c.puk2;
  // Records the state along with the labels, so that Pin2Ok reads the first field as the kind of
  // code the user was asked for.
  auto form = [&](DWORD state, UINT prompt, DWORD count, UINT l1, UINT l2, UINT l3) {
    SetWindowLongPtr(dialog, DWLP_USER, static_cast<LONG_PTR>(state));
    SetDlgItemText(dialog, IDC_PIN2_PROMPT, WithCount(prompt, count).c_str());
    SetDlgItemText(dialog, IDC_PIN2_LABEL1, PageText(l1));
    SetDlgItemText(dialog, IDC_PIN2_LABEL2, PageText(l2));
    SetDlgItemText(dialog, IDC_PIN2_LABEL3, PageText(l3));
    for (int id : {IDC_PIN2_FIELD1, IDC_PIN2_FIELD2, IDC_PIN2_FIELD3}) {
      // Empties the fields each time, so a retry after a refused code starts blank.
      SetDlgItemText(dialog, id, u"");
      SendMessage(GetDlgItem(dialog, id), EM_LIMITTEXT, kCodeChars, 0);
    }
    ShowFields(dialog, true);
    SetFocus(GetDlgItem(dialog, IDC_PIN2_FIELD1));
  };
  // Tested first so that the marker for a missing counter is not shown to the user as a number of
  // attempts.
  if (a == kNoCounter && b == kNoCounter) {
    SetDlgItemText(dialog, IDC_PIN2_PROMPT, PageText(IDS_NOT_SUPPORTED));
    ShowFields(dialog, false);
  } else if (a != 0 && b != 0) {
    form(kPin2Required, IDS_PIN2_PROMPT, a, IDS_OLD_PIN2, IDS_NEW_PIN2, IDS_CONFIRM_PIN2);
  } else if (a != 0) {
    // PIN2 left but no PUK2: the form stays as it is.
  } else if (b != 0) {
    form(kPuk2Required, IDS_PUK2_PROMPT, b, IDS_OLD_PUK2, IDS_NEW_PIN2_PUK, IDS_CONFIRM_PIN2_PUK);
  } else {
    SetDlgItemText(dialog, IDC_PIN2_PROMPT, PageText(IDS_NO_SIM));
    ShowFields(dialog, false);
  }
}

// Checks the fields, sends the change to the radio and closes on success. After a refusal the
// dialog stays open with fresh counters.
void Pin2Ok(HWND dialog) {
  RilState& ril = SharedRilState();
  const DWORD state = Pin2State(dialog);
  const AttemptCounters c = ril.counters();
  // When no attempts of either kind remain there is nothing to send, so OK just closes the dialog.
  if ((state != kPin2Required && state != kPuk2Required) || (c.pin2 == 0 && c.puk2 == 0)) {
    EndDialog(dialog, IDOK);
    return;
  }
  const std::u16string first = Field(dialog, IDC_PIN2_FIELD1);
  const std::u16string fresh = Field(dialog, IDC_PIN2_FIELD2);
  const std::u16string confirm = Field(dialog, IDC_PIN2_FIELD3);
  // PIN2 needs at least 4 digits and PUK2 all 8; the upper limit comes from EM_LIMITTEXT and
  // Field. These checks all run before the radio is asked, so a typing slip found here does not
  // cost an attempt on the SIM.
  if (first.size() < (state == kPin2Required ? 4u : 8u)) {
    Warn(dialog, IDS_BAD_LENGTH, IDS_CHANGE_PIN2);
    SetFocus(GetDlgItem(dialog, IDC_PIN2_FIELD1));
    return;
  }
  if (fresh.size() < 4) {
    Warn(dialog, IDS_BAD_LENGTH, IDS_CHANGE_PIN2);
    SetFocus(GetDlgItem(dialog, IDC_PIN2_FIELD2));
    return;
  }
  // Only the confirmation is cleared; the old and the new code stay, so that one field is typed
  // again.
  if (confirm != fresh) {
    Warn(dialog, state == kPin2Required ? IDS_CONFIRM_MISMATCH : IDS_CONFIRM_MISMATCH_PUK, IDS_CHANGE_PIN2);
    SetDlgItemText(dialog, IDC_PIN2_FIELD3, u"");
    SetFocus(GetDlgItem(dialog, IDC_PIN2_FIELD3));
    return;
  }
  const std::string old_code = Narrow(first), new_code = Narrow(fresh);
  // In the PUK2 form the first field holds the PUK2, which is sent in the place of the old code
  // with its own password type. The facility stays PIN2 in both cases.
  const uint32_t type = state == kPin2Required ? kPasswordPin : kPasswordPuk;
  const bool changed = ril.RunRilRequest(state == kPin2Required ? kChangePin2 : kChangePuk2, [&](platform::HRIL h) {
    return platform::RIL_ChangeLockingPassword(h, kFacilitySimPin2, type, old_code.c_str(), new_code.c_str());
  });
  if (changed) {
    // The codes leave the screen before the success box opens over the dialog.
    for (int id : {IDC_PIN2_FIELD1, IDC_PIN2_FIELD2, IDC_PIN2_FIELD3}) SetDlgItemText(dialog, id, u"");
    if (*PageText(IDS_PIN2_CHANGED) != 0) {
      MessageBox(dialog, PageText(IDS_PIN2_CHANGED), PageText(IDS_CHANGE_PIN2), kSuccessBox);
    }
    EndDialog(dialog, IDOK);
    return;
  }
  // Every failed request gets this text, whatever its cause. The counters are then read again, and
  // the form may change: if the last PIN2 attempt was used and PUK2 attempts remain, the user now
  // sees the PUK2 form.
  Warn(dialog, IDS_WRONG_OLD, IDS_CHANGE_PIN2);
  ReadPin2Counters(ril);
  ShowPin2Form(dialog, ril.counters());
}

INT_PTR Pin2DialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      SHINITDLGINFO info{SHIDIM_FLAGS, dialog, SHIDIF_SIZEDLGFULLSCREEN | 0x80};
      SHInitDialog(&info);
      // Set before the counters are read, because ShowPin2Form leaves the slot untouched when PIN2
      // attempts remain but no PUK2 attempts.
      SetWindowLongPtr(dialog, DWLP_USER, kPin2Required);
      SetDlgItemText(dialog, IDC_PIN2_TITLE, PageText(IDS_PIN2_TITLE));
      SetDlgItemText(dialog, IDC_PIN2_CANCEL, PageText(IDS_CANCEL));
      RilState& ril = SharedRilState();
      ReadPin2Counters(ril);
      ShowPin2Form(dialog, ril.counters());
      // FALSE keeps the focus that ShowPin2Form gave to the first field; TRUE would let the dialog
      // manager choose the control.
      return FALSE;
    }
    case WM_COMMAND: {
      const WORD id = static_cast<WORD>(wparam & 0xFFFF);
      const WORD code = static_cast<WORD>((wparam >> 16) & 0xFFFF);
      if (id == IDOK) {
        Pin2Ok(dialog);
        return TRUE;
      }
      if (id == IDC_PIN2_CANCEL || id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      // EN_UPDATE comes before the field redraws, so a character that is not a digit is removed
      // before it can be seen.
      if ((id == IDC_PIN2_FIELD1 || id == IDC_PIN2_FIELD2 || id == IDC_PIN2_FIELD3) && code == EN_UPDATE) {
        DigitsOnly(dialog, id);
        return TRUE;
      }
      return FALSE;
    }
    case kWmHelp:
      OpenHelp(dialog, u"PIN2.htm");
      return TRUE;
    default:
      return FALSE;
  }
}

void Pin2Start(HWND page) {
  SetDlgItemText(page, IDC_PIN2_CHANGE, PageText(IDS_CHANGE_PIN2));
  SetDlgItemText(page, IDC_PIN2_PAGE_TEXT, PageText(IDS_PIN2_PAGE_TEXT));
}

void Pin2Apply(HWND) { SharedRilState().CloseAll(); }

// ---- PIN: the SIM's PIN request and the PIN ----

constexpr uint32_t kFacilitySim = 4;
constexpr uint32_t kLockEnabled = 2;
constexpr uint32_t kLockDisabled = 1;

// The PIN page's state: the lock as the radio reports it, the lock wanted by the check box,
// whether the dialog serves the check box, and the guard of the dialog's OK.
struct PinPage {
  bool locked = false;
  bool wanted = false;
  bool lock_mode = false;
  bool in_ok = false;
  DWORD state = kPinRequired;  // the dialog's form: 2 PIN, 3 PUK
};
// One state for the page and the modal dialog it opens. PinStart resets it, the page's commands
// set wanted and lock_mode before the dialog opens, and the dialog leaves the resulting lock in
// locked.
PinPage g_pin;

// Returns true only when the radio reports the lock as on. A failed request and an answer that is
// too short both read as off.
bool GetPinLock(RilState& ril) {
  if (!ril.RunRilRequest(kLockingStatus, [](platform::HRIL h) {
        return platform::RIL_GetLockingStatus(h, kFacilitySim, nullptr);
      })) {
    return false;
  }
  const auto status = ril.locking_status();
  uint32_t first = 0;
  // The status is a run of bytes, so its first 32-bit word is copied out rather than read through
  // a cast pointer. With fewer than 4 bytes first stays 0, which is not kLockEnabled.
  if (status.size() >= 4) std::memcpy(&first, status.data(), 4);
  return first == kLockEnabled;
}

// Switches the SIM's PIN request with the PIN that authorises it: on sends 2 and off sends 1. The
// result only says whether the request succeeded.
bool SetPinLock(RilState& ril, const std::string& pin, bool on) {
  return ril.RunRilRequest(kNone, [&](platform::HRIL h) {
    return platform::RIL_SetLockingStatus(h, kFacilitySim, pin.c_str(), on ? kLockEnabled : kLockDisabled);
  });
}

// Three layouts result: any alone shows one code field and the cancel button, both flags show all
// three fields, and neither leaves the prompt alone.
void ShowPinFields(HWND dialog, bool all, bool any) {
  for (int id : {IDC_PIN_LABEL1, IDC_PIN_FIELD1}) ShowWindow(GetDlgItem(dialog, id), any ? SW_SHOW : SW_HIDE);
  for (int id : {IDC_PIN_LABEL2, IDC_PIN_FIELD2, IDC_PIN_LABEL3, IDC_PIN_FIELD3}) {
    ShowWindow(GetDlgItem(dialog, id), all ? SW_SHOW : SW_HIDE);
  }
  ShowWindow(GetDlgItem(dialog, IDC_PIN_CANCEL), any ? SW_SHOW : SW_HIDE);
}

// Follows the same cases as ShowPin2Form, but keeps the state in g_pin and has a shorter form for
// switching the lock, which needs only the current PIN.
void ShowPinForm(HWND dialog, const AttemptCounters& c) {
  const DWORD a = c.pin, b = c.puk;
  auto reset_fields = [&] {
    for (int id : {IDC_PIN_FIELD1, IDC_PIN_FIELD2, IDC_PIN_FIELD3}) {
      SetDlgItemText(dialog, id, u"");
      SendMessage(GetDlgItem(dialog, id), EM_LIMITTEXT, kCodeChars, 0);
    }
    SetFocus(GetDlgItem(dialog, IDC_PIN_FIELD1));
  };
  if (a == kNoCounter && b == kNoCounter) {
    SetDlgItemText(dialog, IDC_PIN_PROMPT, PageText(IDS_NOT_SUPPORTED));
    ShowPinFields(dialog, false, false);
  } else if (a != 0 && b != 0) {
    g_pin.state = kPinRequired;
    // Opened from the check box, the dialog asks for one code. Opened from the change button, it
    // asks for the old PIN, the new one and its confirmation.
    if (g_pin.lock_mode) {
      SetDlgItemText(dialog, IDC_PIN_TITLE, PageText(IDS_PIN_TITLE_LOCK));
      SetDlgItemText(dialog, IDC_PIN_PROMPT, WithCount(IDS_PIN_PROMPT_LOCK, a).c_str());
      SetDlgItemText(dialog, IDC_PIN_LABEL1, PageText(IDS_PIN_LABEL));
      ShowPinFields(dialog, false, true);
    } else {
      SetDlgItemText(dialog, IDC_PIN_PROMPT, WithCount(IDS_PIN_PROMPT, a).c_str());
      SetDlgItemText(dialog, IDC_PIN_LABEL1, PageText(IDS_OLD_PIN));
      SetDlgItemText(dialog, IDC_PIN_LABEL2, PageText(IDS_NEW_PIN));
      SetDlgItemText(dialog, IDC_PIN_LABEL3, PageText(IDS_CONFIRM_PIN));
      ShowPinFields(dialog, true, true);
    }
    reset_fields();
  } else if (a != 0) {
    // PIN attempts left but no PUK: the form stays as it is.
  } else if (b != 0) {
    // The PUK form is the same in both modes, because unblocking also sets a new PIN. The
    // lock_mode flag keeps its value, which is why PinOk looks at it together with the state.
    g_pin.state = kPukRequired;
    SetDlgItemText(dialog, IDC_PIN_PROMPT, WithCount(IDS_PUK_PROMPT, b).c_str());
    SetDlgItemText(dialog, IDC_PIN_LABEL1, PageText(IDS_OLD_PUK));
    SetDlgItemText(dialog, IDC_PIN_LABEL2, PageText(IDS_NEW_PIN));
    SetDlgItemText(dialog, IDC_PIN_LABEL3, PageText(IDS_CONFIRM_PIN));
    ShowPinFields(dialog, true, true);
    reset_fields();
  } else {
    SetDlgItemText(dialog, IDC_PIN_PROMPT, PageText(IDS_PIN_NO_SIM));
    ShowPinFields(dialog, false, false);
  }
}

// Used after a refused code: it fetches the new attempt counts and redraws, which can turn the PIN
// form into the PUK form.
void RereadPin(HWND dialog, RilState& ril) {
  QuerySimStatusCounters(ril);
  ShowPinForm(dialog, ril.counters());
}

// Serves three tasks: switching the lock, changing the PIN and unblocking with the PUK. The first
// needs one field and is finished early; the other two share the checks of the new code.
void PinOk(HWND dialog) {
  RilState& ril = SharedRilState();
  const AttemptCounters c = ril.counters();
  // Asks the radio for the lock before closing instead of taking wanted for granted, so that the
  // page shows what the SIM really has.
  auto close = [&] {
    g_pin.locked = GetPinLock(ril);
    EndDialog(dialog, IDOK);
  };
  if (c.pin == 0 && c.puk == 0) return close();
  // With lock_mode set but the PIN blocked this is false, and the dialog goes through the PUK
  // path, which sets the lock at its end.
  const bool lock_form = g_pin.lock_mode && g_pin.state == kPinRequired;
  const UINT caption = lock_form ? IDS_PIN : IDS_CHANGE_PIN;
  const std::u16string first = Field(dialog, IDC_PIN_FIELD1);
  // At least 4 digits for a PIN and 8 for a PUK: lengths up to 3 or up to 7 are turned down before
  // anything is sent.
  if (first.size() <= (g_pin.state == kPinRequired ? 3u : 7u)) {
    Warn(dialog, IDS_PIN_BAD_LENGTH, caption);
    SetFocus(GetDlgItem(dialog, IDC_PIN_FIELD1));
    return;
  }
  if (lock_form) {
    // The PIN typed here authorises the switch, so a wrong one costs an attempt. The counters are
    // read again to show how many are left.
    if (!SetPinLock(ril, Narrow(first), g_pin.wanted)) {
      Warn(dialog, IDS_PIN_WRONG_OLD, IDS_PIN);
      RereadPin(dialog, ril);
      return;
    }
    return close();
  }
  const std::u16string fresh = Field(dialog, IDC_PIN_FIELD2);
  const std::u16string confirm = Field(dialog, IDC_PIN_FIELD3);
  if (fresh.size() < 4) {
    Warn(dialog, IDS_PIN_BAD_LENGTH, IDS_CHANGE_PIN);
    SetFocus(GetDlgItem(dialog, IDC_PIN_FIELD2));
    return;
  }
  if (confirm != fresh) {
    Warn(dialog, IDS_PIN_CONFIRM_MISMATCH, IDS_CHANGE_PIN);
    SetDlgItemText(dialog, IDC_PIN_FIELD3, u"");
    SetFocus(GetDlgItem(dialog, IDC_PIN_FIELD3));
    return;
  }
  const std::string old_code = Narrow(first), new_code = Narrow(fresh);
  const bool unblock = g_pin.state == kPukRequired;
  const bool changed = ril.RunRilRequest(unblock ? kChangePuk : kChangePin, [&](platform::HRIL h) {
    return platform::RIL_ChangeLockingPassword(h, kFacilitySim, unblock ? kPasswordPuk : kPasswordPin,
                                               old_code.c_str(), new_code.c_str());
  });
  if (!changed) {
    Warn(dialog, IDS_PIN_WRONG_OLD, IDS_CHANGE_PIN);
    RereadPin(dialog, ril);
    return;
  }
  if (unblock) {
    Sleep(1000);
    // Uses the new code, since the PUK request has just replaced the PIN. The value of wanted is
    // the state of the check box, or the lock as it was when the change button was pressed. If
    // this fails, the dialog stays open with fresh counters.
    if (!SetPinLock(ril, new_code, g_pin.wanted)) {
      RereadPin(dialog, ril);
      return;
    }
  }
  // The success box belongs to a PIN change. When the dialog serves the check box, the box on the
  // page shows the outcome instead.
  if (!g_pin.lock_mode) {
    for (int id : {IDC_PIN_FIELD1, IDC_PIN_FIELD2, IDC_PIN_FIELD3}) SetDlgItemText(dialog, id, u"");
    if (*PageText(IDS_PIN_CHANGED) != 0) {
      MessageBox(dialog, PageText(IDS_PIN_CHANGED), PageText(IDS_CHANGE_PIN), kSuccessBox);
    }
  }
  close();
}

INT_PTR PinDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      SHINITDLGINFO info{SHIDIM_FLAGS, dialog, SHIDIF_SIZEDLGFULLSCREEN | 0x80};
      SHInitDialog(&info);
      // g_pin outlives each dialog, so a PUK state left by an earlier one has to be cleared.
      // ShowPinForm does not set the state in every case.
      g_pin.state = kPinRequired;
      SetDlgItemText(dialog, IDC_PIN_TITLE, PageText(IDS_PIN_TITLE));
      SetDlgItemText(dialog, IDC_PIN_CANCEL, PageText(IDS_CANCEL));
      RilState& ril = SharedRilState();
      QuerySimStatusCounters(ril);
      ShowPinForm(dialog, ril.counters());
      return FALSE;
    }
    case WM_COMMAND: {
      const WORD id = static_cast<WORD>(wparam & 0xFFFF);
      const WORD code = static_cast<WORD>((wparam >> 16) & 0xFFFF);
      if (id == IDOK) {
        // A second OK that arrives while PinOk is still at work is swallowed, so the same code is
        // not sent twice and no attempt is lost to it.
        if (g_pin.in_ok) return TRUE;
        g_pin.in_ok = true;
        PinOk(dialog);
        g_pin.in_ok = false;
        return TRUE;
      }
      if (id == IDC_PIN_CANCEL || id == IDCANCEL) {
        // The click that opened the dialog has already changed the check box. Reading the lock
        // here lets ShowPinLock put the box back after a cancel.
        g_pin.locked = GetPinLock(SharedRilState());
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      if ((id == IDC_PIN_FIELD1 || id == IDC_PIN_FIELD2 || id == IDC_PIN_FIELD3) && code == EN_UPDATE) {
        DigitsOnly(dialog, id);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// Shows the lock as last read from the radio. The PIN can be changed from this page only while the
// lock is on.
void ShowPinLock(HWND page) {
  CheckDlgButton(page, IDC_PIN_REQUIRE, g_pin.locked ? BST_CHECKED : BST_UNCHECKED);
  EnableWindow(GetDlgItem(page, IDC_PIN_CHANGE), g_pin.locked);
}

void PinStart(HWND page) {
  SetDlgItemText(page, IDC_PIN_REQUIRE, PageText(IDS_REQUIRE_PIN));
  SetDlgItemText(page, IDC_PIN_CHANGE, PageText(IDS_CHANGE_PIN));
  RilState& ril = SharedRilState();
  ril.OpenRilHandle();
  // Drops the state of an earlier sheet before the lock is read into it.
  g_pin = PinPage{};
  g_pin.locked = GetPinLock(ril);
  ShowPinLock(page);
}

void PinApply(HWND) { SharedRilState().CloseAll(); }


// ---- More: automatic pick-up and cell broadcast ----

namespace rv = ril::registry;

constexpr UINT kInformationBox = 0x40;
constexpr DWORD kRingChoices = 10;
constexpr DWORD kDefaultRings = 3;
constexpr DWORD kDefaultAutoAnsBase = 5;
constexpr DWORD kBroadcastSettleMs = 500;
constexpr char16_t kCallprefsKey[] = u"SOFTWARE\\OEM\\Callprefs";

using SmsSetBroadcastMsgRanges = HRESULT (*)(const void* ranges);

// The More page's state, kept from its start to its end.
struct MorePage {
  bool pickup = false;
  // Stays as loaded while enable follows the check box, so MoreApply can see that the broadcast
  // was switched off during this visit.
  bool enable_at_start = false;
  bool enable = false;
  bool sim_mode = false;
  SimImport sim;
  BroadcastSettings broadcast;
  HMODULE sms = nullptr;
  SmsSetBroadcastMsgRanges set_ranges = nullptr;
};
// Filled by MoreStart, changed by the page's commands and the channel dialog, and written out by
// MoreEnd.
MorePage g_more;

std::u16string U(std::string_view text) { return platform::ToUtf16(text); }
// A missing value reads as 0, so the switches taken from here are off unless they are set.
DWORD CallprefsSetting(const char16_t* name) {
  return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kCallprefsKey, name, 0);
}

// Strings that the table does not carry, straight from the module.
std::u16string ModuleText(UINT id) {
  // The 260 characters include the NUL, so a longer string is cut at 259.
  char16_t buffer[260] = {};
  const int n = LoadString(ModuleInstance(), id, buffer, 260);
  return std::u16string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

void ShowBroadcastEnable(HWND page) {
  CheckDlgButton(page, IDC_MORE_BROADCAST, g_more.enable ? BST_CHECKED : BST_UNCHECKED);
  EnableWindow(GetDlgItem(page, IDC_MORE_BROADCAST_SETTINGS), g_more.enable);
}

void MoreStart(HWND page) {
  g_more = MorePage{};
  // The SMS function is found at run time. Without sms.dll or its export, set_ranges stays null
  // and SendSmsBroadcast does nothing, while the rest of the page works.
  g_more.sms = LoadLibrary(u"sms.dll");
  if (g_more.sms != nullptr) {
    g_more.set_ranges =
        reinterpret_cast<SmsSetBroadcastMsgRanges>(GetProcAddress(g_more.sms, "SmsSetBroadcastMsgRanges"));
  }
  const std::pair<int, UINT> texts[] = {
      {IDC_MORE_PICKUP_TITLE, IDS_FIRST},        {IDC_MORE_PICKUP, IDS_ANSWER_WITHOUT_PRESSING},
      {IDC_MORE_TALK_AFTER, IDS_TALK_AFTER},     {IDC_MORE_RINGS_LABEL, IDS_RINGS},
      {IDC_MORE_BROADCAST_TITLE, IDS_BROADCAST_CHANNELS}, {IDC_MORE_BROADCAST, IDS_BROADCAST_ENABLE},
      {IDC_MORE_BROADCAST_SETTINGS, IDS_SETTINGS}, {IDC_MORE_FDN_TITLE, IDS_FIXED_DIALING},
      {IDC_MORE_FDN_SETTINGS, IDS_SETTINGS}};
  for (const auto& [id, text] : texts) SetDlgItemText(page, id, PageText(text));
  const HWND rings = GetDlgItem(page, IDC_MORE_RINGS);
  // Fills the list with 1 to 10 in order, so the row is the number of rings less 1. StorePickup
  // relies on this when it reads the selection back.
  for (DWORD n = 1; n <= kRingChoices; ++n) {
    const std::u16string text = U(std::to_string(n));
    SendMessage(rings, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  g_more.sim_mode = CallprefsSetting(u"EnableSIMCellBroadcast") != 0;
  if (g_more.sim_mode) g_more.sim = ImportSimBroadcastChannels();

  // A missing key gives 0 for both; rings outside the list's 1..10 show the default.
  const std::u16string pickup_key = U(rv::kKeyAutoPickUp);
  g_more.pickup = platform::reg::ReadDword(HKEY_CURRENT_USER, pickup_key, U(rv::kAutoPickUp.name), 0) != 0;
  DWORD ring = platform::reg::ReadDword(HKEY_CURRENT_USER, pickup_key, U(rv::kAutoPickUpRing.name), 0);
  if (ring == 0 || ring > kRingChoices) ring = kDefaultRings;
  // A stored 4 selects row 3. A stored 12 is outside the list, was replaced by 3 above and selects
  // row 2.
  SendMessage(rings, CB_SETCURSEL, ring - 1, 0);
  CheckDlgButton(page, IDC_MORE_PICKUP, g_more.pickup ? BST_CHECKED : BST_UNCHECKED);
  EnableWindow(rings, g_more.pickup);

  g_more.broadcast = LoadBroadcastSettings();
  // Both start equal; from here on only enable changes.
  g_more.enable_at_start = g_more.enable = g_more.broadcast.enable;
  ShowBroadcastEnable(page);

  // The two switches only hide controls. The values behind them are still loaded here and still
  // stored by MoreEnd.
  if (CallprefsSetting(u"HiddenFDNFunction") != 0) {
    for (int id : {IDC_MORE_FDN_TITLE, IDC_MORE_FDN_SETTINGS}) ShowWindow(GetDlgItem(page, id), SW_HIDE);
  }
  if (CallprefsSetting(u"HiddenBCFunction") != 0) {
    for (int id : {IDC_MORE_BROADCAST_TITLE, IDC_MORE_BROADCAST, IDC_MORE_BROADCAST_SETTINGS}) {
      ShowWindow(GetDlgItem(page, id), SW_HIDE);
    }
  }
}

// Only shows notices, and only in the SIM mode: one when the broadcast was switched off during
// this visit, one when it is on without any channel in the list. Nothing is stored here; that is
// left to MoreEnd.
void MoreApply(HWND page) {
  if (!g_more.sim_mode) return;
  const std::u16string caption = ModuleText(IDS_CHANNELS);
  if (g_more.enable_at_start && !g_more.enable) {
    MessageBox(page, ModuleText(IDS_CLEAR_CHANNELS).c_str(), caption.c_str(), kInformationBox);
  }
  if (g_more.enable && g_more.broadcast.channels.empty()) {
    MessageBox(page, ModuleText(IDS_NO_CHANNEL).c_str(), caption.c_str(), kInformationBox);
  }
}

void StorePickup(HWND page) {
  const std::u16string pickup_key = U(rv::kKeyAutoPickUp);
  const auto selected = SendMessage(GetDlgItem(page, IDC_MORE_RINGS), CB_GETCURSEL, 0, 0);
  // Row 0 is one ring. CB_GETCURSEL gives a negative value when nothing is selected, and the
  // default of 3 is then used.
  const DWORD rings = selected >= 0 ? static_cast<DWORD>(selected) + 1 : kDefaultRings;
  platform::reg::WriteDword(HKEY_CURRENT_USER, pickup_key, U(rv::kAutoPickUp.name), g_more.pickup ? 1 : 0);
  platform::reg::WriteDword(HKEY_CURRENT_USER, pickup_key, U(rv::kAutoPickUpRing.name), rings);
  RegFlushKey(HKEY_CURRENT_USER);
  const std::u16string phone_key = U(rv::kKeyPhone);
  if (g_more.pickup) {
    DWORD base = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kCallprefsKey, u"AutoAnsBase", kDefaultAutoAnsBase);
    // A base of 0 would make the product below 0 whatever the number of rings, so it counts as
    // missing. With the default of 5, 4 rings store 20.
    if (base == 0) base = kDefaultAutoAnsBase;
    platform::reg::WriteDword(HKEY_CURRENT_USER, phone_key, U(rv::kAutoAns.name), rings * base);
  } else {
    // With automatic pick-up off the value is deleted rather than set to 0, so readers find no
    // value at all. The rings stay stored under the pick-up key for the next time.
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, phone_key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                       nullptr) == ERROR_SUCCESS) {
      const std::u16string name = U(rv::kAutoAns.name);
      RegDeleteValue(key, name.c_str());
      RegCloseKey(key);
    }
  }
  RegFlushKey(HKEY_CURRENT_USER);
}

// The radio's broadcast set-up in the SIM mode: reception of every identifier stopped, then the
// checked channels accepted; the outcomes are not shown.
void SendSimBroadcast() {
  RilState& ril = SharedRilState();
  // Keeps a handle that is already there and opens one only when there is none.
  if (ril.handle() == nullptr) ril.OpenRilHandle();
  const auto stop = RilStopRecord();
  // The stop record goes out before the new channels, so channels accepted earlier do not stay on.
  // With the broadcast off it is the only record sent.
  ril.RunRilRequest(kPlain, [&](platform::HRIL h) { return platform::RIL_SetCellBroadcastMsgConfig(h, stop.data()); });
  Sleep(kBroadcastSettleMs);
  if (g_more.enable) {
    const auto numbers = CheckedNumbers(g_more.broadcast.channels);
    // With no channel checked no second record is sent, and reception stays stopped.
    if (!numbers.empty()) {
      const auto record = RilChannelRecord(numbers, LanguageBit(g_more.broadcast.language));
      ril.RunRilRequest(kPlain,
                        [&](platform::HRIL h) { return platform::RIL_SetCellBroadcastMsgConfig(h, record.data()); });
    }
  }
  // Runs whether or not the broadcast is on, so the SIM's list follows the dialog in both cases.
  // The size taken at the import is passed back with it.
  SaveSimBroadcastChannels(g_more.broadcast.channels, g_more.enable, g_more.sim.cbmi_size);
}

// The counterpart of SendSimBroadcast for the normal mode, through sms.dll: first the stop record,
// then one call for each record of the checked channels.
void SendSmsBroadcast() {
  if (g_more.set_ranges == nullptr) return;
  const auto stop = SmsStopRecord();
  g_more.set_ranges(stop.data());
  if (!g_more.enable) return;
  auto numbers = CheckedNumbers(g_more.broadcast.channels);
  // Channel 0 is not a row of the list. It has a check box of its own and joins the numbers here.
  if (g_more.broadcast.ch0) numbers.push_back(0);
  for (const auto& record : SmsChannelRecords(numbers, LanguageBit(g_more.broadcast.language))) {
    g_more.set_ranges(record.data());
  }
}

// Runs at WM_DESTROY, when the page's controls still exist, so the number of rings can still be
// read from the list. It stores the settings whether the sheet was applied or cancelled.
void MoreEnd(HWND page) {
  StorePickup(page);
  platform::reg::WriteDword(HKEY_CURRENT_USER, U(rv::kKeyCellBroadcast), U(rv::kCbEnable.name), g_more.enable ? 1 : 0);
  if (g_more.sim_mode) {
    SendSimBroadcast();
  } else {
    SendSmsBroadcast();
  }
  // Only after the broadcast calls, because set_ranges points into this library. Both pointers are
  // cleared so that no later call can go through them.
  if (g_more.sms != nullptr) FreeLibrary(g_more.sms);
  g_more.sms = nullptr;
  g_more.set_ranges = nullptr;
}

// ---- The broadcast channel dialog and its editor ----

constexpr int kEditorChars = 30;
constexpr int kSimNumberChars = 260;
constexpr uint32_t kMaxSimChannel = 65536;
constexpr int kMaxNormalChannel = 999;
constexpr int kLanguages = 16;
constexpr UINT kQuestionBox = MB_YESNO | MB_ICONQUESTION;

// The state the channel dialog and its editor share.
struct ChannelDialog {
  HWND dialog = nullptr;
  bool sim = false;
  bool edit_mode = false;
  // The row being edited or deleted, set by RowMenu. At -1 no row is chosen, and the functions
  // that use it return without a change.
  int row = -1;
  std::u16string name;
  std::u16string number_text;
  uint32_t number = 0;
  // The text the SIM editor opened with; OK compares against it to see whether the user changed
  // anything.
  std::u16string start_text;
  // The last number the normal editor accepted, put back when the user types one outside the
  // range.
  int last_valid = 0;
  // The stored number of entries before this dialog saves, handed to SaveBroadcastSettings at the
  // end.
  DWORD old_total = 0;
};
ChannelDialog g_channel;

// Row i of the list control and element i of this vector are the same channel. Every insertion and
// deletion has to be made in both, or names, numbers and checks would slip against each other.
std::vector<BroadcastChannel>& Channels() { return g_more.broadcast.channels; }
HWND ChannelList() { return GetDlgItem(g_channel.dialog, IDC_CH_LIST); }

// A list view with check boxes keeps the check as a state image: 2 is checked and 1 is unchecked.
bool RowChecked(HWND list, int row) {
  return (SendMessage(list, LVM_GETITEMSTATE, row, LVIS_STATEIMAGEMASK) & LVIS_STATEIMAGEMASK) ==
         INDEXTOSTATEIMAGEMASK(2);
}
void SetRowState(HWND list, int row, UINT state, UINT mask) {
  LVITEM item{};
  item.state = state;
  item.stateMask = mask;
  SendMessage(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
}
void SetRowChecked(HWND list, int row, bool checked) {
  SetRowState(list, row, INDEXTOSTATEIMAGEMASK(checked ? 2 : 1), LVIS_STATEIMAGEMASK);
}
void InsertRow(HWND list, int row, const std::u16string& name, bool checked) {
  // The item wants a writable text pointer, so the name is copied first. The copy need only last
  // for the message.
  std::u16string text = name;
  LVITEM item{};
  item.mask = LVIF_TEXT;
  item.iItem = row;
  item.pszText = text.data();
  const auto at = static_cast<int>(SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item)));
  // The check is set by a message of its own, on the row that the list reports for the new item.
  SetRowChecked(list, at, checked);
}
void SetRowText(HWND list, int row, const std::u16string& name) {
  std::u16string text = name;
  LVITEM item{};
  item.iSubItem = 0;
  item.pszText = text.data();
  SendMessage(list, LVM_SETITEMTEXT, row, reinterpret_cast<LPARAM>(&item));
}
void SelectFirstRow() {
  if (Channels().empty()) return;
  const HWND list = ChannelList();
  SetFocus(list);
  SetRowState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}
bool Listed(uint32_t number) {
  for (const auto& channel : Channels()) {
    if (channel.number == number) return true;
  }
  return false;
}
std::u16string Decimal(uint64_t value) { return U(std::to_string(value)); }
// The decimal value of a digit string, held at the largest 64-bit value.
uint64_t DecimalValue(const std::u16string& text) {
  uint64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    // The test comes before the multiplication, so the value cannot wrap; once at the largest
    // value it stays there for all further digits. Reading stops at the first character that is
    // not a digit: "12a" gives 12 and an empty text gives 0.
    value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + static_cast<uint64_t>(c - u'0');
  }
  return value;
}

// Takes the row out of the control and out of the vector. The range check also covers the row -1.
void DeleteRow(int row) {
  if (row < 0 || row >= static_cast<int>(Channels().size())) return;
  SendMessage(ChannelList(), LVM_DELETEITEM, row, 0);
  Channels().erase(Channels().begin() + row);
}

// A full list ignores the new channel, and in the SIM mode so does a number that is already
// listed. New channels start checked in the SIM mode and unchecked in the normal mode.
void AddChannel() {
  if (Channels().size() >= kMaxChannels) return;
  if (g_channel.sim && Listed(g_channel.number)) return;
  // The size before push_back is the index of the new last row, so the control is filled before
  // the vector grows.
  InsertRow(ChannelList(), static_cast<int>(Channels().size()), g_channel.name, g_channel.sim);
  Channels().push_back({g_channel.name, g_channel.number, g_channel.sim});
  if (g_channel.sim) SelectFirstRow();
}

void ReplaceChannel() {
  const int row = g_channel.row;
  if (row < 0 || row >= static_cast<int>(Channels().size())) return;
  // In the SIM mode each number is meant to appear once. With 50 and 60 listed, changing 60 to 50
  // deletes the edited row instead of leaving 50 twice. The normal mode has no such check.
  if (g_channel.sim && Listed(g_channel.number)) {
    DeleteRow(row);
    SelectFirstRow();
    return;
  }
  Channels()[row].name = g_channel.name;
  Channels()[row].number = g_channel.number;
  SetRowText(ChannelList(), row, g_channel.name);
  if (g_channel.sim) SetRowChecked(ChannelList(), row, true);
}

// Collects a channel into g_channel and posts a command to the channel dialog, which then changes
// the list. Both modes share one template: in the SIM mode the name field takes the number and the
// number field is hidden.
INT_PTR EditorProc(HWND editor, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      SHINITDLGINFO info{SHIDIM_FLAGS, editor, kPageInitFlags};
      SHInitDialog(&info);
      SetDlgItemText(editor, IDC_ED_TITLE, PageText(IDS_CHANNEL));
      SetDlgItemText(editor, IDC_ED_NAME_LABEL, PageText(IDS_NAME));
      SetDlgItemText(editor, IDC_ED_NUMBER_LABEL, PageText(IDS_CHANNEL_NUMBER));
      SendMessage(GetDlgItem(editor, IDC_ED_NAME), EM_LIMITTEXT, g_channel.sim ? kSimNumberChars : kEditorChars, 0);
      SendMessage(GetDlgItem(editor, IDC_ED_NUMBER), EM_LIMITTEXT, kEditorChars, 0);
      if (g_channel.edit_mode) {
        SetDlgItemText(editor, IDC_ED_NAME, g_channel.name.c_str());
        SetDlgItemText(editor, IDC_ED_NUMBER, g_channel.number_text.c_str());
      }
      if (g_channel.sim) {
        // Read back from the field after it was filled, so it is empty for a new channel.
        g_channel.start_text = Field(editor, IDC_ED_NAME, kSimNumberChars);
        SetDlgItemText(editor, IDC_ED_NAME_LABEL, PageText(IDS_CHANNEL_NUMBER));
        ShowWindow(GetDlgItem(editor, IDC_ED_NUMBER_LABEL), SW_HIDE);
        ShowWindow(GetDlgItem(editor, IDC_ED_NUMBER), SW_HIDE);
      }
      return TRUE;
    }
    case WM_COMMAND: {
      const WORD id = static_cast<WORD>(wparam & 0xFFFF);
      const WORD code = static_cast<WORD>((wparam >> 16) & 0xFFFF);
      if (id == IDC_ED_NAME && code == EN_UPDATE && g_channel.sim) {
        DigitsOnly(editor, IDC_ED_NAME, kSimNumberChars);
        return TRUE;
      }
      if (id == IDC_ED_NUMBER && code == EN_CHANGE && !g_channel.sim) {
        BOOL read = FALSE;
        const auto value = static_cast<int>(GetDlgItemInt(editor, IDC_ED_NUMBER, &read, TRUE));
        // Holds the number within 0 to 999. Typing 1000 passes through 100, so 100 is put back.
        // Setting the text raises EN_CHANGE again, and that pass accepts the value and ends there.
        if (value > kMaxNormalChannel || value < 0) {
          SetDlgItemText(editor, IDC_ED_NUMBER, Decimal(static_cast<uint64_t>(g_channel.last_valid)).c_str());
          const auto length = Field(editor, IDC_ED_NUMBER, kEditorChars).size();
          SendMessage(GetDlgItem(editor, IDC_ED_NUMBER), EM_SETSEL, length, length);
        } else {
          g_channel.last_valid = value;
        }
        return TRUE;
      }
      if (id == IDOK && g_channel.sim) {
        const std::u16string text = Field(editor, IDC_ED_NAME, kEditorChars);
        if (!text.empty()) {
          const uint64_t value = DecimalValue(text);
          // DecimalValue stops at the largest 64-bit value instead of wrapping, so a very long
          // number is refused here too. The field is cleared and the editor stays open.
          if (value > kMaxSimChannel) {
            const std::u16string caption = ModuleText(IDS_CHANNELS);
            MessageBox(editor, ModuleText(IDS_BAD_CHANNEL).c_str(), caption.c_str(), kInformationBox);
            SetDlgItemText(editor, IDC_ED_NAME, u"");
            return TRUE;
          }
          // In the SIM mode the digits serve both as the name in the list and as the channel
          // number.
          g_channel.name = text;
          g_channel.number = static_cast<uint32_t>(value);
          if (!g_channel.edit_mode) {
            PostMessage(g_channel.dialog, WM_COMMAND, IDM_CH_ADD, 0);
          } else if (text != g_channel.start_text) {
            // Posted only for a changed text. ReplaceChannel would otherwise find the number
            // already listed, in the very row being edited, and delete that row.
            PostMessage(g_channel.dialog, WM_COMMAND, IDM_CH_REPLACE, 0);
          }
        }
        EndDialog(editor, IDOK);
        return TRUE;
      }
      if (id == IDOK) {
        const std::u16string name = Field(editor, IDC_ED_NAME, kEditorChars);
        const std::u16string number = Field(editor, IDC_ED_NUMBER, kEditorChars);
        // Both fields are needed; if either is empty the editor closes without changing the list.
        if (!name.empty() && !number.empty()) {
          g_channel.name = name.substr(0, kChannelNameChars);
          g_channel.number_text = number;
          // Held at the largest 32-bit value before the cast, so a large number is not cut to its
          // low bits.
          g_channel.number = static_cast<uint32_t>(std::min<uint64_t>(DecimalValue(number), UINT32_MAX));
          // Posted rather than sent, so the list is changed only after this handler has finished
          // and ended the editor.
          PostMessage(g_channel.dialog, WM_COMMAND, g_channel.edit_mode ? IDM_CH_REPLACE : IDM_CH_ADD, 0);
        }
        EndDialog(editor, IDOK);
        return TRUE;
      }
      if (id == IDCANCEL) {
        EndDialog(editor, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

void OpenEditor() {
  DialogBoxParam(ModuleInstance(), MAKEINTRESOURCE(IDD_CHANNEL_EDITOR), g_channel.dialog, EditorProc, 0);
}

void EditRow() {
  const int row = g_channel.row;
  if (row < 0 || row >= static_cast<int>(Channels().size())) return;
  g_channel.edit_mode = true;
  g_channel.name = Channels()[row].name;
  g_channel.number_text = Decimal(Channels()[row].number);
  const HWND list = ChannelList();
  // In the normal mode the row's check is noted before the editor opens and set again afterwards.
  // The SIM mode leaves the check to ReplaceChannel, which turns it on.
  const bool checked = RowChecked(list, row);
  OpenEditor();
  if (!g_channel.sim) SetRowChecked(list, row, checked);
}

void AskDeleteRow() {
  const std::u16string caption = PageText(IDS_DELETE);
  if (MessageBox(g_channel.dialog, PageText(IDS_DELETE_PROMPT), caption.c_str(), kQuestionBox) != IDYES) return;
  DeleteRow(g_channel.row);
  if (g_channel.sim) SelectFirstRow();
}

void RowMenu(const NMRGINFO& gesture) {
  const HWND list = ChannelList();
  g_channel.row = static_cast<int>(SendMessage(list, LVM_GETSELECTIONMARK, 0, 0));
  // The selection mark can stay on a row that is no longer selected, so the row's own state is
  // tested as well before a menu is offered.
  if (g_channel.row < 0 || (SendMessage(list, LVM_GETITEMSTATE, g_channel.row, LVIS_SELECTED) & LVIS_SELECTED) == 0) {
    return;
  }
  HMENU menu = CreatePopupMenu();
  AppendMenu(menu, MF_STRING, IDM_CH_EDIT, PageText(IDS_EDIT));
  AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenu(menu, MF_STRING, IDM_CH_DELETE, PageText(IDS_DELETE));
  // TPM_RETURNCMD makes the menu return the chosen id instead of sending WM_COMMAND, so the choice
  // is handled right here after the menu is destroyed.
  const auto chosen = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RETURNCMD, gesture.ptAction.x, gesture.ptAction.y, 0, g_channel.dialog, nullptr));
  DestroyMenu(menu);
  if (chosen == IDM_CH_EDIT) EditRow();
  if (chosen == IDM_CH_DELETE) AskDeleteRow();
}

// Starts both kinds of channel dialog. It resets the shared state first, because ChannelList finds
// the list through g_channel.dialog.
void ChannelsStart(HWND dialog, bool sim) {
  g_channel = ChannelDialog{};
  g_channel.dialog = dialog;
  g_channel.sim = sim;
  SHINITDLGINFO info{SHIDIM_FLAGS, dialog, kPageInitFlags};
  SHInitDialog(&info);
  const std::pair<int, UINT> texts[] = {{IDC_CH_TITLE, IDS_CHANNELS_TITLE},     {IDC_CH_RECEIVE_LIST, IDS_RECEIVE_LIST},
                                        {IDC_CH_LANGUAGE_LABEL, IDS_LANGUAGE},  {IDC_CH_SELECT_LABEL, IDS_SELECT_ITEMS},
                                        {IDC_CH_NEW, IDS_NEW}};
  for (const auto& [id, text] : texts) SetDlgItemText(dialog, id, PageText(text));
  const HWND languages = GetDlgItem(dialog, IDC_CH_LANGUAGE);
  // The stored language is the row number in this list, so the 16 names have to stay first and in
  // order, as rows 0 to 15. The optional entries follow them.
  for (int i = 0; i < kLanguages; ++i) {
    SendMessage(languages, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(PageText(IDS_LANGUAGE_FIRST + i)));
  }
  const std::u16string phone = U(rv::kKeyPhone);
  if (platform::reg::ReadDword(HKEY_LOCAL_MACHINE, phone, u"AllLang", 0) == 1) {
    SendMessage(languages, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(PageText(IDS_ALL_LANGUAGES)));
  }
  if (platform::reg::ReadDword(HKEY_LOCAL_MACHINE, phone, u"UnspecifiedLang", 0) == 1) {
    SendMessage(languages, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(PageText(IDS_UNSPECIFIED)));
  }
  const std::u16string key = U(rv::kKeyCellBroadcast);
  g_channel.old_total = platform::reg::ReadDword(HKEY_CURRENT_USER, key, U(rv::kCbTotalItems.name), 0);
  // Loading replaces the whole record, enable included, so the value held before is put back
  // afterwards.
  const bool enable = g_more.broadcast.enable;
  g_more.broadcast = LoadBroadcastSettings();
  g_more.broadcast.enable = enable;
  if (sim) {
    ShowWindow(GetDlgItem(dialog, IDC_CH_RECEIVE_LIST), SW_HIDE);
    // Without a stored language the SIM mode takes 16, the row right after the 16 named languages.
    g_more.broadcast.language =
        platform::reg::ReadDword(HKEY_CURRENT_USER, key, U(rv::kCbLanguage.name), kLanguages);
  } else {
    CheckDlgButton(dialog, IDC_CH_RECEIVE_LIST, g_more.broadcast.ch0 ? BST_CHECKED : BST_UNCHECKED);
  }
  SendMessage(languages, CB_SETCURSEL, g_more.broadcast.language, 0);
  const HWND list = ChannelList();
  // The check box style has to be on before rows are inserted, because InsertRow sets each row's
  // check through the state images that this style brings.
  SendMessage(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
  LVCOLUMN column{};
  column.mask = LVCF_WIDTH;
  column.cx = 205;
  SendMessage(list, LVM_INSERTCOLUMN, 0, reinterpret_cast<LPARAM>(&column));
  for (size_t i = 0; i < Channels().size(); ++i) {
    InsertRow(list, static_cast<int>(i), Channels()[i].name, Channels()[i].checked);
  }
  if (sim) {
    // Both sides of the screen must exceed 320 for the doubled layout. At 480 by 640 the label
    // goes to 18, 60 with a size of 440 by 40; at 240 by 320 it stays at 9, 30.
    const bool large = GetSystemMetrics(SM_CXSCREEN) > 320 && GetSystemMetrics(SM_CYSCREEN) > 320;
    const int k = large ? 2 : 1;
    MoveWindow(GetDlgItem(dialog, IDC_CH_LANGUAGE_LABEL), 9 * k, 30 * k, 220 * k, 20 * k, TRUE);
    MoveWindow(languages, 8 * k, 50 * k, 220 * k, 20 * k, TRUE);
    SelectFirstRow();
  }
}

// OK and cancel alike: the checks, the language and the list stored; in the SIM mode more
// checked channels than the SIM takes keep the dialog open.
void ChannelsClose(HWND dialog) {
  const HWND list = ChannelList();
  DWORD checked = 0;
  for (size_t i = 0; i < Channels().size(); ++i) {
    // While the dialog is open the ticks live only in the list control. They are copied into the
    // channels here, before the count is judged and the list is saved.
    Channels()[i].checked = RowChecked(list, static_cast<int>(i));
    checked += Channels()[i].checked ? 1 : 0;
  }
  const DWORD most = g_more.sim.max_selected;
  // A limit of 0 means that none is known, and any number is accepted. With a limit of 5, checking
  // 6 shows the message and returns before anything is saved.
  if (g_channel.sim && most != 0 && checked > most) {
    std::u16string text = ModuleText(IDS_TOO_MANY);
    // The text may name the limit twice. Each pass replaces the first "%d" still left, and a text
    // with fewer is not harmed.
    for (int i = 0; i < 2; ++i) {
      if (const auto at = text.find(u"%d"); at != std::u16string::npos) text.replace(at, 2, Decimal(most));
    }
    MessageBox(dialog, text.c_str(), ModuleText(IDS_CHANNELS).c_str(), kInformationBox);
    return;
  }
  const auto language = SendMessage(GetDlgItem(dialog, IDC_CH_LANGUAGE), CB_GETCURSEL, 0, 0);
  // Without a selection the result is negative, and the language loaded at the start is kept.
  if (language >= 0) g_more.broadcast.language = static_cast<DWORD>(language);
  SaveBroadcastSettings(g_more.broadcast, !g_channel.sim, g_channel.old_total);
  EndDialog(dialog, IDOK);
}

// Serves both modes. A dialog procedure has no parameter for the mode, so NormalChannelsProc and
// SimChannelsProc each pass their own value.
INT_PTR ChannelsProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam, bool sim) {
  switch (message) {
    case WM_INITDIALOG:
      ChannelsStart(dialog, sim);
      return TRUE;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      // The sender and the code are checked before lparam is read as an NMRGINFO, since other
      // notifications carry other structures.
      if (header != nullptr && header->idFrom == IDC_CH_LIST && header->code == GN_CONTEXTMENU) {
        RowMenu(*reinterpret_cast<const NMRGINFO*>(lparam));
        return TRUE;
      }
      return FALSE;
    }
    case WM_COMMAND:
      switch (wparam & 0xFFFF) {
        case IDC_CH_RECEIVE_LIST:
          if (!sim) g_more.broadcast.ch0 = IsDlgButtonChecked(dialog, IDC_CH_RECEIVE_LIST) == BST_CHECKED;
          return TRUE;
        case IDC_CH_NEW:
          // Clears what an earlier edit left in g_channel, so the editor opens for a new channel.
          g_channel.edit_mode = false;
          g_channel.name.clear();
          g_channel.number_text.clear();
          OpenEditor();
          return TRUE;
        // This command and IDM_CH_REPLACE are posted by EditorProc, which has filled g_channel by
        // then.
        case IDM_CH_ADD:
          AddChannel();
          return TRUE;
        case IDM_CH_REPLACE:
          ReplaceChannel();
          return TRUE;
        case IDOK:
        case IDCANCEL:
          ChannelsClose(dialog);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}
INT_PTR NormalChannelsProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  return ChannelsProc(dialog, message, wparam, lparam, false);
}
INT_PTR SimChannelsProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  return ChannelsProc(dialog, message, wparam, lparam, true);
}

// ---- Voice Mail: forwarding to the device maker's voice-mail number ----

constexpr UINT kAskBox = MB_YESNO | 0x30;
constexpr size_t kVoiceMailChars = 260;

struct VoiceMailPage {
  std::u16string number;
  DWORD type = 0;
};
VoiceMailPage g_voice_mail;

// The template has the disable button twice, one for each orientation, and one of them is shown. A
// square screen counts as tall.
void ShowDisableButton(HWND page) {
  const bool tall = GetSystemMetrics(SM_CYSCREEN) >= GetSystemMetrics(SM_CXSCREEN);
  ShowWindow(GetDlgItem(page, IDC_VM_DISABLE), tall ? SW_SHOW : SW_HIDE);
  ShowWindow(GetDlgItem(page, IDC_VM_DISABLE_WIDE), tall ? SW_HIDE : SW_SHOW);
}

void VoiceMailStart(HWND page) {
  g_voice_mail = VoiceMailPage{};
  g_voice_mail.number =
      platform::reg::ReadString(HKEY_LOCAL_MACHINE, kCallprefsKey, u"VoiceMail_AddressString", u"", kVoiceMailChars);
  g_voice_mail.type = CallprefsSetting(u"VoiceMail_AddressType");
  std::u16string text = PageText(IDS_VM_TEXT);
  // The number from the registry replaces the first "%s" in the text; with no number stored the
  // place is left empty.
  if (const auto at = text.find(u"%s"); at != std::u16string::npos) text.replace(at, 2, g_voice_mail.number);
  SetDlgItemText(page, IDC_VM_TEXT, text.c_str());
  SetDlgItemText(page, IDC_VM_ENABLE, PageText(IDS_VM_ENABLE));
  SetDlgItemText(page, IDC_VM_DISABLE, PageText(IDS_VM_DISABLE));
  SetDlgItemText(page, IDC_VM_DISABLE_WIDE, PageText(IDS_VM_DISABLE));
  ShowDisableButton(page);
}

// Nothing is sent to the network unless the user answers yes. The outcome is then shown either
// way, with the question and both results chosen by the same enable flag.
void VoiceMailCommand(HWND page, bool enable) {
  if (MessageBox(page, PageText(enable ? IDS_VM_ASK_ENABLE : IDS_VM_ASK_DISABLE), u"", kAskBox) != IDYES) return;
  RilState& ril = SharedRilState();
  const bool done = enable ? EnableVoiceMailForwarding(ril, g_voice_mail.number, g_voice_mail.type)
                           : RemoveAllForwarding(ril);
  if (done) {
    MessageBox(page, PageText(enable ? IDS_VM_ENABLED : IDS_VM_DISABLED), u"", kInformationBox);
  } else {
    MessageBox(page, PageText(enable ? IDS_VM_ENABLE_FAILED : IDS_VM_DISABLE_FAILED), PageText(IDS_VM_NETWORK),
               MB_ICONEXCLAMATION);
  }
}

// ---- ALS: the current voice line and the ring tone of line 2 ----

constexpr UINT_PTR kPreviewTimer = 2000;
constexpr UINT_PTR kFillTimer = 2001;
constexpr UINT kTimerMs = 500;
constexpr size_t kMostRingtones = 100;
constexpr size_t kPathChars = 260;
constexpr char16_t kPhoneKey[] = u"\\SOFTWARE\\ZYL\\PHONE";
constexpr char16_t kLine2Ringtone[] = u"MultiLine2Ringtone";

struct Ringtone {
  std::u16string name;
  std::u16string path;
};

struct AlsPage {
  DWORD start_line = 0;
  // The row in the list is the index here. SelectedRingtone depends on this, so both have to be
  // filled together and in the same order.
  std::vector<Ringtone> ringtones;  // in the order of the list
  std::unique_ptr<BitmapButton> play;
  std::unique_ptr<BitmapButton> stop;
};
AlsPage g_als;

// A record's text up to its NUL, at most its 260 characters.
std::u16string RecordText(const char16_t (&text)[kPathChars]) {
  // The length is limited as well as the NUL sought, so a record that fills all 260 characters
  // without a NUL is still read within its bounds.
  size_t n = 0;
  while (n < kPathChars && text[n] != u'\0') ++n;
  return std::u16string(text, n);
}

void AlsStart(HWND page) {
  g_als = AlsPage{};
  SetDlgItemText(page, IDC_ALS_LINE1, PageText(IDS_ALS_LINE1));
  SetDlgItemText(page, IDC_ALS_LINE2, PageText(IDS_ALS_LINE2));
  SetDlgItemText(page, IDC_ALS_RINGTONE_LABEL, PageText(IDS_ALS_RINGTONE));
  g_als.play = std::make_unique<BitmapButton>(ModuleInstance(), page, IDB_ALS_PLAY, IDB_ALS_PLAY_PRESSED,
                                              IDB_ALS_PLAY_DISABLED, IDB_ALS_PLAY, IDB_ALS_PLAY_PRESSED,
                                              IDB_ALS_PLAY_DISABLED);
  g_als.play->Attach(GetDlgItem(page, IDC_ALS_PLAY));
  g_als.stop = std::make_unique<BitmapButton>(ModuleInstance(), page, IDB_ALS_STOP, IDB_ALS_STOP_PRESSED,
                                              IDB_ALS_STOP_DISABLED, IDB_ALS_STOP, IDB_ALS_STOP_PRESSED,
                                              IDB_ALS_STOP_DISABLED);
  g_als.stop->Attach(GetDlgItem(page, IDC_ALS_STOP));
  SharedRilState().OpenRilHandle();
  const auto& line = ril::registry::kCurrentAddressId;
  g_als.start_line = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, platform::ToUtf16(line.key),
                                              platform::ToUtf16(line.name), 0);
  if (g_als.start_line == 0) CheckDlgButton(page, IDC_ALS_LINE1, BST_CHECKED);
  if (g_als.start_line == 1) CheckDlgButton(page, IDC_ALS_LINE2, BST_CHECKED);
  // The ring tones are collected when this timer fires, half a second later, so the page does not
  // wait for them before it appears.
  SetTimer(page, kFillTimer, kTimerMs, nullptr);
}

// The shell's sound files of line 2's ring tone, the stored one selected (else the first).
void FillRingtones(HWND page) {
  HCURSOR arrow = SetCursor(LoadCursor(nullptr, IDC_WAIT));
  const std::u16string stored =
      platform::reg::ReadString(HKEY_LOCAL_MACHINE, kPhoneKey, kLine2Ringtone, u"", kPathChars);
  HWND list = GetDlgItem(page, IDC_ALS_RINGTONES);
  int selected = 0;
  if (HMODULE shell = LoadLibrary(platform::shell::kAygshellModule); shell != nullptr) {
    const auto sound_files = reinterpret_cast<platform::shell::SoundFileListFn>(
        GetProcAddress(shell, MAKEINTRESOURCEA(platform::shell::kSoundFileListOrdinal)));
    platform::shell::SoundFileRecord* records = nullptr;
    int count = 0;
    if (sound_files != nullptr &&
        sound_files(platform::shell::kSoundEventRingLine2, platform::shell::kSoundLocationAll, &records, &count) ==
            S_OK &&
        records != nullptr) {
      // Up to 100 entries are kept. The limit counts the tones taken, not the records looked at,
      // so records of another type do not use it up.
      for (int i = 0; i < count && g_als.ringtones.size() < kMostRingtones; ++i) {
        if (records[i].type != platform::shell::kSoundTypeFile) continue;
        Ringtone tone{RecordText(records[i].display_name), RecordText(records[i].path)};
        SendMessage(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(tone.name.c_str()));
        // The size before push_back is the row this tone has just been given in the list.
        if (tone.path == stored) selected = static_cast<int>(g_als.ringtones.size());
        g_als.ringtones.push_back(std::move(tone));
      }
    }
    // The records are freed here because the caller owns them. The names and paths that are kept
    // were copied into strings before this.
    if (records != nullptr) LocalFree(records);
    FreeLibrary(shell);
  }
  SendMessage(list, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
  // Made with the ring tones, after the page is up. The play and stop commands ask Exists() first,
  // so they do nothing while there is no preview.
  ringtone_preview::Create();
  SetCursor(arrow);
}

// The entry the list selects; null when none.
const Ringtone* SelectedRingtone(HWND page) {
  const auto row = SendMessage(GetDlgItem(page, IDC_ALS_RINGTONES), CB_GETCURSEL, 0, 0);
  // Covers an empty list and no selection, where the row is negative, as well as a row without an
  // entry. The pointer returned is good as long as g_als.ringtones is not changed.
  if (row < 0 || static_cast<size_t>(row) >= g_als.ringtones.size()) return nullptr;
  return &g_als.ringtones[static_cast<size_t>(row)];
}

void AlsTimer(HWND page, UINT_PTR timer) {
  // Windows timers repeat until they are stopped, so stopping it first makes each of the two fire
  // once for each start.
  KillTimer(page, timer);
  if (timer == kFillTimer) {
    FillRingtones(page);
  } else if (timer == kPreviewTimer) {
    const Ringtone* tone = SelectedRingtone(page);
    if (tone != nullptr && !tone->path.empty() && ringtone_preview::Exists()) ringtone_preview::Play(tone->path.c_str());
  }
}

void AlsApply(HWND page) {
  RilState& ril = SharedRilState();
  const DWORD line = IsDlgButtonChecked(page, IDC_ALS_LINE2) == BST_CHECKED ? 1 : 0;
  if (line != g_als.start_line) {
    ril.OpenRilHandle();
    // A line the radio refuses is not reported: the ring tone is stored all the same.
    ril.RunRilRequest(kPlain, [line](platform::HRIL h) { return platform::RIL_SetCurrentAddressId(h, line); });
  }
  const Ringtone* tone = SelectedRingtone(page);
  // The path is stored on every apply or reset, changed or not; with nothing selected an empty
  // string is written.
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kPhoneKey, kLine2Ringtone, tone == nullptr ? u"" : tone->path);
  RegFlushKey(HKEY_LOCAL_MACHINE);
  ril.CloseAll();
  ringtone_preview::Stop();
}

// Runs at WM_DESTROY: the timers are stopped and the two bitmap buttons are dropped while the page
// window still exists.
void AlsEnd(HWND page) {
  KillTimer(page, kFillTimer);
  KillTimer(page, kPreviewTimer);
  g_als.play.reset();
  g_als.stop.reset();
}

}  // namespace

// Handles the check box and the change button, both through the same modal dialog. The mode is
// passed in g_pin, which has to be set before the dialog opens, and ShowPinLock afterwards shows
// the lock that the dialog read back.
INT_PTR PinPageProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COMMAND && (wparam & 0xFFFF) == IDC_PIN_REQUIRE) {
    g_pin.lock_mode = true;
    // The click has already changed the box, so its state is the lock the user wants. With the
    // lock off, a click gives true; if the dialog is then cancelled, ShowPinLock clears the box
    // again.
    g_pin.wanted = IsDlgButtonChecked(page, IDC_PIN_REQUIRE) == BST_CHECKED;
    DialogBoxParam(ModuleInstance(), MAKEINTRESOURCE(IDD_PIN_DIALOG), page, PinDialogProc, 0);
    ShowPinLock(page);
    // Turned off after use, because the change button does not set it and would otherwise open the
    // one-field form.
    g_pin.lock_mode = false;
    return TRUE;
  }
  if (message == WM_COMMAND && (wparam & 0xFFFF) == IDC_PIN_CHANGE) {
    // Changing the PIN is meant to leave the lock as it is. If the PIN is blocked and a PUK is
    // used, PinOk sets the lock to this value afterwards.
    g_pin.wanted = g_pin.locked;
    DialogBoxParam(ModuleInstance(), MAKEINTRESOURCE(IDD_PIN_DIALOG), page, PinDialogProc, 0);
    ShowPinLock(page);
    return TRUE;
  }
  return PageProc(page, message, lparam, nullptr, {PinStart, PinApply});
}
INT_PTR Pin2PageProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COMMAND && (wparam & 0xFFFF) == IDC_PIN2_CHANGE) {
    RilState& ril = SharedRilState();
    // The handle is opened anew before the dialog sends its requests and again after it closes.
    // Pin2Apply closes everything when the sheet is applied or reset.
    ril.OpenRilHandle();
    DialogBoxParam(ModuleInstance(), MAKEINTRESOURCE(IDD_PIN2_DIALOG), page, Pin2DialogProc, 0);
    ril.OpenRilHandle();
    return TRUE;
  }
  return PageProc(page, message, lparam, u"PIN2.htm", {Pin2Start, Pin2Apply});
}
INT_PTR TtyPageProc(HWND page, UINT message, WPARAM, LPARAM lparam) {
  return PageProc(page, message, lparam, u"Tty.htm", {TtyStart, TtyApply});
}
INT_PTR NitzPageProc(HWND page, UINT message, WPARAM, LPARAM lparam) {
  return PageProc(page, message, lparam, u"TimeZones.htm", {NitzStart, NitzApply});
}
INT_PTR VoiceMailPageProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COMMAND) {
    const auto id = wparam & 0xFFFF;
    if (id == IDC_VM_ENABLE || id == IDC_VM_DISABLE || id == IDC_VM_DISABLE_WIDE) {
      // The two disable buttons do the same, so only the enable button has to be told apart.
      VoiceMailCommand(page, id == IDC_VM_ENABLE);
      return TRUE;
    }
  }
  // A turned screen resizes the page, which is when the button for the other orientation has to
  // appear. The message then goes on to PageProc.
  if (message == WM_SIZE) ShowDisableButton(page);
  return PageProc(page, message, lparam, nullptr, {VoiceMailStart, nullptr});
}
INT_PTR AlsPageProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_TIMER:
      AlsTimer(page, wparam);
      return TRUE;
    case WM_COMMAND:
      switch (wparam & 0xFFFF) {
        case IDC_ALS_PLAY:
          // Playing starts from the timer, half a second after the press. Pressing again within
          // that time restarts the same timer, so the tone is started once.
          if (ringtone_preview::Exists()) SetTimer(page, kPreviewTimer, kTimerMs, nullptr);
          return TRUE;
        case IDC_ALS_STOP:
        // A message from the ring tone list stops the preview just as the stop button does, so the
        // old tone does not play on while another is chosen.
        case IDC_ALS_RINGTONES:
          if (ringtone_preview::Exists()) ringtone_preview::Stop();
          return TRUE;
        default:
          break;
      }
      break;
    case WM_DESTROY:
      AlsEnd(page);
      return FALSE;
    default:
      break;
  }
  return PageProc(page, message, lparam, u"ALS.htm", {AlsStart, AlsApply});
}
INT_PTR MorePageProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COMMAND) {
    switch (wparam & 0xFFFF) {
      case IDC_MORE_PICKUP:
        // Kept in g_more, where StorePickup takes it from when the page is destroyed. The ring
        // list can be used only while pick-up is on.
        g_more.pickup = IsDlgButtonChecked(page, IDC_MORE_PICKUP) == BST_CHECKED;
        EnableWindow(GetDlgItem(page, IDC_MORE_RINGS), g_more.pickup);
        return TRUE;
      case IDC_MORE_BROADCAST:
        // Changes only the page's state; the registry and the radio follow in MoreEnd.
        g_more.enable = IsDlgButtonChecked(page, IDC_MORE_BROADCAST) == BST_CHECKED;
        ShowBroadcastEnable(page);
        return TRUE;
      case IDC_MORE_BROADCAST_SETTINGS:
        // The mode was read once in MoreStart, so the dialog opened here and the sending in
        // MoreEnd agree on it.
        DialogBoxParam(ModuleInstance(), MAKEINTRESOURCE(IDD_CHANNELS), page,
                       g_more.sim_mode ? SimChannelsProc : NormalChannelsProc, 0);
        return TRUE;
      case IDC_MORE_FDN_SETTINGS:
        OpenFdnDialog(page);
        return TRUE;
      default:
        break;
    }
  }
  if (message == WM_DESTROY) {
    // The page stores its settings here and not in its apply hook, which only shows notices.
    MoreEnd(page);
    return FALSE;
  }
  return PageProc(page, message, lparam, u"More.htm", {MoreStart, MoreApply});
}

}  // namespace callprefs
