/*
 * Builds the five text records of a reply or forward and hands them to a composer. ReplyRecords
 * and ForwardRecords fill a ComposeRecords from an open message and the account and class
 * settings. Compose then writes the records to a temporary file and starts the composer program
 * with that file's path, or passes them to the mail library when the program is not there.
 */
#include "messaging/voicemail/program/compose.h"

#include <cstdio>
#include <fstream>

#include "messaging/voicemail/framework/files.h"
#include "messaging/voicemail/framework/global.h"
#include "messaging/voicemail/framework/resources.h"
#include "messaging/voicemail/framework/settings.h"
#include "messaging/voicemail/framework/window.h"
#include "messaging/voicemail/store/addresses.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/msgstore/msgstore.h"
#include "platform/shell/folders.h"

namespace messaging::voicemail {

namespace {

constexpr char16_t kSmsClass[] = u"IPM.SMStext";
constexpr char16_t kHandOverName[] = u"ReComposer.tmp";
constexpr char16_t kComposerName[] = u"Quilmc.exe";
constexpr int kWindowsFolder = 36;
constexpr UINT kReplyPrefix = 40273;
constexpr UINT kForwardPrefix = 40274;
// String settings of the accounts and classes.
constexpr int kSmsAccount = 4, kMmsAccount = 5, kSmsClassSetting = 7, kMmsClassSetting = 8, kVoicemailAccount = 38;
constexpr int kReplyKindOfSubject[] = {0, 1, 1};  // ReplyForwardSubject's kind: SMS keeps no subject
// The low word of a tag gives its type, 000B for a boolean and 0003 for a long, so the two arrays
// are read with different getters. Their order is the order of the values in the forward text.
constexpr ULONG kForwardFlags[] = {0x8017000Bu, 0x8018000Bu, 0x8019000Bu, 0x801A000Bu, 0x801B000Bu};
constexpr ULONG kForwardNumbers[] = {0x801C0003u, 0x801D0003u, 0x801E0003u, 0x801F0003u,
                                     0x80200003u, 0x80210003u, 0x80220003u};

// The resource loader is asked first and the program's own strings second; the result is empty
// when neither has the text.
std::u16string ResourceText(UINT id) {
  VKD_Global* global = VKD_Global::GetGlobal();
  std::u16string text = global->resources ? global->resources->LoadText(id) : std::u16string();
  if (text.empty() && global->instance != nullptr) text = LoadStringText(global->instance, id);
  return text;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) { return platform::EqualsIgnoreCase(a, b); }

// A record is its length in UTF-16 units as four bytes, low byte first, then the units, also low
// byte first, with no terminator. "Hi" becomes 02 00 00 00 48 00 69 00, and an empty text is four
// zero bytes.
void PutRecord(std::vector<uint8_t>& out, const std::u16string& text) {
  const auto count = static_cast<uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(count >> (8 * i)));
  for (const char16_t unit : text) {
    out.push_back(static_cast<uint8_t>(unit & 0xFF));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  }
}

}  // namespace

// The kind indexes three parallel tables, so it must be 0, 1 or 2.
ComposeRecords ReplyRecords(StoreMessage& message, int kind, bool body_space) {
  static constexpr int kAccounts[] = {kSmsAccount, kMmsAccount, kVoicemailAccount};
  static constexpr int kClasses[] = {kSmsClassSetting, kMmsClassSetting, kVoiceMailClassName};
  ComposeRecords records;
  records.address = message.Sender();
  if (kind != kReplySms) {
    records.subject = message.Subject();
    ReplyForwardSubject(kReplyKindOfSubject[kind], ResourceText(kForwardPrefix), ResourceText(kReplyPrefix),
                        &records.subject);
  }
  records.account = StringSetting(kAccounts[kind]);
  records.message_class = StringSetting(kClasses[kind]);
  if (kind == kReplySms && body_space) records.body = u" ";
  return records;
}

