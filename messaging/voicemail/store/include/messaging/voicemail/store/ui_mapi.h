// The viewer's access to the message store: logon and the "SMS" store, the folder cache of the
// store's special folders with copy and move, single properties, the store flags and the 16-bit
// message hash that names a message's files.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/msgstore/mapi.h"

namespace messaging::voicemail {

// Store failures go to the debug output as "FAILED(0x%08x) at %hs:%d\n".
void LogStoreFailure(HRESULT result, const char* source, int line);

// The session and the store holding the text and voicemail messages (null until logon, or when
// the session has no "SMS" store).
struct StoreSession {
  IMAPISession* session = nullptr;
  IMsgStore* store = nullptr;
};

// 1 on success (also without an "SMS" store), 0 on failure (COM and the library uninitialised
// again).
int Logon(StoreSession* session);
// Releases store and session; MAPIUninitialize, CoUninitialize.
void Logoff(StoreSession* session);
// 1 when a store whose display name equals `name` (ignoring case) was found; `*store` holds it.
int FindStoreByName(StoreSession* session, IMsgStore** store, std::u16string_view name);

// The eight special folders of a store, by the store property that holds each one's entry id.
inline constexpr std::array<ULONG, 8> kSpecialFolderTags = {
    PR_CE_IPM_INBOX_ENTRYID,    PR_CE_IPM_DRAFTS_ENTRYID, PR_IPM_OUTBOX_ENTRYID, PR_IPM_SENTMAIL_ENTRYID,
    PR_IPM_WASTEBASKET_ENTRYID, 0x83EA0102u,              0x83EB0102u,           PR_IPM_SUBTREE_ENTRYID};

// The folder cache: each special folder opened once (with MAPI_MODIFY) and kept.
class UI_MAPI {
 public:
  explicit UI_MAPI(IMsgStore* store);  // takes a reference of its own
  virtual ~UI_MAPI();
  UI_MAPI(const UI_MAPI&) = delete;
  UI_MAPI& operator=(const UI_MAPI&) = delete;

  // The cached folder (no extra reference); null for an unknown tag or a failure.
  IMAPIFolder* OpenSpecialFolder(ULONG tag);
  // The source folder's CopyMessages into the destination (MESSAGE_MOVE moves); E_FAIL when
  // either folder cannot be opened.
  HRESULT CopyMessages(ULONG source_tag, LPENTRYLIST messages, ULONG destination_tag, ULONG flags);
  IMsgStore* store() const { return store_; }

 private:
  IMsgStore* store_;
  std::array<IMAPIFolder*, kSpecialFolderTags.size()> folders_{};
  std::mutex copy_mutex_;
};

// The 16-bit boolean of store property 0x811A000B / 0x811B000B; 0 when absent or on failure.
int StoreFlagA(IMsgStore* store);
int StoreFlagB(IMsgStore* store);

// A message of the store kept by VKD_Global (its message-store slot); null for a null store or
// arguments, or an entry that is not a message. The caller releases it.
IMessage* OpenMessage(ULONG size, const BYTE* entry_id);
// One property with MAPI_UNICODE: 1 when it came back whole (free *value with MAPIFreeBuffer),
// else 0 (a failure, no value, the warning MAPI_W_ERRORS_RETURNED or another tag).
int GetProperty(IMAPIProp* object, ULONG tag, LPSPropValue* value);

// A binary property's bytes, owned.
struct BinaryValue {
  ULONG size = 0;
  std::unique_ptr<BYTE[]> bytes;
};
// The global store's binary property `tag`; 1 on success.
int ReadBinaryStoreProperty(ULONG tag, BinaryValue* value);
void ReleaseBinary(BinaryValue* value);

// CRC-16 (polynomial 0x1021, initial 0, most significant bit first) of the entry id with its last
// four bytes taken as zero, so that the number depends only on the bytes before the serial. The
// id itself is not touched. -1 for a null id or one shorter than four bytes.
int MessageHash(const BYTE* entry_id, size_t size);
// The system code page's text widened into `destination` (at most `size` characters with the
// terminator); the characters written with the terminator, 0 for a zero size.
int AnsiToWide(char16_t* destination, const char* source, int size);

}  // namespace messaging::voicemail
