// msgstore: the messages of an existing device's message store from the command line.
//
//   msgstore [--device FOLDER] list [FOLDER]         the stores and their folders with message
//                                                    counts; with a folder name its messages
//   msgstore [--device FOLDER] add --folder NAME [--class C] [--subject S] [--sender A]
//            [--time SECONDS] [--transport SECONDS] [--flags N] [--type N] [--body FILE] [--stamp N]
//            [--count N]
//                                                    makes messages, prints each entry id
//   msgstore [--device FOLDER] move ID --to NAME     moves a message to another folder
//   msgstore [--device FOLDER] set ID --flags N      rewrites a message's PR_MESSAGE_FLAGS
//   msgstore [--device FOLDER] delete ID             deletes a message
//
// Folders are named as the "SMS" store names them: Inbox, Drafts, Outbox, "Sent Items",
// "Deleted Items". IDs are entry ids in hex as list and add print them. A body file is copied to
// the message's body file (the viewer's contents folder, named by the message's number), and the
// message's size is the file's. The device is --device, else PHONE_DEVICE; it must exist.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "messaging/voicemail/framework/files.h"
#include "messaging/voicemail/framework/global.h"
#include "messaging/voicemail/store/message.h"
#include "platform/kernel/device.h"
#include "platform/kernel/text.h"
#include "platform/msgstore/mapi.h"
#include "tools/cli/cli.h"

namespace {

using namespace messaging::voicemail;

struct Folder {
  const char* name;
  ULONG tag;
};
// The order here is the order in which list prints the folders.
constexpr Folder kFolders[] = {{"Inbox", PR_CE_IPM_INBOX_ENTRYID},
                               {"Drafts", PR_CE_IPM_DRAFTS_ENTRYID},
                               {"Outbox", PR_IPM_OUTBOX_ENTRYID},
                               {"Sent Items", PR_IPM_SENTMAIL_ENTRYID},
                               {"Deleted Items", PR_IPM_WASTEBASKET_ENTRYID}};

// The match is exact and case-sensitive, so "inbox" is not found. The result 0 stands for an
// unknown name, and main relies on that to refuse it before the store is opened.
ULONG TagOf(const std::string& name) {
  for (const Folder& folder : kFolders) {
    if (name == folder.name) return folder.tag;
  }
  return 0;
}

// Writes two lower-case digits for each byte, high half first, so 0x3F becomes "3f". FromHex turns
// the result back into the same bytes.
std::string Hex(const BYTE* bytes, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) out += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
  return out;
}

// Accepts digits of either case and refuses empty text, an odd length or any other character. "3f"
// is read as 3 * 16 + 15 = 63. After a bad digit, out holds the bytes decoded before it, so it is
// of use only when the result is true.
bool FromHex(const std::string& text, std::vector<BYTE>* out) {
  if (text.size() % 2 != 0 || text.empty()) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int value = 0;
    for (size_t j = i; j < i + 2; ++j) {
      const char c = text[j];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    out->push_back(static_cast<BYTE>(value));
  }
  return true;
}

// Collects the entry ids of a folder as copies that outlive the table. A table that cannot be
// opened gives an empty list, just like an empty folder, and a failed read ends the list with what
// was gathered so far. The folder itself is not released here.
std::vector<std::vector<BYTE>> Contents(IMAPIFolder* folder) {
  std::vector<std::vector<BYTE>> ids;
  IMAPITable* table = nullptr;
  if (FAILED(folder->GetContentsTable(0, &table))) return ids;
  // With the entry id as the only column, it is found at lpProps[0] in each row below.
  SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
  table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
  for (;;) {
    LPSRowSet rows = nullptr;
    // Rows come in batches of up to 100 until a batch is empty: 250 messages may come as 100, 100,
    // 50 and then 0.
    if (FAILED(table->QueryRows(100, 0, &rows))) break;
    const ULONG count = rows->cRows;
    for (ULONG i = 0; i < count; ++i) {
      const SBinary& bin = rows->aRow[i].lpProps[0].Value.bin;
      // The bytes are copied because FreeProws frees the rows they lie in.
      ids.emplace_back(bin.lpb, bin.lpb + bin.cb);
    }
    FreeProws(rows);
    // The count was saved before the rows were freed, and the empty batch is freed too before the
    // loop ends.
    if (count == 0) break;
  }
  table->Release();
  return ids;
}

std::string Text(const std::u16string& text) { return platform::ToUtf8(text); }

}  // namespace