// Returns false for a class that is none of the three known ones, before the forward marker is
// written and with the output left as it was.
bool ForwardRecords(StoreMessage& message, const std::u16string& body_file, ComposeRecords* out) {
  const std::u16string message_class = message.GetString(PR_MESSAGE_CLASS_W);
  std::u16string account;
  if (EqualNoCase(message_class, kSmsClass)) {
    account = StringSetting(kSmsAccount);
  } else if (EqualNoCase(message_class, StringSetting(kMmsClassSetting))) {
    account = StringSetting(kMmsAccount);
  } else if (EqualNoCase(message_class, StringSetting(kVoiceMailClassName))) {
    account = StringSetting(kVoicemailAccount);
  } else {
    return false;
  }
  WriteForwardMarker();
  ComposeRecords records;
  records.subject = message.Subject();
  ReplyForwardSubject(4, ResourceText(kForwardPrefix), ResourceText(kReplyPrefix), &records.subject);
  long values[12];
  size_t n = 0;
  for (const ULONG tag : kForwardFlags) values[n++] = message.Has(tag) ? message.GetBool(tag) : 1;
  for (const ULONG tag : kForwardNumbers) values[n++] = message.Has(tag) ? message.GetLong(tag) : 0;
  // Twelve 64-bit values of at most 20 characters and 32 characters of separators make 272, so the
  // text always fits.
  char text[320];
  std::snprintf(text, sizeof text, "%ld : %ld : %ld : %ld : %ld : %ld : %ld : %ld :%ld : %ld : %ld : %ld", values[0],
                values[1], values[2], values[3], values[4], values[5], values[6], values[7], values[8], values[9],
                values[10], values[11]);
  // The address record carries the body file and the twelve values. A message with none of the
  // properties gives the file name followed by "=1 : 1 : 1 : 1 : 1 : 0 : 0 : 0 :0 : 0 : 0 : 0".
  records.address = body_file + u"=" + platform::ToUtf16(text);
  records.account = std::move(account);
  records.message_class = message_class;
  *out = std::move(records);
  return true;
}

// The records carry no tags, so a reader can tell them apart only by this order.
std::vector<uint8_t> HandOverBytes(const ComposeRecords& records) {
  std::vector<uint8_t> out;
  for (const std::u16string* text :
       {&records.address, &records.subject, &records.account, &records.message_class, &records.body}) {
    PutRecord(out, *text);
  }
  return out;
}

std::u16string ComposerPath() {
  char16_t windows[MAX_PATH] = {};
  if (!SHGetSpecialFolderPath(nullptr, windows, kWindowsFolder, FALSE)) return std::u16string(u"\\Windows\\") + kComposerName;
  return std::u16string(windows) + u"\\" + kComposerName;
}

bool Compose(const ComposeRecords& records, const std::u16string& composer) {
  VKD_Global* global = VKD_Global::GetGlobal();
  const bool sms = EqualNoCase(records.message_class, kSmsClass) ||
                   (records.account != StringSetting(kMmsAccount) && records.account != StringSetting(kVoiceMailClassName) &&
                    records.account != StringSetting(kMmsClassSetting));
  global->reply_kind[sms ? 0 : 1] = 1;
  if (FileExists(composer)) {
    const std::u16string hand_over = FolderSetting(kUaContentsPath) + kHandOverName;
    const auto path = platform::Device::Current().MapPath(hand_over);
    if (!path) return false;
    const std::vector<uint8_t> bytes = HandOverBytes(records);
    {
      // The block closes the stream before the composer starts, so the composer finds a complete
      // file. Truncating drops the tail of a longer earlier hand-over.
      std::ofstream out(*path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      // A failed open or write leaves the stream in a failed state, so this one test covers them
      // too.
      if (!out.flush()) return false;
    }
    const std::u16string command = u"\"" + hand_over + u"\"";
    PROCESS_INFORMATION process{};
    if (!CreateProcess(composer.c_str(), command.c_str(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                       &process)) {
      return false;
    }
    // Closing the handles does not end the composer; true means that it was started, not that
    // anything was sent.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
  }
  // The fields only point into the records, which must therefore stay alive until the call
  // returns.
  MAILCOMPOSEFIELDS fields{};
  fields.cbSize = kMailComposeFieldsSize;
  fields.dwFlags = MCF_ACCOUNT_IS_NAME;
  fields.pszTo = records.address.c_str();
  fields.pszSubject = records.subject.c_str();
  fields.pszBody = records.body.c_str();
  fields.pszAccount = records.account.c_str();
  fields.pszMsgClass = records.message_class.c_str();
  return SUCCEEDED(MailComposeMessage(&fields));
}

}  // namespace messaging::voicemail
