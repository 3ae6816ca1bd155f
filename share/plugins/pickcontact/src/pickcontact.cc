/*
 * Turns a command line into a prepared share call in four steps: check the share kind, let the
 * user choose a contact, store the record, and tell the dialer. A bad command line or a cancelled
 * chooser returns before anything is stored or sent. The record is filled on the stack and written
 * only if the state change is accepted. The dialer is told in either case.
 */
#include "share/plugins/pickcontact.h"

#include <string>

#include "platform/pim/choose_contact.h"
#include "platform/window/window.h"
#include "share/plugins/common.h"
#include "share/plugins/sharepadres.h"
#include "share/plugins/sharepadres/src/vsdata.h"

namespace share::plugins {
namespace {

void Log(std::string_view text) { DebugLine("Pickcontact.exe: ", text); }

// The chosen contact's name and number, or false when the chooser was cancelled.
bool ChooseNumber(std::u16string* name, std::u16string* number) {
  // Asks for contacts with a phone number of some kind, and makes the chosen number the value that
  // comes back.
  static constexpr CEPROPID kRequired[] = {PIMPR_ALL_PHONE};
  CHOOSECONTACT request{};
  request.cbSize = 52;
  request.dwFlags = 25;
  request.cRequiredProperties = 1;
  request.rgpropidRequiredProperties = kRequired;
  if (ChooseContact(&request) != S_OK) return false;
  if (request.bstrContactName != nullptr) *name = request.bstrContactName;
  if (request.bstrPropertyValueSelected != nullptr) *number = request.bstrPropertyValueSelected;
  // The strings belong to the caller after a successful choice; they are copied first and then
  // freed. SysFreeString accepts null.
  SysFreeString(request.bstrContactName);
  SysFreeString(request.bstrPropertyValueSelected);
  return true;
}

}  // namespace

int RunPickcontact(std::u16string_view command_line) {
  const auto words = SplitCommandLine(command_line);
  VSAutoCallData data{};
  // The comparison is exact, so "vse_share_live" counts as no share kind.
  if (words.size() > 1 && words[1] == u"VSE_SHARE_LIVE") {
    data.VS_TYPE = PPG_VST_LIVE;
  } else if (words.size() > 1 && words[1] == u"VSE_SHARE_RECORED") {
    // Checked before the chooser opens, so the user is not asked for a contact in vain.
    if (words.size() < 3 || words[2].empty()) {
      Log("recorded share without a clip");
      return 0;
    }
    CopyField(data.szFilePath, words[2]);
    data.VS_TYPE = PPG_VST_RECORDEDWITHPATH;
  } else {
    Log("no share kind");
    return 0;
  }
  std::u16string name, number;
  if (!ChooseNumber(&name, &number)) {
    Log("no contact chosen");
    return 0;
  }
  CopyField(data.szContactName, name);
  CopyField(data.szPhoneNumber, number);
  data.VS_SOURCE = 4;
  // The state acts as the gate: the record is written only after the move to stored succeeds, so a
  // refused run leaves the earlier record's fields as they are.
  if (SetAutoState(PPG_VSA_STORED, false)) {
    WriteAutoCallData(data);
  } else {
    // A call prepared earlier is still pending: it is given up and this one is not stored.
    VSDataKey key(true);
    // Back at none, the state lets the next run store its call again.
    if (key) key.SetDword(u"VS_AUTOMAKEVSCALL", PPG_VSA_NONE);
    Log("automatic share state refused: reset to 0");
  }
  const HWND dialer = FindWindow(kDialerWorkerClass, kDialerWorkerTitle);
  // SendMessage returns only after the dialer has handled the command. Without a dialer window the
  // stored record simply remains.
  if (dialer != nullptr) SendMessage(dialer, WM_COMMAND, IDC_VS_MAKEVSCALL, 0);
  return 0;
}

}  // namespace share::plugins
