// \Windows\Sendmenu.dll: the camera and picture program's "Send via MMS" and "Send to Media Album"
// context-menu items, switched in the MMS client's settings; choosing one opens the message
// composer with the file attached as an MMS of the configured class and account.
#include <array>
#include <cstring>

#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/msgstore/msgstore.h"
#include "platform/registry/registry.h"
#include "platform/ui/resources/resources.h"
#include "platform/window/window.h"

namespace {

constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005u);
constexpr char16_t kContextKey[] = u"SOFTWARE\\Quillux\\Quillux MMS UA\\Config\\UI\\Context";
constexpr char16_t kUiKey[] = u"SOFTWARE\\Quillux\\Quillux MMS UA\\Config\\UI";
constexpr DWORD kSettingBytes = 200;
constexpr std::size_t kNameChars = 100;  // 99 characters and the NUL
constexpr DWORD kTypeSendViaMms = 1;
constexpr DWORD kTypeMediaAlbum = 2;
// How long the retry waits for the messaging application to close: its window may ignore the
// request, and the camera program's thread must not hang on it.
constexpr int kCloseTries = 100;
constexpr DWORD kCloseWaitMs = 50;

// The item names handed out by Sendmenu, valid until its next call.
std::array<std::array<WCHAR, kNameChars>, 2> g_names{};

bool Switch(const char16_t* value) { return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kContextKey, value, 0) == 1; }

// A string setting of at most kSettingBytes bytes; false when it is missing or no string.
bool ReadSetting(const char16_t* value, std::array<WCHAR, kSettingBytes / 2>& out) {
  out.fill(0);
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kUiKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = kSettingBytes;
  const LONG r = RegQueryValueEx(key, value, nullptr, &type, reinterpret_cast<BYTE*>(out.data()), &size);
  RegCloseKey(key);
  out.back() = 0;
  return r == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ);
}

HMODULE Self() { return GetModuleHandle(u"Sendmenu.dll"); }

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT Sendmenu(DWORD* flags, const WCHAR** names) {
  const char16_t* switches[] = {u"SendViaMMS", u"SendToMediaAlbum"};
  for (std::size_t i = 0; i < 2; ++i) {
    const bool on = Switch(switches[i]);
    g_names[i].fill(0);
    if (on) LoadString(Self(), static_cast<UINT>(101 + i), g_names[i].data(), static_cast<int>(kNameChars));
    if (flags != nullptr) flags[i] = on ? 1 : 0;
    if (names != nullptr) names[i] = g_names[i].data();
  }
  return 0;
}

extern "C" __attribute__((visibility("default"))) HRESULT doMMSCtxMenuCommand(DWORD type, const WCHAR* path) {
  platform::DebugPrintf("[MMS_AP] doMMSCtxMenuCommand +++");
  platform::DebugPrintf("[MMS_AP] type %u", static_cast<unsigned>(type));
  std::array<WCHAR, kSettingBytes / 2> message_class{}, account{}, alpha_tag{};
  if (!ReadSetting(u"MMSClassName", message_class) || !ReadSetting(u"MMSAccountName", account)) {
    platform::DebugPrintf("[MMS_AP] doMMSCtxMenuCommand: no MMSClassName or MMSAccountName");
    return kFail;
  }
  const WCHAR* recipient = nullptr;
  if (type == kTypeSendViaMms) {
    if (!Switch(u"SendViaMMS")) {
      platform::DebugPrintf("[MMS_AP] doMMSCtxMenuCommand: SendViaMMS is off");
      return kFail;
    }
  } else if (type == kTypeMediaAlbum) {
    if (!Switch(u"SendToMediaAlbum") || !ReadSetting(u"AlphaTag", alpha_tag)) {
      platform::DebugPrintf("[MMS_AP] doMMSCtxMenuCommand: SendToMediaAlbum is off or no AlphaTag");
      return kFail;
    }
    recipient = alpha_tag.data();
  } else {
    platform::DebugPrintf("[MMS_AP] doMMSCtxMenuCommand: unknown type %u", static_cast<unsigned>(type));
    return kFail;
  }
  if (path == nullptr || path[0] == 0) {
    platform::DebugPrintf("[MMS_AP] doMMSCtxMenuCommand: no file");
    return kFail;
  }
  LPCWSTR attachments[] = {path};
  MAILCOMPOSEFIELDS fields{};
  fields.cbSize = kMailComposeFieldsSize;
  fields.dwFlags = MCF_ACCOUNT_IS_NAME;
  fields.pszTo = recipient;
  fields.ppszAttachments = attachments;
  fields.cAttachments = 1;
  fields.pszAccount = account.data();
  fields.pszMsgClass = message_class.data();
  HRESULT result = MailComposeMessage(&fields);
  platform::DebugPrintf("[MMS_AP] MailComposeMessage: 0x%08x", static_cast<unsigned>(result));
  if (result < 0) {
    for (int i = 0; i < kCloseTries; ++i) {
      HWND inbox = FindWindow(u"Inbox.MainWnd", nullptr);
      if (inbox == nullptr) break;
      platform::DebugPrintf("[MMS_AP] closing the messaging application");
      PostMessage(inbox, WM_CLOSE, 0, 0);
      Sleep(kCloseWaitMs);
    }
    result = MailComposeMessage(&fields);
    platform::DebugPrintf("[MMS_AP] MailComposeMessage again: 0x%08x", static_cast<unsigned>(result));
  }
  platform::DebugPrintf("[MMS_AP] doMMSCtxMenuCommand ---");
  return result;
}