int main(int argc, char** argv) {
  tools::cli::App app("msgstore", "The messages of an existing device's message store.");
  auto& cli = app.Parser();
  std::string device;
  cli.add_option("--device", device, "Device folder (default: PHONE_DEVICE)");
  std::string list_folder;
  auto* list = cli.add_subcommand("list", "The stores and folders, or the messages of one folder");
  list->add_option("folder", list_folder, "Inbox, Drafts, Outbox, \"Sent Items\" or \"Deleted Items\"");
  std::string folder_name, message_class, subject, sender, body;
  int64_t time = 0, transport = 0;
  // The add and set commands share flags, as move, set and delete share id_text below. That works
  // because exactly one subcommand runs.
  uint32_t flags = 0, stamp = 0;
  // A type of 0 lies outside the range the option accepts, so it can stand for "not given" when
  // the properties are written.
  int type = 0, count = 1;
  auto* add = cli.add_subcommand("add", "Make messages in a folder");
  add->add_option("--folder", folder_name, "The folder")->required();
  add->add_option("--class", message_class, "PR_MESSAGE_CLASS");
  add->add_option("--subject", subject, "PR_SUBJECT");
  add->add_option("--sender", sender, "The sender's address");
  add->add_option("--time", time, "Delivery time, seconds since 1970")->check(CLI::NonNegativeNumber);
  add->add_option("--transport", transport, "Transport time, seconds since 1970")->check(CLI::NonNegativeNumber);
  add->add_option("--flags", flags, "PR_MESSAGE_FLAGS");
  add->add_option("--type", type, "The message type (1 message, 3 notification, 4 and 5 reports)")
      ->check(CLI::Range(1, 7));
  add->add_option("--body", body, "Body file copied to the message's body file")->check(CLI::ExistingFile);
  add->add_option("--stamp", stamp, "The middle word of the entry ids (0: drawn at random)");
  add->add_option("--count", count, "How many messages")->check(CLI::Range(1, 100000000));
  std::string id_text, to_name;
  auto* move = cli.add_subcommand("move", "Move a message to another folder");
  move->add_option("id", id_text, "Entry id (hex)")->required();
  move->add_option("--to", to_name, "The folder")->required();
  auto* set = cli.add_subcommand("set", "Rewrite a message's flags");
  set->add_option("id", id_text, "Entry id (hex)")->required();
  set->add_option("--flags", flags, "PR_MESSAGE_FLAGS")->required();
  auto* remove = cli.add_subcommand("delete", "Delete a message");
  remove->add_option("id", id_text, "Entry id (hex)")->required();
  cli.require_subcommand(1);
  if (auto code = app.Parse(argc, argv)) return *code;

  if (device.empty()) {
    const char* from_environment = std::getenv("PHONE_DEVICE");
    if (from_environment == nullptr || *from_environment == 0) {
      std::fprintf(stderr,
                   "msgstore: no device: give --device FOLDER or set PHONE_DEVICE\n"
                   "Run with --help for more information.\n");
      return tools::cli::kExitUsage;
    }
    device = from_environment;
  }
  std::error_code ec;
  // With the error code, a path that cannot be examined counts as no directory instead of
  // throwing.
  if (!std::filesystem::is_directory(device, ec)) {
    return app.Fail("no device at " + device + " (scripts/run or phone.exe makes one)");
  }
  ::setenv("PHONE_DEVICE", std::filesystem::absolute(device).c_str(), 1);
  // Names that belong to the other subcommands are still empty and are skipped. A wrong name is
  // thus refused before the store is touched.
  for (const std::string* name : {&folder_name, &to_name, &list_folder}) {
    if (!name->empty() && TagOf(*name) == 0) return app.Fail("no such folder: " + *name);
  }
  std::vector<BYTE> id;
  if (!id_text.empty() && !FromHex(id_text, &id)) return app.Fail("not an entry id: " + id_text);

  StoreSession session;
  if (!Logon(&session)) return app.Fail("the message store cannot be opened");
  // The logon can succeed without this store, so the session has to be closed before leaving.
  if (session.store == nullptr) {
    Logoff(&session);
    return app.Fail("the device has no \"SMS\" store");
  }
  // The global holds the store only between here and the reset before Logoff. From this point on,
  // errors go into result instead of returning, so that the clean-up at the end is reached.
  VKD_Global::GetGlobal()->message_store = session.store;
  int result = tools::cli::kExitOk;
  {
    // The enclosing block destroys the cache, and the message holders made inside it, while the
    // session is still open.
    UI_MAPI cache(session.store);
    if (*list) {
      if (list_folder.empty()) {
        std::printf("store SMS\n");
        for (const Folder& folder : kFolders) {
          IMAPIFolder* opened = cache.OpenSpecialFolder(folder.tag);
          // Each count comes from reading the folder's entry ids in full. A folder that cannot be
          // opened is left out of the list.
          if (opened) std::printf("  %s: %zu\n", folder.name, Contents(opened).size());
        }
      } else if (IMAPIFolder* opened = cache.OpenSpecialFolder(TagOf(list_folder))) {
        for (const auto& message_id : Contents(opened)) {
          MessageHolder holder;
          holder.Open(static_cast<ULONG>(message_id.size()), message_id.data(), nullptr, 5);
          StoreMessage* message = holder.OpenMessage();
          std::printf("%s class=%s subject=%s sender=%s flags=0x%x type=%d\n",
                      Hex(message_id.data(), message_id.size()).c_str(),
                      Text(message->GetString(PR_MESSAGE_CLASS_W)).c_str(), Text(message->Subject()).c_str(),
                      Text(message->GetString(kPropSender)).c_str(), message->FlagsWord(), message->MessageType());
        }
      }
    } else if (*add) {
      IMAPIFolder* folder = cache.OpenSpecialFolder(TagOf(folder_name));
      for (int i = 0; i < count && folder != nullptr && result == tools::cli::kExitOk; ++i) {
        IMessage* made = nullptr;
        LPSPropValue entry = nullptr;
        // The stamp applies to the next message made, so it is set again in every round.
        platform::msgstore::SetNextMessageStamp(stamp);
        // The entry id is fetched at once, since it is what the holder below needs to open the
        // message. If only the fetch fails, the new message object still has to be released.
        if (FAILED(folder->CreateMessage(nullptr, 0, &made)) || !GetProperty(made, PR_ENTRYID, &entry)) {
          if (made) made->Release();
          result = app.Fail("the message cannot be made");
          break;
        }
        made->Release();
        MessageHolder holder;
        holder.Open(entry->Value.bin.cb, entry->Value.bin.lpb, nullptr, 5);
        // The id is printed before the properties are written, so the caller knows it even when a
        // later step fails and the message stays in the folder.
        std::printf("%s\n", Hex(entry->Value.bin.lpb, entry->Value.bin.cb).c_str());
        // The entry owns the id's bytes, so it is freed only after the holder was opened with them
        // and they were printed.
        MAPIFreeBuffer(entry);
        StoreMessage* message = holder.OpenMessage();
        bool written = true;
        // The &= does not short-circuit: after one property fails, the others are still tried, and
        // written ends up false. Comparing with 1 makes any other return value a failure.
        if (!message_class.empty()) written &= message->SetString(PR_MESSAGE_CLASS_W, platform::ToUtf16(message_class)) == 1;
        if (!subject.empty()) written &= message->SetSubject(platform::ToUtf16(subject)) == 1;
        if (!sender.empty()) written &= message->SetSender(platform::ToUtf16(sender)) == 1;
        // Zero means that the option was not given, here as for the flags and the type, so the
        // message keeps what it was made with.
        if (time > 0) written &= message->SetDeliveryTime(time) == 1;
        if (transport > 0) written &= message->SetTransportTime(transport) == 1;
        if (flags != 0) written &= message->SetLong(PR_MESSAGE_FLAGS, static_cast<LONG>(flags)) == 1;
        if (type != 0) written &= message->SetMessageType(type) == 1;
        if (!body.empty()) {
          std::u16string target;
          holder.BodyFileName(&target);
          // The folder is made first, because copy_file does not create missing directories.
          CreatePath(holder.folder());
          // The body file's name is a path on the device, and the copy needs its place on the
          // host. If there is no mapping, host is empty, nothing is copied and the message counts
          // as not written.
          const auto host = platform::Device::Current().MapPath(target);
          std::error_code copy_error;
          written &= host && std::filesystem::copy_file(body, *host,
                                                        std::filesystem::copy_options::overwrite_existing, copy_error);
          // The size is updated after the copy, so that it is taken from the new file.
          written &= holder.UpdateSize(0) == 1;
        }
        // A failure here also ends the loop through its condition. With a count of 10 and a
        // failure on the third message, three messages stay in the folder.
        if (!written) result = app.Fail("the message's properties cannot be written");
      }
    } else {
      MessageHolder holder;
      holder.Open(static_cast<ULONG>(id.size()), id.data(), nullptr, 5);
      // The folder comes back as one of the tags used to open special folders, and 0 means that
      // the message was not found. Both move and delete use it as the source folder.
      const ULONG from = holder.FindFolder();
      // The list has one entry, and it points into id, which must stay unchanged until the call
      // that uses it returns.
      SBinary bin{static_cast<ULONG>(id.size()), id.data()};
      ENTRYLIST entries{1, &bin};
      if (from == 0) {
        result = app.Fail("no such message: " + id_text);
      } else if (*move) {
        if (cache.CopyMessages(from, &entries, TagOf(to_name), MESSAGE_MOVE) != S_OK) {
          result = app.Fail("the message cannot be moved");
        }
      } else if (*set) {
        // The flags are required for this command and written as given, so 0 clears them here,
        // whereas add leaves them alone on 0.
        if (!holder.OpenMessage()->SetLong(PR_MESSAGE_FLAGS, static_cast<LONG>(flags))) {
          result = app.Fail("the flags cannot be written");
        }
      } else {
        IMAPIFolder* folder = cache.OpenSpecialFolder(from);
        if (folder == nullptr || folder->DeleteMessages(&entries, 0, nullptr, 0) != S_OK) {
          result = app.Fail("the message cannot be deleted");
        } else {
          // The message's files go only after the store has deleted the message, so a failed
          // delete leaves both in place.
          holder.DeleteFiles();
        }
      }
    }
  }
  // The global is cleared before the session closes, so it does not keep pointing to a store whose
  // session has ended.
  VKD_Global::GetGlobal()->message_store = nullptr;
  Logoff(&session);
  std::fflush(stdout);
  return result;
}
